// Any bytes as the MP4 helper's answers, as a helper taken over by a file could send them: the
// reader's index and the source's, read back within an allowance; an accepted source's index is
// decoded, its packets read from the rest of the input as the file. The input is the answer's
// length (4 bytes), the answer, then the file. The seeds are the helper's answers for ffmpeg's
// files, with the files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codecs/ffio/DecoderIndex.h"
#include "platform/codecs/ffio/Mp4Index.h"
#include "tests/audio_files/fuzz/tags_fuzz_util.h"
#include "tests/support/test_files.h"

namespace {

using velmor::ffio::TDecoderIndex;

constexpr uint64_t kAllowance = 16u << 20;
constexpr int kMaxPackets = 2000;

// Exactly the bytes asked for from a piece of the input.
class TPiece {
 public:
  TPiece(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
  bool Get(void* ADest, size_t ABytes) {
    if (ABytes > FSize - FAt) return false;
    std::memcpy(ADest, FData + FAt, ABytes);
    FAt += ABytes;
    return true;
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FAt = 0;
};

std::vector<uint8_t> Seed(const std::string& AFile) {
  const std::vector<uint8_t> File = velmor_test::ReadFile(AFile);
  const int Fd = ::open(AFile.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> Answer;
  {
    velmor::ffio::TDecoderOpen Open(Fd, AFile, false);
    TDecoderIndex Index;
    if (Open.Open() == velmor::ffio::TDecoderOpen::Opened && velmor::ffio::MakeDecoderIndex(Open, Index))
      velmor::ffio::WriteDecoderIndex(Index, [&](const void* P, size_t N) {
        Answer.insert(Answer.end(), static_cast<const uint8_t*>(P), static_cast<const uint8_t*>(P) + N);
        return true;
      });
  }
  ::close(Fd);
  if (Answer.empty()) return {};
  const uint32_t Length = uint32_t(Answer.size());
  std::vector<uint8_t> Out(reinterpret_cast<const uint8_t*>(&Length), reinterpret_cast<const uint8_t*>(&Length) + 4);
  Out.insert(Out.end(), Answer.begin(), Answer.end());
  Out.insert(Out.end(), File.begin(), File.end());
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmor::ffio::QuietLog();
  if (!std::getenv("VELMOR_FUZZ_SEED_DIR")) return 0;
  const std::string Tone = "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.3 ";
  std::vector<std::vector<uint8_t>> Seeds;
  for (const std::string Options :
       {"-c:a aac -b:a 16k", "-c:a aac -movflags +empty_moov+default_base_moof+global_sidx -frag_duration 100000",
        "-c:a ac3 -ar 32000", "-c:a libmp3lame", "-c:a alac", "-c:a pcm_s16le -f mov"}) {
    const std::filesystem::path Made = velmor_test::MadeByTool(
        "answer-seed-" + std::to_string(Seeds.size()) + ".mp4", Tone + Options + " -f mp4 {out}");
    if (Made.empty()) continue;
    std::vector<uint8_t> S = Seed(Made.string());
    if (!S.empty()) Seeds.push_back(std::move(S));
  }
  tags_fuzz::WriteSeeds(Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  uint32_t Length = 0;
  if (ASize < 4) return 0;
  std::memcpy(&Length, AData, 4);
  const size_t Answer = std::min<size_t>(Length, ASize - 4);
  {
    TPiece Piece(AData + 4, Answer);
    velmor::ffio::TMp4Index Index;
    velmor::ffio::ReadMp4Index([&](void* D, size_t N) { return Piece.Get(D, N); }, kAllowance, Index);
  }
  TPiece Piece(AData + 4, Answer);
  TDecoderIndex Index;
  if (!velmor::ffio::ReadDecoderIndex([&](void* D, size_t N) { return Piece.Get(D, N); }, kAllowance, Index))
    return 0;
  tags_fuzz::TMemFile File(AData + 4 + Answer, ASize - 4 - Answer);
  struct stat Probed {};
  if (::fstat(File.get(), &Probed) != 0) tags_fuzz::Fail();
  velmor::ffio::TIndexedDecoder Decoder(File.get(), Probed, Index);
  if (Decoder.Open() != velmor::ffio::TDecoderOpen::Opened) return 0;
  AVPacket* Packet = av_packet_alloc();
  AVFrame* Frame = av_frame_alloc();
  if (!Packet || !Frame) tags_fuzz::Fail();
  for (int K = 0; K < kMaxPackets && Decoder.Next(Packet) == 0; ++K) {
    if (avcodec_send_packet(Decoder.Codec(), Packet) == AVERROR(EINVAL)) break;
    while (avcodec_receive_frame(Decoder.Codec(), Frame) == 0) av_frame_unref(Frame);
  }
  av_frame_free(&Frame);
  av_packet_free(&Packet);
  return 0;
}
