#pragma once
// The audio buffer: a view on one shared block that holds the 40-byte wave format record
// followed by interleaved integer PCM (8-bit codes with silence at 127, 16-bit, packed 24-bit
// and 32-bit signed, little-endian). Header and time stamp belong to the block and are shared
// by every view of it; writers separate first. Sizes count frames.

#include <cstdint>
#include <memory>

#include "audio_chain/ALWaveFormat.h"
#include "platform/ipp/ippTypes.h"
#include "platform/pack/MLMediaBuffer.h"
#include "platform/pack/SLBuffers.h"

// The shared block of an audio buffer: header and samples in one aligned allocation, plus the
// time stamp. A clone without its data still carries the header.
class TALSmartAudioBuffer : public TMLSmartMediaBuffer {
 public:
  static constexpr std::uint32_t HeaderSize = sizeof(TALWaveFormatExtensible);

  explicit TALSmartAudioBuffer(std::uint32_t ASize) : TMLSmartMediaBuffer(ASize) {}
  TALSmartAudioBuffer(const void* AData, std::uint32_t ASize) : TMLSmartMediaBuffer(AData, ASize) {}
  TALSmartAudioBuffer(std::uint32_t ASize, const void* AData, std::uint32_t ACopied)
      : TMLSmartMediaBuffer(ASize, AData, ACopied) {}
  // A block of Other's size and time stamp, with all of Other's bytes or only its header.
  static std::shared_ptr<TALSmartAudioBuffer> CreateEx(const TALSmartAudioBuffer& Other, bool Preserve);

  std::shared_ptr<TSLSmartBuffer> Clone(bool Preserve) const override;

 protected:
  std::uint32_t ClonePreservedBytes(bool Preserve) const noexcept override;
};

class IALAudioBuffer : public virtual IMLMediaBuffer {
 public:
  virtual std::uint32_t GetChannels() const noexcept = 0;
  virtual std::uint32_t GetBitsPerSample() const noexcept = 0;  // valid bits
  virtual std::uint32_t GetSamplesPerSecond() const noexcept = 0;
  virtual std::uint32_t GetDataStep() const noexcept = 0;  // bytes of one frame
  virtual TALSpeakers GetChannelMask() const noexcept = 0;
  virtual std::uint32_t GetSampleBitWidth() const noexcept = 0;  // container width
  virtual TALWaveFormatExtensible GetWaveFormat() const noexcept = 0;
  virtual std::uint32_t GetDataOffset() const noexcept = 0;

  virtual bool IsEqualToValue(std::int32_t AValue) const = 0;
  virtual bool IsEqualChannelValue(std::int32_t AChannel, std::int32_t AValue) const = 0;

  // First sample, for reading only.
  virtual const std::uint8_t* Read() const noexcept = 0;
  // Separates from a shared block without copying its samples; for callers that overwrite all.
  virtual std::uint8_t* Write() = 0;
  // Separates from a shared block with a full copy; for callers that change some samples.
  virtual std::uint8_t* Modify() = 0;
  // A new view on the same block.
  virtual std::shared_ptr<IALAudioBuffer> MakeCopy() const = 0;

  virtual std::int32_t GetItem(std::uint32_t AIndex, std::uint32_t AChannel) const = 0;
  virtual void SetItem(std::uint32_t AIndex, std::uint32_t AChannel, std::int32_t AValue) = 0;

  // Sample arithmetic, changing this buffer. Buffer with buffer acts on the first
  // min(GetSize, Right.GetSize) frames; a mono Right acts on every channel, otherwise
  // channels meet by speaker. Both buffers have the same sample layout.
  virtual void Add(const IALAudioBuffer& Right) = 0;
  virtual void Subtract(const IALAudioBuffer& Right) = 0;
  virtual void Multiply(const IALAudioBuffer& Right) = 0;
  virtual void Divide(const IALAudioBuffer& Right) = 0;
  // With a constant, over every sample.
  virtual void SetValue(std::int32_t AValue) = 0;
  virtual void AddValue(std::int32_t AValue) = 0;
  virtual void SubtractValue(std::int32_t AValue) = 0;
  virtual void MultiplyValue(std::int32_t AValue) = 0;
  virtual void DivideValue(std::int32_t AValue) = 0;
  // With a constant, over one channel.
  virtual void SetChannelValue(std::int32_t AChannel, std::int32_t AValue) = 0;
  virtual void AddChannelValue(std::int32_t AChannel, std::int32_t AValue) = 0;
  virtual void SubChannelValue(std::int32_t AChannel, std::int32_t AValue) = 0;
  virtual void MulChannelValue(std::int32_t AChannel, std::int32_t AValue) = 0;
  virtual void DivChannelValue(std::int32_t AChannel, std::int32_t AValue) = 0;
  // Silence: 8-bit code 127, otherwise zero bytes.
  virtual void Zero() = 0;
  // Gain per sample, rounded to nearest with ties to even, no saturation; 1.0 costs nothing.
  virtual void MultiplyByReal(double AValue) = 0;

  virtual void Resize(std::uint32_t ASize, bool PreserveData) = 0;
  // One channel as integer or real items (8-bit as code - 127); null for an unknown width.
  virtual std::shared_ptr<TSLIntegerBuffer> GetChannel(std::uint32_t AChannel) const = 0;
  virtual std::shared_ptr<TSLRealBuffer> GetChannelAsReal(std::uint32_t AChannel) const = 0;
};

class TALAudioBuffer : public TMLMediaBuffer, public virtual IALAudioBuffer {
  struct TKey {
    explicit TKey() = default;
  };

 public:
  static constexpr std::uint32_t DataOffset = TALSmartAudioBuffer::HeaderSize;

  // 0 frames, mono front left, 8 bits, 11025 Hz.
  static std::shared_ptr<TALAudioBuffer> Create();
  static std::shared_ptr<TALAudioBuffer> CreateSize(std::int32_t ARate, std::int32_t ABitsPerSample,
                                                    std::int32_t AChannels, std::int32_t ASize);
  // An empty mask gives the lowest speakers; any other keeps its lowest bits, one per channel.
  static std::shared_ptr<TALAudioBuffer> CreateSizeEx(std::int32_t ARate, std::int32_t ABitsPerSample,
                                                      std::int32_t AChannels, std::int32_t ASize,
                                                      TALSpeakers ASpeakerMask);
  // Copies GetByteSize bytes of samples from AData.
  static std::shared_ptr<TALAudioBuffer> CreateData(const void* AData, std::int32_t ARate, std::int32_t ABitsPerSample,
                                                    std::int32_t AChannels, std::int32_t ASize);
  // As CreateData; the mask is stored as given (no more set bits than channels).
  static std::shared_ptr<TALAudioBuffer> CreateDataEx(const void* AData, std::int32_t ARate,
                                                      std::int32_t ABitsPerSample, std::int32_t AChannels,
                                                      std::int32_t ASize, TALSpeakers ASpeakerMask);
  static std::shared_ptr<TALAudioBuffer> CreateWaveFormat(const TALWaveFormatExtensible* AWaveFormat,
                                                          std::int32_t ASize);
  // Views on an existing block with its byte length.
  static std::shared_ptr<TALAudioBuffer> CreateEx(const TALAudioBuffer& Other);
  static std::shared_ptr<TALAudioBuffer> CreateCopy(const std::shared_ptr<const IALAudioBuffer>& Other);
  // Any data buffer of the pack that holds a shared block, seen as audio.
  static std::shared_ptr<TALAudioBuffer> CreateUniversal(const std::shared_ptr<const ISLData>& Other);
  // AData itself as an audio buffer, null when it is none: what a dynamic_cast gives, at the
  // cost of one type comparison when the object is of exactly this class (the usual case).
  static std::shared_ptr<IALAudioBuffer> AsAudioBuffer(const std::shared_ptr<ISLData>& AData) noexcept;

  // For make_shared only; use the Create functions.
  TALAudioBuffer(TKey, std::shared_ptr<TSLSmartBuffer> ABlock, std::uint32_t AByteSize);
  explicit TALAudioBuffer(TKey, const TALAudioBuffer& Other);

  // Format accessors, from the caches.
  std::uint32_t GetChannels() const noexcept override { return FChannels; }
  std::uint32_t GetBitsPerSample() const noexcept override { return FBitsPerSample; }
  std::uint32_t GetSamplesPerSecond() const noexcept override;
  std::uint32_t GetDataStep() const noexcept override { return FDataStep; }
  TALSpeakers GetChannelMask() const noexcept override { return FChannelMask; }
  std::uint32_t GetSampleBitWidth() const noexcept override { return FSampleBitWidth; }
  TALWaveFormatExtensible GetWaveFormat() const noexcept override;
  std::uint32_t GetDataOffset() const noexcept override { return DataOffset; }
  // The header inside the block: a change through it is seen by every view of the block.
  PALWaveFormatExtensible GetConstFormat() const noexcept { return FWaveFormat; }
  const std::shared_ptr<TSLSmartBuffer>& GetBuffer() const noexcept { return GetDataContainer(); }
  void SetBuffer(std::shared_ptr<TSLSmartBuffer> ABlock);

  // Sample bytes of this view (without the header), and frames.
  std::uint32_t GetByteSize() const noexcept override;
  std::uint32_t GetSize() const noexcept override;
  std::uint32_t GetItemByteSize() const noexcept override { return FDataStep; }
  std::uint32_t GetCharSize() const noexcept { return GetByteSize(); }

  bool IsEqualToValue(std::int32_t AValue) const override;
  bool IsEqualChannelValue(std::int32_t AChannel, std::int32_t AValue) const override;

  const std::uint8_t* Read() const noexcept override { return FDataPtr; }
  std::uint8_t* Write() override { return ByteWrite(); }
  std::uint8_t* Modify() override { return ByteModify(); }
  std::shared_ptr<IALAudioBuffer> MakeCopy() const override;
  std::shared_ptr<ISLData> MakeIntfCopy() const override { return CreateEx(*this); }

  std::int32_t GetItem(std::uint32_t AIndex, std::uint32_t AChannel) const override;
  void SetItem(std::uint32_t AIndex, std::uint32_t AChannel, std::int32_t AValue) override;

  // Between audio buffers the speaker-matched, width-converting copy; otherwise the generic one.
  void CopyTo(std::uint32_t ASourceOffset, ISLDataBuffer& ATargetBuffer, std::uint32_t ATargetOffset,
              std::uint32_t ASize) const override;
  // Pairs channels by speaker, converts widths, and silences every target channel left
  // without a source.
  void CopyToAudio(std::uint32_t ASourceOffset, TALAudioBuffer& ATargetBuffer, std::uint32_t ATargetOffset,
                   std::uint32_t ASize) const;

  void Add(const IALAudioBuffer& Right) override;
  void Subtract(const IALAudioBuffer& Right) override;
  void Multiply(const IALAudioBuffer& Right) override;
  void Divide(const IALAudioBuffer& Right) override;
  void SetValue(std::int32_t AValue) override;
  void AddValue(std::int32_t AValue) override;
  void SubtractValue(std::int32_t AValue) override;
  void MultiplyValue(std::int32_t AValue) override;
  void DivideValue(std::int32_t AValue) override;
  void SetChannelValue(std::int32_t AChannel, std::int32_t AValue) override;
  void AddChannelValue(std::int32_t AChannel, std::int32_t AValue) override;
  void SubChannelValue(std::int32_t AChannel, std::int32_t AValue) override;
  void MulChannelValue(std::int32_t AChannel, std::int32_t AValue) override;
  void DivChannelValue(std::int32_t AChannel, std::int32_t AValue) override;
  void Zero() override;
  void MultiplyByReal(double AValue) override;

  void Resize(std::uint32_t ASize, bool PreserveData) override;
  // The block Resize moves to: an audio block of ASize bytes.
  virtual std::shared_ptr<TSLSmartBuffer> MakeCopySize(std::uint32_t ASize) const;
  std::shared_ptr<TSLIntegerBuffer> GetChannel(std::uint32_t AChannel) const override;
  std::shared_ptr<TSLRealBuffer> GetChannelAsReal(std::uint32_t AChannel) const override;

 protected:
  void IntPopulateCahces() override;

 private:
  friend void ConvertBuffers(const IALAudioBuffer& InBuffer, std::uint32_t InBufferRate, IALAudioBuffer& OutBuffer,
                             std::uint32_t OutBufferRate);
  enum class TOp { Add, Sub, Mul, Div };
  void BufferOperation(TOp AOp, const IALAudioBuffer& Right);
  void ValueOperation(TOp AOp, std::int32_t AValue);
  void ChannelOperation(TOp AOp, std::int32_t AChannel, std::int32_t AValue);
  void CheckChannel(std::int64_t AChannel) const;
  // The separated column of a channel and its region; null when there is nothing to change.
  std::uint8_t* ChannelColumn(std::int32_t AChannel, IppiSize& AColumn);
  // The view's length set to AFrames frames inside the current block (never more than it holds).
  void IntSetSize(std::uint32_t AFrames);

  static std::shared_ptr<TALAudioBuffer> NewBuffer(std::int32_t ARate, std::int32_t ABitsPerSample,
                                                   std::int32_t AChannels, std::int32_t ASize, std::uint32_t AMask);
  // Range checks of GetItem and SetItem: the channel first, then the index.
  void CheckItem(std::uint32_t AIndex, std::uint32_t AChannel) const;
  const std::uint8_t* ItemPtr(std::uint32_t AIndex, std::uint32_t AChannel) const noexcept {
    return FDataPtr + std::size_t{AIndex} * FDataStep + std::size_t{AChannel} * (FSampleBitWidth / 8);
  }

  std::uint32_t FChannels = 0;
  std::uint32_t FBitsPerSample = 0;
  TALSpeakers FChannelMask;
  std::uint32_t FSampleBitWidth = 0;
  std::uint32_t FDataStep = 0;
  std::uint32_t FDataOffset = DataOffset;
  PALWaveFormatExtensible FWaveFormat = nullptr;
};

// The channel pairs of a copy or an operation from a source layout to a target layout, by
// speaker position: (source channel, target channel). Channels at or beyond a channel count
// take no part, whatever the mask says.
struct TALChannelPair {
  std::uint32_t Source;
  std::uint32_t Target;
};
std::uint32_t ALPairChannels(TALSpeakers ASourceMask, std::uint32_t ASourceChannels, TALSpeakers ATargetMask,
                             std::uint32_t ATargetChannels, TALChannelPair (&APairs)[AL_SPEAKER_COUNT]);

// Converts ACount samples of one channel column between two container widths (8, 16, 24 or
// 32 bits), each side stepping by its frame size. Equal widths are not converted.
void ConvertBits(const void* ASource, std::uint32_t ASourceBits, std::uint32_t ASourceStep, void* ATarget,
                 std::uint32_t ATargetBits, std::uint32_t ATargetStep, std::uint32_t ACount);

// Brings InBuffer, whose samples are at InBufferRate, into the layout of OutBuffer at
// OutBufferRate; OutBuffer's length becomes the converted frame count. A rate change
// interpolates linearly between neighbouring frames, so every output frame is written.
void ConvertBuffers(const IALAudioBuffer& InBuffer, std::uint32_t InBufferRate, IALAudioBuffer& OutBuffer,
                    std::uint32_t OutBufferRate);
