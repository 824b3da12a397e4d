/*
 * Builds audio views over one block that holds a wave format header followed by interleaved
 * samples. Every factory ends in NewBuffer, which sizes the block, writes the header and wraps it
 * in a view. Every constructor and size change ends in IntPopulateCahces, which copies channel
 * count, widths, frame step and mask from the header into the fields that item access, copies and
 * conversions rely on. Copies between audio buffers pair channels by speaker through
 * ALPairChannels, then move each channel column with the IPP set, copy or scale routines, or with
 * one memmove when the layouts match. ConvertBuffers resamples into a temporary buffer of the
 * input layout, then resizes the output and copies into it through CopyTo.
 */
#include "audio_chain/ALSimpleAudioBuffer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <typeinfo>

#include "audio_chain/ALErrors.h"
#include "audio_chain/IPPExtraFunctions.h"
#include "platform/ipp/ippCopySet.h"
#include "platform/ipp/ippiScale.h"

namespace {

// Unit name given to every ALAssert in this file.
constexpr const char* kUnit = "ALSimpleAudioBuffer";

// Message for ERangeError, for example RangeText("Channel", 5) gives "Channel out of range = 5".
std::string RangeText(const char* AWhat, std::uint32_t AValue) {
  return std::string(AWhat) + " out of range = " + std::to_string(AValue);
}

// A column of ACount items, one per frame.
IppiSize Column(std::uint32_t ACount) {
  // IPP regions take int sizes, so the height is clamped: a count of 3000000000 becomes 2147483647
  // rows.
  return IppiSize{1, static_cast<int>(std::min<std::uint32_t>(ACount, std::numeric_limits<int>::max()))};
}

// Fills one channel column with the zero of its width; other widths stay as they are.
void ClearColumn(std::uint8_t* AColumn, std::uint32_t ABits, int AStep, std::uint32_t ACount) {
  // Each row of the region is one frame: AStep is the frame size in bytes, so the one-wide column
  // touches only this channel's sample in every frame.
  const IppiSize roi = Column(ACount);
  switch (ABits) {
    // 8-bit samples are unsigned codes whose silence is 127, not 0.
    case 8: ippiSet_8u_C1R(127, AColumn, AStep, roi); break;
    case 16: ippiSet_16s_C1R(0, reinterpret_cast<Ipp16s*>(AColumn), AStep, roi); break;
    case 24: ippiSet_24s_C1R(0, AColumn, AStep, roi); break;
    case 32: ippiSet_32s_C1R(0, reinterpret_cast<Ipp32s*>(AColumn), AStep, roi); break;
    default: break;
  }
}

// Copies one channel column between equal widths.
void CopyColumn(const std::uint8_t* ASource, int ASourceStep, std::uint8_t* ATarget, int ATargetStep,
                std::uint32_t ABits, std::uint32_t ACount) {
  // Source and target may step differently, so the same channel column can move between frames of
  // different channel counts.
  const IppiSize roi = Column(ACount);
  switch (ABits) {
    case 8: ippiCopy_8u_C1R(ASource, ASourceStep, ATarget, ATargetStep, roi); break;
    case 16:
      ippiCopy_16s_C1R(reinterpret_cast<const Ipp16s*>(ASource), ASourceStep, reinterpret_cast<Ipp16s*>(ATarget),
                       ATargetStep, roi);
      break;
    case 24: ippiCopy_24s_C1R(ASource, ASourceStep, ATarget, ATargetStep, roi); break;
    case 32:
      ippiCopy_32s_C1R(reinterpret_cast<const Ipp32s*>(ASource), ASourceStep, reinterpret_cast<Ipp32s*>(ATarget),
                       ATargetStep, roi);
      break;
    default: break;
  }
}

// One sample of a container width as an integer (8-bit: the code).
std::int32_t LoadSample(const std::uint8_t* p, std::uint32_t ABits) {
  // memcpy reads the sample without needing the address aligned for its type.
  switch (ABits) {
    // The raw unsigned code 0..255 is returned, not centred on silence.
    case 8: return *p;
    case 16: {
      std::int16_t v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
    case 24: return Convert24BitTo32Bit(p);
    // 32 bits and any unlisted width read four bytes.
    default: {
      std::int32_t v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
  }
}

// Narrower widths keep only the low bits of AValue: 16-bit stores 70000 as 4464, and 8-bit stores
// 300 as 44.
void StoreSample(std::uint8_t* p, std::uint32_t ABits, std::int32_t AValue) {
  switch (ABits) {
    case 8: *p = static_cast<std::uint8_t>(AValue); break;
    case 16: {
      const auto v = static_cast<std::int16_t>(AValue);
      std::memcpy(p, &v, sizeof(v));
      break;
    }
    case 24: Convert32BitTo24Bit(AValue, p); break;
    default: std::memcpy(p, &AValue, sizeof(AValue)); break;
  }
}

}  // namespace

// ---- TALSmartAudioBuffer

std::uint32_t TALSmartAudioBuffer::ClonePreservedBytes(bool Preserve) const noexcept {
  // Without Preserve only the header survives, or the whole block when it is smaller than the
  // header. Example: a 1000-byte block gives min(HeaderSize, 1000) = HeaderSize.
  return Preserve ? GetSize() : std::min(HeaderSize, GetSize());
}

std::shared_ptr<TALSmartAudioBuffer> TALSmartAudioBuffer::CreateEx(const TALSmartAudioBuffer& Other, bool Preserve) {
  return Other.CloneAs<TALSmartAudioBuffer>(Preserve);
}

// Cloning through a base pointer goes through CreateEx, so the clone is requested as an audio
// block.
std::shared_ptr<TSLSmartBuffer> TALSmartAudioBuffer::Clone(bool Preserve) const { return CreateEx(*this, Preserve); }

// ---- TALAudioBuffer: construction

TALAudioBuffer::TALAudioBuffer(TKey, std::shared_ptr<TSLSmartBuffer> ABlock, std::uint32_t AByteSize)
    : TMLMediaBuffer(std::move(ABlock), AByteSize) {
  // The caches are filled at once so the format accessors and GetSize are valid as soon as the
  // view exists.
  IntPopulateCahces();
}

// The caches are read again from the shared block's header, not taken from Other's fields.
TALAudioBuffer::TALAudioBuffer(TKey, const TALAudioBuffer& Other) : TMLMediaBuffer(Other) { IntPopulateCahces(); }

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::NewBuffer(std::int32_t ARate, std::int32_t ABitsPerSample,
                                                          std::int32_t AChannels, std::int32_t ASize,
                                                          std::uint32_t AMask) {
  // Values the record cannot hold would make the caches disagree with the block's length.
  ALAssert(ARate >= 0 && ABitsPerSample >= 0 && ABitsPerSample <= 32 && AChannels >= 0 &&
               AChannels <= std::numeric_limits<std::uint16_t>::max() && ASize >= 0,
           kUnit);
  // Frame step is channels times container bytes. Example: 2 channels with 16-bit containers give
  // a step of 4, so 1000 frames need DataOffset + 4000 bytes.
  const std::uint64_t step = std::uint64_t(AChannels) * (ALContainerBits(ABitsPerSample) / 8);
  const std::uint64_t bytes = DataOffset + step * std::uint64_t(ASize);
  // The step must fit 65535 and the total a 32-bit byte length, both checked in 64 bits so the
  // products cannot wrap first.
  ALAssert(step <= std::numeric_limits<std::uint16_t>::max() && bytes <= std::numeric_limits<std::uint32_t>::max(),
           kUnit);
  auto block = std::make_shared<TALSmartAudioBuffer>(static_cast<std::uint32_t>(bytes));
  // The header is written before the view is built, because the constructor's IntPopulateCahces
  // reads every cache from it.
  ALFillWaveFormat(*reinterpret_cast<TALWaveFormatExtensible*>(block->GetData()), ARate, ABitsPerSample, AChannels,
                   AMask);
  return std::make_shared<TALAudioBuffer>(TKey{}, std::move(block), static_cast<std::uint32_t>(bytes));
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::Create() {
  return NewBuffer(11025, 8, 1, 0, TALSpeakers{spFrontLeft}.Mask);
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateSize(std::int32_t ARate, std::int32_t ABitsPerSample,
                                                           std::int32_t AChannels, std::int32_t ASize) {
  // Clamping to 0 keeps a negative count from wrapping to a huge unsigned value in the mask
  // helper; NewBuffer's assert still rejects it.
  return NewBuffer(ARate, ABitsPerSample, AChannels, ASize,
                   ALLowestSpeakersMask(static_cast<std::uint32_t>(std::max(AChannels, 0))));
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateSizeEx(std::int32_t ARate, std::int32_t ABitsPerSample,
                                                             std::int32_t AChannels, std::int32_t ASize,
                                                             TALSpeakers ASpeakerMask) {
  // An empty mask falls back to the lowest speakers for the channel count.
  if (ASpeakerMask.Empty()) return CreateSize(ARate, ABitsPerSample, AChannels, ASize);
  return NewBuffer(ARate, ABitsPerSample, AChannels, ASize,
                   ALTrimSpeakerMask(ASpeakerMask.Mask, static_cast<std::uint32_t>(std::max(AChannels, 0))));
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateData(const void* AData, std::int32_t ARate,
                                                           std::int32_t ABitsPerSample, std::int32_t AChannels,
                                                           std::int32_t ASize) {
  ALAssert(AData != nullptr, kUnit);
  auto buffer = CreateSize(ARate, ABitsPerSample, AChannels, ASize);
  // Exactly frames times step bytes are read from AData. Example: 1000 stereo 16-bit frames read
  // 4000 bytes.
  std::memcpy(buffer->FDataPtr, AData, buffer->GetByteSize());
  return buffer;
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateDataEx(const void* AData, std::int32_t ARate,
                                                             std::int32_t ABitsPerSample, std::int32_t AChannels,
                                                             std::int32_t ASize, TALSpeakers ASpeakerMask) {
  ALAssert(AData != nullptr, kUnit);
  // Unlike CreateSizeEx, the mask is neither trimmed nor replaced when empty.
  auto buffer = NewBuffer(ARate, ABitsPerSample, AChannels, ASize, ASpeakerMask.Mask);
  std::memcpy(buffer->FDataPtr, AData, buffer->GetByteSize());
  return buffer;
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateWaveFormat(const TALWaveFormatExtensible* AWaveFormat,
                                                                 std::int32_t ASize) {
  ALAssert(AWaveFormat != nullptr, kUnit);
  // The rate must fit int32 because CreateSizeEx takes signed arguments.
  ALAssert(AWaveFormat->Format.nSamplesPerSec <= std::uint32_t(std::numeric_limits<std::int32_t>::max()), kUnit);
  // The buffer is built from the valid bits, and the mask is trimmed to the channel count by
  // CreateSizeEx.
  return CreateSizeEx(static_cast<std::int32_t>(AWaveFormat->Format.nSamplesPerSec), AWaveFormat->wValidBitsPerSample,
                      AWaveFormat->Format.nChannels, ASize, TALSpeakers::FromMask(AWaveFormat->dwChannelMask));
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateEx(const TALAudioBuffer& Other) {
  return std::make_shared<TALAudioBuffer>(TKey{}, Other);
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateCopy(const std::shared_ptr<const IALAudioBuffer>& Other) {
  ALAssert(Other != nullptr, kUnit);
  // Only a TALAudioBuffer behind the interface passes the assert that follows.
  const auto* other = dynamic_cast<const TALAudioBuffer*>(Other->GetInstance());
  ALAssert(other != nullptr, kUnit);
  return CreateEx(*other);
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateUniversal(const std::shared_ptr<const ISLData>& Other) {
  ALAssert(Other != nullptr, kUnit);
  const TSLData* instance = Other->GetInstance();
  // An object of exactly this class needs no search of the class tree to be seen as a view.
  const auto* other = instance != nullptr && typeid(*instance) == typeid(TALAudioBuffer)
                          ? static_cast<const TALAudioBuffer*>(instance)
                          : dynamic_cast<const TSLGenericBuffer*>(instance);
  // The header must be inside the block before any cache is read from it.
  ALAssert(other != nullptr && other->GetDataContainer() != nullptr &&
               other->GetDataContainer()->GetSize() >= DataOffset &&
               other->GetViewByteSize() <= other->GetDataContainer()->GetSize(),
           kUnit);
  // The view covers at least the header, so a source view shorter than DataOffset still yields a
  // readable format with 0 frames.
  auto buffer = std::make_shared<TALAudioBuffer>(TKey{}, other->GetDataContainer(),
                                                 std::max(other->GetViewByteSize(), DataOffset));
  buffer->CopyCustoms(*other);
  return buffer;
}

std::shared_ptr<IALAudioBuffer> TALAudioBuffer::AsAudioBuffer(const std::shared_ptr<ISLData>& AData) noexcept {
  ISLData* const data = AData.get();
  // A null input gives null rather than throwing, as the noexcept signature requires.
  if (data == nullptr) return nullptr;
  if (typeid(*data) == typeid(TALAudioBuffer)) {
    // The complete object is a TALAudioBuffer, reached from its start as dynamic_cast would.
    auto* self = static_cast<TALAudioBuffer*>(dynamic_cast<void*>(data));
    // The aliasing constructor shares AData's ownership while pointing at the interface part of
    // the same object.
    return std::shared_ptr<IALAudioBuffer>(AData, self);
  }
  // Any other class goes through the full dynamic cast and gives null when it is not an audio
  // buffer.
  return std::dynamic_pointer_cast<IALAudioBuffer>(AData);
}

std::shared_ptr<IALAudioBuffer> TALAudioBuffer::MakeCopy() const { return CreateEx(*this); }

// ---- caches and sizes

void TALAudioBuffer::IntPopulateCahces() {
  // With no block, or one smaller than the header, every cache is cleared, so GetSize gives 0
  // through the zero step and Read gives null.
  if (!FDataContainer || FDataContainer->GetSize() < DataOffset) {
    FWaveFormat = nullptr;
    FDataPtr = nullptr;
    FChannels = FBitsPerSample = FSampleBitWidth = FDataStep = 0;
    FChannelMask = {};
    return;
  }
  // The header is used in place, so the pointer has to be refreshed whenever the view moves to
  // another block.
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
  // std::clamp needs low <= high, which the assert guarantees. Example: a length of 5000 on a
  // 3000-byte block becomes 3000.
  FByteSize = std::clamp(FByteSize, DataOffset, ABlock->GetSize());
  SetDataContainer(std::move(ABlock));
}

std::uint32_t TALAudioBuffer::GetSamplesPerSecond() const noexcept {
  // 0 when the view has no header.
  return FWaveFormat != nullptr ? FWaveFormat->Format.nSamplesPerSec : 0;
}

TALWaveFormatExtensible TALAudioBuffer::GetWaveFormat() const noexcept {
  TALWaveFormatExtensible format{};
  // A copy is returned, all zeros when there is no header, so the caller's value does not change
  // with the block.
  if (FWaveFormat != nullptr) std::memcpy(&format, FWaveFormat, sizeof(format));
  return format;
}

std::uint32_t TALAudioBuffer::GetByteSize() const noexcept {
  // FByteSize counts the header as well; for example DataOffset + 4000 gives 4000.
  return FByteSize > FDataOffset ? FByteSize - FDataOffset : 0;
}

std::uint32_t TALAudioBuffer::GetSize() const noexcept {
  const std::uint32_t bytes = GetByteSize();
  // A partial frame is dropped: 4002 bytes with a step of 4 give 1000 frames.
  return bytes == 0 || FDataStep == 0 ? 0 : bytes / FDataStep;
}

// ---- items

void TALAudioBuffer::CheckItem(std::uint32_t AIndex, std::uint32_t AChannel) const {
  // A channel past the frame is reported before the index, whatever the index.
  if (AChannel >= FChannels) throw ERangeError(RangeText("Channel", AChannel));
  if (AIndex >= GetSize()) throw ERangeError(RangeText("Index", AIndex));
}

std::int32_t TALAudioBuffer::GetItem(std::uint32_t AIndex, std::uint32_t AChannel) const {
  CheckItem(AIndex, AChannel);
  // Read at the container width, so 8-bit gives the raw code.
  return LoadSample(ItemPtr(AIndex, AChannel), FSampleBitWidth);
}

void TALAudioBuffer::SetItem(std::uint32_t AIndex, std::uint32_t AChannel, std::int32_t AValue) {
  CheckItem(AIndex, AChannel);
  // The block becomes this view's own before the byte write, and a new stamp marks the change;
  // then as many low bytes of AValue as the container holds are copied, for example three for 24
  // bits, never more than four.
  Unique(true);
  NewSequenceStamp();
  // The low bytes of the value, as many as the container holds.
  std::memcpy(const_cast<std::uint8_t*>(ItemPtr(AIndex, AChannel)), &AValue, std::min(FSampleBitWidth / 8, 4u));
}

bool TALAudioBuffer::IsEqualToValue(std::int32_t AValue) const {
  // Compared through GetItem, so 8-bit silence matches 127, not 0; a buffer with no frames matches
  // any value.
  const std::uint32_t frames = GetSize();
  for (std::uint32_t i = 0; i < frames; ++i)
    for (std::uint32_t c = 0; c < FChannels; ++c)
      if (GetItem(i, c) != AValue) return false;
  return true;
}

bool TALAudioBuffer::IsEqualChannelValue(std::int32_t AChannel, std::int32_t AValue) const {
  // A negative channel wraps to a large unsigned number and GetItem throws, but only when there is
  // at least one frame; with none, any channel gives true.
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
  // A size of 0 is ignored and leaves the length as it is; ConvertBuffers handles that case
  // through IntSetSize.
  if (ASize == 0 || FWaveFormat == nullptr) return;
  // Example: 1000 frames with a step of 4 need 4000 + DataOffset bytes, checked in 64 bits before
  // narrowing.
  const std::uint64_t wanted = std::uint64_t{ASize} * FDataStep + DataOffset;
  ALAssert(wanted <= std::numeric_limits<std::uint32_t>::max(), kUnit);
  const auto bytes = static_cast<std::uint32_t>(wanted);
  // The header is saved first because the block may be replaced below.
  const TALWaveFormatExtensible header = GetWaveFormat();
  // A new block is made only when growing and the block is either shared or too small. Shrinking,
  // or growing inside a block this view alone owns, only moves the length.
  if (ASize > GetSize() && (!FDataContainer->SingleOwner() || FDataContainer->GetSize() < bytes)) {
    auto block = MakeCopySize(bytes);
    if (PreserveData) block->CopyFrom(*FDataContainer);
    // The header is written after any preserved copy, so the new block carries the format even
    // when its data is not kept.
    std::memcpy(block->GetData(), &header, sizeof(header));
    SetDataContainer(std::move(block));
  }
  FByteSize = bytes;
  // The caches are read again, since the block and the data pointer may have changed.
  IntPopulateCahces();
}

void TALAudioBuffer::IntSetSize(std::uint32_t AFrames) {
  if (FWaveFormat == nullptr) return;
  const std::uint64_t bytes = std::uint64_t{AFrames} * FDataStep + DataOffset;
  // The length never passes the block. Example: 0 frames give DataOffset, so GetByteSize reports
  // 0.
  FByteSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, FDataContainer->GetSize()));
  IntPopulateCahces();
}

// A 64-bit parameter keeps a negative int32 channel negative, so it is caught by the first test.
void TALAudioBuffer::CheckChannel(std::int64_t AChannel) const {
  // Unchecked, a channel past the frame would write into the next frame or past the block.
  if (AChannel < 0 || AChannel >= FChannels)
    throw ERangeError(RangeText("Channel", static_cast<std::uint32_t>(AChannel)));
}

// ---- channels

std::uint32_t ALPairChannels(TALSpeakers ASourceMask, std::uint32_t ASourceChannels, TALSpeakers ATargetMask,
                             std::uint32_t ATargetChannels, TALChannelPair (&APairs)[AL_SPEAKER_COUNT]) {
  // read and write count the speakers already seen in each mask, which makes them the channel
  // index of the current speaker in each layout. Example: source speakers A, B, C on 3 channels
  // and target A, C on 2 give pairs (0,0) and (2,1).
  std::uint32_t count = 0, read = 0, write = 0;
  for (unsigned bit = 0; bit < AL_SPEAKER_COUNT; ++bit) {
    const auto sp = static_cast<TALSpeaker>(bit);
    const bool inSource = ASourceMask.Contains(sp), inTarget = ATargetMask.Contains(sp);
    // A speaker whose index reaches a channel count is skipped; at most one pair per speaker bit,
    // so APairs cannot overflow.
    if (inSource && inTarget && read < ASourceChannels && write < ATargetChannels) APairs[count++] = {read, write};
    read += inSource;
    write += inTarget;
  }
  return count;
}

template <typename TBuffer, typename TItem>
static std::shared_ptr<TBuffer> StripChannel(const TALAudioBuffer& ABuffer, std::uint32_t AChannel) {
  const std::uint32_t bits = ABuffer.GetSampleBitWidth();
  // Unknown widths give null before the channel is checked.
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
  if (AChannel >= ABuffer.GetChannels()) throw ERangeError(RangeText("Channel", AChannel));
  const std::uint32_t frames = ABuffer.GetSize();
  auto result = std::make_shared<TBuffer>(frames);
  TItem* out = result->Write();
  const std::uint32_t step = ABuffer.GetDataStep();
  // The walk starts at the channel's byte offset inside the first frame and advances one whole
  // frame each item.
  const std::uint8_t* p = ABuffer.Read() + std::size_t{AChannel} * (bits / 8);
  for (std::uint32_t i = 0; i < frames; ++i, p += step) {
    const std::int32_t v = LoadSample(p, bits);
    // 8-bit codes are centred: 127 gives 0, 255 gives 128, and 0 gives -127.
    out[i] = static_cast<TItem>(bits == 8 ? v - 127 : v);
  }
  return result;
}

std::shared_ptr<TSLIntegerBuffer> TALAudioBuffer::GetChannel(std::uint32_t AChannel) const {
  return StripChannel<TSLIntegerBuffer, std::int32_t>(*this, AChannel);
}

std::shared_ptr<TSLRealBuffer> TALAudioBuffer::GetChannelAsReal(std::uint32_t AChannel) const {
  return StripChannel<TSLRealBuffer, double>(*this, AChannel);
}

// ---- copies

void TALAudioBuffer::CopyTo(std::uint32_t ASourceOffset, ISLDataBuffer& ATargetBuffer, std::uint32_t ATargetOffset,
                            std::uint32_t ASize) const {
  // Only an audio target gets speaker pairing and width conversion.
  if (auto* target = dynamic_cast<TALAudioBuffer*>(ATargetBuffer.GetInstance()))
    CopyToAudio(ASourceOffset, *target, ATargetOffset, ASize);
  else
    GenericCopyTo(ASourceOffset, ATargetBuffer, ATargetOffset, ASize);
}

void TALAudioBuffer::CopyToAudio(std::uint32_t ASourceOffset, TALAudioBuffer& ATargetBuffer,
                                 std::uint32_t ATargetOffset, std::uint32_t ASize) const {
  // The asserts check ranges only in debug builds; callers must keep offsets plus size inside both
  // buffers.
  if (ASize == 0) return;
  assert(std::uint64_t{ASourceOffset} + ASize <= GetSize());
  assert(std::uint64_t{ATargetOffset} + ASize <= ATargetBuffer.GetSize());
  TALChannelPair pairs[AL_SPEAKER_COUNT];
  const std::uint32_t count =
      ALPairChannels(FChannelMask, FChannels, ATargetBuffer.FChannelMask, ATargetBuffer.FChannels, pairs);

  const std::uint32_t sourceBits = FSampleBitWidth, targetBits = ATargetBuffer.FSampleBitWidth;
  const std::uint32_t sourceStep = FDataStep, targetStep = ATargetBuffer.FDataStep;
  // The target separates first; the source pointer is read afterwards, as both may be one view.
  std::uint8_t* target = ATargetBuffer.Modify() + std::size_t{ATargetOffset} * targetStep;
  const std::uint8_t* source = Read() + std::size_t{ASourceOffset} * sourceStep;

  // Same width, same channel count and every channel paired to itself means the bytes can move
  // unchanged.
  bool identity = sourceBits == targetBits && FChannels == ATargetBuffer.FChannels && count == FChannels;
  // Equal counts alone are not enough: differing masks can pair channel 1 with target channel 2.
  for (std::uint32_t i = 0; identity && i < count; ++i) identity = pairs[i].Source == i && pairs[i].Target == i;
  if (identity) {
    // memmove rather than memcpy because source and target may be the same block with overlapping
    // ranges.
    std::memmove(target, source, std::size_t{ASize} * sourceStep);
    return;
  }

  // Every target channel without a partner is silenced, also those the target's mask does not
  // name at all.
  for (std::uint32_t c = 0; c < ATargetBuffer.FChannels; ++c) {
    // A linear search is enough, since there are at most AL_SPEAKER_COUNT pairs.
    const bool paired = std::any_of(pairs, pairs + count, [c](const TALChannelPair& p) { return p.Target == c; });
    if (!paired)
      ClearColumn(target + std::size_t{c} * (targetBits / 8), targetBits, static_cast<int>(targetStep), ASize);
  }

  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* from = source + std::size_t{pairs[i].Source} * (sourceBits / 8);
    std::uint8_t* to = target + std::size_t{pairs[i].Target} * (targetBits / 8);
    // Equal widths copy the column directly; different widths go through the IPP scaling in
    // ConvertBits.
    if (sourceBits == targetBits)
      CopyColumn(from, static_cast<int>(sourceStep), to, static_cast<int>(targetStep), sourceBits, ASize);
    else
      ConvertBits(from, sourceBits, sourceStep, to, targetBits, targetStep, ASize);
  }
}

void ConvertBits(const void* ASource, std::uint32_t ASourceBits, std::uint32_t ASourceStep, void* ATarget,
                 std::uint32_t ATargetBits, std::uint32_t ATargetStep, std::uint32_t ACount) {
  // Equal widths are left to CopyColumn; nothing is written here.
  if (ACount == 0 || ASourceBits == ATargetBits) return;
  const auto* s8 = static_cast<const Ipp8u*>(ASource);
  const auto* s16 = static_cast<const Ipp16s*>(ASource);
  const auto* s32 = static_cast<const Ipp32s*>(ASource);
  auto* t8 = static_cast<Ipp8u*>(ATarget);
  auto* t16 = static_cast<Ipp16s*>(ATarget);
  auto* t32 = static_cast<Ipp32s*>(ATarget);
  const int ss = static_cast<int>(ASourceStep), ts = static_cast<int>(ATargetStep);
  const IppiSize roi = Column(ACount);
  // The key joins both widths, for example 16 to 8 gives 1608 and 8 to 16 gives 816; an unlisted
  // pair writes nothing.
  switch (ASourceBits * 100 + ATargetBits) {
    case 816: ippiScale_8u16s_C1R(s8, ss, t16, ts, roi); break;
    case 824: ippiScale_8u24s_C1R(s8, ss, t8, ts, roi); break;
    case 832: ippiScale_8u32s_C1R(s8, ss, t32, ts, roi); break;
    case 1608: ippiScale_16s8u_C1R(s16, ss, t8, ts, roi, ippAlgHintFast); break;
    case 1624: ippiScale_16s24s_C1R(s16, ss, t8, ts, roi); break;
    case 1632: ippiScale_16s32s_C1R(s16, ss, t32, ts, roi); break;
    // Packed 24-bit columns are addressed through byte pointers, since there is no 3-byte integer
    // type.
    case 2408: ippiScale_24s8u_C1R(s8, ss, t8, ts, roi); break;
    case 2416: ippiScale_24s16s_C1R(s8, ss, t16, ts, roi); break;
    case 2432: ippiScale_24s32s_C1R(s8, ss, t32, ts, roi); break;
    case 3208: ippiScale_32s8u_C1R(s32, ss, t8, ts, roi, ippAlgHintFast); break;
    case 3216: ippiScale_32s16s_C1R(s32, ss, t16, ts, roi); break;
    case 3224: ippiScale_32s24s_C1R(s32, ss, t8, ts, roi); break;
    default: break;
  }
}

void ConvertBuffers(const IALAudioBuffer& InBuffer, std::uint32_t InBufferRate, IALAudioBuffer& OutBuffer,
                    std::uint32_t OutBufferRate) {
  // work keeps the resampled copy alive until the final CopyTo has read it.
  std::shared_ptr<TALAudioBuffer> work;
  const IALAudioBuffer* from = &InBuffer;
  // A zero rate on either side gives no ratio: the samples pass at their own rate.
  if (InBufferRate != OutBufferRate && InBufferRate != 0 && OutBufferRate != 0) {
    const std::uint32_t bits = InBuffer.GetSampleBitWidth();
    ALAssert(bits == 8 || bits == 16 || bits == 24 || bits == 32, kUnit, "BitWidth is incorrect");
    const std::uint32_t inFrames = InBuffer.GetSize();
    // Frame count scaled by the rate ratio and rounded. Example: 441 frames from 44100 to 48000 Hz
    // give 480.
    const double frames = std::nearbyint(static_cast<double>(inFrames) * OutBufferRate / InBufferRate);
    ALAssert(frames <= std::numeric_limits<std::int32_t>::max(), kUnit);
    const auto outFrames = static_cast<std::uint32_t>(frames);
    work = TALAudioBuffer::CreateSizeEx(static_cast<std::int32_t>(InBuffer.GetSamplesPerSecond()),
                                        static_cast<std::int32_t>(InBuffer.GetBitsPerSample()),
                                        static_cast<std::int32_t>(InBuffer.GetChannels()),
                                        static_cast<std::int32_t>(outFrames), InBuffer.GetChannelMask());
    // Output frame j sits at input position j * in / out; it is interpolated between the two
    // input frames around it (the last input frame is held at the end of the block).
    const std::uint32_t step = InBuffer.GetDataStep(), bytes = bits / 8;
    // Write is enough for work, because every output sample of every channel is stored in the
    // loop.
    const std::uint8_t* in = InBuffer.Read();
    std::uint8_t* out = work->Write();
    // The inFrames guard keeps inFrames - 1 from wrapping below zero.
    for (std::uint32_t c = 0; c < InBuffer.GetChannels() && inFrames != 0; ++c) {
      for (std::uint32_t j = 0; j < outFrames; ++j) {
        const std::uint64_t position = std::uint64_t{j} * InBufferRate;
        // Input frame below the position, clamped to the last frame. Example at 44100 to 48000 Hz:
        // j = 1 gives position 44100 and i = 0.
        const std::uint64_t i = std::min<std::uint64_t>(position / OutBufferRate, inFrames - 1);
        const std::uint64_t next = std::min<std::uint64_t>(i + 1, inFrames - 1);
        // 16-bit fraction of the way from frame i to the next, rounded.
        const std::int64_t fraction = static_cast<std::int64_t>(((position - i * OutBufferRate) << 16) / OutBufferRate);
        const std::int64_t a = LoadSample(in + i * step + c * bytes, bits);
        const std::int64_t b = LoadSample(in + next * step + c * bytes, bits);
        // Continuing the example, the fraction is 60211; with a = 0 and b = 1000 the step is
        // (60211000 + 32768) >> 16 = 919, and the added 0x8000 rounds it.
        const std::int64_t v = a + (((b - a) * fraction + 0x8000) >> 16);
        StoreSample(out + std::size_t{j} * step + c * bytes, bits, static_cast<std::int32_t>(v));
      }
    }
    from = work.get();
  }
  const std::uint32_t frames = from->GetSize();
  if (frames == 0) {
    // Resize leaves a length of 0 alone; the converted length is 0 all the same.
    if (auto* out = dynamic_cast<TALAudioBuffer*>(OutBuffer.GetInstance())) out->IntSetSize(0);
    return;
  }
  // PreserveData is false because, for an audio output, CopyToAudio writes every channel of every
  // frame in range, copying paired channels and silencing the rest.
  OutBuffer.Resize(frames, false);
  from->CopyTo(0, OutBuffer, 0, frames);
}
