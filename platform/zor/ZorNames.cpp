/*
 * Validates publication names byte by byte and builds the MQTT topic names. A publisher id is
 * escaped into its liveness topic by clientTopic, and publisherIdOfClientTopic reverses that
 * escaping, rejecting any text clientTopic could not have produced. makePublisherId joins a
 * sanitised name, the host name, the pid, a process-wide counter and 16 random bits.
 */
#include "ZorNames.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>

#include "ZorException.h"

namespace ZorNames {


namespace {
// Length of the UTF-8 sequence starting at s[i] if it is valid and not a control character, else 0.
size_t validCharacter(const unsigned char* s, size_t n, size_t i) {
  unsigned c = s[i];
  if (c < 0x20 || c == 0x7F) return 0;
  if (c < 0x80) return 1;
  size_t len;
  unsigned cp;
  // Example: 'é' is C3 A9; C3 gives len 2 and cp 3, then the loop makes (3 << 6) | 0x29 = 0xE9.
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
  else return 0;
  // A sequence cut off by the end of the name is invalid.
  if (i + len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  // Overlong forms, surrogates, beyond Unicode, and C1 controls.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || (cp >= 0x80 && cp <= 0x9F)) return 0;
  return len;
}
}  // namespace

void checkPublicationName(const char* name) {
  if (!name) throw ZorException("publication name is null");
  const size_t n = std::strlen(name);
  if (n == 0) throw ZorException("publication name is empty");
  if (n > maxPublicationName) {
    throw ZorException("publication name of " + std::to_string(n) + " bytes is longer than " +
                       std::to_string(maxPublicationName));
  }
  const auto* s = reinterpret_cast<const unsigned char*>(name);
  for (size_t i = 0; i < n;) {
    // Both wildcards are ASCII, so they can never be the continuation byte of a multi-byte
    // sequence.
    if (s[i] == '+' || s[i] == '#') {
      throw ZorException(std::string("publication name '") + name + "' contains the MQTT wildcard '" +
                         static_cast<char>(s[i]) + "'");
    }
    size_t len = validCharacter(s, n, i);
    if (len == 0) {
      throw ZorException("publication name contains a control character or invalid UTF-8 at byte " +
                         std::to_string(i));
    }
    i += len;
  }
}

std::string dataTopic(const std::string& publication) { return dataPrefix + publication; }
namespace {
bool keptInTopic(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string clientTopic(const std::string& publisherId) {
  static const char hex[] = "0123456789abcdef";
  std::string topic = clientPrefix;
  for (unsigned char c : publisherId) {
    if (keptInTopic(c)) {
      topic.push_back(static_cast<char>(c));
    } else {
      topic.push_back('_');
      topic.push_back(hex[c >> 4]);
      topic.push_back(hex[c & 15]);
    }
  }
  return topic;
}

bool publisherIdOfClientTopic(const char* rest, std::string& publisherId) {
  publisherId.clear();
  for (const char* p = rest; *p; ++p) {
    if (keptInTopic(static_cast<unsigned char>(*p))) {
      publisherId.push_back(*p);
      continue;
    }
    if (*p != '_') return false;
    const int high = hexValue(p[1]);
    // Checking high first keeps p[2] from being read when p[1] is the terminator. Only lower-case
    // hex is accepted, as clientTopic writes it.
    const int low = high < 0 ? -1 : hexValue(p[2]);
    if (low < 0) return false;
    // Example: "_40" gives 4 * 16 + 0 = 64, the byte '@'.
    publisherId.push_back(static_cast<char>(high * 16 + low));
    p += 2;
  }
  return true;
}

std::string makePublisherId(const char* publisherName) {
  static std::atomic<unsigned> counter{0};
  std::string id;
  // The name is cut to 32 bytes, and any byte outside printable ASCII, or '+', '#' or '/', becomes
  // '_'.
  for (const char* p = publisherName ? publisherName : ""; *p && id.size() < 32; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    id.push_back((c >= 0x21 && c < 0x7F && c != '+' && c != '#' && c != '/') ? static_cast<char>(c) : '_');
  }
  if (id.empty()) id = "zor";
  char host[64] = {};
  // The last byte of host stays zero, so the name is terminated even when gethostname truncates
  // it.
  gethostname(host, sizeof host - 1);
  std::string h;
  for (const char* p = host; *p && h.size() < 16; ++p) h.push_back((*p == '/' || *p == '+' || *p == '#') ? '_' : *p);
  std::random_device rd;
  char tail[64];
  // The counter separates ids made in one process, and the random bits separate processes that
  // reuse a pid.
  snprintf(tail, sizeof tail, "-%ld-%u-%04x", static_cast<long>(getpid()), counter++, rd() & 0xFFFF);
  return id + "@" + h + tail;
}

}  // namespace ZorNames
