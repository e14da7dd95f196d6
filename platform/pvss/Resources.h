#pragma once
// Resources: the command line and the configuration file of the manager process. Static only; used
// by the main thread before the manager is built.
//
// Command line: -num N (manager number, default 1), -config FILE, -help (or --help), -helpdbg, and the
// options the program registers for itself (addProgramOption).
//
// Configuration file: sections "[name]" with "key = value" entries; values may be quoted ("...", with
// \" \\ \n \t \xHH escapes); lines starting with #, ; or // are comments, and a '#' after a quoted
// value or after a blank in an unquoted one starts a comment (sim/ConfigReader.h).
//
// Problems: a bad option, a configuration file that cannot be read, a line that cannot be read, an entry
// outside any section, an unknown key or a bad value in a section the platform owns are collected, each
// naming the file and line where there is one (getProblems). The program refuses to start on any of
// them: the Manager's constructor reports them and ends the process with exit code 2. Sections that no
// one reads are only mentioned on stderr. The reader walks the file entry by entry:
//   begin(argc, argv)                  reads the command line, opens the file and stands at its first
//                                      section (cfgState CFG_SECT_START, or CFG_EOF without one)
//   isSection(name)                    the reader stands at the start of section `name` (any case)
//   getNextEntry()                     next entry: CFG_OK with keyWord (as written) and cfgStream (the
//                                      value, quotes removed); CFG_SECT_START at the next section;
//                                      CFG_EOF at the end
//   generalSection()                   reads the section at which the reader stands if it is one the
//                                      platform owns ([general], [simulation]) and skips any other;
//                                      true when another section follows
//   end(argc, argv)                    finishes reading
// The [simulation] section configures the simulated project: datapointFile (path, relative to the
// configuration file), controlPort (TCP port on 127.0.0.1; 0 picks a free one; absent: no control port)
// and controlPortFile (where to write the port actually opened).
#include <sstream>
#include <string>
#include <vector>

#include "CharString.h"
#include "PvssTypes.h"

enum CfgState { CFG_EOF = 0, CFG_SECT_START = 1, CFG_OK = 2 };

class Resources {
 public:
  static void begin(int& argc, char** argv);
  static void end(int& argc, char** argv);

  static PVSSboolean isSection(const char* name);
  static PVSSboolean isSection(const CharString& name) { return isSection(name.c_str()); }
  static void getNextEntry();
  static PVSSboolean generalSection();

  static CfgState cfgState;
  static CharString keyWord;
  static std::istringstream cfgStream;

  static bool helpFlag;
  static bool helpDbgFlag;
  // The problems found (each after the program's name) on standard error, then the usage text naming
  // the options, with the registered version texts ("Registered version text: ..."), on standard output.
  static void printHelp();
  static void printHelpDbg();  // the debug options

  // Registers a version text of the program; the usage text shows every registered one. Safe to call
  // during static initialisation.
  static void addVersionInfo(const char* text);
  static void addVersionInfo(const CharString& text) { addVersionInfo(text.c_str()); }
  static CharString getVersionInfo();  // the registered texts, one per line

  static int getManNum();
  static const CharString& getConfigFile();
  // The first problem found; empty when there is none.
  static const CharString& getConfigError();
  // Every problem found so far, in the order found.
  static const std::vector<std::string>& getProblems();
  // A problem of the program's own, e.g. in a section it reads itself.
  static void addProblem(const std::string& what);
  // "FILE:LINE: " of the entry at which the reader stands, to begin a problem about it.
  static std::string whereEntry();

  // An option of the program itself (a flag without value) for the usage text; call before begin.
  static void addProgramOption(const char* name, const char* help);
  // Whether the command line gave that registered option.
  static bool hasOption(const char* name);
  static const CharString& getProgramName();

  // The [simulation] section.
  static const CharString& getDatapointFile();  // empty: none configured
  static int getControlPort();                  // -1: no control port
  // No control port whatever the section says: for a process that only looks at the project.
  static void withoutControlPort();
  static const CharString& getControlPortFile();

  // Forgets everything read (for tests that read several command lines in one process).
  static void reset();
};
