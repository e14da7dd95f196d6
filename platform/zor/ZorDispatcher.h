#pragma once
// Internal: the one delivery thread of a factory. Every listener and error handler call of the factory
// runs on it, one event at a time, in the order the events were posted.
//
// Bounded in bytes: the messages waiting and the batch being delivered hold at most `boundBytes` of
// payload, plus the latest message of each publication. A message that would pass the bound takes the
// place of the older message of its publication still waiting (that one is skipped and counted); with
// none waiting it is queued all the same, so the latest message of every publication is always
// delivered. Skipped messages are told in one library line once the queue has run empty.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <vector>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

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
    Skipped,            // a message skipped at the bound; handled as nothing
    JudgeWriter,        // name = publication, text = the writer whose liveness was awaited
    Refused,            // name = publication, text = the broker's reason
    Barrier,            // done: set once every event posted before it has been handled
    RefetchQuiet,       // time to fetch the retained message of quiet publications again
  };
  explicit ZorEvent(Kind kind, std::string name = {}, ZorPayload payload = nullptr)
      : kind(kind), name(std::move(name)), payload(std::move(payload)) {}

  Kind kind;
  std::string name;
  ZorPayload payload;
  ZorPublisherState state = ZorPublisherState::Lost;
  unsigned long session = 0;  // PublisherState
  std::string text;
  bool live = false;
  std::shared_ptr<ZorSubscriptionImpl> subscription;
  std::shared_ptr<ZorPublicationImpl> publication;
  std::shared_ptr<std::promise<void>> done;
};

class ZorDispatcher {
 public:
  using Handler = std::function<void(ZorEvent&)>;
  ZorDispatcher(Handler handler, size_t boundBytes);
  // Stops the thread after the events already posted; they are handled first.
  ~ZorDispatcher();

  // Any thread. Events posted after stop() are dropped.
  void post(ZorEvent&& event);
  // As post, but handled once `delayMs` have passed (after the events posted before then); dropped
  // when the dispatcher stops first.
  void postAfter(int delayMs, ZorEvent&& event);
  void stop();
  std::thread::id threadId() const { return thread_.get_id(); }
  // Messages skipped at the bound since the start; any thread.
  unsigned long skippedTotal() const { return skipped_.load(); }

 private:
  void run();
  // Requires mutex_. Skips the older waiting message of `publication`, if there is one.
  void skipOlder(const std::string& publication);
  // The delivery thread, after a batch: the skipped messages in one line once the queue is empty.
  void tellSkipped();

  const Handler handler_;
  const size_t bound_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<ZorEvent> queue_;  // guarded by mutex_; swapped whole, so both vectors keep their capacity
  // Guarded by mutex_: events waiting for their time, earliest first.
  std::multimap<std::chrono::steady_clock::time_point, ZorEvent> timed_;
  bool stopping_ = false;       // guarded by mutex_
  // Guarded by mutex_: payload bytes in queue_ and in the batch being delivered; where in queue_ the
  // latest message of each publication waits, kept only once the bound has been reached since the
  // last swap (the index is not worth its cost below it).
  size_t queuedBytes_ = 0;
  size_t batchBytes_ = 0;
  bool indexed_ = false;
  std::unordered_map<std::string, size_t> latest_;
  std::atomic<unsigned long> skipped_{0};
  unsigned long toldSkipped_ = 0;  // delivery thread only
  size_t bytesSinceTrim_ = 0;      // delivery thread only
  std::atomic<size_t> queued_{0};  // a hint of queue_.size() for the spin before sleeping
  std::thread thread_;          // started last, in the constructor
};
