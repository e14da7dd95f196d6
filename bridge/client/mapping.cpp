/*
 * Ties a DPE wrapper, held by reference, to its own copy of the tag name.
 */
#include "client/mapping.h"

Cmapping::Cmapping(CsimpleDPEWrapper& dpId, const CharString& tagName)
    : mappedDpe(dpId), zorTagName(tagName.str()) {}

Cmapping::~Cmapping() = default;
