#include "platform/pack/MLMediaBuffer.h"

#include <algorithm>
#include <cstring>

// ---- TMLSmartMediaBuffer

void TMLSmartMediaBuffer::SetTimeData(const TMLSmartMediaBuffer& Other) noexcept {
  FTimeStampBegin.store(Other.FTimeStampBegin.load());
  FTimeStampEnd.store(Other.FTimeStampEnd.load());
  FTimeStampAvailable.store(Other.FTimeStampAvailable.load());
}

void TMLSmartMediaBuffer::CloneInto(TMLSmartMediaBuffer& ATarget, bool Preserve) const noexcept {
  const std::uint32_t bytes = std::min({ClonePreservedBytes(Preserve), GetSize(), ATarget.GetSize()});
  if (bytes != 0) std::memcpy(ATarget.GetRawData(), GetData(), bytes);
  ATarget.SetTimeData(*this);
}

std::shared_ptr<TSLSmartBuffer> TMLSmartMediaBuffer::Clone(bool Preserve) const {
  auto block = std::make_shared<TMLSmartMediaBuffer>(GetSize());
  CloneInto(*block, Preserve);
  return block;
}

// ---- TMLMediaBuffer

TMLMediaBuffer::TMLMediaBuffer(std::uint32_t AByteSize)
    : TSLGenericBuffer(std::make_shared<TMLSmartMediaBuffer>(AByteSize), AByteSize) {}

TMLMediaBuffer::TMLMediaBuffer(const void* AData, std::uint32_t AByteSize)
    : TSLGenericBuffer(std::make_shared<TMLSmartMediaBuffer>(AData, AByteSize), AByteSize) {}

std::shared_ptr<ISLData> TMLMediaBuffer::MakeIntfCopy() const { return std::make_shared<TMLMediaBuffer>(*this); }

TMLSmartMediaBuffer* TMLMediaBuffer::MediaBlock() const noexcept {
  return dynamic_cast<TMLSmartMediaBuffer*>(FDataContainer.get());
}

bool TMLMediaBuffer::TTimeStamp::GetAvailable() const noexcept {
  const auto* block = FOwner.MediaBlock();
  return block != nullptr && block->FTimeStampAvailable.load();
}

void TMLMediaBuffer::TTimeStamp::SetAvailable(bool AValue) noexcept {
  if (auto* block = FOwner.MediaBlock()) block->FTimeStampAvailable.store(AValue);
}

std::int64_t TMLMediaBuffer::TTimeStamp::GetBegin() const noexcept {
  const auto* block = FOwner.MediaBlock();
  return block != nullptr ? block->FTimeStampBegin.load() : 0;
}

void TMLMediaBuffer::TTimeStamp::SetBegin(std::int64_t AValue) noexcept {
  if (auto* block = FOwner.MediaBlock()) block->FTimeStampBegin.store(AValue);
}

std::int64_t TMLMediaBuffer::TTimeStamp::GetEnd() const noexcept {
  const auto* block = FOwner.MediaBlock();
  return block != nullptr ? block->FTimeStampEnd.load() : 0;
}

void TMLMediaBuffer::TTimeStamp::SetEnd(std::int64_t AValue) noexcept {
  if (auto* block = FOwner.MediaBlock()) block->FTimeStampEnd.store(AValue);
}
