/*
 * Converts single values between Zor data objects and PVSS variables and builds the tables that
 * choose a converter for a pair of types. A Zor-to-PVSS converter reads one tagged field and
 * returns a new heap variable, scalars directly and arrays through toDynVar. A PVSS-to-Zor
 * converter first checks the variable's kind with expect, copies list elements into a
 * TemporaryArray, then makes one write call on the data object. The constructor of mapInitialiser
 * fills both tables during static initialisation; the two find functions only read them and throw
 * UNSUPPORTEDTYPE for a pair or element type they do not hold.
 */
#include "typemap/PVSS_ZOR_TypeMap.h"

#include <cstdint>
#include <memory>

#include "Bit32Var.h"
#include "BitVar.h"
#include "CharVar.h"
#include "DynVar.h"
#include "FloatVar.h"
#include "IntegerVar.h"
#include "TextVar.h"
#include "UIntegerVar.h"
#include "ZorFieldType.h"

namespace {

// The Zor library addresses the untagged value by a null name.
const char* zorTag(const std::string& tag) { return tag.empty() ? nullptr : tag.c_str(); }
// Same rule for the PVSS side's tag type: an empty tag becomes a null name.
const char* zorTag(const CharString& tag) { return tag.isEmpty() ? nullptr : tag.c_str(); }

// A new DynVar of `elementKind` holding make(values[i]) for each element, in order.
template <typename Element, typename Make>
VariablePtr toDynVar(const Element* values, int count, VariableType elementKind, Make make) {
  // Held in a unique_ptr so that a throw from make or append frees the partial list; release hands
  // ownership to the caller only once all elements are in.
  auto list = std::make_unique<DynVar>(elementKind);
  for (int i = 0; i < count; ++i) list->append(make(values[i]));
  return list.release();
}

// The variable as the kind the converter was chosen for. A null value, or one of another kind (the
// element type of a DPE fixes the kind PVSS delivers, so this means a broken mapping), is BADTYPE.
template <typename Kind>
const Kind& expect(const Variable* value, VariableType kind) {
  // Checked before the data object is touched, so a rejected value leaves the publication
  // unchanged.
  if (value == nullptr || value->isA() != kind) throw BadTypeConversionException(BadTypeConversionException::BADTYPE);
  return static_cast<const Kind&>(*value);
}

// The element at `index` of a list whose kind has been checked; DynVar refuses elements of another
// kind, so the cast is safe.
template <typename Kind>
const Kind& elementAt(const DynVar& list, int index) {
  // No null or kind check here; the caller has already passed the list through expect.
  return static_cast<const Kind&>(*list.getAt(index));
}

// The temporary array of one array write: on the stack for the lists a publication usually holds, on
// the heap beyond. Elements are left uninitialised; the converter fills every one before the write.
template <typename T>
class TemporaryArray {
 public:
  // A count up to 64, zero included, uses the inline buffer; 100 allocates 100 elements on the
  // heap, which make_unique_for_overwrite leaves uninitialised.
  explicit TemporaryArray(int count)
      : heap(count > kLocal ? std::make_unique_for_overwrite<T[]>(static_cast<size_t>(count)) : nullptr),
        values(heap ? heap.get() : local) {}
  // Copying is barred because values may point at this object's own inline buffer, which a copy
  // would still reference.
  TemporaryArray(const TemporaryArray&) = delete;
  TemporaryArray& operator=(const TemporaryArray&) = delete;

  T& operator[](int index) { return values[index]; }
  const T* get() const { return values; }

 private:
  static constexpr int kLocal = 64;
  // Present even when the heap is used, so the object always carries 64 elements of inline space.
  T local[kLocal];
  std::unique_ptr<T[]> heap;
  T* values;
};

}  // namespace

// --- Quality ---

int TConv::convertZORToPVSSQuality(int zorQuality) {
  // The result is the pair of user bits, not a quality code; Bad and NoValue both give 0, and
  // every other input throws.
  switch (zorQuality) {
    case ZorQuality::Good:
      return 3;
    case ZorQuality::Uncertain:
      return 1;
    case ZorQuality::Bad:
    case ZorQuality::NoValue:
      return 0;
    default:
      throw BadTypeConversionException(BadTypeConversionException::UNSUPPORTEDTYPE);
  }
}

// --- Zor to PVSS ---

VariablePtr CzorBoolToPVSS::convert(const std::string& tag, ZorData& data) const {
  // Any nonzero value read becomes true.
  return new BitVar(data.readBool(zorTag(tag)) != 0);
}

VariablePtr CzorByteToPVSS::convert(const std::string& tag, ZorData& data) const {
  // The byte is widened unchanged into the low eight bits of a 32-bit pattern.
  return new Bit32Var(static_cast<uint32_t>(data.readByte(zorTag(tag))));
}

VariablePtr CzorShortToPVSS::convert(const std::string& tag, ZorData& data) const {
  return new IntegerVar(static_cast<int32_t>(data.readShort(zorTag(tag))));
}

VariablePtr CzorIntToPVSS::convert(const std::string& tag, ZorData& data) const {
  return new IntegerVar(data.readInt(zorTag(tag)));
}

VariablePtr CzorLongToPVSS::convert(const std::string& tag, ZorData& data) const {
  // Keeps only the low 32 bits, reinterpreted as signed: 0x100000005 gives 5 and 0xFFFFFFFF gives
  // -1.
  return new IntegerVar(static_cast<int32_t>(static_cast<uint32_t>(data.readLong(zorTag(tag)))));
}

VariablePtr CzorFloatToPVSS::convert(const std::string& tag, ZorData& data) const {
  // Float widens to double exactly.
  return new FloatVar(static_cast<double>(data.readFloat(zorTag(tag))));
}

VariablePtr CzorDoubleToPVSS::convert(const std::string& tag, ZorData& data) const {
  return new FloatVar(data.readDouble(zorTag(tag)));
}

VariablePtr CzorStringToPVSS::convert(const std::string& tag, ZorData& data) const {
  // A null text from the data object becomes an empty TextVar rather than a null.
  const char* text = data.readString(zorTag(tag));
  return new TextVar(text ? text : "");
}

VariablePtr CzorBoolArrayToPVSS::convert(const std::string& tag, ZorData& data) const {
  int count = 0;
  const bool* values = data.readBoolArray(count, zorTag(tag));
  // Each element is built as a value and appended to a list of kind BIT_VAR; a count of zero
  // yields an empty list.
  return toDynVar(values, count, BIT_VAR, [](bool v) { return BitVar(v != 0); });
}

VariablePtr CzorByteArrayToPVSS::convert(const std::string& tag, ZorData& data) const {
  int count = 0;
  const uint8_t* values = data.readByteArray(count, zorTag(tag));
  // Bytes become Bit32 elements, matching the scalar byte converter.
  return toDynVar(values, count, BIT32_VAR, [](uint8_t v) { return Bit32Var(static_cast<uint32_t>(v)); });
}

VariablePtr CzorShortArrayToPVSS::convert(const std::string& tag, ZorData& data) const {
  int count = 0;
  const int16_t* values = data.readShortArray(count, zorTag(tag));
  return toDynVar(values, count, INTEGER_VAR, [](int16_t v) { return IntegerVar(static_cast<int32_t>(v)); });
}

VariablePtr CzorIntArrayToPVSS::convert(const std::string& tag, ZorData& data) const {
  int count = 0;
  const int32_t* values = data.readIntArray(count, zorTag(tag));
  return toDynVar(values, count, INTEGER_VAR, [](int32_t v) { return IntegerVar(v); });
}

VariablePtr CzorLongArrayToPVSS::convert(const std::string& tag, ZorData& data) const {
  int count = 0;
  const int64_t* values = data.readLongArray(count, zorTag(tag));
  // Each element is cut to its low 32 bits, as in the scalar long converter.
  return toDynVar(values, count, INTEGER_VAR,
                  [](int64_t v) { return IntegerVar(static_cast<int32_t>(static_cast<uint32_t>(v))); });
}

VariablePtr CzorFloatArrayToPVSS::convert(const std::string& tag, ZorData& data) const {
  int count = 0;
  const float* values = data.readFloatArray(count, zorTag(tag));
  return toDynVar(values, count, FLOAT_VAR, [](float v) { return FloatVar(static_cast<double>(v)); });
}

VariablePtr CzorDoubleArrayToPVSS::convert(const std::string& tag, ZorData& data) const {
  int count = 0;
  const double* values = data.readDoubleArray(count, zorTag(tag));
  return toDynVar(values, count, FLOAT_VAR, [](double v) { return FloatVar(v); });
}

VariablePtr CzorStringArrayToPVSS::convert(const std::string& tag, ZorData& data) const {
  int count = 0;
  const char* const* values = data.readStringArray(count, zorTag(tag));
  // A null element becomes an empty text, as in the scalar string converter.
  return toDynVar(values, count, TEXT_VAR, [](const char* v) { return TextVar(v ? v : ""); });
}

// --- PVSS to Zor ---

void CpvssBoolToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  const BitVar& bit = expect<BitVar>(value, BIT_VAR);
  data.writeBool(bit.getValue(), zorTag(tag));
}

void CpvssCharToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  // A one-character text with its terminator, built on the stack.
  const char text[2] = {expect<CharVar>(value, CHAR_VAR).getValue(), '\0'};
  data.writeString(text, zorTag(tag));
}

void CpvssIntToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  data.writeInt(expect<IntegerVar>(value, INTEGER_VAR).getValue(), zorTag(tag));
}

void CpvssBit32ToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  // The 32 bits are reinterpreted as signed: 0xFFFFFFFF is written as -1.
  data.writeInt(static_cast<int32_t>(expect<Bit32Var>(value, BIT32_VAR).getValue()), zorTag(tag));
}

void CpvssUnsignedToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  // Widened to 64 bits so every unsigned value keeps its magnitude and stays non-negative.
  data.writeLong(static_cast<int64_t>(expect<UIntegerVar>(value, UINTEGER_VAR).getValue()), zorTag(tag));
}

void CpvssFloatToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  // Narrowed from double to float, so precision beyond a float is lost.
  data.writeFloat(static_cast<float>(expect<FloatVar>(value, FLOAT_VAR).getValue()), zorTag(tag));
}

void CpvssStringToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  // A text without storage reads as "".
  data.writeString(expect<TextVar>(value, TEXT_VAR).getString(), zorTag(tag));
}

void CpvssBoolArrayToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  // The list kind is checked once here; elements are read unchecked after it.
  const DynVar& list = expect<DynVar>(value, DYNBIT_VAR);
  const int count = list.getNumberOfItems();
  // Sized by the element count; every slot is assigned before the write.
  TemporaryArray<bool> values(count);
  for (int i = 0; i < count; ++i) values[i] = elementAt<BitVar>(list, i).getValue();
  data.writeBoolArray(values.get(), count, zorTag(tag));
}

void CpvssCharArrayToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  const DynVar& list = expect<DynVar>(value, DYNCHAR_VAR);
  const int count = list.getNumberOfItems();
  // Every element stays one character long, a NUL included.
  auto values = std::make_unique<std::string[]>(static_cast<size_t>(count));
  // assign(1, c) keeps the length at one even for a NUL character, which a C-string build would
  // drop.
  for (int i = 0; i < count; ++i) values[i].assign(1, elementAt<CharVar>(list, i).getValue());
  data.writeStringArray(values.get(), count, zorTag(tag));
}

void CpvssIntArrayToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  const DynVar& list = expect<DynVar>(value, DYNINTEGER_VAR);
  const int count = list.getNumberOfItems();
  TemporaryArray<int32_t> values(count);
  for (int i = 0; i < count; ++i) values[i] = elementAt<IntegerVar>(list, i).getValue();
  data.writeIntArray(values.get(), count, zorTag(tag));
}

void CpvssBit32ArrayToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  const DynVar& list = expect<DynVar>(value, DYNBIT32_VAR);
  const int count = list.getNumberOfItems();
  TemporaryArray<int32_t> values(count);
  // Each bit pattern is reinterpreted as signed, as in the scalar Bit32 converter.
  for (int i = 0; i < count; ++i) values[i] = static_cast<int32_t>(elementAt<Bit32Var>(list, i).getValue());
  data.writeIntArray(values.get(), count, zorTag(tag));
}

void CpvssUnsignedArrayToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  const DynVar& list = expect<DynVar>(value, DYNUINTEGER_VAR);
  const int count = list.getNumberOfItems();
  TemporaryArray<int64_t> values(count);
  // Widened to 64 bits and written as longs, as in the scalar unsigned converter.
  for (int i = 0; i < count; ++i) values[i] = static_cast<int64_t>(elementAt<UIntegerVar>(list, i).getValue());
  data.writeLongArray(values.get(), count, zorTag(tag));
}

void CpvssFloatArrayToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  const DynVar& list = expect<DynVar>(value, DYNFLOAT_VAR);
  const int count = list.getNumberOfItems();
  TemporaryArray<float> values(count);
  // Each element is narrowed from double to float.
  for (int i = 0; i < count; ++i) values[i] = static_cast<float>(elementAt<FloatVar>(list, i).getValue());
  data.writeFloatArray(values.get(), count, zorTag(tag));
}

void CpvssStringArrayToZor::convert(ZorData& data, Variable* value, const CharString& tag) const {
  const DynVar& list = expect<DynVar>(value, DYNTEXT_VAR);
  const int count = list.getNumberOfItems();
  // Points into the variable's own texts, which outlive the write.
  TemporaryArray<const char*> values(count);
  for (int i = 0; i < count; ++i) values[i] = elementAt<TextVar>(list, i).getString();
  data.writeStringArray(values.get(), count, zorTag(tag));
}

// --- The instances and the tables ---
// The converters are constant-initialised; the tables below are initialised in the order of their
// definitions, before mapInitialiser fills them.

CzorBoolToPVSS zorBoolToPVSSConverter;
CzorByteToPVSS zorByteToPVSSConverter;
CzorShortToPVSS zorShortToPVSSConverter;
CzorIntToPVSS zorIntToPVSSConverter;
CzorLongToPVSS zorLongToPVSSConverter;
CzorFloatToPVSS zorFloatToPVSSConverter;
CzorDoubleToPVSS zorDoubleToPVSSConverter;
CzorStringToPVSS zorStringToPVSSConverter;
CzorBoolArrayToPVSS zorBoolArrayToPVSSConverter;
CzorByteArrayToPVSS zorByteArrayToPVSSConverter;
CzorShortArrayToPVSS zorShortArrayToPVSSConverter;
CzorIntArrayToPVSS zorIntArrayToPVSSConverter;
CzorLongArrayToPVSS zorLongArrayToPVSSConverter;
CzorFloatArrayToPVSS zorFloatArrayToPVSSConverter;
CzorDoubleArrayToPVSS zorDoubleArrayToPVSSConverter;
CzorStringArrayToPVSS zorStringArrayToPVSSConverter;

// The map stores the addresses of these PVSS-to-Zor instances.
CpvssBoolToZor pvssBoolToZorConverter;
CpvssCharToZor pvssCharToZorConverter;
CpvssIntToZor pvssIntToZorConverter;
CpvssBit32ToZor pvssBit32ToZorConverter;
CpvssUnsignedToZor pvssUnsignedToZorConverter;
CpvssFloatToZor pvssFloatToZorConverter;
CpvssStringToZor pvssStringToZorConverter;
CpvssBoolArrayToZor pvssBoolArrayToZorConverter;
CpvssCharArrayToZor pvssCharArrayToZorConverter;
CpvssIntArrayToZor pvssIntArrayToZorConverter;
CpvssBit32ArrayToZor pvssBit32ArrayToZorConverter;
CpvssUnsignedArrayToZor pvssUnsignedArrayToZorConverter;
CpvssFloatArrayToZor pvssFloatArrayToZorConverter;
CpvssStringArrayToZor pvssStringArrayToZorConverter;

std::vector<TConv*>& TMap::zorToPvsstypeConverterList = *new std::vector<TConv*>;
std::map<int, CpvssToZorTypeConverter*>& TMap::pvssToZorTypeConverterMap = *new std::map<int, CpvssToZorTypeConverter*>;

TMap mapInitialiser;

TMap::TMap() {
  // Only the list is checked: the map is filled in the same pass, so an empty list means both are
  // still empty.
  if (!zorToPvsstypeConverterList.empty()) return;

  // Sixteen pairs, each Zor type used once; only these are accepted, so for example Short into
  // DPELEMENT_FLOAT throws UNSUPPORTEDTYPE. Several Zor types share DPELEMENT_INT, DPELEMENT_FLOAT
  // and DPELEMENT_DYNINT.
  zorToPvsstypeConverterList = {
      new TConv(ZorFieldType::Bool, DPELEMENT_BIT, zorBoolToPVSSConverter),
      new TConv(ZorFieldType::Byte, DPELEMENT_32BIT, zorByteToPVSSConverter),
      new TConv(ZorFieldType::Short, DPELEMENT_INT, zorShortToPVSSConverter),
      new TConv(ZorFieldType::Int, DPELEMENT_INT, zorIntToPVSSConverter),
      new TConv(ZorFieldType::Long, DPELEMENT_INT, zorLongToPVSSConverter),
      new TConv(ZorFieldType::Float, DPELEMENT_FLOAT, zorFloatToPVSSConverter),
      new TConv(ZorFieldType::Double, DPELEMENT_FLOAT, zorDoubleToPVSSConverter),
      new TConv(ZorFieldType::String, DPELEMENT_TEXT, zorStringToPVSSConverter),
      new TConv(ZorFieldType::BoolArray, DPELEMENT_DYNBIT, zorBoolArrayToPVSSConverter),
      new TConv(ZorFieldType::ByteArray, DPELEMENT_DYN32BIT, zorByteArrayToPVSSConverter),
      new TConv(ZorFieldType::ShortArray, DPELEMENT_DYNINT, zorShortArrayToPVSSConverter),
      new TConv(ZorFieldType::IntArray, DPELEMENT_DYNINT, zorIntArrayToPVSSConverter),
      new TConv(ZorFieldType::LongArray, DPELEMENT_DYNINT, zorLongArrayToPVSSConverter),
      new TConv(ZorFieldType::FloatArray, DPELEMENT_DYNFLOAT, zorFloatArrayToPVSSConverter),
      new TConv(ZorFieldType::DoubleArray, DPELEMENT_DYNFLOAT, zorDoubleArrayToPVSSConverter),
      new TConv(ZorFieldType::StringArray, DPELEMENT_DYNTEXT, zorStringArrayToPVSSConverter),
  };

  // Fourteen element types get a converter; record, time, dyn_time and blob are absent, so
  // findDpeToZorConverterFor throws for them.
  pvssToZorTypeConverterMap[DPELEMENT_DYNCHAR] = &pvssCharArrayToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_DYNUINT] = &pvssUnsignedArrayToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_DYNINT] = &pvssIntArrayToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_DYNFLOAT] = &pvssFloatArrayToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_DYNBIT] = &pvssBoolArrayToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_DYN32BIT] = &pvssBit32ArrayToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_DYNTEXT] = &pvssStringArrayToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_CHAR] = &pvssCharToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_UINT] = &pvssUnsignedToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_INT] = &pvssIntToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_FLOAT] = &pvssFloatToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_BIT] = &pvssBoolToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_32BIT] = &pvssBit32ToZorConverter;
  pvssToZorTypeConverterMap[DPELEMENT_TEXT] = &pvssStringToZorConverter;
}

TConv* TMap::findZorToDpeConverterFor(int zorType, int dpeType) {
  // A linear search that needs both types to match exactly.
  for (TConv* entry : zorToPvsstypeConverterList) {
    if (entry->willConvert(zorType, dpeType)) return entry;
  }
  throw BadTypeConversionException(BadTypeConversionException::UNSUPPORTEDTYPE);
}

CpvssToZorTypeConverter* TMap::findDpeToZorConverterFor(int dpeType) {
  // Uses find rather than the index operator, so a lookup never adds an entry to the shared map.
  auto found = pvssToZorTypeConverterMap.find(dpeType);
  if (found == pvssToZorTypeConverterMap.end()) {
    throw BadTypeConversionException(BadTypeConversionException::UNSUPPORTEDTYPE);
  }
  return found->second;
}

// Covers the eighteen element types listed; any other code, for example 99, gives "type 99".
std::string elementTypeName(int type) {
  switch (type) {
    case DPELEMENT_RECORD: return "struct";
    case DPELEMENT_DYNCHAR: return "dyn_char";
    case DPELEMENT_DYNUINT: return "dyn_uint";
    case DPELEMENT_DYNINT: return "dyn_int";
    case DPELEMENT_DYNFLOAT: return "dyn_float";
    case DPELEMENT_DYNBIT: return "dyn_bit";
    case DPELEMENT_DYN32BIT: return "dyn_bit32";
    case DPELEMENT_DYNTEXT: return "dyn_text";
    case DPELEMENT_DYNTIME: return "dyn_time";
    case DPELEMENT_CHAR: return "char";
    case DPELEMENT_UINT: return "uint";
    case DPELEMENT_INT: return "int";
    case DPELEMENT_FLOAT: return "float";
    case DPELEMENT_BIT: return "bit";
    case DPELEMENT_32BIT: return "bit32";
    case DPELEMENT_TEXT: return "text";
    case DPELEMENT_TIME: return "time";
    case DPELEMENT_BLOB: return "blob";
    default: return "type " + std::to_string(type);
  }
}
