#pragma once
// A program started by a test: its standard output and error are collected on a reader thread, and
// every wait on it has a deadline. The destructor kills (by its pid) and reaps a child still running,
// and with its own session, every process left in its process group.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
 public:
  // `environment` entries are added to (or replace those of) the test's own environment. With
  // `ownSession` the child leads a session of its own, as a program started from a terminal leads its
  // process group: signal(-sig) then reaches all of its processes, and sessionProcesses() finds them.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, bool ownSession = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // A negative signal goes to the child's whole process group (see ownSession).
  void signal(int sig);
  // The processes still in the child's session (its own included while it runs, zombies excluded).
  std::vector<pid_t> sessionProcesses() const;

  // True once the child has ended within `timeout`; then exitCode() or termSignal() tell how.
  bool waitExit(std::chrono::milliseconds timeout);
  bool exited() const { return exited_; }
  int exitCode() const { return exitCode_; }    // -1 unless it ended through exit
  int termSignal() const { return termSignal_; }  // 0 unless a signal ended it

  // True once standard output plus error (interleaved as read) contain `text` at or after byte `from`,
  // within `timeout`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);
  std::string output() const;
  // Where the output read so far ends: a `from` for waiting on what comes next.
  size_t outputSize() const;

 private:
  void readOutput(int fd);

  pid_t pid_ = -1;
  bool ownSession_ = false;
  int pidFd_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  int termSignal_ = 0;

  mutable std::mutex lock_;  // guards output_ and outputDone_
  std::condition_variable outputChanged_;
  std::string output_;
  bool outputDone_ = false;
  std::thread reader_;
};

// A TCP listener on a free port of 127.0.0.1 that stands where a Zor broker would be: it shows
// whether and how a program connects to its broker, and answers nothing.
class BrokerListener {
 public:
  BrokerListener();
  ~BrokerListener();
  BrokerListener(const BrokerListener&) = delete;
  BrokerListener& operator=(const BrokerListener&) = delete;

  int port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

  // True when a connection arrives (or is already waiting) within `timeout`; accepts it.
  bool waitConnection(std::chrono::milliseconds timeout);
  // After waitConnection: true once the bytes received on the connection contain `text`.
  bool waitReceived(const std::string& text, std::chrono::milliseconds timeout);

 private:
  int listenFd_ = -1;
  int connectionFd_ = -1;
  int port_ = 0;
  std::string received_;
};
