// The child-process helper with /bin/sh as the program: how each stream goes, standard input, the
// environment, exit codes and signals, and the stop that escalates to SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::Stream;

// Reads the whole file; a missing file gives an empty string, which the cases expect when nothing
// was written to it.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the script with /bin/sh -c; the returned pointer lets a test keep the child or call finish
// on a temporary.
std::unique_ptr<ChildProcess> shell(const std::string& script, ChildOptions options = {}) {
  return std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", script}, options);
}

TEST(ChildProcess, FinishTellsTheExitCodeOrTheSignal) {
  struct Case {
    const char* script;
    int finish;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}, {"exec /no/such/program", 127}};
  for (const Case& c : cases) EXPECT_EQ(shell(c.script)->finish(10s), c.finish) << c.script;
  EXPECT_EQ(ChildProcess("/no/such/program", {}).finish(10s), 127);
}

TEST(ChildProcess, EachStreamGoesWhereItIsSent) {
  // The pid in the name keeps concurrent runs of this test apart.
  const std::string file = testing::TempDir() + "child_process_test_" + std::to_string(getpid());
  // Each case names where stdout and stderr go, what output() should hold and what the file should
  // hold; when both go to the same file, both lines land in it in the order written.
  struct Case {
    Stream out, err;
    std::string output, inFile;
  } cases[] = {
      {Stream::captured(), Stream::captured(), "out\nerr\n", ""},
      {Stream::captured(), Stream::discarded(), "out\n", ""},
      {Stream::discarded(), Stream::captured(), "err\n", ""},
      {Stream::toFile(file), Stream::captured(), "err\n", "out\n"},
      {Stream::toFile(file), Stream::toFile(file), "", "out\nerr\n"},
  };
  for (const Case& c : cases) {
    // Removing the file gives each case only its own writes; the append check below relies on the
    // last case leaving "out\nerr\n" behind.
    std::remove(file.c_str());
    auto child = shell("echo out; echo err >&2", ChildOptions::with({}, c.out, c.err));
    ASSERT_EQ(child->finish(10s), 0);
    EXPECT_EQ(child->output(), c.output);
    EXPECT_EQ(readFile(file), c.inFile);
  }
  // Appending keeps what is there.
  shell("echo again", ChildOptions::with({}, Stream::toFile(file, true), Stream::captured()))->finish(10s);
  EXPECT_EQ(readFile(file), "out\nerr\nagain\n");
  std::remove(file.c_str());
}

TEST(ChildProcess, InputEnvironmentAndLines) {
  ChildOptions options;
  options.input = "a b\nc\n";
  options.environment = {{"ZB_CHILD_TEST", "x y"}};
  auto child = shell("cat; echo \"$ZB_CHILD_TEST\"", options);
  ASSERT_EQ(child->finish(10s), 0);
  // lines() splits the output at newlines and drops them; the quoted variable keeps its blank, so
  // "x y" stays one line.
  EXPECT_EQ(child->lines(), (std::vector<std::string>{"a b", "c", "x y"}));
  // Without input, standard input is empty.
  auto empty = shell("cat; echo end");
  ASSERT_EQ(empty->finish(10s), 0);
  // cat ends at once here, so only the echo's line is output.
  EXPECT_EQ(empty->output(), "end\n");
}

TEST(ChildProcess, AHeldInputKeepsTheChildUntilItIsClosed) {
  ChildOptions options;
  // keepInputOpen leaves the child's standard input open, so cat blocks and "done" cannot be
  // printed before closeInput().
  options.keepInputOpen = true;
  auto child = shell("echo ready; cat; echo done", options);
  ASSERT_TRUE(child->waitForOutput("ready\n", 10s));
  EXPECT_TRUE(child->running());
  child->closeInput();
  EXPECT_EQ(child->finish(10s), 0);
  EXPECT_EQ(child->output(), "ready\ndone\n");
}

TEST(ChildProcess, WaitingForOutputEndsWithTheOutputAndLooksOnlyPastFrom) {
  auto child = shell("echo one; echo two");
  EXPECT_TRUE(child->waitForOutput("two", 10s));
  EXPECT_FALSE(child->waitForOutput("three", 10s));  // at once: the output has ended
  // The third argument is where looking starts; from outputSize(), the text already written is
  // skipped, so "one" is not found.
  EXPECT_FALSE(child->waitForOutput("one", 10s, child->outputSize()));
}

TEST(ChildProcess, StopEscalatesToKillWhenTheSignalIsIgnored) {
  // trap '' TERM makes the shell ignore SIGTERM, and the busy loop keeps it running, so stop must
  // fall back to SIGKILL after the 200 ms grace.
  auto child = shell("trap '' TERM; echo ready; while :; do :; done");
  ASSERT_TRUE(child->waitForOutput("ready", 10s));
  child->stop(SIGTERM, 200ms);
  EXPECT_TRUE(child->exited());
  EXPECT_EQ(child->termSignal(), SIGKILL);
  auto polite = shell("echo ready; while :; do :; done");
  ASSERT_TRUE(polite->waitForOutput("ready", 10s));
  // With a ten-second grace, the shell's default SIGTERM action ends it before any escalation.
  polite->stop(SIGTERM, 10s);
  EXPECT_EQ(polite->termSignal(), SIGTERM);
}

}  // namespace
