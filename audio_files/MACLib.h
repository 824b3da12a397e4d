#pragma once
// The Monkey's Audio binding: the entry points of "MACDll.dll" (libMACDll.so here), looked up
// at first use, and the texts of its error codes.

#include <string>

#include "audio_files/ACS_Exception.h"
#include "platform/codecs/mac/MACDll.h"

#define VELMOR_MAC_FUNCTIONS(X)   \
  X(c_APEDecompress_CreateW)      \
  X(c_APEDecompress_GetData)      \
  X(c_APEDecompress_Seek)         \
  X(c_APEDecompress_GetInfo)      \
  X(c_APEDecompress_Destroy)      \
  X(c_APECompress_Create)         \
  X(c_APECompress_Start)          \
  X(c_APECompress_LockBuffer)     \
  X(c_APECompress_UnlockBuffer)   \
  X(c_APECompress_Finish)         \
  X(c_APECompress_GetSystemError) \
  X(c_APECompress_Destroy)        \
  X(FillWaveFormatEx)             \
  X(GetID3Tag)                    \
  X(TagFileSimple)

struct TMACLib {
#define VELMOR_MAC_MEMBER(name) decltype(&::name) name = nullptr;
  VELMOR_MAC_FUNCTIONS(VELMOR_MAC_MEMBER)
#undef VELMOR_MAC_MEMBER
};

// The bound library; loads it under LoadLibCS on the first call. Raises EAuException
// "libMACDll.so library could not be loaded." when it cannot.
const TMACLib& MACLib();

// The library's explanation of an error code.
std::string MACErrorText(int ACode);

// A library call that failed: "MACDll error: " and the explanation (and the system's reason,
// when the library had one).
class EAPEException : public EAuException {
 public:
  explicit EAPEException(int ACode, int ASystemError = 0)
      : EAuException(AuWithReason("MACDll error: " + MACErrorText(ACode), ASystemError)) {}
};
