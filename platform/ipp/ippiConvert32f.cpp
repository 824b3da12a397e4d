/*
 * Converts integer items of 1, 2, 3 or 4 bytes to float over a strided region. Convert repeats the
 * null, size and step checks of CheckRoi, advances both rows by their byte steps and reads each
 * item with Load of the matching width.
 */
#include "platform/ipp/ippiConvert32f.h"

#include <cstring>

namespace {

// Reads one item of Bytes bytes (little-endian) as a signed or unsigned integer value.
template <int Bytes>
float Load(const Ipp8u* p);

template <>
float Load<1>(const Ipp8u* p) {
  // Unsigned, so 0..255.
  return static_cast<float>(*p);
}

template <>
float Load<2>(const Ipp8u* p) {
  Ipp16s v;
  // memcpy reads the item at any alignment, in the host's byte order.
  std::memcpy(&v, p, sizeof v);
  return static_cast<float>(v);
}

template <>
float Load<3>(const Ipp8u* p) {
  // The three bytes are assembled low byte first. Bit 23 then sign-extends the value: bytes 00 00
  // 80 give 0x800000, which becomes -8388608.
  Ipp32s v = static_cast<Ipp32s>(static_cast<Ipp32u>(p[0]) | (static_cast<Ipp32u>(p[1]) << 8) |
                                 (static_cast<Ipp32u>(p[2]) << 16));
  if (v & 0x800000) v -= 0x1000000;
  return static_cast<float>(v);
}

template <>
float Load<4>(const Ipp8u* p) {
  Ipp32s v;
  std::memcpy(&v, p, sizeof v);
  // float holds integers exactly only up to 2^24, so larger 32-bit values are rounded.
  return static_cast<float>(v);
}

template <int Bytes>
IppStatus Convert(const void* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize roi) {
  if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
  if (roi.width <= 0 || roi.height <= 0) return ippStsSizeErr;
  if (srcStep <= 0 || dstStep <= 0) return ippStsStepErr;
  const auto* srcRow = static_cast<const Ipp8u*>(src);
  auto* dstRow = reinterpret_cast<Ipp8u*>(dst);
  for (int r = 0; r < roi.height; ++r) {
    for (int c = 0; c < roi.width; ++c) {
      // Items are addressed in bytes from the row start, whatever pSrc's declared type. The store
      // also goes through memcpy, so destination rows need no float alignment.
      const float v = Load<Bytes>(srcRow + c * Bytes);
      std::memcpy(dstRow + c * sizeof(Ipp32f), &v, sizeof v);
    }
    // Both steps are in bytes, so row padding is skipped.
    srcRow += srcStep;
    dstRow += dstStep;
  }
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiConvert_8u32f_C1R(const Ipp8u* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roiSize) {
  return Convert<1>(pSrc, srcStep, pDst, dstStep, roiSize);
}

IppStatus ippiConvert_16s32f_C1R(const Ipp16s* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roiSize) {
  return Convert<2>(pSrc, srcStep, pDst, dstStep, roiSize);
}

IppStatus ippiConvert_24s32f_C1R(const Ipp8u* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roiSize) {
  return Convert<3>(pSrc, srcStep, pDst, dstStep, roiSize);
}

IppStatus ippiConvert_32s32f_C1R(const Ipp32s* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roiSize) {
  return Convert<4>(pSrc, srcStep, pDst, dstStep, roiSize);
}
