#pragma once
// How both sides of the bridge read the names in their configuration: the delimiter between the
// parts of an address or a publication entry, and the order of the tables keyed by name.
#include <CharString.h>

// Separates publication and tag in a client address, and the fields of a publication configuration.
inline constexpr char pubNameDelimiter[2] = {0x1A, 0};

// Orders pointers to names by the texts they point at, so that a table keyed by an object's own name
// is searched with any equal name.
struct CharStringLess {
  // The PVSS order (bytes compared unsigned, a prefix first), inline: the tables compare often.
  bool operator()(const CharString* a, const CharString* b) const { return a->view() < b->view(); }
};
