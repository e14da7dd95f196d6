/*
 * Keeps the contents of one info service, contents for single connections, and subscriptions keyed
 * by connection id and request id. update and updateFor store the contents and push a data frame
 * to each live subscriber under one mutex. deliverLocked marks a subscriber pending when its
 * connection is above kHighWater. The drain callback later calls flushPending, which sends
 * whatever contents are current then. Subscribers whose connection has expired are erased as they
 * are met.
 */
#include "bexInfoService.h"

#include "bexMessages.h"

namespace bex {

void InfoService::update(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  contents_.assign(bytes.data(), bytes.size());
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    auto conn = it->second.conn.lock();
    // The connection object has been destroyed; the entry is erased while iterating.
    if (!conn) {
      it = subscribers_.erase(it);
      continue;
    }
    // A closed connection takes nothing; its subscriptions go with dropConnection.
    // A client with its own contents (an RPC answer) is not overwritten by the common ones.
    if (perClient_.count(it->first.first) == 0) deliverLocked(it->first, it->second, conn, contents_);
    ++it;
  }
}

void InfoService::updateText(std::string_view text) {
  std::string bytes(text);
  // The NUL is stored as part of the contents: "ok" becomes 3 bytes.
  bytes.push_back('\0');
  update(bytes);
}

void InfoService::updateFor(std::uint64_t connectionId, std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // operator[] creates the entry, which stays until dropConnection; later update() calls then skip
  // this connection.
  std::string& mine = perClient_[connectionId];
  mine.assign(bytes.data(), bytes.size());
  // Keys sort by connection id, then request id, so request id 0 lands on this connection's first
  // subscription, and the loop ends where the id changes.
  auto it = subscribers_.lower_bound(Key{connectionId, 0});
  while (it != subscribers_.end() && it->first.first == connectionId) {
    auto conn = it->second.conn.lock();
    if (!conn) {
      it = subscribers_.erase(it);
      continue;
    }
    deliverLocked(it->first, it->second, conn, mine);
    ++it;
  }
}

std::string InfoService::contents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return contents_;
}

std::size_t InfoService::subscriberCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return subscribers_.size();
}

std::string_view InfoService::contentsForLocked(std::uint64_t connectionId) const {
  auto own = perClient_.find(connectionId);
  return own != perClient_.end() ? std::string_view(own->second) : std::string_view(contents_);
}

void InfoService::deliverLocked(const Key& key, Subscriber& sub, const std::shared_ptr<Connection>& conn,
                                std::string_view bytes) {
  // Updates that arrive while pending are not queued separately. flushPending reads the contents
  // at drain time, so they collapse into one send.
  if (sub.pending) return;  // the latest contents go out when the connection has drained
  encodeDataInto(frame_, key.second, bytes);
  if (conn->sendUnlessAbove(kHighWater, frame_)) return;
  sub.pending = true;
  // A weak pointer, so a waiting drain callback does not keep the service alive.
  std::weak_ptr<InfoService> weak = weak_from_this();
  conn->whenDrained([weak, key] {
    if (auto self = weak.lock()) self->flushPending(key);
  });
}

void InfoService::flushPending(Key key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = subscribers_.find(key);
  // The subscription was released, or has already been flushed.
  if (it == subscribers_.end() || !it->second.pending) return;
  it->second.pending = false;
  auto conn = it->second.conn.lock();
  if (!conn) {
    subscribers_.erase(it);
    return;
  }
  // Sent regardless of queue size, using the client's own contents if it has them.
  conn->send(encodeData(key.second, contentsForLocked(key.first)));
}

void InfoService::subscribe(const std::shared_ptr<Connection>& conn, std::uint32_t requestId,
                            std::int32_t kind) {
  std::lock_guard<std::mutex> lock(mu_);
  // Every kind but changes-only gets the current contents at once; a one-time request stops here.
  if (kind != kKindChangesOnly) conn->send(encodeData(requestId, contentsForLocked(conn->id())));
  if (kind == kKindOnce) return;
  // Subscribing again with the same connection and request id replaces the entry and clears its
  // pending mark.
  subscribers_[Key{conn->id(), requestId}] = Subscriber{conn, false};
}

void InfoService::release(std::uint64_t connectionId, std::uint32_t requestId) {
  std::lock_guard<std::mutex> lock(mu_);
  subscribers_.erase(Key{connectionId, requestId});
}

void InfoService::dropConnection(std::uint64_t connectionId) {
  std::lock_guard<std::mutex> lock(mu_);
  perClient_.erase(connectionId);
  // Erases every subscription of this connection, using the same ordered range as updateFor.
  auto it = subscribers_.lower_bound(Key{connectionId, 0});
  while (it != subscribers_.end() && it->first.first == connectionId) it = subscribers_.erase(it);
}

}  // namespace bex
