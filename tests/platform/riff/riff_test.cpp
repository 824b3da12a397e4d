/*
 * Checks how WAVE files are read, how format records are encoded, and how they are written. Chunk
 * and Riff build RIFF images in memory for ReadWave and ParseFormat. The writer tests follow the
 * order Create, then Append, WriteAt or Flush, then Close, or use Open to continue an existing
 * file. Each writer test then reads the result from disk with Slurp or ReadWaveFile and checks the
 * size fields at their fixed offsets.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "platform/riff/RiffBytes.h"
#include "platform/riff/RiffReader.h"
#include "platform/riff/RiffWriter.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wav.h"

namespace riff {
namespace {

using velmor_test::Bytes;
using velmor_test::Cat;
using velmor_test::LE;

// A chunk of `body` (with a pad byte after an odd one) whose size field says `declared`.
void Chunk(Bytes& out, const char* id, const Bytes& body, std::uint32_t declared = 0xFFFFFFFF) {
  // 0xFFFFFFFF is the "not given" mark, so a test cannot declare exactly that size.
  const std::uint32_t size = declared != 0xFFFFFFFF ? declared : static_cast<std::uint32_t>(body.size());
  // The pad byte follows the body's real size, not the declared one. For example, body "abc" gives
  // 4 + 4 + 3 + 1 = 12 bytes.
  out = Cat({out, Bytes(id, id + 4), LE(size, 4), body, body.size() & 1 ? Bytes{0} : Bytes{}});
}
// The RIFF size counts the four "WAVE" bytes plus every chunk, so Riff({}) is 12 bytes whose size
// field reads 4.
Bytes Riff(const Bytes& chunks) {
  return Cat({Bytes{'R', 'I', 'F', 'F'}, LE(static_cast<std::uint32_t>(4 + chunks.size()), 4),
              Bytes{'W', 'A', 'V', 'E'}, chunks});
}

// The process id in the name keeps test runs on the same machine from sharing a file.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("velmor-riff-" + name + "-" + std::to_string(::getpid()) + ".wav"))
      .string();
}
Bytes Slurp(const std::string& path) { return velmor_test::ReadFile(path); }

TEST(RiffFormat, RecordsOfEachSizeRoundTrip) {
  // blockAlign is 2 channels × 2 bytes = 4, and bytesPerSecond is 44100 × 4 = 176400.
  const WaveFormat stereo = PcmFormat(44100, 16, 2);
  EXPECT_FALSE(stereo.Extensible());
  EXPECT_EQ(stereo.blockAlign, 4);
  EXPECT_EQ(stereo.bytesPerSecond, 176400u);
  // Six channels with the extra arguments give an extensible format whose SampleTag still reports
  // PCM.
  const WaveFormat wide = PcmFormat(48000, 24, 6, 20, 0x3F);
  EXPECT_TRUE(wide.Extensible());
  EXPECT_EQ(wide.SampleTag(), kFormatPcm);
  struct Case {
    WaveFormat format;
    std::size_t size;
  } cases[] = {{stereo, 16}, {stereo, 18}, {wide, 40}};
  for (const Case& c : cases) {
    const Bytes record = EncodeFormat(c.format, c.size);
    ASSERT_EQ(record.size(), c.size);
    EXPECT_EQ(ParseFormat(record), c.format) << c.size;
  }
  // Without a size, plain formats are written at 18 bytes and extensible ones at 40.
  EXPECT_EQ(EncodeFormat(stereo).size(), 18u);
  EXPECT_EQ(EncodeFormat(wide).size(), 40u);
  // An extensible format does not fit in 18 bytes, and a plain one is not written at 40.
  EXPECT_THROW(EncodeFormat(wide, 18), RiffError);
  EXPECT_THROW(EncodeFormat(stereo, 40), RiffError);
}

TEST(RiffFormat, ShortOrOddRecordsAreRefused) {
  Bytes record = EncodeFormat(PcmFormat(48000, 24, 6));
  // 39 of the 40 bytes are not enough.
  EXPECT_THROW(ParseFormat(std::span(record).first(39)), RiffError);
  record[16] = 21;  // an extra size too small for the extensible fields
  EXPECT_THROW(ParseFormat(record), RiffError);
  EXPECT_THROW(ParseFormat(Bytes(15)), RiffError);
  // An extensible record with another GUID tail has no sample tag we know.
  record[16] = 22;
  record[39] ^= 1;
  EXPECT_EQ(ParseFormat(record).SampleTag(), 0);
  // A float sub-format.
  WaveFormat f = PcmFormat(48000, 32, 2);
  // A float sub-format GUID survives encoding and is reported as kFormatFloat.
  f.subFormat = SubFormatFor(kFormatFloat);
  EXPECT_EQ(ParseFormat(EncodeFormat(f)).SampleTag(), kFormatFloat);
}

TEST(RiffReader, FindsFormatAndDataPastOtherChunksAndPads) {
  const Bytes fmt = EncodeFormat(PcmFormat(8000, 8, 1), 16);
  Bytes chunks;
  Chunk(chunks, "LIST", {'a', 'b', 'c'});  // odd: a pad byte follows
  Chunk(chunks, "fmt ", fmt);
  Chunk(chunks, "junk", Bytes(5, 0xEE));
  Chunk(chunks, "data", {1, 2, 3, 4, 5});
  Chunk(chunks, "tail", {9});
  const Bytes file = Riff(chunks);
  const WaveLayout layout = ReadWave(file);
  EXPECT_EQ(layout.format.sampleRate, 8000u);
  EXPECT_EQ(layout.formatRecord, fmt);
  // Every chunk is recorded, including LIST, junk and tail; the scan goes on past data.
  ASSERT_EQ(layout.chunks.size(), 5u);
  // Offsets point at the body, not the header: 12 (RIFF) + 12 (LIST 8 + 3 + pad) + 8 (fmt header)
  // = 32.
  EXPECT_EQ(layout.chunks[1].offset, 12u + 12u + 8u);
  // After the 24-byte fmt chunk, the 14-byte junk chunk (8 + 5 + pad) and the 8-byte data header,
  // the data starts at 70.
  EXPECT_EQ(layout.dataOffset, 12u + 12u + 24u + 14u + 8u);
  EXPECT_EQ(layout.dataLength, 5u);
  EXPECT_EQ(file[layout.dataOffset], 1);
  ASSERT_NE(layout.Find("tail"), nullptr);
  // size is the declared size, so the pad byte after "tail" is not counted.
  EXPECT_EQ(layout.Find("tail")->size, 1u);
  EXPECT_EQ(layout.Find("none"), nullptr);
}

TEST(RiffReader, ACutDataChunkKeepsWhatTheFileHas) {
  Bytes chunks;
  Chunk(chunks, "fmt ", EncodeFormat(PcmFormat(8000, 16, 1)));
  // Declared as 1000 bytes or as an unfinished recording's 0xFFFFFFFE, 6 present.
  for (std::uint32_t declared : {1000u, 0xFFFFFFFEu}) {
    Bytes c = chunks;
    // Six bytes are even, so no pad is added and the file ends exactly at the data.
    Chunk(c, "data", Bytes(6, 7), declared);
    const WaveLayout layout = ReadWave(Riff(c));
    EXPECT_EQ(layout.dataLength, 6u) << declared;
    // size keeps the declared value while length is clipped to the bytes present.
    EXPECT_EQ(layout.chunks.back().size, declared);
    EXPECT_EQ(layout.chunks.back().length, 6u);
  }
}

TEST(RiffReader, BadFilesThrowWithoutReadingPastTheEnd) {
  const Bytes fmt = EncodeFormat(PcmFormat(8000, 16, 1));
  Bytes cutFormat;
  // Unlike data, a format chunk that claims 200 bytes but has 18 is an error.
  Chunk(cutFormat, "fmt ", fmt, 200);
  Bytes shortFormat;
  // 14 bytes are below the 16-byte minimum of a format record.
  Chunk(shortFormat, "fmt ", Bytes(fmt.begin(), fmt.begin() + 14));
  Bytes noData;
  Chunk(noData, "fmt ", fmt);
  Bytes noFormat;
  Chunk(noFormat, "data", {1, 2});
  Bytes hugeSkip;  // a chunk that claims more than the file: the scan stops there
  Chunk(hugeSkip, "fmt ", fmt);
  // 0xFFFFFFF0 runs past the end, so the data chunk after it is never reached.
  Chunk(hugeSkip, "LIST", {1, 2}, 0xFFFFFFF0u);
  Chunk(hugeSkip, "data", {1, 2});
  Bytes extensibleShort;
  Bytes ext = EncodeFormat(PcmFormat(48000, 24, 6));
  // An extensible record cut to 30 bytes.
  ext.resize(30);
  Chunk(extensibleShort, "fmt ", ext);
  Chunk(extensibleShort, "data", {1, 2});
  const Bytes notWave = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '};
  // The cases include empty input and 11 bytes, which is less than the 12-byte RIFF header.
  const Bytes cases[] = {{},
                         Bytes(11, 0),
                         notWave,
                         Riff({}),
                         Riff(cutFormat),
                         Riff(shortFormat),
                         Riff(noData),
                         Riff(noFormat),
                         Riff(hugeSkip),
                         Riff(extensibleShort)};
  int i = 0;
  for (const Bytes& c : cases) EXPECT_THROW(ReadWave(c), RiffError) << i++;
  // A file that cannot be opened is reported with the same exception type.
  EXPECT_THROW(ReadWaveFile("/nonexistent/velmor.wav"), RiffError);
}

TEST(RiffWriter, WritesTheRecordAsGivenAndPatchesSizesOnClose) {
  const std::string path = TempPath("writer");
  struct Case {
    WaveFormat format;
    std::size_t record;
    std::size_t bytes;
  } cases[] = {{PcmFormat(8000, 8, 1), 18, 5}, {PcmFormat(44100, 16, 2), 16, 8}, {PcmFormat(48000, 24, 6), 40, 36}};
  for (const Case& c : cases) {
    const Bytes record = EncodeFormat(c.format, c.record);
    Bytes samples(c.bytes);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i + 1);
    {
      WaveWriter w;
      ASSERT_TRUE(w.Create(path, record));
      // 12 (RIFF) + 8 (fmt header) + record + 8 (data header); for the 18-byte record this is 46.
      EXPECT_EQ(w.DataOffset(), 12u + 8u + c.record + 8u);
      ASSERT_TRUE(w.Append(samples.data(), 3));
      ASSERT_TRUE(w.Flush());
      // Valid while it grows.
      EXPECT_EQ(ReadWaveFile(path).dataLength, 3u);
      ASSERT_TRUE(w.Append(samples.data() + 3, samples.size() - 3));
      ASSERT_TRUE(w.Close());
    }
    const Bytes file = Slurp(path);
    const std::size_t header = 12 + 8 + c.record + 8;
    // With an odd byte count the pad is in the file: 46 + 5 + 1 = 52.
    ASSERT_EQ(file.size(), header + c.bytes + (c.bytes & 1)) << c.record;
    // The RIFF size is the file size minus its 8-byte header, with the pad included.
    EXPECT_EQ(GetU32(&file[4]), file.size() - 8);
    EXPECT_EQ(GetU32(&file[16]), c.record);
    EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 20 + static_cast<long>(c.record)), record);
    // The data size field sits just before the samples and leaves the pad out.
    EXPECT_EQ(GetU32(&file[header - 4]), c.bytes);
    const WaveLayout layout = ReadWave(file);
    EXPECT_EQ(layout.format, c.format);
    EXPECT_EQ(Bytes(file.begin() + static_cast<long>(layout.dataOffset),
                    file.begin() + static_cast<long>(layout.dataOffset + layout.dataLength)),
              samples);
  }
  std::filesystem::remove(path);
}

TEST(RiffWriter, WritesAtAFramePositionAndRefusesWhatWouldWrapTheSizes) {
  const std::string path = TempPath("at");
  WaveWriter w;
  ASSERT_TRUE(w.Create(path, PcmFormat(8000, 16, 1)));
  const Bytes a(8, 1), b(4, 2);
  ASSERT_TRUE(w.Append(a.data(), a.size()));
  // Writing 4 bytes at 6 over 8 existing bytes leaves 10.
  ASSERT_TRUE(w.WriteAt(6, b.data(), b.size()));  // overwrites two bytes, adds two
  EXPECT_EQ(w.DataBytes(), 10u);
  // Offset 11 is past the 10 bytes present; offset 10 would only append.
  EXPECT_FALSE(w.WriteAt(11, b.data(), b.size()));  // past the end: a hole is refused
  const std::uint64_t max = WaveWriter::MaxDataBytes(w.DataOffset());
  // With the 18-byte default record, DataOffset is 46, so max = 4294967295 − 38 − 1 = 4294967256.
  EXPECT_EQ(max, 0xFFFFFFFFull - (w.DataOffset() - 8) - 1);  // even, so a pad byte still fits
  // 10 + max is over the limit, so the call fails and DataBytes stays at 10.
  EXPECT_FALSE(w.WriteAt(10, b.data(), max));                // the sizes would wrap: nothing written
  EXPECT_EQ(w.DataBytes(), 10u);
  ASSERT_TRUE(w.Close());
  const Bytes file = Slurp(path);
  const WaveLayout layout = ReadWave(file);
  EXPECT_EQ(layout.dataLength, 10u);
  // 10 bytes are even, so the file ends with the last data byte.
  EXPECT_EQ(Bytes(file.begin() + static_cast<long>(layout.dataOffset), file.end()),
            (Bytes{1, 1, 1, 1, 1, 1, 2, 2, 2, 2}));
  // After Close, the writer refuses further appends.
  EXPECT_FALSE(w.Append(a.data(), 1));  // closed
  EXPECT_FALSE(w.Create("/nonexistent/dir/x.wav", PcmFormat(8000, 16, 1)));
  // A 15-byte record is below the 16-byte minimum.
  EXPECT_FALSE(w.Create(path, Bytes(15)));
  std::filesystem::remove(path);
}

TEST(RiffWriter, ContinuesAFileWhoseDataIsLastAndRefusesOneWithChunksAfterIt) {
  const std::string path = TempPath("open");
  const Bytes record = EncodeFormat(PcmFormat(8000, 8, 1), 18);
  Bytes chunks;
  Chunk(chunks, "fmt ", record);
  Chunk(chunks, "data", Bytes{1, 2, 3});
  velmor_test::WriteFile(path, Riff(chunks));
  {
    WaveWriter w;
    WaveLayout layout;
    // Open also hands back the layout it read.
    ASSERT_TRUE(w.Open(path, &layout));
    EXPECT_EQ(layout.formatRecord, record);
    EXPECT_EQ(w.DataBytes(), 3u);
    // Three existing bytes leave a pad byte at the end; the append starts at its position.
    ASSERT_TRUE(w.Append(Bytes{4, 5}.data(), 2));  // over the pad byte
    ASSERT_TRUE(w.Close());
  }
  const Bytes file = Slurp(path);
  EXPECT_EQ(GetU32(&file[4]), file.size() - 8);
  EXPECT_EQ(ReadWave(file).dataLength, 5u);
  // Five bytes are odd again, so a new zero pad ends the file.
  EXPECT_EQ(Bytes(file.end() - 6, file.end()), (Bytes{1, 2, 3, 4, 5, 0}));

  // A chunk after data makes the file one that cannot be continued.
  Chunk(chunks, "LIST", Bytes{'I', 'N', 'F', 'O'});
  velmor_test::WriteFile(path, Riff(chunks));
  WaveWriter w;
  EXPECT_FALSE(w.Open(path));
  // A refused Open leaves the file as it was.
  EXPECT_EQ(Slurp(path), Riff(chunks));
  velmor_test::WriteFile(path, Bytes{'n', 'o'});
  EXPECT_FALSE(w.Open(path));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace riff
