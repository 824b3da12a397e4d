/*
 * Turns an audio stream opened by the demuxer into a plain index (codec parameters, extradata,
 * channel map, each stored packet's position, size and duration, and which packets are discarded),
 * writes it to a byte stream and reads it back under a byte bound. TIndexedDecoder then replays
 * that index: it reads each packet from the file descriptor with pread and, for the codecs the
 * demuxer parses, splits the packets again with a parser of its own. The first packet it delivers
 * gets the recorded skip-samples side data. Open must run before Next, and it resets the replay to
 * the first packet.
 */
#include "platform/codecs/ffio/DecoderIndex.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
}

#include "platform/codecs/ffio/IndexWire.h"

namespace velmor::ffio {
namespace {

// The parser flags the demuxer chooses; the others are the parser's own state.
constexpr int64_t kChosenParserFlags = PARSER_FLAG_COMPLETE_FRAMES | PARSER_FLAG_ONCE | PARSER_FLAG_USE_CODEC_TS;
// The codecs whose packets the MP4 demuxer splits again with their parser, as it chooses for
// them; it keeps a parser for every other codec as well, but only for the stream's information.
bool DemuxerParses(AVCodecID Id) {
  // Parsed is set only for these codecs, so packets of every other codec reach the decoder exactly
  // as stored.
  return Id == AV_CODEC_ID_MP2 || Id == AV_CODEC_ID_MP3 || Id == AV_CODEC_ID_AC3 || Id == AV_CODEC_ID_EAC3;
}

// More channels than any layout names.
constexpr int64_t kMaxChannels = 1024;

// Deleter for unique_ptr, so the probe packet is freed on every return path of MakeDecoderIndex.
struct TPacketFree {
  void operator()(AVPacket* P) const { av_packet_free(&P); }
};

// Compares only size and modification time, to the nanosecond. A rewrite that keeps both counts as
// the same file.
bool SameFile(const struct stat& A, const struct stat& B) {
  return A.st_size == B.st_size && A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec;
}

// The parameters as FFmpeg's, false when they are not those of an audio stream it could hold.
bool ToCodecParameters(const TDecoderIndex& Index, AVCodecParameters* Par) {
  // Every value comes from the wire, so each is range-checked before the narrowing casts to int
  // below. A Format of -1 is AV_SAMPLE_FMT_NONE.
  const TDecoderParams& P = Index.Params;
  if (P.Format < -1 || P.Format >= AV_SAMPLE_FMT_NB || P.Channels < 0 ||
      P.Channels > kMaxChannels || P.SampleRate < 0 || P.SampleRate > INT32_MAX)
    return false;
  // The upper bound is UINT32_MAX, not INT32_MAX, so that CodecTag, stored as uint32_t, passes the
  // same check.
  for (const int64_t V : {P.BitsPerCoded, P.BitsPerRaw, P.Profile, P.Level, P.BlockAlign, P.FrameSize,
                          P.InitialPadding, P.TrailingPadding, P.SeekPreroll, P.CodecTag})
    if (V < INT32_MIN || V > UINT32_MAX) return false;
  // Only a codec FFmpeg names, and a channel order it has, are taken as its enumerations.
  const AVCodecDescriptor* Codec = nullptr;
  // Linear walk over FFmpeg's descriptor list; Codec ends null when no descriptor has this id.
  while ((Codec = avcodec_descriptor_next(Codec)) && Codec->id != P.CodecId) {
  }
  if (!Codec || Codec->type != AVMEDIA_TYPE_AUDIO) return false;
  if (P.ChannelOrder != AV_CHANNEL_ORDER_UNSPEC && P.ChannelOrder != AV_CHANNEL_ORDER_NATIVE &&
      P.ChannelOrder != AV_CHANNEL_ORDER_CUSTOM && P.ChannelOrder != AV_CHANNEL_ORDER_AMBISONIC)
    return false;
  Par->codec_type = AVMEDIA_TYPE_AUDIO;
  Par->codec_id = Codec->id;
  Par->codec_tag = uint32_t(P.CodecTag);
  Par->format = int(P.Format);
  Par->bit_rate = P.BitRate;
  Par->bits_per_coded_sample = int(P.BitsPerCoded);
  Par->bits_per_raw_sample = int(P.BitsPerRaw);
  Par->profile = int(P.Profile);
  Par->level = int(P.Level);
  Par->sample_rate = int(P.SampleRate);
  Par->block_align = int(P.BlockAlign);
  Par->frame_size = int(P.FrameSize);
  Par->initial_padding = int(P.InitialPadding);
  Par->trailing_padding = int(P.TrailingPadding);
  Par->seek_preroll = int(P.SeekPreroll);
  // Frees any layout Par already holds, such as a custom map, before its fields are overwritten.
  av_channel_layout_uninit(&Par->ch_layout);
  AVChannelLayout& L = Par->ch_layout;
  L.order = AVChannelOrder(P.ChannelOrder);
  L.nb_channels = int(P.Channels);
  if (P.ChannelOrder == AV_CHANNEL_ORDER_CUSTOM) {
    // A custom order needs exactly one map entry per channel; a custom layout with zero channels
    // is refused.
    if (Index.ChannelMap.size() != size_t(P.Channels) || P.Channels == 0) return false;
    L.u.map = static_cast<AVChannelCustom*>(av_calloc(size_t(P.Channels), sizeof(AVChannelCustom)));
    if (!L.u.map) return false;
    for (size_t I = 0; I < Index.ChannelMap.size(); ++I) L.u.map[I].id = AVChannel(Index.ChannelMap[I]);
  } else if (P.ChannelOrder != AV_CHANNEL_ORDER_UNSPEC) {
    L.u.mask = uint64_t(P.ChannelMask);
  }
  // A layout with zero channels skips the check, so an unspecified, empty layout is accepted.
  if (P.Channels > 0 && !av_channel_layout_check(&L)) return false;
  if (!Index.Extradata.empty()) {
    // The extra padding is zeroed, as FFmpeg's decoders expect to be able to read past the end.
    Par->extradata = static_cast<uint8_t*>(av_mallocz(Index.Extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!Par->extradata) return false;
    std::memcpy(Par->extradata, Index.Extradata.data(), Index.Extradata.size());
    Par->extradata_size = int(Index.Extradata.size());
  }
  return true;
}

}  // namespace

// For a custom order the union holds a map pointer, not a mask, so ChannelMask keeps its default;
// the map is copied by MakeDecoderIndex.
TDecoderParams ParamsOf(const AVFormatContext* Format, int Stream) {
  const AVStream* St = Format->streams[Stream];
  const AVCodecParameters* Par = St->codecpar;
  TDecoderParams P;
  P.CodecId = Par->codec_id;
  P.CodecTag = Par->codec_tag;
  P.Format = Par->format;
  P.BitRate = Par->bit_rate;
  P.BitsPerCoded = Par->bits_per_coded_sample;
  P.BitsPerRaw = Par->bits_per_raw_sample;
  P.Profile = Par->profile;
  P.Level = Par->level;
  P.ChannelOrder = Par->ch_layout.order;
  P.Channels = Par->ch_layout.nb_channels;
  if (Par->ch_layout.order != AV_CHANNEL_ORDER_CUSTOM) P.ChannelMask = int64_t(Par->ch_layout.u.mask);
  P.SampleRate = Par->sample_rate;
  P.BlockAlign = Par->block_align;
  P.FrameSize = Par->frame_size;
  P.InitialPadding = Par->initial_padding;
  P.TrailingPadding = Par->trailing_padding;
  P.SeekPreroll = Par->seek_preroll;
  P.Duration = St->duration;
  P.TimeBaseNum = St->time_base.num;
  P.TimeBaseDen = St->time_base.den;
  P.FileDuration = Format->duration;
  return P;
}

bool MakeDecoderIndex(TDecoderOpen& Open, TDecoderIndex& Index) {
  AVFormatContext* Format = Open.Format();
  const int Stream = Open.Stream();
  AVStream* St = Format->streams[Stream];
  const AVCodecParameters* Par = St->codecpar;
  Index = {};
  Index.Params = ParamsOf(Format, Stream);
  // The cast to uint32_t also turns a negative extradata_size into a huge one, so that case is
  // refused too.
  if (uint32_t(Par->extradata_size) > kMaxConfigBytes || Par->ch_layout.nb_channels > kMaxChannels) return false;
  if (Par->extradata_size > 0) Index.Extradata.assign(Par->extradata, Par->extradata + Par->extradata_size);
  if (Par->ch_layout.order == AV_CHANNEL_ORDER_CUSTOM && Par->ch_layout.u.map)
    for (int I = 0; I < Par->ch_layout.nb_channels; ++I) Index.ChannelMap.push_back(Par->ch_layout.u.map[I].id);
  if (const AVCodecParserContext* Parser = av_stream_get_parser(St); Parser && DemuxerParses(Par->codec_id)) {
    Index.Params.Parsed = 1;
    // Only the flags the demuxer chose are kept; the parser's own state bits are masked off.
    Index.Params.ParserFlags = Parser->flags & kChosenParserFlags;
  }
  // The first packet the demuxer delivers carries the skip of the encoder's delay, and tells
  // where the delivered packets start among the stored ones.
  std::unique_ptr<AVPacket, TPacketFree> First(av_packet_alloc());
  if (!First) return false;
  int Rc;
  while ((Rc = av_read_frame(Format, First.get())) >= 0 && First->stream_index != Stream) av_packet_unref(First.get());
  if (Rc < 0) return false;
  size_t SideSize = 0;
  if (const uint8_t* Side = av_packet_get_side_data(First.get(), AV_PKT_DATA_SKIP_SAMPLES, &SideSize);
      Side && SideSize >= 8) {
    // The side data is read little-endian: samples to skip at offset 0, padding to discard at
    // offset 4.
    Index.Params.SkipSamples = AV_RL32(Side);
    Index.Params.DiscardPadding = AV_RL32(Side + 4);
  }
  const int Count = avformat_index_get_entries_count(St);
  int From = 0;
  // When a parser re-splits packets, delivered packets need not match index entries, so the replay
  // starts at entry 0. Otherwise, if the first delivered packet matches entry 2, entries 0 and 1
  // are left out. With no match, From stays 0.
  if (!Index.Params.Parsed) {
    for (int K = 0; K < Count; ++K) {
      const AVIndexEntry* X = avformat_index_get_entry(St, K);
      if (X && X->pos == First->pos && X->size == First->size) {
        From = K;
        break;
      }
    }
  }
  Index.Packets.reserve(size_t(Count - From));
  for (int K = From; K < Count; ++K) {
    const AVIndexEntry* X = avformat_index_get_entry(St, K);
    // The demuxer's reads end at a packet it cannot seek to.
    if (!X || X->pos < 0) break;
    const AVIndexEntry* Next = K + 1 < Count ? avformat_index_get_entry(St, K + 1) : nullptr;
    // Each duration is the next entry's timestamp minus this one's. With timestamps 0, 1152 and
    // 2304 the first two get 1152 each, and the last gets the stream duration minus 2304.
    const int64_t End = Next ? Next->timestamp : St->duration;
    int64_t D = 0;
    // An unknown timestamp, an overflow, a negative gap or one beyond int32 gives a duration of 0
    // rather than failing the index.
    if (End == AV_NOPTS_VALUE || X->timestamp == AV_NOPTS_VALUE || __builtin_sub_overflow(End, X->timestamp, &D) ||
        D < 0 || D > INT32_MAX)
      D = 0;
    // Records the position in Packets, not in the demuxer's index. Entries are appended in order,
    // so the list is ascending, as ReadDecoderIndex requires.
    if (X->flags & AVINDEX_DISCARD_FRAME) Index.Discarded.push_back(uint32_t(Index.Packets.size()));
    Index.Packets.push_back({X->pos, X->size, int32_t(D)});
  }
  // An index with no readable packet counts as a failure.
  return !Index.Packets.empty();
}

bool WriteDecoderIndex(const TDecoderIndex& Index, const std::function<bool(const void*, size_t)>& Put) {
  wire::TWriter W(Put);
  // The fields go out in the same order ReadDecoderIndex reads them; changing one side alone
  // breaks the format.
  return W.Raw(&Index.Params, sizeof Index.Params) && W.Items(Index.Extradata.data(), Index.Extradata.size(), 1) &&
         W.Items(Index.ChannelMap.data(), Index.ChannelMap.size(), sizeof(int32_t)) &&
         W.Items(Index.Packets.data(), Index.Packets.size(), sizeof(TMp4Unit)) &&
         W.Items(Index.Discarded.data(), Index.Discarded.size(), sizeof(uint32_t));
}

bool ReadDecoderIndex(const std::function<bool(void*, size_t)>& Get, uint64_t MaxBytes, TDecoderIndex& Index) {
  Index = {};
  // MaxBytes bounds all the reader takes, across every field together, beyond the per-field counts
  // given below.
  wire::TReader R(Get, MaxBytes);
  if (!R.Raw(&Index.Params, sizeof Index.Params) || !R.Items(Index.Extradata, kMaxConfigBytes) ||
      !R.Items(Index.ChannelMap, uint32_t(kMaxChannels)) ||
      !R.Items(Index.Packets) || !R.Items(Index.Discarded))
    return false;
  // NextStored finds discarded packets by binary search, so an unsorted list is refused here.
  return std::is_sorted(Index.Discarded.begin(), Index.Discarded.end());
}

TIndexedDecoder::~TIndexedDecoder() { Close(); }

// Each free also nulls its pointer, so Close can run again from Open and from the destructor.
void TIndexedDecoder::Close() {
  avcodec_free_context(&FCodec);
  avcodec_free_context(&FParserCodec);
  if (FParser) av_parser_close(FParser);
  FParser = nullptr;
  av_packet_free(&FStored);
}

TDecoderOpen::TResult TIndexedDecoder::Open() {
  Close();
  FNext = 0;
  FStoredAt = 0;
  FFlushing = false;
  FFirst = true;
  AVCodecParameters* Par = avcodec_parameters_alloc();
  if (!Par) return TDecoderOpen::NoMemory;
  // Frees Par on every return from Open, success or not.
  struct TParFree {
    AVCodecParameters*& P;
    ~TParFree() { avcodec_parameters_free(&P); }
  } Free{Par};
  if (!ToCodecParameters(FIndex, Par)) return TDecoderOpen::NotMedia;
  const AVCodec* Codec = avcodec_find_decoder(Par->codec_id);
  if (!Codec || Codec->type != AVMEDIA_TYPE_AUDIO) return TDecoderOpen::NotMedia;
  FCodec = avcodec_alloc_context3(Codec);
  FStored = av_packet_alloc();
  if (!FCodec || !FStored) return TDecoderOpen::NoMemory;
  if (avcodec_parameters_to_context(FCodec, Par) < 0 || avcodec_open2(FCodec, Codec, nullptr) < 0)
    return TDecoderOpen::NotMedia;
  if (FIndex.Params.Parsed) {
    // The parser keeps what it learns in a context of its own, as the demuxer's does.
    FParser = av_parser_init(Par->codec_id);
    // The parser gets its own context, filled with the same parameters as the decoder's.
    FParserCodec = avcodec_alloc_context3(nullptr);
    if (!FParser || !FParserCodec || avcodec_parameters_to_context(FParserCodec, Par) < 0)
      return TDecoderOpen::NotMedia;
    // Only the demuxer's chosen flags are set, whatever else the wire carried.
    FParser->flags |= int(FIndex.Params.ParserFlags & kChosenParserFlags);
  }
  return TDecoderOpen::Opened;
}

// Runs once per Open. The side data is 10 bytes: skip count, then discard padding, each 32-bit
// little-endian.
void TIndexedDecoder::MarkFirst(AVPacket* Packet) {
  if (!FFirst) return;
  FFirst = false;
  const TDecoderParams& P = FIndex.Params;
  if (P.SkipSamples == 0 && P.DiscardPadding == 0) return;
  if (uint8_t* Side = av_packet_new_side_data(Packet, AV_PKT_DATA_SKIP_SAMPLES, 10)) {
    AV_WL32(Side, uint32_t(P.SkipSamples));
    AV_WL32(Side + 4, uint32_t(P.DiscardPadding));
  }
}

// FNext advances even past units that are skipped. The first unit that starts at or beyond the
// file's end stops the replay.
int TIndexedDecoder::NextStored(AVPacket* Packet) {
  for (;;) {
    if (FNext >= FIndex.Packets.size()) return AVERROR_EOF;
    const size_t At = FNext++;
    const TMp4Unit& U = FIndex.Packets[At];
    // Only what the file holds is read, as far as its end: a cut file plays what it has.
    if (U.Pos < 0 || U.Pos >= FProbed.st_size) return AVERROR_EOF;
    const int64_t Bytes = std::min<int64_t>(U.Size, FProbed.st_size - U.Pos);
    // Empty units and units over kMaxUnitBytes are skipped, not read.
    if (Bytes <= 0 || U.Size > kMaxUnitBytes) continue;
    struct stat Now {};
    // Checked before every packet; a file changed since it was probed ends the replay with EIO.
    if (::fstat(FFd, &Now) != 0 || !SameFile(Now, FProbed)) return AVERROR(EIO);
    av_packet_unref(Packet);
    if (av_new_packet(Packet, int(Bytes)) < 0) return AVERROR(ENOMEM);
    int64_t Got = 0;
    while (Got < Bytes) {
      const ssize_t N = ::pread(FFd, Packet->data + Got, size_t(Bytes - Got), U.Pos + Got);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;
      Got += N;
    }
    // A read that yields nothing is taken as the end of the file, not as an error.
    if (Got == 0) {
      av_packet_unref(Packet);
      return AVERROR_EOF;
    }
    // A unit cut short by the file's end or a failed read is delivered, shrunk and flagged
    // corrupt.
    if (Got < U.Size) {
      av_shrink_packet(Packet, int(Got));
      Packet->flags |= AV_PKT_FLAG_CORRUPT;
    }
    Packet->pos = U.Pos;
    Packet->duration = U.Duration;
    if (std::binary_search(FIndex.Discarded.begin(), FIndex.Discarded.end(), uint32_t(At)))
      Packet->flags |= AV_PKT_FLAG_DISCARD;
    return 0;
  }
}

// Without a parser each stored packet goes out as read. With a parser, FStored holds the current
// stored packet and FStoredAt is the offset of the next byte to hand to the parser.
int TIndexedDecoder::Next(AVPacket* Packet) {
  av_packet_unref(Packet);
  if (!FParser) {
    const int Rc = NextStored(Packet);
    if (Rc == 0) MarkFirst(Packet);
    return Rc;
  }
  for (;;) {
    if (FStoredAt < FStored->size || FFlushing) {
      uint8_t* Data = nullptr;
      int Size = 0;
      const int Left = FFlushing ? 0 : FStored->size - FStoredAt;
      const int Used = av_parser_parse2(FParser, FParserCodec, &Data, &Size, FFlushing ? nullptr : FStored->data + FStoredAt,
                                        Left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, FStored->pos);
      // A parser may give a frame it held without taking more; one that takes nothing and
      // gives nothing would be asked forever.
      FStoredAt = Used < 0 || Used > Left || (Used == 0 && Size <= 0) ? FStored->size : FStoredAt + Used;
      // A parsed frame inherits only the discard flag of the stored packet it came from.
      if (Size > 0) {
        if (av_new_packet(Packet, Size) < 0) return AVERROR(ENOMEM);
        std::memcpy(Packet->data, Data, size_t(Size));
        Packet->flags |= FStored->flags & AV_PKT_FLAG_DISCARD;
        MarkFirst(Packet);
        return 0;
      }
      if (FFlushing) return AVERROR_EOF;
      continue;
    }
    // Loads the next stored packet into FStored, and parsing restarts at its first byte.
    const int Rc = NextStored(FStored);
    if (Rc == AVERROR_EOF) {
      // After the last stored packet, the parser is called with no input until it gives no more
      // frames; then Next returns end of file.
      FFlushing = true;
      continue;
    }
    if (Rc < 0) return Rc;
    FStoredAt = 0;
  }
}

}  // namespace velmor::ffio
