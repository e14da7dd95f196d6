// zorbridge on a three-node NATS cluster, as a plant that has outgrown one broker runs it: the plant
// publishing on node 1, the bridge on node 2, a subscriber on node 3; and the bridge's node or the
// plant's node killed under flow. One cluster serves the test process (ctest runs each test in a
// process of its own); a killed node is started again before the next case.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/tests/BridgeSystem.h"
#include "core/tests/E2EProject.h"
#include "testsupport/NatsClusterTest.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = BridgeSystem::kClusterDeadline;
// When the killed node led JetStream, the cluster itself takes a while to carry QoS 1 messages again.
constexpr auto kClusterRecovery = std::chrono::seconds(90);

class ZorBridgeCluster : public NatsClusterTest {
 protected:
  void SetUp() override {
    NatsClusterTest::SetUp();
    if (!clusterReady()) return;
    system_ = bridgeOn(*cluster_, testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // The end-to-end project on the cluster.
  static std::unique_ptr<BridgeSystem> bridgeOn(NatsCluster& cluster, const std::string& name) {
    auto system = std::make_unique<BridgeSystem>(cluster, name);
    system->writeProject(kE2EProject, "ClusterBridge");
    return system;
  }
  void TearDown() override { system_.reset(); }

  static double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

  std::unique_ptr<BridgeSystem> system_;
};

// Nodes, 0-based: the plant on 0, the bridge on 1, the subscriber on 2.
constexpr int plantNode = 0, bridgeNode = 1, subscriberNode = 2;

TEST_F(ZorBridgeCluster, valuesTravelBothWaysAcrossThreeNodesWithQualitiesTimesAndReasons) {
  ASSERT_TRUE(system_->startBridge(bridgeNode));
  EXPECT_TRUE(system_->bridge().waitForOutput("(MQTT 3.1.1, node 1 of 3)", kDeadline)) << system_->bridge().output();
  auto subscriber = system_->subscribe({"e2e/out"}, subscriberNode);
  ASSERT_TRUE(subscriber->waitForOutput("pub=\"e2e/out\" quality=-1", kDeadline)) << subscriber->output();

  // Plant -> bridge: uncertain quality, a reason and a time stamp of the plant's own.
  auto plant = system_->startPublisher(
      {"e2e/plant", "--linger", "-1", "--quality", "uncertain", "--reason", "drifting", "--time",
       std::to_string((kNewYear2030 + 1) * 1000000000LL + 250000000LL), "double:speed=-3.25", "int:count=101",
       "string:state=state uncertain"},
      plantNode);
  std::string last;
  EXPECT_TRUE(system_->waitForValues({{"in1.speed", "-3.25"},
                                      {"in1.speed:_online.._userbit1", "true"},
                                      {"in1.speed:_online.._userbit2", "false"},
                                      {"in1.speed:_online.._invalid", "true"},
                                      {"in1.speed:_online.._stime", "2030-01-01T00:00:01.250Z"},
                                      {"in1.count", "101"},
                                      {"in1.state", "\"state uncertain\""}},
                                     kDeadline, last))
      << last << system_->bridge().output();

  // Bridge -> subscriber: a change with its source time, then an invalid element with the reason.
  size_t from = subscriber->outputSize();
  system_->console({"set", "out1.a", "4.5", "at", "2030-01-01T00:00:10.500Z"});
  EXPECT_TRUE(subscriber->waitForOutput(
      "quality=1 time=" + std::to_string((kNewYear2030 + 10) * 1000000000LL + 500000000LL), kDeadline, from))
      << subscriber->output();
  EXPECT_TRUE(subscriber->waitForOutput("fields: float:a=4.5 int:b=2", kDeadline, from)) << subscriber->output();
  from = subscriber->outputSize();
  system_->set("out1.a:_original.._exp_inv", "true");
  EXPECT_TRUE(subscriber->waitForOutput("reason=\"1 PVSS dpe's set to invalid\"", kDeadline, from))
      << subscriber->output();

  // The plant gone: its elements go invalid in the bridge, two nodes away.
  plant->signal(SIGKILL);
  EXPECT_TRUE(plant->waitExit(kDeadline));
  EXPECT_TRUE(system_->waitForValues({{"in1.count:_online.._invalid", "true"}}, kDeadline, last)) << last;
  EXPECT_EQ(system_->bridge().output().find("ERROR:"), std::string::npos) << system_->bridge().output();
}

// The node under the bridge, or under the plant, killed while the plant publishes ten values a second.
TEST_F(ZorBridgeCluster, killedNodeOfTheBridgeOrOfThePlantIsLeftForAnotherWithTheLatestValues) {
  struct Case {
    const char* whose;
    int killed;
    bool bridgeSeesTheGap;  // its own link goes down, so its client elements go invalid meanwhile
  } cases[] = {{"bridge", bridgeNode, true}, {"plant", plantNode, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.whose);
    for (int i = 0; i < NatsCluster::nodes; ++i) ASSERT_TRUE(cluster_->startNode(i)) << cluster_->log();
    system_ = bridgeOn(*cluster_, std::string("failover_") + c.whose);
    ASSERT_TRUE(system_->startBridge(bridgeNode));
    auto subscriber = system_->subscribe({"e2e/out"}, subscriberNode);
    ASSERT_TRUE(subscriber->waitForOutput("pub=\"e2e/out\" quality=-1", kDeadline)) << subscriber->output();
    auto plant = system_->startPublisher(
        {"e2e/plant", "--count", "0", "--rate", "10", "int:count={n}", "double:speed=1", "string:state=running"},
        plantNode);
    std::string last;
    ASSERT_TRUE(system_->waitForValues({{"in1.count:_online.._invalid", "false"}}, kDeadline, last)) << last;
    auto invalid = system_->watch("in1.count:_online.._invalid");

    const size_t bridgeFrom = system_->bridge().output().size();
    const auto killed = Clock::now();
    cluster_->kill(c.killed);
    // Beside the bridge, a fresh client on the subscriber's node finds when the cluster carries
    // messages again, so that the bridge's figure can be read against the cluster's own.
    double clusterBack = -1;
    std::thread probe([&] {
      const auto deadline = Clock::now() + kClusterRecovery;
      while (Clock::now() < deadline) {
        if (cluster_->carries(subscriberNode, 2000)) {
          clusterBack = secondsSince(killed);
          return;
        }
      }
    });
    if (c.bridgeSeesTheGap) {
      const bool wentInvalid = invalid->waitForOutput("_online.._invalid true", kDeadline);
      const bool cameBack =
          system_->bridge().waitForOutput("zorbridge: broker connection back", kClusterRecovery, bridgeFrom);
      const double back = secondsSince(killed);
      probe.join();  // before any assertion can leave the test
      ASSERT_TRUE(wentInvalid) << invalid->output() << system_->bridge().output();
      ASSERT_TRUE(cameBack) << system_->bridge().output();
      printf("fail-over of the bridge's node: connected to another node %.2f s after the kill; the cluster "
             "carried a fresh client's message again after %.2f s\n", back, clusterBack);
      RecordProperty("bridge_failover_seconds", std::to_string(back));
    }
    if (probe.joinable()) probe.join();
    // The plant's values flow into the bridge again: the count moves on past where it was.
    const std::string before = system_->console({"get", "in1.count"});
    const size_t ok = before.rfind("OK ");
    ASSERT_NE(ok, std::string::npos) << before;
    const long countThen = std::stol(before.substr(ok + 3));
    const bool flowing = [&] {
      const auto deadline = Clock::now() + kClusterRecovery;
      while (Clock::now() < deadline) {
        const std::string now = system_->console({"get", "in1.count"});
        const size_t at = now.rfind("OK ");
        if (at != std::string::npos && std::stol(now.substr(at + 3)) > countThen + 5) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling the bridge, bounded
      }
      return false;
    }();
    EXPECT_TRUE(flowing) << system_->bridge().output();
    printf("fail-over of the %s's node: plant values flowing into the bridge again %.2f s after the kill (the "
           "cluster carried a fresh client's message again after %.2f s)\n",
           c.whose, secondsSince(killed), clusterBack);
    EXPECT_TRUE(system_->waitForValues({{"in1.count:_online.._invalid", "false"}}, kClusterRecovery, last)) << last;
    // The bridge's publications reach the subscriber again.
    const size_t from = subscriber->outputSize();
    system_->console({"set", "out1.b", "77"});
    EXPECT_TRUE(subscriber->waitForOutput("fields: float:a=1.5 int:b=77", kClusterRecovery, from))
        << subscriber->output();
    plant->signal(SIGTERM);
    EXPECT_TRUE(plant->waitExit(kDeadline));
    subscriber.reset();
    invalid.reset();
    system_.reset();
  }
}

// The plant's node killed under flow, again and again: the plant moves to another node under a fresh
// client id and its values flow into the bridge again; each run prints how long after the kill, and
// after the cluster itself carried a fresh client's message again. Two runs here; ZB_FAILOVER_RUNS=N
// for more.
TEST_F(ZorBridgeCluster, plantNodeKilledUnderFlowValuesFlowIntoTheBridgeAgainInEveryRun) {
  const char* runsText = std::getenv("ZB_FAILOVER_RUNS");
  const int runs = runsText ? std::max(1, std::atoi(runsText)) : 2;
  ASSERT_TRUE(system_->startBridge(bridgeNode));
  const auto count = [&]() -> long {
    const std::string out = system_->console({"get", "in1.count"});
    const size_t at = out.rfind("OK ");
    return at == std::string::npos ? -1 : std::stol(out.substr(at + 3));
  };
  for (int run = 1; run <= runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    for (int i = 0; i < NatsCluster::nodes; ++i) ASSERT_TRUE(cluster_->startNode(i)) << cluster_->log();
    auto plant = system_->startPublisher({"e2e/plant", "--count", "0", "--rate", "20", "int:count={n}",
                                          "double:speed=1", "string:state=running"},
                                         plantNode);
    std::string last;
    ASSERT_TRUE(system_->waitForValues({{"in1.count:_online.._invalid", "false"}}, kDeadline, last)) << last;
    ASSERT_TRUE(eventually([&] { return count() > 5; }, kDeadline));

    const auto killed = Clock::now();
    cluster_->kill(plantNode);
    double clusterBack = -1;
    std::thread probe([&] {
      const auto deadline = Clock::now() + kClusterRecovery;
      while (Clock::now() < deadline) {
        if (cluster_->carries(bridgeNode, 2000)) {
          clusterBack = secondsSince(killed);
          return;
        }
      }
    });
    double plantBack = -1;
    const size_t plantFrom = plant->outputSize();
    std::thread plantWatch([&] {
      if (plant->waitForOutput(" again", kClusterRecovery, plantFrom)) plantBack = secondsSince(killed);
    });
    // Values already on their way when the node died may still come: the flow is back once the count
    // has moved on by more than those.
    const long countThen = count();
    double flowBack = -1;
    const auto deadline = Clock::now() + kClusterRecovery;
    while (Clock::now() < deadline) {
      if (count() > countThen + 3) {
        flowBack = secondsSince(killed);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the bridge, bounded
    }
    probe.join();
    plantWatch.join();
    printf("run %d: the cluster carried a fresh client's message %.2f s after the plant's node was killed; the "
           "plant was connected again after %.2f s, its values flowed into the bridge again after %.2f s (%.2f s "
           "after the cluster)\n",
           run, clusterBack, plantBack, flowBack, flowBack - clusterBack);
    fflush(stdout);
    // The figures are printed, not asserted: how soon is for the one who runs it (the goal is 5 s after
    // the cluster), that it comes back is for the test.
    ASSERT_GE(clusterBack, 0) << cluster_->log();
    ASSERT_GE(flowBack, 0) << plant->output();
    plant->signal(SIGTERM);
    EXPECT_TRUE(plant->waitExit(kDeadline));
  }
}

}  // namespace
