// Standard error captured for a scope: the C library's stream and raw writes to fd 2, large texts,
// and fd 2 as it was afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "testsupport/StderrCapture.h"

using testsupport::StderrCapture;

namespace {
// The identity of what fd 2 stands for.
std::pair<dev_t, ino_t> fd2() {
  // Device and inode together identify the open file, so equal pairs before and after show that fd
  // 2 refers to the same file again.
  struct stat s {};
  fstat(2, &s);
  return {s.st_dev, s.st_ino};
}
}  // namespace

TEST(StderrCapture, takesBufferedAndRawWritesAndRestoresFd2) {
  const auto before = fd2();
  std::string text;
  {
    StderrCapture capture;
    // fprintf goes through stdio and write goes straight to fd 2; both must appear, in this order.
    std::fprintf(stderr, "one %d\n", 1);
    ASSERT_EQ(write(2, "two\n", 4), 4);
    text = capture.text();
    // A second text() returns the stored copy.
    EXPECT_EQ(capture.text(), text);
  }
  EXPECT_EQ(text, "one 1\ntwo\n");
  EXPECT_EQ(fd2(), before);
}

TEST(StderrCapture, takesMoreThanAPipeHolds) {
  const std::string line(1000, 'x');
  StderrCapture capture;
  for (int i = 0; i < 200; ++i) std::fprintf(stderr, "%s\n", line.c_str());
  const std::string text = capture.text();
  // 200 lines of 1001 bytes each make 200200 bytes, more than a default 64 KiB Linux pipe buffer.
  EXPECT_EQ(text.size(), 200u * 1001u);
}

TEST(StderrCapture, theDestructorAloneRestores) {
  const auto before = fd2();
  { StderrCapture capture; std::fputs("dropped\n", stderr); }
  EXPECT_EQ(fd2(), before);
}

TEST(StderrCapture, waitsForATextAnotherThreadWritesAndGoesOn) {
  StderrCapture capture;
  std::thread writer([] { std::fputs("late line\n", stderr); });
  EXPECT_TRUE(capture.waitFor("late line", std::chrono::seconds(10)));
  writer.join();
  // The capture is still running after a failed wait, so "after" below is captured too.
  EXPECT_FALSE(capture.waitFor("never written", std::chrono::milliseconds(30)));
  std::fputs("after\n", stderr);
  EXPECT_EQ(capture.text(), "late line\nafter\n");
  // After text() has ended the capture, waitFor answers from the stored text.
  EXPECT_TRUE(capture.waitFor("after", std::chrono::milliseconds(0)));
}
