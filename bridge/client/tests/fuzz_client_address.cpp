// libFuzzer target: any text is split as a client address, never a crash, a leak or undefined
// behaviour; publication, delimiter and tag give the address back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/ZORClientManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  if (text.find('\0') != std::string::npos) return 0;  // a PVSS text ends at its first NUL
  const CharString address(text);
  CharString pubName, tagName;
  CzorClientManager::splitZorAddress(address, pubName, tagName);
  const bool hasDelimiter = text.find(pubNameDelimiter[0]) != std::string::npos;
  const std::string back = pubName.str() + (hasDelimiter ? std::string(1, pubNameDelimiter[0]) : "") + tagName.str();
  if (back != text || pubName.str().find(pubNameDelimiter[0]) != std::string::npos) __builtin_trap();
  return 0;
}
