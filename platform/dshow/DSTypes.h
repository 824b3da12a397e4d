// Result codes, constants and records of the media graph. The values are the classic ones,
// so callers compare and print the numbers they expect ("... - 2147500037 - 80004005").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dshow {

using HRESULT = std::int32_t;
using REFERENCE_TIME = std::int64_t;  // 100 ns units
using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;

// A sign test only: S_FALSE (1) counts as success too, so a caller that needs exactly S_OK must
// compare with S_OK rather than use SUCCEEDED.
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// Each code has its top bit set, so the cast to the signed 32-bit HRESULT makes it negative and
// FAILED true; E_FAIL, for example, is 0x80004005, which is 2147500037 unsigned and -2147467259
// signed.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT HRESULT_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
inline constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = static_cast<HRESULT>(0x80040240u);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022Fu);
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004028Fu);
inline constexpr HRESULT VFW_E_NO_CLOCK = static_cast<HRESULT>(0x80040213u);
inline constexpr HRESULT VFW_E_TIME_ALREADY_PASSED = static_cast<HRESULT>(0x8004026Au);

// Graph events.
inline constexpr long EC_COMPLETE = 0x01;
inline constexpr long EC_USERABORT = 0x02;
inline constexpr long EC_ERRORABORT = 0x03;
inline constexpr long EC_STARVATION = 0x17;
inline constexpr long EC_DEVICE_LOST = 0x1F;
inline constexpr long EC_STEP_COMPLETE = 0x24;

// Time formats of the seeking interface.
enum class TimeFormat { None, MediaTime, Sample };
// Aliases under the classic names for the enum values, so callers can spell formats as they would
// with the classic headers.
inline constexpr TimeFormat TIME_FORMAT_NONE = TimeFormat::None;
inline constexpr TimeFormat TIME_FORMAT_MEDIA_TIME = TimeFormat::MediaTime;
inline constexpr TimeFormat TIME_FORMAT_SAMPLE = TimeFormat::Sample;

// Seeking flags (only the ones the player uses).
inline constexpr unsigned AM_SEEKING_NoPositioning = 0x0;
inline constexpr unsigned AM_SEEKING_AbsolutePositioning = 0x1;
// A flags value masked with this gives its positioning part: 0 (NoPositioning) or 1
// (AbsolutePositioning).
inline constexpr unsigned AM_SEEKING_PositioningBitsMask = 0x3;

enum class FilterState { Stopped, Paused, Running };
enum class PinDirection { Input, Output };
inline constexpr PinDirection PINDIR_INPUT = PinDirection::Input;
inline constexpr PinDirection PINDIR_OUTPUT = PinDirection::Output;

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr std::uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x55;
inline constexpr std::uint16_t WAVE_FORMAT_WMAUDIO2 = 0x161;
inline constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// A media type's kinds; the sub type of audio is the wave format tag (0: any).
enum class MajorType { None, Audio, Text, Stream };
inline constexpr MajorType MEDIATYPE_NULL = MajorType::None;
inline constexpr MajorType MEDIATYPE_Audio = MajorType::Audio;
inline constexpr MajorType MEDIATYPE_Text = MajorType::Text;
inline constexpr MajorType MEDIATYPE_Stream = MajorType::Stream;
enum class FormatType { None, WaveFormatEx };
inline constexpr FormatType FORMAT_None = FormatType::None;
inline constexpr FormatType FORMAT_WaveFormatEx = FormatType::WaveFormatEx;
// Because an audio sub type is a wave format tag, the PCM sub type is the PCM tag itself, 1.
inline constexpr std::uint32_t MEDIASUBTYPE_NULL = 0;
inline constexpr std::uint32_t MEDIASUBTYPE_PCM = WAVE_FORMAT_PCM;

// When formattype is FORMAT_WaveFormatEx, format holds the raw bytes of one of the packed records
// below, 18 bytes for WAVEFORMATEX or 40 for WAVEFORMATEXTENSIBLE.
struct AM_MEDIA_TYPE {
  MajorType majortype = MEDIATYPE_NULL;
  std::uint32_t subtype = MEDIASUBTYPE_NULL;  // a wave format tag for audio
  FormatType formattype = FORMAT_None;
  std::vector<std::uint8_t> format;  // the format block: 18-byte WAVEFORMATEX or 40 bytes
};

#pragma pack(push, 1)
// Packed to one byte so the record matches the stored byte layout exactly; cbSize counts the extra
// bytes after these 18, which is 22 for the extensible form.
struct WAVEFORMATEX {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};
// The defaulted comparison compares all four members, including each byte of Data4.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  friend bool operator==(const GUID&, const GUID&) = default;
};
// 18 + 2 + 4 + 16 = 40 bytes with no padding between the members.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  std::uint16_t wValidBitsPerSample;
  std::uint32_t dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
// These assertions stop the build if packing is lost, since padding would shift every field read
// from a raw format block.
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

// {XXXXXXXX-0000-0010-8000-00AA00389B71}: the sub-format of a wave format tag.
constexpr GUID WaveSubFormat(std::uint32_t ATag) {
  // Only Data1 varies with the tag and the other members are fixed, so KSDATAFORMAT_SUBTYPE_PCM
  // has Data1 1 and the float sub-format has Data1 3.
  return GUID{ATag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = WaveSubFormat(WAVE_FORMAT_PCM);
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = WaveSubFormat(WAVE_FORMAT_IEEE_FLOAT);

// With rates up to 2^32 - 1 and a remainder below 10^7, the products in the two conversions below
// stay well inside 64 bits.
inline constexpr REFERENCE_TIME UNITS = 10'000'000;  // 100 ns units per second

// Frames to 100 ns, rounded up, and back, rounded down: a position survives both ways.
constexpr REFERENCE_TIME FramesToTime(std::int64_t AFrames, std::uint32_t ARate) {
  // A zero rate gives 0 instead of dividing by zero. Whole seconds are split off so that only the
  // remainder is multiplied. For 1 frame at 44100 Hz: (10,000,000 + 44,099) / 44,100 = 227, where
  // the exact value is 226.76. A negative remainder adds nothing, and truncation toward zero then
  // rounds it up as well.
  if (ARate == 0) return 0;
  const auto r = static_cast<std::int64_t>(ARate);
  const std::int64_t whole = AFrames / r;
  const std::int64_t rest = AFrames % r;
  return whole * UNITS + (rest * UNITS + (rest >= 0 ? r - 1 : 0)) / r;
}
// The conversion truncates toward zero, which rounds down only for non-negative times. Worked
// back: TimeToFrames(227, 44100) = 227 * 44100 / 10,000,000 = 1, so the frame from the example
// above survives the round trip.
constexpr std::int64_t TimeToFrames(REFERENCE_TIME ATime, std::uint32_t ARate) {
  if (ARate == 0) return 0;
  const std::int64_t whole = ATime / UNITS;
  const std::int64_t rest = ATime % UNITS;
  return whole * static_cast<std::int64_t>(ARate) + rest * static_cast<std::int64_t>(ARate) / UNITS;
}

}  // namespace dshow
