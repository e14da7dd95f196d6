// Report texts are the system's own, kept letter for letter with their misspellings ("Execption"): operators and scripts match them.
#include "client/CzorSubscription.h"

#include <TimeVar.h>
#include <zor.h>

#include <memory>
#include <stdexcept>

#include "client/CzorDataMapping.h"
#include "core/ZorApiShared.h"
#include "runtime/bridgeReport.h"

CzorSubscription::CzorSubscription(const CharString& pubName)
    : publication(pubName),
      sendOrderLock(SString(pubName.c_str()) + "SendLock"),
      lock(SString(pubName.c_str()) + "Lock") {
  if (!ZorApiShared::zorFactory) throw std::logic_error("no Zor factory yet");
  subscription = ZorApiShared::zorFactory->createSubscription(publication.c_str(), this);
  reportMessage("Created subscription to %s\n", publication.c_str());
}

CzorSubscription::~CzorSubscription() {
  ZorApiShared::zorFactory->destroySubscription(subscription);
  shelf->close();
  while (!tagMappings.empty()) {
    delete tagMappings.back();
    tagMappings.pop_back();
  }
  reportMessage("Destroyed subscription to %s\n", publication.c_str());
}

void CzorSubscription::createMapping(const CharString& tagName, const CharString& fullZorAddress, CdpeWrapper& dpeID) {
  SmutexGuard order(sendOrderLock);
  auto invalid = std::make_unique<DpIdValueList>();
  {
    SmutexGuard guard(lock);
    // Room first, so that the push cannot fail once the mapping exists; grown by half, not by one.
    if (tagMappings.size() == tagMappings.capacity()) tagMappings.reserve(tagMappings.size() + tagMappings.size() / 2 + 1);
    auto* mapping = new CzorDataMapping(dpeID, tagName, fullZorAddress, *this);
    tagMappings.push_back(mapping);
    // Connected: the current value follows (or a resend brings it), with the bit it deserves.
    if (!isConnectedToPublication() || isSilent()) {
      ValueListWriter writer(*invalid, ValueListWriter::Mode::Append);
      mapping->addValueValidityStatusToList(writer);
    }
  }
  if (invalid->getNumberOfItems() > 0) sendListOfUpdatesToPVSS(invalid.release(), TimeVar().getTotalMilliSeconds());
}

void CzorSubscription::destroyMapping(const CdpeWrapper& dpeID) {
  SmutexGuard guard(lock);
  for (auto it = tagMappings.begin(); it != tagMappings.end(); ++it) {
    if ((*it)->getMappedDpe() == dpeID) {
      CzorDataMapping* gone = *it;
      tagMappings.erase(it);
      delete gone;
      return;
    }
  }
}

void CzorSubscription::handleMessage(ZorSubscription*, ZorData& data) {
  mustGetLastPubValueFlag.store(false, std::memory_order_release);
  const auto now = std::chrono::steady_clock::now();
  lastHeardMs.store(steadyMillis(now), std::memory_order_release);
  SmutexGuard order(sendOrderLock);
  if (silent.exchange(false, std::memory_order_acq_rel))
    reportMessage("Publication %s delivers again\n", publication.c_str());
  if (data.getQuality() == ZorQuality::NoValue) return;
  try {
    std::unique_ptr<CpvssUpdate> update = spareUpdate(now);
    ValueListWriter list(update->listToWrite(), ValueListWriter::Mode::Rewrite);
    {
      SmutexGuard guard(lock);
      // The library may deliver the first value while the new subscription's first mapping is still
      // being made: ask for it again once the configuration update is through.
      if (tagMappings.empty()) markForGetLastPubValue();
      for (CzorDataMapping* mapping : tagMappings) mapping->addValueToList(data, list);
      for (CzorDataMapping* mapping : tagMappings) {
        // A DPE being resolved again fails the whole data object (reported below). Its values would
        // be lost until the publication changes again: ask for them again once the update is through.
        // Set under `lock`, so before the resolution is handed out and the update asks for resends.
        if (!mapping->getMappedDpe().isValid()) markForGetLastPubValue();
        mapping->addValueValidityStatusToList(list);
      }
      metrics::received(counters, tagMappings.size());
    }
    list.finish();
    const long long milliSeconds = data.getTimestamp().getAsNanos() / 1000000;
    update->timeToWrite() = TimeVar(milliSeconds / 1000, milliSeconds % 1000);
    ZorApiShared::sendListOfUpdatesToPVSS(std::move(update));
  } catch (const std::runtime_error& e) {
    reportError("CzorSubscription", 112, "Execption %s thrown in handler for pub\n", e.what());
  } catch (...) {
    reportError("CzorSubscription", 124, "Execption thrown in handler for pub %s\n", publication.c_str());
  }
}

std::unique_ptr<CpvssUpdate> CzorSubscription::spareUpdate(std::chrono::steady_clock::time_point now) {
  const bool afterQuiet = now - lastMessage >= kQuietBeforeTrim;
  lastMessage = now;
  if (spares.empty() || afterQuiet) shelf->takeAll(spares);
  // A past burst may have left many updates: keep a few, and free the rest here, on the thread that
  // made their values.
  if (afterQuiet && spares.size() > kKeptAfterQuiet) spares.erase(spares.begin(), spares.end() - kKeptAfterQuiet);
  if (spares.empty()) return std::make_unique<CpvssUpdate>(shelf);
  std::unique_ptr<CpvssUpdate> update = std::move(spares.back());
  spares.pop_back();
  return update;
}

std::size_t CzorSubscription::sparesHeld() {
  SmutexGuard order(sendOrderLock);
  return spares.size() + shelf->sparesNow();
}

void CzorSubscription::connected(ZorSubscription*) {
  lastHeardMs.store(steadyMillis(std::chrono::steady_clock::now()), std::memory_order_release);
  SmutexGuard order(sendOrderLock);
  silent.store(false, std::memory_order_release);
  connectedToPublication.store(true, std::memory_order_release);
  updateValidityOfMappedDPEs();
}

void CzorSubscription::disconnected(ZorSubscription*, char*) {
  SmutexGuard order(sendOrderLock);
  silent.store(false, std::memory_order_release);
  connectedToPublication.store(false, std::memory_order_release);
  updateValidityOfMappedDPEs();
}

int64_t CzorSubscription::steadyMillis(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

bool CzorSubscription::markInvalidIfSilent(std::chrono::steady_clock::time_point now, std::chrono::milliseconds timeout) {
  const int64_t nowMs = steadyMillis(now);
  auto silentFor = [&] { return nowMs - lastHeardMs.load(std::memory_order_acquire); };
  if (timeout.count() <= 0 || isSilent() || !isConnectedToPublication() || silentFor() < timeout.count()) return false;
  SmutexGuard order(sendOrderLock);
  // A message or a connection change may have come in meanwhile.
  if (isSilent() || !isConnectedToPublication() || silentFor() < timeout.count()) return false;
  silent.store(true, std::memory_order_release);
  reportError("CzorSubscription", 150, "Publication %s has delivered nothing for %.1f s - its DPEs are set to invalid\n",
              publication.c_str(), static_cast<double>(silentFor()) / 1000.0);
  updateValidityOfMappedDPEs();
  return true;
}

void CzorSubscription::handleException(ZorSubscription*, ZorException&) {}

void CzorSubscription::updateValidityOfMappedDPEs() {
  try {
    auto list = std::make_unique<DpIdValueList>();
    {
      ValueListWriter writer(*list, ValueListWriter::Mode::Append);
      SmutexGuard guard(lock);
      for (CzorDataMapping* mapping : tagMappings)
        if (mapping->getMappedDpe().isValid()) mapping->addValueValidityStatusToList(writer);
    }
    sendListOfUpdatesToPVSS(list.release(), TimeVar().getTotalMilliSeconds());
  } catch (const std::runtime_error& e) {
    reportError("CzorSubscription", 112, "Execption %s thrown in handler for pub\n", e.what());
  } catch (...) {
    reportError("CzorSubscription", 124, "Execption thrown in handler for pub %s\n", publication.c_str());
  }
}

void CzorSubscription::sendListOfUpdatesToPVSS(const DpIdValueList* list, long long timeAsMilliSec) const {
  ZorApiShared::sendListOfUpdatesToPVSS(list, new TimeVar(timeAsMilliSec / 1000, timeAsMilliSec % 1000));
}

void CzorSubscription::requestLastPublishedValue() {
  if (isConnectedToPublication()) subscription->requestResend();
  mustGetLastPubValueFlag.store(false, std::memory_order_release);
}
