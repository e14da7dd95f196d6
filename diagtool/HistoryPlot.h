#pragma once
// The history of a numeric service in a data window: one line per value over the last deliveries,
// the time since the plot began on the x axis. Deliveries are kept as they come and drawn together
// at most ten times a second, so that a service changing a thousand times a second costs the GUI
// thread a few redraws rather than one per delivery.
// GUI thread only.
#include <QList>
#include <QPointF>
#include <QWidget>

#include <deque>
#include <vector>

class QChart;
class QChartView;
class QLineSeries;
class QTimer;
class QValueAxis;

class THistoryPlot : public QWidget {
  Q_OBJECT
 public:
  static constexpr int KeptDeliveries = 300;
  static constexpr int MaxValues = 16;

  explicit THistoryPlot(QWidget* parent);

  // One delivery's values at `seconds`; drawn at the next redraw.
  void Add(double seconds, const std::vector<double>& values);
  // Draws what came since the last redraw now.
  void Flush();
  void Clear();

  // What is drawn, for the tests and the export.
  int SeriesCount() const { return static_cast<int>(FSeries.size()); }
  QList<QPointF> Points(int series) const;
  int Deliveries() const { return static_cast<int>(FHistory.size()); }

 private:
  struct Entry {
    double seconds;
    std::vector<double> values;
  };
  QChart* FChart;
  QChartView* FView;
  QValueAxis* FAxisX;
  QValueAxis* FAxisY;
  std::vector<QLineSeries*> FSeries;
  std::deque<Entry> FHistory;
  QTimer* FRedraw;
  bool FDirty = false;
};
