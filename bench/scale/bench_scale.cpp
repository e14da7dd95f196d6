// Figures of a large plant on the subscription side, in-process (the Zor library's in-process
// transport), at N = 10,000 and 100,000 client DPEs (300,000 with --full), N/10 publications of ten
// fields, each beside a baseline measured in the same run:
//   start-up: the first application of the list (main thread's processor time per entry) against
//     reading the same attributes through the manager API directly (at most 2 times);
//   memory per client DPE once the list is applied and the values are in, beyond what the simulated
//     project holds, against the project's own memory per DPE (at most 512 bytes per DPE);
//   a one-entry change of the list: its main-thread processor time against the direct reads (at most
//     0.5), and the worst delay of values flowing at a fixed rate while it is applied against the
//     same flow's 99th percentile without a change (at most 2 times).
// Usage: bench_scale [--quick | --full | N]
#include <DynVar.h>
#include <IntegerVar.h>
#include <TextVar.h>
#include <fcntl.h>
#include <malloc.h>
#include <pvss.h>
#include <sim/SimulatedProject.h>
#include <time.h>
#include <unistd.h>
#include <zor.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/AnswerCallBackHandler.h"
#include "client/ZORClientManager.h"
#include "common/BenchCommon.h"
#include "core/ZorApiManager.h"

namespace {

using bench::Clock;
constexpr int kFields = 10;
constexpr int kFlowRate = 1000;  // messages per second of the flowing publication

FILE* figures = stdout;

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Resident memory of the process in bytes, after the allocator has given back what it can.
double residentBytes() {
  malloc_trim(0);
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

class BenchManager : public ZorApiManager {
 public:
  using ZorApiManager::mainLoopPass;
  using ZorApiManager::sendQueuedUpdates;

  // Drains as the manager does and notes the longest stretch between two drains since `reset`.
  static void resetDrainGaps() {
    lastDrain = Clock::now();
    longestGapMs = 0;
    setQueueDrain(&BenchManager::timedDrain);
  }
  static double longestGapMs;
  static Clock::time_point lastDrainAt() { return lastDrain; }

 private:
  static void timedDrain() {
    const auto now = Clock::now();
    longestGapMs = std::max(longestGapMs, bench::seconds(lastDrain, now) * 1e3);
    lastDrain = now;
    sendQueuedUpdates();
  }
  static Clock::time_point lastDrain;
};
double BenchManager::longestGapMs = 0;
Clock::time_point BenchManager::lastDrain;

// The reports go to a file, as a supervised bridge's would; the figures to the original output.
class BridgeOutput {
 public:
  BridgeOutput() : path_("/tmp/bench_scale_" + std::to_string(getpid()) + ".out") {
    fflush(stdout);
    figures = fdopen(dup(1), "w");
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~BridgeOutput() { unlink(path_.c_str()); }

 private:
  std::string path_;
};

// DPE i is k<i>.v, reading tag f<i % 10> of publication P<i / 10>; the flowing publication is P0.
std::string project(int n) {
  std::ostringstream text;
  text << "type I\n  v int\nend\n";
  for (int i = 0; i < n; ++i)
    text << "dp k" << i << " I\naddress k" << i << ".v \"ZOR\" \"P" << i / kFields << "\\x1Af" << i % kFields << "\"\n";
  return text.str();
}

DynVar listOf(int n) {
  DynVar list(TEXT_VAR);
  for (int i = 0; i < n; ++i) list.append(TextVar(("k" + std::to_string(i) + ".v").c_str()));
  return list;
}

// What a resolution of every listed DPE cannot do without, through the manager API directly: the
// attributes' identifiers, the value's type, and the address config's three attributes read.
double readDirectly(int n) {
  const char* attributes[] = {":_original.._value", ":_original.._exp_inv", ":_address.._type",
                              ":_address.._drv_ident", ":_address.._reference", ":_original.._userbit1",
                              ":_original.._userbit2"};
  const double t0 = threadSeconds();
  for (int i = 0; i < n; ++i) {
    const std::string name = "k" + std::to_string(i) + ".v";
    DpIdentifier ids[7];
    for (int a = 0; a < 7; ++a) Manager::getId((name + attributes[a]).c_str(), ids[a]);
    DpElementType type;
    Manager::getElementType(ids[0], type);
    DpIdentList address;
    for (int a = 2; a < 5; ++a) address.append(ids[a]);
    CdpGetCallBackHandler handler;
    Manager::dpGet(address, Manager::eventId, &handler, PVSS_FALSE);
    while (handler.getNumOfItemsAnswered() < address.getNumberOfItems()) {
      long sec = 0, usec = 200;
      Manager::dispatch(sec, usec);
    }
  }
  return threadSeconds() - t0;
}

// Notes the delay of every value of k0.v: the publisher writes a sequence number, and the time it
// published it is kept here.
class FlowWatch : public HotLinkWaitForAnswer {
 public:
  using HotLinkWaitForAnswer::hotLinkCallBack;
  explicit FlowWatch(std::vector<std::atomic<int64_t>>& sentAt) : sentAt_(sentAt) {}
  void hotLinkCallBack(DpMsgAnswer&) override { answered = true; }
  void hotLinkCallBack(DpHLGroup& group) override {
    const auto* value = dynamic_cast<const IntegerVar*>(group.getFirstItem()->getValuePtr());
    if (!value || value->getValue() <= 0 || static_cast<size_t>(value->getValue()) >= sentAt_.size()) return;
    const int64_t sent = sentAt_[static_cast<size_t>(value->getValue())].load();
    delaysMs.push_back((Clock::now().time_since_epoch().count() - sent) / 1e6);
    last = value->getValue();
  }
  bool answered = false;
  int last = 0;
  std::vector<double> delaysMs;

 private:
  std::vector<std::atomic<int64_t>>& sentAt_;
};

struct Figures {
  double firstPerEntryUs = 0, directPerEntryUs = 0;
  double bridgeBytesPerDpe = 0, projectBytesPerDpe = 0;
  double changeCpuMs = 0, directMs = 0;
  double worstDelayMs = 0, p99Ms = 0;
  double longestUndrainedMs = 0;
  bool valuesIn = false;
};

Figures measure(int n) {
  Figures f;
  Resources::reset();
  const double before = residentBytes();
  {
    std::string error;
    if (!pvsssim::SimulatedProject::instance().loadText(project(n + kFields), "scale.dpl", error)) {
      fprintf(stderr, "bench_scale: %s\n", error.c_str());
      exit(1);
    }
  }
  const double withProject = residentBytes();
  f.projectBytesPerDpe = (withProject - before) / (n + kFields);
  auto manager = std::make_unique<BenchManager>();
  const std::string bus = "inproc:bench-scale-" + std::to_string(n);
  ZorApiManager::zorFactory = Zor::create("bench-scale", bus.c_str());
  std::unique_ptr<ZorFactory> publisher(Zor::create("bench-scale-publisher", bus.c_str()));
  ZorApiManager::zorFactory->waitConnected(10000);
  publisher->waitConnected(10000);

  // Every publication holds its latest value before the list comes (retained), as in a running plant.
  std::vector<ZorPublication*> pubs;
  {
    std::unique_ptr<ZorData> data(publisher->createData());
    const char* names[kFields] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"};
    for (int p = 0; p < n / kFields; ++p) {
      pubs.push_back(publisher->createPublication(("P" + std::to_string(p)).c_str(), nullptr));
      for (int k = 0; k < kFields; ++k) data->writeInt(-1 - k, names[k]);
      pubs.back()->publish(*data, ZorTimestamp(1000000));
    }
  }
  f.directPerEntryUs = readDirectly(n) * 1e6 / n;
  const DynVar list = listOf(n);
  // The bridge's memory alone: the publisher's, the bus's and the list value's are there already.
  const double beforeBridge = residentBytes();
  auto clients = std::make_unique<CzorClientManager>();
  const double t0 = threadSeconds();
  clients->updateConfig(&list);
  f.firstPerEntryUs = (threadSeconds() - t0) * 1e6 / n;
  // The values are in once the last DPE holds its publication's value.
  DpIdentifier lastValue;
  Manager::getId(("k" + std::to_string(n - 1) + ".v:_original.._value").c_str(), lastValue);
  const auto inLimit = Clock::now() + std::chrono::seconds(120);
  const auto valueOfLast = [&] {
    auto v = pvsssim::SimulatedProject::instance().read(lastValue);
    return v ? static_cast<IntegerVar*>(v.get())->getValue() : 0;
  };
  while (valueOfLast() != -1 - (n - 1) % kFields && Clock::now() < inLimit) manager->mainLoopPass();
  f.valuesIn = valueOfLast() == -1 - (n - 1) % kFields;
  f.bridgeBytesPerDpe = (residentBytes() - beforeBridge) / n;

  // Values flow on P0 at a fixed rate; k0.v's hot links tell each value's delay.
  std::vector<std::atomic<int64_t>> sentAt(static_cast<size_t>(kFlowRate) * 600);
  FlowWatch watch(sentAt);
  DpIdentifier k0;
  Manager::getId("k0.v:_original.._value", k0);
  Manager::dpConnect(k0, Manager::eventId, &watch, PVSS_FALSE);
  std::atomic<bool> flowing{true};
  std::thread flow([&] {
    std::unique_ptr<ZorData> data(publisher->createData());
    const auto start = Clock::now();
    for (int seq = 1; flowing && static_cast<size_t>(seq) < sentAt.size(); ++seq) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(seq) * 1000000 / kFlowRate));
      for (int k = 0; k < kFields; ++k) data->writeInt(seq, ("f" + std::to_string(k)).c_str());
      sentAt[static_cast<size_t>(seq)] = Clock::now().time_since_epoch().count();
      pubs[0]->publish(*data, ZorTimestamp(int64_t(seq) * 1000000));
    }
  });
  const auto passFor = [&](std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) manager->mainLoopPass();
  };
  passFor(std::chrono::milliseconds(300));
  watch.delaysMs.clear();
  passFor(std::chrono::milliseconds(1500));
  f.p99Ms = bench::percentile(watch.delaysMs, 0.99);

  // One more entry: the list as the plant's engineer changes it.
  watch.delaysMs.clear();
  const DynVar changed = listOf(n + 1);
  const double c0 = threadSeconds();
  BenchManager::resetDrainGaps();
  clients->updateConfig(&changed);
  f.changeCpuMs = (threadSeconds() - c0) * 1e3;
  f.longestUndrainedMs = std::max(BenchManager::longestGapMs, bench::seconds(BenchManager::lastDrainAt(), Clock::now()) * 1e3);
  passFor(std::chrono::milliseconds(300));
  f.worstDelayMs = watch.delaysMs.empty() ? 0 : *std::max_element(watch.delaysMs.begin(), watch.delaysMs.end());
  flowing = false;
  flow.join();
  Manager::dpDisconnect(&watch);
  f.directMs = readDirectly(n + 1) * 1e3;

  clients.reset();
  publisher.reset();
  delete ZorApiManager::zorFactory;
  ZorApiManager::zorFactory = nullptr;
  BenchManager::sendQueuedUpdates();
  manager.reset();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes{10000, 100000};
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--full") == 0) sizes.push_back(300000);
    else if (std::strcmp(argv[a], "--quick") == 0) sizes = {10000};
    else if (std::atoi(argv[a]) > 0) sizes = {std::atoi(argv[a])};
  }
  BridgeOutput output;
  int status = 0;
  for (int n : sizes) {
    const Figures f = measure(n);
    char what[96];
    std::snprintf(what, sizeof what, "N=%d: first list application per entry", n);
    bench::ratioLine(what, f.firstPerEntryUs, "us", "reading the attributes directly", f.directPerEntryUs,
                     "at most 2", f.firstPerEntryUs <= 2 * f.directPerEntryUs, figures);
    std::snprintf(what, sizeof what, "N=%d: memory per client DPE beyond the project", n);
    bench::ratioLine(what, f.bridgeBytesPerDpe, "bytes", "the project's own per DPE", f.projectBytesPerDpe,
                     "at most 512 bytes", f.bridgeBytesPerDpe <= 512, figures);
    std::snprintf(what, sizeof what, "N=%d: one-entry list change, main thread", n);
    bench::ratioLine(what, f.changeCpuMs, "ms", "reading all attributes directly", f.directMs, "at most 0.5",
                     f.changeCpuMs <= 0.5 * f.directMs, figures);
    std::snprintf(what, sizeof what, "N=%d: worst delay of flowing values during the change", n);
    bench::ratioLine(what, f.worstDelayMs, "ms", "p99 of the same flow without a change", f.p99Ms, "at most 2",
                     f.worstDelayMs <= 2 * f.p99Ms, figures);
    fprintf(figures, "  (during the change the update queue went at most %.1f ms without being drained)\n",
            f.longestUndrainedMs);
    if (!f.valuesIn) {
      fprintf(figures, "N=%d: the values did not all arrive\n", n);
      status = 1;
    }
  }
  return status;
}
