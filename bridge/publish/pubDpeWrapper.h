#pragma once
// One DPE of a publication group: the value, invalid bit and source time of its online config, and the
// invalid bit as the group's hot links last delivered it.
//
// Main thread only, except `invalid`, which the group reads and writes under its dataObjectUpdateLock
// (the publication update thread reads it through the group's invalid count).
#include <DpIdentifier.h>
#include <Variable.h>

#include "client/simpleDPEWrapper.h"

class CpubDpeWrapper : public CsimpleDPEWrapper {
 public:
  // Unresolved; the owner calls revalidateDPE().
  explicit CpubDpeWrapper(const CharString& name);

  CharString getDPESourceName() const override;
  CharString getValidAttribName() const override;
  ~CpubDpeWrapper() override;
  // Resolves <name>:_online.._value, .._invalid and .._stime; valid only when all three exist.
  bool revalidateDPE() override;

  // Throws CdepException unless the last resolution succeeded.
  const DpIdentifier& getZORTimeStampID() const {
    validate();
    return dpId_timeStamp;
  }

  // Takes the truth of the delivered invalid bit; an item without value leaves the flag as it is.
  void storeInvalidAttribute(const Variable* v);
  bool isInvalidAttributeSet() const { return invalid; }

 private:
  DpIdentifier dpId_timeStamp;
  bool invalid;
};
