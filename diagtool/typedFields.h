#pragma once
// Typed fields: a service whose format text describes several fields ("L:2;F:1;C:16": parts
// separated by ';', each a format letter with an optional count, a last part without a count taking
// the rest) is read field by field, one line per field with its type and values. Also the numbers of
// a delivery, for the history plot. Pure functions of their arguments; no Qt.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diag {

struct TypedField {
  int code = 0;              // the format code of the letter (1 to 7)
  std::size_t count = 1;     // elements (characters for Char, bytes for Bin)
  bool takesRest = false;    // the last part without a count
};

// The fields of `formatText`, or none when it does not describe several fields: fewer than two
// parts, a letter outside the seven, a count that is not a positive decimal number, or a part
// without a count before the last.
std::optional<std::vector<TypedField>> parseTypedFields(std::string_view formatText);

struct TypedLines {
  bool fits = false;
  std::vector<std::string> lines;  // when it fits: one per field, "Long[2]: 5 -5", "Float: 0.5"
  std::string reason;              // when it does not: why, for the person reading the window
};
// `bytes` read as `fields`. It fits when the fields take exactly the delivered bytes (a last field
// that takes the rest takes whole elements, at least none).
TypedLines typedFieldLines(const std::vector<TypedField>& fields, std::string_view bytes, char decimalSeparator = '.');

// The values of a delivery as numbers, for a plot: the elements of a numeric format (Long, Short,
// Float, Dbl, Xtra), or the numeric elements of typed fields in order; at most `limit` of them.
std::vector<double> numericValues(int code, std::string_view bytes, std::size_t limit);
std::vector<double> numericValues(const std::vector<TypedField>& fields, std::string_view bytes, std::size_t limit);

// The names of those values, in the same order: the type's name, with the element's index in brackets
// for a field of several ("Long[0]", "Long[1]", "Float"); a type that more than one field has gets
// the field's number too ("Long 3[0]").
std::vector<std::string> numericValueNames(int code, std::size_t count);
std::vector<std::string> numericValueNames(const std::vector<TypedField>& fields, std::string_view bytes, std::size_t limit);

// One delivery read as `fields` for a table: a cell per numeric element and one per Char or Bin field,
// each with its name as above. Empty when the fields do not fit the bytes.
struct NamedCell {
  std::string name;
  std::string value;
};
std::vector<NamedCell> typedFieldCells(const std::vector<TypedField>& fields, std::string_view bytes,
                                       char decimalSeparator = '.');

}  // namespace diag
