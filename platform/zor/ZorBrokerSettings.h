#pragma once
// Internal: where the factory connects and with which credentials, from ZOR_BROKER and the other
// ZOR_* environment variables. Secrets live only here and in libmosquitto; describe() never shows them.
#include <string>

struct ZorBrokerSettings {
  enum class Kind { Mqtt, Inproc };
  Kind kind = Kind::Mqtt;
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string inprocBus;  // the NAME of "inproc:NAME"; "" for the default bus
  bool tls = false;
  std::string username;
  std::string password;
  bool hasPassword = false;
  std::string tlsCaFile, tlsCaPath, tlsCertFile, tlsKeyFile;

  // Parses `broker` (null or empty: the default "mqtt://127.0.0.1:1883") and reads the credential and
  // TLS variables. Throws ZorException for a malformed address or an unreadable password file.
  static ZorBrokerSettings fromEnvironment(const char* broker);

  // "mqtt://host:port", "mqtts://host:port" or "inproc:NAME"; no credentials.
  std::string describe() const;
};
