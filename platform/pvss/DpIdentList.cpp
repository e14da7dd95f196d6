/*
 * Cursor walk and indexed access over the identifier list; getFirstItem resets the shared cursor
 * before reading.
 */
#include "DpIdentList.h"

DpIdentifier* DpIdentList::getFirstItem() const {
  cursor_ = 0;
  return getNextItem();
}

DpIdentifier* DpIdentList::getNextItem() const {
  if (cursor_ >= items_.size()) return nullptr;
  return &items_[cursor_++];
}

// Reads by position without moving the walk's cursor.
const DpIdentifier* DpIdentList::getItem(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
  return &items_[static_cast<size_t>(index)];
}
