#pragma once
// Assertions of the bridge: a broken invariant ends the process with the standard assertion report,
// naming the condition, the source unit, the line and the function as given (fixed constants, so
// the report does not depend on how this file happens to be laid out). Active in every build type.

extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept;

#define BRIDGE_ASSERT(condition, text, unit, line, function) \
  ((condition) ? static_cast<void>(0) : __assert_fail(text, unit, line, function))
