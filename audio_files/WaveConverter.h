// Turns the compressed data chunk of a WAV file (MPEG layer 3) into 16-bit PCM through the
// Audio Compression Manager, and wraps the result in a plain PCM WAV image.
#pragma once

#include "audio_files/WaveRiffScan.h"
#include "platform/codecs/acm/acm.h"

#include <cstdint>
#include <vector>

#pragma pack(push, 1)
// A wave format record with room for the extra bytes of any compressed format.
struct TACMWaveFormat {
  WAVEFORMATEX Format;
  std::uint8_t Extra[129 - sizeof(WAVEFORMATEX)];
};
#pragma pack(pop)

class TWaveConverter {
 public:
  TWaveConverter();

  // Takes the file's "fmt " body and reads dataSize bytes of the data chunk from `read`;
  // false when the source holds fewer (the content is then what was read).
  bool LoadStream(const std::vector<std::uint8_t>& AFmt, const TRiffRead& ARead, std::uint64_t ADataSize);

  // NewFormat completed as the PCM the content decodes to; the manager's error code.
  MMRESULT Suggest();
  // Replaces the content by the decoded PCM (the bytes the decoder produced, no more)
  // and CurrentFormat by NewFormat: 0 on success, else the manager's error code.
  MMRESULT Convert();
  // A 44-byte PCM header and the content.
  std::vector<std::uint8_t> SaveWav() const;

  const std::vector<std::uint8_t>& Content() const { return content_; }
  TACMWaveFormat CurrentFormat{};
  TACMWaveFormat NewFormat{};

 private:
  std::uint32_t FMaxFmtSize = 0;
  std::vector<std::uint8_t> content_;
};
