#include "ConfigReader.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ValueText.h"

namespace pvsssim {

namespace {
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

void warn(const std::string& file, int line, const std::string& what) {
  fprintf(stderr, "pvss: %s:%d: %s; line skipped\n", file.c_str(), line, what.c_str());
}
}  // namespace

void parseConfigText(std::string_view text, const std::string& fileName, std::vector<ConfigLine>& out) {
  int lineNo = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    ++lineNo;
    if (line.empty() || line[0] == '#' || line[0] == ';' || line.substr(0, 2) == "//") continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) {
        warn(fileName, lineNo, "section header without ']'");
        continue;
      }
      std::string_view name = trim(line.substr(1, close - 1));
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      if (name.empty() || !trim(line.substr(close + 1)).empty()) {
        warn(fileName, lineNo, "bad section header");
        continue;
      }
      out.push_back(ConfigLine{true, std::string(name), std::string(), lineNo});
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      warn(fileName, lineNo, "expected 'key = value'");
      continue;
    }
    std::string_view key = trim(line.substr(0, eq));
    std::string_view raw = trim(line.substr(eq + 1));
    if (key.empty()) {
      warn(fileName, lineNo, "entry without key");
      continue;
    }
    std::string value(raw);
    if (!raw.empty() && raw[0] == '"') {
      ValueParser p(raw);
      std::string error;
      if (!p.quoted(value, error) || !p.atEnd()) {
        warn(fileName, lineNo, error.empty() ? "text after the closing quote" : error);
        continue;
      }
    }
    out.push_back(ConfigLine{false, std::string(key), std::move(value), lineNo});
  }
}

bool readConfigFile(const std::string& path, std::vector<ConfigLine>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  parseConfigText(all.str(), path, out);
  return true;
}

}  // namespace pvsssim
