/*
 * Maps element type names to DpElementType values and each element type to the Variable kind that
 * holds its values, builds default values, and converts a value of one kind into an element of
 * another. assignConverted does the conversion. A number first passes fitsNumeric, which checks
 * the range, and is then read through numericOf as both an integer and a double before it is
 * stored. Text, time and blob are copied between matching kinds. A list is converted item by item
 * by calling assignConverted again for each item. The only state is the constant name table.
 */
#include "ElementTypes.h"

#include <cstdint>
#include <memory>

#include "Bit32Var.h"
#include "BitVar.h"
#include "BlobVar.h"
#include "CharVar.h"
#include "DynVar.h"
#include "FloatVar.h"
#include "IntegerVar.h"
#include "TextVar.h"
#include "TimeVar.h"
#include "UIntegerVar.h"

namespace pvsssim {

namespace {

// One spelling of an element type; a type may have more than one spelling.
struct TypeNameEntry {
  const char* name;
  DpElementType type;
};
// Both lookups scan this array in order. "text" and "dyn_text" come before their "string" aliases,
// so elementTypeName returns them, while elementTypeFromName accepts either spelling.
const TypeNameEntry typeNames[] = {
    {"bit", DPELEMENT_BIT},         {"char", DPELEMENT_CHAR},           {"int", DPELEMENT_INT},
    {"uint", DPELEMENT_UINT},       {"float", DPELEMENT_FLOAT},         {"text", DPELEMENT_TEXT},
    {"string", DPELEMENT_TEXT},     {"bit32", DPELEMENT_32BIT},         {"time", DPELEMENT_TIME},
    {"blob", DPELEMENT_BLOB},       {"dyn_bit", DPELEMENT_DYNBIT},      {"dyn_char", DPELEMENT_DYNCHAR},
    {"dyn_int", DPELEMENT_DYNINT},  {"dyn_uint", DPELEMENT_DYNUINT},    {"dyn_float", DPELEMENT_DYNFLOAT},
    {"dyn_text", DPELEMENT_DYNTEXT}, {"dyn_string", DPELEMENT_DYNTEXT}, {"dyn_bit32", DPELEMENT_DYN32BIT},
    {"dyn_time", DPELEMENT_DYNTIME}, {"struct", DPELEMENT_RECORD},
};

}  // namespace

bool isNumericKind(VariableType t) {
  return t == BIT_VAR || t == CHAR_VAR || t == INTEGER_VAR || t == UINTEGER_VAR || t == FLOAT_VAR || t == BIT32_VAR;
}

void numericOf(const Variable& v, long long& i, double& d) {
  switch (v.isA()) {
    case BIT_VAR: i = static_cast<const BitVar&>(v).getValue() ? 1 : 0; d = double(i); break;
    // Read through unsigned char so that a byte of 200 gives 200 rather than -56.
    case CHAR_VAR: i = static_cast<unsigned char>(static_cast<const CharVar&>(v).getValue()); d = double(i); break;
    case INTEGER_VAR: i = static_cast<const IntegerVar&>(v).getValue(); d = double(i); break;
    case UINTEGER_VAR: i = static_cast<const UIntegerVar&>(v).getValue(); d = double(i); break;
    case BIT32_VAR: i = static_cast<const Bit32Var&>(v).getValue(); d = double(i); break;
    case FLOAT_VAR:
      d = static_cast<const FloatVar&>(v).getValue();
      // Outside about ±9.2e18, near the limits of long long, and for NaN the cast is not taken and
      // i is 0. fitsNumeric judges a float by d, and targets that use i have ranges far inside
      // this, so this 0 never lets a float through.
      i = (d > -9.2e18 && d < 9.2e18) ? static_cast<long long>(d) : 0;
      break;
    default: i = 0; d = 0; break;
  }
}

bool fitsNumeric(VariableType target, const Variable& value) {
  long long lo, hi;
  switch (target) {
    case CHAR_VAR: lo = 0; hi = 255; break;
    case INTEGER_VAR: lo = INT32_MIN; hi = INT32_MAX; break;
    case UINTEGER_VAR: lo = 0; hi = UINT32_MAX; break;
    // bit32 accepts INT32_MIN..UINT32_MAX, so -1 passes and is later stored as the pattern
    // 0xFFFFFFFF.
    case BIT32_VAR: lo = INT32_MIN; hi = UINT32_MAX; break;
    default: return true;  // bit and float take any number
  }
  // A bit32 source always fits these 32-bit targets, since its bits are stored as they are; e.g.
  // 0xFFFFFFFF into int gives -1.
  if (value.isA() == BIT32_VAR && (target == INTEGER_VAR || target == UINTEGER_VAR || target == BIT32_VAR)) return true;
  long long i;
  double d;
  numericOf(value, i, d);
  // The ±1.0 margin matches truncation toward zero. For a uint target, -0.5 truncates to 0 and
  // passes while -1.0 fails; 255.9 fits char as 255. Every comparison with NaN is false.
  if (value.isA() == FLOAT_VAR) return d > double(lo) - 1.0 && d < double(hi) + 1.0;  // false for NaN
  return i >= lo && i <= hi;
}

// Structures (DPELEMENT_RECORD) and unknown types fall through to NO_VAR.
VariableType variableTypeOf(DpElementType type) {
  switch (type) {
    case DPELEMENT_BIT: return BIT_VAR;
    case DPELEMENT_CHAR: return CHAR_VAR;
    case DPELEMENT_INT: return INTEGER_VAR;
    case DPELEMENT_UINT: return UINTEGER_VAR;
    case DPELEMENT_FLOAT: return FLOAT_VAR;
    case DPELEMENT_TEXT: return TEXT_VAR;
    case DPELEMENT_32BIT: return BIT32_VAR;
    case DPELEMENT_TIME: return TIME_VAR;
    case DPELEMENT_BLOB: return BLOB_VAR;
    case DPELEMENT_DYNBIT: return DYNBIT_VAR;
    case DPELEMENT_DYNCHAR: return DYNCHAR_VAR;
    case DPELEMENT_DYNINT: return DYNINTEGER_VAR;
    case DPELEMENT_DYNUINT: return DYNUINTEGER_VAR;
    case DPELEMENT_DYNFLOAT: return DYNFLOAT_VAR;
    case DPELEMENT_DYNTEXT: return DYNTEXT_VAR;
    case DPELEMENT_DYN32BIT: return DYNBIT32_VAR;
    case DPELEMENT_DYNTIME: return DYNTIME_VAR;
    default: return NO_VAR;
  }
}

const char* elementTypeName(DpElementType type) {
  for (const auto& e : typeNames)
    if (e.type == type) return e.name;
  return "none";
}

DpElementType elementTypeFromName(std::string_view name) {
  for (const auto& e : typeNames)
    if (name == e.name) return e.type;
  return DPELEMENT_NOELEMENT;
}

// The caller owns the result; it is null for a structure. Every kind not listed is a list kind and
// gets a DynVar of the kind elementTypeOf gives for it.
Variable* defaultValueOf(DpElementType type) {
  VariableType kind = variableTypeOf(type);
  switch (kind) {
    case BIT_VAR: return new BitVar(false);
    case CHAR_VAR: return new CharVar(0);
    case INTEGER_VAR: return new IntegerVar(0);
    case UINTEGER_VAR: return new UIntegerVar(0u);
    case FLOAT_VAR: return new FloatVar(0.0);
    case TEXT_VAR: return new TextVar("");
    case BIT32_VAR: return new Bit32Var(0u);
    case TIME_VAR: return new TimeVar(0, 0);
    case BLOB_VAR: return new BlobVar();
    case NO_VAR: return nullptr;
    default: return new DynVar(elementTypeOf(kind));
  }
}

// Only target kinds reached below are accepted. Numeric targets need a numeric source; text and
// time need the same kind; blob takes blob or text; list kinds need a list source. Any other
// pairing returns false with `why` untouched.
bool assignConverted(Variable& target, const Variable& value, std::string* why) {
  VariableType t = target.isA();
  VariableType s = value.isA();
  if (isNumericKind(t)) {
    if (!isNumericKind(s)) return false;
    if (!fitsNumeric(t, value)) {
      if (why) *why = value.formatValue().str() + " is out of range for an element of type " + variableTypeName(t);
      return false;
    }
    long long i;
    double d;
    numericOf(value, i, d);
    switch (t) {
      // Bit takes value.isTrue() rather than i, so any number is accepted for it.
      case BIT_VAR: static_cast<BitVar&>(target).setValue(value.isTrue()); break;
      case CHAR_VAR: static_cast<CharVar&>(target).setValue(static_cast<char>(i)); break;
      // Goes through uint32_t so that a bit32 pattern above INT32_MAX, the only source fitsNumeric
      // lets past with such a value, wraps to its two's-complement int.
      case INTEGER_VAR: static_cast<IntegerVar&>(target).setValue(static_cast<int>(static_cast<uint32_t>(i))); break;
      case UINTEGER_VAR: static_cast<UIntegerVar&>(target).setValue(static_cast<unsigned>(i)); break;
      case BIT32_VAR: static_cast<Bit32Var&>(target).setValue(static_cast<unsigned>(i)); break;
      case FLOAT_VAR: static_cast<FloatVar&>(target).setValue(d); break;
      default: return false;
    }
    return true;
  }
  switch (t) {
    case TEXT_VAR:
      if (s != TEXT_VAR) return false;
      static_cast<TextVar&>(target).setValue(static_cast<const TextVar&>(value).getValue());
      return true;
    case TIME_VAR: {
      if (s != TIME_VAR) return false;
      const auto& tv = static_cast<const TimeVar&>(value);
      static_cast<TimeVar&>(target).setValue(tv.getSeconds(), tv.getMilliSeconds());
      return true;
    }
    case BLOB_VAR:
      if (s == BLOB_VAR) {
        const auto& b = static_cast<const BlobVar&>(value);
        static_cast<BlobVar&>(target).setValue(b.getData(), b.getSize());
        return true;
      }
      if (s == TEXT_VAR) {
        const auto& tx = static_cast<const TextVar&>(value).getValue();
        // The blob receives the text's bytes, len() of them.
        static_cast<BlobVar&>(target).setValue(tx.view().data(), tx.len());
        return true;
      }
      return false;
    default:
      break;
  }
  // Both sides must be list kinds. A matching element kind is copied whole; otherwise each item is
  // converted.
  VariableType element = elementTypeOf(t);
  if (element == NO_VAR || elementTypeOf(s) == NO_VAR) return false;
  const auto& src = static_cast<const DynVar&>(value);
  auto& dst = static_cast<DynVar&>(target);
  if (src.getElementsType() == element) {
    dst = src;
    return true;
  }
  // Items are built into a separate list, so a failing item leaves `target` as it was.
  DynVar converted(element);
  for (int i = 0; i < src.getNumberOfItems(); ++i) {
    std::unique_ptr<Variable> item;
    switch (element) {
      case BIT_VAR: item.reset(new BitVar); break;
      case CHAR_VAR: item.reset(new CharVar); break;
      case INTEGER_VAR: item.reset(new IntegerVar); break;
      case UINTEGER_VAR: item.reset(new UIntegerVar); break;
      case FLOAT_VAR: item.reset(new FloatVar); break;
      case TEXT_VAR: item.reset(new TextVar("")); break;
      case BIT32_VAR: item.reset(new Bit32Var); break;
      case TIME_VAR: item.reset(new TimeVar(0, 0)); break;
      case BLOB_VAR: item.reset(new BlobVar); break;
      default: return false;
    }
    // The failing item's range message is passed up through `why` unchanged.
    if (!assignConverted(*item, *src.getAt(i), why)) return false;
    converted.append(item.release());
  }
  dst = std::move(converted);
  return true;
}

}  // namespace pvsssim
