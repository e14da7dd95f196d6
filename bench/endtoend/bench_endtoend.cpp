// End-to-end figures of zorbridge, through real processes and a real mosquitto broker, each beside a
// raw baseline measured in the same run between the same three processes (this one, the broker and
// the one in the middle):
//   loop: this process publishes Zor messages (a double and a sequence number) on bench/in; zorbridge
//         writes them into two client DPEs (Zor -> SCADA), which are also the DPEs of the unbuffered
//         publication bench/out, so every write is published again (SCADA -> Zor); this process
//         receives bench/out. Baseline: the same payloads through raw_relay, plain libmosquitto in the
//         middle, retained at QoS 1 as Zor sends them.
//   throughput: messages sent back to back until the last is back: at least 0.93 of raw.
//   latency: one message at a time, from send to receipt: p50 at most raw + 150 us, p99 at most
//            raw + 400 us.
//   idle: with no traffic for 10 s, zorbridge's processor time (from /proc) beside the broker's, both
//         idle: zorbridge under 1% of one core.
// Usage: bench_endtoend [--quick]
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MosquittoBroker.h"
#include "common/BenchCommon.h"
#include "rawMosquitto.h"
#include "ZorWireFormat.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FreePort.h"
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
  pid_t pid() const { return process_.pid(); }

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

// Processor time (user and system) of a process so far, in seconds; negative when it cannot be read.
double processorSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');  // the command name may hold blanks
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3, utime field 14, stime field 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// This process's child named `name` (the broker that MosquittoBroker started), or -1.
pid_t childNamed(const std::string& name) {
  std::ifstream in("/proc/self/task/" + std::to_string(getpid()) + "/children");
  for (pid_t pid; in >> pid;) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    if (std::getline(comm, command) && command == name) return pid;
  }
  return -1;
}

// Share of one core that each process used over `span`, in percent.
std::vector<double> idleShares(const std::vector<pid_t>& pids, std::chrono::seconds span) {
  std::vector<double> before;
  for (pid_t pid : pids) before.push_back(processorSeconds(pid));
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  const double elapsed = seconds(t0, Clock::now());
  std::vector<double> shares;
  for (size_t i = 0; i < pids.size(); ++i) {
    const double after = processorSeconds(pids[i]);
    shares.push_back(before[i] < 0 || after < 0 ? -1 : 100.0 * (after - before[i]) / elapsed);
  }
  return shares;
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
  bool quick = false, withMetrics = false;
  for (int i = 1; i < argc; ++i) {
    quick = quick || std::strcmp(argv[i], "--quick") == 0;
    // The bridge serves its metrics (on a port the system chooses) while measured: their cost.
    withMetrics = withMetrics || std::strcmp(argv[i], "--metrics") == 0;
  }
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
                                   "publisherName = BenchBridge\n"
                                << (withMetrics ? "metricsPort = " + std::to_string(testsupport::freeLoopbackPort()) + "\n" : std::string())
                                << "[simulation]\ndatapointFile = \"loop.dpl\"\n";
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

  // Idle: no traffic at all; the bridge only keeps its broker connection and its liveness.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const pid_t brokerPid = childNamed("mosquitto");
  const std::vector<double> idle = idleShares({bridge.pid(), brokerPid}, std::chrono::seconds(quick ? 5 : 10));

  const bool met = rawRate > 0 && bridgeRate >= 0.93 * rawRate;
  bench::ratioLine("loop Zor -> SCADA -> Zor through zorbridge", bridgeRate, "msg/s", "raw libmosquitto relay",
                   rawRate, "at least 0.93 of raw", met);
  const bool p50met = bridgeLatency.p50us > 0 && bridgeLatency.p50us <= rawLatency.p50us + 150;
  const bool p99met = bridgeLatency.p99us > 0 && bridgeLatency.p99us <= rawLatency.p99us + 400;
  bench::ratioLine("latency p50 of one value", bridgeLatency.p50us, "us", "raw libmosquitto relay", rawLatency.p50us,
                   "at most raw + 150 us", p50met);
  bench::ratioLine("latency p99 of one value", bridgeLatency.p99us, "us", "raw libmosquitto relay", rawLatency.p99us,
                   "at most raw + 400 us", p99met);
  const bool idleMet = idle[0] >= 0 && idle[0] < 1.0;
  bench::ratioLine(quick ? "idle zorbridge, share of one core over 5 s" : "idle zorbridge, share of one core over 10 s",
                   idle[0], "%", "idle mosquitto beside it", idle[1], "under 1% of a core", idleMet);
  printf("(payload %zu bytes; %d messages per throughput round, best of %d; %d probes for latency)\n", payload,
         messages, rounds, probes);
  if (!met || bridgeRate <= 0 || !p50met || !p99met || !idleMet) status = 1;
  fs::remove_all(dir);
  mosquitto_lib_cleanup();
  return status;
}
