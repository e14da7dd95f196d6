// Feeds arbitrary bytes through the frame assembler and the message decoder, as a peer's stream.
#include <cstddef>
#include <cstdint>

#include "bexFrame.h"
#include "bexMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input as one body...
  bex::decodeMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  // ...and as a stream arriving in two pieces.
  bex::FrameAssembler assembler(1 << 20);
  std::size_t half = size / 2;
  const char* bytes = reinterpret_cast<const char*>(data);
  for (auto [from, n] : {std::pair{std::size_t{0}, half}, std::pair{half, size - half}}) {
    assembler.append(bytes + from, n);
    for (;;) {
      std::string_view body;
      if (assembler.next(body) != bex::FrameAssembler::Status::Ok || body.empty()) break;
      auto m = bex::decodeMessage(body);
      if (m && (m->type == bex::MsgType::Register || m->type == bex::MsgType::Hello)) {
        // What the name server and the servers check before a name reaches their lists.
        bex::isValidServerName(m->name);
        bex::isValidNodeName(m->text);
      }
      if (m && m->type == bex::MsgType::Register) {
        for (const auto& s : m->services) {
          if (!bex::isValidName(s.name) || !bex::isValidFormat(s.format)) __builtin_trap();
        }
      }
    }
  }
  return 0;
}
