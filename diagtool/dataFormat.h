#pragma once
// How a data window turns the bytes of one delivery into lines, in the seven formats, and how a
// service list entry's format text picks the format. Pure functions of their arguments; no Qt.
// Lines are ASCII, except Char lines, which are the delivered bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace diag {

// A format's code is its letter's 1-based position in this text; 0 stands for any other letter.
inline constexpr std::string_view kFormatLetters = "CLSFDXB";
enum FormatCode : int { kNoFormat = 0, kChar = 1, kLong = 2, kShort = 3, kFloat = 4, kDbl = 5, kXtra = 6, kBin = 7 };

int formatCodeOf(char letter);
// The code named by the first letter of a format text; an empty text counts as "B".
int formatCodeOfText(std::string_view formatText);
// Bytes one element takes in a numeric format (2 to 7), 0 for Char and unknown codes.
std::size_t elementSize(int code);

// The format text a data window takes from what follows an entry's first '|': the part before the
// next '|' when that '|' is not the first character, otherwise "B".
std::string dataWindowFormatText(std::string_view afterFirstBar);
// The format text a command window takes from the same: the part before the next '|', empty when
// there is none.
std::string commandWindowFormatText(std::string_view afterFirstBar);
// A service list entry cut at its first '|': the service name and at most 100 characters after it.
struct EntryParts {
  std::string name;
  std::string afterBar;
};
EntryParts splitEntry(std::string_view entry);

// A floating point value in general format: up to 15 significant digits, no trailing zeros, fixed
// notation unless the magnitude is below 0.00001 or has more than 15 integer digits, then
// "<mantissa>E<exponent>" (1E20, 1.5E-7). NaN and infinities read "NAN", "INF", "-INF".
std::string formatFloat(double value, char decimalSeparator = '.');

// The lines of one delivery in one format, made when asked for: a window shows a 16 MiB delivery by
// formatting only the lines on screen. Immutable; shares its bytes with its copies.
class DeliveryLines {
 public:
  DeliveryLines() = default;
  DeliveryLines(int code, std::string bytes, char decimalSeparator = '.');

  int code() const { return code_; }
  std::size_t byteCount() const { return bytes_ ? bytes_->size() : 0; }
  std::size_t count() const { return count_; }
  // No line is longer than this many bytes.
  std::size_t maxLineLength() const { return maxLineLength_; }
  // Appends line `i` (< count()) to `out`.
  void appendLine(std::size_t i, std::string& out) const;
  std::string line(std::size_t i) const;
  // Every line, each followed by `separator`.
  std::string text(std::string_view separator) const;
  std::vector<std::string> lines() const;

 private:
  int code_ = kNoFormat;
  char decimalSeparator_ = '.';
  std::shared_ptr<const std::string> bytes_;
  std::size_t count_ = 0;
  std::size_t maxLineLength_ = 0;
  // Char only: where each line starts and ends in the bytes.
  std::shared_ptr<const std::vector<std::pair<std::uint32_t, std::uint32_t>>> charLines_;
};

}  // namespace diag
