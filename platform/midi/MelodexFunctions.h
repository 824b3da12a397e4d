/* The names of the MIDI player library's 22 functions: X(name) for each, those that answer an
   integer, then those that answer a string. */
#ifndef VELMOR_PLATFORM_MIDI_MELODEXFUNCTIONS_H
#define VELMOR_PLATFORM_MIDI_MELODEXFUNCTIONS_H

#define VELMOR_MELODEX_INT_FUNCTIONS(X) \
  X(CreateForm)                         \
  X(DestroyForm)                        \
  X(GetNumDevs)                         \
  X(SetMPlayDev)                        \
  X(ResetDevNr)                         \
  X(LoadMidiFile)                       \
  X(GetLength)                          \
  X(GetRows)                            \
  X(GetLyricsRow)                       \
  X(PlayMidiFile)                       \
  X(PauseMidiFile)                      \
  X(StopMidiFile)                       \
  X(MPosition)                          \
  X(MPositionMax)                       \
  X(PlayedLngd)                         \
  X(GetMPlayVol)                        \
  X(IncreaseVol)                        \
  X(DecreaseVol)

#define VELMOR_MELODEX_TEXT_FUNCTIONS(X) \
  X(GetDevName)                          \
  X(Executed)                            \
  X(MidiFileName)                        \
  X(SendRowText)

#endif
