/*
 * Gives the scalar variable types their equality and their text form. isEqual for each type listed
 * here goes through sameValue, which compares type tags first and only then the values.
 * formatValue renders the stored value with the ValueText helpers, quoting texts and chars with
 * escapes.
 */
#include <string>

#include "Bit32Var.h"
#include "BitVar.h"
#include "BlobVar.h"
#include "CharVar.h"
#include "FloatVar.h"
#include "IntegerVar.h"
#include "TextVar.h"
#include "UIntegerVar.h"
#include "ValueText.h"

namespace {
// The static_cast is reached only when other.isA() equals self's tag, so other is then treated as
// the same class as self.
template <typename T>
bool sameValue(const T& self, const Variable& other) {
  return other.isA() == self.isA() && static_cast<const T&>(other).getValue() == self.getValue();
}
}  // namespace

bool BitVar::isEqual(const Variable& o) const { return sameValue(*this, o); }
bool CharVar::isEqual(const Variable& o) const { return sameValue(*this, o); }
bool IntegerVar::isEqual(const Variable& o) const { return sameValue(*this, o); }
bool UIntegerVar::isEqual(const Variable& o) const { return sameValue(*this, o); }
bool FloatVar::isEqual(const Variable& o) const { return sameValue(*this, o); }
bool Bit32Var::isEqual(const Variable& o) const { return sameValue(*this, o); }
bool TextVar::isEqual(const Variable& o) const { return sameValue(*this, o); }
bool BlobVar::isEqual(const Variable& o) const { return sameValue(*this, o); }

CharString BitVar::formatValue() const { return CharString(value_ ? "true" : "false"); }
// A char is shown as a one-byte quoted text with escapes, so a newline prints as "\n" inside
// quotes.
CharString CharVar::formatValue() const { return CharString(pvsssim::quoteText(std::string_view(&value_, 1))); }
CharString IntegerVar::formatValue() const { return CharString(std::to_string(value_)); }
CharString UIntegerVar::formatValue() const { return CharString(std::to_string(value_)); }
CharString FloatVar::formatValue() const { return CharString(pvsssim::formatDouble(value_)); }
// Always eight uppercase hex digits: 255 prints as 0x000000FF.
CharString Bit32Var::formatValue() const {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", value_);
  return CharString(buf);
}
CharString TextVar::formatValue() const { return CharString(pvsssim::quoteText(value_.view())); }
// Blob bytes at or above 0x80 are escaped too; text keeps them as they are.
CharString BlobVar::formatValue() const { return CharString(pvsssim::quoteText(value_, true)); }
