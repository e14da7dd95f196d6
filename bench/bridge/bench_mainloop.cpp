// What the update queue and the main loop add per queued update, beyond the timed set itself:
// 100,000 updates of ten values each, sent once through sendListOfUpdatesToPVSS and the main loop's
// drain, and once by a bare dpSetTimed of the same data, in the same run. Lists are built before the
// clock starts in both cases; freeing them is counted in both.
#include <pvss.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ZorApiManager.h"
#include "core/ZorApiResources.h"
#include "common/BenchCommon.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr int kUpdates = 100'000;
constexpr int kValues = 10;
constexpr int kRounds = 5;

class BenchManager : public ZorApiManager {
 public:
  using ZorApiManager::sendQueuedUpdates;
  using ZorApiManager::startUp;
};

using Update = std::pair<DpIdValueList*, TimeVar*>;

std::vector<Update> buildUpdates(const std::vector<DpIdentifier>& ids, int round) {
  std::vector<Update> updates;
  updates.reserve(kUpdates);
  for (int u = 0; u < kUpdates; ++u) {
    auto* list = new DpIdValueList;
    for (int v = 0; v < kValues; ++v) list->appendItem(ids[v], IntegerVar(round * kUpdates + u + v));
    updates.emplace_back(list, new TimeVar(1'800'000'000 + round, u));
  }
  return updates;
}

double bareSet(std::vector<Update> updates) {
  const auto start = Clock::now();
  for (auto& [list, time] : updates) {
    Manager::dpSetTimed(*time, *list, Manager::eventId, nullptr, 1);
    delete list;
    delete time;
  }
  return 1e9 * bench::seconds(start, Clock::now()) / kUpdates;
}

double queued(std::vector<Update> updates) {
  const auto start = Clock::now();
  for (auto& [list, time] : updates) ZorApiManager::sendListOfUpdatesToPVSS(list, time);
  BenchManager::sendQueuedUpdates();
  return 1e9 * bench::seconds(start, Clock::now()) / kUpdates;
}

// As the bridge runs: a producer thread enqueues while the main thread drains, pass after pass, until
// every update has been sent (the dispatch wait between passes is left out: nothing is connected).
double queuedFromAnotherThread(std::vector<Update> updates) {
  std::atomic<bool> produced{false};
  const auto start = Clock::now();
  std::thread producer([&] {
    for (auto& [list, time] : updates) ZorApiManager::sendListOfUpdatesToPVSS(list, time);
    produced = true;
  });
  while (!produced) BenchManager::sendQueuedUpdates();
  producer.join();
  BenchManager::sendQueuedUpdates();
  return 1e9 * bench::seconds(start, Clock::now()) / kUpdates;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("bench_mainloop_" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream dpl(dir / "project.dpl");
    dpl << "type Bench\nvalue int\nend\n";
    for (int v = 0; v < kValues; ++v) dpl << "dp b" << v << " Bench\n";
    std::ofstream(dir / "config") << "[simulation]\ndatapointFile = \"project.dpl\"\n[zor]\npublisherName = bench\n";
  }
  setenv("ZOR_BROKER", "inproc:bench", 1);
  std::string program = "bench_mainloop", option = "-config", path = (dir / "config").string();
  char* argv[] = {program.data(), option.data(), path.data(), nullptr};
  int argc = 3;
  ZorApiResources::init(argc, argv);
  auto* manager = new BenchManager;
  manager->startUp();

  std::vector<DpIdentifier> ids(kValues);
  for (int v = 0; v < kValues; ++v) {
    const std::string name = "b" + std::to_string(v) + ".value";
    if (!Manager::getId(name.c_str(), ids[v])) {
      std::fprintf(stderr, "bench_mainloop: no element %s\n", name.c_str());
      return 1;
    }
  }

  // Alternating rounds; the best of each side, so that a disturbance of the machine hits neither.
  double bestBare = 1e300, bestQueued = 1e300, bestThreaded = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2) bestQueued = std::min(bestQueued, queued(buildUpdates(ids, round)));
    bestBare = std::min(bestBare, bareSet(buildUpdates(ids, round)));
    if (round % 2 == 0) bestQueued = std::min(bestQueued, queued(buildUpdates(ids, round)));
    bestThreaded = std::min(bestThreaded, queuedFromAnotherThread(buildUpdates(ids, round)));
  }
  fs::remove_all(dir);

  std::printf("main loop, %d queued updates of %d values (best of %d rounds)\n", kUpdates, kValues, kRounds);
  bench::ratioLine("queued and drained, per update", bestQueued, "ns", "bare dpSetTimed", bestBare);
  std::printf("  (added by the queue: %.1f ns per update)\n", bestQueued - bestBare);
  bench::ratioLine("queued by another thread, per update", bestThreaded, "ns", "bare dpSetTimed", bestBare);
  return 0;
}
