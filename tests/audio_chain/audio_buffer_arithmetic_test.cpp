/*
 * Checks TALAudioBuffer sample arithmetic at each bit width: buffer with buffer, buffer with a
 * constant, one channel with a constant, Zero, and MultiplyByReal. Mono and Frames fill buffers
 * through SetItem, and Column reads them back through GetItem. Every expected value is therefore
 * in GetItem terms, where 8-bit samples are unsigned codes with silence at 127. Many cases run a
 * second time with another view from CreateEx on the same block, to show that writing separates
 * the views. Bad channel indexes, zero divisors and mismatched widths are checked for the
 * exception they raise.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "audio_chain/ALErrors.h"
#include "audio_chain/ALSimpleAudioBuffer.h"

namespace {

using Buf = std::shared_ptr<TALAudioBuffer>;
using Values = std::vector<std::int32_t>;

// A mono buffer of the given width holding the values (GetItem terms: 8-bit codes).
Buf Mono(int bits, const Values& values) {
  // One frame per value; the 44100 Hz rate plays no part in the arithmetic.
  auto b = TALAudioBuffer::CreateSize(44100, bits, 1, static_cast<int>(values.size()));
  for (std::uint32_t i = 0; i < values.size(); ++i) b->SetItem(i, 0, values[i]);
  return b;
}

Buf Frames(int bits, const std::vector<Values>& frames, TALSpeakers mask = {}) {
  // The first frame sets the channel count, and at() throws if the list is empty.
  const int channels = static_cast<int>(frames.at(0).size());
  auto b = TALAudioBuffer::CreateSizeEx(44100, bits, channels, static_cast<int>(frames.size()), mask);
  for (std::uint32_t i = 0; i < frames.size(); ++i)
    for (std::uint32_t c = 0; c < frames[i].size(); ++c) b->SetItem(i, c, frames[i][c]);
  return b;
}

Values Column(const TALAudioBuffer& b, std::uint32_t c = 0) {
  Values out;
  for (std::uint32_t i = 0; i < b.GetSize(); ++i) out.push_back(b.GetItem(i, c));
  return out;
}

// Signed 24-bit range, -2^23 to 2^23 - 1.
constexpr std::int32_t kMin24 = -8388608, kMax24 = 8388607;

}  // namespace

// Buffer with buffer per width: the 16-bit kit saturates (and rounds its quotients), the own
// 8-, 24- and 32-bit kernels wrap and truncate.
TEST(ALAudioBufferArithmetic, BufferWithBufferPerWidth) {
  using Fn = void (IALAudioBuffer::*)(const IALAudioBuffer&);
  // Each case applies left op right in place on left. The 8-bit kernels work on codes centred at
  // 127 and wrap modulo 256. For example, 200 + 200 is 73 + 73 = 146 above the centre, code 273,
  // which wraps to 17. Likewise, 0 - 128 is -127 - 1 = -128, code -1, which wraps to 255.
  struct Case {
    const char* name;
    int bits;
    Fn op;
    Values left, right, expected;
  } cases[] = {
      {"8 add wraps", 8, &IALAudioBuffer::Add, {200, 127, 0}, {200, 130, 126}, {17, 130, 255}},
      {"8 sub wraps", 8, &IALAudioBuffer::Subtract, {130, 0}, {127, 128}, {130, 255}},
      {"8 mul centred", 8, &IALAudioBuffer::Multiply, {137, 117, 127}, {130, 130, 255}, {157, 97, 127}},
      {"8 div centred, by zero level", 8, &IALAudioBuffer::Divide, {147, 107, 200}, {131, 131, 127}, {132, 122, 127}},
      {"12 valid bits use the 16-bit kit", 12, &IALAudioBuffer::Add, {30000}, {10000}, {32767}},
      {"16 add saturates", 16, &IALAudioBuffer::Add, {30000, -30000}, {10000, -10000}, {32767, -32768}},
      {"16 sub saturates", 16, &IALAudioBuffer::Subtract, {-30000, 5}, {10000, 7}, {-32768, -2}},
      {"16 mul saturates", 16, &IALAudioBuffer::Multiply, {300, -3}, {300, 4}, {32767, -12}},
      {"16 div rounds ties to even",
       16,
       &IALAudioBuffer::Divide,
       {5, 7, -5, 100, -100, 0},
       {2, 2, 2, 0, 0, 0},
       {2, 4, -2, 32767, -32768, 0}},
      // A negative result below the range keeps bit 23 set when stored.
      {"24 add wraps", 24, &IALAudioBuffer::Add, {8000000, kMin24}, {1000000, -1}, {-7777216, -1}},
      {"24 mul wraps", 24, &IALAudioBuffer::Multiply, {4096, -3}, {4096, 5}, {0, -15}},
      {"24 div truncates", 24, &IALAudioBuffer::Divide, {7, -7, kMin24}, {2, 2, -1}, {3, -3, kMin24}},
      {"32 add wraps", 32, &IALAudioBuffer::Add, {INT_MAX, INT_MIN}, {1, -1}, {INT_MIN, INT_MAX}},
      {"32 mul wraps", 32, &IALAudioBuffer::Multiply, {65536, -7}, {65536, 3}, {0, -21}},
      {"32 div truncates, INT_MIN / -1 wraps",
       32,
       &IALAudioBuffer::Divide,
       {7, -7, INT_MIN},
       {2, 2, -1},
       {3, -3, INT_MIN}},
  };
  // In the 16-bit division a zero divisor saturates toward the dividend's sign, and 0 / 0 stays 0.
  // The products 4096 x 4096 = 2^24 and 65536 x 65536 = 2^32 wrap to exactly 0. The 12-bit samples
  // follow the 16-bit rules, so 30000 + 10000 saturates to 32767.
  for (const auto& c : cases) {
    auto left = Mono(c.bits, c.left);
    auto right = Mono(c.bits, c.right);
    ((*left).*c.op)(*right);
    EXPECT_EQ(Column(*left), c.expected) << c.name;
  }
}

// A zero divisor in the own 24- and 32-bit kernels raises; the samples before it keep their
// new values and nothing traps.
TEST(ALAudioBufferArithmetic, OwnKernelsRaiseOnAZeroDivisor) {
  // 8 / 2 is stored before 9 / 0 raises, so the samples read 4, 9, 10. The kernel works sample by
  // sample and undoes nothing.
  for (int bits : {24, 32}) {
    auto left = Mono(bits, {8, 9, 10});
    auto right = Mono(bits, {2, 0, 5});
    EXPECT_THROW(left->Divide(*right), EDivByZero) << bits;
    EXPECT_EQ(Column(*left), (Values{4, 9, 10})) << bits;
  }
}

TEST(ALAudioBufferArithmetic, WithAConstantPerWidth) {
  using Fn = void (IALAudioBuffer::*)(std::int32_t);
  // For 8 bits, SetValue centres the constant: 0 gives 127, and 200 gives 327 mod 256 = 71. The
  // other constant operations take the constant's low byte against raw codes and saturate to
  // 0..255. Thus -1 acts as 255, so 0 and 127 both reach 255, and 256 acts as 0, a division by
  // zero that changes nothing. 16-bit SetValue keeps the low 16 bits, so 0x18000 stores 0x8000 =
  // -32768.
  struct Case {
    const char* name;
    int bits;
    Fn op;
    std::int32_t value;
    Values in, expected;
  } cases[] = {
      {"8 set is centred", 8, &IALAudioBuffer::SetValue, 0, {3, 4}, {127, 127}},
      {"8 set wraps", 8, &IALAudioBuffer::SetValue, 200, {3}, {71}},
      {"8 add saturates on codes", 8, &IALAudioBuffer::AddValue, 10, {250, 0}, {255, 10}},
      {"8 add -1 is add 255", 8, &IALAudioBuffer::AddValue, -1, {0, 127}, {255, 255}},
      {"8 sub saturates", 8, &IALAudioBuffer::SubtractValue, 10, {5, 200}, {0, 190}},
      {"8 mul saturates", 8, &IALAudioBuffer::MultiplyValue, 3, {100, 20}, {255, 60}},
      {"8 div rounds", 8, &IALAudioBuffer::DivideValue, 2, {5, 7}, {2, 4}},
      {"8 div by zero changes nothing", 8, &IALAudioBuffer::DivideValue, 256, {5, 7}, {5, 7}},
      {"16 set low bits", 16, &IALAudioBuffer::SetValue, 0x18000, {1}, {-32768}},
      {"16 add saturates", 16, &IALAudioBuffer::AddValue, 1000, {32000, -5}, {32767, 995}},
      {"16 sub", 16, &IALAudioBuffer::SubtractValue, -3, {-32767, 1}, {-32764, 4}},
      {"16 mul saturates", 16, &IALAudioBuffer::MultiplyValue, -2, {20000, 3}, {-32768, -6}},
      {"16 div rounds ties to even", 16, &IALAudioBuffer::DivideValue, 2, {5, 7, -5}, {2, 4, -2}},
      {"16 div by zero changes nothing", 16, &IALAudioBuffer::DivideValue, 0, {5, 7}, {5, 7}},
      {"24 set low bits", 24, &IALAudioBuffer::SetValue, -1, {0, 0, 0, 0, 0}, {-1, -1, -1, -1, -1}},
      {"24 add wraps", 24, &IALAudioBuffer::AddValue, 1, {kMax24}, {kMin24}},
      {"24 mul wraps", 24, &IALAudioBuffer::MultiplyValue, 4096, {4096, -2}, {0, -8192}},
      {"24 div truncates", 24, &IALAudioBuffer::DivideValue, -2, {7, -7}, {-3, 3}},
      {"32 set", 32, &IALAudioBuffer::SetValue, INT_MIN, {0}, {INT_MIN}},
      {"32 add saturates", 32, &IALAudioBuffer::AddValue, 1, {INT_MAX, 5}, {INT_MAX, 6}},
      {"32 sub saturates", 32, &IALAudioBuffer::SubtractValue, 1, {INT_MIN}, {INT_MIN}},
      {"32 mul saturates", 32, &IALAudioBuffer::MultiplyValue, 2, {INT_MAX, -3}, {INT_MAX, -6}},
      {"32 div truncates, INT_MIN / -1 wraps", 32, &IALAudioBuffer::DivideValue, -1, {INT_MIN, 7}, {INT_MIN, -7}},
  };
  // 24-bit DivideValue truncates toward zero (7 / -2 = -3). 32-bit AddValue saturates, while the
  // 32-bit buffer-with-buffer Add wraps.
  for (const auto& c : cases) {
    // Once alone and once with a second view, which must keep its samples.
    for (bool shared : {false, true}) {
      auto b = Mono(c.bits, c.in);
      // The second view shares b's samples, and after the operation it must still read the
      // original input.
      auto other = shared ? TALAudioBuffer::CreateEx(*b) : nullptr;
      ((*b).*c.op)(c.value);
      EXPECT_EQ(Column(*b), c.expected) << c.name << (shared ? " (shared)" : "");
      if (other) {
        EXPECT_EQ(Column(*other), c.in) << c.name;
      }
    }
  }
}

TEST(ALAudioBufferArithmetic, ConstantDivisionByZeroIn24And32Bits) {
  for (int bits : {24, 32}) {
    auto b = Mono(bits, {8, 9});
    auto other = TALAudioBuffer::CreateEx(*b);
    // DivideValue(0) raises before b is moved off the shared block, so b still reads 8, 9.
    // DivChannelValue(0, 0) raises the same way and leaves other untouched.
    EXPECT_THROW(b->DivideValue(0), EDivByZero) << bits;
    // Raised before the view leaves its block: no sample is lost.
    EXPECT_EQ(Column(*b), (Values{8, 9})) << bits;
    EXPECT_THROW(b->DivChannelValue(0, 0), EDivByZero) << bits;
    EXPECT_EQ(Column(*other), (Values{8, 9})) << bits;
  }
}

TEST(ALAudioBufferArithmetic, OneChannelWithAConstant) {
  using Fn = void (IALAudioBuffer::*)(std::int32_t, std::int32_t);
  // op(1, value) touches only channel 1. 8-bit SetChannelValue writes the raw code, so 0 stays 0
  // where SetValue would centre it. 24-bit kMin24 - 1 wraps to -1, as the buffer-wide Add does
  // below the range.
  struct Case {
    const char* name;
    int bits;
    Fn op;
    std::int32_t value, in, expected;
  } cases[] = {
      {"8 set writes the code itself", 8, &IALAudioBuffer::SetChannelValue, 0, 200, 0},
      {"8 add saturates", 8, &IALAudioBuffer::AddChannelValue, 10, 250, 255},
      {"8 div by zero changes nothing", 8, &IALAudioBuffer::DivChannelValue, 0, 9, 9},
      {"16 add saturates", 16, &IALAudioBuffer::AddChannelValue, 100, 32700, 32767},
      {"16 mul", 16, &IALAudioBuffer::MulChannelValue, -3, 7, -21},
      {"16 div rounds", 16, &IALAudioBuffer::DivChannelValue, 2, 7, 4},
      {"24 set", 24, &IALAudioBuffer::SetChannelValue, kMin24, 1, kMin24},
      {"24 sub wraps", 24, &IALAudioBuffer::SubChannelValue, 1, kMin24, -1},
      {"32 add wraps", 32, &IALAudioBuffer::AddChannelValue, 1, INT_MAX, INT_MIN},
      {"32 div INT_MIN / -1", 32, &IALAudioBuffer::DivChannelValue, -1, INT_MIN, INT_MIN},
  };
  for (const auto& c : cases) {
    for (bool shared : {false, true}) {
      // Both channels start at c.in, so an unchanged channel 0 can be told apart from channel 1.
      auto b = Frames(c.bits, {{c.in, c.in}, {c.in, c.in}});
      auto other = shared ? TALAudioBuffer::CreateEx(*b) : nullptr;
      ((*b).*c.op)(1, c.value);
      EXPECT_EQ(Column(*b, 1), (Values{c.expected, c.expected})) << c.name;
      EXPECT_EQ(Column(*b, 0), (Values{c.in, c.in})) << c.name;
      if (other) {
        EXPECT_EQ(Column(*other, 1), (Values{c.in, c.in})) << c.name;
      }
    }
  }
  auto b = Frames(16, {{1, 2}});
  // With two channels, valid indexes are 0 and 1; both 2 and -1 raise ERangeError.
  EXPECT_THROW(b->AddChannelValue(2, 1), ERangeError);
  EXPECT_THROW(b->SetChannelValue(-1, 1), ERangeError);
}

TEST(ALAudioBufferArithmetic, ZeroIsTheSilenceOfEachWidth) {
  for (int bits : {8, 16, 24, 32}) {
    auto b = Frames(bits, {{1, 2}, {3, 4}});
    auto other = TALAudioBuffer::CreateEx(*b);
    b->Zero();
    // Silence is code 127 at 8 bits and 0 at other widths. The other view still reads 4, so Zero
    // separates shared views too.
    EXPECT_TRUE(b->IsEqualToValue(bits == 8 ? 127 : 0)) << bits;
    EXPECT_EQ(other->GetItem(1, 1), 4) << bits;
  }
  auto z = Mono(8, {1, 2});
  auto s = Mono(8, {1, 2});
  z->Zero();
  s->SetValue(0);
  EXPECT_EQ(Column(*z), Column(*s));
}

TEST(ALAudioBufferArithmetic, SetValueStaysInsideTheView) {
  // Six 24-bit frames take 18 bytes. After shrinking to 5 frames only the first 15 bytes become
  // 0xFF, and growing back shows the sixth frame still at 0.
  auto b = Mono(24, {0, 0, 0, 0, 0, 0});
  b->Resize(5, true);
  b->SetValue(-1);
  b->Resize(6, true);  // grows back inside the same block
  const std::uint8_t* p = b->Read();
  for (int i = 0; i < 15; ++i) EXPECT_EQ(p[i], 0xFF) << i;
  EXPECT_EQ(b->GetItem(5, 0), 0);
}

TEST(ALAudioBufferArithmetic, MultiplyByRealRoundsTiesToEvenWithoutSaturation) {
  // The product is rounded to nearest with ties to even, and then only the width's low bits are
  // kept, with no saturation. For example, 3 x 0.5 = 1.5 gives 2, and 5 x 0.5 = 2.5 gives 2. At 16
  // bits, 40000 is stored as 40000 - 65536 = -25536, and 300000 as 300000 - 5 x 65536 = -27680. At
  // 24 bits, kMax24 x 0.5 = 4194303.5 rounds to the even 4194304.
  struct Case {
    int bits;
    double gain;
    Values in, expected;
  } cases[] = {
      {16, 0.5, {3, 5, -3, -5, 1}, {2, 2, -2, -2, 0}},
      {16, 2.0, {20000, -20000}, {-25536, 25536}},  // low 16 bits of the product
      {16, 1000.0, {100}, {100000 - 131072}},
      {16, 100000.0, {3}, {-27680}},
      {8, 0.5, {127, 255, 0, 130}, {127, 191, 63, 129}},  // centred: 128 -> 64, -127 -> -64, 3 -> 2
      {24, 0.5, {5, -5, kMax24}, {2, -2, 4194304}},
      {24, 2.0, {kMax24}, {-2}},  // wraps through Convert32BitTo24Bit
      {32, 0.5, {3, INT_MAX, INT_MIN}, {2, 1073741824, -1073741824}},
      {32, -1.0, {INT_MIN}, {INT_MIN}},  // 2^31 stored as its low 32 bits
  };
  for (const auto& c : cases) {
    auto b = Mono(c.bits, c.in);
    b->MultiplyByReal(c.gain);
    EXPECT_EQ(Column(*b), c.expected) << c.bits << " x " << c.gain;
  }
}

// The product is rounded as in extended precision, not after rounding it to a double:
// 5 x 0.1 is a little above one half, so it gives 1, where a double product gives 0.5 and 0.
TEST(ALAudioBufferArithmetic, MultiplyByRealRoundsTheExtendedProduct) {
  std::vector<std::int16_t> all(65536);
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<std::int16_t>(i - 32768);
  for (double gain : {0.1, 0.0001 * 7919, 0.5, 0.3, -0.7, 1.0 / 3.0, 12.5, 0.9999, 65534.75, -70000.3}) {
    // CreateData lays the 65536 int16 values in as 32768 stereo frames, so every 16-bit sample
    // value is tested.
    auto b = TALAudioBuffer::CreateData(all.data(), 44100, 16, 2, 32768);
    b->MultiplyByReal(gain);
    const auto* out = reinterpret_cast<const std::int16_t*>(b->Read());
    int wrong = 0;
    for (int i = 0; i < 65536; ++i) {
      const long double exact = static_cast<long double>(all[i]) * static_cast<long double>(gain);
      // The reference rounds the long double product with llrint (to nearest, ties to even, in the
      // default rounding mode) and keeps the low 16 bits through the int16 cast, which matches the
      // wrap at the large gains.
      wrong += out[i] != static_cast<std::int16_t>(std::llrint(exact));
    }
    EXPECT_EQ(wrong, 0) << gain;
  }
  // 25 x 0.1 lies just above 2.5 and gives 3, where a double product would be exactly 2.5 and
  // round to 2. 15 x 0.1 gives 2 either way, and -5 x 0.1 gives -1.
  auto b = Mono(16, {5, 15, 25, -5});
  b->MultiplyByReal(0.1);
  EXPECT_EQ(Column(*b), (Values{1, 2, 3, -1}));
  // Code 132 is 5 above the centre, and 0.5-plus rounds to 1 above the centre, code 128.
  auto codes = Mono(8, {132});
  codes->MultiplyByReal(0.1);
  EXPECT_EQ(Column(*codes), (Values{128}));
}

TEST(ALAudioBufferArithmetic, UnityGainCostsNothingAndSharedViewsKeepTheirSamples) {
  auto b = Mono(16, {3, 5});
  auto other = TALAudioBuffer::CreateEx(*b);
  const auto block = b->GetBuffer();
  // A gain of 1.0 returns without touching the block: the block pointer is the same and there are
  // still two owners. Gain 0.5 then moves b onto a new block because other still shares the old
  // one.
  b->MultiplyByReal(1.0);
  EXPECT_EQ(b->GetBuffer(), block);
  EXPECT_EQ(block->GetOwnerCount(), 2u);
  b->MultiplyByReal(0.5);
  EXPECT_NE(b->GetBuffer(), block);
  EXPECT_EQ(Column(*b), (Values{2, 2}));
  EXPECT_EQ(Column(*other), (Values{3, 5}));

  // In place when alone.
  const auto* own = b->GetBuffer().get();
  // b now owns its block alone, so gain 2.0 works in place at the same address.
  b->MultiplyByReal(2.0);
  EXPECT_EQ(b->GetBuffer().get(), own);
  EXPECT_EQ(Column(*b), (Values{4, 4}));
}

TEST(ALAudioBufferArithmetic, MonoRightActsOnEveryChannel) {
  auto b = Frames(16, {{1, 2}, {3, 4}});
  auto right = Mono(16, {10, 20});
  // A mono right operand adds its frame's sample to every channel: 10 in frame 0 and 20 in frame
  // 1.
  b->Add(*right);
  EXPECT_EQ(Column(*b, 0), (Values{11, 23}));
  EXPECT_EQ(Column(*b, 1), (Values{12, 24}));
}

TEST(ALAudioBufferArithmetic, ChannelsMeetBySpeaker) {
  auto right = Frames(16, {{100, 200}}, {spFrontLeft, spFrontRight});
  auto b = Frames(16, {{1, 2}}, {spFrontRight, spFrontCenter});
  // Channels pair by speaker, not by position. b's channel 0 (front right) meets right's channel 1
  // (200) and gives 201. Front centre has no partner and stays 2, and right's front left is not
  // used.
  b->Add(*right);
  EXPECT_EQ(Column(*b, 0), (Values{201}));
  EXPECT_EQ(Column(*b, 1), (Values{2}));
}

TEST(ALAudioBufferArithmetic, ShorterRightChangesOnlyItsFramesAndSharedViewIsUntouched) {
  auto b = Frames(24, {{1, 1}, {2, 2}, {3, 3}});
  auto other = TALAudioBuffer::CreateEx(*b);
  auto right = Frames(24, {{10, 20}, {10, 20}});
  // right has only two frames, so b's third frame keeps 3 on both channels.
  b->Add(*right);
  EXPECT_EQ(Column(*b, 0), (Values{11, 12, 3}));
  EXPECT_EQ(Column(*b, 1), (Values{21, 22, 3}));
  EXPECT_EQ(Column(*other, 0), (Values{1, 2, 3}));
}

TEST(ALAudioBufferArithmetic, RightOfAnotherWidthIsAProgrammingError) {
  auto b = Mono(16, {1, 2});
  auto right = Mono(8, {1, 2});
  // Different widths raise EAssertionFailed before any sample changes.
  EXPECT_THROW(b->Add(*right), EAssertionFailed);
  EXPECT_EQ(Column(*b), (Values{1, 2}));
}
