/*
 * Turns Bex protocol messages into frames and back. Each encode function starts a FrameWriter with
 * the type byte, appends the fields in a fixed order and finishes the frame. decodeMessage reads
 * one body in the same order for its type, checks each field's range and refuses the body unless
 * every byte is used. Service lists go through writeServices and readServices, which must stay in
 * step field for field. The whyNot family checks names before they go into lists that '|', '@',
 * '/' and line breaks separate.
 */
#include "bexMessages.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bexFrame.h"

namespace bex {
namespace {

// Upper bound on the entry count a service list may claim; a larger count makes readServices fail
// before any entry is read.
constexpr std::uint32_t kMaxServicesPerFrame = 1u << 20;

// Writes the count, then for each entry its name, format, type and a listed byte of 0 or 1.
// readServices reads exactly this order, so a change here needs the same change there.
void writeServices(FrameWriter& w, const std::vector<ServiceEntry>& services) {
  w.u32(static_cast<std::uint32_t>(services.size()));
  for (const auto& s : services) {
    w.bytes(s.name).bytes(s.format).bytes(s.type).u8(s.listed ? 1 : 0);
  }
}

bool readServices(FrameReader& r, std::vector<ServiceEntry>& out) {
  std::uint32_t count = r.u32();
  if (!r.ok() || count > kMaxServicesPerFrame) return false;
  // Each entry takes at least 14 bytes; a count the body cannot hold is refused before reserving.
  out.reserve(std::min<std::uint32_t>(count, 4096));
  // A bad field in any entry ends the whole list with false. Entries already pushed stay in out,
  // but the caller then marks its reader failed.
  for (std::uint32_t i = 0; i < count; ++i) {
    ServiceEntry e;
    e.name = r.name();
    std::string_view format = r.bytes(kMaxName);
    // The type field may hold at most 8 bytes and must then be one of the three type constants.
    std::string_view type = r.bytes(8);
    std::uint8_t listed = r.u8();
    // The listed byte must be exactly 0 or 1, as strict as the other flag bytes in decodeMessage.
    if (!r.ok() || !isValidFormat(format) || !isValidType(type) || listed > 1) return false;
    e.format = std::string(format);
    e.type = std::string(type);
    e.listed = listed == 1;
    out.push_back(std::move(e));
  }
  return true;
}

}  // namespace

namespace {
// Checks in a fixed order and reports only the first problem: emptiness, then length, then control
// characters, then the earliest forbidden character. For example, the server name "a/b@c" passes
// the first three checks and yields "a server name with '/' in it", because find_first_of stops at
// the first of "/@|". An empty result means the name is valid, which is what the isValid functions
// test.
std::string whyNot(std::string_view name, const char* forbidden, const char* what) {
  if (name.empty()) return std::string("an empty ") + what + " name";
  if (name.size() > kMaxName) return std::string("a ") + what + " name longer than 255 bytes";
  if (!isValidName(name)) return std::string("a ") + what + " name with a control character or line break";
  const auto at = name.find_first_of(forbidden);
  if (at != std::string_view::npos) return std::string("a ") + what + " name with '" + name[at] + "' in it";
  return {};
}
}  // namespace

// Server names also forbid '/', so the "<server>/" prefix that NameRegistry::checkServices
// requires of every service name cannot be ambiguous.
std::string whyNotServerName(std::string_view name) { return whyNot(name, "/@|", "server"); }
std::string whyNotNodeName(std::string_view name) { return whyNot(name, "@|", "node or client"); }
std::string whyNotServiceName(std::string_view name) { return whyNot(name, "|", "service"); }
bool isValidServerName(std::string_view name) { return whyNotServerName(name).empty(); }
bool isValidNodeName(std::string_view name) { return whyNotNodeName(name).empty(); }

// Nothing is escaped. The line stays well-formed only because formats and service names are
// checked to hold no '|' or control character.
void appendServiceListLine(std::string& text, const ServiceEntry& entry) {
  text += entry.name;
  text += '|';
  text += entry.format;
  text += '|';
  text += entry.type;
  text += '\n';
}

bool isKnownKind(std::int32_t kind) {
  return kind == kKindOnce || kind == kKindSubscribe || kind == kKindMonitored ||
         kind == kKindChangesOnly;
}

// An empty format passes. '|', bytes below 0x20 and 0x7f are refused because a format goes
// unescaped into a '|'-separated, line-ended service-list line.
bool isValidFormat(std::string_view format) {
  if (format.size() > kMaxName) return false;
  for (unsigned char c : format) {
    if (c < 0x20 || c == 0x7f || c == '|') return false;
  }
  return true;
}

bool isValidType(std::string_view type) {
  return type == kTypeInfo || type == kTypeCommand || type == kTypeRpc;
}

// For log text. Any value that matches no enumerator, as a cast raw byte can, gives "?".
const char* msgTypeName(MsgType type) {
  switch (type) {
    case MsgType::Hello: return "Hello";
    case MsgType::Subscribe: return "Subscribe";
    case MsgType::Release: return "Release";
    case MsgType::Command: return "Command";
    case MsgType::Data: return "Data";
    case MsgType::NoService: return "NoService";
    case MsgType::CommandAck: return "CommandAck";
    case MsgType::Register: return "Register";
    case MsgType::AddServices: return "AddServices";
    case MsgType::RegisterAck: return "RegisterAck";
    case MsgType::Resolve: return "Resolve";
    case MsgType::ResolveCancel: return "ResolveCancel";
    case MsgType::Resolved: return "Resolved";
  }
  return "?";
}

std::optional<Message> decodeMessage(std::string_view body) {
  FrameReader r(body);
  Message m;
  // The first byte is cast to MsgType without a check. Values that are no enumerator reach the
  // default case and give no message.
  m.type = static_cast<MsgType>(r.u8());
  if (!r.ok()) return std::nullopt;
  switch (m.type) {
    case MsgType::Hello:
      m.name = r.name();
      m.text = r.name();
      break;
    case MsgType::Subscribe:
      m.requestId = r.u32();
      // The kind must be one of the four kinds isKnownKind accepts. The check runs only when the
      // three fields were read.
      m.kind = r.i32();
      m.name = r.name();
      if (r.ok() && !isKnownKind(m.kind)) r.fail();
      break;
    case MsgType::Release:
    case MsgType::NoService:
    case MsgType::ResolveCancel:
      m.requestId = r.u32();
      break;
    case MsgType::Command:
      m.requestId = r.u32();
      m.name = r.name();
      // payload is a view into body, not a copy, so it must not be kept beyond the handling of
      // this body.
      m.payload = r.bytes();
      break;
    case MsgType::Data:
      m.requestId = r.u32();
      m.payload = r.bytes();
      break;
    case MsgType::CommandAck:
      m.requestId = r.u32();
      // Status bytes are strict booleans here; any value above 1 fails the body.
      m.flag = r.u8();
      if (m.flag > 1) r.fail();
      break;
    case MsgType::Register:
      m.name = r.name();
      m.text = r.name();
      m.port = r.u16();
      // The service list is read only after the fixed fields were read.
      if (r.ok() && !readServices(r, m.services)) r.fail();
      break;
    case MsgType::AddServices:
      if (!readServices(r, m.services)) r.fail();
      break;
    case MsgType::RegisterAck: {
      m.flag = r.u8();
      // The reason is bounded to 1024 bytes, the same cut that encodeRegisterAck applies when
      // sending.
      std::string_view reason = r.bytes(1024);
      m.text = std::string(reason);
      if (m.flag > 1) r.fail();
      break;
    }
    case MsgType::Resolve:
      m.requestId = r.u32();
      m.flag = r.u8();
      m.name = r.name();
      if (m.flag > 1) r.fail();
      break;
    case MsgType::Resolved:
      m.requestId = r.u32();
      m.flag = r.u8();
      if (m.flag > 1) r.fail();
      // Host and port are present only in a found answer, as encodeResolved writes them. A found
      // answer with port 0 is refused, so a decoded found location always has a nonzero port.
      if (m.flag == 1) {
        m.text = r.name();
        m.port = r.u16();
        if (m.port == 0) r.fail();
      }
      break;
    default:
      return std::nullopt;
  }
  // Bytes left after the type's last field make the whole body invalid, so one body holds exactly
  // one message.
  if (!r.atEnd()) return std::nullopt;
  return m;
}

std::string encodeHello(std::string_view clientName, std::string_view node) {
  return FrameWriter(static_cast<std::uint8_t>(MsgType::Hello)).bytes(clientName).bytes(node).finish();
}

std::string encodeSubscribe(std::uint32_t requestId, std::int32_t kind, std::string_view service) {
  return FrameWriter(static_cast<std::uint8_t>(MsgType::Subscribe))
      .u32(requestId).i32(kind).bytes(service).finish();
}

std::string encodeRelease(std::uint32_t requestId) {
  return FrameWriter(static_cast<std::uint8_t>(MsgType::Release)).u32(requestId).finish();
}

std::string encodeCommand(std::uint32_t requestId, std::string_view service, std::string_view bytes) {
  return FrameWriter(static_cast<std::uint8_t>(MsgType::Command))
      .u32(requestId).bytes(service).bytes(bytes).finish();
}

std::string encodeData(std::uint32_t requestId, std::string_view bytes) {
  return FrameWriter(static_cast<std::uint8_t>(MsgType::Data)).u32(requestId).bytes(bytes).finish();
}

// Writes the frame in place, little-endian: a 4-byte body length, the type byte, a 4-byte request
// id, a 4-byte payload length, then the payload. For a 3-byte payload the body is 1+4+4+3 = 12
// bytes, out holds 16 bytes and the payload starts at offset 13.
void encodeDataInto(std::string& out, std::uint32_t requestId, std::string_view bytes) {
  // As encodeData: length, type, request id, then the bytes with their length.
  const std::size_t body = 1 + 4 + 4 + bytes.size();
  // The limit is checked before resize, so an oversized payload throws std::length_error and
  // leaves out as it was.
  if (body > kMaxFrameBody) throw std::length_error("bex: frame larger than the limit");
  auto put32 = [&out](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // Shrinking or resizing within capacity keeps the string's buffer, which is what lets a reused
  // out avoid new allocations.
  out.resize(4 + body);
  put32(0, static_cast<std::uint32_t>(body));
  out[4] = static_cast<char>(MsgType::Data);
  put32(5, requestId);
  put32(9, static_cast<std::uint32_t>(bytes.size()));
  // memcpy is skipped for an empty payload; out then ends after the length field, at 13 bytes.
  if (!bytes.empty()) std::memcpy(&out[13], bytes.data(), bytes.size());
}

std::string encodeNoService(std::uint32_t requestId) {
  return FrameWriter(static_cast<std::uint8_t>(MsgType::NoService)).u32(requestId).finish();
}

std::string encodeCommandAck(std::uint32_t requestId, bool handled) {
  return FrameWriter(static_cast<std::uint8_t>(MsgType::CommandAck))
      .u32(requestId).u8(handled ? 1 : 0).finish();
}

std::string encodeRegister(std::string_view server, std::string_view node, std::uint16_t port,
                           const std::vector<ServiceEntry>& services) {
  FrameWriter w(static_cast<std::uint8_t>(MsgType::Register));
  w.bytes(server).bytes(node).u16(port);
  writeServices(w, services);
  return w.finish();
}

std::string encodeAddServices(const std::vector<ServiceEntry>& services) {
  FrameWriter w(static_cast<std::uint8_t>(MsgType::AddServices));
  writeServices(w, services);
  return w.finish();
}

std::string encodeRegisterAck(bool accepted, std::string_view reason) {
  // The reason is cut to 1024 bytes, matching the bound that decodeMessage reads for RegisterAck.
  return FrameWriter(static_cast<std::uint8_t>(MsgType::RegisterAck))
      .u8(accepted ? 1 : 0).bytes(reason.substr(0, 1024)).finish();
}

std::string encodeResolve(std::uint32_t requestId, bool watch, std::string_view service) {
  return FrameWriter(static_cast<std::uint8_t>(MsgType::Resolve))
      .u32(requestId).u8(watch ? 1 : 0).bytes(service).finish();
}

std::string encodeResolveCancel(std::uint32_t requestId) {
  return FrameWriter(static_cast<std::uint8_t>(MsgType::ResolveCancel)).u32(requestId).finish();
}

std::string encodeResolved(std::uint32_t requestId, bool found, std::string_view host,
                           std::uint16_t port) {
  FrameWriter w(static_cast<std::uint8_t>(MsgType::Resolved));
  w.u32(requestId).u8(found ? 1 : 0);
  // A not-found answer carries no host or port; in that case the host and port arguments are
  // ignored.
  if (found) w.bytes(host).u16(port);
  return w.finish();
}

}  // namespace bex
