#include "ZorFactoryImpl.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <string_view>
#include <vector>

#include "ZorInprocTransport.h"
#include "ZorLog.h"
#include "ZorMqttTransport.h"
#include "ZorNames.h"
#include "ZorPublicationImpl.h"
#include "ZorSubscriptionImpl.h"
#include "ZorWireFormat.h"

namespace {
constexpr size_t largeMessageBytes = 256 * 1024;
// FNV-1a over the message's bytes.
uint64_t payloadHash(const ZorPayload& payload) {
  uint64_t h = 1469598103934665603ull;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(payload.data());
  for (size_t i = 0; i < payload.size(); ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::unique_ptr<ZorTransport> makeTransport(const ZorBrokerSettings& settings, const std::string& publisherId) {
  if (settings.kind == ZorBrokerSettings::Kind::Inproc) {
    return std::make_unique<ZorInprocTransport>(settings.inprocBus, publisherId);
  }
  return std::make_unique<ZorMqttTransport>(settings, publisherId);
}
}  // namespace

ZorFactoryImpl::ZorFactoryImpl(const char* publisherName, const ZorBrokerSettings& settings)
    : publisherName_(publisherName ? publisherName : ""),
      publisherId_(ZorNames::makePublisherId(publisherName)),
      transport_(makeTransport(settings, publisherId_)),
      dispatcher_(std::make_unique<ZorDispatcher>([this](ZorEvent& e) { handle(e); }, settings.deliveryQueueBytes)),
      refetchMs_(settings.kind == ZorBrokerSettings::Kind::Inproc ? 0 : settings.refetchSeconds * 1000),
      liveness_(*transport_, publisherId_) {
  transport_->start(*this);
  // Looked at twice per interval: a publication is asked for again 1 to 1.5 intervals after it fell quiet.
  if (refetchMs_ > 0) dispatcher_->postAfter(refetchMs_ / 2, ZorEvent(ZorEvent::Kind::RefetchQuiet));
}

ZorFactoryImpl::~ZorFactoryImpl() {
  std::unordered_map<ZorSubscription*, std::shared_ptr<ZorSubscriptionImpl>> subscriptions;
  std::unordered_map<ZorPublication*, std::shared_ptr<ZorPublicationImpl>> publications;
  {
    MutexLock lock(mutex_);
    subscriptions.swap(subscriptions_);
    publications.swap(publications_);
  }
  for (auto& [key, s] : subscriptions) s->guard.close(dispatcher_->threadId());
  for (auto& [key, p] : publications) p->guard.close(dispatcher_->threadId());
  // Events still queued are handled (no listener is called any more) while the transport can still
  // take their subscribe and unsubscribe calls; what the transport reports after that is dropped.
  dispatcher_->stop();
  // The publications' values stay retained; subscribers elsewhere see this publisher go away.
  transport_->stop();
  // A program that ends after this still shows the lines of its end, unless nobody reads them.
  ZorLog::drainDefault(std::chrono::milliseconds(500));
}

ZorSubscription* ZorFactoryImpl::createSubscription(const char* publication, ZorSubscriptionListener* listener) {
  ZorNames::checkPublicationName(publication);
  if (!listener) throw ZorException(std::string("no listener for the subscription to '") + publication + "'");
  auto s = std::make_shared<ZorSubscriptionImpl>(*this, publication, listener);
  {
    MutexLock lock(mutex_);
    subscriptions_.emplace(s.get(), s);
  }
  // Before the event: a publish that misses this count is already in the publication's latest message,
  // which addSubscription picks up.
  ++subscriptionCount_;
  ZorEvent e(ZorEvent::Kind::AddSubscription);
  e.subscription = s;
  post(std::move(e));
  return s.get();
}

void ZorFactoryImpl::destroySubscription(ZorSubscription* subscription) {
  std::shared_ptr<ZorSubscriptionImpl> s;
  {
    MutexLock lock(mutex_);
    auto it = subscriptions_.find(subscription);
    if (it == subscriptions_.end()) return;
    s = std::move(it->second);
    subscriptions_.erase(it);
  }
  --subscriptionCount_;
  s->guard.close(dispatcher_->threadId());
  ZorEvent e(ZorEvent::Kind::RemoveSubscription);
  e.subscription = std::move(s);
  post(std::move(e));
}

ZorPublication* ZorFactoryImpl::createPublication(const char* publication, ZorPublicationErrorHandler* handler) {
  ZorNames::checkPublicationName(publication);
  auto p = std::make_shared<ZorPublicationImpl>(*this, publication, handler);
  {
    MutexLock lock(mutex_);
    if (!publicationNames_.insert(publication).second) {
      throw ZorException(std::string("publication '") + publication + "' is already published by this publisher");
    }
    publications_.emplace(p.get(), p);
  }
  ZorEvent e(ZorEvent::Kind::AddPublication);
  e.publication = p;
  post(std::move(e));
  // Listening before announcing lets the retained message of an earlier publisher of the name reach
  // us, so that we, the later one, can report the clash.
  transport_->subscribeData(p->publication);
  p->announce();
  return p.get();
}

void ZorFactoryImpl::destroyPublication(ZorPublication* publication) {
  std::shared_ptr<ZorPublicationImpl> p;
  {
    MutexLock lock(mutex_);
    auto it = publications_.find(publication);
    if (it == publications_.end()) return;
    p = std::move(it->second);
    publications_.erase(it);
    publicationNames_.erase(p->publication);
  }
  p->guard.close(dispatcher_->threadId());
  send(p->publication, nullptr);
  transport_->unsubscribeData(p->publication);
  ZorEvent e(ZorEvent::Kind::RemovePublication);
  e.publication = std::move(p);
  post(std::move(e));
}

ZorData* ZorFactoryImpl::createData() { return new ZorData(); }

bool ZorFactoryImpl::waitConnected(int timeoutMs) { return transport_->waitConnected(timeoutMs); }
bool ZorFactoryImpl::flush(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!transport_->flush(timeoutMs)) return false;
  // What the broker answered (a refusal) has reached the error handlers before this returns; not from
  // the delivery thread itself, which would wait for its own queue.
  if (std::this_thread::get_id() == dispatcher_->threadId()) return true;
  ZorEvent e(ZorEvent::Kind::Barrier);
  e.done = std::make_shared<std::promise<void>>();
  std::future<void> handled = e.done->get_future();
  post(std::move(e));
  return handled.wait_until(deadline) == std::future_status::ready;
}

void ZorFactoryImpl::send(const std::string& publication, ZorPayload payload) {
  if (payload) {
    transport_->publishRetained(publication, payload);
  } else {
    transport_->removeRetained(publication);
  }
  if (!transport_->deliversOwnMessages() && subscriptionCount_.load() > 0) {
    post(ZorEvent(ZorEvent::Kind::OwnData, publication, std::move(payload)));
  }
}

// ---- transport side: only queue events ----

void ZorFactoryImpl::onData(const std::string& publication, ZorPayload payload, bool live) {
  ZorEvent e(ZorEvent::Kind::Data, publication, std::move(payload));
  e.live = live;
  post(std::move(e));
}
void ZorFactoryImpl::onDropped(const std::string& publication, const std::string& why) {
  ZorEvent e(ZorEvent::Kind::Dropped, publication);
  e.text = why;
  post(std::move(e));
}
void ZorFactoryImpl::onPublishRefused(const std::string& publication, const std::string& reason) {
  ZorEvent e(ZorEvent::Kind::Refused, publication);
  e.text = reason;
  post(std::move(e));
}
void ZorFactoryImpl::onSubscribeRefused(const std::string& publication, const std::string& reason) {
  ZorEvent e(ZorEvent::Kind::Dropped, publication);
  e.text = reason;
  e.live = true;  // no line of the factory's: the transport has said it
  post(std::move(e));
}
void ZorFactoryImpl::onPublisherState(const std::string& publisherId, ZorPublisherState state,
                                      unsigned long session) {
  ZorEvent e(ZorEvent::Kind::PublisherState, publisherId);
  e.state = state;
  e.session = session;
  post(std::move(e));
}
void ZorFactoryImpl::onLinkUp() { post(ZorEvent(ZorEvent::Kind::LinkUp)); }
void ZorFactoryImpl::onLinkDown(const std::string& reason) { post(ZorEvent(ZorEvent::Kind::LinkDown, reason)); }

// ---- delivery thread ----

void ZorFactoryImpl::handle(ZorEvent& e) {
  switch (e.kind) {
    case ZorEvent::Kind::Data:
      handleData(e.name, e.payload, false, e.live);
      break;
    case ZorEvent::Kind::OwnData:
      handleData(e.name, e.payload, true, true);
      break;
    case ZorEvent::Kind::Dropped: {
      auto it = states_.find(e.name);
      if (it == states_.end()) break;
      if (e.live) {
        // A refused subscription: the subscriptions here will get nothing (the transport has said it).
        reportDropped(it->second, e.name, "", "subscription to '" + e.name + "' refused by the broker: " + e.text);
        break;
      }
      reportDropped(it->second, e.name, "dropped a message of publication '" + e.name + "': " + e.text,
                    "message of publication '" + e.name + "' dropped: " + e.text);
      // Whatever sent it took our publication's retained place.
      if (it->second.own) it->second.own->restoreRetained();
      break;
    }
    case ZorEvent::Kind::PublisherState:
      handlePublisherState(e.name, e.state, e.session);
      break;
    case ZorEvent::Kind::JudgeWriter: {
      auto it = states_.find(e.name);
      if (it != states_.end()) judgeHeld(it->second, e.text, true);
      break;
    }
    case ZorEvent::Kind::Refused:
      handleRefused(e.name, e.text);
      break;
    case ZorEvent::Kind::RefetchQuiet:
      refetchQuiet();
      dispatcher_->postAfter(refetchMs_ / 2, ZorEvent(ZorEvent::Kind::RefetchQuiet));
      break;
    case ZorEvent::Kind::Barrier:
      if (e.done) e.done->set_value();
      break;
    case ZorEvent::Kind::LinkUp:
      linkUp_ = true;
      for (auto& [name, state] : states_) refresh(state);
      break;
    case ZorEvent::Kind::LinkDown:
      linkUp_ = false;
      linkDownReason_ = e.name;
      liveness_.forgetAlive();
      for (auto& [name, state] : states_) refresh(state);
      break;
    case ZorEvent::Kind::AddSubscription:
      addSubscription(e.subscription);
      break;
    case ZorEvent::Kind::RemoveSubscription:
      removeSubscription(e.subscription);
      break;
    case ZorEvent::Kind::Resend: {
      auto it = states_.find(e.subscription->publication);
      if (it != states_.end() && it->second.payload) deliver(*e.subscription, it->second.payload, false);
      break;
    }
    case ZorEvent::Kind::AddPublication:
      // The transport subscription for it is made and released by create/destroyPublication.
      states_[e.publication->publication].own = e.publication;
      break;
    case ZorEvent::Kind::Skipped:
      break;
    case ZorEvent::Kind::RemovePublication: {
      auto it = states_.find(e.publication->publication);
      if (it != states_.end() && it->second.own == e.publication) {
        it->second.own.reset();
        if (!it->second.rival.empty()) liveness_.unwatch(it->second.rival);
        it->second.rival.clear();
        dropIfUnused(e.publication->publication);
      }
      break;
    }
  }
}

void ZorFactoryImpl::addSubscription(const std::shared_ptr<ZorSubscriptionImpl>& s) {
  if (!s->guard.isOpen()) return;  // destroyed before it was added
  PubState& state = states_[s->publication];
  state.subscriptions.push_back(s);
  if (!state.subscribed) {
    transport_->subscribeData(s->publication);
    state.subscribed = true;
  }
  if (state.own && (state.publishers.latest.empty() || state.publishers.latest == publisherId_)) {
    // Own messages sent while nobody here listened were not fed to this thread.
    if (ZorPayload latest = state.own->latestMessage()) {
      state.payload = latest;
      state.hadPublication = true;
      liveness_.setPublisher(state.publishers, publisherId_);
    }
  }
  if (!state.payload) return;
  if (isConnected(state)) notifyConnection(*s, true, "");
  deliver(*s, state.payload, false);
}

void ZorFactoryImpl::removeSubscription(const std::shared_ptr<ZorSubscriptionImpl>& s) {
  auto it = states_.find(s->publication);
  if (it == states_.end()) return;
  auto& list = it->second.subscriptions;
  for (auto i = list.begin(); i != list.end(); ++i) {
    if (*i == s) {
      list.erase(i);
      break;
    }
  }
  dropIfUnused(s->publication);
}

void ZorFactoryImpl::dropIfUnused(const std::string& publication) {
  auto it = states_.find(publication);
  if (it == states_.end() || !it->second.subscriptions.empty()) return;
  if (it->second.subscribed) {
    transport_->unsubscribeData(publication);
    it->second.subscribed = false;
  }
  if (it->second.own) return;
  liveness_.clearPublishers(it->second.publishers);
  states_.erase(it);
}

void ZorFactoryImpl::handleData(const std::string& publication, const ZorPayload& payload, bool own, bool live) {
  auto it = states_.find(publication);
  if (it == states_.end()) return;
  PubState& state = it->second;
  state.heard = std::chrono::steady_clock::now();
  if (!payload) {
    if (!state.payload && state.publishers.latest.empty()) return;
    state.payload.reset();
    liveness_.clearPublishers(state.publishers);
    refresh(state);
    return;
  }
  if (own && state.subscriptions.empty()) {
    // Our own, well-formed message and nobody here to tell: just remember it.
    state.held.reset();
    state.heldWriter.clear();
    state.payload = payload;
    state.hadPublication = true;
    liveness_.setPublisher(state.publishers, publisherId_);
    return;
  }
  int64_t epoch = 0;
  std::string error;
  if (!ZorWireFormat::decode(payload.data(), payload.size(), scratch_, epoch, error)) {
    reportDropped(state, publication, "dropped a malformed message of publication '" + publication + "': " + error,
                  "malformed message of publication '" + publication + "' dropped: " + error);
    // Whatever wrote these bytes took our publication's retained place: new subscribers would get them
    // instead of our value.
    if (state.own) state.own->restoreRetained();
    return;
  }
  if (!state.own && state.payload) {
    // A copy the subscriptions have already had (a retained copy on subscribing or asked for again, or
    // a QoS 1 delivery made twice) is not handed out again.
    bool settled = true;
    const bool connected = isConnected(state);
    for (const auto& s : state.subscriptions) settled = settled && s->connectedNotified == connected;
    const uint64_t hash = payloadHash(payload);
    const uint64_t lastHash = state.recent[(state.recentNext + state.recent.size() - 1) % state.recent.size()];
    // A copy of an earlier message counts as one only while the latest holds a value: after "invalid"
    // or "no value", the same value again is news.
    const signed char latestQuality = static_cast<signed char>(state.payload.data()[2]);
    const bool seen = hash == lastHash ||
                      (latestQuality > ZorQuality::Bad &&
                       std::find(state.recent.begin(), state.recent.end(), hash) != state.recent.end());
    if (seen && settled) return;
    // Older than the value they have: a retained copy the store had not brought up to date.
    if (!live && scratch_.getTimestamp().getAsNanos() < state.payloadTime) return;
  }
  // A view into scratch_, valid until the next decode; copied only where it is kept.
  const std::string_view sender = scratch_.getPublisher();
  if (state.own && sender != publisherId_) {
    if (state.rival != sender) {
      if (!state.rival.empty()) liveness_.unwatch(state.rival);
      state.rival = sender;
      liveness_.watch(state.rival);
    }
    checkRival(state);
    if (live && !liveness_.isAlive(state.rival)) {
      // Sent now by a client not (yet) known as a live publisher: a second publisher whose marker
      // is still on its way, one that has just come back (its values go before its marker), or a
      // forgery. Judged once its liveness is known; meanwhile nobody here takes it for ours.
      const bool waiting = state.heldWriter == state.rival;
      state.heldWriter = state.rival;
      state.held = payload;
      if (!waiting) {
        ZorEvent e(ZorEvent::Kind::JudgeWriter, publication);
        e.text = state.rival;
        dispatcher_->postAfter(writerGraceMs, std::move(e));
      }
      return;
    }
    // A message of a publisher known to be gone must not stand for ours.
    if (liveness_.isGone(state.rival)) state.own->restoreRetained();
  }
  // Anything newer than a held message makes it old news.
  state.held.reset();
  state.heldWriter.clear();
  accept(state, payload, std::string(sender), true);
}

void ZorFactoryImpl::accept(PubState& state, const ZorPayload& payload, const std::string& sender,
                            bool alreadyDecoded) {
  state.payload = payload;
  state.recent[state.recentNext++ % state.recent.size()] = payloadHash(payload);
  // The "no value yet" message carries the time of its making, not of a value: values that follow it
  // may well be older.
  const bool noValue = payload.size() > 2 && static_cast<signed char>(payload.data()[2]) == ZorQuality::NoValue;
  state.payloadTime = noValue ? INT64_MIN : ZorWireFormat::timestampOf(payload.data(), payload.size());
  state.hadPublication = true;
  if (state.publishers.latest != sender) liveness_.setPublisher(state.publishers, sender);
  const bool connected = isConnected(state);
  const std::string reason = connected ? "" : disconnectReason(state);
  bool first = alreadyDecoded;
  for (size_t i = 0; i < state.subscriptions.size(); ++i) {
    ZorSubscriptionImpl& s = *state.subscriptions[i];
    if (s.connectedNotified != connected) notifyConnection(s, connected, reason);
    deliver(s, payload, first);
    first = false;
  }
  // The decoded fields of a large message would otherwise stay allocated until a larger one comes.
  if (payload.size() >= largeMessageBytes) scratch_ = ZorData();
}

void ZorFactoryImpl::judgeHeld(PubState& state, const std::string& writer, bool graceOver) {
  if (!state.own || state.heldWriter != writer) return;
  if (liveness_.isAlive(writer)) {
    // A live rival: reported (by checkRival), and its value stands.
    ZorPayload held = std::move(state.held);
    state.held.reset();
    state.heldWriter.clear();
    accept(state, held, writer, false);
    return;
  }
  if (!graceOver && !liveness_.isGone(writer)) return;
  state.held.reset();
  state.heldWriter.clear();
  state.own->restoreRetained();
  reportForged(state, writer);
}

void ZorFactoryImpl::handlePublisherState(const std::string& id, ZorPublisherState reported,
                                          unsigned long session) {
  if (!liveness_.apply(id, reported, session)) return;
  const bool alive = reported == ZorPublisherState::Alive;
  for (auto& [name, state] : states_) {
    if (liveness_.concerns(state.publishers, id)) refresh(state);
    if (state.rival == id) {
      checkRival(state);
      if (state.heldWriter == id) {
        judgeHeld(state, id, false);
        continue;
      }
      // The other publisher went; its last message may hold our publication's retained place.
      if (!alive && state.own) state.own->restoreRetained();
    }
  }
}

bool ZorFactoryImpl::isConnected(const PubState& state) {
  if (!linkUp_ || !state.payload) return false;
  // Our own publication of the name is a live publisher of it.
  return state.own || liveness_.anyAlive(state.publishers);
}

std::string ZorFactoryImpl::disconnectReason(const PubState& state) {
  if (!linkUp_) return linkDownReason_;
  if (!state.payload) return state.hadPublication ? "publication destroyed" : "no publisher";
  const std::string& id = state.publishers.latest;
  return "publisher " + id + (liveness_.isStopped(id) ? " stopped" : " lost");
}

void ZorFactoryImpl::refresh(PubState& state) {
  const bool connected = isConnected(state);
  const std::string reason = connected ? "" : disconnectReason(state);
  for (size_t i = 0; i < state.subscriptions.size(); ++i) {
    ZorSubscriptionImpl& s = *state.subscriptions[i];
    if (s.connectedNotified == connected) continue;
    notifyConnection(s, connected, reason);
    if (connected && state.payload) deliver(s, state.payload, false);
  }
}

void ZorFactoryImpl::checkRival(PubState& state) {
  if (!state.own || state.rival.empty() || state.own->reportedRival == state.rival) return;
  if (!liveness_.isAlive(state.rival)) return;
  // Each of the two publishers hears of the other; a publication without a handler says it here.
  state.own->reportedRival = state.rival;
  ZorPublicationImpl& p = *state.own;
  const std::string text = "publication '" + p.publication + "' is also published by " + state.rival;
  if (p.handler) say("rival:" + p.publication, text);
  tellErrorHandler(p, text, "rival:" + p.publication);
}

void ZorFactoryImpl::notifyConnection(ZorSubscriptionImpl& s, bool connected, const std::string& reason) {
  s.connectedNotified = connected;
  if (!s.guard.enter()) return;
  try {
    if (connected) {
      s.listener->connected(&s);
    } else {
      std::vector<char> text(reason.begin(), reason.end());
      text.push_back('\0');
      s.listener->disconnected(&s, text.data());
    }
  } catch (const std::exception& thrown) {
    say("listener:" + s.publication, "listener of '" + s.publication + "' threw: " + thrown.what());
  } catch (...) {
    say("listener:" + s.publication, "listener of '" + s.publication + "' threw");
  }
  s.guard.leave();
}

void ZorFactoryImpl::deliver(ZorSubscriptionImpl& s, const ZorPayload& payload, bool alreadyDecoded) {
  if (!s.guard.enter()) return;
  if (!alreadyDecoded) {
    int64_t epoch;
    std::string error;
    // Only valid messages are kept, so this decode succeeds.
    ZorWireFormat::decode(payload.data(), payload.size(), scratch_, epoch, error);
  }
  try {
    s.listener->handleMessage(&s, scratch_);
  } catch (const std::exception& thrown) {
    say("listener:" + s.publication, "listener of '" + s.publication + "' threw: " + thrown.what());
  } catch (...) {
    say("listener:" + s.publication, "listener of '" + s.publication + "' threw");
  }
  s.guard.leave();
}

void ZorFactoryImpl::tellErrorHandler(ZorPublicationImpl& p, const std::string& text, const std::string& kind) {
  if (!p.handler) {
    say(kind, text + " (no error handler)");
    return;
  }
  ZorException ex(text);
  callErrorHandler(p, ex);
}

void ZorFactoryImpl::callErrorHandler(ZorPublicationImpl& p, ZorException& ex) {
  if (!p.guard.enter()) return;
  try {
    p.handler->handleException(&p, ex);
  } catch (const std::exception& thrown) {
    say("handler:" + p.publication, "error handler of '" + p.publication + "' threw: " + thrown.what());
  } catch (...) {
    say("handler:" + p.publication, "error handler of '" + p.publication + "' threw");
  }
  p.guard.leave();
}

void ZorFactoryImpl::reportDropped(PubState& state, const std::string& publication, const std::string& line,
                                   const std::string& text) {
  if (!line.empty()) say("dropped:" + publication, line);
  for (size_t i = 0; i < state.subscriptions.size(); ++i) {
    ZorSubscriptionImpl& s = *state.subscriptions[i];
    if (!s.guard.enter()) continue;
    ZorException ex(text);
    try {
      s.listener->handleException(&s, ex);
    } catch (...) {
      say("listener:" + s.publication, "listener of '" + s.publication + "' threw from handleException");
    }
    s.guard.leave();
  }
}

void ZorFactoryImpl::reportForged(PubState& state, const std::string& sender) {
  // Once per sender in a row: a flood of forgeries is one line, each of them still undone.
  if (state.reportedForger == sender) return;
  state.reportedForger = sender;
  ZorPublicationImpl& p = *state.own;
  const std::string text = "publication '" + p.publication + "' was written by " + sender +
                           ", which is not known as a live publisher of it; its latest value is restored";
  if (p.handler) say("forged:" + p.publication, text);
  tellErrorHandler(p, text, "forged:" + p.publication);
}

void ZorFactoryImpl::say(const std::string& kind, const std::string& text) {
  ZorLog::line(publisherId_ + " " + kind, text);
}

void ZorFactoryImpl::handleRefused(const std::string& publication, const std::string& reason) {
  auto it = states_.find(publication);
  if (it == states_.end() || !it->second.own) return;
  PubState& state = it->second;
  ZorPublicationImpl& p = *state.own;
  const std::string text = "publication '" + p.publication + "' was refused by the broker: " + reason;
  // Said once per publication; the handler hears of every refused message, as each reached nobody.
  if (!state.refusalReported) {
    state.refusalReported = true;
    say("refused:" + p.publication, text + (p.handler ? "" : " (no error handler)"));
  }
  if (!p.handler) return;
  ZorRefusedException ex(text);
  callErrorHandler(p, ex);
}

void ZorFactoryImpl::refetchQuiet() {
  if (!linkUp_) return;
  const auto now = std::chrono::steady_clock::now();
  const auto quiet = std::chrono::milliseconds(refetchMs_);
  for (auto& [name, state] : states_) {
    if (!state.subscribed || now - state.heard < quiet) continue;
    state.heard = now;
    transport_->refetch(name);
  }
}

void ZorSubscriptionImpl::requestResend() {
  ZorEvent e(ZorEvent::Kind::Resend);
  e.subscription = shared_from_this();
  factory.post(std::move(e));
}
