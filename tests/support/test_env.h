// An environment variable set (or, with nullopt, cleared) for a test's life, the old value
// back after it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velmor_test {

class TEnv {
 public:
  TEnv(const char* AName, std::optional<std::string> AValue) : FName(AName) {
    if (const char* old = std::getenv(AName)) FOld = old;
    if (AValue) {
      setenv(AName, AValue->c_str(), 1);
    } else {
      unsetenv(AName);
    }
  }
  ~TEnv() {
    if (FOld) {
      setenv(FName, FOld->c_str(), 1);
    } else {
      unsetenv(FName);
    }
  }
  TEnv(const TEnv&) = delete;
  TEnv& operator=(const TEnv&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

}  // namespace velmor_test
