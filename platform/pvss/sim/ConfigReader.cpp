/*
 * Turns an INI-like text into ConfigLine records, one per section header or key = value entry.
 * Each bad line becomes a "file:line: what" problem and is skipped, so parsing never stops early.
 * readConfigFile loads the whole file and then hands its bytes to parseConfigText.
 */
#include "ConfigReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ValueText.h"

namespace pvsssim {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs go at the front, but a trailing '\r' goes too, so CRLF line ends work.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// What stands after a value or header: nothing, or a comment.
bool onlyComment(std::string_view rest) {
  rest = trim(rest);
  return rest.empty() || rest[0] == '#';
}

// An unquoted value up to its comment: a '#' at its start or after a blank.
std::string_view cutComment(std::string_view value) {
  // A '#' inside a word, as in a#b, stays part of the value; "5 # five" gives "5".
  for (size_t i = 0; i < value.size(); ++i)
    if (value[i] == '#' && (i == 0 || isBlank(value[i - 1]))) return trim(value.substr(0, i));
  return value;
}
}  // namespace

std::vector<std::string> parseConfigText(std::string_view text, const std::string& fileName,
                                         std::vector<ConfigLine>& out) {
  std::vector<std::string> problems;
  int lineNo = 0;
  const auto problem = [&](const std::string& what) {
    problems.push_back(fileName + ":" + std::to_string(lineNo) + ": " + what);
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    // start moves past the line end before any check, so each continue advances. A text ending in
    // '\n' yields no extra empty line.
    start = end + 1;
    ++lineNo;
    // Skipped lines still count in lineNo, so problem texts name the real line.
    if (line.empty() || line[0] == '#' || line[0] == ';' || line.substr(0, 2) == "//") continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) {
        problem("section header without ']'");
        continue;
      }
      std::string_view name = trim(line.substr(1, close - 1));
      // The first ']' closes the header, so a name cannot hold one. Quotes are stripped only as a
      // pair: ["a b"] names section a b.
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      if (name.empty()) {
        problem("section header without a name");
        continue;
      }
      if (!onlyComment(line.substr(close + 1))) {
        problem("text after the section header: '" + std::string(trim(line.substr(close + 1))) + "'");
        continue;
      }
      out.push_back(ConfigLine{true, std::string(name), std::string(), lineNo});
      continue;
    }
    // The first '=' splits the line, so "a = b=c" gives key a and value b=c.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      problem("expected 'key = value', found '" + std::string(line) + "'");
      continue;
    }
    std::string_view key = trim(line.substr(0, eq));
    std::string_view raw = trim(line.substr(eq + 1));
    if (key.empty()) {
      problem("entry without key");
      continue;
    }
    std::string value;
    // A quoted value keeps '#' and blanks as written, with escapes decoded; only what follows the
    // closing quote must be empty or a comment.
    if (!raw.empty() && raw[0] == '"') {
      ValueParser p(raw);
      std::string error;
      if (!p.quoted(value, error)) {
        problem("value of '" + std::string(key) + "': " + error);
        continue;
      }
      if (!onlyComment(p.rest())) {
        problem("value of '" + std::string(key) + "': text after the closing quote: '" +
                std::string(trim(p.rest())) + "' (a comment starts with '#')");
        continue;
      }
    } else {
      value = std::string(cutComment(raw));
    }
    out.push_back(ConfigLine{false, std::string(key), std::move(value), lineNo});
  }
  return problems;
}

bool readConfigFile(const std::string& path, std::vector<ConfigLine>& out, std::vector<std::string>& problems) {
  struct stat info {};
  // stat comes first so that a directory gets its own message.
  if (stat(path.c_str(), &info) != 0) {
    problems.push_back("configuration file " + path + " cannot be opened: " + strerror(errno));
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    problems.push_back("configuration file " + path + " cannot be read: it is a directory");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problems.push_back("configuration file " + path + " cannot be opened: " + strerror(errno));
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  std::vector<std::string> found = parseConfigText(all.str(), path, out);
  problems.insert(problems.end(), found.begin(), found.end());
  // True means the file was read, even when problems holds errors for some of its lines.
  return true;
}

}  // namespace pvsssim
