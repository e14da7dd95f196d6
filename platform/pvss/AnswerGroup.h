#pragma once
// AnswerGroup: one group of items of an answer (DpMsgAnswer). Items are AnswerItem, a DpVCItem that may
// carry no value (an attribute that could not be read). Traversal with getFirstItem/getNextItem uses a
// cursor inside the group.
#include "DpItemGroup.h"
#include "DpVCItem.h"

class AnswerItem : public DpVCItem {
 public:
  using DpVCItem::DpVCItem;
};

class AnswerGroup : public DpItemGroup<AnswerItem> {
 public:
  AnswerGroup() = default;
};
