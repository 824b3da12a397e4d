/*
 * Tests EvaluateWaveFmt, which reads a fmt chunk body into a TWaveFmt, and the two judgements
 * drawn from it. WaveFmtAction tells the RIFF scan what to do next: need a fact chunk, need none,
 * or stop. WaveFmtUsable tells whether the reader can deliver the format. The bodies are built by
 * hand so that each case changes one field from a good body.
 */
#include "audio_files/WaveFormat.h"

#include "wave_fixtures.h"

#include <gtest/gtest.h>

using namespace wave_test;

namespace {

const Bytes kPcmGuid = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
const Bytes kFloatGuid = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

// Extensible body: cbSize 22, valid bits equal to bits, channel mask 3, then the 16-byte
// sub-format. The block align is channels * bits / 8, e.g. 6 * 24 / 8 = 18.
Bytes Ext(unsigned channels, unsigned bits, const Bytes& guid) {
  return FmtBody(0xFFFE, channels, 48000, channels * bits / 8, bits, Cat({LE(22, 2), LE(bits, 2), LE(3, 4), guid}));
}

// cbSize is fixed at 32. pairs is the declared coefficient count and pairsStored is how many (256,
// 0) pairs are actually written, so pairs > pairsStored makes the declared table run past the
// body.
Bytes Ms(unsigned channels, unsigned blockAlign, unsigned samplesPerBlock, unsigned pairs, unsigned pairsStored) {
  Bytes coefs;
  for (unsigned i = 0; i < pairsStored; ++i) coefs = Cat({coefs, LE(256, 2), LE(0, 2)});
  return FmtBody(2, channels, 22050, blockAlign, 4, Cat({LE(32, 2), LE(samplesPerBlock, 2), LE(pairs, 2), coefs}));
}

// cbSize is 2 and samples per block is 1017 in every call; bits defaults to 4.
Bytes Ima(unsigned channels, unsigned blockAlign, unsigned bits = 4) {
  return FmtBody(0x11, channels, 22050, blockAlign, bits, Cat({LE(2, 2), LE(1017, 2)}));
}

TEST(WaveFormat, TypesAndWhatTheReaderCanDeliver) {
  struct Case {
    const char* what;
    Bytes body;
    TWavType type;
    TRiffFmtAction action;
    bool usable;
  };
  // The edge rows: 5000 channels of 4 bytes make a 20000-byte frame; "IMA block only a header" is
  // a 4-byte mono block; a 12-byte stereo IMA block is an 8-byte header plus less than one 8-byte
  // group; a 14-byte stereo MS block holds only its header. ADPCM and MPEG need a fact chunk,
  // while an unknown tag or a body too short stops the scan.
  const Case cases[] = {
      {"PCM 8", FmtBody(1, 1, 8000, 1, 8), wtPCM, TRiffFmtAction::NoFact, true},
      {"PCM 16", FmtBody(1, 2, 44100, 4, 16), wtPCM, TRiffFmtAction::NoFact, true},
      {"PCM 24", FmtBody(1, 2, 44100, 6, 24), wtPCM, TRiffFmtAction::NoFact, true},
      {"PCM 32", FmtBody(1, 2, 44100, 8, 32), wtPCM, TRiffFmtAction::NoFact, true},
      {"PCM 12", FmtBody(1, 2, 44100, 4, 12), wtPCM, TRiffFmtAction::NoFact, false},
      {"PCM no channels", FmtBody(1, 0, 44100, 4, 16), wtPCM, TRiffFmtAction::NoFact, false},
      {"PCM no rate", FmtBody(1, 2, 0, 4, 16), wtPCM, TRiffFmtAction::NoFact, false},
      {"PCM frames too large for the buffer", FmtBody(1, 5000, 44100, 20000, 32), wtPCM, TRiffFmtAction::NoFact, false},
      {"float 32", FmtBody(3, 2, 44100, 8, 32), wtIEEEFloat, TRiffFmtAction::NoFact, true},
      {"float 64", FmtBody(3, 2, 44100, 16, 64), wtIEEEFloat, TRiffFmtAction::NoFact, true},
      {"float 16", FmtBody(3, 2, 44100, 4, 16), wtIEEEFloat, TRiffFmtAction::NoFact, false},
      {"float 32, more channels than a read holds", FmtBody(3, 4096, 44100, 16384, 32), wtIEEEFloat,
       TRiffFmtAction::NoFact, false},
      {"extensible PCM", Ext(6, 24, kPcmGuid), wtExtPCM, TRiffFmtAction::NoFact, true},
      {"extensible float", Ext(2, 32, kFloatGuid), wtExtIEEEFloat, TRiffFmtAction::NoFact, true},
      {"extensible other", Ext(2, 16, Bytes(16, 9)), wtUnsupported, TRiffFmtAction::NoFact, false},
      {"extensible too short", FmtBody(0xFFFE, 2, 48000, 4, 16, LE(0, 2)), wtUnsupported, TRiffFmtAction::NoFact,
       false},
      {"IMA mono", Ima(1, 512), wtDVIADPCM, TRiffFmtAction::NeedFact, true},
      {"IMA stereo", Ima(2, 1024), wtDVIADPCM, TRiffFmtAction::NeedFact, true},
      {"IMA 3 bits", Ima(1, 512, 3), wtDVIADPCM, TRiffFmtAction::NeedFact, false},
      {"IMA 3 channels", Ima(3, 1024), wtDVIADPCM, TRiffFmtAction::NeedFact, false},
      {"IMA block only a header", Ima(1, 4), wtDVIADPCM, TRiffFmtAction::NeedFact, false},
      {"IMA stereo block without a group", Ima(2, 12), wtDVIADPCM, TRiffFmtAction::NeedFact, false},
      {"MS mono", Ms(1, 256, 500, 7, 7), wtMSADPCM, TRiffFmtAction::NeedFact, true},
      {"MS stereo", Ms(2, 512, 500, 7, 7), wtMSADPCM, TRiffFmtAction::NeedFact, true},
      {"MS 33 pairs", Ms(1, 256, 500, 33, 33), wtMSADPCM, TRiffFmtAction::NeedFact, false},
      {"MS pairs past the body", Ms(1, 256, 500, 7, 3), wtMSADPCM, TRiffFmtAction::NeedFact, false},
      {"MS no samples per block", Ms(1, 256, 0, 7, 7), wtMSADPCM, TRiffFmtAction::NeedFact, false},
      {"MS block no larger than its header", Ms(2, 14, 2, 7, 7), wtMSADPCM, TRiffFmtAction::NeedFact, false},
      {"MS 3 channels", Ms(3, 1024, 500, 7, 7), wtMSADPCM, TRiffFmtAction::NeedFact, false},
      {"MPEG layer 3", FmtBody(0x55, 2, 44100, 1, 0, Bytes(14, 0)), wtACM, TRiffFmtAction::NeedFact, true},
      {"unknown tag", FmtBody(0x161, 2, 44100, 1, 16), wtUnsupported, TRiffFmtAction::Stop, false},
      {"body too short", Bytes(14, 1), wtUnsupported, TRiffFmtAction::Stop, false},
  };
  // Every case is checked for its type, its scan action and its usability.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TWaveFmt f = EvaluateWaveFmt(c.body);
    EXPECT_EQ(f.Type, c.type);
    EXPECT_EQ(WaveFmtAction(f), c.action);
    EXPECT_EQ(WaveFmtUsable(f), c.usable);
  }
}

TEST(WaveFormat, FieldsAreTakenFromTheBody) {
  const TWaveFmt ext = EvaluateWaveFmt(Ext(6, 24, kPcmGuid));
  EXPECT_EQ(ext.Channels, 6u);
  EXPECT_EQ(ext.SampleRate, 48000u);
  EXPECT_EQ(ext.Bits, 24u);
  // 18 is the block align that Ext computes for 6 channels of 24 bits.
  EXPECT_EQ(ext.BlockLength, 18);
  const TWaveFmt ms = EvaluateWaveFmt(Ms(2, 512, 500, 7, 7));
  EXPECT_EQ(ms.Ms.BlockLength, 512);
  EXPECT_EQ(ms.Ms.SamplesPerBlock, 500);
  EXPECT_EQ(ms.Ms.NumCoeff, 7);
  // The seventh pair holds the 256 that Ms writes as the first coefficient of every pair.
  EXPECT_EQ(ms.Ms.CoefSets[6][0], 256);
  const TWaveFmt ima = EvaluateWaveFmt(Ima(1, 512));
  EXPECT_EQ(ima.SamplesPerBlock, 1017);
}

}  // namespace
