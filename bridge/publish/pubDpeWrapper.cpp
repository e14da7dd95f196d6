#include "pubDpeWrapper.h"

#include <Manager.h>

CpubDpeWrapper::CpubDpeWrapper(const CharString& name) : CsimpleDPEWrapper(name), invalid(false) {}

CpubDpeWrapper::~CpubDpeWrapper() = default;

CharString CpubDpeWrapper::getDPESourceName() const { return "online"; }

CharString CpubDpeWrapper::getValidAttribName() const { return "invalid"; }

bool CpubDpeWrapper::revalidateDPE() {
  const CharString timeStampName = getName() + ":_" + getDPESourceName() + ".._stime";
  bool resolved = CsimpleDPEWrapper::revalidateDPE();
  if (resolved) resolved = Manager::getId(timeStampName, dpId_timeStamp);
  setValid(resolved);
  return resolved;
}

void CpubDpeWrapper::storeInvalidAttribute(const Variable* v) {
  if (v) invalid = v->isTrue();
}
