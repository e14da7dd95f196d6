#pragma once
// SIGTERM and SIGINT end the tool the way Exit does: the signal handler only writes a byte to a
// socket pair, and the GUI thread, woken by it, closes the main window (settings written, test
// servers closed). Install() comes first in main, before any thread starts, so that a signal that
// arrives while the tool starts waits in the socket pair instead of killing the process.
#include <functional>

class QObject;

namespace SignalClose {

// Catches SIGTERM and SIGINT from now on. False when the socket pair could not be made.
bool Install();
// GUI thread, once the application object exists: `close` runs on the GUI thread for each signal,
// also for one that came before this call. `context` owns the watch.
void OnSignal(QObject* context, std::function<void()> close);

}  // namespace SignalClose
