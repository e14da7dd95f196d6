#pragma once
// The contents of one info service of a server and the subscriptions made to it.
// update() and updateFor() may be called from any thread; subscribe(), release() and
// dropConnection() are called by the server on its io thread. Lock order: this service's mutex,
// then a connection's. Deliveries to one subscriber leave in update order; a subscriber whose
// connection has more than kHighWater bytes waiting gets the latest contents once it has drained
// instead of every intermediate one, so a slow client cannot make the server's memory grow.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "bexConnection.h"

namespace bex {

class InfoService : public std::enable_shared_from_this<InfoService> {
 public:
  static constexpr std::size_t kHighWater = 4u * 1024u * 1024u;

  InfoService(std::string name, std::string format) : name_(std::move(name)), format_(std::move(format)) {}

  const std::string& name() const { return name_; }
  const std::string& format() const { return format_; }

  // New contents for every client; every subscription of kind 0, 4 or 32 receives them.
  void update(std::string_view bytes);
  // Text contents, delivered with a terminating NUL.
  void updateText(std::string_view text);
  // Contents seen by one client connection only (an RPC's answer); its subscriptions receive them.
  void updateFor(std::uint64_t connectionId, std::string_view bytes);
  std::string contents() const;
  std::size_t subscriberCount() const;

  // Server side, io thread. Kind 1 is answered once and not kept.
  void subscribe(const std::shared_ptr<Connection>& conn, std::uint32_t requestId, std::int32_t kind);
  void release(std::uint64_t connectionId, std::uint32_t requestId);
  void dropConnection(std::uint64_t connectionId);

 private:
  struct Subscriber {
    std::weak_ptr<Connection> conn;
    bool pending = false;  // waiting for its connection to drain
  };
  using Key = std::pair<std::uint64_t, std::uint32_t>;  // connection id, request id

  // Requires: mu_ held.
  void deliverLocked(const Key& key, Subscriber& sub, const std::shared_ptr<Connection>& conn,
                     std::string_view bytes);
  std::string_view contentsForLocked(std::uint64_t connectionId) const;
  void flushPending(Key key);

  const std::string name_;
  const std::string format_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string contents_;
  std::string frame_;  // the frame being sent, reused
  std::map<std::uint64_t, std::string> perClient_;
  std::map<Key, Subscriber> subscribers_;
};

}  // namespace bex
