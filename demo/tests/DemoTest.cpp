// demo.sh as a newcomer runs it: it shows both directions live, and stops everything it started,
// on Ctrl+C as well as at the end of a run of fixed length.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>

#include "testsupport/ChildProcess.h"

namespace {

using testsupport::ChildProcess;

using namespace std::chrono_literals;

std::unique_ptr<ChildProcess> startDemo(const std::vector<std::string>& arguments) {
  return std::make_unique<ChildProcess>(DEMO_SCRIPT, arguments, std::map<std::string, std::string>{{"BUILD", BUILD_DIR}},
                                        true);
}

// A frame shows plant values in the client elements and a valid publication of the bridge.
void expectBothDirections(const std::string& output) {
  // pump1.speed between 1390 and 1510, written from the plant with good or uncertain quality.
  EXPECT_TRUE(std::regex_search(output, std::regex(R"re(pump1\.speed +1[345]\d\d(\.\d)? +(good|uncertain) )re")))
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex(R"re(valve1\.state +"(opening|closing)")re"))) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex(R"re(scada/line1 +good .*float:flow=)re"))) << output;
  // The operator's flow has two decimals at most, and every float is shown without noise (15.6, not
  // 15.6000004).
  const std::regex flow(R"re(float:flow=(\S*))re");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), flow); it != std::sregex_iterator(); ++it)
    EXPECT_TRUE(std::regex_match((*it)[1].str(), std::regex(R"re(\d+(\.\d{1,2})?)re"))) << (*it)[0].str();
  EXPECT_TRUE(std::regex_search(output, std::regex(R"re(scada/tank1 +(good|bad) )re"))) << output;
}

TEST(Demo, showsBothDirectionsAndStopsEverythingOnInterrupt) {
  auto demo = startDemo({});
  // The operator's set points reach the bridge's publication: both directions run.
  ASSERT_TRUE(demo->waitForOutput("float:flow=", 60s)) << demo->output();
  ASSERT_TRUE(demo->waitForOutput("----", 10s, demo->outputSize())) << demo->output();
  const size_t frame = demo->outputSize();
  ASSERT_TRUE(demo->waitForOutput("----", 10s, frame)) << demo->output();
  expectBothDirections(demo->output().substr(frame > 2000 ? frame - 2000 : 0));

  demo->signal(-SIGINT);  // Ctrl+C in the terminal reaches the whole process group
  ASSERT_TRUE(demo->waitExit(30s)) << demo->output();
  EXPECT_EQ(demo->exitCode(), 0) << demo->output();
  EXPECT_TRUE(demo->sessionProcesses().empty()) << "processes left running";
}

TEST(Demo, runOfFixedLengthEndsByItselfAndLeavesNothing) {
  auto demo = startDemo({"--for", "4"});
  ASSERT_TRUE(demo->waitExit(90s)) << demo->output();
  EXPECT_EQ(demo->exitCode(), 0) << demo->output();
  EXPECT_NE(demo->output().find("Zor -> SCADA"), std::string::npos) << demo->output();
  EXPECT_TRUE(demo->sessionProcesses().empty()) << "processes left running";
}

}  // namespace
