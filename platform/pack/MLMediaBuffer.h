#pragma once
// The media-buffer layer: a shared block that also carries the time stamp of its data, and the
// view that reads and writes that stamp. The stamp belongs to the block: every view of a block
// sees the same one, and a separated view's new block starts with a copy of it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/pack/SLBuffers.h"

class TMLSmartMediaBuffer : public TSLSmartBuffer {
 public:
  explicit TMLSmartMediaBuffer(std::uint32_t ASize) : TSLSmartBuffer(ASize) {}
  TMLSmartMediaBuffer(const void* AData, std::uint32_t ASize) : TSLSmartBuffer(AData, ASize) {}
  TMLSmartMediaBuffer(std::uint32_t ASize, const void* AData, std::uint32_t ACopied)
      : TSLSmartBuffer(ASize, AData, ACopied) {}

  std::shared_ptr<TSLSmartBuffer> Clone(bool Preserve) const override;
  TMLSmartMediaBuffer* AsMediaBlock() noexcept override { return this; }
  // Copies Other's time stamp.
  virtual void SetTimeData(const TMLSmartMediaBuffer& Other) noexcept;

  // Views of one block may read and stamp it from different threads.
  std::atomic<bool> FTimeStampAvailable{false};
  std::atomic<std::int64_t> FTimeStampBegin{0};  // 100 ns units
  std::atomic<std::int64_t> FTimeStampEnd{0};

 protected:
  // A new block of type T and this block's size with ClonePreservedBytes(Preserve) bytes of
  // this block and its time stamp.
  template <class T>
  std::shared_ptr<T> CloneAs(bool Preserve) const {
    auto block = std::make_shared<T>(GetSize(), GetData(), ClonePreservedBytes(Preserve));
    block->SetTimeData(*this);
    return block;
  }
};

class IMLTimeStamp {
 public:
  virtual ~IMLTimeStamp() = default;
  virtual bool GetAvailable() const noexcept = 0;
  virtual void SetAvailable(bool AValue) noexcept = 0;
  virtual std::int64_t GetBegin() const noexcept = 0;
  virtual void SetBegin(std::int64_t AValue) noexcept = 0;
  virtual std::int64_t GetEnd() const noexcept = 0;
  virtual void SetEnd(std::int64_t AValue) noexcept = 0;
};

class IMLMediaBuffer : public virtual ISLDataBuffer {
 public:
  // The time stamp of the view's current block; valid as long as the view.
  virtual IMLTimeStamp& GetTimeStamp() noexcept = 0;
  virtual const IMLTimeStamp& GetTimeStamp() const noexcept = 0;
};

class TMLMediaBuffer : public TSLGenericBuffer, public virtual IMLMediaBuffer {
 public:
  explicit TMLMediaBuffer(std::uint32_t AByteSize = 0);
  TMLMediaBuffer(const void* AData, std::uint32_t AByteSize);
  explicit TMLMediaBuffer(const TMLMediaBuffer& Other) : TSLGenericBuffer(Other) {}

  std::shared_ptr<ISLData> MakeIntfCopy() const override;
  IMLTimeStamp& GetTimeStamp() noexcept override { return FTimeStamp; }
  const IMLTimeStamp& GetTimeStamp() const noexcept override { return FTimeStamp; }

 protected:
  TMLMediaBuffer(std::shared_ptr<TSLSmartBuffer> ABlock, std::uint32_t AByteSize)
      : TSLGenericBuffer(std::move(ABlock), AByteSize) {}
  // The block as a media block; null when the view holds a block without a stamp.
  TMLSmartMediaBuffer* MediaBlock() const noexcept;

 private:
  // Reads and writes the stamp of whatever block the view holds at the time of the call.
  class TTimeStamp final : public IMLTimeStamp {
   public:
    explicit TTimeStamp(const TMLMediaBuffer& AOwner) : FOwner(AOwner) {}
    bool GetAvailable() const noexcept override;
    void SetAvailable(bool AValue) noexcept override;
    std::int64_t GetBegin() const noexcept override;
    void SetBegin(std::int64_t AValue) noexcept override;
    std::int64_t GetEnd() const noexcept override;
    void SetEnd(std::int64_t AValue) noexcept override;

   private:
    const TMLMediaBuffer& FOwner;
  };
  TTimeStamp FTimeStamp{*this};
};
