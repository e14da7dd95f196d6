/*
 * Implements the shared test helpers. Recorder is reached by the library's C-style callback
 * through its tag. readOnce performs a single blocking read built on a Recorder. NameServerRunner
 * runs a name server on loopback, and the option builders put servers and clients on the same node
 * name.
 */
#include "bexTestSupport.h"

#include <stdexcept>

namespace bex::test {

std::string noLinkMarker() {
  std::string m = "Bex data Request Error";
  // Pads the 22-character text with NULs to 37 bytes, so the marker holds embedded NULs and must
  // be compared with its full length.
  m.resize(37, '\0');
  return m;
}

void Recorder::callback(std::intptr_t* tag, void* data, int* size) {
  // The tag is the Recorder's own address from tag(), so the Recorder must outlive every request
  // that carries it. *size bytes are copied under the lock before waiters are woken.
  auto* self = reinterpret_cast<Recorder*>(*tag);
  std::lock_guard<std::mutex> lock(self->mu_);
  self->deliveries_.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(*size));
  self->tags_.push_back(*tag);
  self->cv_.notify_all();
}

bool Recorder::waitForCount(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is checked before sleeping, so deliveries that already arrived count. False
  // means the count was still short at the limit.
  return cv_.wait_for(lock, limit, [&] { return deliveries_.size() >= n; });
}

bool Recorder::waitForLatest(const std::string& bytes, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return !deliveries_.empty() && deliveries_.back() == bytes; });
}

std::vector<std::string> Recorder::all() const {
  std::lock_guard<std::mutex> lock(mu_);
  return deliveries_;
}

std::size_t Recorder::count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return deliveries_.size();
}

std::string Recorder::latest() const {
  std::lock_guard<std::mutex> lock(mu_);
  return deliveries_.empty() ? std::string() : deliveries_.back();
}

std::vector<std::intptr_t> Recorder::tagsSeen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tags_;
}

std::string readOnce(ClientCore& client, const std::string& service) {
  Recorder r;
  std::string fill = noLinkMarker();
  // fill.size() passes the full 37 bytes, NUL padding included.
  client.requestInfo(service.c_str(), 1, 0, nullptr, 0, &Recorder::callback, r.tag(), fill.data(),
                     static_cast<int>(fill.size()));
  // Throws rather than returning an empty string, which could be mistaken for a real answer.
  if (!r.waitForCount(1)) throw std::runtime_error("no answer to a single read of " + service);
  return r.latest();
}

NameServerRunner::NameServerRunner() : NameServerRunner(0) {}

// The default constructor passes port 0; endpoint() reads back whatever port the started server
// reports.
NameServerRunner::NameServerRunner(std::uint16_t port) {
  NameServerOptions o;
  o.listenAddress = "127.0.0.1";
  o.port = port;
  o.node = "testnode";
  ns = std::make_unique<NameServer>(o);
  std::string error;
  if (!ns->start(&error)) throw std::runtime_error("name server: " + error);
}

ServerOptions serverOptions(const std::string& name, const Endpoint& nameServer) {
  ServerOptions o;
  o.name = name;
  o.nameServer = nameServer;
  o.listenAddress = "127.0.0.1";
  o.node = "testnode";
  return o;
}

ClientOptions clientOptions(const Endpoint& nameServer, const std::string& name) {
  ClientOptions o;
  o.nameServer = nameServer;
  o.name = name;
  o.node = "testnode";
  return o;
}

}  // namespace bex::test
