// Figures of the publication side, each beside a baseline measured in the same run:
//   unbuffered latency: a DPE change until a Zor subscriber of another factory has the publication, over
//     MQTT through mosquitto on loopback, against a raw libmosquitto message of the same size over the same
//     broker (the bridge may add at most 0.5 ms at p99);
//   buffered lateness: 10,000 groups with buffer times of 100 to 1,000 ms and changes at random, each
//     send against its due time (first change after the previous send plus the buffer time), against the
//     oversleep of a bare timed wait (p99 under 5 ms, and never two sends of a group within a buffer time);
//   one hot link of a 100-DPE unbuffered group into its publication, against converting the same 100
//     values into a data object directly (at most twice the cost).
// Usage: bench_publish [--quick]
#include <mosquitto.h>
#include <pvss.h>
#include <sim/SimulatedProject.h>
#include <unistd.h>
#include <zor.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/ZorApiManager.h"
#include "testsupport/MosquittoBroker.h"
#include "publish/zorPubGroup.h"
#include "publish/zorPublicationManager.h"
#include "common/BenchCommon.h"
#include "common/rawMosquitto.h"
#include "runtime/bridgeReport.h"
#include "runtime/platformDependant.h"
#include "typemap/PVSS_ZOR_TypeMap.h"
#include "ZorWireFormat.h"

namespace {

using bench::Clock;
using bench::percentile;

double msBetween(Clock::time_point a, Clock::time_point b) { return 1e3 * bench::seconds(a, b); }

// The bridge's own lines ("Created DPEWrapper ...") while thousands of groups are built go nowhere:
// the report unit's sink takes them while this lives.
class QuietReports : public ReportSink {
 public:
  QuietReports() { setReportSink(this); }
  ~QuietReports() { setReportSink(nullptr); }
  QuietReports(const QuietReports&) = delete;
  QuietReports& operator=(const QuietReports&) = delete;
  void write(std::string_view) override {}
};

void dispatchPending() {
  long sec = 0, usec = 0;
  Manager::dispatch(sec, usec);
}

DpIdentifier idOf(const std::string& name) {
  DpIdentifier id;
  Manager::getId(name.c_str(), id);
  return id;
}

bool buildGroup(const std::string& name, int bufferTime, const std::vector<std::string>& dpes) {
  std::vector<std::unique_ptr<CdpeMappingTuple>> owned;
  CvectorOfdpeMappingTuples tuples;
  for (const std::string& dpe : dpes) {
    owned.push_back(std::make_unique<CdpeMappingTuple>(dpe.c_str(), dpes.size() == 1 ? "" : dpe.c_str()));
    tuples.push_back(owned.back().get());
  }
  QuietReports quiet;
  return CzorPublicationManager::makePublication(name.c_str(), bufferTime, tuples);
}

// Receipt times of messages of good quality, by subscription, with their untagged int or float value.
class Receipts : public ZorSubscriptionListener {
 public:
  struct Entry {
    ZorSubscription* subscription;
    int value;
    Clock::time_point at;
  };
  void handleMessage(ZorSubscription* s, ZorData& d) override {
    const auto at = Clock::now();
    if (d.getQuality() != ZorQuality::Good) return;
    const int value = d.getFieldType("") == ZorFieldType::Int ? d.readInt("") : static_cast<int>(d.readFloat(""));
    std::lock_guard<std::mutex> guard(mutex);
    entries.push_back({s, value, at});
    changed.notify_all();
  }
  void connected(ZorSubscription*) override {
    std::lock_guard<std::mutex> guard(mutex);
    ++connections;
    changed.notify_all();
  }
  void disconnected(ZorSubscription*, char*) override {}
  void handleException(ZorSubscription*, ZorException&) override {}

  bool waitFor(const std::function<bool()>& done, int limitMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(limitMs), done);
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Entry> entries;
  int connections = 0;
};

// --- unbuffered latency over MQTT ---

// Two raw libmosquitto clients on the broker: one publishes a message, the other waits for it.
class RawRoundTrip {
 public:
  RawRoundTrip(int port, size_t bytes) : payload(bytes, 'x') {
    mosquitto_message_callback_set(clients.sub, [](mosquitto*, void* o, const mosquitto_message* msg) {
      auto* self = static_cast<RawRoundTrip*>(o);
      const auto at = Clock::now();
      if (msg->retain) return;
      std::lock_guard<std::mutex> lock(self->m);
      self->at = at;
      ++self->count;
      self->cv.notify_all();
    });
    mosquitto_subscribe_callback_set(clients.sub, [](mosquitto*, void* o, int, int, const int*) {
      auto* self = static_cast<RawRoundTrip*>(o);
      std::lock_guard<std::mutex> lock(self->m);
      self->subscribed = true;
      self->cv.notify_all();
    });
    if (!clients.start(port)) return;
    mosquitto_subscribe(clients.sub, nullptr, "raw/latency", 1);
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed; });
  }
  bool ready() {
    std::lock_guard<std::mutex> lock(m);
    return subscribed;
  }
  // Milliseconds from publishing one message until it has arrived; negative when it did not.
  double once() {
    std::unique_lock<std::mutex> lock(m);
    const long before = count;
    lock.unlock();
    const auto t0 = Clock::now();
    mosquitto_publish(clients.pub, nullptr, "raw/latency", static_cast<int>(payload.size()), payload.data(), 1, true);
    lock.lock();
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return count > before; })) return -1;
    return msBetween(t0, at);
  }

 private:
  const std::string payload;
  std::mutex m;
  std::condition_variable cv;
  long count = 0;
  Clock::time_point at;
  bool subscribed = false;
  RawClients clients{this, true};  // last: its threads end before the members above go
};

// A one-DPE unbuffered group and a subscriber of another factory on the same broker.
class BridgeRoundTrip {
 public:
  explicit BridgeRoundTrip(const std::string& broker)
      : subscriber(Zor::create("bench-publish-sub", broker.c_str())), value(idOf("lat.v0:_original.._value")) {
    if (!ZorApiManager::zorFactory->waitConnected(10000) || !subscriber->waitConnected(10000)) return;
    if (!buildGroup("benchLatency", 0, {"lat.v0"})) return;
    subscription = subscriber->createSubscription("benchLatency", &receipts);
    receipts.waitFor([&] { return receipts.connections > 0; }, 10000);
  }
  ~BridgeRoundTrip() {
    if (subscription) subscriber->destroySubscription(subscription);
  }
  bool ready() const { return subscription != nullptr; }
  // Milliseconds from the change of the DPE until the subscriber has the publication; negative when it
  // did not arrive.
  double once() {
    const int sent = ++sequence;
    DpIdValueList list;
    list.appendItem(value, FloatVar(sent));
    const auto t0 = Clock::now();
    Manager::dpSetTimed(TimeVar(), list, Manager::eventId, nullptr, PVSS_TRUE);
    dispatchPending();  // the hot link: the group publishes inside it
    if (!receipts.waitFor([&] { return !receipts.entries.empty() && receipts.entries.back().value == sent; }, 5000))
      return -1;
    std::lock_guard<std::mutex> guard(receipts.mutex);
    return msBetween(t0, receipts.entries.back().at);
  }

 private:
  std::unique_ptr<ZorFactory> subscriber;
  const DpIdentifier value;
  Receipts receipts;
  ZorSubscription* subscription = nullptr;
  int sequence = 0;
};

// The size of the message a one-float group sends.
size_t groupMessageBytes() {
  ZorData d;
  d.writeFloat(1.0f, nullptr);
  std::string fields, message;
  ZorWireFormat::encodeFields(d, fields);
  ZorMessageHeader h;
  h.quality = 1;
  h.publisher = ZorApiManager::zorFactory->getPublisherId();
  ZorWireFormat::encodeMessage(h, fields, message);
  return message.size() + std::strlen("benchLatency");
}

bool benchLatency(bool quick) {
  MosquittoBroker broker;
  if (!broker.start()) {
    fprintf(stderr, "bench_publish: cannot start mosquitto\n");
    return false;
  }
  ZorApiManager::zorFactory = Zor::create("bench-publish", broker.url().c_str());
  const int samples = quick ? 300 : 3000;
  std::vector<double> raw, bridge;
  {
    RawRoundTrip rawTrip(broker.port(), groupMessageBytes());
    BridgeRoundTrip bridgeTrip(broker.url());
    if (!rawTrip.ready() || !bridgeTrip.ready()) return false;
    // One of each in turn, after a warm-up, so that a busy moment of the machine hits both alike.
    for (int i = 0; i < samples + 100; ++i) {
      const double r = rawTrip.once(), b = bridgeTrip.once();
      if (r < 0 || b < 0) {
        fprintf(stderr, "bench_publish: a message did not arrive\n");
        return false;
      }
      if (i >= 100) {
        raw.push_back(r);
        bridge.push_back(b);
      }
    }
  }
  {
    QuietReports quiet;
    CzorPublicationManager::destroyAllPublications();
  }
  delete ZorApiManager::zorFactory;
  ZorApiManager::zorFactory = nullptr;
  broker.stop();
  const double added = percentile(bridge, 0.99) - percentile(raw, 0.99);
  printf("  (p50 bridge %.3f ms, raw %.3f ms; %zu samples each)\n", percentile(bridge, 0.5), percentile(raw, 0.5),
         bridge.size());
  bench::ratioLine("unbuffered: DPE change to subscriber, MQTT, p99", percentile(bridge, 0.99), "ms",
                   "raw libmosquitto round trip, p99", percentile(raw, 0.99), "adds at most 0.5 ms", added <= 0.5);
  return true;
}

// --- buffered lateness ---

// The p99 of how much later than asked a bare timed wait returns, for waits of 1 to 10 ms.
double timedWaitOversleepP99(int samples) {
  SEvent event("bench");
  std::mt19937 random(7);
  std::vector<double> over;
  for (int i = 0; i < samples; ++i) {
    const int ms = 1 + static_cast<int>(random() % 10);
    const auto t0 = Clock::now();
    event.wait(ms);
    over.push_back(msBetween(t0, Clock::now()) - ms);
  }
  return percentile(over, 0.99);
}

bool benchLateness(bool quick) {
  ZorApiManager::zorFactory = Zor::create("bench-publish", "inproc:benchLateness");
  const int groups = 10000;
  std::mt19937 random(11);
  std::vector<int> bufferTime(groups);
  std::vector<ZorSubscription*> subscriptionOf(groups);
  std::unordered_map<ZorSubscription*, int> groupOf;
  std::vector<DpIdentifier> valueId(groups);
  Receipts receipts;
  const auto buildStart = Clock::now();
  for (int g = 0; g < groups; ++g) {
    bufferTime[g] = 100 + static_cast<int>(random() % 901);
    const std::string name = "late" + std::to_string(g);
    if (!buildGroup(name, bufferTime[g], {"g" + std::to_string(g)})) return false;
    valueId[g] = idOf("g" + std::to_string(g) + ":_original.._value");
    subscriptionOf[g] = ZorApiManager::zorFactory->createSubscription(name.c_str(), &receipts);
    groupOf[subscriptionOf[g]] = g;
  }
  dispatchPending();
  receipts.waitFor([&] { return receipts.connections >= groups; }, 30000);
  printf("  (10,000 groups built and subscribed in %.0f ms)\n", msBetween(buildStart, Clock::now()));

  // Changes at random, about two per group per second, for the whole run.
  const double runMs = quick ? 3000 : 10000;
  const double changesPerMs = 20.0;
  std::vector<std::vector<std::pair<int, Clock::time_point>>> writes(groups);
  int sequence = 0;
  const auto start = Clock::now();
  for (double elapsed = 0; elapsed < runMs; elapsed = msBetween(start, Clock::now())) {
    const int due = static_cast<int>(elapsed * changesPerMs);
    for (; sequence < due; ++sequence) {
      const int g = static_cast<int>(random() % groups);
      DpIdValueList list;
      list.appendItem(valueId[g], IntegerVar(sequence));
      const auto at = Clock::now();
      Manager::dpSetTimed(TimeVar(), list, Manager::eventId, nullptr, PVSS_TRUE);
      dispatchPending();
      writes[g].emplace_back(sequence, at);
    }
    long sec = 0, usec = 200;
    Manager::dispatch(sec, usec);
  }
  // Every group's last change is sent within its buffer time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));

  std::vector<std::vector<std::pair<int, Clock::time_point>>> sends(groups);
  {
    std::lock_guard<std::mutex> guard(receipts.mutex);
    for (const Receipts::Entry& e : receipts.entries) sends[groupOf[e.subscription]].emplace_back(e.value, e.at);
  }
  // Each send closes a window that opened with the first change after the send before it. One send per
  // buffer time: none before its window's buffer time has passed, none without a change in its window.
  std::vector<double> lateness;
  long early = 0, withoutChange = 0, lost = 0;
  for (int g = 0; g < groups; ++g) {
    size_t nextWrite = 0;
    for (const auto& [value, at] : sends[g]) {
      if (nextWrite >= writes[g].size() || writes[g][nextWrite].first > value) {
        ++withoutChange;
        continue;
      }
      const double late = msBetween(writes[g][nextWrite].second, at) - bufferTime[g];
      lateness.push_back(late);
      if (late < -1.0) ++early;  // the clocks count whole milliseconds
      while (nextWrite < writes[g].size() && writes[g][nextWrite].first <= value) ++nextWrite;
    }
    if (!writes[g].empty() && (sends[g].empty() || sends[g].back().first != writes[g].back().first)) ++lost;
  }
  const double baseline = timedWaitOversleepP99(quick ? 300 : 1000);
  printf("  (%d changes, %zu sends; lateness p50 %.3f ms, max %.3f ms; %ld sends early, %ld without a change, %ld "
         "groups whose last change was not sent)\n",
         sequence, lateness.size(), percentile(lateness, 0.5), percentile(lateness, 1.0), early, withoutChange, lost);
  const double p99 = percentile(lateness, 0.99);
  bench::ratioLine("buffered: 10,000 groups, lateness of sends, p99", p99, "ms", "oversleep of a bare timed wait, p99",
                   baseline, "under 5 ms, one send per buffer time",
                   p99 < 5.0 && early == 0 && withoutChange == 0 && lost == 0);

  for (ZorSubscription* s : subscriptionOf) ZorApiManager::zorFactory->destroySubscription(s);
  {
    QuietReports quiet;
    CzorPublicationManager::destroyAllPublications();
  }
  delete ZorApiManager::zorFactory;
  ZorApiManager::zorFactory = nullptr;
  return true;
}

// --- one hot link of a 100-DPE group ---

bool benchHotLink(bool quick) {
  ZorApiManager::zorFactory = Zor::create("bench-publish", "inproc:benchHotLink");
  std::vector<std::string> dpes;
  for (int i = 0; i < 100; ++i) dpes.push_back("wide.v" + std::to_string(i));
  if (!buildGroup("benchWide", 0, dpes)) return false;
  CzorPubGroup* group = CzorPublicationManager::findPublication("benchWide");
  DpHLGroup hotLink;
  std::vector<FloatVar> values;
  for (int i = 0; i < 100; ++i) {
    hotLink.appendItem(idOf(dpes[i] + ":_online.._value"), new FloatVar(i * 0.5));
    hotLink.appendItem(idOf(dpes[i] + ":_online.._stime"), new TimeVar(1800000000, i));
    hotLink.appendItem(idOf(dpes[i] + ":_online.._invalid"), new BitVar(false));
    values.emplace_back(i * 0.5);
  }
  const int rounds = quick ? 2000 : 20000;
  double groupNs = 1e18, directNs = 1e18;
  // Alternating rounds, best of three each: the machine may be busy with other work.
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) group->hotLinkCallBack(hotLink);
    groupNs = std::min(groupNs, 1e9 * bench::seconds(t0, Clock::now()) / rounds);

    ZorData data;
    std::vector<CharString> tags(dpes.begin(), dpes.end());
    CpvssToZorTypeConverter* converter = TMap::findDpeToZorConverterFor(DPELEMENT_FLOAT);
    t0 = Clock::now();
    for (int i = 0; i < rounds; ++i)
      for (int v = 0; v < 100; ++v) converter->convert(data, &values[v], tags[v]);
    directNs = std::min(directNs, 1e9 * bench::seconds(t0, Clock::now()) / rounds);
  }
  bench::ratioLine("hot link of a 100-DPE group into its publication", groupNs / 1000, "us",
                   "100 values converted into a data object", directNs / 1000, "at most twice", groupNs <= 2 * directNs);
  {
    QuietReports quiet;
    CzorPublicationManager::destroyAllPublications();
  }
  delete ZorApiManager::zorFactory;
  ZorApiManager::zorFactory = nullptr;
  return true;
}

std::string projectText() {
  std::string text = "type One float\ntype Count int\ntype Wide\n";
  for (int i = 0; i < 100; ++i) text += "  v" + std::to_string(i) + " float\n";
  text += "end\ntype Lat\n  v0 float\nend\ndp lat Lat\ndp wide Wide\n";
  for (int g = 0; g < 10000; ++g) text += "dp g" + std::to_string(g) + " Count\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  mosquitto_lib_init();
  std::string error;
  if (!pvsssim::SimulatedProject::instance().loadText(projectText(), "bench-publish.dpl", error)) {
    fprintf(stderr, "bench_publish: %s\n", error.c_str());
    return 1;
  }
  Manager manager(ManagerIdentifier(0, API_MAN, 1, 0));
  bool ok = benchHotLink(quick);
  ok = benchLatency(quick) && ok;
  ok = benchLateness(quick) && ok;
  return ok ? 0 : 1;
}
