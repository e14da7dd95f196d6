#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ZorException.h"
#include "ZorFieldType.h"
#include "ZorTimestamp.h"

// Quality codes of a data object, as getQuality returns them.
namespace ZorQuality {
enum Code : int { NoValue = -1, Bad = 0, Good = 1, Uncertain = 2 };
}

struct ZorDataFields;

// A set of typed fields addressed by tag name, with a quality, a time stamp, and (for data received
// from a publication) the reason of an invalid marking and the publisher that sent it.
//
// Tags: a null tag and the empty tag "" both address the one untagged value of the data object.
// Writing a field replaces it, type included. Reading a field that is absent, or as another type than
// it has, throws ZorException with a text that names the field.
//
// Pointers returned by read...Array, readString and getFieldNames belong to the data object; they stay
// valid until the data object is next written to or destroyed. Writes copy the caller's values.
//
// Not thread-safe: one thread at a time. A data object handed to ZorSubscriptionListener::handleMessage
// belongs to the library and may be used only during that call.
class ZorData {
 public:
  // Empty, quality -1 (no value), time stamp 0.
  ZorData();
  ZorData(const ZorData& other);
  ZorData& operator=(const ZorData& other);
  virtual ~ZorData();

  // Scalars. readByte is an unsigned 8-bit value, readShort signed 16-bit, readInt signed 32-bit,
  // readLong signed 64-bit. readString never returns null.
  virtual const char* readString(const char* tag);
  virtual bool readBool(const char* tag);
  virtual uint8_t readByte(const char* tag);
  virtual int16_t readShort(const char* tag);
  virtual int32_t readInt(const char* tag);
  virtual float readFloat(const char* tag);
  virtual double readDouble(const char* tag);
  virtual int64_t readLong(const char* tag);

  // Arrays: returns `count` elements owned by the data object (count 0 for an empty array; the pointer
  // is then not to be dereferenced).
  virtual const bool* readBoolArray(int& count, const char* tag);
  virtual const uint8_t* readByteArray(int& count, const char* tag);
  virtual const int16_t* readShortArray(int& count, const char* tag);
  virtual const int32_t* readIntArray(int& count, const char* tag);
  virtual const float* readFloatArray(int& count, const char* tag);
  virtual const double* readDoubleArray(int& count, const char* tag);
  virtual const int64_t* readLongArray(int& count, const char* tag);
  virtual const char* const* readStringArray(int& count, const char* tag);

  // Scalar writes. A null string is written as the empty text.
  virtual void writeString(const char* value, const char* tag);
  virtual void writeBool(bool value, const char* tag);
  virtual void writeByte(uint8_t value, const char* tag);
  virtual void writeShort(int16_t value, const char* tag);
  virtual void writeInt(int32_t value, const char* tag);
  virtual void writeLong(int64_t value, const char* tag);
  virtual void writeFloat(float value, const char* tag);
  virtual void writeDouble(double value, const char* tag);

  // Array writes: `count` values are copied (count 0 writes an empty array; a negative count throws
  // ZorException). std::string elements are copied whole, embedded NUL bytes included; a null
  // const char* element is written as the empty text.
  virtual void writeBoolArray(const bool* values, int count, const char* tag);
  virtual void writeByteArray(const uint8_t* values, int count, const char* tag);
  virtual void writeShortArray(const int16_t* values, int count, const char* tag);
  virtual void writeIntArray(const int32_t* values, int count, const char* tag);
  virtual void writeLongArray(const int64_t* values, int count, const char* tag);
  virtual void writeFloatArray(const float* values, int count, const char* tag);
  virtual void writeDoubleArray(const double* values, int count, const char* tag);
  virtual void writeStringArray(const std::string* values, int count, const char* tag);
  virtual void writeStringArray(const char* const* values, int count, const char* tag);

  // Type code of the field (ZorFieldType), 0 when absent.
  virtual int getFieldType(const char* tag);
  // The names of the fields in the order they were first written; the untagged value is named "".
  virtual const char* const* getFieldNames(int& count);
  // Number of fields set.
  virtual int getFieldCount();
  // -1 no value, 0 bad, 1 good, 2 uncertain (ZorQuality).
  virtual int getQuality();
  virtual const ZorTimestamp& getTimestamp();

  // Beyond what the bridge calls: metadata of received data, and setters for those who build data
  // objects by hand (tests, tools). Publishing sets quality and time stamp itself.
  virtual void setQuality(int quality);
  virtual void setTimestamp(const ZorTimestamp& timestamp);
  // The reason text of an invalid marking; "" when none.
  virtual const char* getReason();
  virtual void setReason(const char* reason);
  // The publisher that sent this data ("" for data not received from a publication).
  virtual const char* getPublisher();
  virtual void setPublisher(const char* publisher);
  // Removes every field; quality, time stamp, reason and publisher stay.
  virtual void clearFields();
  // Removes one field; false when it was absent.
  virtual bool removeField(const char* tag);

 private:
  friend class ZorWireFormat;
  std::unique_ptr<ZorDataFields> d;
};
