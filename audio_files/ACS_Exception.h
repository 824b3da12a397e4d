#pragma once
// The exception every reader and writer raises: a message and nothing else.

#include <stdexcept>
#include <string>

class EAuException : public std::runtime_error {
 public:
  explicit EAuException(const std::string& AMessage) : std::runtime_error(AMessage) {}
  std::string Message() const { return what(); }
};
