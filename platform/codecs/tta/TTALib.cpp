// The C entry points of libTTALib.so over FFmpeg's TTA demuxer, decoder, encoder and muxer.
#include "platform/codecs/tta/TTALib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/codecs/ffio/FFmpegIO.h"

namespace {

using velmor::ffio::ErrorText;
using velmor::ffio::FdIO;

// Copies Text with truncation and always a terminating zero when there is any room; a null buffer
// or zero size is left alone.
void PutError(char* Error, size_t ErrorSize, const std::string& Text) {
  if (!Error || ErrorSize == 0) return;
  std::snprintf(Error, ErrorSize, "%s", Text.c_str());
}

// Container bits of a sample width: what the caller is handed.
uint32_t ContainerBits(int Bits) { return Bits <= 8 ? 8 : Bits <= 16 ? 16 : 24; }

}  // namespace

struct TTADecoder {
  // Reading starts at the descriptor's current position, so a TTA stream that begins partway into
  // the file is read from there.
  explicit TTADecoder(int Fd) : Io(Fd, ::lseek(Fd, 0, SEEK_CUR)) {}
  ~TTADecoder() {
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Codec);
    avformat_close_input(&Format);
  }

  FdIO Io;
  std::unique_ptr<velmor::ffio::Context> Avio;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  int Stream = 0;
  uint32_t Bits = 0, Rate = 0, Channels = 0;
  // The 12-bit example gives Bits 16 and Shift 4, so each decoded sample is multiplied by 16.
  int Shift = 0;  // up from the stored width to the container's
  // Frames per channel that the stream header announces, or 0 when unknown or beyond int32. With 0
  // the truncation check in End never fires.
  int32_t Length = 0;
  // Frames handed out so far, compared against Length at the end of data.
  int64_t Delivered = 0;
  bool Draining = false, Ended = false;
  std::vector<int32_t> Out;
  std::string Error;

  void Open();
  int32_t NextBlock(const int32_t** Samples);
  int32_t Convert(const int32_t** Samples);
  int32_t End();
};

void TTADecoder::Open() {
  velmor::ffio::QuietLog();
  if (!Io.Usable()) throw std::string("the file handle cannot be read");
  if (Io.Size() == 0) throw std::string("the file is empty");
  Avio = std::make_unique<velmor::ffio::Context>(Io, false);
  Format = avformat_alloc_context();
  if (!Format) throw std::bad_alloc();
  Format->pb = Avio->Get();
  Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* Options = nullptr;
  // CRC checking is asked of both the demuxer and the decoder, so damaged data fails instead of
  // playing as noise.
  av_dict_set(&Options, "err_detect", "crccheck", 0);
  // The TTA demuxer is named directly, with no probing of the contents.
  const AVInputFormat* Tta = av_find_input_format("tta");
  int Rc = avformat_open_input(&Format, nullptr, Tta, &Options);
  av_dict_free(&Options);
  if (Rc < 0) throw std::string("not a TrueAudio file (") + ErrorText(Rc) + ")";
  if (Format->nb_streams < 1 || Format->streams[0]->codecpar->codec_id != AV_CODEC_ID_TTA)
    throw std::string("no TrueAudio stream");
  AVStream* St = Format->streams[0];
  const AVCodec* Decoder = avcodec_find_decoder(AV_CODEC_ID_TTA);
  Codec = avcodec_alloc_context3(Decoder);
  if (!Codec) throw std::bad_alloc();
  if ((Rc = avcodec_parameters_to_context(Codec, St->codecpar)) < 0) throw ErrorText(Rc);
  Codec->err_recognition |= AV_EF_CRCCHECK;
  Codec->thread_count = 1;
  if ((Rc = avcodec_open2(Codec, Decoder, nullptr)) < 0)
    throw std::string("unsupported TrueAudio stream (") + ErrorText(Rc) + ")";
  const int Stored = Codec->bits_per_raw_sample;
  // Widths over 24 bits, and streams with no rate or channels, are refused before anything is
  // allocated for reading.
  if (Stored < 1 || Stored > 24 || Codec->sample_rate <= 0 || Codec->ch_layout.nb_channels <= 0)
    throw std::string("unsupported TrueAudio format");
  Bits = ContainerBits(Stored);
  Shift = int(Bits) - Stored;
  Rate = uint32_t(Codec->sample_rate);
  Channels = uint32_t(Codec->ch_layout.nb_channels);
  // Negative or oversized durations become 0, meaning "unknown".
  Length = St->duration > 0 && St->duration <= INT32_MAX ? int32_t(St->duration) : 0;
  Packet = av_packet_alloc();
  Frame = av_frame_alloc();
  if (!Packet || !Frame) throw std::bad_alloc();
}

int32_t TTADecoder::Convert(const int32_t** Samples) {
  const int Frames = Frame->nb_samples;
  // Count is interleaved samples: frames times channels.
  const size_t Count = size_t(Frames) * Channels;
  Out.resize(Count);
  switch (Frame->format) {
    case AV_SAMPLE_FMT_U8: {
      const uint8_t* P = Frame->data[0];
      // Unsigned 8-bit data centres on 0x80, so a byte 0x00 becomes -128 and 0xFF becomes 127
      // before the shift.
      for (size_t I = 0; I < Count; ++I) Out[I] = (int32_t(P[I]) - 0x80) * (1 << Shift);
      break;
    }
    case AV_SAMPLE_FMT_S16: {
      const auto* P = reinterpret_cast<const int16_t*>(Frame->data[0]);
      for (size_t I = 0; I < Count; ++I) Out[I] = int32_t(P[I]) * (1 << Shift);
      break;
    }
    case AV_SAMPLE_FMT_S32: {
      // 24-bit samples arrive at the top of 32 bits.
      const auto* P = reinterpret_cast<const int32_t*>(Frame->data[0]);
      // The arithmetic right shift keeps the sign: a stored -1, 0xFFFFFF00 in 32 bits, becomes -1.
      for (size_t I = 0; I < Count; ++I) Out[I] = (P[I] >> 8) * (1 << Shift);
      break;
    }
    default: Error = "unexpected sample format"; return -1;
  }
  // The frame is released for the next receive. Out holds the samples, and the pointer handed out
  // stays valid until the next NextBlock.
  av_frame_unref(Frame);
  *Samples = Out.data();
  Delivered += Frames;
  return Frames;
}

// The data ends; before the frames the header announces, the file was cut short.
int32_t TTADecoder::End() {
  Ended = true;
  // Example: a header announcing 1000 frames and 800 delivered gives the truncation error. With
  // Length 0 the check passes.
  if (Delivered < Length) {
    Error = "the file is truncated";
    return -1;
  }
  return 0;
}

int32_t TTADecoder::NextBlock(const int32_t** Samples) {
  *Samples = nullptr;
  // After the end, every call repeats the result End gave.
  if (Ended) return Error.empty() ? 0 : -1;
  for (;;) {
    // Frames are asked for first; a packet is read only when the decoder needs more input, as
    // EAGAIN says.
    int Rc = avcodec_receive_frame(Codec, Frame);
    if (Rc == 0) {
      // Empty frames are dropped, so a returned block never has 0 frames; 0 means the end.
      if (Frame->nb_samples <= 0) {
        av_frame_unref(Frame);
        continue;
      }
      return Convert(Samples);
    }
    if (Rc == AVERROR_EOF) return End();
    if (Rc != AVERROR(EAGAIN)) {
      Error = "damaged audio data (" + ErrorText(Rc) + ")";
      return -1;
    }
    // Once the flush has been sent, EAGAIN means no frame is left to come.
    if (Draining) return End();
    Rc = av_read_frame(Format, Packet);
    // At the end of the file a null packet flushes the decoder, and the loop collects what it
    // still holds.
    if (Rc == AVERROR_EOF) {
      Draining = true;
      avcodec_send_packet(Codec, nullptr);
      continue;
    }
    if (Rc < 0) {
      Error = "the file cannot be read (" + ErrorText(Rc) + ")";
      return -1;
    }
    // A packet the demuxer marked corrupt is taken as a file cut short.
    if (Packet->flags & AV_PKT_FLAG_CORRUPT) {
      av_packet_unref(Packet);
      Error = "the file is truncated";
      return -1;
    }
    Rc = avcodec_send_packet(Codec, Packet);
    av_packet_unref(Packet);
    // An EAGAIN here does not drop the packet for good: the loop returns to receive_frame, which
    // frees room.
    if (Rc < 0 && Rc != AVERROR(EAGAIN)) {
      Error = "damaged audio data (" + ErrorText(Rc) + ")";
      return -1;
    }
  }
}

struct TTAEncoder {
  // Writing starts at the descriptor's current position.
  explicit TTAEncoder(int Fd) : Io(Fd, ::lseek(Fd, 0, SEEK_CUR)) {}
  ~TTAEncoder() {
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Codec);
    avformat_free_context(Format);
  }

  FdIO Io;
  std::unique_ptr<velmor::ffio::Context> Avio;
  AVFormatContext* Format = nullptr;
  AVStream* Stream = nullptr;
  AVCodecContext* Codec = nullptr;
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  uint32_t Bits = 0, Channels = 0;
  // FrameSize is the encoder's frame length in frames. Filled counts frames already copied into
  // Frame, from 0 up to FrameSize.
  int FrameSize = 0, Filled = 0;
  // Timestamp of the next frame sent, in samples, since the time base is one over the rate.
  int64_t Pts = 0;
  bool Failed = false;
  std::string Error;

  void Open(uint32_t Rate, uint32_t Format, uint32_t Bits, uint32_t Channels);
  bool Compress(const int32_t* Samples, uint32_t Frames);
  bool EncodeFilled();
  bool Send(AVFrame* F);
  bool Finish();
  // An I/O error recorded by the writer takes precedence over Why, since a failed write surfaces
  // in the libraries only as a generic error code. Failed makes every later Compress and Finish
  // return false.
  bool Fail(const std::string& Why) {
    Failed = true;
    Error = Io.Error() ? std::string("the file cannot be written (") + std::strerror(Io.Error()) + ")" : Why;
    return false;
  }
};

void TTAEncoder::Open(uint32_t Rate, uint32_t AudioFormat, uint32_t ABits, uint32_t AChannels) {
  velmor::ffio::QuietLog();
  // Float and 32-bit input are refused before the general format check, with a message explaining
  // why.
  if (AudioFormat == TTA_FORMAT_IEEE_FLOAT || ABits == 32)
    throw std::string("32-bit samples cannot be stored: TrueAudio files hold 8, 16 or 24-bit integer samples");
  if (AudioFormat != TTA_FORMAT_PCM) throw std::string("unknown audio format ") + std::to_string(AudioFormat);
  if (ABits != 8 && ABits != 16 && ABits != 24)
    throw std::to_string(ABits) + "-bit samples cannot be stored: TrueAudio files hold 8, 16 or 24-bit samples";
  if (AChannels < 1 || AChannels > 64) throw std::to_string(AChannels) + " channels are not supported";
  if (Rate < 1 || Rate > 0x7FFFFFFF)
    throw std::string("a sample rate of ") + std::to_string(Rate) + " Hz is not supported";
  if (!Io.Usable()) throw std::string("the file handle cannot be written");
  Bits = ABits;
  Channels = AChannels;
  const AVCodec* Encoder = avcodec_find_encoder(AV_CODEC_ID_TTA);
  if (!Encoder) throw std::string("no TrueAudio encoder");
  Codec = avcodec_alloc_context3(Encoder);
  if (!Codec) throw std::bad_alloc();
  // The encoder's own default would be 8-bit: the width is always given.
  Codec->sample_fmt = Bits == 8 ? AV_SAMPLE_FMT_U8 : Bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
  Codec->bits_per_raw_sample = int(Bits);
  Codec->sample_rate = int(Rate);
  Codec->time_base = AVRational{1, int(Rate)};
  av_channel_layout_default(&Codec->ch_layout, int(Channels));
  int Rc = avcodec_open2(Codec, Encoder, nullptr);
  if (Rc < 0) throw std::string("the encoder refuses this format (") + ErrorText(Rc) + ")";
  // Compress cuts input into frames of exactly this many frames, and only the last one may be
  // shorter.
  FrameSize = Codec->frame_size;
  if (FrameSize <= 0) throw std::string("the encoder gives no frame size");

  Avio = std::make_unique<velmor::ffio::Context>(Io, true);
  Rc = avformat_alloc_output_context2(&Format, av_guess_format("tta", nullptr, nullptr), nullptr, nullptr);
  if (Rc < 0 || !Format) throw std::string("no TrueAudio muxer (") + ErrorText(Rc) + ")";
  Format->pb = Avio->Get();
  Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  Stream = avformat_new_stream(Format, nullptr);
  if (!Stream) throw std::bad_alloc();
  if ((Rc = avcodec_parameters_from_context(Stream->codecpar, Codec)) < 0) throw ErrorText(Rc);
  Stream->time_base = Codec->time_base;
  // A failed header sets Failed and prefers the writer's own I/O error as the reason.
  if ((Rc = avformat_write_header(Format, nullptr)) < 0) {
    Failed = true;
    throw Io.Error() ? std::string("the file cannot be written (") + std::strerror(Io.Error()) + ")"
                     : std::string("the file cannot be started (") + ErrorText(Rc) + ")";
  }
  Frame = av_frame_alloc();
  Packet = av_packet_alloc();
  if (!Frame || !Packet) throw std::bad_alloc();
  // One frame buffer of FrameSize frames is allocated once and refilled for every frame.
  Frame->format = Codec->sample_fmt;
  Frame->nb_samples = FrameSize;
  Frame->sample_rate = Codec->sample_rate;
  if ((Rc = av_channel_layout_copy(&Frame->ch_layout, &Codec->ch_layout)) < 0 ||
      (Rc = av_frame_get_buffer(Frame, 0)) < 0)
    throw std::bad_alloc();
}

bool TTAEncoder::Send(AVFrame* F) {
  // A null F flushes the encoder. Every packet then available is written at once, and EOF after
  // the flush ends the loop normally.
  int Rc = avcodec_send_frame(Codec, F);
  if (Rc < 0) return Fail("the encoder failed (" + ErrorText(Rc) + ")");
  for (;;) {
    Rc = avcodec_receive_packet(Codec, Packet);
    if (Rc == AVERROR(EAGAIN) || Rc == AVERROR_EOF) return true;
    if (Rc < 0) return Fail("the encoder failed (" + ErrorText(Rc) + ")");
    // Timestamps move from the codec's time base to the one the stream holds after the header was
    // written.
    av_packet_rescale_ts(Packet, Codec->time_base, Stream->time_base);
    Packet->stream_index = Stream->index;
    Rc = av_write_frame(Format, Packet);
    av_packet_unref(Packet);
    if (Rc < 0) return Fail("the frame cannot be written (" + ErrorText(Rc) + ")");
  }
}

bool TTAEncoder::EncodeFilled() {
  // A short last frame is sent with its true length, not padded. Pts advances by what was sent, so
  // after two full frames it is 2 * FrameSize.
  Frame->nb_samples = Filled;
  Frame->pts = Pts;
  Pts += Filled;
  Filled = 0;
  return Send(Frame);
}

bool TTAEncoder::Compress(const int32_t* Samples, uint32_t Frames) {
  if (Failed) return false;
  while (Frames > 0) {
    // A new frame is made writable first, because the encoder may still hold a reference to the
    // buffer it was last given.
    if (Filled == 0 && av_frame_make_writable(Frame) < 0) return Fail("out of memory");
    // Example: with FrameSize 1000, Filled 900 and 250 frames given, 100 complete the frame and
    // are encoded; the other 150 start the next frame.
    const uint32_t Take = std::min<uint32_t>(Frames, uint32_t(FrameSize - Filled));
    const size_t At = size_t(Filled) * Channels, Count = size_t(Take) * Channels;
    switch (Bits) {
      case 8: {
        uint8_t* P = Frame->data[0] + At;
        // Signed 8-bit input from -128 to 127 maps onto unsigned bytes 0 to 255.
        for (size_t I = 0; I < Count; ++I) P[I] = uint8_t(Samples[I] + 0x80);
        break;
      }
      case 16: {
        auto* P = reinterpret_cast<int16_t*>(Frame->data[0]) + At;
        for (size_t I = 0; I < Count; ++I) P[I] = int16_t(Samples[I]);
        break;
      }
      default: {
        // 24-bit samples go in at the top of 32 bits.
        auto* P = reinterpret_cast<int32_t*>(Frame->data[0]) + At;
        // The shift is done unsigned, so negative samples move up without signed overflow: -1
        // becomes 0xFFFFFF00.
        for (size_t I = 0; I < Count; ++I) P[I] = int32_t(uint32_t(Samples[I]) << 8);
      }
    }
    Samples += Count;
    Frames -= Take;
    Filled += int(Take);
    if (Filled == FrameSize && !EncodeFilled()) return false;
  }
  return true;
}

bool TTAEncoder::Finish() {
  if (Failed) return false;
  // The partial frame goes out first, then the flush, then the trailer. The trailer is written
  // after every packet so that it can describe the whole stream.
  if (Filled > 0 && !EncodeFilled()) return false;
  if (!Send(nullptr)) return false;
  const int Rc = av_write_trailer(Format);
  if (Format->pb) avio_flush(Format->pb);
  // The pb buffer is flushed so that its late write errors are seen here rather than lost.
  if (Rc < 0 || Io.Error() || (Format->pb && Format->pb->error < 0))
    return Fail("the file cannot be completed (" + ErrorText(Rc < 0 ? Rc : Format->pb->error) + ")");
  return true;
}

extern "C" {

TTADecoder* tta_decoder_open(int fd, char* Error, size_t ErrorSize) {
  // The error buffer is emptied first, so a success leaves "" in it.
  PutError(Error, ErrorSize, "");
  try {
    // On any throw, the unique_ptr deletes the half-opened decoder and the destructor frees
    // whatever was allocated.
    auto D = std::make_unique<TTADecoder>(fd);
    D->Open();
    return D.release();
  } catch (const std::string& Why) {
    PutError(Error, ErrorSize, Why);
  } catch (const std::bad_alloc&) {
    PutError(Error, ErrorSize, "out of memory");
  } catch (...) {
    PutError(Error, ErrorSize, "unexpected failure");
  }
  return nullptr;
}

uint32_t tta_decoder_bits(const TTADecoder* d) { return d ? d->Bits : 0; }
uint32_t tta_decoder_rate(const TTADecoder* d) { return d ? d->Rate : 0; }
uint32_t tta_decoder_channels(const TTADecoder* d) { return d ? d->Channels : 0; }
int32_t tta_decoder_length(const TTADecoder* d) { return d ? d->Length : 0; }

int32_t tta_decoder_get_block(TTADecoder* d, const int32_t** Samples) {
  const int32_t* Ignored = nullptr;
  // A null Samples is tolerated: the block is decoded and its pointer discarded.
  if (!Samples) Samples = &Ignored;
  *Samples = nullptr;
  if (!d) return -1;
  try {
    return d->NextBlock(Samples);
  } catch (...) {
    d->Error = "out of memory";
    return -1;
  }
}

const char* tta_decoder_error(const TTADecoder* d) { return d ? d->Error.c_str() : "no decoder"; }

void tta_decoder_close(TTADecoder* d) { delete d; }

TTAEncoder* tta_encoder_open(int fd, uint32_t Length, uint32_t Rate, uint32_t Bits, uint32_t Channels, uint32_t Format,
                             char* Error, size_t ErrorSize) {
  (void)Length;  // the muxer counts what it is given
  PutError(Error, ErrorSize, "");
  try {
    auto E = std::make_unique<TTAEncoder>(fd);
    E->Open(Rate, Format, Bits, Channels);
    return E.release();
  } catch (const std::string& Why) {
    PutError(Error, ErrorSize, Why);
  } catch (const std::bad_alloc&) {
    PutError(Error, ErrorSize, "out of memory");
  } catch (...) {
    PutError(Error, ErrorSize, "unexpected failure");
  }
  return nullptr;
}

int tta_encoder_compress_block(TTAEncoder* e, const int32_t* Samples, uint32_t Frames) {
  if (!e) return 0;
  // An empty block is accepted without touching the encoder, even after a failure.
  if (Frames == 0) return 1;
  // Fail records the reason, and the comma expression makes the result 0.
  if (!Samples) return e->Fail("no samples"), 0;
  try {
    return e->Compress(Samples, Frames) ? 1 : 0;
  } catch (...) {
    e->Fail("out of memory");
    return 0;
  }
}

const char* tta_encoder_error(const TTAEncoder* e) { return e ? e->Error.c_str() : "no encoder"; }

int tta_encoder_close(TTAEncoder* e, char* Error, size_t ErrorSize) {
  PutError(Error, ErrorSize, "");
  if (!e) return 0;
  bool Ok = false;
  try {
    // Finish writes the last frame, the flush and the trailer. The encoder is deleted whether or
    // not that worked, and the reason is copied out before the deletion.
    Ok = e->Finish();
  } catch (...) {
    e->Fail("out of memory");
  }
  if (!Ok) PutError(Error, ErrorSize, e->Error);
  delete e;
  return Ok ? 1 : 0;
}

}  // extern "C"
