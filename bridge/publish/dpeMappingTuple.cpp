#include "publish/dpeMappingTuple.h"

CdpeMappingTuple::CdpeMappingTuple(const CharString& theDpeName, const CharString& theTagName)
    : DPEname(theDpeName), tagName(theTagName) {}
