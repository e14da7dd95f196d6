#pragma once
// Internal: the factory over one transport. User threads create and destroy subscriptions and
// publications under `mutex_`; everything that reaches listeners goes through the delivery thread
// (ZorDispatcher), which alone owns the per-publication state below and calls listeners with no lock
// of the library held.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <AnnotatedMutex.h>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ZorBrokerSettings.h"
#include "ZorDispatcher.h"
#include "ZorFactory.h"
#include "ZorLiveness.h"
#include "ZorTransport.h"

class ZorSubscriptionImpl;
class ZorPublicationImpl;

class ZorFactoryImpl final : public ZorFactory, private ZorTransportSink {
 public:
  ZorFactoryImpl(const char* publisherName, const ZorBrokerSettings& settings);
  ~ZorFactoryImpl() override;

  ZorSubscription* createSubscription(const char* publication, ZorSubscriptionListener* listener) override;
  ZorPublication* createPublication(const char* publication, ZorPublicationErrorHandler* handler) override;
  void destroySubscription(ZorSubscription* subscription) override;
  void destroyPublication(ZorPublication* publication) override;
  ZorData* createData() override;
  const char* getPublisherName() override { return publisherName_.c_str(); }
  const char* getPublisherId() override { return publisherId_.c_str(); }
  const char* getBrokerDescription() override { return transport_->description(); }
  bool waitConnected(int timeoutMs) override;
  unsigned long getConnectionCount() override { return transport_->connectionCount(); }
  bool flush(int timeoutMs) override;

  // For subscriptions and publications of this factory; any thread.
  const std::string& publisherId() const { return publisherId_; }
  void post(ZorEvent&& event) { dispatcher_->post(std::move(event)); }
  // How long a writer of our own publication whose liveness marker has not been seen is given before
  // its message is undone: its retained marker comes within a round trip of watching it, or, when it
  // has just (re)connected, right after its values.
  static constexpr int writerGraceMs = 2000;
  // Sends a publication's new latest message (null: removes the publication).
  void send(const std::string& publication, ZorPayload payload);
  // Puts a message this factory sent before back in the broker's retained place; subscribers here
  // have it already.
  void resendRetained(const std::string& publication, const ZorPayload& payload) {
    transport_->publishRetained(publication, payload);
  }

 private:
  // What the delivery thread knows of one publication this factory subscribes to or publishes.
  struct PubState {
    std::vector<std::shared_ptr<ZorSubscriptionImpl>> subscriptions;
    std::shared_ptr<ZorPublicationImpl> own;  // this factory's publication of the name, if any
    ZorPayload payload;                       // the latest valid message; null when none
    // The publisher of `payload` and earlier ones still alive: while one of them lives, the
    // publication stays connected when the latest publisher goes.
    ZorLiveness::Publishers publishers;
    std::string rival;                        // another publisher seen on our own publication
    std::string reportedForger;               // the last one whose message was reported as forged
    // The latest message another writer sent on our own publication while its liveness was not known:
    // neither taken nor undone until its marker arrives or the grace passes.
    std::string heldWriter;
    ZorPayload held;
    bool refusalReported = false;             // the broker refused a message of our publication
    int64_t payloadTime = INT64_MIN;          // the time stamp of `payload` when it holds a value
    // Hashes of the messages handed out last, to know a copy made again (a retained copy, or a QoS 1
    // delivery that a cluster makes twice, even several messages later).
    std::array<uint64_t, 16> recent{};
    size_t recentNext = 0;
    std::chrono::steady_clock::time_point heard;  // when a message last came, or was asked for again
    bool hadPublication = false;              // some message arrived since subscribing
    bool subscribed = false;                  // holds a transport subscription for `subscriptions`
  };

  // ZorTransportSink: any transport thread.
  void onData(const std::string& publication, ZorPayload payload, bool live) override;
  void onDropped(const std::string& publication, const std::string& why) override;
  void onPublishRefused(const std::string& publication, const std::string& reason) override;
  void onSubscribeRefused(const std::string& publication, const std::string& reason) override;
  void onPublisherState(const std::string& publisherId, ZorPublisherState state, unsigned long session) override;
  void onLinkUp() override;
  void onLinkDown(const std::string& reason) override;

  // Delivery thread only.
  void handle(ZorEvent& event);
  // `own`: sent by this factory (OwnData), known to be well-formed.
  void handleData(const std::string& publication, const ZorPayload& payload, bool own, bool live);
  void addSubscription(const std::shared_ptr<ZorSubscriptionImpl>& subscription);
  void removeSubscription(const std::shared_ptr<ZorSubscriptionImpl>& subscription);
  void dropIfUnused(const std::string& publication);
  void handlePublisherState(const std::string& publisherId, ZorPublisherState state, unsigned long session);
  bool isConnected(const PubState& state);
  std::string disconnectReason(const PubState& state);
  // Tells every subscription whose view differs; a newly connected one gets the current value next.
  void refresh(PubState& state);
  void checkRival(PubState& state);
  void notifyConnection(ZorSubscriptionImpl& subscription, bool connected, const std::string& reason);
  void deliver(ZorSubscriptionImpl& subscription, const ZorPayload& payload, bool alreadyDecoded);
  // To the publication's error handler, which may not throw out; a library line of `kind` without one.
  void tellErrorHandler(ZorPublicationImpl& publication, const std::string& text, const std::string& kind);
  // Calls the publication's handler (it has one) with `ex` unless it is being destroyed; what it throws is said.
  void callErrorHandler(ZorPublicationImpl& publication, ZorException& ex);
  // A library line (`line`) and to every subscription's handleException (`text`).
  void reportDropped(PubState& state, const std::string& publication, const std::string& line,
                     const std::string& text);
  // A library line; its kind is counted for this factory alone.
  void say(const std::string& kind, const std::string& text);
  // A message on our own publication from a client that is not a live publisher of it.
  void reportForged(PubState& state, const std::string& sender);
  // Takes a message as the publication's latest and hands it to every subscription here.
  void accept(PubState& state, const ZorPayload& payload, const std::string& sender, bool alreadyDecoded);
  // The writer of a held message is now alive, gone, or its grace has passed.
  void judgeHeld(PubState& state, const std::string& writer, bool graceOver);
  void handleRefused(const std::string& publication, const std::string& reason);
  // Asks again for the retained message of every subscribed publication quiet for refetchMs_.
  void refetchQuiet();

  // Constant after construction.
  const std::string publisherName_;
  const std::string publisherId_;
  std::unique_ptr<ZorTransport> transport_;
  std::unique_ptr<ZorDispatcher> dispatcher_;
  const int refetchMs_;

  // Guards the three tables below; never held during a transport call that may block, nor during a
  // listener call.
  Mutex mutex_;
  std::unordered_map<ZorSubscription*, std::shared_ptr<ZorSubscriptionImpl>> subscriptions_ GUARDED_BY(mutex_);
  std::unordered_map<ZorPublication*, std::shared_ptr<ZorPublicationImpl>> publications_ GUARDED_BY(mutex_);
  std::unordered_set<std::string> publicationNames_ GUARDED_BY(mutex_);
  // Subscriptions of this factory, counted before they reach the delivery thread. While there are
  // none, own messages are not fed to the delivery thread at all.
  std::atomic<int> subscriptionCount_{0};

  // Delivery thread only.
  std::unordered_map<std::string, PubState> states_;
  ZorLiveness liveness_;
  bool linkUp_ = false;
  std::string linkDownReason_ = "not connected to the broker";
  ZorData scratch_;
};
