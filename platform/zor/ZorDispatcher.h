#pragma once
// Internal: the one delivery thread of a factory. Every listener and error handler call of the factory
// runs on it, one event at a time, in the order the events were posted.
#include <atomic>
#include <condition_variable>
#include <vector>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ZorTransport.h"

class ZorSubscriptionImpl;
class ZorPublicationImpl;

// Made on any thread, handled and freed on the delivery thread.
struct ZorEvent {
  enum class Kind {
    Data,               // name = publication, payload (null: removed), live
    Dropped,            // name = publication, text = why
    OwnData,            // as Data, sent by this factory and not handed back by the transport
    PublisherState,     // name = publisher id, state
    LinkUp,
    LinkDown,           // name = reason
    AddSubscription,    // subscription
    RemoveSubscription, // subscription
    Resend,             // subscription
    AddPublication,     // publication
    RemovePublication,  // publication
  };
  explicit ZorEvent(Kind kind, std::string name = {}, ZorPayload payload = nullptr)
      : kind(kind), name(std::move(name)), payload(std::move(payload)) {}

  Kind kind;
  std::string name;
  ZorPayload payload;
  ZorPublisherState state = ZorPublisherState::Lost;
  std::string text;
  bool live = false;
  std::shared_ptr<ZorSubscriptionImpl> subscription;
  std::shared_ptr<ZorPublicationImpl> publication;
};

class ZorDispatcher {
 public:
  using Handler = std::function<void(ZorEvent&)>;
  explicit ZorDispatcher(Handler handler);
  // Stops the thread after the events already posted; they are handled first.
  ~ZorDispatcher();

  // Any thread. Events posted after stop() are dropped.
  void post(ZorEvent&& event);
  void stop();
  std::thread::id threadId() const { return thread_.get_id(); }

 private:
  void run();

  const Handler handler_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<ZorEvent> queue_;  // guarded by mutex_; swapped whole, so both vectors keep their capacity
  bool stopping_ = false;       // guarded by mutex_
  std::atomic<size_t> queued_{0};  // a hint of queue_.size() for the spin before sleeping
  std::thread thread_;          // started last, in the constructor
};
