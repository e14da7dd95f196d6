// bench_diag_window: whether a data window subscribed to a service that changes 1,000 times per
// second keeps the GUI thread answering input. A thread posts a key press to the window every 10 ms;
// the figure is how long each waits until the GUI thread handles it (p50, p99, worst), with the
// subscription against the same window reading once (the baseline), and again with the service read
// as Long values with change marks and the history plot on. Target: p99 under 50 ms.
//   bench_diag_window [--seconds N] [--size BYTES]
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Bex.h"
#include "HistoryPlot.h"
#include "MemoLines.h"
#include "U_Data.h"
#include "U_main.h"
#include "bexNameServer.h"
#include "bexServer.h"
#include "common/BenchCommon.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;

// Receives the probe key presses on the GUI thread and records how long each waited.
class Probe : public QObject {
 public:
  void sent(Clock::time_point at) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back(at);
  }
  std::vector<double> takeMillis() { return std::exchange(millis_, {}); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F24) {
      Clock::time_point at;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (pending_.empty()) return true;
        at = pending_.front();
        pending_.pop_front();
      }
      millis_.push_back(1e3 * bench::seconds(at, Clock::now()));
      return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::deque<Clock::time_point> pending_;  // guarded by mu_
  std::vector<double> millis_;             // GUI thread
};

struct Figures {
  double p50 = 0, p99 = 0, worst = 0;
  std::size_t samples = 0;
  double shownPerSecond = 0;
};

// Runs the GUI for `seconds` while a thread posts a key press to `target` every 10 ms.
Figures measure(QWidget* target, Probe& probe, int seconds, const std::atomic<std::uint64_t>& shown) {
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    auto next = Clock::now();
    while (!stop) {
      next += 10ms;
      std::this_thread::sleep_until(next);
      probe.sent(Clock::now());
      QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_F24, Qt::NoModifier));
    }
  });
  std::uint64_t shownBefore = shown;
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  stop = true;
  poster.join();
  QCoreApplication::processEvents();  // the last probes
  Figures f;
  std::vector<double> millis = probe.takeMillis();
  f.samples = millis.size();
  f.p50 = bench::percentile(millis, 0.50);
  f.p99 = bench::percentile(millis, 0.99);
  f.worst = millis.empty() ? 0 : *std::max_element(millis.begin(), millis.end());
  f.shownPerSecond = static_cast<double>(shown - shownBefore) / seconds;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  std::size_t size = 256;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--size") == 0) size = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  bex::NameServerOptions nso;
  nso.listenAddress = "127.0.0.1";
  nso.port = 0;
  bex::NameServer ns(nso);
  if (!ns.start()) {
    std::fprintf(stderr, "bench_diag_window: the name server did not start\n");
    return 1;
  }
  qputenv("BEX_DNS_NODE", "127.0.0.1");
  qputenv("BEX_DNS_PORT", QByteArray::number(ns.port()));
  bex::ServerOptions so;
  so.name = "BENCH";
  so.nameServer = {"127.0.0.1", ns.port()};
  so.listenAddress = "127.0.0.1";
  bex::Server server(so);
  auto fast = server.addInfoService("FAST", "B");
  std::string contents(size, '\0');
  fast->update(contents);
  if (!server.start()) {
    std::fprintf(stderr, "bench_diag_window: the server did not start\n");
    return 1;
  }
  // The service changes every millisecond for as long as the benchmark runs.
  std::atomic<bool> stopUpdates{false};
  std::atomic<std::uint64_t> updates{0};
  std::thread updater([&] {
    auto next = Clock::now();
    std::string bytes = contents;
    while (!stopUpdates) {
      next += 1ms;
      std::this_thread::sleep_until(next);
      std::uint64_t n = ++updates;
      std::memcpy(bytes.data(), &n, std::min(sizeof n, bytes.size()));
      fast->update(bytes);
    }
  });

  int status = 0;
  {
    QApplication app(argc, argv);
    // The first key event makes the keyboard device object; that must happen on the GUI thread.
    QKeyEvent firstKey(QEvent::KeyPress, Qt::Key_F24, Qt::NoModifier);
    QTemporaryDir dir;
    TMainForm form(dir.filePath("bench.INI"));
    form.show();
    form.AppIdle();
    auto* window = qobject_cast<TDataForm*>(form.OpenChild("BENCH/FAST|B|", ChildKind::Data));
    window->resize(600, 400);
    std::atomic<std::uint64_t> shown{0};
    QObject::connect(window->MemoModel(), &TMemoLines::Redrawn, [&] { ++shown; });
    Probe probe;
    window->MemoView()->installEventFilter(&probe);

    Figures baseline = measure(window->MemoView(), probe, seconds, shown);
    window->SetAccessMode(TAccessMode::Subscribed);
    std::uint64_t before = updates;
    Figures subscribed = measure(window->MemoView(), probe, seconds, shown);
    double changesPerSecond = static_cast<double>(updates - before) / seconds;
    window->SetAccessMode(TAccessMode::SingleRead);

    // The same service read as 64 Long values, with change marks and the history plot on.
    form.Action("ChangeMarks")->trigger();
    form.Action("HistoryPlot")->trigger();
    window->ToolButtonClick(2);
    window->SetAccessMode(TAccessMode::Subscribed);
    before = updates;
    Figures extras = measure(window->MemoView(), probe, seconds, shown);
    double extrasChangesPerSecond = static_cast<double>(updates - before) / seconds;
    const int plotted = window->History() ? window->History()->SeriesCount() : 0;
    window->SetAccessMode(TAccessMode::SingleRead);

    std::printf("GUI thread answering input while a data window follows a service (%zu bytes, Bin)\n", size);
    std::printf("%-28s %8s %8s %8s %8s %12s\n", "", "p50 ms", "p99 ms", "max ms", "samples", "shown/s");
    std::printf("%-28s %8.2f %8.2f %8.2f %8zu %12.0f\n", "baseline (single read)", baseline.p50, baseline.p99,
                baseline.worst, baseline.samples, baseline.shownPerSecond);
    std::printf("%-28s %8.2f %8.2f %8.2f %8zu %12.0f\n", "subscribed", subscribed.p50, subscribed.p99,
                subscribed.worst, subscribed.samples, subscribed.shownPerSecond);
    std::printf("%-28s %8.2f %8.2f %8.2f %8zu %12.0f\n", "subscribed, marks + plot", extras.p50, extras.p99,
                extras.worst, extras.samples, extras.shownPerSecond);
    std::printf("service changes per second: %.0f (%.0f with marks + plot, %d values plotted)\n", changesPerSecond,
                extrasChangesPerSecond, plotted);
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) std::printf("load average of the machine meanwhile: %.1f\n", load[0]);
    bench::ratioLine("input wait while subscribed, p99", subscribed.p99, "ms", "input wait, single read, p99",
                     baseline.p99, "under 50 ms", subscribed.p99 < 50);
    bench::ratioLine("input wait, marks + plot on, p99", extras.p99, "ms", "input wait, single read, p99",
                     baseline.p99, "under 50 ms", extras.p99 < 50);
    if (subscribed.p99 >= 50 || extras.p99 >= 50 || plotted == 0) status = 1;
    form.close();
  }
  BexShutdown();
  BexWaitForCalls(6000);
  stopUpdates = true;
  updater.join();
  server.stop();
  ns.stop();
  return status;
}
