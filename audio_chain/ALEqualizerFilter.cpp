#include "audio_chain/ALEqualizerFilter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMOR_EQ_AVX2 1
#endif

#include "audio_chain/IPPExtraFunctions.h"
#include "platform/ipp/ippRounding.h"

namespace {

using ipp_detail::RoundHalfEven;

inline double Clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// The whole delay line of a filter with these taps: primed with it, a new filter's output
// equals that of a filter that had the new taps all along.
std::size_t HistoryFor(const std::vector<double>& ATaps) { return ATaps.size() - 1; }

bool SupportedWidth(std::uint32_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// Reads one channel column into doubles (8-bit codes centred on 127).
void Gather(const std::uint8_t* p, std::size_t step, std::size_t n, std::uint32_t bits, double* out) {
  switch (bits) {
    case 8:
      for (std::size_t i = 0; i < n; ++i, p += step) out[i] = static_cast<double>(*p) - 127.0;
      break;
    case 16:
      for (std::size_t i = 0; i < n; ++i, p += step) {
        std::int16_t v;
        std::memcpy(&v, p, sizeof v);
        out[i] = v;
      }
      break;
    case 24:
      for (std::size_t i = 0; i < n; ++i, p += step) out[i] = Convert24BitTo32Bit(p);
      break;
    default:
      for (std::size_t i = 0; i < n; ++i, p += step) {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        out[i] = v;
      }
      break;
  }
}

// Writes filtered doubles back, limited to the symmetric range of the width and rounded.
void Scatter(const double* in, std::size_t n, std::uint32_t bits, std::uint8_t* p, std::size_t step) {
  switch (bits) {
    case 8:
      for (std::size_t i = 0; i < n; ++i, p += step)
        *p = static_cast<std::uint8_t>(RoundHalfEven(Clamp(in[i] + 127.0, 0.0, 255.0)));
      break;
    case 16:
      for (std::size_t i = 0; i < n; ++i, p += step) {
        const auto v = static_cast<std::int16_t>(RoundHalfEven(Clamp(in[i], -32767.0, 32767.0)));
        std::memcpy(p, &v, sizeof v);
      }
      break;
    case 24:
      for (std::size_t i = 0; i < n; ++i, p += step)
        Convert32BitTo24Bit(static_cast<std::int32_t>(RoundHalfEven(Clamp(in[i], -8388607.0, 8388607.0))), p);
      break;
    default:
      for (std::size_t i = 0; i < n; ++i, p += step) {
        const auto v = static_cast<std::int32_t>(RoundHalfEven(Clamp(in[i], -2147483647.0, 2147483647.0)));
        std::memcpy(p, &v, sizeof v);
      }
      break;
  }
}

#ifdef VELMOR_EQ_AVX2
// The playback format's columns (16-bit mono and stereo) four frames at a time, with the
// filter's vectors: the same values in and, clamped and rounded by the same operations in the
// same order, the same samples out. They return how many frames they did; the rest goes by
// Gather and Scatter.

// AFrame points at a frame's first sample; AChannel picks the column.
__attribute__((target("avx2"))) std::size_t Gather16(const std::uint8_t* AFrame, std::size_t AChannels,
                                                     std::size_t AChannel, std::size_t n, double* out) {
  std::size_t i = 0;
  if (AChannels == 1) {
    for (; i + 4 <= n; i += 4) {
      const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(AFrame + 2 * i));
      _mm256_storeu_pd(out + i, _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(s)));
    }
  } else {
    for (; i + 4 <= n; i += 4) {
      const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AFrame + 4 * i));
      const __m128i v = AChannel == 0 ? _mm_srai_epi32(_mm_slli_epi32(f, 16), 16) : _mm_srai_epi32(f, 16);
      _mm256_storeu_pd(out + i, _mm256_cvtepi32_pd(v));
    }
  }
  return i;
}

// Clamp(x, -32767, 32767) as max(lo, x) then min(hi, x), whose operand order keeps a NaN as the
// comparisons do; the rounding as RoundHalfEven; the low 16 bits of the truncation as the cast.
__attribute__((target("avx2"))) inline __m128i Words16(const double* in) {
  constexpr double kShift = 6755399441055744.0;  // as RoundHalfEven
  const __m256d shift = _mm256_set1_pd(kShift);
  __m256d x = _mm256_max_pd(_mm256_set1_pd(-32767.0), _mm256_loadu_pd(in));
  x = _mm256_min_pd(_mm256_set1_pd(32767.0), x);
  x = _mm256_sub_pd(_mm256_add_pd(x, shift), shift);
  return _mm256_cvttpd_epi32(x);
}

__attribute__((target("avx2"))) std::size_t Scatter16(const double* in, std::size_t n, std::uint8_t* AFrame,
                                                      std::size_t AChannels, std::size_t AChannel) {
  std::size_t i = 0;
  if (AChannels == 1) {
    const __m128i low = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    for (; i + 4 <= n; i += 4)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(AFrame + 2 * i), _mm_shuffle_epi8(Words16(in + i), low));
  } else {
    for (; i + 4 <= n; i += 4) {
      auto* p = reinterpret_cast<__m128i*>(AFrame + 4 * i);
      const __m128i f = _mm_loadu_si128(p);
      const __m128i w = Words16(in + i);
      _mm_storeu_si128(p, AChannel == 0 ? _mm_blend_epi16(f, w, 0x55) : _mm_blend_epi16(f, _mm_slli_epi32(w, 16), 0xAA));
    }
  }
  return i;
}

bool WideColumns(std::uint32_t bits, std::uint32_t channels) {
  return bits == 16 && channels <= 2 && FIRVectors() == TFIRVectors::Avx2;
}
#endif

}  // namespace

void TALEqualizerFilter::Start(const TALEqualizerFormat& AFormat, const std::vector<double>& ATaps) {
  Stop();
  FFormat = AFormat;
  if (AFormat.Channels == 0 || AFormat.SamplesPerSecond == 0 || !SupportedWidth(AFormat.BitsPerSample) || ATaps.empty())
    return;
  FFrameBytes = static_cast<std::size_t>(AFormat.Channels) * (AFormat.BitsPerSample / 8);
  FHistoryFrames = HistoryFor(ATaps);
  FHistory.assign(FHistoryFrames * FFrameBytes, 0);
  if (AFormat.BitsPerSample == 8) std::fill(FHistory.begin(), FHistory.end(), std::uint8_t{127});
  CreateStates(ATaps);
}

void TALEqualizerFilter::Redesign(const std::vector<double>& ATaps) {
  if (!Opened() || ATaps.empty()) return;
  const std::size_t frames = HistoryFor(ATaps);
  if (frames != FHistoryFrames) {
    std::vector<std::uint8_t> resized(frames * FFrameBytes, FFormat.BitsPerSample == 8 ? 127 : 0);
    const std::size_t keep = std::min(frames, FHistoryFrames) * FFrameBytes;
    std::copy(FHistory.end() - static_cast<std::ptrdiff_t>(keep), FHistory.end(),
              resized.end() - static_cast<std::ptrdiff_t>(keep));
    FHistory = std::move(resized);
    FHistoryFrames = frames;
  }
  CreateStates(ATaps);
  for (std::uint32_t c = 0; c < FFormat.Channels; ++c)
    FilterChannel(FHistory.data(), FHistoryFrames, c, /*AStore=*/false);
}

void TALEqualizerFilter::Stop() { FStates.clear(); }

void TALEqualizerFilter::CreateStates(const std::vector<double>& ATaps) {
  FStates.clear();
  for (std::uint32_t c = 0; c < FFormat.Channels; ++c) {
    IppsFIRState_64f* raw = nullptr;
    ippsFIRInitAlloc_64f(&raw, ATaps.data(), static_cast<int>(ATaps.size()), nullptr);
    FStates.emplace_back(raw);
  }
}

void TALEqualizerFilter::Remember(const std::uint8_t* AData, std::size_t AFrames) {
  if (!Opened() || AData == nullptr || FHistoryFrames == 0) return;
  const std::size_t total = FHistory.size();
  if (AFrames >= FHistoryFrames) {
    std::memcpy(FHistory.data(), AData + (AFrames - FHistoryFrames) * FFrameBytes, total);
    return;
  }
  const std::size_t bytes = AFrames * FFrameBytes;
  std::memmove(FHistory.data(), FHistory.data() + bytes, total - bytes);
  std::memcpy(FHistory.data() + total - bytes, AData, bytes);
}

void TALEqualizerFilter::FilterChannel(std::uint8_t* AData, std::size_t AFrames, std::uint32_t AChannel, bool AStore) {
  if (AFrames == 0) return;
  if (FWork.size() < AFrames) FWork.resize(AFrames);
  if (FOut.size() < AFrames) FOut.resize(AFrames);
  const std::uint32_t bits = FFormat.BitsPerSample;
  std::uint8_t* column = AData + static_cast<std::size_t>(AChannel) * (bits / 8);
  std::size_t wide = 0;
#ifdef VELMOR_EQ_AVX2
  const bool vectors = WideColumns(bits, FFormat.Channels);
  if (vectors) wide = Gather16(AData, FFormat.Channels, AChannel, AFrames, FWork.data());
#endif
  Gather(column + wide * FFrameBytes, FFrameBytes, AFrames - wide, bits, FWork.data() + wide);
  // Out of place, the filter reads its input where it is rather than copying it first.
  ippsFIR_64f(FWork.data(), FOut.data(), static_cast<int>(AFrames), FStates[AChannel].get());
  if (!AStore) return;
  wide = 0;
#ifdef VELMOR_EQ_AVX2
  if (vectors) wide = Scatter16(FOut.data(), AFrames, AData, FFormat.Channels, AChannel);
#endif
  Scatter(FOut.data() + wide, AFrames - wide, bits, column + wide * FFrameBytes, FFrameBytes);
}

void TALEqualizerFilter::Process(std::uint8_t* AData, std::size_t AFrames) {
  if (!Opened() || AData == nullptr || AFrames == 0) return;
  Remember(AData, AFrames);
  for (std::uint32_t c = 0; c < FFormat.Channels; ++c) FilterChannel(AData, AFrames, c, /*AStore=*/true);
}
