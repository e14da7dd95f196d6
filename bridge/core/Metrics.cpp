/*
 * Keeps the process-wide counters in one Process that is never destroyed, and the per-publication
 * Subscription and Group counters in two name-keyed tables under one lock. Every hook first checks
 * enabled(). A lookup made while counting is off gets a shared dummy that no table holds, so only
 * subscriptions and groups made after enable() are ever scraped. snapshot() copies the process
 * atomics for a scrape, and forEachSubscription and forEachGroup walk the tables under the lock.
 */
#include "core/Metrics.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace metrics {

namespace detail {
std::atomic<bool> on{false};
}

// Upper bounds in seconds, ascending; publishedLate compares milliseconds against each bound times
// 1000.
const double Snapshot::latenessBounds[Snapshot::latenessBuckets] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05,
                                                                     0.1,   0.25,  0.5,   1,    2.5,  5};

namespace {
struct Process {
  Counter conversionFailures{0};
  Counter publicationErrors{0};
  std::atomic<uint64_t> queueDepth{0};
  std::atomic<uint64_t> queueHighWater{0};
  std::atomic<uint64_t> brokerConnected{0};
  Counter brokerReconnects{0};
  Counter clientListApplications{0};
  Counter publicationListApplications{0};
  std::atomic<uint64_t> clientDpesInvalid{0};
  std::atomic<int64_t> groupsInvalid{0};
  // One slot per bound plus a last one for anything above 5 s.
  Counter lateness[Snapshot::latenessBuckets + 1] = {};
  Counter latenessCount{0};
  Counter latenessSumMillis{0};
};
Process& process() {
  static Process* p = new Process;  // never destroyed: threads may count while the process ends
  return *p;
}

// Guards the two tables; their entries are never removed.
std::mutex& tableLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
template <typename T>
std::map<std::string, std::unique_ptr<T>>& table() {
  // One map per counter type, made on first use and never destroyed; because entries are never
  // erased, a pointer handed out stays valid.
  static auto* t = new std::map<std::string, std::unique_ptr<T>>;
  return *t;
}
// `made` tells whether the entry is new.
template <typename T>
T* lookUp(const char* publication, bool* made = nullptr) {
  // With metrics off nothing is counted: one shared dummy spares a large list the table.
  static T* unused = new T;
  if (!enabled()) return unused;
  std::lock_guard<std::mutex> guard(tableLock());
  // A null publication is filed under the empty name; a name seen before gets its old entry back,
  // so its counts go on.
  auto& entry = table<T>()[publication ? publication : ""];
  // True only on the first lookup of a name, when operator[] has just made an empty slot.
  if (made) *made = !entry;
  if (!entry) entry = std::make_unique<T>();
  return entry.get();
}
}  // namespace

void enable() { detail::on.store(true, std::memory_order_relaxed); }

Subscription* forSubscription(const char* publication) { return lookUp<Subscription>(publication); }
Group* forGroup(const char* publication) {
  bool made = false;
  // With counting off the dummy comes back and made stays false, so groupsInvalid is not touched.
  Group* g = lookUp<Group>(publication, &made);
  // A group that has not sent yet is invalid to its subscribers, so it counts as invalid from the start.
  if (made) {
    g->invalid.store(true, std::memory_order_relaxed);
    process().groupsInvalid.fetch_add(1, std::memory_order_relaxed);
  }
  return g;
}

void groupRefused(Group* g) {
  if (!enabled()) return;
  g->refused.fetch_add(1, std::memory_order_relaxed);
  // The refusal comes a round trip after its message; the group's state then is that message's.
  if (!g->invalid.load(std::memory_order_relaxed)) g->refusedGood.fetch_add(1, std::memory_order_relaxed);
}

uint64_t publishedShown(Group& g) {
  // Example: 10 publishes and 3 refused while valid show 7; if refusals read ahead of publishes
  // the result stays at 0 instead of wrapping.
  const uint64_t sent = g.publishes.load(std::memory_order_relaxed);
  const uint64_t refused = g.refusedGood.load(std::memory_order_relaxed);
  // A scrape between a send and its refusal (a round trip) shows the send; the next one does not.
  return sent > refused ? sent - refused : 0;
}

void groupSent(Group* g, bool valid) {
  if (!enabled()) return;
  (valid ? g->publishes : g->invalidations).fetch_add(1, std::memory_order_relaxed);
  // exchange returns the earlier flag, so the gauge moves only on a change: a new (invalid) group
  // sent valid takes 1 off groupsInvalid, a second valid send leaves it, a send as invalid adds 1
  // back.
  if (g->invalid.exchange(!valid, std::memory_order_relaxed) != !valid)
    process().groupsInvalid.fetch_add(valid ? -1 : 1, std::memory_order_relaxed);
}

void conversionFailed() { add(process().conversionFailures); }

void publicationError() { add(process().publicationErrors); }

void updateQueued(size_t depthNow) {
  if (!enabled()) return;
  Process& p = process();
  p.queueDepth.store(depthNow, std::memory_order_relaxed);
  // Check and store are two steps; the queue lock the caller must hold keeps two updates from
  // interleaving here.
  if (depthNow > p.queueHighWater.load(std::memory_order_relaxed))
    p.queueHighWater.store(depthNow, std::memory_order_relaxed);
}

void updateQueueDrained() {
  if (enabled()) process().queueDepth.store(0, std::memory_order_relaxed);
}

void brokerConnected(bool up, bool reconnect) {
  if (!enabled()) return;
  process().brokerConnected.store(up ? 1 : 0, std::memory_order_relaxed);
  if (reconnect) add(process().brokerReconnects);
}

void clientListApplicationStarts() {
  if (enabled()) process().clientDpesInvalid.store(0, std::memory_order_relaxed);
}

void clientListApplied() { add(process().clientListApplications); }

void clientDpeInvalid() {
  if (enabled()) process().clientDpesInvalid.fetch_add(1, std::memory_order_relaxed);
}

void publicationListApplied() { add(process().publicationListApplications); }

void publishedLate(int64_t milliseconds) {
  if (!enabled()) return;
  Process& p = process();
  const uint64_t late = milliseconds > 0 ? static_cast<uint64_t>(milliseconds) : 0;
  int bucket = 0;
  while (bucket < Snapshot::latenessBuckets && late > Snapshot::latenessBounds[bucket] * 1000) ++bucket;
  p.lateness[bucket].fetch_add(1, std::memory_order_relaxed);
  p.latenessCount.fetch_add(1, std::memory_order_relaxed);
  p.latenessSumMillis.fetch_add(late, std::memory_order_relaxed);
}

// Each value is loaded on its own, so a snapshot is not one instant and groupsInvalid is shown as
// 0 if it reads negative.
Snapshot snapshot() {
  const Process& p = process();
  Snapshot s{};
  s.conversionFailures = p.conversionFailures.load();
  s.publicationErrors = p.publicationErrors.load();
  s.queueDepth = p.queueDepth.load();
  s.queueHighWater = p.queueHighWater.load();
  s.brokerConnected = p.brokerConnected.load();
  s.brokerReconnects = p.brokerReconnects.load();
  s.clientListApplications = p.clientListApplications.load();
  s.publicationListApplications = p.publicationListApplications.load();
  s.clientDpesInvalid = p.clientDpesInvalid.load();
  const int64_t invalid = p.groupsInvalid.load();
  s.groupsInvalid = invalid > 0 ? static_cast<uint64_t>(invalid) : 0;
  for (int i = 0; i <= Snapshot::latenessBuckets; ++i) s.lateness[i] = p.lateness[i].load();
  s.latenessCount = p.latenessCount.load();
  s.latenessSumSeconds = static_cast<double>(p.latenessSumMillis.load()) / 1000.0;
  return s;
}

void forEachSubscription(const std::function<void(const std::string&, const Subscription&)>& visit) {
  // visit runs while the lock is held, so it must not call forSubscription or forGroup, and new
  // lookups wait until the walk ends.
  std::lock_guard<std::mutex> guard(tableLock());
  for (const auto& [name, counters] : table<Subscription>()) visit(name, *counters);
}

void forEachGroup(const std::function<void(const std::string&, Group&)>& visit) {
  std::lock_guard<std::mutex> guard(tableLock());
  for (const auto& [name, counters] : table<Group>()) visit(name, *counters);
}

}  // namespace metrics
