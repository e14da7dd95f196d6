// The library against a real three-node NATS cluster (MQTT 3.1.1 only, retained messages and wills
// held cluster-wide): the fallback from MQTT 5, own messages, latest values and liveness across nodes,
// and fail-over between the nodes of a broker list. One cluster serves the test process (ctest runs
// each test in a process of its own); every test uses publication names of its own, since retained
// values outlive a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <memory>

#include "testsupport/NatsClusterTest.h"
#include "testsupport/TcpProxy.h"
#include "ZorTestSupport.h"
#include "zor.h"

namespace {

using Clock = std::chrono::steady_clock;

class ZorCluster : public NatsClusterTest {
 protected:
  void TearDown() override { factories_.clear(); }

  ZorFactory* make(const char* name, const std::string& broker) {
    factories_.emplace_back(Zor::create(name, broker.c_str()));
    EXPECT_TRUE(factories_.back()->waitConnected(20000)) << name << " on " << broker;
    return factories_.back().get();
  }
  ZorRecorder& recorder() { return recorders_.emplace_back(); }
  static void publishInt(ZorPublication* p, int value) {
    ZorData d;
    d.writeInt(value, "value");
    p->publish(d, ZorTimestamp(1000 + value));
  }

  // Listeners outlive the factories.
  std::deque<ZorRecorder> recorders_;
  std::vector<std::unique_ptr<ZorFactory>> factories_;
};

std::string fileText(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The node configuration the rig starts its nodes from is the one the deployment guide shows.
TEST(ZorClusterGuide, theGuideShowsTheNodeConfigurationTheRigRuns) {
  const std::string example = fileText(ZOR_CLUSTER_EXAMPLE);
  ASSERT_NE(example.find("mqtt { listen:"), std::string::npos) << example;
  EXPECT_NE(fileText(ZOR_DEPLOYMENT_GUIDE).find("```\n" + example + "```\n"), std::string::npos)
      << "docs/zorbridge-deployment.md does not show docs/examples/cluster/n1.conf as it stands";
  NatsCluster rig;
  const std::string node2 = rig.configOf(1);
  EXPECT_NE(node2.find("server_name: n2\n"), std::string::npos) << node2;
  EXPECT_NE(node2.find("mqtt { listen: 127.0.0.1:" + std::to_string(rig.mqttPort(1)) + " }"), std::string::npos)
      << node2;
  EXPECT_EQ(node2.find("1883"), std::string::npos) << node2;
  EXPECT_EQ(node2.find("/var/lib"), std::string::npos) << node2;
}

TEST_F(ZorCluster, plainAddressFallsBackToMqtt311AndSaysSo) {
  StderrCapture capture;
  ZorFactory* f = make("fallback", cluster_->url(0));
  const std::string described = f->getBrokerDescription();
  factories_.clear();
  const std::string err = capture.text();
  EXPECT_NE(described.find(cluster_->url(0) + " (MQTT 3.1.1)"), std::string::npos) << described;
  EXPECT_NE(err.find("does not take MQTT 5; using MQTT 3.1.1"), std::string::npos) << err;
}

TEST_F(ZorCluster, forcedMqtt5IsRefusedByTheCluster) {
  StderrCapture quiet;
  std::unique_ptr<ZorFactory> f(Zor::create("v5", (cluster_->url(0) + "?protocol=5").c_str()));
  EXPECT_FALSE(f->waitConnected(1500));
  f.reset();
  quiet.text();
}

TEST_F(ZorCluster, ownMessagesArriveOnceAndALateSubscriberOnAnotherNodeGetsTheLatestValue) {
  ZorFactory* f = make("both", cluster_->url(0));
  ZorRecorder& own = recorder();
  ZorRecorder& fence = recorder();
  f->createSubscription("c-own", &own);
  f->createSubscription("c-fence", &fence);
  ZorPublication* p = f->createPublication("c-own", nullptr);
  constexpr int values = 20;
  for (int v = 1; v <= values; ++v) publishInt(p, v);
  ASSERT_TRUE(f->flush(10000));
  // From the same node, after ours: what the cluster sends back of our own comes before it.
  publishInt(make("other", cluster_->url(0))->createPublication("c-fence", nullptr), 1);
  ASSERT_TRUE(fence.waitIntValue("value", 1));
  std::vector<int> seen;
  for (const ZorRecord& r : own.records()) {
    ZorData d = r.data;
    if (r.kind == ZorRecord::Data && d.getQuality() == 1) seen.push_back(d.readInt("value"));
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(values)) << own.kinds();
  EXPECT_EQ(seen.back(), values);

  ZorRecorder& late = recorder();
  make("late", cluster_->url(2))->createSubscription("c-own", &late);
  ASSERT_TRUE(late.waitIntValue("value", values));
  ASSERT_TRUE(late.waitCount(ZorRecord::Connected, 1)) << late.kinds();
}

TEST_F(ZorCluster, lostAndStoppedPublishersAreSeenOnOtherNodes) {
  struct Case {
    const char* publication;
    bool cut;  // the connection breaks (the node sends the will) instead of a clean stop
    const char* reason;
  } cases[] = {{"c-lost", true, " lost"}, {"c-stopped", false, " stopped"}};
  for (const Case& c : cases) {
    TcpProxy relay(cluster_->mqttPort(0));
    std::unique_ptr<ZorFactory> pubs(Zor::create("plant", ("mqtt://127.0.0.1:" + std::to_string(relay.port())).c_str()));
    ASSERT_TRUE(pubs->waitConnected(20000));
    ZorRecorder& r = recorder();
    make("watcher", cluster_->url(2))->createSubscription(c.publication, &r);
    publishInt(pubs->createPublication(c.publication, nullptr), 7);
    ASSERT_TRUE(r.waitIntValue("value", 7, 20000)) << c.publication;
    ASSERT_TRUE(r.waitCount(ZorRecord::Connected, 1, 20000)) << r.kinds();
    if (c.cut) {
      relay.cut();
    } else {
      pubs.reset();
    }
    ASSERT_TRUE(r.waitCount(ZorRecord::Disconnected, 1, 20000)) << c.publication << ": " << r.kinds();
    const std::string reason = r.records().back().reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    pubs.reset();
  }
}

TEST_F(ZorCluster, factoryMovesToTheNextNodeAndPublishesItsLatestValuesBeforeItsAliveMarker) {
  ZorFactory* pubs = make("mover", cluster_->urlList(0));
  EXPECT_NE(std::string(pubs->getBrokerDescription()).find("node 1 of 3"), std::string::npos)
      << pubs->getBrokerDescription();
  ZorRecorder& r = recorder();
  make("watcher", cluster_->url(2))->createSubscription("c-move", &r);
  ZorPublication* p = pubs->createPublication("c-move", nullptr);
  publishInt(p, 1);
  ASSERT_TRUE(r.waitIntValue("value", 1, 20000));

  cluster_->kill(0);
  const auto killed = Clock::now();
  publishInt(p, 2);  // while it has no node: the latest value, sent first on the next node
  ASSERT_TRUE(r.waitIntValue("value", 2, 30000)) << r.kinds();
  const double seconds = std::chrono::duration<double>(Clock::now() - killed).count();
  RecordProperty("failover_seconds", std::to_string(seconds));
  printf("fail-over: value published after the kill arrived %.2f s after the node was killed\n", seconds);
  // On another node of the list, whichever took it.
  EXPECT_EQ(std::string(pubs->getBrokerDescription()).find("node 1 of 3"), std::string::npos)
      << pubs->getBrokerDescription();
  // Back connected, and nothing older came after the latest value.
  ASSERT_TRUE(r.waitFor([](const std::vector<ZorRecord>& recs) { return recs.back().kind != ZorRecord::Disconnected; },
                        20000));
  bool sawLatest = false;
  for (const ZorRecord& rec : r.records()) {
    if (rec.kind != ZorRecord::Data) continue;
    ZorData d = rec.data;
    if (d.getFieldType("value") != ZorFieldType::Int) continue;
    if (d.readInt("value") == 2) sawLatest = true;
    if (sawLatest) {
      EXPECT_EQ(d.readInt("value"), 2) << r.kinds();
    }
  }
}

// The cluster now and then fails to hand a QoS 1 message to a subscriber on another node. Values sent
// one at a time from one node reach observers on the others, which never go back to an older value and
// never get one twice, and every observer ends on the last value within the bound the quiet-publication
// fetch gives: 1.5 times ZOR_REFETCH and a round trip.
TEST_F(ZorCluster, valuesSentOneAtATimeEndOnTheLastEverywhereAndNeverGoBack) {
  constexpr int refetchSeconds = 2;
  setenv("ZOR_REFETCH", std::to_string(refetchSeconds).c_str(), 1);
  ZorFactory* pubs = make("sender", cluster_->url(0));
  std::vector<ZorRecorder*> observers;
  for (int node : {1, 2, 1, 2}) {
    ZorRecorder& r = recorder();
    make("observer", cluster_->url(node))->createSubscription("c-thousand", &r);
    observers.push_back(&r);
  }
  unsetenv("ZOR_REFETCH");
  ZorPublication* p = pubs->createPublication("c-thousand", nullptr);
  constexpr int values = 1000;
  for (int v = 1; v <= values; ++v) {
    publishInt(p, v);
    ASSERT_TRUE(pubs->flush(10000)) << "value " << v;
  }
  const auto sent = Clock::now();
  size_t o = 0;
  for (ZorRecorder* r : observers) {
    ++o;
    const int boundMs = refetchSeconds * 1500 + 2000;
    const int leftMs = boundMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      Clock::now() - sent).count());
    EXPECT_TRUE(r->waitIntValue("value", values, std::max(leftMs, 0))) << "observer " << o << " " << r->kinds();
    int previous = 0;
    int missed = 0;
    bool justConnected = false;
    for (const ZorRecord& rec : r->records()) {
      ZorData d = rec.data;
      const bool connectedNow = justConnected;
      justConnected = rec.kind == ZorRecord::Connected;
      if (rec.kind != ZorRecord::Data || d.getFieldType("value") != ZorFieldType::Int) continue;
      const int v = d.readInt("value");
      // "connected" is followed by the current value, once more.
      if (connectedNow) {
        EXPECT_GE(v, previous) << "observer " << o << " got " << v << " after " << previous;
      } else {
        EXPECT_GT(v, previous) << "observer " << o << " got " << v << " after " << previous;
      }
      missed += std::max(0, v - previous - 1);
      previous = std::max(previous, v);
    }
    printf("observer %zu (node %d): missed %d of %d values on the way, ended on %d\n", o, o % 2 ? 2 : 3, missed,
           values, previous);
  }
}

}  // namespace
