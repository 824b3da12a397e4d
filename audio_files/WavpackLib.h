#pragma once
// The WavPack binding: the library's entry points, looked up in "WavpackDLL.dll"
// (libwavpack.so.1 here) at first use, and a decoder and an encoder working on our streams.

#include <wavpack/wavpack.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "audio_files/ACS_Stream.h"

#define VELMOR_WAVPACK_FUNCTIONS(X) \
  X(WavpackOpenFileInputEx)         \
  X(WavpackGetMode)                 \
  X(WavpackGetNumChannels)          \
  X(WavpackGetBitsPerSample)        \
  X(WavpackGetSampleRate)           \
  X(WavpackGetNumSamples)           \
  X(WavpackGetTagItem)              \
  X(WavpackUnpackSamples)           \
  X(WavpackSeekSample)              \
  X(WavpackCloseFile)               \
  X(WavpackOpenFileOutput)          \
  X(WavpackSetConfiguration)        \
  X(WavpackPackInit)                \
  X(WavpackPackSamples)             \
  X(WavpackFlushSamples)            \
  X(WavpackUpdateNumSamples)        \
  X(WavpackAppendTagItem)           \
  X(WavpackWriteTag)                \
  X(WavpackGetErrorMessage)

struct TWavpackLib {
#define VELMOR_WAVPACK_MEMBER(name) decltype(&::name) name = nullptr;
  VELMOR_WAVPACK_FUNCTIONS(VELMOR_WAVPACK_MEMBER)
#undef VELMOR_WAVPACK_MEMBER
};

// The bound library; loads it under LoadLibCS on the first call. Raises EAuException
// "libwavpack.so.1 library could not be loaded" (no full stop) when it cannot.
const TWavpackLib& WavpackLib();

// What the binding raises, with the library's own error text.
class EWavpackException : public std::runtime_error {
 public:
  explicit EWavpackException(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

// A decoder context over a stream and an optional correction stream (both stay the caller's).
class TWavpackDecoder {
 public:
  // Raises EWavpackException "AStream is nil!" or "Unable to open WavPack-stream! Error: "..."".
  TWavpackDecoder(TAuStream* AStream, TAuStream* ACorrections, int AFlags);
  ~TWavpackDecoder();
  TWavpackDecoder(const TWavpackDecoder&) = delete;
  TWavpackDecoder& operator=(const TWavpackDecoder&) = delete;

  int Mode() const;
  int Channels() const;
  int BitsPerSample() const;
  uint32_t SampleRate() const;
  // -1 when the file does not say.
  int64_t Samples() const;
  // The item's UTF-8 value; "" when there is none.
  std::string TagItem(const std::string& AItem) const;
  // Frames unpacked, one 32-bit value per sample.
  uint32_t Unpack(int32_t* ABuffer, uint32_t AFrames);
  bool Seek(uint32_t AFrame);
  std::string ErrorMessage() const;  // the library's text of its last error, '' when none

 private:
  const TWavpackLib& FLib;
  WavpackContext* FContext = nullptr;
};

// An encoder context writing its blocks into a stream and an optional correction stream.
// Keeps the first block of the main stream, so that its sample count can be fixed at the end.
class TWavpackEncoder {
 public:
  // Raises EWavpackException "Unable to allocate enought memory for WavPack context!".
  TWavpackEncoder(TAuStream* AStream, TAuStream* ACorrections);
  ~TWavpackEncoder();
  TWavpackEncoder(const TWavpackEncoder&) = delete;
  TWavpackEncoder& operator=(const TWavpackEncoder&) = delete;

  bool SetConfiguration(WavpackConfig& AConfig, uint32_t ATotalFrames);
  bool PackInit();
  bool Pack(int32_t* ASamples, uint32_t AFrames);
  bool Flush();
  bool AppendTagItem(const std::string& AItem, const std::string& AValue);
  bool WriteTag();
  // Rewrites the first block with the number of frames packed; false when that fails.
  bool UpdateNumSamples();
  std::string ErrorMessage() const;
  // The system's error number behind the last block the stream refused (0: none).
  int WriteError() const { return FWriteError; }

 private:
  struct TTarget {
    TAuStream* Stream = nullptr;
    TWavpackEncoder* Owner = nullptr;
    bool Main = false;
  };
  static int BlockOutput(void* AId, void* AData, int32_t ABytes);

  const TWavpackLib& FLib;
  TTarget FMain, FCorrections;
  WavpackContext* FContext = nullptr;
  std::string FFirstBlock;
  int64_t FFirstBlockAt = -1;
  int FWriteError = 0;
};
