#pragma once
// Test helpers: a listener that records everything it is told, and waits with deadlines.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "testsupport/StderrCapture.h"
#include "zor.h"

// One thing a listener was told.
struct ZorRecord {
  enum Kind { Data, Connected, Disconnected, Exception } kind;
  ZorData data;        // Data: a copy of what arrived
  std::string reason;  // Disconnected, Exception
};

// Records every callback; tests wait on the records with a deadline. Optionally runs a hook inside
// handleMessage (on the library's thread) to test calls back into the library.
class ZorRecorder : public ZorSubscriptionListener {
 public:
  std::function<void(ZorSubscription*, ZorData&)> onMessage;

  void handleMessage(ZorSubscription* s, ZorData& data) override {
    if (onMessage) onMessage(s, data);
    add({ZorRecord::Data, data, ""});
  }
  void disconnected(ZorSubscription*, char* reason) override { add({ZorRecord::Disconnected, ZorData(), reason}); }
  void connected(ZorSubscription*) override { add({ZorRecord::Connected, ZorData(), ""}); }
  void handleException(ZorSubscription*, ZorException& e) override {
    add({ZorRecord::Exception, ZorData(), e.what()});
  }

  // Waits until `done` holds for the records (checked under the lock); false after timeoutMs.
  bool waitFor(const std::function<bool(const std::vector<ZorRecord>&)>& done, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(records_); });
  }
  // Waits for the n-th record (1-based) of a kind counted from the start.
  bool waitCount(ZorRecord::Kind kind, size_t n, int timeoutMs = 10000) {
    return waitFor([&](const std::vector<ZorRecord>& r) { return count(r, kind) >= n; }, timeoutMs);
  }
  // Waits for a data record whose int field `tag` equals `value`.
  bool waitIntValue(const char* tag, int value, int timeoutMs = 10000) {
    return waitFor(
        [&](const std::vector<ZorRecord>& r) {
          for (const auto& rec : r) {
            ZorData d = rec.data;
            if (rec.kind == ZorRecord::Data && d.getFieldType(tag) == ZorFieldType::Int && d.readInt(tag) == value)
              return true;
          }
          return false;
        },
        timeoutMs);
  }
  std::vector<ZorRecord> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  static size_t count(const std::vector<ZorRecord>& r, ZorRecord::Kind kind) {
    size_t n = 0;
    for (const auto& rec : r) n += rec.kind == kind;
    return n;
  }
  // The kinds in order, as a compact text such as "D C D X" (Data, Connected, Disconnected=X, Exception=E).
  std::string kinds() {
    std::string s;
    for (const auto& rec : records()) {
      if (!s.empty()) s += ' ';
      s += "DCXE"[rec.kind];
    }
    return s;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  void add(ZorRecord r) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(r));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ZorRecord> records_;
};

// Records the exceptions a publication's error handler receives.
class ZorErrorRecorder : public ZorPublicationErrorHandler {
 public:
  void handleException(ZorPublication*, ZorException& e) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(e.what());
    changed_.notify_all();
  }
  bool waitCount(size_t n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return messages_.size() >= n; });
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

// Standard error captured for a scope (restored by the destructor, also when an assertion fails).
using testsupport::StderrCapture;
