/*
 * Checks the data object with no broker involved. An empty object has no fields, quality -1 and a
 * zero timestamp. Writing a field again replaces its value and type but keeps its place in the
 * insertion order. Copies are deep, a null tag and an empty tag name the same untagged value, and
 * misreads throw a ZorException naming the field. The timestamp's millisecond and nanosecond
 * conversions and the field-type codes and names are checked too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ZorSampleData.h"
#include "zor.h"

TEST(ZorData, freshObjectIsEmptyWithoutValue) {
  ZorData d;
  EXPECT_EQ(d.getFieldCount(), 0);
  EXPECT_EQ(d.getQuality(), -1);
  EXPECT_EQ(d.getTimestamp().getAsNanos(), 0);
  // getFieldType returns 0 for an absent field, whether it is asked by name or by a null tag; 0 is
  // no valid type code, as codesAndNames checks.
  EXPECT_EQ(d.getFieldType("x"), 0);
  EXPECT_EQ(d.getFieldType(nullptr), 0);
  EXPECT_STREQ(d.getReason(), "");
}

TEST(ZorData, everyTypeReadsBackAsWritten) {
  ZorData d;
  fillEveryType(d);
  expectEveryType(d);
}

TEST(ZorData, copyIsDeepAndIndependent) {
  ZorData a;
  fillEveryType(a);
  // Both copy construction and copy assignment are checked: after each copy the source is changed
  // or cleared, and the copy must still pass expectEveryType.
  ZorData b(a);
  a.writeInt(7, "int");
  // A null array with a count of zero is accepted and replaces the field.
  a.writeStringArray(static_cast<const char* const*>(nullptr), 0, "strings");
  expectEveryType(b);
  ZorData c;
  c = b;
  b.clearFields();
  expectEveryType(c);
}

TEST(ZorData, nullTagAndEmptyTagAreTheUntaggedValue) {
  ZorData d;
  d.writeInt(5, nullptr);
  EXPECT_EQ(d.readInt(""), 5);
  d.writeString("s", "");
  EXPECT_EQ(d.getFieldCount(), 1);
  EXPECT_EQ(d.getFieldType(nullptr), ZorFieldType::String);
  int n = 0;
  const char* const* names = d.getFieldNames(n);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(names[0], "");
}

TEST(ZorData, writeReplacesValueAndTypeAndKeepsOrder) {
  ZorData d;
  d.writeInt(1, "a");
  d.writeInt(2, "b");
  // Rewriting "a" as a float keeps it first in the name order.
  d.writeFloat(2.5f, "a");
  EXPECT_EQ(d.getFieldCount(), 2);
  EXPECT_EQ(d.getFieldType("a"), ZorFieldType::Float);
  int n = 0;
  const char* const* names = d.getFieldNames(n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(names[0], "a");
  EXPECT_STREQ(names[1], "b");
  EXPECT_TRUE(d.removeField("a"));
  EXPECT_FALSE(d.removeField("a"));
  EXPECT_EQ(d.getFieldCount(), 1);
}

// One misread per entry: the tag, a read that must throw, and the exact message expected.
struct MisreadCase {
  const char* tag;
  std::function<void(ZorData&)> read;
  const char* expected;
};

TEST(ZorData, wrongTypeOrAbsentFieldThrowsNamingTheField) {
  ZorData d;
  d.writeFloat(1.0f, "speed");
  d.writeInt(3, nullptr);
  // n would take the array length, but the read throws before setting it.
  int n;
  const MisreadCase cases[] = {
      {"speed", [](ZorData& x) { x.readInt("speed"); }, "field 'speed' is float, read as int"},
      {"speed", [&](ZorData& x) { x.readFloatArray(n, "speed"); }, "field 'speed' is float, read as float[]"},
      {"pressure", [](ZorData& x) { x.readDouble("pressure"); }, "no field 'pressure' in the data object"},
      {"", [](ZorData& x) { x.readString(nullptr); }, "the untagged value is int, read as string"},
  };
  for (const auto& c : cases) {
    try {
      c.read(d);
      ADD_FAILURE() << "no exception for " << c.expected;
    } catch (const ZorException& e) {
      EXPECT_STREQ(e.what(), c.expected);
    }
  }
}

TEST(ZorData, arrayWritesCopyAndRejectNegativeCounts) {
  ZorData d;
  int32_t values[] = {1, 2, 3};
  d.writeIntArray(values, 3, "v");
  values[0] = 99;
  int n;
  EXPECT_EQ(d.readIntArray(n, "v")[0], 1);
  // A negative count throws, and so does a null array with a nonzero count.
  EXPECT_THROW(d.writeIntArray(values, -1, "v"), ZorException);
  EXPECT_THROW(d.writeLongArray(nullptr, 2, "v"), ZorException);
  // A null string is stored as empty, and so is a null element of a string array.
  d.writeString(nullptr, "s");
  EXPECT_STREQ(d.readString("s"), "");
  const char* withNull[] = {"a", nullptr};
  d.writeStringArray(withNull, 2, "t");
  EXPECT_STREQ(d.readStringArray(n, "t")[1], "");
}

TEST(ZorTimestamp, convertsBetweenMillisAndNanos) {
  ZorTimestamp t;
  EXPECT_EQ(t.getAsNanos(), 0);
  t.setMillis(1234);
  EXPECT_EQ(t.timeNanoseconds, 1234000000);
  t.setNanos(-1999999);
  // -1999999 ns is -1.999999 ms; truncation toward zero gives -1, where flooring would give -2.
  EXPECT_EQ(t.getAsMillis(), -1);  // truncated toward zero
  ZorTimestamp now;
  now.setCurrentTime();
  EXPECT_GT(now.getAsMillis(), int64_t{1600000000000});
  EXPECT_EQ(ZorTimestamp(5), ZorTimestamp(5));
}

TEST(ZorFieldType, codesAndNames) {
  EXPECT_EQ(ZorFieldType::StringArray, 80);
  EXPECT_TRUE(ZorFieldType::isValid(50));
  EXPECT_FALSE(ZorFieldType::isValid(9));
  EXPECT_FALSE(ZorFieldType::isValid(90));
  EXPECT_FALSE(ZorFieldType::isValid(0));
  EXPECT_STREQ(ZorFieldType::name(60), "float[]");
}
