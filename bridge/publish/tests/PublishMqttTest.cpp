// A group published through a real mosquitto broker, received by a subscriber of another factory.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <vector>

#include "testsupport/MosquittoBroker.h"
#include "publish/tests/PublishTestSupport.h"
#include "publish/zorPubGroup.h"

namespace {

// Each test starts a real broker, starts the bridge against its URL and waits for the bridge's
// factory to connect. A second factory created with Zor::create does the subscribing, so messages
// really cross the broker.
class PublishMqttTest : public PublishFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker.start()) << broker.log();
    start(publishTestProject, broker.url());
    ASSERT_TRUE(ZorApiShared::zorFactory->waitConnected(10000));
    subscriberFactory.reset(Zor::create("publishTestSubscriber", broker.url().c_str()));
    ASSERT_TRUE(subscriberFactory->waitConnected(10000));
  }
  // The subscription is destroyed through the factory that made it, before that factory is reset;
  // the fixture's teardown comes last.
  void TearDown() override {
    if (subscription) subscriberFactory->destroySubscription(subscription);
    subscriberFactory.reset();
    PublishFixture::TearDown();
  }

  MosquittoBroker broker;
  std::unique_ptr<ZorFactory> subscriberFactory;
  ZorSubscription* subscription = nullptr;
  PublicationRecorder recorder;
};

TEST_F(PublishMqttTest, aGroupIsReceivedOverTheBrokerWithItsFieldsAndTimeStamp) {
  CzorPublicationManager manager;
  DynVar list = configList({"Mqtt|0|pump1.speed|speed|pump2.state|state"});
  manager.updateConfig(&list);
  ASSERT_NE(CzorPublicationManager::findPublication("Mqtt"), nullptr);
  subscription = subscriberFactory->createSubscription("Mqtt", &recorder);
  // The subscription must be current before values are written.
  ASSERT_TRUE(recorder.waitCurrent());

  DpIdValueList both;
  both.appendItem(idOf("pump1.speed:_original.._value"), FloatVar(12.5));
  both.appendItem(idOf("pump2.state:_original.._value"), IntegerVar(3));
  // Both values go in one timed dpSet with a source time of noon plus 250 ms, and the test looks
  // for a Good message carrying both fields.
  Manager::dpSetTimed(TimeVar(noonSeconds, 250), both, Manager::eventId, nullptr, PVSS_TRUE);
  // Over a broker a subscriber may get the current value again when it learns the publisher is alive,
  // so the messages are looked for, not counted.
  Received good;
  // The comma expression copies the matching message into good and makes the lambda return true.
  ASSERT_TRUE(dispatchUntil([&] {
    for (Received& r : recorder.all())
      if (r.quality == ZorQuality::Good) return good = r, true;
    return false;
  }, 10000));
  EXPECT_FLOAT_EQ(good.data.readFloat("speed"), 12.5f);
  EXPECT_EQ(good.data.readInt("state"), 3);
  // The source time in milliseconds, noonSeconds * 1000 + 250, times 1000000 gives nanoseconds.
  EXPECT_EQ(good.timeNs, (noonSeconds * 1000 + 250) * 1000000);

  // Setting the invalid bit on one DPE gives a Bad message whose reason counts one invalid DPE.
  writeWithInvalid("pump2.state", IntegerVar(4), true, TimeVar(noonSeconds, 300));
  EXPECT_TRUE(dispatchUntil([&] {
    for (Received& r : recorder.all())
      if (r.quality == ZorQuality::Bad && r.reason == "1 PVSS dpe's set to invalid") return true;
    return false;
  }, 10000));
}

// The bridge as broker user "zorbridge" under the broker example's access list: its group goes out, a
// client of another user can neither overwrite it nor remove the bridge's liveness marker.
class PublishUnderAccessListTest : public PublishFixture {
 protected:
  void SetUp() override {
    // The broker requires logins for two users, zorbridge and plant, and applies guideAccessList
    // before it starts.
    ASSERT_TRUE(broker.requireLogins({{"zorbridge", "bridge-pw"}, {"plant", "plant-pw"}}));
    broker.useAcl(MosquittoBroker::guideAccessList());
    ASSERT_TRUE(broker.start()) << broker.log();
    // Read by Zor::create only; no thread of a factory runs while they change.
    setenv("ZOR_USERNAME", "zorbridge", 1);
    setenv("ZOR_PASSWORD", "bridge-pw", 1);
    start(publishTestProject, broker.url());
    setenv("ZOR_USERNAME", "plant", 1);
    setenv("ZOR_PASSWORD", "plant-pw", 1);
    subscriberFactory.reset(Zor::create("watcher", broker.url().c_str()));
    forgerFactory.reset(Zor::create("forger", broker.url().c_str()));
    unsetenv("ZOR_USERNAME");
    unsetenv("ZOR_PASSWORD");
    ASSERT_TRUE(ZorApiShared::zorFactory->waitConnected(10000));
    ASSERT_TRUE(subscriberFactory->waitConnected(10000));
    ASSERT_TRUE(forgerFactory->waitConnected(10000));
  }
  void TearDown() override {
    for (ZorSubscription* s : subscriptions) subscriberFactory->destroySubscription(s);
    subscriberFactory.reset();
    forgerFactory.reset();
    PublishFixture::TearDown();
  }
  MosquittoBroker broker;
  std::unique_ptr<ZorFactory> subscriberFactory;
  std::unique_ptr<ZorFactory> forgerFactory;
  std::vector<ZorSubscription*> subscriptions;
  PublicationRecorder recorder;
  PublicationRecorder markerRecorder;
};

// The group's Good message with state 3 must arrive first, so later messages can be checked
// against a known start.
TEST_F(PublishUnderAccessListTest, theBridgesGroupGoesOutAndAnotherUsersForgeryIsRefused) {
  CzorPublicationManager manager;
  DynVar list = configList({"scada/line|0|pump1.speed|speed|pump2.state|state"});
  manager.updateConfig(&list);
  subscriptions.push_back(subscriberFactory->createSubscription("scada/line", &recorder));
  subscriptions.push_back(subscriberFactory->createSubscription("plant/marker", &markerRecorder));
  DpIdValueList both;
  both.appendItem(idOf("pump1.speed:_original.._value"), FloatVar(12.5));
  both.appendItem(idOf("pump2.state:_original.._value"), IntegerVar(3));
  Manager::dpSetTimed(TimeVar(noonSeconds, 250), both, Manager::eventId, nullptr, PVSS_TRUE);
  ASSERT_TRUE(dispatchUntil([&] {
    for (Received& r : recorder.all())
      if (r.quality == ZorQuality::Good && r.data.readInt("state") == 3) return true;
    return false;
  }, 10000));

  // Another user's client publishes the same name (the broker drops it), then its own publication.
  ZorPublication* forged = forgerFactory->createPublication("scada/line", nullptr);
  std::unique_ptr<ZorData> data(forgerFactory->createData());
  data->writeFloat(666.0f, "speed");
  data->writeInt(666, "state");
  ZorTimestamp now;
  now.setCurrentTime();
  forged->publish(*data, now);
  ZorPublication* marker = forgerFactory->createPublication("plant/marker", nullptr);
  marker->publish(*data, now);
  // After the flush, receiving the marker shows that the forger's messages have been sent. By then
  // a forged value let through by the broker would be among what the recorder holds.
  ASSERT_TRUE(forgerFactory->flush(10000));
  ASSERT_TRUE(dispatchUntil([&] { return !markerRecorder.all().empty(); }, 10000));
  // Every message received on the group's name must come from the bridge, so 666 must never appear
  // in state.
  for (Received& r : recorder.all()) EXPECT_NE(r.data.readInt("state"), 666) << "a forged value got through";
}

}  // namespace
