#include "ZorDispatcher.h"

ZorDispatcher::ZorDispatcher(Handler handler) : handler_(std::move(handler)) {
  thread_ = std::thread([this] { run(); });
}

ZorDispatcher::~ZorDispatcher() { stop(); }

void ZorDispatcher::post(ZorEvent&& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(event));
  // The thread drains the whole queue per wake-up, so only the first event of a batch needs to wake it.
  if (queue_.size() == 1) wake_.notify_one();
}

void ZorDispatcher::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

void ZorDispatcher::run() {
  std::deque<ZorEvent> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything handled
      batch.swap(queue_);
    }
    for (ZorEvent& e : batch) handler_(e);
    batch.clear();
  }
}
