/*
 * Keeps the name server's registered servers and the clients waiting for services. servers_ holds
 * each record by server name. serverByConnection_ and serverByService_ are indexes into it, which
 * registerServer, addServices and dropConnection keep in step. A wait is stored twice, in watches_
 * by service and in watchesByConnection_ by connection and request id, and every add, fire or
 * removal changes both. A watch is one-shot: when a service someone waits for is added, the wait
 * is reported and removed.
 */
#include "bexNameRegistry.h"

#include "bexPattern.h"

namespace bex {

// Each service name must pass whyNotServiceName and start with "<server>/" with at least one byte
// after it. For server "S", "S/x" passes while "S/" and "T/x" are refused; the reason names the
// first failing entry.
bool NameRegistry::checkServices(const std::string& server, const std::vector<ServiceEntry>& services,
                                 std::string* reason) const {
  std::string prefix = server + "/";
  for (const auto& s : services) {
    if (std::string why = whyNotServiceName(s.name); !why.empty()) {
      if (reason) *reason = "service '" + s.name + "' refused: " + why;
      return false;
    }
    if (s.name.rfind(prefix, 0) != 0 || s.name.size() == prefix.size()) {
      if (reason) *reason = "service '" + s.name + "' is not named after server '" + server + "'";
      return false;
    }
  }
  return true;
}

void NameRegistry::fireWatches(const ServerRecord& server, const std::vector<ServiceEntry>& services,
                               std::vector<Fired>* fired) {
  // Every watch on each added service is reported, then removed from both maps. A connection left
  // with no watch loses its entry in watchesByConnection_.
  for (const auto& s : services) {
    auto range = watches_.equal_range(s.name);
    for (auto it = range.first; it != range.second; ++it) {
      if (fired) fired->push_back(Fired{it->second, server.location});
      auto mine = watchesByConnection_.find(it->second.connectionId);
      if (mine != watchesByConnection_.end()) {
        mine->second.erase(it->second.requestId);
        if (mine->second.empty()) watchesByConnection_.erase(mine);
      }
    }
    watches_.erase(range.first, range.second);
  }
}

bool NameRegistry::registerServer(std::uint64_t connectionId, const std::string& name,
                                  const std::string& node, Location location,
                                  const std::vector<ServiceEntry>& services, std::string* reason,
                                  std::vector<Fired>* fired) {
  // All checks return before anything is stored, so a refusal leaves the registry unchanged.
  if (std::string why = whyNotServerName(name); !why.empty()) {
    if (reason) *reason = why;
    return false;
  }
  if (std::string why = whyNotNodeName(node); !why.empty()) {
    if (reason) *reason = why;
    return false;
  }
  if (servers_.count(name)) {
    if (reason) *reason = "server name '" + name + "' is registered already";
    return false;
  }
  if (serverByConnection_.count(connectionId)) {
    if (reason) *reason = "this connection has registered a server already";
    return false;
  }
  if (!checkServices(name, services, reason)) return false;
  // The record starts without services and addServices fills it, so registration and later
  // additions share the replace-or-append and watch-firing steps. checkServices has already passed
  // with the same arguments, so addServices does not refuse here.
  ServerRecord record{name, node, std::move(location), connectionId, {}};
  servers_.emplace(name, std::move(record));
  serverByConnection_[connectionId] = name;
  return addServices(connectionId, services, reason, fired);
}

bool NameRegistry::addServices(std::uint64_t connectionId, const std::vector<ServiceEntry>& services,
                               std::string* reason, std::vector<Fired>* fired) {
  auto byConn = serverByConnection_.find(connectionId);
  if (byConn == serverByConnection_.end()) {
    if (reason) *reason = "services added before the server registered";
    return false;
  }
  ServerRecord& server = servers_.at(byConn->second);
  if (!checkServices(server.name, services, reason)) return false;
  // An entry whose name is already known replaces the old one in place, so the list keeps the
  // order in which services first arrived.
  for (const auto& s : services) {
    bool replaced = false;
    for (auto& known : server.services) {
      if (known.name == s.name) {
        known = s;
        replaced = true;
        break;
      }
    }
    if (!replaced) server.services.push_back(s);
    serverByService_[s.name] = server.name;
  }
  fireWatches(server, services, fired);
  return true;
}

// Watches are dropped first, even when the connection registered no server; the return value
// reports only the server.
bool NameRegistry::dropConnection(std::uint64_t connectionId) {
  auto mine = watchesByConnection_.find(connectionId);
  if (mine != watchesByConnection_.end()) {
    for (const auto& [requestId, service] : mine->second) eraseWatch(service, {connectionId, requestId});
    watchesByConnection_.erase(mine);
  }
  auto byConn = serverByConnection_.find(connectionId);
  if (byConn == serverByConnection_.end()) return false;
  auto server = servers_.find(byConn->second);
  // The find result is not checked because serverByConnection_ only names servers present in
  // servers_.
  for (const auto& s : server->second.services) serverByService_.erase(s.name);
  servers_.erase(server);
  serverByConnection_.erase(byConn);
  return true;
}

std::optional<NameRegistry::Location> NameRegistry::resolve(std::string_view service) const {
  auto it = serverByService_.find(std::string(service));
  if (it == serverByService_.end()) return std::nullopt;
  return servers_.at(it->second).location;
}

// operator[] creates the connection's map on first use, which is why the refusal path erases it
// again when it is empty. With a limit of 1000, a connection holding 1000 watches is refused a new
// request id. It may still reuse one of its ids, which replaces that watch and keeps the count at
// 1000.
bool NameRegistry::addWatch(std::string service, Watch watch) {
  auto& mine = watchesByConnection_[watch.connectionId];
  auto same = mine.find(watch.requestId);
  if (same != mine.end()) {
    eraseWatch(same->second, watch);
  } else if (mine.size() >= maxWatches_) {
    if (mine.empty()) watchesByConnection_.erase(watch.connectionId);
    return false;
  }
  mine[watch.requestId] = service;
  watches_.emplace(std::move(service), watch);
  return true;
}

// An unknown connection or request id is ignored, so a cancel that arrives after the watch fired
// does nothing.
void NameRegistry::removeWatch(Watch watch) {
  auto mine = watchesByConnection_.find(watch.connectionId);
  if (mine == watchesByConnection_.end()) return;
  auto it = mine->second.find(watch.requestId);
  if (it == mine->second.end()) return;
  eraseWatch(it->second, watch);
  mine->second.erase(it);
  if (mine->second.empty()) watchesByConnection_.erase(mine);
}

// Removes only the first entry that matches both ids. Keeping watchesByConnection_ in step is left
// to the caller.
void NameRegistry::eraseWatch(const std::string& service, Watch watch) {
  auto range = watches_.equal_range(service);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.connectionId == watch.connectionId && it->second.requestId == watch.requestId) {
      watches_.erase(it);
      return;
    }
  }
}

// servers_ is an ordered map, so entries come in server-name order, e.g. "A@n1|B@n2".
std::string NameRegistry::serverList() const {
  std::string text;
  for (const auto& [name, server] : servers_) {
    if (!text.empty()) text += '|';
    text += name;
    text += '@';
    text += server.node;
  }
  return text;
}

std::string NameRegistry::query(std::string_view pattern) const {
  std::string text;
  // "*" matches everything without calling wildcardMatch. Entries that are not listed are skipped
  // even for "*".
  bool all = pattern == "*";
  for (const auto& [name, server] : servers_) {
    for (const auto& s : server.services) {
      if (!s.listed || !(all || wildcardMatch(pattern, s.name))) continue;
      appendServiceListLine(text, s);
    }
  }
  return text;
}

}  // namespace bex
