#pragma once
// The bridge's PVSS manager: start-up against PVSS and the Zor library, the two side managers with
// the configuration lists that drive them, and the main loop that alternates between sending queued
// value updates to PVSS and PVSS dispatching.
//
// Threads: the main thread runs run(), every dispatch and every PVSS callback; only it calls the PVSS
// Manager. The factory and the update queue it shares with the sides, and their lock, are
// ZorApiShared's.
#include <Manager.h>

#include <array>
#include <chrono>
#include <memory>

#include "client/ZORClientManager.h"
#include "core/ZorApiShared.h"
#include "publish/zorPublicationManager.h"

class BrokerConnectionWatch;
class MetricsEndpoint;
class ConfigListChangeListener;
class CzorManager;

class ZorApiManager : public Manager, public ZorApiShared {
 public:
  ZorApiManager();
  ~ZorApiManager() override;

  // The start-up sequence (connecting the configuration lists last), then the main loop for ever.
  // Main thread only; does not return.
  [[noreturn]] void run();

  // SIGINT and SIGTERM end the process with 0 after a closing line; SIGHUP only writes a line (there is
  // nothing to reload); other signals get PVSS's default handling.
  // Called by PVSS on the main thread inside dispatch.
  void signalHandler(int sig) override;
  // A deleted datapoint: client DPEs of it are dropped, and a configuration list of it is reported and
  // followed again once a datapoint of its name exists (dpCreatedCallBack). Groups of the publication
  // side hear of it through their own connects. Main thread, inside dispatch.
  void dpDeletedCallBack(const DpIdentifier& dp, const CharString& name) override;
  void dpCreatedCallBack(const DpIdentifier& dp, const CharString& name) override;

 protected:
  // Steps of run(), apart so that a test or a benchmark can drive them one at a time.
  // Connects to PVSS and creates the Zor factory (start-up up to the main loop).
  void startUp();
  // Connects the configuration list DPEs named in the "zor" section, each to its side manager through
  // its own listener (step 5 of the start-up). An empty name connects nothing; an unknown one is
  // reported once and that side stays empty. The sides receive their lists inside later dispatches.
  void connectConfigLists(CzorManager& clientSide, CzorManager& publicationSide);
  // One pass of the main loop: send what is queued, then dispatch for at most 1 ms. A producer's
  // enqueue wakes that dispatch, so the next pass starts draining at once.
  void mainLoopPass();
  // Sends every update queued when it begins, in enqueue order, one dpSetTimed each, and frees it or
  // puts it back on its shelf. Producers may enqueue meanwhile. Main thread only.
  static void sendQueuedUpdates();

 private:
  // Puts a run of sent updates of one shelf back on it, and deletes what it refuses.
  static void putBack(std::vector<std::unique_ptr<CpvssUpdate>>& run);
  // Connects the DPE of that name to `listener`; false when the name is unknown. `followed` gets the
  // DPE's identifier (left null for an empty name or an unknown one).
  static bool connectConfigList(const CharString& dpeName, ConfigListChangeListener& listener, DpIdentifier& followed);
  // The operator's line on standard error: configuration, broker and publisher name.
  static void tellOperatorWhatRuns();
  // Serves the metrics when the "zor" section sets metricsPort; a port it cannot serve on ends the
  // start with exit code 2.
  void startMetrics();
  // Ends the process with `code` once the reports are out (at most 2 s for a stuck reader).
  [[noreturn]] static void stop(int code);
  // Each configuration list with its listener and the identifier followed now.
  struct FollowedList {
    DpIdentifier& followed;
    ConfigListChangeListener* listener;
    const CharString& name;
  };
  std::array<FollowedList, 2> followedLists();

  // The two sides, built in this order after the base and never destroyed while the process runs.
  // Main thread only (their configuration arrives through the listeners inside dispatch).
  CzorClientManager clientManager;
  CzorPublicationManager publicationManager;

  // Main thread only. Made by connectConfigLists and kept as long as the manager: PVSS calls them
  // for every change of their lists.
  std::unique_ptr<ConfigListChangeListener> clientListListener;
  std::unique_ptr<ConfigListChangeListener> pubListListener;
  // The list DPEs followed now; null while a list's datapoint does not exist.
  DpIdentifier clientListDpe;
  DpIdentifier pubListDpe;
  // Main thread only; made once the factory exists.
  std::unique_ptr<BrokerConnectionWatch> brokerWatch;
  // Main thread only; made at start when metricsPort is set.
  std::unique_ptr<MetricsEndpoint> metricsEndpoint;
  // The "zor" section's staleTimeout; 0 never marks a silent publication.
  const std::chrono::milliseconds staleTimeout;
};
