#pragma once
// One Zor publication that at least one client DPE reads. Subscribes through the Zor library, owns one
// mapping per client DPE fed by the publication, and turns each data object and each connection
// change into one list of PVSS values for the bridge's update queue; it never writes to PVSS itself.
//
// Threads: the Zor library calls the four listener operations on its own threads, never two at once
// for one subscription; everything else runs on the main thread, under the client manager's
// configuration lock. Lock order: the configuration lock, then `sendOrderLock`, then `lock` (the
// members say which lock guards them); `lock` is released before the update queue's lock is taken,
// `sendOrderLock` is held across the enqueue so that the lists of one subscription reach PVSS in the
// order of the states they were made from.
#include <CharString.h>
#include <DpIdValueList.h>
#include <ZorSubscriptionListener.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Metrics.h"
#include "core/UpdateShelf.h"
#include "core/ZorApiShared.h"
#include "runtime/platformDependant.h"

class CdpeWrapper;
class CzorDataMapping;
class ZorSubscription;

class CzorSubscription : public ZorSubscriptionListener {
 public:
  // The first message after this long without one frees the updates of a past burst but for a few: a
  // burst may leave as many as the update queue held, which would otherwise hold on to their values.
  static constexpr std::chrono::seconds kQuietBeforeTrim{1};
  static constexpr std::size_t kKeptAfterQuiet = 4;

  // Subscribes through ZorApiShared::zorFactory; throws what the library throws, or std::logic_error
  // before the factory exists (nothing is made then).
  explicit CzorSubscription(const CharString& pubName);
  // Releases the library subscription first (which waits for a notification in progress, so that
  // none walks the mappings any more), then destroys the mappings, last first.
  ~CzorSubscription() override;
  CzorSubscription(const CzorSubscription&) = delete;
  CzorSubscription& operator=(const CzorSubscription&) = delete;

  void handleMessage(ZorSubscription* subscription, ZorData& data) override;
  void disconnected(ZorSubscription* subscription, char* reason) override;
  void connected(ZorSubscription* subscription) override;
  void handleException(ZorSubscription* subscription, ZorException& exception) override;

  // Main thread. createMapping throws CdepException (and adds nothing) when the wrapper is not valid.
  // A mapping made while the publication is not connected (or silent) sets its DPE's invalid bit at
  // once, leaving the value as it is: nothing of the publication vouches for it.
  void createMapping(const CharString& tagName, const CharString& fullZorAddress, CdpeWrapper& dpeID);
  // Destroys the first mapping whose DPE has the name of `dpeID`; nothing when there is none.
  void destroyMapping(const CdpeWrapper& dpeID);

  // Queues the list (taken over) for the main thread with this source time. Any thread, no lock held.
  void sendListOfUpdatesToPVSS(const DpIdValueList* list, long long timeAsMilliSec) const;

  const CharString& getPubName() const { return publication; }
  // Main thread (the only writer of the mappings, so it reads them without the lock).
  int getNumberOfMappings() const NO_THREAD_SAFETY_ANALYSIS { return static_cast<int>(tagMappings.size()); }
  bool isConnectedToPublication() const { return connectedToPublication.load(std::memory_order_acquire); }
  bool mustGetLastPubValue() const { return mustGetLastPubValueFlag.load(std::memory_order_acquire); }
  void markForGetLastPubValue() { mustGetLastPubValueFlag.store(true, std::memory_order_release); }
  // Asks the library for the publication's latest value when connected; clears the flag in any case.
  void requestLastPublishedValue();

  // Silence of a connected publication. Main thread: when the publication is connected, not yet
  // marked, and has delivered nothing (nor connected) for `timeout`, sets the invalid bit of every
  // mapped DPE, reports it once and returns true. Its next value clears the mark and the bits.
  bool markInvalidIfSilent(std::chrono::steady_clock::time_point now, std::chrono::milliseconds timeout);
  bool isSilent() const { return silent.load(std::memory_order_acquire); }

  // The updates kept for the next messages: taken from the shelf and still on it.
  std::size_t sparesHeld();

  // Held while notifications read the mapped wrappers; a wrapper hands out a new resolution under it.
  SMutex& mappingsLock() RETURN_CAPABILITY(lock) { return lock; }

 private:
  // A list of the invalid bits of every mapped DPE that is not being resolved, timed now.
  void updateValidityOfMappedDPEs() REQUIRES(sendOrderLock);
  // An update to write the message of `now` into: one back from the main thread, or a new one of the
  // shelf.
  std::unique_ptr<CpvssUpdate> spareUpdate(std::chrono::steady_clock::time_point now) REQUIRES(sendOrderLock);
  static int64_t steadyMillis(std::chrono::steady_clock::time_point t);

  // Constant after construction.
  const CharString publication;
  ZorSubscription* subscription = nullptr;
  metrics::Subscription* const counters = metrics::forSubscription(publication.c_str());
  // The updates of handled messages come back here after their set; the next messages are written
  // into them (see UpdateShelf). Closed by the destructor.
  const std::shared_ptr<UpdateShelf> shelf = std::make_shared<UpdateShelf>();
  // Held from reading the state a list is made from until the list is queued.
  SMutex sendOrderLock;
  SMutex lock ACQUIRED_AFTER(sendOrderLock);

  // Updates taken from the shelf and not yet written, and the time of the latest message.
  std::vector<std::unique_ptr<CpvssUpdate>> spares GUARDED_BY(sendOrderLock);
  std::chrono::steady_clock::time_point lastMessage GUARDED_BY(sendOrderLock){};

  // Changed only by the main thread, so the main thread reads it without the lock.
  std::vector<CzorDataMapping*> tagMappings GUARDED_BY(lock);

  // Written by the library's threads, read by any thread.
  std::atomic<bool> connectedToPublication{false};
  // Set by the main thread, cleared by the main thread or the library's threads.
  std::atomic<bool> mustGetLastPubValueFlag{false};
  // Steady-clock milliseconds of the latest message or connection; written by the library's threads.
  std::atomic<int64_t> lastHeardMs{0};
  // Set by the main thread under sendOrderLock, cleared by the library's threads under it.
  std::atomic<bool> silent{false};
};
