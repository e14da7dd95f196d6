#include "DpIdValueList.h"

#include <algorithm>

// Most lists carry one or two answers, or a few dozen values built item by item on one thread and
// freed on another: start small, then jump, instead of an allocation at every doubling.
void DpIdValueList::makeRoom() {
  if (items_.size() < items_.capacity()) return;
  items_.reserve(items_.empty() ? 4 : std::max<size_t>(64, 2 * items_.size()));
}

PVSSboolean DpIdValueList::appendItem(const DpIdentifier& id, const Variable& value) {
  makeRoom();
  items_.emplace_back(id, value);
  return PVSS_TRUE;
}

PVSSboolean DpIdValueList::appendItem(const DpIdentifier& id, Variable* value) {
  makeRoom();
  items_.emplace_back(id, value);
  return PVSS_TRUE;
}

DpVCItem* DpIdValueList::getFirstItem() const {
  cursor_ = 0;
  return getNextItem();
}

DpVCItem* DpIdValueList::getNextItem() const {
  if (cursor_ >= items_.size()) return nullptr;
  return &items_[cursor_++];
}

DpVCItem* DpIdValueList::getItem(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
  return &items_[static_cast<size_t>(index)];
}

void DpIdValueList::clear() {
  items_.clear();
  cursor_ = 0;
}
