// Faults only a real broker shows: a broker that freezes, a message from a client that is no live
// publisher of the publication, and set-up mistakes (files, TLS) that must say what went wrong.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ZorLog.h"
#include "ZorNames.h"
#include "testsupport/MosquittoBroker.h"
#include "ZorTestSupport.h"
#include "ZorWireFormat.h"
#include "zor.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:CRYPTO_zalloc\nleak:CRYPTO_strdup\n"; }

namespace {

const char* const settingVariables[] = {"ZOR_USERNAME",     "ZOR_PASSWORD",    "ZOR_PASSWORD_FILE",
                                        "ZOR_TLS_CAFILE",   "ZOR_TLS_CAPATH",  "ZOR_TLS_CERTFILE",
                                        "ZOR_TLS_KEYFILE",  "ZOR_KEEPALIVE",   "ZOR_MAX_MESSAGE_BYTES"};

// setenv is not thread-safe: every test here sets the environment only while no factory of this
// process runs.
void clearSettings() {
  for (const char* v : settingVariables) unsetenv(v);
}

class ZorFaults : public ::testing::Test {
 protected:
  void SetUp() override { clearSettings(); }
  void TearDown() override {
    factories_.clear();
    clearSettings();
  }
  ZorFactory* make(const char* name, const std::string& url) {
    factories_.emplace_back(Zor::create(name, url.c_str()));
    EXPECT_TRUE(factories_.back()->waitConnected(10000));
    return factories_.back().get();
  }
  MosquittoBroker broker_;  // outlives the factories
  std::deque<ZorRecorder> recorders_;
  std::deque<ZorErrorRecorder> errors_;
  std::vector<std::unique_ptr<ZorFactory>> factories_;
};

TEST_F(ZorFaults, aFrozenBrokerIsNoticedWithinOneAndAHalfKeepAlivesOfTheDefault) {
  MosquittoBroker& broker = broker_;
  ASSERT_TRUE(broker.start()) << broker.log();
  ZorFactory* publisher = make("owner", broker.url());
  ZorPublication* p = publisher->createPublication("tank", nullptr);
  ZorRecorder& r = recorders_.emplace_back();
  make("watcher", broker.url())->createSubscription("tank", &r);
  ZorData d;
  d.writeInt(1, "value");
  ZorTimestamp now;
  now.setCurrentTime();
  p->publish(d, now);
  ASSERT_TRUE(r.waitIntValue("value", 1));
  ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 1)) << r.kinds();

  // The default keep-alive is 5 s: noticed within 7.5 s, with a second for the loop and the thread.
  broker.freeze();
  const bool noticed = r.waitCount(ZorRecord::Disconnected, 1, 8500);
  broker.thaw();
  ASSERT_TRUE(noticed) << r.kinds();
  EXPECT_NE(r.records().back().reason.find("no answer for 7.5 s"), std::string::npos) << r.records().back().reason;
  // Awake again, the broker takes both clients back and the value flows.
  ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 2, 30000)) << r.kinds();
  d.writeInt(2, "value");
  p->publish(d, now);
  EXPECT_TRUE(r.waitIntValue("value", 2, 10000));
  // The connections the frozen broker still held are closed when it wakes; their last wills must not
  // remove the markers of the new ones: a late subscriber sees the owner alive.
  ASSERT_TRUE(publisher->flush(10000));
  ZorRecorder& late = recorders_.emplace_back();
  make("late", broker.url())->createSubscription("tank", &late);
  EXPECT_TRUE(late.waitCount(ZorRecord::Connected, 1)) << late.kinds();
  EXPECT_EQ(r.kinds().find("X", r.kinds().find("X") + 1), std::string::npos) << r.kinds();
}

TEST_F(ZorFaults, aMessageFromAClientThatIsNoLivePublisherIsUndoneAtOnceAndReported) {
  MosquittoBroker& broker = broker_;
  ASSERT_TRUE(broker.start()) << broker.log();
  ZorFactory* owner = make("owner", broker.url());
  ZorErrorRecorder& ownerErrors = errors_.emplace_back();
  ZorPublication* p = owner->createPublication("tank", &ownerErrors);
  ZorData d;
  d.writeInt(7, "value");
  ZorTimestamp now;
  now.setCurrentTime();
  p->publish(d, now);
  ASSERT_TRUE(owner->flush(10000));

  // A well-formed message under a made-up publisher id, from a client with no liveness marker.
  ZorMessageHeader header;
  header.quality = 1;
  header.timestampNanos = now.getAsNanos();
  header.publisher = "forger@nowhere-1-0-beef";
  ZorData forgedValue;
  forgedValue.writeInt(666, "value");
  std::string message;
  ZorWireFormat::encodeHeader(header, message);
  ZorWireFormat::encodeFields(forgedValue, message);
  mosquitto* forger = mosquitto_new("forger", true, nullptr);
  ASSERT_NE(forger, nullptr);
  ASSERT_EQ(mosquitto_connect(forger, "127.0.0.1", broker.port(), 10), MOSQ_ERR_SUCCESS);
  ASSERT_EQ(mosquitto_loop_start(forger), MOSQ_ERR_SUCCESS);
  ASSERT_EQ(mosquitto_publish(forger, nullptr, "zor/v1/data/tank", static_cast<int>(message.size()), message.data(),
                              1, true),
            MOSQ_ERR_SUCCESS);

  ASSERT_TRUE(ownerErrors.waitCount(1)) << "no clash reported";
  EXPECT_NE(ownerErrors.messages()[0].find("written by forger@nowhere-1-0-beef, which is not known as a live "
                                           "publisher of it; its latest value is restored"),
            std::string::npos)
      << ownerErrors.messages()[0];
  mosquitto_disconnect(forger);
  mosquitto_loop_stop(forger, false);
  mosquitto_destroy(forger);

  // The owner's value holds the retained place again: a new subscriber gets 7, connected.
  ASSERT_TRUE(owner->flush(10000));
  ZorRecorder& late = recorders_.emplace_back();
  make("late", broker.url())->createSubscription("tank", &late);
  ASSERT_TRUE(late.waitCount(ZorRecord::Data, 1)) << late.kinds();
  ZorData first = late.records().front().kind == ZorRecord::Data ? late.records().front().data
                                                                  : late.records().back().data;
  EXPECT_EQ(first.readInt("value"), 7);
  EXPECT_TRUE(late.waitCount(ZorRecord::Connected, 1)) << late.kinds();
}

// A plain MQTT client of the test that speaks for a made-up publisher: its marker and its messages.
class RawPublisher {
 public:
  RawPublisher(int port, std::string publisherId) : id_(std::move(publisherId)) {
    mosq_ = mosquitto_new(nullptr, true, nullptr);
    ok_ = mosq_ && mosquitto_connect(mosq_, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS &&
          mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
  }
  ~RawPublisher() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  bool ok() const { return ok_; }
  bool markAlive() { return send(ZorNames::clientTopic(id_), "alive", true); }
  // Any marker on any publisher's topic, retained, as a broker's late last will would be.
  bool sendMarker(const std::string& publisherId, const std::string& text) {
    return send(ZorNames::clientTopic(publisherId), text, true);
  }
  bool publishInt(const std::string& publication, int value) {
    ZorMessageHeader header;
    header.quality = 1;
    ZorTimestamp now;
    now.setCurrentTime();
    header.timestampNanos = now.getAsNanos();
    header.publisher = id_;
    ZorData data;
    data.writeInt(value, "value");
    std::string message;
    ZorWireFormat::encodeHeader(header, message);
    ZorWireFormat::encodeFields(data, message);
    return send(ZorNames::dataTopic(publication), message, true);
  }

 private:
  bool send(const std::string& topic, const std::string& payload, bool retain) {
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                             retain) == MOSQ_ERR_SUCCESS;
  }
  const std::string id_;
  mosquitto* mosq_ = nullptr;
  bool ok_ = false;
};

int intValueOf(const ZorRecord& record) {
  ZorData d = record.data;
  return record.kind == ZorRecord::Data && d.getFieldType("value") == ZorFieldType::Int ? d.readInt("value") : -1;
}

// A second live publisher of a publication is reported, never fought: whichever of its marker and its
// message comes first, its value is not undone, and the newest value stands everywhere.
TEST_F(ZorFaults, aLiveRivalIsReportedAndItsValueStandsWhicheverOfMarkerAndMessageComesFirst) {
  MosquittoBroker& broker = broker_;
  ASSERT_TRUE(broker.start()) << broker.log();
  ZorFactory* owner = make("owner", broker.url());
  ZorFactory* watcher = make("watcher", broker.url());
  enum class Order { MarkerFirst, MessageFirst, KnownAliveAlready };
  const struct {
    const char* what;
    Order order;
  } cases[] = {{"marker before message", Order::MarkerFirst},
               {"message before marker", Order::MessageFirst},
               {"a rival known alive already", Order::KnownAliveAlready}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string publication = "tank" + std::to_string(++n);
    const std::string rivalId = "rival@elsewhere-1-" + std::to_string(n) + "-beef";
    ZorErrorRecorder& ownerErrors = errors_.emplace_back();
    ZorPublication* p = owner->createPublication(publication.c_str(), &ownerErrors);
    ZorData d;
    d.writeInt(7, "value");
    ZorTimestamp now;
    now.setCurrentTime();
    p->publish(d, now);
    ASSERT_TRUE(owner->flush(10000));
    ZorRecorder& seen = recorders_.emplace_back();
    watcher->createSubscription(publication.c_str(), &seen);
    ASSERT_TRUE(seen.waitIntValue("value", 7));

    RawPublisher rival(broker.port(), rivalId);
    ASSERT_TRUE(rival.ok());
    int newest = 8;
    switch (c.order) {
      case Order::MarkerFirst:
        ASSERT_TRUE(rival.markAlive());
        ASSERT_TRUE(rival.publishInt(publication, newest));
        break;
      case Order::MessageFirst:
        ASSERT_TRUE(rival.publishInt(publication, newest));
        ASSERT_TRUE(rival.markAlive());
        break;
      case Order::KnownAliveAlready:
        ASSERT_TRUE(rival.markAlive());
        ASSERT_TRUE(rival.publishInt(publication, 8));
        ASSERT_TRUE(ownerErrors.waitCount(1));
        ASSERT_TRUE(rival.publishInt(publication, ++newest));
        break;
    }
    ASSERT_TRUE(seen.waitIntValue("value", newest)) << seen.kinds();
    ASSERT_TRUE(ownerErrors.waitCount(1));
    const std::vector<std::string> said = ownerErrors.messages();
    EXPECT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "publication '" + publication + "' is also published by " + rivalId);
    // Nothing of the owner's goes back: a late subscriber gets the rival's newest value, and the
    // watcher never saw the older value again.
    ASSERT_TRUE(owner->flush(10000));
    ZorRecorder& late = recorders_.emplace_back();
    ZorSubscription* lateSubscription = watcher->createSubscription(publication.c_str(), &late);
    ASSERT_TRUE(late.waitCount(ZorRecord::Data, 1)) << late.kinds();
    std::vector<ZorRecord> records = late.records();
    for (const ZorRecord& r : records) {
      if (r.kind == ZorRecord::Data) {
        EXPECT_EQ(intValueOf(r), newest);
        break;
      }
    }
    watcher->destroySubscription(lateSubscription);
    records = seen.records();
    bool newestSeen = false;
    for (const ZorRecord& r : records) {
      newestSeen = newestSeen || intValueOf(r) == newest;
      if (newestSeen) {
        EXPECT_NE(intValueOf(r), 7) << seen.kinds();
      }
    }
    EXPECT_EQ(ownerErrors.messages().size(), 1u) << ownerErrors.messages().back();
  }
}

// The last will of an earlier connection that the broker sends late (a cluster letting go of a
// session on a node that died) is ignored by watchers and answered by the publisher, which puts its
// marker back.
TEST_F(ZorFaults, aLateLastWillOfAnEarlierConnectionIsIgnoredAndTheMarkerPutBack) {
  MosquittoBroker& broker = broker_;
  ASSERT_TRUE(broker.start()) << broker.log();
  ZorFactory* owner = make("owner", broker.url());
  ZorPublication* p = owner->createPublication("tank", nullptr);
  ZorData d;
  d.writeInt(7, "value");
  ZorTimestamp now;
  now.setCurrentTime();
  p->publish(d, now);
  ZorRecorder& watcher = recorders_.emplace_back();
  make("watcher", broker.url())->createSubscription("tank", &watcher);
  ASSERT_TRUE(watcher.waitCount(ZorRecord::Connected, 1)) << watcher.kinds();
  // A second connection of the owner: the first one's will (session 1) is now an earlier session's.
  broker.stop();
  ASSERT_TRUE(broker.start()) << broker.log();
  ASSERT_TRUE(watcher.waitCount(ZorRecord::Connected, 2, 20000)) << watcher.kinds();
  ASSERT_TRUE(owner->flush(10000));
  ASSERT_GE(owner->getConnectionCount(), 2u);
  const size_t disconnectsBefore = ZorRecorder::count(watcher.records(), ZorRecord::Disconnected);

  StderrCapture capture;
  RawPublisher broker_will(broker.port(), "unused@x-1-0-0000");
  ASSERT_TRUE(broker_will.ok());
  ASSERT_TRUE(broker_will.sendMarker(owner->getPublisherId(), "lost 1"));
  const bool putBack = capture.waitFor("was removed by the last will of an earlier connection; published again", std::chrono::seconds(10));
  const std::string err = capture.text();
  ASSERT_TRUE(putBack) << err;
  ASSERT_TRUE(owner->flush(10000));
  // A late subscriber finds the marker back, and the watcher was never told the owner was gone.
  ZorRecorder& late = recorders_.emplace_back();
  make("late", broker.url())->createSubscription("tank", &late);
  EXPECT_TRUE(late.waitCount(ZorRecord::Connected, 1)) << late.kinds();
  EXPECT_EQ(ZorRecorder::count(watcher.records(), ZorRecord::Disconnected), disconnectsBefore) << watcher.kinds();
}

// The broker refuses what its access list does not allow: every refused message reaches the
// publication's error handler, and the reason is said once. (mosquitto's access list grants every
// subscription and filters what it delivers, so a refused subscription is not seen here.)
TEST_F(ZorFaults, refusalsOfTheBrokerAreReportedWithTheirReason) {
  MosquittoBroker& broker = broker_;
  ASSERT_TRUE(broker.requireLogins({{"plant", "plant-secret"}, {"tools", "tools-secret"}}));
  broker.useAcl(
      "pattern read zor/v1/client/#\n"
      "pattern write zor/v1/client/%c\n"
      "user tools\n"
      "topic readwrite zor/v1/data/tools/#\n");
  ASSERT_TRUE(broker.start()) << broker.log();
  setenv("ZOR_USERNAME", "tools", 1);
  setenv("ZOR_PASSWORD", "tools-secret", 1);
  for (const char* protocol : {"5", "3.1.1"}) {
    SCOPED_TRACE(protocol);
    const bool v5 = std::string(protocol) == "5";
    StderrCapture capture;
    ZorFactory* f = make("tools", broker.url() + "?protocol=" + protocol);
    ZorErrorRecorder& refusals = errors_.emplace_back();
    ZorErrorRecorder& allowed = errors_.emplace_back();
    ZorPublication* p = f->createPublication("plant/level", &refusals);
    ZorPublication* ok = f->createPublication("tools/ok", &allowed);
    ZorData d;
    d.writeInt(1, "value");
    ZorTimestamp now;
    now.setCurrentTime();
    for (int i = 0; i < 3; ++i) {
      p->publish(d, now);
      ok->publish(d, now);
    }
    ASSERT_TRUE(f->flush(10000));
    const std::string text = "publication 'plant/level' was refused by the broker: not authorized";
    if (v5) {
      // The announcement and three values; the handler has heard of each when flush returns.
      const std::vector<std::string> said = refusals.messages();
      ASSERT_EQ(said.size(), 4u);
      for (const std::string& m : said) EXPECT_EQ(m, text);
    } else {
      // MQTT 3.1.1 acknowledges a refused message like any other.
      EXPECT_TRUE(refusals.messages().empty());
    }
    EXPECT_TRUE(allowed.messages().empty()) << allowed.messages().front();
    ZorLog::drainDefault(std::chrono::seconds(5));
    const std::string err = capture.text();
    const size_t first = err.find("zor: " + text + "\n");
    EXPECT_EQ(first != std::string::npos, v5) << err;
    if (v5) {
      EXPECT_EQ(err.find("zor: " + text, first + 1), std::string::npos) << "said more than once:\n" << err;
    }
    factories_.clear();
  }
}

// A temporary file; removed with the test.
struct TempFile {
  explicit TempFile(const std::string& text) {
    char path[] = "/tmp/zor-faults-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      (void)!write(fd, text.data(), text.size());
      close(fd);
    }
    name = path;
  }
  ~TempFile() { unlink(name.c_str()); }
  std::string name;
};

TEST_F(ZorFaults, setUpMistakesNameTheFileAndTheReasonAndTlsFailuresWhatTheTlsLibrarySays) {
  MosquittoBroker plain;
  ASSERT_TRUE(plain.start()) << plain.log();
  MosquittoBroker tls;
  ASSERT_TRUE(tls.useTls()) << "openssl is needed";
  ASSERT_TRUE(tls.start()) << tls.log();
  const std::string secret = "pw-that-must-never-show";
  TempFile passwordFile(secret + "\n");
  const std::string tlsPort = std::to_string(tls.port());
  struct Case {
    const char* what;
    std::string broker;
    std::vector<std::pair<const char*, std::string>> environment;
    bool throws;  // at create; else on standard error while it retries
    std::vector<std::string> expected;
  } cases[] = {
      {"password file missing", plain.url(), {{"ZOR_USERNAME", "u"}, {"ZOR_PASSWORD_FILE", "/nonexistent/zor-pw"}}, true,
       {"cannot read the password file named by ZOR_PASSWORD_FILE: /nonexistent/zor-pw: No such file or directory"}},
      {"password file a folder", plain.url(), {{"ZOR_USERNAME", "u"}, {"ZOR_PASSWORD_FILE", "/tmp"}}, true,
       {"cannot read the password file named by ZOR_PASSWORD_FILE: /tmp: Is a directory"}},
      {"CA file missing", tls.url(), {{"ZOR_TLS_CAFILE", "/nonexistent/ca.crt"}}, true,
       {"cannot use /nonexistent/ca.crt (ZOR_TLS_CAFILE): No such file or directory"}},
      {"CA folder a file", tls.url(), {{"ZOR_TLS_CAPATH", tls.caFile()}}, true,
       {"cannot use " + tls.caFile() + " (ZOR_TLS_CAPATH): Not a directory"}},
      {"certificate missing", tls.url(),
       {{"ZOR_TLS_CAFILE", tls.caFile()}, {"ZOR_TLS_CERTFILE", "/nonexistent/c.crt"}, {"ZOR_TLS_KEYFILE", tls.caFile()}},
       true, {"cannot use /nonexistent/c.crt (ZOR_TLS_CERTFILE): No such file or directory"}},
      {"key missing", tls.url(),
       {{"ZOR_TLS_CAFILE", tls.caFile()}, {"ZOR_TLS_CERTFILE", tls.caFile()}, {"ZOR_TLS_KEYFILE", "/nonexistent/k.key"}},
       true, {"cannot use /nonexistent/k.key (ZOR_TLS_KEYFILE): No such file or directory"}},
      {"bad keep-alive", plain.url(), {{"ZOR_KEEPALIVE", "0"}}, true,
       {"ZOR_KEEPALIVE '0' is not a whole number from 1 to 65535"}},
      {"bad size limit", plain.url(), {{"ZOR_MAX_MESSAGE_BYTES", "1MB"}}, true,
       {"ZOR_MAX_MESSAGE_BYTES '1MB' is not a whole number from 1024 to 268435455"}},
      {"unknown authority", tls.url(),
       {{"ZOR_USERNAME", "u"}, {"ZOR_PASSWORD_FILE", passwordFile.name}, {"ZOR_TLS_CAPATH", "/etc/ssl/certs"}}, false,
       {"the broker's certificate is not trusted: self-signed certificate in certificate chain", "CA folder /etc/ssl/certs"}},
      {"host name mismatch", "mqtts://localhost:" + tlsPort, {{"ZOR_TLS_CAFILE", tls.caFile()}}, false,
       {"the broker's certificate is not trusted: hostname mismatch", "CA file " + tls.caFile()}},
      {"no TLS on that port", "mqtts://127.0.0.1:" + std::to_string(plain.port()),
       {{"ZOR_USERNAME", "u"}, {"ZOR_PASSWORD", secret}, {"ZOR_TLS_CAFILE", tls.caFile()}}, false,
       {"no TLS handshake on that port", "is it a plain MQTT port?", "CA file " + tls.caFile()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearSettings();
    for (const auto& [name, value] : c.environment) setenv(name, value.c_str(), 1);
    StderrCapture capture;
    std::string text;
    std::unique_ptr<ZorFactory> factory;
    try {
      factory.reset(Zor::create("failing", c.broker.c_str()));
    } catch (const ZorException& e) {
      text = e.what();
    }
    EXPECT_EQ(factory == nullptr, c.throws) << text;
    if (factory) capture.waitFor(c.expected.back(), std::chrono::seconds(10));
    factory.reset();
    text += capture.text();
    for (const std::string& part : c.expected) EXPECT_NE(text.find(part), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << "a secret was shown: " << text;
  }
}

}  // namespace
