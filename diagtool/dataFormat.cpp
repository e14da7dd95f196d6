/*
 * Turns received bytes into display lines and reads format letters out of entry text. A
 * DeliveryLines constructor counts the lines and the longest line's length for the format, and
 * keeps the bytes (and, for Char, the line spans) in shared pointers. appendLine renders any one
 * line on demand for line, text and lines. Numeric elements show as fixed-width hexadecimal, " : "
 * and the value; kBin shows 16-byte hex dumps.
 */
#include "dataFormat.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>

namespace diag {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kDumpWidth = 16;

template <class T>
T loadLittleEndian(const char* p) {
  T value;
  // memcpy also reads elements at any alignment in the buffer.
  std::memcpy(&value, p, sizeof(T));  // the hosts we build for are little-endian, as the data is
  return value;
}

void appendHex(std::string& out, std::uint64_t value, int digits) {
  char buf[16];
  // Fixed width with leading zeros: 0x1F with 4 digits gives "001F". Bits beyond the width are
  // dropped.
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
  out.append(buf, static_cast<std::size_t>(digits));
}

template <class Int>
void appendDecimal(std::string& out, Int value) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

void appendFloat(std::string& out, double value, char decimalSeparator) {
  if (std::isnan(value)) {
    out += "NAN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-INF" : "INF";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0" : "0";
    return;
  }
  // 15 significant digits: "d.dddddddddddddde±x", rounded once.
  char sci[40];
  // Precision 14 in scientific form gives 15 significant digits. E.g. 0.30000000000000004 becomes
  // "3.00000000000000e-01" and finally "0.3".
  auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 14);
  const char* p = sci;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[15];
  int digitCount = 0;
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[digitCount++] = *p;
  }
  int exponent = 0;
  // Skips a '+' after the 'e', which from_chars does not accept; from_chars reads a '-' itself.
  std::from_chars(p + 1 + (p[1] == '+'), result.ptr, exponent);
  while (digitCount > 1 && digits[digitCount - 1] == '0') --digitCount;

  if (negative) out += '-';
  // Worked cases: 1234.5 has digits "12345" and exponent 3, giving "1234.5". 0.001 gives "0.001",
  // 1e20 gives "1E20" and 0.000001 gives "1E-6".
  bool exponentNotation = std::fabs(value) < 0.00001 || exponent >= 15;
  if (exponentNotation) {
    out += digits[0];
    if (digitCount > 1) {
      out += decimalSeparator;
      out.append(digits + 1, static_cast<std::size_t>(digitCount - 1));
    }
    out += 'E';
    appendDecimal(out, exponent);
  } else if (exponent < 0) {
    out += '0';
    out += decimalSeparator;
    // Exponent -3 puts two zeros between the separator and the digits.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, static_cast<std::size_t>(digitCount));
  } else {
    int integerDigits = exponent + 1;
    // Pads with zeros where the exponent runs past the digits, e.g. 1.5e10 gives "15000000000".
    for (int i = 0; i < integerDigits; ++i) out += i < digitCount ? digits[i] : '0';
    if (digitCount > integerDigits) {
      out += decimalSeparator;
      out.append(digits + integerDigits, static_cast<std::size_t>(digitCount - integerDigits));
    }
  }
}

void appendDumpLine(std::string& out, const char* bytes, std::size_t count) {
  char hex[kDumpWidth * 3];
  char chars[kDumpWidth];
  for (std::size_t i = 0; i < kDumpWidth; ++i) {
    if (i < count) {
      auto b = static_cast<unsigned char>(bytes[i]);
      hex[3 * i] = kHexDigits[b >> 4];
      hex[3 * i + 1] = kHexDigits[b & 0xF];
      chars[i] = b < 0x20 || b > 0x7E ? '.' : static_cast<char>(b);  // printable ASCII only
    } else {
      // A short last line is padded so the '|' columns line up. Every line is 48 + 2 + 16 + 2 = 68
      // characters, the kDumpWidth * 4 + 4 the constructor uses.
      hex[3 * i] = hex[3 * i + 1] = ' ';
      chars[i] = ' ';
    }
    hex[3 * i + 2] = ' ';
  }
  out.append(hex, sizeof hex);
  out += "| ";
  out.append(chars, sizeof chars);
  out += " |";
}

}  // namespace

int formatCodeOf(char letter) {
  auto pos = kFormatLetters.find(letter);
  // Codes are 1-based positions in kFormatLetters; a letter not found gives kNoFormat.
  return pos == std::string_view::npos ? kNoFormat : static_cast<int>(pos) + 1;
}

int formatCodeOfText(std::string_view formatText) {
  // Only the first character counts; empty text reads as 'B'.
  return formatCodeOf(formatText.empty() ? 'B' : formatText.front());
}

std::size_t elementSize(int code) {
  switch (code) {
    case kLong: return 4;
    case kShort: return 2;
    case kFloat: return 4;
    case kDbl: return 8;
    case kXtra: return 8;
    case kBin: return 1;
    // kChar also lands here with no element size; its lines are cut from the text instead.
    default: return 0;
  }
}

std::string dataWindowFormatText(std::string_view afterFirstBar) {
  auto bar = afterFirstBar.find('|');
  // A missing bar or an empty field gives "B", whereas the command window's variant below gives
  // empty text.
  if (bar == std::string_view::npos || bar == 0) return "B";
  return std::string(afterFirstBar.substr(0, bar));
}

std::string commandWindowFormatText(std::string_view afterFirstBar) {
  auto bar = afterFirstBar.find('|');
  if (bar == std::string_view::npos) return {};
  return std::string(afterFirstBar.substr(0, bar));
}

EntryParts splitEntry(std::string_view entry) {
  auto bar = entry.find('|');
  if (bar == std::string_view::npos) return {std::string(entry), {}};
  // At most 100 characters after the first bar are kept; without a bar the whole entry is the
  // first part.
  return {std::string(entry.substr(0, bar)), std::string(entry.substr(bar + 1, 100))};
}

std::string formatFloat(double value, char decimalSeparator) {
  std::string out;
  appendFloat(out, value, decimalSeparator);
  return out;
}

DeliveryLines::DeliveryLines(int code, std::string bytes, char decimalSeparator)
    : code_(code), decimalSeparator_(decimalSeparator) {
  if (code == kChar) {
    // The text ends at the first NUL; CR, LF and CR LF each end a line; a final break adds none.
    auto end = bytes.find('\0');
    if (end != std::string::npos) bytes.resize(end);
    auto spans = std::make_shared<std::vector<std::pair<std::uint32_t, std::uint32_t>>>();
    std::size_t start = 0;
    const std::size_t n = bytes.size();
    // E.g. "A\r\nB\n\nC\r" gives the lines "A", "B", "" and "C"; empty text gives no lines.
    while (start < n) {
      std::size_t stop = start;
      while (stop < n && bytes[stop] != '\r' && bytes[stop] != '\n') ++stop;
      spans->emplace_back(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(stop));
      maxLineLength_ = std::max(maxLineLength_, stop - start);
      start = stop;
      if (start < n) start += (bytes[start] == '\r' && start + 1 < n && bytes[start + 1] == '\n') ? 2 : 1;
    }
    count_ = spans->size();
    charLines_ = std::move(spans);
  } else if (code == kBin) {
    // Rounded up: 20 bytes make 2 dump lines.
    count_ = (bytes.size() + kDumpWidth - 1) / kDumpWidth;
    maxLineLength_ = kDumpWidth * 4 + 4;
  } else if (std::size_t size = elementSize(code)) {
    // A trailing partial element is not shown: 10 bytes as kLong make 2 lines.
    count_ = bytes.size() / size;
    // hex digits, " : ", then the longest value text: -2147483648, 65535, -4.94065645841247E-324,
    // -9223372036854775808
    const std::size_t valueLength = code == kLong ? 11 : code == kShort ? 5 : code == kXtra ? 20 : 22;
    // E.g. kDbl gives 16 hex digits + 3 + 22 = 41; kFloat shares the 22-character value width.
    maxLineLength_ = 2 * size + 3 + valueLength;
  }
  bytes_ = std::make_shared<const std::string>(std::move(bytes));
}

// `i` must be below the line count; nothing here checks it.
void DeliveryLines::appendLine(std::size_t i, std::string& out) const {
  const char* data = bytes_->data();
  switch (code_) {
    case kChar: {
      auto [start, stop] = (*charLines_)[i];
      out.append(data + start, stop - start);
      break;
    }
    case kLong: {
      auto v = loadLittleEndian<std::int32_t>(data + 4 * i);
      appendHex(out, static_cast<std::uint32_t>(v), 8);
      out += " : ";
      appendDecimal(out, v);
      break;
    }
    case kShort: {
      auto v = loadLittleEndian<std::uint16_t>(data + 2 * i);
      appendHex(out, v, 4);
      out += " : ";
      // Unsigned: 16-bit values show as 0 to 65535.
      appendDecimal(out, v);
      break;
    }
    case kFloat: {
      auto bits = loadLittleEndian<std::uint32_t>(data + 4 * i);
      appendHex(out, bits, 8);
      out += " : ";
      // The float is widened to double before formatting, so 0.1f shows as 0.100000001490116.
      appendFloat(out, loadLittleEndian<float>(data + 4 * i), decimalSeparator_);
      break;
    }
    case kDbl: {
      auto bits = loadLittleEndian<std::uint64_t>(data + 8 * i);
      appendHex(out, bits, 16);
      out += " : ";
      appendFloat(out, loadLittleEndian<double>(data + 8 * i), decimalSeparator_);
      break;
    }
    case kXtra: {
      auto v = loadLittleEndian<std::int64_t>(data + 8 * i);
      appendHex(out, static_cast<std::uint64_t>(v), 16);
      out += " : ";
      appendDecimal(out, v);
      break;
    }
    case kBin: {
      std::size_t offset = i * kDumpWidth;
      appendDumpLine(out, data + offset, std::min(kDumpWidth, bytes_->size() - offset));
      break;
    }
    default:
      break;
  }
}

std::string DeliveryLines::line(std::size_t i) const {
  std::string out;
  appendLine(i, out);
  return out;
}

std::string DeliveryLines::text(std::string_view separator) const {
  std::string out;
  out.reserve(count_ * (code_ == kChar ? 0 : 40));
  for (std::size_t i = 0; i < count_; ++i) {
    appendLine(i, out);
    // Every line, the last included, is followed by the separator.
    out += separator;
  }
  return out;
}

std::vector<std::string> DeliveryLines::lines() const {
  std::vector<std::string> out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) out.push_back(line(i));
  return out;
}

}  // namespace diag
