// What a WAV file's "fmt " chunk says, and whether the reader can deliver it.
#pragma once

#include "audio_files/WaveMsAdpcm.h"
#include "audio_files/WaveRiffScan.h"

#include <cstdint>
#include <vector>

enum TWavType { wtUnsupported, wtPCM, wtDVIADPCM, wtMSADPCM, wtACM, wtIEEEFloat, wtExtPCM, wtExtIEEEFloat };

struct TWaveFmt {
  TWavType Type = wtUnsupported;
  bool KnownTag = false;  // false ends the header scan at once
  unsigned Channels = 0;
  std::uint32_t SampleRate = 0;
  unsigned Bits = 0;              // as the file says (container bits when extensible)
  std::uint16_t BlockLength = 0;  // block align
  std::uint16_t SamplesPerBlock = 0;
  TMS_ADPCM_INFO Ms;  // MS ADPCM only; DataSize comes from "fact"
};

TWaveFmt EvaluateWaveFmt(const std::vector<std::uint8_t>& ABody);

// The scan's next step after this "fmt ": compressed types need their "fact" chunk.
TRiffFmtAction WaveFmtAction(const TWaveFmt& AFmt);

// Whether the reader can deliver this format without reading past a buffer or dividing by
// zero: a rate and channels, the sample widths it converts, ADPCM blocks that hold their
// headers and codes, and frames that fit the reader's buffer.
bool WaveFmtUsable(const TWaveFmt& AFmt);
