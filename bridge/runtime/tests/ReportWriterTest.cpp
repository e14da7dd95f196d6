#include "runtime/ReportWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A pipe that the test reads only when it chooses to: the writer's descriptor is its write end.
class UnreadPipe {
 public:
  UnreadPipe() {
    EXPECT_EQ(pipe(ends), 0);
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
  }
  ~UnreadPipe() {
    close(ends[0]);
    close(ends[1]);
  }
  int writeEnd() const { return ends[1]; }
  // Fills the pipe with "fill" lines, so that the next write blocks until the test reads.
  void fill() {
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    while (::write(ends[1], "fill\n", 5) == 5) {
    }
    fcntl(ends[1], F_SETFL, 0);
  }
  // Reads until `text` has come, or `limit` has passed, at most `chunk` bytes a read; everything read.
  std::string readUntil(const std::string& text, size_t chunk = 4096,
                        std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    chunk = std::min(chunk, sizeof buffer);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{ends[0], POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(ends[0], buffer, chunk);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int ends[2] = {-1, -1};
};

std::string droppedLine(unsigned long n) { return "dropped " + std::to_string(n) + "\n"; }

TEST(ReportWriter, aPostNeverWaitsForTheReaderAndTheDropsAreToldWhereTheyHappened) {
  UnreadPipe pipe;
  pipe.fill();
  ReportWriter writer(pipe.writeEnd(), 1000, droppedLine);
  const std::string line(99, 'x');
  // Far more than the pipe and the backlog hold; every post returns at once.
  unsigned long accepted = 0;
  for (int i = 0; i < 500; ++i) accepted += writer.post(line + "\n", true);
  EXPECT_LT(accepted, 500u);
  EXPECT_EQ(writer.droppedTotal(), 500u - accepted);
  EXPECT_FALSE(writer.drain(50ms));

  std::string all = pipe.readUntil("dropped ");
  writer.post("after\n", true);
  all += pipe.readUntil("after\n");
  // Every line is whole, and the dropped ones are counted in lines of their own, before "after".
  unsigned long lines = 0, toldDropped = 0;
  size_t start = 0;
  for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string one = all.substr(start, end - start);
    if (one.rfind("dropped ", 0) == 0)
      toldDropped += std::stoul(one.substr(8));
    else if (one != "after" && one != "fill") {
      EXPECT_EQ(one, line);
      ++lines;
    }
  }
  EXPECT_EQ(lines, accepted);
  EXPECT_EQ(toldDropped, 500u - accepted);
  EXPECT_TRUE(writer.drain(2s));
}

TEST(ReportWriter, dropsAtTheEndAreToldOnceOutputFlows) {
  UnreadPipe pipe;
  ReportWriter writer(pipe.writeEnd(), 200, droppedLine);
  for (int i = 0; i < 200; ++i) writer.post(std::string(49, 'y') + "\n", true);
  const std::string all = pipe.readUntil("dropped ");
  EXPECT_NE(all.find("dropped "), std::string::npos) << all;
  EXPECT_TRUE(writer.drain(2s));
}

TEST(ReportWriter, textPostedWithoutHurryIsWrittenOnWake) {
  UnreadPipe pipe;
  ReportWriter writer(pipe.writeEnd(), 1000, droppedLine);
  writer.post("quiet\n", false);
  writer.wake();
  EXPECT_EQ(pipe.readUntil("quiet\n"), "quiet\n");
}

TEST(ReportWriter, keptTextsWaitForASlowReaderAndNoneIsLost) {
  UnreadPipe pipe;
  pipe.fill();
  constexpr int kLines = 3000;
  ReportWriter writer(pipe.writeEnd(), 1000, droppedLine);
  // The reader takes the pipe's content a little at a time, far slower than the lines come.
  std::string all;
  std::thread reader([&] { all = pipe.readUntil("line " + std::to_string(kLines - 1) + "\n", 256, 30s); });
  for (int i = 0; i < kLines; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(writer.waitForRoom(line.size(), 10s)) << i;
    writer.postKept(line);
  }
  writer.wake();
  reader.join();
  EXPECT_EQ(writer.droppedTotal(), 0u);
  size_t from = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    const size_t at = all.find(line, from);
    ASSERT_NE(at, std::string::npos) << line;
    from = at + line.size();
  }
}

TEST(ReportWriter, aReaderThatTakesNothingEndsTheWaitForRoomOnce) {
  UnreadPipe pipe;
  pipe.fill();
  ReportWriter writer(pipe.writeEnd(), 100, droppedLine);
  const std::string line(60, 'z');
  // The first batch blocks in the full pipe; the second fills the backlog.
  while (writer.waitForRoom(line.size(), 200ms)) writer.postKept(line + "\n");
  // Stalled now: later posters do not wait again until output flows.
  EXPECT_FALSE(writer.waitForRoom(line.size(), 1h));
  const std::string got = pipe.readUntil(line);
  EXPECT_NE(got.find(line), std::string::npos);
  EXPECT_TRUE(writer.drain(5s));
  EXPECT_TRUE(writer.waitForRoom(line.size(), 1s));
}

TEST(ReportWriter, aWakeWithNothingToWriteDoesNotWakeTheWriter) {
  UnreadPipe pipe;
  ReportWriter writer(pipe.writeEnd(), 1000, droppedLine);
  ASSERT_TRUE(writer.drain(2s));
  const unsigned long before = writer.wakeUps();
  for (int i = 0; i < 100; ++i) {
    writer.wake();
    // A writer woken in vain would show within this wait.
    const auto deadline = std::chrono::steady_clock::now() + 5ms;
    const unsigned long seen = writer.wakeUps();
    while (writer.wakeUps() == seen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  // The writer's own wait of a fifth of a second ends a few times meanwhile; a wake each would show.
  EXPECT_LT(writer.wakeUps() - before, 30u);
  writer.post("work\n", false);
  writer.wake();
  EXPECT_EQ(pipe.readUntil("work\n"), "work\n");
}

}  // namespace
