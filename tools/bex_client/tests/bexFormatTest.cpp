/*
 * Checks render and pack against hand-built byte strings, so the integer layouts assume a
 * little-endian host and the float and double bytes are taken from the host's own encoding.
 */
#include <gtest/gtest.h>

#include "bexFormat.h"

namespace bexcli {
namespace {

using Lines = std::vector<std::string>;

TEST(BexFormat, rendersEachFormatElementByElement) {
  std::string longs("\xff\xff\xff\xff\x10\x00\x00\x00\x01\x02", 10);  // two whole elements and a rest
  EXPECT_EQ(render('L', longs), (Lines{"FFFFFFFF : -1", "00000010 : 16"}));
  EXPECT_EQ(render('S', std::string("\xff\xff\x01\x00\x02", 5)), (Lines{"FFFF : 65535", "0001 : 1"}));
  std::string one;
  double d = 1.0;
  one.append(reinterpret_cast<const char*>(&d), 8);
  EXPECT_EQ(render('D', one), (Lines{"3FF0000000000000 : 1"}));
  float f = -1.25f;
  EXPECT_EQ(render('F', std::string(reinterpret_cast<const char*>(&f), 4)), (Lines{"BFA00000 : -1.25"}));
  EXPECT_EQ(render('X', std::string(8, '\xff')), (Lines{"FFFFFFFFFFFFFFFF : -1"}));
  // The explicit length 21 keeps the bytes after the NUL in the string, so the test shows render
  // stopping there.
  EXPECT_EQ(render('C', std::string("one\r\ntwo\nthree\0hidden", 21)), (Lines{"one", "two", "three"}));
  // 19 bytes make one full row and a row of three; the short row is padded to the full row's
  // width.
  Lines dump = render('B', "ABCDEFGHIJKLMNOPQR\x01");
  ASSERT_EQ(dump.size(), 2u);
  EXPECT_EQ(dump[0], "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 | ABCDEFGHIJKLMNOP |");
  EXPECT_EQ(dump[1].size(), dump[0].size());
  EXPECT_EQ(dump[1].substr(0, 9), "51 52 01 ");
}

TEST(BexFormat, packsCommandValuesAndRefusesBadOnes) {
  // Each case expects exact bytes: S with 70000 keeps the low 16 bits (0x1170), B with "41" stores
  // 0x29 because plain digits are decimal while "$42" is hex, and no values give no bytes.
  struct Case {
    char letter;
    std::vector<std::string> values;
    std::string bytes;
  } cases[] = {
      {'L', {"1", "2", "0x10"}, std::string("\x01\0\0\0\x02\0\0\0\x10\0\0\0", 12)},
      {'S', {"70000"}, std::string("\x70\x11", 2)},
      {'B', {"41", "$42"}, std::string("\x29\x42", 2)},
      {'X', {"-1"}, std::string(8, '\xff')},
      {'C', {"ABC"}, std::string("ABC\0", 4)},
      {'L', {}, ""},
  };
  for (const auto& c : cases) {
    std::string out, error;
    ASSERT_TRUE(pack(c.letter, c.values, out, error)) << c.letter;
    EXPECT_EQ(out, c.bytes) << c.letter;
  }
  std::string out, error;
  EXPECT_FALSE(pack('L', {"G"}, out, error));
  EXPECT_EQ(error, "'G' is not a valid integer value");
  EXPECT_FALSE(pack('F', {"1.5x"}, out, error));
  EXPECT_EQ(error, "'1.5x' is not a valid floating point value");
}

}  // namespace
}  // namespace bexcli
