// The program's binding of the MIDI player library "Melodex207.dll" (libMelodex207.so here).
//
// Bind loads it by file name (program folder first) and resolves all 22 functions; the
// program binds it once as it starts and cannot run without it. Before a successful Bind every
// call answers 0 or "". What each function does: MelodexPlayer.h.
#pragma once

#include <string>

#include "platform/midi/MelodexFunctions.h"

namespace Melodex207 {

// False, with the reason naming the Linux file, when the library or a function is missing.
bool Bind(std::string& AError);
bool Bound();

// The library's 22 functions (Melodex207.h), with the strings as std::u16string.
#define VELMOR_MELODEX_BINDING_INT(name) int name();
#define VELMOR_MELODEX_BINDING_TEXT(name) std::u16string name();
VELMOR_MELODEX_INT_FUNCTIONS(VELMOR_MELODEX_BINDING_INT)
VELMOR_MELODEX_TEXT_FUNCTIONS(VELMOR_MELODEX_BINDING_TEXT)
#undef VELMOR_MELODEX_BINDING_INT
#undef VELMOR_MELODEX_BINDING_TEXT

}  // namespace Melodex207
