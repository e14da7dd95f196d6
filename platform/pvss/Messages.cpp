/*
 * A shared cursor walks the groups: getFirstGroup rewinds it, getNextGroup advances it, and null
 * comes after the last.
 */
#include "AnswerGroup.h"
#include "DpHLGroup.h"
#include "DpMsgAnswer.h"

AnswerGroup* DpMsgAnswer::getFirstGroup() const {
  cursor_ = 0;
  return getNextGroup();
}
AnswerGroup* DpMsgAnswer::getNextGroup() const {
  if (cursor_ >= groups_.size()) return nullptr;
  return groups_[cursor_++].get();
}
