/*
 * Maps the nine scalar value kinds to their list kinds and back, and names each kind as the
 * datapoint file writes it. All three are plain switches, with a fallback for kinds that have no
 * counterpart.
 */
#include "Variable.h"

// A kind without a list kind, such as NO_VAR or a dyn kind itself, falls to DYN_VAR. So
// elementTypeOf(dynTypeOf(k)) gives k back only for the nine scalar kinds; for DYN_VAR it gives
// NO_VAR.
VariableType dynTypeOf(VariableType element) {
  switch (element) {
    case BIT_VAR: return DYNBIT_VAR;
    case CHAR_VAR: return DYNCHAR_VAR;
    case INTEGER_VAR: return DYNINTEGER_VAR;
    case UINTEGER_VAR: return DYNUINTEGER_VAR;
    case FLOAT_VAR: return DYNFLOAT_VAR;
    case TEXT_VAR: return DYNTEXT_VAR;
    case BIT32_VAR: return DYNBIT32_VAR;
    case TIME_VAR: return DYNTIME_VAR;
    case BLOB_VAR: return DYNBLOB_VAR;
    default: return DYN_VAR;
  }
}

VariableType elementTypeOf(VariableType dyn) {
  switch (dyn) {
    case DYNBIT_VAR: return BIT_VAR;
    case DYNCHAR_VAR: return CHAR_VAR;
    case DYNINTEGER_VAR: return INTEGER_VAR;
    case DYNUINTEGER_VAR: return UINTEGER_VAR;
    case DYNFLOAT_VAR: return FLOAT_VAR;
    case DYNTEXT_VAR: return TEXT_VAR;
    case DYNBIT32_VAR: return BIT32_VAR;
    case DYNTIME_VAR: return TIME_VAR;
    case DYNBLOB_VAR: return BLOB_VAR;
    default: return NO_VAR;
  }
}

const char* variableTypeName(VariableType type) {
  switch (type) {
    case NO_VAR: return "none";
    case BIT_VAR: return "bit";
    case CHAR_VAR: return "char";
    case INTEGER_VAR: return "int";
    case UINTEGER_VAR: return "uint";
    case FLOAT_VAR: return "float";
    case TEXT_VAR: return "text";
    case BIT32_VAR: return "bit32";
    case TIME_VAR: return "time";
    case BLOB_VAR: return "blob";
    case DYN_VAR: return "dyn";
    case DYNBIT_VAR: return "dyn_bit";
    case DYNCHAR_VAR: return "dyn_char";
    case DYNINTEGER_VAR: return "dyn_int";
    case DYNUINTEGER_VAR: return "dyn_uint";
    case DYNFLOAT_VAR: return "dyn_float";
    case DYNTEXT_VAR: return "dyn_text";
    case DYNBIT32_VAR: return "dyn_bit32";
    case DYNTIME_VAR: return "dyn_time";
    case DYNBLOB_VAR: return "dyn_blob";
  }
  // Reached only for a number outside the enumerators, e.g. an integer cast to VariableType.
  return "?";
}
