/*
 * Starts child processes with fork and execv, gives them extra environment and redirected output,
 * and waits for them without ever blocking unbounded except after a kill. A ChildProcess owns one
 * pid; `reaped_` records that waitpid has collected it, so later signals, waits and the destructor
 * leave that pid alone. `runProgram` is the one-shot form: it reads the child's standard output
 * through a pipe until end of stream or the deadline, then reaps it. Both report an exit through
 * `decode`.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace bex::test {
namespace {

// errFd -1 leaves standard error as it is.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int outFd,
            int errFd) {
  // The child sets the extra environment with setenv before exec, so only the child's environment
  // changes; the parent's stays as it was.
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::dup2(outFd, 1);
    if (errFd >= 0) ::dup2(errFd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Maps a wait status to one int: a normal exit gives its code (0..255), a death by signal gives -2
// minus the signal, e.g. SIGKILL (9) gives -11, anything else -1.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -2 - WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::string& logFile) {
  // Standard output and standard error share this one descriptor, so both land in the truncated
  // log in write order.
  int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + logFile);
  pid_ = spawn(argv, env, fd, fd);
  ::close(fd);
}

// A still running child gets SIGTERM and up to 3 s to end, then SIGKILL and a blocking waitpid, so
// no zombie is left behind.
ChildProcess::~ChildProcess() {
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (waitExit(std::chrono::milliseconds(3000)) != -1 || reaped_) return;
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
}

void ChildProcess::signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

bool ChildProcess::running() {
  if (reaped_) return false;
  int status;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  // Once reaped, the pid may be reused by another process, which is why `signal` checks `reaped_`
  // first.
  if (r == pid_) reaped_ = true;
  return !reaped_;
}

// waitpid has no timeout, so this polls with WNOHANG every 5 ms until the child is collected or
// `limit` has passed.
int ChildProcess::waitExit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reaped_) {
    int status;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return decode(status);
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

RunResult runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds limit) {
  int fds[2];
  // O_CLOEXEC keeps the read end out of the child; the write end reaches it only through dup2 onto
  // descriptor 1.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The parent closes its write end next, so read returns 0 once the child and its descendants
  // have closed their copies.
  pid_t pid = spawn(argv, env, fds[1], -1);
  ::close(fds[1]);
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // At the deadline the child is killed and the loop left; the waitpid below then reaps it
    // without a bound.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    // 0 is end of stream, i.e. every writer has closed; a read error also ends collection.
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = decode(status);
  return result;
}

}  // namespace bex::test
