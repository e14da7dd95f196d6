/*
 * Reads the Bex settings from the environment on every call, with nothing cached. A variable that
 * is unset or empty counts as absent and gives the default. A value that fails its check is
 * reported on stderr and replaced by the default, or for the node name by the host name.
 */
#include "bexConfig.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bexMessages.h"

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
    // The whole string must be a number from 1 to 65535: "80x" stops the parse at 'x', "70000" is
    // out of range and "0" is too low, so each of these keeps port 2505.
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
  if (!node.empty()) {
    // whyNotNodeName returns an empty string for an acceptable name; otherwise the reason goes
    // into the log line.
    const std::string why = whyNotNodeName(node);
    if (why.empty()) return node;
    std::fprintf(stderr, "bex: BEX_NODE refused, %s; using the host name\n", why.c_str());
  }
  char host[256] = {};
  // The buffer starts zeroed and at most 255 bytes are written, so the name always ends in a NUL;
  // a failing call or a host name that fails isValidNodeName gives "localhost".
  if (gethostname(host, sizeof host - 1) != 0 || !isValidNodeName(host)) return "localhost";
  return host;
}

std::string clientName() {
  std::string program = "client";
  std::ifstream comm("/proc/self/comm");
  if (comm) {
    std::string line;
    if (std::getline(comm, line) && !line.empty()) program = line;
  }
  // Whatever the program is called, its name must fit in the client lists.
  for (char& c : program) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '@' || c == '|') c = '_';
  }
  return program + "_" + std::to_string(::getpid());
}

}  // namespace bex
