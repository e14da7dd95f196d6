// Entry of zorbridge, the PVSS manager process that bridges DPEs and Zor publications.
#include <Manager.h>
#include <Resources.h>

#include <csignal>

#include "core/ProgramInfo.h"
#include "core/ZorApiManager.h"
#include "core/ZorApiResources.h"

int main(int argc, char** argv) {
  if (handleInfoOptions(argc, argv)) return 0;
  // PVSS runs the handler on the main thread inside dispatch, and ignores a signal that arrives
  // before the manager object exists.
  std::signal(SIGINT, Manager::sigHdl);
  std::signal(SIGTERM, Manager::sigHdl);
  std::signal(SIGHUP, Manager::sigHdl);
  // A reader of standard output that goes away must not end the bridge; the report writer sees EPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  ZorApiResources::init(argc, argv);

  if (Resources::helpDbgFlag) {
    Resources::printHelpDbg();
    return 0;
  }
  if (Resources::helpFlag) {
    Resources::printHelp();
    return 0;
  }

  // Never deleted: the process ends inside run(), through the signal handler.
  ZorApiManager* manager = new ZorApiManager();
  manager->run();
  return 0;
}
