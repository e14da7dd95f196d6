/*
 * Holds the one simulated project: a ProjectModel behind a single mutex, plus the connects and
 * control-port watches that subscribe to its leaf states. Every write takes the same path under
 * the lock: bump writeSerial_, let the model write each attribute, touch the subscribers whose
 * config mask matches, then flush. Flushing posts one hot link per touched connect through the
 * Dispatcher and sends one CHANGE line per touched watch. Connections and watches hold raw
 * pointers to leaf states, so loading a new model first ends every connect and drops the watches.
 * Deleting a datapoint likewise ends the connects and watches on it before the model gives it up.
 */
#include "SimulatedProject.h"

#include <algorithm>
#include <cstdio>

#include "DatapointFile.h"
#include "Dispatcher.h"
#include "SimLines.h"
#include "ValueText.h"

namespace pvsssim {

SimulatedProject& SimulatedProject::instance() {
  // Never destroyed: receivers destroyed during static destruction still disconnect themselves.
  static SimulatedProject* p = new SimulatedProject;
  return *p;
}

bool SimulatedProject::loadFile(const std::string& path, std::string& error) {
  // The model is built apart and only swapped in once the whole file has loaded, so a failed load
  // leaves the current project and its connects untouched.
  auto model = std::make_unique<ProjectModel>();
  if (!loadDatapointFile(path, *model, error)) return false;
  replaceModel(std::move(model));
  // replaceModel clears loadedFile_, so the path is set only after it, under a second lock; a text
  // load leaves it empty.
  std::lock_guard<std::mutex> lock(mutex_);
  loadedFile_ = path;
  return true;
}

bool SimulatedProject::loadText(std::string_view text, const std::string& sourceName, std::string& error) {
  auto model = std::make_unique<ProjectModel>();
  if (!loadDatapointText(text, sourceName, *model, error)) return false;
  replaceModel(std::move(model));
  return true;
}

void SimulatedProject::replaceModel(std::unique_ptr<ProjectModel> model) {
  // Called before the lock is taken, because disconnectAll takes the mutex itself and deletes
  // receivers outside it; the watches point into the old model's leaf states and are dropped with
  // it without being sent a line.
  disconnectAll();
  std::lock_guard<std::mutex> lock(mutex_);
  watches_.clear();
  model_ = std::move(model);
  loadedFile_.clear();
}

std::string SimulatedProject::loadedFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  return loadedFile_;
}

bool SimulatedProject::getId(std::string_view name, DpIdentifier& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_->resolve(name, id);
}

bool SimulatedProject::getName(const DpIdentifier& id, std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_->nameOf(id, name);
}

DpElementType SimulatedProject::getElementType(const DpIdentifier& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_->elementTypeOf(id);
}

SystemNumType SimulatedProject::systemNumber() { return 1; }

std::unique_ptr<Variable> SimulatedProject::read(const DpIdentifier& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The model hands back a new copy, owned from here on; null when the attribute cannot be read.
  return std::unique_ptr<Variable>(model_->read(id));
}

std::unique_ptr<DpMsgAnswer> SimulatedProject::readAll(const DpIdentList& list) {
  // One group with one item per identifier, in list order; an unreadable attribute is appended
  // with whatever read returns, null included, instead of failing the whole read.
  auto answer = std::make_unique<DpMsgAnswer>();
  AnswerGroup& group = answer->addGroup();
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < list.getNumberOfItems(); ++i) {
    const DpIdentifier& id = *list.getItem(i);
    group.appendItem(id, model_->read(id));
  }
  return answer;
}

bool SimulatedProject::applyLocked(const DpIdentifier& id, const Variable& value, const TimeVar& time, std::string& error) {
  // Subscribers are touched only once the model has taken the write; the mask keeps _address
  // writes apart from _original/_online writes, so a connect on one does not fire for the other.
  if (!model_->write(id, value, time.getSeconds(), time.getMilliSeconds(), error)) return false;
  touchLocked(*model_->leafOf(id), maskOfConfig(id.getConfig()));
  return true;
}

// Queues each subscriber whose mask shares a bit with this write's at most once per write: the
// stamp holds the last writeSerial_ it was queued under, so a connect naming several leaves
// written in one call is queued once. Ids no longer in the maps are skipped.
void SimulatedProject::touchLocked(LeafState& leaf, uint8_t mask) {
  for (const LeafSubscriber& sub : leaf.connects) {
    if (!(sub.mask & mask)) continue;
    auto it = connections_.find(sub.id);
    if (it == connections_.end() || it->second->stamp == writeSerial_) continue;
    it->second->stamp = writeSerial_;
    touchedConnections_.push_back(it->second.get());
  }
  for (const LeafSubscriber& sub : leaf.watches) {
    if (!(sub.mask & mask)) continue;
    auto it = watches_.find(sub.id);
    if (it == watches_.end() || it->second->stamp == writeSerial_) continue;
    it->second->stamp = writeSerial_;
    touchedWatches_.push_back(it->second.get());
  }
}

// Sends one hot link per touched connect, with the values as they stand after the whole write.
void SimulatedProject::flushLocked() {
  Dispatcher& dispatcher = Dispatcher::instance();
  // Every item of the connect is read, whether it was written or not, so the hot link carries the
  // connect's full set of values.
  for (Connection* c : touchedConnections_) {
    auto group = std::make_unique<DpHLGroup>();
    group->reserve(c->items.size());
    for (const ConnectItem& item : c->items) group->appendItem(item.id, model_->read(item.id));
    dispatcher.postHotLink(c->receiver, c->hotLinkReceiver, std::move(group));
  }
  // The stamps need no reset, because each write bumps writeSerial_ before touching anything.
  touchedConnections_.clear();
  for (Watch* w : touchedWatches_) sendWatchLocked(*w);
  touchedWatches_.clear();
}

void SimulatedProject::sendWatchLocked(Watch& w) {
  std::string name;
  // The time sent is the leaf's source time; an attribute that cannot be read is sent as "-" in
  // place of its value.
  model_->nameOf(w.attr, name);
  std::unique_ptr<Variable> v(model_->read(w.attr));
  std::string line = "CHANGE " + name + " " + (v ? v->formatValue().str() : std::string("-")) + " " +
                     formatTime(w.leaf->stimeSeconds, w.leaf->stimeMillis);
  w.sink->watchLine(std::move(line));
}

// Applies each item on its own: a refused item does not stop the rest, and all accepted items
// share one writeSerial_ and one flush. Returns the number refused; their messages go to errors
// when given, otherwise out as "pvss: ..." lines.
int SimulatedProject::write(const TimeVar& time, const DpIdValueList& list, std::vector<std::string>* errors) {
  int refused = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  ++writeSerial_;
  std::string error;
  for (int i = 0, n = list.getNumberOfItems(); i < n; ++i) {
    const DpVCItem& item = *list.getItem(i);
    const Variable* value = item.getValuePtr();
    if (!value) {
      error = "no value";
    } else if (applyLocked(item.getDpIdentifier(), *value, time, error)) {
      continue;
    }
    ++refused;
    std::string name;
    // An identifier that names nothing is shown in its raw form.
    if (!model_->nameOf(item.getDpIdentifier(), name)) name = item.getDpIdentifier().toString();
    std::string message = "write of " + name + " refused: " + error;
    if (errors)
      errors->push_back(message);
    else
      writeLine("pvss: " + message);
  }
  flushLocked();
  return refused;
}

// All or nothing: every item is checked first, and the first refusal returns with nothing written.
// The lock is held across both passes, so no other write can change what was checked.
bool SimulatedProject::writeAll(const TimeVar& time, const DpIdValueList& list, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = list.getNumberOfItems();
  for (int i = 0; i < n; ++i) {
    const DpVCItem& item = *list.getItem(i);
    std::string why = "no value";
    if (item.getValuePtr() && model_->check(item.getDpIdentifier(), *item.getValuePtr(), why)) continue;
    std::string name;
    if (!model_->nameOf(item.getDpIdentifier(), name)) name = item.getDpIdentifier().toString();
    error = name + ": " + why;
    return false;
  }
  ++writeSerial_;
  for (int i = 0; i < n; ++i) {
    const DpVCItem& item = *list.getItem(i);
    // The result is ignored because each item already passed check in the first pass.
    applyLocked(item.getDpIdentifier(), *item.getValuePtr(), time, error);
  }
  flushLocked();
  return true;
}

// Flushes even when the write was refused; with nothing touched, the flush sends nothing.
bool SimulatedProject::writeOne(const DpIdentifier& id, const Variable& value, const TimeVar& time, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++writeSerial_;
  bool ok = applyLocked(id, value, time, error);
  flushLocked();
  return ok;
}

bool SimulatedProject::connect(const DpIdentList& list, WaitForAnswer* receiver, bool deleteReceiver) {
  if (!receiver || list.getNumberOfItems() == 0) return false;
  // Asked before the lock is taken: isA() is the receiver's code.
  HotLinkWaitForAnswer* hotLinkReceiver =
      receiver->isA() == HOT_LINK_ANSWER ? dynamic_cast<HotLinkWaitForAnswer*>(receiver) : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto c = std::make_unique<Connection>();
  c->id = nextId_++;
  c->receiver = receiver;
  c->hotLinkReceiver = hotLinkReceiver;
  c->deleteReceiver = deleteReceiver;
  for (int i = 0; i < list.getNumberOfItems(); ++i) {
    const DpIdentifier& id = *list.getItem(i);
    // An identifier naming nothing fails the whole connect; nothing has been subscribed yet, so
    // returning simply drops the half-built connection.
    if (!model_->nodeOf(id)) return false;
    // leaf is null for a structure element: it is still read into the answer but gets no
    // subscription.
    c->items.push_back(ConnectItem{id, model_->leafOf(id)});
  }
  auto answer = std::make_unique<DpMsgAnswer>();
  AnswerGroup& group = answer->addGroup();
  for (const ConnectItem& item : c->items) {
    group.appendItem(item.id, model_->read(item.id));
    if (!item.leaf) continue;
    // A connect naming several attributes of one leaf keeps a single subscriber entry whose mask
    // is the union, e.g. _original.._value (1) and _address.._type (2) give 3.
    uint8_t mask = maskOfConfig(item.id.getConfig());
    auto& subs = item.leaf->connects;
    auto found = std::find_if(subs.begin(), subs.end(), [&](const LeafSubscriber& s) { return s.id == c->id; });
    if (found == subs.end())
      subs.push_back(LeafSubscriber{c->id, mask});
    else
      found->mask |= mask;
  }
  // The answer is queued under the lock, so it precedes every hot link of this connect.
  Dispatcher::instance().postAnswer(receiver, false, std::move(answer));
  // One receiver may own several connects; disconnect ends all of them together.
  connectionsOf_[receiver].push_back(c->id);
  connections_.emplace(c->id, std::move(c));
  return true;
}

// Only unsubscribes from the leaves; the caller removes the connection from connections_ and
// connectionsOf_.
void SimulatedProject::removeConnectionLocked(Connection& c) {
  for (const ConnectItem& item : c.items) {
    if (!item.leaf) continue;
    auto& subs = item.leaf->connects;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [&](const LeafSubscriber& s) { return s.id == c.id; }), subs.end());
  }
}

// Ends every connect of the receiver and reports through deleteReceiver whether any was made with
// deleteReceiver set, leaving the deleting to the caller.
bool SimulatedProject::disconnect(WaitForAnswer* receiver, bool* deleteReceiver) {
  if (deleteReceiver) *deleteReceiver = false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connectionsOf_.find(receiver);
  if (it == connectionsOf_.end()) return false;
  for (uint32_t id : it->second) {
    auto c = connections_.find(id);
    if (c == connections_.end()) continue;
    if (deleteReceiver && c->second->deleteReceiver) *deleteReceiver = true;
    removeConnectionLocked(*c->second);
    connections_.erase(c);
  }
  connectionsOf_.erase(it);
  return true;
}

// Receivers are deleted only after the lock is released, since a receiver being destroyed
// disconnects itself and takes the mutex again.
void SimulatedProject::disconnectAll() {
  std::vector<WaitForAnswer*> toDelete;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, c] : connections_) {
      removeConnectionLocked(*c);
      if (c->deleteReceiver) toDelete.push_back(c->receiver);
    }
    connections_.clear();
    connectionsOf_.clear();
  }
  // A receiver owning several connects appears several times; sorting and unique make sure it is
  // deleted once.
  std::sort(toDelete.begin(), toDelete.end());
  toDelete.erase(std::unique(toDelete.begin(), toDelete.end()), toDelete.end());
  for (WaitForAnswer* r : toDelete) delete r;
}

size_t SimulatedProject::connectCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size();
}

// Returns 0 for an identifier without a leaf state. Unlike connect, each call adds its own
// subscriber entry, even for an attribute already watched, and sends nothing up front.
uint32_t SimulatedProject::addWatch(const DpIdentifier& id, WatchSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  LeafState* leaf = model_->leafOf(id);
  if (!leaf) return 0;
  auto w = std::make_unique<Watch>();
  w->id = nextId_++;
  w->attr = id;
  w->leaf = leaf;
  w->sink = sink;
  leaf->watches.push_back(LeafSubscriber{w->id, maskOfConfig(id.getConfig())});
  uint32_t watchId = w->id;
  watches_.emplace(watchId, std::move(w));
  return watchId;
}

bool SimulatedProject::removeWatch(uint32_t watchId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = watches_.find(watchId);
  if (it == watches_.end()) return false;
  // The leaf pointer is still valid here: deleteDatapoint and replaceModel remove watches before
  // their leaves go.
  auto& subs = it->second->leaf->watches;
  subs.erase(std::remove_if(subs.begin(), subs.end(), [&](const LeafSubscriber& s) { return s.id == watchId; }), subs.end());
  watches_.erase(it);
  return true;
}

bool SimulatedProject::createDatapoint(std::string_view name, std::string_view type, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ProjectModel::validName(name)) {
    error = "bad datapoint name '" + std::string(name) + "'";
    return false;
  }
  if (model_->hasDatapoint(name)) {
    error = "datapoint '" + std::string(name) + "' exists";
    return false;
  }
  int t = model_->findType(type);
  if (t < 0) {
    error = "unknown type '" + std::string(type) + "'";
    return false;
  }
  // The new datapoint's leaves take the current time as their source time.
  TimeVar now;
  const uint32_t dp = model_->addDatapoint(std::string(name), t, now.getSeconds(), now.getMilliSeconds());
  Dispatcher::instance().postDatapointChange(true, DpIdentifier(model_->systemNumber(), dp, 0, 0, 0, 0), std::string(name));
  return true;
}

bool SimulatedProject::deleteDatapoint(std::string_view name, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  DpIdentifier id;
  // Only a whole datapoint may be deleted; a name resolving to an element or a config gets the
  // same refusal.
  if (!model_->resolve(name, id) || id.getEl() != 0 || id.getConfig() != CONFIG_NONE) {
    error = "no datapoint " + std::string(name);
    return false;
  }
  uint32_t dp = id.getDp();
  std::string dpName;
  // The name is taken while the datapoint still has one, for the watch lines and the change
  // notice.
  model_->nameOf(id, dpName);
  std::vector<std::pair<uint32_t, WaitForAnswer*>> ended;  // connect id, receiver
  // A connect naming any element of the datapoint ends entirely, including its items on other
  // datapoints.
  for (auto& [connectId, c] : connections_) {
    bool concerned = std::any_of(c->items.begin(), c->items.end(), [&](const ConnectItem& i) { return i.id.getDp() == dp; });
    if (!concerned) continue;
    removeConnectionLocked(*c);
    c->items.clear();  // stays registered for dpDisconnect
    ended.emplace_back(connectId, c->receiver);
  }
  // Each receiver hears of it once, in the order of their connects.
  std::sort(ended.begin(), ended.end());
  std::vector<WaitForAnswer*> told;
  for (const auto& [connectId, receiver] : ended) {
    if (std::find(told.begin(), told.end(), receiver) != told.end()) continue;
    told.push_back(receiver);
    Dispatcher::instance().postDeleted(receiver, id);
  }
  // Each watch on the datapoint gets a DELETED line and is removed before the leaf states it
  // points at are given up.
  for (auto it = watches_.begin(); it != watches_.end();) {
    Watch& w = *it->second;
    if (w.attr.getDp() != dp) {
      ++it;
      continue;
    }
    std::string watched;
    model_->nameOf(w.attr, watched);
    w.sink->watchLine("DELETED " + watched);
    it = watches_.erase(it);
  }
  model_->deleteDatapoint(dp);
  // The bare name: no system prefix, no element dot.
  if (const size_t colon = dpName.find(':'); colon != std::string::npos) dpName.erase(0, colon + 1);
  // E.g. "System1:pump1." becomes "pump1".
  if (!dpName.empty() && dpName.back() == '.') dpName.pop_back();
  Dispatcher::instance().postDatapointChange(false, id, dpName);
  return true;
}

// An address belongs to a leaf element named without a config; a config-bearing or structure
// identifier is refused, named in the error if it resolves, otherwise shown in raw form.
LeafState* SimulatedProject::addressableLocked(const DpIdentifier& element, std::string& error) {
  LeafState* leaf = element.getConfig() == CONFIG_NONE ? model_->leafOf(element) : nullptr;
  if (!leaf) {
    std::string name;
    error = model_->nameOf(element, name) ? name + " has no address config" : "unknown element " + element.toString();
  }
  return leaf;
}

bool SimulatedProject::setAddress(const DpIdentifier& element, const std::optional<std::string>& driver,
                                  const std::optional<std::string>& reference, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  LeafState* leaf = addressableLocked(element, error);
  if (!leaf) return false;
  // An absent optional passes null to the model, so that part cannot be read, while an empty
  // string stays a readable empty text.
  CharString driverText(driver.value_or("")), referenceText(reference.value_or(""));
  ++writeSerial_;
  ProjectModel::setAddress(*leaf, driver ? &driverText : nullptr, reference ? &referenceText : nullptr);
  // Reported as an _address write, so only subscribers whose mask includes MASK_ADDRESS hear of
  // it.
  touchLocked(*leaf, MASK_ADDRESS);
  flushLocked();
  return true;
}

bool SimulatedProject::removeAddress(const DpIdentifier& element, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  LeafState* leaf = addressableLocked(element, error);
  if (!leaf) return false;
  ++writeSerial_;
  // With present false, the config type drops to 0 and neither driver nor reference can be read;
  // subscribers are told just as for setAddress.
  ProjectModel::setAddress(*leaf, nullptr, nullptr, false);
  touchLocked(*leaf, MASK_ADDRESS);
  flushLocked();
  return true;
}

bool SimulatedProject::hasWatch(uint32_t watchId) {
  std::lock_guard<std::mutex> lock(mutex_);
  return watches_.count(watchId) != 0;
}

void SimulatedProject::list(std::string_view pattern, std::vector<std::pair<std::string, DpElementType>>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  model_->list(pattern, out);
}

}  // namespace pvsssim
