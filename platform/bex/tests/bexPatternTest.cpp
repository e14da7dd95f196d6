/*
 * wildcardMatch has to cover the whole text: '*' matches any run of characters, including an empty
 * one, and '?' matches exactly one character. Letters match by case. An empty pattern matches only
 * empty text, and a pattern needing a 'b' fails on text of 'a's alone.
 */
#include <gtest/gtest.h>

#include "bexPattern.h"

namespace bex {
namespace {

TEST(BexPattern, wildcardsMatchAsAWhole) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "", true},
      {"*", "ANY/THING", true},
      {"", "", true},
      {"", "a", false},
      {"A/B", "A/B", true},
      {"A/B", "A/b", false},
      {"A/*", "A/LONG_VALUE", true},
      {"A/*", "B/LONG_VALUE", false},
      {"*VALUE", "A/LONG_VALUE", true},
      {"*VALUE", "A/VALUES", false},
      {"?/X", "A/X", true},
      {"?/X", "AB/X", false},
      {"*_?ALUE", "T/LONG_VALUE", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"**a", "a", true},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcardMatch(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

}  // namespace
}  // namespace bex
