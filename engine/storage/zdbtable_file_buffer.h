#pragma once
// The buffers of a table file's cache and the buckets that find them by number.
//
// A buffer's image is BufferSize bytes as they lie in the file (after deciphering). Its first four
// bytes are the chain link NextNumber (int32, little-endian); each kind of buffer appends its own
// fields after HeaderSize bytes.
//
// States of a buffer: free-standing after CreateBuffer; cached once hashed into a bucket and linked
// into its manager's most-recently-used list; in use while UseCount > 0; dirty while Modified; queued
// while WriteFlag is set; freed by a discard or a trim. An ejected buffer is reused under a new number
// without being freed. LoadFlag false means the image was refreshed from the file and the fields are
// stale until CheckLoad.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

class TZDBTableFileBufferBucket;
class TZDBTableFileManager;

class TZDBTableFileBuffer {
 public:
  explicit TZDBTableFileBuffer(TZDBTableFileManager& Owner);
  virtual ~TZDBTableFileBuffer();
  TZDBTableFileBuffer(const TZDBTableFileBuffer&) = delete;
  TZDBTableFileBuffer& operator=(const TZDBTableFileBuffer&) = delete;

  TZDBTableFileManager& GetTableFileManager() const { return FTableFileManager; }
  TZDBTableFileBufferBucket* GetTableFileBufferBucket() const { return FTableFileBufferBucket; }
  void SetTableFileBufferBucket(TZDBTableFileBufferBucket* Value) { FTableFileBufferBucket = Value; }
  TZDBMemoryStream& GetBufferStream() const { return *FBufferStream; }
  bool GetModified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  int32_t GetUseCount() const { return FUseCount; }
  bool GetWriteFlag() const { return FWriteFlag; }
  void SetWriteFlag(bool Value) { FWriteFlag = Value; }
  bool GetReadFlag() const { return FReadFlag; }
  void SetReadFlag(bool Value) { FReadFlag = Value; }
  bool GetLoadFlag() const { return FLoadFlag; }
  void SetLoadFlag(bool Value) { FLoadFlag = Value; }
  int32_t GetNumber() const { return FNumber; }
  void SetNumber(int32_t Value) { FNumber = Value; }
  int32_t GetNextNumber() const { return FNextNumber; }
  // Marks the buffer modified when the link changes.
  void SetNextNumber(int32_t Value);

  // ---- virtual operations ----
  virtual int32_t HeaderSize() const { return 4; }
  // BufferSize bytes from Stream's position into the image / from the image to Stream.
  virtual void ReadImage(TZDBStream& Stream);
  virtual void WriteImage(TZDBStream& Stream);
  // Modified, Number, NextNumber and the whole image.
  virtual void Assign(const TZDBTableFileBuffer& FromBuffer) { AssignLeading(FromBuffer, FromBuffer.FBufferStream->GetSize()); }
  virtual bool Compare(const TZDBTableFileBuffer& BufferToCompare) const;
  // The image from Stream, fields parsed at once.
  virtual void Read(TZDBStream& Stream);
  // The fields saved into the image, then the image to Stream; Modified and WriteFlag cleared.
  virtual void Write(TZDBStream& Stream);
  // Fields into / from the image at its position. Kinds continue after the base's fields.
  virtual void Save(TZDBMemoryStream& Stream);
  virtual void Load(TZDBMemoryStream& Stream);
  virtual void Initialize();

  // Parses the fields from the image when a read refreshed it.
  void CheckLoad();
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }

 protected:
  // As Assign, with only the first Bytes of the image: a kind whose image ends in bytes that mean
  // nothing copies just the part that does.
  void AssignLeading(const TZDBTableFileBuffer& FromBuffer, int64_t Bytes);

 private:
  friend class TZDBTableFileManager;

  TZDBTableFileManager& FTableFileManager;
  TZDBTableFileBufferBucket* FTableFileBufferBucket = nullptr;
  std::unique_ptr<TZDBMemoryStream> FBufferStream;
  bool FModified = false;
  int32_t FUseCount = 0;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  bool FLoadFlag = true;
  int32_t FNumber = 0;
  int32_t FNextNumber = 0;
  // The manager's most-recently-used list (head = most recent).
  TZDBTableFileBuffer* FNextBuffer = nullptr;
  TZDBTableFileBuffer* FPrevBuffer = nullptr;
};

// The buffers whose numbers hash to one slot, sorted by number. The bucket owns them.
//
// Each entry keeps the buffer's number beside it, so a search reads no buffer, and the first
// InlineCapacity entries lie in the bucket itself: the manager holds its buckets side by side and
// has about as many buckets as buffers, so nearly every look-up, insertion and removal touches only
// the bucket's own bytes. A fuller bucket moves its entries to memory of its own, grown in steps of
// CapacityStep.
class TZDBTableFileBufferBucket {
 public:
  static constexpr int32_t CapacityStep = 8;
  static constexpr int32_t InlineCapacity = 3;

  explicit TZDBTableFileBufferBucket(TZDBTableFileManager& Owner) : FTableFileManager(Owner) {}
  // Takes Other's buffers (each then names this bucket); Other is left empty.
  TZDBTableFileBufferBucket(TZDBTableFileBufferBucket&& Other) noexcept;
  ~TZDBTableFileBufferBucket();
  TZDBTableFileBufferBucket(const TZDBTableFileBufferBucket&) = delete;
  TZDBTableFileBufferBucket& operator=(const TZDBTableFileBufferBucket&) = delete;
  TZDBTableFileBufferBucket& operator=(TZDBTableFileBufferBucket&&) = delete;

  int32_t GetBufferCount() const { return FCount; }
  int32_t GetBufferCapacity() const { return FCapacity; }
  TZDBTableFileBuffer& GetBuffer(int32_t Index) const { return *Entries()[Index].Buffer; }

  // Binary search; on a miss BufferIndex is the insertion place.
  bool FindBuffer(int32_t BufferNum, int32_t& BufferIndex) const {
    const TEntry* entries = Entries();
    int32_t lo = 0;
    int32_t hi = FCount - 1;
    while (lo <= hi) {
      const int32_t mid = (lo + hi) >> 1;
      const int32_t n = entries[mid].Number;
      if (n < BufferNum) {
        lo = mid + 1;
      } else if (n > BufferNum) {
        hi = mid - 1;
      } else {
        BufferIndex = mid;
        return true;
      }
    }
    BufferIndex = lo;
    return false;
  }
  // The cached buffer of that number, or null.
  TZDBTableFileBuffer* Find(int32_t BufferNum) const {
    int32_t index = 0;
    return FindBuffer(BufferNum, index) ? Entries()[index].Buffer : nullptr;
  }
  // Takes the buffer and sets its bucket.
  void InsertBuffer(int32_t InsertPos, std::unique_ptr<TZDBTableFileBuffer> Value);
  // Gives the buffer back with its bucket cleared.
  std::unique_ptr<TZDBTableFileBuffer> DeleteBuffer(int32_t DeletePos);
  // Frees the modified buffers (ModifiedOnly, each first unlinked from the manager's list) or all of
  // them (the manager clears its list itself). Returns how many were freed.
  int32_t FreeBuffers(bool ModifiedOnly);

 private:
  struct TEntry {
    int32_t Number = 0;
    TZDBTableFileBuffer* Buffer = nullptr;  // owned
  };
  TEntry* Entries() { return FHeap ? FHeap.get() : FInline; }
  const TEntry* Entries() const { return FHeap ? FHeap.get() : FInline; }
  void Grow();

  TZDBTableFileManager& FTableFileManager;
  int32_t FCount = 0;
  int32_t FCapacity = InlineCapacity;
  std::unique_ptr<TEntry[]> FHeap;
  TEntry FInline[InlineCapacity];
};

}  // namespace zdb
