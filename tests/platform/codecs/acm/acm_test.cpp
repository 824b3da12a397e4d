/*
 * Checks an ACM-style MP3-to-PCM API against the mpg123 program. The fixture makes 1.5 s sine
 * tones with lame, decodes each with mpg123 as the reference, and shares these files through one
 * temporary folder that is removed when the suite ends. The tests compare the API's decode with
 * the reference, both when the whole source goes in one call and when it is fed in arbitrary
 * slices. Other tests cover format suggestion, the metrics call, refusal of formats it cannot
 * decode, and checks on handles and headers. Each conversion header goes through prepare, convert
 * and unprepare in that order.
 */
#include "platform/codecs/acm/acm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, because the failed stream yields an empty
// iterator range.
Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The ASSERT returns only from this helper, so a failing tool marks the test failed but does not
// stop the caller's loop.
void RunTool(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// A 1.5 s, -6 dB, 440 Hz tone as MP3, and its decode by the mpg123 program for reference.
class AcmMp3 : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the folder name keeps concurrent runs from sharing tone files.
    dir_ = fs::temp_directory_path() / ("velmor-acm-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (const auto& [name, rate, channels] : kTones) {
      const fs::path raw = dir_ / (name + ".s16"), mp3 = dir_ / (name + ".mp3");
      std::vector<std::int16_t> pcm;
      // rate * 3 / 2 frames is 1.5 s, for example 66150 at 44100 Hz. Channel c sounds at 440 * (c
      // + 1) Hz, so the stereo right channel is 880 Hz. The amplitude 16384 is half of full scale,
      // which is the -6 dB.
      for (int i = 0; i < rate * 3 / 2; ++i)
        for (int c = 0; c < channels; ++c)
          pcm.push_back(static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 440 * (c + 1) * i / rate)));
      // The temporary stream flushes and closes at the end of this statement, before lame reads
      // the file. The byte count doubles the sample count because each sample is two bytes.
      std::ofstream(raw, std::ios::binary)
          .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
      // lame takes the rate in kHz, so 22050 becomes 22.05. Mono input is encoded as mono and
      // stereo input as joint stereo.
      RunTool("lame --quiet -r -s " + std::to_string(rate / 1000.0) + " --bitwidth 16 --signed --little-endian -m " +
              (channels == 1 ? "m" : "j") + " " + raw.string() + " " + mp3.string());
      // With -s, mpg123 writes raw 16-bit samples to stdout, which is redirected into the .ref
      // file used as the expected decode.
      RunTool("mpg123 -q -s " + mp3.string() + " > " + (dir_ / (name + ".ref")).string());
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  struct Tone {
    std::string name;
    int rate, channels;
  };
  // Each name is also the stem of that tone's .s16, .mp3 and .ref files.
  static inline const Tone kTones[] = {{"stereo44", 44100, 2}, {"mono22", 22050, 1}};
  static inline fs::path dir_;

  // The record a WAV file would carry for `mp3`: its average byte rate over the 1.5 s.
  static WAVEFORMATEX Mp3Format(std::uint32_t rate, std::uint16_t channels, const Bytes& mp3) {
    // The size spread over 1.5 s is size / 1.5, that is size * 2 / 3. For example, 36000 bytes
    // gives 24000 bytes per second.
    const auto avg = static_cast<std::uint32_t>(mp3.size() * 2 / 3);
    return WAVEFORMATEX{WAVE_FORMAT_MPEGLAYER3, channels, rate, avg, 1, 0, 12};
  }
  static WAVEFORMATEX PcmFor(const WAVEFORMATEX& src) {
    WAVEFORMATEX dst{};
    dst.wFormatTag = WAVE_FORMAT_PCM;
    // EXPECT rather than ASSERT, so dst is still returned to the caller when the suggestion fails.
    EXPECT_EQ(acmFormatSuggest(nullptr, &src, &dst, sizeof dst, ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
    return dst;
  }

  // Converts `mp3` through one stream, feeding at most `srcStep` source bytes and
  // offering `dstStep` bytes of room per call (0: the sizes acmStreamSize suggests).
  static Bytes Decode(const Bytes& mp3, const WAVEFORMATEX& src, std::uint32_t srcStep, std::uint32_t dstStep) {
    const WAVEFORMATEX dst = PcmFor(src);
    HACMSTREAM has = nullptr;
    EXPECT_EQ(acmStreamOpen(&has, nullptr, &src, &dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME), MMSYSERR_NOERROR);
    // A source step of 0 feeds the whole source in a single call.
    if (srcStep == 0) srcStep = static_cast<std::uint32_t>(mp3.size());
    if (dstStep == 0) {
      // The room per call is whatever acmStreamSize reports for srcStep source bytes.
      EXPECT_EQ(acmStreamSize(has, srcStep, &dstStep, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    }
    Bytes out, room(dstStep);
    Bytes input = mp3;
    std::size_t at = 0;
    // The guard keeps a stream that never drains from hanging the test. With a 1-byte step, one
    // call per source byte is needed before the flush calls start.
    for (int guard = 0; guard < 1000000; ++guard) {
      // Once every source byte is used, n is 0, and that call carries the END flag so the stream
      // flushes what it still holds.
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(srcStep, input.size() - at));
      ACMSTREAMHEADER h{};
      h.cbStruct = sizeof h;
      h.pbSrc = input.data() + at;
      h.cbSrcLength = n;
      h.pbDst = room.data();
      h.cbDstLength = dstStep;
      EXPECT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
      EXPECT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN | (n ? 0 : ACM_STREAMCONVERTF_END)),
                MMSYSERR_NOERROR);
      EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
      // Only the bytes written this call are kept, because room is reused on every call.
      out.insert(out.end(), room.begin(), room.begin() + h.cbDstLengthUsed);
      // The stream may consume only part of the slice, so the next call resumes at the first
      // unused byte.
      at += h.cbSrcLengthUsed;
      // The loop stops only after an END call that yields nothing. END calls that still produce
      // output repeat, which drains buffered samples one room-sized piece at a time.
      if (n == 0 && h.cbDstLengthUsed == 0) break;
    }
    EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
    return out;
  }
};

// A single call without the END flag must consume all of the source and produce exactly the
// reference, with nothing left for a flush.
TEST_F(AcmMp3, WholeSourceInOneCallGivesTheDecodeWithoutATail) {
  for (const auto& t : kTones) {
    SCOPED_TRACE(t.name);
    const Bytes mp3 = ReadAll(dir_ / (t.name + ".mp3")), ref = ReadAll(dir_ / (t.name + ".ref"));
    const WAVEFORMATEX src = Mp3Format(t.rate, static_cast<std::uint16_t>(t.channels), mp3);
    const WAVEFORMATEX dst = PcmFor(src);
    HACMSTREAM has = nullptr;
    ASSERT_EQ(acmStreamOpen(&has, nullptr, &src, &dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME), MMSYSERR_NOERROR);
    std::uint32_t size = 0;
    ASSERT_EQ(acmStreamSize(has, static_cast<std::uint32_t>(mp3.size()), &size, ACM_STREAMSIZEF_SOURCE),
              MMSYSERR_NOERROR);
    // The room must exceed the reference, so its size cannot be what limits the output.
    ASSERT_GT(size, ref.size());
    Bytes input = mp3, room(size);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = input.data();
    h.cbSrcLength = static_cast<std::uint32_t>(input.size());
    h.pbDst = room.data();
    h.cbDstLength = size;
    ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, input.size());
    ASSERT_EQ(h.cbDstLengthUsed, ref.size());
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), room.begin()));
    EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
  }
}

TEST_F(AcmMp3, AnySplitOfSourceAndRoomGivesTheSameDecode) {
  const Bytes mp3 = ReadAll(dir_ / "stereo44.mp3"), ref = ReadAll(dir_ / "stereo44.ref");
  const WAVEFORMATEX src = Mp3Format(44100, 2, mp3);
  // The pairs are: whole source with suggested room, whole source with 1000 bytes, 100-byte
  // slices, odd sizes, and 1 source byte with 3 bytes of room. Three bytes is less than one 4-byte
  // stereo frame.
  const std::uint32_t splits[][2] = {{0, 0}, {0, 1000}, {100, 0}, {417, 4097}, {1, 3}};
  for (const auto& [srcStep, dstStep] : splits) {
    SCOPED_TRACE(testing::Message() << srcStep << " / " << dstStep);
    EXPECT_EQ(Decode(mp3, src, srcStep, dstStep), ref);
  }
}

TEST_F(AcmMp3, GarbageDecodesToNothing) {
  Bytes junk(5000);
  // The bytes are generated rather than random, so any failure reproduces.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // Besides the empty result, this relies on the Decode loop ending on input it cannot decode.
  EXPECT_TRUE(Decode(junk, Mp3Format(44100, 2, junk), 0, 0).empty());
}

TEST(Acm, MetricsReportTheLargestFormat) {
  std::uint32_t size = 0;
  // A null handle asks about the whole API rather than one stream.
  EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
  EXPECT_GE(size, sizeof(WAVEFORMATEX));
  EXPECT_LE(size, 129u);
  // Metric 1 is expected to be unsupported, and a null output pointer to be rejected.
  EXPECT_EQ(acmMetrics(nullptr, 1, &size), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, nullptr), MMSYSERR_INVALPARAM);
}

TEST(Acm, SuggestsSixteenBitPcmAtTheSourceRateAndChannels) {
  const WAVEFORMATEX src{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 12};
  WAVEFORMATEX dst{};
  dst.wFormatTag = WAVE_FORMAT_PCM;
  ASSERT_EQ(acmFormatSuggest(nullptr, &src, &dst, sizeof dst, ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
  // 44100 frames × 2 channels × 2 bytes gives 176400 bytes per second, with a block align of 4 and
  // 16 bits per sample.
  const WAVEFORMATEX expected{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  EXPECT_EQ(std::memcmp(&dst, &expected, sizeof dst), 0);
}

TEST(Acm, RefusesWhatItCannotDecode) {
  struct Case {
    const char* what;
    WAVEFORMATEX src;
    std::uint16_t dstTag;
    MMRESULT expected;
  };
  const Case cases[] = {
      {"PCM source", {1, 2, 44100, 176400, 4, 16, 0}, 1, ACMERR_NOTPOSSIBLE},
      {"MS ADPCM source", {2, 2, 44100, 44359, 1024, 4, 32}, 1, ACMERR_NOTPOSSIBLE},
      {"IMA ADPCM source", {0x11, 1, 22050, 11100, 512, 4, 2}, 1, ACMERR_NOTPOSSIBLE},
      {"WMA source", {0x161, 2, 44100, 16000, 2230, 16, 10}, 1, ACMERR_NOTPOSSIBLE},
      {"three channels", {0x55, 3, 44100, 16000, 1, 0, 12}, 1, ACMERR_NOTPOSSIBLE},
      {"no channels", {0x55, 0, 44100, 16000, 1, 0, 12}, 1, ACMERR_NOTPOSSIBLE},
      {"no MPEG rate", {0x55, 2, 44000, 16000, 1, 0, 12}, 1, ACMERR_NOTPOSSIBLE},
      {"non-PCM target", {0x55, 2, 44100, 16000, 1, 0, 12}, 0x11, ACMERR_NOTPOSSIBLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WAVEFORMATEX dst{};
    dst.wFormatTag = c.dstTag;
    EXPECT_EQ(acmFormatSuggest(nullptr, &c.src, &dst, sizeof dst, ACM_FORMATSUGGESTF_WFORMATTAG), c.expected);
    // The target is reset to 16-bit PCM at the source's rate and channels before the case's tag is
    // applied. That way the open fails only for the reason the case names.
    dst = {WAVE_FORMAT_PCM, c.src.nChannels, c.src.nSamplesPerSec, 0, 0, 16, 0};
    dst.wFormatTag = c.dstTag;
    // The handle is preset to a non-null value so the test can see that a failed open leaves it
    // unchanged.
    HACMSTREAM has = reinterpret_cast<HACMSTREAM>(1);
    EXPECT_EQ(acmStreamOpen(&has, nullptr, &c.src, &dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME), c.expected);
    EXPECT_EQ(has, reinterpret_cast<HACMSTREAM>(1)) << "no handle on failure";
  }
  const WAVEFORMATEX mp3{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 12};
  WAVEFORMATEX small{};
  // Only 16 bytes of room are offered for the suggested format.
  EXPECT_EQ(acmFormatSuggest(nullptr, &mp3, &small, 16, 0), MMSYSERR_INVALPARAM);
  const WAVEFORMATEX otherRate{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  // The QUERY flag needs no handle. A PCM target at 48000 Hz from a 44100 Hz source is refused,
  // and the matching rate is accepted.
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &mp3, &otherRate, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
            ACMERR_NOTPOSSIBLE);
  const WAVEFORMATEX same{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &mp3, &same, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
}

TEST(Acm, HandlesAndHeadersAreChecked) {
  const WAVEFORMATEX src{WAVE_FORMAT_MPEGLAYER3, 1, 22050, 4000, 1, 0, 12};
  const WAVEFORMATEX dst{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
  HACMSTREAM has = nullptr;
  // The open is made without the non-realtime flag, unlike in the fixture.
  ASSERT_EQ(acmStreamOpen(&has, nullptr, &src, &dst, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  std::uint8_t in[4] = {}, out[4] = {};
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = in;
  h.cbSrcLength = sizeof in;
  h.pbDst = out;
  h.cbDstLength = sizeof out;
  // Converting or unpreparing a header that was never prepared must fail, and must not touch the
  // buffers.
  EXPECT_EQ(acmStreamConvert(has, &h, 0), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), ACMERR_UNPREPARED);
  ACMSTREAMHEADER shortHeader = h;
  shortHeader.cbStruct = 8;
  // A header whose cbStruct claims only 8 bytes is rejected at prepare.
  EXPECT_EQ(acmStreamPrepareHeader(has, &shortHeader, 0), MMSYSERR_INVALPARAM);
  ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  // 0x80 is outside the accepted flags, so the call is rejected even with a prepared header.
  EXPECT_EQ(acmStreamConvert(has, &h, 0x80), MMSYSERR_INVALFLAG);
  EXPECT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_NOERROR);
  // Four zero bytes hold no MP3 frame, so no PCM comes out.
  EXPECT_EQ(h.cbDstLengthUsed, 0u);
  EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
  // Closing twice, and any later use of the closed handle, reports an invalid handle.
  EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_INVALHANDLE);
  std::uint32_t size = 0;
  EXPECT_EQ(acmStreamSize(has, 100, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(acmStreamConvert(nullptr, &h, 0), MMSYSERR_INVALHANDLE);
}

}  // namespace
