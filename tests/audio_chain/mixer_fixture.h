// A mixer wired for tests: scripted sources on its inputs, a recording sink on its output and
// manual time for its clock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "ALPinFixtures.h"
#include "audio_chain/ALAudioMixer.h"
#include "platform/pack/SLClock.h"

// Counts what reaches it without keeping buffers (for long runs and other threads).
class TALCountingSink : public TObject {
 public:
  TALCountingSink()
      : Pin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          if (AOperation->Is<TOWSuppliedBufferOperation>()) {
            ++Buffers;
          } else if (AOperation->Is<TOWStopOperation>()) {
            ++Stops;
          }
          return TOWNotifyResult{};
        }) {}

  std::atomic<int> Buffers{0};
  std::atomic<int> Stops{0};
  TALOWAudioSinkPin Pin;
};

struct TMixerRig {
  explicit TMixerRig(int AInputs = 2, std::uint32_t ABufferSize = 2048) {
    Mixer.SetTickSource(Time);
    TALOptionalAudioFormat& format = Mixer.GetAudioFormat();
    format.SetEnabled(true);
    format.SetSampleRate(44100);
    format.SetBufferSize(ABufferSize);
    for (int i = 0; i < AInputs; ++i) {
      Mixer.GetChannels().Add();
      Sources[i].Pin.Connect(Mixer.GetChannels()[i].GetInputPin());
    }
    Mixer.GetOutputPin().Connect(Sink.Pin);
  }

  TALOWQueuedAudioSinkPin& Input(int AIndex) { return Mixer.GetChannels()[AIndex].GetInputPin(); }
  // The pump request a player sends after its start; the mixer answers it.
  std::shared_ptr<TOWPumpRequestOperation> RequestPump(int AInput, TOWPumpType AType = ptMaster,
                                                       std::uint32_t APriority = 0) {
    return Sources[AInput].Send<TOWPumpRequestOperation>(&Sources[AInput], AType, APriority, 1.0);
  }
  // Makes the mixer the pump and leaves it stopped, so its next stream runs on its clock.
  void BecomePumpAndStop() {
    Sources[0].Start(ALTestFormat(44100));
    RequestPump(0);
    Mixer.Stop();
    Sink.Messages.clear();
  }

  TSLManualTickSource Time;
  TALAudioMixer Mixer;
  TALScriptedSource Sources[2];
  TALRecordingSink Sink;
};

// AFrames frames of AFormat; frame i, channel c holds AValue(i, c).
inline std::shared_ptr<TALAudioBuffer> ALFrames(
    const TALWaveFormatExtensible& AFormat, std::uint32_t AFrames,
    const std::function<std::int32_t(std::uint32_t, std::uint32_t)>& AValue) {
  auto buffer = TALAudioBuffer::CreateWaveFormat(&AFormat, static_cast<std::int32_t>(AFrames));
  for (std::uint32_t i = 0; i < AFrames; ++i) {
    for (std::uint32_t c = 0; c < AFormat.Format.nChannels; ++c) {
      buffer->SetItem(i, c, AValue(i, c));
    }
  }
  return buffer;
}

inline std::shared_ptr<TALAudioBuffer> ALConstant(const TALWaveFormatExtensible& AFormat, std::uint32_t AFrames,
                                                  std::int32_t AValue) {
  return ALFrames(AFormat, AFrames, [AValue](std::uint32_t, std::uint32_t) { return AValue; });
}

// True when every sample of channel AChannel (every channel when negative) is AValue.
inline bool ALAllEqual(const IALAudioBuffer& ABuffer, std::int32_t AValue, int AChannel = -1) {
  for (std::uint32_t i = 0; i < ABuffer.GetSize(); ++i) {
    for (std::uint32_t c = 0; c < ABuffer.GetChannels(); ++c) {
      if ((AChannel < 0 || static_cast<std::uint32_t>(AChannel) == c) && ABuffer.GetItem(i, c) != AValue) {
        return false;
      }
    }
  }
  return true;
}
