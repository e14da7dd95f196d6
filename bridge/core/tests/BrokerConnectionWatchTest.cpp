/*
 * Table-driven test of BrokerConnectionWatch. linesFor feeds the watch a simulated broker through
 * three callbacks: a look that reports the up flag and a connection count, the node's description,
 * and a sink that collects lines. It then polls every 100 ms of simulated time. Each Case lists
 * the steps and the exact lines expected: "connected" on the first connection, "lost" and "back"
 * on changes, and reminders while down at 10, 30, 70 and 150 s, then every 300 s.
 */
#include "core/BrokerConnectionWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = BrokerConnectionWatch::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The broker's state over time, and the lines the watch writes, polled every 100 ms. A step with
// `quickOutage` loses the connection and makes it again before the next look; a step with `node`
// moves the connection to that node (the factory then describes the broker by it).
struct Step {
  // Whole second from the start at which the step takes effect.
  int atSecond;
  bool up;
  bool quickOutage = false;
  const char* node = nullptr;
};

std::vector<std::string> linesFor(const std::vector<Step>& steps, int untilSecond) {
  std::vector<std::string> lines;
  bool up = false;
  // Rises with every new connection, so the watch can see that a connection was lost and made
  // again between two looks, even though both looks find it up.
  unsigned long connections = 0;
  std::string node = "mqtt://b:1883";
  // Time starts at the clock's epoch and only the polls advance it, so a case of 1500 s runs
  // without waiting.
  const Clock::time_point start{};
  BrokerConnectionWatch watch([&] { return BrokerConnectionWatch::Look{up, connections}; },
                              [&] { return node; }, "CA file ca.pem",
                              [&](const std::string& line) { lines.push_back(line); }, start);
  size_t next = 0;
  // Inclusive: untilSecond 60 gives 601 polls, at 0 ms through 60000 ms.
  for (int tenth = 0; tenth <= untilSecond * 10; ++tenth) {
    // Every step due by this tenth is applied before the poll, so two steps in the same second are
    // seen as one look.
    for (; next < steps.size() && steps[next].atSecond * 10 <= tenth; ++next) {
      // A step counts as a new connection when it goes from down to up, or when it has
      // quickOutage. For example, {5, true, true} leaves up true but raises the count from 1 to 2,
      // which the cases expect to show as "lost" then "back".
      if ((steps[next].up && !up) || steps[next].quickOutage) ++connections;
      up = steps[next].up;
      // The factory is read when a line is written: the failover case expects "lost" with the old
      // node b and "back" with c.
      if (steps[next].node) node = steps[next].node;
    }
    watch.poll(start + milliseconds(tenth * 100));
  }
  return lines;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  int untilSecond;
  std::vector<std::string> lines;
};

// Each Case becomes one test, named by Case::name through the last argument below.
class BrokerConnectionWatchCases : public testing::TestWithParam<Case> {};

TEST_P(BrokerConnectionWatchCases, tellsChangesAndRemindsAtAFallingRate) {
  EXPECT_EQ(linesFor(GetParam().steps, GetParam().untilSecond), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokerConnectionWatchCases,
    testing::Values(
        Case{"upAtOnce", {{0, true}}, 60, {"connected to the broker (mqtt://b:1883)"}},
        Case{"neverUp",
             {},
             75,
             {"no broker connection yet, 10 s since the start (mqtt://b:1883; CA file ca.pem)",
              "no broker connection yet, 30 s since the start (mqtt://b:1883; CA file ca.pem)",
              "no broker connection yet, 70 s since the start (mqtt://b:1883; CA file ca.pem)"}},
        Case{"lostAndBack",
             {{0, true}, {5, false}, {40, true}},
             100,
             {"connected to the broker (mqtt://b:1883)", "broker connection lost (mqtt://b:1883)",
              "broker connection still lost, 10 s since the loss (mqtt://b:1883; CA file ca.pem)",
              "broker connection still lost, 30 s since the loss (mqtt://b:1883; CA file ca.pem)",
              "broker connection back (mqtt://b:1883)"}},
        Case{"lostAndBackBetweenTwoLooks",
             {{0, true}, {5, true, true}},
             60,
             {"connected to the broker (mqtt://b:1883)", "broker connection lost (mqtt://b:1883)",
              "broker connection back (mqtt://b:1883)"}},
        Case{"failOverBetweenTwoLooksNamesTheLostNode",
             {{0, true}, {5, true, true, "mqtt://c:1883"}},
             60,
             {"connected to the broker (mqtt://b:1883)", "broker connection lost (mqtt://b:1883)",
              "broker connection back (mqtt://c:1883)"}},
        Case{"lostQuicklyThenForLonger",
             {{0, true}, {5, false, true}, {20, true}},
             60,
             {"connected to the broker (mqtt://b:1883)", "broker connection lost (mqtt://b:1883)",
              "broker connection still lost, 10 s since the loss (mqtt://b:1883; CA file ca.pem)",
              "broker connection back (mqtt://b:1883)"}},
        Case{"remindersNeverCloserThanFiveMinutesApart",
             {{0, true}, {1, false}},
             1500,
             {"connected to the broker (mqtt://b:1883)", "broker connection lost (mqtt://b:1883)",
              "broker connection still lost, 10 s since the loss (mqtt://b:1883; CA file ca.pem)",
              "broker connection still lost, 30 s since the loss (mqtt://b:1883; CA file ca.pem)",
              "broker connection still lost, 70 s since the loss (mqtt://b:1883; CA file ca.pem)",
              "broker connection still lost, 150 s since the loss (mqtt://b:1883; CA file ca.pem)",
              "broker connection still lost, 310 s since the loss (mqtt://b:1883; CA file ca.pem)",
              "broker connection still lost, 610 s since the loss (mqtt://b:1883; CA file ca.pem)",
              "broker connection still lost, 910 s since the loss (mqtt://b:1883; CA file ca.pem)",
              "broker connection still lost, 1210 s since the loss (mqtt://b:1883; CA file ca.pem)"}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
