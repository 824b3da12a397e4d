// The media graph on MP3 and WMA files made here by ffmpeg: a decoder is inserted, the audio
// arrives as 16-bit PCM within the codec delay, a seek is exact and the end is corrected.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "graph_fixtures.h"

using namespace graph_test;

namespace {

constexpr unsigned kFrames = 44100;

struct TCodecCase {
  const char* Name;
  const char* Encoder;
  const char* Extension;
  std::uint32_t Tag;
  long Tolerance;  // frames the codec may add or take at the ends
};

class GraphCompressed : public ::testing::TestWithParam<TCodecCase> {
 protected:
  void SetUp() override {
    Faults::Clear();
    FPcm = Tone(16, 2, kFrames);
    FPath = Encoded(std::string("graph-tone.") + GetParam().Extension, GetParam().Encoder, kFrames);
    if (FPath.empty()) GTEST_SKIP() << "ffmpeg could not make the fixture";
  }

  // The left channel's best normalised correlation with the original over a few periods of
  // the tone (the length check bounds the codec's delay).
  double Match(const TBytes& ADecoded) const {
    const auto left = [](const TBytes& b, long i) {
      return static_cast<double>(static_cast<std::int16_t>(b[std::size_t(i) * 4] | (b[std::size_t(i) * 4 + 1] << 8)));
    };
    const long n = static_cast<long>(ADecoded.size() / 4);
    double best = 0;
    for (long lag = -256; lag <= 256; ++lag) {
      double xy = 0, xx = 0, yy = 0;
      for (long i = 4000; i < 6000; ++i) {
        const long j = i + lag;
        if (j < 0 || j >= n) continue;
        const double x = left(FPcm, i), y = left(ADecoded, j);
        xy += x * y;
        xx += x * x;
        yy += y * y;
      }
      if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
  }

  TempDir FDir;
  TBytes FPcm;
  std::string FPath;
  std::shared_ptr<ManualClock> FClock = std::make_shared<ManualClock>(true);
  TClockScope FScope{FClock};
};

TEST_P(GraphCompressed, DecodesThroughAnInsertedDecoder) {
  TRig rig;
  ASSERT_EQ(rig.Build(FPath), S_OK);
  // The grabber's input comes from a decoder whose input carries the stored tag.
  std::shared_ptr<IPin> upstream;
  ASSERT_EQ(TRig::Pin(rig.Grabber, PINDIR_INPUT)->ConnectedTo(upstream), S_OK);
  PIN_INFO info;
  ASSERT_EQ(upstream->QueryPinInfo(&info), S_OK);
  ASSERT_NE(info.pFilter, rig.Source);
  AM_MEDIA_TYPE coded;
  ASSERT_EQ(TRig::Pin(info.pFilter, PINDIR_INPUT)->ConnectionMediaType(&coded), S_OK);
  EXPECT_EQ(coded.subtype, GetParam().Tag);
  FILTER_INFO name;
  info.pFilter->QueryFilterInfo(&name);
  EXPECT_FALSE(name.achName.empty());

  AM_MEDIA_TYPE mt;
  ASSERT_EQ(rig.SampleGrabber->GetConnectedMediaType(&mt), S_OK);
  ASSERT_EQ(mt.format.size(), 18u);
  const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt.format.data());
  EXPECT_EQ(w->wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(w->wBitsPerSample, 16);
  EXPECT_EQ(w->nChannels, 2);
  EXPECT_EQ(w->nSamplesPerSec, 44100u);

  ASSERT_EQ(rig.Seeking->SetTimeFormat(TIME_FORMAT_SAMPLE), S_OK);
  // Until the end the position stays short of the stop, whatever the length estimate said.
  std::int64_t closest = kFrames;
  rig.Collector.OnSample = [&] {
    std::int64_t current = 0, stop = 0;
    rig.Seeking->GetPositions(&current, &stop);
    closest = std::min(closest, stop - current);
  };
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete(20000));
  EXPECT_GT(closest, 5);
  const TBytes decoded = rig.Collector.Bytes();
  const long frames = static_cast<long>(decoded.size() / 4);
  EXPECT_NEAR(frames, long(kFrames), GetParam().Tolerance);
  EXPECT_GT(Match(decoded), 0.95);
  EXPECT_EQ(rig.Current(), frames) << "current is the real end";
  EXPECT_EQ(rig.StopPos(), frames) << "an estimated length is corrected at the end";
}

// The player stops the graph after the end; the corrected length must outlive that stop.
TEST_P(GraphCompressed, TheCorrectedEndOutlivesAStop) {
  TRig rig;
  ASSERT_EQ(rig.Build(FPath), S_OK);
  ASSERT_EQ(rig.Seeking->SetTimeFormat(TIME_FORMAT_SAMPLE), S_OK);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete(20000));
  const auto frames = static_cast<std::int64_t>(rig.Collector.Bytes().size() / 4);
  ASSERT_EQ(rig.StopPos(), frames);
  ASSERT_EQ(rig.Control->Stop(), S_OK);
  EXPECT_EQ(rig.StopPos(), frames);
  EXPECT_EQ(rig.Current(), frames);
}

TEST_P(GraphCompressed, SeekIsSampleExact) {
  TRig whole;
  ASSERT_EQ(whole.Build(FPath), S_OK);
  ASSERT_EQ(whole.Control->Run(), S_OK);
  ASSERT_TRUE(whole.WaitComplete(20000));
  const TBytes all = whole.Collector.Bytes();
  ASSERT_GT(all.size(), 22050u * 4);

  TRig rig;
  ASSERT_EQ(rig.Build(FPath), S_OK);
  ASSERT_EQ(rig.Seeking->SetTimeFormat(TIME_FORMAT_SAMPLE), S_OK);
  // Forward from the middle of a run, then back again: both land on frame 22050.
  ASSERT_EQ(rig.Control->Run(), S_OK);
  std::int64_t at = 22050;
  ASSERT_EQ(rig.Seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(rig.WaitComplete(20000));
  rig.Control->Stop();
  rig.Collector.Clear();
  ASSERT_EQ(rig.Seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete(20000));
  EXPECT_EQ(rig.Collector.Bytes(), TBytes(all.begin() + 22050 * 4, all.end()));
}

TEST_P(GraphCompressed, ACutFileEndsWithWhatItHolds) {
  std::ifstream in(FPath, std::ios::binary);
  TBytes bytes((std::istreambuf_iterator<char>(in)), {});
  bytes.resize(bytes.size() / 2);
  const std::string cut = FDir / (std::string("cut.") + GetParam().Extension);
  WriteBytes(cut, bytes);
  TRig rig;
  ASSERT_EQ(rig.Build(cut), S_OK);
  ASSERT_EQ(rig.Seeking->SetTimeFormat(TIME_FORMAT_SAMPLE), S_OK);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete(20000));
  const auto frames = static_cast<std::int64_t>(rig.Collector.Bytes().size() / 4);
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, std::int64_t(kFrames));
  EXPECT_EQ(rig.StopPos(), frames);
}

INSTANTIATE_TEST_SUITE_P(Codecs, GraphCompressed,
                         ::testing::Values(TCodecCase{"Mp3", "libmp3lame", "mp3", 0x55, 2400},
                                           TCodecCase{"Wma", "wmav2", "wma", 0x161, 4200}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
