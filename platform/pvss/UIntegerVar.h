/*
 * A Variable holding an unsigned 32-bit value, 0 by default and true when non-zero.
 */
#pragma once
// UIntegerVar: an unsigned 32-bit integer.
#include "Variable.h"

class UIntegerVar : public Variable {
 public:
  UIntegerVar() = default;
  UIntegerVar(unsigned int value) : value_(value) {}

  unsigned int getValue() const { return value_; }
  void setValue(unsigned int value) { value_ = value; }

  VariableType isA() const override { return UINTEGER_VAR; }
  bool isTrue() const override { return value_ != 0; }
  Variable* clone() const override { return new UIntegerVar(*this); }
  // Equality and text form are defined in ScalarVars.cpp.
  bool isEqual(const Variable& other) const override;
  CharString formatValue() const override;

 private:
  unsigned int value_ = 0u;
};
