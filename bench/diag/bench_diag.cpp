// bench_diag: the tool's figures, each beside a baseline measured in the same run.
//  1. A server list and a service list of 10,000 entries, from the library's delivery call (on another
//     thread) to the items shown, sorted and unsorted (target: within 100 ms), beside putting the same
//     10,000 ready texts into a list control.
//  2. With 1,000 deliveries per second spread over ten open list windows, how long a user input waits
//     for the GUI thread (target: p99 within 50 ms), beside the same probe with no deliveries.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; needs no Bex system (the
// windows' own reads find no name server and show the error, which the figures do not include).
//   bench_diag [--seconds N]
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "Bex.h"
#include "common/BenchCommon.h"
#include "U_list.h"
#include "U_main.h"

namespace {

using bench::Clock;

double ms(Clock::duration d) { return 1e3 * bench::seconds(d); }

void deliver(TDataHandler* handler, const QByteArray& bytes) {
  std::intptr_t tag = reinterpret_cast<std::intptr_t>(handler);
  int size = bytes.size();
  ServiceDataCallback(&tag, const_cast<char*>(bytes.constData()), &size);
}

// Best of `runs`: the time from a delivery on another thread until the list shows `count` items and
// has painted.
double deliveryToShown(TListForm* list, const QByteArray& bytes, int count, int runs) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    deliver(list->DataHandler(), "x");  // a different list first, so each run changes the items
    while (list->List()->count() != 1) QApplication::processEvents();
    auto start = Clock::now();
    std::thread([&] { deliver(list->DataHandler(), bytes); }).join();
    while (list->List()->count() != count) QApplication::processEvents();
    list->List()->repaint();
    best = std::min(best, ms(Clock::now() - start));
  }
  return best;
}

double rawListFill(const QStringList& items, int runs) {
  QListWidget list;
  list.setUniformItemSizes(true);
  list.resize(360, 200);
  list.show();
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    list.clear();
    auto start = Clock::now();
    list.setUpdatesEnabled(false);
    list.clear();
    list.addItems(items);
    list.setUpdatesEnabled(true);
    list.repaint();
    best = std::min(best, ms(Clock::now() - start));
  }
  return best;
}

// Posts a probe event every 5 ms from another thread and records how long each waited.
class InputProbe : public QObject {
 public:
  struct Probe : QEvent {
    explicit Probe(Clock::time_point at) : QEvent(QEvent::User), sent(at) {}
    Clock::time_point sent;
  };
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    waits.push_back(ms(Clock::now() - static_cast<Probe*>(e)->sent));
    return true;
  }
  std::vector<double> run(double seconds, const std::function<void()>& duringEachMs) {
    waits.clear();
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      auto next = Clock::now();
      while (!stop) {
        QCoreApplication::postEvent(this, new Probe(Clock::now()));
        next += std::chrono::milliseconds(5);
        std::this_thread::sleep_until(next);
      }
    });
    std::thread load([&] {
      auto next = Clock::now();
      while (!stop) {
        duringEachMs();
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
      }
    });
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    stop = true;
    sender.join();
    load.join();
    QApplication::processEvents();
    std::sort(waits.begin(), waits.end());
    return waits;
  }
  std::vector<double> waits;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("BEX_DNS_PORT", "1");  // no name server: the windows' own reads end at once with the error
  double seconds = 3;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  QApplication app(argc, argv);
  QTemporaryDir dir;
  TMainForm form(dir.filePath("bench.INI"));
  form.show();
  // The first idle moment opens the server list; it is over, and the window gone, before the bench's own.
  form.AppIdle();
  for (TChildForm* child : form.Children()) child->close();

  const int n = 10000;
  QByteArray servers, services;
  QStringList serverItems;
  for (int i = 0; i < n; ++i) {
    QByteArray server = "SERVER_" + QByteArray::number((i * 7919) % n) + "@node" + QByteArray::number(i % 50);
    servers += server + "|";
    serverItems << QString::fromUtf8(server);
    services += "SRV/SERVICE_" + QByteArray::number((i * 7919) % n) + "|L:4|\n";
  }
  servers.append('\0');
  services.append('\0');

  auto* serverList = qobject_cast<TListForm*>(form.OpenChild("BENCH/SERVER_LIST", ChildKind::List));
  auto* serviceList = qobject_cast<TListForm*>(form.OpenChild("BENCH/SERVICE_LIST", ChildKind::List));
  while (serverList->Panel(0).isEmpty() || serviceList->Panel(0).isEmpty()) QApplication::processEvents();

  const int runs = 5;
  double raw = rawListFill(serverItems, runs);
  for (bool sorted : {false, true}) {
    serverList->SetSorted(sorted);
    serviceList->SetSorted(sorted);
    double s = deliveryToShown(serverList, servers, n, runs);
    double v = deliveryToShown(serviceList, services, n, runs);
    const char* how = sorted ? "sorted" : "unsorted";
    const char* baseline = "10,000 ready texts into a list control";
    char what[64];
    std::snprintf(what, sizeof what, "server list of 10,000, %s delivery -> shown", how);
    bench::ratioLine(what, s, "ms", baseline, raw, "under 100 ms", s < 100);
    std::snprintf(what, sizeof what, "service list of 10,000, %s delivery -> shown", how);
    bench::ratioLine(what, v, "ms", baseline, raw, "under 100 ms", v < 100);
  }
  for (TChildForm* child : form.Children()) child->close();
  QApplication::processEvents();

  // Ten windows; each delivery is a service list of 200 entries.
  std::vector<TListForm*> windows;
  for (int i = 0; i < 10; ++i)
    windows.push_back(qobject_cast<TListForm*>(form.OpenChild(QString("SRV%1/SERVICE_LIST").arg(i), ChildKind::List)));
  QByteArray small;
  for (int i = 0; i < 200; ++i) small += "SRV/SERVICE_" + QByteArray::number(i) + "|L:4|\n";
  small.append('\0');

  InputProbe probe;
  std::vector<double> idle = probe.run(seconds, [] {});
  std::size_t next = 0;
  std::atomic<long> delivered{0};
  std::vector<double> busy = probe.run(seconds, [&] {
    deliver(windows[next++ % windows.size()]->DataHandler(), small);
    ++delivered;
  });
  double idle99 = bench::percentileOfSorted(idle, 0.99), busy99 = bench::percentileOfSorted(busy, 0.99);
  char what[80];
  std::snprintf(what, sizeof what, "input wait, %.0f deliveries/s over 10 windows, p99", delivered / seconds);
  bench::ratioLine(what, busy99, "ms", "input wait with no deliveries, p99", idle99, "under 50 ms", busy99 < 50);
  std::printf("  (p50 %.2f ms, without deliveries %.2f ms)\n", bench::percentileOfSorted(busy, 0.5),
              bench::percentileOfSorted(idle, 0.5));
  form.close();
  BexShutdown();
  return 0;
}
