#include "DpIdValueList.h"

PVSSboolean DpIdValueList::appendItem(const DpIdentifier& id, const Variable& value) {
  items_.emplace_back(id, value);
  return PVSS_TRUE;
}

PVSSboolean DpIdValueList::appendItem(const DpIdentifier& id, Variable* value) {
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
