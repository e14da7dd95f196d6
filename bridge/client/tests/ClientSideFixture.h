#pragma once
// The subscription side in-process: the simulated project behind the bridge's own manager (whose
// main loop passes send the update queue to PVSS), the bridge's Zor factory and a publisher's factory
// on one in-process bus (or a broker), and helpers to publish and to read what PVSS holds.
#include <gtest/gtest.h>
#include <pvss.h>
#include <sim/SimulatedProject.h>
#include <zor.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "client/tests/ClientTestProject.h"
#include "core/ZorApiManager.h"
#include "core/ZorApiResources.h"
#include "runtime/tests/ReportCapture.h"

// Client DPEs of every kind the tests need: int a/b/c on publication Pub, and DPEs whose address
// configs the tests set themselves.
// Client DPEs of every kind the tests need: a.v (int), b.v (float) and c.v (text) read tags a, b, c of
// publication Pub, d.v reads tag d of Other, e.v tag e of Pub; plain.v and noAddress.v have no address
// config until a test gives them one.
inline const char* const clientProject = R"(
type I
  v int
end
type F
  v float
end
type T
  v text
end
type Names dyn_text
dp a I
dp b F
dp c T
dp d I
dp e I
dp plain I
dp noAddress I
dp clientList Names
address a.v "ZOR" "Pub\x1Aa"
address b.v "ZOR" "Pub\x1Ab"
address c.v "ZOR" "Pub\x1Ac"
address d.v "ZOR" "Other\x1Ad"
address e.v "ZOR" "Pub\x1Ae"
)";

// The bridge's manager with the steps of its main loop open to the tests.
class BridgeUnderTest : public ZorApiManager {
 public:
  using ZorApiManager::mainLoopPass;
  using ZorApiManager::sendQueuedUpdates;
};

class ClientSideFixture : public ::testing::Test {
 protected:
  // First, so that it outlives everything the fixture makes.
  ReportCapture reports;

  void SetUp() override { startWith(""); }
  // `broker`: empty for an in-process bus of this test's own. `project`: the datapoint file's text.
  void startWith(const std::string& broker, const std::string& project = clientProject) {
    Resources::reset();
    std::string error;
    ASSERT_TRUE(pvsssim::SimulatedProject::instance().loadText(project, "client.dpl", error)) << error;
    manager = std::make_unique<BridgeUnderTest>();
    // A bus of its own per run: a test repeated in one process (--gtest_repeat) must not meet the
    // retained values of its earlier runs.
    static int runs = 0;
    const std::string url = broker.empty() ? "inproc:" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                                 "#" + std::to_string(++runs)
                                           : broker;
    ZorApiManager::zorFactory = Zor::create("bridgeUnderTest", url.c_str());
    publisherFactory.reset(Zor::create("publisher", url.c_str()));
    ASSERT_TRUE(ZorApiManager::zorFactory->waitConnected(10000));
    ASSERT_TRUE(publisherFactory->waitConnected(10000));
  }

  void TearDown() override {
    onTearDown();
    publisherFactory.reset();
    delete ZorApiManager::zorFactory;
    ZorApiManager::zorFactory = nullptr;
    BridgeUnderTest::sendQueuedUpdates();  // nothing of this test may reach the next one's project
    manager.reset();
    Resources::reset();
  }
  // Destroys what uses the bridge's factory (the client manager) before the factory goes.
  virtual void onTearDown() {}

  // Main loop passes until `done` holds or the limit has passed.
  bool pumpUntil(const std::function<bool()>& done, int limitMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      manager->mainLoopPass();
    }
    return true;
  }

  static std::string valueOf(const std::string& attribute) {
    auto value = pvsssim::SimulatedProject::instance().read(idOf(attribute));
    return value ? value->formatValue().str() : std::string("-");
  }
  static void setAttribute(const std::string& attribute, const Variable& value) {
    std::string error;
    ASSERT_TRUE(pvsssim::SimulatedProject::instance().writeOne(idOf(attribute), value, TimeVar(), error)) << error;
  }
  static TimeVar sourceTimeOf(const std::string& dpe) {
    auto value = pvsssim::SimulatedProject::instance().read(idOf(dpe + ":_original.._stime"));
    return value ? *static_cast<TimeVar*>(value.get()) : TimeVar(0, 0);
  }
  // "value usrbit1 usrbit2 invalid" of a client DPE.
  static std::string stateOf(const std::string& dpe) {
    return valueOf(dpe + ":_original.._value") + " " + valueOf(dpe + ":_original.._userbit1") + " " +
           valueOf(dpe + ":_original.._userbit2") + " " + valueOf(dpe + ":_original.._exp_inv");
  }

  std::unique_ptr<BridgeUnderTest> manager;
  std::unique_ptr<ZorFactory> publisherFactory;
};
