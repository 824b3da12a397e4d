/*
 * Reads a "fmt " chunk body into a TWaveFmt, then answers two questions about it for the scanner
 * and the reader. WaveFmtAction tells the RIFF scan whether a "fact" chunk must come next, and
 * WaveFmtUsable checks the fields against what the decoders and the reader's buffer can handle.
 * All fields are read little-endian at the fixed WAVEFORMATEX offsets.
 */
#include "audio_files/WaveFormat.h"

#include "audio_files/WaveImaAdpcm.h"
#include "audio_files/WaveLittleEndian.h"

#include <cstring>

namespace {

// The sub-format GUIDs of extensible headers, as stored in a file.
constexpr std::uint8_t kSubtypePCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint8_t kSubtypeFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The reader's output buffer: one read of input frames must fit it.
constexpr unsigned kBufferSize = 16384;

}  // namespace

TWaveFmt EvaluateWaveFmt(const std::vector<std::uint8_t>& ABody) {
  TWaveFmt f;
  // A body under 16 bytes returns the default, whose false KnownTag ends the scan.
  if (ABody.size() < 16) return f;
  const std::uint8_t* b = ABody.data();
  switch (GetLE16(b)) {
    case 1: f.Type = wtPCM; break;
    case 2: f.Type = wtMSADPCM; break;
    case 3: f.Type = wtIEEEFloat; break;
    case 0x11: f.Type = wtDVIADPCM; break;
    case 0x55: f.Type = wtACM; break;
    case 0xFFFE: f.Type = wtExtPCM; break;
    // Any other tag also leaves KnownTag false.
    default: return f;
  }
  f.KnownTag = true;
  // Offsets 8 and 10 (the average byte rate and high bits) are not read.
  f.Channels = GetLE16(b + 2);
  f.SampleRate = GetLE32(b + 4);
  f.BlockLength = GetLE16(b + 12);
  f.Bits = GetLE16(b + 14);
  if (f.Type == wtExtPCM) {
    // The extensible sub-format GUID lies at offset 24. Only the PCM and float GUIDs are kept, and
    // a body under 40 bytes becomes unsupported.
    if (ABody.size() >= 40 && std::memcmp(b + 24, kSubtypeFloat, 16) == 0)
      f.Type = wtExtIEEEFloat;
    else if (ABody.size() < 40 || std::memcmp(b + 24, kSubtypePCM, 16) != 0)
      f.Type = wtUnsupported;
  }
  // Offset 16 holds the extra size, so samples per block sits at 18.
  if ((f.Type == wtDVIADPCM || f.Type == wtMSADPCM || f.Type == wtACM) && ABody.size() >= 20)
    f.SamplesPerBlock = GetLE16(b + 18);
  if (f.Type == wtMSADPCM) {
    f.Ms.BlockLength = f.BlockLength;
    f.Ms.SamplesPerBlock = f.SamplesPerBlock;
    // Over 32 pairs, or more than the body holds, leaves none: an invalid layout.
    const unsigned count = ABody.size() >= 22 ? GetLE16(b + 20) : 0;
    // For example, 7 pairs need a body of at least 22 + 28 = 50 bytes.
    if (count <= 32 && ABody.size() >= 22 + 4u * count) {
      f.Ms.NumCoeff = static_cast<std::uint16_t>(count);
      for (unsigned i = 0; i < count; ++i) {
        f.Ms.CoefSets[i][0] = GetLE16s(b + 22 + 4 * i);
        f.Ms.CoefSets[i][1] = GetLE16s(b + 24 + 4 * i);
      }
    }
  }
  return f;
}

TRiffFmtAction WaveFmtAction(const TWaveFmt& AFmt) {
  if (!AFmt.KnownTag) return TRiffFmtAction::Stop;
  const bool compressed = AFmt.Type == wtDVIADPCM || AFmt.Type == wtMSADPCM || AFmt.Type == wtACM;
  return compressed ? TRiffFmtAction::NeedFact : TRiffFmtAction::NoFact;
}

bool WaveFmtUsable(const TWaveFmt& AF) {
  if (AF.Channels == 0 || AF.SampleRate == 0) return false;
  switch (AF.Type) {
    case wtPCM:
    case wtExtPCM:
      // For example, 2 channels of 16 bits give a 4-byte frame, far below 16384.
      return (AF.Bits == 8 || AF.Bits == 16 || AF.Bits == 24 || AF.Bits == 32) &&
             AF.Channels * (AF.Bits / 8) <= kBufferSize;
    case wtIEEEFloat:
    case wtExtIEEEFloat:
      return (AF.Bits == 32 || AF.Bits == 64) && AF.Channels * 8 <= kBufferSize;  // the reader reads 8-byte frames
    // A non-zero frame count means the block has one or two channels and room for its headers.
    case wtDVIADPCM: return AF.Bits == 4 && ImaFramesPerBlock(AF.BlockLength, AF.Channels) > 0;
    case wtMSADPCM: return MSADPCMLayoutValid(AF.Ms, AF.Channels);
    case wtACM: return true;  // the compression manager judges the rest
    default: return false;
  }
}
