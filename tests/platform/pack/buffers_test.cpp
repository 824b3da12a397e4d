#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/pack/MLMediaBuffer.h"
#include "platform/pack/SLBuffers.h"

namespace {

std::vector<std::uint8_t> Bytes(const ISLDataBuffer& b) { return {b.ByteRead(), b.ByteRead() + b.GetByteSize()}; }

}  // namespace

TEST(SLSmartBuffer, StorageIsAlignedAndOwnersAreCounted) {
  for (std::uint32_t size : {0u, 1u, 40u, 4133u}) {
    TSLSmartBuffer block(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.GetData()) % 32, 0u) << size;
    EXPECT_EQ(block.GetSize(), size);
  }
  TSLGenericBuffer a(16);
  EXPECT_TRUE(a.GetDataContainer()->SingleOwner());
  {
    TSLGenericBuffer b(a);
    EXPECT_EQ(a.GetDataContainer(), b.GetDataContainer());
    EXPECT_EQ(a.GetDataContainer()->GetOwnerCount(), 2u);
    EXPECT_FALSE(a.GetDataContainer()->SingleOwner());
  }
  EXPECT_TRUE(a.GetDataContainer()->SingleOwner());
}

TEST(SLSmartBuffer, CopyFromCopiesTheCommonPrefix) {
  const std::uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  TSLSmartBuffer big(src, 6), small(3);
  small.CopyFrom(big);
  EXPECT_EQ(0, std::memcmp(small.GetData(), src, 3));
  TSLSmartBuffer wide(8);
  wide.CopyFrom(small);
  EXPECT_EQ(0, std::memcmp(wide.GetData(), src, 3));
  EXPECT_EQ(wide.GetData()[3], 0);
}

TEST(SLGenericBuffer, WritersSeparateAndOtherViewsKeepTheirBytes) {
  const std::uint8_t src[4] = {9, 8, 7, 6};
  TSLGenericBuffer a(src, 4);
  TSLGenericBuffer b(a);

  std::uint8_t* m = b.ByteModify();  // full copy
  EXPECT_NE(a.GetDataContainer(), b.GetDataContainer());
  EXPECT_EQ(Bytes(b), Bytes(a));
  m[0] = 1;
  EXPECT_EQ(a.ByteRead()[0], 9);
  EXPECT_TRUE(a.GetDataContainer()->SingleOwner());

  // The only owner writes in place.
  const auto* before = a.GetDataContainer().get();
  a.ByteModify()[1] = 2;
  EXPECT_EQ(a.GetDataContainer().get(), before);

  TSLGenericBuffer c(a);
  c.ByteWrite();  // new storage, same length
  EXPECT_NE(c.GetDataContainer(), a.GetDataContainer());
  EXPECT_EQ(c.GetByteSize(), 4u);
}

TEST(SLGenericBuffer, AssignIsEqualCopyToAndCustoms) {
  const std::uint8_t src[5] = {1, 2, 3, 4, 5};
  TSLGenericBuffer a(src, 5), b(5);
  EXPECT_FALSE(a.IsEqual(b));
  a.CopyTo(1, b, 0, 3);
  EXPECT_EQ(Bytes(b), (std::vector<std::uint8_t>{2, 3, 4, 0, 0}));

  struct TTag : ISLDataCustom {};
  a.AddCustom(std::make_shared<TTag>());
  auto copy = std::dynamic_pointer_cast<TSLGenericBuffer>(a.MakeIntfCopy());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetDataContainer(), a.GetDataContainer());
  EXPECT_EQ(copy->GetCustomCount(), 1u);
  EXPECT_EQ(copy->GetCustom(0), a.GetCustom(0));
  EXPECT_THROW(a.GetCustom(1), std::out_of_range);

  b.Assign(a);
  EXPECT_EQ(b.GetDataContainer(), a.GetDataContainer());
  EXPECT_TRUE(b.IsEqual(a));
  EXPECT_EQ(a.GetDataContainer()->GetOwnerCount(), 3u);
}

TEST(SLItemBuffer, IntegerAndRealItems) {
  TSLIntegerBuffer ints(3);
  ints.Write()[2] = -7;
  EXPECT_EQ(ints.GetSize(), 3u);
  EXPECT_EQ(ints.GetItem(2), -7);
  TSLRealBuffer reals(2);
  reals.Write()[1] = 0.25;
  EXPECT_EQ(reals.GetSize(), 2u);
  EXPECT_EQ(reals.GetByteSize(), 16u);
  EXPECT_DOUBLE_EQ(reals.GetItem(1), 0.25);
}

TEST(MLMediaBuffer, TimeStampBelongsToTheBlockAndFollowsSeparation) {
  TMLMediaBuffer a(8);
  EXPECT_FALSE(a.GetTimeStamp().GetAvailable());
  TMLMediaBuffer b(a);
  a.GetTimeStamp().SetAvailable(true);
  a.GetTimeStamp().SetBegin(100);
  a.GetTimeStamp().SetEnd(200);
  EXPECT_TRUE(b.GetTimeStamp().GetAvailable());
  EXPECT_EQ(b.GetTimeStamp().GetBegin(), 100);

  b.ByteWrite();  // the separated block starts with a copy of the stamp
  EXPECT_NE(a.GetDataContainer(), b.GetDataContainer());
  EXPECT_TRUE(b.GetTimeStamp().GetAvailable());
  EXPECT_EQ(b.GetTimeStamp().GetEnd(), 200);
  b.GetTimeStamp().SetEnd(300);
  EXPECT_EQ(a.GetTimeStamp().GetEnd(), 200);
}

// Two threads holding views of one block separate at the same time: each ends with its own
// block, a consistent copy, and the original view is untouched.
TEST(SLGenericBuffer, TwoThreadsSeparatingAtOnce) {
  std::vector<std::uint8_t> src(4096);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7);
  for (int round = 0; round < 20; ++round) {
    auto original = std::make_unique<TMLMediaBuffer>(src.data(), static_cast<std::uint32_t>(src.size()));
    TMLMediaBuffer v1(*original), v2(*original);
    // Odd rounds: the two views are the only owners, so one of them may end up writing in place.
    const bool keepOriginal = round % 2 == 0;
    if (!keepOriginal) original.reset();
    auto work = [&src](TMLMediaBuffer& v, std::uint8_t mark) {
      std::uint8_t* p = v.ByteModify();
      EXPECT_EQ(0, std::memcmp(p, src.data(), src.size()));
      std::memset(p, mark, src.size());
    };
    std::thread t1(work, std::ref(v1), std::uint8_t{1});
    std::thread t2(work, std::ref(v2), std::uint8_t{2});
    t1.join();
    t2.join();
    EXPECT_NE(v1.GetDataContainer(), v2.GetDataContainer());
    if (keepOriginal) {
      EXPECT_EQ(0, std::memcmp(original->ByteRead(), src.data(), src.size()));
    }
    EXPECT_EQ(v1.ByteRead()[4095], 1);
    EXPECT_EQ(v2.ByteRead()[0], 2);
  }
}

// A clone holds the source's preserved prefix and zeros after it, to the end of its last
// 32-byte line, even where the allocator hands back memory a dropped block filled.
TEST(SLSmartBuffer, ClonesCarryTheirPrefixAndZeroTheRest) {
  for (std::uint32_t size : {0u, 1u, 31u, 32u, 33u, 4133u}) {
    for (bool media : {false, true}) {
      for (bool preserve : {false, true}) {
        std::vector<std::uint8_t> src(size);
        for (std::uint32_t i = 0; i < size; ++i) src[i] = static_cast<std::uint8_t>(i * 13 + 1) | 1;
        std::unique_ptr<TSLSmartBuffer> source;
        if (media) {
          source = std::make_unique<TMLSmartMediaBuffer>(src.data(), size);
        } else {
          source = std::make_unique<TSLSmartBuffer>(src.data(), size);
        }
        {
          TSLSmartBuffer stale(size);
          std::memset(stale.GetData(), 0xEE, (std::max(size, 1u) + 31) / 32 * 32);
        }
        const auto clone = source->Clone(preserve);
        ASSERT_EQ(clone->GetSize(), size);
        EXPECT_EQ(media, dynamic_cast<TMLSmartMediaBuffer*>(clone.get()) != nullptr);
        const std::uint32_t kept = preserve ? size : 0;
        const std::uint32_t line = (std::max(size, 1u) + 31) / 32 * 32;
        for (std::uint32_t i = 0; i < line; ++i) {
          ASSERT_EQ(clone->GetData()[i], i < kept ? src[i] : 0) << size << " " << media << " " << preserve << " " << i;
        }
      }
    }
  }
}

// A consumer that writes separates; the other view of the block keeps its bytes and stamp.
TEST(MLMediaBuffer, TheViewThatDidNotWriteKeepsItsBytesAndStamp) {
  std::vector<std::uint8_t> src(2048 * 4 + 40);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 5 + 3);
  TMLMediaBuffer first(src.data(), static_cast<std::uint32_t>(src.size()));
  first.GetTimeStamp().SetAvailable(true);
  first.GetTimeStamp().SetEnd(77);
  TMLMediaBuffer second(first);
  for (bool modify : {true, false}) {
    TMLMediaBuffer writer(first);
    std::uint8_t* p = modify ? writer.ByteModify() : writer.ByteWrite();
    if (modify) {
      EXPECT_EQ(0, std::memcmp(p, src.data(), src.size()));
    }
    std::memset(p, 0x5A, src.size());
    writer.GetTimeStamp().SetEnd(99);
    EXPECT_EQ(Bytes(first), src);
    EXPECT_EQ(Bytes(second), src);
    EXPECT_EQ(second.GetTimeStamp().GetEnd(), 77);
    EXPECT_EQ(first.GetDataContainer()->GetOwnerCount(), 2u);
  }
}

// What a source pin reads of what it sends: the object as a data buffer, exactly as a
// dynamic_cast finds it, and null for data that is no buffer.
TEST(SLData, AsDataBufferIsTheObjectItselfOrNull) {
  struct TPlain : TSLData {
    std::shared_ptr<ISLData> MakeIntfCopy() const override { return std::make_shared<TPlain>(); }
  };
  const std::vector<std::shared_ptr<ISLData>> objects = {
      std::make_shared<TSLGenericBuffer>(8), std::make_shared<TSLIntegerBuffer>(3),
      std::make_shared<TSLRealBuffer>(2), std::make_shared<TMLMediaBuffer>(16), std::make_shared<TPlain>()};
  for (const auto& object : objects) {
    EXPECT_EQ(object->AsDataBuffer(), dynamic_cast<const ISLDataBuffer*>(object.get()));
  }
  EXPECT_EQ(objects.back()->AsDataBuffer(), nullptr);
  EXPECT_EQ(objects[1]->AsDataBuffer()->GetSize(), 3u);
}

// A media view reads and writes the stamp of a media block of any kind, and has none on a
// plain block, where setting it changes nothing.
TEST(MLMediaBuffer, TheStampIsOnMediaBlocksOfEveryKindOnly) {
  struct TDerivedBlock : TMLSmartMediaBuffer {
    using TMLSmartMediaBuffer::TMLSmartMediaBuffer;
  };
  const std::vector<std::shared_ptr<TSLSmartBuffer>> blocks = {
      std::make_shared<TSLSmartBuffer>(8), std::make_shared<TMLSmartMediaBuffer>(8),
      std::make_shared<TDerivedBlock>(8)};
  for (const auto& block : blocks) {
    const bool media = dynamic_cast<TMLSmartMediaBuffer*>(block.get()) != nullptr;
    EXPECT_EQ(block->AsMediaBlock(), dynamic_cast<TMLSmartMediaBuffer*>(block.get()));
    TMLMediaBuffer view(8);
    view.SetDataContainer(block);
    view.GetTimeStamp().SetAvailable(true);
    view.GetTimeStamp().SetBegin(5);
    view.GetTimeStamp().SetEnd(9);
    TMLMediaBuffer other(view);
    EXPECT_EQ(other.GetTimeStamp().GetAvailable(), media);
    EXPECT_EQ(other.GetTimeStamp().GetBegin(), media ? 5 : 0);
    EXPECT_EQ(other.GetTimeStamp().GetEnd(), media ? 9 : 0);
  }
}
