/*
 * Wraps the real data object so tests can see how converters reach the library. Each overridden
 * read and write appends a Call in call order, naming the operation and whether the tag pointer
 * was null, and then forwards unchanged to ZorData, so stored values and thrown exceptions are the
 * base object's own. The std::string overload of writeStringArray also keeps a copy of its
 * elements. Methods not overridden here, such as getFieldType and getFieldCount, go straight to
 * the base and leave no record, so tests can inspect the object without adding to calls. Tests
 * that write a field themselves clear calls before the conversion they count.
 */
#pragma once
// The library's own data object, with every read and write that the converters use recorded on the
// way through: the tag pointer as it reached the library, and the std::string elements of a string
// array write (whose lengths a reader of const char* elements cannot see). Every call is then
// carried out by the real data object.
#include <string>
#include <vector>

#include "ZorData.h"

class TagRecordingZorData : public ZorData {
 public:
  // One recorded call. nullTag tells a null pointer apart from "", since tag holds "" in both
  // cases.
  struct Call {
    std::string operation;
    bool nullTag;
    std::string tag;  // the text, when not null
  };

  // Grows with every recorded call and is never cleared here; callers clear it between phases.
  std::vector<Call> calls;
  // Replaced whole by each std::string string-array write and left untouched by every other call,
  // including the const char* overload.
  std::vector<std::string> lastStdStringArray;

// Expands inside a method, so it relies on that method's parameter being named tag; #name turns
// the method name into the operation text.
#define ZB_RECORD(name) calls.push_back(Call{#name, tag == nullptr, tag ? tag : ""})

  // Each read records before it delegates, so a read that throws is still recorded.
  const char* readString(const char* tag) override { ZB_RECORD(readString); return ZorData::readString(tag); }
  bool readBool(const char* tag) override { ZB_RECORD(readBool); return ZorData::readBool(tag); }
  uint8_t readByte(const char* tag) override { ZB_RECORD(readByte); return ZorData::readByte(tag); }
  int16_t readShort(const char* tag) override { ZB_RECORD(readShort); return ZorData::readShort(tag); }
  int32_t readInt(const char* tag) override { ZB_RECORD(readInt); return ZorData::readInt(tag); }
  float readFloat(const char* tag) override { ZB_RECORD(readFloat); return ZorData::readFloat(tag); }
  double readDouble(const char* tag) override { ZB_RECORD(readDouble); return ZorData::readDouble(tag); }
  int64_t readLong(const char* tag) override { ZB_RECORD(readLong); return ZorData::readLong(tag); }

  const bool* readBoolArray(int& count, const char* tag) override {
    ZB_RECORD(readBoolArray);
    return ZorData::readBoolArray(count, tag);
  }
  const uint8_t* readByteArray(int& count, const char* tag) override {
    ZB_RECORD(readByteArray);
    return ZorData::readByteArray(count, tag);
  }
  const int16_t* readShortArray(int& count, const char* tag) override {
    ZB_RECORD(readShortArray);
    return ZorData::readShortArray(count, tag);
  }
  const int32_t* readIntArray(int& count, const char* tag) override {
    ZB_RECORD(readIntArray);
    return ZorData::readIntArray(count, tag);
  }
  const float* readFloatArray(int& count, const char* tag) override {
    ZB_RECORD(readFloatArray);
    return ZorData::readFloatArray(count, tag);
  }
  const double* readDoubleArray(int& count, const char* tag) override {
    ZB_RECORD(readDoubleArray);
    return ZorData::readDoubleArray(count, tag);
  }
  const int64_t* readLongArray(int& count, const char* tag) override {
    ZB_RECORD(readLongArray);
    return ZorData::readLongArray(count, tag);
  }
  const char* const* readStringArray(int& count, const char* tag) override {
    ZB_RECORD(readStringArray);
    return ZorData::readStringArray(count, tag);
  }

  // Writes also record before they delegate, so a write the base rejects still appears in calls.
  void writeString(const char* value, const char* tag) override {
    ZB_RECORD(writeString);
    ZorData::writeString(value, tag);
  }
  void writeBool(bool value, const char* tag) override {
    ZB_RECORD(writeBool);
    ZorData::writeBool(value, tag);
  }
  void writeByte(uint8_t value, const char* tag) override {
    ZB_RECORD(writeByte);
    ZorData::writeByte(value, tag);
  }
  void writeShort(int16_t value, const char* tag) override {
    ZB_RECORD(writeShort);
    ZorData::writeShort(value, tag);
  }
  void writeInt(int32_t value, const char* tag) override {
    ZB_RECORD(writeInt);
    ZorData::writeInt(value, tag);
  }
  void writeLong(int64_t value, const char* tag) override {
    ZB_RECORD(writeLong);
    ZorData::writeLong(value, tag);
  }
  void writeFloat(float value, const char* tag) override {
    ZB_RECORD(writeFloat);
    ZorData::writeFloat(value, tag);
  }
  void writeDouble(double value, const char* tag) override {
    ZB_RECORD(writeDouble);
    ZorData::writeDouble(value, tag);
  }
  void writeBoolArray(const bool* values, int count, const char* tag) override {
    ZB_RECORD(writeBoolArray);
    ZorData::writeBoolArray(values, count, tag);
  }
  void writeByteArray(const uint8_t* values, int count, const char* tag) override {
    ZB_RECORD(writeByteArray);
    ZorData::writeByteArray(values, count, tag);
  }
  void writeShortArray(const int16_t* values, int count, const char* tag) override {
    ZB_RECORD(writeShortArray);
    ZorData::writeShortArray(values, count, tag);
  }
  void writeIntArray(const int32_t* values, int count, const char* tag) override {
    ZB_RECORD(writeIntArray);
    ZorData::writeIntArray(values, count, tag);
  }
  void writeLongArray(const int64_t* values, int count, const char* tag) override {
    ZB_RECORD(writeLongArray);
    ZorData::writeLongArray(values, count, tag);
  }
  void writeFloatArray(const float* values, int count, const char* tag) override {
    ZB_RECORD(writeFloatArray);
    ZorData::writeFloatArray(values, count, tag);
  }
  void writeDoubleArray(const double* values, int count, const char* tag) override {
    ZB_RECORD(writeDoubleArray);
    ZorData::writeDoubleArray(values, count, tag);
  }
  void writeStringArray(const std::string* values, int count, const char* tag) override {
    ZB_RECORD(writeStringArray);
    // Copies count elements before the base call; with a count of 0 the vector ends up empty.
    lastStdStringArray.assign(values, values + count);
    ZorData::writeStringArray(values, count, tag);
  }
  void writeStringArray(const char* const* values, int count, const char* tag) override {
    // Records under the same name as the std::string overload; only lastStdStringArray tells the
    // two apart.
    ZB_RECORD(writeStringArray);
    ZorData::writeStringArray(values, count, tag);
  }

#undef ZB_RECORD
};
