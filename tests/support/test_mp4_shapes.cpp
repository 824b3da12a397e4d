/*
 * Builds MP4 files whose sample tables claim far more samples than the file holds, starting from a
 * small AAC file, along with other fixtures made with ffmpeg or GStreamer. Parse reads the file
 * into a tree of TBox values, leaving unlisted types as raw bodies. The helpers then replace table
 * bodies with words made by Fields, and Build writes the tree back with every size recomputed.
 * Fixture files come from MadeByTool, so a failing tool gives an empty path and ReadFile turns
 * that into empty bytes.
 */
#include "tests/support/test_mp4_shapes.h"

#include <algorithm>
#include <cstdint>

namespace velmor_test {
namespace {

// A box: its type, its body's bytes unless it holds boxes.
struct TBox {
  // Body is filled only for leaf boxes and Kids only when Container is set, so Build never uses
  // both for one box.
  std::string Type;
  Bytes Body;
  std::vector<TBox> Kids;
  bool Container = false;
};

std::uint32_t Be32(const std::uint8_t* P) {
  return std::uint32_t(P[0]) << 24 | std::uint32_t(P[1]) << 16 | std::uint32_t(P[2]) << 8 | P[3];
}

// Only the low 32 bits are written, most significant byte first. Higher bits are dropped.
void Put32(Bytes& AOut, std::uint64_t AValue) {
  for (int Shift = 24; Shift >= 0; Shift -= 8) AOut.push_back(std::uint8_t(AValue >> Shift));
}

// Each value becomes one 4-byte word. For example, {0, 1, N} is 12 bytes: a version/flags word of
// 0 followed by 1 and N.
Bytes Fields(const std::vector<std::uint64_t>& AValues) {
  Bytes Out;
  for (const std::uint64_t V : AValues) Put32(Out, V);
  return Out;
}

// This list has more types than the one in test_mp4.cpp: mvex, moof and traf are also opened, so
// fragment boxes can be found and rebuilt.
bool IsContainer(const std::string& AType) {
  for (const char* C : {"moov", "trak", "mdia", "minf", "stbl", "mvex", "moof", "traf", "edts", "dinf", "udta"})
    if (AType == C) return true;
  return false;
}

std::vector<TBox> Parse(const Bytes& AFile, std::size_t AFrom, std::size_t ATo) {
  std::vector<TBox> Out;
  // Parsing stops at the first box that is shorter than 8 bytes or runs past ATo. Any bytes after
  // it are left out of the tree, so Build leaves them out too.
  while (ATo - AFrom >= 8) {
    const std::size_t Size = Be32(&AFile[AFrom]);
    if (Size < 8 || Size > ATo - AFrom) break;
    TBox B;
    B.Type.assign(reinterpret_cast<const char*>(&AFile[AFrom + 4]), 4);
    B.Container = IsContainer(B.Type);
    if (B.Container)
      B.Kids = Parse(AFile, AFrom + 8, AFrom + Size);
    else
      B.Body.assign(AFile.begin() + std::ptrdiff_t(AFrom + 8), AFile.begin() + std::ptrdiff_t(AFrom + Size));
    Out.push_back(std::move(B));
    AFrom += Size;
  }
  return Out;
}

// Each box is written as a 4-byte size of 8 plus the body length, then its type, then the body, so
// edited bodies change only their own box sizes and those of their ancestors.
Bytes Build(const std::vector<TBox>& ABoxes) {
  Bytes Out;
  for (const TBox& B : ABoxes) {
    const Bytes Body = B.Container ? Build(B.Kids) : B.Body;
    Put32(Out, 8 + Body.size());
    Out.insert(Out.end(), B.Type.begin(), B.Type.end());
    Out.insert(Out.end(), Body.begin(), Body.end());
  }
  return Out;
}

TBox Leaf(const std::string& AType, Bytes ABody) { return TBox{AType, std::move(ABody), {}, false}; }
TBox Holder(const std::string& AType, std::vector<TBox> AKids) { return TBox{AType, {}, std::move(AKids), true}; }

// The search is depth first: a box is checked before its kids, and the first match is returned.
// The result is null when no box has the type.
TBox* Find(std::vector<TBox>& ABoxes, const std::string& AType) {
  for (TBox& B : ABoxes) {
    if (B.Type == AType) return &B;
    if (TBox* In = Find(B.Kids, AType)) return In;
  }
  return nullptr;
}

// Samples of one byte each, Count of them, one per chunk's worth in one chunk.
void ClaimSamples(std::vector<TBox>& ABoxes, std::uint64_t ACount) {
  // Following the standard layouts, stsz sets a common sample size of 1 and ACount samples. stts
  // gives one entry of ACount samples with a duration of 1024 each. stsc puts ACount samples in
  // chunk 1 with description 1.
  Find(ABoxes, "stsz")->Body = Fields({0, 1, ACount});
  Find(ABoxes, "stts")->Body = Fields({0, 1, ACount, 1024});
  Find(ABoxes, "stsc")->Body = Fields({0, 1, 1, ACount, 1});
}

Bytes Cat(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The boxes with their sizes box claiming the file's bytes (plus Over), padded with a free box.
Bytes SizesFile(const Bytes& AAac, std::size_t APad, int ATracks, std::uint64_t AOver) {
  // Each trak is replaced by ATracks copies of the first. Copy T gets track ID T + 1, written at
  // byte 12 of the tkhd body, which follows the version/flags, creation time and modification time
  // words.
  std::vector<TBox> Boxes = Parse(AAac, 0, AAac.size());
  TBox* Moov = Find(Boxes, "moov");
  const TBox Track = *Find(Moov->Kids, "trak");
  std::erase_if(Moov->Kids, [](const TBox& B) { return B.Type == "trak"; });
  for (int T = 0; T < ATracks; ++T) {
    TBox Copy = Track;
    Bytes& Header = Find(Copy.Kids, "tkhd")->Body;
    const Bytes Id = Fields({std::uint64_t(T + 1)});
    std::copy(Id.begin(), Id.end(), Header.begin() + 12);
    Moov->Kids.push_back(std::move(Copy));
  }
  const auto Claim = [&](std::uint64_t ACount) {
    for (TBox& B : Moov->Kids)
      if (B.Type == "trak") {
        // ClaimSamples works on a list of boxes, so each track is wrapped in a one-element list
        // and then copied back.
        std::vector<TBox> One{B};
        ClaimSamples(One, ACount);
        B = One[0];
      }
  };
  // The table bodies have the same length for every count, so claiming 0 first fixes the built
  // size. With 3000 bytes of boxes and 1 MiB of padding, Size is 3000 + 8 + 1048576 = 1051584, the
  // number of one-byte samples claimed (plus AOver).
  Claim(0);
  const std::size_t Size = Build(Boxes).size() + 8 + APad;
  Claim(Size + AOver);
  return Cat(Build(Boxes), Build({Leaf("free", Bytes(APad, 0))}));
}

// An empty index with fragment defaults, then one fragment whose Runs runs (no per-sample
// fields) together claim the file's size in samples, plus Over.
Bytes RunsFile(const Bytes& AAac, std::size_t APad, std::size_t ARuns, std::uint64_t AOver) {
  // The tables are emptied, and an mvex box is added with trex defaults: track 1, description 1,
  // duration 1024, sample size 1 and flags 0. A trun whose flags are 0 has no per-sample fields,
  // so each sample falls back to those one-byte defaults.
  std::vector<TBox> Boxes = Parse(AAac, 0, AAac.size());
  TBox Moov = *Find(Boxes, "moov");
  Find(Moov.Kids, "stsz")->Body = Fields({0, 0, 0});
  Find(Moov.Kids, "stts")->Body = Fields({0, 0});
  Find(Moov.Kids, "stsc")->Body = Fields({0, 0});
  Find(Moov.Kids, "stco")->Body = Fields({0, 0});
  Moov.Kids.push_back(Holder("mvex", {Leaf("trex", Fields({0, 1, 1, 1024, 1, 0}))}));
  // The ftyp body holds major brand iso5, minor version 0, and compatible brands iso5 and mp41.
  const Bytes Type = {'i', 's', 'o', '5', 0, 0, 0, 0, 'i', 's', 'o', '5', 'm', 'p', '4', '1'};
  const Bytes Head = Build({Leaf("ftyp", Type), Moov});
  const auto Fragment = [&](const std::vector<std::uint64_t>& ACounts) {
    std::vector<TBox> Traf{Leaf("tfhd", Fields({0x020000, 1}))};
    for (const std::uint64_t C : ACounts) Traf.push_back(Leaf("trun", Fields({0, C})));
    return Build({Holder("moof", {Leaf("mfhd", Fields({0, 1})), Holder("traf", Traf)})});
  };
  // Sample counts do not change the fragment's length, so building it with zero counts gives the
  // final size.
  const std::size_t Size = Head.size() + Fragment(std::vector<std::uint64_t>(ARuns, 0)).size() + 8 + APad;
  std::vector<std::uint64_t> Counts(ARuns, (Size + AOver) / ARuns);
  // The last run takes the remainder: with Size + AOver = 1001 and 1000 runs, the first 999 runs
  // claim 1 sample each and the last claims 2.
  Counts.back() += Size + AOver - Counts.back() * ARuns;
  return Cat(Cat(Head, Fragment(Counts)), Build({Leaf("mdat", Bytes(APad, 0))}));
}

// One entry of a time, chunk or composition table claiming Count samples.
Bytes TableFile(const Bytes& AAac, const std::string& ATable, std::uint64_t ACount) {
  // Only the named table is changed. A ctts box is added to stbl with one entry of ACount samples
  // and an offset of 0, and an unknown table name leaves the file as it was.
  std::vector<TBox> Boxes = Parse(AAac, 0, AAac.size());
  if (ATable == "stts") Find(Boxes, "stts")->Body = Fields({0, 1, ACount, 1024});
  if (ATable == "stsc") Find(Boxes, "stsc")->Body = Fields({0, 1, 1, ACount, 1});
  if (ATable == "ctts") Find(Boxes, "stbl")->Kids.push_back(Leaf("ctts", Fields({0, 1, ACount, 0})));
  return Build(Boxes);
}

}  // namespace

Bytes Mp4WithFrameCountedSizes(const Bytes& AFile, std::uint64_t AFrames) {
  std::vector<TBox> Boxes = Parse(AFile, 0, AFile.size());
  // For example, 43 samples with AFrames of 1024 make 44032 one-byte samples of duration 1, all in
  // one chunk.
  const std::uint64_t Frames = Mp4SampleCount(AFile) * AFrames;
  Find(Boxes, "stsz")->Body = Fields({0, 1, Frames});
  Find(Boxes, "stts")->Body = Fields({0, 1, Frames, 1});
  Find(Boxes, "stsc")->Body = Fields({0, 1, 1, Frames, 1});
  return Build(Boxes);
}

Bytes Mp4WithFragmentRunClaiming(const Bytes& AFile, std::size_t AFragment, std::uint32_t ACount) {
  // The top-level fragments, then the run inside the chosen one's track fragment.
  std::vector<std::size_t> Fragments;
  // Only top-level boxes are walked. The walk stops at the first box whose size is below 8 or runs
  // past the file.
  for (std::size_t At = 0; AFile.size() - At >= 8;) {
    const std::size_t Size = Be32(&AFile[At]);
    if (Size < 8 || Size > AFile.size() - At) break;
    if (std::equal(AFile.begin() + std::ptrdiff_t(At + 4), AFile.begin() + std::ptrdiff_t(At + 8), "moof"))
      Fragments.push_back(At);
    At += Size;
  }
  Bytes Out = AFile;
  if (Fragments.empty()) return Out;
  // An index past the last fragment is clamped to the last one, so SIZE_MAX picks the last
  // fragment.
  const std::size_t Moof = Fragments[std::min(AFragment, Fragments.size() - 1)];
  // std::end("trun") - 1 leaves out the string's terminating NUL, so only the four type bytes are
  // searched for, and only within the chosen moof.
  const auto Run = std::search(Out.begin() + std::ptrdiff_t(Moof), Out.begin() + std::ptrdiff_t(Moof + Be32(&Out[Moof])),
                               std::begin("trun"), std::end("trun") - 1);
  const Bytes Fields = {0, 0, 0, 1, std::uint8_t(ACount >> 24), std::uint8_t(ACount >> 16), std::uint8_t(ACount >> 8),
                        std::uint8_t(ACount)};
  // The eight bytes after the type become flags 1 and then ACount as the sample count. What
  // follows the count is kept as it was.
  std::copy(Fields.begin(), Fields.end(), Run + 4);
  return Out;
}

Bytes Mp4WithUnitSize(const Bytes& AFile, std::size_t AUnit, std::uint32_t ASize) {
  std::vector<TBox> Boxes = Parse(AFile, 0, AFile.size());
  Bytes& Sizes = Find(Boxes, "stsz")->Body;
  // Entry AUnit of the stsz table starts after the version/flags, sample size and count words. For
  // example, AUnit 2 starts at byte 20.
  const std::size_t At = 12 + 4 * AUnit;
  // The entry is written only when the common sample size is 0, meaning the table lists each
  // sample's size, and only when the entry lies inside the body. Otherwise the file is rebuilt
  // unchanged.
  if (Be32(&Sizes[4]) == 0 && Sizes.size() >= At + 4)
    for (int I = 0; I < 4; ++I) Sizes[At + std::size_t(I)] = std::uint8_t(ASize >> (24 - 8 * I));
  return Build(Boxes);
}

std::uint64_t Mp4SampleCount(const Bytes& AFile) {
  std::vector<TBox> Boxes = Parse(AFile, 0, AFile.size());
  const TBox* Sizes = Find(Boxes, "stsz");
  // The count is read from byte 8 of the stsz body. The result is 0 when there is no stsz or its
  // body is shorter than 12 bytes.
  return Sizes && Sizes->Body.size() >= 12 ? Be32(&Sizes->Body[8]) : 0;
}

// A one-second 440 Hz AAC tone is made by ffmpeg, cached by name and command in the fixture
// folder.
Bytes SmallAacM4a() {
  return ReadFile(MadeByTool("bound-small.m4a",
                             "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100:"
                             "duration=1 -c:a aac -f mp4 {out}"));
}

std::vector<TMp4Shape> Mp4ClaimShapes(const Bytes& AAac) {
  std::vector<TMp4Shape> Out;
  // For each padding size (1 MiB and 16 MiB, from MiB << 20), there is a file whose claims match
  // the file size exactly and one that claims a single sample more.
  for (const std::size_t MiB : {1, 16}) {
    const std::size_t Pad = MiB << 20;
    const std::string At = std::to_string(MiB) + " MiB";
    Out.push_back({"sizes at " + At, SizesFile(AAac, Pad, 1, 0)});
    Out.push_back({"sizes over " + At, SizesFile(AAac, Pad, 1, 1)});
    Out.push_back({"runs at " + At + ", 1 run", RunsFile(AAac, Pad, 1, 0)});
    Out.push_back({"runs over " + At + ", 1000 runs", RunsFile(AAac, Pad, 1000, 1)});
  }
  Out.push_back({"64 tracks at 1 MiB", SizesFile(AAac, 1 << 20, 64, 0)});
  for (const char* Table : {"stts", "stsc", "ctts"})
    Out.push_back({std::string(Table) + " claiming 50 M", TableFile(AAac, Table, 50000000)});
  return Out;
}

std::vector<TMp4Shape> Mp4LazyFragmentShapes(std::vector<TMp4Shape>* APlain) {
  const std::string Tone = "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=";
  const Bytes Dash = ReadFile(MadeByTool("bound-dash-sidx.m4a", Tone + "22050:duration=1 -ac 1 -c:a aac -b:a 8k "
                                                                        "-movflags dash+global_sidx -frag_duration 200000 {out}"));
  const Bytes Long = ReadFile(MadeByTool(
      "bound-global-sidx.m4a", Tone + "44100:duration=60 -c:a aac -movflags +empty_moov+default_base_moof+global_sidx "
                                      "-frag_duration 2000000 {out}"));
  // The unchanged files are handed out even if one of them is empty. The altered shapes are built
  // only when both files were made.
  if (APlain) *APlain = {{"dash", Dash}, {"global sidx", Long}};
  if (Dash.empty() || Long.empty()) return {};
  return {
      {"dash, last fragment claiming 30 M", Mp4WithFragmentRunClaiming(Dash, SIZE_MAX, 30000000)},
      {"dash, last fragment claiming 80 M", Mp4WithFragmentRunClaiming(Dash, SIZE_MAX, 80000000)},
      {"global sidx, 2nd fragment claiming 89 M", Mp4WithFragmentRunClaiming(Long, 1, 89000000)},
      {"global sidx, 20th fragment claiming 89 M", Mp4WithFragmentRunClaiming(Long, 19, 89000000)},
  };
}

std::vector<std::string> Mp4CostlyFinds() {
  // Only the names are returned here. Nothing in this code reads or makes these files.
  return {"hoov-stsz-80M.m4a",
          "senc-1M-samples.m4a",
          "trun-cut-by-traf-30M.m4a",
          "meta-keys-64M-keys-512M.m4a",
          "stsz-constant-80000000.m4a",
          "many-truns-1000-32768.m4a",
          "trak-without-tkhd-fragments.m4a",
          "mp4-trun-frag-index-loop-3s.m4a",
          "mp4-fragment-run-claims-millions.m4a",
          "mp4-chunk-offsets-claim-millions.m4a"};
}

// The strings and the list are function-local statics, built once on the first call. The tone
// source makes 130 buffers of 1024 samples, that is 133120 samples, a little over 3 s at 44100 Hz.
const std::vector<TGstLayout>& GstLayouts() {
  static const std::string kTone = "audiotestsrc num-buffers=130 samplesperbuffer=1024 ! ";
  static const std::string kStereo = kTone + "audio/x-raw,rate=44100,channels=2,format=S16LE ! ";
  static const std::string kMono = kTone + "audio/x-raw,rate=22050,channels=1,format=S16LE ! ";
  static const std::string kAac = "filesrc location={aac} ! aacparse ! ";
  static const std::vector<TGstLayout> Layouts = {
      {"aac.m4a", "", kAac + "mp4mux", true},
      {"aac-index-first.m4a", "", kAac + "mp4mux faststart=true", true},
      {"aac-fragmented.m4a", "", kAac + "mp4mux fragment-duration=500", true},
      {"aac-qt.mov", "", kAac + "qtmux", true},
      {"mp3.mp4", "lamemp3enc", kStereo + "lamemp3enc ! mpegaudioparse ! mp4mux", false},
      {"pcm.mov", "", kStereo + "qtmux", false},
      {"alaw.mov", "alawenc", kStereo + "alawenc ! qtmux", false},
      {"mulaw.mov", "mulawenc", kStereo + "mulawenc ! qtmux", false},
      {"alac.m4a", "avenc_alac", kStereo + "avenc_alac ! mp4mux", false},
      {"ima-mono.mov", "adpcmenc", kMono + "adpcmenc layout=dvi ! qtmux", false},
      {"ima-stereo.mov", "adpcmenc", kStereo + "adpcmenc layout=dvi ! qtmux", false},
  };
  return Layouts;
}

std::filesystem::path MadeByGst(const TGstLayout& ALayout, std::string& AWhy) {
  // The checks run in order, and AWhy gets the first reason found. An empty path always comes with
  // a reason.
  if (!RunQuiet("command -v gst-launch-1.0")) {
    AWhy = "gst-launch-1.0 is not installed (gstreamer1.0-tools)";
    return {};
  }
  if (!ALayout.Element.empty() && !RunQuiet("gst-inspect-1.0 --exists " + ALayout.Element)) {
    AWhy = "GStreamer has no " + ALayout.Element + " element here";
    return {};
  }
  std::string Pipeline = ALayout.Pipeline;
  if (const auto At = Pipeline.find("{aac}"); At != std::string::npos) {
    const std::filesystem::path Aac = MadeByTool(
        "bound-gst-source.aac", "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100:"
                                "duration=3 -ac 2 -c:a aac -f adts {out}");
    if (Aac.empty()) {
      AWhy = "ffmpeg could not make the AAC stream";
      return {};
    }
    // The 5 is the length of "{aac}". The AAC path is put into the pipeline in single quotes.
    Pipeline.replace(At, 5, Quote(Aac.string()));
  }
  const std::filesystem::path Made =
      MadeByTool("bound-gst-" + ALayout.Name, "gst-launch-1.0 -q " + Pipeline + " ! filesink location={out}");
  if (Made.empty()) AWhy = "gst-launch-1.0 failed: " + Pipeline;
  return Made;
}

}  // namespace velmor_test
