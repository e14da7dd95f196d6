/*
 * Holds one DPE-name and tag pair; noTag is the empty text.
 */
#include "publish/dpeMappingTuple.h"

const CharString CdpeMappingTuple::noTag;

CdpeMappingTuple::CdpeMappingTuple(const CharString& theDpeName, const CharString& theTagName)
    : DPEname(theDpeName), tagName(theTagName) {}
