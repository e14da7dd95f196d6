#pragma once
// The name server of a Bex system, "BIS_BNS": servers register with it (a dropped registration
// connection deregisters), clients ask it where a service is served, and it serves
// "BIS_BNS/SERVER_LIST" (every registered server, "server@node" separated by '|') and the query
// "BIS_BNS/SERVICE_INFO" (a NUL-terminated pattern to ".../RpcIn", the matching services in the
// service-list format to the asking client through ".../RpcOut"). Runs on its server's io thread;
// start() and stop() are for the owning thread.
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "bexConfig.h"
#include "bexNameRegistry.h"
#include "bexServer.h"

namespace bex {

struct NameServerOptions {
  std::string listenAddress = nameServerEndpoint().host;
  std::uint16_t port = nameServerEndpoint().port;  // 0: any free port (tests)
  std::string node = localNode();
  // Limits against peers that would hold the name server's memory or connections.
  std::size_t maxConnections = 4096;
  std::chrono::milliseconds partialFrameLimit{10000};
  // Half-sent frames of all connections together; past it the oldest are cut first.
  std::size_t partialFrameBytes = 64u << 20;
  std::size_t maxWatchesPerConnection = 1000;
};

class NameServer {
 public:
  explicit NameServer(NameServerOptions options = {});
  ~NameServer();

  bool start(std::string* error = nullptr);
  void stop();
  std::uint16_t port() const { return server_.port(); }
  std::size_t serverCount() const { return serverCount_; }

 private:
  bool onMessage(const std::shared_ptr<Connection>& conn, const Message& msg);
  void onClose(const std::shared_ptr<Connection>& conn);
  void sendFired(const std::vector<NameRegistry::Fired>& fired);
  void publishServerList();

  NameServerOptions options_;
  Server server_;
  std::shared_ptr<InfoService> serverList_;
  std::atomic<std::size_t> serverCount_{0};

  // Io thread only.
  NameRegistry registry_;
  std::map<std::uint64_t, std::weak_ptr<Connection>> resolvers_;
};

}  // namespace bex
