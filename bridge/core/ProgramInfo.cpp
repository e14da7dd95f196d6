/*
 * Handles the version option and prints the environment part of the usage; both write to standard
 * output with the version compiled in as ZB_VERSION.
 */
#include "core/ProgramInfo.h"

#include <cstdio>
#include <cstring>

#include "zbVersion.h"

namespace {
// Printed as is by printEnvironmentHelp, after the manager's own options.
const char* const environmentHelp =
    "Environment (the Zor connection; credentials never on the command line):\n"
    "  ZOR_BROKER          mqtt://host:port (default mqtt://127.0.0.1:1883), mqtts://host:port, inproc:NAME;\n"
    "                      a comma-separated list names the nodes of one cluster\n"
    "  ZOR_USERNAME        user name at the broker\n"
    "  ZOR_PASSWORD_FILE   file whose first line is the password (readable by the service user only)\n"
    "  ZOR_PASSWORD        the password itself (prefer ZOR_PASSWORD_FILE)\n"
    "  ZOR_TLS_CAFILE, ZOR_TLS_CAPATH      CA certificates that check the broker (TLS)\n"
    "  ZOR_TLS_CERTFILE, ZOR_TLS_KEYFILE   the bridge's own certificate and key (TLS client certificates)\n"
    "  ZOR_DELIVERY_QUEUE_BYTES   bytes of received messages waiting to be handled (default 16 MiB)\n"
    "  ZORBRIDGE_OUTPUT_BACKLOG   bytes of output held per stream while a reader is slow, 1024 to\n"
    "                             1073741824 (default 1 MiB); another value: the bridge does not start\n"
    "Output: the reports on standard output (each with its UTC time with -timestamps); operator lines, each\n"
    "with its UTC time, on standard error.\n"
    "SIGTERM and SIGINT stop the bridge, SIGHUP only writes a line.\n";

}  // namespace

bool handleVersionOption(int argc, char** argv) {
  // Scanning stops at "--", so a --version after it is left alone; one dash or two are both
  // accepted.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-version")) {
      std::printf("zorbridge %s\n", ZB_VERSION);
      return true;
    }
  }
  return false;
}

void printEnvironmentHelp() {
  std::fputs(environmentHelp, stdout);
  // The registered text above names the manager API release the bridge is built for, not its version.
  std::printf("Version: zorbridge %s\n", ZB_VERSION);
  // Flushed so the text is out before whatever the program does next.
  std::fflush(stdout);
}
