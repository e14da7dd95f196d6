// What one conversion costs, either way, against building the variable or field it produces: a
// Zor-to-PVSS conversion against constructing (and freeing) the same PVSS variable from plain values,
// a PVSS-to-Zor conversion against the data object write of the same field from plain values. Arrays
// have 16 elements. Each figure is the best of 21 timed runs of about 2 ms; the ratio is
// convert / build. For Zor to PVSS the library's read of the field alone is shown too, with the ratio
// of what remains. Prints only; never fails on a figure.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "Bit32Var.h"
#include "BitVar.h"
#include "CharVar.h"
#include "DynVar.h"
#include "FloatVar.h"
#include "IntegerVar.h"
#include "TextVar.h"
#include "typemap/PVSS_ZOR_TypeMap.h"
#include "UIntegerVar.h"
#include "ZorData.h"
#include "common/BenchCommon.h"

namespace {

// Keeps the compiler from proving a value unused (and so eliding an allocation or a call).
template <typename T>
inline void escape(const T& value) {
  // The empty asm takes the object's address as an input and clobbers memory, so the compiler must
  // assume the bytes are read here, yet no instruction is emitted.
  asm volatile("" : : "g"(&value) : "memory");
}

using bench::Clock;
// Timed runs per operation after calibration; every figure kept is the minimum over these runs.
constexpr int kRounds = 21;

// Op is taken by reference so one lambda, with its captures, is reused across all calls and runs.
template <typename Op>
double nsPerOpOnce(Op& op, long iterations) {
  // Times the whole batch and divides, so the clock reads and loop overhead are spread over every
  // call rather than timed per call.
  const auto start = Clock::now();
  for (long i = 0; i < iterations; ++i) op();
  return 1e9 * bench::seconds(start, Clock::now()) / static_cast<double>(iterations);
}

template <typename Op>
long calibrate(Op& op) {
  // Starts at 64 calls and quadruples until one batch takes over 1 ms or the count passes 2^26,
  // then scales the count to aim at about 2 ms per run.
  long iterations = 64;
  for (;;) {
    const double ns = nsPerOpOnce(op, iterations) * static_cast<double>(iterations);
    // Example: 65536 calls taking 3,276,800 ns give 65536 * 2e6 / 3276800 + 1 = 40001 calls per
    // run; the +1 keeps the count at one or more.
    if (ns > 1e6 || iterations > (1L << 26)) return static_cast<long>(static_cast<double>(iterations) * 2e6 / ns) + 1;
    iterations *= 4;
  }
}

// One printed row: the direction and converter name, then best nanoseconds per call for each timed
// operation.
struct Figure {
  std::string direction;
  std::string name;
  double convertNs;
  double buildNs;
  double readNs;  // the Zor library's read alone (Zor to PVSS); 0 otherwise
};
// Filled by measure in call order, so main prints the Zor-to-PVSS rows before the PVSS-to-Zor
// rows.
std::vector<Figure> figures;

// Runs convert, build and read alternately, in many short runs, and keeps the best of each: the
// machine may be shared, and the best run is the one least disturbed.
template <typename Convert, typename Build, typename Read>
void measure(const char* direction, const char* name, Convert convert, Build build, Read read) {
  // Each side gets its own count, so a cheap build and a costly convert both run about 2 ms per
  // round.
  const long nConvert = calibrate(convert);
  const long nBuild = calibrate(build);
  double bestConvert = 1e300, bestBuild = 1e300, bestRead = 1e300;
  // Convert and build alternate within each round, so a disturbance on the machine tends to touch
  // both figures, not only one.
  for (int round = 0; round < kRounds; ++round) {
    bestConvert = std::min(bestConvert, nsPerOpOnce(convert, nConvert));
    bestBuild = std::min(bestBuild, nsPerOpOnce(build, nBuild));
  }
  // Passing nullptr as read picks this branch at compile time and read is never called; a zero
  // here tells main to print no read line.
  if constexpr (std::is_same_v<Read, std::nullptr_t>) {
    bestRead = 0;
  } else {
    // The read is timed in its own rounds, after the convert and build rounds rather than
    // alternating with them.
    const long nRead = calibrate(read);
    for (int round = 0; round < kRounds; ++round) bestRead = std::min(bestRead, nsPerOpOnce(read, nRead));
  }
  figures.push_back({direction, name, bestConvert, bestBuild, bestRead});
}

// Array length for every array field and DynVar built here.
constexpr int kElements = 16;
// The converter's tag for Zor to PVSS; it matches the field name written into the data object.
const std::string kTag = "value";
// The same tag as a CharString, the form the PVSS-to-Zor converters take.
const CharString kCharTag("value");

// --- Zor to PVSS ---

template <typename Build, typename Read>
void zorToPvss(const char* name, const CzorToPVSSTypeConverter& converter, ZorData& data, Build build, Read read) {
  measure("zor->pvss", name,
          [&] {
            // The converter hands back a Variable that is deleted here, as the build's is, so both
            // timed sides include freeing what they made.
            Variable* v = converter.convert(kTag, data);
            escape(v);
            delete v;
          },
          [&] {
            Variable* v = build();
            escape(v);
            delete v;
          },
          [&] {
            // The read's result is held and escaped so the field lookup cannot be dropped as
            // unused.
            auto r = read();
            escape(r);
          });
}

// Returns a heap DynVar that the caller deletes; make builds each element from the plain value.
template <typename Element, typename Make>
Variable* buildDyn(VariableType kind, const Element* values, Make make) {
  auto* list = new DynVar(kind);
  for (int i = 0; i < kElements; ++i) list->append(make(values[i]));
  return list;
}

void benchZorToPvss() {
  bool bools[kElements];
  uint8_t bytes[kElements];
  int16_t shorts[kElements];
  int32_t ints[kElements];
  int64_t longs[kElements];
  float floats[kElements];
  double doubles[kElements];
  std::string strings[kElements];
  const char* stringPointers[kElements];
  // Values fit their types, except longs, which exceed 32 bits on purpose.
  for (int i = 0; i < kElements; ++i) {
    bools[i] = i % 3 == 0;
    bytes[i] = static_cast<uint8_t>(200 + i);
    shorts[i] = static_cast<int16_t>(-300 * i);
    ints[i] = 100000 * i - 7;
    // 2^33 + i does not fit an int32; the build side narrows it, so 2^33 + 1 becomes 1.
    longs[i] = (int64_t{1} << 33) + i;
    floats[i] = 0.1f * static_cast<float>(i);
    doubles[i] = 0.01 * i;
    strings[i] = "element " + std::to_string(i);
    // These pointers point into strings, which lives until the function returns.
    stringPointers[i] = strings[i].c_str();
  }
  const char* text = "pump 1 speed";

  // One data object serves all converters; before each pair of measurements the next type's field
  // is written under the tag the converter reads.
  ZorData d;
  d.writeBool(true, "value");
  zorToPvss("CzorBoolToPVSS", zorBoolToPVSSConverter, d, [&] { return new BitVar(bools[0]); },
            [&] { return d.readBool("value"); });
  d.writeByte(bytes[0], "value");
  zorToPvss("CzorByteToPVSS", zorByteToPVSSConverter, d, [&] { return new Bit32Var(bytes[0]); },
            [&] { return d.readByte("value"); });
  d.writeShort(shorts[1], "value");
  zorToPvss("CzorShortToPVSS", zorShortToPVSSConverter, d, [&] { return new IntegerVar(shorts[1]); },
            [&] { return d.readShort("value"); });
  d.writeInt(ints[1], "value");
  zorToPvss("CzorIntToPVSS", zorIntToPVSSConverter, d, [&] { return new IntegerVar(ints[1]); },
            [&] { return d.readInt("value"); });
  d.writeLong(longs[1], "value");
  // The build narrows to 32 bits, the same as the long-array build below.
  zorToPvss("CzorLongToPVSS", zorLongToPVSSConverter, d,
            [&] { return new IntegerVar(static_cast<int32_t>(longs[1])); },
            [&] { return d.readLong("value"); });
  d.writeFloat(floats[1], "value");
  zorToPvss("CzorFloatToPVSS", zorFloatToPVSSConverter, d, [&] { return new FloatVar(floats[1]); },
            [&] { return d.readFloat("value"); });
  d.writeDouble(doubles[1], "value");
  zorToPvss("CzorDoubleToPVSS", zorDoubleToPVSSConverter, d, [&] { return new FloatVar(doubles[1]); },
            [&] { return d.readDouble("value"); });
  d.writeString(text, "value");
  zorToPvss("CzorStringToPVSS", zorStringToPVSSConverter, d, [&] { return new TextVar(text); },
            [&] { return d.readString("value"); });

  d.writeBoolArray(bools, kElements, "value");
  zorToPvss("CzorBoolArrayToPVSS", zorBoolArrayToPVSSConverter, d,
            [&] { return buildDyn(BIT_VAR, bools, [](bool v) { return BitVar(v); }); },
            [&] {
    // n is passed as the read's length argument; the timed figure includes only the read call
    // itself.
    int n = 0;
    return d.readBoolArray(n, "value");
  });
  d.writeByteArray(bytes, kElements, "value");
  zorToPvss("CzorByteArrayToPVSS", zorByteArrayToPVSSConverter, d,
            [&] { return buildDyn(BIT32_VAR, bytes, [](uint8_t v) { return Bit32Var(v); }); },
            [&] {
    int n = 0;
    return d.readByteArray(n, "value");
  });
  d.writeShortArray(shorts, kElements, "value");
  zorToPvss("CzorShortArrayToPVSS", zorShortArrayToPVSSConverter, d,
            [&] { return buildDyn(INTEGER_VAR, shorts, [](int16_t v) { return IntegerVar(v); }); },
            [&] {
    int n = 0;
    return d.readShortArray(n, "value");
  });
  d.writeIntArray(ints, kElements, "value");
  zorToPvss("CzorIntArrayToPVSS", zorIntArrayToPVSSConverter, d,
            [&] { return buildDyn(INTEGER_VAR, ints, [](int32_t v) { return IntegerVar(v); }); },
            [&] {
    int n = 0;
    return d.readIntArray(n, "value");
  });
  d.writeLongArray(longs, kElements, "value");
  zorToPvss("CzorLongArrayToPVSS", zorLongArrayToPVSSConverter, d, [&] {
    return buildDyn(INTEGER_VAR, longs, [](int64_t v) { return IntegerVar(static_cast<int32_t>(v)); });
  },
            [&] {
    int n = 0;
    return d.readLongArray(n, "value");
  });
  d.writeFloatArray(floats, kElements, "value");
  zorToPvss("CzorFloatArrayToPVSS", zorFloatArrayToPVSSConverter, d,
            [&] { return buildDyn(FLOAT_VAR, floats, [](float v) { return FloatVar(v); }); },
            [&] {
    int n = 0;
    return d.readFloatArray(n, "value");
  });
  d.writeDoubleArray(doubles, kElements, "value");
  zorToPvss("CzorDoubleArrayToPVSS", zorDoubleArrayToPVSSConverter, d,
            [&] { return buildDyn(FLOAT_VAR, doubles, [](double v) { return FloatVar(v); }); },
            [&] {
    int n = 0;
    return d.readDoubleArray(n, "value");
  });
  d.writeStringArray(stringPointers, kElements, "value");
  zorToPvss("CzorStringArrayToPVSS", zorStringArrayToPVSSConverter, d,
            [&] { return buildDyn(TEXT_VAR, stringPointers, [](const char* v) { return TextVar(v); }); },
            [&] {
    int n = 0;
    return d.readStringArray(n, "value");
  });
}

// --- PVSS to Zor ---

template <typename Build>
void pvssToZor(const char* name, const CpvssToZorTypeConverter& converter, const Variable& value, Build build) {
  // Convert and build write into this same data object, so both time a write to one existing
  // field.
  ZorData data;
  // The cast is needed because convert takes a non-const pointer; the caller's temporary stays
  // alive through this whole call.
  Variable* lent = const_cast<Variable*>(&value);
  converter.convert(data, lent, kCharTag);  // the field exists, as in a publication group's data object
  measure("pvss->zor", name,
          [&] {
            converter.convert(data, lent, kCharTag);
            escape(data);
          },
          [&] {
            build(data);
            escape(data);
          },
          nullptr);
}

template <typename Kind, typename T>
DynVar dynOf(VariableType kind, const T* values) {
  DynVar list(kind);
  // Each element is made with Kind from the plain value, e.g. dynOf<BitVar> appends
  // BitVar(bools[i]).
  for (int i = 0; i < kElements; ++i) list.append(Kind(values[i]));
  return list;
}

void benchPvssToZor() {
  bool bools[kElements];
  char chars[kElements];
  int32_t ints[kElements];
  uint32_t patterns[kElements];
  uint32_t unsigneds[kElements];
  double doubles[kElements];
  std::string strings[kElements];
  for (int i = 0; i < kElements; ++i) {
    bools[i] = i % 3 == 0;
    chars[i] = static_cast<char>('a' + i);
    ints[i] = 100000 * i - 7;
    // The top bit is set, so the int32 the build writes is negative: 0x80000001 becomes
    // -2147483647.
    patterns[i] = 0x80000000u | static_cast<uint32_t>(i);
    // These exceed INT32_MAX, so the build writes them as int64; 0x90000001 is 2415919105.
    unsigneds[i] = 0x90000000u + static_cast<uint32_t>(i);
    doubles[i] = 0.01 * i;
    strings[i] = "element " + std::to_string(i);
  }
  // The fields as the write takes them, ready in the caller's hands.
  int32_t patternInts[kElements];
  int64_t unsignedLongs[kElements];
  float floats[kElements];
  std::string charStrings[kElements];
  const char* stringPointers[kElements];
  for (int i = 0; i < kElements; ++i) {
    patternInts[i] = static_cast<int32_t>(patterns[i]);
    unsignedLongs[i] = unsigneds[i];
    // Narrowed from the doubles, since the build writes float fields.
    floats[i] = static_cast<float>(doubles[i]);
    // One-character strings, the form the char-array build writes as a string array.
    charStrings[i].assign(1, chars[i]);
    stringPointers[i] = strings[i].c_str();
  }
  const char* tag = "value";

  pvssToZor("CpvssBoolToZor", pvssBoolToZorConverter, BitVar(true), [&](ZorData& d) { d.writeBool(bools[0], tag); });
  pvssToZor("CpvssCharToZor", pvssCharToZorConverter, CharVar('A'), [&](ZorData& d) {
    // The two-character text is built inside each timed call, so its cost counts toward the build.
    const char text[2] = {chars[0], 0};
    d.writeString(text, tag);
  });
  pvssToZor("CpvssIntToZor", pvssIntToZorConverter, IntegerVar(ints[1]), [&](ZorData& d) { d.writeInt(ints[1], tag); });
  pvssToZor("CpvssBit32ToZor", pvssBit32ToZorConverter, Bit32Var(patterns[1]),
            [&](ZorData& d) { d.writeInt(patternInts[1], tag); });
  pvssToZor("CpvssUnsignedToZor", pvssUnsignedToZorConverter, UIntegerVar(unsigneds[1]),
            [&](ZorData& d) { d.writeLong(unsignedLongs[1], tag); });
  pvssToZor("CpvssFloatToZor", pvssFloatToZorConverter, FloatVar(doubles[1]),
            [&](ZorData& d) { d.writeFloat(floats[1], tag); });
  pvssToZor("CpvssStringToZor", pvssStringToZorConverter, TextVar(strings[1].c_str()),
            [&](ZorData& d) { d.writeString(stringPointers[1], tag); });

  pvssToZor("CpvssBoolArrayToZor", pvssBoolArrayToZorConverter, dynOf<BitVar>(BIT_VAR, bools),
            [&](ZorData& d) { d.writeBoolArray(bools, kElements, tag); });
  pvssToZor("CpvssCharArrayToZor", pvssCharArrayToZorConverter, dynOf<CharVar>(CHAR_VAR, chars),
            [&](ZorData& d) { d.writeStringArray(charStrings, kElements, tag); });
  pvssToZor("CpvssIntArrayToZor", pvssIntArrayToZorConverter, dynOf<IntegerVar>(INTEGER_VAR, ints),
            [&](ZorData& d) { d.writeIntArray(ints, kElements, tag); });
  pvssToZor("CpvssBit32ArrayToZor", pvssBit32ArrayToZorConverter, dynOf<Bit32Var>(BIT32_VAR, patterns),
            [&](ZorData& d) { d.writeIntArray(patternInts, kElements, tag); });
  pvssToZor("CpvssUnsignedArrayToZor", pvssUnsignedArrayToZorConverter, dynOf<UIntegerVar>(UINTEGER_VAR, unsigneds),
            [&](ZorData& d) { d.writeLongArray(unsignedLongs, kElements, tag); });
  pvssToZor("CpvssFloatArrayToZor", pvssFloatArrayToZorConverter, dynOf<FloatVar>(FLOAT_VAR, doubles),
            [&](ZorData& d) { d.writeFloatArray(floats, kElements, tag); });
  // Both texts and textPointers come from strings, so the converter and the build write the same
  // values.
  std::vector<const char*> textPointers(stringPointers, stringPointers + kElements);
  DynVar texts(TEXT_VAR);
  for (const std::string& s : strings) texts.append(TextVar(s.c_str()));
  pvssToZor("CpvssStringArrayToZor", pvssStringArrayToZorConverter, texts,
            [&](ZorData& d) { d.writeStringArray(textPointers.data(), kElements, tag); });
}

}  // namespace

// Collects every figure first, then prints them all, so no printing falls inside a timed run.
int main() {
  benchZorToPvss();
  benchPvssToZor();

  std::printf("One conversion against building what it produces (ns per value, best of %d runs; arrays of %d)\n",
              kRounds, kElements);
  double worst = 0;
  const char* worstName = "";
  for (const Figure& f : figures) {
    // Kept for the highest-ratio line; the ratio is convert against build.
    const double ratio = bench::ratio(f.convertNs, f.buildNs);
    const std::string what = f.direction + " " + f.name;
    bench::ratioLine(what.c_str(), f.convertNs, "ns", "building what it produces", f.buildNs);
    // The Zor library's own field lookup is not the conversion's doing; shown apart.
    if (f.readNs > 0) {
      // Example: convert 40 ns, read 25 ns and build 10 ns make the second figure the ratio of 15
      // to 10.
      std::printf("  (of which the Zor read %.1f ns; ratio without it %.2f)\n", f.readNs,
                  bench::ratio(f.convertNs - f.readNs, f.buildNs));
    }
    // Strict comparison keeps the first of equal ratios; if no ratio is above zero, 0.00 and an
    // empty name are printed.
    if (ratio > worst) {
      worst = ratio;
      // The pointer stays valid because figures is not changed after the measurements.
      worstName = f.name.c_str();
    }
  }
  std::printf("highest ratio: %.2f (%s)\n", worst, worstName);
  std::fflush(stdout);
  return 0;
}
