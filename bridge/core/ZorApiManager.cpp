#include "core/ZorApiManager.h"

#include <Resources.h>
#include <zor.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>

#include "core/BrokerConnectionWatch.h"
#include "core/Metrics.h"
#include "core/UpdateShelf.h"
#include "core/MetricsEndpoint.h"
#include "core/ConfigListChangeListener.h"
#include "core/ZorApiResources.h"
#include "core/BrokerFiles.h"
#include "runtime/bridgeAssert.h"
#include "runtime/bridgeReport.h"
#include "zbVersion.h"

namespace {
// The Zor library's lines join the bridge's operator lines: the library's threads never wait for
// standard error.
class ZorLinesToOperator final : public ZorLineSink {
 public:
  void line(std::string_view text) override { reportLibraryLine(text); }
};
}  // namespace

ZorApiManager::ZorApiManager()
    : Manager(ManagerIdentifier(0, API_MAN, Resources::getManNum(), 0)),
      publicationManager(ZorApiResources::getPublishInitialValues()),
      staleTimeout(static_cast<long long>(ZorApiResources::getStaleTimeout() * 1000.0)) {
  setQueueDrain(&ZorApiManager::sendQueuedUpdates);
}

ZorApiManager::~ZorApiManager() { setQueueDrain(nullptr); }

void ZorApiManager::run() {
  startUp();
  connectConfigLists(clientManager, publicationManager);
  for (;;) mainLoopPass();
}

void ZorApiManager::startUp() {
  connectAndStart();

  if (zorFactory == nullptr) {
    static ZorLinesToOperator& zorLines = *new ZorLinesToOperator;
    Zor::setLineSink(&zorLines);
    try {
      zorFactory = Zor::create(ZorApiResources::publisherName);
    } catch (const ZorException& e) {
      // Without a factory neither side of the bridge can work.
      reportError("ZorApiManager", 165, "Can not create the Zor factory: %s\n", e.what());
      const std::string files = BrokerFiles::fromEnvironment().problems();
      reportOperator("cannot start: %s%s%s", e.what(), files.empty() ? "" : "; ", files.c_str());
      stop(1);
    }
  }
  tellOperatorWhatRuns();
  startMetrics();
  brokerWatch = std::make_unique<BrokerConnectionWatch>(*zorFactory, BrokerFiles::fromEnvironment().inUse());
}

void ZorApiManager::startMetrics() {
  const int port = ZorApiResources::getMetricsPort();
  if (port <= 0) return;
  try {
    metricsEndpoint = std::make_unique<MetricsEndpoint>(ZorApiResources::getMetricsAddress().c_str(), port);
  } catch (const std::exception& e) {
    // Asked for and not there is a configuration mistake: said at once, not found out at the first scrape.
    reportOperator("cannot start: %s", e.what());
    stop(2);
  }
  reportOperator("metrics at http://%s:%d/metrics", ZorApiResources::getMetricsAddress().c_str(), metricsEndpoint->port());
}

void ZorApiManager::stop(int code) {
  finishReports(std::chrono::seconds(2));
  Manager::exit(code);
}

void ZorApiManager::tellOperatorWhatRuns() {
  const CharString& config = Resources::getConfigFile();
  reportOperator("version %s, configuration %s, broker %s, publisher name \"%s\" (id %s)", ZB_VERSION,
                 config.len() ? config.c_str() : "(none)",
                 zorFactory->getBrokerDescription(), ZorApiResources::publisherName.c_str(), zorFactory->getPublisherId());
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
  // Main thread only; keeps its capacity from drain to drain. Never destroyed, like the queue.
  static std::vector<CpvssUpdate*>& batch = *new std::vector<CpvssUpdate*>;
  takeQueuedUpdates(batch);
  std::size_t unsent = batch.size();
  // Consecutive updates of one shelf go back together: one lock per run, not per update.
  static std::vector<UpdateShelf::Update>& run = *new std::vector<UpdateShelf::Update>;
  for (CpvssUpdate*& update : batch) {
    std::unique_ptr<CpvssUpdate> sent(update);
    update = nullptr;
    dpSetTimed(sent->getTime(), sent->getList(), eventId, nullptr, 1);
    --unsent;
    if (!run.empty() && run.back()->getShelf() != sent->getShelf()) putBack(run);
    if (sent->getShelf()) run.push_back(std::move(sent));
  }
  putBack(run);
  metrics::updateQueueDrained();
  BRIDGE_ASSERT(unsent == 0, "dpeUpdateQueue.size() == 0", "ZorApiManager", 226, "void ZorApiManager::run()");
  batch.clear();
}

void ZorApiManager::putBack(std::vector<std::unique_ptr<CpvssUpdate>>& run) {
  if (run.empty()) return;
  run.back()->getShelf()->putBack(run);
  run.clear();  // what the shelf refused; after the call, as it may end the shelf
}

void ZorApiManager::signalHandler(int sig) {
  if (sig == SIGINT || sig == SIGTERM) {
    reportOperator("stopping on %s", sig == SIGINT ? "SIGINT" : "SIGTERM");
    stop(0);
  } else if (sig == SIGHUP) {
    // Nothing to reload: the configuration file is read at start only, and the configuration lists
    // are followed as they change. Daemon managers send SIGHUP freely; it must not end the bridge.
    reportOperator("SIGHUP: nothing to reload, running on (restart to read the configuration file again)");
  } else {
    Manager::signalHandler(sig);
  }
}
