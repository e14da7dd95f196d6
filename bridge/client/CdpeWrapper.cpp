#include "CdpeWrapper.h"

#include <DpIdentification.h>
#include <IntegerVar.h>
#include <Manager.h>
#include <TextVar.h>

#include "AnswerCallBackHandler.h"
#include "CzorDataMapping.h"
#include "CzorSubscription.h"
#include "bridgeReport.h"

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
  AttributeNames attribute(getName(), getDPESourceName());
  const bool resolved = resolveBase(base) && retriveZORAddress(address) &&
                        Manager::getId(attribute("userbit1"), usrBit1) && Manager::getId(attribute("userbit2"), usrBit2);

  whileUnread([&] {
    storeBase(base);
    nameOfZORPublication = address;
    dpId_usrBit1 = usrBit1;
    dpId_usrBit2 = usrBit2;
    setValid(resolved);
  });
  return resolved;
}

bool CdpeWrapper::readAddressType(int& type) const {
  type = 0;
  const CharString names[] = {getName() + ":_address.._type"};
  DpIdentList list;
  if (makeListOfDPEs(list, names, 1) != 1) return false;
  CdpGetCallBackHandler handler;
  getValuesOfDPEs(handler, list);
  // Unanswered counts as no address config.
  if (DpVCItem* item = handler.getListOfResponses().getItem(0))
    if (const auto* value = dynamic_cast<const IntegerVar*>(item->getValuePtr())) type = value->getValue();
  return true;
}

bool CdpeWrapper::retriveZORAddress(CharString& zorAddress) const {
  zorAddress = "";
  int type = 0;
  if (!readAddressType(type)) return false;
  if (type == 0) {
    reportError("CdpeWrapper", 54, "Address config does not exist for %s\n", getName().c_str());
    return false;
  }

  const CharString driverName = getName() + ":_address.._drv_ident";
  const CharString referenceName = getName() + ":_address.._reference";
  const CharString names[] = {driverName, referenceName};
  DpIdentList list;
  if (makeListOfDPEs(list, names, 2) != 2) {
    reportError("CdpeWrapper", 66, "Failed to build dpList to get address info for %s\n", getName().c_str());
    return false;
  }
  CdpGetCallBackHandler handler;
  getValuesOfDPEs(handler, list);

  // Every answered pair is looked at; an item answered without value left no pair behind.
  bool driverSeen = false, result = false;
  const DpIdValueList& answers = handler.getListOfResponses();
  for (int i = 0; i < answers.getNumberOfItems(); ++i) {
    const DpVCItem& item = *answers.getItem(i);
    CharString answeredName;
    Manager::getLIName(item.getDpIdentifier(), answeredName, DpIdentification::getDefaultSystem());
    const auto* text = dynamic_cast<const TextVar*>(item.getValuePtr());
    if (answeredName.indexOf(driverName) >= 0) {
      driverSeen = true;
      if (!text || text->getValue() != "ZOR") {
        reportError("CdpeWrapper", 92, "DPE %s has bad driver id %s\n", getName().c_str(),
                    text ? text->getString() : "missing");
        return false;
      }
    } else if (answeredName.indexOf(referenceName) >= 0) {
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
