#include "Bex.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <shared_mutex>
#include <thread>

#include "bexClient.h"

const char NoLinkMarker[NoLinkMarkerSize] = "Bex data Request Error";  // the rest is NUL

namespace {

// Held shared while a delivery is handed to the GUI thread, exclusively by BexShutdown.
std::shared_mutex& handOverLock() {
  static std::shared_mutex lock;
  return lock;
}
bool shutDown = false;  // guarded by handOverLock()

// One thread that runs the library calls that may wait, in the order they were queued.
class BexCallQueue {
 public:
  static BexCallQueue& instance() {
    static BexCallQueue queue;
    return queue;
  }
  void push(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(call));
    ++queuedCount_;
    cv_.notify_all();
  }
  bool waitUntilRun(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    std::uint64_t target = queuedCount_;
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return doneCount_ >= target; });
  }
  ~BexCallQueue() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    worker_.join();  // each queued call is bounded by the library (a few seconds at most)
  }

 private:
  BexCallQueue() {
    // The library's engine is made by its first call; making it before this object means that it is
    // ended after this object at exit, so the worker never calls into an ended library.
    bic_release_service_(NoServiceId);
    worker_ = std::thread([this] { run(); });
  }
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !calls_.empty(); });
      if (calls_.empty()) return;
      auto call = std::move(calls_.front());
      calls_.pop_front();
      lock.unlock();
      call();
      lock.lock();
      ++doneCount_;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::deque<std::function<void()>> calls_;
  std::uint64_t queuedCount_ = 0;
  std::uint64_t doneCount_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

TDataHandler* TDataHandler::Create(TDataReceived handler) { return new TDataHandler(std::move(handler)); }

void TDataHandler::Release() { Handler = nullptr; }

void TDataHandler::Deliver(const char* data, int size, bool noLink) {
  {
    std::lock_guard<std::mutex> lock(mu);
    std::string bytes(data ? data : "", data && size > 0 ? static_cast<std::size_t>(size) : 0);
    if (!noLink && !pending.empty() && !pending.back().noLink) {
      pending.back().bytes = std::move(bytes);
    } else {
      pending.push_back(Pending{std::move(bytes), noLink});
    }
    if (queued) return;  // the GUI thread has been asked already and will take these
    queued = true;
  }
  std::shared_lock<std::shared_mutex> handOver(handOverLock());
  auto* app = QCoreApplication::instance();
  if (shutDown || !app) return;
  QMetaObject::invokeMethod(app, [this] { ShowPending(); }, Qt::QueuedConnection);
}

void TDataHandler::ShowPending() {
  std::vector<Pending> deliveries;
  {
    std::lock_guard<std::mutex> lock(mu);
    deliveries.swap(pending);
    queued = false;
  }
  for (const Pending& delivery : deliveries) {
    if (!Handler) return;  // the window has gone: a late delivery
    // The handler sees a NUL after the bytes, so that text reading stops at the end even when the
    // delivery carries none of its own.
    int size = static_cast<int>(delivery.bytes.size());
    auto handler = Handler;  // the handler may close its window
    handler(delivery.bytes.c_str(), &size, delivery.noLink);
  }
}

bool IsNoLinkDelivery(const char* data, int size) {
  if (size != NoLinkMarkerSize || !data) return false;
  return std::strncmp(data, NoLinkMarker, NoLinkMarkerSize) == 0;
}

extern "C" void ServiceDataCallback(std::intptr_t* tag, void* data, int* size) {
  if (!tag || !*tag || !size) return;
  auto* handler = reinterpret_cast<TDataHandler*>(*tag);
  const char* bytes = static_cast<const char*>(data);
  int count = *size < 0 ? 0 : *size;
  handler->Deliver(bytes, count, IsNoLinkDelivery(bytes, count));
}

std::uint32_t RequestService(const std::string& name, TDataHandler* handler, TRequestKind requestKind) {
  return bic_info_service_(name.c_str(), static_cast<int>(requestKind), 0, nullptr, 0, ServiceDataCallback,
                           reinterpret_cast<std::intptr_t>(handler), const_cast<char*>(NoLinkMarker),
                           NoLinkMarkerSize);
}

void BexCommandAsync(const std::string& service, std::string bytes, std::function<void(bool)> done) {
  BexCallQueue::instance().push([service, bytes = std::move(bytes), done = std::move(done)]() mutable {
    const int taken = bic_cmnd_service_(service.c_str(), bytes.data(), static_cast<int>(bytes.size()));
    if (done) done(taken == 1);
  });
}

void BexReleaseAsync(std::uint32_t id) {
  if (id == NoServiceId || id == 0) return;
  BexCallQueue::instance().push([id] { bic_release_service_(id); });
}

bool BexWaitForCalls(int timeoutMs) { return BexCallQueue::instance().waitUntilRun(timeoutMs); }

void BexShutdown() {
  std::unique_lock<std::shared_mutex> lock(handOverLock());
  shutDown = true;
}
