#pragma once
// A connection to the control port of a running manager on 127.0.0.1: the one client of the port, for
// the console program, the demo programs and the tests. Line level (send, the lines as they arrive,
// with a deadline or polled by the caller on fd()), one request and its reply, and the value texts of
// the port (quoted texts, lists of texts).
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

  // Connects to 127.0.0.1:`port`; connected() tells whether that worked, error() why not.
  explicit ControlClient(int port);
  // Waits up to `timeout` for the manager to write its port number to `portFile`, then connects.
  // Throws Error when there is no port number in time or the connection fails.
  ControlClient(const std::string& portFile, std::chrono::milliseconds timeout);
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  bool connected() const { return connected_; }
  const std::string& error() const { return error_; }  // the system's text for a failed connect
  // For a caller that waits on the connection together with other descriptors.
  int fd() const { return fd_; }

  // Sends `text` as it is; false (error() says why) when the connection is gone.
  bool send(const std::string& text);
  // Reads once what has arrived (after fd() polled readable); notes the end of the stream.
  void receive();
  // Takes the next whole line received, without its line end ("\n" or "\r\n"); once the stream has
  // ended, a last line without a line end too. False when there is none yet.
  bool takeLine(std::string& line);
  // The manager closed the connection (or it failed); lines taken may still be left.
  bool ended() const { return ended_; }

  // The next line within `wait`, or "<timeout>" / "<closed>".
  std::string line(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Sends one request and returns its reply lines, up to and including the OK/ERR line; the last line
  // is "<send failed>", "<timeout>" or "<closed>" when the reply did not come.
  std::vector<std::string> request(const std::string& req, std::chrono::milliseconds wait = std::chrono::seconds(5));

  // For programs: one request; returns the data lines of the reply and, last, its OK line. Throws Error
  // on an ERR reply (with its text) or when the manager does not answer within 5 s.
  std::vector<std::string> call(const std::string& line);
  // The value of an attribute as the port writes it ("12.5", "\"text\"", "[\"a\", \"b\"]").
  std::string get(const std::string& name);
  void set(const std::string& name, const std::string& value);

  // The port number written to `portFile`, or 0 when it holds none.
  static int readPortFile(const std::string& portFile);
  // "\"a\\x1Ab\"" -> "a<0x1A>b". Throws Error when `text` is not one quoted text.
  static std::string unquote(const std::string& text);
  // "[\"a\", \"b\"]" -> {"a", "b"}. Throws Error when `text` is not a list of quoted texts.
  static std::vector<std::string> textList(const std::string& text);

 private:
  void connectTo(int port);

  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
  std::string error_;
  std::string buffer_;
};
