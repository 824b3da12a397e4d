/*
 * Tests the audio buffer view and the wave format helpers. Each buffer is a view on a block that
 * starts with a 40-byte extensible wave header, followed by interleaved frames. Copied views share
 * the block, the header and the time stamp. A write through Modify, Write, SetItem or Resize moves
 * a shared view to a block of its own: Modify and SetItem keep the data, Write starts from the
 * header and silence, and a sole owner changes in place. Item access converts between the stored
 * widths and int32.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "audio_chain/ALErrors.h"
#include "audio_chain/ALSimpleAudioBuffer.h"

namespace {

using Buf = std::shared_ptr<TALAudioBuffer>;

}  // namespace

TEST(ALWaveFormat, ContainerWidthAndMaskTrimming) {
  // The container width is the valid bit count rounded up to whole bytes: 12 gives 16, 17 gives
  // 24, and 1 still takes one byte.
  EXPECT_EQ(ALContainerBits(8), 8u);
  EXPECT_EQ(ALContainerBits(12), 16u);
  EXPECT_EQ(ALContainerBits(17), 24u);
  EXPECT_EQ(ALContainerBits(1), 8u);
  EXPECT_EQ(ALContainerBits(32), 32u);

  // Trimming keeps the lowest set bits of the mask, one for each channel, and a mask with fewer
  // set bits than channels is returned whole. For 0x3FFFF (18 bits set) with 17 channels, only the
  // top bit is dropped, giving 0x1FFFF.
  struct Case {
    std::uint32_t mask, channels, expected;
  } cases[] = {
      {TALSpeakers{spFrontLeft, spFrontCenter, spBackLeft}.Mask, 2, TALSpeakers{spFrontLeft, spFrontCenter}.Mask},
      {TALSpeakers{spFrontLeft}.Mask, 3, TALSpeakers{spFrontLeft}.Mask},  // too few bits: whole
      {0x3FFFF, 16, 0xFFFF},
      {0x3FFFF, 17, 0x1FFFF},  // the cut at the last position is made too
      {0x3FFFF, 18, 0x3FFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(ALTrimSpeakerMask(c.mask, c.channels), c.expected) << c.channels;
}

TEST(ALAudioBuffer, ConstructorHeaders) {
  struct Case {
    const char* name;
    Buf buffer;
    std::uint32_t rate, valid, container, channels, blockAlign, mask, frames;
  };
  const std::uint8_t data[12] = {};
  TALWaveFormatExtensible wf{};
  // This record has 20 valid bits and three channels with a four-speaker mask. CreateWaveFormat is
  // expected to return a 24-bit container, a block align of 3 * 3 = 9, and the mask cut to three
  // speakers.
  ALFillWaveFormat(wf, 32000, 20, 3, TALSpeakers{spFrontLeft, spFrontRight, spBackLeft, spBackRight}.Mask);
  // Block align is channels times container bytes, for example 3 * 24 / 8 = 9. An empty mask
  // becomes the lowest bits for the channel count (3 channels: 0x7), a longer speaker list is cut
  // to its first speakers, and a list that fits is kept.
  const Case cases[] = {
      {"Create", TALAudioBuffer::Create(), 11025, 8, 8, 1, 1, 0x1, 0},
      {"CreateSize", TALAudioBuffer::CreateSize(44100, 12, 2, 10), 44100, 12, 16, 2, 4, 0x3, 10},
      {"CreateSizeEx empty mask", TALAudioBuffer::CreateSizeEx(8000, 24, 3, 1, {}), 8000, 24, 24, 3, 9, 0x7, 1},
      {"CreateSizeEx trimmed", TALAudioBuffer::CreateSizeEx(48000, 16, 2, 2, {spFrontLeft, spFrontCenter, spBackLeft}),
       48000, 16, 16, 2, 4, 0x5, 2},
      {"CreateData", TALAudioBuffer::CreateData(data, 22050, 32, 1, 3), 22050, 32, 32, 1, 4, 0x1, 3},
      {"CreateDataEx keeps mask", TALAudioBuffer::CreateDataEx(data, 22050, 8, 2, 6, {spFrontCenter, spSubwoofer}),
       22050, 8, 8, 2, 2, 0xC, 6},
      {"CreateWaveFormat", TALAudioBuffer::CreateWaveFormat(&wf, 4), 32000, 20, 24, 3, 9, 0x13, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& b = *c.buffer;
    EXPECT_EQ(b.GetSamplesPerSecond(), c.rate);
    EXPECT_EQ(b.GetBitsPerSample(), c.valid);
    EXPECT_EQ(b.GetSampleBitWidth(), c.container);
    EXPECT_EQ(b.GetChannels(), c.channels);
    EXPECT_EQ(b.GetDataStep(), c.blockAlign);
    EXPECT_EQ(b.GetChannelMask().Mask, c.mask);
    EXPECT_EQ(b.GetSize(), c.frames);
    EXPECT_EQ(b.GetByteSize(), c.frames * c.blockAlign);
    // The view's byte size counts the 40-byte header in front of the samples, so the samples start
    // at offset 40.
    EXPECT_EQ(b.GetViewByteSize(), 40 + c.frames * c.blockAlign);
    EXPECT_EQ(b.GetDataOffset(), 40u);
    const TALWaveFormatExtensible f = b.GetWaveFormat();
    EXPECT_EQ(f.Format.wFormatTag, 0xFFFE);
    EXPECT_EQ(f.Format.cbSize, 22);
    EXPECT_EQ(f.Format.nAvgBytesPerSec, c.rate * c.blockAlign);
    EXPECT_EQ(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.GetBuffer()->GetData()) % 32, 0u);
    EXPECT_FALSE(b.GetTimeStamp().GetAvailable());
  }
}

TEST(ALAudioBuffer, RecordBytesAreTheExtensibleLayout) {
  auto b = TALAudioBuffer::CreateSize(44100, 16, 2, 0);
  const std::uint8_t expected[40] = {0xFE, 0xFF, 2,    0, 0x44, 0xAC, 0, 0,    0x10, 0xB1, 2,    0,   4, 0,
                                     16,   0,    22,   0, 16,   0,    3, 0,    0,    0,    1,    0,   0, 0,
                                     0,    0,    0x10, 0, 0x80, 0,    0, 0xAA, 0,    0x38, 0x9B, 0x71};
  // Compares the header bytes at the start of the block with the record expected for 44100 Hz,
  // 16-bit stereo.
  EXPECT_EQ(0, std::memcmp(b->GetBuffer()->GetData(), expected, 40));
}

TEST(ALAudioBuffer, ProgrammingErrorsAreAssertions) {
  // A null data pointer or record, a negative frame count and a width above 32 bits are each
  // rejected with EAssertionFailed.
  EXPECT_THROW(TALAudioBuffer::CreateData(nullptr, 44100, 16, 2, 1), EAssertionFailed);
  EXPECT_THROW(TALAudioBuffer::CreateWaveFormat(nullptr, 1), EAssertionFailed);
  EXPECT_THROW(TALAudioBuffer::CreateCopy(nullptr), EAssertionFailed);
  EXPECT_THROW(TALAudioBuffer::CreateSize(44100, 16, 2, -1), EAssertionFailed);
  EXPECT_THROW(TALAudioBuffer::CreateSize(44100, 40, 2, 1), EAssertionFailed);
  // The assertion text names the unit that raised it.
  try {
    TALAudioBuffer::CreateData(nullptr, 44100, 16, 2, 1);
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Assertion failure (ALSimpleAudioBuffer)");
  }
}

TEST(ALAudioBuffer, ViewsShareBlockHeaderAndTimeStamp) {
  const std::int16_t data[4] = {1, 2, 3, 4};
  auto a = TALAudioBuffer::CreateData(data, 44100, 16, 2, 2);
  auto b = std::dynamic_pointer_cast<TALAudioBuffer>(a->MakeCopy());
  auto c = TALAudioBuffer::CreateCopy(a);
  auto d = TALAudioBuffer::CreateUniversal(std::static_pointer_cast<const ISLData>(a));
  // Each of the three ways to make a view from a (MakeCopy, CreateCopy and CreateUniversal) lands
  // on a's block, with its size and channel count.
  for (const Buf& v : {b, c, d}) {
    EXPECT_EQ(v->GetBuffer(), a->GetBuffer());
    EXPECT_EQ(v->GetSize(), 2u);
    EXPECT_EQ(v->GetChannels(), 2u);
  }
  a->GetTimeStamp().SetAvailable(true);
  a->GetTimeStamp().SetBegin(5);
  EXPECT_EQ(d->GetTimeStamp().GetBegin(), 5);
  // The header lives in the shared block, so a rate changed through a's format record is seen by
  // b, just as the stamp set on a is seen by d.
  a->GetConstFormat()->Format.nSamplesPerSec = 48000;
  EXPECT_EQ(b->GetSamplesPerSecond(), 48000u);
}

TEST(ALAudioBuffer, CopyOnWriteWithTwoViews) {
  const std::int16_t data[4] = {1, 2, 3, 4};
  auto a = TALAudioBuffer::CreateData(data, 44100, 16, 2, 2);
  a->GetTimeStamp().SetAvailable(true);
  a->GetTimeStamp().SetBegin(10);
  a->GetTimeStamp().SetEnd(20);

  auto b = TALAudioBuffer::CreateEx(*a);
  // b shares a's block, so Modify first copies the block with its data; a keeps its 1, and b's
  // other samples come along.
  reinterpret_cast<std::int16_t*>(b->Modify())[0] = 100;  // full copy, then change
  EXPECT_NE(a->GetBuffer(), b->GetBuffer());
  EXPECT_EQ(a->GetItem(0, 0), 1);
  EXPECT_EQ(b->GetItem(0, 0), 100);
  EXPECT_EQ(b->GetItem(1, 1), 4);

  auto c = TALAudioBuffer::CreateEx(*a);
  // Write also moves c to a block of its own, but carries over only the header and the stamp; the
  // samples are not copied, as the test below shows.
  c->Write();  // new block: same header and stamp
  EXPECT_NE(c->GetBuffer(), a->GetBuffer());
  EXPECT_EQ(0, std::memcmp(c->GetConstFormat(), a->GetConstFormat(), 40));
  EXPECT_TRUE(c->GetTimeStamp().GetAvailable());
  EXPECT_EQ(c->GetTimeStamp().GetBegin(), 10);
  EXPECT_EQ(c->GetTimeStamp().GetEnd(), 20);
  EXPECT_EQ(c->GetSize(), 2u);

  // A single owner changes in place.
  const auto* block = a->GetBuffer().get();
  // After b and c have moved away, a is the block's only user again, so SetItem writes in place.
  a->SetItem(1, 0, -5);
  EXPECT_EQ(a->GetBuffer().get(), block);

  auto e = TALAudioBuffer::CreateEx(*a);
  // SetItem on a shared view moves it away as Modify does, so e's copy keeps a's -5.
  e->SetItem(0, 1, 7);  // separates with the data kept
  EXPECT_NE(e->GetBuffer(), a->GetBuffer());
  EXPECT_EQ(a->GetItem(0, 1), 2);
  EXPECT_EQ(e->GetItem(1, 0), -5);
}

// What a filter reads of the data it receives: the object itself as audio, exactly as a
// dynamic_cast finds it, sharing its owner; null for what is no audio buffer.
TEST(ALAudioBuffer, AsAudioBufferIsTheObjectItselfOrNull) {
  const std::int16_t data[4] = {1, 2, 3, 4};
  // Two audio buffers, two buffers of other kinds and a null pointer; only the first two may come
  // back as audio.
  const std::vector<std::shared_ptr<ISLData>> objects = {
      TALAudioBuffer::CreateData(data, 44100, 16, 2, 2), TALAudioBuffer::Create(),
      std::make_shared<TMLMediaBuffer>(48), std::make_shared<TSLGenericBuffer>(48), nullptr};
  for (const auto& object : objects) {
    const auto audio = TALAudioBuffer::AsAudioBuffer(object);
    EXPECT_EQ(audio, std::dynamic_pointer_cast<IALAudioBuffer>(object));
    if (audio) {
      // Equal use counts show that the result shares the object's ownership, and the void* casts
      // show that it points at the same complete object.
      EXPECT_EQ(audio.use_count(), object.use_count());
      EXPECT_EQ(dynamic_cast<const void*>(audio.get()), dynamic_cast<const void*>(object.get()));
    }
  }
  const auto first = TALAudioBuffer::AsAudioBuffer(objects[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetItem(1, 1), 4);
  EXPECT_EQ(TALAudioBuffer::AsAudioBuffer(objects[2]), nullptr);

  // A view of an audio block in a plain media view is seen as audio by a new view.
  TMLMediaBuffer plain(0);
  // plain becomes a non-audio view on the audio block; CreateUniversal still recognises the block
  // as audio and reads frame 1, channel 0 from it (the value 3).
  plain.Assign(*std::dynamic_pointer_cast<TALAudioBuffer>(objects[0]));
  EXPECT_EQ(TALAudioBuffer::CreateUniversal(std::make_shared<TMLMediaBuffer>(plain))->GetItem(1, 0), 3);
}

// A writer of a shared block starts from its header and silence, never from another's bytes.
TEST(ALAudioBuffer, AWriterOfASharedBlockStartsFromTheHeaderAndSilence) {
  std::vector<std::int16_t> data(2 * 1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int16_t>(i + 1);
  auto a = TALAudioBuffer::CreateData(data.data(), 44100, 16, 2, 1000);
  auto b = TALAudioBuffer::CreateEx(*a);
  // b shares a's 1000-frame block. Write gives b a fresh block with a's header and all-zero
  // samples, and a's data stays unchanged.
  const std::uint8_t* samples = b->Write();
  EXPECT_EQ(0, std::memcmp(b->GetConstFormat(), a->GetConstFormat(), 40));
  EXPECT_TRUE(std::all_of(samples, samples + b->GetByteSize(), [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(a->GetItem(999, 1), 2000);
}

TEST(ALAudioBuffer, TwoThreadsModifyingViewsOfOneBlock) {
  std::vector<std::int16_t> data(2 * 2048);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int16_t>(i);
  for (int round = 0; round < 10; ++round) {
    auto a = TALAudioBuffer::CreateData(data.data(), 44100, 16, 2, 2048);
    auto b = TALAudioBuffer::CreateEx(*a);
    // Each thread calls Modify on its own view of one shared block and must see the original data,
    // so the two threads must not both write into one block.
    auto work = [&data](TALAudioBuffer& v, std::int16_t mark) {
      auto* p = reinterpret_cast<std::int16_t*>(v.Modify());
      EXPECT_EQ(0, std::memcmp(p, data.data(), data.size() * 2));
      for (std::size_t i = 0; i < data.size(); ++i) p[i] = mark;
    };
    std::thread t1(work, std::ref(*a), std::int16_t{1});
    std::thread t2(work, std::ref(*b), std::int16_t{2});
    t1.join();
    t2.join();
    // Afterwards each view holds only its own mark, so neither thread wrote into the other's
    // block.
    EXPECT_TRUE(a->IsEqualToValue(1));
    EXPECT_TRUE(b->IsEqualToValue(2));
  }
}

TEST(ALAudioBuffer, Resize) {
  const std::int16_t data[4] = {1, 2, 3, 4};
  // Each case resizes a fresh two-frame view. Size 0 leaves it at two frames, and shrinking keeps
  // the block even when shared. Growing, alone or shared, moves to a new block and clears the time
  // stamp, and preserve decides whether the old frames come along.
  struct Case {
    const char* name;
    bool shared;
    std::uint32_t size;
    bool preserve;
    bool newBlock;
  } cases[] = {
      {"zero does nothing", false, 0, true, false},      {"shrink alone", false, 1, false, false},
      {"shrink shared", true, 1, false, false},          {"grow alone", false, 5, true, true},
      {"grow shared keeping data", true, 3, true, true}, {"grow shared without data", true, 3, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = TALAudioBuffer::CreateData(data, 44100, 16, 2, 2);
    a->GetTimeStamp().SetAvailable(true);
    // In the shared cases this second view makes the block shared, and it must keep its two frames
    // whatever a does.
    auto other = c.shared ? TALAudioBuffer::CreateEx(*a) : nullptr;
    const auto* block = a->GetBuffer().get();
    a->Resize(c.size, c.preserve);
    EXPECT_EQ(a->GetSize(), c.size == 0 ? 2u : c.size);
    EXPECT_EQ(a->GetBuffer().get() != block, c.newBlock);
    EXPECT_EQ(a->GetChannels(), 2u);
    EXPECT_EQ(a->GetSamplesPerSecond(), 44100u);
    if (c.newBlock) {
      EXPECT_FALSE(a->GetTimeStamp().GetAvailable());
    }
    // Data is checked only where it was kept or never moved; a new block without preserve has no
    // set contents to check.
    if (c.preserve || !c.newBlock) {
      EXPECT_EQ(a->GetItem(0, 1), 2);
    }
    if (c.preserve && c.size >= 2) {
      EXPECT_EQ(a->GetItem(1, 1), 4);
    }
    if (other) {
      EXPECT_EQ(other->GetSize(), 2u);
    }
  }
  // Growing back inside a block this view alone owns keeps the block and its bytes.
  auto a = TALAudioBuffer::CreateData(data, 44100, 16, 2, 2);
  const auto* block = a->GetBuffer().get();
  // The block still has room for two frames after the shrink, so growing back to 2 reuses it along
  // with the old bytes.
  a->Resize(1, false);
  a->Resize(2, false);
  EXPECT_EQ(a->GetBuffer().get(), block);
  EXPECT_EQ(a->GetItem(1, 1), 4);
}

TEST(ALAudioBuffer, ItemsPerWidth) {
  const std::uint8_t bytes8[2] = {127, 255};
  const std::uint8_t bytes24[6] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80};
  const std::int32_t v32[2] = {INT32_MIN, 5};
  // 8-bit items come back as raw unsigned codes, so 255 stays 255.
  EXPECT_EQ(TALAudioBuffer::CreateData(bytes8, 8000, 8, 1, 2)->GetItem(0, 0), 127);
  EXPECT_EQ(TALAudioBuffer::CreateData(bytes8, 8000, 8, 1, 2)->GetItem(1, 0), 255);
  // 24-bit items are little-endian and sign-extended: FF FF FF reads as -1 and 00 00 80 reads as
  // -8388608.
  EXPECT_EQ(TALAudioBuffer::CreateData(bytes24, 8000, 24, 1, 2)->GetItem(0, 0), -1);
  EXPECT_EQ(TALAudioBuffer::CreateData(bytes24, 8000, 24, 1, 2)->GetItem(1, 0), -8388608);
  EXPECT_EQ(TALAudioBuffer::CreateData(v32, 8000, 32, 2, 1)->GetItem(0, 0), INT32_MIN);

  struct Case {
    int bits;
    std::int32_t value, readBack;
  } cases[] = {{8, 0x1234, 0x34},
               {16, 0x12348765, -30875},
               {24, -1, -1},
               {24, 0x00800000, -8388608},
               {32, -123456789, -123456789}};
  // SetItem keeps only the low bits that the width holds. 0x1234 in 8 bits reads back as 0x34, and
  // 0x12348765 in 16 bits reads back as 0x8765 taken as signed, which is -30875.
  for (const auto& c : cases) {
    auto b = TALAudioBuffer::CreateSize(8000, c.bits, 2, 3);
    b->SetItem(2, 1, c.value);
    EXPECT_EQ(b->GetItem(2, 1), c.readBack) << c.bits;
    EXPECT_EQ(b->GetItem(2, 0), 0) << c.bits;  // the neighbour is untouched
  }
}

TEST(ALAudioBuffer, RangeErrorsTestTheChannelFirst) {
  auto empty = TALAudioBuffer::CreateSize(44100, 16, 2, 0);
  try {
    // Channel 2 of a stereo view is out of range, and it is reported ahead of the index 0, which
    // is also invalid in an empty view.
    empty->GetItem(0, 2);
    FAIL();
  } catch (const ERangeError& e) {
    EXPECT_STREQ(e.what(), "Channel out of range = 2");
  }
  try {
    // With a valid channel the index is checked next, and zero frames make index 0 out of range.
    empty->SetItem(0, 1, 1);
    FAIL();
  } catch (const ERangeError& e) {
    EXPECT_STREQ(e.what(), "Index out of range = 0");
  }
  // An empty view matches any value, because no sample disagrees.
  EXPECT_TRUE(empty->IsEqualToValue(42));
  EXPECT_TRUE(empty->IsEqualChannelValue(1, 42));
}

TEST(ALAudioBuffer, EqualityWithAValue) {
  const std::uint8_t codes[4] = {127, 127, 127, 3};
  // After interleaving, channel 0 holds 127, 127 and channel 1 holds 127, 3.
  auto b = TALAudioBuffer::CreateData(codes, 8000, 8, 2, 2);
  EXPECT_FALSE(b->IsEqualToValue(127));
  EXPECT_TRUE(b->IsEqualChannelValue(0, 127));
  EXPECT_FALSE(b->IsEqualChannelValue(1, 127));
  EXPECT_FALSE(b->IsEqualToValue(0));  // codes, not centred values
}

TEST(ALWaveFormat, Predicates) {
  auto fmt = [](std::uint32_t rate, std::uint32_t bits, std::uint32_t ch, std::uint32_t mask) {
    TALWaveFormatExtensible f;
    ALFillWaveFormat(f, rate, bits, ch, mask);
    return f;
  };
  struct Case {
    TALWaveFormatExtensible f;
    bool standard;
  } cases[] = {
      {fmt(22050, 8, 1, 0x3), true},   {fmt(44100, 16, 2, 0x3), true},  {fmt(8000, 12, 1, 0x1), true},
      {fmt(48000, 16, 2, 0x3), false}, {fmt(44100, 24, 2, 0x3), false}, {fmt(44100, 16, 3, 0x7), false},
      {fmt(44100, 16, 2, 0x5), false}, {fmt(11025, 8, 1, 0x4), false},
  };
  // In these cases, 22050, 44100 and 8000 Hz with 8, 16 or 12 valid bits, mono or stereo with its
  // usual mask, count as standard. 48000 Hz, 24 bits, three channels, stereo mask 0x5 and mono
  // mask 0x4 do not.
  for (const auto& c : cases) EXPECT_EQ(ALIsStandardFormat(&c.f), c.standard) << c.f.Format.nSamplesPerSec;
  EXPECT_FALSE(ALIsStandardFormat(nullptr));

  const auto a = fmt(44100, 16, 2, 0x3);
  auto b = fmt(44100, 12, 2, 0x3);  // valid bits differ, layout equal
  // ALIsEqualAudioFormat ignores the valid bit count when the layout matches but compares the
  // channel mask. The Std variant compares only the base record, so the mask is ignored there
  // while the rate still counts.
  EXPECT_TRUE(ALIsEqualAudioFormat(a, b));
  b.dwChannelMask = 0x5;
  EXPECT_FALSE(ALIsEqualAudioFormat(a, b));
  EXPECT_TRUE(ALIsEqualAudioFormatStd(a.Format, b.Format));
  b.Format.nSamplesPerSec = 48000;
  EXPECT_FALSE(ALIsEqualAudioFormatStd(a.Format, b.Format));
}
