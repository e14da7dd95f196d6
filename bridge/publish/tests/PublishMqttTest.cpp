// A group published through a real mosquitto broker, received by a subscriber of another factory.
#include <gtest/gtest.h>

#include <memory>

#include "MosquittoBroker.h"
#include "publish/tests/PublishTestSupport.h"
#include "publish/zorPubGroup.h"

namespace {

class PublishMqttTest : public PublishFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker.start()) << broker.log();
    start(publishTestProject, broker.url());
    ASSERT_TRUE(ZorApiShared::zorFactory->waitConnected(10000));
    subscriberFactory.reset(Zor::create("publishTestSubscriber", broker.url().c_str()));
    ASSERT_TRUE(subscriberFactory->waitConnected(10000));
  }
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

TEST_F(PublishMqttTest, AGroupIsReceivedOverTheBrokerWithItsFieldsAndTimeStamp) {
  CzorPublicationManager manager;
  DynVar list = configList({"Mqtt|0|pump1.speed|speed|pump2.state|state"});
  manager.updateConfig(&list);
  ASSERT_NE(CzorPublicationManager::findPublication("Mqtt"), nullptr);
  subscription = subscriberFactory->createSubscription("Mqtt", &recorder);
  ASSERT_TRUE(recorder.waitCurrent());

  DpIdValueList both;
  both.appendItem(idOf("pump1.speed:_original.._value"), FloatVar(12.5));
  both.appendItem(idOf("pump2.state:_original.._value"), IntegerVar(3));
  Manager::dpSetTimed(TimeVar(noonSeconds, 250), both, Manager::eventId, nullptr, PVSS_TRUE);
  // Over a broker a subscriber may get the current value again when it learns the publisher is alive,
  // so the messages are looked for, not counted.
  Received good;
  ASSERT_TRUE(dispatchUntil([&] {
    for (Received& r : recorder.all())
      if (r.quality == ZorQuality::Good) return good = r, true;
    return false;
  }, 10000));
  EXPECT_FLOAT_EQ(good.data.readFloat("speed"), 12.5f);
  EXPECT_EQ(good.data.readInt("state"), 3);
  EXPECT_EQ(good.timeNs, (noonSeconds * 1000 + 250) * 1000000);

  writeWithInvalid("pump2.state", IntegerVar(4), true, TimeVar(noonSeconds, 300));
  EXPECT_TRUE(dispatchUntil([&] {
    for (Received& r : recorder.all())
      if (r.quality == ZorQuality::Bad && r.reason == "1 PVSS dpe's set to invalid") return true;
    return false;
  }, 10000));
}

}  // namespace
