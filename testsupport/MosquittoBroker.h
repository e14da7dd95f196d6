#pragma once
// A real mosquitto broker for tests and benchmarks: started on a free 127.0.0.1 port with a generated
// configuration (no persistence, raised per-client queue limits so a slow subscriber loses nothing),
// stopped by its process id, and restartable on the same port.
#include <map>
#include <memory>
#include <string>

namespace testsupport {
class ChildProcess;
}

class MosquittoBroker {
 public:
  // The access list of the broker example (docs/examples/broker/zor.acl, which the deployment guide
  // shows; a test checks that): users "zorbridge" and "plant" each write their own publications
  // (scada/... and plant/...), every client its own marker.
  static std::string guideAccessList();

  MosquittoBroker();
  // Stops the broker if it runs and removes its files.
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Before the first start: accept only this user and password (no anonymous clients). The password
  // file is hashed by mosquitto_passwd, which reads it from the file, not from its command line.
  bool requireLogin(const std::string& user, const std::string& password);
  // The same for several users at once (user -> password).
  bool requireLogins(const std::map<std::string, std::string>& users);
  // Before the first start: this mosquitto access control list (the text of an acl_file).
  void useAcl(const std::string& aclText);

  // Before the first start: serve TLS only, with a certificate for 127.0.0.1 made by `openssl` and signed
  // by a fresh test authority; caFile() is then that authority's certificate. False when openssl is
  // missing or fails.
  bool useTls();
  std::string caFile() const { return dir_ + "/ca.crt"; }

  // Starts the broker and waits (at most timeoutMs) until it accepts connections. The first start picks
  // the port; later starts reuse it.
  bool start(int timeoutMs = 10000);
  // SIGTERM, then SIGKILL if it has not ended within timeoutMs; waits for the process.
  void stop(int timeoutMs = 5000);
  // SIGKILL: the broker ends at once, with no last wills sent and nothing acknowledged after.
  void kill();
  bool running() const { return process_ != nullptr; }
  // SIGSTOP and SIGCONT: a broker that hangs (or a network that drops everything) and comes back. A
  // frozen broker is woken before it is stopped.
  void freeze();
  void thaw();

  int port() const { return port_; }
  std::string url() const { return (tls_ ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") + std::to_string(port_); }
  // The broker's own log, for a failing test's output.
  std::string log() const;

 private:
  bool launch(int timeoutMs);
  void writeConfig();

  std::string dir_;
  bool login_ = false;
  bool tls_ = false;
  bool acl_ = false;
  bool frozen_ = false;
  int port_ = 0;
  std::unique_ptr<testsupport::ChildProcess> process_;
};
