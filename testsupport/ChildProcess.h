#pragma once
// A program started by a test, tool test, benchmark or the demo test; the one way the tree starts
// programs. Its captured standard output and error are collected on a reader thread, and every wait on
// it has a deadline. The destructor stops (by its pid) and reaps a child still running, and with its
// own session, every process left in its process group.
// Not thread-safe apart from the output, which any thread may read and wait on (guarded by lock_).
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Where one of the child's standard streams goes.
struct Stream {
  enum Kind { capture, pass, discard, file };
  Kind kind = capture;
  std::string path;  // for `file`
  bool append = false;

  static Stream captured() { return {capture, {}, false}; }
  static Stream passed() { return {pass, {}, false}; }  // shares the caller's stream
  static Stream discarded() { return {discard, {}, false}; }
  static Stream toFile(const std::string& path, bool append = false) { return {file, path, append}; }
};

struct ChildOptions {
  // Added to (or replacing those of) the caller's own environment.
  std::map<std::string, std::string> environment;
  Stream out = Stream::captured();
  Stream err = Stream::captured();  // captured with `out`: both in one output, interleaved as written
  // The child's whole standard input, closed after it; without it, /dev/null, unless keepInputOpen.
  std::optional<std::string> input;
  // Standard input is a pipe held open until closeInput() or the end: for children that stay while
  // their input is open.
  bool keepInputOpen = false;
  // The child leads a session of its own, as a program started from a terminal leads its process
  // group: signal(-sig) then reaches all of its processes, and sessionProcesses() finds them.
  bool ownSession = false;
  // Sent to the child when the caller's thread that started it ends, so that a child of a crashed or
  // timed-out test does not hold its port for ever; 0 for none.
  int parentDeathSignal = 0;
  // What the destructor sends a running child first; SIGKILL follows after stopGrace.
  int stopSignal = SIGKILL;
  std::chrono::milliseconds stopGrace{3000};

  // These environment additions and streams, the rest as by default.
  static ChildOptions with(std::map<std::string, std::string> environment, Stream out, Stream err) {
    ChildOptions o;
    o.environment = std::move(environment);
    o.out = std::move(out);
    o.err = std::move(err);
    return o;
  }
};

class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started at all (no pipe, no fork, no such
  // file to write to); a program that does not exist ends with exit code 127.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments, ChildOptions options = {});
  // With only an environment; output and error captured.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, bool ownSession = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // A negative signal goes to the child's whole process group (see ownSession). Nothing once reaped.
  void signal(int sig);
  // The processes still in the child's session (its own included while it runs, zombies excluded).
  std::vector<pid_t> sessionProcesses() const;
  // Closes the child's standard input (keepInputOpen).
  void closeInput();

  // True once the child has ended within `timeout`; then exitCode() or termSignal() tell how.
  bool waitExit(std::chrono::milliseconds timeout);
  // Whether it still runs (reaps it when it has ended).
  bool running() { return !waitExit(std::chrono::milliseconds(0)); }
  // Waits for the end: the exit code, 128 + the signal that ended it, or -1 when it did not end within
  // `timeout`.
  int finish(std::chrono::milliseconds timeout);
  // Sends `sig`, waits up to `grace`, then SIGKILL; always reaped afterwards.
  void stop(int sig, std::chrono::milliseconds grace);
  bool exited() const { return exited_; }
  int exitCode() const { return exitCode_; }      // -1 unless it ended through exit
  int termSignal() const { return termSignal_; }  // 0 unless a signal ended it

  // True once the captured output contains `text` at or after byte `from`, within `timeout`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);
  std::string output() const;
  // The captured output split into lines, without their line ends.
  std::vector<std::string> lines() const;
  // Where the output read so far ends: a `from` for waiting on what comes next.
  size_t outputSize() const;

 private:
  void start(const std::string& program, const std::vector<std::string>& arguments);
  void readOutput(int fd);

  ChildOptions options_;
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int inputFd_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  int termSignal_ = 0;
  std::thread writer_;

  mutable std::mutex lock_;  // guards output_ and outputDone_
  std::condition_variable outputChanged_;
  std::string output_;
  bool outputDone_ = true;  // until a reader runs
  std::thread reader_;
};

}  // namespace testsupport
