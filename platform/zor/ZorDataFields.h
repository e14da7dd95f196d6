#pragma once
// Internal: the storage behind ZorData, shared by ZorData and the wire format.
#include <cstdint>
#include <string>
#include <vector>

#include "ZorTimestamp.h"

// One field. Which members hold the value depends on `type`: `scalar` for the seven fixed-size scalars,
// `text` for a string, `raw` (count elements, native layout; bools as bytes 0/1) for the seven
// fixed-size arrays, `texts` with `textPointers` for a string array.
struct ZorField {
  std::string name;  // "" for the untagged value
  int type = 0;
  union Scalar {
    bool b;
    uint8_t u8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    float f;
    double d;
  } scalar{};
  std::string text;
  std::vector<unsigned char> raw;
  int count = 0;
  std::vector<std::string> texts;
  std::vector<const char*> textPointers;

  // Points textPointers at texts; call after texts changed.
  void refreshTextPointers() {
    textPointers.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) textPointers[i] = texts[i].c_str();
  }
};

struct ZorDataFields {
  std::vector<ZorField> fields;  // in order of first write
  int quality = -1;
  ZorTimestamp timestamp;
  std::string reason;
  std::string publisher;
  std::vector<const char*> names;  // cache for getFieldNames, rebuilt on demand
};

// Size in bytes of one element of a fixed-size field type (scalar or array element), 0 for strings.
inline int zorElementSize(int elementType) {
  switch (elementType) {
    case 1: case 2: return 1;   // bool, byte
    case 3: return 2;           // short
    case 4: case 6: return 4;   // int, float
    case 5: case 7: return 8;   // long, double
    default: return 0;
  }
}
