#pragma once
// Element-wise arithmetic over vectors of doubles, in place (filter taps).

#include "platform/ipp/ippTypes.h"

// pSrcDst[i] := pSrcDst[i] * val.
IppStatus ippsMulC_64f_I(Ipp64f val, Ipp64f* pSrcDst, int len);

// pSrcDst[i] := pSrcDst[i] / val. A zero divisor returns ippStsDivByZeroErr and changes nothing.
IppStatus ippsDivC_64f_I(Ipp64f val, Ipp64f* pSrcDst, int len);

// pSrcDst[i] := pSrcDst[i] + pSrc[i].
IppStatus ippsAdd_64f_I(const Ipp64f* pSrc, Ipp64f* pSrcDst, int len);
