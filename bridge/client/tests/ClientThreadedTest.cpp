// Data flowing on several publications from publisher threads while the main thread applies client
// lists again and again, moving DPEs between publications and tags: run under ThreadSanitizer, it
// shows that a resolution never races with the Zor library's threads reading the wrappers.
#include <DynVar.h>
#include <TextVar.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/ClientSideFixture.h"
#include "client/ZORClientManager.h"

namespace {

constexpr int publications = 4;
constexpr int fields = 5;
constexpr int dpes = 20;

std::string pubName(int p) { return "P" + std::to_string(p); }
std::string dpeName(int i) { return "x" + std::to_string(i) + ".v"; }
// DPE i reads field i % fields of publication (i + shift) % publications.
std::string addressOf(int i, int shift) {
  return pubName((i + shift) % publications) + "\x1A" + "f" + std::to_string(i % fields);
}

class ClientThreadedTest : public ClientSideFixture {
 protected:
  void SetUp() override {
    std::string project = "type I\n  v int\nend\n";
    for (int i = 0; i < dpes; ++i) project += "dp x" + std::to_string(i) + " I\n";
    Resources::reset();
    std::string error;
    ASSERT_TRUE(pvsssim::SimulatedProject::instance().loadText(project, "threaded.dpl", error)) << error;
    manager = std::make_unique<BridgeUnderTest>();
    ZorApiManager::zorFactory = Zor::create("bridgeUnderTest", "inproc:threaded");
    publisherFactory.reset(Zor::create("publisher", "inproc:threaded"));
    for (int p = 0; p < publications; ++p)
      pubs.push_back(publisherFactory->createPublication(pubName(p).c_str(), nullptr));
    clients = std::make_unique<CzorClientManager>();
  }
  void onTearDown() override {
    stopPublishers();
    clients.reset();
  }

  void setAddresses(int shift) {
    for (int i = 0; i < dpes; ++i) {
      setAttribute(dpeName(i) + ":_address.._drv_ident", TextVar("ZOR"));
      setAttribute(dpeName(i) + ":_address.._reference", TextVar(addressOf(i, shift).c_str()));
    }
  }
  void apply(int count) {
    DynVar list(TEXT_VAR);
    for (int i = 0; i < count; ++i) list.append(TextVar(dpeName(i).c_str()));
    clients->updateConfig(&list);
  }
  void publishAll(int value, int p) {
    std::unique_ptr<ZorData> data(publisherFactory->createData());
    for (int f = 0; f < fields; ++f) data->writeInt(value * 10 + f, ("f" + std::to_string(f)).c_str());
    ZorTimestamp now;
    now.setCurrentTime();
    pubs[p]->publish(*data, now);
  }
  // Each publisher thread publishes a burst on its publications whenever a new round begins, so that
  // data flows while the main thread applies that round's list, without piling up without bound.
  void startPublishers() {
    for (int t = 0; t < 2; ++t)
      publishers.emplace_back([this, t] {
        for (int seen = 0;;) {
          {
            std::unique_lock<std::mutex> lock(roundMutex);
            roundBegun.wait(lock, [&] { return stop || round != seen; });
            if (stop) return;
            seen = round;
          }
          for (int n = 0; n < 25; ++n)
            for (int p = t; p < publications; p += 2) publishAll(seen * 25 + n, p);
        }
      });
  }
  void beginRound() {
    {
      std::lock_guard<std::mutex> lock(roundMutex);
      ++round;
    }
    roundBegun.notify_all();
  }
  void stopPublishers() {
    {
      std::lock_guard<std::mutex> lock(roundMutex);
      stop = true;
    }
    roundBegun.notify_all();
    for (auto& t : publishers) t.join();
    publishers.clear();
  }

  std::vector<ZorPublication*> pubs;
  std::unique_ptr<CzorClientManager> clients;
  std::vector<std::thread> publishers;
  std::mutex roundMutex;
  std::condition_variable roundBegun;
  int round = 0;  // guarded by roundMutex
  bool stop = false;  // guarded by roundMutex
};

TEST_F(ClientThreadedTest, listsAppliedAgainAndAgainWhileDataFlows) {
  setAddresses(0);
  reports.clear();  // resolutions racing with messages are reported; not looked at here
  startPublishers();
  for (int listNo = 0; listNo < 40; ++listNo) {
    beginRound();
    if (listNo % 4 == 1) setAddresses(listNo);  // moves DPEs to other publications at the next list
    apply(listNo % 3 == 2 ? dpes / 2 : dpes);
    for (int pass = 0; pass < 5; ++pass) manager->mainLoopPass();
  }
  stopPublishers();
  setAddresses(0);
  apply(dpes);
  reports.clear();

  for (int p = 0; p < publications; ++p) publishAll(4242, p);
  for (int i = 0; i < dpes; ++i) {
    const std::string expected = std::to_string(42420 + i % fields);
    EXPECT_TRUE(pumpUntil([&] { return valueOf(dpeName(i) + ":_original.._value") == expected; })) << dpeName(i);
    EXPECT_EQ(valueOf(dpeName(i) + ":_original.._exp_inv"), "false") << dpeName(i);
  }
  EXPECT_EQ(clients->numberOfClients(), dpes);
  EXPECT_EQ(clients->numberOfSubscriptions(), publications);
}

}  // namespace
