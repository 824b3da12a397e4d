#pragma once
// A file's demuxer and its first audio stream's decoder, opened as the media graph's source
// opens them: over the file's descriptor, named by its path (so that the demuxer is chosen by
// content and name alike), with the stream information read and the decoder open. The bounded
// helper process opens a file so first, and the program then opens the same bytes the same way.

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/codecs/ffio/FFmpegIO.h"

namespace velmor::ffio {

class TDecoderOpen {
 public:
  enum TResult { Opened, NotMedia, NoMemory };

  // Fd stays the caller's and must outlive the object. Without its size (Sized false) the MP4
  // demuxer reads every fragment at open, where it would read some only as the play reaches
  // them.
  TDecoderOpen(int Fd, std::string Url, bool Sized = true) : FIo(Fd, Sized), FUrl(std::move(Url)) {}
  ~TDecoderOpen();
  TDecoderOpen(const TDecoderOpen&) = delete;
  TDecoderOpen& operator=(const TDecoderOpen&) = delete;

  TResult Open();
  AVFormatContext* Format() const { return FFormat; }
  AVCodecContext* Codec() const { return FCodec; }
  int Stream() const { return FStream; }

 private:
  class TIO : public FdIO {
   public:
    TIO(int Fd, bool Sized) : FdIO(Fd), FSized(Sized) {}
    int64_t Size() override { return FSized ? FdIO::Size() : -1; }

   private:
    bool FSized;
  };

  TIO FIo;
  std::string FUrl;
  std::unique_ptr<Context> FAvio;
  AVFormatContext* FFormat = nullptr;
  AVCodecContext* FCodec = nullptr;
  int FStream = -1;
};

// True when FFmpeg's probe of the file's content (and name) picks its MP4 demuxer.
bool PicksMp4Demuxer(int Fd, const std::string& Url);

}  // namespace velmor::ffio
