#include "ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {
int remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, bool ownSession)
    : ownSession_(ownSession) {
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
  for (auto& [k, v] : environment) env[k] = v;
  std::vector<std::string> envStrings;
  for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (ownSession) setsid();
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidFd_ < 0) throw std::runtime_error("pidfd_open failed");
  reader_ = std::thread([this, fd = fds[0]] { readOutput(fd); });
}

ChildProcess::~ChildProcess() {
  // The group outlives its leader while members remain, so its id still names only them.
  if (ownSession_) ::kill(-pid_, SIGKILL);
  if (!exited_) {
    ::kill(pid_, SIGKILL);
    waitExit(std::chrono::seconds(10));
  }
  if (reader_.joinable()) reader_.join();
  if (pidFd_ >= 0) close(pidFd_);
}

void ChildProcess::signal(int sig) { sig < 0 ? ::kill(-pid_, -sig) : ::kill(pid_, sig); }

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

BrokerListener::BrokerListener() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 8) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

BrokerListener::~BrokerListener() {
  if (connectionFd_ >= 0) close(connectionFd_);
  close(listenFd_);
}

bool BrokerListener::waitConnection(std::chrono::milliseconds timeout) {
  pollfd p{listenFd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  if (connectionFd_ >= 0) close(connectionFd_);
  connectionFd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  received_.clear();
  return connectionFd_ >= 0;
}

bool BrokerListener::waitReceived(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (received_.find(text) == std::string::npos) {
    pollfd p{connectionFd_, POLLIN, 0};
    if (connectionFd_ < 0 || poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(connectionFd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<size_t>(n));
  }
  return true;
}
