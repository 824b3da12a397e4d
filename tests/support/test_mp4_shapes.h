// MP4 files that claim far more than they hold, made from a small plain AAC file, and the
// layouts GStreamer's muxers write: the cases of the bound on what opening an MP4 file costs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace velmor_test {

struct TMp4Shape {
  std::string Name;
  Bytes File;
};

// A one-second mono AAC file of ffmpeg's (index after the audio), made once.
Bytes SmallAacM4a();

// Files at and just past what the index of such a file could claim within its own size, each
// padded to the size the claim needs: one size for all samples (1 byte) counting the file's
// bytes, fragments whose runs together claim as many samples, 64 tracks each claiming the
// file's bytes, and time, chunk and composition tables of one entry claiming 50 million
// samples. Sizes of 1 and 16 MiB.
std::vector<TMp4Shape> Mp4ClaimShapes(const Bytes& AAac);

// Fragmented files indexed by a sizes index of their fragments ("sidx"), whose demuxer reads a
// fragment only as the play reaches it, made by ffmpeg (DASH's layout of a second of AAC, and a
// minute in fragments of 2 s), and the same with a later fragment's run claiming tens of
// millions of samples: the last of the short one's (30 and 80 M), the 2nd and the 20th of the
// long one's (89 M). Plain holds the two files as made; empty when ffmpeg failed.
std::vector<TMp4Shape> Mp4LazyFragmentShapes(std::vector<TMp4Shape>* APlain = nullptr);

// The fuzzers' finds that took gigabytes or seconds, by file name in the MP4 reader's
// regression inputs.
std::vector<std::string> Mp4CostlyFinds();

// The file with its sizes box counting frames of one byte each, as qtmux writes IMA ADPCM: the
// sizes, time and chunk tables of a file of packets of Frames frames rewritten so.
Bytes Mp4WithFrameCountedSizes(const Bytes& AFile, std::uint64_t AFrames);

// The file with the run of its Fragment-th fragment (from 0; past the last, the last) claiming
// Count samples without any per-sample field; every box keeps its size, so an index of the
// fragments stays as it was.
Bytes Mp4WithFragmentRunClaiming(const Bytes& AFile, std::size_t AFragment, std::uint32_t ACount);

// The file with the size of its Unit-th unit in its sizes box as Size.
Bytes Mp4WithUnitSize(const Bytes& AFile, std::size_t AUnit, std::uint32_t ASize);

// The sample count of the file's (first) sizes box.
std::uint64_t Mp4SampleCount(const Bytes& AFile);

struct TGstLayout {
  std::string Name;     // also the file's extension
  std::string Element;  // the encoder GStreamer needs for it, "" when none
  std::string Pipeline;  // {aac} is an ADTS file of ffmpeg's, {out} the file made
  bool Aac;
};

// GStreamer's mp4mux and qtmux layouts: AAC (plain, fragmented, index first), MP3, PCM,
// A-law, µ-law, ALAC and IMA ADPCM mono and stereo.
const std::vector<TGstLayout>& GstLayouts();

// The file of the layout, made once; empty when GStreamer or its element is missing (Why says so).
std::filesystem::path MadeByGst(const TGstLayout& ALayout, std::string& AWhy);

}  // namespace velmor_test
