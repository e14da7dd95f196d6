#pragma once
// Dispatcher: the queue of messages for the manager (answers, hot links, the connect-to-data notice)
// and their delivery inside Manager::dispatch, on the dispatching thread.
//
// Threads: post* may be called from any thread (the main thread's requests, the control port's
// writes); dispatch and forget only from the main thread. `mutex_` guards the queue and `waiting_`;
// it is never held while a callback runs. Lock order: SimulatedProject's mutex before this one.
// signalArrived and wake are async-signal-safe (an atomic and a write to an eventfd).
//
// Idle: a caller that dispatches in a loop with short waits would wake the process a thousand times a
// second while nothing happens. A short wait (above 0 and under kShortWait) that begins after kIdleAfter without
// anything delivered, signalled or woken is stretched to kIdleTick; it still ends the moment a
// message, a signal or a wake arrives, so such a caller handles everything as promptly as before and
// only sees fewer empty passes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "DpHLGroup.h"
#include "DpMsgAnswer.h"
#include "HotLinkWaitForAnswer.h"
#include "WaitForAnswer.h"

namespace pvsssim {

class Dispatcher {
 public:
  static Dispatcher& instance();

  void postAnswer(WaitForAnswer* receiver, bool deleteAfter, std::unique_ptr<DpMsgAnswer> answer);
  void postHotLink(WaitForAnswer* receiver, HotLinkWaitForAnswer* hotLinkReceiver, std::unique_ptr<DpHLGroup> group);
  // Sets Manager::managerState to STATE_ADJUST when delivered.
  void postConnected();
  // A deleted datapoint for one receiver of an ended connect (WaitForAnswer::dpDeletedCallBack).
  void postDeleted(WaitForAnswer* receiver, const DpIdentifier& dp);
  // A datapoint created or deleted, for the manager (Manager::dpCreatedCallBack, dpDeletedCallBack).
  void postDatapointChange(bool created, const DpIdentifier& dp, const std::string& name);

  void dispatch(long& sec, long& usec);

  // Drops every queued message for `receiver`; true when one of them was to delete it after its
  // callback (the caller deletes it then).
  bool forget(WaitForAnswer* receiver);
  // Drops everything queued and any pending signal (a manager went away).
  void clear();
  size_t queued();

  void signalArrived(int sig);
  // Any thread: a waiting dispatch returns at once; otherwise the next one returns without waiting.
  void wake();

  static constexpr std::chrono::milliseconds kShortWait{10};
  static constexpr std::chrono::milliseconds kIdleAfter{20};
  static constexpr std::chrono::milliseconds kIdleTick{50};

 private:
  enum Kind : uint8_t { ANSWER, HOT_LINK, CONNECTED, RECEIVER_DP_DELETED, MANAGER_DP_CREATED, MANAGER_DP_DELETED };
  struct Message {
    explicit Message(Kind k = ANSWER) : kind(k) {}
    Kind kind;
    bool deleteAfter = false;
    WaitForAnswer* receiver = nullptr;
    HotLinkWaitForAnswer* hotLinkReceiver = nullptr;
    std::unique_ptr<DpMsgAnswer> answer;
    std::unique_ptr<DpHLGroup> group;
    DpIdentifier dp;    // the datapoint created or deleted
    std::string dpName;
  };

  Dispatcher();
  void push(Message&& m);
  void deliver(Message& m);
  void deliverSignals();

  std::mutex mutex_;
  std::deque<Message> queue_;
  std::atomic<int> waiting_{0};  // changed under mutex_; read by wake() without it
  int wakeFd_ = -1;
  std::atomic<uint64_t> pendingSignals_{0};
  std::atomic<bool> wakePending_{false};
  // Dispatching thread only (clear() resets it): when something last came to this dispatcher.
  std::chrono::steady_clock::time_point lastActivity_;
};

}  // namespace pvsssim
