#pragma once
// HotLinkWaitForAnswer: the receiver of a connect (Manager::dpConnect): first the answer with the
// current values (callBack, which forwards to hotLinkCallBack(DpMsgAnswer&)), then one hot link per
// write that touches any connected item (hotLinkCallBack(const DpMsg&, DpHLGroup&), which forwards to
// hotLinkCallBack(DpHLGroup&)). All calls run inside Manager::dispatch on the dispatching thread.
// A derived class overriding one hotLinkCallBack may want `using HotLinkWaitForAnswer::hotLinkCallBack;`
// to keep the other overloads visible.
#include "DpHLGroup.h"
#include "DpMsg.h"
#include "WaitForAnswer.h"

class HotLinkWaitForAnswer : public WaitForAnswer {
 public:
  WaitForAnswerType isA() const override { return HOT_LINK_ANSWER; }
  void callBack(DpMsgAnswer& answer) override { hotLinkCallBack(answer); }

  // The answer to the connect request, with the current values of the connected items.
  virtual void hotLinkCallBack(DpMsgAnswer& answer) = 0;
  virtual void hotLinkCallBack(const DpMsg& message, DpHLGroup& group) { hotLinkCallBack(group); }
  // One change: the current values of all items of the connect.
  virtual void hotLinkCallBack(DpHLGroup& group) = 0;
};
