#pragma once
// What the media graph's source decodes an MP4 file from: the audio stream TDecoderOpen chooses,
// with its decoder's parameters, and the packets the demuxer delivers for it, read in the
// bounded helper with every fragment indexed at open. The program reads the packets' bytes from
// the file itself, so no demuxer runs on an MP4 file in the program, and none reads on as the
// play goes past what the helper bounded.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/codecs/ffio/DecoderOpen.h"
#include "platform/codecs/ffio/Mp4Index.h"

namespace velmor::ffio {

// A stream's decoder parameters (those avcodec_parameters_to_context takes for audio, but the
// extradata and a custom channel map), its length and what its first packet tells the decoder.
struct TDecoderParams {
  int64_t CodecId = 0, CodecTag = 0, Format = -1, BitRate = 0, BitsPerCoded = 0, BitsPerRaw = 0, Profile = 0,
          Level = 0;
  int64_t ChannelOrder = 0, Channels = 0, ChannelMask = 0;
  int64_t SampleRate = 0, BlockAlign = 0, FrameSize = 0, InitialPadding = 0, TrailingPadding = 0, SeekPreroll = 0;
  // The stream's length in its time base, and the file's in AV_TIME_BASE; AV_NOPTS_VALUE when
  // not known.
  int64_t Duration = AV_NOPTS_VALUE, TimeBaseNum = 0, TimeBaseDen = 0, FileDuration = AV_NOPTS_VALUE;
  // The skip-samples side data of the first packet (samples to skip, padding to drop).
  int64_t SkipSamples = 0, DiscardPadding = 0;
  // The demuxer splits the packets with the codec's parser, under these parser flags.
  int64_t Parsed = 0, ParserFlags = 0;
};

struct TDecoderIndex {
  TDecoderParams Params;
  std::vector<uint8_t> Extradata;
  std::vector<int32_t> ChannelMap;  // the channel ids of a custom order
  std::vector<TMp4Unit> Packets;
  std::vector<uint32_t> Discarded;  // the packets decoded only to be dropped (edit lists), rising
};

// The parameters of stream Stream of Format, with its length; no packet told.
TDecoderParams ParamsOf(const AVFormatContext* Format, int Stream);

// The index of what Open opened (the helper's side); false when it has no packets to give.
bool MakeDecoderIndex(TDecoderOpen& Open, TDecoderIndex& Index);

// The index as bytes, handed to Put piece by piece; false as soon as Put fails.
bool WriteDecoderIndex(const TDecoderIndex& Index, const std::function<bool(const void*, size_t)>& Put);

// The index back from Get (exactly the bytes asked for, or false). False when the bytes are
// not a whole index or would take more than MaxBytes.
bool ReadDecoderIndex(const std::function<bool(void*, size_t)>& Get, uint64_t MaxBytes, TDecoderIndex& Index);

// The decoder of an index's stream, fed with its packets read from the file at Fd, as the
// demuxer delivered them: the same bytes, the drop flags and the first packet's skip, split by
// the same parser. A packet larger than kMaxUnitBytes is dropped. Each read first checks that the file still has the size and time of Probed.
class TIndexedDecoder {
 public:
  // Fd and Index stay the caller's and must outlive the object.
  TIndexedDecoder(int Fd, const struct stat& Probed, const TDecoderIndex& Index)
      : FFd(Fd), FProbed(Probed), FIndex(Index) {}
  ~TIndexedDecoder();
  TIndexedDecoder(const TIndexedDecoder&) = delete;
  TIndexedDecoder& operator=(const TIndexedDecoder&) = delete;

  // A new decoder, with the play back at the first packet.
  TDecoderOpen::TResult Open();
  AVCodecContext* Codec() const { return FCodec; }
  // The next packet for the decoder, as av_read_frame gives it: 0 with a packet, else negative
  // (AVERROR_EOF at the end).
  int Next(AVPacket* Packet);

 private:
  void Close();
  // The next packet of the index as it lies in the file.
  int NextStored(AVPacket* Packet);
  void MarkFirst(AVPacket* Packet);

  int FFd;
  struct stat FProbed;
  const TDecoderIndex& FIndex;
  AVCodecContext* FCodec = nullptr;
  AVCodecContext* FParserCodec = nullptr;
  AVCodecParserContext* FParser = nullptr;
  AVPacket* FStored = nullptr;  // the packet being split
  int FStoredAt = 0;
  size_t FNext = 0;
  bool FFlushing = false;
  bool FFirst = true;
};

}  // namespace velmor::ffio
