#pragma once
// DpIdentList: an ordered list of identifiers, as given to Manager::dpGet and Manager::dpConnect.
// Traversal with getFirstItem/getNextItem uses a cursor inside the list (also on a const list), so one
// list is walked by one loop at a time.
#include <vector>

#include "DpIdentifier.h"

class DpIdentList {
 public:
  DpIdentList() = default;

  // Appends a copy of the identifier.
  void append(const DpIdentifier& id) { items_.push_back(id); }
  int getNumberOfItems() const { return static_cast<int>(items_.size()); }
  void clear() { items_.clear(); cursor_ = 0; }

  // Null when the list is empty or the walk has passed the last item.
  DpIdentifier* getFirstItem() const;
  DpIdentifier* getNextItem() const;

  // 0-based access; null when out of range.
  const DpIdentifier* getItem(int index) const;

 private:
  mutable std::vector<DpIdentifier> items_;
  mutable size_t cursor_ = 0;
};
