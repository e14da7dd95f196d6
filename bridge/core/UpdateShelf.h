#pragma once
// Spare updates of one producer (a subscription), handed back by the main thread after their set so
// that the producer writes its next lists into them instead of making new ones. The values of a list
// are then made and freed on the producer's thread only: freeing them on the main thread made both
// threads fight over the producer's heap, which cost more than the set itself.
//
// Threads: the producer takes, the main thread puts back, each a whole run at a time; `mutex` guards
// `spares` and `closed`.
//
// Lifetime: updates own their shelf (shared), so that one still queued when its producer is gone
// finds it. The producer closes the shelf when it ends, which deletes the spares (they would keep the
// shelf alive for ever) and makes the shelf refuse what comes back later; the last update deleted
// ends it.
//
// Bound: the lists on all shelves together hold at most kSpareItemBudget items (those a producer has
// taken and not yet written are its own to trim); updates put back beyond that are deleted, as they
// were before shelves existed.
#include <AnnotatedMutex.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

class CpvssUpdate;

class UpdateShelf {
 public:
  // With ten-field lists, one and a half full update queues' worth: a few megabytes.
  static constexpr long kSpareItemBudget = 1 << 16;
  using Update = std::unique_ptr<CpvssUpdate>;

  UpdateShelf() = default;
  ~UpdateShelf();
  UpdateShelf(const UpdateShelf&) = delete;
  UpdateShelf& operator=(const UpdateShelf&) = delete;

  // Producer: every update on the shelf, after those already in `into`. An empty `into` trades its
  // storage with the shelf's, so that neither vector grows again.
  void takeAll(std::vector<Update>& into);
  // Main thread: puts the updates back. Those refused (the shelf is closed, or the budget is spent)
  // stay in `updates`, and the caller deletes them after the call: the last may end the shelf.
  void putBack(std::vector<Update>& updates);
  // Producer, as it ends: deletes the spares; later updates are refused.
  void close();

  std::size_t sparesNow() const;
  static long spareItemsInAllShelves() { return spareItems.load(std::memory_order_relaxed); }

 private:
  static long itemsIn(const std::vector<Update>& updates);

  mutable Mutex mutex;
  std::vector<Update> spares GUARDED_BY(mutex);
  bool closed GUARDED_BY(mutex) = false;
  static std::atomic<long> spareItems;
};
