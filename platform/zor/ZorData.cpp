/*
 * Keeps the named, typed fields of a ZorData in a ZorDataFields object held by pointer, beside
 * quality, timestamp, reason and publisher. Each read looks the field up by tag and throws
 * ZorException when it is absent or of another type, with no conversion between types. Each write
 * either empties the existing field of that tag and retypes it, or appends a new one. Returned
 * strings and arrays point into the object's own storage rather than being copies. A cached list
 * of name pointers is dropped whenever fields are added or removed and rebuilt by getFieldNames.
 */
#include "ZorData.h"

#include <cstring>

#include "ZorDataFields.h"

namespace {

// A null tag and "" name the same untagged field.
const char* tagText(const char* tag) { return tag ? tag : ""; }

std::string describe(const char* tag) {
  if (!tag || !*tag) return "the untagged value";
  return std::string("field '") + tag + "'";
}

ZorField* find(ZorDataFields& d, const char* tag) {
  const char* t = tagText(tag);
  // Linear search in insertion order; tags stay unique because writable reuses an existing field
  // instead of adding another.
  for (ZorField& f : d.fields) {
    if (f.name == t) return &f;
  }
  return nullptr;
}

// The field of `tag` with type `type`, or ZorException naming the field.
ZorField& typed(ZorDataFields& d, const char* tag, int type) {
  ZorField* f = find(d, tag);
  if (!f) throw ZorException("no " + describe(tag) + " in the data object");
  // An Int field read with readFloat throws rather than converting.
  if (f->type != type) {
    throw ZorException(describe(tag) + " is " + ZorFieldType::name(f->type) + ", read as " +
                       ZorFieldType::name(type));
  }
  return *f;
}

// The field of `tag`, emptied and given `type`; created at the end when absent.
ZorField& writable(ZorDataFields& d, const char* tag, int type) {
  ZorField* f = find(d, tag);
  if (!f) {
    d.fields.emplace_back();
    f = &d.fields.back();
    f->name = tagText(tag);
    // A new field may make the vector move its elements, and the strings with them, so the cached
    // name pointers could dangle.
    d.names.clear();
  } else {
    // Every container is emptied so nothing of an earlier value of another type survives; scalar
    // is left for the caller to overwrite.
    f->text.clear();
    f->raw.clear();
    f->texts.clear();
    f->textPointers.clear();
    f->count = 0;
  }
  f->type = type;
  return *f;
}

template <typename T>
void writeRaw(ZorDataFields& d, const char* tag, int type, const T* values, int count) {
  // The checks come before writable, so a refused write leaves the old field as it was.
  if (count < 0) throw ZorException("negative count for " + describe(tag));
  if (count > 0 && !values) throw ZorException("null values for " + describe(tag));
  ZorField& f = writable(d, tag, type);
  f.count = count;
  // The size_t multiply keeps large counts from overflowing int; e.g. 3 int16 values take 6 bytes.
  // With count 0, memcpy is skipped because values may be null.
  f.raw.resize(static_cast<size_t>(count) * sizeof(T));
  if (count > 0) std::memcpy(f.raw.data(), values, f.raw.size());
}

template <typename T>
const T* readRaw(ZorDataFields& d, int& count, const char* tag, int type) {
  ZorField& f = typed(d, tag, type);
  count = f.count;
  // The stored bytes are handed back as the element type they were written with, as the type check
  // guarantees.
  return reinterpret_cast<const T*>(f.raw.data());
}

}  // namespace

ZorData::ZorData() : d(std::make_unique<ZorDataFields>()) {}
// Copied textPointers and names still point into the other object's strings, so the pointers are
// rebuilt and the name cache is dropped.
ZorData::ZorData(const ZorData& other) : d(std::make_unique<ZorDataFields>(*other.d)) {
  for (ZorField& f : d->fields) f.refreshTextPointers();
  d->names.clear();
}
ZorData& ZorData::operator=(const ZorData& other) {
  // The self-check keeps self-assignment from copying onto itself; the pointer refresh follows for
  // the same reason as in the copy constructor.
  if (this != &other) {
    *d = *other.d;
    for (ZorField& f : d->fields) f.refreshTextPointers();
    d->names.clear();
  }
  return *this;
}
ZorData::~ZorData() = default;

// The pointer stays valid until this field is rewritten or removed, or the fields vector grows and
// moves its strings.
const char* ZorData::readString(const char* tag) { return typed(*d, tag, ZorFieldType::String).text.c_str(); }
bool ZorData::readBool(const char* tag) { return typed(*d, tag, ZorFieldType::Bool).scalar.b; }
uint8_t ZorData::readByte(const char* tag) { return typed(*d, tag, ZorFieldType::Byte).scalar.u8; }
int16_t ZorData::readShort(const char* tag) { return typed(*d, tag, ZorFieldType::Short).scalar.i16; }
int32_t ZorData::readInt(const char* tag) { return typed(*d, tag, ZorFieldType::Int).scalar.i32; }
float ZorData::readFloat(const char* tag) { return typed(*d, tag, ZorFieldType::Float).scalar.f; }
double ZorData::readDouble(const char* tag) { return typed(*d, tag, ZorFieldType::Double).scalar.d; }
int64_t ZorData::readLong(const char* tag) { return typed(*d, tag, ZorFieldType::Long).scalar.i64; }

const bool* ZorData::readBoolArray(int& count, const char* tag) {
  return readRaw<bool>(*d, count, tag, ZorFieldType::BoolArray);
}
const uint8_t* ZorData::readByteArray(int& count, const char* tag) {
  return readRaw<uint8_t>(*d, count, tag, ZorFieldType::ByteArray);
}
const int16_t* ZorData::readShortArray(int& count, const char* tag) {
  return readRaw<int16_t>(*d, count, tag, ZorFieldType::ShortArray);
}
const int32_t* ZorData::readIntArray(int& count, const char* tag) {
  return readRaw<int32_t>(*d, count, tag, ZorFieldType::IntArray);
}
const float* ZorData::readFloatArray(int& count, const char* tag) {
  return readRaw<float>(*d, count, tag, ZorFieldType::FloatArray);
}
const double* ZorData::readDoubleArray(int& count, const char* tag) {
  return readRaw<double>(*d, count, tag, ZorFieldType::DoubleArray);
}
const int64_t* ZorData::readLongArray(int& count, const char* tag) {
  return readRaw<int64_t>(*d, count, tag, ZorFieldType::LongArray);
}
const char* const* ZorData::readStringArray(int& count, const char* tag) {
  ZorField& f = typed(*d, tag, ZorFieldType::StringArray);
  count = f.count;
  // textPointers is rebuilt after each string-array write, so it matches texts element for
  // element.
  return f.textPointers.data();
}

void ZorData::writeString(const char* value, const char* tag) {
  writable(*d, tag, ZorFieldType::String).text = value ? value : "";
}
void ZorData::writeBool(bool value, const char* tag) { writable(*d, tag, ZorFieldType::Bool).scalar.b = value; }
void ZorData::writeByte(uint8_t value, const char* tag) { writable(*d, tag, ZorFieldType::Byte).scalar.u8 = value; }
void ZorData::writeShort(int16_t value, const char* tag) {
  writable(*d, tag, ZorFieldType::Short).scalar.i16 = value;
}
void ZorData::writeInt(int32_t value, const char* tag) { writable(*d, tag, ZorFieldType::Int).scalar.i32 = value; }
void ZorData::writeLong(int64_t value, const char* tag) { writable(*d, tag, ZorFieldType::Long).scalar.i64 = value; }
void ZorData::writeFloat(float value, const char* tag) { writable(*d, tag, ZorFieldType::Float).scalar.f = value; }
void ZorData::writeDouble(double value, const char* tag) {
  writable(*d, tag, ZorFieldType::Double).scalar.d = value;
}

void ZorData::writeBoolArray(const bool* values, int count, const char* tag) {
  if (count < 0) throw ZorException("negative count for " + describe(tag));
  if (count > 0 && !values) throw ZorException("null values for " + describe(tag));
  ZorField& f = writable(*d, tag, ZorFieldType::BoolArray);
  f.count = count;
  // Not routed through writeRaw, because each element is normalised rather than copied byte for
  // byte.
  f.raw.resize(static_cast<size_t>(count));
  // Normalised to 0/1 so that every reader sees a valid bool.
  for (int i = 0; i < count; ++i) f.raw[i] = values[i] ? 1 : 0;
}
void ZorData::writeByteArray(const uint8_t* values, int count, const char* tag) {
  writeRaw(*d, tag, ZorFieldType::ByteArray, values, count);
}
void ZorData::writeShortArray(const int16_t* values, int count, const char* tag) {
  writeRaw(*d, tag, ZorFieldType::ShortArray, values, count);
}
void ZorData::writeIntArray(const int32_t* values, int count, const char* tag) {
  writeRaw(*d, tag, ZorFieldType::IntArray, values, count);
}
void ZorData::writeLongArray(const int64_t* values, int count, const char* tag) {
  writeRaw(*d, tag, ZorFieldType::LongArray, values, count);
}
void ZorData::writeFloatArray(const float* values, int count, const char* tag) {
  writeRaw(*d, tag, ZorFieldType::FloatArray, values, count);
}
void ZorData::writeDoubleArray(const double* values, int count, const char* tag) {
  writeRaw(*d, tag, ZorFieldType::DoubleArray, values, count);
}
void ZorData::writeStringArray(const std::string* values, int count, const char* tag) {
  if (count < 0) throw ZorException("negative count for " + describe(tag));
  if (count > 0 && !values) throw ZorException("null values for " + describe(tag));
  ZorField& f = writable(*d, tag, ZorFieldType::StringArray);
  f.count = count;
  // A count of 0 with null values gives the empty range, so texts stays empty.
  f.texts.assign(values, values + count);
  f.refreshTextPointers();
}
void ZorData::writeStringArray(const char* const* values, int count, const char* tag) {
  if (count < 0) throw ZorException("negative count for " + describe(tag));
  if (count > 0 && !values) throw ZorException("null values for " + describe(tag));
  ZorField& f = writable(*d, tag, ZorFieldType::StringArray);
  f.count = count;
  // writable has already emptied texts, so count emplace_back calls leave exactly count strings; a
  // null entry becomes "".
  f.texts.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) f.texts.emplace_back(values[i] ? values[i] : "");
  f.refreshTextPointers();
}

// Reports Absent instead of throwing, so callers can test for a field before reading it.
int ZorData::getFieldType(const char* tag) {
  ZorField* f = find(*d, tag);
  return f ? f->type : ZorFieldType::Absent;
}
const char* const* ZorData::getFieldNames(int& count) {
  // A size mismatch marks the cache as stale: every addition or removal clears names, and
  // clearFields leaves both empty.
  if (d->names.size() != d->fields.size()) {
    d->names.clear();
    for (const ZorField& f : d->fields) d->names.push_back(f.name.c_str());
  }
  count = static_cast<int>(d->names.size());
  return d->names.data();
}
int ZorData::getFieldCount() { return static_cast<int>(d->fields.size()); }
int ZorData::getQuality() { return d->quality; }
const ZorTimestamp& ZorData::getTimestamp() { return d->timestamp; }
void ZorData::setQuality(int quality) { d->quality = quality; }
void ZorData::setTimestamp(const ZorTimestamp& timestamp) { d->timestamp = timestamp; }
const char* ZorData::getReason() { return d->reason.c_str(); }
void ZorData::setReason(const char* reason) { d->reason = reason ? reason : ""; }
const char* ZorData::getPublisher() { return d->publisher.c_str(); }
void ZorData::setPublisher(const char* publisher) { d->publisher = publisher ? publisher : ""; }
void ZorData::clearFields() {
  d->fields.clear();
  d->names.clear();
}
bool ZorData::removeField(const char* tag) {
  ZorField* f = find(*d, tag);
  if (!f) return false;
  // find returns a pointer into the vector, so the index is the pointer difference; erasing shifts
  // later fields and makes the cached name pointers unsafe.
  d->fields.erase(d->fields.begin() + (f - d->fields.data()));
  d->names.clear();
  return true;
}
