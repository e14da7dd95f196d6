#pragma once
// A data object holding every field type and every array type, with edge values, empty arrays and an
// untagged value; and the check that a data object holds exactly that.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "zor.h"

inline void fillEveryType(ZorData& d) {
  d.writeBool(true, "bool");
  d.writeByte(255, "byte");
  d.writeShort(-2, "short");
  d.writeInt(std::numeric_limits<int32_t>::min(), "int");
  d.writeLong((int64_t{1} << 32) + 5, "long");
  d.writeFloat(0.1f, "float");
  d.writeDouble(-1.0e300, "double");
  d.writeString("grüße, \"quoted\"", "string");
  const bool bools[] = {true, false, true};
  d.writeBoolArray(bools, 3, "bools");
  const uint8_t bytes[] = {0, 128, 255};
  d.writeByteArray(bytes, 3, "bytes");
  const int16_t shorts[] = {-32768, 0, 32767};
  d.writeShortArray(shorts, 3, "shorts");
  const int32_t ints[] = {-1, 0, 2147483647};
  d.writeIntArray(ints, 3, "ints");
  const int64_t longs[] = {std::numeric_limits<int64_t>::min(), -1, std::numeric_limits<int64_t>::max()};
  d.writeLongArray(longs, 3, "longs");
  const float floats[] = {1.5f, -0.0f, 3.4e38f};
  d.writeFloatArray(floats, 3, "floats");
  const double doubles[] = {2.5, 1e-300};
  d.writeDoubleArray(doubles, 2, "doubles");
  const std::string strings[] = {"a", "", std::string("x\0y", 3)};
  d.writeStringArray(strings, 3, "strings");
  const char* cstrings[] = {"one", "two"};
  d.writeStringArray(cstrings, 2, "cstrings");
  d.writeIntArray(nullptr, 0, "emptyInts");
  d.writeStringArray(static_cast<const char* const*>(nullptr), 0, "emptyStrings");
  d.writeDouble(42.25, nullptr);  // the untagged value
}

inline constexpr int everyTypeFieldCount = 20;

inline void expectEveryType(ZorData& d) {
  EXPECT_EQ(d.getFieldCount(), everyTypeFieldCount);
  EXPECT_EQ(d.getFieldType("bool"), ZorFieldType::Bool);
  EXPECT_TRUE(d.readBool("bool"));
  EXPECT_EQ(d.getFieldType("byte"), ZorFieldType::Byte);
  EXPECT_EQ(d.readByte("byte"), 255);
  EXPECT_EQ(d.getFieldType("short"), ZorFieldType::Short);
  EXPECT_EQ(d.readShort("short"), -2);
  EXPECT_EQ(d.getFieldType("int"), ZorFieldType::Int);
  EXPECT_EQ(d.readInt("int"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(d.getFieldType("long"), ZorFieldType::Long);
  EXPECT_EQ(d.readLong("long"), (int64_t{1} << 32) + 5);
  EXPECT_EQ(d.getFieldType("float"), ZorFieldType::Float);
  EXPECT_EQ(d.readFloat("float"), 0.1f);
  EXPECT_EQ(d.getFieldType("double"), ZorFieldType::Double);
  EXPECT_EQ(d.readDouble("double"), -1.0e300);
  EXPECT_EQ(d.getFieldType("string"), ZorFieldType::String);
  EXPECT_STREQ(d.readString("string"), "grüße, \"quoted\"");

  int n = -1;
  EXPECT_EQ(d.getFieldType("bools"), ZorFieldType::BoolArray);
  const bool* b = d.readBoolArray(n, "bools");
  ASSERT_EQ(n, 3);
  EXPECT_TRUE(b[0]);
  EXPECT_FALSE(b[1]);
  EXPECT_TRUE(b[2]);
  EXPECT_EQ(d.getFieldType("bytes"), ZorFieldType::ByteArray);
  const uint8_t* by = d.readByteArray(n, "bytes");
  ASSERT_EQ(n, 3);
  EXPECT_EQ(by[1], 128);
  EXPECT_EQ(by[2], 255);
  EXPECT_EQ(d.getFieldType("shorts"), ZorFieldType::ShortArray);
  const int16_t* s = d.readShortArray(n, "shorts");
  ASSERT_EQ(n, 3);
  EXPECT_EQ(s[0], -32768);
  EXPECT_EQ(s[2], 32767);
  EXPECT_EQ(d.getFieldType("ints"), ZorFieldType::IntArray);
  const int32_t* i = d.readIntArray(n, "ints");
  ASSERT_EQ(n, 3);
  EXPECT_EQ(i[0], -1);
  EXPECT_EQ(i[2], 2147483647);
  EXPECT_EQ(d.getFieldType("longs"), ZorFieldType::LongArray);
  const int64_t* l = d.readLongArray(n, "longs");
  ASSERT_EQ(n, 3);
  EXPECT_EQ(l[0], std::numeric_limits<int64_t>::min());
  EXPECT_EQ(l[2], std::numeric_limits<int64_t>::max());
  EXPECT_EQ(d.getFieldType("floats"), ZorFieldType::FloatArray);
  const float* f = d.readFloatArray(n, "floats");
  ASSERT_EQ(n, 3);
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_TRUE(std::signbit(f[1]));
  EXPECT_EQ(f[2], 3.4e38f);
  EXPECT_EQ(d.getFieldType("doubles"), ZorFieldType::DoubleArray);
  const double* db = d.readDoubleArray(n, "doubles");
  ASSERT_EQ(n, 2);
  EXPECT_EQ(db[1], 1e-300);
  EXPECT_EQ(d.getFieldType("strings"), ZorFieldType::StringArray);
  const char* const* st = d.readStringArray(n, "strings");
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(st[0], "a");
  EXPECT_STREQ(st[1], "");
  EXPECT_STREQ(st[2], "x");  // the embedded NUL ends the C view
  const char* const* cs = d.readStringArray(n, "cstrings");
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(cs[1], "two");
  EXPECT_EQ(d.getFieldType("emptyInts"), ZorFieldType::IntArray);
  d.readIntArray(n, "emptyInts");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(d.getFieldType("emptyStrings"), ZorFieldType::StringArray);
  d.readStringArray(n, "emptyStrings");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(d.getFieldType(nullptr), ZorFieldType::Double);
  EXPECT_EQ(d.readDouble(nullptr), 42.25);
  EXPECT_EQ(d.readDouble(""), 42.25);
}
