#pragma once
// Clang's thread-safety attributes, so that the lock rules a header states are checked by the
// compiler (`./run tsa`); other compilers see nothing. ACQUIRED_BEFORE/AFTER record a lock order;
// Clang checks it only with -Wthread-safety-beta, so for now it is read, not enforced.

#if defined(__clang__)
#define ZB_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ZB_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) ZB_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY ZB_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) ZB_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) ZB_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZB_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZB_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZB_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZB_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZB_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ZB_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZB_THREAD_ATTRIBUTE(lock_returned(x))
#define ASSERT_CAPABILITY(x) ZB_THREAD_ATTRIBUTE(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS ZB_THREAD_ATTRIBUTE(no_thread_safety_analysis)
