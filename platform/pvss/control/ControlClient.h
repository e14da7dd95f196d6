#pragma once
// A connection to the control port of a running manager on 127.0.0.1, for the demo programs: one
// request at a time, its reply lines, and the value texts of the port (quoted texts, lists of texts).
// Not thread-safe; one user thread.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

class ControlClient {
 public:
  // The connection is gone, a reply did not come in time, or a request was refused.
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Waits up to `timeout` for the manager to write its port number to `portFile`, then connects.
  ControlClient(const std::string& portFile, std::chrono::milliseconds timeout);
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // Sends one request line; returns the data lines of the reply and, last, its OK line.
  // Throws Error on an ERR reply (with its text) or when the manager does not answer within 5 s.
  std::vector<std::string> request(const std::string& line);
  // The value of an attribute as the port writes it ("12.5", "\"text\"", "[\"a\", \"b\"]").
  std::string get(const std::string& name);
  void set(const std::string& name, const std::string& value);

  // "\"a\\x1Ab\"" -> "a<0x1A>b". Throws Error when `text` is not one quoted text.
  static std::string unquote(const std::string& text);
  // "[\"a\", \"b\"]" -> {"a", "b"}. Throws Error when `text` is not a list of quoted texts.
  static std::vector<std::string> textList(const std::string& text);

 private:
  std::string readLine(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
};
