/*
 * Checks how command text is cut into tokens and packed into the bytes of a format, and the number
 * parsers behind the packing. The token table follows how the window reads text; the packing table
 * gives text and a format code and expects either the bytes or the error naming the first token
 * that does not convert, including the 1024-byte cap on packed data.
 */
#include <gtest/gtest.h>

#include "ByteHelpers.h"
#include "commandPacking.h"
#include "dataFormat.h"

namespace diag {
namespace {

// Collects tokens until NextToken gives an empty one, which is kept as the end marker; the bound
// of 20 ends the loop when the text keeps giving tokens that are not empty.
std::vector<std::string> tokensOf(std::string text) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 20; ++i) {
    std::string token = NextToken(text);
    tokens.push_back(token);
    if (token.empty()) break;
  }
  return tokens;
}

// A G before a number is dropped while a lone g becomes G; 0x10 is rewritten as $010; a sign
// inside a token starts a new one, so 1E-5 is two tokens; commas, blanks and line breaks separate
// tokens.
TEST(NextToken, cutsTokensAsTheWindowReadsThem) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"1 2 0x10", {"1", "2", "$010", ""}},
      {"g", {"G", ""}},
      {"G 5", {"5", ""}},
      {"g5,6", {"5", "6", ""}},
      {"  \r\n ", {"", }},
      {"", {""}},
      {"a,b", {"A", "B", ""}},
      {"-5x", {"-5X", ""}},
      {"1E-5", {"1E", "-5", ""}},
      {"$ff\r\n+3", {"$FF", "+3", ""}},
      {"1,", {"1", ",", }},
  };
  for (const auto& [text, tokens] : cases) {
    auto got = tokensOf(text);
    // A token that is not empty but not a number ends the list in the window (it fails to convert).
    if (!tokens.empty() && !tokens.back().empty()) got.resize(std::min(got.size(), tokens.size()));
    EXPECT_EQ(got, tokens) << text;
  }
}

// The token comes off the front, and the rest keeps its leading blank and is upper-cased as well.
TEST(NextToken, shortensTheTextAndTurnsItToUpperCase) {
  std::string text = "ab cd";
  EXPECT_EQ(NextToken(text), "AB");
  EXPECT_EQ(text, " CD");
}

// error is the message expected for the first token that fails to convert; separator is the
// decimal separator given to the float formats.
struct PackCase {
  const char* name;
  int code;
  std::string text;
  std::string bytes;
  std::string error;  // empty: packs
  char separator = '.';
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class PackCommandTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackCommandTest, packsOrNamesTheBadToken) {
  const PackCase& c = GetParam();
  PackedCommand packed = packCommand(c.code, c.text, c.separator);
  // ok and an empty error must agree, and the bytes are only compared when packing succeeds.
  EXPECT_EQ(packed.ok, c.error.empty());
  EXPECT_EQ(packed.error, c.error);
  if (c.error.empty()) {
    EXPECT_EQ(packed.bytes, c.bytes);
  }
}

// The bytes of the 32-bit values from..to in turn, laid out as bytesOfValue lays them out.
std::string longs(int from, int to) {
  std::string bytes;
  for (int i = from; i <= to; ++i) bytes += bytesOfValue<std::int32_t>(i);
  return bytes;
}

// The decimal numbers from..to, each followed by a blank, then extra.
std::string numbersText(int from, int to, const char* extra = "") {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + " ";
  return text + extra;
}

// Long refuses out-of-range values, but Short and Bin keep only the low bits: 70000 is 0x11170,
// whose low 16 bits go out as 70 11, and 256 packs as 0. Xtra widens 32-bit values with their
// sign, so $80000000 becomes INT32_MIN. With ',' as separator, 1,5 is two tokens. Char sends the
// text as it is, with a NUL after it. 257 Longs would need 1028 bytes, so only 256 are packed, and
// a bad token past that point is never read.
INSTANTIATE_TEST_SUITE_P(
    Formats, PackCommandTest,
    ::testing::Values(
        PackCase{"LongThreeValues", kLong, "1 2 0x10", longs(1, 2) + bytesOfValue<std::int32_t>(16), ""},
        PackCase{"LongHexAndSigns", kLong, "$FFFFFFFF,-2147483648\r\n+7", bytesOfValue<std::int32_t>(-1) +
                 bytesOfValue<std::int32_t>(INT32_MIN) + bytesOfValue<std::int32_t>(7), ""},
        PackCase{"LongOutOfRange", kLong, "2147483648", "", "'2147483648' is not a valid integer value"},
        PackCase{"LongHexOutOfRange", kLong, "$100000000", "", "'$100000000' is not a valid integer value"},
        PackCase{"LongNotAnInteger", kLong, "1.5", "", "'1.5' is not a valid integer value"},
        PackCase{"LongLettersAreUpperCased", kLong, "abc", "", "'ABC' is not a valid integer value"},
        PackCase{"ShortLow16Bits", kShort, "70000", bytesOf({0x70, 0x11}), ""},
        PackCase{"ShortMinusOne", kShort, "-1", bytesOf({0xFF, 0xFF}), ""},
        PackCase{"BinOverTwoLines", kBin, "41\r\n42", bytesOf({41, 42}), ""},
        PackCase{"BinLow8Bits", kBin, "256 -1 $7f", bytesOf({0, 0xFF, 0x7F}), ""},
        PackCase{"XtraSignExtended", kXtra, "-1 $80000000 2147483647",
                 bytesOfValue<std::int64_t>(-1) + bytesOfValue<std::int64_t>(INT32_MIN) +
                     bytesOfValue<std::int64_t>(INT32_MAX), ""},
        PackCase{"FloatSingle", kFloat, "1.5 -0.1 1E3", bytesOfValue(1.5f) + bytesOfValue(-0.1f) +
                 bytesOfValue(1000.0f), ""},
        PackCase{"FloatTooLarge", kFloat, "1E39", "", "'1E39' is not a valid floating point value"},
        PackCase{"FloatNegativeExponentIsCutAtTheSign", kFloat, "1E-5", "",
                 "'1E' is not a valid floating point value"},
        PackCase{"FloatInteger", kFloat, "$10", "", "'$10' is not a valid floating point value"},
        PackCase{"FloatLocaleSeparator", kFloat, "1,5", bytesOfValue(1.0f) + bytesOfValue(5.0f), "", ','},
        PackCase{"FloatOtherSeparatorRefused", kFloat, "1.5", "", "'1.5' is not a valid floating point value", ','},
        PackCase{"DoubleValues", kDbl, "-2.5 1E300 .25", bytesOfValue(-2.5) + bytesOfValue(1e300) +
                 bytesOfValue(0.25), ""},
        PackCase{"DoubleTooLarge", kDbl, "1E999", "", "'1E999' is not a valid floating point value"},
        PackCase{"CharTextAndNul", kChar, "ABC", std::string("ABC\0", 4), ""},
        PackCase{"CharKeepsLineBreaksAndCase", kChar, "a\r\nb", std::string("a\r\nb\0", 5), ""},
        PackCase{"CharEmptyIsOneNul", kChar, "", std::string(1, '\0'), ""},
        PackCase{"LongFillsAtMost1024Bytes", kLong, numbersText(1, 257), longs(1, 256), ""},
        PackCase{"LongStopsBeforeTheTokenPastTheBuffer", kLong, numbersText(1, 256, "G"), longs(1, 256), ""},
        PackCase{"BinFillsAtMost1024Bytes", kBin, numbersText(1, 2000), [] {
                   std::string b;
                   // The cast keeps the low 8 bits, as Bin packing does, so 256 wraps to 0.
                   for (int i = 1; i <= 1024; ++i) b += static_cast<char>(i);
                   return b;
                 }(), ""},
        PackCase{"EmptyTextSendsNothing", kDbl, "", "", ""},
        PackCase{"BlanksAndBreaksSendNothing", kXtra, "  \r\n \r\n", "", ""},
        PackCase{"LoneGFails", kLong, "G", "", "'G' is not a valid integer value"},
        PackCase{"GBeforeANumberIsSkipped", kLong, "G 5", bytesOfValue<std::int32_t>(5), ""},
        PackCase{"TrailingCommaFails", kShort, "1,", "", "',' is not a valid integer value"},
        PackCase{"UnknownFormatPacksNothing", kNoFormat, "1 2 3", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Values too small for the type are read as zero, while the table shows that values too large
// fail.
TEST(ParseNumbers, tinyDoubleUnderflowsToZero) {
  double d = 1;
  ASSERT_TRUE(parseDouble("1E-999", '.', d));
  EXPECT_EQ(d, 0.0);
  float f = 1;
  ASSERT_TRUE(parseSingle("1E-60", '.', f));
  EXPECT_EQ(f, 0.0f);
}

// $ starts a hex number only at the front and needs a digit after it; a sign needs digits and may
// not come before $; -2147483649 is one below INT32_MIN.
TEST(ParseNumbers, integerGrammar) {
  const std::pair<const char*, bool> cases[] = {
      {"0", true}, {"-0", true}, {"+12", true}, {"$0", true}, {"$", false}, {"-", false},
      {"-$1", false}, {"1-", false}, {"", false}, {"12A", false}, {"-2147483649", false}};
  for (auto [text, ok] : cases) {
    std::int32_t v;
    EXPECT_EQ(parseInteger(text, v), ok) << text;
  }
}

}  // namespace
}  // namespace diag
