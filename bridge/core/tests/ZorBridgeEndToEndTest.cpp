// zorbridge end to end, as users run it: a real broker, the bridge as a process, values published
// with zor_publish and read with zor_subscribe, the SCADA side read and changed through pvss_console.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "core/tests/BridgeSystem.h"
#include "core/tests/E2EProject.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = BridgeSystem::kDeadline;

class ZorBridgeEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    system.writeProject(kE2EProject);
    ASSERT_TRUE(system.startBridge());
  }

  BridgeSystem system{testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// With publishInitialValues on, a group whose elements hold valid values at start publishes them at
// once, before anything changes.
TEST(ZorBridgeEndToEndInitialValues, AGroupPublishesTheValuesItStartsWith) {
  BridgeSystem system{"AGroupPublishesTheValuesItStartsWith"};
  system.writeProject(kE2EProject, "E2EBridge", "publishInitialValues = true   # not only changes\n");
  ASSERT_TRUE(system.startBridge());
  auto subscriber = system.subscribe({"e2e/out"});
  EXPECT_TRUE(subscriber->waitForOutput("fields: float:a=1.5 int:b=2", kDeadline)) << subscriber->output();
  EXPECT_EQ(system.bridge().output().find("ERROR:"), std::string::npos) << system.bridge().output();
}

// A datapoint of a simple type is one element, its root, named with or without the trailing dot: both
// spellings work as client list entries and in publication entries.
TEST(ZorBridgeEndToEndSimpleTypes, BothSpellingsOfARootElementWorkOnBothSides) {
  BridgeSystem system{"BothSpellingsOfARootElementWorkOnBothSides"};
  system.writeProject(R"(
type Level float
type List dyn_text
dp level1 Level
dp level2 Level
dp out1 Level
dp out2 Level
dp zorClients List
dp zorPublications List
address level1 "ZOR" "e2e/level"
address level2 "ZOR" "e2e/level"
value zorClients ["level1", "level2."]
value zorPublications ["e2e/out1\x1A0\x1Aout1", "e2e/out2\x1A0\x1Aout2."]
)");
  ASSERT_TRUE(system.startBridge());
  system.publish({"e2e/level", "double:=4.5"});
  std::string last;
  EXPECT_TRUE(system.waitForValues({{"level1", "4.5"}, {"level2", "4.5"}}, kDeadline, last)) << last;

  auto subscriber = system.subscribe({"e2e/out1", "e2e/out2"});
  ASSERT_TRUE(subscriber->waitForOutput("pub=\"e2e/out2\" quality=-1", kDeadline)) << subscriber->output();
  system.set("out1", "6.5");
  system.set("out2", "7.5");
  EXPECT_TRUE(subscriber->waitForOutput("pub=\"e2e/out1\" quality=1", kDeadline)) << subscriber->output();
  EXPECT_TRUE(subscriber->waitForOutput("fields: float:=6.5", kDeadline)) << subscriber->output();
  EXPECT_TRUE(subscriber->waitForOutput("fields: float:=7.5", kDeadline)) << subscriber->output();
  EXPECT_EQ(system.bridge().output().find("ERROR:"), std::string::npos) << system.bridge().output();
}

// A value published on Zor lands in its client element with the quality's user bits, the invalid bit
// and the publication's time stamp as source time; the other tags of the same message in theirs.
TEST_F(ZorBridgeEndToEnd, ZorValuesLandInTheirClientElementsWithQualityBitsAndTime) {
  struct Case {
    const char* quality;
    const char* speed;
    const char* userbit1;
    const char* userbit2;
    const char* invalid;
  };
  const Case cases[] = {
      {"good", "12.5", "true", "true", "false"},
      {"uncertain", "-3.25", "true", "false", "true"},
      {"bad", "1024.75", "false", "false", "true"},
      {"good", "0.125", "true", "true", "false"},
  };
  auto watcher = system.watch("in1.speed:_online.._value");
  int second = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    ++second;
    const std::string count = std::to_string(100 + second), state = std::string("state ") + c.quality;
    const size_t from = watcher->outputSize();
    // The publisher stays while the element is read: when it goes, its elements go invalid.
    auto publisher = system.startPublisher(
        {"e2e/plant", "--linger", "-1", "--quality", c.quality, "--reason", "because", "--time",
         std::to_string((kNewYear2030 + second) * 1000000000LL + 250000000LL), std::string("double:speed=") + c.speed,
         "int:count=" + count, "string:state=" + state});
    ASSERT_TRUE(watcher->waitForOutput(std::string("_online.._value ") + c.speed + " ", kDeadline, from))
        << watcher->output() << system.bridge().output();

    const std::string time = "2030-01-01T00:00:0" + std::to_string(second) + ".250Z";
    std::string last;
    EXPECT_TRUE(system.waitForValues({{"in1.speed:_online.._userbit1", c.userbit1},
                                      {"in1.speed:_online.._userbit2", c.userbit2},
                                      {"in1.speed:_online.._invalid", c.invalid},
                                      {"in1.speed:_online.._stime", time},
                                      {"in1.count", count},
                                      {"in1.count:_online.._stime", time},
                                      {"in1.state", "\"" + state + "\""},
                                      {"in1.state:_online.._invalid", c.invalid}},
                                     kDeadline, last))
        << last;
    publisher->signal(SIGTERM);
    EXPECT_TRUE(publisher->waitExit(kDeadline));
  }
  EXPECT_EQ(system.bridge().output().find("ERROR:"), std::string::npos) << system.bridge().output();
}

// A change made on the SCADA side reaches a Zor subscriber as the publication of its group, with the
// change's source time as the publication's time stamp and the group's other values beside it.
TEST_F(ZorBridgeEndToEnd, ScadaChangesReachSubscribersWithTheirSourceTime) {
  auto subscriber = system.subscribe({"e2e/out"});
  // The publication exists from the start; its first value comes with the first change.
  ASSERT_TRUE(subscriber->waitForOutput("pub=\"e2e/out\" quality=-1", kDeadline)) << subscriber->output();

  struct Case {
    const char* element;
    const char* value;
    const char* time;
    long long nanoseconds;
    const char* fields;
  };
  const Case cases[] = {
      {"out1.a", "4.5", "2030-01-01T00:00:10.500Z", (kNewYear2030 + 10) * 1000000000LL + 500000000LL,
       "float:a=4.5 int:b=2"},
      {"out1.b", "-7", "2030-01-01T00:00:11.001Z", (kNewYear2030 + 11) * 1000000000LL + 1000000LL,
       "float:a=4.5 int:b=-7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    const size_t from = subscriber->outputSize();
    system.console({"set", c.element, c.value, "at", c.time});
    const std::string expected =
        "quality=1 time=" + std::to_string(c.nanoseconds) + " iso=";
    ASSERT_TRUE(subscriber->waitForOutput(expected, kDeadline, from)) << subscriber->output();
    EXPECT_TRUE(subscriber->waitForOutput(std::string("fields: ") + c.fields, kDeadline, from)) << subscriber->output();
  }

  // An element marked invalid marks the publication invalid, with the reason; valid again, it publishes.
  size_t from = subscriber->outputSize();
  system.set("out1.a:_original.._exp_inv", "true");
  EXPECT_TRUE(subscriber->waitForOutput("quality=0", kDeadline, from)) << subscriber->output();
  EXPECT_TRUE(subscriber->waitForOutput("reason=\"1 PVSS dpe's set to invalid\"", kDeadline, from))
      << subscriber->output();
  from = subscriber->outputSize();
  system.set("out1.a:_original.._exp_inv", "false");
  EXPECT_TRUE(subscriber->waitForOutput("quality=1", kDeadline, from)) << subscriber->output();
}

// Both lists are followed while the bridge runs: a client element and a publication added take effect
// at once; badly formed entries are reported and everything else goes on working.
TEST_F(ZorBridgeEndToEnd, ListsChangedWhileRunningTakeEffectWithoutRestart) {
  auto watcher = system.watch("in2.speed:_online.._value");
  system.set("zorClients", R"(["in1.speed", "in1.count", "in1.state", "in2.speed", "no.such"])");
  ASSERT_TRUE(system.bridge().waitForOutput("ERROR: ZORClientManager 114 DPE no.such is not a valid DPE - ignoring",
                                            kDeadline))
      << system.bridge().output();
  auto other = system.startPublisher({"e2e/other", "--linger", "-1", "double:speed=3.25"});
  ASSERT_TRUE(watcher->waitForOutput("_online.._value 3.25 ", kDeadline)) << watcher->output();
  std::string last;
  EXPECT_TRUE(system.waitForValues({{"in2.speed:_online.._invalid", "false"}}, kDeadline, last)) << last;
  other->signal(SIGTERM);
  EXPECT_TRUE(other->waitExit(kDeadline));

  auto subscriber = system.subscribe({"e2e/out2", "e2e/out"});
  system.set("zorPublications",
             R"(["e2e/out\x1A0\x1Aout1.a\x1Aa\x1Aout1.b\x1Ab", "broken\x1Ax", "e2e/out2\x1A0\x1Aout1.b"])");
  ASSERT_TRUE(system.bridge().waitForOutput("Badly formated publication configuration \"broken\x1Ax\"\n", kDeadline))
      << system.bridge().output();
  ASSERT_TRUE(subscriber->waitForOutput("pub=\"e2e/out2\" quality=-1", kDeadline)) << subscriber->output();
  const size_t from = subscriber->outputSize();
  system.set("out1.b", "9");
  EXPECT_TRUE(subscriber->waitForOutput("fields: int:=9", kDeadline, from)) << subscriber->output();
  EXPECT_TRUE(subscriber->waitForOutput("fields: float:a=1.5 int:b=9", kDeadline, from)) << subscriber->output();

  // The client side still works for the elements it had.
  const size_t before = watcher->outputSize();
  system.publish({"e2e/other", "double:speed=6.5"});
  EXPECT_TRUE(watcher->waitForOutput("_online.._value 6.5 ", kDeadline, before)) << watcher->output();
}

}  // namespace
