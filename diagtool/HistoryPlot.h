#pragma once
// The history of a numeric service in a data window: one line per value over the last deliveries,
// the time since the plot began on the x axis, a legend naming each value (a click on its entry hides
// or shows it). Values of very different sizes share the plot normalised by default: each drawn
// between its own least and greatest value (0 to 100 %), its range in its legend entry; the check box
// above switches to the values as they are. A delivery that failed leaves a gap; a value seen once
// between gaps is drawn as a point. Deliveries are kept as they come and drawn together at most ten
// times a second, so that a service changing a thousand times a second costs the GUI thread a few
// redraws rather than one per delivery.
// GUI thread only.
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <vector>

class QChart;
class QChartView;
class QCheckBox;
class QLineSeries;
class QScatterSeries;
class QTimer;
class QValueAxis;

class THistoryPlot : public QWidget {
  Q_OBJECT
 public:
  static constexpr int KeptDeliveries = 300;
  static constexpr int MaxValues = 16;
  static constexpr int MinimumHeight = 110;  // room for a few ticks and legend entries

  explicit THistoryPlot(QWidget* parent);

  // One delivery's values at `seconds`; drawn at the next redraw. `names` name the values (the
  // legend's texts); the last names given stay when none are.
  void Add(double seconds, const std::vector<double>& values, const QStringList& names = {});
  // A delivery that failed at `seconds`: the lines break there.
  void AddGap(double seconds);
  // Draws what came since the last redraw now.
  void Flush();
  void Clear();

  void SetNormalised(bool on);
  bool Normalised() const { return FNormalised; }
  // Hides or shows value `series` (as a click on its legend entry does).
  void SetSeriesShown(int series, bool shown);
  bool SeriesShown(int series) const;

  // What is drawn, for the tests and the export.
  int SeriesCount() const { return static_cast<int>(FFields.size()); }
  // The values of `series` in time order as delivered (not normalised), gaps left out.
  QList<QPointF> Points(int series) const;
  // The pieces `series` is drawn in: its runs between gaps of two points or more, as drawn.
  int Segments(int series) const;
  // Values drawn as single points (a run of one between gaps).
  int SinglePoints(int series) const;
  QString Name(int series) const;
  QString LegendText(int series) const;
  int Deliveries() const { return static_cast<int>(FHistory.size()); }
  QValueAxis* AxisX() const { return FAxisX; }
  QValueAxis* AxisY() const { return FAxisY; }
  // The history as a table: "time" (local time with its offset from UTC) and a column per value named
  // after it; a failed delivery is a row without values.
  QList<QStringList> CsvRows() const;

 private:
  struct Entry {
    double seconds;
    QDateTime at;
    bool gap = false;
    std::vector<double> values;
  };
  // What is drawn of one value: a line per run between gaps, its single points, its legend entry.
  struct Field {
    std::vector<QLineSeries*> runs;
    QScatterSeries* points = nullptr;
    bool shown = true;
    QString legend;
  };
  Field& FieldAt(std::size_t index);
  void ApplyShown(Field& field);
  void ScaleAxes(double low, double high);

  QChart* FChart;
  QChartView* FView;
  QCheckBox* FNormalisedBox;
  QValueAxis* FAxisX;
  QValueAxis* FAxisY;
  std::vector<Field> FFields;
  QStringList FNames;
  std::deque<Entry> FHistory;
  QTimer* FRedraw;
  bool FDirty = false;
  bool FNormalised = true;
};
