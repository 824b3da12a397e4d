// The silent abort and the guard around every slot and timer handler.
//
// A handler that refuses deep inside a chain of calls throws EFSilentAbort (SilentAbort()):
// every caller up to the event loop ends too, and the guard drops it without a word. Anything
// else a handler throws is shown in a message box; nothing crosses Qt's event loop.
#pragma once

#include <exception>
#include <string>

class EFSilentAbort final : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

[[noreturn]] inline void SilentAbort() { throw EFSilentAbort(); }

// Shows the exception in progress (call from a catch block); a silent abort shows nothing.
void FormsShowException(std::exception_ptr AError) noexcept;

template <class F>
void FormsGuarded(F&& AHandler) noexcept {
  try {
    AHandler();
  } catch (...) {
    FormsShowException(std::current_exception());
  }
}
