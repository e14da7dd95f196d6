#pragma once
// How bex_client shows delivered bytes and packs command values, by the format letters of a
// service: C text, L 32-bit, S 16-bit, F float, D double, X 64-bit integers, B bytes (little-endian).
#include <string>
#include <string_view>
#include <vector>

namespace bexcli {

// 1..7 for "CLSFDXB", 0 for any other letter.
int formatCode(char letter);
// The letter a service's format text begins with, 'B' for an empty one.
char formatLetter(std::string_view format);
// One line per element; bytes after the last whole element are not shown. Format B gives a dump
// of 16 bytes a line; C gives the text up to its first NUL, one entry per line.
std::vector<std::string> render(char letter, std::string_view bytes);
// Packs command values: for C the values joined by blanks with a closing NUL; otherwise each value
// converted (integers in decimal, "0x" or "$" hex; F and D take floating point numbers).
// Returns false, with the reason, for a value that does not convert.
bool pack(char letter, const std::vector<std::string>& values, std::string& out, std::string& error);

}  // namespace bexcli
