// bex_testserver: a Bex server to try a system with.
//   bex_testserver NUMBER
// Serves "TESTSERVER_<NUMBER>/..." (see docs/bex-protocol.md) and registers with the name server
// given by BEX_DNS_NODE / BEX_DNS_PORT. The values change every second. Ends on SIGINT, SIGTERM or
// the command service "TESTSERVER_<NUMBER>/EXIT".
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bexServer.h"
#include "testServices.h"
#include "zbVersion.h"

int main(int argc, char** argv) {
  static const char usage[] =
      "usage: bex_testserver NUMBER\n"
      "  serves TESTSERVER_<NUMBER>/... and registers with BEX_DNS_NODE:BEX_DNS_PORT; --help, --version\n";
  if (zbHandleInfoOptions(argc, argv, "bex_testserver", usage)) return 0;
  if (argc != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::string number = argv[1];
  char* end = nullptr;
  long n = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || !end || *end || n < 0 || n > 999999999) {
    std::fprintf(stderr, "bex_testserver: '%s' is not a decimal number\n", argv[1]);
    return 2;
  }

  // Blocked before any thread starts, taken by sigtimedwait below; EXIT raises SIGTERM to get here.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  bex::ServerOptions options;
  options.name = "TESTSERVER_" + std::to_string(n);
  bex::Server server(options);
  TestServices services(server, static_cast<int>(n), [] { ::kill(::getpid(), SIGTERM); });
  services.tick();
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "bex_testserver: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "bex_testserver: %s serving on port %u\n", options.name.c_str(),
               static_cast<unsigned>(server.port()));

  auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    auto left = next - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0)) {
      services.tick();
      next += std::chrono::seconds(1);
      continue;
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    int sig = sigtimedwait(&signals, nullptr, &wait);
    if (sig == SIGINT || sig == SIGTERM) break;
  }
  std::fprintf(stderr, "bex_testserver: %s stopping\n", options.name.c_str());
  server.stop();
  return 0;
}
