/*
 * Implements the media block and the view's time-stamp accessor. Clone goes through CloneAs, so a
 * copied block keeps its size, its preserved bytes and its stamp. TTimeStamp looks up the block
 * through MediaBlock on each call, so a view that has been moved to a new block reads and writes
 * that block's stamp. When the view holds no block, or a block that is not a media block, the
 * getters return false or 0 and the setters do nothing.
 */
#include "platform/pack/MLMediaBuffer.h"

// ---- TMLSmartMediaBuffer

void TMLSmartMediaBuffer::SetTimeData(const TMLSmartMediaBuffer& Other) noexcept {
  // Each of the three fields is loaded and stored separately, not as one unit.
  FTimeStampBegin.store(Other.FTimeStampBegin.load());
  FTimeStampEnd.store(Other.FTimeStampEnd.load());
  FTimeStampAvailable.store(Other.FTimeStampAvailable.load());
}

// Returns the media type, so the clone still carries a stamp.
std::shared_ptr<TSLSmartBuffer> TMLSmartMediaBuffer::Clone(bool Preserve) const {
  return CloneAs<TMLSmartMediaBuffer>(Preserve);
}

// ---- TMLMediaBuffer

TMLMediaBuffer::TMLMediaBuffer(std::uint32_t AByteSize)
    : TSLGenericBuffer(std::make_shared<TMLSmartMediaBuffer>(AByteSize), AByteSize) {}

TMLMediaBuffer::TMLMediaBuffer(const void* AData, std::uint32_t AByteSize)
    : TSLGenericBuffer(std::make_shared<TMLSmartMediaBuffer>(AData, AByteSize), AByteSize) {}

// Returns a new view built by this class's copy constructor.
std::shared_ptr<ISLData> TMLMediaBuffer::MakeIntfCopy() const { return std::make_shared<TMLMediaBuffer>(*this); }

// Relies on AsMediaBlock, which TMLSmartMediaBuffer overrides to return itself.
TMLSmartMediaBuffer* TMLMediaBuffer::MediaBlock() const noexcept {
  return FDataContainer ? FDataContainer->AsMediaBlock() : nullptr;
}

// A view with no media block reports that no stamp is available.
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
