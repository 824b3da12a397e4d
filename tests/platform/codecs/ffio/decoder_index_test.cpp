// The packets the media graph's source decodes an MP4 file from, read from the file as the
// helper's index names them: the very packets the demuxer delivers for the stream, with their
// drop flags and the skip of the first, for the layouts ffmpeg and GStreamer write.
#include "platform/codecs/ffio/DecoderIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codecs/ffio/BoundedOpen.h"
#include "tests/support/test_files.h"
#include "tests/support/test_mp4_shapes.h"

namespace {

// Holds what the test compares for each packet: the payload, the discard flag, and the raw
// skip-samples side data. The defaulted == compares all three fields.
struct TPacket {
  std::vector<uint8_t> Data;
  bool Dropped;
  std::vector<uint8_t> Skip;
  bool operator==(const TPacket&) const = default;
};

// Copies the packet so the comparison still holds after the packet is unreferenced. A packet
// without skip side data gets an empty vector.
TPacket Of(const AVPacket* P) {
  size_t Size = 0;
  const uint8_t* Skip = av_packet_get_side_data(P, AV_PKT_DATA_SKIP_SAMPLES, &Size);
  return {std::vector<uint8_t>(P->data, P->data + P->size), (P->flags & AV_PKT_FLAG_DISCARD) != 0,
          Skip ? std::vector<uint8_t>(Skip, Skip + Size) : std::vector<uint8_t>()};
}

// The packets of the stream TDecoderOpen chooses, from the demuxer.
std::vector<TPacket> Demuxed(int AFd, const std::string& APath) {
  // These reference packets come from the format context TDecoderOpen opened, keeping only the
  // stream it chose. When the open fails the result is empty.
  velmor::ffio::TDecoderOpen Open(AFd, APath);
  std::vector<TPacket> Out;
  if (Open.Open() != velmor::ffio::TDecoderOpen::Opened) return Out;
  AVPacket* P = av_packet_alloc();
  // av_read_frame turns negative at the end of the file or on error, and each packet is
  // unreferenced before the next read reuses it.
  while (av_read_frame(Open.Format(), P) >= 0) {
    if (P->stream_index == Open.Stream()) Out.push_back(Of(P));
    av_packet_unref(P);
  }
  av_packet_free(&P);
  return Out;
}

}  // namespace

TEST(DecoderIndex, ThePacketsAreTheDemuxers) {
  std::vector<std::pair<std::string, std::string>> Files;
  const std::string Tone = "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100:"
                           "duration=2 -ac 2 ";
  // The layouts cover a plain file, the index placed first, fragmented files, segment indexes, a
  // delayed start, and several codecs in MP4 or MOV.
  const std::pair<const char*, const char*> Layouts[] = {
      {"aac", "-c:a aac"},
      {"aac-index-first", "-c:a aac -movflags +faststart"},
      {"aac-fragmented", "-c:a aac -frag_duration 300000 -movflags frag_keyframe+empty_moov"},
      {"aac-sidx", "-c:a aac -frag_duration 300000 -movflags +empty_moov+default_base_moof+global_sidx"},
      {"aac-dash-sidx", "-c:a aac -frag_duration 300000 -movflags dash+global_sidx"},
      {"aac-delayed", "-c:a aac -output_ts_offset 0.3"},
      {"ac3", "-c:a ac3 -f mp4"},
      {"mp3", "-c:a libmp3lame -f mp4"},
      {"mp2", "-c:a mp2 -f mp4"},
      {"alac", "-c:a alac"},
      {"pcm", "-c:a pcm_s16le -f mov"},
  };
  for (const auto& [Name, Options] : Layouts) {
    const std::filesystem::path Made =
        velmor_test::MadeByTool(std::string("packets-") + Name + ".mp4", Tone + Options + " {out}");
    ASSERT_FALSE(Made.empty()) << Name;
    Files.emplace_back(Name, Made.string());
  }
  // A GStreamer layout that cannot be made is left out of the comparison.
  for (const velmor_test::TGstLayout& Layout : velmor_test::GstLayouts()) {
    std::string Why;
    const std::filesystem::path Made = velmor_test::MadeByGst(Layout, Why);
    if (!Made.empty()) Files.emplace_back("GStreamer " + Layout.Name, Made.string());
  }
  for (const auto& [Name, Path] : Files) {
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Fd, 0) << Name;
    const std::vector<TPacket> Theirs = Demuxed(Fd, Path);
    // Requiring more than 10 packets keeps a demuxer that reads nothing from passing as equal to
    // an empty index.
    EXPECT_GT(Theirs.size(), 10u) << Name;
    velmor::ffio::TDecoderIndex Index;
    // The helper reads the same descriptor that Demuxed already read through.
    ASSERT_TRUE(velmor::ffio::ReadDecoderIndexBounded(Fd, Path, Index)) << Name;
    struct stat Probed {};
    ASSERT_EQ(::fstat(Fd, &Probed), 0);
    // The decoder takes the file's fstat result along with the index it is to read packets by.
    velmor::ffio::TIndexedDecoder Decoder(Fd, Probed, Index);
    ASSERT_EQ(Decoder.Open(), velmor::ffio::TDecoderOpen::Opened) << Name;
    std::vector<TPacket> Ours;
    AVPacket* P = av_packet_alloc();
    while (Decoder.Next(P) == 0) Ours.push_back(Of(P));
    av_packet_free(&P);
    // The counts are compared first so that a mismatch in length is reported on its own.
    EXPECT_EQ(Ours.size(), Theirs.size()) << Name;
    EXPECT_TRUE(Ours == Theirs) << Name;
    ::close(Fd);
  }
}
