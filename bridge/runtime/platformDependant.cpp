/*
 * Implements the bridge's mutex, auto-reset event and thread base over POSIX threads. SEvent keeps
 * a pending flag under its own mutex, so a signal sent before wait() is not lost. SThread::start()
 * holds handleLock while it creates the thread and stores the handle. ThreadLaunch passes through
 * that lock, runs threadMain(), raises the stop flag, detaches and clears the handle that
 * isRunning() and a later start() read.
 */
#include "runtime/platformDependant.h"

#include <sys/time.h>

#include <cerrno>
#include <ctime>

#include "runtime/bridgeAssert.h"

SMutex::SMutex(const SString& theName) : lockCount(0), hMutex(PTHREAD_MUTEX_INITIALIZER), mutexName(theName) {}

SMutex::~SMutex() { pthread_mutex_destroy(&hMutex); }

void SMutex::lock() {
  pthread_mutex_lock(&hMutex);
  ++lockCount;
}

void SMutex::release() {
  ++lockCount;
  pthread_mutex_unlock(&hMutex);
}

SEvent::SEvent(const SString& name)
    : hMutex(PTHREAD_MUTEX_INITIALIZER), hCondition(PTHREAD_COND_INITIALIZER), eventPending(false), eventName(name) {}

SEvent::~SEvent() {
  pthread_cond_destroy(&hCondition);
  pthread_mutex_destroy(&hMutex);
}

void SEvent::signal() {
  pthread_mutex_lock(&hMutex);
  eventPending = true;
  pthread_cond_signal(&hCondition);
  pthread_mutex_unlock(&hMutex);
}

short SEvent::wait(long timeOutMsec) {
  pthread_mutex_lock(&hMutex);
  int status = 0;
  if (!eventPending) {
    // The pending flag is checked once, with no loop; whatever ends the wait, including a timeout
    // or a failure, the flag is cleared before returning.
    if (timeOutMsec < 0) {
      status = pthread_cond_wait(&hCondition, &hMutex);
    } else {
      timeval now;
      gettimeofday(&now, nullptr);
      timespec deadline;
      // Absolute wall-clock deadline: with 2500 ms and now.tv_usec 700000, tv_sec gains 2, m = 500
      // + 700 = 1200 carries one more second, and tv_nsec becomes 200000000.
      deadline.tv_sec = now.tv_sec + timeOutMsec / 1000;
      const long m = timeOutMsec % 1000 + now.tv_usec / 1000;
      deadline.tv_sec += m / 1000;
      deadline.tv_nsec = (m % 1000) * 1000000L;
      status = pthread_cond_timedwait(&hCondition, &hMutex, &deadline);
    }
  }
  eventPending = false;
  pthread_mutex_unlock(&hMutex);
  if (status == 0) return 0;
  return status == ETIMEDOUT ? -1 : -2;
}

// Takes the mutex although the waiter is the only other user: an unlocked write would race with signal().
void SEvent::clearPending() {
  pthread_mutex_lock(&hMutex);
  eventPending = false;
  pthread_mutex_unlock(&hMutex);
}

SThread::SThread() : shouldStop(false), hThread(0), handleLock(PTHREAD_MUTEX_INITIALIZER) {}

void SThread::start() {
  // Cleared first so a restarted thread runs; under handleLock, a start() while the handle is set
  // creates nothing.
  shouldStop = false;
  pthread_mutex_lock(&handleLock);
  if (hThread.load() == 0) {
    pthread_t created = 0;
    if (pthread_create(&created, nullptr, &SThread::ThreadLaunch, this) == 0) hThread = created;
    BRIDGE_ASSERT(hThread.load() != 0, "hThread != 0", "platformDependant", 173, "void SThread::start()");
  }
  pthread_mutex_unlock(&handleLock);
}

void* SThread::ThreadLaunch(void* object) {
  auto* self = static_cast<SThread*>(object);
  // Wait until start() has stored our handle, so clearing it below can never be overwritten.
  pthread_mutex_lock(&self->handleLock);
  pthread_mutex_unlock(&self->handleLock);
  self->threadMain();
  self->shouldStop = true;
  pthread_detach(pthread_self());
  self->hThread = 0;  // the last touch of the object: it may be destroyed from here on
  return nullptr;
}
