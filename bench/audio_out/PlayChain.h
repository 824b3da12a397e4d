// The play chain as the main window wires it, on the real clocks: the file player and the
// play switch on the mixer's first input, the Ogg reader, the Vorbis decoder and the Ogg
// switch on its second, the play mixer, the equalizer at its defaults and the sound-card
// output, for the programs that play a file (and time it). An .ogg file takes the Ogg branch,
// any other the file player. The user-interface thread is the caller's: Run waits on the
// main-thread queue and runs it.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_chain/ALAudioMixer.h"
#include "audio_chain/ALAudioOut.h"
#include "audio_chain/ALDSAudioPlayer.h"
#include "audio_chain/ALGraphicEqualizer.h"
#include "audio_chain/ALOggPlayer.h"
#include "audio_chain/ALSwitch.h"
#include "audio_chain/ALVorbisDecompressor.h"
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
    Mixer.GetChannels().Add();
    for (int i = 0; i < 10; ++i) Equalizer.GetChannels().Add();
    OggReader.SetEnabled(false);
    OggReader.SetBufferSize(2048);
    Decoder.GetThreading().SetEnabled(true);
    Decoder.GetThreading().SetPriority(tpTimeCritical);
    Decoder.GetAudioFormat().SetSampleRate(kOggRate);
    Decoder.GetAudioFormat().SetBufferSize(4096);
    Player.GetOutputPin().Connect(Gate.GetInputPin());
    Gate.GetOutputPin().Connect(Mixer.GetChannels()[0].GetInputPin());
    OggReader.GetOutputPin().Connect(Decoder.GetInputPin());
    Decoder.GetOutputPin().Connect(OggGate.GetInputPin());
    OggGate.GetOutputPin().Connect(Mixer.GetChannels()[1].GetInputPin());
    Mixer.GetOutputPin().Connect(Equalizer.GetInputPin());
    Equalizer.GetOutputPin().Connect(Out.GetInputPin());
    Player.SetOnStop([this](TObject*) { FStopped = true; });
    OggReader.SetOnStop([this](TObject*) { FStopped = true; });
  }
  ~TPlayChain() override {
    Mixer.Stop();
    OggReader.Close();
    Player.Close();
    TSLMainThreadQueue::Instance().ProcessPending();
    TSLMainThreadQueue::Instance().SetWakeUp({});
  }

  // Opens the file and sets the mixer to its rate (16 bits, 2048-frame buffers); false when
  // the player cannot open it. An Ogg file plays at the decoder's 44100 Hz, as in the window.
  bool Open(const std::string& AFile) {
    std::string ext = AFile.size() >= 4 ? AFile.substr(AFile.size() - 4) : std::string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    FOgg = ext == ".ogg";
    if (FOgg) {
      OggReader.SetFileName(AFile);
      if (!OggReader.Open()) return false;
      FOggFrames = OggFrames(AFile);
      Mixer.GetAudioFormat().SetEnabled(true);
      Mixer.GetAudioFormat().SetSampleRate(kOggRate);
      Mixer.GetAudioFormat().SetBufferSize(2048);
      return true;
    }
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
    if (FOgg) {
      // The gate opens first, as in the window: the decoder may send before Start returns.
      OggGate.SetEnabled(true);
      OggReader.Start();
      return;
    }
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
  bool IsOgg() const { return FOgg; }
  // Frames of the opened file and its rate, for either branch.
  std::int64_t Frames() { return FOgg ? FOggFrames : Player.GetSamplesCount(); }
  std::uint32_t Rate() { return FOgg ? kOggRate : Player.GetWaveFormat().Format.nSamplesPerSec; }
  std::int64_t PlayedFrames() {
    std::lock_guard lock(FMutex);
    return FPlayed;
  }

  TALAudioOut Out;
  TALGraphicEqualizer Equalizer;
  TALAudioMixer Mixer;
  TALSwitch Gate;
  TALDSAudioPlayer Player;
  TALOggPlayer OggReader;
  TALVorbisDecompressor Decoder;
  TALSwitch OggGate;
  TOWClockMultiSinkPin Played;

 private:
  static constexpr std::uint32_t kOggRate = 44100;

  // The last page's granule position: the frames a 44.1 kHz Ogg Vorbis file holds.
  static std::int64_t OggFrames(const std::string& AFile) {
    std::FILE* file = std::fopen(AFile.c_str(), "rb");
    if (!file) return 0;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    const long from = std::max(0L, size - 65536);
    std::fseek(file, from, SEEK_SET);
    std::vector<unsigned char> tail(static_cast<std::size_t>(size - from));
    tail.resize(std::fread(tail.data(), 1, tail.size(), file));
    std::fclose(file);
    for (std::size_t at = tail.size() >= 14 ? tail.size() - 14 : 0; at-- > 0;) {
      if (tail[at] != 'O' || tail[at + 1] != 'g' || tail[at + 2] != 'g' || tail[at + 3] != 'S') continue;
      std::int64_t granule = 0;
      for (int b = 7; b >= 0; --b) granule = granule * 256 + tail[at + 6 + static_cast<std::size_t>(b)];
      return granule;
    }
    return 0;
  }

  bool FOgg = false;
  std::int64_t FOggFrames = 0;
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FWoken = false;
  std::int64_t FPlayed = 0;
  bool FStopped = false;
};
