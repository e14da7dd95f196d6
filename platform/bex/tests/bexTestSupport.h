#pragma once
// Helpers of the Bex tests: a recorder that the C callback reaches through its tag, and a name
// server on a free loopback port.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bexClientCore.h"
#include "bexNameServer.h"
#include "bexServer.h"

#include "testsupport/Eventually.h"

namespace bex::test {

using namespace std::chrono_literals;

// The tool's no-link marker: the text and NULs up to 37 bytes.
std::string noLinkMarker();

// Collects the deliveries of the requests whose tag is this object's address. The deliveries arrive
// on the library's thread; the test thread waits on them with a deadline.
class Recorder {
 public:
  std::intptr_t tag() const { return reinterpret_cast<std::intptr_t>(this); }
  static void callback(std::intptr_t* tag, void* data, int* size);

  // Waits until at least `n` deliveries have arrived.
  bool waitForCount(std::size_t n, std::chrono::milliseconds limit = 5s);
  // Waits until the latest delivery equals `bytes`.
  bool waitForLatest(const std::string& bytes, std::chrono::milliseconds limit = 5s);
  std::vector<std::string> all() const;
  std::size_t count() const;
  std::string latest() const;
  std::vector<std::intptr_t> tagsSeen() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> deliveries_;
  std::vector<std::intptr_t> tags_;
};

// Reads `service` once through `client` and waits for the answer: a barrier behind everything the
// server sent the same client before.
std::string readOnce(ClientCore& client, const std::string& service);

struct NameServerRunner {
  NameServerRunner();
  explicit NameServerRunner(std::uint16_t port);
  std::unique_ptr<NameServer> ns;
  Endpoint endpoint() const { return {"127.0.0.1", ns->port()}; }
};

ServerOptions serverOptions(const std::string& name, const Endpoint& nameServer);
ClientOptions clientOptions(const Endpoint& nameServer, const std::string& name = "tester");

// testsupport's bounded wait, with the limit of these tests.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 5s) {
  return testsupport::eventually(condition, limit);
}

}  // namespace bex::test
