#pragma once
// Internal: the bytes of one Zor message (docs/zor-wire-format.md). Version 1, little-endian:
//   header  'Z', version, quality (int8), flags (0), time stamp (int64 ns), epoch (int64 ns),
//           publisher (varint length + UTF-8), reason (varint length + UTF-8)
//   fields  count (varint), then per field: type code (u8), name (varint length + bytes), value
// The decoder trusts nothing: every length and count is checked against the bytes received.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZorData.h"

struct ZorMessageHeader {
  int quality = -1;
  int64_t timestampNanos = 0;
  // When the sending publication was created (ns); tells an earlier publisher of a name from a later one.
  int64_t epochNanos = 0;
  std::string publisher;
  std::string reason;
};

class ZorWireFormat {
 public:
  static constexpr uint8_t magic = 'Z';
  static constexpr uint8_t version = 1;

  // Appends the header of a message to `out`; the fields part (encodeFields) follows it.
  static void encodeHeader(const ZorMessageHeader& header, std::string& out);
  // Appends the fields part (count and fields) of `data` to `out`.
  static void encodeFields(ZorData& data, std::string& out);
  // Appends a whole message: the header, then `fields` as made by encodeFields.
  static void encodeMessage(const ZorMessageHeader& header, const std::string& fields, std::string& out);
  // Offset of the fields part inside a whole message made by encodeMessage (no checks: own messages only).
  static size_t fieldsOffset(const std::string& message);

  // True when the bytes begin like a message of `publisher` (its header up to the publisher id); checks
  // nothing else. Lets a client that gets its own messages back from the broker recognise them.
  static bool isFrom(const void* bytes, size_t size, const std::string& publisher);
  // The time stamp of a message at least as long as the fixed header; 0 for a shorter one.
  static int64_t timestampOf(const void* bytes, size_t size);

  // Reads a whole message into `data` (fields replaced; quality, time stamp, reason and publisher set)
  // and `epochNanos`. False with a reason in `error` when the bytes are not a valid message; `data` is
  // then unspecified but valid.
  static bool decode(const void* bytes, size_t size, ZorData& data, int64_t& epochNanos, std::string& error);
};
