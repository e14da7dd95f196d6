/*
 * Keeps one reference-counted watch per publisher id and turns the transport's reports into a
 * state for each watched publisher; the publication helpers read that state to decide which
 * publishers stay watched. watch and unwatch touch the transport only on the first and last
 * reference. apply moves the state and refuses markers of older sessions. setPublisher, concerns
 * and clearPublishers balance each Publishers list's watches, so a watch taken for an id is
 * released when the id leaves the list.
 */
#include "ZorLiveness.h"

#include <algorithm>

const ZorLiveness::Watch* ZorLiveness::find(const std::string& id) const {
  auto it = watches_.find(id);
  return it == watches_.end() ? nullptr : &it->second;
}

void ZorLiveness::watch(const std::string& id) {
  Watch& w = watches_[id];
  // Post-increment: only the step from 0 to 1 subscribes; operator[] makes a new id's Watch with
  // state Unknown.
  if (w.references++ == 0) transport_.watchPublisher(id);
}

void ZorLiveness::unwatch(const std::string& id) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  // Erasing on the last reference means a later watch of the id starts again from Unknown and
  // kAnySession.
  if (--it->second.references == 0) {
    transport_.unwatchPublisher(id);
    watches_.erase(it);
  }
}

bool ZorLiveness::isAlive(const std::string& id) const {
  const Watch* w = find(id);
  return w && w->state == Watch::State::Alive;
}

bool ZorLiveness::isGone(const std::string& id) const {
  const Watch* w = find(id);
  return w && (w->state == Watch::State::Stopped || w->state == Watch::State::Lost);
}

bool ZorLiveness::isStopped(const std::string& id) const {
  const Watch* w = find(id);
  return w && w->state == Watch::State::Stopped;
}

bool ZorLiveness::apply(const std::string& id, ZorPublisherState reported, unsigned long session) {
  auto w = watches_.find(id);
  if (w == watches_.end()) return false;
  if (session != kAnySession) {
    // A marker for session 3 after session 5 was seen is refused; an equal or later session is
    // taken and remembered.
    if (session < w->second.session) return false;
    w->second.session = session;
  }
  using State = Watch::State;
  const State now = reported == ZorPublisherState::Alive     ? State::Alive
                    : reported == ZorPublisherState::Stopped ? State::Stopped
                                                             : State::Lost;
  // Example: the state is Stopped and the report is Lost; this returns false and the state stays
  // Stopped.
  if (w->second.state == now || (w->second.state == State::Stopped && now == State::Lost)) return false;
  w->second.state = now;
  return true;
}

void ZorLiveness::forgetAlive() {
  for (auto& [id, w] : watches_) {
    if (w.state == Watch::State::Alive) w.state = Watch::State::Unknown;
  }
}

void ZorLiveness::setPublisher(Publishers& p, const std::string& publisherId) {
  // Setting the same id again returns here, so its watch count is not raised twice.
  if (p.latest == publisherId) return;
  auto& earlier = p.earlier;
  const std::string previous = std::move(p.latest);
  p.latest = publisherId;
  // The new latest one takes over the watch it held as an earlier publisher.
  const auto found = std::find(earlier.begin(), earlier.end(), publisherId);
  const bool alreadyWatched = found != earlier.end();
  if (alreadyWatched) earlier.erase(found);
  // Empty and own ids never take a watch, which matches the early return below when such an id
  // leaves.
  if (!publisherId.empty() && publisherId != ownId_ && !alreadyWatched) watch(publisherId);
  if (previous.empty() || previous == ownId_) return;
  if (isAlive(previous)) {
    earlier.push_back(previous);
  } else {
    unwatch(previous);
  }
}

void ZorLiveness::clearPublishers(Publishers& p) {
  // The empty id moves the old latest publisher into earlier if it is alive, or releases its
  // watch; the loop then releases what earlier holds.
  setPublisher(p, "");
  for (const std::string& id : p.earlier) unwatch(id);
  p.earlier.clear();
}

bool ZorLiveness::concerns(Publishers& p, const std::string& id) {
  auto& earlier = p.earlier;
  const auto found = std::find(earlier.begin(), earlier.end(), id);
  const bool wasEarlier = found != earlier.end();
  // Unknown, as left by forgetAlive, counts as not alive here too.
  if (wasEarlier && !isAlive(id)) {
    earlier.erase(found);
    unwatch(id);
  }
  return p.latest == id || wasEarlier;
}

bool ZorLiveness::anyAlive(const Publishers& p) const {
  // The own id counts as alive without a watch; an empty latest has no watch and is not alive.
  if (p.latest == ownId_ || isAlive(p.latest)) return true;
  for (const std::string& id : p.earlier) {
    if (isAlive(id)) return true;
  }
  return false;
}
