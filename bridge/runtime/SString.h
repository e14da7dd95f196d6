#pragma once
// A text string kept NUL-terminated in a DataBlock. The text is the storage up to its first NUL;
// bytes after it may remain from a longer earlier text. Not thread-safe.

#include <string>
#include <vector>

#include "runtime/DataBlock.h"

class SString {
 public:
  static const char null[1];

  SString();
  SString(const std::string& str);
  SString(const SString& str);
  SString(const char* str);
  // Exactly stringSize bytes, then a NUL; the text ends at the first NUL among them.
  SString(const char* string, unsigned int stringSize);
  virtual ~SString() = default;

  void assign(const char* str);
  SString& append(const char* str);

  SString& operator=(const std::string& str) { assign(str.c_str()); return *this; }
  SString& operator=(const SString& str) { assign(str.getString()); return *this; }
  SString& operator=(const char* str) { assign(str); return *this; }

  SString& operator+=(const std::string& str) { return append(str.c_str()); }
  SString& operator+=(const SString& str) { return append(str.getString()); }
  SString& operator+=(const char* str) { return append(str); }

  SString operator+(const std::string& str) const { return SString(*this).append(str.c_str()); }
  SString operator+(const SString& str) const { return SString(*this).append(str.getString()); }
  SString operator+(const char* str) const { return SString(*this).append(str); }

  bool operator==(const std::string& str) const { return equals(str.c_str()); }
  bool operator==(const SString& str) const { return equals(str.getString()); }
  bool operator==(const char* str) const { return equals(str); }
  bool operator!=(const std::string& str) const { return !equals(str.c_str()); }
  bool operator!=(const SString& str) const { return !equals(str.getString()); }
  bool operator!=(const char* str) const { return !equals(str); }

  // Valid until the string is next changed or destroyed.
  char* getString() const { return reinterpret_cast<char*>(const_cast<unsigned char*>(stringStore.getDataBlock())); }
  operator char*() const { return getString(); }
  operator const char*() const { return getString(); }
  operator std::string() const { return std::string(getString()); }

  unsigned int strLen() const;
  unsigned int capacity() const { return stringStore.getCapacity(); }
  const DataBlock& storage() const { return stringStore; }

  // Non-empty pieces between occurrences of c, in order. The caller owns and deletes the vector.
  std::vector<SString>* splitAt(char c) const;

 private:
  bool equals(const char* other) const;

  DataBlock stringStore;
};
