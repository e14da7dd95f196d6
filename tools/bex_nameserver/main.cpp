// bex_nameserver: the name server of a Bex system ("BIS_BNS").
//   bex_nameserver [--listen ADDR] [--port N] [--node NAME] [--port-file FILE]
// Defaults come from BEX_DNS_NODE / BEX_DNS_PORT (127.0.0.1:2505). --port 0 picks a free port;
// --port-file writes the port in use once listening. Ends on SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bexNameServer.h"
#include "zbVersion.h"

namespace {

const char kUsage[] = "usage: bex_nameserver [--listen ADDR] [--port N] [--node NAME] [--port-file FILE]\n"
                      "       bex_nameserver --help | --version\n";

// Names what is wrong (when `problem` is given), then the usage; the exit code of a usage error.
int usage(const std::string& problem = "") {
  if (!problem.empty()) std::fprintf(stderr, "bex_nameserver: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

bool parsePort(const char* text, std::uint16_t& port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 0 || v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (zbHandleInfoOptions(argc, argv, "bex_nameserver", kUsage)) return 0;
  bex::NameServerOptions options;
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg != "--listen" && arg != "--port" && arg != "--node" && arg != "--port-file")
      return usage("unknown option " + arg);
    if (i + 1 >= argc) return usage("missing value for " + arg);
    const char* value = argv[++i];
    if (arg == "--listen") {
      options.listenAddress = value;
    } else if (arg == "--port") {
      if (!parsePort(value, options.port)) return usage(std::string("bad port '") + value + "'");
    } else if (arg == "--node") {
      options.node = value;
    } else if (arg == "--port-file") {
      portFile = value;
    } else {
      return usage();
    }
  }

  // The signals are taken by sigwait below, never by a handler on another thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  bex::NameServer server(options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "bex_nameserver: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "bex_nameserver: listening on %s:%u\n", options.listenAddress.c_str(),
               static_cast<unsigned>(server.port()));
  if (!portFile.empty()) {
    std::string tmp = portFile + ".tmp";
    {
      std::ofstream out(tmp);
      out << server.port() << "\n";
    }
    std::rename(tmp.c_str(), portFile.c_str());
  }
  int sig = 0;
  sigwait(&signals, &sig);
  std::fprintf(stderr, "bex_nameserver: %s, stopping\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
  server.stop();
  return 0;
}
