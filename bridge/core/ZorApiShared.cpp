#include "core/ZorApiShared.h"

#include "runtime/bridgeAssert.h"

ZorFactory* ZorApiShared::zorFactory = nullptr;
std::deque<CpvssUpdate*>& ZorApiShared::dpeUpdateQueue = *new std::deque<CpvssUpdate*>;
SMutex& ZorApiShared::dpeUpdateQueueLock = *new SMutex(SString("dpeUpdateQueueLock"));

CpvssUpdate::CpvssUpdate(const DpIdValueList* theList, const TimeVar* theTime) : list(theList), time(theTime) {
  BRIDGE_ASSERT(theList, "theList", "ZorApiManager", 30,
                "CpvssUpdate::CpvssUpdate(const DpIdValueList*, const TimeVar*)");
  BRIDGE_ASSERT(theTime, "theTime", "ZorApiManager", 31,
                "CpvssUpdate::CpvssUpdate(const DpIdValueList*, const TimeVar*)");
}

CpvssUpdate::~CpvssUpdate() {
  delete list;
  delete time;
}

void ZorApiShared::sendListOfUpdatesToPVSS(const DpIdValueList* list, const TimeVar* time) {
  SmutexGuard guard(dpeUpdateQueueLock);
  dpeUpdateQueue.push_back(new CpvssUpdate(list, time));
}
