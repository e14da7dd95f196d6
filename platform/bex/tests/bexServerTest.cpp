// Servers and the name server facing peers that break the protocol: the peer is dropped, everyone
// else goes on.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bexFrame.h"
#include "bexConfig.h"
#include "bexMessages.h"
#include "bexTestPeers.h"
#include "bexTestSupport.h"

namespace bex::test {
namespace {

std::string header(std::uint32_t length) {
  std::string h(4, '\0');
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return h;
}

struct BadFrame {
  const char* what;
  std::string bytes;
};

std::vector<BadFrame> badFrames() {
  std::string sub = encodeSubscribe(1, 4, "SRV/VALUE");
  return {
      {"empty frame", header(0)},
      {"oversized header", header(kMaxFrameBody + 1)},
      {"unknown message type", header(3) + std::string("\x63\x00\x00", 3)},
      {"truncated subscribe", header(static_cast<std::uint32_t>(sub.size() - 5)) + sub.substr(4, sub.size() - 5)},
      {"unknown request kind", encodeSubscribe(1, 7, "SRV/VALUE")},
      {"name with a line break", encodeSubscribe(1, 4, "SRV/\nVALUE")},
      {"string longer than the frame", header(9) + std::string("\x04\x01\x00\x00\x00\xff\xff\xff\x7f", 9)},
      {"a message only servers send", encodeData(1, "x")},
      {"register with port 0 (name server)", encodeRegister("X", "n", 0, {})},
  };
}

class BexRobustness : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<Server>(serverOptions("SRV", names.endpoint()));
    value = server->addInfoService("VALUE", "L");
    value->update("v0");
    ASSERT_TRUE(server->start());
    request(watcher, "SRV/VALUE");
    ASSERT_TRUE(watcher.waitForLatest("v0"));
    request(servers, "BIS_BNS/SERVER_LIST");
    ASSERT_TRUE(servers.waitForCount(1));
  }
  void request(Recorder& r, const std::string& service) {
    client.requestInfo(service.c_str(), 4, 0, nullptr, 0, &Recorder::callback, r.tag(), fill.data(), 37);
  }
  // Everything still works for the well-behaved client.
  void expectUnharmed(const std::string& next) {
    value->update(next);
    ASSERT_TRUE(watcher.waitForLatest(next));
    EXPECT_EQ(readOnce(client, "BIS_BNS/SERVER_LIST"), std::string("BIS_BNS@testnode|SRV@testnode") + '\0');
    auto all = watcher.all();
    EXPECT_EQ(std::count(all.begin(), all.end(), fill), 0);
  }

  NameServerRunner names;
  std::unique_ptr<Server> server;
  std::shared_ptr<InfoService> value;
  Recorder watcher, servers;  // outlive the client
  ClientCore client{clientOptions(names.endpoint())};
  std::string fill = noLinkMarker();
};

TEST_F(BexRobustness, serverDropsAPeerThatBreaksTheProtocolAndNobodyElse) {
  int n = 0;
  for (const auto& bad : badFrames()) {
    EXPECT_TRUE(peerHangsUpAfter(server->port(), bad.bytes)) << bad.what;
    expectUnharmed("after " + std::to_string(++n));
  }
}

TEST_F(BexRobustness, nameServerDropsAPeerThatBreaksTheProtocolAndNobodyElse) {
  int n = 0;
  for (const auto& bad : badFrames()) {
    EXPECT_TRUE(peerHangsUpAfter(names.ns->port(), bad.bytes)) << bad.what;
    expectUnharmed("after " + std::to_string(++n));
  }
  // A registration whose services lie outside its name is refused, and the list stays as it was.
  EXPECT_TRUE(peerHangsUpAfter(names.ns->port(),
                               encodeRegister("X", "n", 1, {}) + encodeAddServices({{"SRV/FAKE", "C", "", true}})));
  expectUnharmed("after registration");
}

TEST_F(BexRobustness, helloWithNamesThatWouldBreakTheClientListIsRefused) {
  const std::pair<const char*, std::string> hellos[] = {
      {"client name with '|'", encodeHello("a|b", "node")},
      {"client name with '@'", encodeHello("a@b", "node")},
      {"node with '|'", encodeHello("tool_1", "n|m")},
      {"node with '@'", encodeHello("tool_1", "n@m")},
  };
  for (const auto& [what, bytes] : hellos) EXPECT_TRUE(peerHangsUpAfter(server->port(), bytes)) << what;
  expectUnharmed("after the hellos");
  // One "client@node" entry per client, nothing else.
  std::string list = readOnce(client, "SRV/CLIENT_LIST");
  ASSERT_FALSE(list.empty());
  list.pop_back();  // the closing NUL
  std::size_t entries = 0;
  for (std::size_t start = 0; start <= list.size(); ++entries) {
    std::size_t end = std::min(list.find('|', start), list.size());
    std::string entry = list.substr(start, end - start);
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '@'), 1) << list;
    start = end + 1;
  }
  EXPECT_EQ(entries, 1u) << list;
}

TEST(BexNames, serversAndClientsRefuseNamesThatWouldBreakTheLists) {
  const Endpoint nowhere{"127.0.0.1", 1};
  for (const char* bad : {"A|B", "A@B", "A/B", "A\nB", ""}) {
    EXPECT_THROW(Server(serverOptions(bad, nowhere)), std::invalid_argument) << bad;
  }
  for (const char* bad : {"n|m", "n@m", "n\tm"}) {
    ServerOptions o = serverOptions("OK", nowhere);
    o.node = bad;
    EXPECT_THROW(Server{o}, std::invalid_argument) << bad;
    EXPECT_THROW(ClientCore(clientOptions(nowhere, bad)), std::invalid_argument) << bad;
  }
  // A BEX_NODE that cannot be shown is refused where it is read, with a message, for the host name.
  const char* saved = std::getenv("BEX_NODE");
  const std::string keep = saved ? saved : "";
  setenv("BEX_NODE", "plant|1", 1);
  const std::string node = localNode();
  EXPECT_EQ(node.find('|'), std::string::npos) << node;
  EXPECT_TRUE(isValidNodeName(node)) << node;
  setenv("BEX_NODE", "plant-1", 1);
  EXPECT_EQ(localNode(), "plant-1");
  if (saved) {
    setenv("BEX_NODE", keep.c_str(), 1);
  } else {
    unsetenv("BEX_NODE");
  }
}

TEST(BexNameServerLimits, tooManyConnectionsAndHalfSentFramesAreCut) {
  NameServerOptions o;
  o.listenAddress = "127.0.0.1";
  o.port = 0;
  o.node = "testnode";
  o.maxConnections = 3;
  o.partialFrameLimit = std::chrono::milliseconds(300);
  NameServer ns(o);
  ASSERT_TRUE(ns.start());
  ClientCore client(clientOptions({"127.0.0.1", ns.port()}));
  EXPECT_FALSE(readOnce(client, "BIS_BNS/SERVER_LIST").empty());  // the client holds one connection
  {
    RawPeer a(ns.port()), b(ns.port());
    // A fourth is closed at once.
    EXPECT_TRUE(peerHangsUpAfter(ns.port(), encodeResolve(1, false, "X/Y")));
  }
  // Room again: a frame that never ends is cut after the limit, a complete one is served.
  const std::string resolve = encodeResolve(1, false, "X/Y");
  EXPECT_TRUE(peerHangsUpAfter(ns.port(), resolve.substr(0, resolve.size() - 2)));
  EXPECT_EQ(readOnce(client, "BIS_BNS/SERVER_LIST"), std::string("BIS_BNS@testnode") + '\0');
}

TEST(BexNameServerLimits, halfSentFramesOfAllConnectionsTogetherAreBoundedOldestCutFirst) {
  NameServerOptions o;
  o.listenAddress = "127.0.0.1";
  o.port = 0;
  o.node = "testnode";
  o.partialFrameBytes = 100 * 1024;  // each half frame below fits alone, two together do not
  o.partialFrameLimit = std::chrono::hours(1);
  NameServer ns(o);
  ASSERT_TRUE(ns.start());
  ClientCore client(clientOptions({"127.0.0.1", ns.port()}));
  // Queries with long patterns: the newer one is answered with an acknowledgement.
  const std::string older = encodeCommand(1, "BIS_BNS/SERVICE_INFO/RpcIn", std::string(70 * 1024, 'A') + '\0');
  const std::string newer = encodeCommand(2, "BIS_BNS/SERVICE_INFO/RpcIn", std::string(70 * 1024, 'B') + '\0');

  RawPeer a(ns.port());
  a.write(older.substr(0, older.size() - 10));
  // A round trip on the name server's one io thread: it has read what `a` sent before.
  EXPECT_FALSE(readOnce(client, "BIS_BNS/SERVER_LIST").empty());
  RawPeer b(ns.port());
  b.write(newer.substr(0, newer.size() - 10));
  b.write(newer.substr(newer.size() - 10));  // the newer frame completes and is answered

  // Each peer's next event within a bound: bytes (> 0), its end (0), or nothing yet (-1).
  auto nextEvent = [](RawPeer& p) -> long {
    pollfd fd{p.nativeHandle(), POLLIN, 0};
    if (::poll(&fd, 1, 5000) != 1) return -1;
    char buf[256];
    std::string error;
    return static_cast<long>(p.readSome(buf, sizeof buf, error));
  };
  EXPECT_GT(nextEvent(b), 0);  // the acknowledgement of the newer query
  EXPECT_EQ(nextEvent(a), 0);  // the older half frame was cut, long before its time limit
  // The name server goes on serving.
  EXPECT_EQ(readOnce(client, "BIS_BNS/SERVER_LIST"), std::string("BIS_BNS@testnode") + '\0');
}

TEST_F(BexRobustness, serverDropsAClientThatSendsAValidFrameAfterABadOne) {
  // Frames after a bad one are never acted on: the command behind the bad frame does not arrive.
  std::atomic<int> calls{0};
  server->addCommandService("SET", "C", [&](std::string_view, const ClientRef&) { ++calls; });
  EXPECT_TRUE(peerHangsUpAfter(server->port(), header(0) + encodeCommand(1, "SRV/SET", "x")));
  EXPECT_EQ(client.sendCommand("SRV/SET", "y", 1), 1);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(BexRobustness, slowSubscriberGetsTheLatestContentsWithoutUnboundedQueueing) {
  // A raw subscriber that does not read while the server produces far more than the high-water mark.
  RawPeer s(server->port());
  s.write(encodeSubscribe(1, 4, "SRV/VALUE"));
  std::string chunk(64 * 1024, 'x');
  for (int i = 0; i < 400; ++i) value->update(chunk + std::to_string(i));  // 25 MiB in all
  std::string last = chunk + "399";
  // Now read everything: the stream must end with the latest contents, well below 25 MiB in all.
  timeval tv{5, 0};
  ::setsockopt(s.nativeHandle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  FrameAssembler a;
  std::string latest;
  std::size_t total = 0;
  std::vector<char> buf(1 << 16);
  while (latest != last) {
    std::string error;
    std::size_t n = s.readSome(buf.data(), buf.size(), error);
    ASSERT_TRUE(error.empty()) << error;
    total += n;
    a.append(buf.data(), n);
    std::string_view body;
    while (a.next(body) == FrameAssembler::Status::Ok && !body.empty()) {
      auto m = decodeMessage(body);
      ASSERT_TRUE(m);
      latest = std::string(m->payload);
    }
  }
  EXPECT_LT(total, 20u * 1024 * 1024);
}

// Small updates to two raw subscribers, one reading all along and one reading only at the end: the
// frames queued for a connection go out gathered into large writes, and still each reader gets whole
// frames in update order ending with the latest contents; the slow one gets far less than was produced.
TEST_F(BexRobustness, slowReaderWhileSmallFramesAreGathered) {
  RawPeer slow(server->port()), fast(server->port());
  slow.write(encodeSubscribe(1, 4, "SRV/VALUE"));
  fast.write(encodeSubscribe(2, 4, "SRV/VALUE"));
  constexpr std::uint64_t kUpdates = 400000;  // 64 bytes each, about 29 MB of frames for each reader
  auto contentsOf = [](std::uint64_t seq) {
    std::string bytes(64, 'u');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((seq >> (8 * i)) & 0xff);
    return bytes;
  };
  // Reads `peer` until the latest contents arrive; the sequence numbers seen must only rise.
  struct Stream {
    std::size_t total = 0, frames = 0;
    bool ordered = true;
    std::string error;
  };
  auto readUntilLast = [&](RawPeer& peer, Stream& out) {
    timeval tv{20, 0};
    ::setsockopt(peer.nativeHandle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    FrameAssembler a;
    std::vector<char> buf(1 << 16);
    std::uint64_t last = 0;
    bool first = true;
    while (last != kUpdates) {
      std::size_t n = peer.readSome(buf.data(), buf.size(), out.error);
      if (!out.error.empty()) return;
      out.total += n;
      a.append(buf.data(), n);
      std::string_view body;
      while (a.next(body) == FrameAssembler::Status::Ok && !body.empty()) {
        auto m = decodeMessage(body);
        if (m && m->payload == "v0") continue;  // the contents before the first update
        if (!m || m->payload.size() != 64) {
          out.error = "a frame that is not one whole update";
          return;
        }
        std::uint64_t seq = 0;
        for (int i = 0; i < 8; ++i) seq |= std::uint64_t(static_cast<unsigned char>(m->payload[i])) << (8 * i);
        if (!first && seq <= last) out.ordered = false;
        first = false;
        last = seq;
        ++out.frames;
      }
    }
  };
  Stream fastStream, slowStream;
  std::thread fastReader([&] { readUntilLast(fast, fastStream); });
  for (std::uint64_t seq = 1; seq <= kUpdates; ++seq) value->update(contentsOf(seq));
  readUntilLast(slow, slowStream);
  fastReader.join();

  for (const Stream* stream : {&fastStream, &slowStream}) {
    SCOPED_TRACE(stream == &fastStream ? "reading all along" : "reading at the end");
    EXPECT_EQ(stream->error, "");
    EXPECT_TRUE(stream->ordered);
    EXPECT_GT(stream->frames, 0u);
  }
  // The slow reader was held at the high-water mark (plus what the sockets hold) and then given the
  // latest contents.
  EXPECT_LT(slowStream.total, 16u * 1024 * 1024);
  EXPECT_LT(slowStream.frames, kUpdates / 2);
}

}  // namespace
}  // namespace bex::test
