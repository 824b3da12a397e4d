/*
 * Implements the ACM stream calls for one conversion only: MPEG layer 3 to signed 16-bit PCM at
 * the same rate and channel count, decoded with mpg123 in feed mode. Each handle is a heap
 * HACMSTREAM__ recorded in a mutex-guarded global set. Every call that takes a handle first checks
 * that set, so unknown or closed handles get MMSYSERR_INVALHANDLE. The expected order is open,
 * size, prepare, one or more converts, unprepare, then close. Convert pushes source bytes into the
 * decoder in chunks and pulls PCM until the destination is full or the source runs out. The
 * decoder keeps fed but undecoded bytes for the next call.
 */
#include "platform/codecs/acm/acm.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

// Per-stream state: the decoder, the source rate and channels (used to pin and then check its
// output format), and the two byte rates whose ratio acmStreamSize uses.
struct HACMSTREAM__ {
  mpg123_handle* decoder = nullptr;
  long rate = 0;
  int channels = 0;
  std::uint32_t srcAvgBytes = 0;
  std::uint32_t dstAvgBytes = 0;
  ~HACMSTREAM__() { mpg123_delete(decoder); }
};

namespace {

// The most bytes handed to mpg123_feed at a time, so a large source block goes in pieces between
// reads.
constexpr std::uint32_t kFeedChunk = 16384;
// Samples in one layer 3 frame; acmStreamSize uses it to pad its output estimate.
constexpr std::uint32_t kSamplesPerFrame = 1152;
// Below the lowest MPEG layer 3 bit rate (8 kbit/s): a smaller average in a header is a lie.
constexpr std::uint32_t kMinSourceBytesPerSec = 1000;

// Registry of the handles acmStreamOpen has returned and acmStreamClose has not yet erased.
std::mutex gHandlesLock;
std::set<HACMSTREAM__*> gHandles;

bool IsMpegRate(std::uint32_t rate) {
  constexpr std::uint32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

// Only the tag, channel count and rate are checked; other fields of the source record are not
// looked at.
bool IsDecodableSource(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_MPEGLAYER3 && (f.nChannels == 1 || f.nChannels == 2) &&
         IsMpegRate(f.nSamplesPerSec);
}

// No resampling or channel change: the target must copy the source's rate and channels.
bool IsTargetOf(const WAVEFORMATEX& dst, const WAVEFORMATEX& src) {
  return dst.wFormatTag == WAVE_FORMAT_PCM && dst.wBitsPerSample == 16 && dst.nChannels == src.nChannels &&
         dst.nSamplesPerSec == src.nSamplesPerSec;
}

bool IsLive(HACMSTREAM has) {
  std::lock_guard lock(gHandlesLock);
  return gHandles.count(has) != 0;
}

// Discards any existing decoder and builds a fresh one in feed mode. Its output is restricted to
// signed 16-bit at the stream's rate and channels. Returns false if any step fails.
bool OpenDecoder(HACMSTREAM__& s) {
  mpg123_delete(s.decoder);
  s.decoder = nullptr;
  int err = MPG123_OK;
  s.decoder = mpg123_new(nullptr, &err);
  if (!s.decoder) return false;
  const int channels = s.channels == 1 ? MPG123_MONO : MPG123_STEREO;
  return mpg123_param(s.decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0) == MPG123_OK &&
         mpg123_format_none(s.decoder) == MPG123_OK &&
         mpg123_format(s.decoder, s.rate, channels, MPG123_ENC_SIGNED_16) == MPG123_OK &&
         mpg123_open_feed(s.decoder) == MPG123_OK;
}

// Called on MPG123_NEW_FORMAT: the decoded stream must match what the stream was opened for.
bool FormatIsOurs(HACMSTREAM__& s) {
  long rate = 0;
  int channels = 0, encoding = 0;
  return mpg123_getformat(s.decoder, &rate, &channels, &encoding) == MPG123_OK && rate == s.rate &&
         channels == s.channels && encoding == MPG123_ENC_SIGNED_16;
}

// Saturates, so an estimate of 5e9 bytes becomes 4294967295.
std::uint32_t Clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); }

}  // namespace

// Answers only the largest-format-size metric, and only for a null object; it writes a 32-bit
// value.
MMRESULT acmMetrics(HACMOBJ hao, std::uint32_t uMetric, void* pMetric) {
  if (!pMetric) return MMSYSERR_INVALPARAM;
  if (uMetric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
  if (hao) return MMSYSERR_INVALHANDLE;
  const std::uint32_t size = ACM_LARGEST_FORMAT_SIZE;
  std::memcpy(pMetric, &size, sizeof size);
  return MMSYSERR_NOERROR;
}

// Each flag makes the matching field of *pwfxDst a requirement; unflagged fields are overwritten.
// For example, mono 22050 Hz becomes PCM with block align 2 and 44100 bytes/s.
MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, WAVEFORMATEX* pwfxDst, std::uint32_t cbwfxDst,
                          std::uint32_t fdwSuggest) {
  if (had) return MMSYSERR_INVALHANDLE;
  if (!pwfxSrc || !pwfxDst || cbwfxDst < sizeof(WAVEFORMATEX)) return MMSYSERR_INVALPARAM;
  constexpr std::uint32_t known = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                                  ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
  if (fdwSuggest & ~known) return MMSYSERR_INVALFLAG;
  // Both records are copied before *pwfxDst is written, so the two pointers may name the same
  // record, and a refused suggestion leaves the caller's record unchanged.
  const WAVEFORMATEX src = *pwfxSrc;
  if (!IsDecodableSource(src)) return ACMERR_NOTPOSSIBLE;
  WAVEFORMATEX dst = *pwfxDst;
  if ((fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) && dst.wFormatTag != WAVE_FORMAT_PCM) return ACMERR_NOTPOSSIBLE;
  if ((fdwSuggest & ACM_FORMATSUGGESTF_NCHANNELS) && dst.nChannels != src.nChannels) return ACMERR_NOTPOSSIBLE;
  if ((fdwSuggest & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && dst.nSamplesPerSec != src.nSamplesPerSec)
    return ACMERR_NOTPOSSIBLE;
  if ((fdwSuggest & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && dst.wBitsPerSample != 16) return ACMERR_NOTPOSSIBLE;
  dst.wFormatTag = WAVE_FORMAT_PCM;
  dst.nChannels = src.nChannels;
  dst.nSamplesPerSec = src.nSamplesPerSec;
  dst.wBitsPerSample = 16;
  dst.nBlockAlign = static_cast<std::uint16_t>(2 * src.nChannels);
  dst.nAvgBytesPerSec = src.nSamplesPerSec * dst.nBlockAlign;
  dst.cbSize = 0;
  *pwfxDst = dst;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, const WAVEFORMATEX* pwfxDst,
                       const WAVEFILTER* pwfltr, std::uintptr_t /*dwCallback*/, std::uintptr_t /*dwInstance*/,
                       std::uint32_t fdwOpen) {
  if (had) return MMSYSERR_INVALHANDLE;
  if (!pwfxSrc || !pwfxDst || pwfltr) return MMSYSERR_INVALPARAM;
  if (fdwOpen & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME)) return MMSYSERR_INVALFLAG;
  const WAVEFORMATEX src = *pwfxSrc;
  const WAVEFORMATEX dst = *pwfxDst;
  if (!IsDecodableSource(src) || !IsTargetOf(dst, src)) return ACMERR_NOTPOSSIBLE;
  if (fdwOpen & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;
  // phas is checked only here, so a query-only open may pass null.
  if (!phas) return MMSYSERR_INVALPARAM;
  *phas = nullptr;
  std::unique_ptr<HACMSTREAM__> s;
  try {
    s = std::make_unique<HACMSTREAM__>();
  } catch (const std::bad_alloc&) {
    return MMSYSERR_NOMEM;
  }
  s->rate = src.nSamplesPerSec;
  s->channels = src.nChannels;
  // The floor keeps a zero or tiny nAvgBytesPerSec from the header from making acmStreamSize
  // divide by zero or give a huge estimate.
  s->srcAvgBytes = std::max(src.nAvgBytesPerSec, kMinSourceBytesPerSec);
  // Taken from the source rate and channels, not from the caller's destination record.
  s->dstAvgBytes = src.nSamplesPerSec * 2u * src.nChannels;
  // On this return, and on a failed insert, the unique_ptr frees the stream and its decoder;
  // ownership passes to the caller only after registration.
  if (!OpenDecoder(*s)) return MMSYSERR_NOMEM;
  std::lock_guard lock(gHandlesLock);
  try {
    gHandles.insert(s.get());
  } catch (const std::bad_alloc&) {
    return MMSYSERR_NOMEM;
  }
  *phas = s.release();
  return MMSYSERR_NOERROR;
}

// SOURCE gives the PCM bytes for cbInput MP3 bytes, rounded up and padded by two frames;
// DESTINATION gives the MP3 bytes for cbInput PCM bytes. For example, with src 16000 and dst
// 176400 (stereo 44100), 4000 source bytes give 44100 + 9216 = 53316.
MMRESULT acmStreamSize(HACMSTREAM has, std::uint32_t cbInput, std::uint32_t* pdwOutputBytes, std::uint32_t fdwSize) {
  if (!IsLive(has)) return MMSYSERR_INVALHANDLE;
  if (!pdwOutputBytes) return MMSYSERR_INVALPARAM;
  const std::uint64_t src = has->srcAvgBytes, dst = has->dstAvgBytes;
  if (fdwSize == ACM_STREAMSIZEF_SOURCE) {
    // Two frames more: the decoder's look-ahead and a frame split by the block end.
    const std::uint64_t frames = 2ull * kSamplesPerFrame * 2 * static_cast<std::uint64_t>(has->channels);
    *pdwOutputBytes = Clamp32((cbInput * dst + src - 1) / src + frames);
  } else if (fdwSize == ACM_STREAMSIZEF_DESTINATION) {
    *pdwOutputBytes = Clamp32((cbInput * src + dst - 1) / dst);
  } else {
    // fdwSize must equal one of the two flags exactly; combinations land here.
    return MMSYSERR_INVALFLAG;
  }
  return MMSYSERR_NOERROR;
}

// Only checks the header and sets the status bits; no buffers are copied or locked.
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwPrepare) {
  if (!IsLive(has)) return MMSYSERR_INVALHANDLE;
  if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER) || fdwPrepare != 0) return MMSYSERR_INVALPARAM;
  if ((pash->cbSrcLength && !pash->pbSrc) || (pash->cbDstLength && !pash->pbDst)) return MMSYSERR_INVALPARAM;
  pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwConvert) {
  if (!IsLive(has)) return MMSYSERR_INVALHANDLE;
  if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  constexpr std::uint32_t known = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
  if (fdwConvert & ~known) return MMSYSERR_INVALFLAG;
  if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  HACMSTREAM__& s = *has;
  // START rebuilds the decoder, so bytes left from earlier calls are dropped.
  if ((fdwConvert & ACM_STREAMCONVERTF_START) && !OpenDecoder(s)) return MMSYSERR_NOMEM;
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  std::uint32_t usedSrc = 0, usedDst = 0;
  MMRESULT result = MMSYSERR_NOERROR;
  // The loop ends when the destination is full, all source has been fed and the decoder needs
  // more, the decoder reports MPG123_DONE, or an error occurs. Counts are still reported after an
  // error.
  while (usedDst < pash->cbDstLength) {
    std::size_t done = 0;
    const int r = mpg123_read(s.decoder, pash->pbDst + usedDst, pash->cbDstLength - usedDst, &done);
    usedDst += static_cast<std::uint32_t>(done);
    if (r == MPG123_NEW_FORMAT) {
      if (!FormatIsOurs(s)) {
        result = ACMERR_NOTPOSSIBLE;
        break;
      }
    } else if (r == MPG123_NEED_MORE) {
      // The decoder keeps any partial frame, which completes with the next call's source.
      if (usedSrc == pash->cbSrcLength) break;
      const std::uint32_t n = std::min(kFeedChunk, pash->cbSrcLength - usedSrc);
      if (mpg123_feed(s.decoder, pash->pbSrc + usedSrc, n) != MPG123_OK) {
        result = MMSYSERR_NOMEM;
        break;
      }
      usedSrc += n;
    } else if (r == MPG123_DONE) {
      break;
    } else if (r != MPG123_OK) {
      result = MMSYSERR_ERROR;
      break;
    }
  }
  // Counts every byte fed, including bytes still held inside the decoder, so the caller must not
  // resubmit them. Bytes not fed because the destination filled up are not counted.
  pash->cbSrcLengthUsed = usedSrc;
  pash->cbDstLengthUsed = usedDst;
  // DONE is set even when result is an error.
  pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return result;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwUnprepare) {
  if (!IsLive(has)) return MMSYSERR_INVALHANDLE;
  if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER) || fdwUnprepare != 0) return MMSYSERR_INVALPARAM;
  if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

// Erasing under the lock first makes later calls reject the handle; only then is it deleted, which
// also frees its decoder.
MMRESULT acmStreamClose(HACMSTREAM has, std::uint32_t fdwClose) {
  if (fdwClose != 0) return MMSYSERR_INVALFLAG;
  {
    std::lock_guard lock(gHandlesLock);
    if (gHandles.erase(has) == 0) return MMSYSERR_INVALHANDLE;
  }
  std::unique_ptr<HACMSTREAM__> owned(has);
  return MMSYSERR_NOERROR;
}
