#include "core/ProcessMetrics.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(ProcessMetrics, aStatLineGivesCpuMemoryAndStartTime) {
  // The name holds a blank and a ')', as a command name may; utime 250, stime 150, starttime 1000,
  // rss 300 pages.
  const char* stat = "4242 (zor bridge) x) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 150 0 0 20 0 5 0 1000 "
                     "123456789 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
  ProcessSample s;
  ASSERT_TRUE(parseProcessStat(stat, 100, 4096, 1700000000, s));
  EXPECT_DOUBLE_EQ(s.cpuSeconds, 4.0);
  EXPECT_DOUBLE_EQ(s.startTimeSeconds, 1700000010.0);
  EXPECT_DOUBLE_EQ(s.residentBytes, 300.0 * 4096);

  for (const char* bad : {"", "4242 (no closing parenthesis S 1", "4242 (short) S 1 2 3"})
    EXPECT_FALSE(parseProcessStat(bad, 100, 4096, 0, s)) << bad;

  double boot = 0;
  EXPECT_TRUE(parseBootTime("cpu  1 2 3\nbtime 1700000000\nprocesses 5\n", boot));
  EXPECT_DOUBLE_EQ(boot, 1700000000.0);
  EXPECT_FALSE(parseBootTime("cpu  1 2 3\n", boot));
}

TEST(ProcessMetrics, thisProcessIsReadFromProc) {
  ProcessSample s;
  ASSERT_TRUE(readProcessSample(s));
  EXPECT_GT(s.residentBytes, 0);
  EXPECT_GE(s.openDescriptors, 3);  // the standard streams at least
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(s.startTimeSeconds, now + 1);
  EXPECT_GT(s.startTimeSeconds, now - 3600);  // started by this test run
}

}  // namespace
