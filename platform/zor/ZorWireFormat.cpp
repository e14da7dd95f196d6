/*
 * Encodes and decodes the bytes of one Zor message: a header (20 fixed bytes, then publisher and
 * reason texts) and a fields part of typed, named values. Encoding appends varint lengths and
 * host-order fixed-size numbers. Decoding goes through Reader, which checks every read against the
 * bytes left and records the first error text. decode checks the header bytes and rejects counts
 * the remaining bytes cannot hold, duplicate names, bools other than 0 or 1, varints not in
 * shortest form and trailing bytes; it reuses the field slots of the ZorData. isFrom, timestampOf
 * and fieldsOffset read only parts of the header.
 */
#include "ZorWireFormat.h"

#include <bit>
#include <cstring>
#include <unordered_set>

#include "ZorDataFields.h"

// Scalars and arrays are copied as raw memory, so the wire byte order is the host's; the build
// requires a little-endian host.
static_assert(std::endian::native == std::endian::little, "the wire format is written in host order");

namespace {

// Magic, version, quality and flags (4 bytes), plus two int64 values: 4 + 8 + 8 = 20.
constexpr size_t headerFixedSize = 20;
// Above this many fields, duplicate names are found with a hash set instead of a scan.
constexpr size_t linearNameCheckLimit = 32;

// FNV-1a.
uint64_t nameHash(const std::string& s) {
  // A hash collision costs only one extra string comparison in decode.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

void putVarint(std::string& out, uint32_t v) {
  // Seven bits per byte, low group first, with the high bit set on every byte but the last: 300
  // becomes 0xAC 0x02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void putText(std::string& out, const std::string& s) {
  // A varint length and then the raw bytes; the empty text is the single byte 0.
  putVarint(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

template <typename T>
void putFixed(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

// Reads from [p, end); every read checks the bytes left and fails with a text instead of overrunning.
class Reader {
 public:
  Reader(const unsigned char* p, size_t n) : p_(p), end_(p + n) {}
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  // Keeps the first failure; later failures leave it unchanged, so the reported reason is where
  // decoding first went wrong.
  const char* error = nullptr;

  bool fail(const char* what) {
    if (!error) error = what;
    return false;
  }
  bool bytes(void* dst, size_t n, const char* what) {
    if (left() < n) return fail(what);
    if (n == 0) return true;  // dst may be the null data() of an empty vector
    std::memcpy(dst, p_, n);
    p_ += n;
    return true;
  }
  bool varint(uint32_t& v, const char* what) {
    v = 0;
    // At most five bytes for 32 bits. In the fifth byte (shift 28) only the low four bits may be
    // set, or the value would exceed 32 bits.
    for (int shift = 0; shift < 35; shift += 7) {
      if (p_ == end_) return fail(what);
      uint8_t b = *p_++;
      if (shift == 28 && (b & 0xF0)) return fail("varint out of range");
      v |= static_cast<uint32_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) {
        // One encoding per number, so that a message re-encodes to the same bytes.
        if (b == 0 && shift > 0) return fail("varint not in its shortest form");
        return true;
      }
    }
    return fail("varint too long");
  }
  bool text(std::string& s, const char* what) {
    uint32_t n;
    if (!varint(n, what)) return false;
    // The length is checked against the remaining bytes before assign, so a length beyond the
    // message never reaches an allocation.
    if (left() < n) return fail(what);
    s.assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

bool readValue(Reader& r, ZorField& f) {
  const int type = f.type;
  if (!ZorFieldType::isArray(type)) {
    if (type == ZorFieldType::String) return r.text(f.text, "truncated string value");
    const int size = zorElementSize(type);
    if (!r.bytes(&f.scalar, static_cast<size_t>(size), "truncated scalar value")) return false;
    // A bool is one byte; only 0 and 1 are accepted, so re-encoding gives the same bytes.
    if (type == ZorFieldType::Bool) {
      uint8_t raw;
      std::memcpy(&raw, &f.scalar, 1);
      if (raw > 1) return r.fail("bool value other than 0 or 1");
    }
    return true;
  }
  uint32_t count;
  if (!r.varint(count, "truncated array count")) return false;
  // Bounded so that the count fits the int count field.
  if (count > 0x7FFFFFFF) return r.fail("array count out of range");
  const int element = ZorFieldType::elementOf(type);
  if (element == ZorFieldType::String) {
    // Each element takes at least its one length byte.
    if (count > r.left()) return r.fail("string array count exceeds the message");
    f.texts.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (!r.text(f.texts[i], "truncated string array element")) return false;
    }
    f.count = static_cast<int>(count);
    f.refreshTextPointers();
    return true;
  }
  const size_t size = static_cast<size_t>(zorElementSize(element));
  // Division avoids overflowing count * size. For example, 100 int32 elements with 399 bytes left
  // fail, because 100 > 399 / 4 = 99.
  if (count > r.left() / size) return r.fail("array count exceeds the message");
  f.raw.resize(count * size);
  if (!r.bytes(f.raw.data(), count * size, "truncated array")) return false;
  if (element == ZorFieldType::Bool) {
    for (unsigned char b : f.raw) {
      if (b > 1) return r.fail("bool array element other than 0 or 1");
    }
  }
  f.count = static_cast<int>(count);
  return true;
}

}  // namespace

void ZorWireFormat::encodeFields(ZorData& data, std::string& out) {
  const ZorDataFields& d = *data.d;
  // Writes the field count, then per field a type byte, the name and the value, in the same layout
  // readValue reads.
  putVarint(out, static_cast<uint32_t>(d.fields.size()));
  for (const ZorField& f : d.fields) {
    out.push_back(static_cast<char>(f.type));
    putText(out, f.name);
    if (!ZorFieldType::isArray(f.type)) {
      if (f.type == ZorFieldType::String) {
        putText(out, f.text);
      } else {
        // Writes the element-size leading bytes of the scalar storage, matching the raw read in
        // readValue.
        out.append(reinterpret_cast<const char*>(&f.scalar), static_cast<size_t>(zorElementSize(f.type)));
      }
    } else if (f.type == ZorFieldType::StringArray) {
      putVarint(out, static_cast<uint32_t>(f.texts.size()));
      for (const std::string& s : f.texts) putText(out, s);
    } else {
      // Non-string arrays are written as a varint element count followed by the stored raw bytes.
      putVarint(out, static_cast<uint32_t>(f.count));
      if (!f.raw.empty()) out.append(reinterpret_cast<const char*>(f.raw.data()), f.raw.size());
    }
  }
}

void ZorWireFormat::encodeMessage(const ZorMessageHeader& h, const std::string& fields, std::string& out) {
  // Reserves the fixed header, up to 10 varint bytes for the two text lengths, both texts and the
  // fields.
  out.reserve(out.size() + headerFixedSize + 10 + h.publisher.size() + h.reason.size() + fields.size());
  encodeHeader(h, out);
  out.append(fields);
}

void ZorWireFormat::encodeHeader(const ZorMessageHeader& h, std::string& out) {
  out.push_back(static_cast<char>(magic));
  out.push_back(static_cast<char>(version));
  // Written as a signed byte: -1 becomes 0xFF, and decode turns it back into -1 through int8_t.
  out.push_back(static_cast<char>(static_cast<int8_t>(h.quality)));
  // The flags byte is always 0; decode rejects any other value.
  out.push_back(0);
  putFixed<int64_t>(out, h.timestampNanos);
  putFixed<int64_t>(out, h.epochNanos);
  putText(out, h.publisher);
  putText(out, h.reason);
}

size_t ZorWireFormat::fieldsOffset(const std::string& message) {
  Reader r(reinterpret_cast<const unsigned char*>(message.data()), message.size());
  unsigned char fixed[headerFixedSize];
  // Skips the fixed header, the publisher and the reason; everything after them is the fields
  // part.
  r.bytes(fixed, headerFixedSize, "");
  std::string skip;
  r.text(skip, "");
  r.text(skip, "");
  return message.size() - r.left();
}

bool ZorWireFormat::isFrom(const void* bytes, size_t size, const std::string& publisher) {
  Reader r(static_cast<const unsigned char*>(bytes), size);
  unsigned char fixed[headerFixedSize];
  uint32_t length;
  if (!r.bytes(fixed, headerFixedSize, "") || fixed[0] != magic || fixed[1] != version) return false;
  // Compares the lengths before the bytes, so a publisher id that is a prefix of another does not
  // match.
  if (!r.varint(length, "") || length != publisher.size() || r.left() < length) return false;
  return std::memcmp(static_cast<const unsigned char*>(bytes) + (size - r.left()), publisher.data(), length) == 0;
}

int64_t ZorWireFormat::timestampOf(const void* bytes, size_t size) {
  if (size < headerFixedSize) return 0;
  // The time stamp sits at offset 4 and is assembled little-endian byte by byte, so the alignment
  // of the bytes does not matter.
  const unsigned char* p = static_cast<const unsigned char*>(bytes) + 4;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}

bool ZorWireFormat::decode(const void* bytes, size_t size, ZorData& data, int64_t& epochNanos, std::string& error) {
  ZorDataFields& d = *data.d;
  d.names.clear();
  // Field slots of the previous contents are reused, so that decoding into the same object again
  // allocates nothing for fields of the same shape.
  size_t used = 0;
  // Hands out the next slot, growing the vector only beyond its previous size, and empties the
  // slot's values while the containers keep their capacity.
  auto nextField = [&]() -> ZorField& {
    if (used == d.fields.size()) d.fields.emplace_back();
    ZorField& f = d.fields[used++];
    f.text.clear();
    f.raw.clear();
    f.texts.clear();
    f.textPointers.clear();
    f.count = 0;
    return f;
  };
  Reader r(static_cast<const unsigned char*>(bytes), size);
  unsigned char fixed[headerFixedSize];
  // Every failure path clears the fields, so a rejected message never leaves partial fields
  // behind.
  if (!r.bytes(fixed, headerFixedSize, "shorter than the header")) {
    error = r.error;
    d.fields.clear();
    return false;
  }
  if (fixed[0] != magic) {
    error = "not a Zor message (bad first byte)";
    d.fields.clear();
    return false;
  }
  if (fixed[1] != version) {
    error = "unsupported wire format version " + std::to_string(fixed[1]);
    d.fields.clear();
    return false;
  }
  // Quality must lie between -1 and 2, the range of ZorQuality.
  const int quality = static_cast<int8_t>(fixed[2]);
  if (quality < -1 || quality > 2) {
    error = "quality " + std::to_string(quality) + " out of range";
    d.fields.clear();
    return false;
  }
  if (fixed[3] != 0) {
    error = "unknown flags";
    d.fields.clear();
    return false;
  }
  d.quality = quality;
  int64_t ts, epoch;
  std::memcpy(&ts, fixed + 4, 8);
  std::memcpy(&epoch, fixed + 12, 8);
  d.timestamp.setNanos(ts);
  epochNanos = epoch;
  uint32_t count = 0;
  // The && chain stops at the first failed read; r.error keeps that read's text.
  bool ok = r.text(d.publisher, "truncated publisher") && r.text(d.reason, "truncated reason") &&
            r.varint(count, "truncated field count");
  // Each field takes at least a type byte and a name length byte.
  if (ok && count > r.left() / 2) ok = r.fail("field count exceeds the message");
  std::unordered_set<std::string> seen;
  uint64_t hashes[linearNameCheckLimit];
  // Above 32 fields, names go into a hash set. At 32 or fewer, their hashes go into the stack
  // array, indexed by slot.
  if (ok && count > linearNameCheckLimit) seen.reserve(count);
  for (uint32_t i = 0; ok && i < count; ++i) {
    uint8_t type;
    // Each break here leaves r.error set, and that is what is checked after the loop.
    if (!r.bytes(&type, 1, "truncated field type")) break;
    if (!ZorFieldType::isValid(type)) {
      ok = r.fail("unknown field type");
      break;
    }
    ZorField& f = nextField();
    f.type = type;
    if (!r.text(f.name, "truncated field name")) break;
    if (count > linearNameCheckLimit) {
      if (!seen.insert(f.name).second) ok = r.fail("duplicate field name");
    } else {
      // Hashes first, so that the texts are compared only when they probably match.
      const uint64_t h = nameHash(f.name);
      // used - 1 is this field's slot; it stays below 32 because count is at most 32 on this path.
      hashes[used - 1] = h;
      for (size_t j = 0; j + 1 < used; ++j) {
        if (hashes[j] == h && d.fields[j].name == f.name) ok = r.fail("duplicate field name");
      }
    }
    if (!ok) break;
    if (!readValue(r, f)) break;
  }
  // For example, a valid message followed by one extra byte is rejected.
  if (ok && !r.error && r.left() != 0) r.fail("bytes after the last field");
  if (r.error) {
    error = r.error;
    d.fields.clear();
    return false;
  }
  // Drops the slots left over from larger earlier contents.
  d.fields.resize(used);
  return true;
}
