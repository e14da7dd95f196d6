#pragma once
// SimulatedProject: the project behind the manager API, one per process. Holds the model (types,
// datapoints, current values), the connects of the manager and the watches of the control port, and
// turns every write into hot links (queued on the Dispatcher) and watch lines.
//
// Threads: every operation may be called from any thread; `mutex_` guards the model (its datapoints,
// names and states), the connects and the watches. It is never held while a manager callback runs
// (callbacks run inside Manager::dispatch, from the Dispatcher's queue). Lock order: this mutex, then
// the Dispatcher's, then a WatchSink's own lock.
//
// Tests use it directly to load a project from text and to write values as an outside client would.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DpIdValueList.h"
#include "DpIdentList.h"
#include "HotLinkWaitForAnswer.h"
#include "ProjectModel.h"
#include "TimeVar.h"

namespace pvsssim {

// Receives the lines of one control-port watch; called with the project's mutex held, so it must only
// queue the line.
class WatchSink {
 public:
  virtual ~WatchSink() = default;
  virtual void watchLine(std::string line) = 0;
};

class SimulatedProject {
 public:
  static SimulatedProject& instance();

  // Replace the whole project (connects and watches end). On error nothing changes.
  bool loadFile(const std::string& path, std::string& error);
  bool loadText(std::string_view text, const std::string& sourceName, std::string& error);
  // The file loaded last ("" when loaded from text or empty).
  std::string loadedFile();

  // Names and types (constant time per name).
  bool getId(std::string_view name, DpIdentifier& id);
  bool getName(const DpIdentifier& id, std::string& name);
  DpElementType getElementType(const DpIdentifier& id);
  SystemNumType systemNumber();

  // A copy of the current value; null when it cannot be read.
  std::unique_ptr<Variable> read(const DpIdentifier& id);
  // An answer group with an item per identifier, values read now.
  std::unique_ptr<DpMsgAnswer> readAll(const DpIdentList& list);

  // Writes all items with `time` as source time. Returns the number of items refused (each reported
  // on stderr unless `errors` is given, then appended there).
  int write(const TimeVar& time, const DpIdValueList& list, std::vector<std::string>* errors = nullptr);
  // All items or none: when one of them would be refused, nothing is written and `error` names it.
  // One hot link per touched connect and one line per touched watch, as for `write`.
  bool writeAll(const TimeVar& time, const DpIdValueList& list, std::string& error);
  // One item; false with `error`.
  bool writeOne(const DpIdentifier& id, const Variable& value, const TimeVar& time, std::string& error);

  // Connects the items; queues the answer with the current values first. False when an identifier
  // names nothing (nothing is connected then).
  bool connect(const DpIdentList& list, WaitForAnswer* receiver, bool deleteReceiver);
  // Ends all connects of `receiver`; returns whether it had any and whether one asked for deletion.
  bool disconnect(WaitForAnswer* receiver, bool* deleteReceiver);
  // Ends every connect (the manager went away); receivers connected with deletion are deleted.
  void disconnectAll();
  size_t connectCount();

  // Control-port watches of one attribute.
  uint32_t addWatch(const DpIdentifier& id, WatchSink* sink);
  bool removeWatch(uint32_t watchId);
  // Whether the watch is still on (deleting its datapoint ends it).
  bool hasWatch(uint32_t watchId);

  // Run-time changes, as an engineer makes them in a live project.
  //
  // A datapoint of a declared type; its elements start as after loading (zero values, valid, no address
  // config, source time now). False with `error` for a bad or taken name or an unknown type.
  bool createDatapoint(std::string_view name, std::string_view type, std::string& error);
  // Deletes a datapoint ("pump1", "pump1." or "System1:pump1"). Every connect with an item of it ends:
  // no further hot link, not even for its items of other datapoints, and no message says so; the
  // receiver stays registered until dpDisconnect, which still deletes one connected with deletion. Hot
  // links queued before are still delivered. Each watch of it ends with a line "DELETED FULLNAME".
  // Its identifiers name nothing from now on, also after a datapoint of the same name is created again
  // (that one has new identifiers).
  bool deleteDatapoint(std::string_view name, std::string& error);
  // Gives a leaf element (identifier without config) an address config, replacing the one it has; an
  // absent text cannot be read. removeAddress takes it away (_type 0). Either is a write of the
  // element's _address attributes: one hot link per connect of them, one line per watch.
  bool setAddress(const DpIdentifier& element, const std::optional<std::string>& driver,
                  const std::optional<std::string>& reference, std::string& error);
  bool removeAddress(const DpIdentifier& element, std::string& error);

  void list(std::string_view pattern, std::vector<std::pair<std::string, DpElementType>>& out);

 private:
  struct ConnectItem {
    DpIdentifier id;
    LeafState* leaf;  // null for a structure
  };
  struct Connection {
    uint32_t id;
    WaitForAnswer* receiver;
    HotLinkWaitForAnswer* hotLinkReceiver;
    bool deleteReceiver;
    std::vector<ConnectItem> items;
    uint64_t stamp = 0;
  };
  struct Watch {
    uint32_t id;
    DpIdentifier attr;
    LeafState* leaf;
    WatchSink* sink;
    uint64_t stamp = 0;
  };

  SimulatedProject() = default;
  void replaceModel(std::unique_ptr<ProjectModel> model);
  bool applyLocked(const DpIdentifier& id, const Variable& value, const TimeVar& time, std::string& error);
  // Notes the connects and watches of `leaf` that a write of the configs in `mask` concerns.
  void touchLocked(LeafState& leaf, uint8_t mask);
  LeafState* addressableLocked(const DpIdentifier& element, std::string& error);
  void flushLocked();
  void sendWatchLocked(Watch& w);
  void removeConnectionLocked(Connection& c);

  std::mutex mutex_;
  std::unique_ptr<ProjectModel> model_ = std::make_unique<ProjectModel>();
  std::string loadedFile_;
  std::unordered_map<uint32_t, std::unique_ptr<Connection>> connections_;
  std::unordered_map<WaitForAnswer*, std::vector<uint32_t>> connectionsOf_;
  std::unordered_map<uint32_t, std::unique_ptr<Watch>> watches_;
  uint32_t nextId_ = 1;
  uint64_t writeSerial_ = 0;
  // Touched by the write in progress; reused to avoid allocations.
  std::vector<Connection*> touchedConnections_;
  std::vector<Watch*> touchedWatches_;
};

}  // namespace pvsssim
