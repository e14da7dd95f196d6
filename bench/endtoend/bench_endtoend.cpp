// End-to-end figures of zorbridge, through real processes and a real mosquitto broker, each beside a
// raw baseline measured in the same run between the same three processes (this one, the broker and
// the one in the middle):
//   loop: this process publishes Zor messages (a double and a sequence number) on bench/in; zorbridge
//         writes them into two client DPEs (Zor -> SCADA), which are also the DPEs of the unbuffered
//         publication bench/out, so every write is published again (SCADA -> Zor); this process
//         receives bench/out. Baseline: the same payloads through raw_relay, plain libmosquitto in the
//         middle, retained at QoS 1 as Zor sends them.
//   throughput: messages sent back to back until the last is back: at least 0.7 of raw.
//   latency: one message at a time, from send to receipt: p50 and p99 beside raw.
// Usage: bench_endtoend [--quick]
#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MosquittoBroker.h"
#include "common/BenchCommon.h"
#include "rawMosquitto.h"
#include "ZorWireFormat.h"
#include "testsupport/ChildProcess.h"
#include "zor.h"

namespace {

using bench::Clock;
using bench::seconds;
namespace fs = std::filesystem;

// Where the loop stands: the latest sequence number received, with its arrival time. Messages of one
// publication arrive in order, so the latest is the highest.
class Arrivals {
 public:
  void arrived(int seq) {
    std::lock_guard<std::mutex> guard(lock_);
    latest_ = std::max(latest_, seq);
    changed_.notify_all();
  }
  // True once `seq` (or a later one) has arrived, within `timeout`.
  bool waitFor(int seq, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return latest_ >= seq; });
  }
  int latest() {
    std::lock_guard<std::mutex> guard(lock_);
    return latest_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int latest_ = 0;  // guarded by lock_
};

// One way round the loop, sending message `seq` and receiving it back.
class Loop {
 public:
  virtual ~Loop() = default;
  virtual void send(int seq) = 0;
  Arrivals arrivals;
};

// Through zorbridge: Zor publication bench/in out, Zor subscription bench/out in.
class BridgeLoop : public Loop, public ZorSubscriptionListener {
 public:
  explicit BridgeLoop(const std::string& broker) : factory_(Zor::create("bench-e2e", broker.c_str())) {
    publication_ = factory_->createPublication("bench/in", nullptr);
    factory_->createSubscription("bench/out", this);
  }
  ~BridgeLoop() override { factory_.reset(); }

  void send(int seq) override {
    data_.writeDouble(seq * 0.5, "x");
    data_.writeInt(seq, "seq");
    ZorTimestamp now;
    now.setCurrentTime();
    publication_->publish(data_, now);
  }
  size_t payloadBytes() {
    std::string fields, message;
    ZorWireFormat::encodeFields(data_, fields);
    ZorMessageHeader header;
    header.publisher = factory_->getPublisherId();
    ZorWireFormat::encodeMessage(header, fields, message);
    return message.size();
  }

  void handleMessage(ZorSubscription*, ZorData& data) override {
    if (data.getQuality() == ZorQuality::Good && data.getFieldType("seq") != 0) arrivals.arrived(data.readInt("seq"));
  }
  void disconnected(ZorSubscription*, char*) override {}
  void connected(ZorSubscription*) override {}
  void handleException(ZorSubscription*, ZorException&) override {}

 private:
  std::unique_ptr<ZorFactory> factory_;
  ZorPublication* publication_ = nullptr;
  ZorData data_;  // used by the sending thread only
};

// The baseline: the same payload bytes, raw/in out and raw/out in, plain libmosquitto.
class RawLoop : public Loop {
 public:
  RawLoop(int port, size_t bytes) : payload_(std::max<size_t>(bytes, 8), 'x') {
    mosquitto_message_callback_set(clients_.sub, [](mosquitto*, void* self, const mosquitto_message* message) {
      int seq = 0;
      if (message->payloadlen >= 8) std::memcpy(&seq, static_cast<const char*>(message->payload) + 4, sizeof seq);
      static_cast<RawLoop*>(self)->arrivals.arrived(seq);
    });
    if (clients_.start(port)) mosquitto_subscribe(clients_.sub, nullptr, "raw/out", 1);
  }
  bool ok() const { return clients_.started; }

  void send(int seq) override {
    std::memcpy(payload_.data() + 4, &seq, sizeof seq);
    mosquitto_publish(clients_.pub, nullptr, "raw/in", static_cast<int>(payload_.size()), payload_.data(), 1, true);
  }

 private:
  std::string payload_;
  RawClients clients_{this, true};  // last: its threads end before the rest of the loop goes
};

// A process in the middle of the loop, its output in `log`; ended with SIGTERM by its id.
class MiddleProcess {
 public:
  MiddleProcess(const std::vector<std::string>& arguments, const std::string& log)
      : process_(arguments[0], std::vector<std::string>(arguments.begin() + 1, arguments.end()), options(log)) {}
  bool running() { return process_.running(); }

 private:
  static testsupport::ChildOptions options(const std::string& log) {
    testsupport::ChildOptions o;
    o.out = o.err = testsupport::Stream::toFile(log);
    o.stopSignal = SIGTERM;
    o.stopGrace = std::chrono::seconds(10);
    return o;
  }
  testsupport::ChildProcess process_;
};

// Sends round-trip probes until one comes back: the middle is subscribed and the loop is closed.
bool warmUp(Loop& loop, int& seq) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    loop.send(++seq);
    if (loop.arrivals.waitFor(seq, std::chrono::milliseconds(200))) return true;
  }
  return false;
}

// Messages per second: `n` sent back to back, until the last is back.
double throughput(Loop& loop, int& seq, int n) {
  const int last = seq + n;
  const auto t0 = Clock::now();
  while (seq < last) loop.send(++seq);
  if (!loop.arrivals.waitFor(last, std::chrono::seconds(120))) {
    fprintf(stderr, "bench_endtoend: only up to %d of %d came back\n", loop.arrivals.latest(), last);
    return 0;
  }
  return n / seconds(t0, Clock::now());
}

struct Latency {
  double p50us = 0, p99us = 0;
};

// One message, from send to receipt; a negative time when it did not come back.
double roundTripUs(Loop& loop, int& seq) {
  const auto t0 = Clock::now();
  loop.send(++seq);
  if (!loop.arrivals.waitFor(seq, std::chrono::seconds(10))) return -1;
  return seconds(t0, Clock::now()) * 1e6;
}

Latency percentiles(std::vector<double> us) {
  if (us.empty() || *std::min_element(us.begin(), us.end()) < 0) return {};
  std::sort(us.begin(), us.end());
  return {bench::percentileOfSorted(us, 0.5), bench::percentileOfSorted(us, 0.99)};
}

const char kProject[] = R"(type Loop
  x float
  seq int
end
type List dyn_text
dp loop Loop
dp zorClients List
dp zorPublications List
address loop.x "ZOR" "bench/in\x1Ax"
address loop.seq "ZOR" "bench/in\x1Aseq"
value zorClients ["loop.x", "loop.seq"]
value zorPublications ["bench/out\x1A0\x1Aloop.x\x1Ax\x1Aloop.seq\x1Aseq"]
)";

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int messages = quick ? 3000 : 20000, probes = quick ? 200 : 1000, rounds = 3;
  mosquitto_lib_init();
  MosquittoBroker broker;
  if (!broker.start()) {
    fprintf(stderr, "bench_endtoend: mosquitto did not start\n");
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("bench_endtoend_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "loop.dpl") << kProject;
  std::ofstream(dir / "config") << "[zor]\nclientDPList = zorClients\npubDPList = zorPublications\n"
                                   "publisherName = BenchBridge\n[simulation]\ndatapointFile = \"loop.dpl\"\n";
  setenv("ZOR_BROKER", broker.url().c_str(), 1);

  // Both loops stand side by side and take turns, round by round and probe by probe, so that a change
  // in the machine's load falls on both alike.
  MiddleProcess bridge({ZORBRIDGE_PATH, "-num", "1", "-config", (dir / "config").string()},
                       (dir / "zorbridge.log").string());
  MiddleProcess relay({RAW_RELAY_PATH, std::to_string(broker.port()), "raw/in", "raw/out"},
                      (dir / "raw_relay.log").string());
  BridgeLoop bridgeLoop(broker.url());
  const size_t payload = bridgeLoop.payloadBytes();
  RawLoop rawLoop(broker.port(), payload);
  int bridgeSeq = 0, rawSeq = 0;
  if (!warmUp(bridgeLoop, bridgeSeq)) {
    fprintf(stderr, "bench_endtoend: the loop through zorbridge did not close (see %s)\n",
            (dir / "zorbridge.log").c_str());
    return 1;
  }
  if (!rawLoop.ok() || !warmUp(rawLoop, rawSeq)) {
    fprintf(stderr, "bench_endtoend: the raw loop did not close\n");
    return 1;
  }
  double bridgeRate = 0, rawRate = 0;
  for (int r = 0; r < rounds; ++r) {
    bridgeRate = std::max(bridgeRate, throughput(bridgeLoop, bridgeSeq, messages));
    rawRate = std::max(rawRate, throughput(rawLoop, rawSeq, messages));
  }
  std::vector<double> bridgeUs, rawUs;
  for (int i = 0; i < probes; ++i) {
    bridgeUs.push_back(roundTripUs(bridgeLoop, bridgeSeq));
    rawUs.push_back(roundTripUs(rawLoop, rawSeq));
  }
  const Latency bridgeLatency = percentiles(bridgeUs), rawLatency = percentiles(rawUs);
  int status = 0;

  const bool met = rawRate > 0 && bridgeRate >= 0.7 * rawRate;
  bench::ratioLine("loop Zor -> SCADA -> Zor through zorbridge", bridgeRate, "msg/s", "raw libmosquitto relay",
                   rawRate, "at least 0.7 of raw", met);
  bench::ratioLine("latency p50 of one value", bridgeLatency.p50us, "us", "raw libmosquitto relay", rawLatency.p50us);
  bench::ratioLine("latency p99 of one value", bridgeLatency.p99us, "us", "raw libmosquitto relay", rawLatency.p99us);
  printf("(payload %zu bytes; %d messages per throughput round, best of %d; %d probes for latency)\n", payload,
         messages, rounds, probes);
  if (!met || bridgeRate <= 0) status = 1;
  fs::remove_all(dir);
  mosquitto_lib_cleanup();
  return status;
}
