/*
 * Keeps spare Update objects for reuse under a mutex, while one atomic shared by every shelf
 * counts their list items against kSpareItemBudget. putBack keeps updates only within budget and
 * before close, and takeAll hands all spares out.
 */
#include "core/UpdateShelf.h"

#include "core/ZorApiShared.h"

std::atomic<long> UpdateShelf::spareItems{0};

UpdateShelf::~UpdateShelf() { spareItems.fetch_sub(itemsIn(spares), std::memory_order_relaxed); }

long UpdateShelf::itemsIn(const std::vector<Update>& updates) {
  long items = 0;
  for (const Update& update : updates) items += update->getList().getNumberOfItems();
  return items;
}

void UpdateShelf::takeAll(std::vector<Update>& into) {
  std::vector<Update> taken;
  // An empty target simply swaps with the spares; otherwise they are appended after the target's
  // own.
  const bool swapped = into.empty();
  {
    MutexLock guard(mutex);
    (swapped ? into : taken).swap(spares);
  }
  spareItems.fetch_sub(itemsIn(swapped ? into : taken), std::memory_order_relaxed);
  for (Update& update : taken) into.push_back(std::move(update));
}

void UpdateShelf::putBack(std::vector<Update>& updates) {
  const long items = itemsIn(updates);
  // Items are reserved first and given back if over budget or closed; rejected updates stay in the
  // caller's vector.
  if (spareItems.fetch_add(items, std::memory_order_relaxed) + items > kSpareItemBudget) {
    spareItems.fetch_sub(items, std::memory_order_relaxed);
    return;
  }
  MutexLock guard(mutex);
  if (closed) {
    spareItems.fetch_sub(items, std::memory_order_relaxed);
    return;
  }
  for (Update& update : updates) spares.push_back(std::move(update));
  updates.clear();
}

void UpdateShelf::close() {
  std::vector<Update> gone;
  {
    MutexLock guard(mutex);
    closed = true;
    gone.swap(spares);
  }
  spareItems.fetch_sub(itemsIn(gone), std::memory_order_relaxed);
}

std::size_t UpdateShelf::sparesNow() const {
  MutexLock guard(mutex);
  return spares.size();
}
