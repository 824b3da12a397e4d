/* The C interface of libMelodex207.so, the MIDI player library.
   Loaded by file name at run time; 22 plain C functions without parameters, none of which lets
   an exception out. Strings are zero-terminated UTF-16, valid until the same function is
   called again on the same thread. What each one does: MelodexPlayer.h. */
#ifndef VELMOR_PLATFORM_MIDI_MELODEX207_H
#define VELMOR_PLATFORM_MIDI_MELODEX207_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "platform/midi/MelodexFunctions.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef char16_t MelodexChar;

#define VELMOR_MELODEX_DECLARE_INT(name) int32_t name(void);
#define VELMOR_MELODEX_DECLARE_TEXT(name) const MelodexChar* name(void);
VELMOR_MELODEX_INT_FUNCTIONS(VELMOR_MELODEX_DECLARE_INT)
VELMOR_MELODEX_TEXT_FUNCTIONS(VELMOR_MELODEX_DECLARE_TEXT)
#undef VELMOR_MELODEX_DECLARE_INT
#undef VELMOR_MELODEX_DECLARE_TEXT

#ifdef __cplusplus
}
#endif

#endif
