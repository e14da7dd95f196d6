#pragma once
// The item list shared by the groups of answers and hot links: items in arrival order, walked with
// getFirstItem/getNextItem through a cursor inside the group, or read by position.
#include <cstddef>
#include <vector>

#include "DpIdentifier.h"

class Variable;

template <typename Item>
class DpItemGroup {
 public:
  void appendItem(const DpIdentifier& id, Variable* value) { items_.emplace_back(id, value); }  // takes over
  void reserve(size_t n) { items_.reserve(n); }

  int getNumberOfItems() const { return static_cast<int>(items_.size()); }
  // Null when the group is empty or the walk has passed the last item.
  Item* getFirstItem() const {
    cursor_ = 0;
    return getNextItem();
  }
  Item* getNextItem() const {
    Item* item = at(cursor_);
    if (item) ++cursor_;
    return item;
  }
  // 0-based; null when out of range.
  Item* getItem(int index) const { return index < 0 ? nullptr : at(static_cast<size_t>(index)); }

 protected:
  DpItemGroup() = default;
  ~DpItemGroup() = default;

 private:
  Item* at(size_t index) const { return index < items_.size() ? &items_[index] : nullptr; }

  mutable std::vector<Item> items_;
  mutable size_t cursor_ = 0;
};
