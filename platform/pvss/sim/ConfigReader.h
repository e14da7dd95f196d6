#pragma once
// ConfigReader: parses a configuration file into its sections and entries, in file order.
//   [section]             starts a section (names compared ignoring case by the users)
//   key = value           an entry; the value runs to the end of the line or to a comment, without
//                         surrounding blanks
//   key = "quoted value"  quotes removed, escapes \" \\ \n \r \t \0 \xHH resolved
//   # ; //                whole-line comments; blank lines are skipped
//   ... # comment         a comment after a section header or a value: a '#' after a closing quote, or
//                         preceded by a blank in an unquoted value ("a#b" keeps its '#')
// A line that is none of these is a problem: it is left out, and the caller refuses the file.
#include <string>
#include <string_view>
#include <vector>

namespace pvsssim {

struct ConfigLine {
  bool isSection;
  std::string name;   // section name or key
  std::string value;  // entries only
  int line;
};

// False when the file cannot be opened or read; `problems` then says why.
bool readConfigFile(const std::string& path, std::vector<ConfigLine>& out, std::vector<std::string>& problems);
// Appends the text's sections and entries to `out`. Returns the lines that could not be read, each as
// "FILE:LINE: what is wrong", in file order.
std::vector<std::string> parseConfigText(std::string_view text, const std::string& fileName,
                                         std::vector<ConfigLine>& out);

}  // namespace pvsssim
