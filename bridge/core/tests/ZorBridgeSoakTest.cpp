// zorbridge soaked: the broker restarted many times while values flow both ways. The bridge must not
// crash, must end with the latest value on each side, and its resident memory must stay flat after
// the first round. ZB_SOAK_ROUNDS sets the number of rounds (default 6, a minute or less; more for a
// longer soak by hand).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "BridgeSystem.h"
#include "E2EProject.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = BridgeSystem::kDeadline;

int rounds() {
  const char* text = std::getenv("ZB_SOAK_ROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 6;
}

// The latest value of one publication as a fresh subscriber receives it: the "fields: ..." text.
std::string latestFields(BridgeSystem& system, const std::string& publication) {
  auto subscriber = system.subscribe({"--count", "1", publication});
  EXPECT_TRUE(subscriber->waitExit(kDeadline)) << subscriber->output();
  const std::string out = subscriber->output();
  const size_t at = out.find("fields: ");
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

TEST(ZorBridgeSoak, BrokerRestartedManyTimesUnderLoad) {
  BridgeSystem system("soak");
  system.writeProject(kE2EProject);
  ASSERT_TRUE(system.startBridge());
  auto plant = system.startPublisher({"e2e/plant", "--publisher", "plant", "--count", "0", "--rate", "200",
                                      "double:speed={n}", "int:count={n}", "string:state=running"});
  auto subscriber = system.subscribe({"e2e/out"});
  auto watcher = system.watch("in1.count");
  ASSERT_TRUE(watcher->waitForOutput("CHANGE", kDeadline)) << watcher->output() << system.bridge().output();

  long firstRoundKb = 0;
  const int total = rounds();
  for (int round = 1; round <= total; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    system.broker().stop(0);
    // SCADA changes while the broker is away; the last one must come through.
    system.console({"set", "out1.b", std::to_string(round * 10), ";", "set", "out1.b", std::to_string(round * 10 + 1)});
    const size_t watched = watcher->outputSize();
    const size_t subscribed = subscriber->outputSize();
    ASSERT_TRUE(system.broker().start()) << system.broker().log();
    ASSERT_TRUE(watcher->waitForOutput("CHANGE", kDeadline, watched)) << "no Zor values after the restart";
    ASSERT_TRUE(subscriber->waitForOutput("int:b=" + std::to_string(round * 10 + 1), kDeadline, subscribed))
        << subscriber->output();
    ASSERT_FALSE(system.bridge().waitExit(0ms)) << system.bridge().output();
    if (round == 1) firstRoundKb = system.bridgeResidentKb();
  }
  const long lastRoundKb = system.bridgeResidentKb();
  RecordProperty("resident_kb_after_first_round", static_cast<int>(firstRoundKb));
  RecordProperty("resident_kb_after_last_round", static_cast<int>(lastRoundKb));
  // Flat: allocator noise, but no growth per round.
  EXPECT_LE(lastRoundKb, firstRoundKb + 2048) << "first round " << firstRoundKb << " kB, last " << lastRoundKb << " kB";

  // The plant stops; its last value is the one in the SCADA system, and the bridge's publication
  // carries the last SCADA change.
  plant->signal(SIGTERM);
  ASSERT_TRUE(plant->waitExit(kDeadline));
  const std::string plantLatest = latestFields(system, "e2e/plant");
  const size_t count = plantLatest.find("int:count=");
  ASSERT_NE(count, std::string::npos) << plantLatest;
  const std::string lastCount = plantLatest.substr(count + 10, plantLatest.find(' ', count) - count - 10);
  EXPECT_TRUE(eventually([&] { return system.get("in1.count") == lastCount; }, kDeadline))
      << "plant's last count " << lastCount << ", SCADA has " << system.get("in1.count");
  EXPECT_EQ(latestFields(system, "e2e/out"), "fields: float:a=1.5 int:b=" + std::to_string(total * 10 + 1));
  EXPECT_EQ(system.bridge().output().find("ERROR:"), std::string::npos) << system.bridge().output();
}

}  // namespace
