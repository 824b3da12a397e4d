/*
 * Implements the aligned blocks and the copy-on-write views on them. A view joins a block only
 * through SetDataContainer, which raises the new block's owner count, lowers the old one's, takes
 * a fresh sequence stamp and refreshes cached pointers. ByteWrite and ByteModify call Unique
 * first, so a view that shares its block moves to a clone before any byte changes. ByteRead simply
 * returns the cached pointer.
 */
#include "platform/pack/SLBuffers.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Shared by every view; NewSequenceStamp adds one and keeps the new value, so stamps start at 1.
std::atomic<std::uint64_t> GSequenceCounter{0};

}  // namespace

// ---- TSLSmartBuffer

void TSLSmartBuffer::TAlignedFree::operator()(std::uint8_t* p) const noexcept {
  ::operator delete[](p, std::align_val_t{Alignment});
}

TSLSmartBuffer::TSLSmartBuffer(std::uint32_t ASize) : TSLSmartBuffer(ASize, nullptr, 0) {}

TSLSmartBuffer::TSLSmartBuffer(const void* AData, std::uint32_t ASize)
    : TSLSmartBuffer(ASize, AData, AData != nullptr ? ASize : 0) {}

TSLSmartBuffer::TSLSmartBuffer(std::uint32_t ASize, const void* AData, std::uint32_t ACopied) : FSize(ASize) {
  // Rounded up to whole 32-byte lines so that vector loads at the end stay inside.
  const std::size_t bytes = (std::max<std::size_t>(ASize, 1) + Alignment - 1) / Alignment * Alignment;
  // Worked sizes: ASize 0 still allocates one 32-byte line (the max with 1), and ASize 33
  // allocates 64. FSize keeps the requested size, not the rounded one.
  FDataPtr.reset(static_cast<std::uint8_t*>(::operator new[](bytes, std::align_val_t{Alignment})));
  const std::size_t copied = AData != nullptr ? std::min(ACopied, ASize) : 0;
  if (copied != 0) std::memcpy(FDataPtr.get(), AData, copied);
  // Zeroes from the end of the copy through the rounded padding; for example ASize 33 with 10
  // copied bytes zeroes bytes 10 to 63.
  std::memset(FDataPtr.get() + copied, 0, bytes - copied);
}

void TSLSmartBuffer::AddReff() noexcept { FOwners.fetch_add(1, std::memory_order_relaxed); }

void TSLSmartBuffer::RemoveReff() noexcept {
  // Release: whatever this owner read of the block happens before another owner, left
  // alone, writes in place.
  FOwners.fetch_sub(1, std::memory_order_acq_rel);
}

// Acquire pairs with the release in RemoveReff, so a view that finds itself sole owner also sees
// the reads that departed owners made.
bool TSLSmartBuffer::SingleOwner() const noexcept { return FOwners.load(std::memory_order_acquire) == 1; }

std::uint32_t TSLSmartBuffer::GetOwnerCount() const noexcept { return FOwners.load(std::memory_order_acquire); }

std::uint32_t TSLSmartBuffer::ClonePreservedBytes(bool Preserve) const noexcept { return Preserve ? FSize : 0; }

std::shared_ptr<TSLSmartBuffer> TSLSmartBuffer::Clone(bool Preserve) const {
  // The new block starts with an owner count of 0; the view that adopts it through
  // SetDataContainer raises that count.
  return std::make_shared<TSLSmartBuffer>(FSize, GetData(), ClonePreservedBytes(Preserve));
}

void TSLSmartBuffer::CopyFrom(const TSLSmartBuffer& Other) noexcept {
  if (&Other == this) return;
  // Copies only the shorter length, so a larger target keeps its tail and a smaller one is not
  // overrun.
  std::memcpy(GetRawData(), Other.GetData(), std::min(FSize, Other.GetSize()));
}

// ---- TSLData

void TSLData::AddCustom(std::shared_ptr<ISLDataCustom> ACustom) { FCustoms.push_back(std::move(ACustom)); }

std::uint32_t TSLData::GetCustomCount() const noexcept { return static_cast<std::uint32_t>(FCustoms.size()); }

std::shared_ptr<ISLDataCustom> TSLData::GetCustom(std::uint32_t AIndex) const {
  if (AIndex >= FCustoms.size()) throw std::out_of_range("Custom data index out of range");
  return FCustoms[AIndex];
}

// ---- TSLGenericBuffer

TSLGenericBuffer::TSLGenericBuffer(std::shared_ptr<TSLSmartBuffer> ABlock, std::uint32_t AByteSize)
    : FByteSize(AByteSize) {
  SetDataContainer(std::move(ABlock));
}

TSLGenericBuffer::TSLGenericBuffer(std::uint32_t AByteSize)
    : TSLGenericBuffer(std::make_shared<TSLSmartBuffer>(AByteSize), AByteSize) {}

TSLGenericBuffer::TSLGenericBuffer(const void* AData, std::uint32_t AByteSize)
    : TSLGenericBuffer(std::make_shared<TSLSmartBuffer>(AData, AByteSize), AByteSize) {}

// Shares Other's block and its attachment list instead of copying bytes; the first write through
// either view then separates it.
TSLGenericBuffer::TSLGenericBuffer(const TSLGenericBuffer& Other) : TSLData(), FByteSize(Other.FByteSize) {
  CopyCustoms(Other);
  SetDataContainer(Other.FDataContainer);
}

TSLGenericBuffer::~TSLGenericBuffer() {
  // Lowers only the owner count; the block's memory goes when its last shared_ptr holder does.
  if (FOwnsData && FDataContainer) FDataContainer->RemoveReff();
}

void TSLGenericBuffer::NewSequenceStamp() noexcept {
  FSequenceStamp = GSequenceCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TSLGenericBuffer::SetDataContainer(std::shared_ptr<TSLSmartBuffer> ABlock) {
  // Adds before removing, so passing in the block this view already holds never lets its count
  // drop in between.
  if (ABlock) ABlock->AddReff();
  if (FOwnsData && FDataContainer) FDataContainer->RemoveReff();
  FDataContainer = std::move(ABlock);
  FOwnsData = FDataContainer != nullptr;
  NewSequenceStamp();
  IntPopulateCahces();
}

void TSLGenericBuffer::IntPopulateCahces() { FDataPtr = FDataContainer ? FDataContainer->GetData() : nullptr; }

std::shared_ptr<ISLData> TSLGenericBuffer::MakeIntfCopy() const { return std::make_shared<TSLGenericBuffer>(*this); }

void TSLGenericBuffer::Assign(const ISLDataBuffer& Other) {
  // Only views of this class family can be adopted; any other buffer, or the view itself, leaves
  // this view unchanged.
  const auto* other = dynamic_cast<const TSLGenericBuffer*>(Other.GetInstance());
  if (other == nullptr || other == this) return;
  FByteSize = other->FByteSize;
  SetDataContainer(other->FDataContainer);
}

bool TSLGenericBuffer::IsEqual(const ISLDataBuffer& Other) const {
  const std::uint32_t size = GetByteSize();
  if (size != Other.GetByteSize()) return false;
  return size == 0 || std::memcmp(ByteRead(), Other.ByteRead(), size) == 0;
}

void TSLGenericBuffer::Unique(bool PreserveData) {
  // Example: two views on one block give a count of 2, so the writer moves to a clone and the
  // other view's block falls back to a count of 1.
  if (!FDataContainer || (FOwnsData && FDataContainer->SingleOwner())) return;
  SetDataContainer(FDataContainer->Clone(PreserveData));
}

std::uint8_t* TSLGenericBuffer::ByteWrite() {
  Unique(false);
  NewSequenceStamp();
  return FDataPtr;
}

std::uint8_t* TSLGenericBuffer::ByteModify() {
  Unique(true);
  NewSequenceStamp();
  return FDataPtr;
}

void TSLGenericBuffer::GenericCopyTo(std::uint32_t ASourceOffset, ISLDataBuffer& ATargetBuffer,
                                     std::uint32_t ATargetOffset, std::uint32_t ASize) const {
  const std::size_t item = GetItemByteSize();
  // Counted in this buffer's items: ASize 4 on 4-byte items moves 16 bytes, and each offset scales
  // by its own side's item size.
  const std::size_t bytes = std::size_t{ASize} * item;
  if (bytes == 0) return;
  assert(std::size_t{ASourceOffset} * item + bytes <= GetByteSize());
  assert(std::size_t{ATargetOffset} * ATargetBuffer.GetItemByteSize() + bytes <= ATargetBuffer.GetByteSize());
  // Read the source pointer after the target separated: both may be views of one block.
  std::uint8_t* target = ATargetBuffer.ByteModify() + std::size_t{ATargetOffset} * ATargetBuffer.GetItemByteSize();
  // memmove allows overlapping ranges, as when a view copies within itself while it is the sole
  // owner.
  std::memmove(target, ByteRead() + std::size_t{ASourceOffset} * item, bytes);
}

void TSLGenericBuffer::CopyTo(std::uint32_t ASourceOffset, ISLDataBuffer& ATargetBuffer, std::uint32_t ATargetOffset,
                              std::uint32_t ASize) const {
  GenericCopyTo(ASourceOffset, ATargetBuffer, ATargetOffset, ASize);
}
