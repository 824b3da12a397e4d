#pragma once
// The exception every reader and writer raises: a message and nothing else.

#include <cstring>
#include <stdexcept>
#include <string>

class EAuException : public std::runtime_error {
 public:
  explicit EAuException(const std::string& AMessage) : std::runtime_error(AMessage) {}
  std::string Message() const { return what(); }
};

// A failure's text with the system's reason for it: "<text> (No space left on device)"; the
// text alone when the reason is not known (AError 0).
inline std::string AuWithReason(const std::string& AText, int AError) {
  return AError == 0 ? AText : AText + " (" + std::strerror(AError) + ")";
}
