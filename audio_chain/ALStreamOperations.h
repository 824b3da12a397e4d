// The start of a PCM stream. Every buffer that follows it has its format; Paused says the
// stream begins paused (a mixer input ignores it until a resume).
//
//   OutputPin.Notify(std::make_shared<TOWStartWaveOperation>(&format, false));
//   if (auto* start = op->As<TOWStartWaveOperation>()) start->GetWaveFormat() ...
#pragma once

#include <memory>

#include "audio_chain/ALWaveFormat.h"
#include "platform/pack/OWOperations.h"

class TOWStartWaveOperation : public TOWStartSampleRateOperation {
 public:
  // With a record: SampleRate and Rate are its nSamplesPerSec, the format a copy of it.
  // Without (null): 11024 Hz (not 11025), stereo, 16 bits, front left and right.
  TOWStartWaveOperation(const TALWaveFormatExtensible* AWaveFormat, bool APaused);
  // From an 18-byte WAVEFORMATEX (may be null: the default record), widened to the extensible
  // record with the lowest speakers; SampleRate and Rate are ABufferRate.
  static std::shared_ptr<TOWStartWaveOperation> CreateWave(float ABufferRate, const tWAVEFORMATEX* AWaveFormat,
                                                           bool APaused);

  const TALWaveFormatExtensible& GetWaveFormat() const { return FWaveFormat; }
  bool GetPaused() const { return FPaused; }

  // The record of the null form.
  static TALWaveFormatExtensible DefaultWaveFormat();

 protected:
  TOWStartWaveOperation(double ARate, const TALWaveFormatExtensible& AWaveFormat, bool APaused);

 private:
  const TALWaveFormatExtensible FWaveFormat;
  const bool FPaused;
};
