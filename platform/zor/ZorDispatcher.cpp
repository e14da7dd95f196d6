#include "ZorDispatcher.h"

#include <malloc.h>

#include <chrono>

#include "ZorLog.h"

namespace {
// Delivered messages of this many bytes make it worth handing freed memory back to the system.
constexpr size_t trimAboveBytes = 1024 * 1024;
constexpr size_t quietTrimAboveBytes = 64 * 1024;
constexpr auto quietBeforeTrim = std::chrono::milliseconds(250);

bool carriesMessage(const ZorEvent& e) {
  return e.kind == ZorEvent::Kind::Data || e.kind == ZorEvent::Kind::OwnData;
}
}  // namespace

ZorDispatcher::ZorDispatcher(Handler handler, size_t boundBytes) : handler_(std::move(handler)), bound_(boundBytes) {
  thread_ = std::thread([this] { run(); });
}

ZorDispatcher::~ZorDispatcher() { stop(); }

void ZorDispatcher::post(ZorEvent&& event) {
  const bool message = carriesMessage(event);
  const size_t size = message ? event.payload.size() : 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  if (size > 0 && queuedBytes_ + batchBytes_ + size > bound_) {
    if (!indexed_) {
      for (size_t i = 0; i < queue_.size(); ++i)
        if (carriesMessage(queue_[i]) && queue_[i].payload) latest_[queue_[i].name] = i;
      indexed_ = true;
    }
    skipOlder(event.name);
  }
  queue_.push_back(std::move(event));
  if (size > 0) {
    queuedBytes_ += size;
    if (indexed_) latest_[queue_.back().name] = queue_.size() - 1;
  }
  queued_.store(queue_.size(), std::memory_order_relaxed);
  // The thread drains the whole queue per wake-up, so only the first event of a batch needs to wake it.
  if (queue_.size() == 1) wake_.notify_one();
}

void ZorDispatcher::skipOlder(const std::string& publication) {
  auto it = latest_.find(publication);
  if (it == latest_.end()) return;
  ZorEvent& older = queue_[it->second];
  latest_.erase(it);
  queuedBytes_ -= older.payload.size();
  older.kind = ZorEvent::Kind::Skipped;
  older.payload.reset();
  skipped_.fetch_add(1, std::memory_order_relaxed);
}

void ZorDispatcher::postAfter(int delayMs, ZorEvent&& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  timed_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), std::move(event));
  // The thread may be asleep until a later time, or for good.
  wake_.notify_one();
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
    size_t bytes = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      batchBytes_ = 0;
      const auto woken = [this] { return stopping_ || !queue_.empty(); };
      // The last frees of a burst come after its last batch (the bridge's main thread frees values
      // too): what is still held once the stream has been quiet a while goes back then.
      if (bytesSinceTrim_ >= quietTrimAboveBytes && !wake_.wait_for(lock, quietBeforeTrim, woken)) {
        lock.unlock();
        malloc_trim(0);
        bytesSinceTrim_ = 0;
        lock.lock();
      }
      for (;;) {
        if (woken()) break;
        if (timed_.empty()) {
          wake_.wait(lock);
          continue;
        }
        if (timed_.begin()->first <= std::chrono::steady_clock::now()) break;
        wake_.wait_until(lock, timed_.begin()->first);
      }
      batch.swap(queue_);
      bytes = batchBytes_ = queuedBytes_;
      queuedBytes_ = 0;
      if (indexed_) {
        latest_.clear();
        indexed_ = false;
      }
      const auto now = std::chrono::steady_clock::now();
      while (!stopping_ && !timed_.empty() && timed_.begin()->first <= now) {
        batch.push_back(std::move(timed_.begin()->second));
        timed_.erase(timed_.begin());
      }
      queued_.store(0, std::memory_order_relaxed);
      if (batch.empty()) return;  // stopping, and everything handled
    }
    for (ZorEvent& e : batch) {
      if (e.kind != ZorEvent::Kind::Skipped) handler_(e);
    }
    batch.clear();
    // Once a burst of large messages is over (or at most once per MiB of them), their freed buffers go
    // back to the system, not only to the heap.
    bytesSinceTrim_ += bytes;
    if (bytesSinceTrim_ >= trimAboveBytes && queued_.load(std::memory_order_relaxed) == 0) {
      malloc_trim(0);
      bytesSinceTrim_ = 0;
    }
    tellSkipped();
  }
}

void ZorDispatcher::tellSkipped() {
  const unsigned long skipped = skipped_.load(std::memory_order_relaxed);
  if (skipped == toldSkipped_ || queued_.load(std::memory_order_relaxed) > 0) return;
  ZorLog::line("delivery-bound", "delivery queue at its bound of " + std::to_string(bound_) +
                                     " bytes (ZOR_DELIVERY_QUEUE_BYTES): " + std::to_string(skipped - toldSkipped_) +
                                     " older messages skipped, the latest of each publication delivered");
  toldSkipped_ = skipped;
}
