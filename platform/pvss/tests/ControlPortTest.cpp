/*
 * Drives the control port over real TCP connections. Each test opens ControlClient sessions to a
 * port that the fixture starts, sends text requests and compares the reply lines. The cases cover
 * get, set, list, mset and mget, and the single ERR line each malformed request gets. They also
 * cover the escaping of raw bytes quoted back, CHANGE lines for watched attributes, and
 * control-port writes reaching a connected manager receiver as hot links. The last tests cover
 * fairness under a client that floods the port and a value of more than a megabyte.
 */
#include "sim/ControlPort.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "control/ControlClient.h"
#include "TestProject.h"

namespace {

// Each test gets a fresh control port on top of ManagerFixture; TearDown stops the port before the
// base fixture tears down, the reverse of SetUp's order.
class ControlPortTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    std::string error;
    // Port 0 asks the system for a free port; the tests read the chosen one back with port().
    ASSERT_TRUE(port.start(0, "", error)) << error;
  }
  void TearDown() override {
    port.stop();
    ManagerFixture::TearDown();
  }
  pvsssim::ControlPort port;
};

}  // namespace

// The requests run in order on one connection, so each case sees the writes before it: the get
// after the set of 2.25 returns 2.25. Setting exp_inv on _original makes _online.._invalid read
// true. A bare name means its _original.._value, and "level1" and "level1." name the same element.
TEST_F(ControlPortTest, setsReadsAndListsAttributes) {
  ControlClient c(port.port());
  ASSERT_TRUE(c.connected());
  struct Case {
    const char* request;
    std::vector<std::string> reply;
  } cases[] = {
      {"get pump1.speed", {"OK 1.5"}},
      {"set pump1.speed 2.25 at 2026-01-02T03:04:05.006Z", {"OK"}},
      {"get System1:pump1.speed:_online.._value", {"OK 2.25"}},
      {"get pump1.speed:_online.._stime", {"OK 2026-01-02T03:04:05.006Z"}},
      {"set pump1.speed:_original.._exp_inv true", {"OK"}},
      {"get pump1.speed:_online.._invalid", {"OK true"}},
      {"set pump1.tags [\"x y\", z]", {"OK"}},
      {"get pump1.tags", {"OK [\"x y\", \"z\"]"}},
      {"set pump1.speed:_address.._reference \"Pub\\x1Atag\"", {"OK"}},
      {"get pump1.speed:_address.._reference", {"OK \"Pub\\x1Atag\""}},
      {"set level1 7", {"OK"}},
      {"get level1.:_online.._value", {"OK 7"}},
      {"list pump1.st*", {"DPE pump1.state.code int", "DPE pump1.state.text text", "OK 2"}},
      {"list nothing*", {"OK 0"}},
  };
  for (const Case& k : cases) EXPECT_EQ(c.request(k.request), k.reply) << k.request;
}

// Each case expects exactly one reply line. Errors name the full attribute the request resolved
// to, with its system and config, so a bare element appears as its _original.._value.
TEST_F(ControlPortTest, badRequestsGetAnErrorLineAndChangeNothing) {
  ControlClient c(port.port());
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {"", "ERR empty request"},
      {"frobnicate", "ERR unknown request 'frobnicate' (try help)"},
      {"get", "ERR missing name"},
      {"get nothing.here", "ERR unknown name nothing.here"},
      {"get pump1.speed extra", "ERR get takes one name"},
      {"get pump2.speed:_address.._drv_ident", "ERR System1:pump2.speed:_address.._drv_ident cannot be read"},
      {"get pump1.state", "ERR pump1.state is a structure"},
      {"set pump1.speed", "ERR value of System1:pump1.speed:_original.._value: missing value"},
      {"set pump1.speed fast", "ERR value of System1:pump1.speed:_original.._value: not a number: 'fast'"},
      {"set pump1.speed 1 2", "ERR unexpected text after the value: 2"},
      {"set pump1.speed 1 at yesterday", "ERR not a time: 'yesterday'"},
      {"set pump1.speed:_online.._value 1", "ERR System1:pump1.speed:_online.._value: read-only attribute"},
      {"set pump1.speed:_original.._stime 2026-01-01T00:00:00Z", "ERR System1:pump1.speed:_original.._stime: read-only attribute"},
      {"set pump1.tags [\"a\"", "ERR value of System1:pump1.tags:_original.._value: list without closing ']'"},
      {"unwatch pump1.speed", "ERR not watching System1:pump1.speed:_original.._value"},
      {"list a b", "ERR list takes one pattern"},
  };
  for (const Case& k : cases) EXPECT_EQ(c.request(k.request), std::vector<std::string>{k.error}) << k.request;
  EXPECT_EQ(c.request("get pump1.speed"), std::vector<std::string>{"OK 1.5"});  // unchanged, still connected

  // Request bytes quoted in an error line come back escaped: control bytes, DEL, bytes from 0x80 on.
  struct Raw {
    // The first request is built with an explicit length because it contains a zero byte. The time
    // naming a day its month does not have is refused like any other unparsable time.
    std::string request;
    const char* error;
  } raw[] = {
      {std::string("fr\0b\x1b[2J", 8), "ERR unknown request 'fr\\x00b\\x1B[2J' (try help)"},
      {"get a\x1b]0;title\x07", "ERR unknown name a\\x1B]0;title\\x07"},
      {"set pump1.speed 1\x9b" "31m", "ERR value of System1:pump1.speed:_original.._value: not a number: '1\\x9B31m'"},
      {"set pump1.speed 1 at 2026-02-30T00:00:00Z", "ERR not a time: '2026-02-30T00:00:00Z'"},
      {"set pump1.tags [\"ok\x7f\"", "ERR value of System1:pump1.tags:_original.._value: list without closing ']'"},
  };
  for (const Raw& k : raw) EXPECT_EQ(c.request(k.request), std::vector<std::string>{k.error}) << k.error;
  EXPECT_EQ(c.request("get pump1.speed"), std::vector<std::string>{"OK 1.5"});

  // An overlong line is refused and the connection goes on.
  std::string huge = "set pump1.state.text \"" + std::string(pvsssim::ControlPort::maxLine + 10, 'x') + "\"";
  // The payload alone exceeds ControlPort::maxLine by ten bytes. After the refusal
  // pump1.state.text is still empty and help still works. line() then reports "<closed>" because
  // quit made the server end the connection.
  EXPECT_EQ(c.request(huge), std::vector<std::string>{"ERR line too long (limit 33554432 bytes)"});
  EXPECT_EQ(c.request("get pump1.state.text"), std::vector<std::string>{"OK \"\""});
  EXPECT_EQ(c.request("help").back(), "OK");
  EXPECT_EQ(c.request("quit"), std::vector<std::string>{"OK bye"});
  EXPECT_EQ(c.line(), "<closed>");
}

TEST_F(ControlPortTest, watchPrintsALinePerWriteWithValueAndSourceTime) {
  ControlClient watcher(port.port());
  EXPECT_EQ(watcher.request("watch pump1.speed:_online.._value"),
            std::vector<std::string>{"OK watching System1:pump1.speed:_online.._value"});
  EXPECT_EQ(watcher.request("watch pump1.speed:_online.._value"),
            std::vector<std::string>{"ERR already watching System1:pump1.speed:_online.._value"});

  ControlClient writer(port.port());
  EXPECT_EQ(writer.request("set pump1.speed 5 at 1700000000.5"), std::vector<std::string>{"OK"});
  EXPECT_EQ(watcher.line(), "CHANGE System1:pump1.speed:_online.._value 5 2023-11-14T22:13:20.500Z");
  EXPECT_EQ(writer.request("set pump1.speed 5 at 1700000001"), std::vector<std::string>{"OK"});
  EXPECT_EQ(watcher.line(), "CHANGE System1:pump1.speed:_online.._value 5 2023-11-14T22:13:21.000Z");

  // Writes of the manager itself are watched too; one line per write, whatever it touched.
  DpIdValueList list;
  list.appendItem(idOf("pump1.speed"), new FloatVar(6));
  list.appendItem(idOf("pump1.speed:_original.._exp_inv"), new BitVar(true));
  Manager::dpSetTimed(TimeVar(1700000002, 0), list, Manager::eventId, nullptr, PVSS_TRUE);
  EXPECT_EQ(watcher.line(), "CHANGE System1:pump1.speed:_online.._value 6 2023-11-14T22:13:22.000Z");
  // An element that is not watched gives nothing.
  EXPECT_EQ(writer.request("set pump2.speed 1"), std::vector<std::string>{"OK"});
  EXPECT_EQ(watcher.request("unwatch pump1.speed:_online.._value"), std::vector<std::string>{"OK"});
  EXPECT_EQ(writer.request("set pump1.speed 8"), std::vector<std::string>{"OK"});
  EXPECT_EQ(watcher.request("get pump1.speed"), std::vector<std::string>{"OK 8"});  // no CHANGE line before it
}

// The client sends the escape \x1A as text and the port stores it as a byte. The hot link formats
// it back into the same escaped form. Waiting for the connect answer first makes the hot-link
// count start at zero.
TEST_F(ControlPortTest, controlPortWritesReachTheManagerAsHotLinks) {
  Recorder r;
  Manager::dpConnect(idOf("pump1.tags:_online.._value"), Manager::eventId, &r, PVSS_FALSE);
  ASSERT_TRUE(dispatchUntil([&] { return r.answers == 1; }));
  ControlClient c(port.port());
  EXPECT_EQ(c.request("set pump1.tags [\"p1\\x1A0\\x1Apump1.speed\"]"), std::vector<std::string>{"OK"});
  ASSERT_TRUE(dispatchUntil([&] { return r.hotLinks == 1; }));
  EXPECT_EQ(r.lastHotLink[0].value, "[\"p1\\x1A0\\x1Apump1.speed\"]");
}

TEST_F(ControlPortTest, msetWritesSeveralAttributesWithOneSourceTimeAndOneHotLink) {
  Recorder r;
  DpIdentList items;
  for (const char* n : {"pump1.speed:_online.._value", "pump1.speed:_online.._userbit1", "pump1.speed:_online.._invalid",
                        "level1:_online.._value"})
    items.append(idOf(n));
  // Four items in one connect, so a write that touches several of them gives one hot link carrying
  // all four values in connect order.
  Manager::dpConnect(items, Manager::eventId, &r, PVSS_FALSE);
  ASSERT_TRUE(dispatchUntil([&] { return r.answers == 1; }));
  ControlClient watcher(port.port());
  ASSERT_EQ(watcher.request("watch pump1.speed:_online.._value").back(), "OK watching System1:pump1.speed:_online.._value");

  ControlClient c(port.port());
  // In mset a name starting with ':' applies to the element named last, so the userbit1 and
  // exp_inv items belong to pump1.speed. All four items take the one trailing time. That gives a
  // single hot link and one CHANGE line, and exp_inv true reads back as _invalid true.
  EXPECT_EQ(c.request("mset pump1.speed 42 :_original.._userbit1 true :_original.._exp_inv 1 level1 9 at 2026-02-03T04:05:06.007Z"),
            std::vector<std::string>{"OK 4"});
  EXPECT_EQ(watcher.line(), "CHANGE System1:pump1.speed:_online.._value 42 2026-02-03T04:05:06.007Z");
  ASSERT_TRUE(dispatchUntil([&] { return r.hotLinks == 1; }));
  // Dispatches whatever is left, so the check that hotLinks is still 1 would catch a second hot
  // link.
  dispatchPending();
  EXPECT_EQ(r.hotLinks, 1);
  ASSERT_EQ(r.lastHotLink.size(), 4u);
  EXPECT_EQ(r.lastHotLink[0].value, "42");
  EXPECT_EQ(r.lastHotLink[1].value, "true");
  EXPECT_EQ(r.lastHotLink[2].value, "true");
  EXPECT_EQ(r.lastHotLink[3].value, "9");

  // mget resolves names in the same way, so "level1." becomes the element for the following
  // :_online.._stime. The unreadable driver ident of pump2.speed still gets a VALUE line, one with
  // no value, and it counts among the 7.
  EXPECT_EQ(c.request("mget pump1.speed :_online.._stime :_online.._userbit1 level1. :_online.._stime pump1.speed:_address.._drv_ident "
                      "pump2.speed:_address.._drv_ident"),
            (std::vector<std::string>{"VALUE System1:pump1.speed:_original.._value 42",
                                      "VALUE System1:pump1.speed:_online.._stime 2026-02-03T04:05:06.007Z",
                                      "VALUE System1:pump1.speed:_online.._userbit1 true",
                                      "VALUE System1:level1.:_original.._value 9",
                                      "VALUE System1:level1.:_online.._stime 2026-02-03T04:05:06.007Z",
                                      "VALUE System1:pump1.speed:_address.._drv_ident \"ZOR\"",
                                      "VALUE System1:pump2.speed:_address.._drv_ident", "OK 7"}));
}

// mset is all or none: whatever item is refused, nothing is written, as the closing mget shows.
// pump1.speed is still 1.5, and level1's value and exp_inv keep their first values. The at keyword
// must come last.
TEST_F(ControlPortTest, aRefusedMsetChangesNothing) {
  ControlClient c(port.port());
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {"mset", "ERR mset takes NAME VALUE pairs"},
      {"mset pump1.speed 9 :_online.._value 1", "ERR System1:pump1.speed:_online.._value: read-only attribute"},
      {"mset pump1.speed 9 level1 x", "ERR value of System1:level1.:_original.._value: not a 32-bit integer: 'x'"},
      {"mset pump1.speed 9 nothing 1", "ERR unknown name nothing"},
      {"mset :_original.._exp_inv 1", "ERR no element before :_original.._exp_inv"},
      {"mset pump1.speed 9 pump1.state 1", "ERR pump1.state is a structure"},
      {"mset pump1.speed 9 at never", "ERR not a time: 'never'"},
      {"mset pump1.speed 9 at 2026-01-01T00:00:00Z pump2.speed 1", "ERR unexpected text after the time"},
      {"mset pump1.speed", "ERR value of System1:pump1.speed:_original.._value: missing value"},
      {"mget", "ERR mget takes one or more names"},
      {"mget pump1.speed nothing", "ERR unknown name nothing"},
  };
  for (const Case& k : cases) EXPECT_EQ(c.request(k.request), std::vector<std::string>{k.error}) << k.request;
  EXPECT_EQ(c.request("mget pump1.speed level1 :_original.._exp_inv"),
            (std::vector<std::string>{"VALUE System1:pump1.speed:_original.._value 1.5",
                                      "VALUE System1:level1.:_original.._value 0",
                                      "VALUE System1:level1.:_original.._exp_inv false", "OK 3"}));
}

// A client that keeps sending (and reads its replies) delays no other client, no new connection and no
// watch line; and when it stops sending, every request it sent has had its reply.
TEST_F(ControlPortTest, aClientThatKeepsSendingStarvesNoOne) {
  ControlClient watcher(port.port());
  ASSERT_EQ(watcher.request("watch pump2.speed").back(), "OK watching System1:pump2.speed:_original.._value");

  // The busy client uses a raw socket so it can send without waiting for replies; a separate
  // reader thread drains them so the server is never stuck writing to it.
  int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port.port()));
  ASSERT_EQ(connect(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Every loop gives up after 20 seconds, so a stalled server fails the test instead of hanging
  // it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0}, replies{0};
  std::thread sender([&] {
    std::string batch;
    // Batches of a thousand requests; sent counts only batches that went out whole, and a short
    // send ends the loop.
    for (int i = 0; i < 1000; ++i) batch += "get pump1.speed\n";
    while (!stop && std::chrono::steady_clock::now() < giveUp) {
      if (::send(busy, batch.data(), batch.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(batch.size())) break;
      sent += 1000;
    }
    // Half-closing tells the server that no more requests come, which lets the reader's loop end
    // when the server closes.
    shutdown(busy, SHUT_WR);
  });
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      ssize_t n = read(busy, buf, sizeof buf);
      if (n <= 0) break;
      // Each get reply is a single line, so counting newlines counts replies.
      replies += std::count(buf, buf + n, '\n');
    }
  });
  auto waitFor = [&](auto done) {
    while (!done() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling a counter, bounded by giveUp
    return done();
  };
  // Its replies flow while it sends.
  EXPECT_TRUE(waitFor([&] { return replies > 20000; })) << replies;

  // Meanwhile others are served: a new connection, its requests, and the watch line of its write.
  ControlClient other(port.port());
  // While the flood goes on, a new connection's writes must be answered and their watch lines
  // delivered.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(other.request("set pump2.speed " + std::to_string(i) + " at 1700000000"),
                                        std::vector<std::string>{"OK"});
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(watcher.line(), "CHANGE System1:pump2.speed:_original.._value " + std::to_string(i) + " 2023-11-14T22:13:20.000Z");
  EXPECT_FALSE(stop);

  stop = true;
  sender.join();
  reader.join();  // the manager closes the connection once the last request is answered
  // Equal counts mean no request of the flood went unanswered, including those still buffered at
  // the half-close.
  EXPECT_EQ(replies.load(), sent.load());
  close(busy);
}

// The value is a list of 300000 quoted names, more than 1 MiB on one line yet under maxLine. The
// set and the get reply must both carry it whole, and each request is allowed 60 seconds.
TEST_F(ControlPortTest, aListOfThreeHundredThousandNamesIsSetInOneRequest) {
  ControlClient c(port.port());
  ASSERT_TRUE(c.connected());
  constexpr int kNames = 300000;
  std::string list = "[";
  for (int i = 0; i < kNames; ++i) list += (i ? ", \"plant.area" : "\"plant.area") + std::to_string(i) + ".speed\"";
  list += "]";
  ASSERT_GT(list.size(), size_t{1} << 20);
  EXPECT_EQ(c.request("set pump1.tags " + list, std::chrono::seconds(60)), std::vector<std::string>{"OK"});
  const std::vector<std::string> reply = c.request("get pump1.tags", std::chrono::seconds(60));
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0], "OK " + list);
}
