// zorbridge as a process while datapoints it uses are deleted and created again through the control
// port, with values flowing: a publication's element, client elements, the client list.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "core/tests/BridgeSystem.h"
#include "core/tests/E2EProject.h"

namespace {

constexpr auto kDeadline = BridgeSystem::kDeadline;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ZorBridgeRuntimeChanges : public testing::Test {
 protected:
  void SetUp() override {
    system.writeProject(kE2EProject);
    ASSERT_TRUE(system.startBridge());
  }
  std::unique_ptr<ChildProcess> startPlant() {
    return system.startPublisher({"e2e/plant", "--publisher", "plant", "--count", "0", "--rate", "50",
                                  "double:speed={n}", "int:count={n}", "string:state=running"});
  }
  bool countMoves() {
    const std::string before = system.get("in1.count");
    return eventually([&] { return system.get("in1.count") != before; }, kDeadline);
  }

  BridgeSystem system{testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// A published element's datapoint deleted: the publication goes invalid naming it, said once; created
// again and the list delivered again, the group is built anew and publishes the new elements.
TEST_F(ZorBridgeRuntimeChanges, aPublishedDatapointDeletedAndCreatedAgain) {
  auto subscriber = system.subscribe({"e2e/out"});
  ASSERT_TRUE(subscriber->waitForOutput("pub=\"e2e/out\" quality=-1", kDeadline)) << subscriber->output();
  system.set("out1.b", "2");
  ASSERT_TRUE(subscriber->waitForOutput("fields: float:a=1.5 int:b=2", kDeadline)) << subscriber->output();

  size_t from = subscriber->outputSize();
  system.console({"dpdelete", "out1"});
  EXPECT_TRUE(subscriber->waitForOutput("quality=0", kDeadline, from)) << subscriber->output();
  EXPECT_TRUE(subscriber->waitForOutput("reason=\"PVSS dpe out1.a, out1.b deleted\"", kDeadline, from))
      << subscriber->output();
  const std::string report = "ERROR: zorPubGroup 262 DPE out1.a, out1.b of publication e2e/out was deleted";
  ASSERT_TRUE(system.bridge().waitForOutput(report, kDeadline)) << system.bridge().output();

  // Delivered again before the datapoint exists: nothing changes.
  system.set("zorPublications", "[\"e2e/out\\x1A" "0\\x1A" "out1.a\\x1A" "a\\x1A" "out1.b\\x1A" "b\"]");
  system.console({"dpcreate", "out1", "Out"});
  system.set("zorPublications", "[\"e2e/out\\x1A" "0\\x1A" "out1.a\\x1A" "a\\x1A" "out1.b\\x1A" "b\"]");
  ASSERT_TRUE(system.bridge().waitForOutput("Rebuilding Publication group e2e/out", kDeadline)) << system.bridge().output();
  from = subscriber->outputSize();
  system.console({"mset", "out1.a", "8.5", "out1.b", "9"});
  EXPECT_TRUE(subscriber->waitForOutput("fields: float:a=8.5 int:b=9", kDeadline, from)) << subscriber->output();
  EXPECT_EQ(count(system.bridge().output(), report), 1u) << system.bridge().output();
  EXPECT_EQ(count(system.bridge().output(), "Rebuilding Publication group"), 1u) << system.bridge().output();
}

// Client elements' datapoint deleted while the plant publishes at 50 messages a second: each element is
// dropped, said once, and the platform is not asked to write it again and again.
TEST_F(ZorBridgeRuntimeChanges, aClientDatapointDeletedUnderFlowIsDroppedOnce) {
  auto plant = startPlant();
  ASSERT_TRUE(countMoves());
  const size_t from = system.bridge().outputSize();
  system.console({"dpdelete", "in1"});
  for (const char* element : kPlantElements)
    ASSERT_TRUE(system.bridge().waitForOutput(std::string("ERROR: ZORClientManager 140 DPE ") + element +
                                                  " was deleted - it is no longer written",
                                              kDeadline, from))
        << system.bridge().output();
  // Values keep flowing meanwhile: a client element listed now gets them.
  system.console({"address", "in2.count", "\"ZOR\"", "\"e2e/plant\\x1A" "count\""});
  system.set("zorClients", "[\"in2.count\"]");
  const std::string before = system.get("in2.count");
  ASSERT_TRUE(eventually([&] { return system.get("in2.count") != before; }, kDeadline));
  const std::string after = system.bridge().output().substr(from);
  for (const char* element : kPlantElements)
    EXPECT_EQ(count(after, std::string("DPE ") + element + " was deleted"), 1u) << after;
  // At most the lists already queued when the elements were dropped are refused: the platform says one
  // line per item, and a list holds four per element (value, two user bits, invalid bit). Before, every
  // message of the 50 a second came back refused.
  const size_t itemsPerList = 4 * std::size(kPlantElements);
  EXPECT_LE(count(after, "pvss: "), 3 * itemsPerList) << after;
}

// The client list's datapoint deleted: said once, and the side keeps its elements; created again, the
// new (empty) list is followed, and so is every later change of it.
TEST_F(ZorBridgeRuntimeChanges, theClientListDeletedAndCreatedAgainIsFollowedAgain) {
  auto plant = startPlant();
  ASSERT_TRUE(countMoves());
  system.console({"dpdelete", "zorClients"});
  ASSERT_TRUE(system.bridge().waitForOutput(
      "ERROR: ZorApiManager 240 Configuration list zorClients was deleted - it is followed again once it exists",
      kDeadline))
      << system.bridge().output();
  EXPECT_TRUE(countMoves());

  system.console({"dpcreate", "zorClients", "List"});
  ASSERT_TRUE(system.bridge().waitForOutput("Following configuration list zorClients", kDeadline))
      << system.bridge().output();
  ASSERT_TRUE(system.bridge().waitForOutput("Destroyed subscription to e2e/plant", kDeadline))
      << system.bridge().output();
  system.set("zorClients", "[\"in1.count\"]");
  EXPECT_TRUE(countMoves());
}

}  // namespace
