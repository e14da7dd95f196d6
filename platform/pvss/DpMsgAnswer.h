#pragma once
// DpMsgAnswer: the answer to a request (dpGet, dpConnect, dpSetTimed), handed to
// WaitForAnswer::callBack inside Manager::dispatch. It holds one or more AnswerGroups and belongs to the
// library: it and everything in it live only for the duration of the callback (copy what you keep).
#include <memory>
#include <vector>

#include "AnswerGroup.h"
#include "DpMsg.h"

class DpMsgAnswer : public DpMsg {
 public:
  DpMsgAnswer() : DpMsg(DP_MSG_ANSWER) {}

  AnswerGroup& addGroup() { groups_.push_back(std::make_unique<AnswerGroup>()); return *groups_.back(); }

  int getNumberOfGroups() const { return static_cast<int>(groups_.size()); }
  // Null when there are no groups or the walk has passed the last one.
  AnswerGroup* getFirstGroup() const;
  AnswerGroup* getNextGroup() const;

 private:
  std::vector<std::unique_ptr<AnswerGroup>> groups_;
  mutable size_t cursor_ = 0;
};
