#include "AnswerGroup.h"
#include "DpHLGroup.h"
#include "DpMsgAnswer.h"

namespace {
template <typename Item>
Item* itemAt(std::vector<Item>& items, size_t index) {
  return index < items.size() ? &items[index] : nullptr;
}
}  // namespace

AnswerItem* AnswerGroup::getFirstItem() const {
  cursor_ = 0;
  return getNextItem();
}
AnswerItem* AnswerGroup::getNextItem() const {
  AnswerItem* item = itemAt(items_, cursor_);
  if (item) ++cursor_;
  return item;
}
AnswerItem* AnswerGroup::getItem(int index) const {
  return index < 0 ? nullptr : itemAt(items_, static_cast<size_t>(index));
}

DpVCItem* DpHLGroup::getFirstItem() const {
  cursor_ = 0;
  return getNextItem();
}
DpVCItem* DpHLGroup::getNextItem() const {
  DpVCItem* item = itemAt(items_, cursor_);
  if (item) ++cursor_;
  return item;
}
DpVCItem* DpHLGroup::getItem(int index) const {
  return index < 0 ? nullptr : itemAt(items_, static_cast<size_t>(index));
}

AnswerGroup* DpMsgAnswer::getFirstGroup() const {
  cursor_ = 0;
  return getNextGroup();
}
AnswerGroup* DpMsgAnswer::getNextGroup() const {
  if (cursor_ >= groups_.size()) return nullptr;
  return groups_[cursor_++].get();
}
