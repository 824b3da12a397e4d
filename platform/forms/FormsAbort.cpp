/*
 * Turns an exception caught by a guard into an error box; a silent abort shows nothing, and if
 * showing the box throws, the message goes to stderr instead.
 */
#include "platform/forms/FormsAbort.h"

#include <cstdio>

#include "platform/forms/FormsDialogs.h"

void FormsShowException(std::exception_ptr AError) noexcept {
  if (!AError) return;
  std::string text;
  try {
    std::rethrow_exception(AError);
  } catch (const EFSilentAbort&) {
    return;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "Unknown exception";
  }
  try {
    Dialogs().MessageBox(text, mbOK, mtError);
  } catch (const EFSilentAbort&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s (while showing: %s)\n", e.what(), text.c_str());
  } catch (...) {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}
