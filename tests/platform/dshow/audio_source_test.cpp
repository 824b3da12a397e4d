// The sources the media graph opens a file with, on files that claim more than they hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/dshow/DSAudioSource.h"
#include "platform/riff/RiffBytes.h"
#include "platform/riff/RiffReader.h"
#include "tests/support/test_files.h"
#include "tests/support/test_memory.h"
#include "tests/support/test_mp4.h"
#include "tests/support/test_mp4_shapes.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

using namespace dshow;

namespace {

using TBytes = velmor_test::Bytes;

const std::filesystem::path kFinds =
    std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests/platform/dshow/fuzz/regressions/audio_source_fuzzer";
const std::filesystem::path kMp4Finds =
    std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests/audio_files/fuzz/regressions/mp4_in_fuzzer";

// What opening the file adds to the peak of the memory field (resident unless named), in KiB;
// -1 when it was not refused.
long RefusalGrowthKiB(const std::string& APath, const char* AField = "VmHWM:") {
  return velmor_test::PeakGrowthKiB(AField, [&] {
    std::unique_ptr<AudioSource> source;
    if (OpenAudioSource(APath, source) != VFW_E_UNKNOWN_FILE_TYPE) _exit(3);
  });
}

}  // namespace

// A 118-byte WAV whose LIST chunk claims 3 GiB, and siblings of it: the file is refused before
// the decoder sees it, and opening it takes no more memory than an ordinary file.
TEST(AudioSource, AListChunkClaimingMoreThanTheFileIsRefusedWithoutTakingTheMemory) {
  velmor_test::TempDir dir;
  const TBytes found = velmor_test::ReadFile(kFinds / "riff-info-huge-list.wav");
  ASSERT_EQ(found.size(), 118u);
  // The same LIST in an AVI file, at the top and inside its header list.
  TBytes avi = found;
  std::memcpy(avi.data() + 8, "AVI ", 4);
  const TBytes list(found.begin() + 0x3e, found.end());
  TBytes nested(avi.begin(), avi.begin() + 0x3e);
  const TBytes header = velmor_test::Chunk("LIST", velmor_test::Cat({TBytes{'h', 'd', 'r', 'l'}, list}));
  nested.insert(nested.end(), header.begin(), header.end());
  struct TCase {
    const char* Name;
    TBytes Bytes;
  };
  // The LIST as a cut file's last one, past the end by a few bytes: its piece still claims 1.5 GiB.
  TBytes cutList = found;
  riff::SetU32(cutList.data() + 0x42, static_cast<std::uint32_t>(found.size() - 0x46 + 8));
  for (const TCase& c :
       {TCase{"found", found}, TCase{"avi", avi}, TCase{"nested", nested}, TCase{"cut list", cutList}}) {
    const std::string path = dir / c.Name;
    velmor_test::WriteFile(path, c.Bytes);
    const long growth = RefusalGrowthKiB(path);
    EXPECT_GE(growth, 0) << c.Name << ": the open was not refused";
    EXPECT_LT(growth, 100 * 1024) << c.Name;
  }
}

// MP4 fragments whose runs claim millions of samples in a few hundred bytes (as the MP4
// reader's fuzzer found one, the first fragment of an ffmpeg file cut after such a run, and a
// thousand runs each within the file), a file whose chunk offsets table claims 268 million
// entries, one whose sizes box claims 80 million samples of a byte, and fragmented files with
// a track without a header (minutes in the decoder's fragment index): refused before the
// decoder indexes every claimed sample or reserves the table (2 GiB, touched only where read).
TEST(AudioSource, AnMp4ClaimingMillionsOfSamplesIsRefusedWithoutTakingTheMemory) {
  for (const char* name :
       {"mp4-fragment-run-claims-millions.m4a", "mp4-fragment-run-claims-millions-moof.m4a",
        "mp4-chunk-offsets-claim-millions.m4a", "many-truns-1000-32768.m4a", "stsz-constant-80000000.m4a",
        "trak-without-tkhd-fragments.m4a", "mp4-trun-frag-index-loop-3s.m4a"}) {
    for (const char* field : {"VmHWM:", "VmPeak:"}) {
      const long growth = RefusalGrowthKiB(kMp4Finds / name, field);
      EXPECT_GE(growth, 0) << name << ": the open was not refused";
      EXPECT_LT(growth, 50 * 1024) << name << " " << field;
    }
  }
}

// The layouts ffmpeg's muxers write play whole: every frame ffmpeg decodes, from the first.
TEST(AudioSource, FfmpegsMp4LayoutsPlayWhole) {
  const TBytes wav = velmor_test::Wav(velmor_test::TonePcm(16, 2, 3 * 44100 + 123), 16, 2, 44100);
  const std::string fragmented = "-frag_duration 500000 -movflags frag_keyframe+empty_moov";
  const std::string twoTracks = "-filter_complex asplit[a][b] -map [a] -map [b] -c:a aac";
  struct TCase {
    std::string Name, Options;
    bool WideOffsets;  // chunk offsets rewritten to 64 bits
    unsigned Short = 0;  // frames the codec's own decode gives less than the tone
  };
  const TCase cases[] = {
      {"fragmented", fragmented, false},
      {"fragmented from each fragment", fragmented + "+default_base_moof", false},
      {"dash", "-f dash -single_file 1 -seg_duration 0.5 \"$d/x.mpd\" && mv \"$d/x-stream0.mp4\"", false},
      {"smooth streaming", "-f ismv", false},
      {"index first", "-movflags +faststart", false},
      {"fragments indexed", "-frag_duration 500000 -movflags +empty_moov+default_base_moof+global_sidx", false},
      {"dash fragments indexed", "-frag_duration 500000 -movflags dash+global_sidx", false},
      {"delayed start", "-output_ts_offset 0.3", false},
      {"two tracks", twoTracks, false},
      {"ac3", "-c:a ac3", false},
      {"eac3", "-c:a eac3 -f mp4", false},
      {"mp3", "-c:a libmp3lame -f mp4", false},
      {"mp2", "-c:a mp2 -f mp4", false, 1152},
      {"two tracks fragmented", twoTracks + " " + fragmented, false},
      {"64-bit offsets", "", true},
      {"64-bit offsets, index first", "-movflags +faststart", true},
  };
  velmor_test::TempDir dir;
  for (const TCase& c : cases) {
    std::string file = "layout-" + c.Name + ".m4a";
    std::replace_if(
        file.begin(), file.end(), [](char ch) { return ch == ' ' || ch == ','; }, '-');
    std::filesystem::path made =
        velmor_test::MadeByTool(file,
                                "d=$(mktemp -d) && ffmpeg -nostdin -y -loglevel error -i {in} -c:a aac " + c.Options +
                                    " {out}; s=$?; rm -rf \"$d\"; exit $s",
                                wav);
    ASSERT_FALSE(made.empty()) << c.Name << ": ffmpeg could not make the fixture";
    if (c.WideOffsets) {
      const TBytes wide = velmor_test::Mp4WithWideOffsets(velmor_test::ReadFile(made));
      ASSERT_NE(wide, velmor_test::ReadFile(made)) << c.Name;
      velmor_test::WriteFile(made = dir / "wide.m4a", wide);
    }
    const std::string theirs =
        velmor_test::Capture("ffmpeg -nostdin -loglevel error -i " + velmor_test::Quote(made) + " -f s16le -");
    std::unique_ptr<AudioSource> source;
    ASSERT_EQ(OpenAudioSource(made, source), S_OK) << c.Name;
    ASSERT_EQ(source->BlockAlign(), 4u);
    TBytes ours;
    std::vector<std::uint8_t> block(4096 * 4);
    for (std::uint32_t frames = 1; frames > 0;) {
      ASSERT_EQ(source->Read(block.data(), 4096, frames), S_OK) << c.Name;
      ours.insert(ours.end(), block.begin(), block.begin() + std::ptrdiff_t(frames) * 4);
    }
    EXPECT_GE(ours.size() / 4, 3u * 44100 + 123 - c.Short) << c.Name;
    EXPECT_TRUE(ours == TBytes(theirs.begin(), theirs.end()))
        << c.Name << ": " << ours.size() << " bytes, ffmpeg " << theirs.size();
    // The container's length, an estimate: the decoder delivers the encoder's last block whole.
    EXPECT_FALSE(source->DurationIsExact());
    EXPECT_NEAR(double(source->Duration()), double(ours.size() / 4), 1024) << c.Name;
  }
}

// MP4 files cut in the middle of their first audio data play what is left, as ffmpeg decodes
// it: fragmented ones, whose run claims more samples (of 2 kB each) than the file still
// holds, and an index-first one of samples of one size.
TEST(AudioSource, AnMp4CutInItsAudioPlaysWhatIsLeft) {
  const TBytes wav = velmor_test::Wav(velmor_test::TonePcm(16, 2, 3 * 44100, 44100), 16, 2, 44100);
  const std::string fragmented = " -movflags frag_keyframe+empty_moov -frag_duration ";
  velmor_test::TempDir dir;
  for (const std::string& options : {"-c:a pcm_s16le" + fragmented + "2000000", "-c:a aac" + fragmented + "500000",
                                     std::string("-c:a pcm_s16le -movflags +faststart")}) {
    std::string file = "cut-" + options + ".mov";
    std::replace_if(
        file.begin(), file.end(), [](char ch) { return ch == ' ' || ch == '+' || ch == ':'; }, '-');
    const std::filesystem::path made =
        velmor_test::MadeByTool(file, "ffmpeg -nostdin -y -loglevel error -i {in} " + options + " {out}", wav);
    ASSERT_FALSE(made.empty()) << options << ": ffmpeg could not make the fixture";
    const TBytes whole = velmor_test::ReadFile(made);
    const auto data = std::search(whole.begin(), whole.end(), std::begin("mdat"), std::end("mdat") - 1);
    ASSERT_NE(data, whole.end()) << options;
    const std::size_t at = std::size_t(data - whole.begin()) - 4;
    const std::size_t size = std::size_t(whole[at]) << 24 | std::size_t(whole[at + 1]) << 16 |
                             std::size_t(whole[at + 2]) << 8 | whole[at + 3];
    const std::string cut = dir / "cut.mov";
    velmor_test::WriteFile(cut, TBytes(whole.begin(), whole.begin() + std::ptrdiff_t(at + size / 2)));
    const std::string theirs =
        velmor_test::Capture("ffmpeg -nostdin -loglevel error -i " + velmor_test::Quote(cut) + " -f s16le -");
    ASSERT_GT(theirs.size(), 4096u * 4) << options;
    std::unique_ptr<AudioSource> source;
    ASSERT_EQ(OpenAudioSource(cut, source), S_OK) << options;
    TBytes ours;
    std::vector<std::uint8_t> block(4096 * 4);
    for (std::uint32_t frames = 1; frames > 0;) {
      if (FAILED(source->Read(block.data(), 4096, frames))) break;
      ours.insert(ours.end(), block.begin(), block.begin() + std::ptrdiff_t(frames) * 4);
    }
    EXPECT_TRUE(ours == TBytes(theirs.begin(), theirs.end()))
        << options << ": " << ours.size() << " bytes, ffmpeg " << theirs.size();
  }
}

// The check leaves sound files alone: an ADPCM WAV with its LIST chunk, also cut in its data.
TEST(AudioSource, AWavWhoseListFitsOpensAlsoWhenItsDataIsCut) {
  const std::filesystem::path made =
      velmor_test::MadeByTool("adpcm-list.wav", "ffmpeg -nostdin -y -loglevel error -i {in} -c:a adpcm_ms {out}",
                              velmor_test::Wav(velmor_test::TonePcm(16, 2, 20000, 44100), 16, 2, 44100));
  if (made.empty()) GTEST_SKIP() << "ffmpeg could not make the fixture";
  const TBytes whole = velmor_test::ReadFile(made);
  ASSERT_NE(std::search(whole.begin(), whole.end(), std::begin("LIST"), std::end("LIST") - 1), whole.end());
  velmor_test::TempDir dir;
  const std::string cut = dir / "cut.wav";
  velmor_test::WriteFile(cut, TBytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)));
  for (const std::string& path : {made.string(), cut}) {
    std::unique_ptr<AudioSource> source;
    ASSERT_EQ(OpenAudioSource(path, source), S_OK) << path;
    std::vector<std::uint8_t> block(4096 * source->BlockAlign());
    std::uint32_t frames = 0;
    EXPECT_EQ(source->Read(block.data(), 4096, frames), S_OK);
    EXPECT_EQ(frames, 4096u) << path;
  }
}

// A WAV of each compressed or float codec with an INFO list after its audio (moved there from
// where ffmpeg writes it), cut as a download stopped a few bytes short: it plays whole, every
// frame ffmpeg decodes of the same file; cut inside the audio, it plays what is there.
TEST(AudioSource, ACompressedWavWhoseTrailingListIsCutPlaysWhole) {
  struct TCodec {
    const char* Name;
    const char* Options;
  };
  const TCodec codecs[] = {
      {"float", "-c:a pcm_f32le"},       {"ima", "-c:a adpcm_ima_wav"},  {"msadpcm", "-c:a adpcm_ms"},
      {"alaw", "-c:a pcm_alaw"},         {"mulaw", "-c:a pcm_mulaw"},    {"gsm", "-c:a libgsm_ms -ar 8000 -ac 1"},
      {"mp3", "-c:a libmp3lame -b:a 128k"},
  };
  const TBytes tone = velmor_test::Wav(velmor_test::TonePcm(16, 2, 3 * 44100, 44100), 16, 2, 44100);
  velmor_test::TempDir dir;
  for (const TCodec& codec : codecs) {
    SCOPED_TRACE(codec.Name);
    const std::filesystem::path made = velmor_test::MadeByTool(
        std::string("list-") + codec.Name + ".wav",
        std::string("ffmpeg -nostdin -y -loglevel error -i {in} ") + codec.Options + " {out}", tone);
    if (made.empty()) GTEST_SKIP() << "ffmpeg could not make the fixture";
    const TBytes written = velmor_test::ReadFile(made);
    const riff::WaveLayout layout = riff::ReadWave(written);
    const riff::RiffChunk* list = layout.Find("LIST");
    ASSERT_NE(list, nullptr);
    ASSERT_LT(list->offset, layout.dataOffset);
    // The same chunks with the LIST last.
    TBytes moved(written.begin(), written.begin() + 12);
    for (const riff::RiffChunk& c : layout.chunks) {
      if (c.id == "LIST") continue;
      moved.insert(moved.end(), written.begin() + std::ptrdiff_t(c.offset - 8),
                   written.begin() + std::ptrdiff_t(c.offset + c.size + (c.size & 1u)));
    }
    moved.insert(moved.end(), written.begin() + std::ptrdiff_t(list->offset - 8),
                 written.begin() + std::ptrdiff_t(list->offset + list->size + (list->size & 1u)));
    ASSERT_EQ(moved.size(), written.size());
    const std::string wholePath = dir / (std::string(codec.Name) + "-whole.wav");
    velmor_test::WriteFile(wholePath, moved);
    // As we deliver it: 16-bit, or 32-bit for a source of more bits.
    const auto decoded = [](const std::string& APath, unsigned AWidth) {
      return velmor_test::Capture("ffmpeg -nostdin -loglevel error -i " + velmor_test::Quote(APath) +
                                  (AWidth == 4 ? " -f s32le -" : " -f s16le -"));
    };
    for (const std::size_t cutBy : {std::size_t{1}, std::size_t{3}, std::size_t{8}, moved.size() / 2}) {
      SCOPED_TRACE(cutBy);
      const std::string path = dir / (std::string(codec.Name) + "-" + std::to_string(cutBy) + ".wav");
      velmor_test::WriteFile(path, TBytes(moved.begin(), moved.end() - std::ptrdiff_t(cutBy)));
      std::unique_ptr<AudioSource> source;
      ASSERT_EQ(OpenAudioSource(path, source), S_OK);
      const unsigned width = source->BlockAlign() / source->Format().nChannels;
      TBytes ours;
      std::vector<std::uint8_t> block(4096 * source->BlockAlign());
      for (std::uint32_t frames = 1; frames > 0;) {
        ASSERT_EQ(source->Read(block.data(), 4096, frames), S_OK);
        ours.insert(ours.end(), block.begin(), block.begin() + std::ptrdiff_t(frames * source->BlockAlign()));
      }
      const std::string theirs = decoded(path, width);
      if (cutBy <= 8) {
        EXPECT_TRUE(theirs == decoded(wholePath, width)) << "ffmpeg does not decode the cut file whole";
      }
      EXPECT_GT(ours.size(), 0u);
      EXPECT_TRUE(ours == TBytes(theirs.begin(), theirs.end())) << ours.size() << " bytes, ffmpeg " << theirs.size();
    }
  }
}

// No file takes more than 100 MB beyond its own size to open, in this process or in the helper
// that opens an MP4 file first: the fuzzers' finds that took gigabytes or seconds and files at
// and past what their size would let them claim (also summed over 64 tracks), each named .mp3,
// as the source picks the demuxer by content, and a list of files that names one of them. Each
// opens within the bound or is refused.
TEST(AudioSource, NoMp4FileTakesMoreThanItsSizeAnd100MBToOpen) {
  const TBytes aac = velmor_test::SmallAacM4a();
  ASSERT_FALSE(aac.empty());
  velmor_test::TempDir dir;
  velmor_test::WriteFile(dir / "plain.mp3", aac);
  const velmor_test::TPeaks plain = velmor_test::PeaksKiB([&] {
    std::unique_ptr<AudioSource> source;
    if (OpenAudioSource(dir / "plain.mp3", source) != S_OK) _exit(3);
  });
  ASSERT_GE(plain.Own, 0) << "an ordinary file does not open";
  ASSERT_GT(plain.Helpers, 0) << "no helper opened it";
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : velmor_test::Mp4CostlyFinds()) {
    const std::string path = dir / (std::to_string(files.size()) + ".mp3");
    std::filesystem::copy_file(kMp4Finds / name, path);
    files.emplace_back(name, path);
  }
  for (const velmor_test::TMp4Shape& shape : velmor_test::Mp4ClaimShapes(aac)) {
    const std::string path = dir / (std::to_string(files.size()) + ".mp3");
    velmor_test::WriteFile(path, shape.File);
    files.emplace_back(shape.Name, path);
  }
  // A concatenation list that names the first of them: the demuxer it picks would open the
  // MP4 file itself.
  velmor_test::WriteText(dir / "list.mp3", "ffconcat version 1.0\nfile '0.mp3'\n");
  files.emplace_back("a list naming " + files[0].first, dir / "list.mp3");
  for (const auto& file : files) {
    const std::string& name = file.first;
    const std::string& path = file.second;
    const long bound = 100 * 1024 + long(std::filesystem::file_size(path) / 1024);
    const velmor_test::TPeaks peaks = velmor_test::PeaksKiB([&] {
      std::unique_ptr<AudioSource> source;
      const HRESULT hr = OpenAudioSource(path, source);
      if (hr != S_OK && hr != VFW_E_UNKNOWN_FILE_TYPE) _exit(3);
    });
    ASSERT_GE(peaks.Own, 0) << name << ": neither opened nor refused as an unknown file";
    EXPECT_LT(peaks.Own, bound) << name;
    // A sanitizer's allocator keeps freed blocks resident: the helper's count is what bounds it.
    if (!velmor_test::kSanitizerAllocator) {
      EXPECT_LT(peaks.Helpers - plain.Helpers, bound) << name << " (helper)";
    }
  }
}

// GStreamer's mp4mux and qtmux layouts play whole: every frame ffmpeg decodes, from the first.
// Among them qtmux's mono IMA ADPCM, whose sizes box counts frames, about two to a byte (also
// made from ffmpeg's file, as GStreamer's encoder is in a package of its own).
TEST(AudioSource, GstreamersMp4LayoutsPlayWhole) {
  velmor_test::TempDir dir;
  std::vector<std::string> skipped;
  for (const velmor_test::TGstLayout& layout : velmor_test::GstLayouts()) {
    std::string why;
    const std::filesystem::path made = velmor_test::MadeByGst(layout, why);
    if (made.empty()) {
      skipped.push_back(layout.Name + ": " + why);
      continue;
    }
    std::unique_ptr<AudioSource> source;
    ASSERT_EQ(OpenAudioSource(made, source), S_OK) << layout.Name;
    const unsigned align = source->BlockAlign();
    const unsigned width = align / source->Format().nChannels;
    const std::string theirs = velmor_test::Capture("ffmpeg -nostdin -loglevel error -i " +
                                                    velmor_test::Quote(made) + (width == 4 ? " -f s32le -" : " -f s16le -"));
    TBytes ours;
    std::vector<std::uint8_t> block(4096 * align);
    for (std::uint32_t frames = 1; frames > 0;) {
      ASSERT_EQ(source->Read(block.data(), 4096, frames), S_OK) << layout.Name;
      ours.insert(ours.end(), block.begin(), block.begin() + std::ptrdiff_t(frames) * align);
    }
    EXPECT_GT(ours.size(), 100000u) << layout.Name;
    EXPECT_TRUE(ours == TBytes(theirs.begin(), theirs.end()))
        << layout.Name << ": " << ours.size() / align << " frames, ffmpeg " << theirs.size() / align;
  }
  // The same shape from ffmpeg's file, where GStreamer cannot make it.
  const std::filesystem::path ima = velmor_test::MadeByTool(
      "bound-ima-mono.mov", "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=22050:"
                            "duration=6 -c:a adpcm_ima_qt {out}");
  ASSERT_FALSE(ima.empty());
  const std::string counted = dir.Path() / "frames-counted.mov";
  velmor_test::WriteFile(counted, velmor_test::Mp4WithFrameCountedSizes(velmor_test::ReadFile(ima), 64));
  ASSERT_GT(velmor_test::Mp4SampleCount(velmor_test::ReadFile(counted)), std::filesystem::file_size(counted));
  {
    std::unique_ptr<AudioSource> source;
    ASSERT_EQ(OpenAudioSource(counted, source), S_OK);
    const std::string theirs =
        velmor_test::Capture("ffmpeg -nostdin -loglevel error -i " + velmor_test::Quote(counted) + " -f s16le -");
    TBytes ours;
    std::vector<std::uint8_t> block(4096 * 2);
    for (std::uint32_t frames = 1; frames > 0;) {
      ASSERT_EQ(source->Read(block.data(), 4096, frames), S_OK);
      ours.insert(ours.end(), block.begin(), block.begin() + std::ptrdiff_t(frames) * 2);
    }
    EXPECT_GT(ours.size(), 2u * 22050 * 6 - 2048);
    EXPECT_TRUE(ours == TBytes(theirs.begin(), theirs.end())) << ours.size() / 2 << " frames, ffmpeg " << theirs.size() / 2;
  }
  std::string text;
  for (const std::string& s : skipped) text += "\n  " + s;
  if (skipped.size() == velmor_test::GstLayouts().size()) GTEST_SKIP() << "no layout made:" << text;
  if (!skipped.empty()) std::cout << "layouts not made:" << text << "\n";
}

namespace {

// Open, play to the end, and from the start, the middle and near the end again; false when the
// file was neither played nor refused (or, with AMustPlay, when it was refused).
bool PlaysAround(const std::string& APath, bool AMustPlay = false) {
  std::unique_ptr<AudioSource> source;
  const HRESULT hr = OpenAudioSource(APath, source);
  if (hr == VFW_E_UNKNOWN_FILE_TYPE) return !AMustPlay;
  if (hr != S_OK) return false;
  std::vector<std::uint8_t> block(4096 * std::size_t(source->BlockAlign()));
  const auto playOn = [&] {
    for (std::uint32_t frames = 1; frames > 0;) {
      if (FAILED(source->Read(block.data(), 4096, frames))) return;
    }
  };
  playOn();
  const std::int64_t length = source->Duration();
  for (const std::int64_t at : {std::int64_t{0}, length / 2, length - length / 20}) {
    if (FAILED(source->Seek(at))) return false;
    playOn();
  }
  return true;
}

}  // namespace

// Fragmented files indexed by a sizes index of their fragments ("sidx"), whose demuxer reads a
// fragment only as the play reaches it, with a run of a later fragment claiming tens of millions
// of samples, and every file of the bound on opening: open, a play to the end and seeks take no
// more than 100 MB beyond the file's size and what a small file's play takes, named .mp3 as the
// source picks the demuxer by content.
TEST(AudioSource, NoMp4FileTakesMoreThanItsSizeAnd100MBToPlay) {
  std::vector<velmor_test::TMp4Shape> made;
  std::vector<velmor_test::TMp4Shape> cases = velmor_test::Mp4LazyFragmentShapes(&made);
  ASSERT_FALSE(cases.empty()) << "ffmpeg could not make the files";
  const std::size_t lazy = cases.size();
  for (const std::string& name : velmor_test::Mp4CostlyFinds()) cases.push_back({name, velmor_test::ReadFile(kMp4Finds / name)});
  for (velmor_test::TMp4Shape& shape : velmor_test::Mp4ClaimShapes(velmor_test::SmallAacM4a())) cases.push_back(std::move(shape));
  velmor_test::TempDir dir;
  velmor_test::WriteFile(dir / "plain.mp3", made[0].File);
  const velmor_test::TPeaks plain = velmor_test::PeaksKiB([&] {
    if (!PlaysAround(dir / "plain.mp3", true)) _exit(3);
  });
  ASSERT_GE(plain.Own, 0) << "an ordinary file does not play";
  velmor_test::WriteFile(dir / "long.mp3", made[1].File);
  EXPECT_TRUE(PlaysAround(dir / "long.mp3", true));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const velmor_test::TMp4Shape& c = cases[i];
    if (i < lazy) {
      ASSERT_NE(c.File, c.Name[0] == 'd' ? made[0].File : made[1].File) << c.Name;
    }
    const std::string path = dir / "claiming.mp3";
    velmor_test::WriteFile(path, c.File);
    const long bound = plain.Own + 100 * 1024 + long(c.File.size() / 1024);
    const velmor_test::TPeaks peaks = velmor_test::PeaksKiB([&] {
      if (!PlaysAround(path)) _exit(3);
    });
    ASSERT_GE(peaks.Own, 0) << c.Name << ": neither played nor refused";
    // A sanitizer's allocator keeps freed blocks resident, hundreds of megabytes over a play of
    // a million packets: there only the refused files are held to the bound.
    if (!velmor_test::kSanitizerAllocator || i < lazy) {
      EXPECT_LT(peaks.Own, bound) << c.Name;
    }
    if (!velmor_test::kSanitizerAllocator) {
      EXPECT_LT(peaks.Helpers - plain.Helpers, bound - plain.Own) << c.Name << " (helper)";
    }
    if (i < lazy) {
      std::cout << c.Name << ": " << peaks.Own << " KiB, a small file's play " << plain.Own << " KiB\n";
    }
  }
}
