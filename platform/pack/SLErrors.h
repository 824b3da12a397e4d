// Failures and error/warning events of the real-time components.
//
// A component with an OnError event reports a driver or file failure with
// SLReportError(OnError, this, text, code): the handler may set Handled; when no handler is
// assigned or none sets it, ESLException is thrown with "<text> - <code> - <code in hex>".
// Warnings (SLReportWarning) only reach an assigned handler and are dropped otherwise.
//
// Nothing thrown on a framework thread (workers, job threads, clocks) or by a queued
// main-thread procedure ends the process: it is caught where it escapes and handed to the
// unhandled-exception hook (SLSetUnhandledExceptionHook); the default hook writes one line
// to stderr. The thread or queue then goes on with its next task.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

class TObject;

// The pack's general exception class; what() is the message as given.
class ESLException : public std::runtime_error {
 public:
  explicit ESLException(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

// The run-time library's file-open failure ("Cannot create <name>.").
class EFOpenError : public std::runtime_error {
 public:
  explicit EFOpenError(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

using TSLErrorEvent = std::function<void(TObject* Sender, const std::string& ErrorText, int ErrorCode, bool& Handled)>;
using TSLWarningEvent = std::function<void(TObject* Sender, const std::string& ErrorText, int ErrorCode)>;

// "%s - %u - %x" with the code read as an unsigned 32-bit value.
std::string SLFormatError(const std::string& AText, int ACode);

// Calls OnError when assigned; throws ESLException unless a handler marked it handled.
void SLReportError(const TSLErrorEvent& AOnError, TObject* ASender, const std::string& AText, int ACode);

// Calls OnWarning when assigned; nothing otherwise.
void SLReportWarning(const TSLWarningEvent& AOnWarning, TObject* ASender, const std::string& AText, int ACode);

// AWhere names the thread or queue; AError is the caught exception.
using TSLUnhandledExceptionHook = std::function<void(const std::string& AWhere, std::exception_ptr AError)>;

// Replaces the hook (an empty function restores the default). Returns the previous hook.
TSLUnhandledExceptionHook SLSetUnhandledExceptionHook(TSLUnhandledExceptionHook AHook);

// Call from inside a catch block: hands the current exception to the hook.
void SLReportUnhandledException(const std::string& AWhere);

// Runs AProc, reporting anything it throws instead of letting it escape.
template <class F>
void SLRunGuarded(const std::string& AWhere, F&& AProc) noexcept {
  try {
    AProc();
  } catch (...) {
    SLReportUnhandledException(AWhere);
  }
}
