#pragma once
#include <string_view>

namespace bex {

// True when `text` matches `pattern` as a whole: '*' stands for any run of bytes (also none), '?' for
// exactly one byte, every other byte for itself (case-sensitive). Linear in practice; no recursion.
bool wildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace bex
