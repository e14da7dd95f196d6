#include "dpeMapping.h"

#include "PVSS_ZOR_TypeMap.h"
#include "bridgeReport.h"

CdpeMapping::CdpeMapping(CpubDpeWrapper* theDpe, const CharString& tagName)
    : Cmapping(*theDpe, tagName),
      dpe(theDpe),
      converter(TMap::findDpeToZorConverterFor(theDpe->getTypeOfValueID())),
      tag(tagName) {}

CdpeMapping::~CdpeMapping() {
  if (dpe) {
    reportMessage("Destroying publisher mapping between DPE %s tag %s\n", dpe->getName().c_str(), getTagName());
    delete dpe;
  }
}

void CdpeMapping::writeValueToZorData(ZorData& data, Variable* value) { converter->convert(data, value, tag); }
