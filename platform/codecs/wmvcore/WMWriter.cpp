/*
 * Encodes interleaved 16-bit PCM into WMA version 2 inside an ASF container, which FFmpeg writes
 * to a file descriptor that the writer opens itself. Codecs() builds a one-codec list once, by
 * trying to open the encoder at every listed rate, channel count and bitrate. A Writer must be
 * called in the order Create, SetConfig, SetText, Begin, Write and End, and each stage refuses
 * calls made out of that order. Write converts the samples to float and queues them in FPending,
 * encoding whole frames as they fill. End pads the remainder, drains the encoder and writes the
 * trailer. A sink error is stored once in the record's SystemError and reported through OnError.
 */
#include "platform/codecs/wmvcore/WMWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/codecs/ffio/FFmpegIO.h"

namespace velmor::wmvcore {

namespace {

// The encoder takes any rate up to 48 kHz; these are the rates sources come in.
constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 37800, 44100, 48000};
constexpr int kKbps[] = {16, 20, 24, 32, 40, 48, 64, 80, 96, 112, 128, 160, 192, 256, 320};

// Whether the encoder opens with this rate, channel count and bitrate.
bool Opens(const AVCodec* Encoder, int Rate, int Channels, int64_t Bitrate) {
  // Each call allocates, opens and frees a whole encoder context, so building the list costs one
  // open per rate, channel count and bitrate.
  AVCodecContext* C = avcodec_alloc_context3(Encoder);
  if (!C) return false;
  C->sample_fmt = AV_SAMPLE_FMT_FLTP;
  C->sample_rate = Rate;
  av_channel_layout_default(&C->ch_layout, Channels);
  C->bit_rate = Bitrate;
  const bool Ok = avcodec_open2(C, Encoder, nullptr) == 0;
  avcodec_free_context(&C);
  return Ok;
}

std::vector<Codec> ListCodecs() {
  velmor::ffio::QuietLog();
  std::vector<Codec> List;
  const AVCodec* Encoder = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
  // Without the encoder, the list is empty and every codec enumeration returns 0.
  if (!Encoder) return List;
  Codec C{Encoder->long_name ? Encoder->long_name : "Windows Media Audio 2", false, {}};
  for (int Rate : kRates)
    for (int Channels = 1; Channels <= 2; ++Channels)
      for (int Kbps : kKbps) {
        if (!Opens(Encoder, Rate, Channels, int64_t(Kbps) * 1000)) continue;
        char Text[96];
        // The rate is shown as whole kilohertz by integer division, so 22050 appears as 22 and
        // 11025 as 11.
        std::snprintf(Text, sizeof Text, "%d kbps, %d kHz, %s CBR", Kbps, Rate / 1000,
                      Channels == 1 ? "mono" : "stereo");
        // Every listed format is 16-bit, neither VBR nor lossless, so lossless or VBR requests in
        // SeletBestConfig end in its CBR fallback.
        C.Formats.push_back({{16, Channels, Rate}, uint32_t(Kbps) * 1000, false, false, Text});
      }
  List.push_back(std::move(C));
  return List;
}

}  // namespace

const std::vector<Codec>& Codecs() {
  static std::once_flag Once;
  static std::vector<Codec> List;
  // The list is built on first use, exactly once even across threads, and every later call returns
  // the same vector.
  std::call_once(Once, [] { List = ListCodecs(); });
  return List;
}

struct Writer::Av {
  explicit Av(int Fd) : Io(Fd) {}
  // The body frees the FFmpeg objects first. Io, declared first, is destroyed last, so it outlives
  // the Context that wraps it.
  ~Av() {
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Codec);
    if (Format) avformat_free_context(Format);
    Context.reset();
  }
  velmor::ffio::FdIO Io;
  std::unique_ptr<velmor::ffio::Context> Context;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  AVStream* Stream = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
};

Writer::Writer(wma_writer& Record) : FRecord(Record) {}

Writer::~Writer() {
  // FAv is released before the descriptor is closed, because its IO context writes through that
  // descriptor.
  FAv.reset();
  if (FFile >= 0) ::close(FFile);
}

bool Writer::Create(const char* FileName) {
  velmor::ffio::QuietLog();
  if (!FileName || !*FileName) return false;
  // An existing file is emptied. If the open fails, errno is kept in the record for the caller.
  FFile = ::open(FileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (FFile < 0) {
    FRecord.SystemError = errno;
    return false;
  }
  FAv = std::make_unique<Av>(FFile);
  FAv->Context = std::make_unique<velmor::ffio::Context>(FAv->Io, true);
  if (avformat_alloc_output_context2(&FAv->Format, av_guess_format("asf", nullptr, nullptr), nullptr, nullptr) < 0)
    return false;
  FAv->Format->pb = FAv->Context->Get();
  // This tells libavformat that the caller owns pb, so freeing the format context leaves the IO
  // context to Av's destructor.
  FAv->Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

bool Writer::SetConfig(const CodecFormat& Format, const lwma_format& Input) {
  // SetConfig works once, before Begin. Once FAv->Codec is set, even by a failed attempt, later
  // calls are refused.
  if (!FAv || FBegun || FAv->Codec) return false;
  // No resampler or remixer stands between the input and the codec.
  if (Input.BitsPerSample != 16 || Input.Channels != Format.Format.Channels ||
      Input.SampleRate != Format.Format.SampleRate)
    return false;
  const AVCodec* Encoder = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
  if (!Encoder) return false;
  // Storing the context in FAv before opening it lets Av's destructor free it when any later step
  // fails.
  AVCodecContext* C = FAv->Codec = avcodec_alloc_context3(Encoder);
  if (!C) return false;
  C->sample_fmt = AV_SAMPLE_FMT_FLTP;
  C->sample_rate = Input.SampleRate;
  av_channel_layout_default(&C->ch_layout, Input.Channels);
  C->bit_rate = Format.Bitrate;
  C->time_base = AVRational{1, Input.SampleRate};
  // The ASF muxer may want the codec's extradata in its header rather than in the packets.
  if (FAv->Format->oformat->flags & AVFMT_GLOBALHEADER) C->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(C, Encoder, nullptr) < 0) return false;
  FAv->Stream = avformat_new_stream(FAv->Format, nullptr);
  if (!FAv->Stream || avcodec_parameters_from_context(FAv->Stream->codecpar, C) < 0) return false;
  FAv->Stream->time_base = C->time_base;
  FAv->Packet = av_packet_alloc();
  FAv->Frame = av_frame_alloc();
  if (!FAv->Packet || !FAv->Frame) return false;
  FInput = Input;
  // 2048 samples is used when the encoder reports no fixed frame size.
  FFrameSize = C->frame_size > 0 ? C->frame_size : 2048;
  // This counts 16-bit interleaved bytes; for example, 44100 Hz stereo gives 44100·2·2 = 176400.
  FRecord.BytesPerSecond = uint32_t(Input.SampleRate) * uint32_t(Input.Channels) * 2;
  FRecord.HasProfile = 1;
  return true;
}

void Writer::SetText(const char* Key, const char* Text) {
  // Texts are taken only before the header is written, and null or empty texts are ignored.
  if (FAv && FAv->Format && !FBegun && Text && *Text) av_dict_set(&FAv->Format->metadata, Key, Text, 0);
}

int32_t Writer::Begin() {
  if (!FAv || !FAv->Codec || FBegun) return AVERROR(EINVAL);
  const int Rc = avformat_write_header(FAv->Format, nullptr);
  if (Rc < 0) return Rc;
  FBegun = true;
  FPts = 0;
  // A stream decodes from its second frame on: a frame of silence before the input makes the
  // decode begin with the input's first sample.
  FPending.assign(std::size_t(FFrameSize) * std::size_t(FInput.Channels), 0.0f);
  // An I/O failure while writing the header is reported through OnError, yet Begin still returns
  // 0.
  CheckSink();
  return 0;
}

void Writer::CheckSink() {
  // A sink failure is reported only once, with the descriptor's error number.
  if (FSinkFailed || !FAv || !FAv->Format->pb || FAv->Format->pb->error == 0) return;
  FSinkFailed = true;
  FRecord.SystemError = FAv->Io.Error();
  if (FRecord.OnError) FRecord.OnError(FRecord.Owner, WMT_ERROR);
}

int32_t Writer::Drain() {
  for (;;) {
    int Rc = avcodec_receive_packet(FAv->Codec, FAv->Packet);
    // EAGAIN means the encoder wants more input and EOF means it is drained; neither is a failure.
    if (Rc == AVERROR(EAGAIN) || Rc == AVERROR_EOF) return 0;
    if (Rc < 0) return Rc;
    av_packet_rescale_ts(FAv->Packet, FAv->Codec->time_base, FAv->Stream->time_base);
    FAv->Packet->stream_index = FAv->Stream->index;
    Rc = av_interleaved_write_frame(FAv->Format, FAv->Packet);
    av_packet_unref(FAv->Packet);
    CheckSink();
    // After the sink has failed, write errors are not returned, so further packets are dropped
    // without a failure code.
    if (Rc < 0 && !FSinkFailed) return Rc;
  }
}

// One frame from the front of FPending (padded with silence when Flush and it holds less).
int32_t Writer::EncodeFrame(bool Flush) {
  const int Channels = FInput.Channels;
  // FPending holds interleaved floats, so Have counts frames of all channels.
  const std::size_t Have = FPending.size() / std::size_t(Channels);
  if (Have < std::size_t(FFrameSize) && !Flush) return 0;
  AVFrame* F = FAv->Frame;
  av_frame_unref(F);
  F->format = AV_SAMPLE_FMT_FLTP;
  F->nb_samples = FFrameSize;
  F->sample_rate = FInput.SampleRate;
  av_channel_layout_copy(&F->ch_layout, &FAv->Codec->ch_layout);
  if (av_frame_get_buffer(F, 0) < 0) return AVERROR(ENOMEM);
  // Fewer than a whole frame is taken only when flushing, and the rest of each plane is silence.
  const std::size_t Take = std::min<std::size_t>(Have, std::size_t(FFrameSize));
  for (int C = 0; C < Channels; ++C) {
    auto* Plane = reinterpret_cast<float*>(F->extended_data[C]);
    for (std::size_t I = 0; I < Take; ++I) Plane[I] = FPending[I * std::size_t(Channels) + std::size_t(C)];
    std::fill(Plane + Take, Plane + FFrameSize, 0.0f);
  }
  FPending.erase(FPending.begin(), FPending.begin() + std::ptrdiff_t(Take * std::size_t(Channels)));
  // The pts counts samples, matching the 1/rate time base set in SetConfig.
  F->pts = FPts;
  FPts += FFrameSize;
  const int Rc = avcodec_send_frame(FAv->Codec, F);
  av_frame_unref(F);
  if (Rc < 0) return Rc;
  return Drain();
}

int32_t Writer::Write(const uint8_t* Data, uint32_t Length) {
  if (!FBegun || FEnded) return AVERROR(EINVAL);
  if (Length == 0) return 0;
  // An odd trailing byte is dropped, and FPending may be left holding part of a frame.
  const std::size_t Samples = Length / 2;
  const std::size_t From = FPending.size();
  FPending.resize(From + Samples);
  for (std::size_t I = 0; I < Samples; ++I) {
    int16_t V;
    std::memcpy(&V, Data + I * 2, 2);
    // Scaling by 1/32768 maps -32768 to -1.0 and 32767 to just under 1.0.
    FPending[From + I] = float(V) * (1.0f / 32768.0f);
  }
  // Encoding stops once less than one frame of all channels is left.
  while (FPending.size() >= std::size_t(FFrameSize) * std::size_t(FInput.Channels))
    if (const int32_t Rc = EncodeFrame(false)) return Rc;
  return 0;
}

void Writer::End() {
  if (!FBegun || FEnded) return;
  FEnded = true;
  // The partial last frame is padded with silence, and its error is not returned.
  if (!FPending.empty()) EncodeFrame(true);
  // A null frame puts the encoder into flush mode, and draining then writes its delayed packets.
  if (avcodec_send_frame(FAv->Codec, nullptr) == 0) Drain();
  av_write_trailer(FAv->Format);
  // Flushing after the trailer pushes the buffered bytes to the descriptor, so CheckSink sees any
  // error.
  avio_flush(FAv->Format->pb);
  CheckSink();
}

}  // namespace velmor::wmvcore
