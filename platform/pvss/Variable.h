#pragma once
// Variable: the polymorphic value of the manager API. Each kind is its own class (BitVar, CharVar,
// IntegerVar, UIntegerVar, FloatVar, TextVar, Bit32Var, TimeVar, BlobVar, DynVar). Values handed to the
// API by reference are copied; values handed by pointer (VariablePtr) are taken over.
#include "CharString.h"
#include "VariableType.h"

class Variable {
 public:
  virtual ~Variable() = default;

  // The kind of this value.
  virtual VariableType isA() const = 0;
  // The truth test: a set bit, a non-zero number or time, a non-empty text, blob or list.
  virtual bool isTrue() const = 0;
  explicit operator bool() const { return isTrue(); }

  // A new copy on the heap, owned by the caller.
  virtual Variable* clone() const = 0;
  // Same kind and same value (a DynVar: same element kind and equal elements in order).
  virtual bool isEqual(const Variable& other) const = 0;
  // The value as the datapoint file and the control port write it (texts quoted with escapes,
  // lists in brackets, times as 2026-12-12T10:00:00.250Z).
  virtual CharString formatValue() const = 0;

 protected:
  Variable() = default;
  Variable(const Variable&) = default;
  Variable& operator=(const Variable&) = default;
};

inline bool operator==(const Variable& a, const Variable& b) { return a.isEqual(b); }
inline bool operator!=(const Variable& a, const Variable& b) { return !a.isEqual(b); }

// A pointer to a heap Variable; whoever holds it owns it unless the receiving call says otherwise.
typedef Variable* VariablePtr;
