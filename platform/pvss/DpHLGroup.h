#pragma once
// DpHLGroup: one hot link: the current values of all items of one connect, in the order in which they
// were connected, as they stood right after the write that caused it. Belongs to the library and lives
// only for the duration of the callback (copy what you keep). Traversal with getFirstItem/getNextItem
// uses a cursor inside the group.
#include <vector>

#include "DpVCItem.h"

class DpHLGroup {
 public:
  DpHLGroup() = default;

  void appendItem(const DpIdentifier& id, Variable* value) { items_.emplace_back(id, value); }  // takes over
  void reserve(size_t n) { items_.reserve(n); }

  int getNumberOfItems() const { return static_cast<int>(items_.size()); }
  // Null when the group is empty or the walk has passed the last item.
  DpVCItem* getFirstItem() const;
  DpVCItem* getNextItem() const;
  DpVCItem* getItem(int index) const;  // 0-based; null when out of range

 private:
  mutable std::vector<DpVCItem> items_;
  mutable size_t cursor_ = 0;
};
