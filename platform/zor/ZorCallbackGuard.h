#pragma once
// Internal: lets the delivery thread call a listener while another thread may be destroying the object
// the listener belongs to. After close() returns no call starts, and a call in progress has ended,
// unless close() runs on the delivery thread itself (from inside a listener), where waiting would
// deadlock and no other call can be running anyway.
//
// enter() and leave() run for every delivered message, so they use two atomics only; close() and the
// last leave() after it meet under the mutex. With sequentially consistent operations, an enter() that
// sees the guard open has raised `running_` before close() looks at it.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class ZorCallbackGuard {
 public:
  // Delivery thread: true when the call may go ahead; then leave() must follow.
  bool enter() {
    running_.fetch_add(1);
    if (open_.load()) return true;
    leave();
    return false;
  }
  void leave() {
    if (running_.fetch_sub(1) == 1 && !open_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      idle_.notify_all();
    }
  }
  // Any thread. Waits for a call in progress on another thread to end; that wait is as long as the
  // listener's call, which the library cannot cut short.
  void close(std::thread::id deliveryThread) {
    open_.store(false);
    if (std::this_thread::get_id() == deliveryThread) return;
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return running_.load() == 0; });
  }
  bool isOpen() const { return open_.load(); }

 private:
  std::mutex mutex_;  // pairs close() with the last leave()
  std::condition_variable idle_;
  std::atomic<bool> open_{true};
  std::atomic<int> running_{0};
};
