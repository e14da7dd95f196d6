#pragma once
// The text form of values shared by the datapoint file, the control protocol and Variable::formatValue:
//   bit      true | false | 1 | 0
//   char     a one-byte quoted text "A", or its code 0..255
//   int/uint decimal or 0x hex; float: any decimal or exponent form
//   bit32    decimal, 0x hex or 0b binary
//   text     "quoted" with escapes \" \\ \n \r \t \0 \xHH (any byte), or one bare word
//   blob     a quoted text (its bytes)
//   time     2026-12-12T10:00:00.250Z (UTC; fraction and Z optional) or seconds since 1970 ("1700000000.25")
//   dyn_*    [elem, elem, ...] or []
// Parsing never throws; errors come back as text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Variable.h"

namespace pvsssim {

// Bytes 0x80..0xFF stay as they are unless `escapeHigh` (blobs) is set.
std::string quoteText(std::string_view bytes, bool escapeHigh = false);
// The bytes as they may be shown on a terminal: control bytes, DEL and bytes from 0x80 on as \xHH,
// the rest as they are.
std::string shownBytes(std::string_view bytes);
std::string formatTime(long long seconds, int milliSeconds);
std::string formatDouble(double value);

// A cursor over one line of text.
class ValueParser {
 public:
  explicit ValueParser(std::string_view text, size_t pos = 0) : text_(text), pos_(pos) {}

  // Parses one value of `kind` (a scalar or dynamic VariableType) at the cursor. Null and `error` set
  // when the text is not such a value.
  std::unique_ptr<Variable> parseValue(VariableType kind, std::string& error);
  // A time value on its own (for "at TIME").
  bool parseTime(long long& seconds, int& milliSeconds, std::string& error);

  // One word: a run of bytes up to blank (or, inside lists, ',' or ']'). Empty at the end.
  std::string_view word();
  // A quoted text at the cursor, unescaped.
  bool quoted(std::string& out, std::string& error);
  void skipBlanks();
  bool atEnd();  // only blanks remain
  size_t pos() const { return pos_; }
  std::string_view rest() const { return text_.substr(pos_); }

 private:
  std::unique_ptr<Variable> parseScalar(VariableType kind, bool inList, std::string& error);
  std::string_view token(bool inList);

  std::string_view text_;
  size_t pos_;
};

// "DRIVER [REFERENCE]" of an address config at the cursor: quoted texts, '-' for a driver identifier
// that cannot be read; a missing reference cannot be read. On error `what` names the part that is
// wrong ("driver identifier" or "reference").
bool parseAddressTexts(ValueParser& p, std::optional<std::string>& driver, std::optional<std::string>& reference,
                       std::string& what, std::string& error);

// Parses a whole text as one value of `kind`; trailing text is an error.
std::unique_ptr<Variable> parseValueText(std::string_view text, VariableType kind, std::string& error);

}  // namespace pvsssim
