/*
 * Binds one DPE wrapper to one tag and writes delivered values through the converter found once
 * for the DPE's element type.
 */
#include "publish/dpeMapping.h"

#include "runtime/bridgeReport.h"
#include "typemap/PVSS_ZOR_TypeMap.h"

CdpeMapping::CdpeMapping(CpubDpeWrapper* theDpe, const CharString& tagName)
    : Cmapping(*theDpe, tagName),
      converter(TMap::findDpeToZorConverterFor(theDpe->getTypeOfValueID())),
      tag(tagName) {}

CdpeMapping::~CdpeMapping() {
  reportMessage("Destroying publisher mapping between DPE %s tag %s\n", mappedDpe.getName().c_str(), getTagName());
  // The mapping owns its wrapper, so it deletes it here.
  delete getMappedDpe();
}

void CdpeMapping::writeValueToZorData(ZorData& data, Variable* value) { converter->convert(data, value, tag); }
