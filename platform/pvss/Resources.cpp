/*
 * Reads the command line and the configuration file into one process-wide ReaderState, then offers
 * the file as a cursor over its entries through the static members cfgState, keyWord and
 * cfgStream. begin starts with reset, parses the options while collecting problems instead of
 * stopping, loads the file's lines, reports and skips entries before the first section, and places
 * the cursor on the first section. getNextEntry and generalSection move the cursor through
 * setCurrent, which copies the current line into the static members; generalSection also stores
 * the [simulation] keys in the state. The accessors return what was collected.
 */
#include "Resources.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/ConfigReader.h"

// Starting at CFG_EOF makes getNextEntry and generalSection do nothing until begin has run.
CfgState Resources::cfgState = CFG_EOF;
CharString Resources::keyWord;
std::istringstream Resources::cfgStream;
bool Resources::helpFlag = false;
bool Resources::helpDbgFlag = false;

namespace {

// lines is the parsed file, index the entry the cursor stands on, and section the name of the last
// section entered; manNum defaults to 1, and controlPort -1 means no port.
struct ReaderState {
  std::vector<pvsssim::ConfigLine> lines;
  size_t index = 0;
  std::string section;
  int manNum = 1;
  CharString configFile;
  CharString programName{"manager"};
  CharString datapointFile;
  int controlPort = -1;
  CharString controlPortFile;
  std::vector<std::string> problems;
  CharString firstProblem;
  // Cleared by withoutControlPort; getControlPort then returns -1 whatever controlPort holds.
  // reset sets it back to true.
  bool controlPortAllowed = true;
  std::vector<std::string> optionsGiven;
};

// Options of the program itself (name, help line); registered before begin and kept across reset.
std::vector<std::pair<std::string, std::string>>& programOptions() {
  // Allocated once and never deleted, so it stays usable during the static initialisation of other
  // units. It lives outside ReaderState, so reset keeps the registered options.
  static auto* o = new std::vector<std::pair<std::string, std::string>>;
  return *o;
}

// Only the first problem sets firstProblem; later ones are only appended, so getConfigError keeps
// the earliest.
void addProblemTo(ReaderState& s, const std::string& what) {
  if (s.problems.empty()) s.firstProblem = CharString(what);
  s.problems.push_back(what);
}

// "FILE:LINE: " of the entry at which the reader stands.
std::string wherePrefix(const ReaderState& s) {
  // Once the cursor is past the last line, the line number is 0, which gives "FILE:0: ".
  int line = s.index < s.lines.size() ? s.lines[s.index].line : 0;
  return s.configFile.str() + ":" + std::to_string(line) + ": ";
}

ReaderState& state() {
  // Allocated once and never deleted; reset assigns a fresh ReaderState into this same object.
  static ReaderState* s = new ReaderState;
  return *s;
}

// Registered during static initialisation of other units, so kept in a function-local object.
std::vector<std::string>& versionTexts() {
  static std::vector<std::string>* v = new std::vector<std::string>;
  return *v;
}

// Accepts a whole decimal number in [min, max] and leaves out untouched on failure: "12" gives 12,
// while "12x", "" and "300" with max 255 are refused. An overflow in strtol saturates, so it fails
// the range check.
bool parseInt(const char* text, long min, long max, int& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (*end != '\0' || v < min || v > max) return false;
  out = static_cast<int>(v);
  return true;
}

// The trailing slash is kept: "cfg/p.cfg" gives "cfg/". A path without a slash gives "", so a
// relative value stays relative to the working directory.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Handles the entry the cursor stands on inside [simulation], matching keys without regard to
// case. Relative paths are resolved against the configuration file's folder: with config
// "cfg/p.cfg", datapointFile "dp.txt" becomes "cfg/dp.txt".
void readSimulationEntry(ReaderState& s) {
  const CharString& key = Resources::keyWord;
  std::string value = Resources::cfgStream.str();
  if (key.icmp("datapointFile") == 0) {
    if (!value.empty() && value[0] != '/') value = directoryOf(s.configFile.str()) + value;
    s.datapointFile = CharString(value);
  } else if (key.icmp("controlPort") == 0) {
    int port = -1;
    // "off" or an empty value means no port (-1). 0 is accepted and kept as 0.
    if (value == "off" || value.empty()) {
      s.controlPort = -1;
    } else if (parseInt(value.c_str(), 0, 65535, port)) {
      s.controlPort = port;
    } else {
      addProblemTo(s, wherePrefix(s) + "controlPort '" + value + "' is not a port number (0..65535 or off)");
    }
  } else if (key.icmp("controlPortFile") == 0) {
    if (!value.empty() && value[0] != '/') value = directoryOf(s.configFile.str()) + value;
    const std::string folder = directoryOf(value);
    // A value ending in '/' names a folder, not a file. The folder must exist when the entry is
    // read, but the file itself need not. On a problem, controlPortFile keeps its earlier value.
    if (value.empty() || value.back() == '/')
      addProblemTo(s, wherePrefix(s) + "controlPortFile '" + value + "' names no file");
    else if (!folder.empty() && !isDirectory(folder))
      addProblemTo(s, wherePrefix(s) + "controlPortFile '" + value + "': the folder " + folder + " does not exist");
    else
      s.controlPortFile = CharString(value);
  } else {
    // An unknown key is recorded with its file and line rather than skipped silently.
    addProblemTo(s, wherePrefix(s) + "unknown key '" + key.str() +
                        "' in section [simulation] (known: datapointFile, controlPort, controlPortFile)");
  }
}

// A section line sets CFG_SECT_START, stores its name in section, and empties keyWord and
// cfgStream. An entry sets CFG_OK with its key and value. Past the end, the state is CFG_EOF with
// everything emptied.
void setCurrent(ReaderState& s) {
  if (s.index >= s.lines.size()) {
    Resources::cfgState = CFG_EOF;
    Resources::keyWord = CharString("");
    Resources::cfgStream.str("");
    Resources::cfgStream.clear();
    return;
  }
  const pvsssim::ConfigLine& line = s.lines[s.index];
  if (line.isSection) {
    Resources::cfgState = CFG_SECT_START;
    s.section = line.name;
    Resources::keyWord = CharString("");
    Resources::cfgStream.str("");
  } else {
    Resources::cfgState = CFG_OK;
    Resources::keyWord = CharString(line.name);
    Resources::cfgStream.str(line.value);
  }
  // Clears the stream's eof/fail flags left by reading the previous value to its end; without
  // this, reading the new value would fail.
  Resources::cfgStream.clear();
}

}  // namespace

void Resources::reset() {
  ReaderState& s = state();
  // Defaults again: manNum 1, controlPort -1, controlPortAllowed true, no problems. programOptions
  // and versionTexts are not part of ReaderState and survive.
  s = ReaderState();
  cfgState = CFG_EOF;
  keyWord = CharString();
  cfgStream.str("");
  cfgStream.clear();
  helpFlag = false;
  helpDbgFlag = false;
}

void Resources::begin(int& argc, char** argv) {
  reset();
  ReaderState& s = state();
  // programName is the part of argv[0] after its last '/': "/opt/bin/ctl" gives "ctl". Without
  // argv[0] it stays "manager".
  if (argc > 0 && argv[0]) {
    const char* slash = strrchr(argv[0], '/');
    s.programName = CharString(slash ? slash + 1 : argv[0]);
  }
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "-num") == 0) {
      // On any failure manNum keeps its value (1 by default). A bad value is still skipped so that
      // it is not reported a second time as an unknown option.
      if (i + 1 >= argc) {
        addProblemTo(s, "-num needs a manager number (0..255)");
      } else if (!parseInt(argv[i + 1], 0, 255, s.manNum)) {
        addProblemTo(s, std::string("-num needs a manager number (0..255), not '") + argv[i + 1] + "'");
        ++i;
      } else {
        ++i;
      }
    } else if (strcmp(a, "-config") == 0) {
      // A missing or empty file name is a problem; an empty argument is still consumed.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        addProblemTo(s, "-config needs a file name");
        if (i + 1 < argc) ++i;
        continue;
      }
      // A later -config replaces an earlier one.
      s.configFile = CharString(argv[++i]);
    } else if (strcmp(a, "-help") == 0 || strcmp(a, "--help") == 0) {
      helpFlag = true;
    } else if (strcmp(a, "-helpdbg") == 0) {
      helpDbgFlag = true;
    } else {
      // Any other argument must match a registered option exactly, case included. Given options
      // are recorded in order, and duplicates are kept.
      bool known = false;
      for (const auto& [name, help] : programOptions())
        if (name == a) known = true;
      if (known)
        s.optionsGiven.push_back(a);
      else
        addProblemTo(s, std::string("unknown option ") + a + " (see -help)");
    }
  }
  // Without -config no file is read, lines stays empty and the cursor ends at CFG_EOF.
  if (!s.configFile.isEmpty()) {
    std::vector<std::string> problems;
    pvsssim::readConfigFile(s.configFile.str(), s.lines, problems);
    for (const std::string& p : problems) addProblemTo(s, p);
  }
  // Entries before the first section belong to no section.
  size_t first = 0;
  // Each leading entry is reported and skipped, so the cursor starts on the first section line or
  // at the end.
  while (first < s.lines.size() && !s.lines[first].isSection) {
    addProblemTo(s, s.configFile.str() + ":" + std::to_string(s.lines[first].line) + ": entry '" +
                        s.lines[first].name + "' outside any section");
    ++first;
  }
  s.index = first;
  setCurrent(s);
}

// Does nothing; everything read stays available afterwards.
void Resources::end(int& argc, char** argv) {}

PVSSboolean Resources::isSection(const char* name) {
  // True only while the cursor stands on the section line itself. Once getNextEntry moves into its
  // entries, the result is false even though section still holds the name.
  return cfgState == CFG_SECT_START && name && CharString(state().section).icmp(name) == 0;
}

void Resources::getNextEntry() {
  ReaderState& s = state();
  // At the end, index is not increased further, so it never passes lines.size().
  if (cfgState == CFG_EOF) return;
  ++s.index;
  setCurrent(s);
}

// Expects the cursor at a section start. Reads [simulation] entries and skips the entries of
// [general] or any other section, stopping at the next section start. Example: "[general] a=1
// [simulation] controlPort=0": the first call skips a=1 and returns true at [simulation]; the
// second stores port 0 and returns false.
PVSSboolean Resources::generalSection() {
  ReaderState& s = state();
  if (cfgState == CFG_EOF) return PVSS_FALSE;
  // The decisions are taken before moving, because getNextEntry overwrites s.section when it
  // reaches the next section.
  std::string section = s.section;
  CharString name(section);
  bool simulation = name.icmp("simulation") == 0;
  bool general = name.icmp("general") == 0;
  if (!simulation && !general && cfgState == CFG_SECT_START)
    fprintf(stderr, "pvss: %s: section [%s] not used\n", s.configFile.c_str(), section.c_str());
  getNextEntry();
  while (cfgState == CFG_OK) {
    if (simulation) readSimulationEntry(s);
    getNextEntry();
  }
  return cfgState != CFG_EOF;
}

void Resources::printHelp() {
  const char* prog = state().programName.c_str();
  // What was wrong with the command line that asked for help, so that it is not lost; on standard
  // error, while the usage asked for goes to standard output.
  for (const std::string& problem : state().problems) fprintf(stderr, "%s: %s\n", prog, problem.c_str());
  fflush(stderr);
  std::string own;
  // Registered options appear in the synopsis in registration order, then again each on its own
  // help line.
  for (const auto& [name, help] : programOptions()) own += " [" + name + "]";
  printf("Usage: %s [-num N] [-config FILE]%s [-help] [-helpdbg]\n"
         "  -num N         manager number (default 1)\n"
         "  -config FILE   configuration file; its [simulation] section names the datapoint file\n"
         "                 (datapointFile) and the control port (controlPort, controlPortFile)\n",
         prog, own.c_str());
  for (const auto& [name, help] : programOptions()) printf("  %-14s %s\n", name.c_str(), help.c_str());
  printf("  -help, --help  this text\n"
         "  -helpdbg       the debug options\n"
         "A mistake in the command line or the configuration file stops the start with exit code 2.\n");
  for (const std::string& v : versionTexts()) printf("Registered version text: %s\n", v.c_str());
  fflush(stdout);
}

void Resources::printHelpDbg() {
  printf("Debug options of %s:\n"
         "  -helpdbg       this text\n"
         "The simulated project reports refused writes and its control port on stderr.\n",
         state().programName.c_str());
  for (const std::string& v : versionTexts()) printf("Registered version text: %s\n", v.c_str());
  fflush(stdout);
}

// A null text is stored as an empty string. The texts survive reset.
void Resources::addVersionInfo(const char* text) { versionTexts().push_back(text ? text : ""); }

// Each text is followed by a newline: "a", "b" gives "a\nb\n"; with none registered the result is
// empty.
CharString Resources::getVersionInfo() {
  std::string all;
  for (const std::string& v : versionTexts()) all += v + "\n";
  return CharString(all);
}

int Resources::getManNum() { return state().manNum; }
const CharString& Resources::getConfigFile() { return state().configFile; }
const CharString& Resources::getConfigError() { return state().firstProblem; }
const std::vector<std::string>& Resources::getProblems() { return state().problems; }
void Resources::addProblem(const std::string& what) { addProblemTo(state(), what); }
std::string Resources::whereEntry() { return wherePrefix(state()); }
// A name registered twice keeps its first help text.
void Resources::addProgramOption(const char* name, const char* help) {
  for (const auto& [known, text] : programOptions())
    if (known == name) return;
  programOptions().emplace_back(name, help);
}
bool Resources::hasOption(const char* name) {
  for (const std::string& given : state().optionsGiven)
    if (given == name) return true;
  return false;
}
void Resources::withoutControlPort() { state().controlPortAllowed = false; }
const CharString& Resources::getProgramName() { return state().programName; }
const CharString& Resources::getDatapointFile() { return state().datapointFile; }
// withoutControlPort overrides the configured value here, not in the state.
int Resources::getControlPort() { return state().controlPortAllowed ? state().controlPort : -1; }
const CharString& Resources::getControlPortFile() { return state().controlPortFile; }
