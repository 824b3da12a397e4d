#pragma once
// Window functions applied in place to a vector of doubles (filter design).
// Every window is symmetric over the whole length N, with n = 0 .. N - 1; a length below 3
// returns ippStsSizeErr and leaves the data unchanged.

#include "platform/ipp/ippTypes.h"

// Triangle: 2n / (N - 1) up to the centre, 2 - 2n / (N - 1) after it.
IppStatus ippsWinBartlett_64f_I(Ipp64f* pSrcDst, int len);

// (alpha + 1) / 2 - 0.5 cos(2 pi n / (N - 1)) - (alpha / 2) cos(4 pi n / (N - 1));
// alpha = -0.16 gives the classic 0.42 / 0.5 / 0.08 window.
IppStatus ippsWinBlackman_64f_I(Ipp64f* pSrcDst, int len, Ipp64f alpha);

// 0.54 - 0.46 cos(2 pi n / (N - 1)).
IppStatus ippsWinHamming_64f_I(Ipp64f* pSrcDst, int len);

// 0.5 - 0.5 cos(2 pi n / (N - 1)).
IppStatus ippsWinHann_64f_I(Ipp64f* pSrcDst, int len);

// I0(alpha * sqrt(((N - 1) / 2)^2 - (n - (N - 1) / 2)^2)) / I0(alpha * (N - 1) / 2), I0 being
// the modified Bessel function of the first kind and order zero. Alpha is scaled by the half
// length, so the classic Kaiser beta equals alpha * (N - 1) / 2.
IppStatus ippsWinKaiser_64f_I(Ipp64f* pSrcDst, int len, Ipp32f alpha);
