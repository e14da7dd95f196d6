#pragma once
// One Zor tag of a publication written into one client DPE: turns the tag's value, the data's quality
// and the subscription's state into the DPE's value, its two user bits and its invalid bit.
//
// Threads: made and destroyed on the main thread under its subscription's lock. addValueToList,
// addValueValidityStatusToList and shouldDPEBeSetToInvalid run on a Zor library thread under that
// lock, which guards the converter (and `converterZorType`), `badTypeConversion` and
// `mostRecentZorQuality`.
// dpeSubscriptionHasChanged runs on the main thread. The wrapper outlives the mapping and points back
// to it from construction to destruction.
#include <CharString.h>
#include <DpElementType.h>
#include <DpIdValueList.h>
#include <ZorData.h>

#include <string>

#include "client/CdpeWrapper.h"
#include "client/ValueListWriter.h"
#include "client/mapping.h"

class ClientResolutionBatch;
class CzorSubscription;

class CzorDataMapping : public Cmapping {
 public:
  // Throws CdepException, and makes nothing, when the wrapper is not valid.
  CzorDataMapping(CdpeWrapper& dpeID, const CharString& tagName, const CharString& fullZorAddress,
                  CzorSubscription& owner);
  ~CzorDataMapping() override;

  // The base's wrapper, typed: it was given as a client wrapper, so no cast can fail.
  CdpeWrapper& getMappedDpe() const { return static_cast<CdpeWrapper&>(mappedDpe); }
  CzorSubscription& getSubscription() const { return subscription; }
  const CharString& getFullZorAddress() const { return fullZORAddress; }

  // Writes the DPE's value and its two user bits for `data`; reports and writes nothing (or what was
  // written before a failure) when the tag or a conversion fails. Requires: the subscription's lock.
  void addValueToList(ZorData& data, ValueListWriter& list);
  // Writes the DPE's invalid bit. Throws CdepException when the DPE is not valid.
  // Requires: the subscription's lock.
  void addValueValidityStatusToList(ValueListWriter& list);
  bool shouldDPEBeSetToInvalid() const;
  // Resolves the DPE again; true when it is no longer valid or its address or value type changed.
  bool dpeSubscriptionHasChanged();
  // The same, resolving from what `batch` read for the DPE at `entry`.
  bool dpeSubscriptionHasChanged(const ClientResolutionBatch& batch, int entry);

 private:
  // The line that says what a failure is about: element, publication, tag, the field's Zor type in the
  // data at hand (`zorType`, 0: absent) and the element's type.
  std::string describe(int zorType) const;

  const CharString fullZORAddress;
  const DpElementType dpeType;
  CzorSubscription& subscription;
  bool badTypeConversion = false;
  int mostRecentZorQuality = ZorQuality::NoValue;
  int converterZorType = 0;  // the Zor type the converter was found for
};
