// Plays one parsed song on one output from a thread of its own, timed by an injectable clock.
//
// Stopped -> Play -> Playing -> (the last event) -> Ended; Playing -> Pause -> Paused -> Play
// -> Playing; Stop from any state returns to Stopped at the start. Pause and Stop silence the
// output at once: a note off for every note still sounding, then "all notes off" and "all
// sound off" on all sixteen channels.
//
// The volume step (0 .. 20) scales every channel volume the song sets (100 until it sets one)
// by step / 20; a change is sent to all channels at once.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/midi/MidiClock.h"
#include "platform/midi/MidiOutput.h"
#include "platform/midi/SmfFile.h"

namespace velmor::midi {

enum class TMidiPlayState { Stopped, Playing, Paused, Ended };

inline constexpr int KMidiMaxVolume = 20;

class TMidiSequencer {
 public:
  explicit TMidiSequencer(IMidiClock& AClock);
  ~TMidiSequencer();
  TMidiSequencer(const TMidiSequencer&) = delete;
  TMidiSequencer& operator=(const TMidiSequencer&) = delete;

  // Stops what plays and takes another song (or none).
  void SetSong(std::shared_ptr<const TSmfFile> ASong);
  // Silences the present output and puts another in its place; the old one comes back so that
  // the caller closes it outside the sequencer's lock.
  std::unique_ptr<IMidiOutput> SetOutput(std::unique_ptr<IMidiOutput> AOutput);
  bool HasOutput() const;

  // False when there is no song, or it is playing or has ended.
  bool Play();
  bool Pause();
  bool Stop();

  TMidiPlayState State() const;
  std::int64_t PositionUs() const;
  std::int64_t LengthUs() const;

  void SetVolume(int AStep);
  int Volume() const;

 private:
  void Run();
  void Dispatch(std::int64_t APositionUs);
  void Send(std::uint8_t AStatus, std::uint8_t AData1, std::uint8_t AData2);
  void SendChannelVolumes();
  void Silence();
  std::int64_t PositionLocked() const;

  IMidiClock& FClock;
  mutable std::mutex FLock;  // guards every field below; the output is used only under it
  std::shared_ptr<const TSmfFile> FSong;
  std::unique_ptr<IMidiOutput> FOutput;
  TMidiPlayState FState = TMidiPlayState::Stopped;
  std::size_t FNext = 0;       // next event to send
  std::int64_t FStartUs = 0;   // clock time of position 0 while playing
  std::int64_t FPausedUs = 0;  // position while paused
  int FVolume = KMidiMaxVolume;
  std::array<std::uint8_t, 16> FChannelVolume{};
  std::array<std::array<std::uint8_t, 128>, 16> FSounding{};  // note-ons not yet ended
  bool FQuit = false;
  std::thread FThread;
};

}  // namespace velmor::midi
