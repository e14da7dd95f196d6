#include "Resources.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/ConfigReader.h"

CfgState Resources::cfgState = CFG_EOF;
CharString Resources::keyWord;
std::istringstream Resources::cfgStream;
bool Resources::helpFlag = false;
bool Resources::helpDbgFlag = false;

namespace {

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
  CharString configError;
};

ReaderState& state() {
  static ReaderState* s = new ReaderState;
  return *s;
}

// Registered during static initialisation of other units, so kept in a function-local object.
std::vector<std::string>& versionTexts() {
  static std::vector<std::string>* v = new std::vector<std::string>;
  return *v;
}

bool parseInt(const char* text, long min, long max, int& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (*end != '\0' || v < min || v > max) return false;
  out = static_cast<int>(v);
  return true;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void readSimulationEntry(ReaderState& s) {
  const CharString& key = Resources::keyWord;
  std::string value = Resources::cfgStream.str();
  if (key.icmp("datapointFile") == 0) {
    if (!value.empty() && value[0] != '/') value = directoryOf(s.configFile.str()) + value;
    s.datapointFile = CharString(value);
  } else if (key.icmp("controlPort") == 0) {
    int port = -1;
    if (value == "off" || value.empty()) {
      s.controlPort = -1;
    } else if (parseInt(value.c_str(), 0, 65535, port)) {
      s.controlPort = port;
    } else {
      fprintf(stderr, "pvss: %s: controlPort '%s' is not a port number (0..65535 or off); no control port\n",
              s.configFile.c_str(), value.c_str());
      s.controlPort = -1;
    }
  } else if (key.icmp("controlPortFile") == 0) {
    if (!value.empty() && value[0] != '/') value = directoryOf(s.configFile.str()) + value;
    s.controlPortFile = CharString(value);
  } else {
    fprintf(stderr, "pvss: %s: unknown key '%s' in section [simulation] ignored\n", s.configFile.c_str(), key.c_str());
  }
}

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
  Resources::cfgStream.clear();
}

}  // namespace

void Resources::reset() {
  ReaderState& s = state();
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
  if (argc > 0 && argv[0]) {
    const char* slash = strrchr(argv[0], '/');
    s.programName = CharString(slash ? slash + 1 : argv[0]);
  }
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "-num") == 0) {
      if (i + 1 >= argc || !parseInt(argv[i + 1], 0, 255, s.manNum)) {
        fprintf(stderr, "pvss: -num needs a manager number (0..255)\n");
        if (i + 1 < argc) ++i;
        continue;
      }
      ++i;
    } else if (strcmp(a, "-config") == 0) {
      if (i + 1 >= argc) {
        fprintf(stderr, "pvss: -config needs a file name\n");
        continue;
      }
      s.configFile = CharString(argv[++i]);
    } else if (strcmp(a, "-help") == 0) {
      helpFlag = true;
    } else if (strcmp(a, "-helpdbg") == 0) {
      helpDbgFlag = true;
    } else {
      fprintf(stderr, "pvss: unknown option %s ignored (see -help)\n", a);
    }
  }
  if (!s.configFile.isEmpty() && !pvsssim::readConfigFile(s.configFile.str(), s.lines))
    s.configError = CharString("configuration file " + s.configFile.str() + " cannot be opened: " + strerror(errno));
  // Entries before the first section belong to no section.
  size_t first = 0;
  while (first < s.lines.size() && !s.lines[first].isSection) {
    fprintf(stderr, "pvss: %s:%d: entry '%s' outside any section ignored\n", s.configFile.c_str(), s.lines[first].line,
            s.lines[first].name.c_str());
    ++first;
  }
  s.index = first;
  setCurrent(s);
}

void Resources::end(int& argc, char** argv) {}

PVSSboolean Resources::isSection(const char* name) {
  return cfgState == CFG_SECT_START && name && CharString(state().section).icmp(name) == 0;
}

void Resources::getNextEntry() {
  ReaderState& s = state();
  if (cfgState == CFG_EOF) return;
  ++s.index;
  setCurrent(s);
}

PVSSboolean Resources::generalSection() {
  ReaderState& s = state();
  if (cfgState == CFG_EOF) return PVSS_FALSE;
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
  fprintf(stderr,
          "Usage: %s [-num N] [-config FILE] [-help] [-helpdbg]\n"
          "  -num N         manager number (default 1)\n"
          "  -config FILE   configuration file; its [simulation] section names the datapoint file\n"
          "                 (datapointFile) and the control port (controlPort, controlPortFile)\n"
          "  -help          this text\n"
          "  -helpdbg       the debug options\n",
          prog);
  for (const std::string& v : versionTexts()) fprintf(stderr, "%s\n", v.c_str());
  fflush(stderr);
}

void Resources::printHelpDbg() {
  fprintf(stderr,
          "Debug options of %s:\n"
          "  -helpdbg       this text\n"
          "The simulated project reports refused writes and its control port on stderr.\n",
          state().programName.c_str());
  for (const std::string& v : versionTexts()) fprintf(stderr, "%s\n", v.c_str());
  fflush(stderr);
}

void Resources::addVersionInfo(const char* text) { versionTexts().push_back(text ? text : ""); }

CharString Resources::getVersionInfo() {
  std::string all;
  for (const std::string& v : versionTexts()) all += v + "\n";
  return CharString(all);
}

int Resources::getManNum() { return state().manNum; }
const CharString& Resources::getConfigFile() { return state().configFile; }
const CharString& Resources::getConfigError() { return state().configError; }
const CharString& Resources::getProgramName() { return state().programName; }
const CharString& Resources::getDatapointFile() { return state().datapointFile; }
int Resources::getControlPort() { return state().controlPort; }
const CharString& Resources::getControlPortFile() { return state().controlPortFile; }
