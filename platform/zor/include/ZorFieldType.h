#pragma once

// The type codes that ZorData::getFieldType returns. The array of a type has ten times its code;
// 0 means the data object has no field of that name. The codes also travel on the wire.
namespace ZorFieldType {
enum Code : int {
  Absent = 0,
  Bool = 1,
  Byte = 2,
  Short = 3,
  Int = 4,
  Long = 5,
  Float = 6,
  Double = 7,
  String = 8,
  BoolArray = 10,
  ByteArray = 20,
  ShortArray = 30,
  IntArray = 40,
  LongArray = 50,
  FloatArray = 60,
  DoubleArray = 70,
  StringArray = 80,
};

// True for the sixteen codes above other than Absent.
inline bool isValid(int code) {
  return (code >= Bool && code <= String) || (code % 10 == 0 && code / 10 >= Bool && code / 10 <= String);
}
inline bool isArray(int code) { return code >= BoolArray && code % 10 == 0; }
// The element type of an array code, or the code itself for a scalar.
inline int elementOf(int code) { return isArray(code) ? code / 10 : code; }
// "bool", "int[]", ... ; "absent" for 0 and "unknown" for codes outside the table.
const char* name(int code);
}  // namespace ZorFieldType
