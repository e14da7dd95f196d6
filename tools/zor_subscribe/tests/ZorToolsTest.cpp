// zor_publish and zor_subscribe as separate processes through a real mosquitto broker.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/MosquittoBroker.h"
#include "testsupport/ChildProcess.h"

namespace {

// A tool in a child process with its standard output captured.
class Tool {
 public:
  // args_[0] is the program to run and the rest are its arguments, so start() needs at least one
  // element.
  explicit Tool(std::vector<std::string> args) : args_(std::move(args)) {}
  // `environment` is added to this process's; `errorToo` captures standard error with the output.
  bool start(std::map<std::string, std::string> environment = {}, bool errorToo = false) {
    // Calling start() again replaces process_ with a new child. Standard output is always
    // captured; standard error is captured only when errorToo is set.
    process_ = std::make_unique<testsupport::ChildProcess>(
        args_[0], std::vector<std::string>(args_.begin() + 1, args_.end()),
        testsupport::ChildOptions::with(std::move(environment), testsupport::Stream::captured(),
                                        errorToo ? testsupport::Stream::captured() : testsupport::Stream::passed()));
    // A pid of zero or less counts as a failed start.
    return process_->pid() > 0;
  }
  // Waits for the exit status; -1 when the process did not end within timeoutMs or a signal ended it.
  int finish(int timeoutMs = 20000) {
    if (!process_->waitExit(std::chrono::milliseconds(timeoutMs))) return -1;
    return process_->exitCode();
  }
  // True once the output contains `part`; false when the output ends or timeoutMs passes first.
  bool readUntil(const std::string& part, int timeoutMs = 10000) {
    return process_->waitForOutput(part, std::chrono::milliseconds(timeoutMs));
  }
  // Asks the process to end (SIGTERM) and waits for it.
  int terminate() {
    // The wait here is 10 s instead of finish()'s default of 20 s.
    process_->signal(SIGTERM);
    return finish(10000);
  }
  // output() and lines() dereference process_, so call them only after start().
  std::string output() const { return process_->output(); }
  std::vector<std::string> lines() const { return process_->lines(); }

 private:
  std::vector<std::string> args_;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

// Each test gets its own broker from SetUp, and every tool it starts reaches that broker through
// ZOR_BROKER.
class ZorTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // A broker that fails to start stops the test here and prints the broker's log.
    ASSERT_TRUE(broker_.start()) << broker_.log();
    // Tools take the broker from the environment only. No thread of this process reads it.
    setenv("ZOR_BROKER", broker_.url().c_str(), 1);
  }
  MosquittoBroker broker_;
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The subscriber starts only after the publisher has exited with 0, so its line comes from a value
// that outlived its publisher. Quotes inside a string come back escaped, and arrays come back in
// brackets: "1.5,2" prints as [1.5,2] and an empty string[] as [].
TEST_F(ZorTools, typedValuesPublishedByOneProcessArePrintedByAnother) {
  Tool pub({ZOR_PUBLISH, "plant/pump 1", "int:speed=5", "string:name=pump \"one\"", "double[]:levels=1.5,2",
            "bool:=true", "string[]:empty="});
  ASSERT_TRUE(pub.start());
  ASSERT_EQ(pub.finish(), 0);
  Tool sub({ZOR_SUBSCRIBE, "--count", "1", "--timeout", "10", "plant/pump 1"});
  ASSERT_TRUE(sub.start());
  ASSERT_EQ(sub.finish(), 0) << sub.output();
  auto lines = sub.lines();
  ASSERT_FALSE(lines.empty());
  // rfind with a start position of 0 is a starts-with check.
  EXPECT_EQ(lines[0].rfind("data pub=\"plant/pump 1\" quality=1 time=", 0), 0u) << lines[0];
  EXPECT_TRUE(contains(lines[0], " fields: int:speed=5 string:name=\"pump \\\"one\\\"\" double[]:levels=[1.5,2] "
                                 "bool:=true string[]:empty=[]"))
      << lines[0];
}

// With --count 0 the publisher keeps sending at --rate 100 until it is terminated. The subscriber
// ends by itself after 20 data lines.
TEST_F(ZorTools, runningPublisherGivesConnectedAndOrderedValuesAndItsEndGivesDisconnected) {
  Tool pub({ZOR_PUBLISH, "--count", "0", "--rate", "100", "counter", "long:n={n}"});
  ASSERT_TRUE(pub.start());
  Tool sub({ZOR_SUBSCRIBE, "--count", "20", "--timeout", "20", "counter"});
  ASSERT_TRUE(sub.start());
  ASSERT_EQ(sub.finish(), 0) << sub.output();
  EXPECT_TRUE(contains(sub.output(), "connected pub=\"counter\"")) << sub.output();
  // last starts at -1, so a first value of 0 still passes.
  long last = -1;
  for (const auto& l : sub.lines()) {
    size_t at = l.find("long:n=");
    if (at == std::string::npos) continue;
    // at + 7 skips the 7 characters of "long:n=", and stol stops at the first character that is
    // not a digit.
    long n = std::stol(l.substr(at + 7));
    EXPECT_GE(n, last) << "out of order: " << l;  // equal: the current value again after `connected`
    last = n;
  }
  // last > 0 shows that more than the first value arrived.
  EXPECT_GT(last, 0);

  // Without --count, the watcher runs until it is terminated or its 20 s timeout passes.
  Tool watcher({ZOR_SUBSCRIBE, "--timeout", "20", "counter"});
  ASSERT_TRUE(watcher.start());
  // The publisher is terminated only after the watcher has seen it connected, so the disconnected
  // line can only come from the publisher's end.
  ASSERT_TRUE(watcher.readUntil("connected pub=\"counter\""));
  EXPECT_EQ(pub.terminate(), 0);
  ASSERT_TRUE(watcher.readUntil("disconnected pub=\"counter\" reason=\"publisher")) << watcher.output();
  Tool check({ZOR_SUBSCRIBE, "--count", "1", "--timeout", "10", "counter"});
  ASSERT_TRUE(check.start());
  ASSERT_EQ(check.finish(), 0);
  // check still ends with 0, so it did print a data line, but no connected line for the dead
  // publisher.
  EXPECT_FALSE(contains(check.output(), "connected pub")) << "a dead publisher's publication shows as connected";
  EXPECT_EQ(watcher.terminate(), 0);
}

// Each publisher lives in its own block, so its Tool is destroyed before the next subscriber
// starts. The expectations map uncertain to quality=2 and bad to quality=0.
TEST_F(ZorTools, badAndUncertainQualityWithReason) {
  {
    Tool pub({ZOR_PUBLISH, "--quality", "uncertain", "--reason", "estimated", "--time", "1000000", "q", "float:v=2.5"});
    ASSERT_TRUE(pub.start());
    ASSERT_EQ(pub.finish(), 0);
  }
  Tool sub1({ZOR_SUBSCRIBE, "--count", "1", "--timeout", "10", "q"});
  ASSERT_TRUE(sub1.start());
  ASSERT_EQ(sub1.finish(), 0);
  // --time 1000000 is in nanoseconds: 1,000,000 ns is 0.001 s after the epoch, so the ISO time
  // shows .001000000Z.
  EXPECT_TRUE(contains(sub1.output(), "quality=2 time=1000000 iso=1970-01-01T00:00:00.001000000Z")) << sub1.output();
  EXPECT_TRUE(contains(sub1.output(), "reason=\"estimated\" fields: float:v=2.5")) << sub1.output();
  {
    Tool pub({ZOR_PUBLISH, "--quality", "bad", "--reason", "sensor broken", "q"});
    ASSERT_TRUE(pub.start());
    ASSERT_EQ(pub.finish(), 0);
  }
  Tool sub2({ZOR_SUBSCRIBE, "--count", "1", "--timeout", "10", "q"});
  ASSERT_TRUE(sub2.start());
  ASSERT_EQ(sub2.finish(), 0);
  // The second publisher sent no fields, so only quality and reason are checked.
  EXPECT_TRUE(contains(sub2.output(), "quality=0 ")) << sub2.output();
  EXPECT_TRUE(contains(sub2.output(), "reason=\"sensor broken\"")) << sub2.output();
}

// The expected statuses are 2 for a value that does not parse, 1 for a wildcard publication name,
// and 3 for a subscriber whose --count was not reached within its timeout.
TEST_F(ZorTools, mistakesEndWithAStatusAndNoPublication) {
  Tool bad({ZOR_PUBLISH, "q", "int:x=notanumber"});
  ASSERT_TRUE(bad.start());
  EXPECT_EQ(bad.finish(), 2);
  Tool wildcard({ZOR_PUBLISH, "a/#", "int:x=1"});
  ASSERT_TRUE(wildcard.start());
  EXPECT_EQ(wildcard.finish(), 1);
  Tool nothing({ZOR_SUBSCRIBE, "--count", "1", "--timeout", "1", "never"});
  ASSERT_TRUE(nothing.start());
  EXPECT_EQ(nothing.finish(), 3);
}

// An operator's Ctrl+C is taken at once while the publisher still waits for its broker (--wait 60),
// with a status that says nothing went out.
TEST_F(ZorTools, anInterruptEndsThePublishersWaitForItsBrokerAtOnce) {
  // The address is built from the port before stop(), so it names a port where no broker listens.
  const std::string nobody = "mqtt://127.0.0.1:" + std::to_string(broker_.port());
  broker_.stop();
  Tool waiting({ZOR_PUBLISH, "--wait", "60", "q", "int:x=1"});
  // Standard error is captured so that its "cannot reach broker" message can be waited for.
  ASSERT_TRUE(waiting.start({{"ZOR_BROKER", nobody}}, true));
  ASSERT_TRUE(waiting.readUntil("cannot reach broker")) << waiting.output();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(waiting.terminate(), 1) << waiting.output();
  // The process must end within 5 s of SIGTERM, far below the 60 s it would otherwise wait.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << waiting.output();
  EXPECT_TRUE(contains(waiting.output(), "interrupted before a connection to " + nobody + "; nothing was published"))
      << waiting.output();
}

TEST_F(ZorTools, numbersAreCheckedAndHelpIsUsageForBothTools) {
  // Each case must end with status 2. The 1e20 count is beyond its range, and 1e50 is too large
  // for a float.
  const std::vector<std::vector<std::string>> mistakes = {
      {ZOR_PUBLISH, "--count", "abc", "q", "int:x=1"},
      {ZOR_PUBLISH, "--count", "1e20", "q", "int:x=1"},
      {ZOR_PUBLISH, "--time", "abc", "q", "int:x=1"},
      {ZOR_PUBLISH, "--rate", "fast", "q", "int:x=1"},
      {ZOR_PUBLISH, "--wait", "-1", "q", "int:x=1"},
      {ZOR_PUBLISH, "--linger", "-2", "q", "int:x=1"},
      {ZOR_PUBLISH, "q", "float:f=1e50"},
      {ZOR_PUBLISH, "-q", "int:x=1"},
      {ZOR_SUBSCRIBE, "--timeout", "abc", "q"},
      {ZOR_SUBSCRIBE, "--count", "abc", "q"},
      {ZOR_SUBSCRIBE, "--count", "-1", "q"},
      {ZOR_SUBSCRIBE, "-x", "q"},
  };
  for (const auto& args : mistakes) {
    Tool t(args);
    ASSERT_TRUE(t.start());
    // Every case has at least three elements, so args[1] and args[2] are always present to tell
    // the cases apart.
    EXPECT_EQ(t.finish(10000), 2) << args[1] << " " << args[2];
  }
  for (const char* tool : {ZOR_PUBLISH, ZOR_SUBSCRIBE}) {
    Tool help({tool, "-help"});
    ASSERT_TRUE(help.start());
    EXPECT_EQ(help.finish(10000), 0) << tool;
    // The help text must go to standard output, which is the only stream start() captures by
    // default.
    EXPECT_EQ(help.output().rfind("usage: ", 0), 0u) << help.output();
  }
  // No value went out: the only message on "q" would be one of the lines above.
  Tool check({ZOR_SUBSCRIBE, "--count", "1", "--timeout", "1", "q"});
  ASSERT_TRUE(check.start());
  EXPECT_EQ(check.finish(), 3) << check.output();
}

// With --timeout, a subscriber that never reached its broker fails with a status of its own and says
// which broker, with --count or without; one that reached it and heard nothing ends with 0 (or 3).
TEST_F(ZorTools, aSubscriberThatNeverConnectedFailsAndNamesTheBroker) {
  // The address uses the port of the stopped broker, so nothing answers there.
  const std::string nobody = "mqtt://127.0.0.1:" + std::to_string(broker_.port());
  broker_.stop();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--timeout", "1", "q"},
                                               std::vector<std::string>{"--count", "1", "--timeout", "1", "q"}}) {
    // ChildProcess is used directly here with its own environment, without Tool.
    testsupport::ChildProcess subscriber(ZOR_SUBSCRIBE, args, {{"ZOR_BROKER", nobody}});
    // Status 4 is expected both with and without --count.
    EXPECT_EQ(subscriber.finish(std::chrono::seconds(20)), 4) << subscriber.output();
    EXPECT_TRUE(contains(subscriber.output(), "zor_subscribe: never connected to the broker " + nobody)) << subscriber.output();
  }
  // After the restart, the URL is read again from broker_ rather than reusing nobody.
  ASSERT_TRUE(broker_.start()) << broker_.log();
  testsupport::ChildProcess heard(ZOR_SUBSCRIBE, {"--timeout", "1", "q"}, {{"ZOR_BROKER", broker_.url()}});
  // This subscriber connected and heard nothing, with no --count, so it ends with 0.
  EXPECT_EQ(heard.finish(std::chrono::seconds(20)), 0) << heard.output();
}

// Both tools tell their version, and name an option they do not know.
TEST_F(ZorTools, versionAndUnknownOptionsAreNamed) {
  for (const char* tool : {ZOR_PUBLISH, ZOR_SUBSCRIBE}) {
    // The name is the part after the last '/'. Without a '/', rfind returns npos, npos + 1 wraps
    // to 0, and the whole path is kept.
    const std::string name = std::string(tool).substr(std::string(tool).rfind('/') + 1);
    testsupport::ChildProcess version(tool, {"--version"});
    EXPECT_EQ(version.finish(std::chrono::seconds(10)), 0);
    EXPECT_EQ(version.output().rfind(name + " ", 0), 0u) << version.output();
    testsupport::ChildProcess bad(tool, {"--colour", "q"});
    EXPECT_EQ(bad.finish(std::chrono::seconds(10)), 2);
    // Unknown options exit with 2 and name the option after the tool's name and a colon.
    EXPECT_TRUE(contains(bad.output(), name + ": unknown option --colour")) << bad.output();
  }
}

TEST_F(ZorTools, subscriberCanShowWhenEachLineArrived) {
  Tool pub({ZOR_PUBLISH, "stamped", "int:x=1"});
  ASSERT_TRUE(pub.start());
  ASSERT_EQ(pub.finish(), 0);
  // before is taken after the publisher ended and after is taken once the subscriber ended, so
  // every receive time must fall between them.
  const int64_t before =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Tool sub({ZOR_SUBSCRIBE, "--receive-time", "--count", "1", "--timeout", "10", "stamped"});
  ASSERT_TRUE(sub.start());
  ASSERT_EQ(sub.finish(), 0) << sub.output();
  const int64_t after =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& l : sub.lines()) {
    ASSERT_EQ(l.rfind("received=", 0), 0u) << l;
    // substr(9) skips "received=", and stoll stops at the space after the number.
    const int64_t received = std::stoll(l.substr(9));
    EXPECT_GE(received, before) << l;
    EXPECT_LE(received, after) << l;
    EXPECT_NE(l.find(" pub=\"stamped\""), std::string::npos) << l;
  }
}

}  // namespace
