/*
 * Encodes and decodes the little-endian Bex wire format. FrameWriter reserves a 4-byte header,
 * appends the type and fields, and patches the body length in finish(). FrameReader walks a
 * received body with a position and a sticky ok flag. FrameAssembler buffers stream bytes and
 * slices complete bodies off the front by their length prefix.
 */
#include "bexFrame.h"

#include <cstring>
#include <stdexcept>

namespace bex {

FrameWriter::FrameWriter(std::uint8_t type) {
  buf_.reserve(64);
  // Four placeholder bytes for the length, overwritten by finish().
  buf_.resize(4);
  buf_.push_back(static_cast<char>(type));
}

FrameWriter& FrameWriter::u8(std::uint8_t v) {
  buf_.push_back(static_cast<char>(v));
  return *this;
}

FrameWriter& FrameWriter::u16(std::uint16_t v) {
  // Low byte first: 0x1234 goes out as 34 12.
  buf_.push_back(static_cast<char>(v & 0xff));
  buf_.push_back(static_cast<char>(v >> 8));
  return *this;
}

FrameWriter& FrameWriter::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return *this;
}

FrameWriter& FrameWriter::bytes(std::string_view v) {
  // Checked before the prefix is written, so the length always fits the u32.
  if (v.size() > kMaxFrameBody) throw std::length_error("bex: field larger than a frame");
  u32(static_cast<std::uint32_t>(v.size()));
  buf_.append(v.data(), v.size());
  return *this;
}

std::string FrameWriter::finish() {
  // The body counts the type byte, so a frame with only its type has the header 01 00 00 00.
  std::size_t body = buf_.size() - 4;
  if (body > kMaxFrameBody) throw std::length_error("bex: frame larger than the limit");
  for (int i = 0; i < 4; ++i) buf_[i] = static_cast<char>((body >> (8 * i)) & 0xff);
  // Moving out leaves buf_ in a moved-from state, so the writer is finished after this call.
  return std::move(buf_);
}

bool FrameReader::need(std::size_t n) {
  // pos_ only advances after need() succeeds, so the subtraction cannot wrap. Once the reader is
  // bad, every later read returns 0 or an empty view.
  if (!ok_ || data_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint8_t FrameReader::u8() {
  if (!need(1)) return 0;
  return static_cast<std::uint8_t>(data_[pos_++]);
}

std::uint16_t FrameReader::u16() {
  if (!need(2)) return 0;
  auto b = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
  pos_ += 2;
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t FrameReader::u32() {
  if (!need(4)) return 0;
  auto b = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
  pos_ += 4;
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::string_view FrameReader::bytes(std::size_t maxLength) {
  std::uint32_t n = u32();
  // The length is compared with maxLength before need(), so an oversized prefix fails even when
  // the bytes are present.
  if (!ok_ || n > maxLength || !need(n)) {
    ok_ = false;
    return {};
  }
  std::string_view v = data_.substr(pos_, n);
  pos_ += n;
  return v;
}

std::string FrameReader::name() {
  std::string_view v = bytes(kMaxName);
  if (!ok_ || !isValidName(v)) {
    ok_ = false;
    return {};
  }
  return std::string(v);
}

bool isValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

void FrameAssembler::append(const char* data, std::size_t size) {
  // A fully consumed buffer is reset. One with more than 64 KiB consumed that also makes up more
  // than half the buffer is compacted, e.g. pos_ 100000 in 150000 bytes. Views from next() are
  // therefore invalidated only here.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 65536 && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(data, size);
}

FrameAssembler::Status FrameAssembler::next(std::string_view& body) {
  body = {};
  std::size_t avail = buf_.size() - pos_;
  if (avail < 4) return Status::Ok;
  auto b = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
  std::uint32_t len = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                      (static_cast<std::uint32_t>(b[2]) << 16) |
                      (static_cast<std::uint32_t>(b[3]) << 24);
  // Kept for the log line when the frame is too large.
  lastLength_ = len;
  if (len == 0) return Status::Empty;
  // The header alone decides, so an oversized frame is refused before its body arrives.
  if (len > maxBody_) return Status::TooLarge;
  // pos_ is not advanced until the whole body is present.
  if (avail - 4 < len) return Status::Ok;
  body = std::string_view(buf_.data() + pos_ + 4, len);
  pos_ += 4 + len;
  return Status::Ok;
}

}  // namespace bex
