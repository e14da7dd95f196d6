#include "ZorBrokerSettings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ZorException.h"

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int parsePort(const std::string& text, const std::string& broker) {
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
  if (stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO))) {
    fprintf(stderr, "zor: warning: password file %s is readable by others than its owner\n", path.c_str());
  }
  std::ifstream in(path);
  if (!in) throw ZorException("cannot read the password file named by ZOR_PASSWORD_FILE");
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
}  // namespace

ZorBrokerSettings ZorBrokerSettings::fromEnvironment(const char* brokerText) {
  ZorBrokerSettings s;
  std::string broker = brokerText && *brokerText ? brokerText : "mqtt://127.0.0.1:1883";
  std::string rest;
  if (broker.rfind("inproc:", 0) == 0) {
    s.kind = Kind::Inproc;
    s.inprocBus = broker.substr(7);
    return s;
  }
  // Checked before anything quotes the address: credentials in it would show on command lines and
  // in logs, and no error message may repeat them.
  if (broker.find('@') != std::string::npos) {
    throw ZorException("broker address must not carry credentials; use ZOR_USERNAME and ZOR_PASSWORD_FILE");
  }
  if (broker.rfind("mqtt://", 0) == 0) {
    rest = broker.substr(7);
  } else if (broker.rfind("mqtts://", 0) == 0) {
    rest = broker.substr(8);
    s.tls = true;
    s.port = 8883;
  } else {
    throw ZorException("broker address '" + broker + "' is neither mqtt://host:port, mqtts://host:port nor inproc:");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string portText;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) throw ZorException("bad IPv6 address in broker address '" + broker + "'");
    s.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') throw ZorException("bad broker address '" + broker + "'");
      portText = rest.substr(close + 2);
      s.port = parsePort(portText, broker);
    }
  } else {
    size_t colon = rest.rfind(':');
    s.host = rest.substr(0, colon);
    if (colon != std::string::npos) s.port = parsePort(rest.substr(colon + 1), broker);
  }
  if (s.host.empty() || s.host.find_first_of("/ \t") != std::string::npos) {
    throw ZorException("bad host in broker address '" + broker + "'");
  }

  s.username = env("ZOR_USERNAME");
  const std::string passwordFile = env("ZOR_PASSWORD_FILE");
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
  return s;
}

std::string ZorBrokerSettings::describe() const {
  if (kind == Kind::Inproc) return "inproc:" + inprocBus;
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
