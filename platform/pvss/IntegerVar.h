/*
 * A signed int held as a Variable; the non-explicit constructor lets an int literal initialise it
 * directly, as in IntegerVar v = 5.
 */
#pragma once
// IntegerVar: a signed 32-bit integer.
#include "Variable.h"

class IntegerVar : public Variable {
 public:
  IntegerVar() = default;
  IntegerVar(int value) : value_(value) {}

  int getValue() const { return value_; }
  void setValue(int value) { value_ = value; }

  VariableType isA() const override { return INTEGER_VAR; }
  // Any nonzero value, negative ones included, reads as true.
  bool isTrue() const override { return value_ != 0; }
  Variable* clone() const override { return new IntegerVar(*this); }
  bool isEqual(const Variable& other) const override;
  CharString formatValue() const override;

 private:
  int value_ = 0;
};
