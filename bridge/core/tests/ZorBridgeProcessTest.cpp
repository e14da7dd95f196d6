// zorbridge as a process: help, signals, its configuration section and its version text, seen from
// outside. A listener stands where the Zor broker would be, so a test sees whether, and with which
// publisher name, the bridge connects to Zor.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "ChildProcess.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kDeadline = 20s;

class ZorBridgeProcess : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("zorbridge_process_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string writeConfig(const std::string& text) {
    const fs::path file = dir / "config";
    std::ofstream(file) << text;
    return file.string();
  }

  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments) {
    return std::make_unique<ChildProcess>(ZORBRIDGE_PATH, arguments,
                                          std::map<std::string, std::string>{{"ZOR_BROKER", broker.url()}});
  }

  fs::path dir;
  BrokerListener broker;
};

// The help options print and end the process with 0 before anything connects.
TEST_F(ZorBridgeProcess, HelpOptionsPrintAndExitZeroWithoutConnecting) {
  const std::string config = writeConfig("[zor]\npublisherName = \"helpTest\"\n");
  for (const char* option : {"-help", "-helpdbg"}) {
    SCOPED_TRACE(option);
    auto bridge = start({"-config", config, option});
    ASSERT_TRUE(bridge->waitExit(kDeadline)) << bridge->output();
    EXPECT_EQ(bridge->exitCode(), 0) << bridge->output();
    EXPECT_NE(bridge->output().find(option + 1), std::string::npos) << bridge->output();
    EXPECT_EQ(bridge->output().find("ERROR:"), std::string::npos) << bridge->output();
    EXPECT_FALSE(broker.waitConnection(0ms)) << "the help run connected to the broker";
  }
}

// The version text is registered before main and shown by the usage text, in the registered form.
TEST_F(ZorBridgeProcess, VersionTextIsRegistered) {
  auto bridge = start({"-help"});
  ASSERT_TRUE(bridge->waitExit(kDeadline));
  const std::regex version(R"(3\.0  linked at (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] )"
                           R"(20[0-9][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9])");
  EXPECT_TRUE(std::regex_search(bridge->output(), version)) << bridge->output();
}

// SIGTERM and SIGINT during the main loop end the process through the manager's exit with 0.
TEST_F(ZorBridgeProcess, TerminationSignalsDuringTheLoopExitWithZero) {
  const std::string config = writeConfig("[zor]\npublisherName = \"signalTest\"\n");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    auto bridge = start({"-config", config});
    // The factory is created just before the main loop; its connection shows that start-up got there.
    ASSERT_TRUE(broker.waitConnection(kDeadline)) << bridge->output();
    ASSERT_TRUE(broker.waitReceived("signalTest", kDeadline));
    EXPECT_FALSE(bridge->waitExit(0ms)) << bridge->output();
    bridge->signal(sig);
    ASSERT_TRUE(bridge->waitExit(kDeadline));
    EXPECT_EQ(bridge->termSignal(), 0);
    EXPECT_EQ(bridge->exitCode(), 0) << bridge->output();
    EXPECT_EQ(bridge->output().find("ERROR:"), std::string::npos) << bridge->output();
  }
}

// The publisher name the bridge gives to Zor, for configuration files of several shapes.
TEST_F(ZorBridgeProcess, PublisherNameComesFromTheZorSection) {
  struct Case {
    const char* what;
    const char* config;
    const char* publisherName;
  };
  const Case cases[] = {
      {"no zor section", "[general]\nanything = 1\n", "PVSSApiManager_PublisherNameMissing"},
      {"keys in mixed case, a repeated key",
       "[ZOR]\nCLIENTDPLIST = \"clients\"\npUbDpLiSt = pubs\nPUBLISHERNAME = first\nunknownKey = x\n"
       "publishername = \"bridge_Second\"\n",
       "bridge_Second"},
      {"zor between other sections", "[general]\nx = 1\n[zor]\npublisherName = between\n[other]\ny = 2\n",
       "between"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bridge = start({"-config", writeConfig(c.config)});
    ASSERT_TRUE(broker.waitConnection(kDeadline)) << bridge->output();
    // The Zor library names its broker connection after the publisher, cut to 32 bytes.
    const std::string expected = std::string(c.publisherName).substr(0, 32);
    EXPECT_TRUE(broker.waitReceived(expected, kDeadline)) << bridge->output();
    EXPECT_EQ(bridge->output().find("ERROR:"), std::string::npos) << bridge->output();
    bridge->signal(SIGTERM);
    ASSERT_TRUE(bridge->waitExit(kDeadline));
    EXPECT_EQ(bridge->exitCode(), 0) << bridge->output();
  }
}

}  // namespace
