// Multichannel files put each speaker's signal on its speaker: every channel of the source
// carries a tone of its own, and each channel read back must carry the same tone.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_files/ACS_FLAC.h"
#include "audio_files/ACS_Vorbis.h"
#include "audio_files/ACS_WavPack.h"
#include "audio_files/ACS_Wave.h"
#include "codec_fixtures.h"
#include "reader_tables.h"

namespace {

using codec_test::Capture;
using codec_test::Quote;
using codec_test::RunToEnd;
using codec_test::TTempDir;
using reader_tables::TBytes;
using reader_tables::TShape;

// The tone that MakeSourceWav puts on channel C.
double ToneOf(unsigned C) { return 250 + 150 * C; }

// Each channel of 16-bit PCM carries its own tone: the source tone nearest to its strongest
// frequency (a lossy LFE channel is coded narrowly and bends its tone a little).
void ExpectPlaced(const TBytes& Pcm, unsigned Channels, unsigned Rate) {
  for (unsigned C = 0; C < Channels; ++C) {
    const double F = reader_tables::StrongestTone(Pcm, 16, Channels, C, Rate);
    unsigned Nearest = 0;
    for (unsigned K = 1; K < Channels; ++K)
      if (std::abs(ToneOf(K) - F) < std::abs(ToneOf(Nearest) - F)) Nearest = K;
    EXPECT_EQ(Nearest, C) << "channel " << C << " carries " << F << " Hz";
  }
}

std::string Convert(TAuOutput& Out, TAuFileIn& In, const std::string& To) {
  Out.SetInput(&In);
  static_cast<TAuFileOut&>(Out).SetFileName(To);
  const std::string Message = RunToEnd(Out);
  Out.SetInput(nullptr);
  return Message;
}

}  // namespace

// oggenc's files read by our reader, and our files decoded by ffmpeg, 3 to 8 channels.
TEST(Multichannel, VorbisChannelsStayOnTheirSpeakers) {
  for (unsigned Channels = 3; Channels <= 8; ++Channels) {
    SCOPED_TRACE(std::to_string(Channels) + " channels");
    TTempDir Dir;
    const TShape Shape("tones", 16, Channels, 44100, "", 8820);
    const std::string Wav = Dir / "source.wav";
    ASSERT_TRUE(reader_tables::MakeSourceWav(Shape, Wav));
    ASSERT_TRUE(codec_test::RunQuiet("oggenc -Q -o " + Quote(Dir / "tool.ogg") + " " + Quote(Wav)));
    {
      SCOPED_TRACE("oggenc's file, our reader");
      TVorbisIn In;
      In.SetFileName(Dir / "tool.ogg");
      ExpectPlaced(reader_tables::ReadFrom(In), Channels, 44100);
    }
    {
      SCOPED_TRACE("our file, ffmpeg");
      TWaveIn Source;
      Source.SetFileName(Wav);
      TVorbisOut Out;
      ASSERT_EQ(Convert(Out, Source, Dir / "ours.ogg"), "");
      ExpectPlaced(reader_tables::FfmpegPcm(Dir / "ours.ogg", 16), Channels, 44100);
    }
  }
}

// WavPack and FLAC keep WAV order; a WavPack file says which speakers its channels are.
TEST(Multichannel, WavpackAndFlacSixChannels) {
  TTempDir Dir;
  const TShape Shape("5.1 tones", 16, 6, 48000, "", 24000);
  const std::string Wav = Dir / "source.wav";
  ASSERT_TRUE(reader_tables::MakeSourceWav(Shape, Wav));
  TWaveIn Source;
  Source.SetFileName(Wav);
  TWVOut Wv;
  ASSERT_EQ(Convert(Wv, Source, Dir / "ours.wv"), "");
  EXPECT_EQ(
      Capture("ffprobe -v error -show_entries stream=channels,channel_layout -of csv=p=0 " + Quote(Dir / "ours.wv")),
      "6,5.1\n");
  ExpectPlaced(reader_tables::FfmpegPcm(Dir / "ours.wv", 16), 6, 48000);
  TWVIn WvIn;
  WvIn.SetFileName(Dir / "ours.wv");
  ExpectPlaced(reader_tables::ReadFrom(WvIn), 6, 48000);

  TFLACOut Flac;
  ASSERT_EQ(Convert(Flac, Source, Dir / "ours.flac"), "");
  ExpectPlaced(reader_tables::FfmpegPcm(Dir / "ours.flac", 16), 6, 48000);
  TFLACIn FlacIn;
  FlacIn.SetFileName(Dir / "ours.flac");
  ExpectPlaced(reader_tables::ReadFrom(FlacIn), 6, 48000);
}
