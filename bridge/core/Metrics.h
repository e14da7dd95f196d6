#pragma once
// The bridge's counters and gauges, kept as plain atomics where the work happens and read only when
// the metrics endpoint is scraped (MetricsEndpoint turns them into Prometheus families). Counting is
// one relaxed atomic add on a counter that the caller holds a pointer to: the per-publication
// counters are looked up (under a lock) once, when a subscription or a group is made, never per value.
// With the endpoint off nothing is counted: every hook first asks enabled(), one relaxed load.
//
// Thread: any. The per-publication counters live until the process ends (a subscription that leaves
// the client list and comes back counts on), so a pointer to them stays valid.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace metrics {

namespace detail {
extern std::atomic<bool> on;
}
inline bool enabled() { return detail::on.load(std::memory_order_relaxed); }
// Called once by the endpoint when the metrics port is set, before any subscription or group exists.
void enable();

using Counter = std::atomic<uint64_t>;
inline void add(Counter& counter, uint64_t n = 1) {
  if (enabled()) counter.fetch_add(n, std::memory_order_relaxed);
}

// The client side of one publication (one subscription).
struct Subscription {
  Counter messagesReceived{0};
  Counter valuesWritten{0};  // DPE values queued for the SCADA side
};
// The publication side of one publication (one group). A group starts invalid: until its first send
// its subscribers see no value.
struct Group {
  Counter publishes{0};      // whole data objects sent with good quality
  Counter invalidations{0};  // sent as invalid
  Counter refused{0};        // messages the broker refused
  Counter refusedGood{0};    // of them, refused while the group was valid: not counted as published
  std::atomic<bool> invalid{false};
};
Subscription* forSubscription(const char* publication);
Group* forGroup(const char* publication);

// Hooks, one line each where the work happens.
inline void received(Subscription* s, uint64_t valuesWritten) {
  if (!enabled()) return;
  s->messagesReceived.fetch_add(1, std::memory_order_relaxed);
  s->valuesWritten.fetch_add(valuesWritten, std::memory_order_relaxed);
}
void groupSent(Group* g, bool valid);
// The broker refused a message of the group's publication (told by the Zor library's thread).
void groupRefused(Group* g);
// Publishes sent with good quality less those refused.
uint64_t publishedShown(Group& g);
void conversionFailed();
// The Zor library told a publication's error handler of a fault.
void publicationError();
// Requires: the update queue's lock is held (so depth and high water are the queue's own).
void updateQueued(size_t depthNow);
void updateQueueDrained();
void brokerConnected(bool up, bool reconnect);
// A client list's application begins (its elements' invalid count starts again) and ends (counted,
// so that health sees a list applied only once all its entries are).
void clientListApplicationStarts();
void clientListApplied();
void clientDpeInvalid();
void publicationListApplied();
// How late the publication update thread sent a buffered group.
void publishedLate(int64_t milliseconds);

// What a scrape reads.
struct Snapshot {
  uint64_t conversionFailures, publicationErrors, queueDepth, queueHighWater, brokerConnected, brokerReconnects,
      clientListApplications, publicationListApplications, clientDpesInvalid, groupsInvalid;
  static constexpr int latenessBuckets = 12;
  static const double latenessBounds[latenessBuckets];  // seconds
  uint64_t lateness[latenessBuckets + 1];               // per bucket (not cumulative), last: above all
  uint64_t latenessCount;
  double latenessSumSeconds;
};
Snapshot snapshot();
void forEachSubscription(const std::function<void(const std::string&, const Subscription&)>& visit);
void forEachGroup(const std::function<void(const std::string&, Group&)>& visit);

}  // namespace metrics
