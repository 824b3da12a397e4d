#include "platform/codecs/mac/APEDecompressor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/codecs/ffio/FFmpegIO.h"
#include "platform/codecs/mac/MACDll.h"

namespace velmor::mac {
namespace {

// The parts that the descriptor of a current file claims besides the frame data (descriptor,
// header, seek table, stored WAV header, and the stored WAV data after the frames) lie in the
// file: the demuxer sizes its tables and packets by those claims before it finds a file short.
// The frame data may run past the end, as in a cut file.
bool ApeLayoutFits(int Fd, int64_t FileBytes) {
  uint8_t Head[36];
  int64_t At = 0;  // of the signature, after an ID3v2 tag
  if (::pread(Fd, Head, 10, 0) == 10 && std::memcmp(Head, "ID3", 3) == 0) {
    At = 10 + ((Head[6] & 0x7F) << 21 | (Head[7] & 0x7F) << 14 | (Head[8] & 0x7F) << 7 | (Head[9] & 0x7F)) +
         ((Head[5] & 0x10) ? 10 : 0);
  }
  if (::pread(Fd, Head, 36, At) != 36 || std::memcmp(Head, "MAC ", 4) != 0) return true;  // the demuxer decides
  if ((Head[4] | Head[5] << 8) < 3980) return true;
  const auto U32 = [](const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; };
  uint64_t Claimed = 0;
  for (int Field = 8; Field < 24; Field += 4) Claimed += U32(Head + Field);
  Claimed += U32(Head + 32);
  if (Claimed > uint64_t(FileBytes - At)) return false;
  // The last frame holds at most a frame's blocks: the decoder would otherwise make up millions
  // of blocks from a few bytes.
  uint8_t Header[12];
  if (::pread(Fd, Header, 12, At + U32(Head + 8)) != 12) return true;
  return U32(Header + 8) <= U32(Header + 4);
}

}  // namespace

struct APEDecompressor::Av {
  ~Av() {
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Codec);
    avformat_close_input(&Format);
  }
  std::unique_ptr<velmor::ffio::Context> Io;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
};

APEDecompressor::APEDecompressor() = default;

APEDecompressor::~APEDecompressor() {
  FAv.reset();  // before the I/O it reads through
  FIo.reset();
}

int APEDecompressor::Open(const char* Path) {
  velmor::ffio::QuietLog();
  const int Fd = ::open(Path, O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return ERROR_INVALID_INPUT_FILE;
  FIo = std::make_unique<velmor::ffio::FdIO>(Fd, 0, true);
  FFileBytes = FIo->Size();
  if (FFileBytes <= 0 || !ApeLayoutFits(Fd, FFileBytes)) return ERROR_INVALID_INPUT_FILE;
  FAv = std::make_unique<Av>();
  FAv->Io = std::make_unique<velmor::ffio::Context>(*FIo, false);
  FAv->Format = avformat_alloc_context();
  if (!FAv->Format) return ERROR_INSUFFICIENT_MEMORY;
  FAv->Format->pb = FAv->Io->Get();
  FAv->Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&FAv->Format, nullptr, av_find_input_format("ape"), nullptr) < 0)
    return ERROR_INVALID_INPUT_FILE;
  if (FAv->Format->nb_streams < 1 || FAv->Format->streams[0]->codecpar->codec_id != AV_CODEC_ID_APE)
    return ERROR_UNSUPPORTED_FILE_TYPE;
  AVStream* St = FAv->Format->streams[0];
  const AVCodec* Decoder = avcodec_find_decoder(AV_CODEC_ID_APE);
  if (!Decoder) return ERROR_INITIALIZING_UNMAC;
  FAv->Codec = avcodec_alloc_context3(Decoder);
  if (!FAv->Codec) return ERROR_INSUFFICIENT_MEMORY;
  if (avcodec_parameters_to_context(FAv->Codec, St->codecpar) < 0) return ERROR_INITIALIZING_UNMAC;
  FAv->Codec->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
  FAv->Codec->thread_count = 1;
  if (avcodec_open2(FAv->Codec, Decoder, nullptr) < 0) return ERROR_UNSUPPORTED_FILE_TYPE;
  FBits = uint32_t(St->codecpar->bits_per_coded_sample);
  FChannels = uint32_t(FAv->Codec->ch_layout.nb_channels);
  FRate = FAv->Codec->sample_rate > 0 ? uint32_t(FAv->Codec->sample_rate) : 0;
  if (FBits != 8 && FBits != 16 && FBits != 24) return ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH;
  if (FChannels < 1 || FChannels > 2) return ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT;
  if (FRate == 0) return ERROR_INPUT_FILE_UNSUPPORTED_SAMPLE_RATE;
  FBlockAlign = FBits / 8 * FChannels;
  FTotalBlocks = St->duration > 0 ? St->duration : 0;
  FAv->Packet = av_packet_alloc();
  FAv->Frame = av_frame_alloc();
  if (!FAv->Packet || !FAv->Frame) return ERROR_INSUFFICIENT_MEMORY;
  FDecodedAt = 0;
  return ERROR_SUCCESS_MAC;
}

// The decoded frame as WAV data, without the blocks before the seek target.
void APEDecompressor::Convert() {
  AVFrame* F = FAv->Frame;
  const int64_t First = FDecodedAt;
  int Blocks = F->nb_samples;
  FDecodedAt += Blocks;
  const int Drop = int(std::clamp<int64_t>(FTarget - First, 0, Blocks));
  const auto Format = AVSampleFormat(F->format);
  const bool Planar = av_sample_fmt_is_planar(Format);
  const int Width = av_get_bytes_per_sample(Format);
  const unsigned Out = FBits / 8;
  FPending.resize(std::size_t(Blocks - Drop) * FBlockAlign);
  uint8_t* P = FPending.data();
  for (int B = Drop; B < Blocks; ++B)
    for (uint32_t C = 0; C < FChannels; ++C, P += Out) {
      const uint8_t* S = Planar ? F->extended_data[C] + std::size_t(B) * Width
                                : F->extended_data[0] + (std::size_t(B) * FChannels + C) * Width;
      switch (Format) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P: P[0] = S[0]; break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: std::memcpy(P, S, 2); break;
        default: {
          // 24-bit samples arrive at the top of 32 bits.
          int32_t V;
          std::memcpy(&V, S, 4);
          V >>= 32 - int(FBits);
          P[0] = uint8_t(V);
          P[1] = uint8_t(V >> 8);
          if (Out > 2) P[2] = uint8_t(V >> 16);
        }
      }
    }
  FPendingAt = 0;
  av_frame_unref(F);
}

int APEDecompressor::Decode() {
  for (;;) {
    int Rc = avcodec_receive_frame(FAv->Codec, FAv->Frame);
    if (Rc == 0) {
      const AVSampleFormat Format = AVSampleFormat(FAv->Frame->format);
      if (Format != AV_SAMPLE_FMT_U8 && Format != AV_SAMPLE_FMT_U8P && Format != AV_SAMPLE_FMT_S16 &&
          Format != AV_SAMPLE_FMT_S16P && Format != AV_SAMPLE_FMT_S32 && Format != AV_SAMPLE_FMT_S32P)
        return ERROR_DECOMPRESSING_FRAME;
      Convert();
      return ERROR_SUCCESS_MAC;
    }
    if (Rc == AVERROR_EOF || (Rc == AVERROR(EAGAIN) && FDraining)) {
      FEnded = true;
      // The header's count of blocks was not reached: the file is cut short.
      return FDecodedAt < FTotalBlocks ? ERROR_IO_READ : ERROR_SUCCESS_MAC;
    }
    if (Rc != AVERROR(EAGAIN)) return ERROR_DECOMPRESSING_FRAME;
    Rc = av_read_frame(FAv->Format, FAv->Packet);
    if (Rc == AVERROR_EOF) {
      FDraining = true;
      avcodec_send_packet(FAv->Codec, nullptr);
      continue;
    }
    if (Rc < 0) return ERROR_IO_READ;
    // Cover art in the file's tag comes as a stream of its own.
    if (FAv->Packet->stream_index != 0) {
      av_packet_unref(FAv->Packet);
      continue;
    }
    if (FDecodedAt < 0) FDecodedAt = FAv->Packet->pts;
    if (FAv->Packet->duration > 0)
      FCurrentBitrate = int64_t(FAv->Packet->size) * 8 * FRate / (FAv->Packet->duration * 1000);
    Rc = avcodec_send_packet(FAv->Codec, FAv->Packet);
    av_packet_unref(FAv->Packet);
    if (Rc < 0 && Rc != AVERROR(EAGAIN)) return ERROR_DECOMPRESSING_FRAME;
  }
}

int APEDecompressor::GetData(uint8_t* Out, int Blocks, int& Got) {
  Got = 0;
  while (Got < Blocks) {
    if (FPendingAt >= FPending.size()) {
      if (FError) return FError;
      if (FEnded) break;
      FPending.clear();
      FPendingAt = 0;
      if (const int Rc = Decode()) {
        FError = Rc;
        // The blocks decoded before the failure are handed out first.
        return Got > 0 ? ERROR_SUCCESS_MAC : Rc;
      }
      continue;
    }
    const std::size_t Take =
        std::min<std::size_t>(std::size_t(Blocks - Got), (FPending.size() - FPendingAt) / FBlockAlign);
    std::memcpy(Out + std::size_t(Got) * FBlockAlign, FPending.data() + FPendingAt, Take * FBlockAlign);
    FPendingAt += Take * FBlockAlign;
    Got += int(Take);
  }
  return ERROR_SUCCESS_MAC;
}

int APEDecompressor::Seek(int64_t Block) {
  if (Block < 0 || Block > FTotalBlocks) return ERROR_BAD_PARAMETER;
  FPending.clear();
  FPendingAt = 0;
  FError = 0;
  FTarget = Block;
  FDraining = false;
  FEnded = Block == FTotalBlocks;
  if (FEnded) {
    FDecodedAt = Block;
    return ERROR_SUCCESS_MAC;
  }
  // The demuxer's index steps to the frame holding the block; the decoder drops the rest.
  if (av_seek_frame(FAv->Format, 0, Block, AVSEEK_FLAG_BACKWARD) < 0) {
    FError = ERROR_IO_READ;
    return FError;
  }
  avcodec_flush_buffers(FAv->Codec);
  FDecodedAt = -1;
  return ERROR_SUCCESS_MAC;
}

int64_t APEDecompressor::Info(int Field) const {
  const int64_t Current =
      FDecodedAt < 0 ? FTarget : FDecodedAt - int64_t((FPending.size() - FPendingAt) / std::max(1u, FBlockAlign));
  const int64_t LengthMs = FRate ? FTotalBlocks * 1000 / FRate : 0;
  switch (Field) {
    case APE_INFO_SAMPLE_RATE: return FRate;
    case APE_INFO_BITS_PER_SAMPLE: return FBits;
    case APE_INFO_CHANNELS: return FChannels;
    case APE_INFO_BLOCK_ALIGN: return FBlockAlign;
    case APE_INFO_WAV_TOTAL_BYTES: return FTotalBlocks * FBlockAlign;
    case APE_DECOMPRESS_TOTAL_BLOCKS: return FTotalBlocks;
    case APE_DECOMPRESS_LENGTH_MS: return LengthMs;
    case APE_DECOMPRESS_CURRENT_BLOCK: return Current;
    case APE_DECOMPRESS_CURRENT_MS: return FRate ? Current * 1000 / FRate : 0;
    case APE_DECOMPRESS_AVERAGE_BITRATE: return LengthMs > 0 ? FFileBytes * 8 / LengthMs : 0;
    case APE_DECOMPRESS_CURRENT_BITRATE: return FCurrentBitrate;
    default: return 0;
  }
}

}  // namespace velmor::mac
