// Compressed audio through FFmpeg: the first audio stream, decoded and converted to
// interleaved integer PCM. Seeking is exact: back to the start, then decode and skip; a seek
// forward only skips.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/codecs/ffio/BoundedOpen.h"
#include "platform/codecs/ffio/DecoderIndex.h"
#include "platform/codecs/ffio/DecoderOpen.h"
#include "platform/dshow/DSAudioSource.h"

namespace dshow {
namespace {

// Deleters for the unique_ptrs below. The FFmpeg free functions take the address of the pointer,
// here a copy local to operator().
struct TSwrCloser {
  void operator()(SwrContext* p) const { swr_free(&p); }
};
struct TFrameCloser {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct TPacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The LIST chunks of a RIFF file (WAVE, AVI), whose pieces the demuxer reads whole into
// memory: each must fit in the LIST around it, else the demuxer would allocate and clear what
// it claims, up to 4 GiB, before finding the file short. A cut file's last LIST runs past the
// end of the file, but neither it nor a piece of it claims more than the file holds, which
// bounds what is allocated. Sample data ("data", a "movi" list) may run past the end too.
class TRiffListCheck {
 public:
  explicit TRiffListCheck(const std::string& APath) : FIn(APath, std::ios::binary) {}

  // Returns true for anything that is not a RIFF, RIFX, RF64 or BW64 file, or whose size cannot be
  // read; only a proven oversize claim returns false. The walk starts at 12, after the form
  // header, and ends at the real file size.
  bool Passes() {
    std::uint8_t head[12];
    if (!ReadAt(0, head, 12)) return true;
    // RIFX stores sizes big-endian. RF64 and BW64 may keep the real data size in a ds64 chunk.
    FBigEndian = std::memcmp(head, "RIFX", 4) == 0;
    FWide = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
    if (!FBigEndian && !FWide && std::memcmp(head, "RIFF", 4) != 0) return true;
    FIn.clear();
    FIn.seekg(0, std::ios::end);
    const std::streamoff size = FIn.tellg();
    if (size < 0) return true;
    FFileSize = static_cast<std::uint64_t>(size);
    return Walk(12, FFileSize, 0);
  }

 private:
  static constexpr int kMaxDepth = 16;  // real files nest a few levels

  // Clears the fail and eof bits left by an earlier short read before seeking. A read that cannot
  // fill ABytes returns false.
  bool ReadAt(std::uint64_t AAt, std::uint8_t* ADest, std::size_t ABytes) {
    FIn.clear();
    FIn.seekg(static_cast<std::streamoff>(AAt));
    return static_cast<bool>(FIn.read(reinterpret_cast<char*>(ADest), static_cast<std::streamsize>(ABytes)));
  }
  std::uint32_t Size(const std::uint8_t* p) const {
    return FBigEndian ? std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
                      : p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
  }

  // Walks the chunks between AFrom and ATo, recursing into each non-sample LIST with ATo set to
  // that list's end. kMaxDepth bounds the recursion. An unreadable header, or a permitted overrun,
  // ends the walk as passing.
  bool Walk(std::uint64_t AFrom, std::uint64_t ATo, int ADepth) {
    if (ADepth > kMaxDepth) return false;
    std::uint64_t pos = AFrom;
    // At least 8 bytes must remain for a chunk header. pos never exceeds ATo here because the end
    // of the loop returns first, so the subtraction cannot wrap.
    while (ATo - pos >= 8) {
      std::uint8_t header[12];
      if (!ReadAt(pos, header, 8)) return true;
      std::uint64_t size = Size(header + 4);
      const std::uint64_t body = pos + 8;
      const std::uint64_t remaining = ATo - body;
      // Inside a LIST that runs past the end, nothing past the end may claim more than the file.
      if (ATo > FFileSize && body + size > FFileSize && size > FFileSize) return false;
      // Reads 8 bytes at offset 8 of the ds64 body as a little-endian 64-bit value. A data chunk
      // whose 32-bit size is 0xFFFFFFFF then uses that value.
      if (std::memcmp(header, "ds64", 4) == 0 && FWide && size >= 16 && size <= remaining) {
        std::uint8_t wide[8];
        if (!ReadAt(body + 8, wide, 8)) return true;
        FWideData = 0;
        for (int i = 7; i >= 0; --i) FWideData = FWideData << 8 | wide[i];
      }
      if (std::memcmp(header, "data", 4) == 0) {
        if (FWide && size == 0xFFFFFFFFu) size = FWideData;
        if (size > remaining) return true;
      } else if (std::memcmp(header, "LIST", 4) == 0) {
        // Reads the list type into header[8..11]. A "movi" list holds sample data.
        const bool samples = size >= 4 && ReadAt(body, header + 8, 4) && std::memcmp(header + 8, "movi", 4) == 0;
        // Sample lists may be cut short like data. A non-sample LIST fails when it overruns its
        // parent, unless the parent ends at the file's end and the list claims no more than the
        // whole file. It also fails when anything inside it fails. Example: in a 1000-byte file, a
        // top-level LIST at 900 claiming 500 passes and is walked from 912 to 1408. Inside it, a
        // piece whose end passes 1000 and whose size exceeds 1000 fails.
        if (samples) {
          if (size > remaining) return true;
        } else if ((size > remaining && (ATo != FFileSize || size > FFileSize)) ||
                   (size >= 4 && !Walk(body + 4, body + size, ADepth + 1))) {
          return false;
        }
      } else if (size > remaining) {
        return true;
      }
      // Chunks are padded to an even length. Example: a chunk of size 9 at 12 ends at 12 + 8 + 9 +
      // 1 = 30.
      pos = body + size + (size & 1u);
      // Only an overrun the checks above allowed, or a pad byte, gets here. The walk stops as
      // passing.
      if (pos > ATo) return true;
    }
    return true;
  }

  std::ifstream FIn;
  std::uint64_t FFileSize = 0;
  bool FBigEndian = false;
  bool FWide = false;
  std::uint64_t FWideData = 0;
};

// Holds decoded PCM in FPending and counts delivered or skipped frames in FPosition. Seek only
// sets FSkip, reopening the decoder first when it goes backward, and Read consumes the skip before
// copying.
class TFfmpegSource final : public AudioSource {
 public:
  explicit TFfmpegSource(std::string APath) : FPath(std::move(APath)) {}
  // The decoder wrappers, built over FFd, are released before FFd is closed.
  ~TFfmpegSource() override {
    FOpen.reset();
    FIndexed.reset();
    if (FFd >= 0) ::close(FFd);
  }

  // Screens RIFF files first. It then opens the descriptor and records its stat, which OpenDecoder
  // compares on every open.
  HRESULT Open() {
    if (!TRiffListCheck(FPath).Passes()) return VFW_E_UNKNOWN_FILE_TYPE;
    FFd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0 || ::fstat(FFd, &FProbed) != 0) return VFW_E_UNKNOWN_FILE_TYPE;
    // An MP4 file is read by the bounded helper, over the same descriptor, and decoded here from
    // the packets it found: no demuxer here reads on past what the helper bounded.
    if (velmor::ffio::PicksMp4Demuxer(FFd, FPath)) {
      FIndex = std::make_unique<velmor::ffio::TDecoderIndex>();
      if (!velmor::ffio::ReadDecoderIndexBounded(FFd, FPath, *FIndex)) return VFW_E_UNKNOWN_FILE_TYPE;
    }
    const HRESULT hr = OpenDecoder();
    if (FAILED(hr)) return hr;
    // Bit depth, codec id, tag and duration come from the helper's index for MP4. For other files
    // they come from the demuxed stream.
    const velmor::ffio::TDecoderParams par = FIndex ? FIndex->Params : velmor::ffio::ParamsOf(Fmt(), FStream);
    const auto codedBits = std::max(par.BitsPerRaw, par.BitsPerCoded);
    // More than 16 coded bits selects 32-bit output, and anything else, including an unknown depth
    // of 0, gives 16-bit. Example: 24 bits gives 32.
    FBits = codedBits > 16 ? 32 : 16;
    FChannels = static_cast<std::uint32_t>(Dec()->ch_layout.nb_channels);
    FRate = static_cast<std::uint32_t>(Dec()->sample_rate);
    if (FChannels == 0 || FRate == 0) return VFW_E_UNKNOWN_FILE_TYPE;
    std::uint32_t mask = 0;
    // The native mask, cut to its low 18 bits, is kept only if its bit count equals the channel
    // count. Otherwise the low FChannels bits are used. Example: 6 channels with no usable mask
    // give 0x3F, and 20 channels give 0x3FFFF.
    if (Dec()->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
      mask = static_cast<std::uint32_t>(Dec()->ch_layout.u.mask & 0x3FFFF);
    }
    if (std::popcount(mask) != static_cast<int>(FChannels)) {
      mask = FChannels >= 18 ? 0x3FFFF : (1u << FChannels) - 1;
    }
    WAVEFORMATEXTENSIBLE w{};
    w.Format.nChannels = static_cast<std::uint16_t>(FChannels);
    w.Format.nSamplesPerSec = FRate;
    w.Format.wBitsPerSample = static_cast<std::uint16_t>(FBits);
    w.Format.nBlockAlign = static_cast<std::uint16_t>(FChannels * FBits / 8);
    w.Format.nAvgBytesPerSec = FRate * w.Format.nBlockAlign;
    // Mono or stereo 16-bit output gets the 18-byte WAVEFORMATEX. Anything else gets the 40-byte
    // extensible record. Example: stereo with 24 coded bits gives block align 2 * 32 / 8 = 8 in
    // the extensible record.
    if (FChannels <= 2 && FBits == 16) {
      w.Format.wFormatTag = WAVE_FORMAT_PCM;
      w.Format.cbSize = 0;
      FFormatBlock.assign(reinterpret_cast<const std::uint8_t*>(&w), reinterpret_cast<const std::uint8_t*>(&w) + 18);
    } else {
      w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
      w.Format.cbSize = 22;
      w.wValidBitsPerSample = static_cast<std::uint16_t>(FBits);
      w.dwChannelMask = mask;
      w.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
      FFormatBlock.assign(reinterpret_cast<const std::uint8_t*>(&w), reinterpret_cast<const std::uint8_t*>(&w) + 40);
    }
    // Prefers the stream duration, rescaled from its time base to frames; both time base parts
    // must fit an int for AVRational. Next it tries the container duration in AV_TIME_BASE units.
    // Without either, Duration stays 0. Example: 90000 ticks at 1/90000 and 44100 Hz give 44100
    // frames.
    if (par.Duration != AV_NOPTS_VALUE && par.Duration > 0 && par.TimeBaseNum > 0 && par.TimeBaseNum <= INT32_MAX &&
        par.TimeBaseDen > 0 && par.TimeBaseDen <= INT32_MAX) {
      FDuration = av_rescale_q(par.Duration, AVRational{int(par.TimeBaseNum), int(par.TimeBaseDen)},
                               AVRational{1, static_cast<int>(FRate)});
    } else if (par.FileDuration != AV_NOPTS_VALUE && par.FileDuration > 0) {
      FDuration = av_rescale(par.FileDuration, FRate, AV_TIME_BASE);
    }
    // A tag that is 0 or does not fit in 16 bits is replaced by FFmpeg's RIFF tag for the codec
    // id, which is 0 when the table has no entry.
    FTag = static_cast<std::uint32_t>(par.CodecTag);
    if (FTag == 0 || FTag > 0xFFFF) {
      const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
      FTag = av_codec_get_tag(tables, static_cast<AVCodecID>(par.CodecId));
    }
    const AVCodec* codec = Dec()->codec;
    FDecoderName = codec && codec->long_name ? codec->long_name : "Audio Decoder";
    return S_OK;
  }

  // Negative frames clamp to 0. Going backward reopens the decoder from the start. Example: at
  // 1000, Seek(400) reopens and sets FSkip to 400, while Seek(1500) only sets FSkip to 500.
  HRESULT Seek(std::int64_t AFrame) override {
    AFrame = std::max<std::int64_t>(AFrame, 0);
    if (AFrame < FPosition) {
      const HRESULT hr = OpenDecoder();
      if (FAILED(hr)) return hr;
      FPosition = 0;
    }
    FSkip = AFrame - FPosition;
    return S_OK;
  }

  // Alternates between serving FPending and decoding more. Skipped frames are dropped first and
  // advance FPosition like delivered ones. A decode failure is reported only when this call copied
  // nothing; otherwise the frames copied so far come back with S_OK.
  HRESULT Read(std::uint8_t* ADest, std::uint32_t AMaxFrames, std::uint32_t& AFrames) override {
    AFrames = 0;
    const std::uint32_t align = FChannels * FBits / 8;
    while (AFrames < AMaxFrames) {
      if (FPendingAt < FPending.size()) {
        const std::size_t have = (FPending.size() - FPendingAt) / align;
        std::size_t take = std::min<std::size_t>(have, AMaxFrames - AFrames);
        if (FSkip > 0) {
          const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(FSkip, static_cast<std::int64_t>(have)));
          FPendingAt += skip * align;
          FSkip -= static_cast<std::int64_t>(skip);
          FPosition += static_cast<std::int64_t>(skip);
          continue;
        }
        std::memcpy(ADest + std::size_t(AFrames) * align, FPending.data() + FPendingAt, take * align);
        FPendingAt += take * align;
        AFrames += static_cast<std::uint32_t>(take);
        FPosition += static_cast<std::int64_t>(take);
        continue;
      }
      // At the end with nothing pending, the read returns short, and 0 frames marks the end of the
      // stream.
      if (FEnded) break;
      const HRESULT hr = DecodeMore();
      if (FAILED(hr)) return AFrames > 0 ? S_OK : hr;
    }
    return S_OK;
  }

  std::int64_t Duration() const override { return FDuration; }
  bool DurationIsExact() const override { return false; }
  std::uint32_t StoredTag() const override { return FTag; }
  std::string DecoderName() const override { return FDecoderName; }

 private:
  // Drops decoder, resampler and buffer state and opens again from the start of the file, reusing
  // FPacket and FFrame. The size or modification time differing from Open's stat refuses the
  // stream.
  HRESULT OpenDecoder() {
    FSwr.reset();
    FOpen.reset();
    FIndexed.reset();
    FPending.clear();
    FPendingAt = 0;
    FEnded = false;
    FFlushing = false;
    // The bytes the helper opened, not a file changed since.
    struct stat now {};
    if (::fstat(FFd, &now) != 0 || now.st_size != FProbed.st_size || now.st_mtim.tv_sec != FProbed.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != FProbed.st_mtim.tv_nsec)
      return VFW_E_UNKNOWN_FILE_TYPE;
    velmor::ffio::TDecoderOpen::TResult opened;
    if (FIndex) {
      // MP4 files decode from the helper's index and leave FOpen null, so Fmt() must not be used
      // for them. Other files go through the demuxer.
      FIndexed = std::make_unique<velmor::ffio::TIndexedDecoder>(FFd, FProbed, *FIndex);
      opened = FIndexed->Open();
    } else {
      auto open = std::make_unique<velmor::ffio::TDecoderOpen>(FFd, FPath);
      opened = open->Open();
      FOpen = std::move(open);
    }
    if (opened == velmor::ffio::TDecoderOpen::NoMemory) return E_OUTOFMEMORY;
    if (opened != velmor::ffio::TDecoderOpen::Opened) return VFW_E_UNKNOWN_FILE_TYPE;
    // Indexed packets carry no stream choice, so FStream is set to 0 and is not consulted.
    FStream = FOpen ? FOpen->Stream() : 0;
    if (!FPacket) FPacket.reset(av_packet_alloc());
    if (!FFrame) FFrame.reset(av_frame_alloc());
    if (!FPacket || !FFrame) return E_OUTOFMEMORY;
    return S_OK;
  }

  // Converts one decoded frame to interleaved S16 or S32 at the same rate and layout. The
  // resampler is built from the first frame's layout and sample format, then kept for the rest of
  // the stream.
  HRESULT Convert(const AVFrame* AFrame) {
    if (AFrame->sample_rate != static_cast<int>(FRate) ||
        AFrame->ch_layout.nb_channels != static_cast<int>(FChannels)) {
      return E_FAIL;  // a stream that changes its format midway is not followed
    }
    if (!FSwr) {
      SwrContext* swr = nullptr;
      AVChannelLayout layout{};
      av_channel_layout_copy(&layout, &AFrame->ch_layout);
      const int rc = swr_alloc_set_opts2(&swr, &layout, FBits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32,
                                         static_cast<int>(FRate), &layout, static_cast<AVSampleFormat>(AFrame->format),
                                         static_cast<int>(FRate), 0, nullptr);
      av_channel_layout_uninit(&layout);
      if (rc < 0 || !swr) return E_FAIL;
      FSwr.reset(swr);
      if (swr_init(swr) < 0) return E_FAIL;
    }
    const std::size_t align = FChannels * FBits / 8;
    // Gives an upper bound on output for this input, so one swr_convert call takes the whole
    // frame.
    const int capacity = swr_get_out_samples(FSwr.get(), AFrame->nb_samples);
    if (capacity < 0) return E_FAIL;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(capacity) * align);
    std::uint8_t* outPlanes[1] = {out.data()};
    const int got = swr_convert(FSwr.get(), outPlanes, capacity,
                                const_cast<const std::uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
    if (got < 0) return E_FAIL;
    // Bytes before FPendingAt have been consumed and are erased before appending, so the buffer
    // does not grow over a long stream.
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(FPendingAt));
    FPendingAt = 0;
    FPending.insert(FPending.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got * align));
    return S_OK;
  }

  // Decodes until some PCM is pending or the stream ended.
  HRESULT DecodeMore() {
    // Loops until the count of unread bytes changes. It first tries to receive a frame; on EAGAIN
    // it feeds one packet, or sends the null flush packet once reading has failed. EAGAIN while
    // flushing, or AVERROR_EOF, marks the end. A frame that converts to no samples keeps the loop
    // going.
    const std::size_t before = FPending.size() - FPendingAt;
    while (FPending.size() - FPendingAt == before && !FEnded) {
      const int rc = avcodec_receive_frame(Dec(), FFrame.get());
      if (rc == 0) {
        const HRESULT hr = Convert(FFrame.get());
        av_frame_unref(FFrame.get());
        if (FAILED(hr)) return hr;
        continue;
      }
      if (rc == AVERROR_EOF) {
        FEnded = true;
        break;
      }
      if (rc != AVERROR(EAGAIN)) return E_FAIL;
      if (FFlushing) {
        FEnded = true;
        break;
      }
      const int rd = FIndexed ? FIndexed->Next(FPacket.get()) : av_read_frame(Fmt(), FPacket.get());
      // Any read error, end of file included, starts the flush so frames buffered in the decoder
      // still come out.
      if (rd < 0) {
        FFlushing = true;
        avcodec_send_packet(Dec(), nullptr);
        continue;
      }
      // Demuxed packets of other streams are read and discarded. Indexed packets are always sent.
      if (FIndexed || FPacket->stream_index == FStream) {
        const int sent = avcodec_send_packet(Dec(), FPacket.get());
        // A damaged packet is dropped, as players do; only a broken decoder ends the stream.
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
          av_packet_unref(FPacket.get());
          return E_FAIL;
        }
      }
      av_packet_unref(FPacket.get());
    }
    return S_OK;
  }

  // Dereferences FOpen, so it is usable only for demuxed files.
  AVFormatContext* Fmt() const { return FOpen->Format(); }
  AVCodecContext* Dec() const { return FIndexed ? FIndexed->Codec() : FOpen->Codec(); }

  const std::string FPath;
  int FFd = -1;
  // The descriptor's stat at Open, whose size and modification time are compared on each reopen.
  struct stat FProbed {};
  std::unique_ptr<velmor::ffio::TDecoderOpen> FOpen;
  // An MP4 file's: what the helper found, and its decoder.
  std::unique_ptr<velmor::ffio::TDecoderIndex> FIndex;
  std::unique_ptr<velmor::ffio::TIndexedDecoder> FIndexed;
  std::unique_ptr<SwrContext, TSwrCloser> FSwr;
  std::unique_ptr<AVFrame, TFrameCloser> FFrame;
  std::unique_ptr<AVPacket, TPacketCloser> FPacket;
  int FStream = -1;
  std::uint32_t FBits = 16;
  std::uint32_t FChannels = 0;
  std::uint32_t FRate = 0;
  std::int64_t FDuration = 0;
  std::uint32_t FTag = 0;
  std::string FDecoderName;
  std::vector<std::uint8_t> FPending;
  // Byte offset of the first unread frame in FPending.
  std::size_t FPendingAt = 0;
  std::int64_t FPosition = 0;  // frames delivered or skipped since the start
  // Frames still to drop before the next copy.
  std::int64_t FSkip = 0;
  bool FEnded = false;
  // Set once the null packet is sent. The next EAGAIN then ends the stream.
  bool FFlushing = false;
};

}  // namespace

// Sets FFmpeg's log level for the whole process. On failure AOut stays empty and the partly opened
// source is destroyed.
HRESULT OpenFfmpegSource(const std::string& APath, std::unique_ptr<AudioSource>& AOut) {
  AOut.reset();
  av_log_set_level(AV_LOG_FATAL);  // damaged input is reported through the results, not on stderr
  auto source = std::make_unique<TFfmpegSource>(APath);
  const HRESULT hr = source->Open();
  if (FAILED(hr)) return hr;
  AOut = std::move(source);
  return S_OK;
}

}  // namespace dshow
