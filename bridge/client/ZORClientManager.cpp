/*
 * Keeps the DPE wrappers and Zor subscriptions in step with the client list by mark and sweep.
 * applyList resolves the listed names in batches, and applyListEntry marks each wrapper that stays
 * or is newly subscribed. sweep then deletes every unmarked wrapper and every subscription left
 * without mappings, and clears the marks. updateConfig and datapointDeleted take configLock, but
 * while an update runs (entranceCount above zero) a nested call only records its list or
 * datapoint, and the outer call handles them after its own pass. Both name-keyed maps own their
 * objects by raw pointer, and each key points at the name inside its object.
 */
#include "client/ZORClientManager.h"

#include <TextVar.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <utility>

#include "client/CdpeWrapper.h"
#include "client/ClientResolutionBatch.h"
#include "client/CzorDataMapping.h"
#include "client/CzorSubscription.h"
#include "core/Metrics.h"
#include "core/ZorApiShared.h"
#include "runtime/bridgeAssert.h"
#include "runtime/bridgeReport.h"

CzorClientManager::CzorClientManager() : configLock(SString("SubConfigLock")) {}

// The keys point at names inside the objects just deleted; clear() compares no keys, so those
// names are never read again.
CzorClientManager::~CzorClientManager() {
  for (auto& [name, subscription] : zorPubsSubscribedTo) delete subscription;
  for (auto& [name, wrapper] : dpeClients) delete wrapper;
  zorPubsSubscribedTo.clear();
  dpeClients.clear();
  wrapperAtListPosition.clear();
}

void CzorClientManager::updateConfig(const DynVar* clientList) {
  if (!clientList) return;
  // The list is copied because it is only lent for this call; a second nested delivery replaces
  // the first, so only the latest one is applied.
  if (entranceCount > 0) {
    // Delivered inside a running update (its resolutions dispatch): that update applies it next.
    deferredList = std::make_unique<DynVar>(*clientList);
    return;
  }
  SmutexGuard guard(configLock);
  metrics::clientListApplicationStarts();
  // This counts the call as running until the scope ends, even when applyList throws, so nested
  // calls are deferred and the count returns to zero afterwards.
  struct Entrance {
    int& count;
    explicit Entrance(int& c) : count(c) { ++count; }
    ~Entrance() { --count; }
  } entrance(entranceCount);
  applyList(*clientList);
  // Each pass may itself defer another list, so the loop runs until no deferred list is left.
  while (deferredList) {
    std::unique_ptr<DynVar> next = std::move(deferredList);
    applyList(*next);
  }
  // exchange takes the datapoints collected during the passes and leaves the member empty.
  for (const DpIdentifier& dp : std::exchange(deletedWhileUpdating, {})) dropClientsOf(dp);
  metrics::clientListApplied();
}

void CzorClientManager::datapointDeleted(const DpIdentifier& dp) {
  // A deletion that arrives during an update is queued; updateConfig drops its wrappers after its
  // passes.
  if (entranceCount > 0) {
    deletedWhileUpdating.push_back(dp);
    return;
  }
  SmutexGuard guard(configLock);
  dropClientsOf(dp);
}

void CzorClientManager::dropClientsOf(const DpIdentifier& dp) {
  bool dropped = false;
  for (auto it = dpeClients.begin(); it != dpeClients.end();) {
    CdpeWrapper* wrapper = it->second;
    // The validity check comes first because getZORValueID throws on an invalid wrapper; the
    // datapoint and the system must both match.
    if (!wrapper->isValid() || wrapper->getZORValueID().getDp() != dp.getDp() ||
        wrapper->getZORValueID().getSystem() != dp.getSystem()) {
      ++it;
      continue;
    }
    reportError("ZORClientManager", 140, "DPE %s was deleted - it is no longer written\n", wrapper->getName().c_str());
    it = dpeClients.erase(it);
    // This nulls the wrapper's list positions, so the next applyList never compares a name against
    // a deleted wrapper.
    for (CdpeWrapper*& w : wrapperAtListPosition)
      if (w == wrapper) w = nullptr;
    if (CzorDataMapping* mapping = wrapper->getMapping()) mapping->getSubscription().destroyMapping(*wrapper);
    delete wrapper;
    dropped = true;
  }
  if (!dropped) return;
  // The iterator is advanced before destroySubscription erases the current entry.
  for (auto it = zorPubsSubscribedTo.begin(); it != zorPubsSubscribedTo.end();) {
    CzorSubscription* subscription = (it++)->second;
    if (subscription->getNumberOfMappings() == 0) destroySubscription(subscription->getPubName());
  }
}

void CzorClientManager::applyList(const DynVar& clientList) {
  // The names stay where they are (the list does not change while it is applied); a non-text element
  // stands for the text it shows.
  std::deque<CharString> shownTexts;
  const int size = clientList.getNumberOfItems();
  // resize drops the positions past the new end and adds null ones when the list has grown.
  wrapperAtListPosition.resize(static_cast<size_t>(size), nullptr);
  ClientResolutionBatch batch;
  std::vector<const CharString*> names;
  // With 1200 names and batches of 512, the batches cover 0–511, 512–1023 and 1024–1199, and each
  // is resolved by one batch.read().
  for (int begin = 0; begin < size; begin += kResolutionBatch) {
    const int end = std::min(size, begin + kResolutionBatch);
    // Every name of the batch is looked up and its address read with one request; its entry is its
    // offset in the batch.
    batch.clear();
    names.clear();
    for (int i = begin; i < end; ++i) {
      const Variable* element = clientList.getAt(i);
      const auto* text = dynamic_cast<const TextVar*>(element);
      // A TextVar lends its own string; any other element's formatted text is kept in the deque,
      // whose elements never move as it grows, so the pointers in `names` stay valid.
      names.push_back(text ? &text->getValue() : &shownTexts.emplace_back(element->formatValue()));
      batch.add(*names.back());
    }
    batch.read();
    for (int i = begin; i < end; ++i) {
      const size_t position = static_cast<size_t>(i);
      wrapperAtListPosition[position] =
          applyListEntry(*names[position - static_cast<size_t>(begin)], wrapperAtListPosition[position], batch, i - begin);
    }
    // Values that came meanwhile go out now, not when the whole list is through.
    ZorApiShared::drainQueuedUpdates();
  }
  // The sweep waits until the whole list is through, because a wrapper survives if any position
  // marked it.
  sweep();
  requestAnySubscriptionResends();
}

CdpeWrapper* CzorClientManager::applyListEntry(const CharString& name, CdpeWrapper* listedHereBefore,
                                               const ClientResolutionBatch& batch, int entry) {
  // The wrapper this position named last time is reused when the name is the same, which saves a
  // map search.
  CdpeWrapper* existing =
      listedHereBefore && listedHereBefore->getName().view() == name.view() ? listedHereBefore : nullptr;
  // Otherwise one search serves both the look-up and, for a new name, the insertion.
  auto found = dpeClients.end();
  if (!existing) {
    // lower_bound gives the first key not ordered before `name`; when that key differs, `found` is
    // where the new name belongs and serves as the insertion hint below.
    found = dpeClients.lower_bound(&name);
    if (found != dpeClients.end() && found->first->view() == name.view()) existing = found->second;
  }
  if (existing) {
    CdpeWrapper& clientDp = *existing;
    // Before this update every wrapper is unmarked and has a mapping. A marked one, or one left
    // without a mapping, has met its name earlier in this list: a name listed twice counts once.
    if (clientDp.isMarked() || !clientDp.getMapping()) return existing;
    BRIDGE_ASSERT(clientDp.getMapping() != nullptr, "clientDp.getMapping() != __null", "ZORClientManager", 119,
                  "virtual void CzorClientManager::updateConfig(const DynVar*)");
    // When the resolution is unchanged, the current mapping stays and only the mark is needed to
    // survive the sweep.
    if (!clientDp.getMapping()->dpeSubscriptionHasChanged(batch, entry)) {
      clientDp.mark();
      return existing;
    }
    // Changed: the old mapping goes now; a valid wrapper gets its new one, an invalid one the sweep.
    unsubscribeDPE(clientDp);
    if (clientDp.isValid()) subscribeOrReport(clientDp);
    else clientDp.clearMark();
    return existing;
  }

  auto* wrapper = new CdpeWrapper(name);
  // The key points at the wrapper's own name, which lives as long as the entry.
  dpeClients.emplace_hint(found, &wrapper->getName(), wrapper);
  // A new name that fails to resolve stays unmarked in `dpeClients`, so this pass's sweep deletes
  // it; the error is reported again each time a list naming it is applied.
  if (wrapper->revalidateDPE(batch, entry)) {
    subscribeOrReport(*wrapper);
  } else {
    wrapper->clearMark();
    metrics::clientDpeInvalid();
    reportError("ZORClientManager", 114, "DPE %s is not a valid DPE - ignoring\n", name.c_str());
  }
  return wrapper;
}

void CzorClientManager::subscribeOrReport(CdpeWrapper& dpe) {
  try {
    subscribeDPE(dpe);
    dpe.mark();
    return;
  } catch (const std::exception& e) {
    reportError("ZORClientManager", 130, "Can not subscribe DPE %s: %s\n", dpe.getName().c_str(), e.what());
  } catch (...) {
    reportError("ZORClientManager", 130, "Can not subscribe DPE %s: %s\n", dpe.getName().c_str(), "unknown error");
  }
  // Left unmarked, the wrapper is deleted by the sweep at the end of this pass.
  dpe.clearMark();
}

void CzorClientManager::splitZorAddress(const CharString& address, CharString& pubName, CharString& tagName) {
  // The address is split at the first delimiter only: for "P", delimiter, "a", delimiter, "b", the
  // publication is "P" and the tag is "a", delimiter, "b".
  const int delimiter = address.indexOf(pubNameDelimiter[0]);
  pubName = delimiter < 0 ? address : address.substring(0, static_cast<size_t>(delimiter));
  tagName = delimiter < 0 ? CharString("") : address.substring(static_cast<size_t>(delimiter) + 1);
}

bool CzorClientManager::subscribeDPE(CdpeWrapper& dpeID) {
  const CharString& address = dpeID.getZorAddress();
  CharString pubName, tagName;
  splitZorAddress(address, pubName, tagName);

  auto found = zorPubsSubscribedTo.find(&pubName);
  const bool existed = found != zorPubsSubscribedTo.end();
  CzorSubscription* subscription = existed ? found->second : createZorSubscription(pubName);
  subscription->createMapping(tagName, address, dpeID);
  // Only an existing subscription is marked for a resend; requestAnySubscriptionResends sends
  // those requests after the sweep.
  if (existed) subscription->markForGetLastPubValue();
  return true;
}

void CzorClientManager::unsubscribeDPE(const CdpeWrapper& dpe) {
  BRIDGE_ASSERT(dpe.getMapping() != nullptr, "dpe.getMapping() != __null", "ZORClientManager", 71,
                "void CzorClientManager::unsubscribeDPE(const CdpeWrapper&)");
  dpe.getMapping()->getSubscription().destroyMapping(dpe);
  // destroyMapping must leave the wrapper without a mapping, and this assertion checks that.
  BRIDGE_ASSERT(dpe.getMapping() == nullptr, "dpe.getMapping() == __null", "ZORClientManager", 74,
                "void CzorClientManager::unsubscribeDPE(const CdpeWrapper&)");
}

CzorSubscription* CzorClientManager::createZorSubscription(const CharString& pubName) {
  auto* subscription = new CzorSubscription(pubName);
  zorPubsSubscribedTo.emplace(&subscription->getPubName(), subscription);
  return subscription;
}

void CzorClientManager::destroySubscription(const CharString& pubName) {
  auto pubIt = zorPubsSubscribedTo.find(&pubName);
  BRIDGE_ASSERT(pubIt != zorPubsSubscribedTo.end(), "pubIt != zorPubsSubscribedTo.end()", "ZORClientManager", 23,
                "void CzorClientManager::destroySubscription(const CharString&)");
  CzorSubscription* subscription = pubIt->second;
  // The entry is erased before the delete because its key points into the subscription's own name.
  zorPubsSubscribedTo.erase(pubIt);
  delete subscription;
}

void CzorClientManager::sweep() {
  // Every listed wrapper is in `dpeClients`: an unmarked one is about to be destroyed.
  for (CdpeWrapper*& w : wrapperAtListPosition)
    if (w && !w->isMarked()) w = nullptr;
  // Every kResolutionBatch-th wrapper visited, such as the 512th and the 1024th, drains the queued
  // updates.
  int walked = 0;
  for (auto it = dpeClients.begin(); it != dpeClients.end();) {
    // A walk of a large table is long too: values that come meanwhile go out on the way.
    if (++walked % kResolutionBatch == 0) ZorApiShared::drainQueuedUpdates();
    CdpeWrapper* wrapper = it->second;
    // Clearing the marks of the survivors restores the unmarked state that the next update relies
    // on.
    if (wrapper->isMarked()) {
      wrapper->clearMark();
      ++it;
      continue;
    }
    // The entry is erased before the delete because its key is the wrapper's own name.
    it = dpeClients.erase(it);
    if (CzorDataMapping* mapping = wrapper->getMapping()) mapping->getSubscription().destroyMapping(*wrapper);
    delete wrapper;
  }
  // Subscriptions whose last mapping went with a swept wrapper are destroyed; `it` is advanced
  // first because destroySubscription erases the entry.
  for (auto it = zorPubsSubscribedTo.begin(); it != zorPubsSubscribedTo.end();) {
    CzorSubscription* subscription = (it++)->second;
    if (subscription->getNumberOfMappings() == 0) destroySubscription(subscription->getPubName());
  }
}

void CzorClientManager::requestAnySubscriptionResends() {
  for (auto& [name, subscription] : zorPubsSubscribedTo)
    if (subscription->mustGetLastPubValue()) subscription->requestLastPublishedValue();
}

void CzorClientManager::markSilentPublications(std::chrono::steady_clock::time_point now,
                                               std::chrono::milliseconds staleTimeout) {
  // The method does nothing for a zero or negative timeout, while an update runs, or before the
  // next check is due.
  if (staleTimeout.count() <= 0 || entranceCount > 0 || now < nextSilenceCheck) return;
  // The interval is a tenth of the timeout, kept between 1 ms and 1 s: 30 s gives 1 s, 5 s gives
  // 500 ms, and 5 ms gives 0 ms, which is raised to 1 ms.
  nextSilenceCheck = now + std::clamp(staleTimeout / 10, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
  for (auto& [name, subscription] : zorPubsSubscribedTo) subscription->markInvalidIfSilent(now, staleTimeout);
}

const CzorSubscription* CzorClientManager::findSubscription(const CharString& pubName) const {
  auto found = zorPubsSubscribedTo.find(&pubName);
  return found == zorPubsSubscribedTo.end() ? nullptr : found->second;
}

const CdpeWrapper* CzorClientManager::findClient(const CharString& dpeName) const {
  auto found = dpeClients.find(&dpeName);
  return found == dpeClients.end() ? nullptr : found->second;
}
