// The Audio Compression Manager: the format query and stream conversion calls the WAV
// reader makes to turn MPEG layer 3 data (format tag 0x55) into 16-bit PCM. MPEG audio is
// the one codec on offer, decoded by libmpg123 in feed mode; every other format tag is
// refused with ACMERR_NOTPOSSIBLE.
//
// Conversions differ from a one-shot call in one way callers must know: decoded audio that
// does not fit the destination stays in the stream and comes out of the next
// acmStreamConvert (with more source or none). A call with ACM_STREAMCONVERTF_END and no
// room left over has drained the stream.
#pragma once

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "wave format records are little-endian");

using MMRESULT = std::uint32_t;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
inline constexpr MMRESULT ACMERR_UNPREPARED = 514;

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr std::uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;

inline constexpr std::uint32_t ACM_METRIC_MAX_SIZE_FORMAT = 50;
inline constexpr std::uint32_t ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
inline constexpr std::uint32_t ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
inline constexpr std::uint32_t ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
inline constexpr std::uint32_t ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;
inline constexpr std::uint32_t ACM_STREAMOPENF_QUERY = 0x00000001;
inline constexpr std::uint32_t ACM_STREAMOPENF_NONREALTIME = 0x00000004;
inline constexpr std::uint32_t ACM_STREAMSIZEF_SOURCE = 0x00000000;
inline constexpr std::uint32_t ACM_STREAMSIZEF_DESTINATION = 0x00000001;
inline constexpr std::uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
inline constexpr std::uint32_t ACM_STREAMCONVERTF_START = 0x00000010;
inline constexpr std::uint32_t ACM_STREAMCONVERTF_END = 0x00000020;
inline constexpr std::uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
inline constexpr std::uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;

#pragma pack(push, 1)
// The 18-byte wave format record; extra bytes (cbSize of them) may follow it in memory.
struct WAVEFORMATEX {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// The largest format record this manager reads or writes: an MPEG layer 3 record.
inline constexpr std::uint32_t ACM_LARGEST_FORMAT_SIZE = 30;

struct ACMSTREAMHEADER {
  std::uint32_t cbStruct;
  std::uint32_t fdwStatus;
  std::uintptr_t dwUser;
  std::uint8_t* pbSrc;
  std::uint32_t cbSrcLength;
  std::uint32_t cbSrcLengthUsed;
  std::uintptr_t dwSrcUser;
  std::uint8_t* pbDst;
  std::uint32_t cbDstLength;
  std::uint32_t cbDstLengthUsed;
  std::uintptr_t dwDstUser;
  std::uintptr_t dwReservedDriver[10];
};

struct HACMSTREAM__;
using HACMSTREAM = HACMSTREAM__*;
using HACMDRIVER = void*;
using HACMOBJ = void*;
using WAVEFILTER = void;

// ACM_METRIC_MAX_SIZE_FORMAT (with no object) stores, as a 32-bit count, the largest format
// record size in pMetric. Other metrics are not supported.
MMRESULT acmMetrics(HACMOBJ hao, std::uint32_t uMetric, void* pMetric);

// Completes pwfxDst (cbwfxDst bytes of room) as the PCM format pwfxSrc decodes to: 16-bit
// PCM at the source's rate and channels. The ACM_FORMATSUGGESTF_* flags name the
// destination fields the caller has fixed.
MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, WAVEFORMATEX* pwfxDst, std::uint32_t cbwfxDst,
                          std::uint32_t fdwSuggest);

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, const WAVEFORMATEX* pwfxDst,
                       const WAVEFILTER* pwfltr, std::uintptr_t dwCallback, std::uintptr_t dwInstance,
                       std::uint32_t fdwOpen);
// A destination size that holds the decode of cbInput source bytes in all but free-format
// streams (or the source size for a destination size); not a promise: see above.
MMRESULT acmStreamSize(HACMSTREAM has, std::uint32_t cbInput, std::uint32_t* pdwOutputBytes, std::uint32_t fdwSize);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwPrepare);
// Takes source bytes and fills the destination; cbSrcLengthUsed and cbDstLengthUsed say
// how much of each was used.
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwConvert);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwUnprepare);
MMRESULT acmStreamClose(HACMSTREAM has, std::uint32_t fdwClose);
