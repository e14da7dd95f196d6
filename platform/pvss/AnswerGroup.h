#pragma once
// AnswerGroup: one group of items of an answer (DpMsgAnswer). Items are AnswerItem, a DpVCItem that may
// carry no value (an attribute that could not be read). Traversal with getFirstItem/getNextItem uses a
// cursor inside the group.
#include <vector>

#include "DpVCItem.h"

class AnswerItem : public DpVCItem {
 public:
  using DpVCItem::DpVCItem;
};

class AnswerGroup {
 public:
  AnswerGroup() = default;

  void appendItem(const DpIdentifier& id, Variable* value) { items_.emplace_back(id, value); }  // takes over

  int getNumberOfItems() const { return static_cast<int>(items_.size()); }
  // Null when the group is empty or the walk has passed the last item.
  AnswerItem* getFirstItem() const;
  AnswerItem* getNextItem() const;
  AnswerItem* getItem(int index) const;  // 0-based; null when out of range

 private:
  mutable std::vector<AnswerItem> items_;
  mutable size_t cursor_ = 0;
};
