// The client library against a name server and servers running in this process on free ports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <thread>

#include "bexClient.h"
#include "bexFrame.h"
#include "bexMessages.h"
#include "bexTestPeers.h"
#include "bexTestSupport.h"

namespace bex::test {
namespace {

// Appends one NUL byte, the form that text services and the name server's lists deliver in. For
// example, text("here") is the five bytes "here\0", which is what updateText("here") produces.
std::string text(const std::string& s) { return s + std::string(1, '\0'); }

// Fixture: a name server, a server "SRV" whose info service VALUE holds "v0", and one client that
// knows only the name server's endpoint.
class BexClient : public ::testing::Test {
 protected:
  // VALUE is added and set before start(), so the registration already carries it. ASSERT_TRUE
  // only leaves SetUp, and gtest then skips the test body.
  void SetUp() override {
    server = std::make_unique<Server>(serverOptions("SRV", names.endpoint()));
    value = server->addInfoService("VALUE", "L");
    value->update("v0");
    ASSERT_TRUE(server->start());
  }

  // Passes 0 as the third argument and no caller buffer. The fixture's fill is handed over as the
  // data delivered whenever the service cannot be reached. The returned request id is non-zero on
  // success and is what release() takes.
  std::uint32_t request(Recorder& r, const std::string& service, int kind, ClientCore* via = nullptr) {
    return (via ? *via : client).requestInfo(service.c_str(), kind, 0, nullptr, 0, &Recorder::callback,
                                             r.tag(), fill.data(), static_cast<int>(fill.size()));
  }

  // Recorders outlive the client, so no delivery can reach one that is gone.
  Recorder& recorder() { return recorders.emplace_back(); }

  // Declared first because later member initialisers, such as client, call names.endpoint(), and
  // members are built in declaration order.
  NameServerRunner names;
  std::unique_ptr<Server> server;
  std::shared_ptr<InfoService> value;
  // A deque, because emplace_back on a deque never moves existing elements, so every reference
  // handed out by recorder() stays valid as more are added.
  std::deque<Recorder> recorders;
  ClientCore client{clientOptions(names.endpoint())};
  // The same bytes are expected back wherever a link is missing. The tests below pin their size at
  // 37.
  std::string fill = noLinkMarker();
};

// Kind 1 is a single read. If it stayed subscribed, r would also record "v1", and all() would hold
// two entries.
TEST_F(BexClient, SingleReadDeliversOnceAndEndsByItself) {
  Recorder& r = recorder();
  EXPECT_NE(request(r, "SRV/VALUE", 1), 0u);
  ASSERT_TRUE(r.waitForCount(1));
  value->update("v1");
  EXPECT_EQ(readOnce(client, "SRV/VALUE"), "v1");  // barrier behind the update
  EXPECT_EQ(r.all(), std::vector<std::string>{"v0"});
}

TEST_F(BexClient, SubscriptionsDeliverByKind) {
  struct Case {
    int kind;
    std::vector<std::string> expected;
  } cases[] = {{0, {"v0", "a", "b"}}, {4, {"v0", "a", "b"}}, {32, {"a", "b"}}};
  for (const auto& c : cases) {
    // The previous case ends with VALUE at "b", so each case starts again from "v0".
    value->update("v0");
    Recorder& r = recorder();
    std::uint32_t id = request(r, "SRV/VALUE", c.kind);
    // The subscription is in place once a later single read has been answered.
    EXPECT_EQ(readOnce(client, "SRV/VALUE"), "v0");
    value->update("a");
    value->update("b");
    ASSERT_TRUE(r.waitForCount(c.expected.size())) << "kind " << c.kind;
    // The read answered with "b" shows that the server has sent both updates before all() is
    // compared.
    EXPECT_EQ(readOnce(client, "SRV/VALUE"), "b");
    EXPECT_EQ(r.all(), c.expected) << "kind " << c.kind;
    // Without this release, the case's subscription would keep receiving the next case's updates.
    client.release(id);
  }
}

// A known server without the service answers every kind, including the single read (kind 1), with
// the fill exactly once.
TEST_F(BexClient, UnknownServiceDeliversTheFillDataForEveryKind) {
  for (int kind : {1, 0, 4, 32}) {
    Recorder& r = recorder();
    std::uint32_t id = request(r, "SRV/NO_SUCH_SERVICE", kind);
    ASSERT_TRUE(r.waitForCount(1)) << kind;
    EXPECT_EQ(r.latest(), fill) << kind;
    EXPECT_EQ(r.latest().size(), 37u);
    client.release(id);
  }
  // Here the name server cannot resolve the server at all, and the result is the same fill.
  Recorder& unknownServer = recorder();
  request(unknownServer, "NOBODY/VALUE", 4);
  ASSERT_TRUE(unknownServer.waitForCount(1));
  EXPECT_EQ(unknownServer.latest(), fill);
}

TEST_F(BexClient, SubscriptionFollowsItsServerAwayAndBack) {
  Recorder& r = recorder();
  request(r, "SRV/VALUE", 4);
  ASSERT_TRUE(r.waitForLatest("v0"));
  server.reset();  // the server goes away
  ASSERT_TRUE(r.waitForLatest(fill));

  // A new server under the same name registers with the name server again, and the client finds it
  // by resolving anew, without a new request.
  auto again = std::make_unique<Server>(serverOptions("SRV", names.endpoint()));
  auto v = again->addInfoService("VALUE", "L");
  v->update("back");
  ASSERT_TRUE(again->start());
  ASSERT_TRUE(r.waitForLatest("back"));
  v->update("later");
  ASSERT_TRUE(r.waitForLatest("later"));
  // One fill delivery for the whole outage.
  auto all = r.all();
  // Exactly one fill, even though the client may try to reach SRV many times while it is down.
  EXPECT_EQ(std::count(all.begin(), all.end(), fill), 1);
}

TEST_F(BexClient, SubscriptionWaitsForAServiceThatAppearsLater) {
  Recorder& r = recorder();
  // Kind 0 to a server not yet registered gets the fill first. It stays pending until LATE
  // registers, then gets LATE's contents.
  request(r, "LATE/VALUE", 0);
  ASSERT_TRUE(r.waitForLatest(fill));
  Server late(serverOptions("LATE", names.endpoint()));
  late.addInfoService("VALUE", "C")->updateText("here");
  ASSERT_TRUE(late.start());
  ASSERT_TRUE(r.waitForLatest(text("here")));
}

TEST(BexClientTimeOut, UnansweredSingleReadsDeliverTheFillOnceAndEnd) {
  // Because the client's only endpoint never answers, each request waits until the time-out given
  // as the third argument.
  SilentPeer hung;  // stands for the name server: neither resolves nor serves
  ClientCore client(clientOptions(hung.endpoint()));
  const std::string fill = noLinkMarker();
  std::deque<Recorder> recorders;
  // The name server does not answer the resolve; the server (here the name server's own services,
  // which need no resolve) does not answer the subscribe.
  for (const char* service : {"SRV/VALUE", "BIS_BNS/SERVER_LIST"}) {
    Recorder& r = recorders.emplace_back();
    const auto asked = std::chrono::steady_clock::now();
    // requestInfo takes a non-const char*, and fill is const here.
    ASSERT_NE(client.requestInfo(service, 1, 1, nullptr, 0, &Recorder::callback, r.tag(), const_cast<char*>(fill.data()),
                                 static_cast<int>(fill.size())),
              0u);
    ASSERT_TRUE(r.waitForCount(1, 5s)) << service;
    EXPECT_EQ(r.latest(), fill) << service;
    // The bound sits just under the time-out of 1 passed above, so a fill caused by anything other
    // than the time-out would come too early.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 900ms) << service << ": the fill came before the time-out";
  }
  // A late answer reaches nobody: a subscription on the same link is the barrier behind it.
  Recorder& witness = recorders.emplace_back();
  // Kind 4 with no fill data. Its answer, on the same link, can only arrive after the late answer
  // to the timed-out read ahead of it.
  client.requestInfo("BIS_BNS/CLIENT_LIST", 4, 60, nullptr, 0, &Recorder::callback, witness.tag(), nullptr, 0);
  // Two subscriptions reach hung: the BIS_BNS/SERVER_LIST read and the witness. SRV/VALUE never
  // got past the unanswered resolve.
  ASSERT_TRUE(eventually([&] { return hung.subscriptions() == 2; }));
  hung.answerSubscriptions("late");
  ASSERT_TRUE(witness.waitForLatest("late"));
  // Each timed-out request saw its fill and nothing else, even though "late" was also sent for the
  // SERVER_LIST read.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(recorders[i].count(), 1u) << i;
}

// Unlike a single read, a subscription survives its time-out: it gets the fill, then whatever
// answer arrives later.
TEST(BexClientTimeOut, UnansweredSubscriptionDeliversTheFillAndTakesTheLateAnswer) {
  SilentPeer hung;
  ClientCore client(clientOptions(hung.endpoint()));
  const std::string fill = noLinkMarker();
  Recorder r;
  ASSERT_NE(client.requestInfo("BIS_BNS/SERVER_LIST", 4, 1, nullptr, 0, &Recorder::callback, r.tag(),
                               const_cast<char*>(fill.data()), static_cast<int>(fill.size())),
            0u);
  ASSERT_TRUE(r.waitForLatest(fill, 5s));
  hung.answerSubscriptions("at last");
  ASSERT_TRUE(r.waitForLatest("at last"));
  EXPECT_EQ(r.all(), (std::vector<std::string>{fill, "at last"}));
}

TEST_F(BexClient, QueryRightAfterANameServerRestartIsAnswered) {
  // Saved so that the replacement name server listens where the client already looks.
  const std::uint16_t port = names.ns->port();
  Recorder& answers = recorder();
  // Query answers arrive on the RpcOut half, while queries go as commands to RpcIn with a
  // NUL-terminated pattern. Kind 32 makes each answer a delivery of its own.
  request(answers, "BIS_BNS/SERVICE_INFO/RpcOut", 32);
  const std::string query = text("SRV/VALUE");
  ASSERT_EQ(client.sendCommand("BIS_BNS/SERVICE_INFO/RpcIn", query.data(), static_cast<int>(query.size())), 1);
  // One "name|format|type" line per match, closed by a NUL, as text() adds.
  ASSERT_TRUE(answers.waitForLatest(text("SRV/VALUE|L|\n")));
  names.ns.reset();
  ASSERT_TRUE(answers.waitForLatest(fill));  // the client has seen its link go
  // Move-assigning a new runner on the saved port brings the name server back.
  names = NameServerRunner(port);
  // At once, while the answer subscription still waits to come back.
  ASSERT_EQ(client.sendCommand("BIS_BNS/SERVICE_INFO/RpcIn", query.data(), static_cast<int>(query.size())), 1);
  // SRV has not necessarily registered again yet: an empty answer is an answer too.
  ASSERT_TRUE(answers.waitForCount(3));
  // text("") is one NUL byte and differs from the fill, so even an empty answer passes this check.
  EXPECT_NE(answers.all()[2], fill);
}

TEST_F(BexClient, ReleaseStopsDeliveriesAlsoFromInsideADelivery) {
  Recorder& r = recorder();
  std::uint32_t id = request(r, "SRV/VALUE", 4);
  ASSERT_TRUE(r.waitForCount(1));
  client.release(id);
  value->update("after");
  EXPECT_EQ(readOnce(client, "SRV/VALUE"), "after");
  // "after" never reached r, although the read shows the server already held it.
  EXPECT_EQ(r.count(), 1u);

  // A callback that releases its own request: no deadlock, nothing after it.
  struct SelfRelease {
    ClientCore* client;
    // Atomic because the test thread stores it after requestInfo returns, while the callback may
    // read it on the delivery thread.
    std::atomic<std::uint32_t> id{0};
    Recorder seen;
  } self{&client, {}, {}};
  // The C-style callback gets its tag by pointer. The tag is the address of self, and the delivery
  // is forwarded to seen under seen's own tag before the request releases itself.
  auto cb = [](std::intptr_t* tag, void* data, int* size) {
    auto* s = reinterpret_cast<SelfRelease*>(*tag);
    std::intptr_t inner = s->seen.tag();
    Recorder::callback(&inner, data, size);
    s->client->release(s->id);
  };
  self.id = client.requestInfo("SRV/VALUE", 4, 0, nullptr, 0, cb, reinterpret_cast<std::intptr_t>(&self),
                               fill.data(), 37);
  ASSERT_TRUE(self.seen.waitForCount(1));
  value->update("x");
  value->update("y");
  EXPECT_EQ(readOnce(client, "SRV/VALUE"), "y");
  EXPECT_LE(self.seen.count(), 2u);  // the first delivery may have raced the id's store
  client.release(self.id);  // in case it did: nothing may reach `self` once it is gone
}

TEST_F(BexClient, ReleaseWaitsForTheDeliveryInProgress) {
  struct Blocking {
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false, mayLeave = false, left = false;
  } b;
  // The callback stays inside until the test sets mayLeave. The 5 s bound ends it if the test
  // fails first.
  auto cb = [](std::intptr_t* tag, void*, int*) {
    auto* s = reinterpret_cast<Blocking*>(*tag);
    std::unique_lock<std::mutex> lock(s->mu);
    s->inside = true;
    s->cv.notify_all();
    s->cv.wait_for(lock, 5s, [&] { return s->mayLeave; });
    s->left = true;
  };
  std::uint32_t id = client.requestInfo("SRV/VALUE", 4, 0, nullptr, 0, cb, reinterpret_cast<std::intptr_t>(&b),
                                        fill.data(), 37);
  {
    std::unique_lock<std::mutex> lock(b.mu);
    // Release must start only once a delivery is known to be running.
    ASSERT_TRUE(b.cv.wait_for(lock, 5s, [&] { return b.inside; }));
  }
  std::atomic<bool> released{false};
  // A thread of its own, because release is expected to block for as long as the callback runs.
  std::thread releaser([&] {
    client.release(id);
    released = true;
  });
  // While the callback runs, release has not returned; once it has left, release returns.
  EXPECT_FALSE(eventually([&] { return released.load(); }, 100ms));
  {
    std::lock_guard<std::mutex> lock(b.mu);
    b.mayLeave = true;
  }
  b.cv.notify_all();
  releaser.join();
  std::lock_guard<std::mutex> lock(b.mu);
  // left is set just before the callback returns. Once release has returned and the thread is
  // joined, it must be true.
  EXPECT_TRUE(b.left);
}

TEST_F(BexClient, CallsFromInsideADeliveryDoNotDeadlock) {
  // The command's bytes become VALUE's contents, so the nested command shows up in later reads.
  server->addCommandService("SET", "L", [this](std::string_view bytes, const ClientRef&) { value->update(bytes); });
  struct Nested {
    ClientCore* client;
    Recorder* inner;
    std::string fill;
    std::atomic<int> commandResult{-1};
  } n{&client, &recorder(), fill};
  auto cb = [](std::intptr_t* tag, void*, int*) {
    auto* s = reinterpret_cast<Nested*>(*tag);
    // Once the nested calls have stored a result, any further delivery does nothing.
    if (s->commandResult.load() != -1) return;
    // A nested single read into inner, made from within a delivery.
    s->client->requestInfo("SRV/VALUE", 1, 0, nullptr, 0, &Recorder::callback, s->inner->tag(), s->fill.data(), 37);
    s->commandResult = s->client->sendCommand("SRV/SET", "nested", 6);
  };
  std::uint32_t id = client.requestInfo("SRV/VALUE", 1, 0, nullptr, 0, cb, reinterpret_cast<std::intptr_t>(&n),
                                        fill.data(), 37);
  ASSERT_TRUE(n.inner->waitForCount(1));
  EXPECT_EQ(n.commandResult.load(), 1);  // queued, not waited for
  // Polled, because the nested command was only queued.
  EXPECT_TRUE(eventually([&] { return readOnce(client, "SRV/VALUE") == "nested"; }));
  client.release(id);
}

// The client "second" and the fixture client each hold their own requests, and the fixture client
// holds two. Each recorder must see only its own service's values, under its own tag.
TEST_F(BexClient, TwoClientsWithTwoTagsAreNeverCrossed) {
  auto other = server->addInfoService("OTHER", "L");
  other->update("o0");
  ClientCore second(clientOptions(names.endpoint(), "second"));
  Recorder& a = recorder();
  Recorder& b = recorder();
  request(a, "SRV/VALUE", 4);
  request(b, "SRV/OTHER", 4, &second);
  Recorder& bothA = recorder();
  // The same service as b, but through the other client, so shared contents cannot cross tags.
  request(bothA, "SRV/OTHER", 4);
  for (int i = 1; i <= 20; ++i) {
    value->update("v" + std::to_string(i));
    other->update("o" + std::to_string(i));
  }
  ASSERT_TRUE(a.waitForLatest("v20"));
  ASSERT_TRUE(b.waitForLatest("o20"));
  ASSERT_TRUE(bothA.waitForLatest("o20"));
  for (auto& s : a.all()) EXPECT_EQ(s[0], 'v');
  for (auto& s : b.all()) EXPECT_EQ(s[0], 'o');
  for (auto t : a.tagsSeen()) EXPECT_EQ(t, a.tag());
  for (auto t : b.tagsSeen()) EXPECT_EQ(t, b.tag());
  for (auto t : bothA.tagsSeen()) EXPECT_EQ(t, bothA.tag());
}

TEST_F(BexClient, CommandsReachTheirHandlerWithExactBytes) {
  std::mutex mu;
  std::vector<std::string> received;
  server->addCommandService("SET", "L", [&](std::string_view bytes, const ClientRef&) {
    std::lock_guard<std::mutex> lock(mu);
    received.emplace_back(bytes);
  });
  std::string big(200000, '\0');
  // The bytes run through every value of a char: 200000 bytes with byte i = i*7 taken mod 256.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // The cases are an empty payload, embedded NULs and 0xff, plain text, and a large payload.
  std::vector<std::string> payloads{"", std::string("\0\0\x01\xff", 4), "plain", big};
  for (auto& p : payloads) {
    EXPECT_EQ(client.sendCommand("SRV/SET", p.data(), static_cast<int>(p.size())), 1);
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    // Compared right after the sends: each successful sendCommand has been handled in order by the
    // time it returns.
    EXPECT_EQ(received, payloads);
  }
  // 0 for an unknown command service, an unknown server, and a service that is not a command.
  EXPECT_EQ(client.sendCommand("SRV/NO_SUCH_COMMAND", "x", 1), 0);
  EXPECT_EQ(client.sendCommand("NOBODY/SET", "x", 1), 0);
  EXPECT_EQ(client.sendCommand("SRV/VALUE", "x", 1), 0);  // an info service takes no commands
}

TEST_F(BexClient, AServerStoppedByItsOwnCommandStillAnswersIt) {
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false;
  // The handler only signals. The stopper thread then stops the server while the command's answer
  // may still be on its way, and the client must still get 1.
  server->addCommandService("EXIT", "C", [&](std::string_view, const ClientRef&) {
    std::lock_guard<std::mutex> lock(mu);
    asked = true;
    cv.notify_all();
  });
  std::thread stopper([&] {
    std::unique_lock<std::mutex> lock(mu);
    // Stops the server only if the command arrived within 5 s.
    if (cv.wait_for(lock, 5s, [&] { return asked; })) server->stop();
  });
  EXPECT_EQ(client.sendCommand("SRV/EXIT", "", 0), 1);
  stopper.join();
}

TEST_F(BexClient, QueryAnswersReachOnlyTheAskingClientAsAChange) {
  Server other(serverOptions("OTHER_SRV", names.endpoint()));
  other.addCommandService("CMD", "S", [](std::string_view, const ClientRef&) {});
  ASSERT_TRUE(other.start());
  ClientCore bystander(clientOptions(names.endpoint(), "bystander"));
  Recorder& answers = recorder();
  Recorder& theirs = recorder();
  request(answers, "BIS_BNS/SERVICE_INFO/RpcOut", 32);
  request(theirs, "BIS_BNS/SERVICE_INFO/RpcOut", 32, &bystander);

  struct Case {
    std::string pattern;
    std::string expected;
  } cases[] = {
      {"*", "BIS_BNS/SERVICE_LIST|C|\nBIS_BNS/CLIENT_LIST|C|\nBIS_BNS/SERVER_LIST|C|\n"
            "BIS_BNS/SERVICE_INFO|C,C|RPC\n"
            "OTHER_SRV/SERVICE_LIST|C|\nOTHER_SRV/CLIENT_LIST|C|\nOTHER_SRV/CMD|S|CMD\n"
            "SRV/SERVICE_LIST|C|\nSRV/CLIENT_LIST|C|\nSRV/VALUE|L|\n"},
      {"SRV/*", "SRV/SERVICE_LIST|C|\nSRV/CLIENT_LIST|C|\nSRV/VALUE|L|\n"},
      {"*/?MD", "OTHER_SRV/CMD|S|CMD\n"},
      {"NOTHING", ""},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    // Queries are NUL-terminated patterns, as in the fixture's text().
    std::string q = c.pattern + std::string(1, '\0');
    ASSERT_EQ(client.sendCommand("BIS_BNS/SERVICE_INFO/RpcIn", q.data(), static_cast<int>(q.size())), 1);
    ASSERT_TRUE(answers.waitForCount(++n)) << c.pattern;
    EXPECT_EQ(answers.latest(), text(c.expected)) << c.pattern;
  }
  // The bystander's link works, so its empty recorder is not the result of a lost connection.
  EXPECT_EQ(readOnce(bystander, "BIS_BNS/SERVER_LIST").empty(), false);
  EXPECT_EQ(theirs.count(), 0u);
}

TEST_F(BexClient, ServerListFollowsServersThatComeAndGo) {
  Recorder& list = recorder();
  request(list, "BIS_BNS/SERVER_LIST", 0);
  // "server@node" entries joined by '|'. A_EXTRA sorts before BIS_BNS below, so the entries are in
  // name order.
  ASSERT_TRUE(list.waitForLatest(text("BIS_BNS@testnode|SRV@testnode")));
  {
    Server extra(serverOptions("A_EXTRA", names.endpoint()));
    ASSERT_TRUE(extra.start());
    ASSERT_TRUE(list.waitForLatest(text("A_EXTRA@testnode|BIS_BNS@testnode|SRV@testnode")));
  }
  ASSERT_TRUE(list.waitForLatest(text("BIS_BNS@testnode|SRV@testnode")));
  // A second server with a name in use is refused and changes nothing.
  Server twin(serverOptions("SRV", names.endpoint()));
  std::string error;
  EXPECT_FALSE(twin.start(&error));
  EXPECT_NE(error.find("registered already"), std::string::npos);
  EXPECT_EQ(readOnce(client, "BIS_BNS/SERVER_LIST"), text("BIS_BNS@testnode|SRV@testnode"));
}

TEST_F(BexClient, ClientListFollowsClientsThatComeAndGo) {
  Recorder& list = recorder();
  // SRV's CLIENT_LIST shows "client@node" for each client connected to SRV.
  request(list, "SRV/CLIENT_LIST", 0);
  ASSERT_TRUE(list.waitForLatest(text("tester@testnode")));
  {
    ClientCore visitor(clientOptions(names.endpoint(), "visitor"));
    // The visitor connects to SRV only through this read, and it appears in the list afterwards.
    EXPECT_EQ(readOnce(visitor, "SRV/VALUE"), "v0");
    ASSERT_TRUE(list.waitForLatest(text("tester@testnode|visitor@testnode")));
  }
  ASSERT_TRUE(list.waitForLatest(text("tester@testnode")));
}

TEST_F(BexClient, ServiceListFollowsServicesAndHidesRpcHalves) {
  Recorder& list = recorder();
  request(list, "SRV/SERVICE_LIST", 4);
  // The listing starts with SRV's three services.
  ASSERT_TRUE(list.waitForLatest(text("SRV/SERVICE_LIST|C|\nSRV/CLIENT_LIST|C|\nSRV/VALUE|L|\n")));
  server->addCommandService("SET", "F:4;D", [](std::string_view, const ClientRef&) {});
  server->addRpcService("ECHO", "C", "C", [](std::string_view in, const ClientRef&) { return std::string(in); });
  // SET is listed with format "F:4;D" and type CMD. ECHO is listed once as an RPC with formats
  // "C,C", without its RpcIn and RpcOut halves.
  ASSERT_TRUE(list.waitForLatest(text("SRV/SERVICE_LIST|C|\nSRV/CLIENT_LIST|C|\nSRV/VALUE|L|\n"
                                      "SRV/SET|F:4;D|CMD\nSRV/ECHO|C,C|RPC\n")));
  // Services added after registering are found through the name server too.
  Recorder& echo = recorder();
  request(echo, "SRV/ECHO/RpcOut", 32);
  // Before any call, RpcOut holds empty contents.
  EXPECT_EQ(readOnce(client, "SRV/ECHO/RpcOut"), "");
  // The handler returns its input, so "ping" comes back on RpcOut.
  ASSERT_EQ(client.sendCommand("SRV/ECHO/RpcIn", "ping", 4), 1);
  ASSERT_TRUE(echo.waitForLatest("ping"));
}

TEST_F(BexClient, NameServerRestartIsSurvived) {
  std::uint16_t port = names.ns->port();
  Recorder& list = recorder();
  request(list, "BIS_BNS/SERVER_LIST", 0);
  ASSERT_TRUE(list.waitForLatest(text("BIS_BNS@testnode|SRV@testnode")));
  names.ns.reset();
  ASSERT_TRUE(list.waitForLatest(fill));
  // A local runner on the same port. It is moved into the fixture at the end so the fixture tears
  // down the live name server.
  NameServerRunner again(port);
  // The server registers again by itself and the list subscription comes back.
  ASSERT_TRUE(list.waitForLatest(text("BIS_BNS@testnode|SRV@testnode"), 10s));
  EXPECT_EQ(readOnce(client, "SRV/VALUE"), "v0");
  names.ns = std::move(again.ns);
}

// The bic_* C functions take their name server from BEX_DNS_NODE and BEX_DNS_PORT, which are set
// before the first call.
TEST(BexClientC, TheCFunctionsWorkThroughTheEnvironmentsNameServer) {
  NameServerRunner names;
  ::setenv("BEX_DNS_NODE", "127.0.0.1", 1);
  ::setenv("BEX_DNS_PORT", std::to_string(names.ns->port()).c_str(), 1);
  Server server(serverOptions("CSRV", names.endpoint()));
  auto v = server.addInfoService("VALUE", "X");
  v->update("c0");
  std::string got;
  server.addCommandService("SET", "X", [&](std::string_view b, const ClientRef&) { v->update(b); });
  ASSERT_TRUE(server.start());
  std::string fill = noLinkMarker();
  Recorder r;
  // The arguments mirror requestInfo: name, kind, third argument, caller buffer and size,
  // callback, tag, fill and fill size.
  unsigned id = bic_info_service_("CSRV/VALUE", 4, 0, nullptr, 0, &Recorder::callback, r.tag(), fill.data(), 37);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(r.waitForLatest("c0"));
  char cmd[] = "c1";
  EXPECT_EQ(bic_cmnd_service_("CSRV/SET", cmd, 2), 1);
  ASSERT_TRUE(r.waitForLatest("c1"));
  bic_release_service_(id);
  // Releasing twice, and releasing an id never handed out, must both do no harm.
  bic_release_service_(id);  // twice is harmless
  bic_release_service_(0xffffffffu);
  // Each of these returns 0: a null name, the unknown kind 2, and a null callback.
  EXPECT_EQ(bic_info_service_(nullptr, 4, 0, nullptr, 0, &Recorder::callback, 0, nullptr, 0), 0u);
  EXPECT_EQ(bic_info_service_("CSRV/VALUE", 2, 0, nullptr, 0, &Recorder::callback, 0, nullptr, 0), 0u);
  EXPECT_EQ(bic_info_service_("CSRV/VALUE", 1, 0, nullptr, 0, nullptr, 0, nullptr, 0), 0u);

  // A caller's buffer receives at most its size.
  char buffer[1] = {};
  Recorder small;
  // With a one-byte caller buffer, only the first byte of "c1" is delivered.
  bic_info_service_("CSRV/VALUE", 1, 0, buffer, 1, &Recorder::callback, small.tag(), fill.data(), 37);
  ASSERT_TRUE(small.waitForCount(1));
  EXPECT_EQ(small.latest(), "c");
}

}  // namespace
}  // namespace bex::test
