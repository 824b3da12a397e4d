#pragma once
// Scalar types, region size, status codes and mode enumerations shared by every function of
// the vector kit. Kept in one header so that all kit units agree on them.

#include <cstdint>

using Ipp8u = std::uint8_t;
using Ipp8s = std::int8_t;
using Ipp16u = std::uint16_t;
using Ipp16s = std::int16_t;
using Ipp32u = std::uint32_t;
using Ipp32s = std::int32_t;
using Ipp64u = std::uint64_t;
using Ipp64s = std::int64_t;
using Ipp32f = float;
using Ipp64f = double;

// A region of an image-style (strided) call: the chain always uses width 1 and a frame count
// as height, with the frame size in bytes as the line step.
struct IppiSize {
  int width;
  int height;
};

// Negative values are errors (nothing or only part of the work was done), positive values are
// warnings (the work was done with a documented substitution).
enum IppStatus : int {
  ippStsFIRLenErr = -26,
  ippStsIIROrderErr = -25,
  ippStsStepErr = -14,
  ippStsDivByZeroErr = -10,
  ippStsMemAllocErr = -9,
  ippStsNullPtrErr = -8,
  ippStsSizeErr = -6,
  ippStsBadArgErr = -5,
  ippStsNoErr = 0,
  ippStsDivByZero = 6,
};

enum IppHintAlgorithm : int {
  ippAlgHintNone = 0,
  ippAlgHintFast = 1,
  ippAlgHintAccurate = 2,
};

enum IppRoundMode : int {
  ippRndZero = 0,
  ippRndNear = 1,
  ippRndFinancial = 2,
};
