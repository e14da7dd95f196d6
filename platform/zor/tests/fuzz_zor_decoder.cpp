// libFuzzer target: any bytes given to the decoder are rejected or accepted, never a crash, a leak or
// undefined behaviour; what is accepted encodes back to the same fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZorWireFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  ZorData data;
  int64_t epoch = 0;
  std::string error;
  if (ZorWireFormat::decode(bytes, size, data, epoch, error)) {
    int count = 0;
    const char* const* names = data.getFieldNames(count);
    for (int i = 0; i < count; ++i) data.getFieldType(names[i]);
    std::string fields;
    ZorWireFormat::encodeFields(data, fields);
    const std::string original(reinterpret_cast<const char*>(bytes), size);
    if (original.compare(original.size() - fields.size(), fields.size(), fields) != 0) __builtin_trap();
  }
  return 0;
}
