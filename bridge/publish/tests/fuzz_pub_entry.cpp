// libFuzzer target: any text is split as a publication configuration entry and its buffer time field
// read, never a crash, a leak or undefined behaviour; the fields joined again give the text back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "publish/zorPublicationManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  if (text.find('\0') != std::string::npos) return 0;  // a PVSS text ends at its first NUL
  CharString entry(text);
  std::vector<std::string> fields;
  CzorPublicationManager::extractStringsFromCompoundString(entry, fields);
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) joined += (i ? std::string(1, pubNameDelimiter[0]) : "") + fields[i];
  // A trailing delimiter adds no field.
  if (joined != text && joined + pubNameDelimiter[0] != text) __builtin_trap();
  for (const std::string& field : fields) {
    int bufferTime = -1;
    if (CzorPublicationManager::readBufferTime(field, bufferTime) && bufferTime < 0) __builtin_trap();
  }
  return 0;
}
