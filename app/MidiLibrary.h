// The MIDI player library's functions as the window calls them: no parameters, integers or
// strings (UTF-8 here) back. MidiLibrary() calls the program's binding of the library (every
// call answers 0 or "" until it is bound); tests install their own.
#pragma once

#include <memory>
#include <string>

class TMidiLibrary {
 public:
  virtual ~TMidiLibrary() = default;
  virtual int CreateForm();
  virtual int DestroyForm();
  virtual int GetNumDevs();
  virtual std::string GetDevName();
  virtual int SetMPlayDev();
  virtual int ResetDevNr();
  virtual int LoadMidiFile();
  virtual std::string Executed();
  virtual int GetLength();
  virtual std::string MidiFileName();
  virtual int GetRows();
  virtual int GetLyricsRow();
  virtual std::string SendRowText();
  virtual int PlayMidiFile();
  virtual int PauseMidiFile();
  virtual int StopMidiFile();
  virtual int MPosition();
  virtual int MPositionMax();
  virtual int PlayedLngd();
  virtual int GetMPlayVol();
  virtual int IncreaseVol();
  virtual int DecreaseVol();
};

TMidiLibrary& MidiLibrary();
std::shared_ptr<TMidiLibrary> SetMidiLibrary(std::shared_ptr<TMidiLibrary> ALibrary);
