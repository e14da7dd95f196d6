// libFuzzer target: any text is read as a datapoint file, accepted or refused with a reason, never a
// crash, a leak or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/DatapointFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  pvsssim::ProjectModel model;
  std::string error;
  if (!pvsssim::loadDatapointText(std::string_view(reinterpret_cast<const char*>(bytes), size), "fuzz.dpl", model,
                                  error) &&
      error.empty())
    __builtin_trap();  // a refusal always says why
  return 0;
}
