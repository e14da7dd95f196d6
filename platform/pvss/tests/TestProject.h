/*
 * Shared setup for the manager tests: a project text loaded into the simulated project before each
 * test, a Manager built on it, and helpers that resolve names and drive dispatch. Tests turn names
 * into identifiers with idOf, call dpConnect or dpSetTimed, then use dispatchUntil or
 * dispatchPending to call Manager::dispatch until callbacks have reached a Recorder. Recorder
 * keeps counts and the items of the last answer and the last hot link.
 */
#pragma once
// A small project and a fixture with a Manager on it, shared by the manager tests.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "pvss.h"
#include "sim/SimulatedProject.h"

// Tests rely on this content: pump2 keeps default values, pump1.speed starts at 1.5 with an
// address config, and Level is a plain int type whose datapoint has no elements.
inline const char* const testProjectText = R"(
type Pump
  speed float
  running bit
  state struct
    code int
    text text
  end
  tags dyn_text
end
type Level int
dp pump1 Pump
dp pump2 Pump
dp level1 Level
value pump1.speed 1.5
value pump1.tags ["a", "b"]
address pump1.speed "ZOR" "Pub\x1Aspeed"
)";

inline DpIdentifier idOf(const char* name) {
  DpIdentifier id;
  // An unknown name adds a non-fatal failure and returns a default identifier, which isNull.
  EXPECT_TRUE(Manager::getId(name, id)) << name;
  return id;
}

// Dispatches until `done` holds or two seconds have passed; returns `done()`.
inline bool dispatchUntil(const std::function<bool()>& done) {
  // A steady clock, so changes to the wall clock do not move the deadline.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Each pass asks dispatch to wait up to 10 ms, so done() is polled between waits and checked
    // once more before giving up.
    long sec = 0, usec = 10000;
    Manager::dispatch(sec, usec);
  }
  return true;
}

// Dispatches everything that is queued now (and waits briefly for nothing else).
inline void dispatchPending() {
  // A zero wait handles what is already queued without blocking.
  long sec = 0, usec = 0;
  Manager::dispatch(sec, usec);
}

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resources are reset before the project text is loaded, then the Manager is built on the
    // loaded project.
    Resources::reset();
    std::string error;
    ASSERT_TRUE(pvsssim::SimulatedProject::instance().loadText(testProjectText, "test.dpl", error)) << error;
    manager = std::make_unique<Manager>(ManagerIdentifier(0, API_MAN, 1, 0));
  }
  void TearDown() override { manager.reset(); }

  std::unique_ptr<Manager> manager;
};

// Records what it receives.
class Recorder : public HotLinkWaitForAnswer {
 public:
  using HotLinkWaitForAnswer::hotLinkCallBack;
  struct Item {
    std::string name;
    std::string value;  // "-" for an item without value
  };
  // Each answer replaces lastAnswer with the items of all its groups in order, so only the latest
  // answer's items are kept.
  void hotLinkCallBack(DpMsgAnswer& answer) override {
    ++answers;
    lastAnswer.clear();
    for (AnswerGroup* g = answer.getFirstGroup(); g; g = answer.getNextGroup())
      for (AnswerItem* i = g->getFirstItem(); i; i = g->getNextItem()) lastAnswer.push_back(describe(*i));
    if (onAnswer) onAnswer();
  }
  void hotLinkCallBack(DpHLGroup& group) override {
    ++hotLinks;
    lastHotLink.clear();
    for (DpVCItem* i = group.getFirstItem(); i; i = group.getNextItem()) lastHotLink.push_back(describe(*i));
    if (onHotLink) onHotLink();
  }
  // The name comes with the default system prefixed; an item without a value becomes "-".
  static Item describe(const DpVCItem& item) {
    CharString name;
    Manager::getLIName(item.getDpIdentifier(), name, DpIdentification::getDefaultSystem());
    return Item{name.str(), item.getValuePtr() ? item.getValuePtr()->formatValue().str() : std::string("-")};
  }

  int answers = 0;
  int hotLinks = 0;
  std::vector<Item> lastAnswer;
  std::vector<Item> lastHotLink;
  std::function<void()> onAnswer;
  std::function<void()> onHotLink;
};
