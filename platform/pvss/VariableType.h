#pragma once
// Kinds of values, as Variable::isA() reports them. A DynVar reports the dynamic kind of its element
// kind (a DynVar of INTEGER_VAR elements is a DYNINTEGER_VAR).

enum VariableType {
  NO_VAR = 0,
  BIT_VAR = 1,
  CHAR_VAR = 2,
  INTEGER_VAR = 3,
  UINTEGER_VAR = 4,
  FLOAT_VAR = 5,
  TEXT_VAR = 6,
  BIT32_VAR = 7,
  TIME_VAR = 8,
  BLOB_VAR = 9,

  DYN_VAR = 20,  // a DynVar whose element kind is none of the ones below
  DYNBIT_VAR = 21,
  DYNCHAR_VAR = 22,
  DYNINTEGER_VAR = 23,
  DYNUINTEGER_VAR = 24,
  DYNFLOAT_VAR = 25,
  DYNTEXT_VAR = 26,
  DYNBIT32_VAR = 27,
  DYNTIME_VAR = 28,
  DYNBLOB_VAR = 29,
};

// The dynamic kind holding elements of `element` (DYN_VAR for a kind that has none), and back
// (NO_VAR for a kind that is not dynamic).
VariableType dynTypeOf(VariableType element);
VariableType elementTypeOf(VariableType dyn);
// "int", "dyn_float", ...: the type names of the datapoint file.
const char* variableTypeName(VariableType type);
