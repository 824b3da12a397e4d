/*
 * Decodes WMA or MP3 audio from caller-supplied stream callbacks into interleaved 16- or 24-bit
 * PCM. StreamIO adapts the callbacks to FFmpeg I/O and can cap reads at a byte limit. Open first
 * scans the ASF header for encryption and truncation, then opens the demuxer and decoder, collects
 * metadata and counts the total frames. Because decoding only moves forward, Count and backward
 * seeks rewind by reopening the demuxer from byte 0. NextSample pulls decoded frames, drops the
 * frames still owed to a pending seek skip, converts what remains to the chosen output format and
 * never returns audio past the counted length.
 */
#include "platform/codecs/wmvcore/WMSyncReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "platform/codecs/ffio/FFmpegIO.h"
#include "platform/codecs/wmvcore/ASFHeader.h"

namespace velmor::wmvcore {

namespace {

// The caller's callbacks as FFmpeg's I/O.
class StreamIO : public velmor::ffio::IO {
 public:
  explicit StreamIO(const lwma_stream& S, int64_t Limit = -1) : FS(S), FLimit(Limit) {}
  int Read(uint8_t* Buffer, int Size) override {
    // With a limit, the read is shrunk to the bytes left before it. With FLimit 1000 and FPos 990,
    // a 64-byte request becomes 10, and at the limit it becomes 0, which reads as end of data.
    if (FLimit >= 0) Size = int(std::clamp<int64_t>(FLimit - FPos, 0, Size));
    if (!FS.read || Size <= 0) return 0;
    const int32_t N = FS.read(FS.user, Buffer, Size);
    // A negative callback result becomes -1, and a count above the request is clamped down to it.
    const int Got = N < 0 ? -1 : std::min(N, Size);
    if (Got > 0) FPos += Got;
    return Got;
  }
  int Write(const uint8_t*, int) override { return -1; }
  int64_t Seek(int64_t Position) override {
    if (!FS.seek) return -1;
    const int64_t At = FS.seek(FS.user, Position);
    // A seek that lands anywhere other than the requested position counts as a failure, and FPos
    // is left unchanged.
    if (At != Position) return -1;
    FPos = At;
    return FPos;
  }
  int64_t Size() override {
    const int64_t N = FS.size ? FS.size(FS.user) : -1;
    // The limit also caps the reported size, and stands in for it when the callbacks cannot tell
    // the size.
    return FLimit >= 0 && (N < 0 || N > FLimit) ? FLimit : N;
  }
  int64_t Tell() override { return FPos; }

 private:
  lwma_stream FS;
  int64_t FLimit;
  int64_t FPos = 0;
};

// Consecutive decoding failures after which the data is taken to end.
constexpr int kMaxFailures = 64;

// Only these codecs are accepted, whatever audio stream the demuxer finds.
bool AudioCodec(AVCodecID Id) {
  switch (Id) {
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
    case AV_CODEC_ID_WMAPRO:
    case AV_CODEC_ID_WMALOSSLESS:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP1: return true;
    default: return false;
  }
}

}  // namespace

struct SyncReader::Av {
  Av(const lwma_stream& S, int64_t Limit) : Io(S, Limit) {}
  ~Av() { Close(); }
  // The AVIO context is released last because Format->pb points into it; with
  // AVFMT_FLAG_CUSTOM_IO, avformat_close_input leaves pb to its owner.
  void Close() {
    swr_free(&Swr);
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Codec);
    avformat_close_input(&Format);
    Context.reset();
  }
  StreamIO Io;
  std::unique_ptr<velmor::ffio::Context> Context;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  SwrContext* Swr = nullptr;
  // These fields record the parameters the current SwrContext was built for, so that Convert can
  // tell when it must rebuild it.
  int SwrFormat = -1, SwrRate = 0;
  AVChannelLayout SwrLayout{};
  AVSampleFormat SwrOut = AV_SAMPLE_FMT_NONE;
  int SwrOutChannels = 0;
  // Set once the decoder has been sent its flush packet; after that, a request for more input ends
  // decoding.
  bool Draining = false;
  std::vector<uint8_t> Converted;
};

SyncReader::SyncReader(const lwma_stream& Stream) : FStream(Stream) {}

SyncReader::~SyncReader() = default;

// On failure FAv is reset, so later calls find no decoder and stop.
bool SyncReader::OpenDemuxer() {
  if (OpenDemuxerOnce()) return true;
  FAv.reset();
  return false;
}

// Used both for the first open and for every rewind. Any previous FFmpeg state is closed before
// the new Av is built, and the stream is positioned at byte 0.
bool SyncReader::OpenDemuxerOnce() {
  velmor::ffio::QuietLog();
  if (FAv) FAv->Close();
  FAv = std::make_unique<Av>(FStream, FLimit);
  if (FAv->Io.Seek(0) != 0) return false;
  FAv->Context = std::make_unique<velmor::ffio::Context>(FAv->Io, false);
  const AVInputFormat* Input = nullptr;
  if (av_probe_input_buffer2(FAv->Context->Get(), &Input, "", nullptr, 0, 0) < 0 || !Input) return false;
  const std::string Name = Input->name;
  // Only the ASF and MP3 demuxers are accepted; FMP3 selects how Count measures the length.
  if (Name != "asf" && Name != "mp3") return false;
  FMP3 = Name == "mp3";
  FAv->Format = avformat_alloc_context();
  if (!FAv->Format) return false;
  FAv->Format->pb = FAv->Context->Get();
  FAv->Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&FAv->Format, nullptr, Input, nullptr) < 0) return false;
  if (avformat_find_stream_info(FAv->Format, nullptr) < 0) return false;
  const int Best = av_find_best_stream(FAv->Format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // On a reopen, FAudio is already set, and the best stream must be the same one as before.
  if (Best < 0 || (FAudio >= 0 && Best != FAudio)) return false;
  const AVStream* St = FAv->Format->streams[Best];
  if (!AudioCodec(St->codecpar->codec_id)) return false;
  const AVCodec* Decoder = avcodec_find_decoder(St->codecpar->codec_id);
  if (!Decoder) return false;
  FAv->Codec = avcodec_alloc_context3(Decoder);
  if (!FAv->Codec || avcodec_parameters_to_context(FAv->Codec, St->codecpar) < 0) return false;
  FAv->Codec->pkt_timebase = St->time_base;
  FAv->Codec->thread_count = 1;
  if (avcodec_open2(FAv->Codec, Decoder, nullptr) < 0) return false;
  FAv->Packet = av_packet_alloc();
  FAv->Frame = av_frame_alloc();
  if (!FAv->Packet || !FAv->Frame) return false;
  const int Channels = FAv->Codec->ch_layout.nb_channels, Rate = FAv->Codec->sample_rate;
  // Channel counts from 1 to 8 and rates from 1000 to 192000 Hz are accepted; anything else fails
  // the open.
  if (Channels < 1 || Channels > 8 || Rate < 1000 || Rate > 192000) return false;
  FAudio = Best;
  FChannels = Channels;
  FRate = Rate;
  // A fresh demuxer starts at frame 0 with no seek skip pending.
  FNext = 0;
  FSkip = 0;
  FEnded = false;
  return true;
}

bool SyncReader::Open() {
  // The first 64 KiB are read through a separate StreamIO without the byte limit, because FLimit
  // is computed from them.
  std::vector<uint8_t> Head(1 << 16);
  StreamIO Peek(FStream);
  int Got = 0;
  if (Peek.Seek(0) == 0)
    while (Got < int(Head.size())) {
      const int N = Peek.Read(Head.data() + Got, int(Head.size()) - Got);
      if (N <= 0) break;
      Got += N;
    }
  Head.resize(std::size_t(Got));
  const ASFHeaderFacts Facts = ReadASFHeader(Head);
  FProtected = Facts.Protected;
  const int64_t Size = Peek.Size();
  // The data object claims more bytes than the stream holds, so the file is cut off.
  if (Facts.DataSize > 0 && Size >= 0 && Facts.HeaderSize + Facts.DataSize > uint64_t(Size)) {
    // A cut packet would decode to noise: the demuxer sees the whole ones only.
    FDamaged = true;
    // Packets start 50 bytes past the header object. With HeaderSize 5000, PacketSize 3200 and
    // Size 20000: Data 5050, then 14950 / 3200 = 4 whole packets, so FLimit is 5050 + 12800 =
    // 17850.
    const uint64_t Data = Facts.HeaderSize + 50;
    if (Facts.PacketSize > 0 && uint64_t(Size) >= Data)
      FLimit = int64_t(Data + (uint64_t(Size) - Data) / Facts.PacketSize * Facts.PacketSize);
  }
  if (!OpenDemuxer()) {
    FAudio = -1;
    // A protected file still counts as opened, without audio, while any other demuxer failure
    // reports false.
    return FProtected;
  }
  const AVStream* St = FAv->Format->streams[FAudio];
  // The stream's bit rate is preferred, with the container's as the fallback, and a value that
  // does not fit 32 bits is stored as 0.
  const int64_t Rate = St->codecpar->bit_rate > 0 ? St->codecpar->bit_rate : FAv->Format->bit_rate;
  FBitrate = Rate > 0 && Rate <= 0xFFFFFFFF ? uint32_t(Rate) : 0;
  const AVDictionaryEntry* E = nullptr;
  while ((E = av_dict_get(FAv->Format->metadata, "", E, AV_DICT_IGNORE_SUFFIX))) FTexts.emplace(E->key, E->value);
  while ((E = av_dict_get(St->metadata, "", E, AV_DICT_IGNORE_SUFFIX))) FTexts.emplace(E->key, E->value);
  ListFormats();
  // Protected content is never decoded, so its length is not counted.
  if (!FProtected) Count();
  return true;
}

const char* SyncReader::Text(const char* Key) const {
  auto It = FTexts.find(Key);
  return It == FTexts.end() ? nullptr : It->second.c_str();
}

void SyncReader::SetDiscrete(bool Discrete) {
  FDiscrete = Discrete;
  ListFormats();
}

void SyncReader::ListFormats() {
  FFormats.clear();
  if (FChannels <= 0) return;
  // Unless discrete, output is at most stereo. Six channels give only 16-bit stereo; discrete
  // gives 16- and 24-bit, each with six channels.
  const int Base = FDiscrete ? FChannels : std::min(FChannels, 2);
  std::vector<int> Layouts = {Base};
  if (FDiscrete && FSpeakers > 2 && FSpeakers <= 8 && FSpeakers != Base) Layouts.push_back(FSpeakers);
  for (int Channels : Layouts) {
    FFormats.push_back({16, Channels, FRate});
    if (FDiscrete) FFormats.push_back({24, Channels, FRate});
  }
  // Any change to the list resets the output to its first entry, which is 16-bit.
  FOut = FFormats.front();
}

// Only an exact match of bits, channels and rate from the current list is accepted.
bool SyncReader::SetFormat(const lwma_format& Format) {
  for (const lwma_format& F : FFormats)
    if (F.BitsPerSample == Format.BitsPerSample && F.Channels == Format.Channels && F.SampleRate == Format.SampleRate) {
      FOut = F;
      return true;
    }
  return false;
}

// Alternates between taking frames from the decoder and feeding it packets of the chosen stream.
// When reading fails, the decoder is flushed once, and the next EAGAIN ends decoding. Failures are
// counted within one call, and more than kMaxFailures ends the data.
bool SyncReader::ReadFrame() {
  if (!FAv || !FAv->Codec) return false;
  int Failures = 0;
  for (;;) {
    int Rc = avcodec_receive_frame(FAv->Codec, FAv->Frame);
    if (Rc == 0) {
      if (FAv->Frame->nb_samples > 0) return true;
      // Frames with no samples are dropped rather than returned.
      av_frame_unref(FAv->Frame);
      continue;
    }
    if (Rc == AVERROR_EOF) return false;
    if (Rc != AVERROR(EAGAIN)) {
      if (++Failures > kMaxFailures) return false;
      continue;
    }
    if (FAv->Draining) return false;
    Rc = av_read_frame(FAv->Format, FAv->Packet);
    if (Rc < 0) {
      FAv->Draining = true;
      avcodec_send_packet(FAv->Codec, nullptr);
      continue;
    }
    if (FAv->Packet->stream_index != FAudio) {
      av_packet_unref(FAv->Packet);
      continue;
    }
    Rc = avcodec_send_packet(FAv->Codec, FAv->Packet);
    av_packet_unref(FAv->Packet);
    // A damaged packet is left out, as a player would.
    if (Rc < 0 && Rc != AVERROR(EAGAIN) && ++Failures > kMaxFailures) return false;
  }
}

// Sums the frames of the whole file and then reopens the demuxer to rewind. If that reopen fails,
// FTotal becomes -1 and FAv is left null.
void SyncReader::Count() {
  int64_t Total = 0;
  if (FMP3) {
    // The demuxer's frames with the encoder's delay and padding taken off, without decoding.
    const AVStream* St = FAv->Format->streams[FAudio];
    const int64_t Declared =
        FAv->Format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && St->duration != AV_NOPTS_VALUE
            ? av_rescale_q(St->duration, St->time_base, AVRational{1, FRate})
            : -1;
    // Untrimmed counts raw packet frames, to compare against the duration the stream itself
    // declares.
    int64_t Untrimmed = 0;
    int MinSize = -1, MaxSize = 0;
    // A skip longer than its packet (MPEG-2's 576-frame packets after a LAME tag) goes on
    // into the next ones, as the decoder drops it; a packet that says its own skip restarts it.
    int64_t Owed = 0;
    while (av_read_frame(FAv->Format, FAv->Packet) >= 0) {
      AVPacket* P = FAv->Packet;
      if (P->stream_index == FAudio) {
        int64_t N =
            P->duration > 0 ? av_rescale_q(P->duration, St->time_base, AVRational{1, FRate}) : FAv->Codec->frame_size;
        Untrimmed += N;
        size_t Bytes = 0;
        // In FFmpeg's skip side data, the first 32 bits are frames to drop from the start and the
        // next 32 bits are frames to drop from the end.
        if (const uint8_t* Skip = av_packet_get_side_data(P, AV_PKT_DATA_SKIP_SAMPLES, &Bytes); Skip && Bytes >= 8) {
          Owed = int64_t(AV_RL32(Skip));
          N -= int64_t(AV_RL32(Skip + 4));
        }
        // Owed 1105 across 576-frame packets: the first packet drops all 576 and leaves 529 owed,
        // and the second drops 529 and keeps 47.
        const int64_t Dropped = std::min(Owed, std::max<int64_t>(N, 0));
        Owed -= Dropped;
        Total += std::max<int64_t>(N - Dropped, 0);
        MinSize = MinSize < 0 ? P->size : std::min(MinSize, P->size);
        MaxSize = std::max(MaxSize, P->size);
      }
      av_packet_unref(P);
    }
    // Sizes differing by at most one byte are taken as constant bit rate.
    FVBR = MaxSize - MinSize > 1;
    // Packets that carry fewer frames than the stream declares mark the file as damaged.
    if (Declared > 0 && Untrimmed < Declared) FDamaged = true;
  } else {
    int64_t Last = 0;
    while (ReadFrame()) {
      Last = FAv->Frame->nb_samples;
      Total += Last;
      av_frame_unref(FAv->Frame);
    }
    // The last frame of a cut file lacks the next one it overlaps with: it is not audio
    // the file holds.
    if (FDamaged) Total -= Last;
  }
  FTotal = OpenDemuxer() ? Total : -1;
}

void SyncReader::Convert(std::vector<uint8_t>& Out, int Skip) {
  AVFrame* F = FAv->Frame;
  // 24-bit output is converted to 32-bit first and repacked below.
  const AVSampleFormat OutFormat = FOut.BitsPerSample > 16 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
  AVChannelLayout InLayout{};
  if (F->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || F->ch_layout.nb_channels <= 0)
    av_channel_layout_default(&InLayout, F->ch_layout.nb_channels > 0 ? F->ch_layout.nb_channels : FChannels);
  else
    av_channel_layout_copy(&InLayout, &F->ch_layout);
  Av& A = *FAv;
  // The resampler is rebuilt only when the frame's input parameters or the chosen output differ
  // from the ones it was built for; it converts layout and sample format, but keeps the input
  // rate.
  if (!A.Swr || A.SwrFormat != F->format || A.SwrRate != F->sample_rate ||
      av_channel_layout_compare(&A.SwrLayout, &InLayout) != 0 || A.SwrOut != OutFormat ||
      A.SwrOutChannels != FOut.Channels) {
    swr_free(&A.Swr);
    AVChannelLayout OutLayout{};
    av_channel_layout_default(&OutLayout, FOut.Channels);
    const int Rc = swr_alloc_set_opts2(&A.Swr, &OutLayout, OutFormat, F->sample_rate, &InLayout,
                                       AVSampleFormat(F->format), F->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&OutLayout);
    if (Rc < 0 || swr_init(A.Swr) < 0) {
      swr_free(&A.Swr);
      av_channel_layout_uninit(&InLayout);
      // If the resampler cannot be set up, the frame yields no output.
      Out.clear();
      return;
    }
    A.SwrFormat = F->format;
    A.SwrRate = F->sample_rate;
    av_channel_layout_uninit(&A.SwrLayout);
    av_channel_layout_copy(&A.SwrLayout, &InLayout);
    A.SwrOut = OutFormat;
    A.SwrOutChannels = FOut.Channels;
  }
  av_channel_layout_uninit(&InLayout);
  const int Width = OutFormat == AV_SAMPLE_FMT_S32 ? 4 : 2;
  A.Converted.resize(std::size_t(F->nb_samples) * FOut.Channels * Width);
  uint8_t* Dst = A.Converted.data();
  const int N = swr_convert(A.Swr, &Dst, F->nb_samples, const_cast<const uint8_t**>(F->extended_data), F->nb_samples);
  // Skip drops leading frames left over from a seek. With N 1024 and Skip 300, 724 frames are
  // kept, starting 300 × channels × width bytes into the buffer.
  const int Keep = N > Skip ? N - Skip : 0;
  const std::size_t Samples = std::size_t(Keep) * FOut.Channels;
  const uint8_t* From = A.Converted.data() + std::size_t(Skip) * FOut.Channels * Width;
  if (Width == 2) {
    Out.assign(From, From + Samples * 2);
    return;
  }
  // 24 bits: the top three bytes of each 32-bit sample.
  Out.resize(Samples * 3);
  // Bytes 1 to 3 of each 32-bit sample are copied, which are its high bytes on a little-endian
  // host.
  for (std::size_t I = 0; I < Samples; ++I) std::memcpy(&Out[I * 3], From + I * 4 + 1, 3);
}

bool SyncReader::NextSample(std::vector<uint8_t>& Out) {
  Out.clear();
  if (FProtected || FEnded) return false;
  for (;;) {
    if (FTotal >= 0 && FNext >= FTotal) {
      FEnded = true;
      return false;
    }
    if (!ReadFrame()) {
      FEnded = true;
      return false;
    }
    int64_t N = FAv->Frame->nb_samples;
    // A frame lying wholly inside the pending skip is counted and discarded without converting it.
    if (FSkip >= N) {
      FSkip -= N;
      FNext += N;
      av_frame_unref(FAv->Frame);
      continue;
    }
    const int Skip = int(FSkip);
    Convert(Out, Skip);
    av_frame_unref(FAv->Frame);
    FNext += N;
    FSkip = 0;
    // Never past the length found at the start.
    if (FTotal >= 0 && FNext > FTotal) {
      const std::size_t Frame = std::size_t(FOut.Channels) * FOut.BitsPerSample / 8;
      const std::size_t Over = std::size_t(FNext - FTotal) * Frame;
      Out.resize(Out.size() > Over ? Out.size() - Over : 0);
    }
    // An empty result, whether from a conversion failure or from trimming, moves on to the next
    // frame.
    if (!Out.empty()) return true;
  }
}

void SyncReader::SetRange(int64_t Time) {
  if (!FAv || FProtected) return;
  // Time is in 100-nanosecond units, rounded to the nearest frame: 15,000,000 at 44100 Hz gives
  // (15,000,000 × 44100 + 5,000,000) / 10,000,000 = 66150.
  int64_t Target = Time <= 0 ? 0 : (Time * FRate + 5000000) / 10000000;
  if (FTotal >= 0) Target = std::min(Target, FTotal);
  // A target behind the current position needs a reopen from byte 0, which sets FNext back to 0; a
  // target ahead of it is reached by decoding and skipping frames.
  if (Target < FNext && !OpenDemuxer()) return;
  FSkip = Target - FNext;
  FEnded = false;
}

}  // namespace velmor::wmvcore
