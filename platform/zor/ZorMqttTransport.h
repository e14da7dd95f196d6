#pragma once
// Internal: the transport of "mqtt://" and "mqtts://", over libmosquitto (MQTT 5 or 3.1.1, QoS 1).
//
// Brokers: one, or the nodes of a cluster in a list. The connection thread connects to the first that
// answers; when a connection fails or is lost it tries the next node in turn, after its back-off. A node
// that refuses MQTT 5 is spoken to in 3.1.1 from then on (unless the address forces a version).
//
// Topics: "zor/v1/data/<publication>" carries a publication's messages, retained, so the broker hands
// the latest one to every new subscriber; an empty retained message removes the publication.
// "zor/v1/client/<escaped publisher id>" holds a retained marker while the publisher is connected; its last
// will ("lost N", N the connection's session) replaces it when the connection breaks. Own messages are not
// sent back (MQTT 5: no-local subscriptions; 3.1.1: recognised by the publisher id every message
// carries, and dropped); the factory feeds them to itself.
//
// Several QoS 1 messages are in flight at a time (a window): libmosquitto gets a message when fewer
// than `windowSize` are unacknowledged, the rest wait in publish order in a queue of this connection;
// each acknowledgement lets the next one go (the acknowledgement callback, on the connection thread,
// hands them over). The broker keeps one client's QoS 1 messages in order, so order per publication
// holds, and a publisher never waits for the network. Lock order: mutex_, then pendingMutex_.
//
// A broker that says nothing for 1.5 keep-alives (ZOR_KEEPALIVE) counts as lost: after half a
// keep-alive of silence the connection thread asks it for an answer (an unsubscribe of a topic never
// subscribed), so a live broker is never silent that long. A received message over the size limit is
// dropped before it is copied, and the heap trimmed after it.
//
// One thread runs the connection: connects, runs the network loop, and after a failure waits with
// back-off (100 ms doubling to 5 s, to 2 s with a list of nodes; a connect left unanswered for 5 s is a
// failure) and starts over with a fresh client state, so that nothing queued
// for a dead connection is replayed after a newer value. On every connection it subscribes again and
// republishes the latest message of each own publication, then its liveness marker.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <AnnotatedMutex.h>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ZorBrokerSettings.h"
#include "ZorTransport.h"

struct mosquitto;
struct mosquitto_message;

class ZorMqttTransport final : public ZorTransport {
 public:
  ZorMqttTransport(const ZorBrokerSettings& settings, std::string clientId);
  ~ZorMqttTransport() override;

  void start(ZorTransportSink& sink) override;
  void stop() override;
  void subscribeData(const std::string& publication) override;
  void unsubscribeData(const std::string& publication) override;
  void watchPublisher(const std::string& publisherId) override;
  void unwatchPublisher(const std::string& publisherId) override;
  void publishRetained(const std::string& publication, ZorPayload payload) override;
  void removeRetained(const std::string& publication) override;
  void refetch(const std::string& publication) override;
  bool deliversOwnMessages() const override { return false; }
  bool waitConnected(int timeoutMs) override;
  unsigned long connectionCount() const override { return connections_.load(); }
  bool flush(int timeoutMs) override;
  const char* description() const override { return current_.load(); }

 private:
  void run();
  // Sets options, callbacks, will and credentials on a fresh client state. Constructor or connection
  // thread, while no other thread may call libmosquitto (not connected).
  void configure(bool v5, unsigned long session);
  // `settings` with its one broker as a list of one node when it has no list.
  static ZorBrokerSettings withNodes(ZorBrokerSettings settings);
  void onConnected();
  // Sends now when the window has room and nothing waits before it, else queues behind the others.
  // Requires a connection.
  void publishLocked(std::string topic, ZorPayload payload, bool retain = true) REQUIRES(mutex_);
  // Hands queued messages to libmosquitto while the window has room.
  void drainLocked() REQUIRES(mutex_);
  // Requires a connection.
  void sendNowLocked(const std::string& topic, const ZorPayload& payload, bool retain) REQUIRES(mutex_);
  void subscribeLocked(const std::string& topic, bool noLocal) REQUIRES(mutex_);
  void shutDownConnection();
  // Connection thread, while connected: when it is time, subscribes again to every topic that has
  // brought no message since it was subscribed, so that a retained message the broker could not hand
  // out then (a cluster node that has just taken over from a failed one) comes now.
  void refetchUnheard();
  void forgetUnheard(const std::string& topic);
  // Any libmosquitto callback: the broker said something.
  void heard();
  // Connection thread: false once the broker has been silent for 1.5 keep-alives (silent_ is then
  // set); while connected, asks it for an answer after half a keep-alive of silence.
  bool watchdog(bool connected);

  static void onConnectCallback(mosquitto*, void* self, int rc);
  // A marker on this client's own liveness topic: one that says it gone while it is connected (the
  // late will of an earlier connection, or a removal) is answered by publishing the marker again.
  void ownMarkerSeen(ZorPublisherState state, unsigned long session);
  static void onMessageCallback(mosquitto*, void* self, const mosquitto_message* message);
  static void onPublishCallback(mosquitto*, void* self, int mid, int reasonCode, const struct mqtt5__property*);
  static void onSubscribeCallback(mosquitto*, void* self, int mid, int count, const int* granted,
                                  const struct mqtt5__property*);
  // A refused message or subscription, said once per topic as a line; a data topic's to the factory.
  void refusedPublish(const std::string& topic, int reasonCode);
  void refusedSubscribe(const std::string& topic, int reasonCode);
  std::string reasonText(int reasonCode) const;

  // Constant after construction.
  const ZorBrokerSettings settings_;
  const std::string clientId_;
  // The MQTT client id of a first connection (a reconnection to a cluster adds "-<session>"): the
  // escaped id of the liveness topic, so that broker access control can let
  // each client write its own marker by client id (mosquitto: "pattern write zor/v1/client/%c").
  const std::string mqttClientId_;
  const std::string description_;
  ZorTransportSink* sink_ = nullptr;  // set by start, before the thread runs
  // Per node: as connected over MQTT 5, then over 3.1.1.
  std::vector<std::string> connectedDescriptions_;

  // The list's description until the first connection, then the node last connected to; any thread.
  std::atomic<const char*> current_{nullptr};
  // Written by the connection thread before it connects; read by libmosquitto's callbacks on it and
  // by threads that call libmosquitto under mutex_ while connected.
  std::atomic<size_t> node_{0};
  std::atomic<bool> v5_{true};
  // The number of the connection being made or in use, counted up per attempt: its alive marker and
  // its last will carry it, so that a late will of an earlier connection is told apart.
  std::atomic<unsigned long> session_{0};
  // Connection thread only: nodes that answered MQTT 5 with "unsupported protocol version".
  std::vector<bool> refusesV5_;

  // Guards everything below up to pendingMutex_, and every libmosquitto call made off the connection
  // thread. Held while the connection thread resubscribes and republishes.
  Mutex mutex_ ACQUIRED_BEFORE(pendingMutex_, unheardMutex_);
  std::condition_variable connectedChanged_;
  mosquitto* mosq_ = nullptr;
  bool connected_ GUARDED_BY(mutex_) = false;
  std::atomic<unsigned long> connections_{0};  // counted up when connected_ becomes true
  std::unordered_map<std::string, int> dataTopics_ GUARDED_BY(mutex_);    // publication -> references
  std::unordered_map<std::string, int> clientTopics_ GUARDED_BY(mutex_);  // publisher id -> references
  std::unordered_map<std::string, ZorPayload> retained_ GUARDED_BY(mutex_);  // own publications' latest
  std::unordered_set<std::string> removedWhileDown_ GUARDED_BY(mutex_);  // own ones to remove on reconnect
  // Messages of this connection waiting for room in the window, in publish order. Dropped with the
  // connection: the latest of each publication is in retained_ and goes first on the next one.
  struct Outgoing {
    std::string topic;
    ZorPayload payload;  // null: an empty message
    bool retain;
  };
  std::deque<Outgoing> queue_ GUARDED_BY(mutex_);

  // Messages handed to libmosquitto and not yet acknowledged by the broker: the window, at most
  // `windowSize` of them. Taken alone or inside mutex_, briefly, and never while calling libmosquitto
  // (the acknowledgement callback takes it).
  Mutex pendingMutex_;
  std::condition_variable pendingChanged_;
  // Message id -> topic, for naming what the broker refused.
  std::unordered_map<int, std::string> pending_ GUARDED_BY(pendingMutex_);
  // Acknowledged before publish() returned its id -> the broker's reason code.
  std::unordered_map<int, int> earlyAcks_ GUARDED_BY(pendingMutex_);
  // queue_.size(), changed under pendingMutex_ (with mutex_ held), so that an acknowledgement that
  // makes room sees a message queued just before; read by flush() without mutex_.
  std::atomic<size_t> queued_{0};

  // Subscriptions sent and not yet answered: message id -> topic; and answers that came before their id
  // was stored -> the first granted code. Taken alone or inside pendingMutex_, never around a
  // libmosquitto call.
  Mutex subscribeMutex_;
  std::unordered_map<int, std::string> subscribing_ GUARDED_BY(subscribeMutex_);
  std::unordered_map<int, int> earlySubacks_ GUARDED_BY(subscribeMutex_);
  // Topics whose refusal has been said as a line; guarded by subscribeMutex_.
  std::unordered_set<std::string> refusalsSaid_ GUARDED_BY(subscribeMutex_);

  // Topics subscribed on this connection that have brought no message yet. unheardMutex_ is taken
  // alone or inside mutex_, never around a libmosquitto call; unheardCount_ mirrors the size so that
  // the message callback takes the lock only while some topic is unheard.
  Mutex unheardMutex_;
  std::unordered_set<std::string> unheard_ GUARDED_BY(unheardMutex_);
  std::atomic<size_t> unheardCount_{0};
  // Connection thread only (onConnected runs on it).
  int refetchMs_ = 0;
  std::chrono::steady_clock::time_point nextRefetch_;

  // Steady-clock nanoseconds: when the broker was last heard (callbacks on the connection thread, read
  // by it), and when it was last asked for an answer (connection thread only).
  std::atomic<int64_t> lastHeardNanos_{0};
  int64_t lastProbeNanos_ = 0;
  std::atomic<bool> silent_{false};
  // Set by the message callback after a large message; the connection thread trims the heap.
  std::atomic<bool> trimMemory_{false};

  std::atomic<bool> stop_{false};
  std::atomic<bool> refused_{false};
  std::atomic<bool> protocolRefused_{false};
  std::atomic<bool> refusalReported_{false};
  Mutex sleepMutex_;
  std::condition_variable sleepWake_;
  std::thread thread_;
};
