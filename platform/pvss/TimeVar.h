#pragma once
// TimeVar: a point in time as seconds since 1970-01-01 UTC and milliseconds (0..999). Milliseconds
// outside 0..999 given to the constructor or setValue are brought into range by borrowing from (or
// carrying into) the seconds: TimeVar(5, 1500) is 6 s 500 ms, TimeVar(5, -1) is 4 s 999 ms.
// A default-constructed TimeVar holds the current time.
#include "Variable.h"

class TimeVar : public Variable {
 public:
  TimeVar();  // now
  TimeVar(long long seconds, long long milliSeconds) { setValue(seconds, milliSeconds); }

  long long getSeconds() const { return seconds_; }
  int getMilliSeconds() const { return milliSeconds_; }
  // Milliseconds since 1970: seconds * 1000 + milliseconds.
  long long getTotalMilliSeconds() const { return seconds_ * 1000 + milliSeconds_; }
  void setValue(long long seconds, long long milliSeconds);
  void setCurrentTime();

  VariableType isA() const override { return TIME_VAR; }
  bool isTrue() const override { return seconds_ != 0 || milliSeconds_ != 0; }
  Variable* clone() const override { return new TimeVar(*this); }
  bool isEqual(const Variable& other) const override;
  CharString formatValue() const override;

  friend bool operator<(const TimeVar& a, const TimeVar& b) {
    return a.seconds_ != b.seconds_ ? a.seconds_ < b.seconds_ : a.milliSeconds_ < b.milliSeconds_;
  }

 private:
  long long seconds_ = 0;
  int milliSeconds_ = 0;
};
