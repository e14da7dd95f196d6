#pragma once
// What a test may measure under the sanitizers it is built with.

namespace testsupport {

// AddressSanitizer keeps freed memory in quarantine, so resident memory grows there without a leak;
// there the leak check at a program's exit stands in for a check that memory stays flat.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMemoryMeaningful = false;
#else
constexpr bool kResidentMemoryMeaningful = true;
#endif
#else
constexpr bool kResidentMemoryMeaningful = true;
#endif

}  // namespace testsupport
