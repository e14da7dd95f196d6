/*
 * Formats, rate-limits and hands out the library's log lines. line() escapes the text before
 * taking State's lock. Under the lock it finds the kind's Count and either starts a window, holds
 * the line back, or passes it on. It goes to the set sink or, when none is set, to
 * StandardErrorLines. That sink only appends to a backlog; its detached thread writes batches to
 * descriptor 2 with the lock released. Both singletons are leaked, so calls made while the process
 * exits still find them.
 */
#include "ZorLog.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "ZorLineSink.h"

namespace {
using Clock = std::chrono::steady_clock;

// Length of the well-formed UTF-8 sequence of more than one byte at `at`, or 0.
size_t utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  // low and high bound the second byte: the continuation range, narrowed below against overlong
  // forms, surrogates and values past U+10FFFF. Example: E0 9F 80 fails because 9F is below A0.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // C0, C1, F5 and up, and a lone continuation byte 80 to BF start nothing here.
    return 0;
  }
  // The size test runs first, so byte() never reads past the end; a sequence cut off by the end
  // returns 0.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

// Standard error through a thread of its own: a bounded backlog, lines past it dropped and counted,
// and a line telling how many once output flows again. Made on first use, never destroyed (lines may
// come while the process ends).
class StandardErrorLines final : public ZorLineSink {
 public:
  StandardErrorLines() : thread_([this] { run(); }) { thread_.detach(); }

  void line(std::string_view text) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The 1 is for the newline. Example: backlog 65530 bytes and text 10 gives 65541, over
      // 65536, so the line is dropped whole and counted.
      if (backlog_.size() + text.size() + 1 > backlogLimit) {
        ++dropped_;
        return;
      }
      backlog_.append(text);
      backlog_ += '\n';
      ++posted_;
    }
    changed_.notify_all();
  }

  bool drain(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    const unsigned long long target = posted_;
    // Also waits out a batch in progress, even one that holds only lines posted after target.
    return changed_.wait_for(guard, timeout, [&] { return written_ >= target && !writing_; });
  }

 private:
  static constexpr size_t backlogLimit = 64 * 1024;

  void run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      // Also wakes for drops with an empty backlog, so the note goes out even when no line got in.
      changed_.wait(guard, [&] { return !backlog_.empty() || dropped_ > 0; });
      if (dropped_ > 0) {
        backlog_ += "zor: " + std::to_string(dropped_) + " lines dropped: standard error did not take them in time\n";
        dropped_ = 0;
      }
      std::string batch;
      // The swap empties backlog_, so line() can fill it again while the write runs without the
      // lock.
      batch.swap(backlog_);
      // Read under the lock that took the batch, so posted_ counts exactly the lines in it and
      // before it.
      const unsigned long long upTo = posted_;
      writing_ = true;
      guard.unlock();
      writeAll(batch);
      guard.lock();
      writing_ = false;
      written_ = upTo;
      changed_.notify_all();
    }
  }

  static void writeAll(const std::string& batch) {
    for (size_t done = 0; done < batch.size();) {
      const ssize_t n = ::write(2, batch.data() + done, batch.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (!(n < 0 && errno == EINTR)) {
        return;  // closed for good: nobody can read the rest
      }
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  // Guarded by lock_.
  std::string backlog_;
  unsigned long dropped_ = 0;
  unsigned long long posted_ = 0;
  unsigned long long written_ = 0;
  bool writing_ = false;
  std::thread thread_;  // last: starts when everything above exists
};

StandardErrorLines& standardError() {
  // Never deleted: no static destructor runs while the detached thread or late callers still use
  // it.
  static StandardErrorLines* made = new StandardErrorLines;
  return *made;
}

// How many lines of one kind went out and were held back in its current window.
struct Count {
  Clock::time_point windowEnds;
  int written = 0;
  unsigned long heldBack = 0;
};

struct State {
  std::mutex lock;
  ZorLineSink* sink = nullptr;  // null: standard error
  bool usedStandardError = false;
  std::unordered_map<std::string, Count> counts;
};

State& state() {
  static State* made = new State;
  return *made;
}

// Requires: state().lock is held.
Count& countOf(State& s, std::string_view kind, Clock::time_point now) {
  std::string key(kind);
  auto it = s.counts.find(key);
  if (it != s.counts.end()) return it->second;
  if (s.counts.size() >= ZorLog::maxKinds) {
    for (auto i = s.counts.begin(); i != s.counts.end();) {
      // Kinds still holding back lines stay, so that their number is told later.
      i = i->second.windowEnds <= now && i->second.heldBack == 0 ? s.counts.erase(i) : std::next(i);
    }
    // Still full after pruning: new kinds share one count under "(many kinds)".
    if (s.counts.size() >= ZorLog::maxKinds) key = "(many kinds)";
  }
  return s.counts[key];
}
}  // namespace

namespace ZorLog {

std::string escaped(std::string_view text, size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 8);
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t before = out.size();
    size_t taken = 1;
    // Printable ASCII is copied as it is. Example: 0x1B becomes \x1B, and a lone C3 at the end
    // becomes \xC3.
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (const size_t length = c >= 0x80 ? utf8Length(text, i) : 0) {
      out.append(text.substr(i, length));
      taken = length;
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0x0F];
    }
    // Example: limit 10 and twelve 'a's gives "aaaaaaa..." of 10 bytes.
    if (out.size() + 3 > limit && i + taken < text.size()) {
      out.resize(before);
      out += "...";
      return out;
    }
    i += taken;
  }
  return out;
}

void line(std::string_view kind, std::string_view text) {
  State& s = state();
  const auto now = Clock::now();
  // Escaping outside the lock keeps the slow part from holding up other threads.
  std::string out = "zor: " + escaped(text, maxLineBytes);
  std::lock_guard<std::mutex> guard(s.lock);
  Count& count = countOf(s, kind, now);
  // The first call meets a default windowEnds, so it opens a window. Example: with 3 held back,
  // the next line carries "(3 more like it held back before)".
  if (now >= count.windowEnds) {
    if (count.heldBack > 0) {
      out += " (" + std::to_string(count.heldBack) + " more like it held back before)";
    }
    count.windowEnds = now + window;
    count.written = 0;
    count.heldBack = 0;
  }
  if (count.written >= linesPerWindow) {
    ++count.heldBack;
    return;
  }
  // The fifth line of a window says so; from the sixth on, lines are only counted.
  if (++count.written == linesPerWindow) out += " (more like it held back for " + std::to_string(window.count()) + " s)";
  if (s.sink) {
    s.sink->line(out);
  } else {
    // Lets drainDefault skip waiting when standard error was never used.
    s.usedStandardError = true;
    standardError().line(out);
  }
}

ZorLineSink* setSink(ZorLineSink* sink) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  ZorLineSink* replaced = s.sink;
  s.sink = sink;
  // The previous sink goes back to the caller, who can set it again later.
  return replaced;
}

bool drainDefault(std::chrono::milliseconds timeout) {
  {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Returning here never makes the standard error sink, so draining starts no thread.
    if (s.sink || !s.usedStandardError) return true;
  }
  return standardError().drain(timeout);
}

void forgetCounts() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.counts.clear();
}

}  // namespace ZorLog
