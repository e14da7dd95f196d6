#pragma once
// Locks, events and threads of the bridge, over POSIX threads.

#include <ThreadAnnotations.h>
#include <pthread.h>

#include <atomic>

#include "runtime/SString.h"

// A named, non-recursive lock. Only the holder releases it; it must not be held when destroyed.
class CAPABILITY("mutex") SMutex {
 public:
  explicit SMutex(const SString& theName);
  virtual ~SMutex();
  SMutex(const SMutex&) = delete;
  SMutex& operator=(const SMutex&) = delete;

  void lock() ACQUIRE();
  void release() RELEASE();
  const SString& name() const { return mutexName; }

 private:
  int32_t lockCount;  // changed only while the mutex is held
  pthread_mutex_t hMutex;
  SString mutexName;
};

// Holds an SMutex for its own lifetime.
class SCOPED_CAPABILITY SmutexGuard {
 public:
  explicit SmutexGuard(SMutex& m) ACQUIRE(m) : mux(m) { mux.lock(); }
  virtual ~SmutexGuard() RELEASE() { mux.release(); }
  SmutexGuard(const SmutexGuard&) = delete;
  SmutexGuard& operator=(const SmutexGuard&) = delete;

 private:
  SMutex& mux;
};

// A named auto-reset event: a signal with nobody waiting is remembered until the next wait, several
// signals count as one, and every return from wait() leaves it not pending. signal() from any
// thread; one thread waits.
class SEvent {
 public:
  explicit SEvent(const SString& name);
  ~SEvent();
  SEvent(const SEvent&) = delete;
  SEvent& operator=(const SEvent&) = delete;

  void signal();
  // 0 signalled (or already pending), -1 timed out, -2 the wait failed. Negative: no time limit.
  // A single wait: callers re-check their own state after every return.
  short wait(long timeOutMsec);
  void clearPending();

 private:
  pthread_mutex_t hMutex;
  pthread_cond_t hCondition;
  bool eventPending;  // guarded by hMutex
  SString eventName;
};

// Base of a thread object with a cooperative stop flag that threadMain() polls. An ended thread is
// detached, so nothing ever has to join it; it can be started again once threadMain() returned.
class SThread {
 public:
  SThread();
  // Not virtual, like the rest of the family: derived objects are never deleted through a base.
  ~SThread() = default;

  void start();
  void stop() { shouldStop = true; }
  bool isRunning() const { return hThread.load() != 0; }

 protected:
  virtual void threadMain() = 0;
  // Written by the controlling thread (start/stop) and by the thread when its body returns.
  std::atomic<bool> shouldStop;

 private:
  static void* ThreadLaunch(void* object);

  // 0 while no thread runs. Atomic because the new thread clears it when its body returns,
  // possibly before start() has finished storing it.
  std::atomic<pthread_t> hThread;
  // Held by start() from creating the thread until the handle is stored; the new thread passes
  // through it before its body runs.
  pthread_mutex_t handleLock;
};
