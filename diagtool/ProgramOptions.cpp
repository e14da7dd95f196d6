/*
 * Reads the tool's command line into a ProgramOptions one argument at a time. An option may carry
 * its value after '=' or in the next argument. Help and version end the reading at once, and the
 * toolkit's own options are passed over together with their values. The first argument that fits
 * none of these ends the reading as Wrong, with a problem text for the person.
 */
#include "ProgramOptions.h"

#include <cstdlib>

namespace diag {

namespace {

// The toolkit's own options, with the number of values each takes; QApplication reads them.
struct ToolkitOption {
  const char* name;
  int values;
};
const ToolkitOption ToolkitOptions[] = {
    {"platform", 1}, {"platformpluginpath", 1}, {"platformtheme", 1}, {"plugin", 1},   {"display", 1},
    {"style", 1},    {"stylesheet", 1},         {"session", 1},       {"qwindowgeometry", 1}, {"geometry", 1},
    {"qwindowtitle", 1}, {"qwindowicon", 1},    {"reverse", 0},       {"widgetcount", 0}, {"nograb", 0},
    {"dograb", 0},   {"sync", 0}};

// The name of an option given with one or two dashes; empty for a plain argument.
std::string optionName(const std::string& argument) {
  // A lone "-" and any text that does not start with a dash give an empty name, which the loop
  // reports as an unexpected argument.
  if (argument.size() < 2 || argument[0] != '-') return {};
  return argument.substr(argument[1] == '-' ? 2 : 1);
}

}  // namespace

std::string programUsage() {
  return "usage: bexdiag [--screenshot FILE [--after MS]] [--help] [--version]\n"
         "  the diagnostics tool of a Bex system; finds the name server through BEX_DNS_NODE and BEX_DNS_PORT\n"
         "  --screenshot FILE  write a picture of the main window to FILE, then close\n"
         "  --after MS         milliseconds before the picture (default 4000)\n"
         "  --help, --version  this text, the version\n";
}

ProgramOptions parseProgramOptions(const std::vector<std::string>& arguments) {
  ProgramOptions options;
  auto wrong = [&options](const std::string& problem) {
    options.ask = ProgramOptions::Ask::Wrong;
    options.problem = problem;
    return options;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string name = optionName(argument);
    std::string value;
    bool hasValue = false;
    // Splits "--after=250" into the name "after" and the value "250"; without '=' takeValue takes
    // the next argument instead and moves i past it.
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= arguments.size()) return false;
      value = arguments[++i];
      return true;
    };
    // Help and version return where they stand: an unknown option before them is still reported,
    // and nothing after them is read.
    if (name == "help" || name == "h" || name == "?") {
      options.ask = ProgramOptions::Ask::Help;
      return options;
    }
    if (name == "version" || name == "v") {
      options.ask = ProgramOptions::Ask::Version;
      return options;
    }
    if (name == "screenshot") {
      if (!takeValue() || value.empty()) return wrong("--screenshot needs a file name");
      options.screenshot = value;
      continue;
    }
    if (name == "after") {
      char* end = nullptr;
      if (!takeValue()) return wrong("--after needs a number of milliseconds");
      const long ms = std::strtol(value.c_str(), &end, 10);
      // strtol must use up the whole text, so "12ms" leaves end on 'm' and is wrong, as is "-5"
      // for being below zero; the upper bound is one day in milliseconds.
      if (value.empty() || *end || ms < 0 || ms > 86400000) return wrong("--after needs a number of milliseconds, not '" + value + "'");
      options.afterMs = static_cast<int>(ms);
      continue;
    }
    bool toolkit = false;
    for (const ToolkitOption& known : ToolkitOptions) {
      if (name != known.name) continue;
      toolkit = true;
      options.platformGiven = options.platformGiven || name == "platform";
      // A toolkit option that takes a value skips the next argument unless the value came after
      // '=', so "-platform NAME" passes over both words.
      if (known.values > 0 && !hasValue) ++i;
    }
    if (toolkit) continue;
    return wrong(name.empty() ? "unexpected argument '" + argument + "'" : "unknown option '" + argument + "'");
  }
  return options;
}

}  // namespace diag
