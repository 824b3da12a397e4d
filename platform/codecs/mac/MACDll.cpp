// The C entry points of libMACDll.so. No exception leaves them.
#include "platform/codecs/mac/MACDll.h"

#include <climits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/codecs/mac/APECompressor.h"
#include "platform/codecs/mac/APEDecompressor.h"
#include "platform/codecs/mac/APETag.h"

using velmor::mac::APECompressor;
using velmor::mac::APEDecompressor;

namespace {

// A handle is the object's own address, released from its unique_ptr when it was made; these casts
// turn it back into the object.
APECompressor* Compressor(APE_COMPRESS_HANDLE h) { return static_cast<APECompressor*>(h); }
APEDecompressor* Decompressor(APE_DECOMPRESS_HANDLE h) { return static_cast<APEDecompressor*>(h); }

// Turns any exception into a result code so none crosses the C boundary: out of memory becomes
// ERROR_INSUFFICIENT_MEMORY, anything else ERROR_BAD_PARAMETER.
template <typename F>
int Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return ERROR_INSUFFICIENT_MEMORY;
  } catch (...) {
    return ERROR_BAD_PARAMETER;
  }
}

}  // namespace

extern "C" {

int FillWaveFormatEx(MAC_WAVEFORMATEX* pWaveFormatEx, int nSampleRate, int nBitsPerSample, int nChannels) {
  // Negative values, and bit depths or channel counts above 16 bits, are refused because the
  // record's fields are unsigned and the 16-bit ones would be cut.
  if (!pWaveFormatEx || nSampleRate < 0 || nBitsPerSample < 0 || nChannels < 0 || nBitsPerSample > 0xFFFF ||
      nChannels > 0xFFFF)
    return ERROR_INVALID_FUNCTION_PARAMETER;
  MAC_WAVEFORMATEX& f = *pWaveFormatEx;
  f.wFormatTag = MAC_WAVE_FORMAT_PCM;
  f.nChannels = static_cast<uint16_t>(nChannels);
  f.nSamplesPerSec = static_cast<uint32_t>(nSampleRate);
  f.wBitsPerSample = static_cast<uint16_t>(nBitsPerSample);
  // Bits are divided by 8 before multiplying: 16-bit stereo gives 2 * 2 = 4 bytes per block,
  // 24-bit mono gives 3, and under 8 bits gives 0.
  f.nBlockAlign = static_cast<uint16_t>(nBitsPerSample / 8 * nChannels);
  // For 44100 Hz with a block of 4 bytes this is 176400 bytes per second.
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  f.cbSize = 0;
  return ERROR_SUCCESS_MAC;
}

APE_COMPRESS_HANDLE c_APECompress_Create(int* pErrorCode) {
  APE_COMPRESS_HANDLE h = nullptr;
  const int rc = Guarded([&] {
    // The object is made inside the guard, so a failed allocation leaves h null and reports
    // ERROR_INSUFFICIENT_MEMORY; the caller owns it until _Destroy.
    h = std::make_unique<APECompressor>().release();
    return ERROR_SUCCESS_MAC;
  });
  if (pErrorCode) *pErrorCode = rc;
  return h;
}

int c_APECompress_Start(APE_COMPRESS_HANDLE hAPECompress, const char* pOutputFilename,
                        const MAC_WAVEFORMATEX* pwfeInput, int nMaxAudioBytes, int nCompressionLevel,
                        const void* pHeaderData, int nHeaderBytes) {
  if (!hAPECompress || !pOutputFilename || !pwfeInput || nHeaderBytes < 0) return ERROR_INVALID_FUNCTION_PARAMETER;
  return Guarded([&] {
    // Any negative maximum becomes -1, the marker for an unknown total, so -5 reads as
    // MAX_AUDIO_BYTES_UNKNOWN; nHeaderBytes is known non-negative here, so its cast to size_t is
    // exact.
    return Compressor(hAPECompress)
        ->Start(pOutputFilename, *pwfeInput, nMaxAudioBytes < 0 ? -1 : nMaxAudioBytes, nCompressionLevel, pHeaderData,
                static_cast<size_t>(nHeaderBytes));
  });
}

unsigned char* c_APECompress_LockBuffer(APE_COMPRESS_HANDLE hAPECompress, int* pBytesAvailable) {
  size_t available = 0;
  unsigned char* p = hAPECompress ? Compressor(hAPECompress)->LockBuffer(available) : nullptr;
  // The interface reports an int, so a free size above INT_MAX is reported as INT_MAX.
  if (pBytesAvailable) *pBytesAvailable = static_cast<int>(std::min<size_t>(available, INT_MAX));
  return p;
}

// The unnamed third parameter is bProcess, which is ignored because complete frames are coded at
// once anyway.
int c_APECompress_UnlockBuffer(APE_COMPRESS_HANDLE hAPECompress, int nBytesAdded, int) {
  if (!hAPECompress || nBytesAdded < 0) return ERROR_INVALID_FUNCTION_PARAMETER;
  return Guarded([&] { return Compressor(hAPECompress)->UnlockBuffer(static_cast<size_t>(nBytesAdded)); });
}

int c_APECompress_Finish(APE_COMPRESS_HANDLE hAPECompress, const void* pTerminatingData, int nTerminatingBytes) {
  if (!hAPECompress || nTerminatingBytes < 0) return ERROR_INVALID_FUNCTION_PARAMETER;
  return Guarded(
      [&] { return Compressor(hAPECompress)->Finish(pTerminatingData, static_cast<size_t>(nTerminatingBytes)); });
}

int c_APECompress_GetSystemError(APE_COMPRESS_HANDLE hAPECompress) {
  // A null handle reads as 0, the same as no system error.
  return hAPECompress ? Compressor(hAPECompress)->SystemError() : 0;
}

void c_APECompress_Destroy(APE_COMPRESS_HANDLE hAPECompress) {
  // The unique_ptr deletes the compressor when it leaves scope; a null handle makes an empty
  // pointer and nothing is deleted.
  std::unique_ptr<APECompressor> owner(Compressor(hAPECompress));
}

int TagFileSimple(const char* pFilename, const char* pArtist, const char* pAlbum, const char* pTitle,
                  const char* pComment, const char* pGenre, const char* pYear, const char* pTrack, int bClearFirst,
                  int bUseOldID3) {
  if (!pFilename) return ERROR_INVALID_FUNCTION_PARAMETER;
  return Guarded([&] {
    // A null field leaves an old item alone; an empty one removes it.
    std::vector<velmor::mac::APETagField> fields;
    const std::pair<const char*, const char*> given[] = {{"Title", pTitle}, {"Artist", pArtist},   {"Album", pAlbum},
                                                         {"Year", pYear},   {"Comment", pComment}, {"Genre", pGenre},
                                                         {"Track", pTrack}};
    // Only non-null fields are passed, in this order, so a null one leaves the old item untouched.
    for (const auto& [key, value] : given)
      if (value) fields.push_back({key, value});
    // With bUseOldID3, bClearFirst has no effect: that path writes a record of the given fields
    // alone.
    return bUseOldID3 ? velmor::mac::WriteID3v1Tag(pFilename, fields)
                      : velmor::mac::WriteAPETag(pFilename, fields, bClearFirst != 0);
  });
}

APE_DECOMPRESS_HANDLE c_APEDecompress_CreateW(const char* pFilename, int* pErrorCode) {
  APE_DECOMPRESS_HANDLE h = nullptr;
  const int rc = pFilename ? Guarded([&] {
    auto d = std::make_unique<APEDecompressor>();
    const int opened = d->Open(pFilename);
    // Released only on success; on failure d deletes the decompressor as it leaves scope, and null
    // is returned with the open's code.
    if (opened == ERROR_SUCCESS_MAC) h = d.release();
    return opened;
  })
                           : ERROR_INVALID_FUNCTION_PARAMETER;
  if (pErrorCode) *pErrorCode = rc;
  return h;
}

int c_APEDecompress_GetData(APE_DECOMPRESS_HANDLE hAPEDecompress, char* pBuffer, int nBlocks, int* pBlocksRetrieved) {
  // got starts at 0, so *pBlocksRetrieved is 0 after a refused call or an exception, and otherwise
  // holds what GetData decoded, even when it also returns an error.
  int got = 0;
  int rc = ERROR_INVALID_FUNCTION_PARAMETER;
  if (hAPEDecompress && pBuffer && nBlocks >= 0)
    rc = Guarded(
        [&] { return Decompressor(hAPEDecompress)->GetData(reinterpret_cast<uint8_t*>(pBuffer), nBlocks, got); });
  if (pBlocksRetrieved) *pBlocksRetrieved = got;
  return rc;
}

int c_APEDecompress_Seek(APE_DECOMPRESS_HANDLE hAPEDecompress, int64_t nBlockOffset) {
  if (!hAPEDecompress) return ERROR_INVALID_FUNCTION_PARAMETER;
  return Guarded([&] { return Decompressor(hAPEDecompress)->Seek(nBlockOffset); });
}

int64_t c_APEDecompress_GetInfo(APE_DECOMPRESS_HANDLE hAPEDecompress, int nField) {
  return hAPEDecompress ? Decompressor(hAPEDecompress)->Info(nField) : 0;
}

void c_APEDecompress_Destroy(APE_DECOMPRESS_HANDLE hAPEDecompress) {
  std::unique_ptr<APEDecompressor> owner(Decompressor(hAPEDecompress));
}

int GetID3Tag(const char* pFilename, unsigned char pID3Tag[128]) {
  if (!pFilename || !pID3Tag) return -1;
  bool found = false;
  // An exception makes rc non-zero, so found counts only when the read finished; either way a
  // failure gives -1.
  const int rc = Guarded([&] {
    found = velmor::mac::ReadID3v1Record(pFilename, pID3Tag);
    return 0;
  });
  return rc == 0 && found ? 0 : -1;
}

}  // extern "C"
