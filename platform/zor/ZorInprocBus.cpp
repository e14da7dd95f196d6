/*
 * Plays the broker's part for every in-process transport that shares one named bus. Subscriptions
 * are counted per sink, each topic keeps its latest payload to replay to a sink's first
 * subscription, and watchers hear a publisher turn Alive on attach and Stopped on detach. Every
 * operation holds the bus's one mutex while it calls sinks.
 */
#include "ZorInprocBus.h"

#include <algorithm>
#include <map>
#include <memory>

// The registry is never freed and holds each bus through a unique_ptr, so a returned reference
// stays valid until the process ends.
ZorInprocBus& ZorInprocBus::get(const std::string& name) {
  static Mutex registryMutex;
  // Never freed: factories may be destroyed from static destructors in any order.
  static auto* registry = new std::map<std::string, std::unique_ptr<ZorInprocBus>>();
  MutexLock lock(registryMutex);
  auto& bus = (*registry)[name];
  if (!bus) bus = std::make_unique<ZorInprocBus>();
  return *bus;
}

void ZorInprocBus::attach(const std::string& publisherId, ZorTransportSink* sink) {
  MutexLock lock(mutex_);
  alive_.insert(publisherId);
  auto it = watchers_.find(publisherId);
  if (it != watchers_.end()) {
    for (ZorTransportSink* w : it->second) w->onPublisherState(publisherId, ZorPublisherState::Alive);
  }
  sink->onLinkUp();
}

void ZorInprocBus::detach(const std::string& publisherId, ZorTransportSink* sink) {
  MutexLock lock(mutex_);
  // Taking the sink out of every topic and watcher list is what keeps later publishes and state
  // changes from reaching it.
  for (auto& [name, topic] : topics_) topic.subscribers.erase(sink);
  for (auto& [id, list] : watchers_) list.erase(std::remove(list.begin(), list.end(), sink), list.end());
  alive_.erase(publisherId);
  // A factory leaves this bus only on purpose, when it is destroyed.
  auto it = watchers_.find(publisherId);
  if (it != watchers_.end()) {
    for (ZorTransportSink* w : it->second) w->onPublisherState(publisherId, ZorPublisherState::Stopped);
  }
}

void ZorInprocBus::subscribe(const std::string& publication, ZorTransportSink* sink) {
  MutexLock lock(mutex_);
  Topic& topic = topics_[publication];
  // Only the first reference replays the retained message, marked not live: subscribing twice
  // gives one replay and needs two unsubscribes.
  if (++topic.subscribers[sink] == 1 && topic.retained) sink->onData(publication, topic.retained, false);
}

void ZorInprocBus::unsubscribe(const std::string& publication, ZorTransportSink* sink) {
  MutexLock lock(mutex_);
  auto it = topics_.find(publication);
  if (it == topics_.end()) return;
  auto& s = it->second.subscribers;
  auto found = s.find(sink);
  if (found != s.end() && --found->second == 0) s.erase(found);
  // A topic without subscribers is kept while it still retains a message, so a later subscriber
  // gets it.
  if (s.empty() && !it->second.retained) topics_.erase(it);
}

void ZorInprocBus::watch(const std::string& publisherId, ZorTransportSink* sink) {
  MutexLock lock(mutex_);
  watchers_[publisherId].push_back(sink);
  // The current state is sent at once; an unknown or detached publisher reads as Lost.
  sink->onPublisherState(publisherId,
                         alive_.count(publisherId) != 0 ? ZorPublisherState::Alive : ZorPublisherState::Lost);
}

void ZorInprocBus::unwatch(const std::string& publisherId, ZorTransportSink* sink) {
  MutexLock lock(mutex_);
  auto it = watchers_.find(publisherId);
  if (it == watchers_.end()) return;
  auto found = std::find(it->second.begin(), it->second.end(), sink);
  if (found != it->second.end()) it->second.erase(found);
  if (it->second.empty()) watchers_.erase(it);
}

void ZorInprocBus::publish(const std::string& publication, ZorPayload payload, ZorTransportSink* sender) {
  MutexLock lock(mutex_);
  Topic& topic = topics_[publication];
  topic.retained = payload;
  for (auto& [s, references] : topic.subscribers) {
    if (s != sender) s->onData(publication, payload, true);
  }
  // A null payload clears the retained message, and with no subscribers left the topic itself
  // goes.
  if (!payload && topic.subscribers.empty()) topics_.erase(publication);
}
