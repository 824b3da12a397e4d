#pragma once
// Shared data blocks and the buffer views on them.
//
// A block (`TSLSmartBuffer`) is one 32-byte aligned allocation. Views (`TSLGenericBuffer` and
// its descendants) reference a block through a shared_ptr and count themselves as its owners;
// a view separates (copy-on-write) before writing whenever the block has other owners. The
// owner count is atomic, so views of one block may live on different threads, each view being
// used by one thread at a time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ISLDataBuffer;
class TMLSmartMediaBuffer;
class TSLData;

// One 32-byte aligned allocation with an atomic count of the views that own it.
class TSLSmartBuffer {
 public:
  static constexpr std::size_t Alignment = 32;

  // Contents undefined (zero-filled here, so that no stale memory ever reaches an output).
  explicit TSLSmartBuffer(std::uint32_t ASize);
  // Copies ASize bytes from AData when it is not null.
  TSLSmartBuffer(const void* AData, std::uint32_t ASize);
  // The first ACopied bytes (at most ASize) from AData, the rest zero-filled; each byte is
  // written once, which is what a clone needs.
  TSLSmartBuffer(std::uint32_t ASize, const void* AData, std::uint32_t ACopied);
  virtual ~TSLSmartBuffer() = default;
  TSLSmartBuffer(const TSLSmartBuffer&) = delete;
  TSLSmartBuffer& operator=(const TSLSmartBuffer&) = delete;

  void AddReff() noexcept;
  void RemoveReff() noexcept;
  bool SingleOwner() const noexcept;
  std::uint32_t GetOwnerCount() const noexcept;

  virtual std::uint32_t GetSize() const noexcept { return FSize; }
  virtual std::uint8_t* GetData() noexcept { return FDataPtr.get(); }
  virtual const std::uint8_t* GetData() const noexcept { return FDataPtr.get(); }
  std::uint8_t* GetRawData() noexcept { return FDataPtr.get(); }

  // A new block of this size; all bytes copied when Preserve, otherwise only what
  // ClonePreservedBytes(false) names.
  virtual std::shared_ptr<TSLSmartBuffer> Clone(bool Preserve) const;
  // Copies min(own size, Other's size) bytes from the start of Other.
  void CopyFrom(const TSLSmartBuffer& Other) noexcept;
  // The block as a media block (one with a time stamp), null when it is none: what a
  // dynamic_cast would give, without its search of the class tree at every stamp access.
  virtual TMLSmartMediaBuffer* AsMediaBlock() noexcept { return nullptr; }

 protected:
  // The bytes a clone carries over: everything when Preserve, else a prefix kept by every
  // copy (none here; a header in descendants).
  virtual std::uint32_t ClonePreservedBytes(bool Preserve) const noexcept;

 private:
  struct TAlignedFree {
    void operator()(std::uint8_t* p) const noexcept;
  };
  std::unique_ptr<std::uint8_t[], TAlignedFree> FDataPtr;
  std::uint32_t FSize;
  std::atomic<std::uint32_t> FOwners{0};
};

// Something a user attaches to a data object; copies of the object share the attachments.
class ISLDataCustom {
 public:
  virtual ~ISLDataCustom() = default;
};

class ISLData {
 public:
  virtual ~ISLData() = default;
  virtual TSLData* GetInstance() noexcept = 0;
  virtual const TSLData* GetInstance() const noexcept = 0;
  // A new object of the same kind on the same data.
  virtual std::shared_ptr<ISLData> MakeIntfCopy() const = 0;
  virtual void AddCustom(std::shared_ptr<ISLDataCustom> ACustom) = 0;
  virtual std::uint32_t GetCustomCount() const noexcept = 0;
  virtual std::shared_ptr<ISLDataCustom> GetCustom(std::uint32_t AIndex) const = 0;
  // The object as a data buffer, null when it is none: what a dynamic_cast would give,
  // without its search of the class tree on every buffer.
  virtual const ISLDataBuffer* AsDataBuffer() const noexcept { return nullptr; }
};

class ISLDataBuffer : public virtual ISLData {
 public:
  const ISLDataBuffer* AsDataBuffer() const noexcept override { return this; }
  // Becomes a view on Other's block with Other's byte length.
  virtual void Assign(const ISLDataBuffer& Other) = 0;
  // Same byte length and same bytes.
  virtual bool IsEqual(const ISLDataBuffer& Other) const = 0;
  virtual const std::uint8_t* ByteRead() const noexcept = 0;
  // Separates first, without (Write) or with (Modify) the old contents.
  virtual std::uint8_t* ByteWrite() = 0;
  virtual std::uint8_t* ByteModify() = 0;
  virtual std::uint32_t GetByteSize() const noexcept = 0;
  // Items of the buffer (bytes for a plain data buffer).
  virtual std::uint32_t GetSize() const noexcept = 0;
  // Bytes of one item, the unit of offsets and sizes in CopyTo.
  virtual std::uint32_t GetItemByteSize() const noexcept = 0;
  virtual std::uint64_t GetSequenceStamp() const noexcept = 0;
  // Copies ASize items; the caller keeps both ranges inside their buffers.
  virtual void CopyTo(std::uint32_t ASourceOffset, ISLDataBuffer& ATargetBuffer, std::uint32_t ATargetOffset,
                      std::uint32_t ASize) const = 0;
  // Nothing when this view is the block's only owner, else moves to the block's clone.
  virtual void Unique(bool PreserveData) = 0;
  virtual void MakeUnique(bool PreserveData) = 0;
};

class TSLData : public virtual ISLData {
 public:
  TSLData() = default;
  TSLData(const TSLData&) = delete;
  TSLData& operator=(const TSLData&) = delete;

  TSLData* GetInstance() noexcept override { return this; }
  const TSLData* GetInstance() const noexcept override { return this; }
  void AddCustom(std::shared_ptr<ISLDataCustom> ACustom) override;
  std::uint32_t GetCustomCount() const noexcept override;
  std::shared_ptr<ISLDataCustom> GetCustom(std::uint32_t AIndex) const override;

 protected:
  void CopyCustoms(const TSLData& Other) { FCustoms = Other.FCustoms; }

 private:
  std::vector<std::shared_ptr<ISLDataCustom>> FCustoms;
};

// A view with its own byte length on a shared block; the data starts at the block's start.
class TSLGenericBuffer : public TSLData, public virtual ISLDataBuffer {
 public:
  explicit TSLGenericBuffer(std::uint32_t AByteSize = 0);
  TSLGenericBuffer(const void* AData, std::uint32_t AByteSize);
  // A view on Other's block with Other's byte length.
  explicit TSLGenericBuffer(const TSLGenericBuffer& Other);
  ~TSLGenericBuffer() override;
  TSLGenericBuffer& operator=(const TSLGenericBuffer&) = delete;

  std::shared_ptr<ISLData> MakeIntfCopy() const override;
  void Assign(const ISLDataBuffer& Other) override;
  bool IsEqual(const ISLDataBuffer& Other) const override;
  const std::uint8_t* ByteRead() const noexcept override { return FDataPtr; }
  std::uint8_t* ByteWrite() override;
  std::uint8_t* ByteModify() override;
  std::uint32_t GetByteSize() const noexcept override { return FByteSize; }
  std::uint32_t GetSize() const noexcept override { return GetByteSize(); }
  std::uint32_t GetItemByteSize() const noexcept override { return 1; }
  std::uint64_t GetSequenceStamp() const noexcept override { return FSequenceStamp; }
  void CopyTo(std::uint32_t ASourceOffset, ISLDataBuffer& ATargetBuffer, std::uint32_t ATargetOffset,
              std::uint32_t ASize) const override;
  void Unique(bool PreserveData) override;
  void MakeUnique(bool PreserveData) override { Unique(PreserveData); }

  const std::shared_ptr<TSLSmartBuffer>& GetDataContainer() const noexcept { return FDataContainer; }
  // Moves the view to ABlock (owning it) and leaves the old block; the byte length stays.
  void SetDataContainer(std::shared_ptr<TSLSmartBuffer> ABlock);
  // The view's length in bytes over the whole block, whatever the descendant reports.
  std::uint32_t GetViewByteSize() const noexcept { return FByteSize; }
  bool OwnsData() const noexcept { return FOwnsData; }

 protected:
  // For descendants that bring their own kind of block.
  TSLGenericBuffer(std::shared_ptr<TSLSmartBuffer> ABlock, std::uint32_t AByteSize);
  // Refreshes whatever a view caches of its block; runs after every change of block.
  virtual void IntPopulateCahces();
  // The generic copy of ASize items, in the items of each side.
  void GenericCopyTo(std::uint32_t ASourceOffset, ISLDataBuffer& ATargetBuffer, std::uint32_t ATargetOffset,
                     std::uint32_t ASize) const;
  void NewSequenceStamp() noexcept;

  std::shared_ptr<TSLSmartBuffer> FDataContainer;
  std::uint32_t FByteSize = 0;
  std::uint8_t* FDataPtr = nullptr;
  bool FOwnsData = false;

 private:
  std::uint64_t FSequenceStamp = 0;
};

// A buffer of plain items of type T (the pack's integer and real buffers).
template <typename T>
class TSLItemBuffer : public TSLGenericBuffer {
 public:
  explicit TSLItemBuffer(std::uint32_t ACount = 0) : TSLGenericBuffer(static_cast<std::uint32_t>(ACount * sizeof(T))) {}
  explicit TSLItemBuffer(const TSLItemBuffer& Other) : TSLGenericBuffer(Other) {}

  std::shared_ptr<ISLData> MakeIntfCopy() const override { return std::make_shared<TSLItemBuffer>(*this); }
  std::uint32_t GetSize() const noexcept override { return static_cast<std::uint32_t>(GetByteSize() / sizeof(T)); }
  std::uint32_t GetItemByteSize() const noexcept override { return sizeof(T); }
  const T* Read() const noexcept { return reinterpret_cast<const T*>(ByteRead()); }
  T* Write() { return reinterpret_cast<T*>(ByteWrite()); }
  T* Modify() { return reinterpret_cast<T*>(ByteModify()); }
  T GetItem(std::uint32_t AIndex) const noexcept { return Read()[AIndex]; }
};

using TSLIntegerBuffer = TSLItemBuffer<std::int32_t>;
using TSLRealBuffer = TSLItemBuffer<double>;
