#pragma once
// Internal: the publisher liveness state machine of a factory. Knows which watched publishers are alive,
// stopped or lost, as their liveness markers tell, holds one transport watch per watched publisher
// (counted by reference), and keeps the publishers seen on each publication: the one of the latest
// message and earlier ones still alive, which keep the publication connected while they live.
// Delivery thread only (the factory's); no lock.
#include <string>
#include <unordered_map>
#include <vector>

#include "ZorTransport.h"

class ZorLiveness {
 public:
  // The publishers seen on one publication. Each id in it holds a watch, except this factory's own.
  struct Publishers {
    std::string latest;                // publisher id of the latest message; empty when none
    std::vector<std::string> earlier;  // other publishers seen earlier and still alive
  };

  ZorLiveness(ZorTransport& transport, std::string ownId) : transport_(transport), ownId_(std::move(ownId)) {}

  void watch(const std::string& publisherId);
  void unwatch(const std::string& publisherId);
  bool isAlive(const std::string& publisherId) const;
  // Stopped or lost, as last reported; unknown and unwatched publishers are neither.
  bool isGone(const std::string& publisherId) const;
  bool isStopped(const std::string& publisherId) const;

  // Takes a watched publisher's reported state. False when that changes nothing: not watched, the same
  // state, a clean stop followed by the marker's removal (which must not turn it into a loss), or a
  // marker of an earlier session than one already seen (the late last will of a connection that the
  // publisher has already replaced).
  bool apply(const std::string& publisherId, ZorPublisherState reported, unsigned long session = kAnySession);
  // The broker link went down: liveness is learnt again after reconnecting; a clean stop stays known.
  void forgetAlive();

  // Makes `publisherId` the latest publisher; the one before stays watched while it is alive.
  void setPublisher(Publishers& publishers, const std::string& publisherId);
  // Forgets every publisher of the publication and releases their watches.
  void clearPublishers(Publishers& publishers);
  // After apply() for `publisherId`: true when it is one of `publishers`; an earlier one that is no
  // longer alive is dropped (and its watch released).
  bool concerns(Publishers& publishers, const std::string& publisherId);
  // This factory or at least one publisher of the publication is alive.
  bool anyAlive(const Publishers& publishers) const;

 private:
  struct Watch {
    int references = 0;
    // Unknown until the transport says; learnt again after every reconnection.
    enum class State { Unknown, Alive, Stopped, Lost } state = State::Unknown;
    unsigned long session = kAnySession;  // the latest session a marker spoke for
  };
  const Watch* find(const std::string& publisherId) const;

  ZorTransport& transport_;
  const std::string ownId_;
  std::unordered_map<std::string, Watch> watches_;
};
