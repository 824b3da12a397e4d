// The MP4 index as the helper process hands it over: the same index the demuxer gives here,
// and bytes that are not a whole index, or would take more than allowed, are refused.
#include "platform/codecs/ffio/Mp4Index.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/codecs/ffio/BoundedOpen.h"
#include "platform/codecs/ffio/DecoderIndex.h"
#include "tests/support/test_files.h"
#include "tests/support/test_memory.h"

namespace {

using velmor::ffio::TMp4Index;

bool Same(const TMp4Index& A, const TMp4Index& B) {
  if (A.Meta != B.Meta || A.Tracks.size() != B.Tracks.size()) return false;
  for (size_t I = 0; I < A.Tracks.size(); ++I) {
    const auto &X = A.Tracks[I], &Y = B.Tracks[I];
    if (X.Kind != Y.Kind || X.HasConfig != Y.HasConfig || X.Config != Y.Config || X.Rate != Y.Rate ||
        X.Channels != Y.Channels || X.Bitrate != Y.Bitrate || X.TimeScale != Y.TimeScale ||
        X.Units.size() != Y.Units.size())
      return false;
    for (size_t K = 0; K < X.Units.size(); ++K)
      if (X.Units[K].Pos != Y.Units[K].Pos || X.Units[K].Size != Y.Units[K].Size ||
          X.Units[K].Duration != Y.Units[K].Duration)
        return false;
  }
  return true;
}

std::string Made(const std::string& AName, const std::string& AOptions) {
  return velmor_test::MadeByTool(AName,
                                 "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100:"
                                 "duration=2 -filter_complex asplit[a][b] -map [a] -map [b] -c:a:0 aac -c:a:1 alac "
                                 "-metadata title=T " +
                                     AOptions + " {out}")
      .string();
}

}  // namespace

// The helper's index of a file, plain and fragmented, is the one the demuxer reads here.
TEST(Mp4Index, TheHelpersIndexIsTheDemuxers) {
  for (const std::string& Path : {Made("index-plain.m4a", ""), Made("index-fragmented.m4a",
                                                                     "-frag_duration 200000 -movflags "
                                                                     "frag_keyframe+empty_moov")}) {
    ASSERT_NE(Path, "");
    velmor::ffio::FdIO Here(::open(Path.c_str(), O_RDONLY | O_CLOEXEC), 0, true);
    const TMp4Index Direct = velmor::ffio::ReadMp4Index(Here);
    ASSERT_EQ(Direct.Tracks.size(), 2u) << Path;
    EXPECT_GT(Direct.Tracks[0].Units.size(), 80u) << Path;
    velmor::ffio::FdIO There(::open(Path.c_str(), O_RDONLY | O_CLOEXEC), 0, true);
    TMp4Index Helper;
    ASSERT_TRUE(velmor::ffio::ReadMp4IndexBounded(There, uint64_t(There.Size()), Helper)) << Path;
    EXPECT_TRUE(Same(Direct, Helper)) << Path;
  }
}

// An index back from its bytes whole; cut anywhere, or allowed fewer bytes than it holds, it
// is refused.
TEST(Mp4Index, OnlyAWholeIndexWithinItsAllowanceIsTakenBack) {
  TMp4Index Index;
  Index.Meta = {{"title", "T"}, {"artist", ""}};
  Index.Tracks.resize(2);
  Index.Tracks[0].Kind = velmor::ffio::TMp4Track::Audio;
  Index.Tracks[0].HasConfig = true;
  Index.Tracks[0].Config = {0x12, 0x10};
  Index.Tracks[0].Rate = 44100;
  Index.Tracks[0].Units = {{100, 300, 1024}, {400, 0, 1024}, {400, 7, 0}};
  Index.Tracks[1].TimeScale = 9;
  std::vector<uint8_t> Bytes;
  ASSERT_TRUE(velmor::ffio::WriteMp4Index(Index, [&](const void* P, size_t N) {
    Bytes.insert(Bytes.end(), static_cast<const uint8_t*>(P), static_cast<const uint8_t*>(P) + N);
    return true;
  }));
  const auto Back = [&](size_t AHave, uint64_t AMax, TMp4Index& AOut) {
    size_t At = 0;
    return velmor::ffio::ReadMp4Index(
        [&](void* D, size_t N) {
          if (N > AHave - At) return false;
          std::memcpy(D, Bytes.data() + At, N);
          At += N;
          return true;
        },
        AMax, AOut);
  };
  TMp4Index Out;
  ASSERT_TRUE(Back(Bytes.size(), 1 << 20, Out));
  EXPECT_TRUE(Same(Index, Out));
  for (size_t Cut = 0; Cut < Bytes.size(); ++Cut) EXPECT_FALSE(Back(Cut, 1 << 20, Out)) << Cut;
  EXPECT_FALSE(Back(Bytes.size(), 64, Out));
}

namespace {

// An answer of a helper taken over by a file: counts, then items all of zero bytes, given
// piece by piece as asked, without holding them.
class TCraftedAnswer {
 public:
  explicit TCraftedAnswer(std::vector<uint32_t> AHead) : FHead(std::move(AHead)) {}
  bool Get(void* ADest, size_t ABytes) {
    auto* D = static_cast<uint8_t*>(ADest);
    std::memset(D, 0, ABytes);
    for (size_t I = 0; I < ABytes; ++I, ++FAt)
      if (FAt / 4 < FHead.size()) D[I] = uint8_t(FHead[FAt / 4] >> (8 * (FAt % 4)));
    return true;
  }

 private:
  std::vector<uint32_t> FHead;
  size_t FAt = 0;
};

}  // namespace

// Whatever the helper answers, what the program holds of it stays within the allowance: ten
// million empty metadata pairs (eight bytes each on the wire), texts just past what a string
// holds in itself, tracks without units, and the source's packets and dropped packets.
TEST(Mp4Index, NoAnswerTakesMoreThanItsAllowance) {
  constexpr uint64_t kMax = uint64_t(80) << 20;
  const auto Index = [](std::vector<uint32_t> AHead) {
    return [Head = std::move(AHead)] {
      TCraftedAnswer Answer(Head);
      TMp4Index Out;
      velmor::ffio::ReadMp4Index([&](void* D, size_t N) { return Answer.Get(D, N); }, kMax, Out);
    };
  };
  const auto Decoder = [](std::vector<uint32_t> AHead) {
    return [Head = std::move(AHead)] {
      TCraftedAnswer Answer(Head);
      velmor::ffio::TDecoderIndex Out;
      velmor::ffio::ReadDecoderIndex([&](void* D, size_t N) { return Answer.Get(D, N); }, kMax, Out);
    };
  };
  // The decoder's answer starts with its parameters, all zero here.
  std::vector<uint32_t> Params(sizeof(velmor::ffio::TDecoderParams) / 4, 0);
  const auto After = [&](std::vector<uint32_t> ATail) {
    std::vector<uint32_t> Head = Params;
    Head.insert(Head.end(), ATail.begin(), ATail.end());
    return Head;
  };
  struct TCase {
    const char* Name;
    std::function<void()> Read;
  };
  const TCase Cases[] = {
      {"10 M empty pairs", Index({10000000})},
      {"texts of 16 characters", Index({2000000, 16})},
      {"1 M tracks", Index({0, 1000000})},
      {"5 M packets", Decoder(After({0, 0, 5000000}))},
      {"20 M dropped packets", Decoder(After({0, 0, 0, 20000000}))},
  };
  for (const TCase& C : Cases) {
    const long Growth = velmor_test::PeakGrowthKiB("VmHWM:", C.Read);
    ASSERT_GE(Growth, 0) << C.Name;
    EXPECT_LT(Growth, long(kMax / 1024) + 8 * 1024) << C.Name;
  }
}

// A decoder configuration or a metadata text of more than a megabyte, which the program would
// copy again, is refused in the answer whatever the allowance; one of a megabyte is taken.
TEST(Mp4Index, AConfigurationOrTextOverAMegabyteIsRefused) {
  const auto Bytes = [](const auto& AWrite) {
    std::vector<uint8_t> Out;
    AWrite([&](const void* P, size_t N) {
      Out.insert(Out.end(), static_cast<const uint8_t*>(P), static_cast<const uint8_t*>(P) + N);
      return true;
    });
    return Out;
  };
  const auto Reads = [](const std::vector<uint8_t>& ABytes, auto& AOut, auto AReader) {
    size_t At = 0;
    return AReader(
        [&](void* D, size_t N) {
          if (N > ABytes.size() - At) return false;
          std::memcpy(D, ABytes.data() + At, N);
          At += N;
          return true;
        },
        uint64_t(64) << 20, AOut);
  };
  const auto ReadIndex = [](const auto& G, uint64_t M, TMp4Index& O) { return velmor::ffio::ReadMp4Index(G, M, O); };
  const auto ReadDecoder = [](const auto& G, uint64_t M, velmor::ffio::TDecoderIndex& O) {
    return velmor::ffio::ReadDecoderIndex(G, M, O);
  };
  for (const size_t Size : {size_t(velmor::ffio::kMaxConfigBytes), size_t(velmor::ffio::kMaxConfigBytes) + 1}) {
    const bool Taken = Size <= velmor::ffio::kMaxConfigBytes;
    TMp4Index Config, Text, Out;
    Config.Tracks.resize(1);
    Config.Tracks[0].HasConfig = true;
    Config.Tracks[0].Config.resize(Size);
    Text.Meta = {{"title", std::string(Size, 'T')}};
    velmor::ffio::TDecoderIndex Decoder, DecoderOut;
    Decoder.Extradata.resize(Size);
    EXPECT_EQ(Reads(Bytes([&](const auto& Put) { return velmor::ffio::WriteMp4Index(Config, Put); }), Out, ReadIndex),
              Taken)
        << Size;
    EXPECT_EQ(Reads(Bytes([&](const auto& Put) { return velmor::ffio::WriteMp4Index(Text, Put); }), Out, ReadIndex),
              Taken)
        << Size;
    EXPECT_EQ(Reads(Bytes([&](const auto& Put) { return velmor::ffio::WriteDecoderIndex(Decoder, Put); }),
                    DecoderOut, ReadDecoder),
              Taken)
        << Size;
  }
}
