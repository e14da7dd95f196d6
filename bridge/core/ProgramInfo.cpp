#include "core/ProgramInfo.h"

#include <Resources.h>

#include <string>

#include "zbVersion.h"

namespace {
const char* const usage =
    "usage: zorbridge [-num N] [-config FILE] [-help] [-helpdbg] [--version]\n"
    "  -num N         manager number (default 1)\n"
    "  -config FILE   configuration file: its [zor] section (clientDPList, pubDPList, publisherName,\n"
    "                 metricsPort, metricsAddress, ...) and its [simulation] section\n"
    "  -help, --help  this text\n"
    "  -helpdbg       the debug options\n"
    "  --version      the version\n"
    "Environment (the Zor connection; credentials never on the command line):\n"
    "  ZOR_BROKER          mqtt://host:port (default mqtt://127.0.0.1:1883), mqtts://host:port, inproc:NAME\n"
    "  ZOR_USERNAME        user name at the broker\n"
    "  ZOR_PASSWORD_FILE   file whose first line is the password (readable by the service user only)\n"
    "  ZOR_PASSWORD        the password itself (prefer ZOR_PASSWORD_FILE)\n"
    "  ZOR_TLS_CAFILE, ZOR_TLS_CAPATH      CA certificates that check the broker (TLS)\n"
    "  ZOR_TLS_CERTFILE, ZOR_TLS_KEYFILE   the bridge's own certificate and key (TLS client certificates)\n"
    "  ZORBRIDGE_OUTPUT_BACKLOG   bytes of output held per stream while a reader is slow (default 1 MiB)\n"
    "Output: the reports on standard output; operator lines, each with its UTC time, on standard error.\n"
    "SIGTERM and SIGINT stop the bridge, SIGHUP only writes a line.\n";

}  // namespace

bool handleInfoOptions(int argc, char** argv) {
  // The registered version texts close the help, as the manager's own help shows them.
  static const std::string help = [] {
    std::string text = std::string(usage) + Resources::getVersionInfo().c_str();
    if (text.back() != '\n') text += '\n';
    return text;
  }();
  return zbHandleInfoOptions(argc, argv, "zorbridge", help.c_str());
}
