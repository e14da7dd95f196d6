#pragma once
// The simulated project shared by the subscription side's tests: a Manager on a small project, and
// waiting by dispatching with a deadline.
#include <gtest/gtest.h>
#include <pvss.h>
#include <sim/SimulatedProject.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "runtime/tests/ReportCapture.h"

// Dispatches until `done` holds or `limitMs` have passed; returns `done()`.
inline bool dispatchUntil(const std::function<bool()>& done, int limitMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    long sec = 0, usec = 2000;
    Manager::dispatch(sec, usec);
  }
  return true;
}

inline DpIdentifier idOf(const std::string& name) {
  DpIdentifier id;
  EXPECT_TRUE(Manager::getId(name.c_str(), id)) << name;
  return id;
}

inline std::string nameOf(const DpIdentifier& id) {
  CharString name;
  Manager::getLIName(id, name, DpIdentification::getDefaultSystem());
  return name.str();
}

// A Manager on the project text given to start().
class ProjectFixture : public ::testing::Test {
 protected:
  // First, so that it outlives everything the fixture makes.
  ReportCapture reports;

  void start(const char* projectText) {
    Resources::reset();
    std::string error;
    ASSERT_TRUE(pvsssim::SimulatedProject::instance().loadText(projectText, "client-test.dpl", error)) << error;
    manager = std::make_unique<Manager>(ManagerIdentifier(0, API_MAN, 1, 0));
  }
  void TearDown() override { manager.reset(); }

  std::unique_ptr<Manager> manager;
};
