#pragma once
// Resources: the command line and the configuration file of the manager process. Static only; used
// by the main thread before the manager is built.
//
// Command line: -num N (manager number, default 1), -config FILE, -help, -helpdbg. Unknown options are
// reported on stderr and ignored.
//
// Configuration file: sections "[name]" with "key = value" entries; values may be quoted ("...", with
// \" \\ \n \t \xHH escapes); lines starting with #, ; or // are comments. The reader walks it entry
// by entry:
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
  static void printHelp();     // usage text naming the options, with the registered version texts
  static void printHelpDbg();  // the debug options

  // Registers a version text of the program; the usage text shows every registered one. Safe to call
  // during static initialisation.
  static void addVersionInfo(const char* text);
  static void addVersionInfo(const CharString& text) { addVersionInfo(text.c_str()); }
  static CharString getVersionInfo();  // the registered texts, one per line

  static int getManNum();
  static const CharString& getConfigFile();
  // Why the configuration file named with -config could not be read; empty when it could (or none was
  // named). The Manager's constructor ends the process with it.
  static const CharString& getConfigError();
  static const CharString& getProgramName();

  // The [simulation] section.
  static const CharString& getDatapointFile();  // empty: none configured
  static int getControlPort();                  // -1: no control port
  static const CharString& getControlPortFile();

  // Forgets everything read (for tests that read several command lines in one process).
  static void reset();
};
