/*
 * Reads one delivery as a row of typed fields described by a format such as L:2;F:1;C:16.
 * parseTypedFields turns the text into fields, each with a format code and either a count or a
 * mark that it takes the rest. The other functions walk the bytes from offset 0, each field taking
 * its count of elements of its unit size. Lines and cells are only given when the fields fill the
 * bytes exactly; numericValues reads whatever lies inside them.
 */
#include "typedFields.h"

#include <cstdint>
#include <cstring>

#include "dataFormat.h"

namespace diag {
namespace {

// Indexed by format code; each use indexes it with a code already checked to be a known or numeric
// format.
const char* const TypeNames[] = {"", "Char", "Long", "Short", "Float", "Dbl", "Xtra", "Bin"};

// Reads a T from any byte position; memcpy has none of the alignment limits of a pointer cast.
template <class T>
T load(const char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);  // the formats are little-endian, as this host
  return value;
}

// One element of a numeric format at `p`.
double numberAt(int code, const char* p) {
  // Short is read unsigned, so FFFF gives 65535; Xtra may lose digits in the double beyond 2^53.
  switch (code) {
    case kLong: return load<std::int32_t>(p);
    case kShort: return load<std::uint16_t>(p);
    case kFloat: return load<float>(p);
    case kDbl: return load<double>(p);
    case kXtra: return static_cast<double>(load<std::int64_t>(p));
    default: return 0;
  }
}

// Integers go in decimal and floats through formatFloat with the given separator; any other code
// appends nothing.
void appendValue(std::string& out, int code, const char* p, char decimalSeparator) {
  switch (code) {
    case kLong: out += std::to_string(load<std::int32_t>(p)); break;
    case kShort: out += std::to_string(load<std::uint16_t>(p)); break;
    case kFloat: out += formatFloat(load<float>(p), decimalSeparator); break;
    case kDbl: out += formatFloat(load<double>(p), decimalSeparator); break;
    case kXtra: out += std::to_string(load<std::int64_t>(p)); break;
    default: break;
  }
}

// Takes the numeric codes to lie in one run from kLong to kXtra.
bool isNumeric(int code) { return code >= kLong && code <= kXtra; }

// Bytes one element of a field takes: Char and Bin count single bytes.
std::size_t unitOf(int code) { return code == kChar ? 1 : elementSize(code); }

}  // namespace

// A text with no ';' is not typed and gives no fields.
std::optional<std::vector<TypedField>> parseTypedFields(std::string_view formatText) {
  if (formatText.find(';') == std::string_view::npos) return std::nullopt;
  std::vector<TypedField> fields;
  std::size_t start = 0;
  for (;;) {
    // Each part runs to the next ';' or to the end; the last part is the one with no ';' after it.
    const std::size_t end = formatText.find(';', start);
    std::string_view part = formatText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const bool last = end == std::string_view::npos;
    // An empty part, from a leading, trailing or doubled ';', refuses the whole text.
    if (part.empty()) return std::nullopt;
    TypedField field;
    field.code = formatCodeOf(part.front());
    if (field.code == kNoFormat) return std::nullopt;
    // A lone letter takes the rest, which only the last field may do; its count is left at 0.
    if (part.size() == 1) {
      if (!last) return std::nullopt;
      field.takesRest = true;
      field.count = 0;
    } else {
      // The colon needs 1 to 7 digits after it, which keeps the count far below overflow:
      // L:1234567890 is too long.
      if (part[1] != ':' || part.size() == 2 || part.size() > 9) return std::nullopt;
      std::size_t count = 0;
      for (char c : part.substr(2)) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + static_cast<std::size_t>(c - '0');
      }
      // A count of zero is refused.
      if (count == 0) return std::nullopt;
      field.count = count;
    }
    fields.push_back(field);
    if (last) break;
    start = end + 1;
  }
  if (fields.size() < 2) return std::nullopt;
  return fields;
}

// Fields are laid out from offset 0, each taking count times unit bytes. Any failure clears the
// lines and leaves a reason, and success needs the last field to end on the last byte: S:1;L on 10
// bytes gives a Short at 0..1 and two Longs in the 8 left.
TypedLines typedFieldLines(const std::vector<TypedField>& fields, std::string_view bytes, char decimalSeparator) {
  TypedLines result;
  std::size_t offset = 0;
  for (const TypedField& field : fields) {
    const std::size_t unit = unitOf(field.code);
    std::size_t count = field.count;
    if (field.takesRest) {
      // For S:1;L on 5 bytes the rest is 3, not a multiple of 4, so the reason reads "3 bytes left
      // for Long elements of 4".
      const std::size_t rest = bytes.size() >= offset ? bytes.size() - offset : 0;
      if (rest % unit != 0) {
        result.reason = std::to_string(rest) + " bytes left for " + TypeNames[field.code] + " elements of " +
                        std::to_string(unit);
        result.lines.clear();
        return result;
      }
      count = rest / unit;
    }
    // A counted field that runs past the end fails: for the 28-byte record cut to 20, the C:16
    // field at offset 12 needs up to 28.
    const std::size_t size = count * unit;
    if (offset + size > bytes.size()) {
      result.reason = "the fields need more than the " + std::to_string(bytes.size()) + " bytes delivered";
      result.lines.clear();
      return result;
    }
    const char* p = bytes.data() + offset;
    std::string line = TypeNames[field.code];
    // The bracket shows the element count for every field but one of count 1; a rest field shows
    // it even when it is 1 or 0.
    if (field.count != 1 || field.takesRest) line += "[" + std::to_string(count) + "]";
    line += ":";
    // Char shows its bytes up to the first NUL, with bytes outside 0x20..0x7E as dots.
    if (field.code == kChar) {
      std::string_view text(p, size);
      text = text.substr(0, text.find('\0'));
      line += " ";
      for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) ? '.' : c;
    } else if (field.code == kBin) {
      // Each Bin byte becomes a blank and two hex digits, high nibble first.
      static const char hex[] = "0123456789ABCDEF";
      for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        line += ' ';
        line += hex[b >> 4];
        line += hex[b & 0xF];
      }
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        line += ' ';
        appendValue(line, field.code, p + i * unit, decimalSeparator);
      }
    }
    result.lines.push_back(std::move(line));
    offset += size;
  }
  // Fields that end before the last byte leave bytes over, which also refuses the layout, as 29
  // bytes do for the 28-byte record.
  if (offset != bytes.size()) {
    result.reason = "the fields take " + std::to_string(offset) + " of the " + std::to_string(bytes.size()) +
                    " bytes delivered";
    result.lines.clear();
    return result;
  }
  result.fits = true;
  return result;
}

// Reads whole elements from the start until the bytes or the limit run out; a partial element at
// the end is skipped.
std::vector<double> numericValues(int code, std::string_view bytes, std::size_t limit) {
  std::vector<double> values;
  if (!isNumeric(code)) return values;
  const std::size_t unit = elementSize(code);
  for (std::size_t i = 0; i + unit <= bytes.size() && values.size() < limit; i += unit) {
    values.push_back(numberAt(code, bytes.data() + i));
  }
  return values;
}

// Lays out the fields as typedFieldLines does but does not need a fit: an element is read only
// while it lies within the bytes, and only numeric fields add values, up to the limit.
std::vector<double> numericValues(const std::vector<TypedField>& fields, std::string_view bytes, std::size_t limit) {
  std::vector<double> values;
  std::size_t offset = 0;
  for (const TypedField& field : fields) {
    const std::size_t unit = unitOf(field.code);
    // A rest field takes as many whole units as remain after the fields before it.
    const std::size_t count = field.takesRest ? (bytes.size() > offset ? (bytes.size() - offset) / unit : 0) : field.count;
    for (std::size_t i = 0; i < count && offset + unit <= bytes.size(); ++i, offset += unit) {
      if (isNumeric(field.code) && values.size() < limit) values.push_back(numberAt(field.code, bytes.data() + offset));
    }
  }
  return values;
}

namespace {

// Walks the elements of `bytes` read as `fields`: `visit(field, fieldNumber, element, count, p)` for
// each element of a numeric field, `visit(field, fieldNumber, -1, count, p)` once for a Char or Bin
// field. False when the fields do not fit.
template <class Visit>
bool walkFields(const std::vector<TypedField>& fields, std::string_view bytes, Visit visit) {
  std::size_t offset = 0;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const TypedField& field = fields[f];
    const std::size_t unit = unitOf(field.code);
    const std::size_t count =
        field.takesRest ? (bytes.size() > offset ? (bytes.size() - offset) / unit : 0) : field.count;
    // A field past the end stops the walk; elements already visited stay visited, so a caller that
    // wants nothing on failure must discard what it gathered.
    if (offset + count * unit > bytes.size()) return false;
    if (isNumeric(field.code)) {
      // Field numbers count from 1, as elementName shows them.
      for (std::size_t i = 0; i < count; ++i) visit(field, f + 1, static_cast<long>(i), count, bytes.data() + offset + i * unit);
    } else {
      visit(field, f + 1, -1L, count, bytes.data() + offset);
    }
    offset += count * unit;
  }
  // Bytes left after the last field also make the walk false.
  return offset == bytes.size();
}

// The field number is added only when another field shares the type, and an index only for numeric
// elements of fields that do not hold exactly one element; Char and Bin, with element -1, get
// none.
std::string elementName(const std::vector<TypedField>& fields, const TypedField& field, std::size_t number,
                        long element, std::size_t count) {
  int sameType = 0;
  for (const TypedField& other : fields) sameType += other.code == field.code ? 1 : 0;
  std::string name = TypeNames[field.code];
  if (sameType > 1) name += " " + std::to_string(number);
  if (element >= 0 && (count != 1 || field.takesRest)) name += "[" + std::to_string(element) + "]";
  return name;
}

}  // namespace

// Each of the count elements of a plain numeric format is named with its index, as Long[0],
// Long[1].
std::vector<std::string> numericValueNames(int code, std::size_t count) {
  std::vector<std::string> names;
  if (!isNumeric(code)) return names;
  for (std::size_t i = 0; i < count; ++i) names.push_back(std::string(TypeNames[code]) + "[" + std::to_string(i) + "]");
  return names;
}

std::vector<std::string> numericValueNames(const std::vector<TypedField>& fields, std::string_view bytes,
                                           std::size_t limit) {
  std::vector<std::string> names;
  // Only numeric elements are named, up to the limit, and names are kept even when the fields do
  // not fit.
  walkFields(fields, bytes, [&](const TypedField& field, std::size_t number, long element, std::size_t count, const char*) {
    if (element >= 0 && names.size() < limit) names.push_back(elementName(fields, field, number, element, count));
  });
  return names;
}

std::vector<NamedCell> typedFieldCells(const std::vector<TypedField>& fields, std::string_view bytes,
                                       char decimalSeparator) {
  std::vector<NamedCell> cells;
  // Numeric elements become one cell each. A Char field gives one cell of its raw text up to the
  // first NUL, without the dots the lines use, and a Bin field gives one cell of hex pairs joined
  // by blanks.
  const bool fits = walkFields(fields, bytes, [&](const TypedField& field, std::size_t number, long element,
                                                  std::size_t count, const char* p) {
    NamedCell cell{elementName(fields, field, number, element, count), {}};
    if (element >= 0) {
      appendValue(cell.value, field.code, p, decimalSeparator);
    } else if (field.code == kChar) {
      std::string_view text(p, count);
      cell.value = std::string(text.substr(0, text.find('\0')));
    } else {
      static const char hex[] = "0123456789ABCDEF";
      for (std::size_t i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (i > 0) cell.value += ' ';
        cell.value += hex[b >> 4];
        cell.value += hex[b & 0xF];
      }
    }
    cells.push_back(std::move(cell));
  });
  // A layout that does not fit gives no cells, not even those visited before the walk failed.
  if (!fits) cells.clear();
  return cells;
}

}  // namespace diag
