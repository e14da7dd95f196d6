// zorbridge under faults, with real processes: the broker killed and back under flow, the plant's
// publisher killed, the bridge itself killed and started again.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "core/tests/BridgeSystem.h"
#include "core/tests/E2EProject.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = BridgeSystem::kDeadline;

// How long a fault may take to show in the client elements' invalid bits.
constexpr auto kInvalidWithin = 1s;

class ZorBridgeFaults : public testing::Test {
 protected:
  void SetUp() override {
    system.writeProject(kE2EProject);
    ASSERT_TRUE(system.startBridge());
  }

  // One console watching the invalid bit of every client element of e2e/plant.
  std::unique_ptr<ChildProcess> watchInvalidBits() {
    std::vector<std::string> names;
    for (const char* element : kPlantElements) names.push_back(std::string(element) + ":_online.._invalid");
    auto watcher = system.watch(names);
    for (const char* element : kPlantElements)
      EXPECT_TRUE(watcher->waitForOutput(std::string("OK watching System1:") + element, kDeadline)) << watcher->output();
    return watcher;
  }

  // A subscriber of e2e/out that has its first value: the publication exists from the start, and
  // its first value comes with the first change of one of its elements.
  std::unique_ptr<ChildProcess> subscribeToOut() {
    auto subscriber = system.subscribe({"e2e/out"});
    EXPECT_TRUE(subscriber->waitForOutput("pub=\"e2e/out\" quality=-1", kDeadline)) << subscriber->output();
    system.set("out1.b", "2");
    EXPECT_TRUE(subscriber->waitForOutput("fields: float:a=1.5 int:b=2", kDeadline)) << subscriber->output();
    return subscriber;
  }

  // True once every client element of e2e/plant has shown invalid bit `value` after byte `from`.
  static bool allShow(ChildProcess& watcher, const char* value, size_t from, std::chrono::milliseconds timeout) {
    for (const char* element : kPlantElements)
      if (!watcher.waitForOutput(std::string(element) + ":_online.._invalid " + value + " ", timeout, from))
        return false;
    return true;
  }

  std::unique_ptr<ChildProcess> startPlant() {
    auto plant = system.startPublisher({"e2e/plant", "--publisher", "plant", "--count", "0", "--rate", "50",
                                        "double:speed={n}", "int:count={n}", "string:state=running"});
    return plant;
  }

  BridgeSystem system{testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// The broker killed while values flow: every client element goes invalid within a second, and the
// operator is told. The broker back: the bits are cleared with the next data, values flow again, the
// bridge's publications resume and a value set during the outage is the one subscribers get.
TEST_F(ZorBridgeFaults, BrokerKilledAndBackUnderFlow) {
  auto invalid = watchInvalidBits();
  auto plant = startPlant();
  ASSERT_TRUE(allShow(*invalid, "false", 0, kDeadline)) << invalid->output();
  auto subscriber = subscribeToOut();

  size_t from = invalid->outputSize();
  const auto killed = Clock::now();
  system.broker().stop(0);
  EXPECT_TRUE(allShow(*invalid, "true", from, kInvalidWithin)) << invalid->output();
  ASSERT_TRUE(allShow(*invalid, "true", from, kDeadline)) << invalid->output();
  const auto invalidAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
  RecordProperty("invalid_after_broker_kill_ms", static_cast<int>(invalidAfter.count()));
  printf("client elements invalid %lld ms after the broker was killed\n", static_cast<long long>(invalidAfter.count()));
  EXPECT_TRUE(system.bridge().waitForOutput("zorbridge: broker connection lost", kDeadline)) << system.bridge().output();

  // Set on the SCADA side while the broker is away.
  system.set("out1.a", "77.5");

  from = invalid->outputSize();
  const size_t subscriberFrom = subscriber->outputSize();
  const size_t bridgeFrom = system.bridge().outputSize();
  ASSERT_TRUE(system.broker().start()) << system.broker().log();
  EXPECT_TRUE(allShow(*invalid, "false", from, kDeadline)) << invalid->output();
  EXPECT_TRUE(system.bridge().waitForOutput("zorbridge: broker connection back", kDeadline, bridgeFrom))
      << system.bridge().output();
  EXPECT_TRUE(subscriber->waitForOutput("fields: float:a=77.5 int:b=2", kDeadline, subscriberFrom))
      << subscriber->output();

  // Values flow again, and the publication follows the next change.
  const std::string before = system.get("in1.count");
  EXPECT_TRUE(eventually([&] { return system.get("in1.count") != before; }, kDeadline));
  const size_t next = subscriber->outputSize();
  system.set("out1.b", "31");
  EXPECT_TRUE(subscriber->waitForOutput("fields: float:a=77.5 int:b=31", kDeadline, next)) << subscriber->output();
  EXPECT_EQ(system.bridge().output().find("ERROR:"), std::string::npos) << system.bridge().output();
}

// The plant's publisher dies: the client elements it feeds go invalid; a new plant makes them valid.
TEST_F(ZorBridgeFaults, PlantPublisherKilledMakesItsElementsInvalid) {
  auto invalid = watchInvalidBits();
  auto plant = startPlant();
  ASSERT_TRUE(allShow(*invalid, "false", 0, kDeadline)) << invalid->output();

  size_t from = invalid->outputSize();
  plant->signal(SIGKILL);
  ASSERT_TRUE(plant->waitExit(kDeadline));
  EXPECT_TRUE(allShow(*invalid, "true", from, kDeadline)) << invalid->output();

  from = invalid->outputSize();
  plant = startPlant();
  EXPECT_TRUE(allShow(*invalid, "false", from, kDeadline)) << invalid->output();
}

// The bridge killed: subscribers see its publication go; started again, they see it come back, and
// it follows its elements' changes again.
TEST_F(ZorBridgeFaults, BridgeKilledAndStartedAgain) {
  auto subscriber = subscribeToOut();

  size_t from = subscriber->outputSize();
  system.killBridge();
  EXPECT_TRUE(subscriber->waitForOutput("disconnected pub=\"e2e/out\"", kDeadline, from)) << subscriber->output();

  from = subscriber->outputSize();
  ASSERT_TRUE(system.startBridge());
  EXPECT_TRUE(subscriber->waitForOutput("connected pub=\"e2e/out\"", kDeadline, from)) << subscriber->output();
  from = subscriber->outputSize();
  system.set("out1.b", "5");
  EXPECT_TRUE(subscriber->waitForOutput("fields: float:a=1.5 int:b=5", kDeadline, from)) << subscriber->output();
}

}  // namespace
