/*
 * Checks SString's sizing and reuse of its storage, comparison against C strings, std::string and
 * SString, appending and concatenation, and splitAt, which drops empty pieces and leaves the
 * source unchanged.
 */
#include "runtime/SString.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(SString, DefaultIsEmptyWithCapacityOneAndGrowsByTextPlus65) {
  SString s;
  EXPECT_EQ(s.strLen(), 0u);
  EXPECT_EQ(s.capacity(), 1u);
  s = "abc";
  // Growing from empty to "abc" gives 3 + 65 = 68, the margin the test name states.
  EXPECT_EQ(s.capacity(), 68u);
  EXPECT_STREQ(s.getString(), "abc");
}

TEST(SString, ShorterAssignKeepsStorageAndComparesOnlyNewText) {
  SString s("abcdef");
  const unsigned capacity = s.capacity();
  const unsigned stored = s.storage().getNumBytesStored();
  // A shorter text reuses the storage: capacity and stored bytes stay, and only strLen drops to 2.
  s = "xy";
  EXPECT_EQ(s.capacity(), capacity);
  EXPECT_EQ(s.storage().getNumBytesStored(), stored);
  EXPECT_EQ(s.strLen(), 2u);
  EXPECT_TRUE(s == "xy");
  // The old "def" tail is still stored but plays no part in comparison.
  EXPECT_TRUE(s != "xydef");
}

TEST(SString, ConstructionFromTextSizesExactly) {
  EXPECT_EQ(SString("abc").capacity(), 4u);
  EXPECT_EQ(SString(std::string("abcd")).capacity(), 5u);
  SString original("abcdef");
  original = "ab";
  // A copy is sized from the current text, 2 + 1 = 3, not from the original's capacity.
  EXPECT_EQ(SString(original).capacity(), 3u);
}

TEST(SString, ByteRangeStopsAtFirstNulAndReallocatesOnce) {
  // The byte range is 5 bytes with a NUL inside: the text ends at the NUL, yet the capacity is 5 +
  // 65 = 70.
  SString s("ab\0cd", 5);
  EXPECT_EQ(s.strLen(), 2u);
  EXPECT_STREQ(s.getString(), "ab");
  EXPECT_EQ(s.capacity(), 5u + 65u);
  SString whole("xyz", 3);
  EXPECT_TRUE(whole == "xyz");
}

TEST(SString, EqualityAgainstAllThreeKinds) {
  const SString s("abc");
  // A prefix, a longer text, another case and the empty string must all compare unequal through
  // each of the three kinds.
  for (const char* other : {"ab", "abcd", "ABC", ""}) {
    EXPECT_FALSE(s == other) << other;
    EXPECT_TRUE(s != other) << other;
    EXPECT_FALSE(s == std::string(other)) << other;
    EXPECT_FALSE(s == SString(other)) << other;
  }
  EXPECT_TRUE(s == "abc");
  EXPECT_TRUE(s == std::string("abc"));
  EXPECT_TRUE(s == SString("abc"));
  EXPECT_FALSE(s != SString("abc"));
}

TEST(SString, AppendAndPlus) {
  SString s("ab");
  s += "cd";
  s += std::string("ef");
  s += SString("g");
  EXPECT_TRUE(s == "abcdefg");
  const SString base("x");
  const SString joined = base + "y" + std::string("z");
  EXPECT_TRUE(joined == "xyz");
  // operator+ builds a new string and leaves the left operand as it was.
  EXPECT_TRUE(base == "x");
  SString lockName("pub1");
  lockName.append("Lock");
  EXPECT_EQ(static_cast<std::string>(lockName), "pub1Lock");
}

TEST(SString, AppendAfterShorterAssignOverwritesOldTail) {
  SString s("abcdef");
  s = "x";
  // The append goes right after the new text, overwriting the old tail instead of following it.
  s += "y";
  EXPECT_TRUE(s == "xy");
}

struct SplitCase {
  const char* text;
  char delimiter;
  std::vector<std::string> pieces;
};

// Lets GoogleTest print a failing case as its quoted text.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class SStringSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SStringSplit, SkipsEmptyPieces) {
  const SplitCase& c = GetParam();
  const SString s(c.text);
  // splitAt returns a vector that the caller owns and must delete, here by the unique_ptr.
  std::unique_ptr<std::vector<SString>> pieces(s.splitAt(c.delimiter));
  std::vector<std::string> got;
  for (const SString& p : *pieces) got.push_back(p);
  EXPECT_EQ(got, c.pieces);
  EXPECT_TRUE(s == c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, SStringSplit,
                         ::testing::Values(SplitCase{"a,b,,c,", ',', {"a", "b", "c"}},
                                           SplitCase{",,,", ',', {}},
                                           SplitCase{"", ',', {}},
                                           SplitCase{"abc", ',', {"abc"}},
                                           SplitCase{",lead", ',', {"lead"}},
                                           SplitCase{"pub\x1a" "1000\x1a" "dp.a\x1atag", '\x1a',
                                                     {"pub", "1000", "dp.a", "tag"}}));

}  // namespace
