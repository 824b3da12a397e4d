// The library's exported functions over one player on the system clock and devices.
#include "platform/midi/Melodex207.h"

#include <string>

#include "platform/midi/MelodexPlayer.h"

namespace {

using namespace velmor::midi;

// Player is built from Clock and Devices, so those two must stay declared before it.
struct TLibrary {
  TMidiSystemClock Clock;
  TMidiSystemDevices Devices;
  TMelodexPlayer Player{Clock, Devices, MelodexPathFile};
};

// A function-local static, built on the first call of any export; the language makes that first
// construction thread-safe.
TLibrary& Library() {
  static TLibrary library;
  return library;
}

}  // namespace

// Each int export calls the player's method of the same name; any exception becomes 0, so none
// crosses the C boundary.
#define VELMOR_MELODEX_DEFINE_INT(name)                                  \
  extern "C" __attribute__((visibility("default"))) int32_t name(void) { \
    try {                                                                \
      return Library().Player.name();                                    \
    } catch (...) {                                                      \
      return 0;                                                          \
    }                                                                    \
  }
// Each text export has its own thread_local string, so the returned pointer stays valid until the
// same thread calls the same export again; an exception yields an empty string.
#define VELMOR_MELODEX_DEFINE_TEXT(name)                                            \
  extern "C" __attribute__((visibility("default"))) const MelodexChar* name(void) { \
    thread_local std::u16string text;                                               \
    try {                                                                           \
      text = Library().Player.name();                                               \
    } catch (...) {                                                                 \
      text.clear();                                                                 \
    }                                                                               \
    return text.c_str();                                                            \
  }
// Uses the same lists the binding resolves from, so every name the binding looks up is defined
// here.
VELMOR_MELODEX_INT_FUNCTIONS(VELMOR_MELODEX_DEFINE_INT)
VELMOR_MELODEX_TEXT_FUNCTIONS(VELMOR_MELODEX_DEFINE_TEXT)
