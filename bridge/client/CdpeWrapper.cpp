#include "client/CdpeWrapper.h"

#include <IntegerVar.h>
#include <Manager.h>
#include <TextVar.h>

#include "client/AnswerCallBackHandler.h"
#include "client/CzorDataMapping.h"
#include "client/CzorSubscription.h"
#include "runtime/bridgeReport.h"

CdpeWrapper::CdpeWrapper(const CharString& dpeName) : CsimpleDPEWrapper(dpeName) {}

CdpeWrapper::~CdpeWrapper() = default;

template <typename Publish>
void CdpeWrapper::whileUnread(Publish publish) {
  if (!mapping) {
    publish();
    return;
  }
  SmutexGuard guard(mapping->getSubscription().mappingsLock());
  publish();
}

bool CdpeWrapper::revalidateDPE() {
  whileUnread([this] { setValid(false); });

  BaseResolution base;
  CharString address;
  DpIdentifier usrBit1 = dpId_usrBit1, usrBit2 = dpId_usrBit2;
  AttributeNames attribute(getName());
  const CharString source = getDPESourceName();
  const bool resolved = resolveBase(base, attribute) && retriveZORAddress(address, attribute) &&
                        Manager::getId(attribute(source.view(), "userbit1"), usrBit1) &&
                        Manager::getId(attribute(source.view(), "userbit2"), usrBit2);

  whileUnread([&] {
    storeBase(base);
    nameOfZORPublication = address;
    dpId_usrBit1 = usrBit1;
    dpId_usrBit2 = usrBit2;
    setValid(resolved);
  });
  return resolved;
}

bool CdpeWrapper::readAddressType(int& type, AttributeNames& attribute) const {
  type = 0;
  DpIdentList list;
  if (!appendIdOf(list, attribute("address", "type"))) return false;
  CdpGetCallBackHandler handler;
  getValuesOfDPEs(handler, list);
  // Unanswered counts as no address config.
  if (DpVCItem* item = handler.getListOfResponses().getItem(0))
    if (const auto* value = dynamic_cast<const IntegerVar*>(item->getValuePtr())) type = value->getValue();
  return true;
}

bool CdpeWrapper::retriveZORAddress(CharString& zorAddress, AttributeNames& attribute) const {
  zorAddress = "";
  int type = 0;
  if (!readAddressType(type, attribute)) return false;
  if (type == 0) {
    reportError("CdpeWrapper", 54, "Address config does not exist for %s\n", getName().c_str());
    return false;
  }

  DpIdentList list;
  if (!appendIdOf(list, attribute("address", "drv_ident")) || !appendIdOf(list, attribute("address", "reference"))) {
    reportError("CdpeWrapper", 66, "Failed to build dpList to get address info for %s\n", getName().c_str());
    return false;
  }
  const DpIdentifier driverId = *list.getItem(0), referenceId = *list.getItem(1);
  CdpGetCallBackHandler handler;
  getValuesOfDPEs(handler, list);

  // Every answered pair is looked at; an item answered without value left no pair behind. A pair is
  // the attribute whose identifier it carries.
  bool driverSeen = false, result = false;
  const DpIdValueList& answers = handler.getListOfResponses();
  for (int i = 0; i < answers.getNumberOfItems(); ++i) {
    const DpVCItem& item = *answers.getItem(i);
    const auto* text = dynamic_cast<const TextVar*>(item.getValuePtr());
    if (item.getDpIdentifier() == driverId) {
      driverSeen = true;
      if (!text || text->getValue() != "ZOR") {
        reportError("CdpeWrapper", 92, "DPE %s has bad driver id %s\n", getName().c_str(),
                    text ? text->getString() : "missing");
        return false;
      }
    } else if (item.getDpIdentifier() == referenceId) {
      result = text != nullptr;
      if (text) zorAddress = text->getValue();
    }
  }
  if (!driverSeen) {
    reportError("CdpeWrapper", 92, "DPE %s has bad driver id %s\n", getName().c_str(), "missing");
    return false;
  }
  if (!result) reportError("CdpeWrapper", 104, "DPE %s has empty reference\n", getName().c_str());
  return result;
}
