#pragma once
// Internal: what the factory needs from a transport, and what a transport tells the factory.
#include <memory>
#include <string>

using ZorPayload = std::shared_ptr<const std::string>;

// Implemented by the factory. Called by the transport on any of its threads, possibly under the
// transport's own locks; every call only queues an event for the factory's delivery thread.
class ZorTransportSink {
 public:
  virtual ~ZorTransportSink() = default;
  // A message of a publication; null when the publication was removed.
  virtual void onData(const std::string& publication, ZorPayload payload) = 0;
  // Whether a watched publisher is alive.
  virtual void onPublisherState(const std::string& publisherId, bool alive) = 0;
  virtual void onLinkUp() = 0;
  virtual void onLinkDown(const std::string& reason) = 0;
};

// A way to reach other publishers and subscribers. All operations are thread-safe and return without
// waiting for the network; subscriptions and retained messages are restored by the transport itself
// after a reconnection.
class ZorTransport {
 public:
  virtual ~ZorTransport() = default;
  // Starts delivering to `sink`; the sink outlives the transport's stop().
  virtual void start(ZorTransportSink& sink) = 0;
  // Stops all threads; no sink call starts after it returns. Removes this publisher's liveness marker.
  virtual void stop() = 0;

  virtual void subscribeData(const std::string& publication) = 0;
  virtual void unsubscribeData(const std::string& publication) = 0;
  virtual void watchPublisher(const std::string& publisherId) = 0;
  virtual void unwatchPublisher(const std::string& publisherId) = 0;
  // Sends the publication's new latest message, kept by the transport (and the broker) as retained.
  virtual void publishRetained(const std::string& publication, ZorPayload payload) = 0;
  // Removes the retained message; subscribers get onData with null.
  virtual void removeRetained(const std::string& publication) = 0;
  // True when this transport hands a factory its own messages back through onData.
  virtual bool deliversOwnMessages() const = 0;
  virtual bool waitConnected(int timeoutMs) = 0;
  virtual bool flush(int timeoutMs) = 0;
};
