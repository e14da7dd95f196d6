#pragma once
// Captures what this process writes to its standard error (file descriptor 2, so the C library's
// stderr and direct writes alike) for the life of one object: fd 2 points at an unnamed temporary file
// meanwhile, and the original is put back by text() or the destructor. A file rather than a pipe, so
// that a long text can never block its writer. One capture at a time, on the thread that owns it;
// other threads' writes in that time are captured too.
#include <chrono>
#include <string>

namespace testsupport {

class StderrCapture {
 public:
  // Throws std::runtime_error when the descriptor cannot be redirected. `fd` 1 captures standard
  // output the same way.
  explicit StderrCapture(int fd = 2);
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Ends the capture (once) and returns everything written during it; later calls return the same.
  std::string text();
  // Waits until `needle` has been written (looked for every 10 ms); false after `timeout`. The capture
  // goes on.
  bool waitFor(const std::string& needle, std::chrono::milliseconds timeout);

 private:
  void restore();
  std::string textSoFar() const;

  const int capturedFd_;
  int savedFd_ = -1;
  int fileFd_ = -1;
  bool done_ = false;
  std::string text_;
};

}  // namespace testsupport
