/*
 * Exercises the platform wrappers: that a mutex guard excludes another thread and releases its
 * lock when an exception leaves its scope, that an event holds at most one pending signal that a
 * single wait takes, and that a thread object runs its body once per start, stops only when the
 * body cooperates and can be started again. The thread tests run real threads and poll for the
 * expected state through waitUntil, never sleeping for a fixed time.
 */
#include "runtime/platformDependant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testsupport/Eventually.h"

namespace {

using namespace std::chrono;

// Hands the condition to testsupport::eventually with a ten-second limit, so a step done on
// another thread gets time to show before the test gives up.
bool waitUntil(auto&& condition) { return testsupport::eventually(condition, seconds(10)); }

TEST(SMutex, guardReleasesOnExceptionAndExcludesOthers) {
  SMutex mutex(SString("testLock"));
  EXPECT_TRUE(mutex.name() == "testLock");
  try {
    // The guard is destroyed while the throw unwinds; if that did not release the lock, the first
    // locking loop below would block.
    SmutexGuard guard(mutex);
    throw 1;
  } catch (int) {
  }
  int counter = 0;
  // Each thread adds 10000 under the lock, so the total reaches 20000 only if no two increments
  // ever overlap.
  std::thread other([&] {
    for (int i = 0; i < 10000; ++i) {
      SmutexGuard g(mutex);
      ++counter;
    }
  });
  for (int i = 0; i < 10000; ++i) {
    SmutexGuard g(mutex);
    ++counter;
  }
  other.join();
  EXPECT_EQ(counter, 20000);
}

TEST(SEvent, pendingSignalIsConsumedByOneWait) {
  SEvent event(SString("PublicationUpdateThread_event"));
  // A zero timeout polls: -1 means no signal was pending, 0 means one was taken.
  EXPECT_EQ(event.wait(0), -1);
  event.signal();
  event.signal();  // several signals count as one
  EXPECT_EQ(event.wait(0), 0);
  EXPECT_EQ(event.wait(0), -1);
}

TEST(SEvent, timedWaitTimesOutAfterAboutTheTimeGiven) {
  SEvent event(SString("e"));
  const auto start = steady_clock::now();
  EXPECT_EQ(event.wait(1250), -1);  // crosses a second boundary through the millisecond carry
  const auto waited = duration_cast<milliseconds>(steady_clock::now() - start).count();
  // The lower bound leaves 100 ms of slack below the 1250 asked for; the upper bound only catches
  // a wait that did not time out properly.
  EXPECT_GE(waited, 1150);
  EXPECT_LT(waited, 5000);
}

TEST(SEvent, signalFromAnotherThreadWakesUnlimitedWait) {
  SEvent event(SString("e"));
  // Starts at 99, neither 0 nor -1, so a wait that never stored its result would fail the check.
  std::atomic<int> status{99};
  std::thread waiter([&] { status = event.wait(-1); });
  // The signal is remembered if it comes before the wait starts, so no ordering is needed.
  event.signal();
  waiter.join();
  EXPECT_EQ(status.load(), 0);
}

TEST(SEvent, clearPendingDropsSignal) {
  SEvent event(SString("e"));
  event.signal();
  event.clearPending();
  EXPECT_EQ(event.wait(0), -1);
}

// Counts each run of its body; the body spins until told to return at once or until stop sets
// shouldStop.
class CountingThread : public SThread {
 public:
  std::atomic<int> bodies{0};
  std::atomic<bool> returnAtOnce{false};

 protected:
  void threadMain() override {
    ++bodies;
    while (!returnAtOnce && !shouldStop) std::this_thread::yield();
  }
};

TEST(SThread, startOnRunningThreadCreatesNoSecondOne) {
  CountingThread thread;
  thread.start();
  // Waiting for the first body makes the later starts happen while the thread is running.
  ASSERT_TRUE(waitUntil([&] { return thread.bodies.load() == 1; }));
  thread.start();
  thread.start();
  EXPECT_TRUE(thread.isRunning());
  EXPECT_EQ(thread.bodies.load(), 1);
  thread.stop();
  ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); }));
  EXPECT_EQ(thread.bodies.load(), 1);
}

TEST(SThread, bodyThatReturnsAtOnceLeavesThreadIdleAndRestartable) {
  CountingThread thread;
  thread.returnAtOnce = true;
  for (int round = 1; round <= 50; ++round) {
    thread.start();
    // Each round waits for the body to return before starting again, so round N must see exactly N
    // bodies.
    ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); })) << round;
    EXPECT_EQ(thread.bodies.load(), round);
  }
}

TEST(SThread, stopIsCooperativeAndRestartClearsIt) {
  CountingThread thread;
  thread.start();
  thread.stop();
  ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); }));
  thread.start();
  // A second body proves the restart ran, and since the body spins until shouldStop, still running
  // afterwards shows the restart cleared the earlier stop.
  ASSERT_TRUE(waitUntil([&] { return thread.bodies.load() == 2; }));
  EXPECT_TRUE(thread.isRunning());
  thread.stop();
  ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); }));
}

}  // namespace
