/*
 * Explains a failed TLS connection by repeating it with the same settings. handshake builds a
 * client context from the configured CA, certificate and key files, connects with time-outs and
 * sorts the first failure into a readable text. diagnoseTls then appends the names of the files
 * used. When no handshake could be tried (no context, no SSL object, no TCP connection), handshake
 * returns an empty text, which diagnoseTls replaces with the generic message.
 */
#include "ZorTlsDiagnosis.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {
// Set as both receive and send time-out on each socket, so each blocking read or write of the
// connect and handshake is bounded.
constexpr int timeoutSeconds = 3;

std::string filesUsed(const ZorBrokerSettings& s) {
  // The CA file is named when set, otherwise the CA folder. For example, file a.pem and folder
  // certs with no certificate give "CA file a.pem, CA folder certs, no client certificate".
  std::string text = s.tlsCaFile.empty() ? "CA folder " + s.tlsCaPath : "CA file " + s.tlsCaFile;
  if (!s.tlsCaFile.empty() && !s.tlsCaPath.empty()) text += ", CA folder " + s.tlsCaPath;
  text += s.tlsCertFile.empty() ? ", no client certificate"
                                : ", client certificate " + s.tlsCertFile + ", key " + s.tlsKeyFile;
  return text;
}

int connectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries each resolved address in turn and stops at the first that connects; the result is -1
  // when none does.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    timeval limit{timeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// What the handshake says, or "" when it succeeds.
std::string handshake(const ZorBrokerSettings& s, const std::string& host, int port) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return "";
  const char* caFile = s.tlsCaFile.empty() ? nullptr : s.tlsCaFile.c_str();
  const char* caPath = s.tlsCaPath.empty() ? nullptr : s.tlsCaPath.c_str();
  // Cleared first, so that ERR_peek_last_error below reports this call's failure and not an older
  // error left in the thread's queue.
  ERR_clear_error();
  if (SSL_CTX_load_verify_locations(ctx.get(), caFile, caPath) != 1) {
    return std::string("the trusted certificates cannot be loaded: ") + ERR_reason_error_string(ERR_peek_last_error());
  }
  if (!s.tlsCertFile.empty()) {
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), s.tlsCertFile.c_str()) != 1) {
      return std::string("the client certificate cannot be loaded: ") + ERR_reason_error_string(ERR_peek_last_error());
    }
    if (SSL_CTX_use_PrivateKey_file(ctx.get(), s.tlsKeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
      return std::string("the client key cannot be used: ") + ERR_reason_error_string(ERR_peek_last_error());
    }
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  if (!ssl) return "";
  in6_addr ip{};
  // An IP literal is checked against the certificate's IP entries; a name is checked against its
  // host names and is also sent as SNI.
  const bool literal = inet_pton(AF_INET, host.c_str(), &ip) == 1 || inet_pton(AF_INET6, host.c_str(), &ip) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  if (literal) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  }
  const int fd = connectTo(host, port);
  if (fd < 0) return "";
  SSL_set_fd(ssl.get(), fd);
  ERR_clear_error();
  const int rc = SSL_connect(ssl.get());
  std::string why;
  if (rc != 1) {
    // The verification result is checked first, so a certificate problem is reported by name
    // rather than as a generic handshake error.
    const long verify = SSL_get_verify_result(ssl.get());
    const unsigned long error = ERR_peek_last_error();
    if (verify != X509_V_OK) {
      why = std::string("the broker's certificate is not trusted: ") + X509_verify_cert_error_string(verify);
    } else if (error == 0 || ERR_GET_REASON(error) == SSL_R_WRONG_VERSION_NUMBER ||
               ERR_GET_REASON(error) == SSL_R_PACKET_LENGTH_TOO_LONG ||
               ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      // No queued error, or a record that does not parse as TLS, points to a peer that does not
      // speak TLS on this port.
      why = std::string("no TLS handshake on that port (") +
            (error ? ERR_reason_error_string(error) : "connection closed") + "); is it a plain MQTT port?";
    } else {
      const char* reason = ERR_reason_error_string(error);
      why = std::string("TLS handshake failed: ") + (reason ? reason : "unknown reason");
    }
  }
  SSL_shutdown(ssl.get());
  close(fd);
  // Leaves no errors queued on this thread for later OpenSSL calls.
  ERR_clear_error();
  return why;
}
}  // namespace

std::string diagnoseTls(const ZorBrokerSettings& settings, const std::string& host, int port) {
  std::string why = handshake(settings, host, port);
  // A handshake that succeeded, or could not be tried, still yields the generic text, followed by
  // the files.
  if (why.empty()) why = "A TLS error occurred.";
  return why + " (" + filesUsed(settings) + ")";
}
