#pragma once
// Exceptions of the audio chain's buffer code: a broken caller contract (assertion), an index
// outside a buffer (range error) and an integer division by zero.

#include <stdexcept>
#include <string>

class EAssertionFailed : public std::logic_error {
 public:
  // "<text> (<unit>)", the text being "Assertion failure" when the check has none of its own.
  EAssertionFailed(const std::string& AText, const char* AUnit) : std::logic_error(AText + " (" + AUnit + ")") {}
};

class ERangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

class EDivByZero : public std::domain_error {
 public:
  EDivByZero() : std::domain_error("Division by zero") {}
};

// Throws EAssertionFailed naming AUnit when ACondition is false.
inline void ALAssert(bool ACondition, const char* AUnit, const char* AText = "Assertion failure") {
  if (!ACondition) throw EAssertionFailed(AText, AUnit);
}
