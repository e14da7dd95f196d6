#pragma once
// CharString: the text type of the manager API. Holds any bytes (0x1A and NUL included) with an
// explicit length. A CharString built from a null pointer, or default-constructed, has no storage:
// it reads as the empty text everywhere (c_str() and the const char* conversion give "", never null)
// and hasStorage() tells it apart from an empty text that was set.
// Plain value type; not thread-safe for concurrent mutation.
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

class CharString {
 public:
  CharString() = default;
  CharString(const char* text);                 // null: no storage
  CharString(const char* bytes, size_t length);  // copies exactly `length` bytes
  CharString(const std::string& text);
  explicit CharString(std::string_view text);

  // The text, NUL-terminated (bytes after an embedded NUL are still there, see len()).
  const char* c_str() const { return text_.c_str(); }
  operator const char*() const { return text_.c_str(); }
  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }

  size_t len() const { return text_.size(); }
  size_t length() const { return text_.size(); }
  bool isEmpty() const { return text_.empty(); }
  bool hasStorage() const { return hasStorage_; }

  // 0 when both texts are equal ignoring ASCII letter case; otherwise <0 or >0 like strcmp.
  int icmp(const char* other) const;
  int icmp(const CharString& other) const;

  // Position of the first occurrence at or after `start`, or -1.
  int indexOf(char c, size_t start = 0) const;
  int indexOf(const char* part, size_t start = 0) const;
  int indexOf(const CharString& part, size_t start = 0) const;

  // Replaces the text (null: no storage).
  void setCharStr(const char* text);
  void setCharStr(const char* bytes, size_t length);

  // `length` bytes from `start` (clipped to the text).
  CharString substring(size_t start, size_t length = std::string::npos) const;

  char operator[](size_t index) const { return text_[index]; }

  CharString& operator=(const char* text);
  CharString& operator+=(const CharString& other);
  CharString& operator+=(const char* other);
  CharString& operator+=(char c);

 private:
  std::string text_;
  bool hasStorage_ = false;
};

CharString operator+(const CharString& a, const CharString& b);
CharString operator+(const CharString& a, const char* b);
CharString operator+(const char* a, const CharString& b);

// Equality: same length and the same bytes. Ordering: byte-wise (unsigned), a prefix first.
bool operator==(const CharString& a, const CharString& b);
bool operator==(const CharString& a, const char* b);
bool operator==(const char* a, const CharString& b);
bool operator!=(const CharString& a, const CharString& b);
bool operator!=(const CharString& a, const char* b);
bool operator!=(const char* a, const CharString& b);
bool operator<(const CharString& a, const CharString& b);
bool operator<(const CharString& a, const char* b);
bool operator<(const char* a, const CharString& b);

// Writes the bytes. Reading takes the rest of the current line, without leading and trailing blanks
// (the configuration reader hands a whole value, quotes already removed, through Resources::cfgStream).
std::ostream& operator<<(std::ostream& out, const CharString& text);
std::istream& operator>>(std::istream& in, CharString& text);

template <>
struct std::hash<CharString> {
  size_t operator()(const CharString& s) const noexcept { return std::hash<std::string_view>()(s.view()); }
};
