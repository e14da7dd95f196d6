#pragma once
// What the bridge's manager shares class-wide with both sides of the bridge: the process's one Zor
// factory and the queue of value updates for PVSS. It sits below the sides so that they reach the
// manager's factory and queue without depending on the manager, which owns them.
//
// Threads: any thread (in practice the Zor library's listener threads) may call
// sendListOfUpdatesToPVSS, which only enqueues and wakes the main thread's dispatch; the manager's
// main thread drains the queue.
//
// Lock: dpeUpdateQueueLock guards dpeUpdateQueue. A producer holds it for one append; the main thread
// holds it to take the whole queue at once, never while it sends. No other lock of the bridge is
// taken while it is held, and producers release their own locks before they enqueue.
//
// Bound: at most kQueueBound updates wait. A producer that finds the queue full waits until the main
// thread takes it; nothing is dropped. Two producers never wait: the main thread itself (it is the one
// that drains), and one whose wait has lasted kFullQueuePatience, because then the main thread is not
// draining but waiting itself, possibly for that very producer (a subscription being destroyed waits
// for its listener's call to end); that update is queued above the bound.
//
// Heap: an update's list and time are made on the producer's thread. A producer with a shelf (see
// UpdateShelf) gets its updates back after their set and writes them again; other updates are freed
// by the main thread right after their set.
#include <DpIdValueList.h>
#include <TimeVar.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "runtime/platformDependant.h"

class UpdateShelf;
class ZorFactory;

// One queued update: DPE values and the source time they all get.
// Built by sendListOfUpdatesToPVSS on the producer's thread, sent and deleted by the main loop;
// immutable in between. Deleting it deletes the list and the time. An update of a shelf goes back to
// its shelf after the set instead, and its producer writes it again.
class CpvssUpdate {
 public:
  // Takes over both heap objects; neither may be null.
  CpvssUpdate(const DpIdValueList* theList, const TimeVar* theTime);
  // An empty list and a zero time of `home`'s producer, to go back to `home` after each set.
  explicit CpvssUpdate(std::shared_ptr<UpdateShelf> home);
  ~CpvssUpdate();
  CpvssUpdate(const CpvssUpdate&) = delete;
  CpvssUpdate& operator=(const CpvssUpdate&) = delete;

  const DpIdValueList& getList() const { return *list; }
  const TimeVar& getTime() const { return *time; }
  // The producer of a shelf's update, before it queues the update again.
  DpIdValueList& listToWrite() { return *list; }
  TimeVar& timeToWrite() { return *time; }
  // The shelf the update goes back to after its set, or null.
  UpdateShelf* getShelf() const { return shelf.get(); }

 private:
  DpIdValueList* const list;
  TimeVar* const time;
  const std::shared_ptr<UpdateShelf> shelf;
};

class ZorApiShared {
 public:
  // Updates that may wait in the queue before producers wait: about ten milliseconds of the main
  // thread's sending, and far more than a burst of one publication's connection change.
  static constexpr std::size_t kQueueBound = 1024;
  // How long a producer waits at the bound for the main thread to take the queue (see above).
  static constexpr std::chrono::milliseconds kFullQueuePatience{500};

  // The one factory of the process: created by the manager's start-up, read by both sides of the
  // bridge, never released. Written once on the main thread before any subscription or publication
  // exists.
  static ZorFactory* zorFactory;

  // Queues a list of values and their source time for one dpSetTimed on the main thread and wakes
  // its dispatch. Takes over both heap objects, which the caller must not touch afterwards; neither
  // may be null. Waits while the queue is full (see above). Callable from any thread, but not while
  // holding dpeUpdateQueueLock.
  static void sendListOfUpdatesToPVSS(const DpIdValueList* list, const TimeVar* time) EXCLUDES(dpeUpdateQueueLock);
  // The same for an update of a shelf, written by its producer.
  static void sendListOfUpdatesToPVSS(std::unique_ptr<CpvssUpdate> written) EXCLUDES(dpeUpdateQueueLock);

  // Main thread, inside a long piece of work (a large configuration list being applied): sends what
  // is queued now, as a pass of the main loop would, so that values do not wait for the work to end.
  // Does nothing before the manager has said how (setQueueDrain), or inside a drain.
  static void drainQueuedUpdates();

 protected:
  // Main thread: takes every queued update, in enqueue order, into `batch` (emptied first), and lets
  // waiting producers go on.
  static void takeQueuedUpdates(std::vector<CpvssUpdate*>& batch);
  // The manager's way of draining the queue (null: none). Main thread.
  static void setQueueDrain(void (*drain)());
  // Producers waiting at the bound now, and the waits at the bound so far; for tests and benchmarks.
  static int producersWaitingAtBound();
  static long waitsAtBoundSoFar();

  // Never destroyed: producers on the Zor library's threads may still enqueue while the process ends.
  static SMutex& dpeUpdateQueueLock;
  static std::vector<CpvssUpdate*>& dpeUpdateQueue GUARDED_BY(dpeUpdateQueueLock);

 private:
  // Queues the update, waiting at the bound (see above), and wakes the main thread's dispatch.
  static void enqueue(std::unique_ptr<CpvssUpdate> update) EXCLUDES(dpeUpdateQueueLock);

  // Producers waiting at the bound now, and waits so far.
  static int producersWaiting GUARDED_BY(dpeUpdateQueueLock);
  static long waitsAtBound GUARDED_BY(dpeUpdateQueueLock);
};
