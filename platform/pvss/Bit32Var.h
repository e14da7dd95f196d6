/*
 * A Variable holding an unsigned int that starts at 0 and is true when any bit is set. clone
 * allocates a copy with new.
 */
#pragma once
// Bit32Var: a pattern of 32 bits, held as an unsigned 32-bit number.
#include "Variable.h"

class Bit32Var : public Variable {
 public:
  Bit32Var() = default;
  // Not explicit, so an unsigned int converts implicitly.
  Bit32Var(unsigned int value) : value_(value) {}

  unsigned int getValue() const { return value_; }
  void setValue(unsigned int value) { value_ = value; }

  VariableType isA() const override { return BIT32_VAR; }
  bool isTrue() const override { return value_ != 0; }
  Variable* clone() const override { return new Bit32Var(*this); }
  bool isEqual(const Variable& other) const override;
  CharString formatValue() const override;

 private:
  unsigned int value_ = 0u;
};
