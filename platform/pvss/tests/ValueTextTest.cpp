/*
 * Checks parseValueText in both directions: each accepted text must yield the requested kind,
 * format to the expected canonical text, and parse again from that text to an equal value. Each
 * refused text must fail with an error that contains a given phrase.
 */
#include <gtest/gtest.h>

#include "pvss.h"
#include "ValueText.h"

using pvsssim::parseValueText;

// Accepted forms include numeric char codes, hex and binary prefixes, bare words as text, times as
// seconds with a fraction, and leap days both in a year divisible by four and in a century year
// divisible by 400.
TEST(ValueText, parsesEveryKindAndFormatsItBack) {
  struct Case {
    VariableType kind;
    const char* text;
    const char* formatted;  // how the value is written back
  } cases[] = {
      {BIT_VAR, "true", "true"},
      {BIT_VAR, "0", "false"},
      {CHAR_VAR, "\"A\"", "\"A\""},
      {CHAR_VAR, "66", "\"B\""},
      {INTEGER_VAR, "-2147483648", "-2147483648"},
      {INTEGER_VAR, "0x10", "16"},
      {UINTEGER_VAR, "4294967295", "4294967295"},
      {FLOAT_VAR, "12.5", "12.5"},
      {FLOAT_VAR, "-1e3", "-1000"},
      {TEXT_VAR, "\"a \\\"b\\\"\\x1A\\n\"", "\"a \\\"b\\\"\\x1A\\n\""},
      {TEXT_VAR, "bare", "\"bare\""},
      {BIT32_VAR, "0b101", "0x00000005"},
      {BIT32_VAR, "-1", "0xFFFFFFFF"},
      {TIME_VAR, "2026-12-12T10:00:00.25Z", "2026-12-12T10:00:00.250Z"},
      {TIME_VAR, "1700000000.5", "2023-11-14T22:13:20.500Z"},
      {TIME_VAR, "2024-02-29T12:00:00Z", "2024-02-29T12:00:00.000Z"},
      {TIME_VAR, "2000-02-29T00:00:00Z", "2000-02-29T00:00:00.000Z"},
      {TIME_VAR, "2026-12-31T23:59:59.999Z", "2026-12-31T23:59:59.999Z"},
      {BLOB_VAR, "\"\\x00\\xFF\"", "\"\\x00\\xFF\""},
      {DYNTEXT_VAR, "[\"a,b\", c, \"\"]", "[\"a,b\", \"c\", \"\"]"},
      {DYNINTEGER_VAR, "[ ]", "[]"},
      {DYNFLOAT_VAR, "[1,2.5]", "[1, 2.5]"},
      {DYNBIT_VAR, "[true, 0]", "[true, false]"},
      {DYNCHAR_VAR, "[\"x\", 0]", "[\"x\", \"\\x00\"]"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto v = parseValueText(c.text, c.kind, error);
    ASSERT_TRUE(v) << c.text << ": " << error;
    EXPECT_EQ(v->isA(), c.kind) << c.text;
    EXPECT_EQ(v->formatValue(), c.formatted) << c.text;
    // Parsing the formatted text again proves the output is itself valid input for the same kind.
    auto again = parseValueText(v->formatValue().str(), c.kind, error);
    ASSERT_TRUE(again) << v->formatValue() << ": " << error;
    EXPECT_TRUE(*again == *v) << c.text;
  }
}

// Only part of each error is matched; the time cases cover month 13, a day past the end of its
// month, a leap day in a common year and in a century year not divisible by 400, day 32 and hour
// 24.
TEST(ValueText, refusesWhatIsNotAValueOfTheKind) {
  struct Case {
    VariableType kind;
    const char* text;
    const char* why;  // part of the error
  } cases[] = {
      {BIT_VAR, "yes", "not a bit"},
      {INTEGER_VAR, "2147483648", "32-bit"},
      {INTEGER_VAR, "1.5", "32-bit"},
      {UINTEGER_VAR, "-1", "unsigned"},
      {FLOAT_VAR, "abc", "not a number"},
      {FLOAT_VAR, "", "missing"},
      {CHAR_VAR, "\"ab\"", "one byte"},
      {CHAR_VAR, "256", "not a char"},
      {TEXT_VAR, "\"open", "closing quote"},
      {TEXT_VAR, "\"bad \\q\"", "unknown escape"},
      {TEXT_VAR, "\"\\x1\"", "two hex digits"},
      {TIME_VAR, "2026-13-01T00:00:00", "not a time"},
      {TIME_VAR, "2026-02-30T00:00:00Z", "not a time"},
      {TIME_VAR, "2026-02-29T00:00:00Z", "not a time"},
      {TIME_VAR, "1900-02-29T00:00:00Z", "not a time"},
      {TIME_VAR, "2026-04-31T00:00:00Z", "not a time"},
      {TIME_VAR, "2026-01-32T00:00:00Z", "not a time"},
      {TIME_VAR, "2026-01-01T24:00:00Z", "not a time"},
      {DYNINTEGER_VAR, "1, 2", "starts with '['"},
      {DYNINTEGER_VAR, "[1, 2", "closing"},
      {DYNINTEGER_VAR, "[1; 2]", "32-bit"},
      {DYNTEXT_VAR, "[a b]", "expected ','"},
      {INTEGER_VAR, "1 2", "after the value"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parseValueText(c.text, c.kind, error)) << c.text;
    // find keeps the check to the phrase, so the rest of the error text may differ.
    EXPECT_NE(error.find(c.why), std::string::npos) << c.text << " gave: " << error;
  }
}
