#pragma once
// Byte strings for the format and packing tests.
#include <cstring>
#include <initializer_list>
#include <string>

inline std::string bytesOf(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The bytes of `value` as this machine stores it.
template <class T>
std::string bytesOfValue(T value) {
  std::string s(sizeof(T), '\0');
  std::memcpy(s.data(), &value, sizeof(T));
  return s;
}
