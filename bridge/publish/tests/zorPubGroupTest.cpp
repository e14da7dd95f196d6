// Publication groups against the simulated project and the in-process Zor bus: what a group sends,
// with which time stamp and reason, and how a group that cannot be built leaves nothing behind.
#include "publish/zorPubGroup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "publish/dpeMappingTuple.h"
#include "publish/tests/PublishTestSupport.h"

namespace {

class PubGroupTest : public PublishFixture {
 protected:
  // Builds an unbuffered or buffered group of (DPE, tag) pairs through the manager, and subscribes.
  CzorPubGroup* build(const std::string& name, int bufferTime, const std::vector<std::pair<std::string, std::string>>& dpes,
                      bool takeInitialValues = false) {
    std::vector<std::unique_ptr<CdpeMappingTuple>> owned;
    CvectorOfdpeMappingTuples tuples;
    for (const auto& [dpe, tag] : dpes) {
      owned.push_back(std::make_unique<CdpeMappingTuple>(dpe.c_str(), tag.c_str()));
      tuples.push_back(owned.back().get());
    }
    if (!CzorPublicationManager::makePublication(name.c_str(), bufferTime, tuples, takeInitialValues)) return nullptr;
    recorder = &subscribe(name);
    dispatchPending();  // the connect answers
    return CzorPublicationManager::findPublication(name.c_str());
  }
  // Waits (dispatching) for the n-th message of the group's subscriber and returns it.
  Received nth(size_t n) {
    EXPECT_TRUE(dispatchUntil([&] { return recorder->count() >= n; })) << "message " << n << " not received";
    return recorder->count() >= n ? recorder->at(n - 1) : Received{};
  }

  PublicationRecorder* recorder = nullptr;
};

// A buffered group connects each DPE on its own, so a hot link carries only the DPE that changed.
TEST_F(PubGroupTest, AFieldNoHotLinkHasCarriedYetMarksThePublicationInvalidAndConnectTimeValuesAreNotSent) {
  ASSERT_NE(build("Quiet", 0, {{"pump3.speed", "speed"}}), nullptr);
  PublicationRecorder* quiet = recorder;
  // Both DPEs have values in the project; had the connect answers been taken, the first send would be whole.
  ASSERT_NE(build("Pair", 50, {{"pump1.speed", "speed"}, {"pump2.state", "state"}}), nullptr);
  write("pump1.speed", FloatVar(2.5), TimeVar(noonSeconds, 100));
  Received first = nth(1);
  EXPECT_EQ(first.quality, ZorQuality::Bad);
  EXPECT_EQ(first.reason, "PVSS has not supplied values for all fields making the publication (1 missing)");

  write("pump1.speed", FloatVar(3.5), TimeVar(noonSeconds, 200));
  EXPECT_EQ(nth(2).reason, "PVSS has not supplied values for all fields making the publication (1 missing)");

  write("pump2.state", IntegerVar(9), TimeVar(noonSeconds, 300));
  Received whole = nth(3);
  EXPECT_EQ(whole.quality, ZorQuality::Good);
  EXPECT_EQ(whole.data.getFieldCount(), 2);
  EXPECT_FLOAT_EQ(whole.data.readFloat("speed"), 3.5);
  EXPECT_EQ(whole.data.readInt("state"), 9);
  EXPECT_EQ(whole.timeNs, (noonSeconds * 1000 + 300) * 1000000);
  // Its DPE never changed: it never sent, not even the values it was connected with.
  EXPECT_EQ(quiet->count(), 0u);
}

// Taking initial values, the answer to the connects counts as a change: a group whose DPEs all hold
// valid values sends them at once (after its buffer time when buffered), with their source time. Not
// taking them, a group sends nothing before the first change, and a buffered one then still misses
// the DPE that has not changed (an unbuffered one's hot link carries all of its DPEs).
TEST_F(PubGroupTest, ConnectTimeValuesAreSentAtOnceOnlyByAGroupThatTakesThem) {
  struct Case {
    const char* name;
    int bufferTime;
    bool takeInitialValues;
    bool changeSendsWhole;
  } cases[] = {{"OnUnbuffered", 0, true, true},
               {"OnBuffered", 50, true, true},
               {"OffUnbuffered", 0, false, true},
               {"OffBuffered", 50, false, false}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    // Values of this round, from before the group exists.
    const TimeVar before(noonSeconds - 100, round);
    write("pump1.speed", FloatVar(round + 0.5), before);
    write("pump2.state", IntegerVar(round), before);
    ASSERT_NE(build(c.name, c.bufferTime, {{"pump1.speed", "speed"}, {"pump2.state", "state"}}, c.takeInitialValues),
              nullptr);
    size_t sent = 0;
    if (c.takeInitialValues) {
      Received initial = nth(++sent);
      EXPECT_EQ(initial.quality, ZorQuality::Good);
      EXPECT_EQ(initial.data.getFieldCount(), 2);
      EXPECT_FLOAT_EQ(initial.data.readFloat("speed"), round + 0.5);
      EXPECT_EQ(initial.data.readInt("state"), round);
      EXPECT_EQ(initial.timeNs, ((noonSeconds - 100) * 1000 + round) * 1000000);
    }
    write("pump1.speed", FloatVar(100 + round), TimeVar(noonSeconds, round));
    Received change = nth(++sent);
    if (c.changeSendsWhole) {
      EXPECT_EQ(change.quality, ZorQuality::Good);
      EXPECT_FLOAT_EQ(change.data.readFloat("speed"), 100 + round);
      EXPECT_EQ(change.data.readInt("state"), round);
      EXPECT_EQ(change.timeNs, (noonSeconds * 1000 + round) * 1000000);
    } else {
      EXPECT_EQ(change.quality, ZorQuality::Bad);
      EXPECT_EQ(change.reason, "PVSS has not supplied values for all fields making the publication (1 missing)");
    }
    EXPECT_EQ(recorder->count(), sent);
  }
}

// A DPE invalid at connect time keeps a group that takes initial values from sending them.
TEST_F(PubGroupTest, AnInitialValueThatIsInvalidMarksThePublicationInvalidAtOnce) {
  writeWithInvalid("pump3.speed", FloatVar(5), true, TimeVar(noonSeconds, 1));
  ASSERT_NE(build("StartsInvalid", 0, {{"pump1.speed", "a"}, {"pump3.speed", "b"}}, true), nullptr);
  Received initial = nth(1);
  EXPECT_EQ(initial.quality, ZorQuality::Bad);
  EXPECT_EQ(initial.reason, "1 PVSS dpe's set to invalid");
}

TEST_F(PubGroupTest, AnInvalidDpeMarksThePublicationInvalidUntilAHotLinkClearsItWithItsValue) {
  ASSERT_NE(build("Three", 0, {{"pump1.speed", "a"}, {"pump2.speed", "b"}, {"pump3.speed", "c"}}), nullptr);
  write("pump1.speed", FloatVar(1), TimeVar(noonSeconds, 1));
  write("pump2.speed", FloatVar(2), TimeVar(noonSeconds, 2));
  write("pump3.speed", FloatVar(3), TimeVar(noonSeconds, 3));
  EXPECT_EQ(nth(3).quality, ZorQuality::Good);

  writeWithInvalid("pump2.speed", FloatVar(20), true, TimeVar(noonSeconds, 10));
  EXPECT_EQ(nth(4).reason, "1 PVSS dpe's set to invalid");
  writeWithInvalid("pump3.speed", FloatVar(30), true, TimeVar(noonSeconds, 11));
  EXPECT_EQ(nth(5).reason, "2 PVSS dpe's set to invalid");
  writeWithInvalid("pump3.speed", FloatVar(31), false, TimeVar(noonSeconds, 12));
  EXPECT_EQ(nth(6).reason, "1 PVSS dpe's set to invalid");
  // A valid DPE's change while another is invalid still sends nothing but the reason.
  write("pump1.speed", FloatVar(4), TimeVar(noonSeconds, 13));
  EXPECT_EQ(nth(7).reason, "1 PVSS dpe's set to invalid");

  writeWithInvalid("pump2.speed", FloatVar(22), false, TimeVar(noonSeconds, 14));
  Received cleared = nth(8);
  EXPECT_EQ(cleared.quality, ZorQuality::Good);
  EXPECT_FLOAT_EQ(cleared.data.readFloat("a"), 4);
  EXPECT_FLOAT_EQ(cleared.data.readFloat("b"), 22);  // the value of the hot link that cleared the bit
  EXPECT_FLOAT_EQ(cleared.data.readFloat("c"), 31);
  EXPECT_EQ(cleared.timeNs, (noonSeconds * 1000 + 14) * 1000000);
}

TEST_F(PubGroupTest, TheGroupTimeIsTheLatestSourceTimeInWholeMillisecondsAndNeverGoesBack) {
  ASSERT_NE(build("Times", 0, {{"pump1.speed", ""}}), nullptr);
  struct Step {
    long long seconds;
    int millis;
    double value;
    long long expectedMs;  // the group's time after the step
  };
  const Step steps[] = {
      {noonSeconds, 249, 1, noonSeconds * 1000 + 249},
      {noonSeconds, 250, 2, noonSeconds * 1000 + 250},  // exactly one millisecond later
      {noonSeconds - 60, 0, 3, noonSeconds * 1000 + 250},  // earlier: value taken, time kept
      {noonSeconds, 250, 4, noonSeconds * 1000 + 250},  // equal
      {noonSeconds + 1, 0, 5, noonSeconds * 1000 + 1000},
  };
  size_t n = 0;
  int64_t previousNs = 0;
  for (const Step& step : steps) {
    write("pump1.speed", FloatVar(step.value), TimeVar(step.seconds, step.millis));
    Received r = nth(++n);
    EXPECT_EQ(r.quality, ZorQuality::Good);
    EXPECT_FLOAT_EQ(r.data.readFloat(nullptr), step.value) << "untagged value";
    EXPECT_EQ(r.timeNs, step.expectedMs * 1000000) << "step " << n;
    if (n == 2) {
      EXPECT_EQ(r.timeNs - previousNs, 1000000);
    }
    previousNs = r.timeNs;
  }
  int count = 0;
  Received first = recorder->at(0);
  const char* const* names = first.data.getFieldNames(count);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(names[0], "");
}

TEST_F(PubGroupTest, AnUnbufferedGroupPublishesOncePerHotLinkOfAllItsDpes) {
  ASSERT_NE(build("Nine", 0, {{"pump1.speed", "a"}, {"pump1.state", "b"}, {"pump1.name", "c"}}), nullptr);
  // One set touching all three DPEs gives one hot link of nine items, and one send.
  DpIdValueList all;
  all.appendItem(idOf("pump1.speed:_original.._value"), FloatVar(1));
  all.appendItem(idOf("pump1.state:_original.._value"), IntegerVar(2));
  all.appendItem(idOf("pump1.name:_original.._value"), TextVar("x"));
  Manager::dpSetTimed(TimeVar(noonSeconds, 0), all, Manager::eventId, nullptr, PVSS_TRUE);
  EXPECT_EQ(nth(1).quality, ZorQuality::Good);
  for (int i = 0; i < 5; ++i) write("pump1.state", IntegerVar(10 + i), TimeVar(noonSeconds, i + 1));
  Received last = nth(6);
  EXPECT_EQ(last.data.readInt("b"), 14);
  EXPECT_STREQ(last.data.readString("c"), "x");
  // Nothing beyond one send per hot link: a further change is the seventh message.
  write("pump1.state", IntegerVar(99), TimeVar(noonSeconds, 50));
  EXPECT_EQ(nth(7).data.readInt("b"), 99);
  EXPECT_EQ(recorder->count(), 7u);
}

TEST_F(PubGroupTest, AGroupWhoseSecondDpeIsUnknownIsNotBuiltAndUndoesTheFirstInOrder) {
  const size_t connectsBefore = pvsssim::SimulatedProject::instance().connectCount();
  reports.clear();
  EXPECT_EQ(build("Broken", 0, {{"pump1.speed", "speed"}, {"nosuch.dpe", "x"}, {"pump2.speed", "y"}}), nullptr);
  EXPECT_EQ(reports.take(),
            "Created DPEWrapper for DPE pump1.speed\n"
            "Created publisher mapping between DPE pump1.speed tag speed\n"
            "Created DPEWrapper for DPE nosuch.dpe\n"
            "ERROR: zorPubGroup 77 Invalid DPE nosuch.dpe can not be published through Broken. This pub is now invalid\n"
            "Destroyed DPEWrapper for DPE nosuch.dpe\n"
            "Destroying pub group mappings before publication was created\n"
            "Destroying publisher mapping between DPE pump1.speed tag speed\n"
            "Destroyed DPEWrapper for DPE pump1.speed\n"
            "ERROR: zorPublicationManager 130 Failed to create Publication group Broken\n");
  EXPECT_EQ(pvsssim::SimulatedProject::instance().connectCount(), connectsBefore);
  EXPECT_EQ(CzorPublicationManager::findPublication("Broken"), nullptr);
}

struct RefusedCase {
  const char* why;
  const char* name;
  std::vector<std::pair<std::string, std::string>> dpes;
  const char* ownMessage;  // the group's own report, "" when it has none
};

TEST_F(PubGroupTest, GroupsThatCannotBeBuiltAreRefusedWithoutConnectsOrPublication) {
  const RefusedCase cases[] = {
      {"element type without converter", "Stamp", {{"pump1.speed", "s"}, {"pump1.stamp", "t"}}, ""},
      {"the same DPE twice", "Twice", {{"pump1.speed", "a"}, {"pump1.speed", "b"}},
       "ERROR: zorPubGroup 84 DPE pump1.speed is named more than once in publication Twice\n"},
      {"a name Zor cannot carry", "Bad+Name", {{"pump1.speed", "a"}},
       "ERROR: zorPubGroup 120 Zor can not create publication Bad+Name:"},
  };
  for (const RefusedCase& c : cases) {
    const size_t connectsBefore = pvsssim::SimulatedProject::instance().connectCount();
    reports.clear();
    EXPECT_EQ(build(c.name, 0, c.dpes), nullptr) << c.why;
    const std::string out = reports.take();
    EXPECT_EQ(pvsssim::SimulatedProject::instance().connectCount(), connectsBefore) << c.why;
    EXPECT_EQ(out.find("ERROR: zorPubGroup"), *c.ownMessage ? out.find(c.ownMessage) : std::string::npos)
        << c.why << "\n" << out;
    EXPECT_NE(out.find("Destroying pub group mappings before publication was created\n"), std::string::npos) << c.why;
    EXPECT_NE(out.find(std::string("ERROR: zorPublicationManager 130 Failed to create Publication group ") + c.name),
              std::string::npos)
        << c.why;
    EXPECT_EQ(out.find("Created Publication group"), std::string::npos) << c.why;
  }
  // The name refused by Zor is free again: nothing of the failed group stayed registered with Zor.
  ASSERT_NE(build("Fine", 0, {{"pump1.speed", "a"}}), nullptr);
}

// Hot links PVSS would not send: an unmapped DPE, a value the converter cannot take.
TEST_F(PubGroupTest, ABadTripleIsReportedAndTheRestOfTheHotLinkStillPublishes) {
  CzorPubGroup* group = build("Odd", 0, {{"pump1.speed", "a"}});
  ASSERT_NE(group, nullptr);
  write("pump1.speed", FloatVar(5), TimeVar(noonSeconds, 5));
  ASSERT_EQ(nth(1).quality, ZorQuality::Good);

  DpHLGroup hotLink;
  hotLink.appendItem(idOf("pump3.speed:_online.._value"), new FloatVar(99));
  hotLink.appendItem(idOf("pump3.speed:_online.._stime"), new TimeVar(noonSeconds, 900));
  hotLink.appendItem(idOf("pump3.speed:_online.._invalid"), new BitVar(false));
  hotLink.appendItem(idOf("pump1.speed:_online.._value"), nullptr);  // no value
  hotLink.appendItem(idOf("pump1.speed:_online.._stime"), new TimeVar(noonSeconds, 800));
  hotLink.appendItem(idOf("pump1.speed:_online.._invalid"), new BitVar(false));
  reports.clear();
  group->hotLinkCallBack(hotLink);
  EXPECT_EQ(reports.take(),
            "ERROR: zorPubGroup 214 Got value for DPE System1:pump3.speed:_online.._value which IS NOT MAPPED into Odd "
            "-- SHOULD RESTART API MANAGER\n"
            "ERROR: zorPubGroup 238 Mapping from DPE System1:pump1.speed:_online.._value to tag a has become invalid "
            "-- SHOULD RESTART API MANAGER\n"
            "ERROR: zorPubGroup 190 Internal check failed: (group.getNumberOfItems()/3) == dpeMappings.size() for Odd\n");
  // Published all the same, with the field's previous value and the group's time not advanced.
  Received r = nth(2);
  EXPECT_EQ(r.quality, ZorQuality::Good);
  EXPECT_FLOAT_EQ(r.data.readFloat("a"), 5);
  EXPECT_EQ(r.timeNs, (noonSeconds * 1000 + 5) * 1000000);
}

}  // namespace
