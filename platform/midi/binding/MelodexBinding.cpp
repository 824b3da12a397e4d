/*
 * Loads the Melodex207 library at run time, resolves each function named by the
 * VELMOR_MELODEX_*_FUNCTIONS lists, and exposes each one as a plain function in this namespace.
 * Bind is all or nothing: the table is published only when every name resolved. Until Bind
 * succeeds, each int forwarder returns 0 and each text forwarder returns an empty string. The
 * module handle is kept after a failed resolve, so a later Bind reuses it.
 */
#include "platform/midi/MelodexBinding.h"

#include <mutex>

#include "platform/dynlib/DynLib.h"
#include "platform/midi/Melodex207.h"

namespace Melodex207 {
namespace {

constexpr const char* KLibraryName = "Melodex207.dll";

using TIntFunction = int32_t (*)();
using TTextFunction = const MelodexChar* (*)();

// Holds one pointer per listed function; the field names come from the same macro lists that Bind
// resolves.
struct TFunctions {
#define VELMOR_MELODEX_INT_FIELD(name) TIntFunction name = nullptr;
#define VELMOR_MELODEX_TEXT_FIELD(name) TTextFunction name = nullptr;
  VELMOR_MELODEX_INT_FUNCTIONS(VELMOR_MELODEX_INT_FIELD)
  VELMOR_MELODEX_TEXT_FUNCTIONS(VELMOR_MELODEX_TEXT_FIELD)
#undef VELMOR_MELODEX_INT_FIELD
#undef VELMOR_MELODEX_TEXT_FIELD
};

std::mutex GBindLock;  // guards GModule and the binding while it is made
velmor::dynlib::HMODULE GModule = nullptr;
TFunctions GFunctions;
bool GBound = false;

// An unresolved (null) function gives 0 instead of being called.
int Call(TIntFunction AFunction) { return AFunction ? AFunction() : 0; }

// A null function and a null returned text both give an empty string; the text is copied into the
// result.
std::u16string Call(TTextFunction AFunction) {
  const MelodexChar* text = AFunction ? AFunction() : nullptr;
  return text ? std::u16string(text) : std::u16string();
}

}  // namespace

bool Bind(std::string& AError) {
  std::lock_guard lock(GBindLock);
  // Once Bind has succeeded, later calls do nothing.
  if (GBound) return true;
  // Reuses a module loaded by an earlier attempt that failed during resolving.
  if (!GModule) GModule = velmor::dynlib::LoadLibrary(KLibraryName);
  if (!GModule) {
    AError =
        velmor::dynlib::LibraryFileName(KLibraryName) + " library could not be loaded. " + velmor::dynlib::LastError();
    return false;
  }
  // Resolves into a local table, so a partial result never reaches GFunctions.
  TFunctions functions;
  // Collects the unresolved names separated by ", " for the error message.
  std::string missing;
#define VELMOR_MELODEX_RESOLVE(name)                                                                           \
  functions.name = reinterpret_cast<decltype(functions.name)>(velmor::dynlib::GetProcAddress(GModule, #name)); \
  if (!functions.name) missing += std::string(missing.empty() ? "" : ", ") + #name;
  VELMOR_MELODEX_INT_FUNCTIONS(VELMOR_MELODEX_RESOLVE)
  VELMOR_MELODEX_TEXT_FUNCTIONS(VELMOR_MELODEX_RESOLVE)
#undef VELMOR_MELODEX_RESOLVE
  if (!missing.empty()) {
    AError = velmor::dynlib::LibraryFileName(KLibraryName) + " lacks " + missing;
    return false;
  }
  // Published before GBound is set, so Bound() being true means the table is filled.
  GFunctions = functions;
  GBound = true;
  return true;
}

bool Bound() {
  std::lock_guard lock(GBindLock);
  return GBound;
}

// The functions are set once, before Bound() turns true, and never change after.
#define VELMOR_MELODEX_FORWARD_INT(name) \
  int name() { return Call(GFunctions.name); }
#define VELMOR_MELODEX_FORWARD_TEXT(name) \
  std::u16string name() { return Call(GFunctions.name); }
VELMOR_MELODEX_INT_FUNCTIONS(VELMOR_MELODEX_FORWARD_INT)
VELMOR_MELODEX_TEXT_FUNCTIONS(VELMOR_MELODEX_FORWARD_TEXT)
#undef VELMOR_MELODEX_FORWARD_INT
#undef VELMOR_MELODEX_FORWARD_TEXT

}  // namespace Melodex207
