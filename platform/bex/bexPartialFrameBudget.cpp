/*
 * Tracks each connection's half-frame byte count in held_ and its start time in byAge_, with
 * total_ as their sum. update replaces a connection's entry and then cuts connections from the
 * oldest start until the sum fits; forget removes an entry from both maps and from the sum.
 */
#include "bexPartialFrameBudget.h"

#include <cstdio>

#include "bexConnection.h"

namespace bex {

void PartialFrameBudget::forget(std::uint64_t connectionId) {
  auto it = held_.find(connectionId);
  if (it == held_.end()) return;
  total_ -= it->second.bytes;
  byAge_.erase(it->second.byAge);
  held_.erase(it);
}

void PartialFrameBudget::update(const std::shared_ptr<Connection>& conn, std::size_t bytes, Clock::time_point since) {
  auto it = held_.find(conn->id());
  // Same frame still growing: only the count changes, and its place in byAge_ stays.
  if (it != held_.end() && bytes != 0 && it->second.byAge->first == since) {
    total_ = total_ - it->second.bytes + bytes;
    it->second.bytes = bytes;
  } else {
    forget(conn->id());
    if (bytes == 0) return;
    auto byAge = byAge_.emplace(since, conn->id());
    held_.emplace(conn->id(), Held{conn, bytes, byAge});
    total_ += bytes;
  }
  while (total_ > limit_ && !byAge_.empty()) {
    const std::uint64_t oldest = byAge_.begin()->second;
    const Held& h = held_.at(oldest);
    if (auto victim = h.conn.lock()) {
      std::fprintf(stderr,
                   "bex: %s: a half-sent frame of %zu bytes is cut: half-sent frames of all connections hold "
                   "more than %zu bytes\n",
                   victim->peer().c_str(), h.bytes, limit_);
      victim->close();
    }
    forget(oldest);
  }
}

}  // namespace bex
