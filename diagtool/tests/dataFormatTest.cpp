/*
 * Checks how delivered bytes are shown line by line for each format code, how floats are written,
 * and how the format letters and the text after a service entry's first bar pick a format. A
 * numeric element shows as its value in hex, then " : ", then the value in decimal; Bin makes
 * 16-byte dump lines, and Char shows text split at line breaks, up to the first NUL.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ByteHelpers.h"
#include "dataFormat.h"

namespace diag {
namespace {

// The bytes delivered in one format and the lines expected from them.
struct LinesCase {
  const char* name;
  int code;
  std::string bytes;
  std::vector<std::string> lines;
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class DeliveryLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(DeliveryLinesTest, showsTheLinesOfTheFormat) {
  const LinesCase& c = GetParam();
  DeliveryLines lines(c.code, c.bytes);
  EXPECT_EQ(lines.lines(), c.lines);
  EXPECT_EQ(lines.count(), c.lines.size());
  // maxLineLength is checked to be no shorter than any line.
  for (const auto& line : c.lines) EXPECT_LE(line.size(), lines.maxLineLength()) << line;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bytes that do not make a whole element are dropped: six bytes are one Long, and one byte shows
// no Short. Short is unsigned, so FFFF shows 65535. A float is widened and written with 15 digits,
// so 0.1f shows 0.100000001490116. Bin text shows bytes below 0x20 or above 0x7E as dots. Char
// splits at CR LF, CR or LF, keeps empty lines, and drops nothing but the final break.
INSTANTIATE_TEST_SUITE_P(
    Formats, DeliveryLinesTest,
    ::testing::Values(
        LinesCase{"LongOfSixBytesIsOneLine", kLong, bytesOf({1, 0, 0, 0, 0xFF, 0xFF}), {"00000001 : 1"}},
        LinesCase{"ShortOfSixBytesIsThreeLines", kShort, bytesOf({1, 0, 0xFF, 0xFF, 0x34, 0x12}),
                  {"0001 : 1", "FFFF : 65535", "1234 : 4660"}},
        LinesCase{"LongMinusOne", kLong, bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), {"FFFFFFFF : -1"}},
        LinesCase{"LongExtremes", kLong, bytesOfValue<std::int32_t>(INT32_MIN) + bytesOfValue<std::int32_t>(INT32_MAX),
                  {"80000000 : -2147483648", "7FFFFFFF : 2147483647"}},
        LinesCase{"DoubleOne", kDbl, bytesOfValue(1.0), {"3FF0000000000000 : 1"}},
        LinesCase{"DoubleDropsIncompleteElement", kDbl, bytesOfValue(-2.5) + "abcd",
                  {"C004000000000000 : -2.5"}},
        LinesCase{"FloatValues", kFloat, bytesOfValue(1.5f) + bytesOfValue(0.1f) + bytesOfValue(-1.25f),
                  {"3FC00000 : 1.5", "3DCCCCCD : 0.100000001490116", "BFA00000 : -1.25"}},
        LinesCase{"FloatNaNAndInfinities", kFloat,
                  bytesOf({0, 0, 0xC0, 0x7F, 0, 0, 0x80, 0x7F, 0, 0, 0x80, 0xFF, 1, 0, 0, 0}),
                  {"7FC00000 : NAN", "7F800000 : INF", "FF800000 : -INF", "00000001 : 1.40129846432482E-45"}},
        LinesCase{"DoubleNaN", kDbl, bytesOfValue(kNaN), {"7FF8000000000000 : NAN"}},
        LinesCase{"DoubleLongestText", kDbl, bytesOfValue(-4.9406564584124654e-324) + bytesOfValue(-1.2345678901234567e-300),
                  {"8000000000000001 : -4.94065645841247E-324", "81AA74FE1C1E8908 : -1.23456789012346E-300"}},
        LinesCase{"FloatLongestText", kFloat, bytesOfValue(-1.17549421e-38f), {"807FFFFF : -1.17549421069244E-38"}},
        LinesCase{"XtraValues", kXtra, bytesOfValue<std::int64_t>(10000000000LL) + bytesOfValue<std::int64_t>(-1),
                  {"00000002540BE400 : 10000000000", "FFFFFFFFFFFFFFFF : -1"}},
        LinesCase{"XtraExtreme", kXtra, bytesOfValue<std::int64_t>(INT64_MIN), {"8000000000000000 : -9223372036854775808"}},
        LinesCase{"BinOfTwentyBytesPadsTheSecondLine", kBin, "ABCDEFGHIJKLMNOPQRST",
                  {"41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 | ABCDEFGHIJKLMNOP |",
                   "51 52 53 54                                     | QRST             |"}},
        LinesCase{"BinControlBytesAreDots", kBin, bytesOf({0, 0x1F, 0x20, 0x7E}),
                  {"00 1F 20 7E                                     | .. ~             |"}},
        LinesCase{"BinBytesBeyondAsciiAreDots", kBin, bytesOf({0x7F, 0x80, 0x9F, 0xA0, 0xE9, 0xFF, 0x41}),
                  {"7F 80 9F A0 E9 FF 41                            | ......A          |"}},
        LinesCase{"CharWithoutNulShowsEveryByte", kChar, "ABC", {"ABC"}},
        LinesCase{"CharEndsAtNul", kChar, std::string("AB\0CD", 5), {"AB"}},
        LinesCase{"CharSplitsAtCrLfAndEither", kChar, "a\r\nb\rc\nd\n\re\r\n", {"a", "b", "c", "d", "", "e"}},
        LinesCase{"CharEmptyLinesKept", kChar, "\n\nx", {"", "", "x"}},
        LinesCase{"CharNulFirstShowsNothing", kChar, std::string("\0abc", 4), {}},
        LinesCase{"UnknownFormatShowsNothing", kNoFormat, "ABCD", {}},
        LinesCase{"ShortOfOneByteShowsNothing", kShort, "A", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each dump line is 68 characters: 47 for 16 hex pairs with blanks between them, " | ", the 16
// characters and " |". 37 bytes make lines of 16, 16 and 5.
TEST(DeliveryLines, dumpLinesAreEquallyLong) {
  std::string bytes(37, '\x07');
  DeliveryLines lines(kBin, bytes);
  ASSERT_EQ(lines.count(), 3u);
  for (const auto& line : lines.lines()) EXPECT_EQ(line.size(), 68u) << line;
  // The last line has 5 bytes: 11 missing, so 33 blanks in the hex part and 11 in the characters.
  std::string last = lines.line(2);
  EXPECT_EQ(last.substr(15, 33), std::string(33, ' '));
  EXPECT_EQ(last.substr(50 + 5, 11), std::string(11, ' '));
}

// The count follows from the size alone: one line per element, one per 16 Bin bytes, and one for
// Char, whose bytes hold no break or NUL. The last line is still made on request.
TEST(DeliveryLines, sixteenMebibytesCountWithoutFormattingEveryLine) {
  std::string bytes(16 * 1024 * 1024, '\xAB');
  for (int code : {kLong, kShort, kFloat, kDbl, kXtra, kBin, kChar}) {
    DeliveryLines lines(code, bytes);
    SCOPED_TRACE(code);
    // For Long, 16777216 / 4 = 4194304 lines.
    std::size_t expected = code == kChar ? 1 : bytes.size() / (code == kBin ? 16 : elementSize(code));
    ASSERT_EQ(lines.count(), expected);
    EXPECT_FALSE(lines.line(lines.count() - 1).empty());
  }
}

// Each line is followed by the separator, the last one too, and an empty DeliveryLines gives empty
// text.
TEST(DeliveryLines, textJoinsEveryLineWithTheSeparator) {
  DeliveryLines lines(kShort, bytesOf({1, 0, 2, 0}));
  EXPECT_EQ(lines.text("\r\n"), "0001 : 1\r\n0002 : 2\r\n");
  EXPECT_EQ(DeliveryLines().text("\r\n"), "");
}

struct FloatCase {
  double value;
  char separator;
  const char* text;
};

// At most 15 significant digits, so 1/3 gives 0.333333333333333 and 123456789012345.6 gives
// 123456789012346. 0.00001 stays plain but 0.0000099 takes an exponent, as does a value that
// rounds to 1E15. The separator stands in for the point, negative zero keeps its sign, and NaN and
// the infinities are NAN, INF and -INF.
TEST(FormatFloat, generalFormatWithFifteenDigits) {
  const FloatCase cases[] = {
      {1, '.', "1"},
      {0.5, '.', "0.5"},
      {100, '.', "100"},
      {1234.5, '.', "1234.5"},
      {-1.25, '.', "-1.25"},
      {1.0 / 3, '.', "0.333333333333333"},
      {2.0 / 3, '.', "0.666666666666667"},
      {0.0001, '.', "0.0001"},
      {0.00001, '.', "0.00001"},
      {0.0000099, '.', "9.9E-6"},
      {-0.0000015, '.', "-1.5E-6"},
      {999999999999999, '.', "999999999999999"},
      {123456789012345.6, '.', "123456789012346"},
      {9.999999999999999e14, '.', "1E15"},
      {1e15, '.', "1E15"},
      {1.5e20, '.', "1.5E20"},
      {1e300, '.', "1E300"},
      {5e-324, '.', "4.94065645841247E-324"},
      {0, '.', "0"},
      {-0.0, '.', "-0"},
      {1.5, ',', "1,5"},
      {1.5e-7, ',', "1,5E-7"},
      {kNaN, '.', "NAN"},
      {std::numeric_limits<double>::infinity(), '.', "INF"},
      {-std::numeric_limits<double>::infinity(), '.', "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFloat(c.value, c.separator), c.text) << c.value;
}

// Only the first letter counts, and only in upper case: "c" picks no format, an empty text picks
// Bin, and "F:4;D" picks Float.
TEST(FormatCodes, lettersPickCodes) {
  EXPECT_EQ(kFormatLetters, "CLSFDXB");
  const std::pair<const char*, int> cases[] = {
      {"C", kChar}, {"L:4", kLong}, {"S", kShort}, {"F:4;D", kFloat}, {"D", kDbl},
      {"X", kXtra}, {"B:32", kBin}, {"", kBin}, {"Q", kNoFormat}, {"c", kNoFormat}};
  for (auto [text, code] : cases) EXPECT_EQ(formatCodeOfText(text), code) << text;
}

// The data window takes the text up to the next bar when one follows it, and otherwise B; the
// command window takes the same text, and otherwise nothing.
TEST(FormatCodes, windowsTakeTheFormatTextFromTheEntry) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      // after the first '|', data window, command window
      {"L:4|", "L:4", "L:4"},
      {"C|CMD", "C", "C"},
      {"|CMD", "B", ""},
      {"L", "B", ""},
      {"", "B", ""},
      {"Q|", "Q", "Q"},
  };
  for (auto [after, data, command] : cases) {
    EXPECT_EQ(dataWindowFormatText(after), data) << after;
    EXPECT_EQ(commandWindowFormatText(after), command) << after;
  }
}

// The entry is cut at the first bar only; with no bar the rest is empty, and the rest keeps at
// most 100 characters.
TEST(FormatCodes, entrySplitsAtTheFirstBar) {
  auto parts = splitEntry("TESTSERVER_0/LONG|L:4|");
  EXPECT_EQ(parts.name, "TESTSERVER_0/LONG");
  EXPECT_EQ(parts.afterBar, "L:4|");
  parts = splitEntry("NO_BAR");
  EXPECT_EQ(parts.name, "NO_BAR");
  EXPECT_EQ(parts.afterBar, "");
  parts = splitEntry("S|" + std::string(150, 'L'));
  EXPECT_EQ(parts.afterBar, std::string(100, 'L'));
}

}  // namespace
}  // namespace diag
