#pragma once
// ConfigReader: parses a configuration file into its sections and entries, in file order.
//   [section]             starts a section (names compared ignoring case by the users)
//   key = value           an entry; the value runs to the end of the line, without surrounding blanks
//   key = "quoted value"  quotes removed, escapes \" \\ \n \r \t \xHH resolved
//   # ; //                whole-line comments; blank lines are skipped
// A line that is none of these is reported on stderr with file and line and skipped.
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

// False when the file cannot be opened.
bool readConfigFile(const std::string& path, std::vector<ConfigLine>& out);
void parseConfigText(std::string_view text, const std::string& fileName, std::vector<ConfigLine>& out);

}  // namespace pvsssim
