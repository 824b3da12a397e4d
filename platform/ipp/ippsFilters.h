#pragma once
// FIR filter over doubles and IIR filter over 32-bit floats, each with a state that carries its
// delay line from call to call, so a stream can be filtered in pieces of any size.

#include <memory>

#include "platform/ipp/ippTypes.h"

struct IppsFIRState_64f;
struct IppsIIRState_32f;

// ---- FIR: y[n] = sum over k = 0 .. tapsLen - 1 of taps[k] * x[n - k] ----------------------
// The sum is always formed in the order k = 0, 1, ..., so the one-sample and the block forms
// give bit-identical results for any split of the same input.

// Creates a state with a copy of the taps. pDlyLine holds the tapsLen inputs that precede the
// stream, oldest first; null means zeros.
IppStatus ippsFIRInitAlloc_64f(IppsFIRState_64f** ppState, const Ipp64f* pTaps, int tapsLen, const Ipp64f* pDlyLine);
IppStatus ippsFIRFree_64f(IppsFIRState_64f* pState);

// One input sample in, one output sample out.
IppStatus ippsFIROne_64f(Ipp64f src, Ipp64f* pDstVal, IppsFIRState_64f* pState);
// numIters samples; pDst may equal pSrc but must not overlap it otherwise.
IppStatus ippsFIR_64f(const Ipp64f* pSrc, Ipp64f* pDst, int numIters, IppsFIRState_64f* pState);
IppStatus ippsFIR_64f_I(Ipp64f* pSrcDst, int numIters, IppsFIRState_64f* pState);

// The last tapsLen inputs, oldest first (the layout ippsFIRInitAlloc_64f takes).
IppStatus ippsFIRGetDlyLine_64f(const IppsFIRState_64f* pState, Ipp64f* pDlyLine);
IppStatus ippsFIRSetDlyLine_64f(IppsFIRState_64f* pState, const Ipp64f* pDlyLine);
IppStatus ippsFIRGetTaps_64f(const IppsFIRState_64f* pState, Ipp64f* pTaps);
IppStatus ippsFIRGetTapsLen_64f(const IppsFIRState_64f* pState, int* pTapsLen);

// The widest vectors the block form may use, and the ones it uses: the lower of the limit and
// what the processor runs. Every kernel gives the same samples (each output is the same sum of
// separately rounded products, in the same order); the tests narrow the limit to compare them.
enum class TFIRVectors { Portable, Avx2 };
void SetFIRVectorLimit(TFIRVectors ALimit);
TFIRVectors FIRVectors();

// ---- IIR of order N: taps b0 .. bN, a0 .. aN, normalised by a0 at creation ------------------
// y[n] = (sum of b[k] x[n - k] - sum over k >= 1 of a[k] y[n - k]) / a0, kept in double
// precision between samples.

// pTaps holds 2 (order + 1) values; pDlyLine null means a state of zeros, otherwise it holds
// x[-1] .. x[-order] followed by y[-1] .. y[-order]. a0 = 0 gives ippStsDivByZeroErr.
IppStatus ippsIIRInitAlloc_32f(IppsIIRState_32f** ppState, const Ipp32f* pTaps, int order, const Ipp32f* pDlyLine);
IppStatus ippsIIRFree_32f(IppsIIRState_32f* pState);
IppStatus ippsIIR_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, IppsIIRState_32f* pState);
IppStatus ippsIIR_32f_I(Ipp32f* pSrcDst, int len, IppsIIRState_32f* pState);

// ---- owners ---------------------------------------------------------------------------------
struct IppsFIRStateDeleter_64f {
  void operator()(IppsFIRState_64f* p) const { ippsFIRFree_64f(p); }
};
struct IppsIIRStateDeleter_32f {
  void operator()(IppsIIRState_32f* p) const { ippsIIRFree_32f(p); }
};
using IppsFIRStatePtr_64f = std::unique_ptr<IppsFIRState_64f, IppsFIRStateDeleter_64f>;
using IppsIIRStatePtr_32f = std::unique_ptr<IppsIIRState_32f, IppsIIRStateDeleter_32f>;
