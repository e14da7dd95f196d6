// A Zor library whose publish throws: the send is reported where it was made, on the main thread for
// an unbuffered group and on the update thread for a buffered one, and both go on with the next change.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "publish/tests/PublishTestSupport.h"
#include "publish/zorPubGroup.h"

namespace {

// A publication whose publish throws while `failing` is set; otherwise it passes to the real one.
class FlakyPublication : public ZorPublication {
 public:
  explicit FlakyPublication(ZorPublication* theReal) : real(theReal) {}
  const char* getPublicationName() override { return real->getPublicationName(); }
  void publish(ZorData& data, const ZorTimestamp& timestamp) override {
    if (failing) throw ZorException("broker refused the message");
    real->publish(data, timestamp);
  }
  void markInvalid(const char* reason) override { real->markInvalid(reason); }
  void publishWithQuality(ZorData& data, const ZorTimestamp& timestamp, int quality, const char* reason) override {
    real->publishWithQuality(data, timestamp, quality, reason);
  }
  ~FlakyPublication() override = default;

  ZorPublication* const real;
  static std::atomic<bool> failing;
};
std::atomic<bool> FlakyPublication::failing{false};

// The bridge's factory, with flaky publications.
class FlakyFactory : public ZorFactory {
 public:
  explicit FlakyFactory(ZorFactory* theReal) : real(theReal) {}
  ~FlakyFactory() override { delete real; }
  ZorSubscription* createSubscription(const char* publication, ZorSubscriptionListener* listener) override {
    return real->createSubscription(publication, listener);
  }
  ZorPublication* createPublication(const char* publication, ZorPublicationErrorHandler* handler) override {
    return new FlakyPublication(real->createPublication(publication, handler));
  }
  void destroySubscription(ZorSubscription* subscription) override { real->destroySubscription(subscription); }
  void destroyPublication(ZorPublication* publication) override {
    auto* flaky = static_cast<FlakyPublication*>(publication);
    real->destroyPublication(flaky->real);
    delete flaky;
  }
  ZorData* createData() override { return real->createData(); }
  const char* getPublisherName() override { return real->getPublisherName(); }
  const char* getPublisherId() override { return real->getPublisherId(); }
  const char* getBrokerDescription() override { return real->getBrokerDescription(); }
  bool waitConnected(int timeoutMs) override { return real->waitConnected(timeoutMs); }
  unsigned long getConnectionCount() override { return real->getConnectionCount(); }
  bool flush(int timeoutMs) override { return real->flush(timeoutMs); }

 private:
  ZorFactory* const real;
};

class PublishFailureTest : public PublishFixture {
 protected:
  void SetUp() override {
    PublishFixture::SetUp();
    ZorApiShared::zorFactory = new FlakyFactory(ZorApiShared::zorFactory);
  }
  void TearDown() override {
    FlakyPublication::failing = false;
    PublishFixture::TearDown();
  }
  PublicationRecorder& build(const char* name, int bufferTime, const char* dpe) {
    CdpeMappingTuple tuple(dpe, "state");
    CvectorOfdpeMappingTuples tuples{&tuple};
    EXPECT_TRUE(CzorPublicationManager::makePublication(name, bufferTime, tuples));
    PublicationRecorder& recorder = subscribe(name);
    dispatchPending();
    return recorder;
  }
};

struct FailureCase {
  const char* name;
  int bufferTime;
  const char* dpe;
  const char* report;
};

TEST_F(PublishFailureTest, aFailedSendIsReportedAndTheNextChangeIsSent) {
  const FailureCase cases[] = {
      {"Unbuffered", 0, "pump2.state", "ERROR: zorPubGroup 196 Failed to publish Unbuffered: broker refused the message\n"},
      {"Buffered", 20, "pump3.state", "ERROR: zorPubGroup 448 Failed to publish Buffered: broker refused the message\n"},
  };
  int value = 0;
  for (const FailureCase& c : cases) {
    PublicationRecorder& recorder = build(c.name, c.bufferTime, c.dpe);
    reports.clear();
    FlakyPublication::failing = true;
    ++value;
    write(c.dpe, IntegerVar(value), TimeVar(noonSeconds, value));
    // Sent on the main thread inside the dispatch, or by the update thread once no longer queued.
    dispatchPending();
    ASSERT_TRUE(dispatchUntil([&] { return gdelayedPubThread.waitingGroups().empty(); })) << c.name;
    FlakyPublication::failing = false;
    // The group's lock was let go and the thread goes on: the next change is sent.
    ++value;
    write(c.dpe, IntegerVar(value), TimeVar(noonSeconds, value));
    ASSERT_TRUE(dispatchUntil([&] { return recorder.count() >= 1; })) << c.name;
    EXPECT_EQ(reports.take(), c.report);
    Received r = recorder.at(0);
    EXPECT_EQ(r.data.readInt("state"), value) << c.name;
  }
}

}  // namespace
