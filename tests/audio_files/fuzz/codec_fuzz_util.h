// Shared pieces of the codec reader fuzzers: seeds made by our own writers, and one pass
// over any bytes (open, read everything, seek, read again).
#pragma once

#include <cstdint>
#include <vector>

#include "../codec_fixtures.h"
#include "tags_fuzz_util.h"

namespace codec_fuzz {

// What a writer makes of PCM, in memory.
inline std::vector<uint8_t> Encode(TAuFileOut& Out, const codec_test::TBytes& Pcm, unsigned Bits, unsigned Channels,
                                   unsigned Rate) {
  codec_test::TRawPcmIn In(Pcm, Bits, Channels, Rate);
  TAuMemoryStream Target;
  Out.SetInput(&In);
  Out.SetStream(&Target);
  codec_test::RunToEnd(Out);
  Out.SetInput(nullptr);
  return Target.Bytes();
}

// Reads a reader that was given its file, stopping after a few MiB of output.
inline void ReadGiven(TAuFileIn& In) {
  if (!In.Valid()) return;
  try {
    In.Init();
    uint64_t Total = 0;
    for (int Pass = 0; Pass < 2; ++Pass) {
      for (;;) {
        uint8_t* P = nullptr;
        uint32_t N = 8192;
        In.GetData(P, N);
        if (N == 0 || Total > (4u << 20)) break;
        if (N > 8192) tags_fuzz::Fail();
        Total += N;
        volatile uint8_t Touch = P[0] ^ P[N - 1];
        (void)Touch;
      }
      In.Seek(In.TotalSamples() / 3);
    }
  } catch (const std::exception&) {
  }
  In.Reset();
}

// Opens Data with a reader of type R and reads it.
template <class R>
void ReadAllOf(const uint8_t* Data, std::size_t Size) {
  TAuMemoryStream Source(std::vector<uint8_t>(Data, Data + Size));
  R In;
  In.SetStream(&Source);
  ReadGiven(In);
}

}  // namespace codec_fuzz
