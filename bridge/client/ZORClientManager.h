#pragma once
// The subscription side's manager: keeps one wrapper per DPE named in the client configuration list
// and one subscription per publication that a valid listed DPE reads, and makes, replaces and removes
// the mappings between them by mark and sweep whenever the list changes.
//
// Threads: every operation runs on the PVSS main thread. A list change can be delivered while an
// update runs (resolving DPEs dispatches PVSS messages); such a nested call only keeps the list, and
// the running update applies the latest kept list when it is done. An update sends the queued value
// updates between two batches of resolutions (ZorApiShared::drainQueuedUpdates). The Zor library's threads use the
// subscriptions, mappings and wrappers made here, under each subscription's own lock.
//
// Invariants between two updates: every wrapper in `dpeClients` is valid, unmarked and has a mapping;
// every subscription has at least one mapping; a wrapper's mapping belongs to the subscription of the
// publication part of its address.
#include <CharString.h>
#include <DpIdentifier.h>
#include <DynVar.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "client/configNames.h"
#include "core/zorManager.h"
#include "runtime/platformDependant.h"

class ClientResolutionBatch;
class CdpeWrapper;
class CzorSubscription;

class CzorClientManager : public CzorManager {
 public:
  // Listed DPEs resolved with one value request; between two batches the update queue is drained, so
  // a large list never holds the values back for longer than one batch takes.
  static constexpr int kResolutionBatch = 512;

  CzorClientManager();
  // Destroys every subscription (and with them their mappings), then every wrapper. Takes no lock.
  ~CzorClientManager() override;
  CzorClientManager(const CzorClientManager&) = delete;
  CzorClientManager& operator=(const CzorClientManager&) = delete;

  // Applies a client configuration list (a list of DPE names; lent for the call). A null list is ignored.
  void updateConfig(const DynVar* clientList) override;

  // A client address: the publication up to the first delimiter, the tag after it; without a
  // delimiter the whole address is the publication and the tag is empty (the untagged value).
  static void splitZorAddress(const CharString& address, CharString& pubName, CharString& tagName);

  // The parts of an update, on their own for the update and for tests.
  // Gives a valid wrapper a mapping on its publication's subscription; throws what making the
  // subscription or the mapping throws. Always true otherwise.
  bool subscribeDPE(CdpeWrapper& dpeID);
  void unsubscribeDPE(const CdpeWrapper& dpe);
  CzorSubscription* createZorSubscription(const CharString& pubName);
  void destroySubscription(const CharString& pubName);
  void sweep();
  void requestAnySubscriptionResends();

  // Marks the DPEs of every connected publication that has been silent for `staleTimeout` invalid
  // (CzorSubscription::markInvalidIfSilent); 0 does nothing. Main thread, outside updateConfig;
  // looks at most once per tenth of the timeout (and at least every second).
  void markSilentPublications(std::chrono::steady_clock::time_point now, std::chrono::milliseconds staleTimeout);

  // The datapoint `dp` was deleted: every wrapper of one of its elements is dropped as if it had left
  // the list (its mapping, and a subscription left without mappings, go too), reported once. Main
  // thread; during an update the drop waits until the update is through.
  void datapointDeleted(const DpIdentifier& dp);

  // For observers (tests, diagnostics); main thread.
  const CzorSubscription* findSubscription(const CharString& pubName) const;
  const CdpeWrapper* findClient(const CharString& dpeName) const;
  int numberOfSubscriptions() const { return static_cast<int>(zorPubsSubscribedTo.size()); }
  int numberOfClients() const { return static_cast<int>(dpeClients.size()); }

 private:
  // One pass of mark, sweep and resends over one list.
  void applyList(const DynVar& clientList) REQUIRES(configLock);
  // Marks, resolves or makes the wrapper of one listed name and returns it, resolving from what
  // `batch` read for the name at `entry`. `listedHereBefore`: the wrapper this position of the list
  // named last time, or null.
  CdpeWrapper* applyListEntry(const CharString& name, CdpeWrapper* listedHereBefore,
                              const ClientResolutionBatch& batch, int entry);
  // Drops the wrappers of a deleted datapoint. Requires: no update running.
  void dropClientsOf(const DpIdentifier& dp) REQUIRES(configLock);
  // subscribeDPE, with a failure reported and the wrapper left unmarked for the sweep.
  void subscribeOrReport(CdpeWrapper& dpe);

  std::map<const CharString*, CzorSubscription*, CharStringLess> zorPubsSubscribedTo;
  std::map<const CharString*, CdpeWrapper*, CharStringLess> dpeClients;
  // The wrapper of each position of the last list applied, null where it was destroyed since: a list
  // applied again mostly names the same DPEs in the same places, and a comparison with the name found
  // there is cheaper than a search of `dpeClients`. Every wrapper here is in `dpeClients`.
  std::vector<CdpeWrapper*> wrapperAtListPosition;
  SMutex configLock;
  int entranceCount = 0;
  // The latest list delivered while an update ran; applied when that update is done.
  std::unique_ptr<DynVar> deferredList;
  // Datapoints deleted while an update ran; dropped when it is through.
  std::vector<DpIdentifier> deletedWhileUpdating;
  // When markSilentPublications looks next.
  std::chrono::steady_clock::time_point nextSilenceCheck{};
};
