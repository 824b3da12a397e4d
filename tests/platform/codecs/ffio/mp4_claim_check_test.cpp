// What the MP4 claim check lets through to FFmpeg: files that claim more than they can hold,
// or tracks the demuxer cannot tell apart, are refused; the layouts ffmpeg writes pass.
#include "platform/codecs/ffio/Mp4ClaimCheck.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_mp4.h"

namespace {

using velmor_test::Bytes;

const std::filesystem::path kFinds =
    std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests/audio_files/fuzz/regressions/mp4_in_fuzzer";

bool Fits(const std::string& APath) {
  velmor::ffio::FdIO Io(::open(APath.c_str(), O_RDONLY | O_CLOEXEC), 0, true);
  EXPECT_TRUE(Io.Usable()) << APath;
  return velmor::ffio::Mp4ClaimsFit(Io, uint64_t(Io.Size()));
}

bool Fits(const Bytes& AFile) {
  velmor_test::TempDir Dir;
  velmor_test::WriteFile(Dir / "f.mp4", AFile);
  return Fits(Dir / "f.mp4");
}

void Put32(Bytes& AOut, uint32_t AValue) {
  for (int Shift = 24; Shift >= 0; Shift -= 8) AOut.push_back(uint8_t(AValue >> Shift));
}

Bytes Box(const char* AType, const std::vector<Bytes>& ABody) {
  Bytes Body;
  for (const Bytes& Part : ABody) Body.insert(Body.end(), Part.begin(), Part.end());
  Bytes Out;
  Put32(Out, uint32_t(8 + Body.size()));
  Out.insert(Out.end(), AType, AType + 4);
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// Version and flags, then 32-bit fields.
Bytes Full(uint8_t AVersion, uint32_t AFlags, const std::vector<uint32_t>& AFields) {
  Bytes Out;
  Put32(Out, uint32_t(AVersion) << 24 | AFlags);
  for (const uint32_t F : AFields) Put32(Out, F);
  return Out;
}

Bytes Tkhd(uint32_t ATrack, uint8_t AVersion = 0) {
  // Times, then the id; version 1 has 64-bit times.
  return Box("tkhd", {AVersion == 1 ? Full(1, 3, {0, 0, 0, 0, ATrack, 0, 0, 0}) : Full(0, 3, {0, 0, ATrack, 0, 0})});
}

Bytes Trak(uint32_t ATrack) { return Box("trak", {Tkhd(ATrack)}); }

// A fragment of the track whose runs have one-byte samples, claiming Counts.
Bytes Fragment(uint32_t ATrack, const std::vector<uint32_t>& ACounts) {
  std::vector<Bytes> Traf{Box("tfhd", {Full(0, 0x10, {ATrack, 1})})};
  for (const uint32_t Count : ACounts) Traf.push_back(Box("trun", {Full(0, 0, {Count})}));
  return Box("moof", {Box("traf", Traf)});
}

// The parts, then a media data box that makes the file Size bytes long.
Bytes File(const std::vector<Bytes>& AParts, std::size_t ASize) {
  Bytes Out;
  for (const Bytes& Part : AParts) Out.insert(Out.end(), Part.begin(), Part.end());
  EXPECT_GE(ASize, Out.size() + 8);
  const Bytes Data = Box("mdat", {Bytes(ASize - Out.size() - 8, 0)});
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

// ffmpeg's DASH muxer writes its segments into one file beside the manifest.
constexpr const char* kDash =
    "-c:a aac -f dash -single_file 1 -seg_duration 0.2 \"$d/x.mpd\" && mv \"$d/x-stream0.mp4\"";

// A 1-s file of a tone that ffmpeg writes with Options (codec and layout).
std::string Made(const std::string& AName, const std::string& AOptions) {
  return velmor_test::MadeByTool(AName,
                                 "d=$(mktemp -d) && ffmpeg -nostdin -y -loglevel error -f lavfi -i "
                                 "sine=frequency=440:sample_rate=44100:duration=1 " +
                                     AOptions + " {out}; s=$?; rm -rf \"$d\"; exit $s")
      .string();
}

// The file with the 32-bit field Offset bytes after each box type Type set to Value.
Bytes WithField(Bytes AFile, const char* AType, std::size_t AOffset, uint32_t AValue) {
  for (auto At = AFile.begin(); (At = std::search(At, AFile.end(), AType, AType + 4)) != AFile.end(); At += 4)
    for (int K = 0; K < 4; ++K) At[std::ptrdiff_t(AOffset) + K] = uint8_t(AValue >> (24 - 8 * K));
  return AFile;
}

}  // namespace

// Files the fuzzers found and that took gigabytes or up to a minute of CPU in FFmpeg: samples
// of one size in their millions, a thousand runs each within the file, and fragmented files
// with a track that has no header.
TEST(Mp4ClaimCheck, TheFilesThatTookGigabytesOrMinutesAreRefused) {
  for (const char* Name : {"stsz-constant-80000000.m4a", "many-truns-1000-32768.m4a", "trak-without-tkhd-fragments.m4a",
                           "mp4-trun-frag-index-loop-3s.m4a"})
    EXPECT_FALSE(Fits((kFinds / Name).string())) << Name;
}

// The bounds themselves, on files that hold nothing but the claim: the samples of one size of
// a sizes box, and those of all runs of all tracks together, may number a byte each of the
// file and no more, whatever their size (a file cut short holds less than they claim).
TEST(Mp4ClaimCheck, SamplesMayClaimTheWholeFileAndNoMore) {
  constexpr std::size_t kSize = 4000;
  const auto Sizes = [&](uint32_t AEach, uint32_t ACount) {
    return File(
        {Box("moov",
             {Box("trak", {Tkhd(1),
                           Box("mdia", {Box("minf", {Box("stbl", {Box("stsz", {Full(0, 0, {AEach, ACount})})})})})})})},
        kSize);
  };
  EXPECT_TRUE(Fits(Sizes(3000, kSize)));
  EXPECT_FALSE(Fits(Sizes(3000, kSize + 1)));
  EXPECT_TRUE(Fits(Sizes(1, kSize)));
  EXPECT_FALSE(Fits(Sizes(1, kSize + 1)));
  EXPECT_FALSE(Fits(Sizes(2, 0xFFFFFFFF)));
  // Runs: each alone well within the file; the last one makes the total.
  const auto Runs = [&](uint32_t ALast, bool ATwoTracks) {
    const Bytes Moov = Box("moov", {Trak(1), Trak(2)});
    const std::vector<uint32_t> Counts{1000, 1000, ALast};
    return File({Moov, Fragment(1, Counts), Fragment(ATwoTracks ? 2 : 1, Counts)}, kSize);
  };
  EXPECT_TRUE(Fits(Runs(0, false)));
  EXPECT_TRUE(Fits(Runs(0, true)));
  EXPECT_FALSE(Fits(Runs(1, false)));
  EXPECT_FALSE(Fits(Runs(1, true)));
  EXPECT_TRUE(Fits(File({Box("moov", {Trak(1)}), Fragment(1, {1000, 1000, 1000, 1000})}, kSize)));
  EXPECT_FALSE(Fits(File({Box("moov", {Trak(1)}), Fragment(1, {1000, 1000, 1000, 1001})}, kSize)));
}

// A track without a header (so without an id), and fragments that name none of the tracks,
// are refused; fragments of which some name a track pass, and so do headers of version 1.
TEST(Mp4ClaimCheck, TracksWithoutHeadersAndFragmentsOfNoTrackAreRefused) {
  constexpr std::size_t kSize = 2000;
  struct TCase {
    const char* Name;
    Bytes File;
    bool Fits;
  };
  const TCase Cases[] = {
      {"an empty track", File({Box("moov", {Trak(1), Box("trak", {})}), Fragment(1, {10})}, kSize), false},
      {"a track of other boxes", File({Box("moov", {Box("trak", {Box("mdia", {})}), Trak(1)})}, kSize), false},
      {"a track at the top without its header", File({Box("moov", {Trak(1)}), Box("trak", {Box("edts", {})})}, kSize),
       false},
      {"fragments of no track", File({Box("moov", {Trak(1)}), Fragment(2, {10}), Fragment(3, {10})}, kSize), false},
      {"fragments before the index", File({Fragment(1, {10}), Box("moov", {Trak(1)})}, kSize), true},
      {"one fragment of the track", File({Box("moov", {Trak(1)}), Fragment(2, {10}), Fragment(1, {10})}, kSize), true},
      {"a header of version 1", File({Box("moov", {Box("trak", {Tkhd(7, 1)})}), Fragment(7, {10})}, kSize), true},
      {"no fragments", File({Box("moov", {Trak(1), Trak(2)})}, kSize), true},
      {"not MP4", Bytes(kSize, 'x'), true}};
  for (const TCase& Case : Cases) EXPECT_EQ(Fits(Case.File), Case.Fits) << Case.Name;
}

// The layouts ffmpeg's muxers write pass the check, as do the same files with their chunk
// offsets in 64 bits. The same fragmented file with its fragments renamed to a track it lacks
// is refused.
TEST(Mp4ClaimCheck, FfmpegsLayoutsPass) {
  struct TCase {
    const char* Name;
    const char* Options;
  };
  const TCase Cases[] = {
      {"plain.m4a", "-c:a aac"},
      {"faststart.m4a", "-c:a aac -movflags +faststart"},
      {"fragmented.m4a", "-c:a aac -frag_duration 200000 -movflags frag_keyframe+empty_moov"},
      {"fragmented-moof.m4a", "-c:a aac -frag_duration 200000 -movflags frag_keyframe+empty_moov+default_base_moof"},
      {"dash.mp4", kDash},
      {"smooth.ismv", "-c:a aac -f ismv"},
      {"delayed.m4a", "-c:a aac -output_ts_offset 0.3"},
      {"two-tracks.m4a", "-filter_complex asplit[a][b] -map [a] -map [b] -c:a aac"},
      {"two-tracks-fragmented.m4a",
       "-filter_complex asplit[a][b] -map [a] -map [b] -c:a aac -frag_duration 200000 -movflags "
       "frag_keyframe+empty_moov"},
      {"pcm.mov", "-c:a pcm_s16le"},
      {"alaw.mov", "-c:a pcm_alaw"},
      {"ima4.mov", "-c:a adpcm_ima_qt"},
      {"alac.m4a", "-c:a alac"},
      {"3gp.3gp", "-c:a aac -ar 16000"},
  };
  for (const TCase& Case : Cases) {
    const std::string Path = Made(std::string("claims-") + Case.Name, Case.Options);
    ASSERT_NE(Path, "") << Case.Name;
    EXPECT_TRUE(Fits(Path)) << Case.Name;
    const Bytes Data = velmor_test::ReadFile(Path);
    const Bytes Wide = velmor_test::Mp4WithWideOffsets(Data);
    if (Wide != Data) {
      EXPECT_TRUE(Fits(Wide)) << Case.Name << " with 64-bit offsets";
    }
  }
  // Cut in the middle of any of their media data, fragmented files and an index-first one of
  // samples of one size pass too: what they claim lay in the whole file.
  for (const TCase& Case :
       {Cases[2], Cases[3], Cases[8],
        TCase{"fragmented-pcm.mov", "-c:a pcm_s16le -frag_duration 200000 -movflags frag_keyframe+empty_moov"},
        TCase{"faststart-pcm.mov", "-ac 2 -c:a pcm_s16le -movflags +faststart"}}) {
    const std::string Path = Made(std::string("claims-") + Case.Name, Case.Options);
    ASSERT_NE(Path, "") << Case.Name;
    const Bytes Whole = velmor_test::ReadFile(Path);
    int Cuts = 0;
    for (std::size_t At = 0, Size = 0; At + 8 <= Whole.size(); At += Size) {
      Size = std::size_t(Whole[At]) << 24 | std::size_t(Whole[At + 1]) << 16 | std::size_t(Whole[At + 2]) << 8 |
             Whole[At + 3];
      ASSERT_GE(Size, 8u) << Case.Name;
      if (std::memcmp(&Whole[At + 4], "mdat", 4) != 0) continue;
      const std::size_t Cut = At + Size / 2;
      EXPECT_TRUE(Fits(Bytes(Whole.begin(), Whole.begin() + std::ptrdiff_t(Cut)))) << Case.Name << " cut at " << Cut;
      ++Cuts;
    }
    EXPECT_GT(Cuts, 0) << Case.Name;
  }
  const Bytes Fragmented = velmor_test::ReadFile(Made("claims-fragmented.m4a", Cases[2].Options));
  EXPECT_FALSE(Fits(WithField(Fragmented, "tfhd", 8, 9)));
  EXPECT_TRUE(Fits(WithField(WithField(Fragmented, "tfhd", 8, 9), "tkhd", 16, 9)));
}
