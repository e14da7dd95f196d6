#pragma once
// One (DPE name, tag name) pair of a publication configuration entry. Built by the publication manager,
// read by the group constructor, which keeps nothing of it. Plain value, main thread only.
#include <CharString.h>

#include <vector>

class CdpeMappingTuple {
 public:
  // The tag of a DPE that an entry publishes alone: the empty text, written as the untagged value.
  static const CharString noTag;

  CdpeMappingTuple(const CharString& theDpeName, const CharString& theTagName);

  // As the configuration gives it, without config or attribute.
  const CharString& getDpeName() const { return DPEname; }
  const CharString& getTagName() const { return tagName; }

 private:
  const CharString DPEname;
  const CharString tagName;
};

// The tuples of one entry, in the entry's order; owned (and deleted) by whoever built them.
typedef std::vector<CdpeMappingTuple*> CvectorOfdpeMappingTuples;
