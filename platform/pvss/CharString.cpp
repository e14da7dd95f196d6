/*
 * Implements CharString over a std::string plus a hasStorage_ flag. The flag is false only after a
 * null pointer was set through setCharStr or assignment and nothing was appended since. Null char
 * pointers read as empty text everywhere through viewOf, so comparisons, searches and appends
 * never dereference them. Case-insensitive comparison folds only ASCII letters. The ordering
 * operators compare bytes as unsigned.
 */
#include "CharString.h"

#include <cstring>
#include <istream>
#include <ostream>

namespace {
// Folds only A to Z. Bytes above 127 keep their value, so icmp ignores any locale.
int lowerByte(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Returns the difference of the first differing folded bytes, otherwise orders the shorter text
// first. For "abc" against "ABD" it returns 'c' - 'd' = -1; "ab" against "ABC" also gives -1.
int icmpBytes(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int d = lowerByte(static_cast<unsigned char>(a[i])) - lowerByte(static_cast<unsigned char>(b[i]));
    if (d != 0) return d;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A string_view cannot be built from a null pointer, so null becomes an empty view.
std::string_view viewOf(const char* s) { return s ? std::string_view(s) : std::string_view(); }
}  // namespace

CharString::CharString(const char* text) { setCharStr(text); }
CharString::CharString(const char* bytes, size_t length) { setCharStr(bytes, length); }
CharString::CharString(const std::string& text) : text_(text), hasStorage_(true) {}
CharString::CharString(std::string_view text) : text_(text), hasStorage_(true) {}

int CharString::icmp(const char* other) const { return icmpBytes(text_, viewOf(other)); }
int CharString::icmp(const CharString& other) const { return icmpBytes(text_, other.text_); }

// A start past the end also yields npos from find, so the result is -1 as well.
int CharString::indexOf(char c, size_t start) const {
  size_t pos = text_.find(c, start);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CharString::indexOf(const char* part, size_t start) const {
  size_t pos = text_.find(viewOf(part), start);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CharString::indexOf(const CharString& part, size_t start) const {
  size_t pos = text_.find(part.text_, start);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

void CharString::setCharStr(const char* text) {
  if (text) {
    text_.assign(text);
    hasStorage_ = true;
  } else {
    text_.clear();
    hasStorage_ = false;
  }
}

void CharString::setCharStr(const char* bytes, size_t length) {
  if (bytes) {
    text_.assign(bytes, length);
    hasStorage_ = true;
  } else {
    text_.clear();
    hasStorage_ = false;
  }
}

CharString CharString::substring(size_t start, size_t length) const {
  // A start at or past the end gives an empty string rather than the out_of_range that substr
  // would throw. The length is clipped, so substring(2, 100) of "hello" gives "llo".
  if (start >= text_.size()) return CharString("");
  return CharString(std::string_view(text_).substr(start, length));
}

CharString& CharString::operator=(const char* text) {
  setCharStr(text);
  return *this;
}

CharString& CharString::operator+=(const CharString& other) {
  text_ += other.text_;
  hasStorage_ = true;
  return *this;
}

CharString& CharString::operator+=(const char* other) {
  text_ += viewOf(other);
  hasStorage_ = true;
  return *this;
}

CharString& CharString::operator+=(char c) {
  text_ += c;
  hasStorage_ = true;
  return *this;
}

CharString operator+(const CharString& a, const CharString& b) {
  CharString r(a);
  r += b;
  return r;
}
CharString operator+(const CharString& a, const char* b) {
  CharString r(a);
  r += b;
  return r;
}
CharString operator+(const char* a, const CharString& b) {
  // A null left operand is treated as empty text.
  CharString r(a ? a : "");
  r += b;
  return r;
}

bool operator==(const CharString& a, const CharString& b) { return a.view() == b.view(); }
bool operator==(const CharString& a, const char* b) { return a.view() == viewOf(b); }
bool operator==(const char* a, const CharString& b) { return viewOf(a) == b.view(); }
bool operator!=(const CharString& a, const CharString& b) { return !(a == b); }
bool operator!=(const CharString& a, const char* b) { return !(a == b); }
bool operator!=(const char* a, const CharString& b) { return !(a == b); }
// std::string_view compares through char_traits<char>, which compares as unsigned char.
bool operator<(const CharString& a, const CharString& b) { return a.view() < b.view(); }
bool operator<(const CharString& a, const char* b) { return a.view() < viewOf(b); }
bool operator<(const char* a, const CharString& b) { return viewOf(a) < b.view(); }

std::ostream& operator<<(std::ostream& out, const CharString& text) {
  // Writes by length, so embedded NULs reach the stream too.
  return out.write(text.view().data(), static_cast<std::streamsize>(text.len()));
}

std::istream& operator>>(std::istream& in, CharString& text) {
  std::string line;
  in >> std::ws;
  if (!std::getline(in, line)) {
    // Nothing left: an empty value is still a value.
    text.setCharStr("");
    // Resetting to eofbit alone drops the failbit that getline set, so a missing last value does
    // not fail the stream.
    if (in.eof()) in.clear(std::ios::eofbit);
    return in;
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
  text = CharString(line);
  return in;
}
