/*
 * Keeps a NUL-terminated text in a DataBlock. Every write carries the terminator along, and the
 * length is found by strlen up to the first NUL.
 */
#include "runtime/SString.h"

#include <cstring>

const char SString::null[1] = {0};

SString::SString() : stringStore(null, 1) {}

SString::SString(const std::string& str) : stringStore(static_cast<unsigned int>(str.size()) + 1) { assign(str.c_str()); }

SString::SString(const SString& str) : stringStore(str.strLen() + 1) { assign(str.getString()); }

SString::SString(const char* str) : stringStore(static_cast<unsigned int>(std::strlen(str)) + 1) { assign(str); }

SString::SString(const char* string, unsigned int stringSize) : stringStore(string, stringSize) {
  const char nul = 0;
  stringStore.write(&nul, 1);
}

void SString::assign(const char* str) {
  stringStore.write(str, static_cast<unsigned int>(std::strlen(str)) + 1, 0);
}

SString& SString::append(const char* str) {
  // Writing from the old length overwrites the old terminator and brings the new one.
  stringStore.write(str, static_cast<unsigned int>(std::strlen(str)) + 1, strLen());
  return *this;
}

unsigned int SString::strLen() const {
  const char* text = getString();
  return text == nullptr ? 0 : static_cast<unsigned int>(std::strlen(text));
}

bool SString::equals(const char* other) const { return std::strcmp(getString(), other) == 0; }

std::vector<SString>* SString::splitAt(char c) const {
  auto* pieces = new std::vector<SString>();
  const char* text = getString();
  const unsigned int length = strLen();
  unsigned int start = 0;
  // The loop runs one past the end so that the last piece is taken too. When start equals i the
  // piece is empty and skipped: "a,,b" split at ',' gives "a" and "b".
  for (unsigned int i = 0; i <= length; ++i) {
    if (i == length || text[i] == c) {
      if (i > start) pieces->emplace_back(text + start, i - start);
      start = i + 1;
    }
  }
  return pieces;
}
