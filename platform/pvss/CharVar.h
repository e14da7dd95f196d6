/*
 * One byte held as a Variable; isTrue is false only for the NUL byte, and clone returns a heap
 * copy that the caller then owns.
 */
#pragma once
// CharVar: one character (byte); 0 is the NUL character.
#include "Variable.h"

class CharVar : public Variable {
 public:
  CharVar() = default;
  CharVar(char value) : value_(value) {}

  char getValue() const { return value_; }
  void setValue(char value) { value_ = value; }

  VariableType isA() const override { return CHAR_VAR; }
  bool isTrue() const override { return value_ != 0; }
  // DpVCItem and DynVar take over this result, so each copy is deleted exactly once.
  Variable* clone() const override { return new CharVar(*this); }
  bool isEqual(const Variable& other) const override;
  CharString formatValue() const override;

 private:
  char value_ = 0;
};
