/*
 * Carries queued report text from posting threads to one descriptor. Posters append to backlog
 * under lock. run(), on its own thread, swaps the whole backlog out, writes it unlocked, then
 * records progress in written, taken and stalled. A drop only bumps droppedNow; the count becomes
 * a droppedLine ahead of the next accepted text, or run() writes it alone when nothing follows.
 * drain() and waitForRoom() sleep on the condition variable that run() signals after taking and
 * after writing each batch.
 */
#include "runtime/ReportWriter.h"

#include <unistd.h>

#include <cerrno>

ReportWriter::ReportWriter(int theFd, size_t backlogLimit, std::function<std::string(unsigned long)> line)
    : fd(theFd), limit(backlogLimit), droppedLine(std::move(line)), thread([this] { run(); }) {}

ReportWriter::~ReportWriter() {
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
  }
  changed.notify_all();
  thread.join();
}

bool ReportWriter::post(std::string_view text, bool now) {
  {
    std::lock_guard<std::mutex> guard(lock);
    // A burst of texts without hurry (lifecycle messages of a large list) must not fill the backlog
    // while the writer sleeps.
    now = now || backlog.size() > limit / 2;
    // With limit 1024 and a backlog of 1000 bytes, a 30-byte text is dropped.
    if (backlog.size() + text.size() > limit) {
      ++droppedNow;
      ++droppedSum;
      return false;
    }
    if (droppedNow > 0) {
      backlog += droppedLine(droppedNow);
      droppedNow = 0;
    }
    backlog.append(text);
    ++posted;
  }
  if (now) changed.notify_all();
  return true;
}

bool ReportWriter::waitForRoom(size_t size, std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> guard(lock);
  const auto fits = [&] { return stopping || backlog.size() + size <= limit; };
  if (fits()) return true;
  // Once one waiter has run out of patience, later ones give up at once until the writer finishes
  // a batch, so a stopped reader costs the patience only once.
  if (stalled) return false;
  changed.notify_all();
  for (;;) {
    const unsigned long long takenBefore = taken;
    // Any batch taken restarts the patience, so only a writer that takes nothing for a whole
    // period counts as stalled.
    if (changed.wait_for(guard, patience, [&] { return fits() || taken != takenBefore || stalled; })) {
      if (fits()) return true;
      if (stalled) return false;
      continue;  // taken, but still full: the writer moves, wait on
    }
    stalled = true;
    return false;
  }
}

void ReportWriter::postKept(std::string_view text) {
  bool now;
  {
    std::lock_guard<std::mutex> guard(lock);
    now = backlog.size() > limit / 2;
    if (droppedNow > 0) {
      backlog += droppedLine(droppedNow);
      droppedNow = 0;
    }
    backlog.append(text);
    ++posted;
  }
  if (now) changed.notify_all();
}

void ReportWriter::wake() {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (backlog.empty() && droppedNow == 0) return;
  }
  changed.notify_all();
}

bool ReportWriter::drain(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock);
  // posted counts texts, and run() sets written to the count it saw when it took a batch, so
  // reaching target means every text posted before this call has been through writeAll.
  const unsigned long long target = posted;
  changed.notify_all();
  return changed.wait_for(guard, timeout, [&] { return written >= target && droppedNow == 0 && !writing; });
}

unsigned long ReportWriter::droppedTotal() const {
  std::lock_guard<std::mutex> guard(lock);
  return droppedSum;
}

unsigned long ReportWriter::wakeUps() const {
  std::lock_guard<std::mutex> guard(lock);
  return woken;
}

void ReportWriter::run() {
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    // The predicate also counts wake-ups. The 200 ms timeout lets texts posted without hurry go
    // out within a fifth of a second.
    changed.wait_for(guard, std::chrono::milliseconds(200), [&] {
      ++woken;
      return stopping || !backlog.empty() || droppedNow > 0;
    });
    if (backlog.empty() && droppedNow > 0) {
      // Output flows again and nothing came after the drops: tell of them on their own.
      backlog = droppedLine(droppedNow);
      droppedNow = 0;
    }
    if (backlog.empty()) {
      if (stopping) return;
      continue;
    }
    std::string batch;
    batch.swap(backlog);
    const unsigned long long upTo = posted;
    writing = true;
    ++taken;
    // The lock is released during the write so that posters never wait for the descriptor.
    guard.unlock();
    changed.notify_all();  // room for whoever waits in waitForRoom
    writeAll(batch);
    guard.lock();
    writing = false;
    written = upTo;
    stalled = false;
    changed.notify_all();
  }
}

void ReportWriter::writeAll(const std::string& batch) {
  size_t done = 0;
  while (done < batch.size()) {
    // A short write continues from where it stopped; zero or any error other than EINTR abandons
    // the rest of the batch.
    const ssize_t n = ::write(fd, batch.data() + done, batch.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Closed or broken for good (EPIPE, EBADF): nobody can read what is left.
      return;
    }
  }
}
