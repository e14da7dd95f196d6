#pragma once
// The bytes of half-received frames that one server holds across all of its connections, bounded:
// when a connection's half frame would take the total past the limit, the connections whose half
// frames began first are cut until the total fits again. Each connection is bounded on its own by the
// frame size limit and the half-sent time limit; this bounds the sum, which many connections could
// otherwise raise to their number times the frame size limit.
//
// Thread: the io thread of the server that owns the connections; no lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

namespace bex {

class Connection;

class PartialFrameBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PartialFrameBudget(std::size_t limitBytes) : limit_(limitBytes) {}

  // After a read: `conn` holds `bytes` of a frame that began at `since` (0 bytes: no half frame).
  // Cuts the oldest half frames (closing their connections, `conn` included) while over the limit.
  void update(const std::shared_ptr<Connection>& conn, std::size_t bytes, Clock::time_point since);
  // The connection has ended.
  void forget(std::uint64_t connectionId);

  // Whether the connection's half frame is counted (false once it was cut, or when it has none).
  bool holds(std::uint64_t connectionId) const { return held_.count(connectionId) != 0; }
  std::size_t total() const { return total_; }
  std::size_t limit() const { return limit_; }

 private:
  struct Held {
    std::weak_ptr<Connection> conn;
    std::size_t bytes;
    std::multimap<Clock::time_point, std::uint64_t>::iterator byAge;
  };

  const std::size_t limit_;
  std::size_t total_ = 0;
  std::unordered_map<std::uint64_t, Held> held_;
  std::multimap<Clock::time_point, std::uint64_t> byAge_;
};

}  // namespace bex
