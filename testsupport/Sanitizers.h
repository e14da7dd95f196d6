#pragma once
// What a test may measure under the sanitizers it is built with.

namespace testsupport {

// AddressSanitizer keeps freed memory in quarantine, and ThreadSanitizer maps shadow memory for every
// page the program has touched, so resident memory grows under both without a leak; there the leak
// check at a program's exit (ASan) and the plain build's measurement stand in for a flat-memory check.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentMemoryMeaningful = false;
#else
constexpr bool kResidentMemoryMeaningful = true;
#endif
#else
constexpr bool kResidentMemoryMeaningful = true;
#endif

}  // namespace testsupport
