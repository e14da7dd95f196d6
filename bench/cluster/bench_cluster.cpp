// Cluster figures, each beside a raw baseline measured in the same run:
//   end to end through a three-node nats-server cluster: this process publishes Zor messages on
//         bench/in through node 1 (the plant), zorbridge on node 2 writes them into two client DPEs
//         that are also the DPEs of the unbuffered publication bench/out, and this process receives
//         bench/out through node 3. Baseline: the same payloads through raw_relay (MQTT 3.1.1) on node 2, plain
//         libmosquitto (MQTT 3.1.1) publishing on node 1 and receiving on node 3.
//         Throughput at least 0.7 of raw; latency p50 and p99 beside raw.
//   Zor over MQTT 3.1.1 against Zor over MQTT 5 on one mosquitto broker: at least 0.9.
// Usage: bench_cluster [--quick]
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
#include "testsupport/ChildProcess.h"
#include "NatsCluster.h"
#include "ZorWireFormat.h"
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
  BridgeLoop(const std::string& plantNode, const std::string& subscriberNode)
      : factory_(Zor::create("bench-plant", plantNode.c_str())),
        subscriber_(Zor::create("bench-subscriber", subscriberNode.c_str())) {
    publication_ = factory_->createPublication("bench/in", nullptr);
    subscriber_->createSubscription("bench/out", this);
  }
  ~BridgeLoop() override {
    subscriber_.reset();
    factory_.reset();
  }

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
  std::unique_ptr<ZorFactory> subscriber_;
  ZorPublication* publication_ = nullptr;
  ZorData data_;  // used by the sending thread only
};

// The baseline: the same payload bytes, raw/in out through one node and raw/out in through another,
// plain libmosquitto over MQTT 3.1.1.
class RawLoop : public Loop {
 public:
  RawLoop(int pubPort, int subPort, size_t bytes) : payload_(std::max<size_t>(bytes, 8), 'x') {
    sub_ = mosquitto_new("bench-raw-sub", true, this);
    pub_ = mosquitto_new("bench-raw-pub", true, nullptr);
    for (mosquitto* m : {sub_, pub_}) {
      mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
      mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    }
    mosquitto_message_callback_set(sub_, [](mosquitto*, void* self, const mosquitto_message* message) {
      int seq = 0;
      if (message->payloadlen >= 8) std::memcpy(&seq, static_cast<const char*>(message->payload) + 4, sizeof seq);
      static_cast<RawLoop*>(self)->arrivals.arrived(seq);
    });
    started_ = mosquitto_connect(sub_, "127.0.0.1", subPort, 10) == MOSQ_ERR_SUCCESS &&
               mosquitto_connect(pub_, "127.0.0.1", pubPort, 10) == MOSQ_ERR_SUCCESS;
    if (started_) {
      mosquitto_loop_start(sub_);
      mosquitto_loop_start(pub_);
      mosquitto_subscribe(sub_, nullptr, "raw/out", 1);
    }
  }
  ~RawLoop() override {
    if (started_) {
      mosquitto_disconnect(sub_);
      mosquitto_disconnect(pub_);
      mosquitto_loop_stop(sub_, false);
      mosquitto_loop_stop(pub_, false);
    }
    mosquitto_destroy(sub_);
    mosquitto_destroy(pub_);
  }
  bool ok() const { return started_; }

  void send(int seq) override {
    std::memcpy(payload_.data() + 4, &seq, sizeof seq);
    mosquitto_publish(pub_, nullptr, "raw/in", static_cast<int>(payload_.size()), payload_.data(), 1, true);
  }

 private:
  std::string payload_;
  mosquitto* sub_;
  mosquitto* pub_;
  bool started_ = false;
};

// A process in the middle of the loop, its output in a log file; ended with SIGTERM by its id.
std::unique_ptr<testsupport::ChildProcess> startMiddle(const std::vector<std::string>& arguments, const std::string& log) {
  testsupport::ChildOptions options =
      testsupport::ChildOptions::with({}, testsupport::Stream::toFile(log), testsupport::Stream::toFile(log, true));
  options.stopSignal = SIGTERM;
  return std::make_unique<testsupport::ChildProcess>(
      arguments[0], std::vector<std::string>(arguments.begin() + 1, arguments.end()), options);
}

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
    fprintf(stderr, "bench_cluster: only up to %d of %d came back\n", loop.arrivals.latest(), last);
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

// Over the probes that came back; `lost` counts those that did not within their wait.
Latency percentiles(std::vector<double> us, int& lost) {
  lost = static_cast<int>(std::count_if(us.begin(), us.end(), [](double u) { return u < 0; }));
  us.erase(std::remove_if(us.begin(), us.end(), [](double u) { return u < 0; }), us.end());
  if (us.empty()) return {};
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

// Messages per second from one Zor publisher to one Zor subscriber through `broker`, every message
// counted; 0 when they did not all arrive.
class Count : public ZorSubscriptionListener {
 public:
  void handleMessage(ZorSubscription*, ZorData& data) override {
    if (data.getQuality() == ZorQuality::Good && data.getFieldType("seq") != 0) arrivals.arrived(data.readInt("seq"));
  }
  void disconnected(ZorSubscription*, char*) override {}
  void connected(ZorSubscription*) override {}
  void handleException(ZorSubscription*, ZorException&) override {}
  Arrivals arrivals;
};

double zorRate(const std::string& broker, const std::string& publication, int n) {
  Count count;
  double rate = 0;
  {
    std::unique_ptr<ZorFactory> subs(Zor::create("bench-sub", broker.c_str()));
    std::unique_ptr<ZorFactory> pubs(Zor::create("bench-pub", broker.c_str()));
    if (subs->waitConnected(10000) && pubs->waitConnected(10000)) {
      ZorPublication* p = pubs->createPublication(publication.c_str(), nullptr);
      subs->createSubscription(publication.c_str(), &count);
      ZorData d;
      d.writeString(std::string(60, 'x').c_str(), "text");
      d.writeInt(0, "seq");
      p->publish(d, ZorTimestamp(1));
      if (count.arrivals.waitFor(0, std::chrono::seconds(10))) {
        const auto t0 = Clock::now();
        for (int i = 1; i <= n; ++i) {
          d.writeInt(i, "seq");
          p->publish(d, ZorTimestamp(1 + i));
        }
        if (count.arrivals.waitFor(n, std::chrono::seconds(120))) rate = n / seconds(t0, Clock::now());
      }
    }
    subs.reset();
  }
  return rate;
}

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int messages = quick ? 2000 : 10000, probes = quick ? 200 : 1000, rounds = 3;
  mosquitto_lib_init();
  int status = 0;

  {
    // Zor over 3.1.1 against Zor over 5, alternating rounds on one broker, best of three each.
    MosquittoBroker broker;
    if (!broker.start()) {
      fprintf(stderr, "bench_cluster: mosquitto did not start\n");
      return 1;
    }
    const int n = quick ? 10000 : 50000;
    double v311 = 0, v5 = 0;
    for (int r = 0; r < rounds; ++r) {
      v5 = std::max(v5, zorRate(broker.url() + "?protocol=5", "v5-" + std::to_string(r), n));
      v311 = std::max(v311, zorRate(broker.url() + "?protocol=3.1.1", "v311-" + std::to_string(r), n));
    }
    const bool met = v5 > 0 && v311 >= 0.9 * v5;
    bench::ratioLine("Zor over MQTT 3.1.1 (mosquitto, one publication)", v311, "msg/s", "Zor over MQTT 5", v5,
                     "at least 0.9", met);
    if (v311 <= 0 || v5 <= 0) status = 1;
  }

  if (!NatsCluster::available()) {
    printf("cluster figures skipped: nats-server is not installed\n");
    return status;
  }
  NatsCluster cluster;
  if (!cluster.start()) {
    fprintf(stderr, "bench_cluster: the cluster did not start\n%s\n", cluster.log().c_str());
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("bench_cluster_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "loop.dpl") << kProject;
  std::ofstream(dir / "config") << "[zor]\nclientDPList = zorClients\npubDPList = zorPublications\n"
                                   "publisherName = BenchBridge\n[simulation]\ndatapointFile = \"loop.dpl\"\n";
  // The bridge on node 2 (the others follow in its list).
  setenv("ZOR_BROKER", cluster.urlList(1).c_str(), 1);

  auto bridge = startMiddle({ZORBRIDGE_PATH, "-num", "1", "-config", (dir / "config").string()},
                            (dir / "zorbridge.log").string());
  auto relay = startMiddle({RAW_RELAY_PATH, std::to_string(cluster.mqttPort(1)), "raw/in", "raw/out", "3.1.1"},
                           (dir / "raw_relay.log").string());
  BridgeLoop bridgeLoop(cluster.url(0), cluster.url(2));
  const size_t payload = bridgeLoop.payloadBytes();
  RawLoop rawLoop(cluster.mqttPort(0), cluster.mqttPort(2), payload);
  int bridgeSeq = 0, rawSeq = 0;
  if (!warmUp(bridgeLoop, bridgeSeq)) {
    fprintf(stderr, "bench_cluster: the loop through zorbridge did not close (see %s)\n",
            (dir / "zorbridge.log").c_str());
    return 1;
  }
  if (!rawLoop.ok() || !warmUp(rawLoop, rawSeq)) {
    fprintf(stderr, "bench_cluster: the raw loop did not close\n");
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
  int bridgeLost = 0, rawLost = 0;
  const Latency bridgeLatency = percentiles(bridgeUs, bridgeLost), rawLatency = percentiles(rawUs, rawLost);

  const bool met = rawRate > 0 && bridgeRate >= 0.7 * rawRate;
  bench::ratioLine("cluster: plant node 1 -> zorbridge node 2 -> node 3", bridgeRate, "msg/s", "raw libmosquitto relay",
                   rawRate, "at least 0.7 of raw", met);
  bench::ratioLine("cluster: latency p50 of one value", bridgeLatency.p50us, "us", "raw libmosquitto relay",
                   rawLatency.p50us);
  bench::ratioLine("cluster: latency p99 of one value", bridgeLatency.p99us, "us", "raw libmosquitto relay",
                   rawLatency.p99us);
  printf("(payload %zu bytes; %d messages per throughput round, best of %d; %d probes for latency, of which "
         "%d through the bridge and %d raw not back within 10 s)\n",
         payload, messages, rounds, probes, bridgeLost, rawLost);
  if (bridgeRate <= 0) status = 1;
  fs::remove_all(dir);
  mosquitto_lib_cleanup();
  return status;
}
