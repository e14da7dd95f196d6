/*
 * Converts ZorData fields to and from a one-line text form, and parses the numeric command options
 * that go with it. parseField reads one "TYPE:TAG=VALUE" item, picks the type with typeFromName,
 * checks each value with the parse helpers and writes it into the given ZorData; array values are
 * split at commas by splitList first. formatFields goes the other way, writing every field in
 * order as "type:tag=value", space-separated, with arrays in brackets and strings quoted. isoTime
 * and the two option parsers reuse the same number readers but give refusal messages that name the
 * allowed range.
 */
#include "ZorDataText.h"

#include <time.h>

#include <charconv>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "ZorFieldType.h"

namespace ZorDataText {
namespace {

// Scalars map to 1–8 in list order and arrays to ten times that, so "int" is 4 and "int[]" is 40;
// a bare "[]" is not taken as an array and fails as an unknown type.
int typeFromName(const std::string& name) {
  static const char* const names[] = {"bool", "byte", "short", "int", "long", "float", "double", "string"};
  bool array = name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0;
  std::string base = array ? name.substr(0, name.size() - 2) : name;
  for (int i = 0; i < 8; ++i) {
    if (base == names[i]) return array ? (i + 1) * 10 : i + 1;
  }
  throw ZorException("unknown field type '" + name + "' (bool, byte, short, int, long, float, double, string, or with [])");
}

// Either returns a value in [min, max] or throws; e.g. "0x1F" for an int gives 31, "010" gives 10,
// and "300" for a byte throws.
int64_t parseInteger(const std::string& text, int64_t min, int64_t max, const std::string& field) {
  if (text.empty()) throw ZorException("no number for " + field);
  // Decimal, or hex after 0x; a leading 0 is not octal.
  size_t digits = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Base 16 is chosen only when "0x" follows the optional sign, so "-0x10" reads as -16; strtoll
  // itself skips that prefix in base 16.
  const bool hex = text.size() > digits + 1 && text[digits] == '0' && (text[digits + 1] == 'x' || text[digits + 1] == 'X');
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  // A trailing character, an overflow of long long or a value outside the caller's range all throw
  // the same message.
  if (*end != '\0' || errno == ERANGE || v < min || v > max) {
    throw ZorException("'" + text + "' is not a number in range for " + field);
  }
  return v;
}

double parseReal(const std::string& text, const std::string& field) {
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // ERANGE also marks a value below the normal range, which is read as the subnormal nearest to it.
  if (text.empty() || *end != '\0' || (errno == ERANGE && std::isinf(v))) throw ZorException("'" + text + "' is not a number for " + field);
  return v;
}

// A float field takes only what a float can hold; a larger value would become infinite. Up to half a
// step above the largest float still rounds to it (its shortest text, 3.4028235e+38, is such a value).
double parseFloat(const std::string& text, const std::string& field) {
  const double v = parseReal(text, field);
  // The midpoint between the largest float and 2^128; from here up the float conversion in
  // parseField would round to infinity, while anything below still rounds to a finite float.
  constexpr double firstToInfinity = 0x1.ffffffp127;
  // Only finite inputs are checked, so a value that strtod already read as infinite is returned
  // unchanged.
  if (std::isfinite(v) && std::fabs(v) >= firstToInfinity) {
    throw ZorException("'" + text + "' is out of range for the float " + field);
  }
  return v;
}

// Exactly these four spellings are accepted; case matters, so "True" throws.
bool parseBool(const std::string& text, const std::string& field) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  throw ZorException("'" + text + "' is not a bool (true, false, 1, 0) for " + field);
}

// Splits at unescaped commas; backslash escapes the next character. "" gives no elements.
std::vector<std::string> splitList(const std::string& text, bool unescape) {
  std::vector<std::string> parts;
  // An empty value is an empty array rather than one empty element.
  if (text.empty()) return parts;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A backslash that ends the text has nothing to escape and is kept as an ordinary character.
    if (c == '\\' && unescape && i + 1 < text.size()) {
      cur.push_back(text[++i]);
    } else if (c == ',') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last element is always pushed, so "a," gives "a" and "", and "a\,b,c" with unescaping
  // gives "a,b" and "c".
  parts.push_back(cur);
  return parts;
}

// The shortest text that reads back to the same value; a float is written as a float, so 15.6f is
// "15.6", not the double nearest to it.
template <typename Real>
std::string formatReal(Real v) {
  char b[64];
  // 64 bytes is more than the shortest round-trip text of any float or double needs.
  const std::to_chars_result r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

}  // namespace

void parseField(const std::string& fieldText, ZorData& data) {
  size_t colon = fieldText.find(':');
  // Looking for '=' only after the first colon lets the value hold '=' and ':' freely; e.g.
  // "double:temp=21.5" gives type 6, tag "temp" and value "21.5".
  size_t eq = fieldText.find('=', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || eq == std::string::npos) {
    throw ZorException("field '" + fieldText + "' is not TYPE:TAG=VALUE");
  }
  const int type = typeFromName(fieldText.substr(0, colon));
  const std::string tag = fieldText.substr(colon + 1, eq - colon - 1);
  const std::string value = fieldText.substr(eq + 1);
  // The same tag text names the field in every error message, so an empty tag reads as the
  // untagged value.
  const std::string field = tag.empty() ? std::string("the untagged value") : "field '" + tag + "'";
  // t points into tag, which outlives every write call below.
  const char* t = tag.c_str();
  // Scalars are written and return here; only array types reach the split below.
  switch (type) {
    case ZorFieldType::Bool: data.writeBool(parseBool(value, field), t); return;
    case ZorFieldType::Byte: data.writeByte(static_cast<uint8_t>(parseInteger(value, 0, 255, field)), t); return;
    case ZorFieldType::Short:
      data.writeShort(static_cast<int16_t>(parseInteger(value, INT16_MIN, INT16_MAX, field)), t);
      return;
    case ZorFieldType::Int:
      data.writeInt(static_cast<int32_t>(parseInteger(value, INT32_MIN, INT32_MAX, field)), t);
      return;
    case ZorFieldType::Long: data.writeLong(parseInteger(value, INT64_MIN, INT64_MAX, field), t); return;
    case ZorFieldType::Float: data.writeFloat(static_cast<float>(parseFloat(value, field)), t); return;
    case ZorFieldType::Double: data.writeDouble(parseReal(value, field), t); return;
    case ZorFieldType::String: data.writeString(value.c_str(), t); return;
    default: break;
  }
  // Only string arrays honour backslash escapes; for numeric lists the backslash stays and the
  // element then fails to parse.
  const std::vector<std::string> parts = splitList(value, type == ZorFieldType::StringArray);
  const int n = static_cast<int>(parts.size());
  switch (type) {
    case ZorFieldType::BoolArray: {
      // One spare element keeps the allocation non-empty when the list has no elements.
      std::unique_ptr<bool[]> v(new bool[parts.size() + 1]);
      for (int i = 0; i < n; ++i) v[i] = parseBool(parts[i], field);
      data.writeBoolArray(v.get(), n, t);
      return;
    }
    case ZorFieldType::ByteArray: {
      std::vector<uint8_t> v;
      for (auto& p : parts) v.push_back(static_cast<uint8_t>(parseInteger(p, 0, 255, field)));
      data.writeByteArray(v.data(), n, t);
      return;
    }
    case ZorFieldType::ShortArray: {
      std::vector<int16_t> v;
      for (auto& p : parts) v.push_back(static_cast<int16_t>(parseInteger(p, INT16_MIN, INT16_MAX, field)));
      data.writeShortArray(v.data(), n, t);
      return;
    }
    case ZorFieldType::IntArray: {
      std::vector<int32_t> v;
      for (auto& p : parts) v.push_back(static_cast<int32_t>(parseInteger(p, INT32_MIN, INT32_MAX, field)));
      data.writeIntArray(v.data(), n, t);
      return;
    }
    case ZorFieldType::LongArray: {
      std::vector<int64_t> v;
      for (auto& p : parts) v.push_back(parseInteger(p, INT64_MIN, INT64_MAX, field));
      data.writeLongArray(v.data(), n, t);
      return;
    }
    case ZorFieldType::FloatArray: {
      std::vector<float> v;
      for (auto& p : parts) v.push_back(static_cast<float>(parseFloat(p, field)));
      data.writeFloatArray(v.data(), n, t);
      return;
    }
    case ZorFieldType::DoubleArray: {
      std::vector<double> v;
      for (auto& p : parts) v.push_back(parseReal(p, field));
      data.writeDoubleArray(v.data(), n, t);
      return;
    }
    // Reached only by the string array type, the one type not handled above.
    default:
      data.writeStringArray(parts.data(), n, t);
      return;
  }
}

// Backslash, quote, newline and tab get short escapes, other control bytes and 0x7F become \xHH,
// e.g. byte 1 is "\x01"; bytes from 0x80 up are copied unchanged.
std::string quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          snprintf(b, sizeof b, "\\x%02x", c);
          out += b;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string formatFields(ZorData& data) {
  std::string out;
  int count = 0;
  const char* const* names = data.getFieldNames(count);
  std::vector<std::string> tags(names, names + count);  // reads below may not invalidate our copies
  for (const std::string& tagText : tags) {
    const char* tag = tagText.c_str();
    // The type is looked up per tag, so each field is written in its own type.
    const int type = data.getFieldType(tag);
    if (!out.empty()) out += ' ';
    out += ZorFieldType::name(type);
    out += ':' + tagText + '=';
    int n = 0;
    // n is filled by the array read of each case before list runs, so the loop walks exactly the
    // elements returned.
    auto list = [&](auto element) {
      out += '[';
      for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        out += element(i);
      }
      out += ']';
    };
    switch (type) {
      case ZorFieldType::Bool: out += data.readBool(tag) ? "true" : "false"; break;
      case ZorFieldType::Byte: out += std::to_string(data.readByte(tag)); break;
      case ZorFieldType::Short: out += std::to_string(data.readShort(tag)); break;
      case ZorFieldType::Int: out += std::to_string(data.readInt(tag)); break;
      case ZorFieldType::Long: out += std::to_string(data.readLong(tag)); break;
      case ZorFieldType::Float: out += formatReal(data.readFloat(tag)); break;
      case ZorFieldType::Double: out += formatReal(data.readDouble(tag)); break;
      case ZorFieldType::String: out += quote(data.readString(tag)); break;
      case ZorFieldType::BoolArray: {
        const bool* v = data.readBoolArray(n, tag);
        list([&](int i) { return std::string(v[i] ? "true" : "false"); });
        break;
      }
      case ZorFieldType::ByteArray: {
        const uint8_t* v = data.readByteArray(n, tag);
        list([&](int i) { return std::to_string(v[i]); });
        break;
      }
      case ZorFieldType::ShortArray: {
        const int16_t* v = data.readShortArray(n, tag);
        list([&](int i) { return std::to_string(v[i]); });
        break;
      }
      case ZorFieldType::IntArray: {
        const int32_t* v = data.readIntArray(n, tag);
        list([&](int i) { return std::to_string(v[i]); });
        break;
      }
      case ZorFieldType::LongArray: {
        const int64_t* v = data.readLongArray(n, tag);
        list([&](int i) { return std::to_string(v[i]); });
        break;
      }
      case ZorFieldType::FloatArray: {
        const float* v = data.readFloatArray(n, tag);
        list([&](int i) { return formatReal(v[i]); });
        break;
      }
      case ZorFieldType::DoubleArray: {
        const double* v = data.readDoubleArray(n, tag);
        list([&](int i) { return formatReal(v[i]); });
        break;
      }
      case ZorFieldType::StringArray: {
        const char* const* v = data.readStringArray(n, tag);
        list([&](int i) { return quote(v[i]); });
        break;
      }
      // A type none of the cases knows is shown as "?" instead of throwing, so the rest of the
      // line is still written.
      default: out += "?"; break;
    }
  }
  return out;
}

std::string isoTime(int64_t nanoseconds) {
  int64_t seconds = nanoseconds / 1000000000;
  // Division truncates toward zero, so a negative remainder is moved into the previous second: -1
  // ns gives second -1 and 999999999 ns, i.e. 1969-12-31T23:59:59.999999999Z.
  int64_t rest = nanoseconds % 1000000000;
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  time_t s = static_cast<time_t>(seconds);
  tm utc{};
  gmtime_r(&s, &utc);
  char b[64];
  // Nine fixed nanosecond digits keep every time the same width.
  snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%09" PRId64 "Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
           utc.tm_hour, utc.tm_min, utc.tm_sec, rest);
  return b;
}

int64_t parseIntegerOption(const std::string& text, int64_t min, int64_t max, const std::string& option) {
  try {
    return parseInteger(text, min, max, option);
  } catch (const ZorException&) {
    // Any refusal from parseInteger is replaced by a message that states the allowed range.
    throw ZorException(option + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                       ", not '" + text + "'");
  }
}

double parseRealOption(const std::string& text, double min, double max, const std::string& option) {
  const auto refusal = [&] {
    char range[64];
    snprintf(range, sizeof range, "%g to %g", min, max);
    return ZorException(option + " takes a number from " + range + ", not '" + text + "'");
  };
  double v;
  try {
    v = parseReal(text, option);
  } catch (const ZorException&) {
    throw refusal();
  }
  // isfinite also rejects "nan" and "inf" text, which strtod accepts and for which NaN comparisons
  // with min and max would not fail.
  if (!std::isfinite(v) || v < min || v > max) throw refusal();
  return v;
}

}  // namespace ZorDataText
