/*
 * Turns the text typed for one command into its bytes. packCommand copies Char text with a NUL.
 * For the numeric formats it repeatedly cuts a token off the text with NextToken, converts it and
 * appends it in host byte order, stopping with a message at the first token that fails. Floating
 * point tokens are first rewritten into the C locale's form and read under a C locale that is made
 * once.
 */
#include "commandPacking.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "dataFormat.h"

namespace diag {

namespace {

// Upper case only: NextToken upper-cases the text before these are used.
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool startsToken(char c) { return c == '$' || c == '+' || c == '-' || c == '.' || isHexDigit(c); }
bool continuesToken(char c) { return c == '.' || c == 'X' || isHexDigit(c); }
// Compared unsigned, so bytes above 127 do not count as blanks.
bool isBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

template <class T>
void appendLittleEndian(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // little-endian hosts, as the command formats are
  out.append(bytes, sizeof(T));
}

// The token in the C locale's form ('.' as separator), or empty when it breaks the grammar.
std::string canonicalFloat(const std::string& token, char decimalSeparator) {
  std::string out;
  std::size_t i = 0;
  const std::size_t n = token.size();
  if (i < n && (token[i] == '+' || token[i] == '-')) out += token[i++];
  std::size_t digits = 0;
  while (i < n && isDigit(token[i])) out += token[i++], ++digits;
  if (i < n && token[i] == decimalSeparator) {
    out += '.';
    ++i;
    while (i < n && isDigit(token[i])) out += token[i++], ++digits;
  }
  // Digits on either side of the separator count, so ".5" passes but a lone sign or separator does
  // not. E.g. "-1,5E3" with ',' becomes "-1.5e3".
  if (digits == 0) return {};
  if (i < n && (token[i] == 'E' || token[i] == 'e')) {
    out += 'e';
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) out += token[i++];
    std::size_t exponentDigits = 0;
    while (i < n && isDigit(token[i])) out += token[i++], ++exponentDigits;
    if (exponentDigits == 0) return {};
  }
  // Anything left after the digits or the exponent makes the token invalid.
  return i == n ? out : std::string();
}

// The C locale, so that the user's locale (which the GUI sets for the process) does not change
// what strtod reads; the separator has been mapped to '.' already.
locale_t cLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return c;
}

std::string messageFor(const char* format, const std::string& token) {
  std::string text = format;
  // Both formats passed in hold one "%s", which the token replaces.
  text.replace(text.find("%s"), 2, token);
  return text;
}

}  // namespace

std::string NextToken(std::string& text) {
  if (text.empty()) return {};
  // Changes the caller's text too, ASCII letters only.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::size_t start = 0;
  while (start < text.size() && !startsToken(text[start])) ++start;
  // With no token start, the last character alone is the token. E.g. "XYZ" gives "Z", which then
  // fails to convert, while a trailing CR LF trims to an empty token and ends the caller's loop.
  if (start == text.size()) start = text.size() - 1;
  std::size_t end = start + 1;
  while (end < text.size() && continuesToken(text[end])) ++end;

  // Only that fallback character can be blank, since the start and continuation sets hold no
  // blanks.
  std::size_t first = start, last = end;
  while (first < last && isBlankOrControl(text[first])) ++first;
  while (last > first && isBlankOrControl(text[last - 1])) --last;
  std::string token = text.substr(first, last - first);
  // Drops the skipped prefix along with the token.
  text.erase(0, end);
  if (token.size() >= 2 && token[0] == '0' && token[1] == 'X') {
    token[0] = '$';
    token[1] = '0';
  }
  return token;
}

bool parseInteger(const std::string& token, std::int32_t& value) {
  if (token.empty()) return false;
  std::uint64_t magnitude = 0;
  if (token[0] == '$') {
    if (token.size() == 1) return false;
    for (std::size_t i = 1; i < token.size(); ++i) {
      char c = token[i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else return false;
      magnitude = magnitude * 16 + static_cast<unsigned>(digit);
      // Checked after each digit, so the 64-bit magnitude cannot overflow. "$FFFFFFFF" gives -1
      // and "$100000000" fails.
      if (magnitude > 0xFFFFFFFFu) return false;
    }
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    return true;
  }
  std::size_t i = 0;
  bool negative = false;
  if (token[0] == '+' || token[0] == '-') {
    negative = token[0] == '-';
    i = 1;
  }
  if (i == token.size()) return false;
  for (; i < token.size(); ++i) {
    if (!isDigit(token[i])) return false;
    magnitude = magnitude * 10 + static_cast<unsigned>(token[i] - '0');
    // 2147483648 passes here so that "-2147483648" converts; the check after the loop rejects it
    // without a minus.
    if (magnitude > 0x80000000u) return false;
  }
  if (!negative && magnitude > 0x7FFFFFFFu) return false;
  value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude));
  return true;
}

bool parseDouble(const std::string& token, char decimalSeparator, double& value) {
  std::string canonical = canonicalFloat(token, decimalSeparator);
  if (canonical.empty()) return false;
  errno = 0;
  double v = strtod_l(canonical.c_str(), nullptr, cLocale());
  // Overflow fails; an underflow that gives 0 or a denormal is kept.
  if (errno == ERANGE && std::isinf(v)) return false;  // too large; a tiny value underflows to 0
  value = v;
  return true;
}

bool parseSingle(const std::string& token, char decimalSeparator, float& value) {
  std::string canonical = canonicalFloat(token, decimalSeparator);
  if (canonical.empty()) return false;
  errno = 0;
  float v = strtof_l(canonical.c_str(), nullptr, cLocale());
  // Float range: "1E39" fails and "1E-50" reads as 0.
  if (errno == ERANGE && std::isinf(v)) return false;
  value = v;
  return true;
}

PackedCommand packCommand(int code, const std::string& text, char decimalSeparator) {
  PackedCommand packed;
  if (code == kChar) {
    packed.bytes = text;
    packed.bytes += '\0';
    return packed;
  }
  // Code 0 and any code without an element size give ok with no bytes.
  if (elementSize(code) == 0) return packed;

  static const char* const kNotInteger = "'%s' is not a valid integer value";
  static const char* const kNotFloat = "'%s' is not a valid floating point value";
  std::string rest = text;
  // Element sizes 1, 2, 4 and 8 all divide 1024, so checking before each append stops at exactly
  // 1024 bytes. Text beyond that is dropped without error.
  while (!rest.empty() && packed.bytes.size() < kCommandBufferSize) {
    std::string token = NextToken(rest);
    if (token.empty()) break;
    bool converted = false;
    if (code == kFloat) {
      float f = 0;
      if ((converted = parseSingle(token, decimalSeparator, f))) appendLittleEndian(packed.bytes, f);
    } else if (code == kDbl) {
      double d = 0;
      if ((converted = parseDouble(token, decimalSeparator, d))) appendLittleEndian(packed.bytes, d);
    } else {
      std::int32_t v = 0;
      if ((converted = parseInteger(token, v))) {
        // Narrower formats keep the low bits: 70000 as kShort packs 4464 and 300 in the one-byte
        // branch packs 44. kXtra sign-extends to 64 bits.
        if (code == kLong) appendLittleEndian(packed.bytes, v);
        else if (code == kShort) appendLittleEndian(packed.bytes, static_cast<std::uint16_t>(v));
        else if (code == kXtra) appendLittleEndian(packed.bytes, static_cast<std::int64_t>(v));
        else appendLittleEndian(packed.bytes, static_cast<std::uint8_t>(v));
      }
    }
    if (!converted) {
      bool isFloat = code == kFloat || code == kDbl;
      // The bytes packed so far are dropped with the error.
      return {false, {}, messageFor(isFloat ? kNotFloat : kNotInteger, token)};
    }
  }
  return packed;
}

}  // namespace diag
