#include "audio_chain/ALSimpleAudioBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "audio_chain/ALErrors.h"
#include "audio_chain/IPPExtraFunctions.h"

namespace {

constexpr const char* kUnit = "ALSimpleAudioBuffer";

std::string RangeText(const char* AWhat, std::uint32_t AValue) {
  return std::string(AWhat) + " out of range = " + std::to_string(AValue);
}

}  // namespace

// ---- TALSmartAudioBuffer

std::uint32_t TALSmartAudioBuffer::ClonePreservedBytes(bool Preserve) const noexcept {
  return Preserve ? GetSize() : std::min(HeaderSize, GetSize());
}

std::shared_ptr<TALSmartAudioBuffer> TALSmartAudioBuffer::CreateEx(const TALSmartAudioBuffer& Other,
                                                                   bool Preserve) {
  auto block = std::make_shared<TALSmartAudioBuffer>(Other.GetSize());
  Other.CloneInto(*block, Preserve);
  return block;
}

std::shared_ptr<TSLSmartBuffer> TALSmartAudioBuffer::Clone(bool Preserve) const {
  return CreateEx(*this, Preserve);
}

// ---- TALAudioBuffer: construction

TALAudioBuffer::TALAudioBuffer(TKey, std::shared_ptr<TSLSmartBuffer> ABlock, std::uint32_t AByteSize)
    : TMLMediaBuffer(std::move(ABlock), AByteSize) {
  IntPopulateCahces();
}

TALAudioBuffer::TALAudioBuffer(TKey, const TALAudioBuffer& Other) : TMLMediaBuffer(Other) {
  IntPopulateCahces();
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::NewBuffer(std::int32_t ARate, std::int32_t ABitsPerSample,
                                                          std::int32_t AChannels, std::int32_t ASize,
                                                          std::uint32_t AMask) {
  // Values the record cannot hold would make the caches disagree with the block's length.
  ALAssert(ARate >= 0 && ABitsPerSample >= 0 && ABitsPerSample <= 32 && AChannels >= 0 &&
               AChannels <= std::numeric_limits<std::uint16_t>::max() && ASize >= 0,
           kUnit);
  const std::uint64_t step = std::uint64_t(AChannels) * (ALContainerBits(ABitsPerSample) / 8);
  const std::uint64_t bytes = DataOffset + step * std::uint64_t(ASize);
  ALAssert(step <= std::numeric_limits<std::uint16_t>::max() &&
               bytes <= std::numeric_limits<std::uint32_t>::max(),
           kUnit);
  auto block = std::make_shared<TALSmartAudioBuffer>(static_cast<std::uint32_t>(bytes));
  ALFillWaveFormat(*reinterpret_cast<TALWaveFormatExtensible*>(block->GetData()), ARate, ABitsPerSample,
                   AChannels, AMask);
  return std::make_shared<TALAudioBuffer>(TKey{}, std::move(block), static_cast<std::uint32_t>(bytes));
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::Create() {
  return NewBuffer(11025, 8, 1, 0, TALSpeakers{spFrontLeft}.Mask);
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateSize(std::int32_t ARate, std::int32_t ABitsPerSample,
                                                           std::int32_t AChannels, std::int32_t ASize) {
  return NewBuffer(ARate, ABitsPerSample, AChannels, ASize,
                   ALLowestSpeakersMask(static_cast<std::uint32_t>(std::max(AChannels, 0))));
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateSizeEx(std::int32_t ARate, std::int32_t ABitsPerSample,
                                                             std::int32_t AChannels, std::int32_t ASize,
                                                             TALSpeakers ASpeakerMask) {
  if (ASpeakerMask.Empty()) return CreateSize(ARate, ABitsPerSample, AChannels, ASize);
  return NewBuffer(ARate, ABitsPerSample, AChannels, ASize,
                   ALTrimSpeakerMask(ASpeakerMask.Mask, static_cast<std::uint32_t>(std::max(AChannels, 0))));
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateData(const void* AData, std::int32_t ARate,
                                                           std::int32_t ABitsPerSample, std::int32_t AChannels,
                                                           std::int32_t ASize) {
  ALAssert(AData != nullptr, kUnit);
  auto buffer = CreateSize(ARate, ABitsPerSample, AChannels, ASize);
  std::memcpy(buffer->FDataPtr, AData, buffer->GetByteSize());
  return buffer;
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateDataEx(const void* AData, std::int32_t ARate,
                                                             std::int32_t ABitsPerSample, std::int32_t AChannels,
                                                             std::int32_t ASize, TALSpeakers ASpeakerMask) {
  ALAssert(AData != nullptr, kUnit);
  auto buffer = NewBuffer(ARate, ABitsPerSample, AChannels, ASize, ASpeakerMask.Mask);
  std::memcpy(buffer->FDataPtr, AData, buffer->GetByteSize());
  return buffer;
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateWaveFormat(const TALWaveFormatExtensible* AWaveFormat,
                                                                 std::int32_t ASize) {
  ALAssert(AWaveFormat != nullptr, kUnit);
  ALAssert(AWaveFormat->Format.nSamplesPerSec <= std::uint32_t(std::numeric_limits<std::int32_t>::max()), kUnit);
  return CreateSizeEx(static_cast<std::int32_t>(AWaveFormat->Format.nSamplesPerSec),
                      AWaveFormat->wValidBitsPerSample, AWaveFormat->Format.nChannels, ASize,
                      TALSpeakers::FromMask(AWaveFormat->dwChannelMask));
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateEx(const TALAudioBuffer& Other) {
  return std::make_shared<TALAudioBuffer>(TKey{}, Other);
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateCopy(const std::shared_ptr<const IALAudioBuffer>& Other) {
  ALAssert(Other != nullptr, kUnit);
  const auto* other = dynamic_cast<const TALAudioBuffer*>(Other->GetInstance());
  ALAssert(other != nullptr, kUnit);
  return CreateEx(*other);
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateUniversal(const std::shared_ptr<const ISLData>& Other) {
  ALAssert(Other != nullptr, kUnit);
  const auto* other = dynamic_cast<const TSLGenericBuffer*>(Other->GetInstance());
  // The header must be inside the block before any cache is read from it.
  ALAssert(other != nullptr && other->GetDataContainer() != nullptr &&
               other->GetDataContainer()->GetSize() >= DataOffset &&
               other->GetViewByteSize() <= other->GetDataContainer()->GetSize(),
           kUnit);
  auto buffer = std::make_shared<TALAudioBuffer>(TKey{}, other->GetDataContainer(),
                                                 std::max(other->GetViewByteSize(), DataOffset));
  buffer->CopyCustoms(*other);
  return buffer;
}

std::shared_ptr<IALAudioBuffer> TALAudioBuffer::MakeCopy() const { return CreateEx(*this); }

// ---- caches and sizes

void TALAudioBuffer::IntPopulateCahces() {
  if (!FDataContainer || FDataContainer->GetSize() < DataOffset) {
    FWaveFormat = nullptr;
    FDataPtr = nullptr;
    FChannels = FBitsPerSample = FSampleBitWidth = FDataStep = 0;
    FChannelMask = {};
    return;
  }
  FWaveFormat = reinterpret_cast<PALWaveFormatExtensible>(FDataContainer->GetData());
  FChannels = FWaveFormat->Format.nChannels;
  FBitsPerSample = FWaveFormat->wValidBitsPerSample;
  FChannelMask = TALSpeakers::FromMask(FWaveFormat->dwChannelMask);
  FSampleBitWidth = FWaveFormat->Format.wBitsPerSample;
  FDataStep = FWaveFormat->Format.nBlockAlign;
  FDataOffset = DataOffset;
  FDataPtr = FDataContainer->GetData() + FDataOffset;
}

void TALAudioBuffer::SetBuffer(std::shared_ptr<TSLSmartBuffer> ABlock) {
  ALAssert(ABlock != nullptr && ABlock->GetSize() >= DataOffset, kUnit);
  FByteSize = std::clamp(FByteSize, DataOffset, ABlock->GetSize());
  SetDataContainer(std::move(ABlock));
}

std::uint32_t TALAudioBuffer::GetSamplesPerSecond() const noexcept {
  return FWaveFormat != nullptr ? FWaveFormat->Format.nSamplesPerSec : 0;
}

TALWaveFormatExtensible TALAudioBuffer::GetWaveFormat() const noexcept {
  TALWaveFormatExtensible format{};
  if (FWaveFormat != nullptr) std::memcpy(&format, FWaveFormat, sizeof(format));
  return format;
}

std::uint32_t TALAudioBuffer::GetByteSize() const noexcept {
  return FByteSize > FDataOffset ? FByteSize - FDataOffset : 0;
}

std::uint32_t TALAudioBuffer::GetSize() const noexcept {
  const std::uint32_t bytes = GetByteSize();
  return bytes == 0 || FDataStep == 0 ? 0 : bytes / FDataStep;
}

// ---- items

void TALAudioBuffer::CheckItem(std::uint32_t AIndex, std::uint32_t AChannel) const {
  if (AChannel >= FChannels) throw ERangeError(RangeText("Channel", AChannel));
  if (AIndex >= GetSize()) throw ERangeError(RangeText("Index", AIndex));
}

std::int32_t TALAudioBuffer::GetItem(std::uint32_t AIndex, std::uint32_t AChannel) const {
  CheckItem(AIndex, AChannel);
  const std::uint8_t* p = ItemPtr(AIndex, AChannel);
  switch (FSampleBitWidth) {
    case 8:
      return *p;
    case 16: {
      std::int16_t v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
    case 24:
      return Convert24BitTo32Bit(p);
    default: {
      std::int32_t v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
  }
}

void TALAudioBuffer::SetItem(std::uint32_t AIndex, std::uint32_t AChannel, std::int32_t AValue) {
  CheckItem(AIndex, AChannel);
  Unique(true);
  NewSequenceStamp();
  // The low bytes of the value, as many as the container holds.
  std::memcpy(const_cast<std::uint8_t*>(ItemPtr(AIndex, AChannel)), &AValue, FSampleBitWidth / 8);
}

bool TALAudioBuffer::IsEqualToValue(std::int32_t AValue) const {
  const std::uint32_t frames = GetSize();
  for (std::uint32_t i = 0; i < frames; ++i)
    for (std::uint32_t c = 0; c < FChannels; ++c)
      if (GetItem(i, c) != AValue) return false;
  return true;
}

bool TALAudioBuffer::IsEqualChannelValue(std::int32_t AChannel, std::int32_t AValue) const {
  const std::uint32_t frames = GetSize();
  for (std::uint32_t i = 0; i < frames; ++i)
    if (GetItem(i, static_cast<std::uint32_t>(AChannel)) != AValue) return false;
  return true;
}

// ---- size

std::shared_ptr<TSLSmartBuffer> TALAudioBuffer::MakeCopySize(std::uint32_t ASize) const {
  return std::make_shared<TALSmartAudioBuffer>(ASize);
}

void TALAudioBuffer::Resize(std::uint32_t ASize, bool PreserveData) {
  if (ASize == 0 || FWaveFormat == nullptr) return;
  const std::uint64_t wanted = std::uint64_t{ASize} * FDataStep + DataOffset;
  ALAssert(wanted <= std::numeric_limits<std::uint32_t>::max(), kUnit);
  const auto bytes = static_cast<std::uint32_t>(wanted);
  const TALWaveFormatExtensible header = GetWaveFormat();
  if (ASize > GetSize() && (!FDataContainer->SingleOwner() || FDataContainer->GetSize() < bytes)) {
    auto block = MakeCopySize(bytes);
    if (PreserveData) block->CopyFrom(*FDataContainer);
    std::memcpy(block->GetData(), &header, sizeof(header));
    SetDataContainer(std::move(block));
  }
  FByteSize = bytes;
  IntPopulateCahces();
}
