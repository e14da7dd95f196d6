#pragma once
// DpIdValueList: an ordered list of (identifier, value) items, as given to Manager::dpSetTimed and
// collected from answers. appendItem with a reference copies the value; with a pointer it takes the
// heap value over. Copying the list copies every value. Traversal with getFirstItem/getNextItem uses a
// cursor inside the list (also on a const list), so one list is walked by one loop at a time.
#include <vector>

#include "DpVCItem.h"

class DpIdValueList {
 public:
  DpIdValueList() = default;
  DpIdValueList(const DpIdValueList&) = default;
  DpIdValueList& operator=(const DpIdValueList&) = default;
  DpIdValueList(DpIdValueList&&) noexcept = default;
  DpIdValueList& operator=(DpIdValueList&&) noexcept = default;
  virtual ~DpIdValueList() = default;

  PVSSboolean appendItem(const DpIdentifier& id, const Variable& value);
  PVSSboolean appendItem(const DpIdentifier& id, Variable* value);  // takes over; null: an item without value

  int getNumberOfItems() const { return static_cast<int>(items_.size()); }
  // Null when the list is empty or the walk has passed the last item.
  DpVCItem* getFirstItem() const;
  DpVCItem* getNextItem() const;
  // 0-based; null when out of range. Does not move the cursor.
  DpVCItem* getItem(int index) const;
  void clear();

 private:
  void makeRoom();

  mutable std::vector<DpVCItem> items_;
  mutable size_t cursor_ = 0;
};
