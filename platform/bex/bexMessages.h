#pragma once
// The messages of the Bex protocol (see docs/bex-protocol.md). encode* build complete frames;
// decodeMessage checks one received body completely before anything of it is used.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bex {

enum class MsgType : std::uint8_t {
  Hello = 1,         // client -> server: client name, node
  Subscribe = 2,     // client -> server: request id, request kind, service
  Release = 3,       // client -> server: request id
  Command = 4,       // client -> server: request id, service, bytes
  Data = 10,         // server -> client: request id, bytes
  NoService = 11,    // server -> client: request id; the server has no such service
  CommandAck = 12,   // server -> client: request id, status (1 handled, 0 no such command service)
  Register = 20,     // server -> name server: server name, node, port, services
  AddServices = 21,  // server -> name server: services added after registering
  RegisterAck = 22,  // name server -> server: status (1 accepted, 0 refused), reason
  Resolve = 30,      // client -> name server: request id, watch flag, service
  ResolveCancel = 31,// client -> name server: request id
  Resolved = 32,     // name server -> client: request id, found flag, host, port
};

// Request kinds of bic_info_service_.
constexpr std::int32_t kKindOnce = 1;
constexpr std::int32_t kKindSubscribe = 0;
constexpr std::int32_t kKindMonitored = 4;
constexpr std::int32_t kKindChangesOnly = 32;
bool isKnownKind(std::int32_t kind);

// Service types as they appear in service lists.
inline constexpr const char* kTypeInfo = "";
inline constexpr const char* kTypeCommand = "CMD";
inline constexpr const char* kTypeRpc = "RPC";

struct ServiceEntry {
  std::string name;    // full name, "<server>/<service>"
  std::string format;  // e.g. "C", "L:4", "F:4;D"; no '|' and no line breaks
  std::string type;    // "", "CMD" or "RPC"
  bool listed = true;  // hidden entries (an RPC's RpcIn/RpcOut) resolve but are not listed

  bool operator==(const ServiceEntry&) const = default;
};

// Appends the service-list line of `entry`: "name|format|type" and a line break. The one form of
// every SERVICE_LIST and of the name server's query answer.
void appendServiceListLine(std::string& text, const ServiceEntry& entry);

// Names that appear in the lists, where '|' separates entries, '@' a name from its node and a line
// break ends a service line. Each is a valid name (1..255 bytes, no control character) besides.
bool isValidServerName(std::string_view name);   // no '/', '@' or '|'
bool isValidNodeName(std::string_view name);     // a node or a client name: no '@' or '|'
// Why `name` is not a valid server / node / service name, in words for a message; empty when it is.
std::string whyNotServerName(std::string_view name);
std::string whyNotNodeName(std::string_view name);
std::string whyNotServiceName(std::string_view name);  // a service name: no '|'

bool isValidFormat(std::string_view format);
bool isValidType(std::string_view type);

// One decoded body. Which fields are meaningful depends on `type`. `payload` points into the
// received body and is valid only while the body is being handled.
struct Message {
  MsgType type{};
  std::uint32_t requestId = 0;
  std::int32_t kind = 0;
  std::uint8_t flag = 0;          // watch, found, status
  std::string name;               // service, server or client name
  std::string text;               // node, host or reason
  std::uint16_t port = 0;
  std::string_view payload;       // Data / Command bytes
  std::vector<ServiceEntry> services;
};

// Returns nothing for a body that is not exactly one well-formed message.
std::optional<Message> decodeMessage(std::string_view body);
const char* msgTypeName(MsgType type);

std::string encodeHello(std::string_view clientName, std::string_view node);
std::string encodeSubscribe(std::uint32_t requestId, std::int32_t kind, std::string_view service);
std::string encodeRelease(std::uint32_t requestId);
std::string encodeCommand(std::uint32_t requestId, std::string_view service, std::string_view bytes);
std::string encodeData(std::uint32_t requestId, std::string_view bytes);
// The same frame written into `out` (replacing what it held), so that a sender reuses one buffer.
void encodeDataInto(std::string& out, std::uint32_t requestId, std::string_view bytes);
std::string encodeNoService(std::uint32_t requestId);
std::string encodeCommandAck(std::uint32_t requestId, bool handled);
std::string encodeRegister(std::string_view server, std::string_view node, std::uint16_t port,
                           const std::vector<ServiceEntry>& services);
std::string encodeAddServices(const std::vector<ServiceEntry>& services);
std::string encodeRegisterAck(bool accepted, std::string_view reason);
std::string encodeResolve(std::uint32_t requestId, bool watch, std::string_view service);
std::string encodeResolveCancel(std::uint32_t requestId);
std::string encodeResolved(std::uint32_t requestId, bool found, std::string_view host,
                           std::uint16_t port);

}  // namespace bex
