#pragma once
// Spare value lists of one producer (a subscription), handed back by the main thread after their set
// so that the producer fills them again instead of making new ones. The values of a list are then
// made and freed on the producer's thread only: freeing them on the main thread made both threads
// fight over the producer's heap, which cost more than the set itself.
//
// Threads: the producer takes, the main thread puts back; `mutex` guards `spares`. The shelf lives as
// long as its producer or a queued update that returns to it, whichever is last.
//
// Bound: all shelves together keep at most kSpareItemBudget items in their lists; a list beyond that
// is deleted where it is put back, as it was before shelves existed.
#include <DpIdValueList.h>
#include <TimeVar.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class UpdateShelf {
 public:
  // Items in the spare lists of all shelves together: with ten-field lists, a full update queue's
  // worth of lists several times over, a few megabytes at most.
  static constexpr long kSpareItemBudget = 1 << 16;

  struct Spare {
    std::unique_ptr<DpIdValueList> list;
    std::unique_ptr<TimeVar> time;
  };

  UpdateShelf() = default;
  ~UpdateShelf();
  UpdateShelf(const UpdateShelf&) = delete;
  UpdateShelf& operator=(const UpdateShelf&) = delete;

  // Producer: the list and time put back last, or new empty ones when the shelf is empty.
  Spare take();
  // Main thread: puts the spares back (taken from `spares`, which is left empty); those over the
  // budget are deleted.
  void putBack(std::vector<Spare>& spares);

  std::size_t sparesNow() const;
  static long spareItemsInAllShelves() { return spareItems.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex;
  std::vector<Spare> spares;
  static std::atomic<long> spareItems;
};
