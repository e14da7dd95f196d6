/*
 * Checks the bridge's reports: the ERROR prefix form, lines that stay whole across threads, and,
 * on standard output sent into a pipe, when messages and errors arrive. Also covers escaping,
 * holding back repeated errors with later summaries, time stamps, turning lifecycle messages off
 * and losing no message to a slow reader. Tests reading standard output use a fixture that clears
 * the repeat filter first.
 */
#include "runtime/bridgeReport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/ReportCapture.h"

namespace {

TEST(BridgeReport, errorHasThreePartFormAndLifecycleHasNoPrefix) {
  ReportCapture reports;
  // An error is written as "ERROR:", the unit, the line number and the text; a message gets no
  // prefix.
  reportError("ZorApiManager", 226, "queue of %d updates\n", 3);
  reportMessage("Created subscription to %s\n", "pub1");
  EXPECT_EQ(reports.take(),
            "ERROR: ZorApiManager 226 queue of 3 updates\nCreated subscription to pub1\n");
}

TEST(BridgeReport, reportsOfConcurrentThreadsNeverInterleave) {
  ReportCapture reports;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Each thread passes its own index as the line number and in the text, so a line mixed from
      // two threads fails the check below.
      for (int i = 0; i < 200; ++i) reportError("unit", t, "message %d of thread %d\n", i, t);
    });
  for (auto& thread : threads) thread.join();
  const std::string out = reports.take();
  size_t lines = 0, start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    const std::string line = out.substr(start, end - start);
    int unitLine = -1, i = -1, t = -2;
    ASSERT_EQ(std::sscanf(line.c_str(), "ERROR: unit %d message %d of thread %d", &unitLine, &i, &t), 3) << line;
    EXPECT_EQ(unitLine, t) << line;
  }
  // Four threads of 200 reports each give 800 whole lines.
  EXPECT_EQ(lines, 800u);
}

// Standard output sent into a pipe for the test's lifetime, as when a supervisor reads the bridge.
class StdoutPipe {
 public:
  StdoutPipe() {
    // Flushed first so output buffered earlier goes to the old standard output, not into the pipe.
    std::fflush(stdout);
    EXPECT_EQ(pipe(ends_), 0);
    fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    // The saved descriptor lets the destructor put standard output back after flushing what is
    // still buffered into the pipe.
    saved_ = dup(1);
    dup2(ends_[1], 1);
  }
  ~StdoutPipe() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  // Whatever the pipe holds once `expected` bytes have come, or after a second.
  std::string read(size_t expected) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char buffer[256];
    // The read end is non-blocking, so this loops until the bytes come or a second passes; asking
    // for one byte more than expected makes a test wait the full second and catch any extra
    // output.
    while (got.size() < expected && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::read(ends_[0], buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Reads 64 bytes at a time until `last` has come, or a minute has passed; everything read.
  std::string readSlowlyUntil(const std::string& last) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[64];
    // Only the last 2 * last.size() bytes are searched again, so a long read does not rescan
    // everything it already has.
    while (got.find(last, got.size() > 2 * last.size() ? got.size() - 2 * last.size() : 0) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{ends_[0], POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(ends_[0], buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

// Each test's reports are new to the repeat filter, whatever an earlier test wrote.
class BridgeReportOnStdout : public testing::Test {
 protected:
  // The filter forgets earlier reports, so an error a previous test repeated is not held back
  // here.
  BridgeReportOnStdout() { forgetReportRepeats(); }
};

TEST_F(BridgeReportOnStdout, anErrorReachesAPipeAtOnceAfterTheMessagesBeforeIt) {
  StdoutPipe out;
  reportMessage("Created subscription to %s\n", "pub1");
  reportError("CzorSubscription", 112, "Execption %s thrown in handler for pub\n", "boom");
  const std::string expected = "Created subscription to pub1\nERROR: CzorSubscription 112 Execption boom thrown in handler for pub\n";
  // No flush is called: the error itself brings out the message reported before it, in order.
  EXPECT_EQ(out.read(expected.size()), expected);
}

TEST_F(BridgeReportOnStdout, flushingBringsLifecycleMessagesToAPipe) {
  StdoutPipe out;
  reportMessage("Created DPEWrapper for DPE %s\n", "a.v");
  reportMessage("Destroyed DPEWrapper for DPE %s\n", "a.v");
  // Lifecycle messages need this flush to reach the pipe.
  flushReports();
  const std::string expected = "Created DPEWrapper for DPE a.v\nDestroyed DPEWrapper for DPE a.v\n";
  EXPECT_EQ(out.read(expected.size()), expected);
}

TEST_F(BridgeReportOnStdout, aCaptureTakesReportsAwayFromStandardOutputUntilItEnds) {
  StdoutPipe out;
  {
    ReportCapture reports;
    reportMessage("Created subscription to %s\n", "pub1");
    reportError("ZorApiManager", 226, "queue of %d updates\n", 3);
    flushReports();
    EXPECT_EQ(reports.take(), "Created subscription to pub1\nERROR: ZorApiManager 226 queue of 3 updates\n");
    reportMessage("Created subscription to %s\n", "pub2");
    reports.clear();
    EXPECT_EQ(reports.take(), "");
  }
  reportError("CzorSubscription", 112, "Execption %s thrown in handler for pub\n", "boom");
  const std::string expected = "ERROR: CzorSubscription 112 Execption boom thrown in handler for pub\n";
  // Waiting for one byte more shows that nothing captured, such as the cleared "pub2" message,
  // reaches standard output after the capture ends.
  EXPECT_EQ(out.read(expected.size() + 1), expected);
}

TEST_F(BridgeReportOnStdout, namesReachAPipeWithTheirControlBytesEscaped) {
  StdoutPipe out;
  reportError("ZORClientManager", 114, "DPE %s is not a valid DPE - ignoring\n", "evil\x1B[31m.\xFF\x7F\xC3\xA9");
  // The escape, DEL and lone 0xFF bytes are written as hex, while the valid two-byte UTF-8
  // character stays as it is.
  const std::string expected = "ERROR: ZORClientManager 114 DPE evil\\x1B[31m.\\xFF\\x7F\xC3\xA9 is not a valid DPE - ignoring\n";
  EXPECT_EQ(out.read(expected.size()), expected);
}

TEST_F(BridgeReportOnStdout, aFloodOfOneErrorIsWrittenOnceAndTheOthersAreHeldBack) {
  StdoutPipe out;
  for (int i = 0; i < 1000; ++i) reportError("CzorDataMapping", 98, "Failed to convert %s\n", "flood");
  reportError("CzorDataMapping", 98, "Failed to convert %s\n", "other");
  const std::string expected = "ERROR: CzorDataMapping 98 Failed to convert flood\nERROR: CzorDataMapping 98 Failed to convert other\n";
  // Of 1000 identical errors only the first is written; a different text is written at once.
  EXPECT_EQ(out.read(expected.size() + 1), expected);
  // The summary of the held-back 999 comes when the window closes, or at the end.
  EXPECT_TRUE(finishReports(std::chrono::seconds(1)));
  const std::string summary = "ERROR: CzorDataMapping 98 Failed to convert flood ... repeated 999 times in the last 10 s\n";
  EXPECT_EQ(out.read(summary.size() + 1), summary);
}

TEST(BridgeReport, anErrorAboutSomethingIsTheErrorThenALineOfItsOwn) {
  ReportCapture reports;
  reportErrorAbout("CzorDataMapping", 73, 74, "element a.v, publication p", "Can not find converter (%d)\n", 1);
  // The message and the thing it is about become two lines with their own line numbers; a missing
  // line break is added, and the one already at the end of the about text is not doubled.
  reportErrorAbout("zorPubGroup", 30, 31, "publication p: refused\n", "Pulisher has internal error");
  EXPECT_EQ(reports.take(),
            "ERROR: CzorDataMapping 73 Can not find converter (1)\n"
            "ERROR: CzorDataMapping 74 element a.v, publication p\n"
            "ERROR: zorPubGroup 30 Pulisher has internal error\n"
            "ERROR: zorPubGroup 31 publication p: refused\n");
}

// The same error about other things is never merged; about the same thing it is, both lines together.
TEST_F(BridgeReportOnStdout, aFloodOfOneErrorAboutOneThingIsHeldBackButNotAboutAnother) {
  StdoutPipe out;
  // The first of the 100 is written and 99 are held back; the same error about b.v is a different
  // report and is written at once.
  for (int i = 0; i < 100; ++i) reportErrorAbout("CzorDataMapping", 73, 74, "element a.v", "Can not find converter (1)\n");
  reportErrorAbout("CzorDataMapping", 73, 74, "element b.v", "Can not find converter (1)\n");
  const std::string expected =
      "ERROR: CzorDataMapping 73 Can not find converter (1)\nERROR: CzorDataMapping 74 element a.v\n"
      "ERROR: CzorDataMapping 73 Can not find converter (1)\nERROR: CzorDataMapping 74 element b.v\n";
  EXPECT_EQ(out.read(expected.size() + 1), expected);
  EXPECT_TRUE(finishReports(std::chrono::seconds(1)));
  const std::string summary =
      "ERROR: CzorDataMapping 73 Can not find converter (1)\n"
      "ERROR: CzorDataMapping 74 element a.v ... repeated 99 times in the last 10 s\n";
  EXPECT_EQ(out.read(summary.size() + 1), summary);
}

// Switched on, every line on standard output begins with its UTC time stamp, in the operator lines' form.
TEST_F(BridgeReportOnStdout, timeStampsBeginEveryLineWhenAsked) {
  StdoutPipe out;
  setReportTimeStamps(true);
  reportMessage("Created subscription to %s\n", "pub1");
  reportErrorAbout("CzorDataMapping", 73, 74, "element a.v", "Can not find converter (%d)\n", 1);
  setReportTimeStamps(false);
  reportError("CzorSubscription", 112, "Execption %s thrown in handler for pub\n", "boom");
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
  const std::regex expected(stamp + "Created subscription to pub1\n" + stamp +
                            "ERROR: CzorDataMapping 73 Can not find converter \\(1\\)\n" + stamp +
                            "ERROR: CzorDataMapping 74 element a\\.v\n"
                            "ERROR: CzorSubscription 112 Execption boom thrown in handler for pub\n");
  // Each stamp is 24 characters plus a space, 25 each for the three stamped lines, and 189 is the
  // bytes of the four lines' own text: 29 + 53 + 38 + 69.
  const std::string got = out.read(3 * 25 + 189);
  EXPECT_TRUE(std::regex_match(got, expected)) << got;
}

TEST_F(BridgeReportOnStdout, withoutLifecycleReportsOnlyErrorsAreWritten) {
  StdoutPipe out;
  setLifecycleReports(false);
  // With lifecycle reports off, this message and the one after the error are dropped, not held for
  // later.
  reportMessage("Created DPEWrapper for DPE %s\n", "a.v");
  reportError("ZORClientManager", 114, "DPE %s is not a valid DPE - ignoring\n", "b.v");
  reportMessage("Destroyed DPEWrapper for DPE %s\n", "a.v");
  flushReports();
  setLifecycleReports(true);
  reportMessage("Created DPEWrapper for DPE %s\n", "c.v");
  flushReports();
  const std::string expected = "ERROR: ZORClientManager 114 DPE b.v is not a valid DPE - ignoring\nCreated DPEWrapper for DPE c.v\n";
  EXPECT_EQ(out.read(expected.size() + 1), expected);
}

}  // namespace

TEST_F(BridgeReportOnStdout, noLifecycleMessageIsLostWhenStandardOutputIsSlow) {
  // Several times what the backlog and the batch being written hold, read a few bytes at a time.
  constexpr int kLines = 150000;
  StdoutPipe out;
  std::string all;
  // The reader starts before any report, so the pipe drains while lines are posted; it reads 64
  // bytes at a time, far slower than they come.
  std::thread reader([&] { all = out.readSlowlyUntil("Created DPEWrapper for DPE slow" + std::to_string(kLines - 1) + ".v\n"); });
  for (int i = 0; i < kLines; ++i) reportMessage("Created DPEWrapper for DPE slow%d.v\n", i);
  flushReports();
  reader.join();
  size_t from = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::string line = "Created DPEWrapper for DPE slow" + std::to_string(i) + ".v\n";
    const size_t at = all.find(line, from);
    ASSERT_NE(at, std::string::npos) << line;
    from = at + line.size();
  }
  // Every line must arrive in order, and no line about dropped reports may appear.
  EXPECT_EQ(all.find("reports dropped"), std::string::npos);
}
