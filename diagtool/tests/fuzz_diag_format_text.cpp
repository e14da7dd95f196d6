// libFuzzer target: any service list entry is cut and its format text read as the data and command
// windows read it, never a crash, a leak or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dataFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view entry(reinterpret_cast<const char*>(bytes), size);
  const diag::EntryParts parts = diag::splitEntry(entry);
  if (parts.afterBar.size() > 100) __builtin_trap();
  const std::string data = diag::dataWindowFormatText(parts.afterBar);
  const std::string command = diag::commandWindowFormatText(parts.afterBar);
  for (const std::string& format : {data, command}) {
    const int code = diag::formatCodeOfText(format);
    if (code < 0 || code > 7) __builtin_trap();
    diag::elementSize(code);
  }
  return 0;
}
