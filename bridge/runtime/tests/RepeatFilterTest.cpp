/*
 * Checks RepeatFilter: a table of arrival times for one text, each turned into a string where "W"
 * means written, "-" held back and a bracketed summary line marks a summary taken before that
 * arrival. Further tests cover independent texts, the filter's capacity and taking every open
 * summary.
 */
#include "runtime/RepeatFilter.h"

#include <gtest/gtest.h>

namespace {

using Clock = RepeatFilter::Clock;
using std::chrono::milliseconds;

// Offers `text` at each of `offsets` (milliseconds from a start) and says which were written, with
// the summaries due by then.
std::string run(RepeatFilter& filter, const std::string& text, const std::vector<int>& offsets) {
  const Clock::time_point start{};
  std::string seen;
  for (int offset : offsets) {
    std::vector<RepeatFilter::Summary> due;
    // Due summaries are taken before the admit at the same instant, so a summary shows in `seen`
    // ahead of that arrival's verdict.
    filter.takeDue(start + milliseconds(offset), due);
    for (const auto& summary : due) seen += "[" + RepeatFilter::summaryLine(summary) + "]";
    seen += filter.admit(text, start + milliseconds(offset)) ? "W" : "-";
  }
  return seen;
}

struct Case {
  const char* name;
  std::vector<int> offsets;
  std::string seen;
};

class RepeatFilterCases : public testing::TestWithParam<Case> {};

TEST_P(RepeatFilterCases, writesHoldsBackAndSummarises) {
  RepeatFilter filter;
  EXPECT_EQ(run(filter, "E x\n", GetParam().offsets), GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RepeatFilterCases,
    testing::Values(
        Case{"sparseAlwaysWritten", {0, 1500, 3000, 12000}, "WWWW"},
        Case{"burstHeldBackUntilWindowEnds", {0, 100, 200, 5000, 9999}, "W----"},
        Case{"summaryBeforeTheNextWindow", {0, 100, 200, 10000}, "W--[E x ... repeated 2 times in the last 10 s\n]W"},
        Case{"quietAfterSummaryWrittenAgain", {0, 10, 10500, 10600}, "W-[E x ... repeated 1 times in the last 10 s\n]W-"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(RepeatFilter, differentTextsAreIndependent) {
  RepeatFilter filter;
  const Clock::time_point t{};
  EXPECT_TRUE(filter.admit("a\n", t));
  EXPECT_TRUE(filter.admit("b\n", t));
  EXPECT_FALSE(filter.admit("a\n", t + milliseconds(1)));
  EXPECT_FALSE(filter.admit("b\n", t + milliseconds(1)));
}

// With room for two texts, "a" and "b" are tracked, so "c" is always written, even twice at one
// instant, while a repeat of "a" is still held back.
TEST(RepeatFilter, pastItsCapacityTextsAreWrittenUnfiltered) {
  RepeatFilter filter(2);
  const Clock::time_point t{};
  EXPECT_TRUE(filter.admit("a\n", t));
  EXPECT_TRUE(filter.admit("b\n", t));
  EXPECT_TRUE(filter.admit("c\n", t));
  EXPECT_TRUE(filter.admit("c\n", t));
  EXPECT_FALSE(filter.admit("a\n", t));
}

TEST(RepeatFilter, endOfProcessTakesEveryOpenSummary) {
  RepeatFilter filter;
  const Clock::time_point t{};
  filter.admit("a\n", t);
  filter.admit("a\n", t);
  filter.admit("b\n", t);
  std::vector<RepeatFilter::Summary> due;
  // The latest possible time makes every summary due; "b" had no held-back repeat, so only "a"
  // yields one, counting its single held-back arrival.
  filter.takeDue(Clock::time_point::max(), due);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].text, "a\n");
  EXPECT_EQ(due[0].count, 1u);
}

}  // namespace
