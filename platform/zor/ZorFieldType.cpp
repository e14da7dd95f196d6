/*
 * Gives each field type code a short printable name, with array types written with a trailing [].
 */
#include "ZorFieldType.h"

namespace ZorFieldType {
const char* name(int code) {
  switch (code) {
    case Absent: return "absent";
    case Bool: return "bool";
    case Byte: return "byte";
    case Short: return "short";
    case Int: return "int";
    case Long: return "long";
    case Float: return "float";
    case Double: return "double";
    case String: return "string";
    case BoolArray: return "bool[]";
    case ByteArray: return "byte[]";
    case ShortArray: return "short[]";
    case IntArray: return "int[]";
    case LongArray: return "long[]";
    case FloatArray: return "float[]";
    case DoubleArray: return "double[]";
    case StringArray: return "string[]";
    // Any other int gets this name rather than failing, so a caller can print whatever code it
    // holds; every result is a string literal, never to be freed.
    default: return "unknown";
  }
}
}  // namespace ZorFieldType
