/*
 * Plays the time-ordered events of a TSmfFile on a worker thread. Run sleeps on the clock until
 * the next event is due, and Dispatch sends every due event. Play, Pause and Stop change FState
 * under FLock and wake the thread so it works out its deadline again. Send counts the notes
 * sounding on each channel and key so that Silence can end them, and scales channel volume by the
 * master step. While playing, the position is clock time less FStartUs.
 */
#include "platform/midi/MidiSequencer.h"

#include <algorithm>

namespace velmor::midi {
namespace {

constexpr std::uint8_t KDefaultChannelVolume = 100;
constexpr std::uint8_t KControlVolume = 7;
constexpr std::uint8_t KControlAllSoundOff = 120;
constexpr std::uint8_t KControlAllNotesOff = 123;

}  // namespace

TMidiSequencer::TMidiSequencer(IMidiClock& AClock) : FClock(AClock) {
  FChannelVolume.fill(KDefaultChannelVolume);
  // Attached before the thread runs, so that a manual clock waits for it from the first tick.
  FClock.Attach();
  FThread = std::thread([this] { Run(); });
}

TMidiSequencer::~TMidiSequencer() {
  {
    std::lock_guard lock(FLock);
    FQuit = true;
  }
  FClock.Wake();
  FThread.join();
  FClock.Detach();
}

void TMidiSequencer::Run() {
  std::unique_lock lock(FLock);
  while (!FQuit) {
    std::int64_t deadline = KMidiNever;
    if (FState == TMidiPlayState::Playing) {
      // Every event at or before the current position is sent, and the next deadline is the
      // following event's absolute time.
      Dispatch(FClock.NowUs() - FStartUs);
      if (FNext < FSong->Events.size()) {
        deadline = FStartUs + FSong->Events[FNext].TimeUs;
      } else {
        FState = TMidiPlayState::Ended;
        // After the last event the state becomes Ended, and a rendering output is advanced to the
        // song length so the tail is produced.
        if (FOutput) FOutput->Advance(FSong->LengthUs);
      }
    }
    // The lock is released during the wait so control calls can run, and they wake the clock when
    // the deadline must change.
    lock.unlock();
    FClock.WaitUntil(deadline);
    lock.lock();
  }
}

void TMidiSequencer::Dispatch(std::int64_t APositionUs) {
  const auto& events = FSong->Events;
  while (FNext < events.size() && events[FNext].TimeUs <= APositionUs) {
    const TSmfEvent& e = events[FNext++];
    if (FOutput) FOutput->Advance(e.TimeUs);
    if (e.Kind == TSmfEventKind::Channel) {
      Send(e.Status, e.Data1, e.Data2);
    } else if (e.Kind == TSmfEventKind::SysEx && FOutput) {
      FOutput->SysEx(FSong->PayloadOf(e));
    }
  }
}

void TMidiSequencer::Send(std::uint8_t AStatus, std::uint8_t AData1, std::uint8_t AData2) {
  std::uint8_t kind = AStatus & 0xF0;
  std::uint8_t channel = AStatus & 0x0F;
  std::uint8_t& sounding = FSounding[channel][AData1 & 0x7F];
  // A note-on with velocity 0 falls to the note-off branch, and the counter stops at 255.
  if (kind == 0x90 && AData2 > 0) {
    if (sounding < 255) ++sounding;
  } else if (kind == 0x80 || kind == 0x90) {
    if (sounding > 0) --sounding;
  } else if (kind == 0xB0 && AData1 == KControlVolume) {
    FChannelVolume[channel] = AData2;
    // The raw value is kept for SendChannelVolumes, and the sent value is scaled by the master
    // step with rounding. With channel volume 100 at step 10 of 20 this is (1000+10)/20 = 50.
    AData2 = static_cast<std::uint8_t>((AData2 * FVolume + KMidiMaxVolume / 2) / KMidiMaxVolume);
  } else if (kind == 0xB0 && (AData1 == KControlAllNotesOff || AData1 == KControlAllSoundOff)) {
    FSounding[channel].fill(0);
  }
  if (FOutput) FOutput->ShortMessage(AStatus, AData1, AData2);
}

void TMidiSequencer::SendChannelVolumes() {
  // The stored raw volumes go back through Send, so they are scaled again by the current step.
  for (std::uint8_t ch = 0; ch < 16; ++ch)
    Send(static_cast<std::uint8_t>(0xB0 | ch), KControlVolume, FChannelVolume[ch]);
}

void TMidiSequencer::Silence() {
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    for (std::uint8_t note = 0; note < 128; ++note)
      while (FSounding[ch][note] > 0) Send(static_cast<std::uint8_t>(0x80 | ch), note, 0);
    Send(static_cast<std::uint8_t>(0xB0 | ch), KControlAllNotesOff, 0);
    Send(static_cast<std::uint8_t>(0xB0 | ch), KControlAllSoundOff, 0);
  }
}

void TMidiSequencer::SetSong(std::shared_ptr<const TSmfFile> ASong) {
  // Stop takes the lock itself, so it runs before the lock is held here.
  Stop();
  std::lock_guard lock(FLock);
  FSong = std::move(ASong);
}

std::unique_ptr<IMidiOutput> TMidiSequencer::SetOutput(std::unique_ptr<IMidiOutput> AOutput) {
  std::lock_guard lock(FLock);
  bool active = FState == TMidiPlayState::Playing || FState == TMidiPlayState::Paused;
  // The old output is silenced before the swap, and the new one gets the channel volumes. The
  // caller destroys the old output that is returned.
  if (active) Silence();
  std::swap(FOutput, AOutput);
  if (active) SendChannelVolumes();
  return AOutput;
}

bool TMidiSequencer::HasOutput() const {
  std::lock_guard lock(FLock);
  return FOutput != nullptr;
}

bool TMidiSequencer::Play() {
  {
    std::lock_guard lock(FLock);
    if (!FSong) return false;
    // From Stopped, play starts at event 0 with fresh counters and volumes. From Paused, FStartUs
    // is moved back by the paused position: paused at 3 s, resumed at clock 100 s gives a start of
    // 97 s.
    if (FState == TMidiPlayState::Stopped) {
      FNext = 0;
      FSounding = {};
      FChannelVolume.fill(KDefaultChannelVolume);
      SendChannelVolumes();
      FStartUs = FClock.NowUs();
    } else if (FState == TMidiPlayState::Paused) {
      FStartUs = FClock.NowUs() - FPausedUs;
    } else {
      return false;
    }
    FState = TMidiPlayState::Playing;
  }
  FClock.Wake();
  return true;
}

bool TMidiSequencer::Pause() {
  std::lock_guard lock(FLock);
  if (FState != TMidiPlayState::Playing) return false;
  // The position is taken before the state changes, since PositionLocked reads FState.
  FPausedUs = PositionLocked();
  FState = TMidiPlayState::Paused;
  Silence();
  return true;
}

bool TMidiSequencer::Stop() {
  {
    std::lock_guard lock(FLock);
    if (FState == TMidiPlayState::Stopped) return false;
    Silence();
    FState = TMidiPlayState::Stopped;
    FNext = 0;
  }
  FClock.Wake();
  return true;
}

TMidiPlayState TMidiSequencer::State() const {
  std::lock_guard lock(FLock);
  return FState;
}

std::int64_t TMidiSequencer::PositionLocked() const {
  switch (FState) {
    case TMidiPlayState::Playing: return std::clamp<std::int64_t>(FClock.NowUs() - FStartUs, 0, FSong->LengthUs);
    case TMidiPlayState::Paused: return FPausedUs;
    case TMidiPlayState::Ended: return FSong->LengthUs;
    case TMidiPlayState::Stopped: break;
  }
  return 0;
}

std::int64_t TMidiSequencer::PositionUs() const {
  std::lock_guard lock(FLock);
  return PositionLocked();
}

std::int64_t TMidiSequencer::LengthUs() const {
  std::lock_guard lock(FLock);
  return FSong ? FSong->LengthUs : 0;
}

void TMidiSequencer::SetVolume(int AStep) {
  std::lock_guard lock(FLock);
  AStep = std::clamp(AStep, 0, KMidiMaxVolume);
  // An unchanged step sends nothing, and a new one is sent only while a song is active.
  if (AStep == FVolume) return;
  FVolume = AStep;
  if (FState == TMidiPlayState::Playing || FState == TMidiPlayState::Paused) SendChannelVolumes();
}

int TMidiSequencer::Volume() const {
  std::lock_guard lock(FLock);
  return FVolume;
}

}  // namespace velmor::midi
