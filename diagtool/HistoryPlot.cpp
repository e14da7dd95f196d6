/*
 * Keeps the last KeptDeliveries deliveries of up to MaxValues numeric values each, with gap
 * entries, and redraws a chart from them at most every RedrawMs: Add, AddGap and SetNormalised
 * only mark the history dirty, and Flush, run by a timer (or at once by Clear and SetNormalised),
 * rebuilds the series. Each value position has a Field: line series for its runs between gaps and
 * non-finite values, a scatter series for runs of one point, a shown flag and its last legend
 * text. With Normalised on, each value is scaled to 0 to 100 between its own least and greatest.
 * Points, Segments, SinglePoints, LegendText and CsvRows read the result back.
 */
#include "HistoryPlot.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QLegend>
#include <QLegendMarker>
#include <QLocale>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <limits>

namespace {

// Any number of deliveries within 100 ms cost a single redraw.
constexpr int RedrawMs = 100;
constexpr double Full = 100;  // the normalised range, in per cent

// Sixteen colours told apart easily, one per value.
const QColor Colours[] = {QColor(31, 119, 180), QColor(214, 39, 40), QColor(44, 160, 44), QColor(255, 127, 14),
                          QColor(148, 103, 189), QColor(140, 86, 75), QColor(227, 119, 194), QColor(127, 127, 127),
                          QColor(188, 189, 34), QColor(23, 190, 207), QColor(0, 0, 128), QColor(128, 0, 0),
                          QColor(0, 128, 0), QColor(128, 128, 0), QColor(0, 128, 128), QColor(0, 0, 0)};

// A value as a short text for the legend: whole numbers below 100000 as they are, larger ones with
// three significant digits and k, M, G or T, others with four significant digits; never an exponent
// between 0.001 and 10^15.
QString shortText(double value) {
  // Values at or above 1e15, or nonzero and below 0.001, use 'g' with three digits, which may give
  // an exponent.
  const double size = std::fabs(value);
  if (size >= 1e15 || (size < 1e-3 && value != 0)) return QString::number(value, 'g', 3);
  if (size >= 1e5) {
    const char* const units[] = {"k", "M", "G", "T"};
    int unit = 0;
    double scaled = value / 1e3;
    // 123456 becomes 123.456 and then "123k"; 2.5e9 is divided three times to 2.5 and gives
    // "2.5G". T is the last unit, since 1e15 and above were handled earlier.
    while (std::fabs(scaled) >= 1e3 && unit < 3) {
      scaled /= 1e3;
      ++unit;
    }
    return QString::number(scaled, 'g', 3) + units[unit];
  }
  // Only magnitudes below 1e5 reach here, so the cast to qint64 is exact: 42.0 gives "42", while
  // 3.14159 gives "3.142".
  if (value == std::floor(value)) return QString::number(static_cast<qint64>(value));
  return QString::number(value, 'g', 4);
}

}  // namespace

THistoryPlot::THistoryPlot(QWidget* parent) : QWidget(parent) {
  // The chart has no parent; the QChartView made below takes ownership of it.
  FChart = new QChart();
  FChart->legend()->setVisible(true);
  FChart->legend()->setAlignment(Qt::AlignRight);
  FChart->setMargins(QMargins(2, 2, 2, 2));
  FChart->setBackgroundRoundness(0);
  // The axes are added to the chart once, and every series made later is attached to both of them.
  FAxisX = new QValueAxis(FChart);
  FAxisX->setLabelFormat("%g s");
  FAxisY = new QValueAxis(FChart);
  FAxisY->setLabelFormat("%g");
  // Labels whole: a narrow plot gets fewer ticks instead.
  FAxisX->setTruncateLabels(false);
  FAxisY->setTruncateLabels(false);
  FChart->addAxis(FAxisX, Qt::AlignBottom);
  FChart->addAxis(FAxisY, Qt::AlignLeft);
  FView = new QChartView(FChart, this);
  FView->setRenderHint(QPainter::Antialiasing, false);
  // Texts in the system's font, as the status bars are, not in the window's fixed-pitch one.
  setFont(QApplication::font());
  FChart->setFont(QApplication::font());
  QFont small = QApplication::font();
  // One point smaller, and only above 8 points, so the legend font never drops below 8.
  if (small.pointSize() > 8) small.setPointSize(small.pointSize() - 1);  // more entries in the same height
  FChart->legend()->setFont(small);
  setMinimumHeight(MinimumHeight);
  FNormalisedBox = new QCheckBox("Normalised", this);
  FNormalisedBox->setToolTip("Each value drawn between its least and greatest, its range in the legend");
  FNormalisedBox->setChecked(FNormalised);
  connect(FNormalisedBox, &QCheckBox::toggled, this, &THistoryPlot::SetNormalised);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FNormalisedBox);
  layout->addWidget(FView, 1);
  // The timer runs all the time; Flush returns at once when nothing changed.
  FRedraw = new QTimer(this);
  FRedraw->setInterval(RedrawMs);
  connect(FRedraw, &QTimer::timeout, this, &THistoryPlot::Flush);
  FRedraw->start();
}

void THistoryPlot::Add(double seconds, const std::vector<double>& values, const QStringList& names) {
  Entry entry{seconds, QDateTime::currentDateTime(), false, values};
  // Values beyond MaxValues are dropped. Names are replaced only when given, so a delivery without
  // names keeps the earlier ones.
  if (entry.values.size() > MaxValues) entry.values.resize(MaxValues);
  if (!names.isEmpty()) FNames = names.mid(0, MaxValues);
  FHistory.push_back(std::move(entry));
  while (FHistory.size() > KeptDeliveries) FHistory.pop_front();
  FDirty = true;
}

void THistoryPlot::AddGap(double seconds) {
  if (FHistory.empty() || FHistory.back().gap) return;  // nothing to break
  // A gap entry has no values, so in Flush it breaks the run of every field, and two gaps in a row
  // collapse into one.
  FHistory.push_back(Entry{seconds, QDateTime::currentDateTime(), true, {}});
  while (FHistory.size() > KeptDeliveries) FHistory.pop_front();
  FDirty = true;
}

void THistoryPlot::Clear() {
  // The fields and their series are kept; Flush clears their points, but it returns before the
  // axes, so the ranges stay as they were.
  FHistory.clear();
  FDirty = true;
  Flush();
}

void THistoryPlot::SetNormalised(bool on) {
  // setChecked below emits toggled when the change comes from code, which calls this again; the
  // early return ends that second call.
  if (on == FNormalised) return;
  FNormalised = on;
  FNormalisedBox->setChecked(on);
  FDirty = true;
  Flush();
}

THistoryPlot::Field& THistoryPlot::FieldAt(std::size_t index) {
  // Fields are made on demand up to `index` and never removed. Colours repeat after 16, so field
  // 17 has the colour of field 1.
  while (FFields.size() <= index) {
    const std::size_t number = FFields.size();
    Field field;
    auto* first = new QLineSeries(FChart);
    first->setColor(Colours[number % std::size(Colours)]);
    FChart->addSeries(first);
    // Each series is attached to the axes only after addSeries, since it must belong to the chart
    // first.
    first->attachAxis(FAxisX);
    first->attachAxis(FAxisY);
    field.runs.push_back(first);
    field.points = new QScatterSeries(FChart);
    field.points->setColor(Colours[number % std::size(Colours)]);
    field.points->setMarkerSize(7);
    FChart->addSeries(field.points);
    field.points->attachAxis(FAxisX);
    field.points->attachAxis(FAxisY);
    // Only the first run's legend marker gets the click handler, which toggles the field; `number`
    // is captured by value.
    for (QLegendMarker* marker : FChart->legend()->markers(first)) {
      connect(marker, &QLegendMarker::clicked, this, [this, number] { SetSeriesShown(static_cast<int>(number), !SeriesShown(static_cast<int>(number))); });
    }
    FFields.push_back(field);
    ApplyShown(FFields.back());
  }
  return FFields[index];
}

void THistoryPlot::ApplyShown(Field& field) {
  for (QLineSeries* run : field.runs) run->setVisible(field.shown);
  field.points->setVisible(field.shown);
  // One legend entry per value, kept (greyed) while the value is hidden so that a click shows it again.
  for (std::size_t i = 0; i < field.runs.size(); ++i) {
    for (QLegendMarker* marker : FChart->legend()->markers(field.runs[i])) {
      // Only the first run's marker is visible, so a value split into several runs has a single
      // legend entry.
      marker->setVisible(i == 0);
      QColor text = palette().color(QPalette::WindowText);
      // An alpha of 90 out of 255 greys out the label of a hidden value.
      if (!field.shown) text.setAlpha(90);
      marker->setLabelBrush(text);
    }
  }
  // Scatter markers never appear in the legend.
  for (QLegendMarker* marker : FChart->legend()->markers(field.points)) marker->setVisible(false);
}

void THistoryPlot::SetSeriesShown(int series, bool shown) {
  if (series < 0 || series >= SeriesCount()) return;
  Field& field = FFields[static_cast<std::size_t>(series)];
  // An unchanged flag costs no legend work.
  if (field.shown == shown) return;
  field.shown = shown;
  ApplyShown(field);
}

bool THistoryPlot::SeriesShown(int series) const {
  return series >= 0 && series < SeriesCount() && FFields[static_cast<std::size_t>(series)].shown;
}

void THistoryPlot::Flush() {
  if (!FDirty) return;
  FDirty = false;
  std::size_t width = 0;
  for (const Entry& e : FHistory) width = std::max(width, e.values.size());
  // Fields are made for the widest delivery in the history; older, wider fields stay and get no
  // points below.
  for (std::size_t i = 0; i < width; ++i) FieldAt(i);

  // rawLow and rawHigh cover every field, shown or hidden, for the axis range when not normalised.
  double rawLow = std::numeric_limits<double>::max(), rawHigh = std::numeric_limits<double>::lowest();
  for (std::size_t i = 0; i < FFields.size(); ++i) {
    Field& field = FFields[i];
    // The runs between gaps, as delivered.
    std::vector<QList<QPointF>> runs(1);
    double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
    for (const Entry& e : FHistory) {
      // A delivery with fewer values breaks this value's line in the same way as a gap.
      if (e.gap || i >= e.values.size()) {
        if (!runs.back().isEmpty()) runs.emplace_back();
        continue;
      }
      const double v = e.values[i];
      if (!std::isfinite(v)) {
        if (!runs.back().isEmpty()) runs.emplace_back();
        continue;
      }
      runs.back().append(QPointF(e.seconds, v));
      low = std::min(low, v);
      high = std::max(high, v);
    }
    // `any` is false when the field has no finite value, since low then stays at the maximum.
    const bool any = low <= high;
    if (any) {
      rawLow = std::min(rawLow, low);
      rawHigh = std::max(rawHigh, high);
    }
    auto scaled = [&](QList<QPointF> points) {
      if (!FNormalised || !any) return points;
      // Between low 10 and high 30, 25 becomes (15 / 20) * 100 = 75; a value that never changes is
      // drawn at 50.
      for (QPointF& p : points) p.setY(high > low ? (p.y() - low) / (high - low) * Full : Full / 2);
      return points;
    };
    QList<QPointF> singles;
    std::size_t used = 0;
    bool added = false;  // a new piece: its legend entry is to be hidden
    for (const QList<QPointF>& run : runs) {
      // One point cannot be drawn as a line, so it goes to the scatter series as a marker.
      if (run.size() == 1) {
        singles.append(scaled(run).first());
        continue;
      }
      if (run.size() < 2) continue;
      // Line series are added only when the runs outnumber those the field already has; they are
      // reused on later flushes, and any surplus is cleared below.
      if (used == field.runs.size()) {
        auto* more = new QLineSeries(FChart);
        more->setColor(field.runs.front()->color());
        FChart->addSeries(more);
        more->attachAxis(FAxisX);
        more->attachAxis(FAxisY);
        field.runs.push_back(more);
        added = true;
      }
      field.runs[used++]->replace(scaled(run));  // one change for the chart, however many points
    }
    for (std::size_t r = used; r < field.runs.size(); ++r) field.runs[r]->clear();
    field.points->replace(singles);
    const QString name = i < static_cast<std::size_t>(FNames.size()) ? FNames[static_cast<qsizetype>(i)]
                                                                       : "value " + QString::number(i + 1);
    // For example "temp  10 … 30" when normalised; otherwise the plain name.
    const QString legend = FNormalised && any ? name + "  " + shortText(low) + " \u2026 " + shortText(high) : name;
    // The legend is laid out again on every change: changed only when its text is.
    if (legend != field.legend) {
      field.legend = legend;
      field.runs.front()->setName(legend);
    }
    // Newly added series must be set to the field's visibility and have their legend markers
    // hidden.
    if (added) ApplyShown(field);
  }
  // An empty history keeps the earlier axis ranges.
  if (FHistory.empty()) return;
  const double first = FHistory.front().seconds, last = FHistory.back().seconds;
  // A single time gets a range of one second, so the axis never has zero width.
  FAxisX->setRange(first, last > first ? last : first + 1);
  if (FNormalised) {
    FAxisY->setRange(0, Full);
  } else {
    // With no finite value at all the range is 0 widened to -1 to 1; a constant value v gets v - 1
    // to v + 1.
    if (rawLow > rawHigh) rawLow = rawHigh = 0;
    if (rawLow == rawHigh) {
      rawLow -= 1;
      rawHigh += 1;
    }
    // A 5% margin each way: values 10 to 30 give the range 9 to 31.
    const double air = (rawHigh - rawLow) * 0.05;
    FAxisY->setRange(rawLow - air, rawHigh + air);
  }
  // ScaleAxes uses the axes' current ranges, not its arguments.
  ScaleAxes(FAxisY->min(), FAxisY->max());
}

void THistoryPlot::ScaleAxes(double, double) {
  // As many ticks as the plot has room for, on round values.
  const int across = std::clamp(FView->width() / 90, 2, 8);
  const int up = std::clamp(FView->height() / 45, 2, 6);
  FAxisX->setTickCount(across);
  FAxisY->setTickCount(FNormalised ? std::min(up, 5) : up);
  FAxisX->applyNiceNumbers();
  if (!FNormalised) FAxisY->applyNiceNumbers();
  else FAxisY->setTickCount(up >= 5 ? 5 : 3);  // 0, 25, 50, 75, 100 or 0, 50, 100
  const double span = std::max(std::fabs(FAxisY->max()), std::fabs(FAxisY->min()));
  // Above a million, labels take three significant digits so they stay short; "%g%%" adds a
  // percent sign to the normalised labels.
  FAxisY->setLabelFormat(FNormalised ? "%g%%" : span >= 1e6 ? "%.3g" : "%g");
}

QList<QPointF> THistoryPlot::Points(int series) const {
  QList<QPointF> points;
  if (series < 0 || series >= SeriesCount()) return points;
  const auto i = static_cast<std::size_t>(series);
  for (const Entry& e : FHistory) {
    // The raw values, never normalised, including non-finite ones, with gaps left out.
    if (!e.gap && i < e.values.size()) points.append(QPointF(e.seconds, e.values[i]));
  }
  return points;
}

int THistoryPlot::Segments(int series) const {
  if (series < 0 || series >= SeriesCount()) return 0;
  int count = 0;
  // Only line series that hold points count, so reused series that were cleared do not.
  for (const QLineSeries* run : FFields[static_cast<std::size_t>(series)].runs) count += run->count() > 0 ? 1 : 0;
  return count;
}

int THistoryPlot::SinglePoints(int series) const {
  return series >= 0 && series < SeriesCount() ? FFields[static_cast<std::size_t>(series)].points->count() : 0;
}

QString THistoryPlot::Name(int series) const {
  if (series < 0) return {};
  // The same fallback name as the legend, "value N" counting from 1, for values that have no
  // delivered name.
  return series < FNames.size() ? FNames[series] : "value " + QString::number(series + 1);
}

QString THistoryPlot::LegendText(int series) const {
  return series >= 0 && series < SeriesCount() ? FFields[static_cast<std::size_t>(series)].legend : QString();
}

QList<QStringList> THistoryPlot::CsvRows() const {
  std::size_t width = 0;
  for (const Entry& e : FHistory) width = std::max(width, e.values.size());
  QStringList header{"time"};
  // One column per position of the widest delivery, after the "time" column.
  for (std::size_t i = 0; i < width; ++i) header << Name(static_cast<int>(i));
  QList<QStringList> rows{header};
  for (const Entry& e : FHistory) {
    // The offset written out, so that the times read the same in any zone.
    QStringList row{e.at.toOffsetFromUtc(e.at.offsetFromUtc()).toString(Qt::ISODateWithMs)};
    for (std::size_t i = 0; i < width; ++i) {
      // FloatingPointShortest gives the shortest text that reads back as the same double; gap rows
      // and missing values give empty fields.
      row << (!e.gap && i < e.values.size() ? QString::number(e.values[i], 'g', QLocale::FloatingPointShortest) : QString());
    }
    rows << row;
  }
  return rows;
}
