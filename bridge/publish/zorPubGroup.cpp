// Report texts are the system's own, kept letter for letter with their misspellings ("Pulisher"): operators and scripts match them.
#include "publish/zorPubGroup.h"

#include <DpIdentList.h>
#include <DpIdentification.h>
#include <DpMsgAnswer.h>
#include <Manager.h>
#include <TimeVar.h>
#include <ZorFactory.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <thread>

#include "core/ZorApiShared.h"
#include "publish/dpeMapping.h"
#include "publish/pubDpeWrapper.h"
#include "runtime/bridgeReport.h"
#include "typemap/PVSS_ZOR_TypeMap.h"

// One update thread serves every buffered group: the first group constructed starts it, buffered
// groups queue themselves on it after each change, and a group's destructor takes it off the
// queue.
PublicationUpdateThread gdelayedPubThread;

namespace {

// Turns an identifier into its name in the default system; it is used only to name a DPE in error
// reports.
CharString nameOf(const DpIdentifier& id) {
  CharString name;
  Manager::getLIName(id, name, DpIdentification::getDefaultSystem());
  return name;
}

// A failed send is reported and the caller goes on: neither the main thread's dispatching nor the
// update thread may end on one publication's trouble.
void publishReporting(CzorPubGroup& group, int line, bool onlyWhenChanged = false) {
  // Any exception, standard or not, ends here as one report tagged with the caller's line, so the
  // loop that called it carries on with its next group or message.
  try {
    group.updatePublication(onlyWhenChanged);
  } catch (const std::exception& e) {
    reportError("zorPubGroup", line, "Failed to publish %s: %s\n", group.getPubName().c_str(), e.what());
  } catch (...) {
    reportError("zorPubGroup", line, "Failed to publish %s\n", group.getPubName().c_str());
  }
}

}  // namespace

// --- CzorPubGroup ---

void CzorPubGroup::CpubErrorHandler::handleException(ZorPublication* publication, ZorException& ex) {
  // A refused message is counted per group each time, but only the first refusal goes on to the
  // error count and the report; any other exception is counted and reported every time.
  if (dynamic_cast<ZorRefusedException*>(&ex)) {
    // Each refused message is counted; the library has said the reason, the report comes once.
    if (publication && metrics::enabled()) metrics::groupRefused(metrics::forGroup(publication->getPublicationName()));
    if (refusalReported.exchange(true)) return;
  }
  metrics::publicationError();
  const char* name = publication ? publication->getPublicationName() : nullptr;
  reportErrorAbout("zorPubGroup", 30, 31, std::string("publication ") + (name ? name : "(unknown)") + ": " + ex.what(),
                   "Pulisher has internal error\n");
}

// Each tuple gets a wrapper and a mapping. A failure at any step deletes what was built so far and
// throws CPubGroupException, so no half-built group, connect or Zor publication is left behind, as
// the refused-group tests check.
CzorPubGroup::CzorPubGroup(const CharString& thePubName, int theBufferTime, const std::vector<CdpeMappingTuple*>& list,
                           bool takeInitialValues)
    : pubName(thePubName),
      bufferTime_ms(theBufferTime),
      takesInitialValues(takeInitialValues),
      pub(nullptr),
      dataObject(nullptr),
      dataObjectUpdateLock(SString(thePubName.c_str()) + "updateLock"),
      mostRecentDpeTime(0),
      numberOfDPEsInvalid(0) {
  // attributes feeds the single connect of an unbuffered group; attributesPerDpe holds one list
  // per DPE for the separate connects of a buffered group.
  DpIdentList attributes;
  std::vector<DpIdentList> attributesPerDpe;
  for (const CdpeMappingTuple* tuple : list) {
    auto* wrapper = new CpubDpeWrapper(tuple->getDpeName());
    // An unknown DPE (nosuch.dpe in the tests) stops the build; the wrapper is not yet owned by a
    // mapping, so it is deleted here.
    if (!wrapper->revalidateDPE()) {
      reportError("zorPubGroup", 77, "Invalid DPE %s can not be published through %s. This pub is now invalid\n",
                  tuple->getDpeName().c_str(), pubName.c_str());
      delete wrapper;
      deleteMappings();
      throw CPubGroupException();
    }
    // Two mappings under one key would leave one of them unreachable and every hot link one DPE short.
    if (dpeMappings.count(&wrapper->getZORValueID()) != 0) {
      reportError("zorPubGroup", 84, "DPE %s is named more than once in publication %s\n",
                  tuple->getDpeName().c_str(), pubName.c_str());
      delete wrapper;
      deleteMappings();
      throw CPubGroupException();
    }
    CdpeMapping* mapping;
    try {
      // An element type without a converter (the time element pump1.stamp in the tests) ends up
      // here; the group adds no report of its own.
      mapping = new CdpeMapping(wrapper, tuple->getTagName());
    } catch (const BadTypeConversionException&) {
      delete wrapper;
      deleteMappings();
      throw CPubGroupException();
    }
    reportMessage("Created publisher mapping between DPE %s tag %s\n", wrapper->getName().c_str(),
                  tuple->getTagName().c_str());
    // deleteMappings frees only mappings, so from here the wrapper goes with its mapping; the
    // failure report shows the DPEWrapper destroyed right after its mapping.
    dpeMappings[&wrapper->getZORValueID()] = mapping;

    DpIdentList& own = attributesPerDpe.emplace_back();
    // The order value, source time, invalid bit sets the triples the hot link callbacks read: item
    // 0 is the value, 1 the time, 2 the invalid bit.
    for (const DpIdentifier* id : {&wrapper->getZORValueID(), &wrapper->getZORTimeStampID(), &wrapper->getZORinvalidBit()}) {
      own.append(*id);
      attributes.append(*id);
    }
  }

  bool connected = true;
  // Unbuffered: one connect, so each hot link carries all DPEs. Buffered: one connect per DPE, so
  // a hot link carries only the DPE that changed. The && stops at the first failed connect.
  if (bufferTime_ms == 0) {
    connected = Manager::dpConnect(attributes, Manager::eventId, this, PVSS_FALSE);
  } else {
    for (const DpIdentList& own : attributesPerDpe)
      connected = connected && Manager::dpConnect(own, Manager::eventId, this, PVSS_FALSE);
  }
  // abandonConstruction always throws, so the constructor never gets past a failed connect.
  if (!connected) {
    reportError("zorPubGroup", 112, "Can not connect the DPEs of publication %s\n", pubName.c_str());
    abandonConstruction();
  }

  try {
    // Errors Zor raises later for this publication reach zorErrorHandler.
    pub = ZorApiShared::zorFactory->createPublication(pubName.c_str(), &zorErrorHandler);
    dataObject = ZorApiShared::zorFactory->createData();
  } catch (const std::exception& e) {
    reportError("zorPubGroup", 120, "Zor can not create publication %s: %s\n", pubName.c_str(), e.what());
    abandonConstruction();
  }
  // pub is set here, because a failed create threw through abandonConstruction.
  reportMessage("Created Publication group %s\n", pub->getPublicationName());

  // The first group built starts the shared thread; later groups find it running.
  if (!gdelayedPubThread.isRunning()) gdelayedPubThread.start();
}

// With pub still null, deleteMappings reports that the mappings go before the publication was
// created, as the failure reports expect.
void CzorPubGroup::abandonConstruction() {
  Manager::dpDisconnect(this);
  if (pub) ZorApiShared::zorFactory->destroyPublication(pub);
  pub = nullptr;
  delete dataObject;
  dataObject = nullptr;
  deleteMappings();
  throw CPubGroupException();
}

// Disconnecting and leaving the queue come before releasing the publication and data object, since
// a hot link or a due send would use both.
CzorPubGroup::~CzorPubGroup() {
  // No hot link of ours may arrive, and the update thread may not publish us, once we are gone.
  Manager::dpDisconnect(this);
  gdelayedPubThread.removeGroup(*this);
  ZorApiShared::zorFactory->destroyPublication(pub);
  delete dataObject;
  deleteMappings();
}

// Erasing while iterating leaves the map empty, so a later call finds nothing to free twice.
void CzorPubGroup::deleteMappings() {
  // The publication may already be released here, so its name is not asked for again.
  if (pub)
    reportMessage("Destroying Publication group %s\n", pubName.c_str());
  else
    reportMessage("Destroying pub group mappings before publication was created\n");
  for (auto entry = dpeMappings.begin(); entry != dpeMappings.end();) {
    delete entry->second;
    entry = dpeMappings.erase(entry);
  }
}

// Handles the answer to the connects. A group that does not take initial values ignores it, so it
// sends nothing before the first hot link (the test's Quiet group stays silent).
void CzorPubGroup::hotLinkCallBack(DpMsgAnswer& answer) {
  if (!takesInitialValues) return;
  {
    SmutexGuard guard(dataObjectUpdateLock);
    for (AnswerGroup* group = answer.getFirstGroup(); group; group = answer.getNextGroup()) {
      const int items = group->getNumberOfItems();
      // Items are read three at a time; a trailing incomplete triple is skipped, so with 7 items
      // only triples at 0 and 3 are read.
      for (int first = 0; first + 2 < items; first += 3) {
        DpVCItem* triple[3] = {group->getItem(first), group->getItem(first + 1), group->getItem(first + 2)};
        // A DPE without a value in the answer leaves its field unset; the send then reports it
        // missing.
        if (!triple[0]->getValuePtr()) continue;
        try {
          updateZorDataFromDpeAttribs(triple);
        } catch (...) {
          // As for a hot link: one DPE's trouble does not keep the others out.
        }
      }
    }
    changedSinceSend = true;
  }
  sendChange(197);
}

// Hot link path: every triple is applied under the lock, then one send follows. A triple without a
// value still reaches its mapping, whose failure becomes report 238 in the tests.
void CzorPubGroup::hotLinkCallBack(DpHLGroup& group) {
  const int items = group.getNumberOfItems();
  {
    SmutexGuard guard(dataObjectUpdateLock);
    for (int first = 0; first + 2 < items; first += 3) {
      DpVCItem* triple[3] = {group.getItem(first), group.getItem(first + 1), group.getItem(first + 2)};
      try {
        updateZorDataFromDpeAttribs(triple);
      } catch (...) {
        // One DPE's trouble does not keep the others of the hot link out.
      }
    }
    changedSinceSend = true;
  }
  // Only an unbuffered group must get all its DPEs per hot link. In the Odd test, 6 items give 2
  // triples against 1 mapping, so this is reported, yet the send still happens.
  if (bufferTime_ms == 0 && static_cast<size_t>(items / 3) != dpeMappings.size())
    reportError("zorPubGroup", 190, "Internal check failed: (group.getNumberOfItems()/3) == dpeMappings.size() for %s\n",
                pubName.c_str());
  sendChange(196);
}

// A buffered group is only queued. If it is already queued, addGroup refuses and the earlier due
// time stands, so later changes ride along in that one send.
void CzorPubGroup::sendChange(int line) {
  if (bufferTime_ms != 0) {
    gdelayedPubThread.addGroup(*this, static_cast<unsigned long>(bufferTime_ms));
    return;
  }
  publishReporting(*this, line);
}

void CzorPubGroup::updateZorDataFromDpeAttribs(DpVCItem** dpeAttribValues) {
  DpVCItem* value = dpeAttribValues[0];
  // A triple for a DPE outside the group is reported and skipped, leaving the group's data and
  // time as they were.
  auto entry = dpeMappings.find(&value->getDpIdentifier());
  if (entry == dpeMappings.end()) {
    reportError("zorPubGroup", 214, "Got value for DPE %s which IS NOT MAPPED into %s -- SHOULD RESTART API MANAGER\n",
                nameOf(value->getDpIdentifier()).c_str(), pubName.c_str());
    return;
  }
  CdpeMapping& mapping = *entry->second;
  CpubDpeWrapper& dpe = *mapping.getMappedDpe();
  // The invalid bit is applied first. While the DPE is invalid its value is not written and the
  // time does not move, so clearing the bit brings in the value of the hot link that cleared it.
  updateDPEWrapperInvalidityAttrib(dpe, dpeAttribValues[2]);
  if (dpe.isInvalidAttributeSet()) return;

  try {
    mapping.writeValueToZorData(*dataObject, value->getValuePtr());
  } catch (...) {
    reportError("zorPubGroup", 238, "Mapping from DPE %s to tag %s has become invalid -- SHOULD RESTART API MANAGER\n",
                nameOf(value->getDpIdentifier()).c_str(), mapping.getTagName());
    return;
  }

  // The group time only moves forward. After 12:00:00.250, a value stamped 11:59:00.000 is taken
  // but the time stays .250. A missing or non-time stamp leaves the time alone.
  const Variable* sourceTime = dpeAttribValues[1]->getValuePtr();
  if (sourceTime && sourceTime->isA() == TIME_VAR) {
    const auto& time = static_cast<const TimeVar&>(*sourceTime);
    const int64_t millis = static_cast<int64_t>(time.getSeconds()) * 1000 + time.getMilliSeconds();
    if (millis > mostRecentDpeTime.getAsMillis()) mostRecentDpeTime.setMillis(millis);
  }
}

// The counter moves only when the bit flips, so a DPE reported invalid twice is counted once.
void CzorPubGroup::updateDPEWrapperInvalidityAttrib(CpubDpeWrapper& changedDpe, DpVCItem* dpeValidityAttrib) {
  const bool wasInvalid = changedDpe.isInvalidAttributeSet();
  changedDpe.storeInvalidAttribute(dpeValidityAttrib->getValuePtr());
  if (changedDpe.isInvalidAttributeSet() != wasInvalid) {
    if (wasInvalid)
      --numberOfDPEsInvalid;
    else
      ++numberOfDPEsInvalid;
  }
}

// All mapped elements of the deleted datapoint are matched by datapoint and system. deletedDpes is
// never cleared here, so every later send of this group marks it invalid.
void CzorPubGroup::dpDeletedCallBack(const DpIdentifier& dp) {
  std::string gone;
  {
    SmutexGuard guard(dataObjectUpdateLock);
    for (const auto& [valueId, mapping] : dpeMappings) {
      if (valueId->getDp() != dp.getDp() || valueId->getSystem() != dp.getSystem()) continue;
      const std::string name = mapping->getMappedDpe()->getName().str();
      gone += (gone.empty() ? "" : ", ") + name;
      deletedDpes += (deletedDpes.empty() ? "" : ", ") + name;
    }
  }
  // The report and the immediate send come after the guard is released, because updatePublication
  // takes the same lock. The send skips the buffer queue.
  if (gone.empty()) return;
  reportError("zorPubGroup", 262, "DPE %s of publication %s was deleted - the publication is invalid until it is built again\n",
              gone.c_str(), pubName.c_str());
  publishReporting(*this, 264);
}

bool CzorPubGroup::hasDeletedDpe() {
  SmutexGuard guard(dataObjectUpdateLock);
  return !deletedDpes.empty();
}

// Each send is counted before it leaves: the broker's refusal of it (a round trip later, on the Zor
// library's thread) must find the group in the state it was sent in.
void CzorPubGroup::updatePublication(bool onlyWhenChanged) {
  // Checks in order: deleted DPEs, then invalid DPEs, then missing fields, and only then the data.
  // The first that applies gives the reason for markInvalid.
  SmutexGuard guard(dataObjectUpdateLock);
  // The update thread passes onlyWhenChanged, so a group whose last change was already sent stays
  // quiet.
  if (onlyWhenChanged && !changedSinceSend) return;
  changedSinceSend = false;
  if (!deletedDpes.empty()) {
    metrics::groupSent(counters, false);
    pub->markInvalid(("PVSS dpe " + deletedDpes + " deleted").c_str());
    return;
  }
  char reason[100];
  if (numberOfDPEsInvalid != 0) {
    // Two invalid DPEs give "2 PVSS dpe's set to invalid".
    std::snprintf(reason, sizeof reason, "%lu PVSS dpe's set to invalid", numberOfDPEsInvalid);
    metrics::groupSent(counters, false);
    pub->markInvalid(reason);
    return;
  }
  const int fields = dataObject->getFieldCount();
  // The counts match only once every mapped DPE has written its field. With 2 mappings and 1 field
  // the reason reads "(1 missing)".
  if (static_cast<size_t>(fields) == dpeMappings.size()) {
    metrics::groupSent(counters, true);
    pub->publish(*dataObject, mostRecentDpeTime);
  } else {
    std::snprintf(reason, sizeof reason, "PVSS has not supplied values for all fields making the publication (%d missing)",
                  static_cast<int>(dpeMappings.size()) - fields);
    metrics::groupSent(counters, false);
    pub->markInvalid(reason);
  }
}

// --- PublicationUpdateThread ---

int64_t PublicationUpdateThread::monotonicMillis() {
  // Monotonic milliseconds, so due times do not jump when the wall clock is changed.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The clock can be passed in, so due times can be computed without real time.
PublicationUpdateThread::PublicationUpdateThread(Clock theClock)
    : clock(theClock), lock("PublicationUpdateThread_lock"), publisherDelay("PublicationUpdateThread_event") {}

// Setting stop and signalling under the lock wakes the thread out of its wait. The destructor then
// polls every millisecond, for at most 5 seconds, until the thread stops running.
PublicationUpdateThread::~PublicationUpdateThread() {
  {
    SmutexGuard guard(lock);
    stop();
    publisherDelay.signal();
  }
  // The thread touches the object until it has cleared its handle; a publish in progress ends first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (isRunning() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// waiting maps each group to its queue entry, so a group is queued at most once. Signalling only
// for a new front lets the thread shorten its wait: with the front due at 1050, a group due at
// 1020 becomes the front and wakes it.
bool PublicationUpdateThread::addGroup(CzorPubGroup& group, unsigned long mSecToWaitBeforePublish) {
  SmutexGuard guard(lock);
  if (waiting.count(&group) != 0) return false;
  // After the groups already due at the same moment.
  const auto queued = groupsWaitingToPublish.emplace(clock() + static_cast<int64_t>(mSecToWaitBeforePublish), &group);
  waiting.emplace(&group, queued);
  if (queued == groupsWaitingToPublish.begin()) publisherDelay.signal();
  return true;
}

bool PublicationUpdateThread::removeGroup(const CzorPubGroup& group) {
  SmutexGuard guard(lock);
  const auto entry = waiting.find(&group);
  if (entry == waiting.end()) return false;
  groupsWaitingToPublish.erase(entry->second);
  waiting.erase(entry);
  return true;
}

// Each delay counts from the previous due time, not from now. At now 1000 with dues 1030 and 1050,
// the result is 30 then 20. An overdue entry gives 0 and does not move the reference back.
std::vector<std::pair<const CzorPubGroup*, unsigned long>> PublicationUpdateThread::waitingGroups() {
  SmutexGuard guard(lock);
  std::vector<std::pair<const CzorPubGroup*, unsigned long>> result;
  int64_t before = clock();
  for (const auto& [due, group] : groupsWaitingToPublish) {
    result.emplace_back(group, static_cast<unsigned long>(std::max<int64_t>(due - before, 0)));
    before = std::max(before, due);
  }
  return result;
}

// Waits idleDelayTime with an empty queue, or until the front is due. A signal ends the wait
// early, and the next pass recomputes the wait.
void PublicationUpdateThread::threadMain() {
  if (shouldStop) return;
  for (;;) {
    long wait = idleDelayTime;
    bool groupWaiting = false;
    {
      SmutexGuard guard(lock);
      if (!groupsWaitingToPublish.empty()) {
        // The due time is clamped at zero, so an overdue front is sent without waiting.
        wait = static_cast<long>(std::max<int64_t>(groupsWaitingToPublish.begin()->first - clock(), 0));
        groupWaiting = true;
      }
    }
    const short result = publisherDelay.wait(wait);
    if (shouldStop) return;
    if (result == -2) reportError("zorPubGroup", 432, "PublicationUpdateThread wait failed - retrying\n");
    // publishDueFront checks the due time again, so waking before the front is due publishes
    // nothing.
    if (result == -1 && groupWaiting) publishDueFront();
    if (shouldStop) return;
  }
}

bool PublicationUpdateThread::publishDueFront() {
  SmutexGuard guard(lock);
  // Nothing to send when the queue is empty or its front is not due yet.
  if (groupsWaitingToPublish.empty() || groupsWaitingToPublish.begin()->first > clock()) return false;
  CzorPubGroup& group = *groupsWaitingToPublish.begin()->second;
  // Lateness is now minus the due time; for example 1055 against 1050 records 5 ms.
  metrics::publishedLate(clock() - groupsWaitingToPublish.begin()->first);
  // Removing the entry from both the queue and waiting before the send lets a later change queue
  // the group again.
  groupsWaitingToPublish.erase(groupsWaitingToPublish.begin());
  waiting.erase(&group);
  // A hot link that came while the front was being sent queued it again; only a change after that send
  // is sent again.
  publishReporting(group, 448, true);
  return true;
}
