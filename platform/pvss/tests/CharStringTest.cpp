/*
 * Checks CharString's case-blind comparison, byte and text search, byte-wise equality and
 * ordering, and how an object with no storage differs from an empty one. It also covers
 * concatenation with substring, reading a whole line from a stream and writing raw bytes to one.
 */
#include "CharString.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

// icmp ignores case but not length, so a trailing space makes otherwise equal texts differ; a
// non-letter byte in the middle must match exactly.
TEST(CharString, icmpIgnoresCaseOnlyAndLength) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"clientDPList", "CLIENTdplist", true}, {"ZOR", "zor", true},   {"ZOR", "ZOR ", false},
      {"", "", true},                         {"pub", "pubs", false}, {"a\x1A" "b", "A\x1A" "B", true},
  };
  for (const Case& c : cases) EXPECT_EQ(CharString(c.a).icmp(c.b) == 0, c.equal) << c.a << " / " << c.b;
  EXPECT_LT(CharString("abc").icmp("ABD"), 0);
  EXPECT_GT(CharString("abd").icmp(CharString("ABC")), 0);
}

TEST(CharString, indexOfFindsBytesAndTexts) {
  CharString s("Pub\x1Atag\x1Amore");
  EXPECT_EQ(s.indexOf('\x1A'), 3);
  // The second argument is the start offset: searching from 4 skips the separator at 3 and finds
  // the next one at 7.
  EXPECT_EQ(s.indexOf('\x1A', 4), 7);
  EXPECT_EQ(s.indexOf('x'), -1);
  EXPECT_EQ(s.indexOf("tag"), 4);
  EXPECT_EQ(s.indexOf(CharString("more")), 8);
  EXPECT_EQ(s.indexOf("nothing"), -1);
  EXPECT_EQ(CharString("System1:a.b:_address.._drv_ident").indexOf("a.b:_address.._drv_ident"), 8);
}

TEST(CharString, equalityAndOrderAreByteWise) {
  EXPECT_TRUE(CharString("abc") == "abc");
  EXPECT_TRUE("abc" == CharString("abc"));
  // The two-argument constructor takes an explicit length, so the trailing space, and the embedded
  // zero bytes below, take part in equality.
  EXPECT_FALSE(CharString("abc") == CharString("abc ", 4));
  EXPECT_TRUE(CharString("a\0b", 3) == CharString("a\0b", 3));
  EXPECT_FALSE(CharString("a\0b", 3) == CharString("a\0c", 3));
  EXPECT_TRUE(CharString("ab") < CharString("abc"));
  EXPECT_TRUE(CharString("B") < CharString("a"));
  EXPECT_TRUE(CharString("z") < CharString("\xC3\xA4"));  // high bytes sort after ASCII
  EXPECT_FALSE(CharString("abc") < CharString("abc"));

  std::map<CharString, int> m{{CharString("b"), 2}, {CharString("a"), 1}};
  EXPECT_EQ(m.begin()->second, 1);
}

TEST(CharString, withoutStorageReadsAsEmpty) {
  CharString none;
  EXPECT_FALSE(none.hasStorage());
  EXPECT_STREQ(none.c_str(), "");
  EXPECT_STREQ(static_cast<const char*>(none), "");
  EXPECT_EQ(none.len(), 0u);
  CharString fromNull(static_cast<const char*>(nullptr));
  EXPECT_FALSE(fromNull.hasStorage());
  CharString empty("");
  EXPECT_TRUE(empty.hasStorage());
  // An object without storage compares equal to an empty one; only hasStorage tells them apart.
  EXPECT_TRUE(none == empty);

  CharString s;
  s.setCharStr("text");
  EXPECT_TRUE(s.hasStorage());
  EXPECT_EQ(s, "text");
  s.setCharStr("a\x1A\0z", 4);
  EXPECT_EQ(s.len(), 4u);
  s.setCharStr(nullptr);
  EXPECT_FALSE(s.hasStorage());
}

TEST(CharString, buildsAttributeNames) {
  CharString name("pump1.speed");
  CharString full = name + ":_" + CharString("original") + ".._value";
  EXPECT_EQ(full, "pump1.speed:_original.._value");
  EXPECT_EQ(full.substring(0, 5), "pump1");
  // A start offset past the end gives an empty text instead of failing.
  EXPECT_EQ(full.substring(100), "");
}

TEST(CharString, streamReadsTheWholeValue) {
  // Extraction takes the rest of the input with its outer spaces trimmed and inner spaces kept; on
  // empty input the old value becomes empty rather than staying.
  std::istringstream in("  My Publisher  ");
  CharString s("old");
  in >> s;
  EXPECT_EQ(s, "My Publisher");
  std::istringstream empty("");
  empty >> s;
  EXPECT_EQ(s, "");
  std::ostringstream out;
  out << CharString("x\x1Ay");
  EXPECT_EQ(out.str(), "x\x1Ay");
}
