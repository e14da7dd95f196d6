// A subscription and its mappings, driven through the listener interface on the test's thread, the
// lists going through the bridge's real update queue into the simulated project.
#include "client/CzorSubscription.h"

#include <BitVar.h>
#include <FloatVar.h>
#include <IntegerVar.h>
#include <TextVar.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "client/CdpeWrapper.h"
#include "client/CzorDataMapping.h"
#include "client/tests/ClientSideFixture.h"

namespace {

// Counts the hot links of one connect: one per dpSetTimed that touches any of its attributes.
class HotLinkCounter : public HotLinkWaitForAnswer {
 public:
  using HotLinkWaitForAnswer::hotLinkCallBack;
  // Set by the connect's answer; connectCounter waits for it, so hotLinks counts only groups from
  // later writes.
  void hotLinkCallBack(DpMsgAnswer&) override { answered = true; }
  // One count per hot-link group, however many connected attributes it carries.
  void hotLinkCallBack(DpHLGroup&) override { ++hotLinks; }
  bool answered = false;
  int hotLinks = 0;
};

// Calls the subscription's listener methods directly; nothing reaches the project until
// BridgeUnderTest::sendQueuedUpdates runs, so each checked step sends the queue first.
class CzorSubscriptionTest : public ClientSideFixture {
 protected:
  void SetUp() override {
    ClientSideFixture::SetUp();
    // No publisher of this name exists, so the library itself never calls the listener.
    subscription = std::make_unique<CzorSubscription>("Lonely");
  }
  void onTearDown() override { subscription.reset(); }

  // Held through a unique_ptr so the returned reference survives the vector growing; "a" maps DPE
  // a.v.
  CdpeWrapper& mapped(const char* dpe, const char* tag) {
    auto& w = *wrappers.emplace_back(std::make_unique<CdpeWrapper>(std::string(dpe) + ".v"));
    EXPECT_TRUE(w.revalidateDPE()) << dpe;
    subscription->createMapping(tag, CharString("Lonely\x1A") + tag, w);
    return w;
  }
  // a, b, c as tags a, b, c of the publication, the subscription connected.
  void mapThree(const char* tagOfB = "b") {
    mapped("a", "a");
    mapped("b", tagOfB);
    mapped("c", "c");
    // Calls the listener's connected method as the library would when the publication appears.
    subscription->connected(nullptr);
    BridgeUnderTest::sendQueuedUpdates();
  }
  // a=7 as int, b=2.5 as double, c="x" as string; the timestamp takes nanoseconds, so the default
  // 1000 ms is 1000 * 1000000 ns, one second of source time.
  std::unique_ptr<ZorData> data(int quality, long long milliSeconds = 1000) {
    std::unique_ptr<ZorData> d(ZorApiManager::zorFactory->createData());
    d->writeInt(7, "a");
    d->writeDouble(2.5, "b");
    d->writeString("x", "c");
    d->setQuality(quality);
    d->setTimestamp(ZorTimestamp(milliSeconds * 1000000));
    return d;
  }
  void deliver(ZorData& d) {
    // Handled on the test's thread with no publication object; its list reaches the project only
    // with the send.
    subscription->handleMessage(nullptr, d);
    BridgeUnderTest::sendQueuedUpdates();
  }
  void connectCounter(HotLinkCounter& counter) {
    // Twelve attributes (the value, both user bits and the invalid bit of each of a, b and c) go
    // into one connect, whose answer is awaited before returning.
    DpIdentList items;
    for (const char* dpe : {"a", "b", "c"})
      for (const char* attr : {"_value", "_userbit1", "_userbit2", "_exp_inv"})
        items.append(idOf(std::string(dpe) + ".v:_original.." + attr));
    ASSERT_TRUE(Manager::dpConnect(items, Manager::eventId, &counter));
    ASSERT_TRUE(dispatchUntil([&] { return counter.answered; }));
  }

  std::vector<std::unique_ptr<CdpeWrapper>> wrappers;
  std::unique_ptr<CzorSubscription> subscription;
};

TEST_F(CzorSubscriptionTest, oneDataObjectIsOneTimedListForEveryMappedDpe) {
  mapThree();
  HotLinkCounter counter;
  connectCounter(counter);
  // 1234567891 ms is 1234567 s and 891 ms, which every DPE's source time must show.
  deliver(*data(ZorQuality::Good, 1234567891));
  ASSERT_TRUE(dispatchUntil([&] { return counter.hotLinks > 0; }));
  // One group although three DPEs changed: the message went out as one timed list.
  EXPECT_EQ(counter.hotLinks, 1);
  // The state reads value, userbit1, userbit2, exp_inv: Good sets both user bits and clears the
  // invalid bit.
  EXPECT_EQ(stateOf("a.v"), "7 true true false");
  EXPECT_EQ(stateOf("b.v"), "2.5 true true false");
  EXPECT_EQ(stateOf("c.v"), "\"x\" true true false");
  for (const char* dpe : {"a", "b", "c"}) {
    EXPECT_EQ(sourceTimeOf(std::string(dpe) + ".v").getSeconds(), 1234567) << dpe;
    EXPECT_EQ(sourceTimeOf(std::string(dpe) + ".v").getMilliSeconds(), 891) << dpe;
  }
  EXPECT_EQ(subscription->getNumberOfMappings(), 3);
}

TEST_F(CzorSubscriptionTest, theQualityGivesTheUserBitsAndTheInvalidBit) {
  mapThree();
  struct Case {
    int quality;
    const char* stateOfA;
    const char* report;
  };
  // Uncertain sets only the first user bit and Bad neither, both adding the invalid bit; Good
  // after Bad shows every bit set back. Quality 5 follows a Good case, so its true true are bits
  // left untouched.
  const Case cases[] = {
      {ZorQuality::Good, "7 true true false", ""},
      {ZorQuality::Uncertain, "7 true false true", ""},
      {ZorQuality::Bad, "7 false false true", ""},
      {ZorQuality::Good, "7 true true false", ""},
      // not a quality of the library: the value is written, the user bits are not
      {5, "7 true true true", "ERROR: CzorDataMapping 98 Failed to convert either the value or quality from Lonely\x1A" "a to a.v\n"},
  };
  for (const Case& c : cases) {
    // Reset so a 7 proves this message wrote the value.
    setAttribute("a.v", IntegerVar(0));
    reports.clear();
    deliver(*data(c.quality));
    const std::string out = reports.take();
    EXPECT_EQ(stateOf("a.v"), c.stateOfA) << "quality " << c.quality;
    if (*c.report) EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.report) << out;
    else EXPECT_EQ(out, "");
  }
}

TEST_F(CzorSubscriptionTest, aDataObjectWithoutValueWritesNothingButClearsALastValueRequest) {
  mapThree();
  HotLinkCounter counter;
  connectCounter(counter);
  // Set before the delivery so the check below shows a value-less message clears it.
  subscription->markForGetLastPubValue();
  deliver(*data(ZorQuality::NoValue));
  // An always-false condition makes this a plain 20 ms dispatch, letting any stray hot link arrive
  // before zero is asserted.
  dispatchUntil([] { return false; }, 20);
  EXPECT_EQ(counter.hotLinks, 0);
  EXPECT_FALSE(subscription->mustGetLastPubValue());
  EXPECT_EQ(stateOf("a.v"), "0 false false true");
}

TEST_F(CzorSubscriptionTest, aMissingTagIsReportedTwiceAndOnlyItsDpeIsInvalid) {
  // b reads a tag the data objects never carry; a and c read existing tags.
  mapThree("missing");
  for (int round = 0; round < 2; ++round) {  // the lookup is tried again with every data object
    reports.clear();
    deliver(*data(ZorQuality::Good));
    // Three errors for b alone: the failed lookup, the missing converter, and a line naming
    // element, publication, tag and both types.
    EXPECT_EQ(reports.take(),
              "ERROR: CzorDataMapping 59 ZOR address Lonely\x1Amissing does not exist in publication\n"
              "ERROR: CzorDataMapping 73 Can not find converter (2)\n"
              "ERROR: CzorDataMapping 74 element b.v, publication Lonely, tag missing: Zor type absent, element type float\n");
    EXPECT_EQ(stateOf("a.v"), "7 true true false");
    EXPECT_EQ(stateOf("b.v"), "0 false false true");
    EXPECT_EQ(stateOf("c.v"), "\"x\" true true false");
  }
}

TEST_F(CzorSubscriptionTest, aTagOfATypeTheDpeCannotTakeHasNoConverter) {
  // a.v is an int element and tag c carries a string, so no converter fits and a.v is only set
  // invalid.
  auto& w = mapped("a", "c");  // a text field into an int DPE
  (void)w;
  subscription->connected(nullptr);
  reports.clear();
  deliver(*data(ZorQuality::Good));
  EXPECT_EQ(reports.take(),
            "ERROR: CzorDataMapping 73 Can not find converter (1)\n"
            "ERROR: CzorDataMapping 74 element a.v, publication Lonely, tag c: Zor type string, element type int\n");
  EXPECT_EQ(stateOf("a.v"), "0 false false true");
}

TEST_F(CzorSubscriptionTest, connectionChangesSendOnlyTheInvalidBitsTimedNow) {
  // b never gets a value; a and c get values stamped 5000 ms, whose reports are dropped.
  mapThree("missing");
  reports.clear();
  deliver(*data(ZorQuality::Good, 5000));
  reports.clear();
  HotLinkCounter counter;
  connectCounter(counter);

  // Taken just before the disconnect: a source time at or after it, not 5000 ms, shows the change
  // is stamped with the current time.
  const long long before = TimeVar().getTotalMilliSeconds();
  subscription->disconnected(nullptr, const_cast<char*>("publisher lost"));
  BridgeUnderTest::sendQueuedUpdates();
  // The disconnection is one group writing only invalid bits; values and user bits stay.
  ASSERT_TRUE(dispatchUntil([&] { return counter.hotLinks == 1; }));
  EXPECT_EQ(stateOf("a.v"), "7 true true true");
  EXPECT_EQ(stateOf("b.v"), "0 false false true");
  EXPECT_EQ(stateOf("c.v"), "\"x\" true true true");
  EXPECT_GE(sourceTimeOf("a.v").getTotalMilliSeconds(), before);
  EXPECT_LE(sourceTimeOf("a.v").getTotalMilliSeconds(), TimeVar().getTotalMilliSeconds());

  subscription->connected(nullptr);
  BridgeUnderTest::sendQueuedUpdates();
  // The reconnection is a second group clearing the invalid bits of a and c; b, still without a
  // value, stays invalid.
  ASSERT_TRUE(dispatchUntil([&] { return counter.hotLinks == 2; }));
  EXPECT_EQ(stateOf("a.v"), "7 true true false");
  EXPECT_EQ(stateOf("b.v"), "0 false false true");
  EXPECT_EQ(stateOf("c.v"), "\"x\" true true false");
  EXPECT_TRUE(subscription->isConnectedToPublication());
}

TEST_F(CzorSubscriptionTest, milliSecondsBecomeSecondsAndMilliSecondsOfTheSourceTime) {
  mapThree();
  struct Case {
    long long nanoSeconds;
    long long seconds;
    int milliSeconds;
  };
  // 1234567891999999 ns truncates to 1234567891 ms, so 891 ms, not rounded up; 2000 ms gives 2 s
  // and 0 ms.
  for (const Case& c : {Case{1234567891LL * 1000000, 1234567, 891}, Case{1234567891999999LL, 1234567, 891},
                        Case{2000LL * 1000000, 2, 0}}) {
    auto d = data(ZorQuality::Good);
    d->setTimestamp(ZorTimestamp(c.nanoSeconds));
    deliver(*d);
    EXPECT_EQ(sourceTimeOf("a.v").getSeconds(), c.seconds) << c.nanoSeconds;
    EXPECT_EQ(sourceTimeOf("a.v").getMilliSeconds(), c.milliSeconds) << c.nanoSeconds;
  }
}

TEST_F(CzorSubscriptionTest, aDpeBeingResolvedFailsTheDataObjectWhichIsAskedForAgainAndIsSkippedByConnectionChanges) {
  mapThree();
  deliver(*data(ZorQuality::Good));
  // b's address turns bad; its resolution leaves it invalid under the subscription's lock
  setAttribute("b.v:_address.._drv_ident", TextVar("OPC"));
  reports.clear();
  // wrappers[1] is b, since mapThree maps a, b, c in order; its failure reports are cleared.
  EXPECT_FALSE(wrappers[1]->revalidateDPE());
  reports.clear();

  setAttribute("a.v", IntegerVar(0));
  reports.clear();
  // The message meets b invalid: the handler throws, the report names the publication and nothing
  // of the list is sent.
  deliver(*data(ZorQuality::Good));
  EXPECT_EQ(reports.take(), "ERROR: CzorSubscription 124 Execption thrown in handler for pub Lonely\n");
  EXPECT_EQ(valueOf("a.v:_original.._value"), "0");  // the whole list was dropped
  EXPECT_TRUE(subscription->mustGetLastPubValue());   // and is asked for again after the update

  reports.clear();
  // Invalid bits go to a and c; b is passed over without a report and keeps the false its last
  // good value left.
  subscription->disconnected(nullptr, const_cast<char*>("gone"));
  BridgeUnderTest::sendQueuedUpdates();
  EXPECT_EQ(reports.take(), "");
  EXPECT_EQ(valueOf("a.v:_original.._exp_inv"), "true");
  EXPECT_EQ(valueOf("b.v:_original.._exp_inv"), "false");  // skipped
  EXPECT_EQ(valueOf("c.v:_original.._exp_inv"), "true");
}

// Each message's list is written over the previous message's: a mapping gone or added in between
// leaves nothing of the old list behind and misses nothing of the new one.
TEST_F(CzorSubscriptionTest, aMessageAfterTheMappingsChangedWritesExactlyTheMappedDpes) {
  mapThree();
  deliver(*data(ZorQuality::Good));
  ASSERT_EQ(stateOf("a.v"), "7 true true false");

  // States after a Good message and after the resets below, indexed a, b, c.
  const std::string written[] = {"7 true true false", "2.5 true true false", "\"x\" true true false"};
  const std::string untouched[] = {"0 false false false", "0 false false false", "\"\" false false false"};
  struct Step {
    const char* what;
    std::vector<const char*> gone, added;  // mappings destroyed and made before the message
    const char* mapped;                     // which of a, b, c are mapped then
  };
  const Step steps[] = {
      {"the last one gone", {"c"}, {}, "ab"},
      {"the first one gone", {"a"}, {}, "b"},
      {"one added", {}, {"c"}, "bc"},
      {"none changed", {}, {}, "bc"},
      {"all gone", {"b", "c"}, {}, ""},
  };
  for (const Step& step : steps) {
    for (const char* dpe : step.gone) {
      // A fresh wrapper of the same name removes the mapping, since mappings are found by DPE
      // name.
      CdpeWrapper byName(std::string(dpe) + ".v");
      subscription->destroyMapping(byName);
    }
    for (const char* dpe : step.added) mapped(dpe, dpe);
    // Sent before the resets, so what the mapping changes queued cannot land on top of them.
    BridgeUnderTest::sendQueuedUpdates();
    // All values and bits are reset, so any DPE the message writes differs from an untouched one.
    setAttribute("a.v", IntegerVar(0));
    setAttribute("b.v", FloatVar(0));
    setAttribute("c.v", TextVar(""));
    for (const char* dpe : {"a.v", "b.v", "c.v"})
      for (const char* bit : {":_original.._userbit1", ":_original.._userbit2", ":_original.._exp_inv"})
        setAttribute(dpe + std::string(bit), BitVar(false));
    deliver(*data(ZorQuality::Good));
    for (int i = 0; i < 3; ++i) {
      const char dpe[] = {static_cast<char>('a' + i), 0};
      const bool isMapped = std::string(step.mapped).find(dpe) != std::string::npos;
      EXPECT_EQ(stateOf(std::string(dpe) + ".v"), isMapped ? written[i] : untouched[i]) << step.what << ": " << dpe;
    }
  }
}

// A burst leaves as many updates as were queued at once; they serve the next messages, until a
// message after a quiet time frees all but a few of them.
TEST_F(CzorSubscriptionTest, aBurstsUpdatesAreKeptForTheNextMessagesUntilAQuietTime) {
  mapThree();
  // Fifty messages are handled before any send, so fifty lists are queued at once; the last,
  // stamped 1049 ms, is what a.v shows.
  constexpr int kBurst = 50;
  for (int n = 0; n < kBurst; ++n) subscription->handleMessage(nullptr, *data(ZorQuality::Good, 1000 + n));
  BridgeUnderTest::sendQueuedUpdates();
  EXPECT_EQ(stateOf("a.v"), "7 true true false");
  EXPECT_EQ(sourceTimeOf("a.v").getMilliSeconds(), 49);
  // All fifty lists are kept as spares after the send.
  EXPECT_EQ(subscription->sparesHeld(), static_cast<std::size_t>(kBurst));
  deliver(*data(ZorQuality::Good, 3000));
  EXPECT_EQ(subscription->sparesHeld(), static_cast<std::size_t>(kBurst));  // one taken, one back

  // Sleeping past kQuietBeforeTrim makes the next message follow a quiet time, which trims the
  // spares to kKeptAfterQuiet while still writing 4000 ms as 4 s.
  std::this_thread::sleep_for(CzorSubscription::kQuietBeforeTrim + std::chrono::milliseconds(100));
  deliver(*data(ZorQuality::Good, 4000));
  EXPECT_EQ(subscription->sparesHeld(), CzorSubscription::kKeptAfterQuiet);
  EXPECT_EQ(sourceTimeOf("a.v").getSeconds(), 4);
}

TEST_F(CzorSubscriptionTest, mappingsAreMadeAndDestroyedByDpeName) {
  reports.clear();
  CdpeWrapper& a = mapped("a", "a");
  CdpeWrapper& b = mapped("b", "b");
  EXPECT_EQ(a.getMapping()->getTagName(), std::string("a"));
  EXPECT_EQ(&a.getMapping()->getSubscription(), subscription.get());

  CdpeWrapper stranger("c.v");
  subscription->destroyMapping(stranger);  // no mapping of c: nothing changes
  EXPECT_EQ(subscription->getNumberOfMappings(), 2);
  // A second wrapper object for a.v removes the mapping of a: the lookup goes by name, not by
  // object.
  CdpeWrapper sameName("a.v");
  subscription->destroyMapping(sameName);
  EXPECT_EQ(subscription->getNumberOfMappings(), 1);
  EXPECT_EQ(a.getMapping(), nullptr);
  EXPECT_NE(b.getMapping(), nullptr);

  CdpeWrapper unresolved("c.v");
  // An unresolved wrapper cannot be mapped: createMapping throws and the count stays at one.
  EXPECT_THROW(subscription->createMapping("c", "Lonely\x1A" "c", unresolved), CdepException);
  EXPECT_EQ(subscription->getNumberOfMappings(), 1);
  subscription.reset();
  EXPECT_EQ(b.getMapping(), nullptr);
  // stranger, sameName and unresolved still exist here, so the report shows their creations only;
  // the failed mapping of c left no line.
  EXPECT_EQ(reports.take(),
            "Created DPEWrapper for DPE a.v\nCreated client mapping between DPE a.v and publication Lonely\x1A" "a\n"
            "Created DPEWrapper for DPE b.v\nCreated client mapping between DPE b.v and publication Lonely\x1A" "b\n"
            "Created DPEWrapper for DPE c.v\n"
            "Created DPEWrapper for DPE a.v\n"
            "Destroyed client mapping between DPE a.v and publication Lonely\x1A" "a\n"
            "Created DPEWrapper for DPE c.v\n"
            "Destroyed client mapping between DPE b.v and publication Lonely\x1A" "b\n"
            "Destroyed subscription to Lonely\n");
}

TEST_F(CzorSubscriptionTest, aMappingMadeWhileThePublicationIsNotConnectedSetsOnlyItsInvalidBit) {
  struct Case {
    const char* dpe;
    bool connectedFirst;
    const char* state;  // value, user bits, invalid bit afterwards
  };
  const Case cases[] = {
      {"a", false, "5 true false true"},   // nothing vouches for the 5: invalid, value and bits kept
      {"b", true, "5 true false false"},   // connected: its value (or a resend) brings the bit
  };
  // The subscription carries over between cases, so the unconnected case must come first.
  for (const Case& c : cases) {
    const std::string dpe = std::string(c.dpe) + ".v";
    // Value, first user bit and a cleared invalid bit are preset so the mapping's effect on each
    // shows.
    setAttribute(dpe, IntegerVar(5));
    setAttribute(dpe + ":_original.._userbit1", BitVar(true));
    setAttribute(dpe + ":_original.._exp_inv", BitVar(false));
    if (c.connectedFirst) subscription->connected(nullptr);
    BridgeUnderTest::sendQueuedUpdates();
    mapped(c.dpe, c.dpe);
    BridgeUnderTest::sendQueuedUpdates();
    EXPECT_EQ(stateOf(dpe), c.state) << c.dpe;
  }
}

TEST_F(CzorSubscriptionTest, aConnectedPublicationSilentForTheStaleTimeSetsItsDpesInvalidOnceUntilItsNextValue) {
  using std::chrono::milliseconds;
  mapThree();
  deliver(*data(ZorQuality::Good));
  // Taken after the delivery, so heard plus an offset is at least that long after the subscription
  // last heard.
  const auto heard = std::chrono::steady_clock::now();
  EXPECT_EQ(stateOf("a.v"), "7 true true false");

  reports.clear();
  // 500 ms of silence against a 60000 ms stale time: not silent yet.
  EXPECT_FALSE(subscription->markInvalidIfSilent(heard + milliseconds(500), milliseconds(60000)));
  EXPECT_FALSE(subscription->markInvalidIfSilent(heard + milliseconds(120000), milliseconds(0)));  // off
  BridgeUnderTest::sendQueuedUpdates();
  EXPECT_EQ(reports.take(), "");
  EXPECT_EQ(stateOf("a.v"), "7 true true false");

  // 120 s exceeds 60 s: the DPEs are marked invalid and true is returned; a minute later the call
  // returns false, as they are already marked.
  EXPECT_TRUE(subscription->markInvalidIfSilent(heard + milliseconds(120000), milliseconds(60000)));
  EXPECT_FALSE(subscription->markInvalidIfSilent(heard + milliseconds(180000), milliseconds(60000)));  // once
  BridgeUnderTest::sendQueuedUpdates();
  const std::string out = reports.take();
  // Exactly one error, beginning with the silent-publication text.
  EXPECT_EQ(out.rfind("ERROR: CzorSubscription 150 Publication Lonely has delivered nothing for 1", 0), 0u) << out;
  EXPECT_EQ(out.find("ERROR", 1), std::string::npos) << out;
  for (const char* dpe : {"a.v", "c.v"}) EXPECT_EQ(valueOf(std::string(dpe) + ":_original.._exp_inv"), "true") << dpe;
  EXPECT_EQ(stateOf("a.v"), "7 true true true");
  // A DPE mapped meanwhile is invalid too.
  mapped("e", "a");
  BridgeUnderTest::sendQueuedUpdates();
  EXPECT_EQ(valueOf("e.v:_original.._exp_inv"), "true");
  reports.clear();

  deliver(*data(ZorQuality::Good));
  // The first message after the silence is reported once and clears the invalid bit of every
  // mapped DPE, e included.
  EXPECT_EQ(reports.take(), "Publication Lonely delivers again\n");
  EXPECT_EQ(stateOf("a.v"), "7 true true false");
  EXPECT_EQ(stateOf("e.v"), "7 true true false");

  // Not connected: silence is the disconnection's business.
  subscription->disconnected(nullptr, const_cast<char*>("gone"));
  // After a disconnection, even 120 s of silence marks nothing.
  EXPECT_FALSE(subscription->markInvalidIfSilent(std::chrono::steady_clock::now() + milliseconds(120000),
                                                 milliseconds(60000)));
}

}  // namespace
