/*
 * Registers one test server's services and produces their values. The constructor adds an info
 * service per format plus a record and a growing text, a command service per format whose received
 * bytes are republished unchanged in its LAST_ info service, an ECHO RPC and EXIT. `tick` derives
 * every value from a counter k that goes up by one per call, so each service changes on every
 * tick; `number_` appears in several values so that clients can tell servers apart.
 */
#include "testServices.h"

#include <cmath>
#include <cstring>
#include <ctime>

namespace {

// Appends the raw bytes of `value`, in host byte order.
template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // little-endian hosts only, as the wire formats are
  out.append(bytes, sizeof(T));
}

// Local time as HH:MM:SS; the eight characters and the NUL fit the 16-byte buffer.
std::string clockText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

TestServices::TestServices(bex::Server& server, int number, std::function<void()> onExit) : number_(number) {
  chars_ = server.addInfoService("CHAR", "C");
  longs_ = server.addInfoService("LONG", "L:4");
  shorts_ = server.addInfoService("SHORT", "S:4");
  floats_ = server.addInfoService("FLOAT", "F:4");
  doubles_ = server.addInfoService("DOUBLE", "D:2");
  xtras_ = server.addInfoService("XTRA", "X:2");
  bins_ = server.addInfoService("BIN", "B:32");
  growing_ = server.addInfoService("GROWING_TEXT", "C");
  record_ = server.addInfoService("RECORD", kRecordFormat);

  struct Echo {
    const char* command;
    const char* shown;
    const char* format;
  } echoes[] = {{"CMD_CHAR", "LAST_CHAR", "C"},   {"CMD_LONG", "LAST_LONG", "L"},
                {"CMD_SHORT", "LAST_SHORT", "S"}, {"CMD_FLOAT", "LAST_FLOAT", "F"},
                {"CMD_DOUBLE", "LAST_DOUBLE", "D"}, {"CMD_XTRA", "LAST_XTRA", "X"},
                {"CMD_BIN", "LAST_BIN", "B"}};
  // Each command shares a format with its LAST_ info service; the lambda holds its own copy of the
  // shared pointer, keeping the service alive while the handler exists.
  for (const auto& e : echoes) {
    auto shown = server.addInfoService(e.shown, e.format);
    server.addCommandService(e.command, e.format,
                             [shown](std::string_view bytes, const bex::ClientRef&) { shown->update(bytes); });
  }
  std::string self = server.name();
  server.addRpcService("ECHO", "C", "C", [self](std::string_view bytes, const bex::ClientRef& client) {
    // Only the text up to the first NUL is echoed; the answer gets its own terminating NUL.
    std::string answer = self + " to " + client.name + ": " + std::string(bytes.substr(0, bytes.find('\0')));
    answer.push_back('\0');
    return answer;
  });
  // `onExit` is moved into the handler, so the constructor's parameter is empty afterwards.
  server.addCommandService("EXIT", "C", [onExit = std::move(onExit)](std::string_view, const bex::ClientRef&) {
    onExit();
  });
}

void TestServices::tick() {
  // k is the count before this tick, so the first call publishes k = 0.
  std::uint64_t k = ticks_++;
  // The 32-bit fields use k truncated to 32 bits.
  auto sk = static_cast<std::int32_t>(k);

  chars_->updateText("Testserver " + std::to_string(number_) + ": tick " + std::to_string(k) + " at " +
                     clockText());

  std::string b;
  // Four int32 values: k, -k, k*1000 and the number, e.g. k = 2 on server 1 gives 2, -2, 2000, 1
  // in 16 bytes.
  put<std::int32_t>(b, sk);
  put<std::int32_t>(b, -sk);
  put<std::int32_t>(b, sk * 1000);
  put<std::int32_t>(b, number_);
  longs_->update(b);

  b.clear();
  // The 16-bit fields wrap: k = 70000 gives 4464.
  put<std::uint16_t>(b, static_cast<std::uint16_t>(k));
  put<std::uint16_t>(b, static_cast<std::uint16_t>(k * 3));
  put<std::uint16_t>(b, 0xFFFF);
  put<std::uint16_t>(b, static_cast<std::uint16_t>(number_));
  shorts_->update(b);

  b.clear();
  put<float>(b, static_cast<float>(k) * 0.5f);
  put<float>(b, static_cast<float>(std::sin(static_cast<double>(k) / 10.0)));
  put<float>(b, -1.25f);
  put<float>(b, static_cast<float>(number_));
  floats_->update(b);

  b.clear();
  put<double>(b, static_cast<double>(k) / 3.0);
  put<double>(b, 1.0);
  doubles_->update(b);

  b.clear();
  put<std::int64_t>(b, static_cast<std::int64_t>(k) * 10000000000LL);
  put<std::int64_t>(b, -static_cast<std::int64_t>(k));
  xtras_->update(b);

  b.clear();
  // Byte i is (k + 8*i) mod 256, e.g. k = 1 gives 1, 9, 17, ... 249.
  for (int i = 0; i < 32; ++i) b.push_back(static_cast<char>((k + static_cast<std::uint64_t>(i) * 8) & 0xff));
  bins_->update(b);

  b.clear();
  // Laid out in the order of kRecordFormat; the label is cut or padded with NULs to exactly 16
  // bytes.
  put<std::int32_t>(b, sk);
  put<std::int32_t>(b, -sk);
  put<float>(b, static_cast<float>(std::sin(static_cast<double>(k) / 10.0)));
  put<double>(b, static_cast<double>(k) / 3.0);
  put<std::uint16_t>(b, static_cast<std::uint16_t>(k));
  put<std::uint16_t>(b, static_cast<std::uint16_t>(number_));
  std::string label = "tick " + std::to_string(k);
  label.resize(16, '\0');
  b += label;
  record_->update(b);

  std::string line = "line " + std::to_string(k) + " at " + clockText() + "\r\n";
  // Once the next line would pass 64 KiB the text starts over with that line alone.
  if (growingText_.size() + line.size() > kGrowingLimit) growingText_.clear();
  growingText_ += line;
  growing_->updateText(growingText_);
}
