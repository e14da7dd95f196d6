#pragma once
// Internal: where the factory connects and with which credentials, from ZOR_BROKER and the other
// ZOR_* environment variables. Secrets live only here and in libmosquitto; describe() never shows them.
#include <cstddef>
#include <string>
#include <vector>

struct ZorBrokerSettings {
  enum class Kind { Mqtt, Inproc };
  // Auto: MQTT 5, falling back to 3.1.1 when the broker refuses 5.
  enum class Protocol { Auto, V5, V311 };
  // One broker of a list: the nodes of one cluster, tried in turn.
  struct Node {
    std::string host;
    int port;
    Protocol protocol;
    // "mqtt://host:port", with "?protocol=..." when forced.
    std::string describe(bool tls) const;
  };
  Kind kind = Kind::Mqtt;
  // The first node's, for a single broker.
  std::string host = "127.0.0.1";
  int port = 1883;
  std::vector<Node> nodes;  // Mqtt: at least one
  std::string inprocBus;  // the NAME of "inproc:NAME"; "" for the default bus
  bool tls = false;
  std::string username;
  std::string password;
  bool hasPassword = false;
  std::string tlsCaFile, tlsCaPath, tlsCertFile, tlsKeyFile;
  // ZOR_KEEPALIVE: a broker that has said nothing for 1.5 times this long counts as lost.
  int keepAliveSeconds = 5;
  // ZOR_MAX_MESSAGE_BYTES: a received message over this size is dropped unread.
  size_t maxMessageBytes = 1024 * 1024;
  // ZOR_DELIVERY_QUEUE_BYTES: received messages waiting for the listeners hold at most this much,
  // beside the latest message of each publication (older ones of a publication are skipped).
  size_t deliveryQueueBytes = 16 * 1024 * 1024;
  // ZOR_REFETCH: a subscribed publication that has brought nothing for this long has its retained
  // message fetched again (a cluster may lose a delivery); 0: never.
  int refetchSeconds = 10;

  // Parses `broker` (null or empty: the default "mqtt://127.0.0.1:1883"; a comma-separated list of
  // addresses for the nodes of a cluster, all mqtt:// or all mqtts://; "?protocol=5" or
  // "?protocol=3.1.1" after an address forces that MQTT version) and reads the credential and TLS
  // variables. Throws ZorException for a malformed address, a bad number, or an unreadable password or
  // TLS file (naming the file and the reason, never its contents).
  static ZorBrokerSettings fromEnvironment(const char* broker);

  // "mqtt://host:port" (comma-separated for a list), "mqtts://host:port" or "inproc:NAME"; no
  // credentials.
  std::string describe() const;
};
