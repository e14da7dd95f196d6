#include "ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {
namespace {

// The descriptor a stream gets in the child, opened before the fork; -1 for a passed stream, `pipeEnd`
// for a captured one.
int openFor(const Stream& s, int pipeEnd, int readOrWrite) {
  switch (s.kind) {
    case Stream::capture: return pipeEnd;
    case Stream::pass: return -1;
    case Stream::discard: return ::open("/dev/null", readOrWrite | O_CLOEXEC);
    case Stream::file: {
      const int fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (s.append ? O_APPEND : O_TRUNC), 0644);
      if (fd < 0) throw std::runtime_error("cannot open " + s.path);
      return fd;
    }
  }
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           ChildOptions options)
    : options_(std::move(options)) {
  start(program, arguments);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, bool ownSession) {
  options_.environment = environment;
  options_.ownSession = ownSession;
  start(program, arguments);
}

void ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (auto& [k, v] : options_.environment) env[k] = v;
  std::vector<std::string> envStrings;
  for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // Everything the child needs is opened here: between fork and exec only async-signal-safe calls.
  int output[2] = {-1, -1};
  const bool captures = options_.out.kind == Stream::capture || options_.err.kind == Stream::capture;
  if (captures && pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int input[2] = {-1, -1};
  const bool inputPipe = options_.input.has_value() || options_.keepInputOpen;
  if (inputPipe && pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int inFd = inputPipe ? input[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int outFd = openFor(options_.out, output[1], O_WRONLY);
  const bool sameFile = options_.out.kind == Stream::file && options_.err.kind == Stream::file &&
                        options_.out.path == options_.err.path;
  const int errFd = sameFile ? outFd : openFor(options_.err, output[1], O_WRONLY);
  const bool ownSession = options_.ownSession;
  const int parentDeathSignal = options_.parentDeathSignal;

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (ownSession) setsid();
    if (parentDeathSignal) prctl(PR_SET_PDEATHSIG, parentDeathSignal);
    dup2(inFd, STDIN_FILENO);
    if (outFd >= 0) dup2(outFd, STDOUT_FILENO);
    if (errFd >= 0) dup2(errFd, STDERR_FILENO);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0 && outFd != output[1]) close(outFd);
  if (errFd >= 0 && errFd != output[1] && errFd != outFd) close(errFd);
  if (output[1] >= 0) close(output[1]);
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidFd_ < 0) throw std::runtime_error("pidfd_open failed");
  if (captures) {
    outputDone_ = false;
    reader_ = std::thread([this, fd = output[0]] { readOutput(fd); });
  }
  if (options_.input) {
    writer_ = std::thread([this, fd = input[1]] {
      // A child that ends unread must not end the caller with SIGPIPE: the write fails instead.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      const std::string& text = *options_.input;
      for (size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(fd, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(fd);
    });
  } else if (inputPipe) {
    inputFd_ = input[1];
  }
}

ChildProcess::~ChildProcess() {
  // The group outlives its leader while members remain, so its id still names only them.
  if (options_.ownSession) ::kill(-pid_, SIGKILL);
  if (!exited_) stop(options_.stopSignal, options_.stopGrace);
  closeInput();
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) reader_.join();
  if (pidFd_ >= 0) close(pidFd_);
}

void ChildProcess::signal(int sig) {
  if (exited_) return;
  sig < 0 ? ::kill(-pid_, -sig) : ::kill(pid_, sig);
}

void ChildProcess::closeInput() {
  if (inputFd_ >= 0) close(inputFd_);
  inputFd_ = -1;
}

void ChildProcess::stop(int sig, std::chrono::milliseconds grace) {
  if (exited_) return;
  ::kill(pid_, sig);
  if (sig != SIGKILL && waitExit(grace)) return;
  ::kill(pid_, SIGKILL);
  waitExit(std::chrono::seconds(10));
}

std::vector<pid_t> ChildProcess::sessionProcesses() const {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp session ...; comm may hold blanks and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    long ppid = 0, group = 0, session = 0;
    rest >> state >> ppid >> group >> session;
    if (session == pid_ && state != 'Z') found.push_back(pid);
  }
  closedir(proc);
  return found;
}

bool ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  if (exited_) return true;
  pollfd p{pidFd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return false;
  exited_ = true;
  if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) termSignal_ = WTERMSIG(status);
  // The child is gone; its output ends once the pipe is drained.
  std::unique_lock<std::mutex> guard(lock_);
  outputChanged_.wait_for(guard, std::chrono::seconds(5), [this] { return outputDone_; });
  return true;
}

int ChildProcess::finish(std::chrono::milliseconds timeout) {
  if (!waitExit(timeout)) return -1;
  return termSignal_ ? 128 + termSignal_ : exitCode_;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout, size_t from) {
  std::unique_lock<std::mutex> guard(lock_);
  return outputChanged_.wait_for(guard, timeout,
                                 [&] { return output_.find(text, from) != std::string::npos || outputDone_; }) &&
         output_.find(text, from) != std::string::npos;
}

size_t ChildProcess::outputSize() const {
  std::lock_guard<std::mutex> guard(lock_);
  return output_.size();
}

std::string ChildProcess::output() const {
  std::lock_guard<std::mutex> guard(lock_);
  return output_;
}

std::vector<std::string> ChildProcess::lines() const {
  std::vector<std::string> found;
  std::istringstream in(output());
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

void ChildProcess::readOutput(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> guard(lock_);
    if (n <= 0) {
      outputDone_ = true;
      outputChanged_.notify_all();
      break;
    }
    output_.append(buffer, static_cast<size_t>(n));
    outputChanged_.notify_all();
  }
  close(fd);
}

}  // namespace testsupport
