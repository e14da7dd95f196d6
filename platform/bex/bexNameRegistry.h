#pragma once
// The name server's book of servers and their services. Not thread-safe: the name server uses it on
// its io thread only. Every service of a server must be named "<server>/...", so two servers never
// offer the same service.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bexMessages.h"

namespace bex {

class NameRegistry {
 public:
  // `maxWatchesPerConnection`: how many services one connection may wait for at a time.
  explicit NameRegistry(std::size_t maxWatchesPerConnection = 1000) : maxWatches_(maxWatchesPerConnection) {}

  struct Location {
    std::string host;
    std::uint16_t port = 0;
  };
  // A client waiting for a service to appear.
  struct Watch {
    std::uint64_t connectionId = 0;
    std::uint32_t requestId = 0;
  };
  struct Fired {
    Watch watch;
    Location location;
  };

  // Registers a server for the connection it registered on. Returns false, with the reason, for a
  // name in use or a service outside the server's name. `fired` receives the watches now satisfied.
  bool registerServer(std::uint64_t connectionId, const std::string& name, const std::string& node,
                      Location location, const std::vector<ServiceEntry>& services, std::string* reason,
                      std::vector<Fired>* fired);
  // Adds services to the server registered on `connectionId`; entries already known are replaced.
  bool addServices(std::uint64_t connectionId, const std::vector<ServiceEntry>& services,
                   std::string* reason, std::vector<Fired>* fired);
  // Forgets the server registered on the connection and the watches made on it. Returns whether a
  // server went away.
  bool dropConnection(std::uint64_t connectionId);

  std::optional<Location> resolve(std::string_view service) const;
  // False, and nothing remembered, when the connection waits for as many services as it may already.
  // A second watch with the same request id replaces the first.
  bool addWatch(std::string service, Watch watch);
  void removeWatch(Watch watch);
  std::size_t watchCount() const { return watches_.size(); }

  // "server@node" entries separated by '|', in name order.
  std::string serverList() const;
  // One line "service|format|type" per listed service whose full name matches `pattern`.
  std::string query(std::string_view pattern) const;
  std::size_t serverCount() const { return servers_.size(); }

 private:
  struct ServerRecord {
    std::string name;
    std::string node;
    Location location;
    std::uint64_t connectionId = 0;
    std::vector<ServiceEntry> services;
  };
  bool checkServices(const std::string& server, const std::vector<ServiceEntry>& services,
                     std::string* reason) const;
  void fireWatches(const ServerRecord& server, const std::vector<ServiceEntry>& services,
                   std::vector<Fired>* fired);

  std::map<std::string, ServerRecord> servers_;
  std::unordered_map<std::uint64_t, std::string> serverByConnection_;
  std::unordered_map<std::string, std::string> serverByService_;
  // Takes one watch out of `watches_` only.
  void eraseWatch(const std::string& service, Watch watch);

  const std::size_t maxWatches_;
  std::unordered_multimap<std::string, Watch> watches_;
  // Each connection's watches, request id -> service, so that a connection's watches go without a
  // scan of everyone's.
  std::unordered_map<std::uint64_t, std::unordered_map<std::uint32_t, std::string>> watchesByConnection_;
};

}  // namespace bex
