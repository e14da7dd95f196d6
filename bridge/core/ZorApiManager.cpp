#include "core/ZorApiManager.h"

#include <Resources.h>
#include <zor.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>

#include "core/BrokerConnectionWatch.h"
#include "core/ConfigListChangeListener.h"
#include "core/ZorApiResources.h"
#include "runtime/bridgeAssert.h"
#include "runtime/bridgeReport.h"

ZorApiManager::ZorApiManager()
    : Manager(ManagerIdentifier(0, API_MAN, Resources::getManNum(), 0)),
      staleTimeout(static_cast<long long>(ZorApiResources::getStaleTimeout() * 1000.0)) {}

ZorApiManager::~ZorApiManager() = default;

void ZorApiManager::run() {
  startUp();
  connectConfigLists(clientManager, publicationManager);
  for (;;) mainLoopPass();
}

void ZorApiManager::startUp() {
  connectToData(3, nullptr, 0);
  while (managerState == STATE_INIT) {
    long sec = 1, usec = 0;
    dispatch(sec, usec);
  }
  connectToEvent(0);

  if (zorFactory == nullptr) {
    try {
      zorFactory = Zor::create(ZorApiResources::publisherName);
    } catch (const ZorException& e) {
      // Without a factory neither side of the bridge can work.
      reportError("ZorApiManager", 165, "Can not create the Zor factory: %s\n", e.what());
      Manager::exit(1);
    }
  }
  tellOperatorWhatRuns();
  brokerWatch = std::make_unique<BrokerConnectionWatch>(*zorFactory);
}

void ZorApiManager::tellOperatorWhatRuns() {
  const CharString& config = Resources::getConfigFile();
  std::fprintf(stderr, "zorbridge: configuration %s, broker %s, publisher name \"%s\" (id %s)\n",
               config.len() ? config.c_str() : "(none)", zorFactory->getBrokerDescription(),
               ZorApiResources::publisherName.c_str(), zorFactory->getPublisherId());
  std::fflush(stderr);
}

void ZorApiManager::connectConfigLists(CzorManager& clientSide, CzorManager& publicationSide) {
  clientListListener = std::make_unique<ConfigListChangeListener>(clientSide);
  if (!connectConfigList(ZorApiResources::clientSourceName, *clientListListener, clientListDpe))
    reportError("ZorApiManager", 177, "Can not get id for client Source %s\n", ZorApiResources::clientSourceName.c_str());

  pubListListener = std::make_unique<ConfigListChangeListener>(publicationSide);
  if (!connectConfigList(ZorApiResources::pubSourceName, *pubListListener, pubListDpe))
    reportError("ZorApiManager", 197, "Can not get id for pub config Source %s\n", ZorApiResources::pubSourceName.c_str());
}

bool ZorApiManager::connectConfigList(const CharString& dpeName, ConfigListChangeListener& listener,
                                      DpIdentifier& followed) {
  followed.clear();
  if (dpeName.len() == 0) return true;
  DpIdentifier id;
  if (!getId(dpeName.c_str(), id)) return false;
  if (!dpConnect(id, eventId, &listener, PVSS_FALSE)) return false;
  followed = id;
  return true;
}

std::array<ZorApiManager::FollowedList, 2> ZorApiManager::followedLists() {
  return {FollowedList{clientListDpe, clientListListener.get(), ZorApiResources::clientSourceName},
          FollowedList{pubListDpe, pubListListener.get(), ZorApiResources::pubSourceName}};
}

void ZorApiManager::dpDeletedCallBack(const DpIdentifier& dp, const CharString&) {
  clientManager.datapointDeleted(dp);
  for (FollowedList list : followedLists()) {
    if (list.followed.isNull() || list.followed.getDp() != dp.getDp() || list.followed.getSystem() != dp.getSystem())
      continue;
    // Its connect has ended; the side keeps the configuration it has until the list exists again.
    list.followed.clear();
    if (list.listener) dpDisconnect(list.listener);
    reportError("ZorApiManager", 240, "Configuration list %s was deleted - it is followed again once it exists\n",
                list.name.c_str());
  }
}

void ZorApiManager::dpCreatedCallBack(const DpIdentifier& dp, const CharString&) {
  for (FollowedList list : followedLists()) {
    if (!list.listener || !list.followed.isNull() || list.name.len() == 0) continue;
    DpIdentifier id;
    if (!getId(list.name.c_str(), id) || id.getDp() != dp.getDp()) continue;
    // The answer to the connect brings the list's value to its side.
    if (connectConfigList(list.name, *list.listener, list.followed))
      reportMessage("Following configuration list %s\n", list.name.c_str());
  }
}

void ZorApiManager::mainLoopPass() {
  if (brokerWatch) brokerWatch->poll(std::chrono::steady_clock::now());
  clientManager.markSilentPublications(std::chrono::steady_clock::now(), staleTimeout);
  sendQueuedUpdates();
  flushReports();
  long sec = 0, usec = 1000;
  dispatch(sec, usec);
}

void ZorApiManager::sendQueuedUpdates() {
  SmutexGuard guard(dpeUpdateQueueLock);
  while (!dpeUpdateQueue.empty()) {
    std::unique_ptr<CpvssUpdate> update(dpeUpdateQueue.front());
    dpeUpdateQueue.pop_front();
    dpSetTimed(update->getTime(), update->getList(), eventId, nullptr, 1);
  }
  BRIDGE_ASSERT(dpeUpdateQueue.size() == 0, "dpeUpdateQueue.size() == 0", "ZorApiManager", 226,
                "void ZorApiManager::run()");
}

void ZorApiManager::signalHandler(int sig) {
  if (sig == SIGINT || sig == SIGTERM)
    Manager::exit(0);
  else
    Manager::signalHandler(sig);
}
