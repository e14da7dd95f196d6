#pragma once
// Publication groups: a fixed set of DPEs published as one Zor publication, and the one thread that
// publishes the buffered groups once their buffer time has passed.
//
// Threads: PVSS delivers a group's hot links on the main thread, which also builds groups and
// publishes the unbuffered ones; the publication update thread publishes the buffered ones; the Zor
// library's threads call the groups' error handlers.
// Lock order: PublicationUpdateThread_lock, then a group's updateLock. The main thread never holds a
// group's lock while it queues the group.
#include <CharString.h>
#include <DpHLGroup.h>
#include <DpIdentifier.h>
#include <HotLinkWaitForAnswer.h>
#include <ZorData.h>
#include <ZorPublication.h>
#include <ZorPublicationErrorHandler.h>
#include <ZorTimestamp.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "publish/dpeMappingTuple.h"
#include "core/Metrics.h"
#include "runtime/platformDependant.h"

class CdpeMapping;
class CpubDpeWrapper;

// The group constructor could not build the group; it has undone everything it made.
class CPubGroupException {};

// One publication: the DPEs' latest valid values in one data object, sent with the latest source time
// among them, or the publication marked invalid while a DPE is invalid or has not delivered a value.
// Built and destroyed on the main thread; in the bridge a built group lives until the process ends.
class CzorPubGroup : public HotLinkWaitForAnswer {
 public:
  using HotLinkWaitForAnswer::hotLinkCallBack;

  // Resolves and maps every tuple's DPE, in list order, connects their online value, source time and
  // invalid bit for hot links (one connect for an unbuffered group, one per DPE for a buffered one),
  // then creates the publication and the data object. Throws CPubGroupException, having reported why
  // and undone everything, when a DPE is unknown, named twice, of a type that cannot be published, or
  // when the Zor library fails. The first group built starts the publication update thread.
  // `takeInitialValues`: the values that the answer to the connects delivers count as changes, so a
  // group whose DPEs all hold valid values publishes at once; otherwise only changes fill the group.
  CzorPubGroup(const CharString& thePubName, int theBufferTime, const std::vector<CdpeMappingTuple*>& list,
               bool takeInitialValues = false);
  // Main thread only. Its hot links end and it leaves the update thread's list before it goes.
  ~CzorPubGroup() override;

  const CharString& getPubName() const { return pubName; }
  int getBufferTime() const { return bufferTime_ms; }

  // The answer to the connects: the values current at connect time are published only by a group
  // built to take initial values, as one change (an item without value is left to its first change).
  void hotLinkCallBack(DpMsgAnswer& answer) override;
  // One change of the group's DPEs: takes the valid values into the data object, then publishes at
  // once (unbuffered) or queues the group on the update thread (buffered).
  void hotLinkCallBack(DpHLGroup& group) override;

  // A datapoint of some of the group's DPEs was deleted (their connect has ended): the publication is
  // marked invalid with a reason naming them, now and at every later publishing step, reported once.
  void dpDeletedCallBack(const DpIdentifier& dp) override;
  // Whether a DPE of the group was deleted; such a group is to be built again once its DPEs exist.
  bool hasDeletedDpe();

  // Sends the data object with the group's time, or marks the publication invalid with the reason.
  // `onlyWhenChanged`: nothing when no change came since the last send (the update thread's case; a
  // group never sent yet counts as changed).
  // Takes the group's lock; what the Zor library throws passes to the caller.
  void updatePublication(bool onlyWhenChanged = false);

 private:
  // Reports what the Zor library finds wrong with the publication; called on the library's threads.
  class CpubErrorHandler : public ZorPublicationErrorHandler {
   public:
    void handleException(ZorPublication* publication, ZorException& ex) override;

   private:
    // Set by the first refusal of the broker; any library thread.
    std::atomic<bool> refusalReported{false};
  };

  void deleteMappings();
  // After the data object took a change: publishes at once (unbuffered) or queues the group
  // (buffered). Without the group's lock held.
  void sendChange(int line);
  void updateDPEWrapperInvalidityAttrib(CpubDpeWrapper& changedDpe, DpVCItem* dpeValidityAttrib)
      REQUIRES(dataObjectUpdateLock);
  // The triple (value, source time, invalid bit) of one DPE.
  void updateZorDataFromDpeAttribs(DpVCItem** dpeAttribValues) REQUIRES(dataObjectUpdateLock);
  // Undoes a half-built group whose connects may exist, then throws CPubGroupException.
  [[noreturn]] void abandonConstruction();

  // Constant after construction. Keys point at the wrappers' value identifiers; mappings owned.
  std::map<const DpIdentifier*, CdpeMapping*, DpIdentifierLess> dpeMappings;
  const CharString pubName;
  metrics::Group* const counters = metrics::forGroup(pubName.c_str());
  const int bufferTime_ms;
  const bool takesInitialValues;
  ZorPublication* pub;  // released through the factory only
  ZorData* dataObject PT_GUARDED_BY(dataObjectUpdateLock);  // owned
  CpubErrorHandler zorErrorHandler;

  // Guards also the wrappers' invalid flags.
  SMutex dataObjectUpdateLock;
  // Something is to be sent: a change was taken into the data object after the last send, or nothing
  // was sent yet. Set with the change, under the lock, so that a send racing the change's queueing
  // takes it and the queueing that follows sends nothing again.
  bool changedSinceSend GUARDED_BY(dataObjectUpdateLock) = true;
  ZorTimestamp mostRecentDpeTime GUARDED_BY(dataObjectUpdateLock);  // whole milliseconds; never decreases
  unsigned long numberOfDPEsInvalid GUARDED_BY(dataObjectUpdateLock);
  // Names of deleted DPEs, ", " between them; empty while none is.
  std::string deletedDpes GUARDED_BY(dataObjectUpdateLock);
};

// The one thread that publishes buffered groups. Waiting groups stand in the order in which they are
// due, a group due at the same moment as others after them; the thread waits for the front alone.
// A group waits at most once: hot links that arrive while it waits are sent with it.
//
// Each group keeps its due time on the thread's clock rather than a delay after the group before it, so
// queueing costs a lookup instead of a walk of the list, and a busy thread catches up instead of pushing
// every later group back by the time it spent.
class PublicationUpdateThread : public SThread {
 public:
  // Milliseconds of a clock that never goes back; the default is the system's monotonic clock.
  typedef int64_t (*Clock)();
  static int64_t monotonicMillis();

  // The wait when nothing is waiting.
  static constexpr long idleDelayTime = 1000;

  explicit PublicationUpdateThread(Clock clock = &PublicationUpdateThread::monotonicMillis);
  // Asks the thread to stop, wakes it, and waits (bounded) until it has left before the lock and the
  // event go; groups still waiting are not published.
  ~PublicationUpdateThread();
  PublicationUpdateThread(const PublicationUpdateThread&) = delete;
  PublicationUpdateThread& operator=(const PublicationUpdateThread&) = delete;

  // Queues `group` to be published mSecToWaitBeforePublish from now; false (and nothing queued) when
  // it already waits. Called on the main thread without the group's lock held.
  bool addGroup(CzorPubGroup& group, unsigned long mSecToWaitBeforePublish);
  // Takes a group out of the list without publishing it; false when it did not wait. Waits while the
  // thread publishes.
  bool removeGroup(const CzorPubGroup& group);

  // The waiting groups, front first, each with its delay after the one before it (the front's: from
  // now, 0 when overdue). For tests and diagnostics.
  std::vector<std::pair<const CzorPubGroup*, unsigned long>> waitingGroups();

 protected:
  void threadMain() override;

 private:
  typedef std::multimap<int64_t, CzorPubGroup*> WaitingList;

  // Publishes the front if it is due; false when it is not (yet).
  bool publishDueFront();

  const Clock clock;

  // The list, keyed by due time, and where each waiting group stands in it.
  SMutex lock;
  WaitingList groupsWaitingToPublish GUARDED_BY(lock);
  std::unordered_map<const CzorPubGroup*, WaitingList::iterator> waiting GUARDED_BY(lock);
  // Signalled when a newly queued group becomes the front.
  SEvent publisherDelay;
};

extern PublicationUpdateThread gdelayedPubThread;
