/*
 * Errors go to an OnError handler or become ESLException, warnings reach only a handler, and
 * exceptions escaping framework threads go to a replaceable hook kept under a mutex, with a stderr
 * line as the fallback.
 */
#include "platform/pack/SLErrors.h"

#include <cstdio>
#include <mutex>

std::string SLFormatError(const std::string& AText, int ACode) {
  // Reading the code as unsigned 32-bit makes a negative code print as its bit pattern: -1 gives "
  // - 4294967295 - ffffffff", and 255 gives " - 255 - ff".
  const auto code = static_cast<std::uint32_t>(ACode);
  char tail[48];
  std::snprintf(tail, sizeof tail, " - %u - %x", static_cast<unsigned>(code), static_cast<unsigned>(code));
  return AText + tail;
}

void SLReportError(const TSLErrorEvent& AOnError, TObject* ASender, const std::string& AText, int ACode) {
  // Starts false, so with no handler, or with one that leaves it alone, the error is thrown.
  bool handled = false;
  if (AOnError) {
    AOnError(ASender, AText, ACode, handled);
  }
  if (!handled) {
    throw ESLException(SLFormatError(AText, ACode));
  }
}

void SLReportWarning(const TSLWarningEvent& AOnWarning, TObject* ASender, const std::string& AText, int ACode) {
  if (AOnWarning) {
    AOnWarning(ASender, AText, ACode);
  }
}

namespace {
std::mutex GHookMutex;
TSLUnhandledExceptionHook GHook;

void DefaultHook(const std::string& AWhere, std::exception_ptr AError) {
  std::string text = "unknown exception";
  try {
    std::rethrow_exception(AError);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "velmor: unhandled exception in %s: %s\n", AWhere.c_str(), text.c_str());
}
}  // namespace

TSLUnhandledExceptionHook SLSetUnhandledExceptionHook(TSLUnhandledExceptionHook AHook) {
  std::lock_guard<std::mutex> guard(GHookMutex);
  TSLUnhandledExceptionHook previous = std::move(GHook);
  GHook = std::move(AHook);
  return previous;
}

void SLReportUnhandledException(const std::string& AWhere) {
  std::exception_ptr error = std::current_exception();
  TSLUnhandledExceptionHook hook;
  {
    std::lock_guard<std::mutex> guard(GHookMutex);
    // The hook is copied here and called outside the mutex, so a hook may itself call
    // SLSetUnhandledExceptionHook without deadlocking on the non-recursive mutex.
    hook = GHook;
  }
  try {
    if (hook) {
      hook(AWhere, error);
    } else {
      DefaultHook(AWhere, error);
    }
  } catch (...) {
    // A failing hook must not take the thread down either.
  }
}
