/*
 * Turns the broker address text and the ZOR_* environment variables into a ZorBrokerSettings,
 * throwing ZorException on any malformed or unusable value. fromEnvironment reads the delivery
 * queue size, splits the comma list and hands each address to parseNode, which uses parsePort. It
 * then reads the credentials, with readSecretFile for a password file, checks the TLS files with
 * checkReadable, and reads the bounded numbers through numberVariable. describe rebuilds address
 * text from the parsed nodes, without username or password.
 */
#include "ZorBrokerSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ZorException.h"
#include "ZorLog.h"

namespace {
// Unset and empty both give "", so callers cannot tell them apart; fromEnvironment calls getenv
// directly where that difference matters.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int parsePort(const std::string& text, const std::string& broker) {
  // At most five digits keeps the sum well inside int before the range check; e.g. "99999" is
  // refused as above 65535, "0" as below 1, and "+80" at the sign.
  if (text.empty() || text.size() > 5) throw ZorException("bad port in broker address '" + broker + "'");
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw ZorException("bad port in broker address '" + broker + "'");
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) throw ZorException("port out of range in broker address '" + broker + "'");
  return port;
}

// The first line of the file, without its line end. The file's text is never shown.
std::string readSecretFile(const std::string& path) {
  struct stat st{};
  // Only a warning: the file is still read. A failing stat is left to the open below to report.
  if (stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO))) {
    ZorLog::line("password-file", "warning: password file " + path + " is readable by others than its owner");
  }
  std::ifstream in(path);
  if (!in) {
    throw ZorException("cannot read the password file named by ZOR_PASSWORD_FILE: " + path + ": " +
                       std::strerror(errno));
  }
  std::string line;
  // Only the first line is the password; an empty file gives an empty password, because getline at
  // end of file sets failbit, not badbit.
  std::getline(in, line);
  if (in.bad()) {
    throw ZorException("cannot read the password file named by ZOR_PASSWORD_FILE: " + path + ": " +
                       std::strerror(errno));
  }
  // A file with CRLF line ends would otherwise leave a carriage return at the end of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A whole decimal number of `min`..`max` from the variable `name`, or `fallback` when it is unset or empty.
long long numberVariable(const char* name, long long min, long long max, long long fallback) {
  const std::string text = env(name);
  if (text.empty()) return fallback;
  long long value = 0;
  // Eighteen digits stay below the long long maximum, so the sum cannot overflow; longer text is
  // refused even with leading zeros. After a non-digit, value stops growing and only the loop runs
  // on, e.g. "64k" is refused.
  bool ok = text.size() <= 18;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    if (ok) value = value * 10 + (c - '0');
  }
  if (!ok || value < min || value > max) {
    throw ZorException(std::string(name) + " '" + text + "' is not a whole number from " + std::to_string(min) +
                       " to " + std::to_string(max));
  }
  return value;
}

// A TLS file or folder that libmosquitto would refuse with no more than "invalid arguments".
void checkReadable(const char* variable, const std::string& path, bool folder) {
  // An unset variable is skipped; fromEnvironment has already given tlsCaPath its default when TLS
  // is on.
  if (path.empty()) return;
  struct stat st{};
  int error = 0;
  if (stat(path.c_str(), &st) != 0) {
    error = errno;
  } else if (folder != S_ISDIR(st.st_mode)) {
    // A folder where a file is wanted, or the reverse, is reported with the strerror text for
    // EISDIR or ENOTDIR.
    error = folder ? ENOTDIR : EISDIR;
  } else if (access(path.c_str(), folder ? (R_OK | X_OK) : R_OK) != 0) {
    error = errno;
  }
  if (error != 0) {
    throw ZorException(std::string("cannot use ") + path + " (" + variable + "): " + std::strerror(error));
  }
}

// One address of the list; `broker` is the whole text, for messages.
ZorBrokerSettings::Node parseNode(std::string address, const std::string& broker, bool& tls) {
  ZorBrokerSettings::Node node{"", 1883, ZorBrokerSettings::Protocol::Auto};
  std::string rest;
  if (address.rfind("mqtt://", 0) == 0) {
    rest = address.substr(7);
  } else if (address.rfind("mqtts://", 0) == 0) {
    rest = address.substr(8);
    // `tls` is only ever set here, never cleared; the caller starts each address with false.
    tls = true;
    node.port = 8883;
  } else {
    throw ZorException("broker address '" + address +
                       "' is neither mqtt://host:port, mqtts://host:port nor inproc:");
  }
  const size_t query = rest.find('?');
  if (query != std::string::npos) {
    const std::string option = rest.substr(query + 1);
    rest.erase(query);
    // The whole text after '?' must match exactly, so "protocol=5&x" is refused.
    if (option == "protocol=5") {
      node.protocol = ZorBrokerSettings::Protocol::V5;
    } else if (option == "protocol=3.1.1") {
      node.protocol = ZorBrokerSettings::Protocol::V311;
    } else {
      throw ZorException("broker address '" + address + "': unknown option '" + option +
                         "' (protocol=5 or protocol=3.1.1)");
    }
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // Bracketed IPv6: the host lies between the brackets and only ":port" may follow, e.g.
  // "[::1]:1884" gives host ::1 and port 1884, while "[::1]" keeps the default port.
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) throw ZorException("bad IPv6 address in broker address '" + broker + "'");
    node.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') throw ZorException("bad broker address '" + broker + "'");
      node.port = parsePort(rest.substr(close + 2), broker);
    }
  } else {
    // With no colon, npos makes substr take the whole rest as the host and keeps the default port;
    // "h:1884" gives host h and port 1884.
    size_t colon = rest.rfind(':');
    node.host = rest.substr(0, colon);
    if (colon != std::string::npos) node.port = parsePort(rest.substr(colon + 1), broker);
  }
  if (node.host.empty() || node.host.find_first_of("/ \t") != std::string::npos) {
    throw ZorException("bad host in broker address '" + broker + "'");
  }
  return node;
}
}  // namespace

ZorBrokerSettings ZorBrokerSettings::fromEnvironment(const char* brokerText) {
  ZorBrokerSettings s;
  std::string broker = brokerText && *brokerText ? brokerText : "mqtt://127.0.0.1:1883";
  // Read before the inproc return, so it holds for both kinds: from 64 KiB to 1 TiB.
  s.deliveryQueueBytes = static_cast<size_t>(numberVariable("ZOR_DELIVERY_QUEUE_BYTES", 65536, 1LL << 40,
                                                             static_cast<long long>(s.deliveryQueueBytes)));
  if (broker.rfind("inproc:", 0) == 0) {
    s.kind = Kind::Inproc;
    // Everything after "inproc:" is the bus name; "inproc:" alone gives "", the default bus.
    s.inprocBus = broker.substr(7);
    return s;
  }
  // Checked before anything quotes the address: credentials in it would show on command lines and
  // in logs, and no error message may repeat them.
  if (broker.find('@') != std::string::npos) {
    throw ZorException("broker address must not carry credentials; use ZOR_USERNAME and ZOR_PASSWORD_FILE");
  }
  // Each comma-separated piece becomes one node. An empty piece, as from a trailing comma, fails
  // in parseNode for lacking a scheme. The first node also fills the single-broker host, port and
  // tls fields.
  bool first = true;
  size_t from = 0;
  for (;;) {
    const size_t comma = broker.find(',', from);
    const std::string one = broker.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    bool tls = false;
    Node node = parseNode(one, broker, tls);
    if (first) {
      s.tls = tls;
      s.host = node.host;
      s.port = node.port;
    } else if (tls != s.tls) {
      throw ZorException("broker list '" + broker + "' mixes mqtt:// and mqtts://");
    }
    first = false;
    s.nodes.push_back(std::move(node));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }

  s.username = env("ZOR_USERNAME");
  const std::string passwordFile = env("ZOR_PASSWORD_FILE");
  // A password file takes precedence over ZOR_PASSWORD. Testing getenv rather than env makes a set
  // but empty ZOR_PASSWORD count as a password.
  if (!passwordFile.empty()) {
    s.password = readSecretFile(passwordFile);
    s.hasPassword = true;
  } else if (std::getenv("ZOR_PASSWORD")) {
    s.password = env("ZOR_PASSWORD");
    s.hasPassword = true;
  }
  if (s.hasPassword && s.username.empty()) throw ZorException("a broker password needs ZOR_USERNAME as well");
  s.tlsCaFile = env("ZOR_TLS_CAFILE");
  s.tlsCaPath = env("ZOR_TLS_CAPATH");
  s.tlsCertFile = env("ZOR_TLS_CERTFILE");
  s.tlsKeyFile = env("ZOR_TLS_KEYFILE");
  if (!s.tlsCaFile.empty() || !s.tlsCaPath.empty() || !s.tlsCertFile.empty()) s.tls = true;
  if (s.tls && s.tlsCaFile.empty() && s.tlsCaPath.empty()) s.tlsCaPath = "/etc/ssl/certs";
  if (s.tlsCertFile.empty() != s.tlsKeyFile.empty()) {
    throw ZorException("ZOR_TLS_CERTFILE and ZOR_TLS_KEYFILE go together");
  }
  if (s.tls) {
    checkReadable("ZOR_TLS_CAFILE", s.tlsCaFile, false);
    // The message names the default when ZOR_TLS_CAPATH is unset, so a missing /etc/ssl/certs is
    // not blamed on a variable the user never set.
    checkReadable(std::getenv("ZOR_TLS_CAPATH") ? "ZOR_TLS_CAPATH" : "the default ZOR_TLS_CAPATH", s.tlsCaPath, true);
    checkReadable("ZOR_TLS_CERTFILE", s.tlsCertFile, false);
    checkReadable("ZOR_TLS_KEYFILE", s.tlsKeyFile, false);
  }
  // 65535 is the largest keep-alive that MQTT's 16-bit field can carry.
  s.keepAliveSeconds = static_cast<int>(numberVariable("ZOR_KEEPALIVE", 1, 65535, s.keepAliveSeconds));
  s.refetchSeconds = static_cast<int>(numberVariable("ZOR_REFETCH", 0, 86400, s.refetchSeconds));
  // MQTT's own limit on a packet is 256 MiB.
  s.maxMessageBytes = static_cast<size_t>(
      numberVariable("ZOR_MAX_MESSAGE_BYTES", 1024, 256LL * 1024 * 1024 - 1, static_cast<long long>(s.maxMessageBytes)));
  return s;
}

std::string ZorBrokerSettings::Node::describe(bool tls) const {
  const bool v6 = host.find(':') != std::string::npos;
  std::string text =
      std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  if (protocol == Protocol::V5) text += "?protocol=5";
  if (protocol == Protocol::V311) text += "?protocol=3.1.1";
  return text;
}

std::string ZorBrokerSettings::describe() const {
  if (kind == Kind::Inproc) return "inproc:" + inprocBus;
  // With no nodes, the single-broker host and port are described, as for a default-constructed
  // object.
  if (nodes.empty()) return Node{host, port, Protocol::Auto}.describe(tls);
  std::string text;
  for (const Node& n : nodes) text += (text.empty() ? "" : ",") + n.describe(tls);
  return text;
}
