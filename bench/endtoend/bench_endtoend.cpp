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

#include "testsupport/MosquittoBroker.h"
#include "common/BenchCommon.h"
#include "RoundTrip.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FreePort.h"
#include "zor.h"

namespace {

using bench::Clock;
using bench::seconds;
using namespace roundtrip;
namespace fs = std::filesystem;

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
  std::ofstream(dir / "loop.dpl") << kLoopProject;
  std::ofstream(dir / "config") << "[zor]\nclientDPList = zorClients\npubDPList = zorPublications\n"
                                   "publisherName = BenchBridge\n"
                                << (withMetrics ? "metricsPort = " + std::to_string(testsupport::freeLoopbackPort()) + "\n" : std::string())
                                << "[simulation]\ndatapointFile = \"loop.dpl\"\n";
  setenv("ZOR_BROKER", broker.url().c_str(), 1);

  // Both loops stand side by side and take turns, round by round and probe by probe, so that a change
  // in the machine's load falls on both alike.
  auto bridge = startMiddle({ZORBRIDGE_PATH, "-num", "1", "-config", (dir / "config").string()},
                            (dir / "zorbridge.log").string());
  auto relay = startMiddle({RAW_RELAY_PATH, std::to_string(broker.port()), "raw/in", "raw/out"},
                           (dir / "raw_relay.log").string());
  BridgeLoop bridgeLoop(broker.url(), broker.url());
  const size_t payload = bridgeLoop.payloadBytes();
  RawLoop rawLoop(broker.port(), broker.port(), payload, MQTT_PROTOCOL_V5);
  SideBySide m;
  if (!measureSideBySide(bridgeLoop, rawLoop, messages, probes, rounds, "bench_endtoend",
                         (dir / "zorbridge.log").string(), m))
    return 1;
  // A probe that never came back makes both figures of its loop void.
  if (m.bridgeLost > 0) m.bridgeLatency = {};
  if (m.rawLost > 0) m.rawLatency = {};
  int status = 0;

  // Idle: no traffic at all; the bridge only keeps its broker connection and its liveness.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const pid_t brokerPid = childNamed("mosquitto");
  const std::vector<double> idle = idleShares({bridge->pid(), brokerPid}, std::chrono::seconds(quick ? 5 : 10));

  const bool met = m.rawRate > 0 && m.bridgeRate >= 0.93 * m.rawRate;
  bench::ratioLine("loop Zor -> SCADA -> Zor through zorbridge", m.bridgeRate, "msg/s", "raw libmosquitto relay",
                   m.rawRate, "at least 0.93 of raw", met);
  const bool p50met = m.bridgeLatency.p50us > 0 && m.bridgeLatency.p50us <= m.rawLatency.p50us + 150;
  const bool p99met = m.bridgeLatency.p99us > 0 && m.bridgeLatency.p99us <= m.rawLatency.p99us + 400;
  bench::ratioLine("latency p50 of one value", m.bridgeLatency.p50us, "us", "raw libmosquitto relay", m.rawLatency.p50us,
                   "at most raw + 150 us", p50met);
  bench::ratioLine("latency p99 of one value", m.bridgeLatency.p99us, "us", "raw libmosquitto relay", m.rawLatency.p99us,
                   "at most raw + 400 us", p99met);
  const bool idleMet = idle[0] >= 0 && idle[0] < 1.0;
  bench::ratioLine(quick ? "idle zorbridge, share of one core over 5 s" : "idle zorbridge, share of one core over 10 s",
                   idle[0], "%", "idle mosquitto beside it", idle[1], "under 1% of a core", idleMet);
  printf("(payload %zu bytes; %d messages per throughput round, best of %d; %d probes for latency)\n", payload,
         messages, rounds, probes);
  if (!met || m.bridgeRate <= 0 || !p50met || !p99met || !idleMet) status = 1;
  fs::remove_all(dir);
  mosquitto_lib_cleanup();
  return status;
}
