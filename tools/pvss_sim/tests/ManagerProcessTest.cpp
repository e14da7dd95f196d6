// A manager process on the example datapoint file, set, read and watched with the console program as
// a person would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// The common child-process helper with this file's defaults: standard output captured, standard error
// to `stderrFile` (or shared), `input` (if given) as the whole standard input.
class Child : public testsupport::ChildProcess {
 public:
  explicit Child(const std::vector<std::string>& args, const std::string& stderrFile = "",
                 const std::string* input = nullptr)
      : ChildProcess(args[0], std::vector<std::string>(args.begin() + 1, args.end()), options(stderrFile, input)) {}
  bool started() const { return pid() > 0; }
  bool waitForOutput(const std::string& text, std::chrono::seconds wait = std::chrono::seconds(10)) {
    return ChildProcess::waitForOutput(text, wait);
  }
  // The exit code (128 + signal); -1 when it did not end in time.
  int wait(std::chrono::seconds limit = std::chrono::seconds(15)) { return finish(limit); }

 private:
  static testsupport::ChildOptions options(const std::string& stderrFile, const std::string* input) {
    testsupport::ChildOptions o;
    o.err = stderrFile.empty() ? testsupport::Stream::passed() : testsupport::Stream::toFile(stderrFile);
    if (input) o.input = *input;
    return o;
  }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ManagerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pvss_e2e_XXXXXX";
    dir = mkdtemp(tmpl);
    portFile = dir + "/port";
    config = dir + "/config";
    std::ofstream(config) << "[zor]\nclientDPList = zorClients\n"
                          << "[simulation]\ndatapointFile = \"" << EXAMPLE_DATAPOINT_FILE << "\"\n"
                          << "controlPort = 0\ncontrolPortFile = port\n";
  }
  void TearDown() override {
    for (const char* f : {"/port", "/config", "/sim.err", "/broken.dpl", "/broken.cfg"}) unlink((dir + f).c_str());
    rmdir(dir.c_str());
  }

  // Starts the manager and waits for its control port.
  std::unique_ptr<Child> startManager() {
    auto m = std::make_unique<Child>(std::vector<std::string>{PVSS_SIM, "-num", "2", "-config", config}, dir + "/sim.err");
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (readFile(portFile).empty() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling for the file, bounded
    return m;
  }

  // Runs the console with these arguments after the port options (and `input` as its standard
  // input); returns its exit code, output in `out`.
  int console(const std::vector<std::string>& request, std::string& out, const std::string* input = nullptr) {
    std::vector<std::string> args{PVSS_CONSOLE, "-portfile", portFile, "-timeout", "5"};
    args.insert(args.end(), request.begin(), request.end());
    Child c(args, "", input);
    int rc = c.wait();
    out = c.output();
    return rc;
  }

  std::string dir, portFile, config;
};

}  // namespace

TEST_F(ManagerProcessTest, setReadAndWatchWithTheConsole) {
  auto manager = startManager();
  ASSERT_TRUE(manager->started());
  ASSERT_FALSE(readFile(portFile).empty()) << readFile(dir + "/sim.err");

  std::string out;
  EXPECT_EQ(console({"get", "pump1.speed"}, out), 0);
  EXPECT_EQ(out, "OK 12.5\n");
  EXPECT_EQ(console({"get", "pump1.speed:_address.._reference"}, out), 0);
  EXPECT_EQ(out, "OK \"PumpPub\\x1Aspeed\"\n");
  EXPECT_EQ(console({"list", "pump1.state.*"}, out), 0);
  EXPECT_EQ(out, "DPE pump1.state.code int\nDPE pump1.state.text text\nDPE pump1.state.detail.level int\nOK 3\n");

  Child watcher({PVSS_CONSOLE, "-portfile", portFile, "-count", "2", "-for", "20", "watch", "pump1.speed:_online.._value"});
  ASSERT_TRUE(watcher.waitForOutput("OK watching System1:pump1.speed:_online.._value\n")) << watcher.output();
  EXPECT_EQ(console({"set", "pump1.speed", "42.5", "at", "2026-03-04T05:06:07.089Z"}, out), 0);
  EXPECT_EQ(out, "OK\n");
  EXPECT_EQ(console({"set", "pump1.speed:_original.._exp_inv", "true", "at", "2026-03-04T05:06:08Z"}, out), 0);
  EXPECT_EQ(watcher.wait(), 0);
  EXPECT_EQ(watcher.output(),
            "OK watching System1:pump1.speed:_online.._value\n"
            "CHANGE System1:pump1.speed:_online.._value 42.5 2026-03-04T05:06:07.089Z\n"
            "CHANGE System1:pump1.speed:_online.._value 42.5 2026-03-04T05:06:08.000Z\n");
  EXPECT_EQ(console({"get", "pump1.speed:_online.._invalid"}, out), 0);
  EXPECT_EQ(out, "OK true\n");

  // Texts with blanks and the 0x1A delimiter, a dynamic list.
  EXPECT_EQ(console({"set", "zorClients", "[\"pump1.speed\", \"a b\\x1Ac\"]"}, out), 0);
  EXPECT_EQ(console({"get", "zorClients"}, out), 0);
  EXPECT_EQ(out, "OK [\"pump1.speed\", \"a b\\x1Ac\"]\n");

  // Bad requests: an error line and exit code 1; the manager goes on.
  EXPECT_EQ(console({"set", "pump1.speed", "fast"}, out), 1);
  EXPECT_EQ(out, "ERR value of System1:pump1.speed:_original.._value: not a number: 'fast'\n");
  EXPECT_EQ(console({"get", "no.such"}, out), 1);
  EXPECT_EQ(console({"get", "pump1.speed"}, out), 0);
  EXPECT_EQ(out, "OK 42.5\n");

  kill(manager->pid(), SIGTERM);
  EXPECT_EQ(manager->wait(), 0);
  std::string err = readFile(dir + "/sim.err");
  EXPECT_NE(err.find("control port listening on 127.0.0.1:"), std::string::npos) << err;
}

TEST_F(ManagerProcessTest, aBrokenDatapointFileIsRefusedBeforeAnythingRuns) {
  std::ofstream(dir + "/broken.dpl") << "type T int\ndp x T\nvalue x 1.5\n";
  std::ofstream(dir + "/broken.cfg") << "[simulation]\ndatapointFile = broken.dpl\ncontrolPort = 0\ncontrolPortFile = port\n";
  Child manager({PVSS_SIM, "-config", dir + "/broken.cfg"}, dir + "/sim.err");
  EXPECT_EQ(manager.wait(), 2);
  std::string err = readFile(dir + "/sim.err");
  EXPECT_NE(err.find(dir + "/broken.dpl:3: value of 'x': not a 32-bit integer: '1.5'"), std::string::npos) << err;
  EXPECT_TRUE(readFile(portFile).empty());  // no control port was opened
}

// A manager that would run on an empty project or without its control port ends instead.
TEST_F(ManagerProcessTest, aMissingConfigurationOrATakenPortEndsTheManager) {
  int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string takenPort = std::to_string(ntohs(addr.sin_port));
  std::ofstream(dir + "/broken.cfg") << "[simulation]\ndatapointFile = \"" << EXAMPLE_DATAPOINT_FILE << "\"\n"
                                     << "controlPort = " << takenPort << "\ncontrolPortFile = port\n";
  struct Case {
    std::string config;
    std::string message;
  } cases[] = {
      {dir + "/missing.cfg", "pvss: configuration file " + dir + "/missing.cfg cannot be opened: No such file or directory\n"},
      {dir + "/broken.cfg", "pvss: control port not opened: 127.0.0.1:" + takenPort + ": Address already in use\n"},
  };
  for (const Case& c : cases) {
    Child manager({PVSS_SIM, "-config", c.config}, dir + "/sim.err");
    EXPECT_EQ(manager.wait(), 2) << c.config;
    std::string err = readFile(dir + "/sim.err");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("running"), std::string::npos) << err;
  }
  close(taken);
}

TEST_F(ManagerProcessTest, helpPrintsTheUsageAndEnds) {
  Child manager({PVSS_SIM, "-help", "-bogus"}, dir + "/sim.err");
  EXPECT_EQ(manager.wait(), 0);
  // The usage asked for on standard output, the mistake beside it on standard error.
  std::string err = readFile(dir + "/sim.err");
  EXPECT_NE(err.find("unknown option -bogus"), std::string::npos) << err;
  EXPECT_EQ(err.find("-config FILE"), std::string::npos) << err;
  const std::string out = manager.output();
  EXPECT_NE(out.find("-config FILE"), std::string::npos) << out;
  EXPECT_NE(out.find("pvss_sim: simulated project manager"), std::string::npos) << out;
}

TEST_F(ManagerProcessTest, theConsoleReportsAManagerThatIsNotThere) {
  std::ofstream(portFile) << "1\n";
  std::string out;
  EXPECT_EQ(console({"get", "x"}, out), 2);
  EXPECT_EQ(out, "");
}

TEST_F(ManagerProcessTest, theConsoleAnswersSeveralRequestsInOrder) {
  auto manager = startManager();
  ASSERT_FALSE(readFile(portFile).empty()) << readFile(dir + "/sim.err");

  // On the command line, separated by ';': each answered in turn, an ERR does not stop the rest.
  std::string out;
  EXPECT_EQ(console({"set", "level1", "4", ";", "get", "level1", ";", "get", "no.such", ";", "list", "lev*"}, out), 1);
  EXPECT_EQ(out, "OK\nOK 4\nERR unknown name no.such\nDPE level1. float\nOK 1\n");

  // From standard input ('-'), between command-line requests: 20 writes, then value, user bit, invalid
  // bit and source time of each written element.
  std::string input = "# writes\n\n", expected = "OK 0\n";
  const char* elements[] = {"pump1.errors", "pump2.starts", "pump1.state.detail.level", "pump2.state.code", "level1"};
  for (int i = 0; i < 20; ++i) {
    input += "set " + std::string(elements[i % 5]) + " " + std::to_string(i) + " at 2026-05-06T07:08:09." +
             std::to_string(100 + i) + "Z\n";
    expected += "OK\n";
  }
  for (int i = 15; i < 20; ++i) {
    std::string e = elements[i % 5];
    input += "get " + e + "\nget " + e + ":_online.._userbit1\nget " + e + ":_online.._invalid\nget " + e + ":_online.._stime\n";
    expected += "OK " + std::to_string(i) + "\nOK false\nOK false\nOK 2026-05-06T07:08:09." + std::to_string(100 + i) + "Z\n";
  }
  expected += "OK 19\n";
  EXPECT_EQ(console({"get", "pump1.running:_address.._type", ";", "-", ";", "get", "level1"}, out, &input), 0);
  EXPECT_EQ(out, expected);

  // A watch among them: its change comes before the reply of the write that made it; -count ends it.
  input = "watch level1\nset level1 5 at 2026-01-01T00:00:00Z\n";
  EXPECT_EQ(console({"-count", "1", "-"}, out, &input), 0);
  EXPECT_EQ(out, "OK watching System1:level1.:_original.._value\n"
                 "CHANGE System1:level1.:_original.._value 5 2026-01-01T00:00:00.000Z\nOK\n");

  // Requests after quit cannot be sent.
  EXPECT_EQ(console({"quit", ";", "get", "level1"}, out), 2);
  EXPECT_EQ(out, "OK bye\n");
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"get", "level1", ";"},
                                              std::vector<std::string>{";", "get", "level1"},
                                              std::vector<std::string>{"get", "x", ";", ";", "get", "y"}}) {
    EXPECT_EQ(console(bad, out), 2);
    EXPECT_EQ(out, "");
  }
}
