#include "bexConfig.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bex {
namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return (value && *value) ? std::string(value) : fallback;
}

}  // namespace

Endpoint nameServerEndpoint() {
  Endpoint ep{envOr("BEX_DNS_NODE", "127.0.0.1"), kDefaultNameServerPort};
  std::string port = envOr("BEX_DNS_PORT", "");
  if (!port.empty()) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(port.c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0' && value > 0 && value < 65536) {
      ep.port = static_cast<std::uint16_t>(value);
    } else {
      std::fprintf(stderr, "bex: BEX_DNS_PORT '%s' is not a port number, using %u\n", port.c_str(),
                   static_cast<unsigned>(kDefaultNameServerPort));
    }
  }
  return ep;
}

std::string listenAddress() { return envOr("BEX_LISTEN_ADDR", "127.0.0.1"); }

std::string localNode() {
  std::string node = envOr("BEX_NODE", "");
  if (!node.empty()) return node;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  return host;
}

std::string clientName() {
  std::string program = "client";
  std::ifstream comm("/proc/self/comm");
  if (comm) {
    std::string line;
    if (std::getline(comm, line) && !line.empty()) program = line;
  }
  return program + "_" + std::to_string(::getpid());
}

}  // namespace bex
