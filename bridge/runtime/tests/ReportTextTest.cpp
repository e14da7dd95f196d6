/*
 * Checks escapedReport, which writes control bytes, DEL and every byte of an invalid UTF-8
 * sequence as upper-case \xHH, keeps valid UTF-8 and a final line break, and escapes inner line
 * breaks; also checks the UTC time stamp format.
 */
#include "runtime/ReportText.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
  const char* name;
  std::string raw;
  std::string written;
};

class ReportTextEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(ReportTextEscape, writesUnsafeBytesAsHex) { EXPECT_EQ(escapedReport(GetParam().raw), GetParam().written); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportTextEscape,
    testing::Values(EscapeCase{"plain", "ERROR: unit 1 pump1.speed\n", "ERROR: unit 1 pump1.speed\n"},
                    EscapeCase{"terminalSequence", "a\x1B[31mred\n", "a\\x1B[31mred\n"},
                    EscapeCase{"delimiterAndDel", "Pub\x1A" "tag\x7F\n", "Pub\\x1Atag\\x7F\n"},
                    EscapeCase{"innerLineBreaksAndTab", "one\ntwo\r\tthree\n", "one\\x0Atwo\\x0D\\x09three\n"},
                    EscapeCase{"noFinalLineBreak", "end\x01", "end\\x01"},
                    EscapeCase{"validUtf8Stays", "Pumpe \xC3\xBC \xE2\x82\xAC \xF0\x9F\x92\xA7\n", "Pumpe \xC3\xBC \xE2\x82\xAC \xF0\x9F\x92\xA7\n"},
                    EscapeCase{"loneContinuation", "a\x80z\n", "a\\x80z\n"},
                    EscapeCase{"truncatedSequence", "a\xE2\x82\n", "a\\xE2\\x82\n"},
                    EscapeCase{"overlong", "\xC0\xAF\xE0\x80\xAF\n", "\\xC0\\xAF\\xE0\\x80\\xAF\n"},
                    EscapeCase{"surrogate", "\xED\xA0\x80\n", "\\xED\\xA0\\x80\n"},
                    EscapeCase{"pastUnicode", "\xF4\x90\x80\x80\n", "\\xF4\\x90\\x80\\x80\n"},
                    EscapeCase{"nulInside", std::string("a\0b\n", 4), "a\\x00b\n"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

TEST(ReportTextTimeStamp, isUtcWithMilliseconds) {
  using namespace std::chrono;
  const system_clock::time_point when = sys_days{year{2026} / 12 / 13} + hours{10} + minutes{2} + seconds{31} + milliseconds{7};
  // Milliseconds are zero-padded to three digits (7 becomes 007), and the trailing Z marks UTC.
  EXPECT_EQ(utcTimeStamp(when), "2026-12-13T10:02:31.007Z");
}

}  // namespace
