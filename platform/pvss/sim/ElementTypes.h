#pragma once
// Element types of the simulated project and the values they hold: their names in the datapoint file
// and the control protocol, the Variable kind of each, default values, and how a value of one kind is
// taken into an element of another. Shared by the project model, the datapoint file and the control
// protocol; no state.
#include <string>
#include <string_view>

#include "DpElementType.h"
#include "Variable.h"
#include "VariableType.h"

namespace pvsssim {

// The VariableType that holds values of an element type (NO_VAR for a structure).
VariableType variableTypeOf(DpElementType type);
// "float", "dyn_text", "struct", ...; and back (DPELEMENT_NOELEMENT for an unknown name).
const char* elementTypeName(DpElementType type);
DpElementType elementTypeFromName(std::string_view name);
// A new default value of the kind of the element type.
Variable* defaultValueOf(DpElementType type);
// Converts `value` into `target` when the kinds are compatible (numbers among themselves, text to text,
// time to time, blob from blob or text, lists element by element) and a number fits the target's range
// (a float truncated toward zero; a bit32 goes into int and uint as its bits, negative ints into bit32
// as two's complement). False leaves `target` unchanged; `why` then says so for a number out of range
// (and stays as it was for kinds that do not go together).
bool assignConverted(Variable& target, const Variable& value, std::string* why = nullptr);

// Numbers among themselves: bit, char, int, uint, float and bit32.
bool isNumericKind(VariableType t);
// The value of a numeric variable as an integer (floats truncated toward zero) and as a double.
void numericOf(const Variable& v, long long& i, double& d);
// Whether a number fits a numeric target kind, as the target takes it: floats are truncated toward
// zero; a 32-bit pattern goes into int and uint as its bits; bit32 takes negative ints as two's
// complement. Values outside are refused, never wrapped.
bool fitsNumeric(VariableType target, const Variable& value);

}  // namespace pvsssim
