#pragma once
// Manager: one manager process of the system, attached to the (simulated) project. One Manager object
// exists at a time (Manager::manPtr); all operations are static and act on it, and all of them except
// sigHdl and wakeDispatch must be called from one thread, the main thread, which also runs every
// callback inside dispatch.
//
// Asynchrony: answers to dpGet/dpConnect/dpSetTimed and every hot link are queued and delivered only
// inside dispatch, on the calling thread, never inside the request. dispatch is re-entrant: a callback
// may call dispatch again and the nested call delivers further messages. No lock of the library is held
// while a callback runs, so callbacks may call any operation.
//
// Constructing the Manager loads the project that the configuration names (the [simulation] section
// read by Resources::generalSection) and opens the control port when configured. Problems of the
// command line or the configuration (Resources::getProblems), a datapoint file with an error (reported
// with its file name and line) and a control port that cannot be opened (in use, say) are reported on
// stderr, and the process ends with exit code 2.
// The library writes its own messages to stderr only.
#include "CharString.h"
#include "DpElementType.h"
#include "DpIdValueList.h"
#include "DpIdentList.h"
#include "DpIdentifier.h"
#include "ManagerIdentifier.h"
#include "TimeVar.h"
#include "WaitForAnswer.h"

enum ManagerState {
  STATE_INIT = 1,     // constructed; not yet connected to the data manager
  STATE_ADJUST = 2,   // connected to the data manager (left STATE_INIT inside the first dispatch)
  STATE_RUNNING = 3,  // connected to the event manager as well
  STATE_EXIT = 4,
};

class Manager {
 public:
  explicit Manager(const ManagerIdentifier& id);
  virtual ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The current manager object; null while none exists.
  static Manager* manPtr;
  // STATE_INIT until connectToData has been answered inside a dispatch.
  static ManagerState managerState;
  // The event manager: receiver of dpGet, dpConnect and dpSetTimed.
  static const ManagerIdentifier eventId;

  const ManagerIdentifier& getMyManagerId() const { return myId_; }

  // Requests the connection to the data manager; managerState leaves STATE_INIT within the first
  // dispatch after this call. `connectOptions` and the list of config numbers are accepted as given.
  static PVSSboolean connectToData(unsigned long connectOptions, const int* configNumbers = nullptr, int count = 0);
  // Connects to the event manager; managerState becomes STATE_RUNNING.
  static PVSSboolean connectToEvent(unsigned long options = 0);
  // This stand-in's own: the start-up every manager goes through, in one place. Connects to the data
  // manager (options 3), dispatches until it has answered, then connects to the event manager.
  static void connectAndStart();

  // Delivers due messages (answers, hot links, pending signals) to their receivers on this thread.
  // Waits at most sec s + usec µs for the first message and returns as soon as it has delivered the
  // messages that were queued when delivery began; on return sec/usec hold the unused part of the wait.
  // An exception thrown by a callback leaves dispatch; that message is consumed, the others stay queued
  // for the next dispatch.
  // A short wait (under 10 ms) that begins after 20 ms with nothing delivered may last up to 50 ms
  // while nothing arrives: a caller that dispatches in a loop still handles every message, signal and
  // wake as soon as it comes, and an idle process is not woken a thousand times a second.
  static void dispatch(long& sec, long& usec);
  // This stand-in's own, not part of the platform's API: callable from any thread (and from a signal
  // handler). A dispatch that is waiting returns at once, delivering what is queued; if none is
  // waiting, the next one returns without waiting. For a thread that has handed work to the main
  // thread by other means than the manager (a queue of its own) and wants it picked up now.
  static void wakeDispatch();

  // Ends the process with `code` (stdout and stderr flushed first).
  [[noreturn]] static void exit(int code);
  // Default handling of a signal: SIGINT, SIGTERM and SIGQUIT end the process with 0; others are ignored.
  virtual void signalHandler(int sig);
  // A datapoint was created or deleted while the manager runs (by anyone: the control port, a test, the
  // manager itself). `dp` is the datapoint's identifier (element and config 0), `name` its name
  // without system prefix ("pump1"). Called on the main thread inside a later dispatch, in the order
  // of the changes; after a deletion, the receivers of the connects it ended have had their
  // WaitForAnswer::dpDeletedCallBack first. A datapoint created again has new identifiers. The
  // defaults do nothing.
  virtual void dpCreatedCallBack(const DpIdentifier& dp, const CharString& name) {}
  virtual void dpDeletedCallBack(const DpIdentifier& dp, const CharString& name) {}
  // Install this with signal()/sigaction(). It is async-signal-safe: it records the signal and wakes
  // dispatch, and manPtr->signalHandler(sig) runs on the main thread inside the next dispatch (within a
  // dispatch wait at most). A signal while no manager exists is ignored.
  static void sigHdl(int sig);

  // Resolves "[System1:]dp.element[:_config.._attribute]" (also "dp" or "dp." for a datapoint's root
  // element). PVSS_FALSE, and `id` cleared, for an unknown name. Constant time per name.
  static PVSSboolean getId(const char* name, DpIdentifier& id);
  // The full name of `id` with the system prefix ("System1:pump1.speed:_online.._value").
  // PVSS_FALSE, and `name` emptied, for an identifier that names nothing.
  static PVSSboolean getLIName(const DpIdentifier& id, CharString& name, SystemNumType system);
  // The element type of the identifier: the element's type for the element itself or its value
  // attribute; DPELEMENT_TIME for _stime, DPELEMENT_BIT for _invalid, _exp_inv and the user bits,
  // DPELEMENT_INT for _address.._type, DPELEMENT_TEXT for _drv_ident and _reference.
  static PVSSboolean getElementType(const DpIdentifier& id, DpElementType& type);

  // Connects the items for hot links. The answer (current values of all items, one group) comes first
  // inside a later dispatch, then one hot link per write that touches any item, carrying the current
  // values of all items of this connect. `answer` must be a HotLinkWaitForAnswer to receive hot links.
  // PVSS_FALSE (nothing connected) for a null receiver, an empty list or an unknown identifier.
  static PVSSboolean dpConnect(const DpIdentifier& id, const ManagerIdentifier& to, WaitForAnswer* answer,
                               PVSSboolean del = PVSS_FALSE);
  static PVSSboolean dpConnect(const DpIdentList& list, const ManagerIdentifier& to, WaitForAnswer* answer,
                               PVSSboolean del = PVSS_FALSE);
  // Ends every connect of `answer` and drops what is queued for it, deleting it if it was connected
  // or asked for with del. PVSS_FALSE when it had no connect.
  static PVSSboolean dpDisconnect(WaitForAnswer* answer);

  // Reads the items; one callBack with one group holding an item per identifier, in list order, inside
  // a later dispatch. An item whose attribute cannot be read carries no value. `del`: the library
  // deletes `answer` after the callback.
  static PVSSboolean dpGet(const DpIdentList& list, const ManagerIdentifier& to, WaitForAnswer* answer,
                           PVSSboolean del = PVSS_FALSE);

  // Writes the values with `originTime` as their source time, all at once: writing an _original
  // attribute stamps the element's _original/_online source time, and the online picture follows.
  // Items with an unknown identifier, a read-only attribute, a value of an unsuitable kind or a number
  // outside the element's range (1e10 into an int, -1 into a uint, 300 into a char) are reported on
  // stderr and skipped, the others written; the result is then PVSS_FALSE. One hot link per touched
  // connect.
  // `answer`, if given, receives a callBack (items without values) inside a later dispatch.
  static PVSSboolean dpSetTimed(const TimeVar& originTime, const DpIdValueList& list, const ManagerIdentifier& to,
                                WaitForAnswer* answer = nullptr, PVSSboolean del = PVSS_TRUE);
  // The same with the current time.
  static PVSSboolean dpSet(const DpIdValueList& list, const ManagerIdentifier& to, WaitForAnswer* answer = nullptr,
                           PVSSboolean del = PVSS_TRUE);

 private:
  ManagerIdentifier myId_;
};
