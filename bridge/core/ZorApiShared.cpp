#include "core/ZorApiShared.h"

#include <Manager.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>

#include "core/Metrics.h"
#include "runtime/bridgeAssert.h"

ZorFactory* ZorApiShared::zorFactory = nullptr;
std::vector<CpvssUpdate*>& ZorApiShared::dpeUpdateQueue = *new std::vector<CpvssUpdate*>;
SMutex& ZorApiShared::dpeUpdateQueueLock = *new SMutex(SString("dpeUpdateQueueLock"));
int ZorApiShared::producersWaiting = 0;
long ZorApiShared::waitsAtBound = 0;

namespace {
// dpeUpdateQueueLock, held by a guard, as a lock that a condition variable releases while it waits and
// takes again before it returns: held on both sides, as far as the caller sees.
struct QueueLock {
  SMutex& mutex;
  void lock() NO_THREAD_SAFETY_ANALYSIS { mutex.lock(); }
  void unlock() NO_THREAD_SAFETY_ANALYSIS { mutex.release(); }
};

// Producers waiting at the bound wait on this, with dpeUpdateQueueLock. Never destroyed (see the queue).
std::condition_variable_any& queueTaken = *new std::condition_variable_any;
// The thread that drains: it never waits for itself. Set by its first drain; before that nobody
// waits, as nobody would take the queue.
std::atomic<std::thread::id> drainingThread{};
// Main thread only: how drainQueuedUpdates drains, and whether it is draining now.
void (*queueDrain)() = nullptr;
bool drainingNow = false;

}  // namespace

// The const is the callers' promise not to touch what they hand over; the update owns both.
CpvssUpdate::CpvssUpdate(const DpIdValueList* theList, const TimeVar* theTime)
    : list(const_cast<DpIdValueList*>(theList)), time(const_cast<TimeVar*>(theTime)) {
  BRIDGE_ASSERT(theList, "theList", "ZorApiManager", 30,
                "CpvssUpdate::CpvssUpdate(const DpIdValueList*, const TimeVar*)");
  BRIDGE_ASSERT(theTime, "theTime", "ZorApiManager", 31,
                "CpvssUpdate::CpvssUpdate(const DpIdValueList*, const TimeVar*)");
}

CpvssUpdate::CpvssUpdate(std::shared_ptr<UpdateShelf> home)
    : list(new DpIdValueList), time(new TimeVar(0, 0)), shelf(std::move(home)) {}

CpvssUpdate::~CpvssUpdate() {
  delete list;
  delete time;
}

void ZorApiShared::setQueueDrain(void (*drain)()) { queueDrain = drain; }

void ZorApiShared::drainQueuedUpdates() {
  if (!queueDrain || drainingNow) return;
  drainingNow = true;
  queueDrain();
  drainingNow = false;
}

void ZorApiShared::sendListOfUpdatesToPVSS(const DpIdValueList* list, const TimeVar* time) {
  enqueue(std::make_unique<CpvssUpdate>(list, time));
}

void ZorApiShared::sendListOfUpdatesToPVSS(std::unique_ptr<CpvssUpdate> written) { enqueue(std::move(written)); }

void ZorApiShared::enqueue(std::unique_ptr<CpvssUpdate> update) {
  bool wasEmpty;
  {
    SmutexGuard guard(dpeUpdateQueueLock);
    const std::thread::id drainer = drainingThread.load();
    if (dpeUpdateQueue.size() >= kQueueBound && drainer != std::thread::id() && drainer != std::this_thread::get_id()) {
      const auto giveUp = std::chrono::steady_clock::now() + kFullQueuePatience;
      ++producersWaiting;
      ++waitsAtBound;
      QueueLock relock{dpeUpdateQueueLock};
      while (dpeUpdateQueue.size() >= kQueueBound && queueTaken.wait_until(relock, giveUp) == std::cv_status::no_timeout) {
      }
      --producersWaiting;
    }
    wasEmpty = dpeUpdateQueue.empty();
    dpeUpdateQueue.push_back(update.release());
    metrics::updateQueued(dpeUpdateQueue.size());
  }
  // The first update of a batch wakes the main thread; later ones find it awake or about to drain.
  if (wasEmpty) Manager::wakeDispatch();
}

void ZorApiShared::takeQueuedUpdates(std::vector<CpvssUpdate*>& batch) {
  drainingThread.store(std::this_thread::get_id());
  batch.clear();
  bool wake;
  {
    SmutexGuard guard(dpeUpdateQueueLock);
    batch.swap(dpeUpdateQueue);
    wake = producersWaiting > 0;
  }
  if (wake) queueTaken.notify_all();
}

int ZorApiShared::producersWaitingAtBound() {
  SmutexGuard guard(dpeUpdateQueueLock);
  return producersWaiting;
}

long ZorApiShared::waitsAtBoundSoFar() {
  SmutexGuard guard(dpeUpdateQueueLock);
  return waitsAtBound;
}
