// pvss_sim: a manager that does nothing but hold the simulated project: it loads the datapoint file
// of its configuration, opens the control port when configured, and dispatches until SIGINT or
// SIGTERM. For demos and end-to-end tests:  pvss_sim -config FILE
#include <csignal>
#include <cstdio>
#include <cstring>

#include "pvss.h"
#include "zbVersion.h"


int main(int argc, char** argv) {
  // -help is the manager's own (with its word on the other options); --help is taken as the same.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) argv[i] = const_cast<char*>("-help");
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-version") == 0)) {
    std::printf("pvss_sim %s\n", ZB_VERSION);
    return 0;
  }
  signal(SIGINT, Manager::sigHdl);
  signal(SIGTERM, Manager::sigHdl);
  Resources::addVersionInfo("pvss_sim: simulated project manager");
  Resources::begin(argc, argv);
  while (Resources::generalSection()) {
  }
  Resources::end(argc, argv);
  if (Resources::helpDbgFlag) {
    Resources::printHelpDbg();
    return 0;
  }
  if (Resources::helpFlag) {
    Resources::printHelp();
    return 0;
  }

  Manager manager(ManagerIdentifier(0, API_MAN, Resources::getManNum(), 0));
  Manager::connectAndStart();
  fprintf(stderr, "pvss_sim: running (manager number %d)\n", Resources::getManNum());
  for (;;) {
    long sec = 1, usec = 0;
    Manager::dispatch(sec, usec);
  }
}
