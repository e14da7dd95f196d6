#pragma once
// Internal: lets the delivery thread call a listener while another thread may be destroying the object
// the listener belongs to. After close() returns no call starts, and a call in progress has ended,
// unless close() runs on the delivery thread itself (from inside a listener), where waiting would
// deadlock and no other call can be running anyway.
#include <condition_variable>
#include <mutex>
#include <thread>

class ZorCallbackGuard {
 public:
  // Delivery thread: true when the call may go ahead; then leave() must follow.
  bool enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    ++running_;
    return true;
  }
  void leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }
  // Any thread. Waits for a call in progress on another thread to end; that wait is as long as the
  // listener's call, which the library cannot cut short.
  void close(std::thread::id deliveryThread) {
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = false;
    if (std::this_thread::get_id() == deliveryThread) return;
    idle_.wait(lock, [this] { return running_ == 0; });
  }
  bool isOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  bool open_ = true;  // guarded by mutex_
  int running_ = 0;   // guarded by mutex_
};
