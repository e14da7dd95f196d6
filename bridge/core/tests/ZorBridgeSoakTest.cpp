// zorbridge soaked: the broker restarted many times while values flow both ways (the plant's values
// into the SCADA side and, through a publication of one of those elements, out again). The bridge
// must not crash, must end with the latest value on each side, and its resident memory and open
// descriptors must stay flat after the first round. ZB_SOAK_ROUNDS sets the number of rounds (default
// 20, well under a minute); ZB_SOAK_MINUTES instead runs rounds for that long (an hour's soak by hand),
// printing memory and descriptors every five minutes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "core/tests/BridgeSystem.h"
#include "core/tests/E2EProject.h"
#include "testsupport/Sanitizers.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = BridgeSystem::kDeadline;

using testsupport::kResidentMemoryMeaningful;

long fromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  return text ? std::atol(text) : 0;
}

// Either a number of rounds or a time to keep going.
class SoakLength {
 public:
  SoakLength()
      : minutes_(fromEnvironment("ZB_SOAK_MINUTES")),
        rounds_(fromEnvironment("ZB_SOAK_ROUNDS") > 0 ? fromEnvironment("ZB_SOAK_ROUNDS") : 20),
        end_(std::chrono::steady_clock::now() + std::chrono::minutes(minutes_)) {}
  bool another(long roundsDone) const {
    return minutes_ > 0 ? std::chrono::steady_clock::now() < end_ : roundsDone < rounds_;
  }

 private:
  const long minutes_;
  const long rounds_;
  const std::chrono::steady_clock::time_point end_;
};

// The latest value of one publication as a fresh subscriber receives it: the "fields: ..." text.
std::string latestFields(BridgeSystem& system, const std::string& publication) {
  auto subscriber = system.subscribe({"--count", "1", publication});
  EXPECT_TRUE(subscriber->waitExit(kDeadline)) << subscriber->output();
  const std::string out = subscriber->output();
  const size_t at = out.find("fields: ");
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

TEST(ZorBridgeSoak, brokerRestartedManyTimesUnderLoad) {
  BridgeSystem system("soak");
  system.writeProject(kE2EProject);
  ASSERT_TRUE(system.startBridge());
  // Every plant value goes out again as e2e/echo.
  system.set("zorPublications",
             R"(["e2e/out\x1A0\x1Aout1.a\x1Aa\x1Aout1.b\x1Ab", "e2e/echo\x1A0\x1Ain1.count\x1Acount"])");
  auto plant = system.startPublisher({"e2e/plant", "--publisher", "plant", "--count", "0", "--rate", "200",
                                      "double:speed={n}", "int:count={n}", "string:state=running"});
  auto subscriber = system.subscribe({"e2e/out", "e2e/echo"});
  ASSERT_TRUE(subscriber->waitForOutput("fields: int:count=", kDeadline)) << subscriber->output();
  auto plantCount = [&] { return std::atol(system.get("in1.count").c_str()); };

  long firstRoundKb = 0;
  long firstRoundFiles = 0;
  const SoakLength length;
  const auto start = std::chrono::steady_clock::now();
  auto lastLine = start;
  int total = 0;
  for (int round = 1; length.another(round - 1); total = round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    system.broker().stop(0);
    // SCADA changes while the broker is away; the last one must come through.
    system.console({"set", "out1.b", std::to_string(round * 10), ";", "set", "out1.b", std::to_string(round * 10 + 1)});
    const size_t subscribed = subscriber->outputSize();
    const long before = plantCount();
    ASSERT_TRUE(system.broker().start()) << system.broker().log();
    ASSERT_TRUE(subscriber->waitForOutput("int:b=" + std::to_string(round * 10 + 1), kDeadline, subscribed))
        << subscriber->output();
    // A second of the plant's flow after each restart.
    ASSERT_TRUE(eventually([&] { return plantCount() >= before + 200; }, kDeadline))
        << "no Zor values after the restart: " << plantCount();
    ASSERT_FALSE(system.bridge().waitExit(0ms)) << system.bridge().output();
    if (round == 1) {
      firstRoundKb = system.bridgeResidentKb();
      firstRoundFiles = system.bridgeOpenFiles();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLine >= 5min) {
      lastLine = now;
      printf("after %ld min, round %d: zorbridge resident %ld kB, %ld open descriptors\n",
             static_cast<long>(std::chrono::duration_cast<std::chrono::minutes>(now - start).count()), round,
             system.bridgeResidentKb(), system.bridgeOpenFiles());
      fflush(stdout);
    }
  }
  const long lastRoundKb = system.bridgeResidentKb();
  const long lastRoundFiles = system.bridgeOpenFiles();
  RecordProperty("resident_kb_after_first_round", static_cast<int>(firstRoundKb));
  RecordProperty("resident_kb_after_last_round", static_cast<int>(lastRoundKb));
  printf("zorbridge: resident %ld kB and %ld open descriptors after round 1, %ld kB and %ld after round %d\n",
         firstRoundKb, firstRoundFiles, lastRoundKb, lastRoundFiles, total);
  // Flat: allocator noise, but no growth per round.
  if (kResidentMemoryMeaningful) {
    EXPECT_LE(lastRoundKb, firstRoundKb + 2048) << "first round " << firstRoundKb << " kB, last " << lastRoundKb << " kB";
  }
  // A control connection may be closing just then; a descriptor lost per round would show as many.
  EXPECT_LE(lastRoundFiles, firstRoundFiles + 1) << "first round " << firstRoundFiles << ", last " << lastRoundFiles;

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
  EXPECT_TRUE(eventually([&] { return latestFields(system, "e2e/echo") == "fields: int:count=" + lastCount; }, kDeadline))
      << latestFields(system, "e2e/echo");
  EXPECT_EQ(system.bridge().output().find("ERROR:"), std::string::npos) << system.bridge().output();

  system.bridge().signal(SIGTERM);
  ASSERT_TRUE(system.bridge().waitExit(kDeadline));
  EXPECT_EQ(system.bridge().exitCode(), 0) << system.bridge().output();
}

}  // namespace
