#include "bridgeReport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(BridgeReport, ErrorHasThreePartFormAndLifecycleHasNoPrefix) {
  testing::internal::CaptureStdout();
  reportError("ZorApiManager", 226, "queue of %d updates\n", 3);
  reportMessage("Created subscription to %s\n", "pub1");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: ZorApiManager 226 queue of 3 updates\nCreated subscription to pub1\n");
}

TEST(BridgeReport, ReportsOfConcurrentThreadsNeverInterleave) {
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) reportError("unit", t, "message %d of thread %d\n", i, t);
    });
  for (auto& thread : threads) thread.join();
  const std::string out = testing::internal::GetCapturedStdout();
  size_t lines = 0, start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    const std::string line = out.substr(start, end - start);
    int unitLine = -1, i = -1, t = -2;
    ASSERT_EQ(std::sscanf(line.c_str(), "ERROR: unit %d message %d of thread %d", &unitLine, &i, &t), 3) << line;
    EXPECT_EQ(unitLine, t) << line;
  }
  EXPECT_EQ(lines, 800u);
}

}  // namespace
