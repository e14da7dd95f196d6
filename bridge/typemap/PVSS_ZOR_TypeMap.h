#pragma once
// The type mapping of the bridge: which Zor field type may feed which PVSS element type, the
// converters that move one value either way, and the translation of a Zor quality into the two user
// bits of a client element.
//
// Threads: the Zor-to-PVSS converters run on the Zor library's callback threads, the PVSS-to-Zor ones
// on the main thread; any number of threads may use the tables and the converters at once, because
// the converters hold no state and the tables are filled during static initialisation and never
// written again.
//
// Ownership: a Zor-to-PVSS converter returns a new variable that the caller owns and never keeps the
// data object or the arrays it reads; a PVSS-to-Zor converter neither keeps nor frees the variable it
// is lent, and the data object copies what it is given.
#include <map>
#include <string>
#include <vector>

#include "CharString.h"
#include "DpElementType.h"
#include "Variable.h"
#include "ZorData.h"

// Every conversion failure, thrown by value and caught by reference.
class BadTypeConversionException {
 public:
  enum Ereason {
    BADTYPE = 0,          // the value at hand is missing or not of the expected kind
    UNSUPPORTEDTYPE = 1,  // no converter for the types, or a quality outside the quality table
    CANTOBTAINTYPE = 2,   // the type of the value cannot be determined (no field of the tag)
  };

  explicit BadTypeConversionException(Ereason reason) : why(reason) {}
  Ereason reason() const { return why; }

  Ereason why;
};

// Reads one field of a received data object into a new PVSS variable.
class CzorToPVSSTypeConverter {
 public:
  // Reads the field `tag` of `data` (an empty tag is the untagged value) and returns a new variable,
  // never null, owned by the caller. What the data object raises (a field of another type, an absent
  // field) passes unchanged.
  virtual VariablePtr convert(const std::string& tag, ZorData& data) const = 0;

 protected:
  // The instances are static objects, never deleted through this base.
  ~CzorToPVSSTypeConverter() = default;
};

// Writes the value of one PVSS element into one field of a publication's data object.
class CpvssToZorTypeConverter {
 public:
  // Writes `value` into the field `tag` of `data` (an empty tag is the untagged value). A null value,
  // or a variable of another kind than the converter's, throws BadTypeConversionException(BADTYPE)
  // before `data` is touched; what the data object raises passes unchanged.
  virtual void convert(ZorData& data, Variable* value, const CharString& tag) const = 0;

 protected:
  ~CpvssToZorTypeConverter() = default;
};

// One allowed Zor-to-PVSS pair and the converter bound to it. Entries live for the whole process.
class TConv {
 public:
  TConv(int zorType, int dpeType, const CzorToPVSSTypeConverter& conv)
      : ZORtypeID(zorType), DPEtypeID(dpeType), converter(conv) {}

  bool willConvert(int zorType, int dpeType) const { return zorType == ZORtypeID && dpeType == DPEtypeID; }
  const CzorToPVSSTypeConverter& getConverter() const { return converter; }

  // The user bits of a client element for a Zor quality: bit 0 is user bit 1, bit 1 is user bit 2.
  // Good (1) gives 3, uncertain (2) gives 1, bad (0) and no value (-1) give 0; any other quality
  // throws BadTypeConversionException(UNSUPPORTEDTYPE).
  static int convertZORToPVSSQuality(int zorQuality);

  const int ZORtypeID;
  const int DPEtypeID;
  const CzorToPVSSTypeConverter& converter;
};

// --- Zor to PVSS: one class per allowed pair, named from source to target ---

class CzorBoolToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorByteToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorShortToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorIntToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorLongToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorFloatToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorDoubleToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorStringToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorBoolArrayToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorByteArrayToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorShortArrayToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorIntArrayToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorLongArrayToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorFloatArrayToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorDoubleArrayToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};
class CzorStringArrayToPVSS : public CzorToPVSSTypeConverter {
 public:
  VariablePtr convert(const std::string& tag, ZorData& data) const override;
};

// --- PVSS to Zor: one class per element type ---

class CpvssBoolToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssCharToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssIntToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssBit32ToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssUnsignedToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssFloatToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssStringToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssBoolArrayToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssCharArrayToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssIntArrayToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssBit32ArrayToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssUnsignedArrayToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssFloatArrayToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};
class CpvssStringArrayToZor : public CpvssToZorTypeConverter {
 public:
  void convert(ZorData& data, Variable* value, const CharString& tag) const override;
};

// The one instance of each converter. They have no state and are constant-initialised, so they are
// usable before any dynamic initialisation runs.
extern CzorBoolToPVSS zorBoolToPVSSConverter;
extern CzorByteToPVSS zorByteToPVSSConverter;
extern CzorShortToPVSS zorShortToPVSSConverter;
extern CzorIntToPVSS zorIntToPVSSConverter;
extern CzorLongToPVSS zorLongToPVSSConverter;
extern CzorFloatToPVSS zorFloatToPVSSConverter;
extern CzorDoubleToPVSS zorDoubleToPVSSConverter;
extern CzorStringToPVSS zorStringToPVSSConverter;
extern CzorBoolArrayToPVSS zorBoolArrayToPVSSConverter;
extern CzorByteArrayToPVSS zorByteArrayToPVSSConverter;
extern CzorShortArrayToPVSS zorShortArrayToPVSSConverter;
extern CzorIntArrayToPVSS zorIntArrayToPVSSConverter;
extern CzorLongArrayToPVSS zorLongArrayToPVSSConverter;
extern CzorFloatArrayToPVSS zorFloatArrayToPVSSConverter;
extern CzorDoubleArrayToPVSS zorDoubleArrayToPVSSConverter;
extern CzorStringArrayToPVSS zorStringArrayToPVSSConverter;

extern CpvssBoolToZor pvssBoolToZorConverter;
extern CpvssCharToZor pvssCharToZorConverter;
extern CpvssIntToZor pvssIntToZorConverter;
extern CpvssBit32ToZor pvssBit32ToZorConverter;
extern CpvssUnsignedToZor pvssUnsignedToZorConverter;
extern CpvssFloatToZor pvssFloatToZorConverter;
extern CpvssStringToZor pvssStringToZorConverter;
extern CpvssBoolArrayToZor pvssBoolArrayToZorConverter;
extern CpvssCharArrayToZor pvssCharArrayToZorConverter;
extern CpvssIntArrayToZor pvssIntArrayToZorConverter;
extern CpvssBit32ArrayToZor pvssBit32ArrayToZorConverter;
extern CpvssUnsignedArrayToZor pvssUnsignedArrayToZorConverter;
extern CpvssFloatArrayToZor pvssFloatArrayToZorConverter;
extern CpvssStringArrayToZor pvssStringArrayToZorConverter;

// The two tables of allowed conversions. The one static instance in this unit fills them during
// static initialisation; after that they are only read, from any thread, without a lock.
// The name of an element type as the datapoint file writes it ("float", "dyn_text"); "type N" for a
// code it does not know.
std::string elementTypeName(int type);

class TMap {
 public:
  // Fills the tables when they are empty; a later instance leaves them as they are.
  TMap();

  // The first entry that converts this pair; the entry lives for the whole process.
  // Throws BadTypeConversionException(UNSUPPORTEDTYPE) when the pair is not allowed.
  static TConv* findZorToDpeConverterFor(int zorType, int dpeType);
  // The converter for an element type. Throws BadTypeConversionException(UNSUPPORTEDTYPE) when the
  // element type cannot be published.
  static CpvssToZorTypeConverter* findDpeToZorConverterFor(int dpeType);

  // The tables themselves are never destroyed either: the Zor library's threads may still look up
  // converters while the process runs its exit handlers.
  // Searched in order. Heap entries, never freed.
  static std::vector<TConv*>& zorToPvsstypeConverterList;
  static std::map<int, CpvssToZorTypeConverter*>& pvssToZorTypeConverterMap;
};
