#pragma once
// How a command window turns the typed text into the bytes of one command: Char sends the text and a
// NUL; the numeric formats cut the text into tokens and pack each number little-endian into a
// buffer of at most 1024 bytes. Pure functions of their arguments; no Qt.
#include <cstddef>
#include <cstdint>
#include <string>

namespace diag {

inline constexpr std::size_t kCommandBufferSize = 1024;

// Cuts the next number-like token off the front of `text` (which is turned to upper case and keeps
// the rest). A token starts at the first of '$', '+', '-', '.', 0-9, A-F (the last character if
// there is none), runs over '.', 0-9, A-F and 'X', and is trimmed of blanks and control characters;
// a leading "0X" becomes "$0". An empty token means the text held nothing more to send.
std::string NextToken(std::string& text);

// Integer conversion: an optional sign and decimal digits, or '$' and hexadecimal digits, within 32
// bits ($80000000 to $FFFFFFFF read as negative). False when the token does not convert.
bool parseInteger(const std::string& token, std::int32_t& value);
// Floating point conversion: an optional sign, digits with `decimalSeparator`, an optional exponent.
// False when the token does not convert or does not fit the target type.
bool parseDouble(const std::string& token, char decimalSeparator, double& value);
bool parseSingle(const std::string& token, char decimalSeparator, float& value);

struct PackedCommand {
  bool ok = true;
  std::string bytes;  // what is sent; empty with ok for "nothing typed"
  std::string error;  // the message box text when !ok
};

// Packs `text` (lines separated by CR LF) for format `code`: Char is the text and one NUL; 2 to 7
// fill the buffer token by token until the text or the 1024 bytes run out. Code 0 packs nothing
// (callers send nothing for it).
PackedCommand packCommand(int code, const std::string& text, char decimalSeparator = '.');

}  // namespace diag
