#pragma once
// The base of every tie between one Zor tag and one DPE wrapper. Neither the wrapper nor the converter
// is owned here; a subscription-side mapping's wrapper outlives it, a publication-side mapping owns
// the wrapper it is built with and deletes it.
#include <CharString.h>

#include <string>

#include "client/simpleDPEWrapper.h"

class TConv;

class Cmapping {
 public:
  Cmapping(CsimpleDPEWrapper& dpId, const CharString& tagName);
  virtual ~Cmapping();
  Cmapping(const Cmapping&) = delete;
  Cmapping& operator=(const Cmapping&) = delete;

  const char* getTagName() const { return zorTagName.c_str(); }
  const char* getDPEName() const { return mappedDpe.getName().c_str(); }

 protected:
  // Filled by the subscription side once the tag's type is known; the publication side leaves it null.
  TConv* valueConverter = nullptr;
  CsimpleDPEWrapper& mappedDpe;
  const std::string zorTagName;
};
