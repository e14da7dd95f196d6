// The publication update thread: the waiting list under a clock the test sets, the thread's
// sends against their due times, and buffered groups fed by real hot links.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "publish/tests/PublishTestSupport.h"
#include "publish/zorPubGroup.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t fakeNow = 0;
int64_t fakeClock() { return fakeNow; }

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

class UpdateThreadTest : public PublishFixture {
 protected:
  // A buffered one-DPE group; `dpe` defaults to a DPE no test writes.
  CzorPubGroup* group(const std::string& name, int bufferTime = 100, const std::string& dpe = "pump3.flags") {
    CdpeMappingTuple tuple(dpe.c_str(), "v");
    CvectorOfdpeMappingTuples tuples{&tuple};
    EXPECT_TRUE(CzorPublicationManager::makePublication(name.c_str(), bufferTime, tuples)) << name;
    return CzorPublicationManager::findPublication(name.c_str());
  }
  void TearDown() override {
    list.reset();  // before the groups it may hold
    PublishFixture::TearDown();
  }
  std::unique_ptr<PublicationUpdateThread> list = std::make_unique<PublicationUpdateThread>(&fakeClock);
};

// (group, relative delay) pairs, front first.
using Waiting = std::vector<std::pair<const CzorPubGroup*, unsigned long>>;

TEST_F(UpdateThreadTest, theWaitingListKeepsEveryDueTimeWhenGroupsAreQueuedBeforeBesideOrBehindOthers) {
  CzorPubGroup* g1 = group("g1");
  CzorPubGroup* g2 = group("g2");
  CzorPubGroup* g3 = group("g3");
  struct Add {
    int64_t at;
    CzorPubGroup* g;
    unsigned long delay;
    bool queued;
  };
  struct Case {
    const char* what;
    std::vector<Add> adds;
    Waiting expected;
  };
  const Case cases[] = {
      {"empty list", {{0, g1, 500, true}}, {{g1, 500}}},
      {"g2 due before g1: g1 re-based to 800, then 500 after g2",
       {{0, g1, 1000, true}, {200, g2, 300, true}},
       {{g2, 300}, {g1, 500}}},
      {"equal due times: g2 after g1 with 0", {{0, g1, 1000, true}, {200, g2, 800, true}}, {{g1, 800}, {g2, 0}}},
      {"a waiting group is not queued again", {{0, g1, 1000, true}, {300, g1, 1000, false}}, {{g1, 700}}},
      {"found behind the insertion point too",
       {{0, g1, 100, true}, {0, g2, 1000, true}, {0, g2, 50, false}},
       {{g1, 100}, {g2, 900}}},
      {"between two", {{0, g1, 100, true}, {0, g2, 1000, true}, {0, g3, 400, true}}, {{g1, 100}, {g3, 300}, {g2, 600}}},
      // g1 was due at 100 and is due now; g2 is due 500 after it was queued.
      {"an overdue front is re-based to 0", {{0, g1, 100, true}, {250, g2, 500, true}}, {{g1, 0}, {g2, 500}}},
      {"queued behind an overdue front", {{0, g1, 100, true}, {0, g2, 400, true}, {250, g3, 100, true}},
       {{g1, 0}, {g3, 100}, {g2, 50}}},
  };
  for (const Case& c : cases) {
    list = std::make_unique<PublicationUpdateThread>(&fakeClock);
    for (const Add& add : c.adds) {
      fakeNow = add.at;
      EXPECT_EQ(list->addGroup(*add.g, add.delay), add.queued) << c.what;
    }
    EXPECT_EQ(list->waitingGroups(), c.expected) << c.what;
  }
}

TEST_F(UpdateThreadTest, removingAGroupLeavesTheOthersDueWhenTheyWere) {
  CzorPubGroup* g1 = group("g1");
  CzorPubGroup* g2 = group("g2");
  fakeNow = 0;
  list->addGroup(*g1, 1000);
  fakeNow = 200;
  list->addGroup(*g2, 300);
  EXPECT_TRUE(list->removeGroup(*g2));
  EXPECT_FALSE(list->removeGroup(*g2));
  EXPECT_EQ(list->waitingGroups(), (Waiting{{g1, 800}}));
  EXPECT_TRUE(list->addGroup(*g2, 100));  // free to wait again
}

// The running thread on the real clock: each group sent at its due time, none early.
TEST_F(UpdateThreadTest, theThreadSendsEachGroupAtItsDueTime) {
  list = std::make_unique<PublicationUpdateThread>();
  list->start();
  struct Queued {
    const char* name;
    unsigned long delay;
    PublicationRecorder* recorder = nullptr;
    CzorPubGroup* g = nullptr;
  };
  Queued queued[] = {{"late", 400}, {"early", 150}, {"same1", 250}, {"same2", 250}, {"now", 0}};
  for (Queued& q : queued) {
    q.g = group(q.name);
    q.recorder = &subscribe(q.name);
  }
  const auto start = Clock::now();
  for (Queued& q : queued) EXPECT_TRUE(list->addGroup(*q.g, q.delay)) << q.name;
  const auto queuedAll = Clock::now();
  for (Queued& q : queued) {
    ASSERT_TRUE(q.recorder->waitCount(1, 3000)) << q.name;
    Received r = q.recorder->at(0);
    // Nothing of the DPE arrived yet: the send is the invalid marking, at its due time.
    EXPECT_EQ(r.reason, "PVSS has not supplied values for all fields making the publication (1 missing)");
    EXPECT_GE(msBetween(start, r.at), q.delay - 1.0) << q.name;  // the clock counts whole milliseconds
    EXPECT_LT(msBetween(queuedAll, r.at), q.delay + 60.0) << q.name;
  }
  EXPECT_LT(queued[4].recorder->at(0).at, queued[1].recorder->at(0).at);
  EXPECT_LE(queued[2].recorder->at(0).at, queued[3].recorder->at(0).at);  // equal due times: in queueing order
  EXPECT_TRUE(list->waitingGroups().empty());
}

using BufferedGroupTest = UpdateThreadTest;

TEST_F(BufferedGroupTest, hotLinksWhileAGroupWaitsAreSentTogetherOnceItsBufferTimeHasPassed) {
  CdpeMappingTuple speed("pump1.speed", "speed"), state("pump2.state", "state");
  CvectorOfdpeMappingTuples tuples{&speed, &state};
  ASSERT_TRUE(CzorPublicationManager::makePublication("Buffered", 300, tuples));
  CzorPubGroup* g = CzorPublicationManager::findPublication("Buffered");
  PublicationRecorder& recorder = subscribe("Buffered");
  dispatchPending();

  const auto firstChange = Clock::now();
  write("pump1.speed", FloatVar(2.5), TimeVar(noonSeconds, 10));
  ASSERT_TRUE(dispatchUntil([&] { return gdelayedPubThread.waitingGroups().size() == 1; }));
  write("pump2.state", IntegerVar(9), TimeVar(noonSeconds, 20));
  // One connect per DPE: this hot link carries pump2.state alone, and the group already waits.
  dispatchPending();
  EXPECT_FALSE(gdelayedPubThread.addGroup(*g, 300));

  ASSERT_TRUE(recorder.waitCount(1, 3000));
  Received r = recorder.at(0);
  EXPECT_GE(msBetween(firstChange, r.at), 299.0);
  EXPECT_EQ(r.quality, ZorQuality::Good);
  EXPECT_FLOAT_EQ(r.data.readFloat("speed"), 2.5);
  EXPECT_EQ(r.data.readInt("state"), 9);
  EXPECT_EQ(r.timeNs, (noonSeconds * 1000 + 20) * 1000000);

  // The next change opens a new buffer time; its send is the second message, with the new value.
  const auto secondChange = Clock::now();
  write("pump2.state", IntegerVar(10), TimeVar(noonSeconds, 30));
  dispatchPending();
  ASSERT_TRUE(recorder.waitCount(2, 3000));
  EXPECT_EQ(recorder.at(1).data.readInt("state"), 10);
  EXPECT_GE(msBetween(secondChange, recorder.at(1).at), 299.0);
  EXPECT_EQ(recorder.count(), 2u);
}

TEST_F(BufferedGroupTest, aFloodOfHotLinksGivesOneSendPerBufferTime) {
  CdpeMappingTuple state("pump2.state", "state");
  CvectorOfdpeMappingTuples tuples{&state};
  ASSERT_TRUE(CzorPublicationManager::makePublication("Flood", 100, tuples));
  PublicationRecorder& recorder = subscribe("Flood");
  dispatchPending();

  const auto start = Clock::now();
  int changes = 0;
  while (msBetween(start, Clock::now()) < 1000) {
    write("pump2.state", IntegerVar(++changes), TimeVar());
    dispatchPending();
  }
  const int lastValue = changes;
  ASSERT_TRUE(recorder.waitFor([&](std::vector<Received>& r) {
    return !r.empty() && r.back().data.readInt("state") == lastValue;
  }));
  const std::vector<Received> sends = recorder.all();
  EXPECT_GT(changes, 100);
  // About ten sends in the second (and the last one after it), each a buffer time after the one before;
  // the bounds leave room for a machine that stalls the test now and then.
  EXPECT_GE(sends.size(), 5u);
  EXPECT_LE(sends.size(), 12u);
  for (size_t i = 1; i < sends.size(); ++i) EXPECT_GE(msBetween(sends[i - 1].at, sends[i].at), 75.0) << i;
}

TEST_F(BufferedGroupTest, aGroupQueuedAgainWithoutAChangeSinceItsSendSendsNothing) {
  CdpeMappingTuple state("pump2.state", "state");
  CvectorOfdpeMappingTuples tuples{&state};
  ASSERT_TRUE(CzorPublicationManager::makePublication("Once", 50, tuples));
  CzorPubGroup* g = CzorPublicationManager::findPublication("Once");
  PublicationRecorder& recorder = subscribe("Once");
  dispatchPending();

  write("pump2.state", IntegerVar(1), TimeVar());
  dispatchPending();
  ASSERT_TRUE(recorder.waitCount(1, 3000));
  // A hot link whose change the send above took, queueing the group only after that send.
  ASSERT_TRUE(dispatchUntil([&] { return gdelayedPubThread.waitingGroups().empty(); }));
  EXPECT_TRUE(gdelayedPubThread.addGroup(*g, 0));
  ASSERT_TRUE(dispatchUntil([&] { return gdelayedPubThread.waitingGroups().empty(); }));

  write("pump2.state", IntegerVar(2), TimeVar());
  dispatchPending();
  ASSERT_TRUE(recorder.waitFor([](std::vector<Received>& r) { return !r.empty() && r.back().data.readInt("state") == 2; }));
  // Messages of one publication arrive in order: a second send of 1 would stand between.
  std::string seen;
  for (Received& r : recorder.all()) seen += std::to_string(r.data.readInt("state")) + " '" + r.reason + "'; ";
  ASSERT_EQ(recorder.count(), 2u) << seen;
  EXPECT_EQ(recorder.at(0).data.readInt("state"), 1);
}

}  // namespace
