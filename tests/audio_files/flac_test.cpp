// FLAC reader and writer against libFLAC's own tools.
#include <gtest/gtest.h>

#include "audio_files/ACS_FLAC.h"
#include "audio_files/FLACLib.h"
#include "codec_fixtures.h"
#include "platform/dynlib/DynLib.h"

using namespace codec_test;

namespace {

// Writes Pcm with the application's settings (block 1024, explicit parameters, LPC order 0).
void WriteFlac(const std::string& Path, const TBytes& Pcm, unsigned Bits, unsigned Channels, unsigned Rate,
               const TVorbisTags* Tags = nullptr) {
  TRawPcmIn In(Pcm, Bits, Channels, Rate);
  TFLACOut Out;
  Out.SetBlockSize(1024);
  Out.SetCompressionLevel(-1);
  Out.SetMaxLPCOrder(0);
  Out.SetEnableMidSideStereo(true);
  if (Tags) Out.SetTags(*Tags);
  Out.SetInput(&In);
  Out.SetFileName(Path);
  EXPECT_EQ(RunToEnd(Out), "");
}

std::string FlacDecodeRaw(const std::string& Path, unsigned Bits) {
  return "flac -s -d -c --force-raw-format --endian=little --sign=" + std::string(Bits == 8 ? "unsigned " : "signed ") +
         Quote(Path);
}

struct TFormat {
  unsigned Bits, Channels;
};

}  // namespace

class FlacRoundTrip : public ::testing::TestWithParam<TFormat> {};

// Our file passes flac -t, and both flac -d and our reader give back the input exactly.
TEST_P(FlacRoundTrip, WriterOutputVerifiesAndDecodesBitExactly) {
  const auto [Bits, Channels] = GetParam();
  TTempDir Dir;
  const std::string Path = Dir / "out.flac";
  const TBytes Pcm = Tone(Bits, Channels, 5000);
  WriteFlac(Path, Pcm, Bits, Channels, 44100);
  EXPECT_TRUE(RunQuiet("flac -s -t " + Quote(Path)));
  EXPECT_EQ(ToolPcm(FlacDecodeRaw(Path, Bits)), Pcm);

  TFLACIn In;
  In.SetFileName(Path);
  ASSERT_TRUE(In.Valid());
  EXPECT_EQ(In.BitsPerSample(), Bits);
  EXPECT_EQ(In.Channels(), Channels);
  EXPECT_EQ(In.SampleRate(), 44100u);
  EXPECT_EQ(In.TotalSamples(), 5000);
  EXPECT_EQ(ReadAll(In), Pcm);
}

INSTANTIATE_TEST_SUITE_P(Widths, FlacRoundTrip,
                         ::testing::Values(TFormat{8, 1}, TFormat{8, 2}, TFormat{16, 1}, TFormat{16, 2}, TFormat{24, 1},
                                           TFormat{24, 2}, TFormat{32, 2}));

// Files made by the flac tool decode as flac -d decodes them, in odd portions too.
TEST(FlacReader, EqualsFlacDecoderOnToolFiles) {
  TTempDir Dir;
  for (unsigned Bits : {8u, 16u, 24u}) {
    const std::string Wav = Dir / "in.wav", Flac = Dir / ("in" + std::to_string(Bits) + ".flac");
    WriteBytes(Wav, codec_test::Wav(Tone(Bits, 2, 20000), Bits, 2, 48000));
    ASSERT_TRUE(RunQuiet("flac -s -f -8 -o " + Quote(Flac) + " " + Quote(Wav)));
    TFLACIn In;
    In.SetFileName(Flac);
    EXPECT_EQ(ReadAll(In, 1001 * 6), ToolPcm(FlacDecodeRaw(Flac, Bits))) << Bits;
  }
}

// A FLAC file of Bits-bit samples, written with libFLAC itself (the tool takes whole bytes only).
TBytes LibFlacFile(unsigned Bits, const std::vector<FLAC__int32>& Samples, unsigned Channels) {
  const TFLACLib& Lib = FLACLib();
  TBytes File;
  FLAC__StreamEncoder* E = Lib.FLAC__stream_encoder_new();
  Lib.FLAC__stream_encoder_set_channels(E, Channels);
  Lib.FLAC__stream_encoder_set_bits_per_sample(E, Bits);
  Lib.FLAC__stream_encoder_set_sample_rate(E, 44100);
  Lib.FLAC__stream_encoder_set_total_samples_estimate(E, Samples.size() / Channels);
  auto Write = [](const FLAC__StreamEncoder*, const FLAC__byte B[], size_t N, uint32_t, uint32_t, void* C) {
    static_cast<TBytes*>(C)->insert(static_cast<TBytes*>(C)->end(), B, B + N);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  };
  EXPECT_EQ(Lib.FLAC__stream_encoder_init_stream(E, Write, nullptr, nullptr, nullptr, &File), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  EXPECT_TRUE(Lib.FLAC__stream_encoder_process_interleaved(E, Samples.data(), Samples.size() / Channels));
  Lib.FLAC__stream_encoder_finish(E);
  Lib.FLAC__stream_encoder_delete(E);
  return File;
}

// 12- and 20-bit files come out in 16- and 24-bit containers, samples moved to the top.
TEST(FlacReader, OddWidthsGoOutInWholeBytes) {
  TTempDir Dir;
  for (unsigned Bits : {12u, 20u}) {
    std::vector<FLAC__int32> Samples(3000 * 2);
    for (unsigned I = 0; I < Samples.size(); ++I)
      Samples[I] = static_cast<FLAC__int32>(std::lrint((std::ldexp(1.0, int(Bits) - 1) - 1) * std::sin(I * 0.01)));
    const std::string Path = Dir / "odd.flac";
    WriteBytes(Path, LibFlacFile(Bits, Samples, 2));
    TFLACIn In;
    In.SetFileName(Path);
    ASSERT_TRUE(In.Valid());
    const unsigned Width = Bits == 12 ? 2 : 3;
    EXPECT_EQ(In.BitsPerSample(), Width * 8);
    EXPECT_EQ(In.Size(), int64_t(Samples.size()) * Width);
    TBytes Expected;
    for (FLAC__int32 S : Samples)
      for (unsigned B = 0; B < Width; ++B) Expected.push_back(uint8_t((uint32_t(S) << 4) >> (8 * B)));
    EXPECT_EQ(ReadAll(In), Expected) << Bits;
  }
}
