/*
 * Redirects one descriptor to an unnamed temporary file: the original is duplicated aside, and the
 * file is dup2'd over it. restore() puts the saved descriptor back and reads the file once into
 * text_, after which waitFor and text() answer from text_. textSoFar uses pread from offset 0, so
 * reading never moves the file offset that writers append at.
 */
#include "testsupport/StderrCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "testsupport/Eventually.h"

namespace testsupport {

StderrCapture::StderrCapture(int fd) : capturedFd_(fd) {
  // Flushing first sends text buffered before the capture to the old destination instead of into
  // the file.
  std::fflush(stdout);
  std::fflush(stderr);
  // Where O_TMPFILE is refused, mkostemp makes a named file that is unlinked at once, so no name
  // stays in /tmp.
  fileFd_ = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fileFd_ < 0) {
    char name[] = "/tmp/stderr_capture_XXXXXX";
    fileFd_ = mkostemp(name, O_CLOEXEC);
    if (fileFd_ >= 0) unlink(name);
  }
  // The saved copy gets a descriptor of 3 or more, so it cannot land on 0, 1 or 2.
  savedFd_ = fileFd_ < 0 ? -1 : fcntl(capturedFd_, F_DUPFD_CLOEXEC, 3);
  if (savedFd_ < 0 || dup2(fileFd_, capturedFd_) < 0) {
    if (fileFd_ >= 0) close(fileFd_);
    if (savedFd_ >= 0) close(savedFd_);
    throw std::runtime_error("cannot redirect standard error");
  }
}

StderrCapture::~StderrCapture() { restore(); }

void StderrCapture::restore() {
  if (done_) return;
  done_ = true;
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedFd_, capturedFd_);
  close(savedFd_);
  // Read before the file is closed; afterwards text_ is the only copy.
  text_ = textSoFar();
  close(fileFd_);
}

std::string StderrCapture::textSoFar() const {
  std::string text;
  char buffer[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fileFd_, buffer, sizeof buffer, at)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

bool StderrCapture::waitFor(const std::string& needle, std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        if (done_) return text_.find(needle) != std::string::npos;
        std::fflush(stderr);
        return textSoFar().find(needle) != std::string::npos;
      },
      timeout, std::chrono::milliseconds(10));
}

std::string StderrCapture::text() {
  restore();
  return text_;
}

}  // namespace testsupport
