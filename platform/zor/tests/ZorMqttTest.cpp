// What only a broker and other processes can show: a publisher's process dying and coming back, and the
// broker itself going away and coming back.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <fstream>
#include <memory>

#include "testsupport/MosquittoBroker.h"
#include "testsupport/TcpProxy.h"
#include "ZorTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "zor.h"

// OpenSSL keeps one small allocation of its process-wide set-up until exit; libmosquitto's clean-up
// that would free it is not called while factories may still run. Not ours to fix, not growing.
extern "C" const char* __lsan_default_suppressions() { return "leak:CRYPTO_zalloc\nleak:CRYPTO_strdup\n"; }

namespace {

// zor_test_publisher in a child process that stays while its standard input is open; killed by its pid.
class PublisherProcess {
 public:
  bool start(const std::string& url, const char* publication, int value) {
    testsupport::ChildOptions options;
    options.err = testsupport::Stream::passed();
    options.keepInputOpen = true;
    process_ = std::make_unique<testsupport::ChildProcess>(
        ZOR_TEST_PUBLISHER, std::vector<std::string>{url, publication, std::to_string(value)}, options);
    // Waits (at most 10 s) for its "ready" line.
    return process_->waitForOutput("ready\n", std::chrono::seconds(10)) && process_->output().rfind("ready\n", 0) == 0;
  }
  void kill() { process_.reset(); }
  ~PublisherProcess() { kill(); }

 private:
  std::unique_ptr<testsupport::ChildProcess> process_;
};

class ZorMqtt : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(broker_.start()) << broker_.log(); }
  void TearDown() override { factories_.clear(); }
  ZorFactory* make(const char* name) {
    factories_.emplace_back(Zor::create(name, broker_.url().c_str()));
    EXPECT_TRUE(factories_.back()->waitConnected(10000));
    return factories_.back().get();
  }
  MosquittoBroker broker_;
  std::deque<ZorRecorder> recorders_;
  std::vector<std::unique_ptr<ZorFactory>> factories_;
};

TEST_F(ZorMqtt, killedPublisherGivesDisconnectedAndARestartedOneConnectedAndItsValue) {
  ZorRecorder& r = recorders_.emplace_back();
  make("subscriber")->createSubscription("pump1", &r);
  PublisherProcess first;
  ASSERT_TRUE(first.start(broker_.url(), "pump1", 11));
  ASSERT_TRUE(r.waitIntValue("value", 11));
  ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 1)) << r.kinds();
  first.kill();
  ASSERT_TRUE(r.waitCount(ZorRecord::Disconnected, 1)) << r.kinds();
  EXPECT_NE(r.records().back().reason.find("lost"), std::string::npos) << r.records().back().reason;

  PublisherProcess second;
  ASSERT_TRUE(second.start(broker_.url(), "pump1", 22));
  ASSERT_TRUE(r.waitIntValue("value", 22));
  ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 2)) << r.kinds();
  // After the second `connected`, the current value follows.
  auto recs = r.records();
  size_t lastConnected = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].kind == ZorRecord::Connected) lastConnected = i;
  }
  ASSERT_TRUE(r.waitFor([&](auto& now) { return now.size() > lastConnected + 1; }));
  EXPECT_EQ(r.records()[lastConnected + 1].kind, ZorRecord::Data);
}

TEST_F(ZorMqtt, brokerRestartGivesDisconnectedThenConnectedWithTheLatestValue) {
  ZorFactory* pubs = make("publisher");
  ZorFactory* subs = make("subscriber");
  ZorRecorder& r = recorders_.emplace_back();
  subs->createSubscription("tank", &r);
  ZorPublication* p = pubs->createPublication("tank", nullptr);
  ZorData d;
  d.writeInt(1, "value");
  p->publish(d, ZorTimestamp(1));
  ASSERT_TRUE(r.waitIntValue("value", 1));
  ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 1)) << r.kinds();

  broker_.stop();  // no persistence: the broker forgets every retained value
  // Either reason may come first: a stopping broker also hands out the publisher's last will.
  ASSERT_TRUE(r.waitCount(ZorRecord::Disconnected, 1)) << r.kinds();
  EXPECT_FALSE(r.records().back().reason.empty());
  // Published while the broker is away: this is the latest value and must not be lost.
  d.writeInt(2, "value");
  p->publish(d, ZorTimestamp(2));
  ASSERT_TRUE(broker_.start()) << broker_.log();

  ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 2, 20000)) << r.kinds();
  ASSERT_TRUE(r.waitIntValue("value", 2, 20000)) << r.kinds();
  // A subscriber that comes only now gets the value from the restarted broker.
  ZorRecorder& late = recorders_.emplace_back();
  make("late")->createSubscription("tank", &late);
  ASSERT_TRUE(late.waitIntValue("value", 2));
}

TEST_F(ZorMqtt, publisherBackFromAnOutageNeverHasItsOlderValueDeliveredAgain) {
  TcpProxy relay(broker_.port());  // only the publisher goes through it
  const std::string relayed = "mqtt://127.0.0.1:" + std::to_string(relay.port());
  std::unique_ptr<ZorFactory> pubs(Zor::create("publisher", relayed.c_str()));
  ASSERT_TRUE(pubs->waitConnected(10000));
  ZorRecorder& r = recorders_.emplace_back();
  make("subscriber")->createSubscription("tank", &r);
  ZorPublication* p = pubs->createPublication("tank", nullptr);
  ZorData d;
  d.writeInt(1, "value");
  p->publish(d, ZorTimestamp(1));
  ASSERT_TRUE(r.waitIntValue("value", 1));
  ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 1)) << r.kinds();

  relay.cut();  // the broker hands out the publisher's last will
  ASSERT_TRUE(r.waitCount(ZorRecord::Disconnected, 1)) << r.kinds();
  const size_t outageStart = r.records().size();
  d.writeInt(2, "value");
  p->publish(d, ZorTimestamp(2));  // kept by the publisher until it is back
  relay.restore();

  ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 2, 20000)) << r.kinds();
  ASSERT_TRUE(r.waitIntValue("value", 2, 20000)) << r.kinds();
  auto records = r.records();
  for (size_t i = outageStart; i < records.size(); ++i) {
    if (records[i].kind != ZorRecord::Data) continue;
    EXPECT_EQ(records[i].data.readInt("value"), 2) << "a value from before the outage came again, record " << i
                                                   << " of " << r.kinds();
  }
  pubs.reset();
}

// Follows the int field "value" of one publication: the latest one, and whether it ever went back.
class LatestInt : public ZorSubscriptionListener {
 public:
  void handleMessage(ZorSubscription*, ZorData& d) override {
    if (d.getFieldType("value") != ZorFieldType::Int) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const int v = d.readInt("value");
    if (v < latest_) wentBack_ = true;
    latest_ = v;
    changed_.notify_all();
  }
  void connected(ZorSubscription*) override {}
  void disconnected(ZorSubscription*, char*) override {}
  void handleException(ZorSubscription*, ZorException&) override {}
  bool waitFor(int value, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return latest_ == value; });
  }
  int latest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
  }
  bool wentBack() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wentBack_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int latest_ = -1;
  bool wentBack_ = false;
};

TEST_F(ZorMqtt, brokerKilledWithAFullWindowInFlightStillGivesTheLatestValueOfEveryPublication) {
  constexpr int publications = 40;
  constexpr int burst = 1000;  // per publication: far more than the window holds
  ZorFactory* pubs = make("publisher");
  ZorFactory* subs = make("subscriber");
  std::deque<LatestInt> latest(publications);
  std::vector<ZorPublication*> pubList;
  for (int i = 0; i < publications; ++i) {
    const std::string name = "line" + std::to_string(i);
    pubList.push_back(pubs->createPublication(name.c_str(), nullptr));
    subs->createSubscription(name.c_str(), &latest[i]);
  }
  ZorData d;
  for (int v = 0; v < burst; ++v) {
    for (ZorPublication* p : pubList) {
      d.writeInt(v, "value");
      p->publish(d, ZorTimestamp(1 + v));
    }
  }
  // Killed while messages are still unacknowledged: the broker loses them and its retained values.
  ASSERT_FALSE(pubs->flush(0)) << "the burst was acknowledged before the broker went; the test shows nothing";
  broker_.kill();
  // Values published while the broker is away are the latest ones.
  for (ZorPublication* p : pubList) {
    d.writeInt(burst, "value");
    p->publish(d, ZorTimestamp(1 + burst));
  }
  ASSERT_TRUE(broker_.start()) << broker_.log();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < publications; ++i) {
    EXPECT_TRUE(latest[i].waitFor(burst, deadline)) << "publication " << i << " ended on " << latest[i].latest();
    EXPECT_FALSE(latest[i].wentBack()) << "publication " << i << " went back to an older value";
  }
  // A subscriber that comes only now gets every latest value from the restarted broker.
  std::deque<LatestInt> late(publications);
  ZorFactory* lateSubs = make("late");
  for (int i = 0; i < publications; ++i) {
    lateSubs->createSubscription(("line" + std::to_string(i)).c_str(), &late[i]);
  }
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < publications; ++i) {
    EXPECT_TRUE(late[i].waitFor(burst, deadline)) << "publication " << i << " ended on " << late[i].latest();
  }
  factories_.clear();  // before the listeners go
}

// The TCP_NODELAY setting of every socket of this process connected to the broker's port.
std::vector<int> noDelayOfSocketsTo(int port) {
  std::vector<int> settings;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return settings;
  while (dirent* entry = readdir(fds)) {
    const int fd = atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (fd <= 2 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) continue;
    int value = -1;
    len = sizeof value;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &len);
    settings.push_back(value);
  }
  closedir(fds);
  return settings;
}

TEST_F(ZorMqtt, brokerConnectionSendsEachMessageAtOnce) {
  make("prompt");
  const std::vector<int> settings = noDelayOfSocketsTo(broker_.port());
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_NE(settings[0], 0) << "Nagle's algorithm delays small messages";
}

TEST_F(ZorMqtt, factoryWaitsForAnUnreachableBrokerWithoutBlockingTheCaller) {
  broker_.stop();
  auto started = std::chrono::steady_clock::now();
  std::unique_ptr<ZorFactory> f(Zor::create("patient", broker_.url().c_str()));
  EXPECT_FALSE(f->waitConnected(300));
  ZorRecorder& r = recorders_.emplace_back();
  f->createSubscription("later", &r);
  ASSERT_TRUE(broker_.start());
  EXPECT_TRUE(f->waitConnected(15000));
  f.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(ZorMqttLogin, credentialsFromTheEnvironmentAndAFileAndNeverShown) {
  const std::string secret = "Zq8-not-in-any-output";
  MosquittoBroker broker;
  ASSERT_TRUE(broker.requireLogin("bridge", secret));
  ASSERT_TRUE(broker.start()) << broker.log();
  char path[] = "/tmp/zor-pw-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, (secret + "\n").data(), secret.size() + 1), static_cast<ssize_t>(secret.size() + 1));
  close(fd);
  // No thread of this process reads the environment now: the factories are made after.
  setenv("ZOR_USERNAME", "bridge", 1);
  setenv("ZOR_PASSWORD_FILE", path, 1);
  {
    std::unique_ptr<ZorFactory> good(Zor::create("login", broker.url().c_str()));
    EXPECT_TRUE(good->waitConnected(10000));
  }
  {
    std::ofstream(path) << "wrong-" << secret << "\n";
    StderrCapture capture;
    std::unique_ptr<ZorFactory> bad(Zor::create("login", broker.url().c_str()));
    EXPECT_FALSE(bad->waitConnected(1500));
    bad.reset();
    std::string err = capture.text();
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    EXPECT_EQ(err.find(secret), std::string::npos) << "the password was shown";
  }
  unlink(path);
  unsetenv("ZOR_USERNAME");
  unsetenv("ZOR_PASSWORD_FILE");
}

TEST(ZorMqttTls, tlsWithTheBrokersAuthorityAndRefusedWithAnother) {
  MosquittoBroker broker;
  if (!broker.useTls()) GTEST_SKIP() << "no openssl to make test certificates";
  ASSERT_TRUE(broker.start()) << broker.log();
  ASSERT_EQ(broker.url().rfind("mqtts://", 0), 0u);
  MosquittoBroker stranger;  // another authority, which the broker's certificate does not chain to
  ASSERT_TRUE(stranger.useTls());
  // No thread of this process reads the environment now: the factories are made after.
  setenv("ZOR_TLS_CAFILE", broker.caFile().c_str(), 1);
  {
    std::unique_ptr<ZorFactory> pubs(Zor::create("tls", broker.url().c_str()));
    std::unique_ptr<ZorFactory> subs(Zor::create("tls", broker.url().c_str()));
    ASSERT_TRUE(pubs->waitConnected(10000));
    ZorRecorder r;
    ZorPublication* p = pubs->createPublication("secure", nullptr);
    ZorData d;
    d.writeInt(9, "value");
    p->publish(d, ZorTimestamp(1));
    subs->createSubscription("secure", &r);
    EXPECT_TRUE(r.waitIntValue("value", 9));
    subs.reset();  // before the listener goes
  }
  setenv("ZOR_TLS_CAFILE", stranger.caFile().c_str(), 1);
  {
    StderrCapture quiet;
    std::unique_ptr<ZorFactory> untrusting(Zor::create("tls", broker.url().c_str()));
    EXPECT_FALSE(untrusting->waitConnected(1500));
    untrusting.reset();
    quiet.text();
  }
  unsetenv("ZOR_TLS_CAFILE");
}

// A broker that is down when the factory is made: its first connection is told as one, not as a
// return; a later return is.
TEST(ZorMqttLines, theFirstConnectionAfterAnOutageAtStartIsNoReturn) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.log();
  broker.stop();
  StderrCapture lines;
  std::unique_ptr<ZorFactory> factory(Zor::create("late", broker.url().c_str()));
  ASSERT_TRUE(lines.waitFor("zor: cannot reach broker", std::chrono::milliseconds(10000)));
  ASSERT_TRUE(broker.start()) << broker.log();
  ASSERT_TRUE(factory->waitConnected(20000));
  ASSERT_TRUE(lines.waitFor("zor: connected to broker ", std::chrono::milliseconds(10000)));
  broker.stop();
  ASSERT_TRUE(lines.waitFor("zor: lost the connection to broker", std::chrono::milliseconds(10000)));
  ASSERT_TRUE(broker.start()) << broker.log();
  ASSERT_TRUE(lines.waitFor(" again\n", std::chrono::milliseconds(20000)));
  factory.reset();
  const std::string text = lines.text();
  const size_t first = text.find("zor: connected to broker ");
  ASSERT_NE(first, std::string::npos) << text;
  const size_t firstEnd = text.find('\n', first);
  EXPECT_NE(text.compare(firstEnd - 6, 6, " again"), 0) << "the first connection was told as a return: " << text;
  EXPECT_NE(text.find(" again\n", firstEnd), std::string::npos) << text;
}

// mqtt:// against a port that speaks TLS: the broker closes the connection before it answers, and the
// line says what that may mean.
TEST(ZorMqttLines, aPlainConnectToATlsPortSuggestsTls) {
  MosquittoBroker broker;
  if (!broker.useTls()) GTEST_SKIP() << "no openssl to make test certificates";
  ASSERT_TRUE(broker.start()) << broker.log();
  StderrCapture lines;
  const std::string plain = "mqtt://127.0.0.1:" + std::to_string(broker.port());
  std::unique_ptr<ZorFactory> factory(Zor::create("plain", plain.c_str()));
  EXPECT_TRUE(lines.waitFor("if port " + std::to_string(broker.port()) + " expects TLS, use mqtts://", std::chrono::milliseconds(10000)));
  factory.reset();
  lines.text();
}

}  // namespace
