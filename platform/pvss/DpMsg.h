#pragma once
// DpMsg: the base of the messages the manager receives. The answers to requests are DpMsgAnswer; a hot
// link arrives as a DpMsg of kind DP_MSG_HOTLINK together with its DpHLGroup.

enum DpMsgType { DP_MSG_ANSWER = 1, DP_MSG_HOTLINK = 2 };

class DpMsg {
 public:
  explicit DpMsg(DpMsgType type) : type_(type) {}
  virtual ~DpMsg() = default;
  DpMsgType isA() const { return type_; }

 private:
  DpMsgType type_;
};
