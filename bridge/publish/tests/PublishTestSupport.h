#pragma once
// The publication side's tests: a Manager on a small simulated project, the bridge's Zor factory on
// its own in-process bus, a subscriber that records what a publication sends, and waiting by
// dispatching with a deadline.
#include <gtest/gtest.h>
#include <pvss.h>
#include <sim/SimulatedProject.h>
#include <zor.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/tests/ClientTestProject.h"
#include "core/ZorApiShared.h"
#include "publish/zorPublicationManager.h"
#include "runtime/tests/ReportCapture.h"

inline const char* const publishTestProject = R"(
type Pump
  speed float
  state int
  name text
  stamp time
  flags dyn_int
end
dp pump1 Pump
dp pump2 Pump
dp pump3 Pump
value pump1.speed 1.5
value pump2.state 7
)";

// 12:00:00 of a day after anything the project's own source times (its load time) can be.
constexpr long long noonSeconds = 4102488000;

inline void dispatchPending() {
  long sec = 0, usec = 0;
  Manager::dispatch(sec, usec);
}

// A publication configuration entry written with '|' for the delimiter 0x1A.
inline std::string entry(std::string text) {
  for (char& c : text)
    if (c == '|') c = '\x1A';
  return text;
}

// One message a subscriber received.
struct Received {
  int quality;
  std::string reason;
  int64_t timeNs;
  ZorData data;
  std::chrono::steady_clock::time_point at;
};

// Records the messages of one publication; tests wait on them with a deadline.
class PublicationRecorder : public ZorSubscriptionListener {
 public:
  void handleMessage(ZorSubscription*, ZorData& data) override {
    std::lock_guard<std::mutex> guard(mutex_);
    current_ = true;
    changed_.notify_all();
    if (data.getQuality() == ZorQuality::NoValue) return;  // the publication exists, nothing sent yet
    received_.push_back({data.getQuality(), data.getReason(), data.getTimestamp().getAsNanos(), data,
                         std::chrono::steady_clock::now()});
    changed_.notify_all();
  }
  void disconnected(ZorSubscription*, char*) override {}
  void connected(ZorSubscription*) override {}
  void handleException(ZorSubscription*, ZorException&) override {}

  size_t count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_.size();
  }
  std::vector<Received> all() {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
  }
  Received at(size_t i) {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_.at(i);
  }
  // Wait without dispatching (for sends of the update thread or over a broker).
  bool waitFor(const std::function<bool(std::vector<Received>&)>& done, int limitMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return done(received_); });
  }
  // Waits until the subscription has its first (current) value, after which every message is new.
  bool waitCurrent(int limitMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return current_; });
  }
  bool waitCount(size_t n, int limitMs = 5000) {
    return waitFor([&](std::vector<Received>& r) { return r.size() >= n; }, limitMs);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
  bool current_ = false;
};

// A Manager on publishTestProject and the bridge's factory on a fresh in-process bus.
class PublishFixture : public ::testing::Test {
 protected:
  // First, so that it outlives everything the fixture makes.
  ReportCapture reports;

  void SetUp() override { start(publishTestProject); }

  void start(const char* projectText, const std::string& broker = "") {
    Resources::reset();
    std::string error;
    ASSERT_TRUE(pvsssim::SimulatedProject::instance().loadText(projectText, "publish-test.dpl", error)) << error;
    manager = std::make_unique<Manager>(ManagerIdentifier(0, API_MAN, 1, 0));
    static int bus = 0;
    const std::string where = broker.empty() ? "inproc:publishTest" + std::to_string(++bus) : broker;
    ZorApiShared::zorFactory = Zor::create("publishTest", where.c_str());
  }

  void TearDown() override {
    for (auto& [subscription, recorder] : subscriptions) ZorApiShared::zorFactory->destroySubscription(subscription);
    subscriptions.clear();
    CzorPublicationManager::destroyAllPublications();
    delete ZorApiShared::zorFactory;
    ZorApiShared::zorFactory = nullptr;
    manager.reset();
  }

  // A subscriber of `publication` on the bridge's own factory.
  PublicationRecorder& subscribe(const std::string& publication) {
    auto recorder = std::make_unique<PublicationRecorder>();
    ZorSubscription* s = ZorApiShared::zorFactory->createSubscription(publication.c_str(), recorder.get());
    subscriptions.emplace_back(s, std::move(recorder));
    EXPECT_TRUE(subscriptions.back().second->waitCurrent()) << publication;
    return *subscriptions.back().second;
  }

  // Writes the _original value (and, when given, the invalid bit) of `element` in one set.
  static void write(const std::string& element, const Variable& value, const TimeVar& time) {
    DpIdValueList list;
    list.appendItem(idOf(element + ":_original.._value"), value);
    Manager::dpSetTimed(time, list, Manager::eventId, nullptr, PVSS_TRUE);
  }
  static void writeWithInvalid(const std::string& element, const Variable& value, bool invalid, const TimeVar& time) {
    DpIdValueList list;
    list.appendItem(idOf(element + ":_original.._value"), value);
    list.appendItem(idOf(element + ":_original.._exp_inv"), BitVar(invalid));
    Manager::dpSetTimed(time, list, Manager::eventId, nullptr, PVSS_TRUE);
  }

  // The publication configuration list as one DynVar of texts; '|' stands for the delimiter 0x1A.
  static DynVar configList(const std::vector<std::string>& entries) {
    DynVar list(TEXT_VAR);
    for (const std::string& text : entries) list.append(TextVar(CharString(entry(text))));
    return list;
  }

  std::unique_ptr<Manager> manager;
  std::vector<std::pair<ZorSubscription*, std::unique_ptr<PublicationRecorder>>> subscriptions;
};
