// The MIDI player library's functions as the window calls them: no parameters, integers or
// strings back. MidiLibrary() is the bound library; until one is bound (and in tests that
// install their own) a library without devices answers.
#pragma once

#include <memory>
#include <string>

class TMidiLibrary {
 public:
  virtual ~TMidiLibrary() = default;
  virtual int CreateForm() { return 0; }
  virtual int DestroyForm() { return 0; }
  virtual int GetNumDevs() { return -1; }
  virtual std::string GetDevName() { return {}; }
  virtual int SetMPlayDev() { return 0; }
  virtual int ResetDevNr() { return 0; }
  virtual int LoadMidiFile() { return 0; }
  virtual std::string Executed() { return {}; }
  virtual int GetLength() { return 0; }
  virtual std::string MidiFileName() { return {}; }
  virtual int GetRows() { return 0; }
  virtual int GetLyricsRow() { return 0; }
  virtual std::string SendRowText() { return {}; }
  virtual int PlayMidiFile() { return 0; }
  virtual int PauseMidiFile() { return 0; }
  virtual int StopMidiFile() { return 0; }
  virtual int MPosition() { return 0; }
  virtual int MPositionMax() { return 0; }
  virtual int PlayedLngd() { return 0; }
  virtual int GetMPlayVol() { return 0; }
  virtual int IncreaseVol() { return 0; }
  virtual int DecreaseVol() { return 0; }
};

TMidiLibrary& MidiLibrary();
std::shared_ptr<TMidiLibrary> SetMidiLibrary(std::shared_ptr<TMidiLibrary> ALibrary);
