#include "simpleDPEWrapper.h"

#include <Manager.h>

#include <chrono>

#include "AnswerCallBackHandler.h"
#include "bridgeReport.h"

CsimpleDPEWrapper::CsimpleDPEWrapper(const CharString& dpeName) : name(dpeName) {
  reportMessage("Created DPEWrapper for DPE %s\n", name.c_str());
}

CsimpleDPEWrapper::~CsimpleDPEWrapper() { reportMessage("Destroyed DPEWrapper for DPE %s\n", name.c_str()); }

bool CsimpleDPEWrapper::revalidateDPE() {
  setValid(false);
  BaseResolution found;
  bool resolved = resolveBase(found);
  storeBase(found);
  setValid(resolved);
  return resolved;
}

CsimpleDPEWrapper::AttributeNames::AttributeNames(const CharString& dpe, const CharString& config) {
  text.reserve(dpe.view().size() + config.view().size() + 16);
  text.append(dpe.view()).append(":_").append(config.view()).append(".._");
  prefixLength = text.size();
}

const char* CsimpleDPEWrapper::AttributeNames::operator()(const char* attribute) {
  text.resize(prefixLength);
  text.append(attribute);
  return text.c_str();
}

bool CsimpleDPEWrapper::resolveBase(BaseResolution& found) const {
  AttributeNames attribute(name, getDPESourceName());
  if (!Manager::getId(attribute("value"), found.value)) return false;
  if (!Manager::getId(attribute(getValidAttribName()), found.invalid)) return false;
  Manager::getElementType(found.value, found.type);
  return true;
}

void CsimpleDPEWrapper::storeBase(const BaseResolution& found) {
  dpId_value = found.value;
  dpId_invalid = found.invalid;
  valueType = found.type;
}

bool CsimpleDPEWrapper::retrieveDPEsValueType(DpElementType& dpeType) const {
  Manager::getElementType(dpId_value, dpeType);
  return true;
}

int CsimpleDPEWrapper::makeListOfDPEs(DpIdentList& dpList, const CharString* dpNames, int noNames) {
  for (int i = 0; i < noNames; ++i) {
    DpIdentifier id;
    if (!Manager::getId(dpNames[i], id)) {
      reportError("simpleDPEWrapper", 82, "Failed to get dpID for %s\n", dpNames[i].c_str());
      return 0;
    }
    dpList.append(id);
  }
  return dpList.getNumberOfItems();
}

bool CsimpleDPEWrapper::getValuesOfDPEs(CdpGetCallBackHandler& handler, const DpIdentList& list) {
  if (!Manager::dpGet(list, Manager::eventId, &handler, PVSS_FALSE)) return false;
  // The clock is read only once the answer is not in after the first turn, which is the rare case.
  std::chrono::steady_clock::time_point deadline{};
  while (handler.getNumOfItemsAnswered() < list.getNumberOfItems()) {
    const auto now = std::chrono::steady_clock::now();
    if (deadline == std::chrono::steady_clock::time_point{}) deadline = now + std::chrono::milliseconds(answerWaitLimitMs);
    else if (now >= deadline) return false;
    long sec = 0, usec = 200;
    Manager::dispatch(sec, usec);
  }
  return true;
}
