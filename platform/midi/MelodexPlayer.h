// The MIDI player library's operations: one player that loads the file named in the path file,
// measures it, supplies its lyric rows and plays it on the chosen output device.
//
// Devices: GetNumDevs lists them afresh and answers the last index (the count less one, -1
// for none); each GetDevName then returns the next name ("" past the end). Each SetMPlayDev
// moves the selection one device on (the first call after ResetDevNr selects device 0; past
// the end the last one stays chosen); ResetDevNr starts both sequences again and makes the
// selection take effect (at once while a file plays, else at the next play). CreateForm
// starts the player with device 0 chosen; DestroyForm stops and releases everything.
//
// Units: lengths and positions in milliseconds (at the end the position is exactly the
// maximum), volume steps 0 .. 20 (20 at first), lyric lengths in UTF-16 units of the rows
// joined by one line break each. Results are 1 for done and 0 for refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi/KarLyrics.h"
#include "platform/midi/MidiClock.h"
#include "platform/midi/MidiDevices.h"
#include "platform/midi/MidiSequencer.h"

namespace velmor::midi {

class TMelodexPlayer {
 public:
  // APathFile names the file whose first line is the path to load.
  TMelodexPlayer(IMidiClock& AClock, IMidiDevices& ADevices, std::function<std::string()> APathFile);
  ~TMelodexPlayer();
  TMelodexPlayer(const TMelodexPlayer&) = delete;
  TMelodexPlayer& operator=(const TMelodexPlayer&) = delete;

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

  // The device chosen (index into the last list) and the one open (-1: none).
  int SelectedDevice();
  int OpenDevice();
  // Why the chosen device could not be opened at the last play ("" when it opened). Such a
  // play is refused (PlayMidiFile answers 0) and Executed then gives this reason; a device
  // chosen while a file plays that cannot open leaves it running on a silent output.
  std::string DeviceError();

 private:
  void Release();
  void OpenSelected();
  int LengthMs() const;

  IMidiClock& FClock;
  IMidiDevices& FDevices;
  std::function<std::string()> FPathFile;
  std::mutex FLock;  // guards every field below
  std::unique_ptr<TMidiSequencer> FSequencer;
  std::vector<TMidiDevice> FDeviceList;
  int FNameCursor = -1;
  int FSelectCursor = -1;
  int FSelected = 0;
  int FOpen = -1;
  std::string FDeviceError;
  std::shared_ptr<const TSmfFile> FSong;
  TKarLyrics FLyrics;
  std::string FFileName;
  std::string FExecuted;
  int FRowCursor = -1;
  int FVolume = KMidiMaxVolume;
};

// The MIDI path file: "VelmorM4MidiFile.txt" in the program's temporary folder
// ($VELMOR_TEMP_DIR, else "velmormini-<uid>" under $TMPDIR or /tmp, only when it is a folder
// of this user's); empty when there is no such folder.
std::string MelodexPathFile();

// The first line of a text file (UTF-8 or UTF-16 by its byte-order mark, else UTF-8), as UTF-8;
// false when it cannot be read.
bool ReadFirstLine(const std::string& APath, std::string& ALine);

}  // namespace velmor::midi
