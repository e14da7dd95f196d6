/*
 * Resolves a DPE's Zor address from a batched read. revalidateDPE with the name alone builds a
 * one-entry ClientResolutionBatch, reads it and hands it to the batch overload, which gathers the
 * base, address and user-bit identifiers into locals. retriveZORAddress checks address type,
 * driver and reference in turn, and reports the first failure. All results are stored together
 * inside whileUnread, which holds the subscription's mappings lock whenever a mapping exists.
 */
#include "client/CdpeWrapper.h"

#include <IntegerVar.h>
#include <Manager.h>
#include <TextVar.h>

#include "client/ClientResolutionBatch.h"
#include "client/CzorDataMapping.h"
#include "client/CzorSubscription.h"
#include "runtime/bridgeReport.h"

CdpeWrapper::CdpeWrapper(const CharString& dpeName) : CsimpleDPEWrapper(dpeName) {}

CdpeWrapper::~CdpeWrapper() = default;

template <typename Publish>
void CdpeWrapper::whileUnread(Publish publish) {
  // Without a mapping no lock is taken.
  if (!mapping) {
    publish();
    return;
  }
  SmutexGuard guard(mapping->getSubscription().mappingsLock());
  publish();
}

bool CdpeWrapper::revalidateDPE() {
  ClientResolutionBatch batch;
  const int entry = batch.add(getName());
  batch.read();
  return revalidateDPE(batch, entry);
}

bool CdpeWrapper::revalidateDPE(const ClientResolutionBatch& batch, int entry) {
  const ClientResolutionBatch::Entry& found = batch.entry(entry);
  BaseResolution base;
  base.value = found.value;
  base.invalid = found.invalid;
  base.type = found.type;
  CharString address;
  DpIdentifier usrBit1 = dpId_usrBit1, usrBit2 = dpId_usrBit2;
  // When the base is not found, the address lookup is skipped, so none of its errors are reported.
  bool resolved = found.baseFound && retriveZORAddress(address, batch, entry);
  // Looked up with the others; taken only when everything before succeeded, as in a resolution
  // that looks them up last.
  if (resolved && !found.usrBit1.isNull()) usrBit1 = found.usrBit1;
  else resolved = false;
  // Once any earlier step has failed, both bits keep their previous identifiers; a null usrBit2 on
  // its own also clears resolved.
  if (resolved && !found.usrBit2.isNull()) usrBit2 = found.usrBit2;
  else resolved = false;

  // Stored even on failure: the address is then empty and the wrapper is marked invalid.
  whileUnread([&] {
    storeBase(base);
    nameOfZORPublication = address;
    dpId_usrBit1 = usrBit1;
    dpId_usrBit2 = usrBit2;
    setValid(resolved);
  });
  return resolved;
}

bool CdpeWrapper::retriveZORAddress(CharString& zorAddress, const ClientResolutionBatch& batch, int entry) const {
  // Cleared first, so every failing path leaves an empty address.
  zorAddress = "";
  // Attribute names only for a report: a resolution that succeeds needs none.
  const auto attribute = [this](const char* name) { return std::string(AttributeNames(getName())("address", name)); };
  const ClientResolutionBatch::Entry& found = batch.entry(entry);
  if (found.addressType.isNull()) {
    reportError("simpleDPEWrapper", 82, "Failed to get dpID for %s\n", attribute("type").c_str());
    return false;
  }
  // Items without value are reported as a read of this DPE's own reports them.
  const auto reportIfWithoutValue = [&](const DpIdentifier& id) {
    if (batch.answeredWithoutValue(id)) reportError("AnswerCallBackHandler", 17, "var is null\n");
  };
  reportIfWithoutValue(found.addressType);
  // Unanswered counts as no address config.
  const auto* type = dynamic_cast<const IntegerVar*>(batch.answered(found.addressType));
  // A zero type, a non-integer value or an unanswered item all mean there is no address config.
  if (!type || type->getValue() == 0) {
    reportError("CdpeWrapper", 54, "Address config does not exist for %s\n", getName().c_str());
    return false;
  }
  // When both are null, the report names drv_ident.
  if (found.driver.isNull() || found.reference.isNull()) {
    reportError("simpleDPEWrapper", 82, "Failed to get dpID for %s\n",
                attribute(found.driver.isNull() ? "drv_ident" : "reference").c_str());
    reportError("CdpeWrapper", 66, "Failed to build dpList to get address info for %s\n", getName().c_str());
    return false;
  }
  reportIfWithoutValue(found.driver);
  reportIfWithoutValue(found.reference);

  const auto* driver = dynamic_cast<const TextVar*>(batch.answered(found.driver));
  // Only the text exactly "ZOR" is accepted; a value that is not text prints as "missing".
  if (!driver || driver->getValue() != "ZOR") {
    reportError("CdpeWrapper", 92, "DPE %s has bad driver id %s\n", getName().c_str(),
                driver ? driver->getString() : "missing");
    return false;
  }
  const auto* reference = dynamic_cast<const TextVar*>(batch.answered(found.reference));
  if (!reference) {
    reportError("CdpeWrapper", 104, "DPE %s has empty reference\n", getName().c_str());
    return false;
  }
  // Any text value is taken, an empty one included; only a missing or non-text reference fails.
  zorAddress = reference->getValue();
  return true;
}
