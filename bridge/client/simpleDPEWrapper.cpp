/*
 * Resolves a DPE's value and validity attribute identifiers by name with Manager::getId. It also
 * reads attribute values synchronously, dispatching PVSS messages until every answer is in or a
 * deadline passes. revalidateDPE clears validity, resolves into a local BaseResolution, stores the
 * result and only then sets validity from the outcome.
 */
#include "client/simpleDPEWrapper.h"

#include <Manager.h>

#include <chrono>

#include "client/AnswerCallBackHandler.h"
#include "runtime/bridgeReport.h"

CsimpleDPEWrapper::CsimpleDPEWrapper(const CharString& dpeName) : name(dpeName) {
  reportMessage("Created DPEWrapper for DPE %s\n", name.c_str());
}

CsimpleDPEWrapper::~CsimpleDPEWrapper() { reportMessage("Destroyed DPEWrapper for DPE %s\n", name.c_str()); }

bool CsimpleDPEWrapper::revalidateDPE() {
  // Validity is cleared before storeBase overwrites the fields, so the wrapper never shows as
  // valid while they change.
  setValid(false);
  BaseResolution found;
  AttributeNames attribute(name);
  bool resolved = resolveBase(found, attribute);
  // The result is stored even when the resolution failed; the wrapper then stays invalid, so the
  // validated accessors throw instead of handing out the partial identifiers.
  storeBase(found);
  setValid(resolved);
  return resolved;
}

CsimpleDPEWrapper::AttributeNames::AttributeNames(const CharString& dpe) {
  // Reserves the DPE name plus 32 bytes for the config and attribute parts.
  text.reserve(dpe.view().size() + 32);
  text.append(dpe.view()).append(":_");
  dpeEnd = text.size();
}

const char* CsimpleDPEWrapper::AttributeNames::operator()(std::string_view config, std::string_view attribute) {
  constexpr std::string_view separator = ".._";
  // The config part is rebuilt only when it differs: for DPE "a", "online"/"value" then
  // "online"/"invalid" keeps "a:_online.._" (dpeEnd 3, configEnd 12) and replaces only the
  // attribute.
  if (configEnd == 0 || std::string_view(text).substr(dpeEnd, configEnd - dpeEnd - separator.size()) != config) {
    text.resize(dpeEnd);
    text.append(config).append(separator);
    configEnd = text.size();
  }
  text.resize(configEnd);
  text.append(attribute);
  return text.c_str();
}

bool CsimpleDPEWrapper::resolveBase(BaseResolution& found, AttributeNames& attribute) const {
  const CharString source = getDPESourceName();
  // The lookup stops at the first unknown attribute, and `found` keeps whatever was filled before
  // it.
  if (!Manager::getId(attribute(source.view(), "value"), found.value)) return false;
  if (!Manager::getId(attribute(source.view(), getValidAttribName().view()), found.invalid)) return false;
  // The result of the element-type lookup is not checked.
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
  for (int i = 0; i < noNames; ++i)
    if (!appendIdOf(dpList, dpNames[i])) return 0;
  return dpList.getNumberOfItems();
}

bool CsimpleDPEWrapper::appendIdOf(DpIdentList& dpList, const char* dpName) {
  DpIdentifier id;
  if (!Manager::getId(dpName, id)) {
    reportError("simpleDPEWrapper", 82, "Failed to get dpID for %s\n", dpName);
    return false;
  }
  dpList.append(id);
  return true;
}

bool CsimpleDPEWrapper::getValuesOfDPEs(CdpGetCallBackHandler& handler, const DpIdentList& list) {
  if (!Manager::dpGet(list, Manager::eventId, &handler, PVSS_FALSE)) return false;
  const auto answered = [&] { return handler.getNumOfItemsAnswered() >= list.getNumberOfItems(); };
  const auto dispatchOnce = [] {
    long sec = 0, usec = 200;
    Manager::dispatch(sec, usec);
  };
  // The answer is almost always in after the first turn; the clock is read only when it is not.
  if (!answered()) dispatchOnce();
  if (answered()) return true;
  // The 5000 ms deadline starts after the first dispatch; each further turn dispatches again with
  // 0 s and 200 µs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerWaitLimitMs);
  while (!answered()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    dispatchOnce();
  }
  return true;
}
