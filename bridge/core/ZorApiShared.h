#pragma once
// What the bridge's manager shares class-wide with both sides of the bridge: the process's one Zor
// factory and the queue of value updates for PVSS. It sits below the sides so that they reach the
// manager's factory and queue without depending on the manager, which owns them.
//
// Threads: any thread (in practice the Zor library's listener threads) may call
// sendListOfUpdatesToPVSS, which only enqueues; the manager's main thread drains the queue.
//
// Lock: dpeUpdateQueueLock guards dpeUpdateQueue. A producer holds it for one append; the main thread
// holds it for a whole drain, every dpSetTimed of the drain included. No other lock of the bridge is
// taken while it is held, and producers release their own locks before they enqueue.
#include <DpIdValueList.h>
#include <TimeVar.h>

#include <deque>

#include "runtime/platformDependant.h"

class ZorFactory;

// One queued update: DPE values and the source time they all get.
// Built by sendListOfUpdatesToPVSS on the producer's thread, sent and deleted by the main loop;
// immutable in between. Deleting it deletes the list and the time.
class CpvssUpdate {
 public:
  // Takes over both heap objects; neither may be null.
  CpvssUpdate(const DpIdValueList* theList, const TimeVar* theTime);
  ~CpvssUpdate();
  CpvssUpdate(const CpvssUpdate&) = delete;
  CpvssUpdate& operator=(const CpvssUpdate&) = delete;

  const DpIdValueList& getList() const { return *list; }
  const TimeVar& getTime() const { return *time; }

 private:
  const DpIdValueList* list;
  const TimeVar* time;
};

class ZorApiShared {
 public:
  // The one factory of the process: created by the manager's start-up, read by both sides of the
  // bridge, never released. Written once on the main thread before any subscription or publication
  // exists.
  static ZorFactory* zorFactory;

  // Queues a list of values and their source time for one dpSetTimed on the main thread, within
  // about a millisecond. Takes over both heap objects, which the caller must not touch afterwards;
  // neither may be null. Callable from any thread, but not while holding dpeUpdateQueueLock.
  static void sendListOfUpdatesToPVSS(const DpIdValueList* list, const TimeVar* time);

 protected:
  // Guarded by dpeUpdateQueueLock. Never destroyed: producers on the Zor library's threads may
  // still enqueue while the process ends.
  static std::deque<CpvssUpdate*>& dpeUpdateQueue;
  static SMutex& dpeUpdateQueueLock;
};
