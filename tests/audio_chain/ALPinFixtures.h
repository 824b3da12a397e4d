// Audio pin fixtures for the chain's tests: a scripted source that sends what a test tells
// it (and records what comes back upstream), and a sink that records what reaches it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALStreamOperations.h"
#include "platform/pack/SLComponents.h"

// Wraps an audio sink pin and an audio source pin in test objects whose notify callbacks append
// every operation that reaches them to a vector, then call an optional hook. TALScriptedSource
// pushes start operations, arbitrary operations and zeroed buffers downstream through its pin, and
// keeps what comes back upstream. TALRecordingSink keeps what arrives and can count or pick
// messages by type. ALTestFormat builds the extensible PCM record these fixtures are given, 16-bit
// by default.
class TALRecordingSink : public TObject {
 public:
  TALRecordingSink()
      : Pin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState AState, const IOWNotifyOperation& AOperation) {
          Messages.push_back(AOperation);
          // NewLinks stays parallel to Messages: entry i is the NewLink state that came with
          // message i.
          NewLinks.push_back(AState.NewLink);
          // The hook runs after recording, so it already finds the message in Messages.
          if (OnMessage) {
            OnMessage(AOperation);
          }
          return TOWNotifyResult{};
        }) {}

  template <class T>
  int Count() const {
    int n = 0;
    for (const auto& m : Messages) {
      n += m->Is<T>() ? 1 : 0;
    }
    return n;
  }
  template <class T>
  const T* At(std::size_t AIndex) const {
    // Gives null both for an index past the end and for a message that is not a T.
    return AIndex < Messages.size() ? Messages[AIndex]->As<T>() : nullptr;
  }
  // The audio buffers received, in order.
  std::vector<std::shared_ptr<IALAudioBuffer>> Buffers() const {
    std::vector<std::shared_ptr<IALAudioBuffer>> result;
    for (const auto& m : Messages) {
      if (const auto* data = m->As<TOWSuppliedBufferOperation>()) {
        // A supplied value that is not an IALAudioBuffer becomes a null entry, so the result keeps
        // one entry per supplied-buffer message.
        result.push_back(std::dynamic_pointer_cast<IALAudioBuffer>(data->GetValue()));
      }
    }
    return result;
  }

  std::vector<IOWNotifyOperation> Messages;
  std::vector<bool> NewLinks;
  std::function<void(const IOWNotifyOperation&)> OnMessage;
  TALOWAudioSinkPin Pin;
};

class TALScriptedSource : public TObject {
 public:
  TALScriptedSource()
      : Pin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          Upstream.push_back(AOperation);
          if (OnUpstream) {
            OnUpstream(AOperation);
          }
          return TOWNotifyResult{};
        }) {}

  std::shared_ptr<TOWStartWaveOperation> Start(const TALWaveFormatExtensible& AFormat, bool APaused = false) {
    auto start = std::make_shared<TOWStartWaveOperation>(&AFormat, APaused);
    // The operation is returned after Notify so a test can inspect it once the chain has handled
    // it.
    Pin.Notify(start);
    return start;
  }
  template <class T, class... A>
  std::shared_ptr<T> Send(A&&... AArgs) {
    auto op = std::make_shared<T>(std::forward<A>(AArgs)...);
    Pin.Notify(op);
    return op;
  }
  // A zeroed buffer of AFrames frames in AFormat.
  std::shared_ptr<TALAudioBuffer> Buffer(const TALWaveFormatExtensible& AFormat, std::int32_t AFrames) {
    return TALAudioBuffer::CreateWaveFormat(&AFormat, AFrames);
  }
  std::shared_ptr<TALAudioBuffer> SubmitFrames(const TALWaveFormatExtensible& AFormat, std::int32_t AFrames) {
    auto buffer = Buffer(AFormat, AFrames);
    // The buffer is returned so a test can compare it with what a sink received.
    Pin.SubmitBuffer(buffer);
    return buffer;
  }

  std::vector<IOWNotifyOperation> Upstream;
  std::function<void(const IOWNotifyOperation&)> OnUpstream;
  TALOWAudioSourcePin Pin;
};

// 16-bit PCM in the extensible record, channels on the lowest speakers.
inline TALWaveFormatExtensible ALTestFormat(std::uint32_t ARate, std::uint16_t AChannels = 2,
                                            std::uint16_t ABits = 16) {
  TALWaveFormatExtensible format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = AChannels;
  format.Format.nSamplesPerSec = ARate;
  // wBitsPerSample holds the container width while wValidBitsPerSample keeps ABits, and block
  // alignment and byte rate follow the container. For example, 2 channels at 44100 in 16-bit
  // containers give nBlockAlign 4 and nAvgBytesPerSec 176400.
  format.Format.wBitsPerSample = static_cast<std::uint16_t>(ALContainerBits(ABits));
  format.Format.nBlockAlign = static_cast<std::uint16_t>(AChannels * format.Format.wBitsPerSample / 8);
  format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * ARate;
  format.Format.cbSize = AL_EXTENSIBLE_CB_SIZE;
  format.wValidBitsPerSample = ABits;
  format.dwChannelMask = ALLowestSpeakersMask(AChannels);
  format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return format;
}
