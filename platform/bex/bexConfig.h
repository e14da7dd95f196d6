#pragma once
// Where the pieces of a Bex system find each other. Read from the environment at the moment of the
// call; nothing is cached here.
//   BEX_DNS_NODE     address of the name server          (default 127.0.0.1)
//   BEX_DNS_PORT     port of the name server             (default 2505)
//   BEX_LISTEN_ADDR  address a server listens on         (default 127.0.0.1)
//   BEX_NODE         node name a server or client shows  (default: the host name)
#include <cstdint>
#include <string>

namespace bex {

constexpr std::uint16_t kDefaultNameServerPort = 2505;
// The name under which the name server serves its own services.
inline constexpr const char* kNameServerName = "BIS_BNS";

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;

  std::string text() const { return host + ":" + std::to_string(port); }
  bool operator==(const Endpoint&) const = default;
  auto operator<=>(const Endpoint&) const = default;
};

Endpoint nameServerEndpoint();
std::string listenAddress();
std::string localNode();
// "<program>_<pid>", how a client names itself to the servers it talks to.
std::string clientName();

}  // namespace bex
