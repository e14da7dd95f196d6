#pragma once
// The in-process transport's meeting point: publications and subscriptions of every factory of this
// process that names the same bus ("inproc:" or "inproc:NAME"). Keeps each publication's latest
// message and which publishers are alive. Buses live until the process ends.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <AnnotatedMutex.h>

#include "ZorTransport.h"

class ZorInprocBus {
 public:
  // The bus of that name, made on first use. Thread-safe.
  static ZorInprocBus& get(const std::string& name);

  // All operations are thread-safe. Sinks are called under the bus's lock; they only queue events.
  void attach(const std::string& publisherId, ZorTransportSink* sink);
  // After this returns the sink is not called again; watchers see the publisher die.
  void detach(const std::string& publisherId, ZorTransportSink* sink);
  void subscribe(const std::string& publication, ZorTransportSink* sink);
  void unsubscribe(const std::string& publication, ZorTransportSink* sink);
  void watch(const std::string& publisherId, ZorTransportSink* sink);
  void unwatch(const std::string& publisherId, ZorTransportSink* sink);
  // Keeps `payload` as the latest message (null: removes it) and hands it to every subscriber but the
  // sender (which may be null). Any bytes are accepted, as a broker would: tests inject malformed ones.
  void publish(const std::string& publication, ZorPayload payload, ZorTransportSink* sender = nullptr);

 private:
  struct Topic {
    ZorPayload retained;
    std::unordered_map<ZorTransportSink*, int> subscribers;  // -> references
  };
  Mutex mutex_;
  std::unordered_map<std::string, Topic> topics_ GUARDED_BY(mutex_);
  std::unordered_set<std::string> alive_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::vector<ZorTransportSink*>> watchers_ GUARDED_BY(mutex_);
};
