#pragma once
// The exception every reader and writer raises: a message and nothing else.

#include <stdexcept>
#include <string>

class EAuException : public std::runtime_error {
 public:
  explicit EAuException(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};
