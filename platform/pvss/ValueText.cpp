/*
 * Converts between variable values and their text form. quoteText, shownBytes, formatTime and
 * formatDouble render values. ValueParser walks text_ with a position pos_, taking blank-separated
 * words, quoted texts with escapes, typed scalars and bracketed lists. Each parsing step leaves
 * pos_ after what it consumed and reports failure through an error string. parseValueText parses
 * one whole value and refuses any text after it.
 */
#include "ValueText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "BitVar.h"
#include "BlobVar.h"
#include "Bit32Var.h"
#include "CharVar.h"
#include "DynVar.h"
#include "FloatVar.h"
#include "IntegerVar.h"
#include "TextVar.h"
#include "TimeVar.h"
#include "UIntegerVar.h"

namespace pvsssim {

// Wraps the bytes in double quotes. The quote, backslash, \n, \r and \t get named escapes; other
// control bytes and DEL become \xHH, and with escapeHigh so do bytes >= 0x80. quoted() reads each
// of these escapes back: a"b gives "a\"b", and byte 0x01 gives "\x01".
std::string quoteText(std::string_view bytes, bool escapeHigh) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (unsigned char c : bytes) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f || (escapeHigh && c >= 0x80)) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Adds no quotes and no named escapes: every byte outside 0x20..0x7E becomes \xHH, so a newline
// shows as \x0A. A backslash is left as it is, so the result is for display, not for reading back.
std::string shownBytes(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Renders in UTC: seconds 0 with 5 ms gives 1970-01-01T00:00:00.005Z. If gmtime_r cannot convert
// the seconds, the fallback is "seconds.ms" with the milliseconds unpadded.
std::string formatTime(long long seconds, int milliSeconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tmv;
  if (!gmtime_r(&t, &tmv)) return std::to_string(seconds) + "." + std::to_string(milliSeconds);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
           tmv.tm_hour, tmv.tm_min, tmv.tm_sec, milliSeconds);
  return buf;
}

// to_chars without a format gives the shortest text that reads back to the same double: 0.1 gives
// "0.1".
std::string formatDouble(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Blanks are space, tab and CR; a newline is not skipped.
void ValueParser::skipBlanks() {
  while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) ++pos_;
}

bool ValueParser::atEnd() {
  skipBlanks();
  return pos_ >= text_.size();
}

// Stops at a blank, and inside a list also at ',' or ']'. Given "1,2]", a list reads "1", while a
// word reads all of "1,2]". Returns an empty view at the end or at a stop character.
std::string_view ValueParser::token(bool inList) {
  skipBlanks();
  size_t start = pos_;
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\r') break;
    if (inList && (c == ',' || c == ']')) break;
    ++pos_;
  }
  return text_.substr(start, pos_ - start);
}

std::string_view ValueParser::word() { return token(false); }

bool ValueParser::quoted(std::string& out, std::string& error) {
  skipBlanks();
  out.clear();
  if (pos_ >= text_.size() || text_[pos_] != '"') {
    error = "expected a quoted text";
    return false;
  }
  ++pos_;
  while (pos_ < text_.size()) {
    char c = text_[pos_++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last character falls through to the missing-closing-quote error.
    if (pos_ >= text_.size()) break;
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case 'x': {
        auto hexval = [](char h) -> int {
          if (h >= '0' && h <= '9') return h - '0';
          if (h >= 'a' && h <= 'f') return h - 'a' + 10;
          if (h >= 'A' && h <= 'F') return h - 'A' + 10;
          return -1;
        };
        int hi = pos_ < text_.size() ? hexval(text_[pos_]) : -1;
        int lo = pos_ + 1 < text_.size() ? hexval(text_[pos_ + 1]) : -1;
        if (hi < 0 || lo < 0) {
          error = "\\x needs two hex digits";
          return false;
        }
        out += static_cast<char>(hi * 16 + lo);
        pos_ += 2;
        break;
      }
      default:
        error = std::string("unknown escape \\") + e;
        return false;
    }
  }
  error = "quoted text without closing quote";
  return false;
}

namespace {

// Optional sign, then a 0x hex prefix, or 0b binary when allowed, otherwise decimal. "-0x10" gives
// -16. "0x" alone is too short for a prefix, so it is read as decimal and fails at 'x'.
bool parseInteger(std::string_view w, long long& out, bool allowBinary) {
  if (w.empty()) return false;
  bool neg = false;
  std::string_view s = w;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (allowBinary && s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2;
    s.remove_prefix(2);
  }
  // A lone "+" or "-" leaves nothing to read and is refused.
  if (s.empty()) return false;
  unsigned long long v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  // The cap at 2^48-1 means the negation below cannot overflow.
  if (v > 0xFFFFFFFFFFFFull) return false;  // far beyond 32 bits; callers check ranges
  out = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
  return true;
}

bool parseDouble(std::string_view w, double& out) {
  if (w.empty()) return false;
  std::string_view s = w;
  // from_chars does not accept a leading '+', so it is dropped here; "+-1" still fails.
  if (s[0] == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  // Texts such as "inf" or "nan" parse but are refused as not finite.
  return std::isfinite(out);
}

// month must be 1..12. By the leap rule 2000 has 29 February days and 1900 has 28.
int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : days[month - 1];
}

// Two forms. A word with no 'T' and no '-' after its first character is seconds since 1970 with up
// to three fraction digits, padded on the right: "12.5" gives 12 s 500 ms, and "-1.5" gives s -1,
// m -500, which TimeVar turns into -2 s 500 ms.
bool parseTimeWord(std::string_view w, long long& seconds, int& ms) {
  // Seconds since 1970, optionally with a fraction.
  if (!w.empty() && w.find('-', 1) == std::string_view::npos && w.find('T') == std::string_view::npos) {
    size_t dot = w.find('.');
    long long s = 0;
    if (!parseInteger(w.substr(0, dot), s, false)) return false;
    int m = 0;
    if (dot != std::string_view::npos) {
      std::string_view frac = w.substr(dot + 1);
      if (frac.empty() || frac.size() > 3) return false;
      for (char c : frac)
        if (c < '0' || c > '9') return false;
      std::string f(frac);
      while (f.size() < 3) f += '0';
      m = std::stoi(f);
      if (s < 0) m = -m;
    }
    TimeVar t(s, m);
    seconds = t.getSeconds();
    ms = t.getMilliSeconds();
    return true;
  }
  // YYYY-MM-DDTHH:MM:SS[.mmm][Z]
  int Y, M, D, h, mi, sec, n = 0;
  std::string s(w);
  // %n records how many characters the date and time took. %2d also accepts one digit, so
  // "2026-1-2T3:4:5" is read.
  if (sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &Y, &M, &D, &h, &mi, &sec, &n) != 6) return false;
  // A seconds value of 60 is allowed through.
  if (M < 1 || M > 12 || D < 1 || D > daysInMonth(Y, M) || h > 23 || mi > 59 || sec > 60 || h < 0 || mi < 0 || sec < 0)
    return false;  // 2026-02-30 is refused, not taken as 2026-03-02
  std::string_view rest = std::string_view(s).substr(static_cast<size_t>(n));
  int m = 0;
  if (!rest.empty() && rest[0] == '.') {
    rest.remove_prefix(1);
    size_t digits = 0;
    std::string f;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3) return false;
    f = std::string(rest.substr(0, digits));
    while (f.size() < 3) f += '0';
    m = std::stoi(f);
    rest.remove_prefix(digits);
  }
  // Only an optional "Z" may follow; an offset such as "+01:00" is refused.
  if (rest == "Z") rest = {};
  if (!rest.empty()) return false;
  struct tm tmv = {};
  tmv.tm_year = Y - 1900;
  tmv.tm_mon = M - 1;
  tmv.tm_mday = D;
  tmv.tm_hour = h;
  tmv.tm_min = mi;
  tmv.tm_sec = sec;
  // timegm reads the fields as UTC, not local time.
  seconds = static_cast<long long>(timegm(&tmv));
  ms = m;
  return true;
}

}  // namespace

bool ValueParser::parseTime(long long& seconds, int& milliSeconds, std::string& error) {
  // The time must be a single blank-separated word.
  std::string_view w = word();
  if (!parseTimeWord(w, seconds, milliSeconds)) {
    error = "not a time: '" + std::string(w) + "'";
    return false;
  }
  return true;
}

// Texts and blobs may be quoted or bare; a bare one is a single token and cannot start with '[',
// ']' or ','. The other kinds take one token: integers in decimal or hex, and Bit32 also in
// binary. Bit32 accepts negatives down to INT32_MIN as a two's-complement pattern, so -1 gives
// 0xFFFFFFFF.
std::unique_ptr<Variable> ValueParser::parseScalar(VariableType kind, bool inList, std::string& error) {
  skipBlanks();
  bool isQuoted = pos_ < text_.size() && text_[pos_] == '"';
  // A bare char is read as a number (7 gives byte 7); only the quoted "7" gives the character '7'.
  if (kind == TEXT_VAR || kind == BLOB_VAR || (kind == CHAR_VAR && isQuoted)) {
    std::string s;
    if (isQuoted) {
      if (!quoted(s, error)) return nullptr;
    } else {
      // A bare text ends at a blank, so "hello world" reads "hello", and parseValueText then
      // refuses " world".
      std::string_view w = token(inList);
      if (w.empty()) {
        error = "missing value";
        return nullptr;
      }
      if (w[0] == '[' || w[0] == ']' || w[0] == ',') {
        error = "unexpected '" + std::string(1, w[0]) + "'";
        return nullptr;
      }
      s = std::string(w);
    }
    if (kind == TEXT_VAR) return std::make_unique<TextVar>(CharString(s));
    if (kind == BLOB_VAR) return std::make_unique<BlobVar>(s);
    if (s.size() != 1) {
      error = "a char is one byte";
      return nullptr;
    }
    return std::make_unique<CharVar>(s[0]);
  }
  std::string_view w = token(inList);
  if (w.empty()) {
    error = "missing value";
    return nullptr;
  }
  long long i = 0;
  double d = 0;
  switch (kind) {
    case BIT_VAR:
      // Only these six spellings are bits.
      if (w == "true" || w == "TRUE" || w == "1") return std::make_unique<BitVar>(true);
      if (w == "false" || w == "FALSE" || w == "0") return std::make_unique<BitVar>(false);
      error = "not a bit: '" + std::string(w) + "'";
      return nullptr;
    case CHAR_VAR:
      // Accepts 0..255 and stores it as a char.
      if (parseInteger(w, i, false) && i >= 0 && i <= 255) return std::make_unique<CharVar>(static_cast<char>(i));
      error = "not a char: '" + std::string(w) + "'";
      return nullptr;
    case INTEGER_VAR:
      if (parseInteger(w, i, false) && i >= INT32_MIN && i <= INT32_MAX) return std::make_unique<IntegerVar>(static_cast<int>(i));
      error = "not a 32-bit integer: '" + std::string(w) + "'";
      return nullptr;
    case UINTEGER_VAR:
      if (parseInteger(w, i, false) && i >= 0 && i <= UINT32_MAX)
        return std::make_unique<UIntegerVar>(static_cast<unsigned>(i));
      error = "not an unsigned 32-bit integer: '" + std::string(w) + "'";
      return nullptr;
    case BIT32_VAR:
      if (parseInteger(w, i, true) && i >= INT32_MIN && i <= UINT32_MAX)
        return std::make_unique<Bit32Var>(static_cast<unsigned>(static_cast<uint32_t>(i)));
      error = "not a 32-bit pattern: '" + std::string(w) + "'";
      return nullptr;
    case FLOAT_VAR:
      if (parseDouble(w, d)) return std::make_unique<FloatVar>(d);
      error = "not a number: '" + std::string(w) + "'";
      return nullptr;
    case TIME_VAR: {
      long long s = 0;
      int ms = 0;
      if (parseTimeWord(w, s, ms)) return std::make_unique<TimeVar>(s, ms);
      error = "not a time: '" + std::string(w) + "'";
      return nullptr;
    }
    default:
      error = "values of this type cannot be written";
      return nullptr;
  }
}

std::unique_ptr<Variable> ValueParser::parseValue(VariableType kind, std::string& error) {
  // elementTypeOf gives NO_VAR for scalar kinds; any other kind is a bracketed list of its element
  // type.
  VariableType element = elementTypeOf(kind);
  if (element == NO_VAR) return parseScalar(kind, false, error);
  skipBlanks();
  if (pos_ >= text_.size() || text_[pos_] != '[') {
    error = "a list starts with '['";
    return nullptr;
  }
  ++pos_;
  auto dyn = std::make_unique<DynVar>(element);
  skipBlanks();
  // "[]" gives an empty list.
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    return dyn;
  }
  for (;;) {
    // "[1,]" fails here: the token stops at ']' at once and is empty, giving "missing value".
    auto item = parseScalar(element, true, error);
    if (!item) return nullptr;
    dyn->append(item.release());
    skipBlanks();
    if (pos_ >= text_.size()) {
      error = "list without closing ']'";
      return nullptr;
    }
    char c = text_[pos_++];
    if (c == ']') return dyn;
    if (c != ',') {
      error = std::string("expected ',' or ']' in list, found '") + c + "'";
      return nullptr;
    }
  }
}

// The driver is either a quoted text or a word starting with '-', which means none. An optional
// quoted reference may follow: `- "r"` gives only a reference, `"d"` only a driver. On failure,
// `what` names the part that failed, and error holds quoted()'s message. Text after the reference
// is left for the caller.
bool parseAddressTexts(ValueParser& p, std::optional<std::string>& driver, std::optional<std::string>& reference,
                       std::string& what, std::string& error) {
  driver.reset();
  reference.reset();
  p.skipBlanks();
  std::string text;
  if (p.rest().substr(0, 1) == "-") {
    p.word();
  } else if (p.quoted(text, error)) {
    driver = text;
  } else {
    what = "driver identifier";
    return false;
  }
  if (p.atEnd()) return true;
  if (!p.quoted(text, error)) {
    what = "reference";
    return false;
  }
  reference = text;
  return true;
}

// Blanks around the value are allowed, but nothing else: "5 6" read as an integer fails with
// "unexpected text after the value: '6'".
std::unique_ptr<Variable> parseValueText(std::string_view text, VariableType kind, std::string& error) {
  ValueParser p(text);
  auto v = p.parseValue(kind, error);
  if (v && !p.atEnd()) {
    error = "unexpected text after the value: '" + std::string(p.rest()) + "'";
    return nullptr;
  }
  return v;
}

}  // namespace pvsssim
