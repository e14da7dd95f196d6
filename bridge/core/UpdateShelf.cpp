#include "core/UpdateShelf.h"

std::atomic<long> UpdateShelf::spareItems{0};

UpdateShelf::~UpdateShelf() {
  for (const Spare& spare : spares) spareItems.fetch_sub(spare.list->getNumberOfItems(), std::memory_order_relaxed);
}

UpdateShelf::Spare UpdateShelf::take() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (!spares.empty()) {
      Spare spare = std::move(spares.back());
      spares.pop_back();
      spareItems.fetch_sub(spare.list->getNumberOfItems(), std::memory_order_relaxed);
      return spare;
    }
  }
  return {std::make_unique<DpIdValueList>(), std::make_unique<TimeVar>()};
}

void UpdateShelf::putBack(std::vector<Spare>& returned) {
  long items = 0;
  for (const Spare& spare : returned) items += spare.list->getNumberOfItems();
  if (spareItems.fetch_add(items, std::memory_order_relaxed) + items > kSpareItemBudget) {
    spareItems.fetch_sub(items, std::memory_order_relaxed);
    returned.clear();
    return;
  }
  std::lock_guard<std::mutex> guard(mutex);
  for (Spare& spare : returned) spares.push_back(std::move(spare));
  returned.clear();
}

std::size_t UpdateShelf::sparesNow() const {
  std::lock_guard<std::mutex> guard(mutex);
  return spares.size();
}
