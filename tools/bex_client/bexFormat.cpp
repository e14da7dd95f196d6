/*
 * Converts between a service's raw bytes and text lines, chosen by a format letter. render cuts
 * the bytes into elements of the letter's width and prints each as hex and a value, or prints text
 * lines or a hex dump; pack parses command values into the same layouts. Elements are copied with
 * memcpy in host byte order, so the little-endian layout holds on a little-endian host. formatCode
 * checks a letter, and formatLetter takes one from a service's format text.
 */
#include "bexFormat.h"

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bexcli {
namespace {

template <class T>
T get(std::string_view bytes, std::size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof(T));
  return v;
}

template <class T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

// Takes an optional sign, then '$' or "0x"/"0X" for hex, then digits; the value is negated after
// parsing, so "-0x10" gives -16.
bool parseInteger(const std::string& text, std::int64_t& value) {
  std::string t = text;
  bool negative = false;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  int base = 10;
  if (t.compare(i, 1, "$") == 0) {
    base = 16;
    i += 1;
  } else if (t.compare(i, 2, "0x") == 0 || t.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  }
  if (i >= t.size()) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(t.c_str() + i, &end, base);
  // A second sign such as "--5" is refused here, since strtoull would otherwise accept it.
  if (errno || !end || *end || t[i] == '-' || t[i] == '+') return false;
  value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return true;
}

bool parseDouble(const std::string& text, double& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // Empty text is refused, since strtod would stop at once with end on the terminator.
  return !text.empty() && !errno && end && *end == '\0';
}

std::string line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts output at the 128-byte buffer; the widest line here, 16 hex digits and a 20-digit
// value, is far shorter.
std::string line(const char* fmt, ...) {
  char buf[128];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

}  // namespace

// One plus the position in "CLSFDXB", so 'C' is 1 and 'B' is 7; the check on letter keeps strchr
// from matching the string's terminating NUL for a zero letter.
int formatCode(char letter) {
  const char* letters = "CLSFDXB";
  const char* at = letter ? std::strchr(letters, letter) : nullptr;
  return at ? static_cast<int>(at - letters) + 1 : 0;
}

char formatLetter(std::string_view format) { return format.empty() ? 'B' : format[0]; }

std::vector<std::string> render(char letter, std::string_view bytes) {
  std::vector<std::string> out;
  switch (letter) {
    case 'C': {
      // Text ends at the first NUL; CR, LF and CRLF each end a line, so "a\r\n\nb" gives "a", ""
      // and "b", and a last line without a line end is kept only when not empty.
      std::string_view t = bytes.substr(0, bytes.find('\0'));
      std::string current;
      for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\r' || t[i] == '\n') {
          out.push_back(current);
          current.clear();
          if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
        } else {
          current += t[i];
        }
      }
      if (!current.empty()) out.push_back(current);
      break;
    }
    case 'L':
      // i + 4 <= size stops before a partial element, so 10 bytes give two lines and the last two
      // bytes are not shown.
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        auto v = get<std::int32_t>(bytes, i);
        out.push_back(line("%08" PRIX32 " : %" PRId32, static_cast<std::uint32_t>(v), v));
      }
      break;
    case 'S':
      for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) {
        auto v = get<std::uint16_t>(bytes, i);
        out.push_back(line("%04X : %u", static_cast<unsigned>(v), static_cast<unsigned>(v)));
      }
      break;
    case 'F':
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // The same four bytes are read as raw bits for the hex column and as a float for the
        // value; %.7g matches about a float's precision.
        out.push_back(line("%08" PRIX32 " : %.7g", get<std::uint32_t>(bytes, i),
                           static_cast<double>(get<float>(bytes, i))));
      }
      break;
    case 'D':
      for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        out.push_back(line("%016" PRIX64 " : %.15g", get<std::uint64_t>(bytes, i), get<double>(bytes, i)));
      }
      break;
    case 'X':
      for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        out.push_back(line("%016" PRIX64 " : %" PRId64, get<std::uint64_t>(bytes, i), get<std::int64_t>(bytes, i)));
      }
      break;
    default:
      // Each row shows 16 bytes; a short last row gets three blanks per missing byte and one per
      // missing character, so every row has the same width; bytes outside 32..126 show as '.'.
      for (std::size_t i = 0; i < bytes.size(); i += 16) {
        std::string hex, chars;
        for (std::size_t j = i; j < i + 16; ++j) {
          if (j < bytes.size()) {
            auto c = static_cast<unsigned char>(bytes[j]);
            hex += line("%02X ", c);
            chars += (c < 32 || c >= 127) ? '.' : static_cast<char>(c);
          } else {
            hex += "   ";
            chars += ' ';
          }
        }
        out.push_back(hex + "| " + chars + " |");
      }
      break;
  }
  return out;
}

bool pack(char letter, const std::vector<std::string>& values, std::string& out, std::string& error) {
  out.clear();
  // C joins the values with single blanks and appends a NUL, e.g. {"a", "b"} gives "a b\0"; this
  // path never fails.
  if (letter == 'C') {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out += ' ';
      out += values[i];
    }
    out.push_back('\0');
    return true;
  }
  // out was cleared first, so after a failure it holds the bytes of the values before the bad one.
  for (const auto& v : values) {
    if (letter == 'F' || letter == 'D') {
      double d;
      if (!parseDouble(v, d)) {
        error = "'" + v + "' is not a valid floating point value";
        return false;
      }
      if (letter == 'F') {
        put<float>(out, static_cast<float>(d));
      } else {
        put<double>(out, d);
      }
      continue;
    }
    std::int64_t i;
    if (!parseInteger(v, i)) {
      error = "'" + v + "' is not a valid integer value";
      return false;
    }
    switch (letter) {
      // Narrowing keeps the low bits: S with 70000 (0x11170) stores 0x1170; B and any other letter
      // store the low eight bits as one byte.
      case 'L': put<std::int32_t>(out, static_cast<std::int32_t>(i)); break;
      case 'S': put<std::uint16_t>(out, static_cast<std::uint16_t>(i)); break;
      case 'X': put<std::int64_t>(out, i); break;
      default: out.push_back(static_cast<char>(i & 0xff)); break;
    }
  }
  return true;
}

}  // namespace bexcli
