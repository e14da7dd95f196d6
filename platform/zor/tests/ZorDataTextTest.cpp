/*
 * Checks the TYPE:TAG=VALUE text form of fields, which ZorDataText parses into a ZorData and
 * formats back, together with its option and quoting helpers. Each table pairs input text with
 * either the formatted text or the exact error message, so a changed message or format fails a
 * named case. Floats and doubles must round-trip bit for bit across the finite range, and option
 * numbers must be read whole and kept within their bounds.
 */
#include "ZorDataText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "zor.h"

// Parsing takes more than formatting gives: bools as 0 or 1, hex integers, 010 as ten rather than
// eight, unquoted strings, and arrays as comma lists where a backslash keeps a comma; formatting
// quotes strings and brackets arrays.
TEST(ZorDataText, fieldsParseAndFormatBack) {
  struct Case {
    const char* text;
    const char* formatted;
  } cases[] = {
      {"bool:on=true", "bool:on=true"},
      {"bool:off=0", "bool:off=false"},
      {"byte:b=255", "byte:b=255"},
      {"short:s=-32768", "short:s=-32768"},
      {"int:i=0x10", "int:i=16"},
      {"int:i=010", "int:i=10"},
      {"int:i=-0x10", "int:i=-16"},
      {"long:l=-9223372036854775808", "long:l=-9223372036854775808"},
      {"float:f=0.1", "float:f=0.1"},
      {"float:flow=15.6", "float:flow=15.6"},
      {"float:f=1e-45", "float:f=1e-45"},
      {"float:f=3.4028235e+38", "float:f=3.4028235e+38"},
      {"double:d=0.1", "double:d=0.1"},
      {"double:d=0.30000000000000004", "double:d=0.30000000000000004"},
      {"string:s=pump \"one\"", "string:s=\"pump \\\"one\\\"\""},
      {"string:=untagged", "string:=\"untagged\""},
      {"bool[]:b=true,0", "bool[]:b=[true,false]"},
      {"byte[]:b=1,2", "byte[]:b=[1,2]"},
      {"short[]:s=-1", "short[]:s=[-1]"},
      {"int[]:i=", "int[]:i=[]"},
      {"long[]:l=1,-1", "long[]:l=[1,-1]"},
      {"float[]:f=1.5,2", "float[]:f=[1.5,2]"},
      {"double[]:d=-3", "double[]:d=[-3]"},
      {"string[]:s=a,b\\,c,", "string[]:s=[\"a\",\"b,c\",\"\"]"},
  };
  for (const auto& c : cases) {
    ZorData d;
    // Each case adds one field to an empty object, so formatFields renders just that field.
    ZorDataText::parseField(c.text, d);
    EXPECT_EQ(ZorDataText::formatFields(d), c.formatted) << c.text;
  }
}

// The text of a float or double reads back to the same bits, across the whole range: the extremes,
// subnormals, negative zero, and values spread over every exponent.
TEST(ZorDataText, realsReadBackToTheSameBits) {
  // memcmp compares bits, so -0.0 read back as 0.0 fails here where a value comparison would pass.
  auto floatBack = [](float v) {
    ZorData d;
    d.writeFloat(v, "f");
    const std::string text = ZorDataText::formatFields(d);
    ZorData back;
    ZorDataText::parseField(text, back);
    const float r = back.readFloat("f");
    EXPECT_EQ(std::memcmp(&r, &v, sizeof v), 0) << text;
  };
  auto doubleBack = [](double v) {
    ZorData d;
    d.writeDouble(v, "d");
    const std::string text = ZorDataText::formatFields(d);
    ZorData back;
    ZorDataText::parseField(text, back);
    const double r = back.readDouble("d");
    EXPECT_EQ(std::memcmp(&r, &v, sizeof v), 0) << text;
  };
  // The extremes include the smallest normal and the smallest subnormal; 15.6 and 1/3 need text
  // short enough to read well yet exact enough to give back the same bits.
  for (float v : {std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                  std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(), -0.0f, 15.6f, 1.0f / 3})
    floatBack(v);
  for (double v : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                   std::numeric_limits<double>::denorm_min(), -0.0, 0.1 + 0.2, 1.0 / 3})
    doubleBack(v);
  // Every 65,521st finite float (a prime stride visits every exponent and many mantissas).
  for (uint32_t bits = 0; bits < 0x7F800000u; bits += 65521u) {
    // bits covers positive patterns only, starting at +0; floatBack(-v) covers the negative ones.
    float v;
    std::memcpy(&v, &bits, sizeof v);
    floatBack(v);
    floatBack(-v);
  }
  // Starting at 1 skips +0, which the list above already covers.
  for (uint64_t bits = 1; bits < 0x7FF0000000000000ull; bits += 0x0000F1D2C3B4A597ull) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    doubleBack(v);
  }
}

// Integer overflow and junk share one message, float overflow has its own, and 1e400 for a double
// is reported as no number; 3.4028236e38 lies above the largest float accepted earlier, so it is
// refused rather than rounded down.
TEST(ZorDataText, badFieldsAreRefusedNamingTheProblem) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"speed=5", "field 'speed=5' is not TYPE:TAG=VALUE"},
      {"int:speed", "field 'int:speed' is not TYPE:TAG=VALUE"},
      {"integer:x=1", "unknown field type 'integer' (bool, byte, short, int, long, float, double, string, or with [])"},
      {"byte:x=256", "'256' is not a number in range for field 'x'"},
      {"int:x=12abc", "'12abc' is not a number in range for field 'x'"},
      {"int:=", "no number for the untagged value"},
      {"bool:x=yes", "'yes' is not a bool (true, false, 1, 0) for field 'x'"},
      {"double[]:x=1,,2", "'' is not a number for field 'x'"},
      {"float:f=1e50", "'1e50' is out of range for the float field 'f'"},
      {"float:f=3.4028236e38", "'3.4028236e38' is out of range for the float field 'f'"},
      {"float[]:f=1,-4e38", "'-4e38' is out of range for the float field 'f'"},
      {"double:d=1e400", "'1e400' is not a number for field 'd'"},
  };
  for (const auto& c : cases) {
    ZorData d;
    try {
      ZorDataText::parseField(c.text, d);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const ZorException& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(ZorDataText, optionNumbersAreReadWholeAndWithinTheirRange) {
  // The full int64 range is accepted, INT64_MIN included.
  EXPECT_EQ(ZorDataText::parseIntegerOption("25", 0, 100, "--count"), 25);
  EXPECT_EQ(ZorDataText::parseIntegerOption("-9223372036854775808", INT64_MIN, INT64_MAX, "--time"), INT64_MIN);
  EXPECT_DOUBLE_EQ(ZorDataText::parseRealOption("2.5", 0, 10, "--rate"), 2.5);
  struct Case {
    const char* text;
    bool integer;
    const char* error;
  } cases[] = {
      {"abc", true, "--count takes a whole number from 0 to 100, not 'abc'"},
      {"", true, "--count takes a whole number from 0 to 100, not ''"},
      {"1e20", true, "--count takes a whole number from 0 to 100, not '1e20'"},
      {"101", true, "--count takes a whole number from 0 to 100, not '101'"},
      {"5s", false, "--count takes a number from 0 to 100, not '5s'"},
      {"nan", false, "--count takes a number from 0 to 100, not 'nan'"},
      {"inf", false, "--count takes a number from 0 to 100, not 'inf'"},
      {"-1", false, "--count takes a number from 0 to 100, not '-1'"},
  };
  // A whole-number option refuses empty text and exponents such as 1e20; a real option refuses
  // units, nan, inf and values below the minimum; the two messages differ only in the word
  // "whole".
  for (const auto& c : cases) {
    try {
      if (c.integer) {
        ZorDataText::parseIntegerOption(c.text, 0, 100, "--count");
      } else {
        ZorDataText::parseRealOption(c.text, 0, 100, "--count");
      }
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const ZorException& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(ZorDataText, quoteAndIsoTime) {
  // Quote, backslash and newline are escaped by letter, other control bytes as \x with two hex
  // digits.
  EXPECT_EQ(ZorDataText::quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
  EXPECT_EQ(ZorDataText::isoTime(0), "1970-01-01T00:00:00.000000000Z");
  EXPECT_EQ(ZorDataText::isoTime(1700000000123456789), "2023-11-14T22:13:20.123456789Z");
  // isoTime takes nanoseconds since the epoch and prints nine fraction digits; -1 ns falls in the
  // second before the epoch, so negative times are floored, unlike getAsMillis, which truncates.
  EXPECT_EQ(ZorDataText::isoTime(-1), "1969-12-31T23:59:59.999999999Z");
}
