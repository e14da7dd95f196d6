#pragma once
// The services of one test server: a value in each of the seven formats that changes on every
// tick, a record of mixed typed fields, a growing text, a command service per format whose last received bytes are shown in a
// matching info service, an RPC service and the command service that ends the server.
// Constructed before the server starts; tick() is called by the main thread, the command handlers
// run on the server's io thread. `onExit` is called (on the io thread) when EXIT is commanded.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bexServer.h"

class TestServices {
 public:
  TestServices(bex::Server& server, int number, std::function<void()> onExit);
  // Advances every changing value by one step.
  void tick();

  static constexpr std::size_t kGrowingLimit = 64 * 1024;
  // A record of mixed fields: K, -K, sin(K/10), K/3, K and the server's number, and a 16-byte label.
  static constexpr const char* kRecordFormat = "L:2;F:1;D:1;S:2;C:16";

 private:
  // Constant after construction.
  int number_;
  std::shared_ptr<bex::InfoService> chars_, longs_, shorts_, floats_, doubles_, xtras_, bins_, growing_, record_;

  // Main thread only.
  std::uint64_t ticks_ = 0;
  std::string growingText_;
};
