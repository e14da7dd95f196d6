/*
 * Turns raw report bytes into terminal-ready text and formats UTC time stamps. appendEscapedReport
 * walks the text byte by byte. It keeps printable ASCII and whole well-formed UTF-8 sequences,
 * which utf8SequenceLength checks, and sends every other byte through appendHex. escapedReport
 * wraps it to return a fresh string.
 */
#include "runtime/ReportText.h"

#include <cstdio>
#include <ctime>

namespace {
// Length of the well-formed UTF-8 sequence of more than one byte that starts at `at`, or 0.
size_t utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  // The bounds for the second byte tighten for some lead bytes: E0 needs A0..BF, so E0 80 80 (an
  // overlong form) gives 0, and each of its bytes is escaped in turn.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut short by the end of the view is not well-formed.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

void appendHex(std::string& out, unsigned char byte) {
  static const char digits[] = "0123456789ABCDEF";
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}
}  // namespace

void appendEscapedReport(std::string& out, std::string_view text) {
  const bool endsLine = !text.empty() && text.back() == '\n';
  const size_t body = endsLine ? text.size() - 1 : text.size();
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < body;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (const size_t length = c >= 0x80 ? utf8SequenceLength(text.substr(0, body), i) : 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      appendHex(out, c);
      ++i;
    }
  }
  if (endsLine) out += '\n';
}

std::string escapedReport(std::string_view text) {
  std::string out;
  appendEscapedReport(out, text);
  return out;
}

std::string utcTimeStamp(std::chrono::system_clock::time_point when) {
  const auto sinceEpoch = when.time_since_epoch();
  // floor rather than truncation keeps millis non-negative before the epoch: -0.5 s gives -1 s and
  // 500 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
  return text;
}
