#pragma once
// The FAAD2 binding: the decoder's entry points, looked up in "libfaad2p.dll" (libfaad.so.2
// here) at first use, and a decoder handle that closes itself.

#include <neaacdec.h>

#include <cstdint>
#include <string>

#define VELMOR_FAAD_FUNCTIONS(X)     \
  X(NeAACDecOpen)                    \
  X(NeAACDecGetCurrentConfiguration) \
  X(NeAACDecSetConfiguration)        \
  X(NeAACDecInit)                    \
  X(NeAACDecInit2)                   \
  X(NeAACDecAudioSpecificConfig)     \
  X(NeAACDecDecode)                  \
  X(NeAACDecGetErrorMessage)         \
  X(NeAACDecClose)

struct TFaadLib {
#define VELMOR_FAAD_MEMBER(name) decltype(&::name) name = nullptr;
  VELMOR_FAAD_FUNCTIONS(VELMOR_FAAD_MEMBER)
#undef VELMOR_FAAD_MEMBER
};

// The bound library; loads it under LoadLibCS on the first call. Raises EAuException
// "libfaad.so.2 library could not be loaded." when it cannot.
const TFaadLib& FaadLib();

// One decoder, set to hand out integer PCM at the stream's own rate and to down-mix more than
// two channels to stereo.
class TFaadDecoder {
 public:
  // Raises EAuException "Unsupported sample format." for an output format other than 16, 24
  // or 32-bit integers.
  TFaadDecoder();
  ~TFaadDecoder();
  TFaadDecoder(const TFaadDecoder&) = delete;
  TFaadDecoder& operator=(const TFaadDecoder&) = delete;

  NeAACDecHandle Handle() const { return FHandle; }
  // Bits per sample of the output.
  uint32_t Bits() const { return FBits; }
  // The library's text for a frame's error code.
  std::string ErrorMessage(unsigned char ACode) const;

 private:
  const TFaadLib& FLib;
  NeAACDecHandle FHandle = nullptr;
  uint32_t FBits = 0;
};
