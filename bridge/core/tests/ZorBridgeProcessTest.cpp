// zorbridge as a process: help, signals, its configuration section and its version text, seen from
// outside. A listener stands where the Zor broker would be, so a test sees whether, and with which
// publisher name, the bridge connects to Zor.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/tests/BrokerListener.h"
#include "testsupport/ChildProcess.h"

namespace {

using testsupport::ChildProcess;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kDeadline = 20s;

// "Feb  8 2005 17:34:47": month, day padded with a blank, year, time.
bool isBuildStamp(const std::string& text) {
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* shape = "Mmm Dd YYYY hh:mm:ss";
  if (text.size() != 20) return false;
  const size_t month = months.find(text.substr(0, 3));
  if (month == std::string::npos || month % 3 != 0) return false;
  for (size_t i = 3; i < 20; ++i) {
    const char s = shape[i], c = text[i];
    const bool digit = c >= '0' && c <= '9';
    if (s == 'D' ? !(c == ' ' || (c >= '1' && c <= '3')) : isalpha(static_cast<unsigned char>(s)) ? !digit : c != s)
      return false;
  }
  return true;
}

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

  // The configuration file: `text`, then a simulation section whose control port shows whether the
  // process built its manager (the port file appears when the manager opens the port).
  std::string writeConfig(const std::string& text) {
    const fs::path file = dir / "config";
    std::ofstream(file) << text << "\n[simulation]\ncontrolPort = 0\ncontrolPortFile = \"" << portFile().string()
                        << "\"\n";
    return file.string();
  }
  fs::path portFile() const { return dir / "port"; }

  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, const BrokerListener& broker) {
    return startWithBroker(arguments, broker.url());
  }
  std::unique_ptr<ChildProcess> startWithBroker(const std::vector<std::string>& arguments, const std::string& url) {
    return std::make_unique<ChildProcess>(ZORBRIDGE_PATH, arguments,
                                          std::map<std::string, std::string>{{"ZOR_BROKER", url}});
  }

  fs::path dir;
};

// The help options print and end the process with 0 before anything connects.
TEST_F(ZorBridgeProcess, helpOptionsPrintAndExitZeroWithoutConnecting) {
  const std::string config = writeConfig("[zor]\npublisherName = \"helpTest\"\n");
  for (const char* option : {"-help", "-helpdbg"}) {
    SCOPED_TRACE(option);
    BrokerListener broker;
    auto bridge = start({"-config", config, option}, broker);
    ASSERT_TRUE(bridge->waitExit(kDeadline)) << bridge->output();
    EXPECT_EQ(bridge->exitCode(), 0) << bridge->output();
    EXPECT_NE(bridge->output().find(option + 1), std::string::npos) << bridge->output();
    EXPECT_EQ(bridge->output().find("ERROR:"), std::string::npos) << bridge->output();
    EXPECT_FALSE(broker.waitConnection(0ms)) << "the help run connected to the broker";
    EXPECT_FALSE(fs::exists(portFile())) << "the help run built its manager";
  }
}

// The version text is registered before main and shown by the usage text, in the registered form.
TEST_F(ZorBridgeProcess, versionTextIsRegistered) {
  BrokerListener broker;
  auto bridge = start({"-help"}, broker);
  ASSERT_TRUE(bridge->waitExit(kDeadline));
  const std::string output = bridge->output();
  const std::string prefix = "3.0  linked at ";
  const size_t at = output.find(prefix);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_TRUE(isBuildStamp(output.substr(at + prefix.size(), 20))) << output;
}

// SIGTERM and SIGINT during the main loop end the process through the manager's exit with 0.
TEST_F(ZorBridgeProcess, terminationSignalsDuringTheLoopExitWithZero) {
  const std::string config = writeConfig("[zor]\npublisherName = \"signalTest\"\n");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove(portFile());
    BrokerListener broker;
    auto bridge = start({"-config", config}, broker);
    // The factory is created just before the main loop; its connection shows that start-up got there.
    ASSERT_TRUE(broker.waitConnection(kDeadline)) << bridge->output();
    ASSERT_TRUE(broker.waitReceived("signalTest", kDeadline));
    EXPECT_TRUE(fs::exists(portFile()));
    EXPECT_FALSE(bridge->waitExit(0ms)) << bridge->output();
    bridge->signal(sig);
    ASSERT_TRUE(bridge->waitExit(kDeadline));
    EXPECT_EQ(bridge->termSignal(), 0);
    EXPECT_EQ(bridge->exitCode(), 0) << bridge->output();
    EXPECT_EQ(bridge->output().find("ERROR:"), std::string::npos) << bridge->output();
  }
}

// The publisher name the bridge gives to Zor, for configuration files of several shapes; list names
// that the (empty) project does not know are reported once each.
TEST_F(ZorBridgeProcess, publisherNameComesFromTheZorSection) {
  struct Case {
    const char* what;
    const char* config;
    const char* publisherName;
    const char* reports;
  };
  const Case cases[] = {
      {"no zor section", "[general]\nanything = 1\n", "PVSSApiManager_PublisherNameMissing", ""},
      {"keys in mixed case, a repeated key",
       "[ZOR]\nCLIENTDPLIST = \"clients\"\npUbDpLiSt = pubs\nPUBLISHERNAME = first\n"
       "publishername = \"bridge_Second\"\n",
       "bridge_Second",
       "ERROR: ZorApiManager 177 Can not get id for client Source clients\n"
       "ERROR: ZorApiManager 197 Can not get id for pub config Source pubs\n"},
      {"zor between other sections", "[general]\nx = 1\n[zor]\npublisherName = between\n[other]\ny = 2\n",
       "between", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrokerListener broker;
    auto bridge = start({"-config", writeConfig(c.config)}, broker);
    ASSERT_TRUE(broker.waitConnection(kDeadline)) << bridge->output();
    // The Zor library names its broker connection after the publisher, cut to 32 bytes, each byte
    // other than a letter, a digit or '-' written as '_' and two hex digits.
    std::string expected;
    for (char ch : std::string(c.publisherName).substr(0, 32)) {
      if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-') {
        expected += ch;
      } else {
        char hex[4];
        snprintf(hex, sizeof hex, "_%02x", static_cast<unsigned char>(ch));
        expected += hex;
      }
    }
    EXPECT_TRUE(broker.waitReceived(expected, kDeadline)) << bridge->output();
    bridge->signal(SIGTERM);
    ASSERT_TRUE(bridge->waitExit(kDeadline));
    EXPECT_EQ(bridge->exitCode(), 0) << bridge->output();
    std::string reports, line;
    std::istringstream lines(bridge->output());
    while (std::getline(lines, line))
      if (line.rfind("ERROR:", 0) == 0) reports += line + "\n";
    EXPECT_EQ(reports, c.reports) << bridge->output();
  }
}

// Without a Zor factory neither side can work: the bridge says why and ends with 1.
TEST_F(ZorBridgeProcess, aFactoryThatCannotBeCreatedIsReportedAndEndsTheProcess) {
  auto bridge = startWithBroker({"-config", writeConfig("[zor]\npublisherName = p\n")}, "carrier-pigeon://x");
  ASSERT_TRUE(bridge->waitExit(kDeadline)) << bridge->output();
  EXPECT_EQ(bridge->exitCode(), 1) << bridge->output();
  EXPECT_NE(bridge->output().find("ERROR: ZorApiManager 165 Can not create the Zor factory: "), std::string::npos)
      << bridge->output();
}

}  // namespace
