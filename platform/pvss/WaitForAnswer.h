#pragma once
// WaitForAnswer: the receiver of the answer to one request (Manager::dpGet, Manager::dpConnect,
// Manager::dpSetTimed). The library calls callBack on the thread that runs Manager::dispatch, inside
// that dispatch, never inside the request itself. The callback may call Manager::dispatch again.
//
// Ownership: the caller owns the receiver unless it passed PVSS_TRUE as the request's deletion flag;
// then the library deletes it after the answer (dpGet, dpSetTimed) or when its connects are removed
// (Manager::dpDisconnect). Destroying a receiver withdraws it from the library: its connects end and
// nothing queued for it is delivered any more (destroy it on the dispatching thread).
#include "DpMsgAnswer.h"

enum WaitForAnswerType { WAIT_FOR_ANSWER = 0, HOT_LINK_ANSWER = 1 };

class WaitForAnswer {
 public:
  WaitForAnswer() = default;
  WaitForAnswer(const WaitForAnswer&) = delete;
  WaitForAnswer& operator=(const WaitForAnswer&) = delete;
  virtual ~WaitForAnswer();

  virtual WaitForAnswerType isA() const { return WAIT_FOR_ANSWER; }
  virtual void callBack(DpMsgAnswer& answer) = 0;
  // The datapoint `dp` (its identifier without element or config) was deleted, and with it every
  // connect of this receiver that had an item of it: no further hot link comes through those
  // connects. Called once per receiver and deletion (receivers in the order of their first ended
  // connect), inside a dispatch after the deletion, before the
  // manager's own Manager::dpDeletedCallBack; hot links queued before the deletion come first. The
  // receiver stays registered until Manager::dpDisconnect. The default does nothing.
  virtual void dpDeletedCallBack(const DpIdentifier& dp) {}
};
