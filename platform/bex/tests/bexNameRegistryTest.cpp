/*
 * NameRegistry keeps one server per connection, with its service entries, and answers resolve,
 * serverList and wildcard query from them. Registration and addServices are refused for a taken
 * name, services outside the server's name, or names that would break the '|', '@' or
 * line-separated lists, and the reason is written back. Watches on service names are capped per
 * connection. Each one fires and is removed when a matching service is registered, and
 * dropConnection removes a connection's server and watches.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "bexNameRegistry.h"

namespace bex {
namespace {

std::vector<ServiceEntry> servicesOf(const std::string& server) {
  // Four listed entries and one hidden RpcIn half, which can be resolved but never shows in
  // queries.
  return {{server + "/SERVICE_LIST", "C", "", true},
          {server + "/LONG", "L:4", "", true},
          {server + "/SET", "L", "CMD", true},
          {server + "/ECHO", "C,C", "RPC", true},
          {server + "/ECHO/RpcIn", "C", "CMD", false}};
}

TEST(BexNameRegistry, listsServersAndAnswersQueriesInTheListFormats) {
  NameRegistry reg;
  std::string reason;
  ASSERT_TRUE(reg.registerServer(1, "B_SRV", "node2", {"10.0.0.2", 2000}, servicesOf("B_SRV"), &reason, nullptr));
  ASSERT_TRUE(reg.registerServer(2, "A_SRV", "node1", {"10.0.0.1", 1000}, servicesOf("A_SRV"), &reason, nullptr));
  // Registered B first and A second, yet listed by name.
  EXPECT_EQ(reg.serverList(), "A_SRV@node1|B_SRV@node2");
  EXPECT_EQ(reg.query("A_SRV/*"),
            "A_SRV/SERVICE_LIST|C|\nA_SRV/LONG|L:4|\nA_SRV/SET|L|CMD\nA_SRV/ECHO|C,C|RPC\n");
  // '?' matches exactly one character, so SE? finds SET and not SERVICE_LIST.
  EXPECT_EQ(reg.query("*/SE?"), "A_SRV/SET|L|CMD\nB_SRV/SET|L|CMD\n");
  EXPECT_EQ(reg.query("NOTHING*"), "");
  // Hidden entries resolve but are never listed.
  EXPECT_EQ(reg.query("*RpcIn"), "");
  auto where = reg.resolve("B_SRV/ECHO/RpcIn");
  ASSERT_TRUE(where);
  EXPECT_EQ(where->host, "10.0.0.2");
  EXPECT_EQ(where->port, 2000);
}

TEST(BexNameRegistry, refusesTakenNamesAndForeignServices) {
  NameRegistry reg;
  std::string reason;
  ASSERT_TRUE(reg.registerServer(1, "S", "n", {"h", 1}, servicesOf("S"), &reason, nullptr));
  EXPECT_FALSE(reg.registerServer(2, "S", "n", {"h", 2}, servicesOf("S"), &reason, nullptr));
  EXPECT_NE(reason.find("registered already"), std::string::npos);
  // Server T would own services named S/..., so the registration is refused.
  EXPECT_FALSE(reg.registerServer(3, "T", "n", {"h", 3}, servicesOf("S"), &reason, nullptr));
  EXPECT_FALSE(reg.addServices(1, {{"T/X", "C", "", true}}, &reason, nullptr));
  // Connection 9 has no server to add services to.
  EXPECT_FALSE(reg.addServices(9, {{"S/X", "C", "", true}}, &reason, nullptr));
  EXPECT_EQ(reg.serverList(), "S@n");
}

TEST(BexNameRegistry, namesThatWouldBreakTheListsAreRefusedAndTheListsStayParseable) {
  NameRegistry reg;
  std::string reason;
  ASSERT_TRUE(reg.registerServer(1, "S", "n", {"h", 1}, servicesOf("S"), &reason, nullptr));
  struct Case {
    const char* what;
    std::string server, node;
    std::vector<ServiceEntry> services;
  } cases[] = {
      {"server name with '|'", "A|B", "n", {}},
      {"server name with '@'", "A@B", "n", {}},
      {"server name with '/'", "A/B", "n", {}},
      {"server name with a line break", "A\nB", "n", {}},
      {"node with '|'", "A", "n|m", {}},
      {"node with '@'", "A", "n@m", {}},
      {"node with a control character", "A", std::string("n\x1bm"), {}},
      {"empty node", "A", "", {}},
      {"service name with '|'", "A", "n", {{"A/X|Y", "C", "", true}}},
  };
  // Every case uses a fresh connection id, so each refusal comes from the names alone.
  std::uint64_t connection = 10;
  for (const auto& c : cases) {
    reason.clear();
    EXPECT_FALSE(reg.registerServer(++connection, c.server, c.node, {"h", 2}, c.services, &reason, nullptr)) << c.what;
    EXPECT_FALSE(reason.empty()) << c.what;
  }
  EXPECT_FALSE(reg.addServices(1, {{"S/X|Y", "C", "", true}}, &reason, nullptr));
  EXPECT_NE(reason.find("'|'"), std::string::npos) << reason;
  EXPECT_EQ(reg.serverList(), "S@n");
  // Every line of the query answer still has its three fields.
  std::string all = reg.query("*");
  // Walks the answer line by line. Any '|' smuggled into a name would give a line more than two
  // separators.
  for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = all.substr(start, end - start);
    EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 2) << line;
  }
}

TEST(BexNameRegistry, watchesPerConnectionAreCappedAndGoWithTheirConnection) {
  // At most three watches per connection.
  NameRegistry reg(3);
  for (std::uint32_t r = 1; r <= 3; ++r) EXPECT_TRUE(reg.addWatch("S/A" + std::to_string(r), {1, r}));
  EXPECT_FALSE(reg.addWatch("S/A4", {1, 4}));
  // Request 3 of connection 1 already has a watch, so this replaces it instead of counting as a
  // fourth.
  EXPECT_TRUE(reg.addWatch("S/B", {1, 3}));  // the same request again replaces its watch
  EXPECT_TRUE(reg.addWatch("S/A1", {2, 1}));
  // Three on connection 1 and one on connection 2.
  EXPECT_EQ(reg.watchCount(), 4u);
  reg.removeWatch({1, 2});
  EXPECT_TRUE(reg.addWatch("S/A4", {1, 4}));
  // False because connection 1 owned no server. All its watches are gone anyway, leaving the one
  // on connection 2.
  EXPECT_FALSE(reg.dropConnection(1));  // only watches went
  EXPECT_EQ(reg.watchCount(), 1u);
  std::string reason;
  std::vector<NameRegistry::Fired> fired;
  ASSERT_TRUE(reg.registerServer(5, "S", "n", {"h", 1},
                                 {{"S/A1", "C", "", true}, {"S/A3", "C", "", true}, {"S/A4", "C", "", true},
                                  {"S/B", "C", "", true}},
                                 &reason, &fired));
  // Only S/A1 on connection 2 was still watched. Firing removes that watch too.
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].watch.connectionId, 2u);
  EXPECT_EQ(reg.watchCount(), 0u);
  for (std::uint32_t r = 1; r <= 3; ++r) EXPECT_TRUE(reg.addWatch("S/X", {2, r}));  // fired ones made room
}

TEST(BexNameRegistry, droppedConnectionRemovesItsServerAndWatchersHearOfNewServices) {
  NameRegistry reg;
  std::string reason;
  reg.addWatch("S/LONG", {7, 70});
  reg.addWatch("S/LONG", {8, 80});
  reg.addWatch("S/NEW", {7, 71});
  std::vector<NameRegistry::Fired> fired;
  ASSERT_TRUE(reg.registerServer(1, "S", "n", {"h", 5}, servicesOf("S"), &reason, &fired));
  // The two S/LONG watches fire. S/NEW is not registered yet.
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].location.port, 5);
  fired.clear();
  ASSERT_TRUE(reg.addServices(1, {{"S/NEW", "D", "", true}}, &reason, &fired));
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].watch.requestId, 71u);

  reg.addWatch("S/OTHER", {7, 72});
  EXPECT_TRUE(reg.dropConnection(1));
  EXPECT_FALSE(reg.resolve("S/LONG"));
  EXPECT_EQ(reg.serverList(), "");
  // Dropping connection 7 removes its S/OTHER watch, so registering S/OTHER below fires nothing.
  EXPECT_FALSE(reg.dropConnection(7));  // only watches went
  fired.clear();
  ASSERT_TRUE(reg.registerServer(2, "S", "n", {"h", 6}, {{"S/OTHER", "C", "", true}}, &reason, &fired));
  EXPECT_TRUE(fired.empty());
}

}  // namespace
}  // namespace bex
