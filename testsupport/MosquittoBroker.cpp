/*
 * Runs a mosquitto broker out of a private temporary folder. The folder holds its generated
 * configuration, its password, access-list and certificate files, and its log. The broker runs as
 * a ChildProcess, and start counts it as up once a TCP connect to its port succeeds.
 * requireLogin(s), useAcl and useTls only set flags and write files. writeConfig reads those flags
 * only when start picks a port, so they take effect only if called before the first start. Later
 * starts reuse both the port and the configuration.
 */
#include "testsupport/MosquittoBroker.h"
#include "testsupport/FreePort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"

namespace {
const char* const brokerProgram = "/usr/sbin/mosquitto";

// True only when a TCP connect to the loopback port succeeds, that is, once the broker listens
// there. The socket is closed at once either way.
bool accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}
}  // namespace

MosquittoBroker::MosquittoBroker() {
  // mkdtemp fills in the XXXXXX in place. If it fails, dir_ stays empty and start returns false.
  char tmpl[] = "/tmp/zor-broker-XXXXXX";
  if (mkdtemp(tmpl)) dir_ = tmpl;
}

// The broker is stopped before its files are removed. Only the names this class writes are
// deleted, so rmdir succeeds only if nothing else was left in the folder.
MosquittoBroker::~MosquittoBroker() {
  stop();
  if (!dir_.empty()) {
    std::remove((dir_ + "/mosquitto.conf").c_str());
    std::remove((dir_ + "/mosquitto.log").c_str());
    for (const char* f : {"/passwords", "/acl", "/ca.crt", "/ca.key", "/ca.srl", "/server.crt", "/server.key", "/server.csr",
                          "/san.cnf"}) {
      std::remove((dir_ + f).c_str());
    }
    rmdir(dir_.c_str());
  }
}

void MosquittoBroker::writeConfig() {
  std::ofstream c(dir_ + "/mosquitto.conf");
  // Each flag adds its own lines: login_ switches from anonymous access to the password file, tls_
  // adds the certificate paths, and acl_ adds the access list. The log goes to stderr, which
  // launch sends to mosquitto.log.
  c << "listener " << port_ << " 127.0.0.1\n"
    << (login_ ? "allow_anonymous false\npassword_file " + dir_ + "/passwords\n" : std::string("allow_anonymous true\n"))
    << "persistence false\n"
    // mosquitto drops QoS 1 messages past these limits (1,000 queued by default).
    << "max_queued_messages 1000000\n"
    << "max_queued_bytes 0\n"
    << "max_inflight_messages 0\n"
    << "set_tcp_nodelay true\n"
    << (tls_ ? "cafile " + dir_ + "/ca.crt\ncertfile " + dir_ + "/server.crt\nkeyfile " + dir_ + "/server.key\n"
             : std::string())
    << (acl_ ? "acl_file " + dir_ + "/acl\n" : std::string())
    << "log_dest stderr\n"
    << "log_type error\nlog_type warning\nlog_type notice\n";
}

bool MosquittoBroker::requireLogin(const std::string& user, const std::string& password) {
  return requireLogins({{user, password}});
}

std::string MosquittoBroker::guideAccessList() {
  std::ifstream in(ZOR_BROKER_ACL_EXAMPLE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void MosquittoBroker::useAcl(const std::string& aclText) {
  std::ofstream(dir_ + "/acl") << aclText;
  // Mode 0644 lets a broker that dropped root privileges still read the list.
  chmod((dir_ + "/acl").c_str(), 0644);
  acl_ = true;
}

bool MosquittoBroker::requireLogins(const std::map<std::string, std::string>& users) {
  const std::string file = dir_ + "/passwords";
  {
    // The inner scope closes and flushes the file before chmod and mosquitto_passwd touch it.
    std::ofstream f(file);
    // Plain "user:password" lines; mosquitto_passwd -U rewrites them hashed, in place.
    for (const auto& [user, password] : users) f << user << ':' << password << '\n';
  }
  // A broker started as root drops to its own user before it reads this file.
  chmod(dir_.c_str(), 0711);
  chmod(file.c_str(), 0644);
  testsupport::ChildOptions options;
  options.out = options.err = testsupport::Stream::passed();
  testsupport::ChildProcess hash("/usr/bin/mosquitto_passwd", {"-U", file}, options);
  // finish returns 0 only for a clean exit within 30 s, since a timeout gives -1 and a signal
  // gives 128 + its number. Any other outcome leaves anonymous access in the configuration.
  login_ = hash.finish(std::chrono::seconds(30)) == 0;
  return login_;
}

namespace {
// args[0] is the program and the rest are its arguments. Success means exit code 0 within 60 s.
bool run(std::vector<std::string> args) {
  testsupport::ChildOptions options;
  options.out = options.err = testsupport::Stream::discarded();
  testsupport::ChildProcess program(args[0], std::vector<std::string>(args.begin() + 1, args.end()), options);
  return program.finish(std::chrono::seconds(60)) == 0;
}
}  // namespace

bool MosquittoBroker::useTls() {
  const std::string ssl = "/usr/bin/openssl";
  if (access(ssl.c_str(), X_OK) != 0) return false;
  const std::string d = dir_ + "/";
  std::ofstream(d + "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
  // The steps are a self-signed P-256 authority valid two days, then a server key and request,
  // then the request signed by that authority. -CAcreateserial writes ca.srl, and && stops at the
  // first failing step.
  const bool ok =
      run({ssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           d + "ca.key", "-out", d + "ca.crt", "-days", "2", "-subj", "/CN=zor test authority"}) &&
      run({ssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"}) &&
      run({ssl, "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.crt", "-CAkey", d + "ca.key",
           "-CAcreateserial", "-out", d + "server.crt", "-days", "2", "-extfile", d + "san.cnf"});
  if (!ok) return false;
  // A broker started as root drops to its own user before it reads these throwaway test files.
  chmod(dir_.c_str(), 0711);
  chmod((d + "server.key").c_str(), 0644);
  tls_ = true;
  return true;
}

bool MosquittoBroker::start(int timeoutMs) {
  if (process_) return true;
  if (dir_.empty()) return false;
  if (port_ != 0) return launch(timeoutMs);
  // A port that was free when chosen can be taken before the broker binds it, which makes the
  // broker exit and launch fail. Each attempt then takes a new port and rewrites the
  // configuration. A port of 0 still uses up one of the five attempts.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = testsupport::freeLoopbackPort();
    if (port_ == 0) continue;
    writeConfig();
    if (launch(timeoutMs)) return true;
  }
  return false;
}

bool MosquittoBroker::launch(int timeoutMs) {
  const std::string conf = dir_ + "/mosquitto.conf";
  const std::string logFile = dir_ + "/mosquitto.log";
  testsupport::ChildOptions options;
  // Both streams append to one file, so the log keeps earlier runs across restarts.
  options.out = options.err = testsupport::Stream::toFile(logFile, true);
  // The destructor of the ChildProcess then sends SIGTERM first rather than SIGKILL.
  options.stopSignal = SIGTERM;
  process_ = std::make_unique<testsupport::ChildProcess>(brokerProgram, std::vector<std::string>{"-c", conf}, options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_->running()) {  // ended: the port was taken, or a bad config
      process_.reset();
      return false;
    }
    if (accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the port, bounded by the deadline
  }
  // On a timeout the broker is stopped, with SIGKILL after the default 5000 ms, and process_ is
  // cleared.
  stop();
  return false;
}

void MosquittoBroker::freeze() {
  if (!process_) return;
  process_->signal(SIGSTOP);
  frozen_ = true;
}

void MosquittoBroker::thaw() {
  // frozen_ ensures SIGCONT is sent only after a freeze.
  if (!process_ || !frozen_) return;
  process_->signal(SIGCONT);
  frozen_ = false;
}

void MosquittoBroker::stop(int timeoutMs) {
  if (!process_) return;
  // A stopped process is continued first so it can act on SIGTERM within the grace, instead of
  // simply waiting it out until SIGKILL.
  thaw();
  process_->stop(SIGTERM, std::chrono::milliseconds(timeoutMs));
  process_.reset();
}

void MosquittoBroker::kill() {
  if (!process_) return;
  // SIGKILL ends even a stopped process, so no SIGCONT is needed.
  frozen_ = false;
  process_->stop(SIGKILL, std::chrono::milliseconds(5000));
  process_.reset();
}

std::string MosquittoBroker::log() const {
  // A missing log file reads as an empty string.
  std::ifstream in(dir_ + "/mosquitto.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
