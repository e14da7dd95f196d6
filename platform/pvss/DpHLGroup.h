#pragma once
// DpHLGroup: one hot link: the current values of all items of one connect, in the order in which they
// were connected, as they stood right after the write that caused it. Belongs to the library and lives
// only for the duration of the callback (copy what you keep). Traversal with getFirstItem/getNextItem
// uses a cursor inside the group.
#include "DpItemGroup.h"
#include "DpVCItem.h"

class DpHLGroup : public DpItemGroup<DpVCItem> {
 public:
  DpHLGroup() = default;
};
