#pragma once
// Child processes for the end-to-end tests: started with extra environment, stopped by their pid,
// every wait bounded.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace bex::test {

class ChildProcess {
 public:
  // Starts `argv` with `env` added to this process's environment; stdout and stderr go to `logFile`.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& logFile);
  ~ChildProcess();  // if still running: SIGTERM, then SIGKILL after 3 s; always reaped
  pid_t pid() const { return pid_; }
  void signal(int sig);
  // Waits for the exit; returns the exit status, or -1 if it did not end within `limit` (or died
  // by a signal: -2 - signal).
  int waitExit(std::chrono::milliseconds limit);
  bool running();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

struct RunResult {
  int status = -1;
  std::string out;
};
// Runs a program to its end (at most `limit`), collecting its standard output.
RunResult runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds limit);

}  // namespace bex::test
