#include "SignalClose.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SignalClose {
namespace {

int pair[2] = {-1, -1};  // [0] read by the GUI thread, [1] written by the handler

extern "C" void onSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(pair[1], &byte, 1);  // async-signal-safe; a full pair already holds a wake-up
  errno = saved;
}

}  // namespace

bool Install() {
  if (pair[0] >= 0) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
  ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  return true;
}

void OnSignal(QObject* context, std::function<void()> close) {
  if (pair[0] < 0) return;
  auto* notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [close = std::move(close)] {
    char bytes[64];
    bool signalled = false;
    while (::read(pair[0], bytes, sizeof bytes) > 0) signalled = true;
    if (signalled) close();
  });
  // A signal before the notifier existed is waiting in the pair; the notifier sees it at the first
  // turn of the event loop.
}

}  // namespace SignalClose
