// Entry of zorbridge, the PVSS manager process that bridges DPEs and Zor publications.
#include <Manager.h>
#include <Resources.h>
#include <sim/SimLines.h>

#include <malloc.h>

#include <csignal>
#include <cstdio>

#include "core/ConfigCheck.h"
#include "core/ProgramInfo.h"
#include "core/ZorApiManager.h"
#include "core/ZorApiResources.h"
#include "runtime/ReportText.h"
#include "runtime/bridgeReport.h"

namespace {

// Reads the command line and the configuration. Returns the exit code when the process ends here
// (usage: 0; a mistake in either, or no configuration file: 2; -check: its result), or -1 when the
// bridge is to run.
int readCommandLineAndConfiguration(int& argc, char** argv) {
  Resources::addProgramOption("-check", "check the configuration and both lists, then end: 0 all well, 1 problems");
  Resources::addProgramOption("-timestamps", "every line on standard output begins with its UTC time (key timeStamps)");
  Resources::addProgramOption("-quiet",
                              "leave out the Created/Destroyed lines (key lifecycleMessages); errors are always written");
  Resources::addProgramOption("--version", "the version");
  ZorApiResources::init(argc, argv);

  if (Resources::helpDbgFlag) {
    Resources::printHelpDbg();
    return 0;
  }
  if (Resources::helpFlag) {
    Resources::printHelp();
    printEnvironmentHelp();
    return 0;
  }
  const bool check = Resources::hasOption("-check");
  // Without a configuration file both sides are off and nothing would tell: a service set up without
  // one is a mistake, stopped at once like any other, not a bridge that runs and does nothing.
  if (Resources::getProblems().empty() && Resources::getConfigFile().isEmpty() && !check)
    Resources::addProblem("no configuration file: give one with -config FILE (without it both sides are off)");
  if (!Resources::getProblems().empty()) {
    // Problems quote the command line and the file: escaped, each one line on a terminal.
    for (const std::string& problem : Resources::getProblems())
      std::fputs(escapedReport("zorbridge: " + problem + "\n").c_str(), stderr);
    std::fprintf(stderr, "zorbridge: not started (see -help)\n");
    std::fflush(stderr);
    return 2;
  }
  setReportTimeStamps(ZorApiResources::getTimeStamps() || Resources::hasOption("-timestamps"));
  setLifecycleReports(ZorApiResources::getLifecycleMessages() && !Resources::hasOption("-quiet"));
  if (check) return ConfigCheck::runCheck();
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (handleVersionOption(argc, argv)) return 0;
  // PVSS runs the handler on the main thread inside dispatch, and ignores a signal that arrives
  // before the manager object exists.
  std::signal(SIGINT, Manager::sigHdl);
  std::signal(SIGTERM, Manager::sigHdl);
  std::signal(SIGHUP, Manager::sigHdl);
  // A reader of standard output that goes away must not end the bridge; the report writer sees EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Large messages (up to the Zor message limit) are mapped one by one and given back when freed: by
  // default the heap raises this threshold after the first large free, and a burst of large messages
  // then leaves tens of MiB of scattered free pages resident long after it.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);

  if (const std::string problem = outputBacklogProblem(); !problem.empty()) {
    std::fputs(escapedReport("zorbridge: cannot start: " + problem + "\n").c_str(), stderr);
    return 1;
  }
    if (const int code = readCommandLineAndConfiguration(argc, argv); code >= 0) return code;

  // The simulated project's lines (some from its control port's thread) join the operator lines, so
  // that a stalled standard error never stalls them.
  pvsssim::setLineSink(&reportLibraryLine);
  // Never deleted: the process ends inside run(), through the signal handler.
  ZorApiManager* manager = new ZorApiManager();
  manager->run();
  return 0;
}
