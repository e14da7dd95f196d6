/*
 * Resolves a DPE's online value, invalid bit and source time, and keeps the invalid flag last
 * delivered.
 */
#include "publish/pubDpeWrapper.h"

#include <Manager.h>

CpubDpeWrapper::CpubDpeWrapper(const CharString& name) : CsimpleDPEWrapper(name), invalid(false) {}

CpubDpeWrapper::~CpubDpeWrapper() = default;

CharString CpubDpeWrapper::getDPESourceName() const { return "online"; }

CharString CpubDpeWrapper::getValidAttribName() const { return "invalid"; }

bool CpubDpeWrapper::revalidateDPE() {
  setValid(false);
  BaseResolution base;
  AttributeNames attribute(getName());
  bool resolved = resolveBase(base, attribute);
  storeBase(base);
  // The stime identifier is looked up only once the base resolved, and either failure leaves the
  // wrapper invalid.
  if (resolved) resolved = Manager::getId(attribute(getDPESourceName().view(), "stime"), dpId_timeStamp);
  setValid(resolved);
  return resolved;
}

void CpubDpeWrapper::storeInvalidAttribute(const Variable* v) {
  if (v) invalid = v->isTrue();
}
