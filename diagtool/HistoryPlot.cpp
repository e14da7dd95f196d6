#include "HistoryPlot.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <limits>

namespace {

constexpr int RedrawMs = 100;

}  // namespace

THistoryPlot::THistoryPlot(QWidget* parent) : QWidget(parent) {
  FChart = new QChart();
  FChart->legend()->setVisible(false);
  FChart->setMargins(QMargins(2, 2, 2, 2));
  FChart->setBackgroundRoundness(0);
  FAxisX = new QValueAxis(FChart);
  FAxisX->setTitleText("s");
  FAxisX->setLabelFormat("%.3g");
  FAxisY = new QValueAxis(FChart);
  FAxisY->setLabelFormat("%g");
  FChart->addAxis(FAxisX, Qt::AlignBottom);
  FChart->addAxis(FAxisY, Qt::AlignLeft);
  FView = new QChartView(FChart, this);
  FView->setRenderHint(QPainter::Antialiasing, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FView);
  FRedraw = new QTimer(this);
  FRedraw->setInterval(RedrawMs);
  connect(FRedraw, &QTimer::timeout, this, &THistoryPlot::Flush);
  FRedraw->start();
}

void THistoryPlot::Add(double seconds, const std::vector<double>& values) {
  Entry entry{seconds, values};
  if (entry.values.size() > MaxValues) entry.values.resize(MaxValues);
  FHistory.push_back(std::move(entry));
  while (FHistory.size() > KeptDeliveries) FHistory.pop_front();
  FDirty = true;
}

void THistoryPlot::Clear() {
  FHistory.clear();
  FDirty = true;
  Flush();
}

void THistoryPlot::Flush() {
  if (!FDirty) return;
  FDirty = false;
  std::size_t width = 0;
  for (const Entry& e : FHistory) width = std::max(width, e.values.size());
  while (FSeries.size() < width) {
    auto* series = new QLineSeries(FChart);
    FChart->addSeries(series);
    series->attachAxis(FAxisX);
    series->attachAxis(FAxisY);
    FSeries.push_back(series);
  }
  double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
  for (std::size_t i = 0; i < FSeries.size(); ++i) {
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(FHistory.size()));
    for (const Entry& e : FHistory) {
      if (i >= e.values.size()) continue;
      points.append(QPointF(e.seconds, e.values[i]));
      low = std::min(low, e.values[i]);
      high = std::max(high, e.values[i]);
    }
    FSeries[i]->replace(points);  // one change for the chart, however many points
  }
  if (FHistory.empty()) return;
  const double first = FHistory.front().seconds, last = FHistory.back().seconds;
  FAxisX->setRange(first, last > first ? last : first + 1);
  if (low == high) {
    low -= 1;
    high += 1;
  }
  const double air = (high - low) * 0.05;
  FAxisY->setRange(low - air, high + air);
}

QList<QPointF> THistoryPlot::Points(int series) const {
  if (series < 0 || series >= SeriesCount()) return {};
  return FSeries[static_cast<std::size_t>(series)]->points();
}
