#pragma once
// Writes whole lines to one file descriptor on a thread of its own, so that whoever reports does not
// wait for the reader of that descriptor (a pipe nobody reads, a slow terminal). What is not yet
// written waits in a backlog of at most `backlogLimit` bytes, beside the batch being written; a text
// that would pass the limit is dropped and counted, and once texts are taken again the writer puts a
// line saying how many were dropped (made by `droppedLine`) where they would have stood.
// Texts that must not be lost (lifecycle lines) are the exception: their poster waits for room while
// the reader takes output (waitForRoom), and only a reader that has taken nothing for a while loses
// them too.
//
// Thread: post(), postKept(), waitForRoom(), wake() and drain() from any thread; the writer thread only
// writes. `lock` guards every member below it; it is a leaf: nothing else is taken while it is held,
// and no write happens under it.
#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class ReportWriter {
 public:
  ReportWriter(int fd, size_t backlogLimit, std::function<std::string(unsigned long dropped)> droppedLine);
  // Stops the writer thread after what is queued has been tried once; waits for a write in progress,
  // so the reader must read or close its end first (the process-wide writers are never destroyed).
  ~ReportWriter();
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // Queues `text` (whole lines); false when it was dropped. With `now` the writer starts at once;
  // otherwise the text waits for the next wake(), at most a fifth of a second, or until the backlog is
  // half full.
  bool post(std::string_view text, bool now);
  // Waits until `size` more bytes fit in the backlog; false at once, or after `patience` without the
  // writer taking anything, when the reader has stopped taking output (then a post would drop). Call
  // it holding no lock that a poster of another kind needs, then post what fits with postKept.
  bool waitForRoom(size_t size, std::chrono::milliseconds patience);
  // Queues `text` like post without hurry, but never drops it for the bound: the backlog may pass the
  // limit by what posters let through waitForRoom at the same time.
  void postKept(std::string_view text);
  // Starts the writer on what waits; does nothing when nothing waits.
  void wake();
  // Waits until everything queued so far has been written, at most `timeout`; true when it was.
  bool drain(std::chrono::milliseconds timeout);

  // Texts dropped since the start (the lines that tell of them are written as well).
  unsigned long droppedTotal() const;
  // Times the writer thread has woken so far (for tests).
  unsigned long wakeUps() const;

 private:
  void run();
  // Blocks until all of `batch` is written, or the descriptor refuses it for good.
  void writeAll(const std::string& batch);

  const int fd;
  const size_t limit;
  const std::function<std::string(unsigned long)> droppedLine;

  mutable std::mutex lock;
  std::condition_variable changed;  // work for the writer, or a batch finished
  // Guarded by `lock`.
  std::string backlog;
  unsigned long droppedNow = 0;    // not yet told
  unsigned long droppedSum = 0;
  unsigned long long posted = 0;   // sequence numbers of batches, for drain()
  unsigned long long written = 0;
  unsigned long long taken = 0;    // backlogs taken by the writer, for waitForRoom's patience
  bool stalled = false;            // a waitForRoom ran out of patience; cleared by the next batch written
  unsigned long woken = 0;
  bool writing = false;
  bool stopping = false;

  std::thread thread;  // last: starts when everything above exists
};
