/*
 * Writes one Zor tag into one client DPE and links the wrapper to the mapping for the mapping's
 * lifetime. On each data object, addValueToList finds a converter on first use from the tag's Zor
 * type and the DPE's type. It then writes the converted value and the two user bits derived from
 * the data's quality. addValueValidityStatusToList derives the invalid bit from the converter, the
 * subscription's state, the last conversion and the last quality. dpeSubscriptionHasChanged
 * resolves the wrapper again and compares it with the address and type fixed at construction.
 */
#include "client/CzorDataMapping.h"

#include <ZorFieldType.h>

#include <memory>
#include <string>

#include "client/CzorSubscription.h"
#include "core/Metrics.h"
#include "runtime/bridgeReport.h"
#include "typemap/PVSS_ZOR_TypeMap.h"

CzorDataMapping::CzorDataMapping(CdpeWrapper& dpeID, const CharString& tagName, const CharString& fullZorAddress,
                                 CzorSubscription& owner)
    : Cmapping(dpeID, tagName),
      fullZORAddress(fullZorAddress),
      dpeType(dpeID.getTypeOfValueID()),
      subscription(owner) {
  dpeID.setMapping(this);
  reportMessage("Created client mapping between DPE %s and publication %s\n", getDPEName(), fullZORAddress.c_str());
}

CzorDataMapping::~CzorDataMapping() {
  reportMessage("Destroyed client mapping between DPE %s and publication %s\n", getDPEName(), fullZORAddress.c_str());
  getMappedDpe().setMapping(nullptr);
}

std::string CzorDataMapping::describe(int zorType) const {
  std::string text = std::string("element ") + getDPEName() + ", publication " + subscription.getPubName().c_str() +
                     ", tag " + (zorTagName.empty() ? std::string("(none)") : zorTagName) + ": Zor type " +
                     ZorFieldType::name(zorType);
  if (valueConverter && converterZorType != zorType)
    text += std::string(" (converter found for ") + ZorFieldType::name(converterZorType) + ")";
  return text + ", element type " + elementTypeName(dpeType) + "\n";
}

void CzorDataMapping::addValueToList(ZorData& data, ValueListWriter& list) {
  CdpeWrapper& dpe = getMappedDpe();
  if (!dpe.isValid()) return;

  const char* const tag = zorTagName.empty() ? nullptr : zorTagName.c_str();
  // The converter is looked up once and then kept; a later data object with another field type
  // still uses it, and describe then names both types.
  if (!valueConverter) {
    int zorType = 0;
    try {
      zorType = data.getFieldType(tag);
      // A type of 0 means the tag is absent; throwing sends it through the same report and failure
      // mark as a missing converter.
      if (zorType == 0) {
        // The converter line that follows says which element it is about.
        reportError("CzorDataMapping", 59, "ZOR address %s does not exist in publication\n", fullZORAddress.c_str());
        throw BadTypeConversionException(BadTypeConversionException::CANTOBTAINTYPE);
      }
      valueConverter = TMap::findZorToDpeConverterFor(zorType, dpeType);
      converterZorType = zorType;
    } catch (const BadTypeConversionException& e) {
      metrics::conversionFailed();
      reportErrorAbout("CzorDataMapping", 73, 74, describe(zorType), "Can not find converter (%d)\n",
                       static_cast<int>(e.reason()));
      badTypeConversion = true;
      return;
    }
  }

  try {
    mostRecentZorQuality = data.getQuality();
    // With no value, the value is left as it is, but the user bits are still written from the
    // quality.
    if (mostRecentZorQuality != ZorQuality::NoValue) {
      std::unique_ptr<Variable> value(valueConverter->getConverter().convert(zorTagName, data));
      list.value(dpe.getZORValueID(), value.release());
    }
    // Bit 0 goes to user bit 1 and bit 1 to user bit 2; for example, 2 sets only user bit 2.
    const int bits = TConv::convertZORToPVSSQuality(mostRecentZorQuality);
    list.bit(dpe.getZORusrBit1ID(), (bits & 1) != 0);
    list.bit(dpe.getZORusrBit2ID(), (bits & 2) != 0);
    // A success clears an earlier failure, so the next validity write can lift the invalid bit.
    badTypeConversion = false;
  } catch (...) {
    metrics::conversionFailed();
    int zorType = 0;
    try {
      zorType = data.getFieldType(tag);
    } catch (...) {
      // Only for the report: the failure itself is told all the same.
    }
    reportErrorAbout("CzorDataMapping", 98, 99, describe(zorType),
                     "Failed to convert either the value or quality from %s to %s\n", fullZORAddress.c_str(),
                     getDPEName());
    badTypeConversion = true;
  }
}

void CzorDataMapping::addValueValidityStatusToList(ValueListWriter& list) {
  const DpIdentifier& invalidBit = getMappedDpe().getZORinvalidBit();
  list.bit(invalidBit, shouldDPEBeSetToInvalid());
}

bool CzorDataMapping::shouldDPEBeSetToInvalid() const {
  // Until a converter exists, the DPE counts as invalid whatever the connection or quality.
  if (!valueConverter) return true;
  // Only a connected, non-silent publication with a successful last conversion and Good quality
  // gives false.
  return !subscription.isConnectedToPublication() || subscription.isSilent() || badTypeConversion ||
         mostRecentZorQuality != ZorQuality::Good;
}

bool CzorDataMapping::dpeSubscriptionHasChanged() {
  CdpeWrapper& dpe = getMappedDpe();
  // getZorAddress validates the wrapper, so it is only compared once the resolution has succeeded.
  if (!dpe.revalidateDPE()) return true;
  if (dpe.getZorAddress() != fullZORAddress) return true;
  return dpe.getTypeOfValueID() != dpeType;
}

bool CzorDataMapping::dpeSubscriptionHasChanged(const ClientResolutionBatch& batch, int entry) {
  CdpeWrapper& dpe = getMappedDpe();
  if (!dpe.revalidateDPE(batch, entry)) return true;
  if (dpe.getZorAddress() != fullZORAddress) return true;
  return dpe.getTypeOfValueID() != dpeType;
}
