// A decoded audio stream of one file: what the graph's source and decoder deliver.
//
// PCM WAV (tag 1, or extensible PCM) is read as it is stored, bit-exact, with exact positions;
// every other file goes through FFmpeg and comes out as 16-bit PCM (32-bit when the source
// has more than 16 bits), interleaved in the file's channel order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/DSTypes.h"

namespace dshow {

class AudioSource {
 public:
  virtual ~AudioSource() = default;

  // The connected format: an 18-byte WAVEFORMATEX or a 40-byte extensible record.
  const std::vector<std::uint8_t>& FormatBlock() const { return FFormatBlock; }
  const WAVEFORMATEX& Format() const { return *reinterpret_cast<const WAVEFORMATEX*>(FFormatBlock.data()); }
  std::uint32_t Rate() const { return Format().nSamplesPerSec; }
  std::uint32_t BlockAlign() const { return Format().nBlockAlign; }

  // The next Read starts at AFrame (exactly; compressed streams decode and skip).
  virtual HRESULT Seek(std::int64_t AFrame) = 0;
  // Up to AMaxFrames whole frames into ADest; 0 frames at the end of the stream.
  virtual HRESULT Read(std::uint8_t* ADest, std::uint32_t AMaxFrames, std::uint32_t& AFrames) = 0;
  // Frames in the stream; an estimate for compressed streams (DurationIsExact false).
  virtual std::int64_t Duration() const = 0;
  virtual bool DurationIsExact() const = 0;
  // The wave format tag of the stored stream (1 for PCM) and the decoder that turns it into
  // PCM (empty for PCM).
  virtual std::uint32_t StoredTag() const = 0;
  virtual std::string DecoderName() const = 0;

 protected:
  std::vector<std::uint8_t> FFormatBlock;
};

// HRESULT_FILE_NOT_FOUND for a missing file, VFW_E_UNKNOWN_FILE_TYPE for one that holds no
// audio stream that can be decoded.
HRESULT OpenAudioSource(const std::string& APath, std::unique_ptr<AudioSource>& AOut);

// Why the last OpenAudioSource of this thread refused its file, when the cause is not what the
// file holds (an MP4 file's helper not started, the file over its allowance); "" otherwise.
std::string LastSourceRefusal();

// The PCM WAV reader; VFW_E_UNKNOWN_FILE_TYPE when the file is not PCM WAV.
HRESULT OpenWavPcmSource(const std::string& APath, std::unique_ptr<AudioSource>& AOut);
// Any file FFmpeg can decode.
HRESULT OpenFfmpegSource(const std::string& APath, std::unique_ptr<AudioSource>& AOut);

}  // namespace dshow
