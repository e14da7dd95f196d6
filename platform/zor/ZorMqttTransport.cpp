#include "ZorMqttTransport.h"

#include <malloc.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ZorException.h"
#include "ZorLog.h"
#include "ZorNames.h"
#include "ZorTlsDiagnosis.h"
#include "ZorWireFormat.h"

namespace {
// libmosquitto refuses a shorter MQTT keep-alive; the watchdog below keeps a shorter setting.
constexpr int minMqttKeepAliveSeconds = 5;
constexpr int loopTimeoutMs = 100;
constexpr int firstBackoffMs = 100;
constexpr int maxBackoffMs = 5000;
// With several nodes the next one is likely up: the back-off stops growing earlier.
constexpr int maxListBackoffMs = 2000;
// A node that takes the TCP connection but does not answer the connect (a cluster node waiting for a
// new leader) is left for the next one after this long.
constexpr int connectAnswerMs = 5000;
constexpr int goodbyeTimeoutMs = 1000;
// Asking again for the retained message of a topic that has brought nothing since it was subscribed:
// first this long after connecting, then at doubling intervals up to the last.
constexpr int firstRefetchMs = 2000;
constexpr int maxRefetchMs = 32000;
// Enough unacknowledged messages to cover the round trip to the broker at full speed; few enough that
// libmosquitto's per-acknowledgement walk over its in-flight list stays short.
constexpr size_t windowSize = 256;
// After a message this large the freed buffers go back to the system, not only to the heap.
constexpr size_t trimAboveBytes = 1024 * 1024;
// Markers on a client topic: "alive N" (retained while connection N is up), "lost N" (retained, its
// last will), "stopped N" (not retained, before the marker is removed on purpose).
const char aliveWord[] = "alive";
const char lostWord[] = "lost";
const char stoppedWord[] = "stopped";
ZorPayload marker(const char* word, unsigned long session) {
  return ZorPayload::copyOf(std::string(word) + " " + std::to_string(session));
}
// What a marker says, and for which session (kAnySession when it names none).
ZorPublisherState readMarker(std::string_view text, unsigned long& session) {
  session = kAnySession;
  const size_t space = text.find(' ');
  const std::string_view word = text.substr(0, space);
  if (space != std::string_view::npos) {
    unsigned long n = 0;
    bool digits = space + 1 < text.size();
    for (char c : text.substr(space + 1)) {
      if (c < '0' || c > '9' || n > 429496729) {
        digits = false;
        break;
      }
      n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (digits) session = n;
  }
  if (word == stoppedWord) return ZorPublisherState::Stopped;
  if (text.empty() || word == lostWord) return ZorPublisherState::Lost;
  return ZorPublisherState::Alive;
}
// After a connect that the broker held without an answer for this long (a cluster that still holds the
// client's previous session), the next attempt, at once, uses a fresh client id. A cluster node that is
// up answers a connect in milliseconds; one that holds it, for the dead node's session, does so for
// seconds: after a lost connection to a cluster the plain client id gets this long before the fresh one
// is tried.
constexpr int heldConnectMs = 1000;
// Unsubscribed from to hear the broker answer: never subscribed, so the answer changes nothing.
const char probeTopic[] = "zor/v1/probe";

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}
}  // namespace

namespace {
// What the operator reads while connected: the node, the protocol, and where the node is in the list.
std::string connectedDescription(const ZorBrokerSettings& settings, size_t node, bool v5) {
  ZorBrokerSettings::Node plain = settings.nodes[node];
  plain.protocol = ZorBrokerSettings::Protocol::Auto;
  std::string text = plain.describe(settings.tls) + (v5 ? " (MQTT 5" : " (MQTT 3.1.1");
  if (settings.nodes.size() > 1) {
    text += ", node " + std::to_string(node + 1) + " of " + std::to_string(settings.nodes.size());
  }
  return text + ")";
}
}  // namespace

ZorMqttTransport::ZorMqttTransport(const ZorBrokerSettings& settings, std::string clientId)
    : settings_(withNodes(settings)),
      clientId_(std::move(clientId)),
      mqttClientId_(ZorNames::clientTopic(clientId_).substr(sizeof ZorNames::clientPrefix - 1)),
      description_(settings_.describe()),
      refusesV5_(settings_.nodes.size(), false) {
  for (size_t i = 0; i < settings_.nodes.size(); ++i) {
    connectedDescriptions_.push_back(connectedDescription(settings_, i, true));
    connectedDescriptions_.push_back(connectedDescription(settings_, i, false));
  }
  current_ = description_.c_str();
  initLibrary();
  mosq_ = mosquitto_new(mqttClientId_.c_str(), true, this);
  if (!mosq_) throw ZorException("cannot make an MQTT client for " + description_);
  try {
    configure(true, 0);
  } catch (...) {
    mosquitto_destroy(mosq_);
    throw;
  }
}

ZorMqttTransport::~ZorMqttTransport() {
  stop();
  mosquitto_destroy(mosq_);
}

ZorBrokerSettings ZorMqttTransport::withNodes(ZorBrokerSettings settings) {
  if (settings.nodes.empty()) settings.nodes.push_back({settings.host, settings.port, ZorBrokerSettings::Protocol::Auto});
  return settings;
}

void ZorMqttTransport::configure(bool v5, unsigned long session) {
  mosquitto_threaded_set(mosq_, true);
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
  // Messages are small and each one matters at once; Nagle's algorithm would hold one back until the
  // broker's delayed acknowledgement of the one before (tens of milliseconds).
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_callback_set(mosq_, &ZorMqttTransport::onConnectCallback);
  mosquitto_message_callback_set(mosq_, &ZorMqttTransport::onMessageCallback);
  mosquitto_publish_v5_callback_set(mosq_, &ZorMqttTransport::onPublishCallback);
  mosquitto_subscribe_v5_callback_set(mosq_, &ZorMqttTransport::onSubscribeCallback);
  mosquitto_unsubscribe_callback_set(mosq_, [](mosquitto*, void* self, int) {
    static_cast<ZorMqttTransport*>(self)->heard();
  });
  const std::string willTopic = ZorNames::clientTopic(clientId_);
  const ZorPayload will = marker(lostWord, session);
  if (mosquitto_will_set(mosq_, willTopic.c_str(), static_cast<int>(will.size()), will.data(), 1, true) !=
      MOSQ_ERR_SUCCESS) {
    throw ZorException("cannot set the last will for " + description_);
  }
  if (!settings_.username.empty()) {
    if (mosquitto_username_pw_set(mosq_, settings_.username.c_str(),
                                  settings_.hasPassword ? settings_.password.c_str() : nullptr) != MOSQ_ERR_SUCCESS) {
      throw ZorException("cannot use the broker credentials");
    }
  }
  if (settings_.tls) {
    auto opt = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    int rc = mosquitto_tls_set(mosq_, opt(settings_.tlsCaFile), opt(settings_.tlsCaPath), opt(settings_.tlsCertFile),
                               opt(settings_.tlsKeyFile), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) throw ZorException(std::string("TLS settings refused: ") + mosquitto_strerror(rc));
    mosquitto_tls_opts_set(mosq_, 1 /* verify the broker's certificate */, nullptr, nullptr);
    mosquitto_tls_insecure_set(mosq_, false);
  }
}

void ZorMqttTransport::start(ZorTransportSink& sink) {
  sink_ = &sink;
  thread_ = std::thread([this] { run(); });
}

void ZorMqttTransport::stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  {
    MutexLock lock(sleepMutex_);
    sleepWake_.notify_all();
  }
  thread_.join();
}

void ZorMqttTransport::run() {
  using Protocol = ZorBrokerSettings::Protocol;
  const size_t count = settings_.nodes.size();
  int backoffMs = firstBackoffMs;
  size_t node = 0;
  bool reportedOutage = false;
  bool everConnected = false;  // the first connection after an outage at start is no return
  // The escaped publisher id is the client id (access lists match it); after a connect that a cluster
  // held unanswered, the next attempt adds its session number, which the cluster has never seen.
  bool freshClientId = false;
  // Set once a connection that was up has ended: a reconnection to a cluster may meet a held connect.
  bool lostBefore = false;
  while (!stop_) {
    const ZorBrokerSettings::Node& at = settings_.nodes[node];
    const bool v5 = at.protocol == Protocol::V5 || (at.protocol == Protocol::Auto && !refusesV5_[node]);
    const unsigned long session = ++session_;
    const std::string clientId = freshClientId ? mqttClientId_ + "-" + std::to_string(session) : mqttClientId_;
    // No other thread calls libmosquitto now: they do so only while connected_, which is false, and
    // mutex_ ordered their last call before that.
    mosquitto_reinitialise(mosq_, clientId.c_str(), true, this);
    try {
      configure(v5, session);
    } catch (const ZorException& e) {
      ZorLog::line(clientId_ + " configure", e.what());
    }
    node_ = node;
    v5_ = v5;
    refused_ = false;
    protocolRefused_ = false;
    silent_ = false;
    heard();
    const auto attemptStart = std::chrono::steady_clock::now();
    int rc = mosquitto_connect_async(mosq_, at.host.c_str(), at.port,
                                     std::max(settings_.keepAliveSeconds, minMqttKeepAliveSeconds));
    const bool mayBeHeld = count > 1 && lostBefore && !freshClientId;
    const auto answerBy =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(mayBeHeld ? heldConnectMs : connectAnswerMs);
    bool wasUp = false;
    bool unanswered = false;
    if (rc == MOSQ_ERR_SUCCESS) {
      while (!stop_ && !refused_) {
        rc = mosquitto_loop(mosq_, loopTimeoutMs, 1);
        if (rc != MOSQ_ERR_SUCCESS) break;
        if (!wasUp && std::chrono::steady_clock::now() > answerBy) {
          MutexLock lock(mutex_);
          unanswered = !connected_;
          if (unanswered) break;
        }
        if (trimMemory_.exchange(false)) malloc_trim(0);
        if (!watchdog(wasUp)) break;
        if (wasUp) refetchUnheard();
        if (!wasUp) {
          MutexLock lock(mutex_);
          wasUp = connected_;
          if (wasUp) backoffMs = firstBackoffMs;
          if (wasUp && reportedOutage) {
            ZorLog::line(clientId_ + " link-back",
                         std::string("connected to broker ") + current_.load() + (everConnected ? " again" : ""));
            reportedOutage = false;
          }
          everConnected = everConnected || wasUp;
        }
      }
    }
    if (stop_) break;
    {
      MutexLock lock(mutex_);
      wasUp = connected_;
      connected_ = false;
      queue_.clear();
      MutexLock pendingLock(pendingMutex_);
      queued_ = 0;
    }
    {
      MutexLock lock(pendingMutex_);
      pending_.clear();
      earlyAcks_.clear();
      pendingChanged_.notify_all();
    }
    const bool held = !wasUp && !refused_ && !silent_ && rc != MOSQ_ERR_TLS &&
                      (unanswered || std::chrono::steady_clock::now() - attemptStart >=
                                         std::chrono::milliseconds(heldConnectMs));
    if (wasUp) {
      // The cluster holds the session of the connection just lost on its node, possibly a dead one;
      // the next connection comes under a client id it has never seen.
      freshClientId = count > 1;
      lostBefore = true;
    }
    if (held && !freshClientId && !stop_) {
      // A cluster that still holds this client id's previous session (on a node that died) holds the
      // connect until it lets go; a client id it has never seen gets through at once.
      freshClientId = true;
      ZorLog::line(clientId_ + " held", "broker " + at.describe(settings_.tls) +
                                            " held the connect without an answer; trying again at once as " +
                                            mqttClientId_ + "-" + std::to_string(session + 1));
      continue;
    }
    if (protocolRefused_ && v5 && at.protocol == Protocol::Auto) {
      // Learnt once per node; the next attempt, at once, speaks 3.1.1.
      refusesV5_[node] = true;
      ZorLog::line(clientId_ + " protocol", "broker " + at.describe(settings_.tls) + " does not take MQTT 5; using MQTT 3.1.1");
      continue;
    }
    std::string silence;
    if (silent_) {
      silence = "no answer for " + std::to_string(settings_.keepAliveSeconds * 3 / 2) +
                (settings_.keepAliveSeconds % 2 ? ".5" : "") + " s, 1.5 times ZOR_KEEPALIVE";
    }
    std::string tlsFailure;
    if (rc == MOSQ_ERR_TLS && !reportedOutage) tlsFailure = diagnoseTls(settings_, at.host, at.port);
    // A plain connect to a TLS listener is closed by the broker before it answers: say what it may be.
    std::string closedEarly;
    if (rc == MOSQ_ERR_CONN_LOST && !wasUp && !settings_.tls)
      closedEarly = "the broker closed the connection before it answered; if port " + std::to_string(at.port) +
                    " expects TLS, use mqtts://";
    const char* why = silent_ ? silence.c_str()
                      : refused_ ? "connection refused by the broker"
                      : unanswered ? "no answer to the connect"
                      : !tlsFailure.empty() ? tlsFailure.c_str()
                      : !closedEarly.empty() ? closedEarly.c_str()
                      : rc == MOSQ_ERR_ERRNO ? strerror(errno)
                                              : mosquitto_strerror(rc);
    if (wasUp) sink_->onLinkDown(std::string("broker connection lost (") + why + ")");
    if (!reportedOutage) {
      ZorLog::line(clientId_ + " link-lost", std::string(wasUp ? "lost the connection to" : "cannot reach") + " broker " +
                                    at.describe(settings_.tls) + " (" + why + "); retrying" +
                                    (count > 1 ? " with the other nodes in turn" : ""));
      reportedOutage = true;
    }
    // The next node of the list, in turn, after the back-off.
    node = (node + 1) % count;
    const auto wakeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(backoffMs);
    MutexLock lock(sleepMutex_);
    while (!stop_.load() && lock.waitUntil(sleepWake_, wakeAt)) {
    }
    backoffMs = std::min(backoffMs * 2, count > 1 ? maxListBackoffMs : maxBackoffMs);
  }
  shutDownConnection();
}

// Takes the liveness marker away on purpose (the will is only for a broken connection), then leaves.
// Watchers hear "stopped" first, not retained, so that they can tell a clean exit from a lost one.
void ZorMqttTransport::shutDownConnection() {
  {
    MutexLock lock(mutex_);
    if (!connected_) return;
    const std::string topic = ZorNames::clientTopic(clientId_);
    publishLocked(topic, marker(stoppedWord, session_), false);
    publishLocked(topic, nullptr);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(goodbyeTimeoutMs);
  for (;;) {
    {
      MutexLock lock(pendingMutex_);
      if (pending_.empty() && queued_ == 0) break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    if (mosquitto_loop(mosq_, 20, 1) != MOSQ_ERR_SUCCESS) break;
  }
  {
    MutexLock lock(mutex_);
    connected_ = false;
    mosquitto_disconnect(mosq_);
  }
  while (std::chrono::steady_clock::now() < deadline) {
    if (mosquitto_loop(mosq_, 20, 1) != MOSQ_ERR_SUCCESS) break;
  }
}

void ZorMqttTransport::onConnectCallback(mosquitto*, void* self, int rc) {
  auto* t = static_cast<ZorMqttTransport*>(self);
  // A broker that speaks only 3.1.1 answers an MQTT 5 connect with "unsupported protocol version"
  // (its 3.1.1 code is 1); the connection thread then tries 3.1.1 on the same node.
  if (t->v5_ && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
    t->protocolRefused_ = true;
    t->refused_ = true;
    return;
  }
  if (rc != 0) {
    // Said once until a connection succeeds; the retries go on quietly.
    if (!t->refusalReported_.exchange(true)) {
      ZorLog::line(t->clientId_ + " refused", "broker " + t->settings_.nodes[t->node_].describe(t->settings_.tls) +
                                  " refused the connection: " + mosquitto_reason_string(rc));
    }
    t->refused_ = true;
    return;
  }
  t->refusalReported_ = false;
  t->heard();
  t->onConnected();
}

void ZorMqttTransport::forgetUnheard(const std::string& topic) {
  MutexLock lock(unheardMutex_);
  unheard_.erase(topic);
  unheardCount_ = unheard_.size();
}

void ZorMqttTransport::onConnected() {
  {
    // Every topic is subscribed again below and counts as unheard from then on.
    MutexLock lock(unheardMutex_);
    unheard_.clear();
    unheardCount_ = 0;
  }
  {
    // Message ids start again on a fresh client state.
    MutexLock lock(subscribeMutex_);
    subscribing_.clear();
    earlySubacks_.clear();
  }
  refetchMs_ = firstRefetchMs;
  nextRefetch_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(firstRefetchMs);
  current_ = connectedDescriptions_[2 * node_ + (v5_ ? 0 : 1)].c_str();
  // The factory hears of the link before any message that the subscriptions below bring.
  sink_->onLinkUp();
  MutexLock lock(mutex_);
  connected_ = true;
  ++connections_;
  for (auto& [publication, refs] : dataTopics_) subscribeLocked(ZorNames::dataTopic(publication), true);
  for (auto& [id, refs] : clientTopics_) subscribeLocked(ZorNames::clientTopic(id), false);
  // A publisher's own marker too, without "no local": the late will of an earlier connection of this
  // client must be seen, to put the marker back. Nobody judges a client without publications by it.
  if (!retained_.empty()) subscribeLocked(ZorNames::clientTopic(clientId_), false);
  for (const std::string& publication : removedWhileDown_) publishLocked(ZorNames::dataTopic(publication), nullptr);
  removedWhileDown_.clear();
  for (auto& [publication, payload] : retained_) publishLocked(ZorNames::dataTopic(publication), payload);
  // The marker last (the window keeps the order): a subscriber that sees this publisher alive again
  // already has its latest values, so it never takes a value cached from before the outage for the
  // current one.
  publishLocked(ZorNames::clientTopic(clientId_), marker(aliveWord, session_));
  connectedChanged_.notify_all();
}

void ZorMqttTransport::ownMarkerSeen(ZorPublisherState state, unsigned long session) {
  // A clean stop removes the marker itself; the marker of this very connection comes back as sent.
  if (state == ZorPublisherState::Alive || stop_) return;
  const unsigned long current = session_;
  // This connection's own will or stop: the connection is ending, and the next one says alive.
  if (session == current) return;
  MutexLock lock(mutex_);
  if (!connected_) return;
  ZorLog::line(clientId_ + " marker", "the liveness marker of " + clientId_ + " was " +
                                         (session != kAnySession && session < current
                                              ? "removed by the last will of an earlier connection"
                                              : "removed") +
                                         "; published again");
  publishLocked(ZorNames::clientTopic(clientId_), marker(aliveWord, current));
}

void ZorMqttTransport::heard() { lastHeardNanos_ = nowNanos(); }

bool ZorMqttTransport::watchdog(bool connected) {
  const int64_t keepAlive = int64_t{settings_.keepAliveSeconds} * 1000000000;
  const int64_t quiet = nowNanos() - lastHeardNanos_.load();
  if (quiet > keepAlive * 3 / 2) {
    // Frozen or cut off: libmosquitto alone would wait for a second keep-alive.
    silent_ = true;
    return false;
  }
  if (connected && quiet >= keepAlive / 2 && lastProbeNanos_ < lastHeardNanos_.load()) {
    lastProbeNanos_ = nowNanos();
    MutexLock lock(mutex_);
    if (connected_) mosquitto_unsubscribe(mosq_, nullptr, probeTopic);
  }
  return true;
}

void ZorMqttTransport::onMessageCallback(mosquitto*, void* self, const mosquitto_message* m) {
  auto* t = static_cast<ZorMqttTransport*>(self);
  t->heard();
  if (!m->topic) return;
  if (t->unheardCount_ > 0) {
    MutexLock lock(t->unheardMutex_);
    if (t->unheard_.erase(m->topic) > 0) t->unheardCount_ = t->unheard_.size();
  }
  const size_t dataLen = sizeof ZorNames::dataPrefix - 1;
  const size_t clientLen = sizeof ZorNames::clientPrefix - 1;
  if (std::strncmp(m->topic, ZorNames::dataPrefix, dataLen) == 0) {
    if (static_cast<size_t>(m->payloadlen) > t->settings_.maxMessageBytes) {
      // Not copied, not decoded; libmosquitto frees its buffer after this call, and the connection
      // thread then hands the memory back to the system.
      t->trimMemory_ = true;
      t->sink_->onDropped(m->topic + dataLen, std::to_string(m->payloadlen) + " bytes, over the limit of " +
                                                  std::to_string(t->settings_.maxMessageBytes) +
                                                  " (ZOR_MAX_MESSAGE_BYTES)");
      return;
    }
    if (static_cast<size_t>(m->payloadlen) >= trimAboveBytes) t->trimMemory_ = true;
    // Without MQTT 5's "no local" the broker sends our own messages back; the factory has them already.
    if (!t->v5_ && m->payloadlen > 0 &&
        ZorWireFormat::isFrom(m->payload, static_cast<size_t>(m->payloadlen), t->clientId_)) {
      return;
    }
    ZorPayload payload;
    if (m->payloadlen > 0) payload = ZorPayload::copyOf(m->payload, static_cast<size_t>(m->payloadlen));
    t->sink_->onData(m->topic + dataLen, std::move(payload), !m->retain);
  } else if (std::strncmp(m->topic, ZorNames::clientPrefix, clientLen) == 0) {
    unsigned long session = kAnySession;
    const ZorPublisherState state = readMarker(
        std::string_view(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)), session);
    std::string id;
    if (!ZorNames::publisherIdOfClientTopic(m->topic + clientLen, id)) return;
    if (id == t->clientId_) {
      t->ownMarkerSeen(state, session);
    } else {
      t->sink_->onPublisherState(id, state, session);
    }
  }
}

void ZorMqttTransport::onPublishCallback(mosquitto*, void* self, int mid, int reasonCode, const mosquitto_property*) {
  auto* t = static_cast<ZorMqttTransport*>(self);
  t->heard();
  bool more;
  std::string refusedTopic;
  {
    MutexLock lock(t->pendingMutex_);
    auto it = t->pending_.find(mid);
    if (it == t->pending_.end()) {
      t->earlyAcks_.emplace(mid, reasonCode);
    } else {
      if (reasonCode >= 0x80) refusedTopic = std::move(it->second);
      t->pending_.erase(it);
    }
    more = t->queued_ > 0;
    // Told before flush() can return, so that a refusal is known to whoever flushed.
    if (!refusedTopic.empty()) t->refusedPublish(refusedTopic, reasonCode);
    if (t->pending_.empty() && !more) t->pendingChanged_.notify_all();
  }
  if (!more) return;
  // libmosquitto allows publishing from its callbacks, and holds no lock here that a thread holding
  // mutex_ could wait for.
  MutexLock lock(t->mutex_);
  if (t->connected_) t->drainLocked();
}

void ZorMqttTransport::onSubscribeCallback(mosquitto*, void* self, int mid, int count, const int* granted,
                                           const mosquitto_property*) {
  auto* t = static_cast<ZorMqttTransport*>(self);
  t->heard();
  const int code = count > 0 && granted ? granted[0] : 0;
  std::string topic;
  {
    MutexLock lock(t->subscribeMutex_);
    auto it = t->subscribing_.find(mid);
    if (it == t->subscribing_.end()) {
      t->earlySubacks_.emplace(mid, code);
      return;
    }
    topic = std::move(it->second);
    t->subscribing_.erase(it);
  }
  if (code >= 0x80) t->refusedSubscribe(topic, code);
}

std::string ZorMqttTransport::reasonText(int reasonCode) const {
  // MQTT 3.1.1 has one refusal code (0x80) and no text for it.
  if (!v5_) return "refused";
  std::string text = mosquitto_reason_string(reasonCode);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

void ZorMqttTransport::refusedPublish(const std::string& topic, int reasonCode) {
  const size_t dataLen = sizeof ZorNames::dataPrefix - 1;
  const std::string reason = reasonText(reasonCode);
  if (topic.compare(0, dataLen, ZorNames::dataPrefix) == 0) {
    // The factory says it, once per publication, and tells the publication's error handler.
    sink_->onPublishRefused(topic.substr(dataLen), reason);
    return;
  }
  MutexLock lock(subscribeMutex_);
  if (refusalsSaid_.insert("publish " + topic).second) {
    ZorLog::line(clientId_ + " refused-publish", "the broker refused a message on " + topic + ": " + reason);
  }
}

void ZorMqttTransport::refusedSubscribe(const std::string& topic, int reasonCode) {
  const std::string reason = reasonText(reasonCode);
  {
    MutexLock lock(subscribeMutex_);
    if (refusalsSaid_.insert("subscribe " + topic).second) {
      ZorLog::line(clientId_ + " refused-subscribe", "the broker refused the subscription to " + topic + ": " + reason);
    }
  }
  const size_t dataLen = sizeof ZorNames::dataPrefix - 1;
  if (topic.compare(0, dataLen, ZorNames::dataPrefix) == 0) sink_->onSubscribeRefused(topic.substr(dataLen), reason);
}

void ZorMqttTransport::publishLocked(std::string topic, ZorPayload payload, bool retain) {
  {
    MutexLock lock(pendingMutex_);
    if (queue_.empty() && pending_.size() < windowSize) {
      lock.unlock();
      sendNowLocked(topic, payload, retain);
      return;
    }
    // Counted under pendingMutex_, so that an acknowledgement making room after the check above sees
    // it and comes for it.
    ++queued_;
  }
  queue_.push_back({std::move(topic), std::move(payload), retain});
}

void ZorMqttTransport::drainLocked() {
  while (!queue_.empty()) {
    {
      MutexLock lock(pendingMutex_);
      if (pending_.size() >= windowSize) return;
      --queued_;
    }
    Outgoing next = std::move(queue_.front());
    queue_.pop_front();
    sendNowLocked(next.topic, next.payload, next.retain);
  }
}

void ZorMqttTransport::sendNowLocked(const std::string& topic, const ZorPayload& payload, bool retain) {
  int mid = 0;
  int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
  if (rc != MOSQ_ERR_SUCCESS) {
    // A lost connection is repaired by republishing on reconnect; anything else is worth a line.
    if (rc != MOSQ_ERR_NO_CONN && rc != MOSQ_ERR_CONN_LOST) {
      ZorLog::line(clientId_ + " publish", "cannot publish on " + topic + ": " + mosquitto_strerror(rc));
    }
    return;
  }
  MutexLock lock(pendingMutex_);
  auto early = earlyAcks_.find(mid);
  if (early == earlyAcks_.end()) {
    pending_.emplace(mid, topic);
    return;
  }
  if (early->second >= 0x80) refusedPublish(topic, early->second);
  earlyAcks_.erase(early);
}

void ZorMqttTransport::refetchUnheard() {
  const auto now = std::chrono::steady_clock::now();
  if (now < nextRefetch_) return;
  refetchMs_ = std::min(refetchMs_ * 2, maxRefetchMs);
  nextRefetch_ = now + std::chrono::milliseconds(refetchMs_);
  if (unheardCount_ == 0) return;
  std::vector<std::string> topics;
  {
    MutexLock lock(unheardMutex_);
    topics.assign(unheard_.begin(), unheard_.end());
  }
  MutexLock lock(mutex_);
  if (!connected_) return;
  const size_t dataLen = sizeof ZorNames::dataPrefix - 1;
  for (const std::string& topic : topics) {
    // Subscribing again makes the broker hand out the topic's retained message, if it has one now.
    const bool data = topic.compare(0, dataLen, ZorNames::dataPrefix) == 0;
    const bool wanted = data ? dataTopics_.count(topic.substr(dataLen)) > 0 : true;
    if (wanted) subscribeLocked(topic, data);
  }
}

void ZorMqttTransport::subscribeLocked(const std::string& topic, bool noLocal) {
  {
    MutexLock lock(unheardMutex_);
    unheard_.insert(topic);
    unheardCount_ = unheard_.size();
  }
  int mid = 0;
  int rc;
  if (v5_) {
    rc = mosquitto_subscribe_v5(mosq_, &mid, topic.c_str(), 1, noLocal ? MQTT_SUB_OPT_NO_LOCAL : 0, nullptr);
  } else {
    // QoS 1 also for the watch of an own publication, although every own message then comes back
    // needing an acknowledgement: at QoS 0 a three-node nats-server cluster now and then failed to hand
    // the publisher's messages to the other subscribers.
    rc = mosquitto_subscribe(mosq_, &mid, topic.c_str(), 1);
  }
  if (rc != MOSQ_ERR_SUCCESS) return;
  int refusal = 0;
  {
    MutexLock lock(subscribeMutex_);
    auto early = earlySubacks_.find(mid);
    if (early == earlySubacks_.end()) {
      subscribing_.emplace(mid, topic);
    } else {
      refusal = early->second;
      earlySubacks_.erase(early);
    }
  }
  if (refusal >= 0x80) refusedSubscribe(topic, refusal);
}

void ZorMqttTransport::subscribeData(const std::string& publication) {
  MutexLock lock(mutex_);
  if (++dataTopics_[publication] == 1 && connected_) subscribeLocked(ZorNames::dataTopic(publication), true);
}

void ZorMqttTransport::unsubscribeData(const std::string& publication) {
  MutexLock lock(mutex_);
  auto it = dataTopics_.find(publication);
  if (it == dataTopics_.end() || --it->second > 0) return;
  dataTopics_.erase(it);
  forgetUnheard(ZorNames::dataTopic(publication));
  if (connected_) mosquitto_unsubscribe(mosq_, nullptr, ZorNames::dataTopic(publication).c_str());
}

void ZorMqttTransport::watchPublisher(const std::string& id) {
  MutexLock lock(mutex_);
  if (++clientTopics_[id] == 1 && connected_) subscribeLocked(ZorNames::clientTopic(id), false);
}

void ZorMqttTransport::unwatchPublisher(const std::string& id) {
  MutexLock lock(mutex_);
  auto it = clientTopics_.find(id);
  if (it == clientTopics_.end() || --it->second > 0) return;
  clientTopics_.erase(it);
  forgetUnheard(ZorNames::clientTopic(id));
  if (connected_) mosquitto_unsubscribe(mosq_, nullptr, ZorNames::clientTopic(id).c_str());
}

void ZorMqttTransport::publishRetained(const std::string& publication, ZorPayload payload) {
  MutexLock lock(mutex_);
  removedWhileDown_.erase(publication);
  if (connected_ && retained_.empty()) subscribeLocked(ZorNames::clientTopic(clientId_), false);
  if (connected_) publishLocked(ZorNames::dataTopic(publication), payload);
  retained_[publication] = std::move(payload);
}

void ZorMqttTransport::removeRetained(const std::string& publication) {
  MutexLock lock(mutex_);
  retained_.erase(publication);
  if (connected_) {
    publishLocked(ZorNames::dataTopic(publication), nullptr);
  } else {
    removedWhileDown_.insert(publication);
  }
}

void ZorMqttTransport::refetch(const std::string& publication) {
  MutexLock lock(mutex_);
  // Subscribing again makes the broker hand out the topic's retained message.
  if (connected_ && dataTopics_.count(publication) > 0) subscribeLocked(ZorNames::dataTopic(publication), true);
}

bool ZorMqttTransport::waitConnected(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  MutexLock lock(mutex_);
  while (!connected_) {
    if (!lock.waitUntil(connectedChanged_, deadline) && !connected_) return false;
  }
  return true;
}

bool ZorMqttTransport::flush(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  {
    MutexLock lock(mutex_);
    while (!connected_) {
      if (!lock.waitUntil(connectedChanged_, deadline) && !connected_) return false;
    }
  }
  MutexLock lock(pendingMutex_);
  while (!pending_.empty() || queued_ != 0) {
    if (!lock.waitUntil(pendingChanged_, deadline) && (!pending_.empty() || queued_ != 0)) return false;
  }
  return true;
}
