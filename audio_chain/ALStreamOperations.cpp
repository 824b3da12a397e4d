/*
 * Builds the start-of-stream operation that carries a PCM wave format. The public constructor
 * takes a record, or DefaultWaveFormat when given null, and uses its sample rate as the
 * operation's rate. CreateWave instead widens a plain WAVEFORMATEX and takes the rate separately.
 * Both paths end in the protected constructor, which sets the base rate and stores the format and
 * paused flag.
 */
#include "audio_chain/ALStreamOperations.h"

TALWaveFormatExtensible TOWStartWaveOperation::DefaultWaveFormat() {
  TALWaveFormatExtensible format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = 2;
  format.Format.nSamplesPerSec = 11024;
  // 11024 Hz × 4-byte blocks (2 channels × 16 bits) = 44096.
  format.Format.nAvgBytesPerSec = 44096;
  format.Format.nBlockAlign = 4;
  format.Format.wBitsPerSample = 16;
  format.Format.cbSize = AL_EXTENSIBLE_CB_SIZE;
  format.wValidBitsPerSample = 16;
  format.dwChannelMask = TALSpeakers{spFrontLeft, spFrontRight}.Mask;
  format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return format;
}

namespace {
TALWaveFormatExtensible FormatOrDefault(const TALWaveFormatExtensible* AWaveFormat) {
  return AWaveFormat != nullptr ? *AWaveFormat : TOWStartWaveOperation::DefaultWaveFormat();
}
}  // namespace

// FormatOrDefault runs twice, once for the rate and once for the stored record, because a
// delegating constructor has no local to keep it in. Both calls give the same record.
TOWStartWaveOperation::TOWStartWaveOperation(const TALWaveFormatExtensible* AWaveFormat, bool APaused)
    : TOWStartWaveOperation(FormatOrDefault(AWaveFormat).Format.nSamplesPerSec, FormatOrDefault(AWaveFormat), APaused) {
}

TOWStartWaveOperation::TOWStartWaveOperation(double ARate, const TALWaveFormatExtensible& AWaveFormat, bool APaused)
    : TOWStartSampleRateOperation(ARate), FWaveFormat(AWaveFormat), FPaused(APaused) {}

std::shared_ptr<TOWStartWaveOperation> TOWStartWaveOperation::CreateWave(float ABufferRate,
                                                                         const tWAVEFORMATEX* AWaveFormat,
                                                                         bool APaused) {
  // A null AWaveFormat keeps the default record, but the rate is still ABufferRate, not 11024.
  TALWaveFormatExtensible format = DefaultWaveFormat();
  if (AWaveFormat != nullptr) {
    // Reset so the extensible fields not copied below start from zero.
    format = TALWaveFormatExtensible{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = AWaveFormat->nChannels;
    format.Format.nSamplesPerSec = AWaveFormat->nSamplesPerSec;
    format.Format.nAvgBytesPerSec = AWaveFormat->nAvgBytesPerSec;
    format.Format.nBlockAlign = AWaveFormat->nBlockAlign;
    format.Format.wBitsPerSample = AWaveFormat->wBitsPerSample;
    format.Format.cbSize = AL_EXTENSIBLE_CB_SIZE;
    // A plain WAVEFORMATEX has no separate valid-bits field, so the container size is used.
    format.wValidBitsPerSample = AWaveFormat->wBitsPerSample;
    format.dwChannelMask = ALLowestSpeakersMask(AWaveFormat->nChannels);
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  }
  // make_shared can't reach the protected constructor, so a local subclass exposes it.
  struct TMaker : TOWStartWaveOperation {
    TMaker(double ARate, const TALWaveFormatExtensible& AFormat, bool APaused)
        : TOWStartWaveOperation(ARate, AFormat, APaused) {}
  };
  return std::make_shared<TMaker>(ABufferRate, format, APaused);
}
