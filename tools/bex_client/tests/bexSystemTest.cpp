// The Bex system as a person uses it: a name server and test servers as processes, the command-line
// client as a process, and the client library in this process.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bexClientCore.h"
#include "testsupport/ChildProcess.h"

namespace bex::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::Stream;

// A server with `env` added to the environment, its output and error in `logFile`; asked to end with
// SIGTERM when the test is done with it.
std::unique_ptr<ChildProcess> startServer(const std::vector<std::string>& argv,
                                          const std::map<std::string, std::string>& env, const std::string& logFile) {
  ChildOptions options = ChildOptions::with(env, Stream::toFile(logFile), Stream::toFile(logFile));
  options.stopSignal = SIGTERM;
  return std::make_unique<ChildProcess>(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
}

struct RunResult {
  int status = -1;
  std::string out;
};
// Runs a program to its end (at most `limit`), collecting its standard output.
RunResult runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds limit) {
  ChildProcess program(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()),
                       ChildOptions::with(env, Stream::captured(), Stream::passed()));
  const int status = program.finish(limit);
  return {status, program.output()};
}

// The fill bytes handed to every request: the text padded with NULs to 37 bytes; the tests expect
// exactly these bytes as a delivery once a server is gone.
std::string marker() {
  std::string m = "Bex data Request Error";
  m.resize(37, '\0');
  return m;
}

// Appends the terminating NUL that text deliveries carry, e.g. text("ab") is three bytes.
std::string text(const std::string& s) { return s + std::string(1, '\0'); }

// Deliveries of one request, waited on with a deadline.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> items;
  static void callback(std::intptr_t* tag, void* data, int* size) {
    // The tag is the Inbox address that `request` passed as an integer, so the Inbox must outlive
    // its request or be released first.
    auto* self = reinterpret_cast<Inbox*>(*tag);
    std::lock_guard<std::mutex> lock(self->mu);
    self->items.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(*size));
    self->cv.notify_all();
  }
  template <class P>
  bool waitFor(P predicate, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mu);
    // With a predicate, wait_for returns the predicate's value at the time limit, so false means
    // the condition never held within `limit`.
    return cv.wait_for(lock, limit, [&] { return predicate(items); });
  }
  bool waitForLatest(const std::string& bytes, std::chrono::milliseconds limit = 10s) {
    // Only the newest delivery is compared, so earlier values do not matter.
    return waitFor([&](const auto& v) { return !v.empty() && v.back() == bytes; }, limit);
  }
};

// Splits on '\n' without a trailing empty entry: "a\n\nb\n" gives "a", "", "b"; an empty string
// gives none.
std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> v;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    v.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return v;
}

class BexSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in `pattern` in place, which is why `dir` is read from it
    // afterwards.
    char pattern[] = "/tmp/bex_system_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    std::string portFile = dir + "/port";
    // Port 0 lets the name server choose a free port; it reports it through the port file once
    // listening.
    nameServer = startServer(
        std::vector<std::string>{BEX_NAMESERVER_EXE, "--port", "0", "--port-file", portFile, "--node", "e2enode"},
        std::map<std::string, std::string>{}, dir + "/ns.log");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The name server writes the file under a temporary name and renames it, so once the file
    // exists its content is complete.
    while (!fs::exists(portFile)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the name server did not start";
      std::this_thread::sleep_for(5ms);
    }
    std::ifstream(portFile) >> port;
    env = {{"BEX_DNS_NODE", "127.0.0.1"}, {"BEX_DNS_PORT", std::to_string(port)}, {"BEX_NODE", "e2enode"}};
    client = std::make_unique<ClientCore>(ClientOptions{{"127.0.0.1", port}, "system_test", "e2enode"});
    // Subscribed before the test servers start, so each registration shows up as a new list; the
    // wait for the full list below is what guarantees both servers are registered.
    request(serverList, "BIS_BNS/SERVER_LIST", 0);
    testServers[0] = startTestServer("0");
    testServers[1] = startTestServer("1");
    ASSERT_TRUE(serverList.waitForLatest(text("BIS_BNS@e2enode|TESTSERVER_0@e2enode|TESTSERVER_1@e2enode")));
  }

  // The client goes first, so its deliveries stop before the processes it talks to are ended; the
  // name server ends last.
  void TearDown() override {
    client.reset();
    for (auto& t : testServers) t.reset();
    nameServer.reset();
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir, ec);
  }

  std::unique_ptr<ChildProcess> startTestServer(const std::string& number) {
    return startServer(std::vector<std::string>{BEX_TESTSERVER_EXE, number}, env, dir + "/ts" + number + ".log");
  }

  // Returns the request's id, which `release` takes; `fill` and its 37 bytes are what the callback
  // receives when there is no data.
  unsigned request(Inbox& inbox, const std::string& service, int kind) {
    return client->requestInfo(service.c_str(), kind, 0, nullptr, 0, &Inbox::callback,
                               reinterpret_cast<std::intptr_t>(&inbox), fill.data(), 37);
  }

  RunResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), BEX_CLIENT_EXE);
    return runProgram(args, env, 20s);
  }

  std::string dir;
  std::uint16_t port = 0;
  std::map<std::string, std::string> env;
  std::unique_ptr<ChildProcess> nameServer;
  std::unique_ptr<ChildProcess> testServers[2];
  std::unique_ptr<ClientCore> client;
  Inbox serverList;
  std::string fill = marker();
};

TEST_F(BexSystem, APersonListsReadsFollowsAndCommandsWithTheClientProgram) {
  auto servers = cli({"servers"});
  EXPECT_EQ(servers.status, 0);
  // The `servers` command prints one registered server per line, the name server included.
  EXPECT_EQ(lines(servers.out), (std::vector<std::string>{"BIS_BNS@e2enode", "TESTSERVER_0@e2enode", "TESTSERVER_1@e2enode"}));

  auto services = lines(cli({"services", "TESTSERVER_1"}).out);
  // Each entry is name, format and kind separated by '|'; only presence is checked, so extra
  // services are allowed.
  for (const char* entry : {"TESTSERVER_1/CHAR|C|", "TESTSERVER_1/LONG|L:4|", "TESTSERVER_1/SHORT|S:4|",
                            "TESTSERVER_1/FLOAT|F:4|", "TESTSERVER_1/DOUBLE|D:2|", "TESTSERVER_1/XTRA|X:2|",
                            "TESTSERVER_1/BIN|B:32|", "TESTSERVER_1/GROWING_TEXT|C|", "TESTSERVER_1/CMD_LONG|L|CMD",
                            "TESTSERVER_1/ECHO|C,C|RPC", "TESTSERVER_1/EXIT|C|CMD"}) {
    EXPECT_NE(std::find(services.begin(), services.end(), entry), services.end()) << entry;
  }

  auto dbl = cli({"read", "TESTSERVER_1/DOUBLE"});
  EXPECT_EQ(dbl.status, 0);
  ASSERT_EQ(lines(dbl.out).size(), 2u);
  // The second double of DOUBLE is the constant 1.0 from tick, printed as its bit pattern in hex
  // and then in decimal.
  EXPECT_EQ(lines(dbl.out)[1], "3FF0000000000000 : 1");

  // Hex arguments such as 0x10 are accepted, and -5 comes back as its 32-bit two's complement
  // FFFFFFFB.
  EXPECT_EQ(cli({"cmd", "TESTSERVER_0/CMD_LONG", "1", "2", "0x10", "-5"}).status, 0);
  EXPECT_EQ(lines(cli({"read", "TESTSERVER_0/LAST_LONG"}).out),
            (std::vector<std::string>{"00000001 : 1", "00000002 : 2", "00000010 : 16", "FFFFFFFB : -5"}));
  EXPECT_EQ(cli({"cmd", "TESTSERVER_1/CMD_SHORT", "70000"}).status, 0);
  // 70000 does not fit 16 bits: 70000 - 65536 = 4464, which is 0x1170.
  EXPECT_EQ(lines(cli({"read", "TESTSERVER_1/LAST_SHORT"}).out), (std::vector<std::string>{"1170 : 4464"}));

  // Values change every second: two deliveries of the text differ.
  auto followed = cli({"follow", "TESTSERVER_0/CHAR", "-n", "2"});
  EXPECT_EQ(followed.status, 0);
  auto fl = lines(followed.out);
  ASSERT_EQ(fl.size(), 4u) << followed.out;
  EXPECT_EQ(fl[1].rfind("Testserver 0: tick ", 0), 0u);
  EXPECT_NE(fl[1], fl[3]);

  // The '?' pattern matches both servers' EXIT and nothing else.
  EXPECT_EQ(lines(cli({"query", "TESTSERVER_?/EXIT"}).out),
            (std::vector<std::string>{"TESTSERVER_0/EXIT|C|CMD", "TESTSERVER_1/EXIT|C|CMD"}));
  auto missing = cli({"read", "TESTSERVER_7/LONG", "-f", "L"});
  // A server that is not registered gives exit code 1, while an unparsable argument like "G" is a
  // usage error with 2.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(cli({"cmd", "TESTSERVER_0/CMD_LONG", "G"}).status, 2);
}

TEST_F(BexSystem, TheClientProgramSaysWhenAServiceDoesNotExist) {
  struct Case {
    std::string args;
    std::string says;
  } cases[] = {
      {"read TESTSERVER_0/NO_SUCH", "TESTSERVER_0/NO_SUCH does not exist: TESTSERVER_0 has no such service"},
      {"follow TESTSERVER_0/NO_SUCH -n 1", "TESTSERVER_0/NO_SUCH does not exist: TESTSERVER_0 has no such service"},
      {"cmd TESTSERVER_0/NO_SUCH 1", "TESTSERVER_0/NO_SUCH does not exist: TESTSERVER_0 has no such service"},
      {"read TESTSERVER_7/LONG", "TESTSERVER_7/LONG does not exist: no server TESTSERVER_7 is reachable"},
      {"cmd TESTSERVER_0/LONG/RpcIn x", "TESTSERVER_0/LONG/RpcIn does not exist: TESTSERVER_0 has no such service"},
  };
  for (const auto& c : cases) {
    // Run through the shell so that standard error, where the message goes, is merged into the
    // captured standard output.
    auto r = runProgram({"/bin/sh", "-c", std::string(BEX_CLIENT_EXE) + " " + c.args + " 2>&1"}, env, 20s);
    EXPECT_EQ(r.status, 1) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
  }
  // The halves of an RPC are not listed but exist, with their side of the RPC's format.
  EXPECT_EQ(cli({"cmd", "TESTSERVER_0/ECHO/RpcIn", "hello"}).status, 0);
}

TEST_F(BexSystem, KilledServerGivesNoLinkAndItsReturnIsPickedUpByItself) {
  Inbox longs;
  unsigned id = request(longs, "TESTSERVER_1/LONG", 4);
  ASSERT_TRUE(longs.waitFor([](const auto& v) { return !v.empty(); }));
  testServers[1]->signal(SIGKILL);
  // This finish reports death by signal as 128 plus the signal.
  EXPECT_EQ(testServers[1]->finish(10s), 128 + SIGKILL);
  // Once the server is gone the request gets the fill bytes.
  ASSERT_TRUE(longs.waitForLatest(fill));
  ASSERT_TRUE(serverList.waitForLatest(text("BIS_BNS@e2enode|TESTSERVER_0@e2enode")));

  testServers[1] = startTestServer("1");
  // After the restart the subscription comes back without a new request: the test waits for a real
  // value after the fill.
  ASSERT_TRUE(longs.waitFor([&](const auto& v) { return v.size() >= 2 && v.back() != fill; }));
  std::string back;
  {
    // Locked because the callback may append while the last item is copied.
    std::lock_guard<std::mutex> lock(longs.mu);
    back = longs.items.back();
  }
  // LONG is four 32-bit values, 16 bytes, the fourth at offset 12 holding the server's number in
  // little-endian.
  ASSERT_EQ(back.size(), 16u);
  EXPECT_EQ(back.substr(12), std::string("\x01\0\0\0", 4));  // the server's number
  client->release(id);  // `longs` goes before the client does
}

TEST_F(BexSystem, TestServerEndsCleanlyOnSignalsAndOnTheExitCommand) {
  auto third = startTestServer("2");
  ASSERT_TRUE(serverList.waitForLatest(
      text("BIS_BNS@e2enode|TESTSERVER_0@e2enode|TESTSERVER_1@e2enode|TESTSERVER_2@e2enode")));
  // EXIT makes the server send SIGTERM to itself, so it ends through its normal path with exit
  // code 0.
  EXPECT_EQ(client->sendCommand("TESTSERVER_2/EXIT", "", 0), 1);
  EXPECT_EQ(third->finish(10s), 0);
  testServers[0]->signal(SIGTERM);
  EXPECT_EQ(testServers[0]->finish(10s), 0);
  testServers[1]->signal(SIGINT);
  EXPECT_EQ(testServers[1]->finish(10s), 0);
  // After all three test servers have ended, the list holds the name server alone.
  EXPECT_TRUE(serverList.waitForLatest(text("BIS_BNS@e2enode")));
  nameServer->signal(SIGTERM);
  EXPECT_EQ(nameServer->finish(10s), 0);
}

TEST(BexTestServer, RefusesAnythingButOneDecimalNumber) {
  // No argument, a non-number, a negative, two arguments and trailing junk are each a usage error
  // with exit code 2.
  for (auto args : std::vector<std::vector<std::string>>{{}, {"x"}, {"-1"}, {"1", "2"}, {"12a"}}) {
    args.insert(args.begin(), BEX_TESTSERVER_EXE);
    EXPECT_EQ(runProgram(args, {}, 10s).status, 2) << args.size();
  }
}

}  // namespace
}  // namespace bex::test
