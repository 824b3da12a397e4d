// libmp4ff.so through its C interface on files made by ffmpeg.
#include "platform/codecs/mp4ff/mp4ff.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/codecs/ffio/BoundedOpen.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/test_memory.h"
#include "tests/support/test_mp4_shapes.h"

namespace {

// A file read through the callbacks.
class TFile {
 public:
  explicit TFile(const std::string& Path) : FFile(std::fopen(Path.c_str(), "rb")) {}
  ~TFile() {
    if (FFile) std::fclose(FFile);
  }
  mp4ff_callback_t Callbacks() {
    mp4ff_callback_t C{};
    C.read = [](void* U, void* B, uint32_t L) { return uint32_t(std::fread(B, 1, L, static_cast<TFile*>(U)->FFile)); };
    C.seek = [](void* U, uint64_t P) {
      return std::fseek(static_cast<TFile*>(U)->FFile, long(P), SEEK_SET) == 0 ? uint32_t(P) : 0u;
    };
    C.user_data = this;
    return C;
  }

 private:
  FILE* FFile;
};

std::string Make(const std::string& Name, const std::string& Options) {
  const std::string Path =
      (std::filesystem::temp_directory_path() / ("velmor-mp4ff-" + std::to_string(getpid()) + Name)).string();
  const std::string Command = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 " +
                              Options + " '" + Path + "' >/dev/null 2>&1";
  return std::system(Command.c_str()) == 0 ? Path : "";
}

}  // namespace

TEST(Mp4ff, IndexAndMetadataOfAnM4a) {
  const std::string Path = Make("a.m4a", "-c:a aac -metadata title=T -metadata track=2/5");
  ASSERT_NE(Path, "");
  TFile File(Path);
  mp4ff_callback_t C = File.Callbacks();
  mp4ff_t* F = mp4ff_open_read(&C);
  ASSERT_NE(F, nullptr);
  ASSERT_EQ(mp4ff_total_tracks(F), 1);
  EXPECT_EQ(mp4ff_get_track_type(F, 0), TRACK_AUDIO);
  unsigned char* Config = nullptr;
  unsigned int Size = 0;
  ASSERT_EQ(mp4ff_get_decoder_config(F, 0, &Config, &Size), 0);
  ASSERT_GE(Size, 2u);  // AudioSpecificConfig of AAC LC
  EXPECT_EQ(Config[0] >> 3, 2);
  mp4ff_free_decoder_config(Config);
  EXPECT_EQ(mp4ff_get_sample_rate(F, 0), 44100u);
  EXPECT_EQ(mp4ff_get_channel_count(F, 0), 1u);
  EXPECT_EQ(mp4ff_time_scale(F, 0), 44100);
  const int32_t Units = mp4ff_num_samples(F, 0);
  ASSERT_GT(Units, 40);
  int64_t Sum = 0;
  for (int32_t I = 0; I < Units; ++I) Sum += mp4ff_get_sample_duration(F, 0, I);
  EXPECT_EQ(Sum, 44100 + 1024);  // the encoder's delay is part of the stored units
  EXPECT_EQ(mp4ff_get_sample_duration(F, 0, Units), -1);
  unsigned char* Data = nullptr;
  unsigned int Bytes = 0;
  ASSERT_EQ(mp4ff_read_sample(F, 0, 1, &Data, &Bytes), 1);
  EXPECT_GT(Bytes, 0u);
  mp4ff_free(Data);
  EXPECT_EQ(mp4ff_read_sample(F, 0, Units, &Data, &Bytes), 0);
  EXPECT_EQ(mp4ff_read_sample(F, 1, 0, &Data, &Bytes), 0);
  char* Text = nullptr;
  ASSERT_EQ(mp4ff_meta_get_title(F, &Text), 1);
  EXPECT_STREQ(Text, "T");
  mp4ff_free(Text);
  ASSERT_EQ(mp4ff_meta_get_track(F, &Text), 1);
  EXPECT_STREQ(Text, "2");
  mp4ff_free(Text);
  EXPECT_EQ(mp4ff_meta_get_artist(F, &Text), 0);
  mp4ff_close(F);
  std::filesystem::remove(Path);
}

TEST(Mp4ff, OtherCodecsHaveNoDecoderConfigAndNonMp4IsRefused) {
  const std::string Path = Make("b.m4a", "-c:a alac");
  ASSERT_NE(Path, "");
  {
    TFile File(Path);
    mp4ff_callback_t C = File.Callbacks();
    mp4ff_t* F = mp4ff_open_read(&C);
    ASSERT_NE(F, nullptr);
    unsigned char* Config = nullptr;
    unsigned int Size = 0;
    EXPECT_EQ(mp4ff_get_decoder_config(F, 0, &Config, &Size), 1);
    EXPECT_EQ(Config, nullptr);
    mp4ff_close(F);
  }
  std::filesystem::remove(Path);
  const std::string Wav = Make("c.wav", "");
  ASSERT_NE(Wav, "");
  TFile File(Wav);
  mp4ff_callback_t C = File.Callbacks();
  EXPECT_EQ(mp4ff_open_read(&C), nullptr);
  EXPECT_EQ(mp4ff_open_read(nullptr), nullptr);
  std::filesystem::remove(Wav);
}

// Files whose index holds units without a time: the durations cannot be told, so the file is
// refused before anything is subtracted.
TEST(Mp4ff, AnIndexWithoutTimesIsRefused) {
  for (const char* Name :
       {"mp4-no-timestamp-a.m4a", "mp4-no-timestamp-b.m4a", "mp4-no-timestamp-c.m4a", "mp4-no-timestamp-d.m4a"}) {
    TFile File(
        (std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests/audio_files/fuzz/regressions/mp4_in_fuzzer" / Name)
            .string());
    mp4ff_callback_t C = File.Callbacks();
    mp4ff_t* F = mp4ff_open_read(&C);
    EXPECT_EQ(F, nullptr) << Name;
    if (F) mp4ff_close(F);
  }
}

// Fragments whose runs claim millions of samples in a few hundred bytes: as found (its default
// size from the fragment's header), with per-sample entries beyond the box, with the track's
// default size, with none, the first fragment of an ffmpeg file cut after a run claiming
// millions, and a thousand runs each within the file that together claim 32 million; and 80
// million samples of one byte in a sizes box. Each is refused before the demuxer indexes the
// claim, in little memory.
TEST(Mp4ff, RunsClaimingMoreSamplesThanTheFileHoldsAreRefused) {
  for (const char* Name :
       {"mp4-fragment-run-claims-millions.m4a", "mp4-fragment-run-claims-millions-sizes.m4a",
        "mp4-fragment-run-claims-millions-trex.m4a", "mp4-fragment-run-claims-millions-unsized.m4a",
        "mp4-fragment-run-claims-millions-moof.m4a", "many-truns-1000-32768.m4a", "stsz-constant-80000000.m4a"}) {
    const std::string Path =
        (std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests/audio_files/fuzz/regressions/mp4_in_fuzzer" / Name)
            .string();
    const long Growth = velmor_test::PeakGrowthKiB("VmHWM:", [&] {
      TFile File(Path);
      mp4ff_callback_t C = File.Callbacks();
      if (mp4ff_t* F = mp4ff_open_read(&C)) {
        mp4ff_close(F);
        _exit(3);
      }
    });
    EXPECT_GE(Growth, 0) << Name << ": the open was not refused";
    EXPECT_LT(Growth, 20 * 1024) << Name;
  }
}

// The index tables of an ordinary file, each with its count claiming 268 million entries that
// its box does not hold, are refused before a table is sized by the claim. A sizes box claiming
// as many samples of one size, and an edit list claiming as many edits, which the demuxer bounds
// itself (by the time table; by the box), open with what the file holds and take no room for
// the claim either.
TEST(Mp4ff, IndexTablesClaimingMoreEntriesThanTheirBoxesHoldAreRefused) {
  const std::string Path = Make("i.m4a", "-c:a aac");
  ASSERT_NE(Path, "");
  const velmor_test::Bytes Bytes = velmor_test::ReadFile(Path);
  std::filesystem::remove(Path);
  struct TCase {
    const char* Box;
    const char* Renamed;  // the box's new type, or null
    std::size_t CountAt;  // after the box's type
    bool SameSize;        // the sizes box: one size for every sample
    bool Refused;
  };
  for (const TCase& Case : {TCase{"stts", nullptr, 8, false, true}, TCase{"stsc", nullptr, 8, false, true},
                            TCase{"stsz", nullptr, 12, false, true}, TCase{"stco", nullptr, 8, false, true},
                            TCase{"stco", "co64", 8, false, true}, TCase{"stsz", nullptr, 12, true, false},
                            TCase{"elst", nullptr, 8, false, false}}) {
    const std::string Name = std::string(Case.Renamed ? Case.Renamed : Case.Box) + (Case.SameSize ? " of one size" : "");
    velmor_test::Bytes Claim = Bytes;
    const auto Type = std::search(Claim.begin(), Claim.end(), Case.Box, Case.Box + 4);
    ASSERT_NE(Type, Claim.end()) << Name;
    const auto Put = [&](std::size_t At, uint32_t V) {
      for (int K = 0; K < 4; ++K) Type[std::ptrdiff_t(At) + K] = uint8_t(V >> (24 - 8 * K));
    };
    if (Case.Renamed) std::copy(Case.Renamed, Case.Renamed + 4, Type);
    Put(Case.CountAt, 0x0FFFFFFF);
    if (Case.SameSize) Put(8, 300);
    const std::string Claimed = Path + ".claim";
    velmor_test::WriteFile(Claimed, Claim);
    // Resident and reserved: a table sized by the claim is reserved whole, touched only where
    // entries are read.
    for (const char* Field : {"VmHWM:", "VmPeak:"}) {
      const long Growth = velmor_test::PeakGrowthKiB(Field, [&] {
        TFile File(Claimed);
        mp4ff_callback_t C = File.Callbacks();
        mp4ff_t* F = mp4ff_open_read(&C);
        const bool Fits = !F || size_t(mp4ff_num_samples(F, 0)) <= Claim.size();
        if (F) mp4ff_close(F);
        if (!Fits || (F != nullptr) == Case.Refused) _exit(3);
      });
      EXPECT_GE(Growth, 0) << Name << (Case.Refused ? ": the open was not refused" : ": not opened as it stands");
      EXPECT_LT(Growth, 50 * 1024) << Name << " " << Field;
    }
    std::filesystem::remove(Claimed);
  }
}

// Fragmented files made by ffmpeg, with and without the fragment as the base of its data
// offsets, keep every unit of every fragment.
TEST(Mp4ff, FragmentedFilesKeepEveryUnit) {
  const std::string Plain = Make("p.m4a", "-c:a aac");
  ASSERT_NE(Plain, "");
  const auto Units = [](const std::string& Path) {
    TFile File(Path);
    mp4ff_callback_t C = File.Callbacks();
    mp4ff_t* F = mp4ff_open_read(&C);
    if (!F) return -1;
    const int32_t N = mp4ff_num_samples(F, 0);
    unsigned char* Data = nullptr;
    unsigned int Bytes = 0;
    const bool LastReads = mp4ff_read_sample(F, 0, N - 1, &Data, &Bytes) == 1 && Bytes > 0;
    mp4ff_free(Data);
    mp4ff_close(F);
    return LastReads ? N : -2;
  };
  const int32_t Want = Units(Plain);
  ASSERT_GT(Want, 40);
  for (const char* Flags : {"frag_keyframe+empty_moov", "frag_keyframe+empty_moov+default_base_moof"}) {
    const std::string Path = Make(std::string("f-") + Flags + ".m4a",
                                  std::string("-c:a aac -frag_duration 200000 -movflags ") + Flags);
    ASSERT_NE(Path, "") << Flags;
    EXPECT_EQ(Units(Path), Want) << Flags;
    std::filesystem::remove(Path);
  }
  std::filesystem::remove(Plain);
}

namespace {

// True when the file opened through the callbacks.
bool Opens(const std::string& Path) {
  TFile File(Path);
  mp4ff_callback_t C = File.Callbacks();
  mp4ff_t* F = mp4ff_open_read(&C);
  if (F) mp4ff_close(F);
  return F != nullptr;
}

}  // namespace

// No file takes more than 100 MB beyond its own size to open, in this process or in the helper
// that opens it first: the fuzzers' finds that took gigabytes or seconds (movies inside boxes
// the demuxer enters anyway, sample encryption, runs cut by their fragment, metadata keys) and
// files at and past what their size would let them claim (also summed over 64 tracks). Each
// opens within the bound or is refused.
TEST(Mp4ff, NoFileTakesMoreThanItsSizeAnd100MBToOpen) {
  const velmor_test::Bytes Aac = velmor_test::SmallAacM4a();
  ASSERT_FALSE(Aac.empty());
  velmor_test::TempDir Dir;
  velmor_test::WriteFile(Dir / "plain.m4a", Aac);
  const velmor_test::TPeaks Plain = velmor_test::PeaksKiB([&] {
    if (!Opens(Dir / "plain.m4a")) _exit(3);
  });
  ASSERT_GE(Plain.Own, 0) << "an ordinary file does not open";
  ASSERT_GT(Plain.Helpers, 0) << "no helper opened it";
  std::vector<std::pair<std::string, std::string>> Files;
  const std::filesystem::path Finds =
      std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests/audio_files/fuzz/regressions/mp4_in_fuzzer";
  for (const std::string& Name : velmor_test::Mp4CostlyFinds()) Files.emplace_back(Name, (Finds / Name).string());
  for (const velmor_test::TMp4Shape& Shape : velmor_test::Mp4ClaimShapes(Aac)) {
    const std::string Path = Dir / (std::to_string(Files.size()) + ".m4a");
    velmor_test::WriteFile(Path, Shape.File);
    Files.emplace_back(Shape.Name, Path);
  }
  for (const auto& File : Files) {
    const std::string& Name = File.first;
    const std::string& Path = File.second;
    const long Bound = 100 * 1024 + long(std::filesystem::file_size(Path) / 1024);
    const velmor_test::TPeaks Peaks = velmor_test::PeaksKiB([&] { Opens(Path); });
    ASSERT_GE(Peaks.Own, 0) << Name;
    EXPECT_LT(Peaks.Own, Bound) << Name;
    // A sanitizer's allocator keeps freed blocks resident: the helper's count is what bounds it.
    if (!velmor_test::kSanitizerAllocator) {
      EXPECT_LT(Peaks.Helpers - Plain.Helpers, Bound) << Name << " (helper)";
    }
  }
}

namespace {

// The units of the first track read through the callbacks, from each fraction of them on to the
// last; -1 when the file does not open.
int UnitsRead(const std::string& Path, std::initializer_list<double> Fractions) {
  TFile File(Path);
  mp4ff_callback_t C = File.Callbacks();
  mp4ff_t* F = mp4ff_open_read(&C);
  if (!F) return -1;
  const int32_t N = mp4ff_num_samples(F, 0);
  int Read = 0;
  for (const double From : Fractions)
    for (int32_t S = int32_t(From * N); S < N; ++S) {
      unsigned char* Data = nullptr;
      unsigned int Bytes = 0;
      if (mp4ff_read_sample(F, 0, S, &Data, &Bytes) == 1) ++Read;
      mp4ff_free(Data);
    }
  mp4ff_close(F);
  return Read;
}

}  // namespace

// A last unit whose size in the index claims half a gigabyte (what the demuxer can hold), or more than is left of the file, is not
// made room for: its read fails, and reading every unit reserves no more than an ordinary file.
TEST(Mp4ff, AUnitClaimingMoreThanTheFileHoldsIsNotMadeRoomFor) {
  const velmor_test::Bytes Aac = velmor_test::SmallAacM4a();
  ASSERT_FALSE(Aac.empty());
  velmor_test::TempDir Dir;
  const auto ReadsAll = [](const std::string& Path) { return UnitsRead(Path, {0}); };
  velmor_test::WriteFile(Dir / "plain.m4a", Aac);
  const int All = ReadsAll(Dir / "plain.m4a");
  ASSERT_GT(All, 20);
  for (const uint32_t Claim : {uint32_t(0x1FFFFFF0), uint32_t(Aac.size())}) {
    const std::string Path = Dir / ("claim-" + std::to_string(Claim) + ".m4a");
    velmor_test::WriteFile(Path, velmor_test::Mp4WithUnitSize(Aac, size_t(All - 1), Claim));
    EXPECT_EQ(ReadsAll(Path), All - 1) << Claim;
    const long Growth = velmor_test::PeakGrowthKiB("VmPeak:", [&] {
      if (ReadsAll(Path) != All - 1) _exit(3);
    });
    ASSERT_GE(Growth, 0) << Claim;
    EXPECT_LT(Growth, 100 * 1024) << Claim;
  }
}

// Fragmented files indexed by a sizes index of their fragments, with a later fragment's run
// claiming tens of millions of samples, and every file of the bound on opening: opening them and
// reading every unit, then from the middle and near the end, takes no more than 100 MB beyond
// the file's size and what a small file's reading takes. The files as ffmpeg made them read
// whole.
TEST(Mp4ff, NoFileTakesMoreThanItsSizeAnd100MBToPlay) {
  std::vector<velmor_test::TMp4Shape> Made;
  std::vector<velmor_test::TMp4Shape> Cases = velmor_test::Mp4LazyFragmentShapes(&Made);
  ASSERT_FALSE(Cases.empty()) << "ffmpeg could not make the files";
  const std::filesystem::path Finds =
      std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests/audio_files/fuzz/regressions/mp4_in_fuzzer";
  for (const std::string& Name : velmor_test::Mp4CostlyFinds()) Cases.push_back({Name, velmor_test::ReadFile(Finds / Name)});
  for (velmor_test::TMp4Shape& Shape : velmor_test::Mp4ClaimShapes(velmor_test::SmallAacM4a()))
    Cases.push_back(std::move(Shape));
  velmor_test::TempDir Dir;
  // All units, then from the middle, then the last twentieth.
  const auto Plays = [](const std::string& Path) { return UnitsRead(Path, {0, 0.5, 0.95}); };
  for (const velmor_test::TMp4Shape& Plain : Made) {
    velmor_test::WriteFile(Dir / "plain.m4a", Plain.File);
    EXPECT_GT(Plays(Dir / "plain.m4a"), 20) << Plain.Name;
  }
  velmor_test::WriteFile(Dir / "plain.m4a", Made[0].File);
  const velmor_test::TPeaks Small = velmor_test::PeaksKiB([&] {
    if (Plays(Dir / "plain.m4a") <= 0) _exit(3);
  });
  ASSERT_GE(Small.Own, 0);
  for (const velmor_test::TMp4Shape& Case : Cases) {
    const std::string Path = Dir / "claiming.m4a";
    velmor_test::WriteFile(Path, Case.File);
    const velmor_test::TPeaks Peaks = velmor_test::PeaksKiB([&] { Plays(Path); });
    ASSERT_GE(Peaks.Own, 0) << Case.Name;
    EXPECT_LT(Peaks.Own, Small.Own + 100 * 1024 + long(Case.File.size() / 1024)) << Case.Name;
  }
}

// The helper's answer is input: a track whose decoder configuration it gives as empty has none.
TEST(Mp4ff, AnEmptyDecoderConfigurationIsNone) {
  const std::string Path = Make("empty-config.m4a", "-c:a aac");
  ASSERT_NE(Path, "");
  mp4ff_t* F = nullptr;
  {
    const velmor_test::TEnv Answer("PROBE_STANDIN_ANSWER", "empty-config");
    velmor::ffio::SetProbeProgram(VELMOR_PROBE_STANDIN);
    TFile File(Path);
    mp4ff_callback_t C = File.Callbacks();
    F = mp4ff_open_read(&C);
    velmor::ffio::SetProbeProgram("");
  }
  ASSERT_NE(F, nullptr);
  ASSERT_EQ(mp4ff_total_tracks(F), 1);
  unsigned char* Config = nullptr;
  unsigned int Size = 7;
  EXPECT_EQ(mp4ff_get_decoder_config(F, 0, &Config, &Size), 1);
  EXPECT_EQ(Config, nullptr);
  EXPECT_EQ(Size, 0u);
  mp4ff_close(F);
  std::remove(Path.c_str());
}
