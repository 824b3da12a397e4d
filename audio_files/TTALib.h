#pragma once
// The TTA binding: the entry points of "TTALib.dll" (libTTALib.so here), looked up at first
// use, and a decoder and an encoder on file descriptors.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/codecs/tta/TTALib.h"

#define VELMOR_TTA_FUNCTIONS(X) \
  X(tta_decoder_open)           \
  X(tta_decoder_bits)           \
  X(tta_decoder_rate)           \
  X(tta_decoder_channels)       \
  X(tta_decoder_length)         \
  X(tta_decoder_get_block)      \
  X(tta_decoder_error)          \
  X(tta_decoder_close)          \
  X(tta_encoder_open)           \
  X(tta_encoder_compress_block) \
  X(tta_encoder_error)          \
  X(tta_encoder_close)

struct TTTALib {
#define VELMOR_TTA_MEMBER(name) decltype(&::name) name = nullptr;
  VELMOR_TTA_FUNCTIONS(VELMOR_TTA_MEMBER)
#undef VELMOR_TTA_MEMBER
};

// The bound library; loads it under LoadLibCS on the first call. Raises EAuException
// "libTTALib.so library could not be loaded." when it cannot.
const TTTALib& TTALib();

// What the binding raises, with the library's own text.
class ETTAException : public std::runtime_error {
 public:
  explicit ETTAException(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

// A decoder of the TTA data at the descriptor's offset (the descriptor stays the caller's).
class TTTADecoder {
 public:
  // Raises "AHandle is invalid!" or "Unable to open TrueAudio-file! Error: "..."".
  explicit TTTADecoder(int AHandle);
  ~TTTADecoder();
  TTTADecoder(const TTTADecoder&) = delete;
  TTTADecoder& operator=(const TTTADecoder&) = delete;

  uint32_t BitsPerSample() const;
  uint32_t SampleRate() const;
  uint32_t Channels() const;
  int32_t DataLength() const;
  // Frames of the next block (0 at the end); raises "Unable to get data block from
  // TrueAudio-file! Error: "..."" on damaged data.
  uint32_t GetBlock(const int32_t*& ASamples);

 private:
  const TTTALib& FLib;
  TTADecoder* FDecoder = nullptr;
};

// An encoder writing a TTA file at the descriptor's offset; Complete (or destruction) ends it.
class TTTAEncoder {
 public:
  // Raises "AHandle is invalid!" or "Unable to open TrueAudio-file! Error: "..."".
  TTTAEncoder(int AHandle, uint32_t ADataLength, uint32_t ASampleRate, uint32_t ABitsPerSample, uint32_t AChannels,
              uint32_t AFormat);
  ~TTTAEncoder();
  TTTAEncoder(const TTTAEncoder&) = delete;
  TTTAEncoder& operator=(const TTTAEncoder&) = delete;

  bool CompressBlock(const int32_t* ASamples, uint32_t AFrames);
  std::string Error() const;
  // Completes the file; raises "Unable to compress block to TrueAudio-file! Error: "..."" when
  // the last frames or the header cannot be written.
  void Complete();

 private:
  const TTTALib& FLib;
  TTAEncoder* FEncoder = nullptr;
};
