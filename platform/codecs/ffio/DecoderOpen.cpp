/*
 * Opens the demuxer over the caller's descriptor through an AVIOContext of its own, keeps only the
 * best audio stream and opens that stream's decoder. A separate probe reports whether the same
 * bytes and name select FFmpeg's "mov" demuxer.
 */
#include "platform/codecs/ffio/DecoderOpen.h"

namespace velmor::ffio {

// The destructor body runs before members are destroyed, so the input is closed while FAvio, which
// it reads through, still exists.
TDecoderOpen::~TDecoderOpen() {
  avcodec_free_context(&FCodec);
  avformat_close_input(&FFormat);
}

TDecoderOpen::TResult TDecoderOpen::Open() {
  FAvio = std::make_unique<Context>(FIo, false);
  AVFormatContext* Fmt = avformat_alloc_context();
  if (!Fmt) return NoMemory;
  Fmt->pb = FAvio->Get();
  Fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (!OpenNoOtherFiles(Fmt)) {
    avformat_free_context(Fmt);
    return NoMemory;
  }
  // On failure the context is freed and the pointer cleared.
  if (avformat_open_input(&Fmt, FUrl.c_str(), nullptr, nullptr) < 0) return NotMedia;
  // Stored only once opening has succeeded, so the destructor never closes a context that
  // avformat_open_input has already freed.
  FFormat = Fmt;
  if (avformat_find_stream_info(Fmt, nullptr) < 0) return NotMedia;
  const AVCodec* Codec = nullptr;
  FStream = av_find_best_stream(Fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &Codec, 0);
  if (FStream < 0 || !Codec) return NotMedia;
  // Discarding every other stream makes the demuxer drop their packets, so reads yield only the
  // chosen stream.
  for (unsigned I = 0; I < Fmt->nb_streams; ++I)
    if (int(I) != FStream) Fmt->streams[I]->discard = AVDISCARD_ALL;
  FCodec = avcodec_alloc_context3(Codec);
  if (!FCodec) return NoMemory;
  if (avcodec_parameters_to_context(FCodec, Fmt->streams[FStream]->codecpar) < 0 ||
      avcodec_open2(FCodec, Codec, nullptr) < 0)
    return NotMedia;
  return Opened;
}

bool PicksMp4Demuxer(int Fd, const std::string& Url) {
  FdIO Io(Fd);
  Context Avio(Io, false);
  const AVInputFormat* Format = nullptr;
  // What avformat_open_input does first on the same bytes and name.
  if (av_probe_input_buffer2(Avio.Get(), &Format, Url.c_str(), nullptr, 0, 0) < 0 || !Format) return false;
  // "mov" is the name FFmpeg gives its MP4/QuickTime demuxer.
  return Format == av_find_input_format("mov");
}

}  // namespace velmor::ffio
