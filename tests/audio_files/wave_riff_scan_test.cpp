/*
 * Tests ScanRiffWave, which walks a RIFF/WAVE byte stream through a read callback and reports the
 * fmt body, the data chunk's size and offsets, and an optional fact count. Each case builds a file
 * in memory with Chunk and Cat, scans it through Scan, and checks both the reported offsets and
 * how many bytes the reader consumed. The action returned by the format callback decides whether
 * the scan stops, carries on, or needs a fact chunk before the data.
 */
#include "audio_files/WaveRiffScan.h"

#include "wave_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace wave_test;

namespace {

const Bytes kWave = {'W', 'A', 'V', 'E'};
const Bytes kPcmFmt = FmtBody(1, 2, 44100, 4, 16);
const Bytes kExtFmt = FmtBody(0xFFFE, 2, 44100, 4, 16, Bytes(24, 7));
const Bytes kData = Bytes(8, 0x11);

// Evaluations counts the calls to the format callback, so a test can see how often the fmt body
// was judged.
struct TScanResult {
  TRiffWaveScan Scan;
  std::size_t Consumed = 0;  // bytes read from the source
  int Evaluations = 0;
};

// Every call to the callback returns the same action; the 65535 default limit bounds how far the
// scan may read.
TScanResult Scan(const Bytes& file, std::uint64_t limit = 65535, TRiffFmtAction action = TRiffFmtAction::NoFact) {
  TScanResult r;
  const TRiffRead read = MemoryReader(file, r.Consumed);
  r.Scan = ScanRiffWave(read, limit, [&](const Bytes&) {
    ++r.Evaluations;
    return action;
  });
  return r;
}

// Wraps the chunks in a RIFF chunk whose body starts with the four-byte form type, so lower-case
// or wrong ids can be tested.
Bytes Riff(const Bytes& chunks, const char* riff = "RIFF", const Bytes& wave = kWave) {
  return Chunk(riff, Cat({wave, chunks}));
}

TEST(WaveRiffScan, Compare4IgnoresLetterCase) {
  const auto id = [](const char* s) { return reinterpret_cast<const std::uint8_t*>(s); };
  EXPECT_TRUE(Compare4(id("RIFF"), "RIFF"));
  EXPECT_TRUE(Compare4(id("riff"), "RIFF"));
  EXPECT_TRUE(Compare4(id("FmT "), "fmt "));
  EXPECT_FALSE(Compare4(id("RIFG"), "RIFF"));
  EXPECT_FALSE(Compare4(id("data"), "date"));
}

TEST(WaveRiffScan, FindsTheDataOfWellAndOddlyFormedFiles) {
  struct Case {
    const char* what;
    Bytes file;
    Bytes fmt;
    std::uint64_t dataOffset;
  };
  const Bytes fmt = Chunk("fmt ", kPcmFmt), data = Chunk("data", kData);
  const Bytes list = Chunk("LIST", Cat({Bytes{'I', 'N', 'F', 'O'}, Chunk("INAM", Bytes(5, 'a'))}));
  // Offsets follow the layout: plain is 12 RIFF header + 24 fmt chunk + 8 data header = 44; a
  // 3-byte junk chunk takes 12 bytes with its pad and 11 without, giving 56 and 55.
  const Case cases[] = {
      {"plain", Riff(Cat({fmt, data})), kPcmFmt, 44},
      {"junk before RIFF", Cat({Bytes{'R', 'I', 'x', 0, 0, 'R'}, Riff(Cat({fmt, data}))}), kPcmFmt, 50},
      {"lower-case ids", Riff(Cat({Chunk("FMT ", kPcmFmt), Chunk("DATA", kData)}), "riff", {'w', 'a', 'v', 'e'}),
       kPcmFmt, 44},
      {"odd chunk with its pad byte", Riff(Cat({fmt, Chunk("junk", Bytes(3, 0xEE)), data})), kPcmFmt, 56},
      {"odd chunk without a pad byte", Riff(Cat({fmt, Chunk("junk", Bytes(3, 0xEE), false), data})), kPcmFmt, 55},
      {"LIST chunk", Riff(Cat({fmt, list, data})), kPcmFmt, 44 + list.size()},
      {"chunk before fmt", Riff(Cat({Chunk("bext", Bytes(10, 1)), fmt, data})), kPcmFmt, 62},
      {"odd fmt with its pad byte", Riff(Cat({Chunk("fmt ", Cat({kPcmFmt, Bytes{9}})), data})),
       Cat({kPcmFmt, Bytes{9}}), 46},
      {"extensible fmt", Riff(Cat({Chunk("fmt ", kExtFmt), data})), kExtFmt, 68},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TScanResult r = Scan(c.file);
    ASSERT_TRUE(r.Scan.Found);
    EXPECT_EQ(r.Scan.Fmt, c.fmt);
    EXPECT_EQ(r.Scan.DataOffset, c.dataOffset);
    EXPECT_EQ(r.Consumed, c.dataOffset) << "the source is left at the first data byte";
    EXPECT_EQ(r.Scan.DataSize, kData.size());
    // The data size field is the four bytes just before the first data byte.
    EXPECT_EQ(r.Scan.DataSizeOffset, c.dataOffset - 4);
    EXPECT_FALSE(r.Scan.HasFact);
  }
}

TEST(WaveRiffScan, FailsCleanlyOnWhatItCannotUse) {
  struct Case {
    const char* what;
    Bytes file;
    std::uint64_t limit;
  };
  const Bytes fmt = Chunk("fmt ", kPcmFmt), data = Chunk("data", kData);
  const Bytes good = Riff(Cat({fmt, data}));
  Bytes hugeFmtSize = Riff(Cat({Chunk("fmt ", kPcmFmt), data}));
  // Bytes 16 to 19 are the fmt chunk's size field: after the 12-byte RIFF header and the 4-byte
  // fmt id.
  hugeFmtSize[16] = hugeFmtSize[17] = hugeFmtSize[18] = hugeFmtSize[19] = 0xFF;
  // Cutting at 30 ends inside the fmt body (bytes 20 to 35); cutting at 41 ends inside the data
  // header (bytes 36 to 43).
  const Case cases[] = {
      {"empty", {}, 65535},
      {"no RIFF", Bytes(1000, 'x'), 65535},
      {"no WAVE", Riff(Cat({fmt, data}), "RIFF", {'A', 'V', 'I', ' '}), 65535},
      {"no fmt", Riff(data), 65535},
      {"data before fmt", Riff(Cat({data, fmt})), 65535},
      {"truncated in fmt", Bytes(good.begin(), good.begin() + 30), 65535},
      {"truncated in the data header", Bytes(good.begin(), good.begin() + 41), 65535},
      {"fmt chunk larger than the scan buffer", Riff(Cat({Chunk("fmt ", Cat({kPcmFmt, Bytes(70000, 0)})), data})),
       65535},
      {"fmt size 0xFFFFFFFF", hugeFmtSize, 65535},
      {"data beyond the scan limit", Riff(Cat({fmt, Chunk("LIST", Bytes(65500, 1)), data})), 65535},
      {"data beyond the writer's limit", Riff(Cat({fmt, Chunk("LIST", Bytes(8200, 1)), data})), 8192},
      {"junk past the limit", Cat({Bytes(9000, 'x'), good}), 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TScanResult r = Scan(c.file, c.limit);
    EXPECT_FALSE(r.Scan.Found);
    // Allows one 8-byte chunk header read past the limit; with the limits used here, limit + 8 is
    // always the larger bound.
    EXPECT_LE(r.Consumed, std::max<std::size_t>(c.limit + 8, 40)) << "never reads much past the limit";
  }
}

TEST(WaveRiffScan, AStopFromTheFormatEndsTheScan) {
  const TScanResult r = Scan(Riff(Cat({Chunk("fmt ", kPcmFmt), Chunk("data", kData)})), 65535, TRiffFmtAction::Stop);
  // One evaluation for the single fmt chunk, and Stop leaves nothing found, so the data chunk
  // after it is never reported.
  EXPECT_EQ(r.Evaluations, 1);
  EXPECT_FALSE(r.Scan.Found);
}

TEST(WaveRiffScan, CompressedFormatsNeedAFactChunkBeforeTheData) {
  const Bytes fmt = Chunk("fmt ", FmtBody(0x11, 1, 22050, 512, 4, {2, 0, 0xF9, 3}));
  const Bytes fact = Chunk("fact", LE(12345, 4)), data = Chunk("data", kData);
  {
    const TScanResult r =
        Scan(Riff(Cat({fmt, Chunk("LIST", Bytes(5, 1)), fact, data})), 65535, TRiffFmtAction::NeedFact);
    ASSERT_TRUE(r.Scan.Found);
    EXPECT_TRUE(r.Scan.HasFact);
    EXPECT_EQ(r.Scan.Fact, 12345u);
    // 12 RIFF header + 28 fmt chunk + 14 LIST chunk (5 bytes and a pad) + 8 fact header gives the
    // fact body's offset; the data offset adds the 12-byte fact chunk and the 8-byte data header.
    EXPECT_EQ(r.Scan.FactOffset, 12 + 28 + 14 + 8u);
    EXPECT_EQ(r.Scan.DataOffset, 12 + 28 + 14 + 12 + 8u);
  }
  // With NeedFact, a missing fact chunk or one that comes only after the data both leave the scan
  // unfound.
  EXPECT_FALSE(Scan(Riff(Cat({fmt, data})), 65535, TRiffFmtAction::NeedFact).Scan.Found);
  EXPECT_FALSE(Scan(Riff(Cat({fmt, data, fact})), 65535, TRiffFmtAction::NeedFact).Scan.Found);
  EXPECT_FALSE(Scan(Riff(Cat({fmt, Chunk("fact", Bytes(2, 1)), data})), 65535, TRiffFmtAction::NeedFact).Scan.Found)
      << "a fact body too short for its count is no fact";
}

}  // namespace
