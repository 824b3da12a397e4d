// The audio buffer's sample arithmetic (members declared in ALSimpleAudioBuffer.h).
//
// 16-bit buffer operations and the 8- and 16-bit constant forms use the vector kit, which
// saturates; the centred 8-bit, 24-bit and 32-bit forms use the chain's own kernels, which
// wrap. A shared block is never written: operations that read every sample once take a
// temporary view of the old block and write fresh storage in the same pass.

#include <algorithm>
#include <cstring>
#include <limits>

#include "audio_chain/ALErrors.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/IPPExtraFunctions.h"
#include "platform/ipp/ippArithInt.h"
#include "platform/ipp/ippCopySet.h"

namespace {

// This unit name is passed to every ALAssert in this file.
constexpr const char* kUnit = "ALSimpleAudioBuffer";

// Kernel lengths are int, so ALAssert checks each count against INT_MAX before the narrowing cast.
int ToInt(std::uint64_t ACount) {
  ALAssert(ACount <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()), kUnit);
  return static_cast<int>(ACount);
}

using TOpKernel8 = IppStatus (*)(const Ipp8u*, int, Ipp8u*, int, IppiSize, int);
using TOpKernel16 = IppStatus (*)(const Ipp16s*, int, Ipp16s*, int, IppiSize, int);
using TOpKernel32 = IppStatus (*)(const Ipp32s*, int, Ipp32s*, int, IppiSize, int);

// The buffer-with-buffer kernel of one layout, called once per column pair (or once for the
// whole run when the layouts pair channel for channel).
struct TBufferKernel {
  std::uint32_t Bits = 0;  // container width; 0 when the layout has no kernel
  // Each layout sets only one of the three pointers. The 8-bit and 24-bit kernels share the byte
  // signature, so both go in K8.
  TOpKernel8 K8 = nullptr;
  TOpKernel16 K16 = nullptr;
  TOpKernel32 K32 = nullptr;

  // Run calls the first non-null pointer, trying 16 then 32 then 8, and passes 0 as the last
  // argument. When no pointer is set it does nothing.
  void Run(const std::uint8_t* ASource, int ASourceStep, std::uint8_t* ATarget, int ATargetStep, IppiSize ARoi) const {
    if (K16 != nullptr)
      K16(reinterpret_cast<const Ipp16s*>(ASource), ASourceStep, reinterpret_cast<Ipp16s*>(ATarget), ATargetStep, ARoi,
          0);
    else if (K32 != nullptr)
      K32(reinterpret_cast<const Ipp32s*>(ASource), ASourceStep, reinterpret_cast<Ipp32s*>(ATarget), ATargetStep, ARoi,
          0);
    else if (K8 != nullptr)
      K8(ASource, ASourceStep, ATarget, ATargetStep, ARoi, 0);
  }
};

}  // namespace

// ---- buffer with buffer

void TALAudioBuffer::BufferOperation(TOp AOp, const IALAudioBuffer& Right) {
  // Each table is indexed by the TOp value, so its entries follow TOp's order: Add, Sub, Mul, Div.
  static constexpr TOpKernel8 k8[] = {ippiAdd_8s_C1IRSfs, ippiSub_8s_C1IRSfs, ippiMul_8s_C1IRSfs, ippiDiv_8s_C1IRSfs};
  static constexpr TOpKernel16 k16[] = {ippiAdd_16s_C1IRSfs, ippiSub_16s_C1IRSfs, ippiMul_16s_C1IRSfs,
                                        ippiDiv_16s_C1IRSfs};
  static constexpr TOpKernel8 k24[] = {ippiAdd_24s_C1IRSfs, ippiSub_24s_C1IRSfs, ippiMul_24s_C1IRSfs,
                                       ippiDiv_24s_C1IRSfs};
  static constexpr TOpKernel32 k32[] = {ippiAdd_32s_C1IRSfs, ippiSub_32s_C1IRSfs, ippiMul_32s_C1IRSfs,
                                        ippiDiv_32s_C1IRSfs};
  const auto op = static_cast<std::size_t>(AOp);
  TBufferKernel kernel;
  // The kernel is chosen by valid bits up to 16, and by container width above that. For example,
  // 12 valid bits take the 16-bit kernel, and 20 valid bits in a 24-bit container take the 24-bit
  // one. Any other width leaves the buffer unchanged.
  if (FBitsPerSample >= 1 && FBitsPerSample <= 8) {
    kernel = {8, k8[op], nullptr, nullptr};
  } else if (FBitsPerSample >= 9 && FBitsPerSample <= 16) {
    kernel = {16, nullptr, k16[op], nullptr};
  } else if (FSampleBitWidth == 24) {
    kernel = {24, k24[op], nullptr, nullptr};
  } else if (FSampleBitWidth == 32) {
    kernel = {32, nullptr, nullptr, k32[op]};
  } else {
    return;
  }
  // Only the frames both buffers have are processed. For example, 1000 frames here and 600 on the
  // right change the first 600 and leave the rest as they were.
  const std::uint32_t frames = std::min(GetSize(), Right.GetSize());
  if (frames == 0) return;
  // Both sides are read with this buffer's sample width.
  ALAssert(Right.GetSampleBitWidth() == FSampleBitWidth, kUnit);

  TALChannelPair pairs[AL_SPEAKER_COUNT];
  std::uint32_t count = 0;
  // A mono right side is applied to every channel of this buffer. Otherwise channels are matched
  // by speaker mask, and if nothing matches, nothing changes.
  const bool mono = Right.GetChannels() == 1;
  if (!mono) count = ALPairChannels(Right.GetChannelMask(), Right.GetChannels(), FChannelMask, FChannels, pairs);
  if (!mono && count == 0) return;

  // Channel c sits c*bytes into each frame, and FDataStep is the stride from one frame to the
  // next.
  const std::uint32_t bytes = FSampleBitWidth / 8;
  const int step = static_cast<int>(FDataStep), rightStep = static_cast<int>(Right.GetDataStep());
  std::uint8_t* target = Modify();
  const std::uint8_t* source = Right.Read();  // after Modify: Right may be this very view

  // Identity needs equal channel counts on both sides and every pair mapping channel i to i. The
  // interleaved data can then be processed as one contiguous row.
  bool identity = !mono && count == FChannels && Right.GetChannels() == FChannels;
  for (std::uint32_t i = 0; identity && i < count; ++i) identity = pairs[i].Source == i && pairs[i].Target == i;
  if (identity || (mono && FChannels == 1)) {
    // The row holds frames times channels items; for example, 1024 stereo frames give 2048 items.
    // Its step is simply the row's byte length, because only one row is processed.
    const int items = ToInt(std::uint64_t{frames} * FChannels);
    kernel.Run(source, items * static_cast<int>(bytes), target, items * static_cast<int>(bytes), IppiSize{items, 1});
    return;
  }
  // In every other case each channel is a column one sample wide and frames tall, stepped by the
  // frame stride.
  const IppiSize column{1, ToInt(frames)};
  if (mono) {
    // The single right-hand column is combined into each of this buffer's channels in turn.
    for (std::uint32_t c = 0; c < FChannels; ++c) kernel.Run(source, rightStep, target + c * bytes, step, column);
    return;
  }
  // Each matched pair combines a source channel into a target channel, and target channels without
  // a pair are left as they were.
  for (std::uint32_t i = 0; i < count; ++i)
    kernel.Run(source + pairs[i].Source * bytes, rightStep, target + pairs[i].Target * bytes, step, column);
}

void TALAudioBuffer::Add(const IALAudioBuffer& Right) { BufferOperation(TOp::Add, Right); }
void TALAudioBuffer::Subtract(const IALAudioBuffer& Right) { BufferOperation(TOp::Sub, Right); }
void TALAudioBuffer::Multiply(const IALAudioBuffer& Right) { BufferOperation(TOp::Mul, Right); }
void TALAudioBuffer::Divide(const IALAudioBuffer& Right) { BufferOperation(TOp::Div, Right); }

// ---- with a constant, whole buffer

void TALAudioBuffer::SetValue(std::int32_t AValue) {
  // Every sample of every channel is overwritten, so Write is used rather than Modify.
  const std::uint64_t items = std::uint64_t{GetSize()} * FChannels;
  if (items == 0) return;
  const int len = ToInt(items);
  switch (FSampleBitWidth) {
    // The 8-bit form stores the value offset by 127 as an unsigned code. For example, 0 becomes
    // 127, 1 becomes 128 and -127 wraps to 0.
    case 8: ippsSet_8u(static_cast<Ipp8u>(static_cast<std::uint32_t>(AValue) + 127u), Write(), len); break;
    case 16: ippsSet_16s(static_cast<Ipp16s>(AValue), reinterpret_cast<Ipp16s*>(Write()), len); break;
    case 24: ippsSet_24s(AValue, Write(), len); break;
    case 32: ippsSet_32s(AValue, reinterpret_cast<Ipp32s*>(Write()), len); break;
    default: break;
  }
}

void TALAudioBuffer::Zero() {
  const std::uint64_t items = std::uint64_t{GetSize()} * FChannels;
  if (items == 0) return;
  switch (FSampleBitWidth) {
    // 127 is the 8-bit code for zero, matching SetValue's offset. Wider formats are signed, so
    // their zero is all-zero bytes.
    case 8: ippsSet_8u(127, Write(), ToInt(items)); break;
    case 16:
    case 24:
    case 32: std::memset(Write(), 0, items * (FSampleBitWidth / 8)); break;
    default: break;
  }
}

void TALAudioBuffer::ValueOperation(TOp AOp, std::int32_t AValue) {
  const std::uint32_t bits = FSampleBitWidth;
  // Any other container width leaves the buffer unchanged.
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return;
  const std::uint64_t items = std::uint64_t{GetSize()} * FChannels;
  if (items == 0) return;
  const int len = ToInt(items);
  // For 8 and 16 bits the constant is narrowed first. For example, 256 becomes 0 as 8-bit and
  // 65536 becomes 0 as 16-bit, which is why the zero test below checks the narrowed values.
  const auto v8 = static_cast<Ipp8u>(AValue);
  const auto v16 = static_cast<Ipp16s>(AValue);
  if (AOp == TOp::Div) {
    // The kit leaves the samples alone for a zero constant; the own kernels fail. Either way
    // before a shared block is left for fresh storage that would then stay unwritten.
    if ((bits == 8 && v8 == 0) || (bits == 16 && v16 == 0)) return;
    // For 24- and 32-bit samples, division by zero throws before any storage is touched.
    if (AValue == 0) throw EDivByZero();
  }
  const auto op = static_cast<std::size_t>(AOp);
  // A block owned only by this buffer is changed in place, and that branch calls NewSequenceStamp
  // itself. The copying branch below writes through Write instead.
  if (FDataContainer->SingleOwner()) {
    std::uint8_t* p = FDataPtr;  // the only owner changes its samples where they are
    switch (bits) {
      case 8: {
        // This table is indexed by TOp, as in BufferOperation; the same holds for the tables in
        // the other cases.
        static constexpr IppStatus (*k[])(Ipp8u, Ipp8u*, int, int) = {ippsAddC_8u_ISfs, ippsSubC_8u_ISfs,
                                                                      ippsMulC_8u_ISfs, ippsDivC_8u_ISfs};
        k[op](v8, p, len, 0);
        break;
      }
      case 16: {
        static constexpr IppStatus (*k[])(Ipp16s, Ipp16s*, int, int) = {ippsAddC_16s_ISfs, ippsSubC_16s_ISfs,
                                                                        ippsMulC_16s_ISfs, ippsDivC_16s_ISfs};
        k[op](v16, reinterpret_cast<Ipp16s*>(p), len, 0);
        break;
      }
      case 24: {
        static constexpr IppStatus (*k[])(Ipp32s, Ipp8u*, int, int) = {ippsAddC_24s_ISfs, ippsSubC_24s_ISfs,
                                                                       ippsMulC_24s_ISfs, ippsDivC_24s_ISfs};
        k[op](AValue, p, len, 0);
        break;
      }
      default: {
        static constexpr IppStatus (*k[])(Ipp32s, Ipp32s*, int, int) = {ippsAddC_32s_ISfs, ippsSubC_32s_ISfs,
                                                                        ippsMulC_32s_ISfs, ippsDivC_32s_ISfs};
        k[op](AValue, reinterpret_cast<Ipp32s*>(p), len, 0);
        break;
      }
    }
    NewSequenceStamp();
    return;
  }
  const auto old = CreateEx(*this);  // keeps the old block owned while it is read
  const std::uint8_t* s = old->Read();
  // The kernels read s and write d in a single pass, so every sample of the fresh storage receives
  // a result.
  std::uint8_t* d = Write();
  switch (bits) {
    case 8: {
      static constexpr IppStatus (*k[])(const Ipp8u*, Ipp8u, Ipp8u*, int, int) = {ippsAddC_8u_Sfs, ippsSubC_8u_Sfs,
                                                                                  ippsMulC_8u_Sfs, ippsDivC_8u_Sfs};
      k[op](s, v8, d, len, 0);
      break;
    }
    case 16: {
      static constexpr IppStatus (*k[])(const Ipp16s*, Ipp16s, Ipp16s*, int, int) = {
          ippsAddC_16s_Sfs, ippsSubC_16s_Sfs, ippsMulC_16s_Sfs, ippsDivC_16s_Sfs};
      k[op](reinterpret_cast<const Ipp16s*>(s), v16, reinterpret_cast<Ipp16s*>(d), len, 0);
      break;
    }
    case 24: {
      static constexpr IppStatus (*k[])(const Ipp8u*, Ipp32s, Ipp8u*, int, int) = {ippsAddC_24s_Sfs, ippsSubC_24s_Sfs,
                                                                                   ippsMulC_24s_Sfs, ippsDivC_24s_Sfs};
      k[op](s, AValue, d, len, 0);
      break;
    }
    default: {
      static constexpr IppStatus (*k[])(const Ipp32s*, Ipp32s, Ipp32s*, int, int) = {
          ippsAddC_32s_Sfs, ippsSubC_32s_Sfs, ippsMulC_32s_Sfs, ippsDivC_32s_Sfs};
      k[op](reinterpret_cast<const Ipp32s*>(s), AValue, reinterpret_cast<Ipp32s*>(d), len, 0);
      break;
    }
  }
}

void TALAudioBuffer::AddValue(std::int32_t AValue) { ValueOperation(TOp::Add, AValue); }
void TALAudioBuffer::SubtractValue(std::int32_t AValue) { ValueOperation(TOp::Sub, AValue); }
void TALAudioBuffer::MultiplyValue(std::int32_t AValue) { ValueOperation(TOp::Mul, AValue); }
void TALAudioBuffer::DivideValue(std::int32_t AValue) { ValueOperation(TOp::Div, AValue); }

// ---- with a constant, one channel

std::uint8_t* TALAudioBuffer::ChannelColumn(std::int32_t AChannel, IppiSize& AColumn) {
  const std::uint32_t bits = FSampleBitWidth;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
  CheckChannel(AChannel);
  const std::uint32_t frames = GetSize();
  if (frames == 0) return nullptr;
  AColumn = IppiSize{1, ToInt(frames)};
  // Modify is used because the other channels must be kept. For example, channel 1 of 24-bit audio
  // starts 3 bytes into each frame.
  return Modify() + static_cast<std::size_t>(AChannel) * (bits / 8);
}

// Works in place on the column from ChannelColumn, with the frame stride as step, so only the
// chosen channel changes.
void TALAudioBuffer::ChannelOperation(TOp AOp, std::int32_t AChannel, std::int32_t AValue) {
  IppiSize column{};
  std::uint8_t* p = ChannelColumn(AChannel, column);
  if (p == nullptr) return;
  const int step = static_cast<int>(FDataStep);
  const auto op = static_cast<std::size_t>(AOp);
  switch (FSampleBitWidth) {
    case 8: {
      static constexpr IppStatus (*k[])(Ipp8u, Ipp8u*, int, IppiSize, int) = {ippiAddC_8u_C1IRSfs, ippiSubC_8u_C1IRSfs,
                                                                              ippiMulC_8u_C1IRSfs, ippiDivC_8u_C1IRSfs};
      // As in SetChannelValue, the 8-bit constant is passed as a raw byte, without the 127 offset
      // that SetValue adds.
      k[op](static_cast<Ipp8u>(AValue), p, step, column, 0);
      break;
    }
    case 16: {
      static constexpr IppStatus (*k[])(Ipp16s, Ipp16s*, int, IppiSize, int) = {
          ippiAddC_16s_C1IRSfs, ippiSubC_16s_C1IRSfs, ippiMulC_16s_C1IRSfs, ippiDivC_16s_C1IRSfs};
      k[op](static_cast<Ipp16s>(AValue), reinterpret_cast<Ipp16s*>(p), step, column, 0);
      break;
    }
    case 24: {
      static constexpr IppStatus (*k[])(Ipp32s, Ipp8u*, int, IppiSize, int) = {
          ippiAddC_24s_C1IRSfs, ippiSubC_24s_C1IRSfs, ippiMulC_24s_C1IRSfs, ippiDivC_24s_C1IRSfs};
      k[op](AValue, p, step, column, 0);
      break;
    }
    default: {
      static constexpr IppStatus (*k[])(Ipp32s, Ipp32s*, int, IppiSize, int) = {
          ippiAddC_32s_C1IRSfs, ippiSubC_32s_C1IRSfs, ippiMulC_32s_C1IRSfs, ippiDivC_32s_C1IRSfs};
      k[op](AValue, reinterpret_cast<Ipp32s*>(p), step, column, 0);
      break;
    }
  }
}

void TALAudioBuffer::SetChannelValue(std::int32_t AChannel, std::int32_t AValue) {
  IppiSize column{};
  std::uint8_t* p = ChannelColumn(AChannel, column);
  if (p == nullptr) return;
  const int step = static_cast<int>(FDataStep);
  switch (FSampleBitWidth) {
    case 8: ippiSet_8u_C1R(static_cast<Ipp8u>(AValue), p, step, column); break;  // the code itself
    case 16: ippiSet_16s_C1R(static_cast<Ipp16s>(AValue), reinterpret_cast<Ipp16s*>(p), step, column); break;
    case 24: ippiSet_24s_C1R(AValue, p, step, column); break;
    // The 32-bit fill uses the unsigned kernel, which keeps AValue's bit pattern unchanged.
    default: ippiSet_32u_C1R(static_cast<Ipp32u>(AValue), reinterpret_cast<Ipp32u*>(p), step, column); break;
  }
}

void TALAudioBuffer::AddChannelValue(std::int32_t AChannel, std::int32_t AValue) {
  ChannelOperation(TOp::Add, AChannel, AValue);
}
void TALAudioBuffer::SubChannelValue(std::int32_t AChannel, std::int32_t AValue) {
  ChannelOperation(TOp::Sub, AChannel, AValue);
}
void TALAudioBuffer::MulChannelValue(std::int32_t AChannel, std::int32_t AValue) {
  ChannelOperation(TOp::Mul, AChannel, AValue);
}
void TALAudioBuffer::DivChannelValue(std::int32_t AChannel, std::int32_t AValue) {
  ChannelOperation(TOp::Div, AChannel, AValue);
}

// ---- gain

void TALAudioBuffer::MultiplyByReal(double AValue) {
  if (AValue == 1.0) return;  // the default volume: no work and no separation
  const std::uint32_t bits = FSampleBitWidth;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return;
  const std::uint64_t items = std::uint64_t{GetSize()} * FChannels;
  if (items == 0) return;
  const int len = ToInt(items);
  // The whole buffer is one row of len items, with a step equal to the row's byte length. For
  // example, 1000 stereo 24-bit frames give 2000 items and 6000 bytes.
  const int step = ToInt(items * (bits / 8));
  const IppiSize run{len, 1};
  // This is the same split as in ValueOperation: a sole owner is changed in place, and otherwise
  // the old view is read into fresh storage.
  if (FDataContainer->SingleOwner()) {
    std::uint8_t* p = FDataPtr;
    switch (bits) {
      case 8: MultiplyByReal8uI(p, step, run, AValue); break;
      case 16: MultiplyByReal16sI(reinterpret_cast<Ipp16s*>(p), step, run, AValue); break;
      case 24: MultiplyByReal24sI(p, step, run, AValue); break;
      default: MultiplyByReal32sI(reinterpret_cast<Ipp32s*>(p), step, run, AValue); break;
    }
    NewSequenceStamp();
    return;
  }
  const auto old = CreateEx(*this);
  const std::uint8_t* s = old->Read();
  std::uint8_t* d = Write();
  switch (bits) {
    case 8: MultiplyByReal8u(s, d, step, run, AValue); break;
    case 16:
      MultiplyByReal16s(reinterpret_cast<const Ipp16s*>(s), reinterpret_cast<Ipp16s*>(d), step, run, AValue);
      break;
    case 24: MultiplyByReal24s(s, d, step, run, AValue); break;
    default:
      MultiplyByReal32s(reinterpret_cast<const Ipp32s*>(s), reinterpret_cast<Ipp32s*>(d), step, run, AValue);
      break;
  }
}
