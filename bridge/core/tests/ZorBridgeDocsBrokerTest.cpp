// The deployment guide's broker with logins, TLS and its access list, followed as the guide writes it:
// the example folder copied, its script run, mosquitto started from it, the bridge logged in as
// "zorbridge" and the Zor tools as "plant"; values then flow both ways. Once as root (the broker drops
// to its own user) and once as another user.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/tests/BridgeSystem.h"
#include "testsupport/FreePort.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildOptions;
constexpr auto kDeadline = BridgeSystem::kDeadline;

// The guide's own names: a client element fed by plant/pump1, a publication scada/line1.
constexpr const char* kGuideProject = R"(
type Pump
  speed float
end
type Line
  flow float
end
type List dyn_text
dp pump1 Pump
dp line1 Line
dp zorClients List
dp zorPublications List
address pump1.speed "ZOR" "plant/pump1\x1Aspeed"
value zorClients ["pump1.speed"]
value zorPublications ["scada/line1\x1A0\x1Aline1.flow\x1Aflow"]
)";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// From the guide's step "Zor to SCADA": the words of its pvss_console request and the answer it shows.
struct GuideRead {
  std::vector<std::string> words;
  std::string answer;
};

GuideRead guideRead() {
  std::ifstream guide(std::string(DOCS_DIR) + "/zorbridge-deployment.md");
  std::string line;
  GuideRead read;
  const std::string request = "   pvss_console -portfile port mget ";
  auto next = [&] { return static_cast<bool>(std::getline(guide, line)); };
  while (next() && line.rfind(request, 0) != 0) continue;
  std::istringstream words(line.substr(request.size() - 5));
  for (std::string word; words >> word;) read.words.push_back(word);
  while (next() && line != "   ```") continue;  // the end of the commands
  while (next() && line != "   ```") continue;  // the start of the answer
  while (next() && line != "   ```") read.answer += line.substr(3) + "\n";
  return read;
}

struct Account {
  uid_t uid;
  gid_t gid;
};

Account account(const char* user) {
  const passwd* p = getpwnam(user);
  return p ? Account{p->pw_uid, p->pw_gid} : Account{static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
}

struct Case {
  const char* name;
  // Who runs the script and the broker ("" for the test's own user), and whose the broker's files become.
  const char* runAs;
  const char* brokerUser;
};

TEST(ZorBridgeDocsBroker, theGuidesBrokerRunsAsWrittenAndValuesFlowBothWays) {
  const bool root = geteuid() == 0;
  std::vector<Case> cases;
  if (root) {
    cases.push_back({"as root", "", "mosquitto"});
    cases.push_back({"as a user", "nobody", "nobody"});
  } else {
    std::cout << "not root: the root case is not run\n";
    cases.push_back({"as a user", "", getpwuid(geteuid())->pw_name});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeSystem system(std::string("docs_broker_") + (root && *c.runAs ? "user" : "root"));
    system.writeProject(kGuideProject, "GuideBridge");
    const std::string folder = fs::path(system.portFile()).parent_path().string() + "/zor-broker";
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(std::string(DOCS_DIR) + "/examples/broker"))
      fs::copy_file(entry.path(), folder + "/" + entry.path().filename().string());
    const Account broker = account(c.brokerUser);
    ASSERT_NE(broker.uid, static_cast<uid_t>(-1)) << "no user " << c.brokerUser;
    std::string as;
    if (*c.runAs) {
      const Account runner = account(c.runAs);
      for (const auto& entry : fs::directory_iterator(folder)) ASSERT_EQ(chown(entry.path().c_str(), runner.uid, runner.gid), 0);
      ASSERT_EQ(chown(folder.c_str(), runner.uid, runner.gid), 0);
      as = "setpriv --reuid=" + std::to_string(runner.uid) + " --regid=" + std::to_string(runner.gid) + " --clear-groups ";
    }
    auto inFolder = [&](const std::string& command) {
      return std::vector<std::string>{"-c", "cd " + quoted(folder) + " && exec " + command};
    };

    // sh make-test-files.sh
    ChildProcess make("/bin/sh", inFolder(as + "sh make-test-files.sh"));
    ASSERT_EQ(make.finish(kDeadline), 0) << make.output();
    struct Private {
      const char* file;
      bool broker;  // the broker's to read
    };
    for (const Private& p : {Private{"ca.key", false}, Private{"server.key", true}, Private{"passwords", true},
                             Private{"zor.acl", true}, Private{"bridge-password", false}, Private{"plant-password", false}}) {
      struct stat s {};
      ASSERT_EQ(stat((folder + "/" + p.file).c_str(), &s), 0) << p.file << " not made: " << make.output();
      EXPECT_EQ(s.st_mode & 077, 0u) << p.file << " is readable by others: " << std::oct << (s.st_mode & 0777);
      if (p.broker) {
        EXPECT_EQ(s.st_uid, broker.uid) << p.file << " is not the broker user's";
      }
    }

    // mosquitto -c mosquitto.conf, its listener on a free loopback port.
    const int port = testsupport::freeLoopbackPort();
    std::string config;
    {
      std::ifstream in(folder + "/mosquitto.conf");
      std::stringstream text;
      text << in.rdbuf();
      config = text.str();
    }
    const size_t listener = config.find("listener 8883\n");
    ASSERT_NE(listener, std::string::npos) << config;
    config.replace(listener, 14, "listener " + std::to_string(port) + " 127.0.0.1\n");
    std::ofstream(folder + "/mosquitto.conf") << config;
    ChildOptions brokerOptions;
    brokerOptions.stopSignal = SIGTERM;
    ChildProcess mosquitto("/bin/sh", inFolder(as + "/usr/sbin/mosquitto -c mosquitto.conf"), brokerOptions);
    ASSERT_TRUE(mosquitto.waitForOutput(" running", kDeadline)) << mosquitto.output();

    // The bridge as "zorbridge", the tools as "plant", with the guide's variables, from the folder.
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(port);
    ChildProcess bridge("/bin/sh", inFolder(std::string(ZORBRIDGE_PATH) + " -num 1 -config " + quoted(fs::path(folder).parent_path().string() + "/config")),
                        {{"ZOR_BROKER", url}, {"ZOR_TLS_CAFILE", "ca.crt"}, {"ZOR_USERNAME", "zorbridge"},
                         {"ZOR_PASSWORD_FILE", "bridge-password"}});
    ASSERT_TRUE(bridge.waitForOutput("zorbridge: connected to the broker", kDeadline)) << bridge.output() << mosquitto.output();
    ASSERT_TRUE(bridge.waitForOutput("control port listening", kDeadline)) << bridge.output();
    const std::map<std::string, std::string> plant{{"ZOR_BROKER", url}, {"ZOR_TLS_CAFILE", "ca.crt"}, {"ZOR_USERNAME", "plant"},
                                                   {"ZOR_PASSWORD_FILE", "plant-password"}};

    // zor_subscribe scada/line1 &, then a change on the SCADA side.
    ChildProcess subscriber("/bin/sh", inFolder(std::string(ZOR_SUBSCRIBE_PATH) + " scada/line1"), plant);
    ASSERT_TRUE(subscriber.waitForOutput("connected pub=\"scada/line1\"", kDeadline)) << subscriber.output() << mosquitto.output();
    system.set("line1.flow", "12.5");
    EXPECT_TRUE(subscriber.waitForOutput("float:flow=12.5", kDeadline)) << subscriber.output() << mosquitto.output();

    // zor_publish --linger 60 plant/pump1 'double:speed=12.5' &, read back on the SCADA side with the
    // quality the guide shows while the publisher lives.
    ChildProcess publisher("/bin/sh", inFolder(std::string(ZOR_PUBLISH_PATH) + " --linger 60 plant/pump1 'double:speed=12.5'"), plant);
    std::string last;
    EXPECT_TRUE(system.waitForValues({{"pump1.speed", "12.5"},
                                      {"pump1.speed:_online.._userbit1", "true"},
                                      {"pump1.speed:_online.._userbit2", "true"},
                                      {"pump1.speed:_online.._invalid", "false"}},
                                     kDeadline, last))
        << last << publisher.output() << bridge.output() << mosquitto.output();
    const GuideRead read = guideRead();
    ASSERT_FALSE(read.answer.empty()) << "the guide's step 4 was not found";
    EXPECT_EQ(system.console(read.words), read.answer);
  }
}

}  // namespace
