/*
 * Runs the name server on top of a Server. It adds the SERVER_LIST info service and the
 * SERVICE_INFO query, and passes Register, AddServices, Resolve and ResolveCancel messages from
 * its extra handler to a NameRegistry. When a connection that registered a server closes, onClose
 * removes that server and republishes the list. resolvers_ remembers the clients that asked to
 * resolve, so a watch satisfied by a later registration can be answered on the client's own
 * connection.
 */
#include "bexNameServer.h"

#include <cstdio>

namespace bex {
namespace {

ServerOptions serverOptionsFor(const NameServerOptions& o) {
  ServerOptions s;
  s.name = kNameServerName;
  s.listenAddress = o.listenAddress;
  s.port = o.port;
  s.node = o.node;
  s.registerWithNameServer = false;
  s.maxConnections = o.maxConnections;
  s.partialFrameLimit = o.partialFrameLimit;
  s.partialFrameBytes = o.partialFrameBytes;
  return s;
}

}  // namespace

NameServer::NameServer(NameServerOptions options)
    : options_(std::move(options)), server_(serverOptionsFor(options_)), registry_(options_.maxWatchesPerConnection) {
  serverList_ = server_.addInfoService("SERVER_LIST", "C");
  server_.addRpcService("SERVICE_INFO", "C", "C", [this](std::string_view bytes, const ClientRef&) {
    // The pattern ends at the first NUL, or runs to the end of the bytes when there is none. The
    // answer gets a NUL appended.
    std::string_view pattern = bytes.substr(0, bytes.find('\0'));
    std::string answer = registry_.query(pattern);
    answer.push_back('\0');
    return answer;
  });
  server_.setExtraHandler(
      [this](const std::shared_ptr<Connection>& conn, const Message& msg) { return onMessage(conn, msg); },
      [this](const std::shared_ptr<Connection>& conn) { onClose(conn); });
}

NameServer::~NameServer() { stop(); }

bool NameServer::start(std::string* error) {
  if (!server_.start(error)) return false;
  // The name server lists itself; connection id 0 is never a real connection.
  server_.post([this] {
    std::string reason;
    registry_.registerServer(0, kNameServerName, server_.node(),
                             {options_.listenAddress, server_.port()}, server_.services(), &reason,
                             nullptr);
    publishServerList();
  });
  return true;
}

void NameServer::stop() { server_.stop(); }

void NameServer::publishServerList() {
  // serverCount_ is atomic so that serverCount() can be read from the owning thread.
  serverCount_ = registry_.serverCount();
  serverList_->updateText(registry_.serverList());
}

void NameServer::sendFired(const std::vector<NameRegistry::Fired>& fired) {
  for (const auto& f : fired) {
    auto it = resolvers_.find(f.watch.connectionId);
    if (it == resolvers_.end()) continue;
    // A resolver whose connection is gone is skipped without notice.
    if (auto conn = it->second.lock()) {
      conn->send(encodeResolved(f.watch.requestId, true, f.location.host, f.location.port));
    }
  }
}

bool NameServer::onMessage(const std::shared_ptr<Connection>& conn, const Message& msg) {
  std::string reason;
  std::vector<NameRegistry::Fired> fired;
  switch (msg.type) {
    case MsgType::Register: {
      // A registration with port 0 gets no ack; the handler returns false instead.
      if (msg.port == 0) return false;
      bool ok = registry_.registerServer(conn->id(), msg.name, msg.text, {conn->peerAddress(), msg.port},
                                         msg.services, &reason, &fired);
      // The ack is sent for refusals too, with the reason, and the handler still returns true.
      conn->send(encodeRegisterAck(ok, reason));
      if (!ok) {
        std::fprintf(stderr, "bex: name server: registration of %s from %s refused: %s\n",
                     msg.name.c_str(), conn->peer().c_str(), reason.c_str());
        return true;
      }
      publishServerList();
      sendFired(fired);
      return true;
    }
    case MsgType::AddServices:
      // A refused addition gets no ack and returns false, unlike a refused registration.
      if (!registry_.addServices(conn->id(), msg.services, &reason, &fired)) {
        std::fprintf(stderr, "bex: name server: services from %s refused: %s\n", conn->peer().c_str(),
                     reason.c_str());
        return false;
      }
      conn->send(encodeRegisterAck(true, ""));
      sendFired(fired);
      return true;
    case MsgType::Resolve: {
      // Recorded on every Resolve, found or not, so that a watch fired later can reach this
      // connection; onClose removes the entry.
      resolvers_[conn->id()] = conn;
      auto where = registry_.resolve(msg.name);
      if (where) {
        conn->send(encodeResolved(msg.requestId, true, where->host, where->port));
      } else {
        // A watching client hears "not found" now and "found" once a server offers the service.
        if (msg.flag == 1 && !registry_.addWatch(msg.name, {conn->id(), msg.requestId})) {
          std::fprintf(stderr, "bex: name server: %s waits for too many services; '%s' is not watched\n",
                       conn->peer().c_str(), msg.name.c_str());
        }
        conn->send(encodeResolved(msg.requestId, false, "", 0));
      }
      return true;
    }
    case MsgType::ResolveCancel:
      registry_.removeWatch({conn->id(), msg.requestId});
      return true;
    default:
      return false;
  }
}

void NameServer::onClose(const std::shared_ptr<Connection>& conn) {
  // publishServerList runs only when a server went away, not when a plain client closes.
  resolvers_.erase(conn->id());
  if (registry_.dropConnection(conn->id())) publishServerList();
}

}  // namespace bex
