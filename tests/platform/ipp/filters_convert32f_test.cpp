/*
 * Tests the converters from 8-bit unsigned, 16-bit, packed 24-bit and 32-bit integer samples to
 * float. Each call reads a region one item wide, with the frame's byte size as the source step, so
 * it picks one channel out of interleaved stereo. Values are carried over without scaling. Empty
 * regions and null pointers are refused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/ipp/ippiConvert32f.h"

namespace {

// One channel of a stereo frame layout: a region 1 wide, the frame size as source step.
TEST(ConvertTo32f, ReadsOneChannelColumnOfEachWidth) {
  // Every second item is filler from the other channel, so a step of two items is passed in bytes:
  // 2 for 8-bit, 4 for 16-bit.
  const Ipp8u u8[] = {0, 9, 127, 9, 255, 9};
  const Ipp16s s16[] = {-32768, 7, 32767, 7, 0, 7};
  // 24-bit stereo frames: left -1, 8388607, -8388608.
  const Ipp8u s24[] = {0xFF, 0xFF, 0xFF, 1, 0, 0, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0x00, 0x00, 0x80, 1, 0, 0};
  const Ipp32s s32[] = {-2147483647 - 1, 1, 2147483647, 1, 5, 1};
  const IppiSize roi{1, 3};
  std::vector<float> out(3);

  ASSERT_EQ(ippiConvert_8u32f_C1R(u8, 2, out.data(), 4, roi), ippStsNoErr);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 127.0f, 255.0f}));
  ASSERT_EQ(ippiConvert_16s32f_C1R(s16, 4, out.data(), 4, roi), ippStsNoErr);
  EXPECT_EQ(out, (std::vector<float>{-32768.0f, 32767.0f, 0.0f}));
  // Each 24-bit sample takes three little-endian bytes, and a stereo frame takes six.
  ASSERT_EQ(ippiConvert_24s32f_C1R(s24, 6, out.data(), 4, roi), ippStsNoErr);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 8388607.0f, -8388608.0f}));
  ASSERT_EQ(ippiConvert_32s32f_C1R(s32, 8, out.data(), 4, roi), ippStsNoErr);
  // 2147483647 has no exact float, so it comes out as 2^31.
  EXPECT_EQ(out, (std::vector<float>{-2147483648.0f, 2147483648.0f, 5.0f}));
}

TEST(ConvertTo32f, SecondChannelStartsOneSampleIn) {
  const Ipp16s s16[] = {1, -2, 3, -4};
  std::vector<float> out(2);
  // Starting one sample in, with the same 4-byte frame step, reads the second channel.
  ASSERT_EQ(ippiConvert_16s32f_C1R(s16 + 1, 4, out.data(), 4, IppiSize{1, 2}), ippStsNoErr);
  EXPECT_EQ(out, (std::vector<float>{-2.0f, -4.0f}));
}

TEST(ConvertTo32f, RefusesEmptyRegionsAndNullPointers) {
  const Ipp8u u8[] = {1};
  float out = -1.0f;
  EXPECT_EQ(ippiConvert_8u32f_C1R(u8, 1, &out, 4, IppiSize{1, 0}), ippStsSizeErr);
  EXPECT_EQ(ippiConvert_8u32f_C1R(nullptr, 1, &out, 4, IppiSize{1, 1}), ippStsNullPtrErr);
  // Both refusals leave the output untouched.
  EXPECT_EQ(out, -1.0f);
}

}  // namespace
