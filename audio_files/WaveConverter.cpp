/*
 * Decodes a compressed WAV data chunk to PCM through the Audio Compression Manager. LoadStream
 * copies the "fmt " record and the raw data into content_, Suggest fills NewFormat with the PCM
 * format the manager proposes, and Convert streams content_ through a manager stream in 64 KB
 * source steps. Convert then replaces both the content and CurrentFormat, so SaveWav gives the
 * decoded PCM with its header. Calls must come in that order, because Convert reads the NewFormat
 * that Suggest filled.
 */
#include "audio_files/WaveConverter.h"

#include "audio_files/WaveHeaders.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Source bytes per conversion call: the destination then stays a few megabytes at most.
constexpr std::uint32_t kSourceStep = 65536;
// The decoded PCM must fit a 32-bit data size behind its 44-byte header.
constexpr std::uint64_t kMaxContent = 0xFFFFFFFFull - kWaveHeaderSize - 1;

// Closes the stream when the owning unique_ptr leaves scope, so every early return in Convert
// still closes it.
struct TStreamCloser {
  void operator()(HACMSTREAM__* AHas) const { acmStreamClose(AHas, 0); }
};

}  // namespace

TWaveConverter::TWaveConverter() {
  // A zero size makes Suggest refuse every format.
  if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &FMaxFmtSize) != MMSYSERR_NOERROR) FMaxFmtSize = 0;
}

bool TWaveConverter::LoadStream(const std::vector<std::uint8_t>& AFmt, const TRiffRead& ARead,
                                std::uint64_t ADataSize) {
  CurrentFormat = {};
  NewFormat = {};
  // At most 129 bytes are copied; a shorter body leaves the rest of the record zeroed by the reset
  // above.
  std::memcpy(&CurrentFormat, AFmt.data(), std::min(AFmt.size(), sizeof CurrentFormat));
  content_.clear();
  std::uint8_t chunk[65536];
  while (content_.size() < ADataSize) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, ADataSize - content_.size()));
    const std::size_t got = ARead(chunk, want);
    content_.insert(content_.end(), chunk, chunk + got);
    // A short read keeps the bytes that did arrive.
    if (got < want) return false;
  }
  return true;
}

MMRESULT TWaveConverter::Suggest() {
  // The suggest call may fill up to FMaxFmtSize bytes of NewFormat, so that size must fit the
  // 129-byte record.
  if (FMaxFmtSize < sizeof(WAVEFORMATEX) || FMaxFmtSize > sizeof(TACMWaveFormat)) return ACMERR_NOTPOSSIBLE;
  NewFormat = {};
  NewFormat.Format.wFormatTag = WAVE_FORMAT_PCM;
  return acmFormatSuggest(nullptr, &CurrentFormat.Format, &NewFormat.Format, sizeof NewFormat,
                          ACM_FORMATSUGGESTF_WFORMATTAG);
}

MMRESULT TWaveConverter::Convert() {
  HACMSTREAM raw = nullptr;
  MMRESULT r = acmStreamOpen(&raw, nullptr, &CurrentFormat.Format, &NewFormat.Format, nullptr, 0, 0,
                             ACM_STREAMOPENF_NONREALTIME);
  if (r != MMSYSERR_NOERROR) return r;
  const std::unique_ptr<HACMSTREAM__, TStreamCloser> stream(raw);
  std::uint32_t room = 0;
  // room is the destination size the manager needs for one full source step, which is the largest
  // step passed below.
  r = acmStreamSize(raw, kSourceStep, &room, ACM_STREAMSIZEF_SOURCE);
  if (r != MMSYSERR_NOERROR) return r;
  std::vector<std::uint8_t> dst(room), pcm;
  std::size_t at = 0;
  // Until the source is used up and a last call with no source gives nothing more.
  for (bool drained = false; !drained;) {
    // n becomes 0 once every source byte has been used, and that empty call carries the END flag
    // that flushes the decoder.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kSourceStep, content_.size() - at));
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = content_.data() + at;
    h.cbSrcLength = n;
    h.pbDst = dst.data();
    h.cbDstLength = room;
    if ((r = acmStreamPrepareHeader(raw, &h, 0)) != MMSYSERR_NOERROR) return r;
    r = acmStreamConvert(raw, &h, ACM_STREAMCONVERTF_BLOCKALIGN | (n ? 0 : ACM_STREAMCONVERTF_END));
    const MMRESULT u = acmStreamUnprepareHeader(raw, &h, 0);
    if (r != MMSYSERR_NOERROR) return r;
    if (u != MMSYSERR_NOERROR) return u;
    // Keeps the PCM within what a 32-bit data size can describe behind the header.
    if (pcm.size() + h.cbDstLengthUsed > kMaxContent) return ACMERR_NOTPOSSIBLE;
    pcm.insert(pcm.end(), dst.begin(), dst.begin() + h.cbDstLengthUsed);
    at += h.cbSrcLengthUsed;
    // The loop ends only on an empty final call that produces no output.
    drained = n == 0 && h.cbDstLengthUsed == 0;
    if (n != 0 && h.cbSrcLengthUsed == 0 && h.cbDstLengthUsed == 0) return ACMERR_NOTPOSSIBLE;  // no progress
  }
  CurrentFormat = NewFormat;
  content_ = std::move(pcm);
  return MMSYSERR_NOERROR;
}

std::vector<std::uint8_t> TWaveConverter::SaveWav() const {
  const WAVEFORMATEX& f = CurrentFormat.Format;
  const TWaveHeader h =
      FillHeaderPCM(f.nChannels, f.nSamplesPerSec, f.wBitsPerSample, static_cast<std::uint32_t>(content_.size()));
  // An odd content size gets one zero pad byte, as the RIFF size in the header expects.
  std::vector<std::uint8_t> out(h.size() + content_.size() + content_.size() % 2, 0);
  std::memcpy(out.data(), h.data(), h.size());
  if (!content_.empty()) std::memcpy(out.data() + h.size(), content_.data(), content_.size());
  return out;
}
