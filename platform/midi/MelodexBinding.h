// The program's binding of the MIDI player library "Melodex207.dll" (libMelodex207.so here).
//
// Bind loads it by file name (program folder first) and resolves all 22 functions; the
// program binds it once as it starts and cannot run without it. Before a successful Bind every
// call answers 0 or "".
#pragma once

#include <string>

namespace Melodex207 {

// False, with the reason naming the Linux file, when the library or a function is missing.
bool Bind(std::string& AError);
bool Bound();

int CreateForm();
int DestroyForm();
int GetNumDevs();
std::u16string GetDevName();
int SetMPlayDev();
int ResetDevNr();
int LoadMidiFile();
std::u16string Executed();
int GetLength();
std::u16string MidiFileName();
int GetRows();
int GetLyricsRow();
std::u16string SendRowText();
int PlayMidiFile();
int PauseMidiFile();
int StopMidiFile();
int MPosition();
int MPositionMax();
int PlayedLngd();
int GetMPlayVol();
int IncreaseVol();
int DecreaseVol();

}  // namespace Melodex207
