// The play chain as the main window wires it, on the real clocks: the file player, the play
// switch, the play mixer, the equalizer at its defaults and the sound-card output, for the
// programs that play a file (and time it). The user-interface thread is the caller's: Run
// waits on the main-thread queue and runs it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "audio_chain/ALAudioMixer.h"
#include "audio_chain/ALAudioOut.h"
#include "audio_chain/ALDSAudioPlayer.h"
#include "audio_chain/ALGraphicEqualizer.h"
#include "audio_chain/ALSwitch.h"
#include "platform/pack/OWClockPins.h"
#include "platform/pack/SLMainThread.h"

class TPlayChain : public TObject {
 public:
  explicit TPlayChain(const std::string& ADevice)
      : Played(this, {}, [this](std::int32_t ASamples) {
          {
            std::lock_guard lock(FMutex);
            FPlayed += ASamples;
          }
          FChanged.notify_all();
        }) {
    auto& queue = TSLMainThreadQueue::Instance();
    queue.SetMainThread();
    queue.SetWakeUp([this] {
      {
        std::lock_guard lock(FMutex);
        FWoken = true;
      }
      FChanged.notify_all();
    });
    Out.SetDeviceName(ADevice);
    Out.SetPrefillInterval(200);
    Out.GetClockOutputPin().Connect(Played);
    Mixer.GetThreading().SetEnabled(true);
    Mixer.GetThreading().SetPriority(tpTimeCritical);
    Mixer.GetChannels().Add();
    for (int i = 0; i < 10; ++i) Equalizer.GetChannels().Add();
    Player.GetOutputPin().Connect(Gate.GetInputPin());
    Gate.GetOutputPin().Connect(Mixer.GetChannels()[0].GetInputPin());
    Mixer.GetOutputPin().Connect(Equalizer.GetInputPin());
    Equalizer.GetOutputPin().Connect(Out.GetInputPin());
    Player.SetOnStop([this](TObject*) { FStopped = true; });
  }
  ~TPlayChain() override {
    Mixer.Stop();
    Player.Close();
    TSLMainThreadQueue::Instance().ProcessPending();
    TSLMainThreadQueue::Instance().SetWakeUp({});
  }

  // Opens the file and sets the mixer to its rate (16 bits, 2048-frame buffers); false when
  // the player cannot open it.
  bool Open(const std::string& AFile) {
    Player.SetFileName(AFile);
    if (!Player.Open()) return false;
    const std::uint32_t rate = Player.GetWaveFormat().Format.nSamplesPerSec;
    if (rate == 0) return false;
    Mixer.GetAudioFormat().SetEnabled(true);
    Mixer.GetAudioFormat().SetSampleRate(rate);
    Mixer.GetAudioFormat().SetBufferSize(2048);
    return true;
  }
  // As the application starts an entry: position 0, start, then the switch.
  void Start() {
    FStopped = false;
    Player.SetDSCurrentTime(0);
    Player.Start();
    Gate.SetEnabled(true);
  }
  // Runs the user-interface thread's queue until the player has stopped, calling AEach about
  // every AEvery; then waits (up to AOut) until the device has played AFrames.
  bool Run(std::int64_t AFrames, std::chrono::milliseconds AEvery, const std::function<void()>& AEach,
           std::chrono::milliseconds AOut = std::chrono::milliseconds(3000)) {
    auto& queue = TSLMainThreadQueue::Instance();
    while (!FStopped) {
      {
        std::unique_lock lock(FMutex);
        FChanged.wait_for(lock, AEvery, [this] { return FWoken; });
        FWoken = false;
      }
      queue.ProcessPending();
      if (AEach) AEach();
    }
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, AOut, [&] { return FPlayed >= AFrames; });
  }
  std::int64_t PlayedFrames() {
    std::lock_guard lock(FMutex);
    return FPlayed;
  }

  TALAudioOut Out;
  TALGraphicEqualizer Equalizer;
  TALAudioMixer Mixer;
  TALSwitch Gate;
  TALDSAudioPlayer Player;
  TOWClockMultiSinkPin Played;

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FWoken = false;
  std::int64_t FPlayed = 0;
  bool FStopped = false;
};
