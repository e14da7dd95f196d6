#pragma once
// One DPE written into one tag of a publication's data object. Owns its wrapper; holds the
// PVSS-to-Zor converter of the DPE's element type, found once at construction.
// Used by its group under the group's dataObjectUpdateLock; built and destroyed on the main thread.
#include <CharString.h>
#include <Variable.h>
#include <ZorData.h>

#include "client/mapping.h"
#include "publish/pubDpeWrapper.h"

class CpvssToZorTypeConverter;

class CdpeMapping : public Cmapping {
 public:
  // Takes over `theDpe` (a valid wrapper) once it returns. Throws BadTypeConversionException when the
  // DPE's element type cannot be published; the caller then still owns the wrapper.
  CdpeMapping(CpubDpeWrapper* theDpe, const CharString& tagName);
  ~CdpeMapping() override;

  // Writes `value` into the mapping's tag (the untagged value for an empty tag). Whatever the converter
  // throws, a missing value included, leaves here with `data` unchanged.
  void writeValueToZorData(ZorData& data, Variable* value);
  // The base's wrapper, which this side always builds as a CpubDpeWrapper.
  CpubDpeWrapper* getMappedDpe() const { return &static_cast<CpubDpeWrapper&>(mappedDpe); }

 private:
  CpvssToZorTypeConverter* converter;  // not owned: the converters live for the process
  const CharString tag;                // the tag once as the converter takes it, not per write
};
