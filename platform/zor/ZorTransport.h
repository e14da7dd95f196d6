#pragma once
// Internal: what the factory needs from a transport, and what a transport tells the factory.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

// The bytes of one message: immutable, shared between threads, made in one allocation (counter and
// bytes together), since a message is made on one thread and usually freed on another.
class ZorPayload {
 public:
  ZorPayload() = default;
  ZorPayload(std::nullptr_t) {}
  static ZorPayload copyOf(const void* bytes, size_t size) {
    ZorPayload p;
    auto buffer = std::make_shared_for_overwrite<char[]>(size == 0 ? 1 : size);
    if (size > 0) std::memcpy(buffer.get(), bytes, size);
    p.bytes_ = std::move(buffer);
    p.size_ = size;
    return p;
  }
  static ZorPayload copyOf(const std::string& bytes) { return copyOf(bytes.data(), bytes.size()); }

  explicit operator bool() const { return bytes_ != nullptr; }
  const char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  void reset() {
    bytes_.reset();
    size_ = 0;
  }

 private:
  std::shared_ptr<const char[]> bytes_;
  size_t size_ = 0;
};

// What a watched publisher's liveness marker says. A publisher that closes on purpose says Stopped
// before its marker goes; a marker removed by the broker's last will (or never seen) reads as Lost.
enum class ZorPublisherState { Alive, Stopped, Lost };
// Which connection of a publisher a marker speaks for: numbered from 1 per publisher id. A marker
// without a number (an older client, or the empty message of a clean stop) speaks for any.
constexpr unsigned long kAnySession = 0;

// Implemented by the factory. Called by the transport on any of its threads, possibly under the
// transport's own locks; every call only queues an event for the factory's delivery thread.
class ZorTransportSink {
 public:
  virtual ~ZorTransportSink() = default;
  // A message of a publication; null when the publication was removed. `live`: sent while this
  // client was subscribed, not the retained copy handed out on subscribing.
  virtual void onData(const std::string& publication, ZorPayload payload, bool live) = 0;
  // A message of a publication that was not taken (`why`: over the size limit), before it was read.
  virtual void onDropped(const std::string& publication, const std::string& why) = 0;
  // The broker refused a message of this client's publication (`reason`, e.g. "not authorized").
  virtual void onPublishRefused(const std::string& publication, const std::string& reason) = 0;
  // The broker refused the subscription to a publication's messages.
  virtual void onSubscribeRefused(const std::string& publication, const std::string& reason) = 0;
  // A watched publisher's liveness changed.
  virtual void onPublisherState(const std::string& publisherId, ZorPublisherState state,
                                unsigned long session = kAnySession) = 0;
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
  // Asks the broker for the publication's retained message again (onData, not live), when subscribed
  // and connected.
  virtual void refetch(const std::string& publication) = 0;
  // Removes the retained message; subscribers get onData with null.
  virtual void removeRetained(const std::string& publication) = 0;
  // True when this transport hands a factory its own messages back through onData.
  virtual bool deliversOwnMessages() const = 0;
  virtual bool waitConnected(int timeoutMs) = 0;
  // Connections made so far; any thread.
  virtual unsigned long connectionCount() const = 0;
  virtual bool flush(int timeoutMs) = 0;
  // Where it is connected, or where it will connect; never credentials. Valid for the transport's
  // life; any thread.
  virtual const char* description() const = 0;
};
