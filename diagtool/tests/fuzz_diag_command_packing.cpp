// libFuzzer target: any text is packed as a command in every format, never a crash, a leak or
// undefined behaviour; a packed command fits the tool's buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commandPacking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const char separator = (bytes[0] & 1) ? ',' : '.';
  const std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  for (int code = 0; code <= 8; ++code) {
    const diag::PackedCommand packed = diag::packCommand(code, text, separator);
    if (!packed.ok && packed.error.empty()) __builtin_trap();
    if (code >= 2 && code <= 7 && packed.bytes.size() > 1024) __builtin_trap();
  }
  std::string rest = text;
  for (int i = 0; i < 64 && !rest.empty(); ++i) {
    const std::string token = diag::NextToken(rest);
    int32_t i32;
    double d;
    float f;
    diag::parseInteger(token, i32);
    diag::parseDouble(token, separator, d);
    diag::parseSingle(token, separator, f);
  }
  return 0;
}
