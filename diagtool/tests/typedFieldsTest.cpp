/*
 * Checks typed formats such as L:2;F:1;C:16, which read one delivery as several fields in turn. It
 * covers parsing the format, one line per field or the reason the bytes do not fit, and the
 * numeric values, their names and the named cells taken from the fields.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "ByteHelpers.h"
#include "dataFormat.h"
#include "typedFields.h"

namespace diag {
namespace {

// fits says whether the bytes fill the fields exactly; lines are only compared when they do.
struct FieldsCase {
  const char* name;
  const char* format;
  std::string bytes;
  bool fits;
  std::vector<std::string> lines;  // when it fits
};

void PrintTo(const FieldsCase& c, std::ostream* os) { *os << c.name; }

class TypedFieldsTest : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(TypedFieldsTest, showsOneLinePerFieldOrSaysWhyNot) {
  const FieldsCase& c = GetParam();
  auto fields = parseTypedFields(c.format);
  ASSERT_TRUE(fields.has_value()) << c.format;
  TypedLines shown = typedFieldLines(*fields, c.bytes);
  EXPECT_EQ(shown.fits, c.fits);
  if (c.fits) {
    EXPECT_EQ(shown.lines, c.lines);
    EXPECT_TRUE(shown.reason.empty());
  } else {
    EXPECT_TRUE(shown.lines.empty());
    EXPECT_FALSE(shown.reason.empty());
  }
}

// 28 bytes for L:2;F:1;C:16: two Longs (8), one Float (4), then 16 Char bytes holding "tick 5"
// padded with NULs.
const std::string record = bytesOfValue<std::int32_t>(5) + bytesOfValue<std::int32_t>(-5) + bytesOfValue(0.5f) +
                           std::string("tick 5\0\0\0\0\0\0\0\0\0\0", 16);

// A field without a count takes the rest, which may be zero bytes but must be whole elements:
// S:1;L on 2 + 3 bytes leaves 3, not a whole Long. The record cut to 20 bytes or given one extra
// byte fails too. The count shows in brackets unless it is 1.
INSTANTIATE_TEST_SUITE_P(
    Formats, TypedFieldsTest,
    ::testing::Values(
        FieldsCase{"MixedRecord", "L:2;F:1;C:16", record, true, {"Long[2]: 5 -5", "Float: 0.5", "Char[16]: tick 5"}},
        FieldsCase{"LastTakesTheRest", "S:1;L", bytesOfValue<std::uint16_t>(65535) + bytesOfValue<std::int32_t>(7) +
                                                   bytesOfValue<std::int32_t>(-1),
                   true, {"Short: 65535", "Long[2]: 7 -1"}},
        FieldsCase{"RestMayBeEmpty", "D:1;B", bytesOfValue(1.0), true, {"Dbl: 1", "Bin[0]:"}},
        FieldsCase{"XtraAndBin", "X:1;B:3", bytesOfValue<std::int64_t>(-2) + bytesOf({0x00, 0x7F, 0xFF}), true,
                   {"Xtra: -2", "Bin[3]: 00 7F FF"}},
        FieldsCase{"CharControlsAreDots", "C:3;C:1", std::string("a\x01\xE9z", 4), true, {"Char[3]: a..", "Char: z"}},
        FieldsCase{"TooShort", "L:2;F:1;C:16", record.substr(0, 20), false, {}},
        FieldsCase{"TooLong", "L:2;F:1;C:16", record + "x", false, {}},
        FieldsCase{"RestNotWhole", "S:1;L", bytesOfValue<std::uint16_t>(1) + "abc", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A typed format needs two or more fields, a known letter in each, then a colon and 1 to 7 digits
// that are not all zero; only the last field may leave out its count.
TEST(TypedFieldsParse, onlyTextsOfSeveralFieldsAreTyped) {
  for (const char* text : {"L:4", "C", "", "L:2;", ";L:2", "L:2;;F:1", "Q:1;L:1", "L:0;F:1", "L;F:1", "L:x;F",
                           "L2;F", "L:1234567890;F"}) {
    EXPECT_FALSE(parseTypedFields(text).has_value()) << text;
  }
  auto fields = parseTypedFields("L:2;F:1;C");
  ASSERT_TRUE(fields.has_value());
  ASSERT_EQ(fields->size(), 3u);
  EXPECT_EQ((*fields)[0].code, kLong);
  EXPECT_EQ((*fields)[0].count, 2u);
  EXPECT_EQ((*fields)[2].code, kChar);
  EXPECT_TRUE((*fields)[2].takesRest);
}

// Values stop at whole elements and at the limit: the spare bytes xy are skipped, and a limit of 1
// keeps only 3. Char and Bin give none, and among typed fields only numeric ones count.
TEST(NumericValues, ofAFormatAndOfTypedFields) {
  const std::string longs = bytesOfValue<std::int32_t>(3) + bytesOfValue<std::int32_t>(-4) + "xy";
  EXPECT_EQ(numericValues(kLong, longs, 16), (std::vector<double>{3, -4}));
  EXPECT_EQ(numericValues(kLong, longs, 1), (std::vector<double>{3}));
  EXPECT_TRUE(numericValues(kChar, longs, 16).empty());
  EXPECT_TRUE(numericValues(kBin, longs, 16).empty());
  auto fields = parseTypedFields("L:2;F:1;C:16");
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(numericValues(*fields, record, 16), (std::vector<double>{5, -5, 0.5}));
}

// A type used in more than one field is named with the field's number from 1, so S:1;L:1;S:2 gives
// Short 1, Long, Short 3[0] and Short 3[1]; an index is added only when a field holds other than
// one element.
TEST(NumericValues, namedAfterTheirTypeAndElement) {
  EXPECT_EQ(numericValueNames(kLong, 2), (std::vector<std::string>{"Long[0]", "Long[1]"}));
  EXPECT_TRUE(numericValueNames(kChar, 2).empty());
  auto fields = parseTypedFields("L:2;F:1;C:16");
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(numericValueNames(*fields, record, 16), (std::vector<std::string>{"Long[0]", "Long[1]", "Float"}));
  EXPECT_EQ(numericValueNames(*fields, record, 2), (std::vector<std::string>{"Long[0]", "Long[1]"}));
  // A type in two fields: the field's number tells them apart.
  auto twice = parseTypedFields("S:1;L:1;S:2");
  ASSERT_TRUE(twice.has_value());
  const std::string shorts = bytesOfValue<std::uint16_t>(1) + bytesOfValue<std::int32_t>(2) +
                             bytesOfValue<std::uint16_t>(3) + bytesOfValue<std::uint16_t>(4);
  EXPECT_EQ(numericValueNames(*twice, shorts, 16), (std::vector<std::string>{"Short 1", "Long", "Short 3[0]", "Short 3[1]"}));
}

// One cell per numeric element and one per Char or Bin field. The Char cell ends at the first NUL,
// the Bin cell is hex pairs joined by blanks, and bytes that do not fit give no cells.
TEST(TypedFieldCells, oneCellPerValueAndPerText) {
  auto fields = parseTypedFields("L:2;F:1;C:16");
  ASSERT_TRUE(fields.has_value());
  const std::vector<NamedCell> cells = typedFieldCells(*fields, record);
  std::vector<std::string> names, values;
  for (const NamedCell& cell : cells) {
    names.push_back(cell.name);
    values.push_back(cell.value);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Long[0]", "Long[1]", "Float", "Char"}));
  EXPECT_EQ(values, (std::vector<std::string>{"5", "-5", "0.5", "tick 5"}));
  auto bin = parseTypedFields("X:1;B:3");
  ASSERT_TRUE(bin.has_value());
  const std::vector<NamedCell> dump = typedFieldCells(*bin, bytesOfValue<std::int64_t>(-2) + bytesOf({0x00, 0x7F, 0xFF}));
  ASSERT_EQ(dump.size(), 2u);
  EXPECT_EQ(dump[1].value, "00 7F FF");
  EXPECT_TRUE(typedFieldCells(*fields, record.substr(0, 20)).empty());  // does not fit
}

}  // namespace
}  // namespace diag
