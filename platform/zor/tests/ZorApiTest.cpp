// The library's behaviour as a user sees it, run on both transports: through a real mosquitto broker
// started for each test (over MQTT 5 and over 3.1.1), and in-process.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "testsupport/MosquittoBroker.h"
#include "ZorInprocBus.h"
#include "ZorNames.h"
#include "ZorSampleData.h"
#include "ZorTestSupport.h"
#include "zor.h"

namespace {

// Test fixture run once per transport named by the parameter: "inproc" uses an in-process bus of
// its own, while "mqtt" and "mqtt311" use a broker started for each test. Every factory, recorder
// and error recorder a test makes is owned here, so tests hold only raw pointers and references
// and never delete anything themselves.
class ZorApi : public ::testing::TestWithParam<std::string> {
 protected:
  // A broker that fails to start ends the test at once, with the broker's log as the message. For
  // inproc the bus is named after the current test, e.g. "inproc:test-x" for test x, so tests
  // never see each other's publications.
  void SetUp() override {
    if (GetParam() != "inproc") {
      broker_ = std::make_unique<MosquittoBroker>();
      ASSERT_TRUE(broker_->start()) << broker_->log();
      // mqtt311: without MQTT 5's "no local", own messages come back from the broker.
      url_ = broker_->url() + (GetParam() == "mqtt311" ? "?protocol=3.1.1" : "");
    } else {
      bus_ = std::string("test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
      url_ = "inproc:" + bus_;
    }
  }
  // Factories go first, newest first, and only then the broker stops, so each factory still finds
  // its broker while it shuts down (subscribers elsewhere see its publishers stop).
  void TearDown() override {
    while (!factories_.empty()) factories_.pop_back();
    if (broker_) broker_->stop();
  }

  // The factory connects to the test's transport and is kept for teardown. The connection wait is
  // an EXPECT, not an ASSERT: after 10 s without connection the test is marked failed but goes on
  // with the factory.
  ZorFactory* make(const char* name) {
    factories_.emplace_back(Zor::create(name, url_.c_str()));
    EXPECT_TRUE(factories_.back()->waitConnected(10000));
    return factories_.back().get();
  }
  // Destroys one factory early, which its subscribers elsewhere see as its publisher stopping; a
  // pointer not made by make() leaves the list unchanged.
  void drop(ZorFactory* f) {
    for (auto it = factories_.begin(); it != factories_.end(); ++it) {
      if (it->get() == f) {
        factories_.erase(it);
        return;
      }
    }
  }
  // Listeners outlive the factories: they are destroyed after them.
  ZorRecorder& recorder() { return recorders_.emplace_back(); }
  // Both recorder lists are deques because emplace_back on a deque keeps references to earlier
  // elements valid, and tests hold on to the references these two return.
  ZorErrorRecorder& errorRecorder() { return errorRecorders_.emplace_back(); }

  // Puts raw bytes on a publication's topic, as any other client of the broker could.
  void inject(const std::string& publication, const std::string& bytes, bool retain = false) {
    // In-process, the bytes go straight onto the test's bus with no factory involved; `retain`
    // plays no part on this path.
    if (GetParam() == "inproc") {
      ZorInprocBus::get(bus_).publish(publication, ZorPayload::copyOf(bytes));
      return;
    }
    // Over MQTT a separate plain client connects to the test broker and publishes at QoS 1, then
    // pumps its loop until the publish callback sets `acked`, so the bytes are at the broker
    // before inject returns. An ASSERT here leaves only inject, not the calling test.
    mosquitto_lib_init();
    mosquitto* m = mosquitto_new(nullptr, true, nullptr);
    ASSERT_EQ(mosquitto_connect(m, "127.0.0.1", broker_->port(), 10), MOSQ_ERR_SUCCESS);
    int mid = 0;
    bool acked = false;
    mosquitto_user_data_set(m, &acked);
    // The lambda captures nothing, so it converts to the C callback pointer; the user data it
    // receives is &acked, set just above.
    mosquitto_publish_callback_set(m, [](mosquitto*, void* flag, int) { *static_cast<bool*>(flag) = true; });
    ASSERT_EQ(mosquitto_publish(m, &mid, ZorNames::dataTopic(publication).c_str(), static_cast<int>(bytes.size()),
                                bytes.data(), 1, retain),
              MOSQ_ERR_SUCCESS);
    // 100 rounds of at most 100 ms each.
    for (int i = 0; i < 100 && !acked; ++i) mosquitto_loop(m, 100, 1);  // bounded: at most 10 s
    EXPECT_TRUE(acked);
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
  }

  static ZorTimestamp stamp(int64_t nanos) { return ZorTimestamp(nanos); }
  // Each call publishes a fresh data object with one int field, stamped 1000 ns plus the value:
  // value 5 goes out at 1005.
  static void publishInt(ZorPublication* p, int value, const char* tag = "value") {
    ZorData d;
    d.writeInt(value, tag);
    p->publish(d, ZorTimestamp(1000 + value));
  }
  // Collects, in arrival order, the named field of every Data record that has it as an int;
  // records without it, such as the field-less quality -1 announcement, are skipped.
  static std::vector<int> intValues(ZorRecorder& r, const char* tag = "value") {
    std::vector<int> v;
    for (auto& rec : r.records()) {
      if (rec.kind == ZorRecord::Data && rec.data.getFieldType(tag) == ZorFieldType::Int) {
        v.push_back(rec.data.readInt(tag));
      }
    }
    return v;
  }
  // The records are const here, so const_cast is what lets getQuality be called on them.
  static bool hasQuality(const std::vector<ZorRecord>& records, int quality) {
    for (const auto& rec : records) {
      if (rec.kind == ZorRecord::Data && const_cast<ZorData&>(rec.data).getQuality() == quality) return true;
    }
    return false;
  }

  // The broker given to Zor::create in place of ZOR_BROKER; bus_ stays empty for the broker
  // transports.
  std::string url_;
  std::string bus_;
  std::unique_ptr<MosquittoBroker> broker_;
  // Declared before factories_, so even without TearDown the factories are destroyed before the
  // recorders that serve as their listeners.
  std::deque<ZorRecorder> recorders_;
  std::deque<ZorErrorRecorder> errorRecorders_;
  std::vector<std::unique_ptr<ZorFactory>> factories_;
};

// The subscription comes first, so its first Data record can be the quality -1 announcement;
// waiting for quality 1 and checking only quality-1 records skips it.
TEST_P(ZorApi, everyFieldTypeAndArrayTravelsWithQualityTimeAndPublisher) {
  ZorFactory* pubs = make("publisher");
  ZorFactory* subs = make("subscriber");
  ZorRecorder& r = recorder();
  subs->createSubscription("plant/every type", &r);
  ZorPublication* p = pubs->createPublication("plant/every type", nullptr);
  EXPECT_STREQ(p->getPublicationName(), "plant/every type");
  ZorData d;
  fillEveryType(d);
  // A stamp with all nine nanosecond digits set checks that the time travels at full resolution.
  p->publish(d, stamp(1700000000123456789));
  ASSERT_TRUE(r.waitFor([](auto& recs) { return hasQuality(recs, 1); })) << r.kinds();
  for (auto& rec : r.records()) {
    if (rec.kind != ZorRecord::Data || rec.data.getQuality() != 1) continue;
    expectEveryType(rec.data);
    EXPECT_EQ(rec.data.getTimestamp().getAsNanos(), 1700000000123456789);
    // The data carries the factory's unique publisher id, not the name "publisher" given to
    // make().
    EXPECT_STREQ(rec.data.getPublisher(), pubs->getPublisherId());
    EXPECT_STREQ(rec.data.getReason(), "");
  }
}

// The publication exists before the subscription and is never published: the subscriber must get
// exactly one Connected and a quality -1 record, and every Data record must have no fields.
TEST_P(ZorApi, publicationWithoutValueArrivesAsQualityMinusOneAndConnected) {
  ZorFactory* pubs = make("publisher");
  ZorFactory* subs = make("subscriber");
  ZorRecorder& r = recorder();
  pubs->createPublication("empty", nullptr);
  subs->createSubscription("empty", &r);
  ASSERT_TRUE(r.waitFor([](auto& recs) { return ZorRecorder::count(recs, ZorRecord::Connected) == 1 && hasQuality(recs, -1); }))
      << r.kinds();
  for (auto& rec : r.records()) {
    if (rec.kind == ZorRecord::Data) {
      EXPECT_EQ(rec.data.getFieldCount(), 0);
    }
  }
}

// Both values are published and flushed before the subscribing factory exists, so the retained
// value is the only way one can reach it; the loop checks the older value 1 never arrives.
TEST_P(ZorApi, lateSubscriberGetsTheRetainedValueAndResendRepeatsIt) {
  ZorFactory* pubs = make("publisher");
  ZorPublication* p = pubs->createPublication("retained", nullptr);
  publishInt(p, 1);
  publishInt(p, 5);
  ASSERT_TRUE(pubs->flush(10000));
  ZorFactory* subs = make("subscriber");
  ZorRecorder& r = recorder();
  ZorSubscription* s = subs->createSubscription("retained", &r);
  EXPECT_STREQ(s->getPublicationName(), "retained");
  ASSERT_TRUE(r.waitFor([](auto& recs) { return ZorRecorder::count(recs, ZorRecord::Connected) == 1; })) << r.kinds();
  ASSERT_TRUE(r.waitIntValue("value", 5));
  for (int v : intValues(r)) EXPECT_EQ(v, 5) << "an older value than the latest arrived";
  // The int values counted before requestResend; the resend must add a Data record whose value is
  // again the retained 5.
  const size_t before = intValues(r).size();
  s->requestResend();
  ASSERT_TRUE(r.waitFor([&](auto& recs) { return ZorRecorder::count(recs, ZorRecord::Data) > before; }));
  EXPECT_EQ(intValues(r).back(), 5);
}

// Published in the order 1 (value 7), 0 (markInvalid, keeping the last fields, so value 7 again)
// and 2 (value 8 stamped 99). Qualities 3 and -1 throw and send nothing, so the last three Data
// records must be exactly 1, 0, 2.
TEST_P(ZorApi, markInvalidSendsBadQualityWithReasonAndLastFieldsAndUncertainIsKept) {
  ZorFactory* pubs = make("publisher");
  ZorFactory* subs = make("subscriber");
  ZorRecorder& r = recorder();
  ZorPublication* p = pubs->createPublication("quality", nullptr);
  subs->createSubscription("quality", &r);
  ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 1)) << r.kinds();
  publishInt(p, 7);
  p->markInvalid("3 PVSS dpe's set to invalid");
  ZorData d;
  d.writeInt(8, "value");
  p->publishWithQuality(d, stamp(99), 2);
  EXPECT_THROW(p->publishWithQuality(d, stamp(99), 3), ZorException);
  EXPECT_THROW(p->publishWithQuality(d, stamp(99), -1), ZorException);
  // Messages of one publication arrive in order, so once quality 2 is in, the quality 1 and 0
  // messages before it are in too.
  ASSERT_TRUE(r.waitFor([](auto& recs) { return hasQuality(recs, 2); })) << r.kinds();
  std::vector<int> qualities;
  for (auto& rec : r.records()) {
    if (rec.kind != ZorRecord::Data) continue;
    qualities.push_back(rec.data.getQuality());
    if (rec.data.getQuality() == 0) {
      EXPECT_STREQ(rec.data.getReason(), "3 PVSS dpe's set to invalid");
      EXPECT_EQ(rec.data.readInt("value"), 7);
    }
    if (rec.data.getQuality() == 2) {
      EXPECT_EQ(rec.data.readInt("value"), 8);
      EXPECT_EQ(rec.data.getTimestamp().getAsNanos(), 99);
    }
  }
  ASSERT_GE(qualities.size(), 3u);
  EXPECT_EQ(std::vector<int>(qualities.end() - 3, qualities.end()), (std::vector<int>{1, 0, 2}));
}

// Comparing the whole list with 0..2999 after the last value is in shows that nothing was lost,
// repeated or reordered; the wait allows 30 s.
TEST_P(ZorApi, messagesOfOnePublicationArriveInPublishOrder) {
  ZorFactory* pubs = make("publisher");
  ZorFactory* subs = make("subscriber");
  ZorRecorder& r = recorder();
  subs->createSubscription("ordered", &r);
  ZorPublication* p = pubs->createPublication("ordered", nullptr);
  ASSERT_TRUE(r.waitFor([](auto& recs) { return ZorRecorder::count(recs, ZorRecord::Connected) == 1; })) << r.kinds();
  const int n = 3000;
  for (int i = 0; i < n; ++i) publishInt(p, i);
  ASSERT_TRUE(r.waitIntValue("value", n - 1, 30000));
  std::vector<int> got = intValues(r);
  ASSERT_EQ(got.size(), static_cast<size_t>(n)) << "messages lost or repeated";
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(got[i], i);
  }
}

// The listener blocks on the first good value until all 5000 are published and flushed, so the
// rest must wait in memory and still all arrive, in order.
TEST_P(ZorApi, slowSubscriberLosesNothingAndEndsOnTheLatestValue) {
  ZorFactory* pubs = make("publisher");
  ZorFactory* subs = make("subscriber");
  ZorRecorder& r = recorder();
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool open = false;
  // The listener holds the first value until everything has been published.
  r.onMessage = [&](ZorSubscription*, ZorData& d) {
    // The quality -1 announcement passes at once; only real values wait at the gate, and at most
    // 30 s each so a failure cannot hang the test.
    if (d.getQuality() != 1) return;
    std::unique_lock<std::mutex> lock(gateMutex);
    gateChanged.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
  };
  ZorPublication* p = pubs->createPublication("slow", nullptr);
  subs->createSubscription("slow", &r);
  ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 1)) << r.kinds();
  const int n = 5000;
  for (int i = 0; i < n; ++i) publishInt(p, i);
  // Everything is handed over while the listener is still blocked, so the backlog has really built
  // up before the gate opens.
  ASSERT_TRUE(pubs->flush(20000));
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    open = true;
    gateChanged.notify_all();
  }
  ASSERT_TRUE(r.waitIntValue("value", n - 1, 30000));
  std::vector<int> got = intValues(r);
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(got.back(), n - 1);
}

// One factory both publishes and subscribes: the subscription gets the retained 3 and the live 4,
// with a single Connected.
TEST_P(ZorApi, subscriberInThePublishingFactorySeesItsOwnPublication) {
  ZorFactory* f = make("both");
  ZorPublication* p = f->createPublication("own", nullptr);
  publishInt(p, 3);
  ZorRecorder& r = recorder();
  f->createSubscription("own", &r);
  ASSERT_TRUE(r.waitIntValue("value", 3));
  publishInt(p, 4);
  ASSERT_TRUE(r.waitIntValue("value", 4));
  EXPECT_EQ(ZorRecorder::count(r.records(), ZorRecord::Connected), 1u);
}

// Each of the 20 own values must reach the own subscription exactly once, on every transport,
// including mqtt311, where the broker sends own messages back.
TEST_P(ZorApi, ownMessagesReachTheFactorysSubscriptionsExactlyOnce) {
  ZorFactory* f = make("both");
  ZorRecorder& own = recorder();
  ZorRecorder& fence = recorder();
  f->createSubscription("own", &own);
  f->createSubscription("fence", &fence);
  ZorPublication* p = f->createPublication("own", nullptr);
  constexpr int values = 20;
  for (int v = 1; v <= values; ++v) publishInt(p, v);
  ASSERT_TRUE(f->flush(10000));
  // The broker sends one connection its messages in order: whatever of ours it sends back comes
  // before this message of another publisher.
  ZorPublication* other = make("other")->createPublication("fence", nullptr);
  publishInt(other, 1);
  ASSERT_TRUE(fence.waitIntValue("value", 1));
  std::vector<int> seen;
  for (const ZorRecord& r : own.records()) {
    // A copy, because readInt and getQuality are called on a non-const data object here.
    ZorData d = r.data;
    if (r.kind == ZorRecord::Data && d.getQuality() == 1) seen.push_back(d.readInt("value"));
  }
  std::vector<int> expected;
  for (int v = 1; v <= values; ++v) expected.push_back(v);
  EXPECT_EQ(seen, expected) << own.kinds();
}

// Destroying one publication disconnects only its subscriber, with reason "publication destroyed";
// ending the whole factory disconnects the other with "publisher <id> stopped".
TEST_P(ZorApi, destroyedPublicationAndVanishedPublisherGiveDisconnected) {
  ZorFactory* pubs = make("publisher");
  ZorFactory* subs = make("subscriber");
  ZorRecorder& a = recorder();
  ZorRecorder& b = recorder();
  subs->createSubscription("first", &a);
  subs->createSubscription("second", &b);
  ZorPublication* p1 = pubs->createPublication("first", nullptr);
  ZorPublication* p2 = pubs->createPublication("second", nullptr);
  // Copied while the factory exists, because drop destroys it before the reason is checked.
  const std::string pubsId = pubs->getPublisherId();
  publishInt(p1, 1);
  publishInt(p2, 2);
  ASSERT_TRUE(a.waitIntValue("value", 1));
  ASSERT_TRUE(b.waitIntValue("value", 2));
  ASSERT_TRUE(a.waitCount(ZorRecord::Connected, 1)) << a.kinds();
  ASSERT_TRUE(b.waitCount(ZorRecord::Connected, 1)) << b.kinds();
  pubs->destroyPublication(p1);
  ASSERT_TRUE(a.waitCount(ZorRecord::Disconnected, 1)) << a.kinds();
  EXPECT_EQ(a.records().back().reason, "publication destroyed");
  drop(pubs);  // the publisher ends on purpose
  ASSERT_TRUE(b.waitCount(ZorRecord::Disconnected, 1)) << b.kinds();
  EXPECT_EQ(b.records().back().reason, std::string("publisher ") + pubsId + " stopped");
}

// On its first good value, a's listener subscribes b to the other publication and destroys its own
// subscription; witness, on the same publication, shows when value 2 has been delivered, by which
// time a must still have only value 1.
TEST_P(ZorApi, listenerMaySubscribeAndUnsubscribeFromInsideItsCallback) {
  ZorFactory* pubs = make("publisher");
  ZorFactory* subs = make("subscriber");
  ZorPublication* first = pubs->createPublication("first", nullptr);
  ZorPublication* second = pubs->createPublication("second", nullptr);
  ZorRecorder& a = recorder();
  ZorRecorder& b = recorder();
  ZorRecorder& witness = recorder();
  a.onMessage = [&](ZorSubscription* self, ZorData& d) {
    if (d.getQuality() != 1) return;
    subs->createSubscription("second", &b);
    subs->destroySubscription(self);
    self->getPublicationName();  // still usable until the callback returns
  };
  subs->createSubscription("first", &a);
  subs->createSubscription("first", &witness);
  publishInt(first, 1);
  ASSERT_TRUE(witness.waitIntValue("value", 1));
  publishInt(second, 10);
  ASSERT_TRUE(b.waitIntValue("value", 10));
  publishInt(first, 2);
  ASSERT_TRUE(witness.waitIntValue("value", 2));
  EXPECT_EQ(intValues(a), std::vector<int>{1}) << "a destroyed subscription was still called";
}

// After destroySubscription returns, r must get no further call; destroying it again and
// destroying null are both ignored.
TEST_P(ZorApi, destroySubscriptionWaitsForARunningCallbackAndStopsDelivery) {
  ZorFactory* pubs = make("publisher");
  ZorFactory* subs = make("subscriber");
  ZorPublication* p = pubs->createPublication("busy", nullptr);
  ZorRecorder& r = recorder();
  ZorSubscription* s = subs->createSubscription("busy", &r);
  publishInt(p, 1);
  ASSERT_TRUE(r.waitIntValue("value", 1));
  subs->destroySubscription(s);
  subs->destroySubscription(s);  // a second time is ignored
  subs->destroySubscription(nullptr);
  const size_t seen = r.records().size();
  ZorRecorder& witness = recorder();
  // The new subscription gets value 2, so the publication was delivered after the destroy, and r's
  // record count must not have moved.
  subs->createSubscription("busy", &witness);
  publishInt(p, 2);
  ASSERT_TRUE(witness.waitIntValue("value", 2));
  EXPECT_EQ(r.records().size(), seen);
}

TEST_P(ZorApi, namesTheTransportCannotCarryAreRefused) {
  ZorFactory* f = make("names");
  ZorRecorder& r = recorder();
  // Each name breaks one rule: empty, '+', '#', a control byte, and a byte that is not UTF-8;
  // subscribing and publishing must both refuse it.
  for (const char* name : {"", "a/+/b", "a/#", "bad\x01", "\xff"}) {
    EXPECT_THROW(f->createSubscription(name, &r), ZorException) << name;
    EXPECT_THROW(f->createPublication(name, nullptr), ZorException) << name;
  }
  EXPECT_THROW(f->createSubscription(nullptr, &r), ZorException);
  EXPECT_THROW(f->createSubscription("ok", nullptr), ZorException);
  // The same name twice in one factory is refused; across factories it is allowed and reported
  // instead.
  f->createPublication("twice", nullptr);
  EXPECT_THROW(f->createPublication("twice", nullptr), ZorException);
}

// The earlier publisher's announcement is flushed before the later one exists; then each handler
// gets one report naming the other's publisher id.
TEST_P(ZorApi, secondPublisherOfANameIsReportedToBothAndWithoutHandlerOnStandardError) {
  ZorFactory* earlier = make("earlier");
  ZorErrorRecorder& earlierErrors = errorRecorder();
  earlier->createPublication("contested", &earlierErrors);
  ASSERT_TRUE(earlier->flush(10000));
  ZorFactory* later = make("later");
  ZorErrorRecorder& laterErrors = errorRecorder();
  later->createPublication("contested", &laterErrors);
  ASSERT_TRUE(laterErrors.waitCount(1));
  ASSERT_TRUE(earlierErrors.waitCount(1));
  EXPECT_NE(laterErrors.messages()[0].find(earlier->getPublisherId()), std::string::npos) << laterErrors.messages()[0];
  EXPECT_NE(earlierErrors.messages()[0].find(later->getPublisherId()), std::string::npos) << earlierErrors.messages()[0];

  // From here on standard error is captured, so the third publisher's handler-less report can be
  // looked for.
  StderrCapture capture;
  ZorFactory* third = make("third");
  third->createPublication("contested", nullptr);
  const std::string expected = std::string("publication 'contested' is also published by ");
  // Both others now report the third, and the third, without a handler, says so on standard error
  // (after, perhaps, restoring its value while the others' liveness was not known yet).
  ASSERT_TRUE(laterErrors.waitCount(2));
  ASSERT_TRUE(earlierErrors.waitCount(2));
  // Each phrase is waited for up to 10 s; the report must contain " (no error handler)" and name
  // the contested publication.
  const bool said = capture.waitFor(" (no error handler)", std::chrono::seconds(10)) && capture.waitFor(expected, std::chrono::seconds(10));
  const std::string err = capture.text();
  EXPECT_TRUE(said) << err;
  EXPECT_NE(err.find(expected), std::string::npos) << err;
}

// Two factories publish the same name in turn; the subscriber stays connected while either
// publisher lives and disconnects only when the latest one stops.
TEST_P(ZorApi, alternatingPublishersKeepTheSubscriberConnectedUntilTheLastOneStops) {
  ZorFactory* a = make("alpha");
  ZorFactory* b = make("beta");
  ZorFactory* subs = make("subscriber");
  ZorErrorRecorder& errorsA = errorRecorder();
  ZorErrorRecorder& errorsB = errorRecorder();
  ZorPublication* pa = a->createPublication("shared", &errorsA);
  ZorPublication* pb = b->createPublication("shared", &errorsB);
  // Both announcements are in before anything is published, so none overtakes a value.
  ASSERT_TRUE(a->flush(10000));
  ASSERT_TRUE(b->flush(10000));
  ZorRecorder& r = recorder();
  subs->createSubscription("shared", &r);
  ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 1)) << r.kinds();
  for (int i = 1; i <= 10; ++i) {
    // Odd values go through alpha, even through beta, so value 10 leaves beta as the latest
    // publisher.
    publishInt(i % 2 ? pa : pb, i);
    ASSERT_TRUE(r.waitIntValue("value", i)) << r.kinds();
  }
  const std::string betaId = b->getPublisherId();
  drop(a);  // the latest publisher is beta; alpha ends on purpose
  publishInt(pb, 11);
  ASSERT_TRUE(r.waitIntValue("value", 11)) << r.kinds();
  publishInt(pb, 12);
  ASSERT_TRUE(r.waitIntValue("value", 12)) << r.kinds();
  // Alpha ending must not disconnect the subscriber or make it connect a second time, since beta
  // is alive and still publishing.
  EXPECT_EQ(ZorRecorder::count(r.records(), ZorRecord::Disconnected), 0u) << r.kinds();
  EXPECT_EQ(ZorRecorder::count(r.records(), ZorRecord::Connected), 1u) << r.kinds();
  drop(b);
  ASSERT_TRUE(r.waitCount(ZorRecord::Disconnected, 1)) << r.kinds();
  EXPECT_EQ(r.records().back().reason, "publisher " + betaId + " stopped");
}

// Foreign bytes left retained on the topic reach the witness as an Exception record; the late
// subscriber still ends on 7, so the publisher must have put its own value back in the retained
// place.
TEST_P(ZorApi, publisherTakesItsRetainedPlaceBackFromForeignMessages) {
  ZorFactory* pubs = make("publisher");
  ZorPublication* p = pubs->createPublication("held", nullptr);
  ZorRecorder& witness = recorder();
  make("witness")->createSubscription("held", &witness);
  publishInt(p, 7);
  ASSERT_TRUE(witness.waitIntValue("value", 7));
  // Bytes of some other client, retained on the publication's topic.
  inject("held", "not a zor message", true);
  ASSERT_TRUE(witness.waitCount(ZorRecord::Exception, 1)) << witness.kinds();
  ZorRecorder& late = recorder();
  make("late")->createSubscription("held", &late);
  EXPECT_TRUE(late.waitIntValue("value", 7)) << late.kinds();

  // The last message of another publisher that has gone.
  ZorFactory* other = make("other");
  ZorPublication* q = other->createPublication("held", nullptr);
  publishInt(q, 99);
  ASSERT_TRUE(witness.waitIntValue("value", 99));
  // Flushed, so value 99 is at the broker as retained before its publisher goes away.
  ASSERT_TRUE(other->flush(10000));
  drop(other);
  ZorRecorder& later = recorder();
  make("later")->createSubscription("held", &later);
  // The later subscriber must end on 7 and not on the gone publisher's 99.
  ASSERT_TRUE(later.waitIntValue("value", 7)) << later.kinds();
  EXPECT_EQ(intValues(later).back(), 7) << later.kinds();
}

TEST_P(ZorApi, malformedMessagesAreDroppedAndTheSubscriptionGoesOn) {
  ZorFactory* pubs = make("publisher");
  ZorFactory* subs = make("subscriber");
  ZorRecorder& r = recorder();
  ZorPublication* p = pubs->createPublication("fragile", nullptr);
  subs->createSubscription("fragile", &r);
  ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 1)) << r.kinds();
  publishInt(p, 1);
  ASSERT_TRUE(r.waitIntValue("value", 1));
  // Two payloads that do not parse; each must give one Exception whose text contains "malformed",
  // and the subscription must go on to value 2.
  inject("fragile", "garbage");
  inject("fragile", std::string("Z\x01\x01\x00", 4));
  publishInt(p, 2);
  ASSERT_TRUE(r.waitIntValue("value", 2));
  ASSERT_TRUE(r.waitCount(ZorRecord::Exception, 2)) << r.kinds();
  for (auto& rec : r.records()) {
    if (rec.kind == ZorRecord::Exception) {
      EXPECT_NE(rec.reason.find("malformed"), std::string::npos) << rec.reason;
    }
  }
  // Only good values arrive, in order; the publisher may send its latest again to take the retained
  // place back from the garbage.
  const std::vector<int> values = intValues(r);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front(), 1);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
  // The very last record must be Data with value 2, so no other message arrives after a possible
  // resend of the latest value.
  ASSERT_TRUE(r.waitFor([](const std::vector<ZorRecord>& recs) {
    return !recs.empty() && recs.back().kind == ZorRecord::Data && const_cast<ZorData&>(recs.back().data).readInt("value") == 2;
  }));
}

// The parameter string becomes the suffix of each test's name, e.g. "/mqtt311".
INSTANTIATE_TEST_SUITE_P(Transports, ZorApi, ::testing::Values("inproc", "mqtt", "mqtt311"),
                         [](const auto& info) { return info.param; });

}  // namespace
