// What the simulated project costs the bridge, against plain containers doing the least the same job
// needs. (1) Timed writes of one attribute, each hot-linked to one connect and delivered through
// dispatch, as the bridge's main loop sends its queued updates: a new value list per write, then one
// dispatch per batch of writes (and, second figure, per write). The baseline does a hash lookup, a
// value store, a queued heap event and a virtual call per write under one mutex. (2) Name resolution
// in a project of 1,000 and of 100,000 datapoints against an unordered_map lookup of the same names;
// constant time shows as equal figures for both sizes. Each figure is the best of five runs. Prints
// only; never fails on a figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pvss.h"
#include "sim/SimulatedProject.h"
#include "common/BenchCommon.h"

namespace {

using bench::Clock;

template <typename T>
inline void escape(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

template <typename Op>
double bestSeconds(Op op) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    op();
    best = std::min(best, bench::seconds(start, Clock::now()));
  }
  return best;
}

std::string projectText(int datapoints) {
  std::string text = "type Pump\n  speed float\n  count int\n  state struct\n    code int\n  end\nend\n";
  for (int i = 0; i < datapoints; ++i) text += "dp pump" + std::to_string(i) + " Pump\n";
  return text;
}

class Counter : public HotLinkWaitForAnswer {
 public:
  void hotLinkCallBack(DpMsgAnswer&) override {}
  void hotLinkCallBack(DpHLGroup& group) override {
    ++hotLinks;
    DpVCItem* item = group.getFirstItem();
    last = static_cast<IntegerVar*>(item->getValuePtr())->getValue();
  }
  long hotLinks = 0;
  int last = 0;
};

// The baseline's event and receiver.
struct Event {
  int key;
  int value;
};
struct Receiver {
  virtual ~Receiver() = default;
  virtual void take(const Event& e) = 0;
};
struct CountingReceiver : Receiver {
  long n = 0;
  int last = 0;
  void take(const Event& e) override {
    ++n;
    last = e.value;
  }
};

void writes() {
  const int N = 200000, batch = 1000;
  std::string error;
  pvsssim::SimulatedProject::instance().loadText(projectText(1000), "bench", error);
  Manager manager(ManagerIdentifier(0, API_MAN, 1, 0));
  DpIdentifier value, online;
  Manager::getId("pump7.count:_original.._value", value);
  Manager::getId("pump7.count:_online.._value", online);
  Counter counter;
  Manager::dpConnect(online, Manager::eventId, &counter, PVSS_FALSE);
  long sec = 0, usec = 0;
  Manager::dispatch(sec, usec);

  auto run = [&](int perDispatch) {
    long before = counter.hotLinks;
    for (int i = 0; i < N; i += perDispatch) {
      for (int j = 0; j < perDispatch; ++j) {
        DpIdValueList list;
        list.appendItem(value, new IntegerVar(i + j));
        Manager::dpSetTimed(TimeVar(1700000000, j % 1000), list, Manager::eventId, nullptr, PVSS_TRUE);
      }
      long s = 0, us = 0;
      Manager::dispatch(s, us);
    }
    if (counter.hotLinks - before != N) fprintf(stderr, "bench_pvss: %ld hot links for %d writes\n", counter.hotLinks - before, N);
  };
  double batched = bestSeconds([&] { run(batch); });
  double single = bestSeconds([&] { run(1); });

  std::unordered_map<std::string, int> index;
  std::vector<int> store(3000);
  for (int i = 0; i < 3000; ++i) index["pump" + std::to_string(i) + ".count"] = i;
  std::mutex mutex;
  std::deque<std::unique_ptr<Event>> queue;
  CountingReceiver receiver;
  Receiver* target = &receiver;
  const std::string key = "pump7.count";
  double baseline = bestSeconds([&] {
    for (int i = 0; i < N; i += batch) {
      for (int j = 0; j < batch; ++j) {
        auto v = std::make_unique<int>(i + j);  // the value object the API makes the caller allocate
        std::lock_guard<std::mutex> lock(mutex);
        int k = index.find(key)->second;
        store[static_cast<size_t>(k)] = *v;
        queue.push_back(std::make_unique<Event>(Event{k, store[static_cast<size_t>(k)]}));
      }
      while (!queue.empty()) {
        std::unique_ptr<Event> e;
        {
          std::lock_guard<std::mutex> lock(mutex);
          e = std::move(queue.front());
          queue.pop_front();
        }
        target->take(*e);
      }
    }
  });
  escape(receiver.last);

  const char* plain = "lookup, store, queued event, virtual call";
  bench::ratioLine("timed writes with hot link via dispatch, 1000 per dispatch", N / batched, "/s", plain, N / baseline,
                   "at least 500000 /s", N / batched >= 500000);
  bench::ratioLine("timed writes with hot link via dispatch, 1 per dispatch", N / single, "/s", plain, N / baseline);
}

void names() {
  const int lookups = 200000;
  double nsSmall = 0;
  for (int size : {1000, 100000}) {
    std::string error;
    pvsssim::SimulatedProject::instance().loadText(projectText(size), "bench", error);
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i)
      names.push_back("System1:pump" + std::to_string((i * 7919) % size) + ".state.code:_online.._value");
    DpIdentifier id;
    double t = bestSeconds([&] {
      for (int i = 0; i < lookups; ++i) {
        Manager::getId(names[static_cast<size_t>(i % 1000)].c_str(), id);
        escape(id);
      }
    });
    std::unordered_map<std::string, int> plain;
    for (int i = 0; i < size; ++i) plain["pump" + std::to_string(i) + ".state.code"] = i;
    std::vector<std::string> keys;
    for (const std::string& n : names) keys.push_back(n.substr(8, n.find(':', 8) - 8));
    double b = bestSeconds([&] {
      for (int i = 0; i < lookups; ++i) escape(plain.find(keys[static_cast<size_t>(i % 1000)])->second);
    });
    double ns = t * 1e9 / lookups, nsBase = b * 1e9 / lookups;
    if (size == 1000) nsSmall = ns;
    char what[48];
    snprintf(what, sizeof what, "getId, %d datapoints", size);
    bench::ratioLine(what, ns, "ns", "unordered_map lookup of the same names", nsBase);
    if (size != 1000) printf("  (against 1000 datapoints: %.2f)\n", ns / nsSmall);
  }
}

}  // namespace

int main() {
  writes();
  names();
  return 0;
}
