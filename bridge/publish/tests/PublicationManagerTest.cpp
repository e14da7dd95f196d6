// The publication manager applying configuration lists: groups built once, kept, and retried.
#include "publish/zorPublicationManager.h"

#include <gtest/gtest.h>

#include <string>

#include "publish/tests/PublishTestSupport.h"
#include "publish/zorPubGroup.h"

namespace {

// Every apply goes to the same manager_, so later deliveries meet the groups that earlier ones
// built. Reports are cleared first, so only that delivery's output is returned.
class PublicationManagerTest : public PublishFixture {
 protected:
  std::string apply(const std::vector<std::string>& entries) {
    DynVar list = configList(entries);
    reports.clear();
    manager_.updateConfig(&list);
    return reports.take();
  }
  CzorPublicationManager manager_;
};

// Once P1 exists, a later entry with that name prints nothing and builds nothing, even with
// another buffer time and other DPEs. The group keeps its address and its buffer time of 0.
TEST_F(PublicationManagerTest, AnEntryDeliveredAgainOrWithOtherDpesKeepsItsOneGroup) {
  EXPECT_NE(apply({"P1|0|pump1.speed"}).find("Created Publication group P1\n"), std::string::npos);
  CzorPubGroup* first = CzorPublicationManager::findPublication("P1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(apply({"P1|0|pump1.speed"}), "");
  EXPECT_EQ(apply({"P1|500|pump2.state|state"}), "");
  EXPECT_EQ(CzorPublicationManager::findPublication("P1"), first);
  EXPECT_EQ(first->getBufferTime(), 0);
}

// P1 is missing from the second list but is not torn down: a write to its DPE still reaches its
// subscriber.
TEST_F(PublicationManagerTest, AGroupLeftOutOfTheListKeepsPublishing) {
  apply({"P1|0|pump1.speed", "P2|500|pump1.speed|speed|pump1.state|state"});
  EXPECT_EQ(apply({"P2|500|pump1.speed|speed|pump1.state|state"}), "");
  PublicationRecorder& p1 = subscribe("P1");
  dispatchPending();
  write("pump1.speed", FloatVar(6.5), TimeVar(noonSeconds, 0));
  ASSERT_TRUE(dispatchUntil([&] { return p1.count() >= 1; }));
  EXPECT_FLOAT_EQ(p1.at(0).data.readFloat(nullptr), 6.5f);
}

// The manager's switch reaches every group it builds: one taking initial values sends the values its
// DPEs hold at once; the default manager's group waits for a change.
TEST_F(PublicationManagerTest, TheInitialValuesSwitchReachesTheGroupsBuilt) {
  // Each pass uses its own local manager and a group name of its own, so the two passes build
  // separate groups.
  for (const bool takeInitialValues : {true, false}) {
    SCOPED_TRACE(takeInitialValues);
    const std::string name = takeInitialValues ? "Initial" : "Default";
    CzorPublicationManager manager(takeInitialValues);
    DynVar list = configList({name + "|0|pump1.speed|speed|pump2.state|state"});
    manager.updateConfig(&list);
    // Subscribed before the connect answers are dispatched, so that nothing the group sends is missed.
    PublicationRecorder& recorder = subscribe(name);
    dispatchPending();
    if (takeInitialValues) {
      ASSERT_TRUE(dispatchUntil([&] { return recorder.count() >= 1; }));
      // 1.5 and 7 are the values pump1.speed and pump2.state hold before this test writes
      // anything.
      EXPECT_FLOAT_EQ(recorder.at(0).data.readFloat("speed"), 1.5f);
      EXPECT_EQ(recorder.at(0).data.readInt("state"), 7);
    }
    write("pump1.speed", FloatVar(2.5), TimeVar(noonSeconds, 1));
    ASSERT_TRUE(dispatchUntil([&] { return recorder.count() >= (takeInitialValues ? 2u : 1u); }));
    // The exact count shows that the initial send and the change are the only messages: two with
    // initial values, one without.
    EXPECT_EQ(recorder.count(), takeInitialValues ? 2u : 1u);
  }
}

// Bad names a DPE that does not exist, so building fails with code 130. Worse has a text buffer
// time and is reported as badly formed. Both are reported on every delivery, while Good is created
// only on the first.
TEST_F(PublicationManagerTest, AnEntryThatFailsIsReportedEveryTimeAndTheOthersAreBuilt) {
  const std::vector<std::string> list = {"Bad|0|nosuch.dpe", "Good|0|pump1.speed", "Worse|x|pump1.speed"};
  for (int delivery = 0; delivery < 2; ++delivery) {
    const std::string out = apply(list);
    EXPECT_NE(out.find("ERROR: zorPublicationManager 130 Failed to create Publication group Bad\n"), std::string::npos);
    EXPECT_NE(out.find("Badly formated publication configuration \"Worse\x1Ax\x1Apump1.speed\"\n"), std::string::npos);
    // Reports follow list order, so Bad's failure comes before Worse's badly formed line.
    EXPECT_LT(out.find("Bad\n"), out.find("Badly formated"));  // in list order
    EXPECT_EQ(out.find("Created Publication group Good") != std::string::npos, delivery == 0);
  }
  EXPECT_EQ(CzorPublicationManager::findPublication("Bad"), nullptr);
  EXPECT_NE(CzorPublicationManager::findPublication("Good"), nullptr);
}

// A null list is ignored with no report.
TEST_F(PublicationManagerTest, AMissingListChangesNothing) {
  reports.clear();
  manager_.updateConfig(nullptr);
  EXPECT_EQ(reports.take(), "");
}

}  // namespace
