#include "ZorDispatcher.h"

#include <chrono>

ZorDispatcher::ZorDispatcher(Handler handler) : handler_(std::move(handler)) {
  thread_ = std::thread([this] { run(); });
}

ZorDispatcher::~ZorDispatcher() { stop(); }

void ZorDispatcher::post(ZorEvent&& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(event));
  queued_.store(queue_.size(), std::memory_order_relaxed);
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
  std::vector<ZorEvent> batch;
  for (;;) {
    // A short spin before sleeping: under a steady stream the next event is usually microseconds
    // away, and a sleep and wake-up per event would cost more than the event.
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (queued_.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < spinUntil) {
      std::this_thread::yield();
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      queued_.store(0, std::memory_order_relaxed);
      if (queue_.empty()) return;  // stopping, and everything handled
      batch.swap(queue_);
    }
    for (ZorEvent& e : batch) handler_(e);
    batch.clear();
  }
}
