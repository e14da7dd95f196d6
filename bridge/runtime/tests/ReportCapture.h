#pragma once
// The bridge tests' way of looking at reports: while a ReportCapture lives, every report comes to it
// instead of standard output. Standard output is left alone, so GoogleTest's own messages (a failing
// assertion's among them) always reach the log; a failed test also shows the reports not yet taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/bridgeReport.h"

class ReportCapture : private ReportSink {
 public:
  ReportCapture() : replaced(setReportSink(this)) {}
  ~ReportCapture() {
    setReportSink(replaced);
    if (testing::Test::HasFailure() && !text.empty())
      std::printf("Reports of the failed test not looked at:\n%s", text.c_str());
  }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  // Everything reported since the capture began or was last taken or cleared; clears it.
  std::string take() {
    std::lock_guard<std::mutex> guard(lock);
    std::string taken;
    taken.swap(text);
    return taken;
  }
  // Forgets what was reported so far; what follows is what the next take() returns.
  void clear() { take(); }

 private:
  // Called under the report lock; `lock` guards `text` against take() on the test's thread.
  void write(std::string_view report) override {
    std::lock_guard<std::mutex> guard(lock);
    text.append(report);
  }

  // Made before the sink is installed: a report may come from another thread at once.
  std::mutex lock;
  std::string text;
  ReportSink* const replaced;
};
