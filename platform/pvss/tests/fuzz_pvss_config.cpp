// libFuzzer target: any text is read as a configuration file without a crash, a leak or undefined
// behaviour; every line read back is a section or an entry of a line that exists.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sim/ConfigReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::vector<pvsssim::ConfigLine> lines;
  pvsssim::parseConfigText(text, "fuzz.config", lines);
  int lastLine = 0;
  for (const pvsssim::ConfigLine& l : lines) {
    if (l.line <= lastLine || l.name.empty()) __builtin_trap();
    lastLine = l.line;
  }
  return 0;
}
