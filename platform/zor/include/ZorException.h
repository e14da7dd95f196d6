#pragma once
#include <stdexcept>
#include <string>

// The one error type of the Zor library. Thrown by value to the caller of an operation (a field read
// as another type than it has, a field that is absent, a publication name the transport cannot carry,
// a quality out of range), and handed by reference to a listener or error handler for problems found
// on the library's own threads (a malformed message, a second publisher of the same publication).
// The text names what failed, e.g. "field 'speed' is float, read as int".
class ZorException : public std::runtime_error {
 public:
  explicit ZorException(const std::string& message) : std::runtime_error(message) {}
  explicit ZorException(const char* message) : std::runtime_error(message) {}

  const char* getMessage() const noexcept { return what(); }
};

// Handed to a publication's error handler for each of its messages the broker refused (an MQTT 5
// acknowledgement with a reason of 0x80 or more, such as "not authorized"): that message reached no
// subscriber.
class ZorRefusedException : public ZorException {
 public:
  using ZorException::ZorException;
};
