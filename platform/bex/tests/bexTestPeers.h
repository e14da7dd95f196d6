#pragma once
// Scripted peers for the Bex tests: they speak the wire protocol by hand where a test needs a peer
// that the library's own classes would never be. Their networking stays in the source, so the tests
// do not compile asio.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bexConfig.h"

namespace bex::test {

// A peer on a free loopback port that takes connections and frames and answers nothing until told:
// a hung server or name server. answerSubscriptions() then sends Data to every Subscribe it got.
class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();
  Endpoint endpoint() const;
  // Requests of the Subscribe frames received so far, from any connection.
  std::size_t subscriptions();
  void answerSubscriptions(const std::string& bytes);

 private:
  struct Impl;
  const std::unique_ptr<Impl> impl_;
};

// A blocking connection to 127.0.0.1:`port`; the constructor throws when it cannot connect.
class RawPeer {
 public:
  explicit RawPeer(std::uint16_t port);
  ~RawPeer();
  void write(const std::string& bytes);
  // Waits for bytes and returns how many arrived; `error` says why when the read failed.
  std::size_t readSome(char* buffer, std::size_t size, std::string& error);
  int nativeHandle();

 private:
  struct Impl;
  const std::unique_ptr<Impl> impl_;
};

// Sends `bytes` on a fresh connection and reports whether the peer closed it within the limit.
bool peerHangsUpAfter(std::uint16_t port, const std::string& bytes);

}  // namespace bex::test
