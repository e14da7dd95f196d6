#include "core/ProgramInfo.h"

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
    "Output: reports on standard output (\"ERROR: <unit> <line> <message>\"); operator lines with a UTC\n"
    "time stamp on standard error. SIGTERM and SIGINT stop the bridge, SIGHUP only writes a line.\n";

}  // namespace

bool handleInfoOptions(int argc, char** argv) { return zbHandleInfoOptions(argc, argv, "zorbridge", usage); }
