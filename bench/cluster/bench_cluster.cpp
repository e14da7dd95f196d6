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

#include "testsupport/MosquittoBroker.h"
#include "common/BenchCommon.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/NatsCluster.h"
#include "RoundTrip.h"
#include "zor.h"

namespace {

using bench::Clock;
using bench::seconds;
using namespace roundtrip;
namespace fs = std::filesystem;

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

}  // namespace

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
  std::ofstream(dir / "loop.dpl") << kLoopProject;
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
  RawLoop rawLoop(cluster.mqttPort(0), cluster.mqttPort(2), payload, MQTT_PROTOCOL_V311);
  SideBySide m;
  if (!measureSideBySide(bridgeLoop, rawLoop, messages, probes, rounds, "bench_cluster", (dir / "zorbridge.log").string(),
                         m))
    return 1;

  const bool met = m.rawRate > 0 && m.bridgeRate >= 0.7 * m.rawRate;
  bench::ratioLine("cluster: plant node 1 -> zorbridge node 2 -> node 3", m.bridgeRate, "msg/s", "raw libmosquitto relay",
                   m.rawRate, "at least 0.7 of raw", met);
  bench::ratioLine("cluster: latency p50 of one value", m.bridgeLatency.p50us, "us", "raw libmosquitto relay",
                   m.rawLatency.p50us);
  bench::ratioLine("cluster: latency p99 of one value", m.bridgeLatency.p99us, "us", "raw libmosquitto relay",
                   m.rawLatency.p99us);
  printf("(payload %zu bytes; %d messages per throughput round, best of %d; %d probes for latency, of which "
         "%d through the bridge and %d raw not back within 10 s)\n",
         payload, messages, rounds, probes, m.bridgeLost, m.rawLost);
  if (m.bridgeRate <= 0) status = 1;
  fs::remove_all(dir);
  mosquitto_lib_cleanup();
  return status;
}
