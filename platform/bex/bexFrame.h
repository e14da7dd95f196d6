#pragma once
// The framing of the Bex wire: every frame is a 4-byte little-endian body length followed by the body.
// The body begins with one message-type byte; its fields are little-endian integers and
// length-prefixed byte strings. Everything read from a peer goes through FrameReader, which never
// reads past the body; a frame that does not check out is refused as a whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bex {

// Largest body accepted or sent. A '*' query over a large system is the biggest frame in practice.
constexpr std::uint32_t kMaxFrameBody = 16u * 1024u * 1024u;
// Longest service, server, node or client name.
constexpr std::size_t kMaxName = 255;

// Builds one frame. Not thread-safe; build on one thread, then hand the finished string over.
class FrameWriter {
 public:
  explicit FrameWriter(std::uint8_t type);
  FrameWriter& u8(std::uint8_t v);
  FrameWriter& u16(std::uint16_t v);
  FrameWriter& u32(std::uint32_t v);
  FrameWriter& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  FrameWriter& bytes(std::string_view v);  // u32 length, then the bytes
  // The complete frame, header included. Throws std::length_error beyond kMaxFrameBody.
  std::string finish();

 private:
  std::string buf_;
};

// Reads the fields of one body. Every read past the end, or a name that breaks the name rules,
// turns the reader bad for good; callers check ok() once at the end.
class FrameReader {
 public:
  explicit FrameReader(std::string_view body) : data_(body) {}
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::string_view bytes(std::size_t maxLength = kMaxFrameBody);
  // A name: 1..kMaxName bytes, no NUL, no control characters.
  std::string name();
  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && pos_ == data_.size(); }
  void fail() { ok_ = false; }

 private:
  bool need(std::size_t n);
  std::string_view data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

bool isValidName(std::string_view name);

// Cuts a byte stream into frame bodies. Owned by one connection's reading side.
class FrameAssembler {
 public:
  enum class Status { Ok, TooLarge, Empty };
  explicit FrameAssembler(std::uint32_t maxBody = kMaxFrameBody) : maxBody_(maxBody) {}
  // Appends received bytes; then next() yields the complete bodies in order.
  void append(const char* data, std::size_t size);
  // Returns Ok with `body` set to the next complete body (valid until the next call), Ok with an
  // empty `body` when more bytes are needed, or the reason the stream must be dropped.
  Status next(std::string_view& body);
  std::uint32_t lastLength() const { return lastLength_; }
  // Bytes of a frame that has begun and not yet ended.
  bool pending() const { return buf_.size() > pos_; }
  std::size_t pendingBytes() const { return buf_.size() - pos_; }

 private:
  std::string buf_;
  std::size_t pos_ = 0;
  std::uint32_t maxBody_;
  std::uint32_t lastLength_ = 0;
};

}  // namespace bex
