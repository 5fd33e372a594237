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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

class TZDBTableFileBuffer;
class TZDBTableFileBufferBucket;
class TZDBTableFileManager;

// The large blocks that the buffer pools of all table files carve their slabs from, shared by the
// whole process: a block one file's cache gave back is taken again by the next file (a new table, a
// result table, the next transaction's rows) without a system call or a single page fault. Up to
// KeptBlocks empty blocks (32 MB) are kept; beyond that they go back to the system. A transaction
// of a hundred thousand small rows fills about a dozen: fewer kept would send each such transaction
// back to the system for fresh blocks, every page of which the system zeroes on first touch.
//
// Thread-safe: one lock guards the kept blocks.
class TZDBLargeBlockStore {
 public:
  static constexpr int32_t KeptBlocks = 16;

  // A block of platform::LargeBlockSize bytes, aligned to its size; null when the system has no
  // memory for one. Fresh: the block comes new from the system, all zeros; otherwise its bytes are as
  // the last user left them.
  static uint8_t* Take(bool& Fresh);
  // Takes back a block of Take.
  static void Give(uint8_t* Block);
  // Empty blocks kept now.
  static int32_t GetKeptCount();
};

// The memory of one table file's cached buffers, in slabs of up to SlabSlots slots of one size, fixed by
// the first request: the buffer object, then room for its image, the slot rounded up to 16 bytes (a
// slab starts a cache line, its slots follow each other without padding to whole lines).
// Slots so large that SlabSlots of them would not fit a block several times make slabs of fewer slots
// that do (see GetSlabSlots).
//
// A long transaction caches every row it changes: taking each buffer from the heap on its own cost more
// than the change itself (an allocation per buffer, and one free each when the cache lets them
// go), and the image each buffer holds was one more allocation and free of its own: the image lies
// in the slot behind its buffer. A slab is carved from a large block of the process's store (a heap
// allocation when none can be had, or when a slab would not fit a block several times) and given back
// when none of its slots is used any more and the empty slots of the pool exceed the retained count
// (the cache's capacity): the pool keeps room for what the cache reuses, never more than the cache
// holds. A block goes back to the store once none of its slabs is in use.
//
// Slots are handed out only while a scope arms the pool (TArmed) on the thread that creates the
// buffer; a buffer made any other way comes from the heap. Not thread-safe: its file is driven from one
// thread at a time.
class TZDBTableFileBufferPool {
 public:
  static constexpr int32_t SlabSlots = 64;
  static constexpr size_t SlotAlignment = 64;

  struct TSlab {
    uint8_t* Memory = nullptr;
    // Bit i set: slot i is free.
    uint64_t FreeMask = ~uint64_t{0};
    // The slab's number (1 and up) that its buffers keep, and its place in the open list (-1: full).
    int32_t Number = 0;
    int32_t OpenIndex = -1;
    // Bit i set: slot i may hold bytes of an earlier buffer (a slot of memory new from the system
    // is all zeros until its first buffer).
    uint64_t UsedMask = ~uint64_t{0};
    // The memory is a piece of one of the pool's large blocks, not the heap's.
    bool InBlock = false;
  };

  // While alive, the next buffer created on this thread takes its memory from Pool, with room for an
  // image of ImageSize bytes. ZeroImage false: the buffer's owner writes every byte it reads (a
  // navigator's own page, copied over from the cache before it is read), so a slot that held an
  // earlier buffer keeps its bytes instead of being cleared.
  class TArmed {
   public:
    TArmed(TZDBTableFileBufferPool& Pool, int32_t ImageSize, bool ZeroImage = true);
    ~TArmed();
    TArmed(const TArmed&) = delete;
    TArmed& operator=(const TArmed&) = delete;

   private:
    TZDBTableFileBufferPool* FPrevious;
    int32_t FPreviousImageSize;
    bool FPreviousZeroImage;
  };

  TZDBTableFileBufferPool() = default;
  // Gives back every slab; the owner frees its buffers first.
  ~TZDBTableFileBufferPool();
  TZDBTableFileBufferPool(const TZDBTableFileBufferPool&) = delete;
  TZDBTableFileBufferPool& operator=(const TZDBTableFileBufferPool&) = delete;

  int32_t GetSlotSize() const { return static_cast<int32_t>(FSlotSize); }
  int32_t GetSlabCount() const { return FSlabCount; }
  // Slots per slab, fixed with the slot size: SlabSlots, or fewer for slots so large that a block
  // would hold too few slabs of SlabSlots. A small table (a query's result, an index of one page)
  // then takes its first slab from a kept block, instead of a heap allocation of half a megabyte
  // whose free trims the heap and whose next allocation faults the pages in again.
  int32_t GetSlabSlots() const { return FSlabSlots; }
  int32_t GetUsedSlotCount() const { return GetSlabCount() * FSlabSlots - FFreeSlots; }
  int32_t GetFreeSlotCount() const { return FFreeSlots; }
  int32_t GetRetainedSlots() const { return FRetainedSlots; }
  // Large blocks the slabs are carved from now.
  int32_t GetBlockCount() const { return static_cast<int32_t>(FBlocks.size()); }
  // Slabs none of whose slots is used (kept for reuse).
  int32_t GetEmptySlabCount() const {
    const uint64_t all = AllSlots();
    return static_cast<int32_t>(std::count_if(FOpen.begin(), FOpen.end(), [all](const TSlab* Slab) { return Slab->FreeMask == all; }));
  }
  // Empty slabs beyond the count are given back at once.
  void SetRetainedSlots(int32_t Value);

  // The buffer just created, when its memory came from this pool: it is marked as the pool's.
  void Claim(TZDBTableFileBuffer& Buffer);

  // The pool armed on this thread, or null.
  static TZDBTableFileBufferPool* Armed();
  // A slot for an object of Size bytes with the armed image room; null when either exceeds what the
  // slots hold. The slot is remembered until Claim marks the buffer built in it.
  void* Allocate(size_t Size);
  // The image room of the slot that Object is being built in, zero-filled unless armed without
  // zeroing, when it holds Size bytes; null when Object lies in no unclaimed slot of this pool.
  uint8_t* UnclaimedImage(const void* Object, int32_t Size);
  // Gives back a slot of slab SlabNumber; the slab goes back to the heap once empty, beyond the
  // retained count.
  void Release(void* Slot, int32_t SlabNumber);
  // The slot Allocate gave last, when a constructor failed in it; false when Memory is not that slot.
  bool ReleaseUnclaimed(void* Memory);

 private:
  // A large block and the slab-sized pieces carved from it.
  struct TBlock {
    uint8_t* Memory = nullptr;
    // Pieces carved so far (from the start), pieces in use, and those carved and given back.
    int32_t Carved = 0;
    int32_t Used = 0;
    std::vector<int32_t> FreePieces;
    // New from the system: the pieces not carved yet are all zeros.
    bool Fresh = false;
  };

  void ReleaseSlab(TSlab& Slab);
  void TrimEmptySlabs();
  // The memory of a new slab; InBlock says where it came from, Zeroed that it is all zeros.
  uint8_t* TakeSlabMemory(bool& InBlock, bool& Zeroed);
  void GiveSlabMemory(uint8_t* Memory, bool InBlock);
  size_t SlabBytes() const { return FSlotSize * static_cast<size_t>(FSlabSlots); }
  // The mask of every slot of a slab.
  uint64_t AllSlots() const { return FSlabSlots >= 64 ? ~uint64_t{0} : (uint64_t{1} << FSlabSlots) - 1; }

  size_t FSlotSize = 0;
  int32_t FSlabSlots = SlabSlots;
  // Within a slot: the object's room, then the image's.
  size_t FObjectRoom = 0;
  size_t FImageRoom = 0;
  // The image size of the armed request.
  int32_t FArmedImageSize = 0;
  bool FArmedZeroImage = true;
  int32_t FFreeSlots = 0;
  int32_t FRetainedSlots = 0;
  int32_t FSlabCount = 0;
  // By number - 1; a given-back slab leaves a hole whose number the next slab takes.
  std::vector<std::unique_ptr<TSlab>> FSlabs;
  std::vector<int32_t> FHoles;
  // The slabs with a free slot; slots are taken from the last, so that a run of new buffers fills one
  // slab after another.
  std::vector<TSlab*> FOpen;
  void* FUnclaimed = nullptr;
  TSlab* FUnclaimedSlab = nullptr;
  // The unclaimed slot never held a buffer: its image is all zeros already.
  bool FUnclaimedZeroed = false;
  // Pieces of one block; 0 when slabs are too large to carve from blocks.
  int32_t FPiecesPerBlock = -1;
  std::vector<TBlock> FBlocks;
};

// The object is not over-aligned: in a pool slot the image follows the object's last field, not the
// next cache line, so that a row's slot holds no padding of its own.
class TZDBTableFileBuffer {
 public:
  explicit TZDBTableFileBuffer(TZDBTableFileManager& Owner);
  virtual ~TZDBTableFileBuffer();
  TZDBTableFileBuffer(const TZDBTableFileBuffer&) = delete;
  TZDBTableFileBuffer& operator=(const TZDBTableFileBuffer&) = delete;

  // Every kind's objects: from the armed pool (see TZDBTableFileBufferPool) when the kind asks for no
  // more than 16-byte alignment, else from the heap, starting a cache line. The destroying delete
  // gives a pooled buffer's slot back to its pool.
  static void* operator new(std::size_t Size);
  static void* operator new(std::size_t Size, std::align_val_t Alignment);
  static void operator delete(void* Memory);
  static void operator delete(void* Memory, std::align_val_t Alignment);
  static void operator delete(TZDBTableFileBuffer* Buffer, std::destroying_delete_t);
  // True when the buffer's memory is a slot of its file's pool.
  bool GetPooled() const { return FSlabNumber != 0; }

  TZDBTableFileManager& GetTableFileManager() const { return FTableFileManager; }
  // The bucket that holds the buffer, or null while it is in none. Found through its number: the
  // buffer keeps no link to its bucket, so that moving entries between buckets never touches it.
  TZDBTableFileBufferBucket* GetTableFileBufferBucket() const;
  TZDBMemoryStream& GetBufferStream() const { return FBufferStream; }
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
  // The neighbours in the manager's most-recently-used list (next = less recently used).
  TZDBTableFileBuffer* GetNextBuffer() const { return FNextBuffer; }
  TZDBTableFileBuffer* GetPrevBuffer() const { return FPrevBuffer; }
  // Marks the buffer modified when the link changes.
  void SetNextNumber(int32_t Value);

  // ---- virtual operations ----
  virtual int32_t HeaderSize() const { return 4; }
  // BufferSize bytes from Stream's position into the image / from the image to Stream.
  virtual void ReadImage(TZDBStream& Stream);
  virtual void WriteImage(TZDBStream& Stream);
  // Modified, Number, NextNumber and the whole image.
  virtual void Assign(const TZDBTableFileBuffer& FromBuffer) { AssignLeading(FromBuffer, FromBuffer.FBufferStream.GetSize()); }
  virtual bool Compare(const TZDBTableFileBuffer& BufferToCompare) const;
  // The image from Stream, fields parsed at once.
  virtual void Read(TZDBStream& Stream);
  // The fields saved into the image, then the image to Stream; Modified and WriteFlag cleared.
  virtual void Write(TZDBStream& Stream);
  // The fields saved into the image, Modified and WriteFlag cleared; the result is the image, whose
  // first BufferSize bytes are the buffer as the file holds it: a run of a flush goes to the file
  // straight from its buffers' images, without a call through a stream for every buffer.
  const uint8_t* SaveImage();
  // The same with the image copied to Place (BufferSize bytes), for a run that changes on the way
  // (enciphered) or is kept apart from the buffers (parked appends).
  void WriteInto(uint8_t* Place);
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
  // As AssignLeading, with the source's image given by its memory and a byte count the caller knows
  // to lie inside it: the source's stream is not read (a cache miss on every copy of a cached page).
  void AssignImage(const TZDBTableFileBuffer& FromBuffer, const uint8_t* FromMemory, int64_t Bytes);

 private:
  friend class TZDBTableFileManager;
  friend class TZDBTableFileBufferPool;

  // What a cache hit reads comes first; the rest after it.
  int32_t FNumber = 0;
  int32_t FUseCount = 0;
  int32_t FNextNumber = 0;
  // The manager's link count when the buffer was last put at the head of its list.
  uint32_t FLinkStamp = 0;
  bool FModified = false;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  bool FLoadFlag = true;
  // The number of the pool slab the buffer lies in, 0 for a buffer from the heap.
  int32_t FSlabNumber = 0;
  TZDBTableFileManager& FTableFileManager;
  // Held inside the buffer: a cache of many small buffers (one per row) would otherwise pay a
  // separate allocation, and a separate free, for every buffer's stream.
  mutable TZDBMemoryStream FBufferStream;
  // The manager's most-recently-used list (head = most recent).
  TZDBTableFileBuffer* FNextBuffer = nullptr;
  TZDBTableFileBuffer* FPrevBuffer = nullptr;
};

// Memory on a cache line of its own, from an ordinary heap allocation one line larger, rounded up: the
// heap's own aligned allocation splits a larger block and frees the pieces before and after the one
// it gives, which cost more than the rest of opening a small table's file. Free with
// FreeCacheLineMemory only.
void* AllocateCacheLineMemory(std::size_t Size);
void FreeCacheLineMemory(void* Memory) noexcept;

// Memory for an array of Size bytes on a cache line of its own, such as a file's buckets: the heap's
// (AllocateCacheLineMemory) for a small array; from 64 KB, a block the process's store keeps empty
// if it has one (else the heap's, never at a block's start); from a megabyte up, a large block of the
// store, or large pages of the system's beyond a block. A cache growing with a long transaction, or
// with a large query result made at every execution, doubles its buckets again and again: every array
// taken from the heap at that size was memory new to the process, faulted in and zeroed a small page
// at a time, and given back when the next one replaced it. A kept block is memory the process holds
// anyway. Free with FreeArrayMemory and the same Size only.
void* AllocateArrayMemory(std::size_t Size);
void FreeArrayMemory(void* Memory, std::size_t Size) noexcept;

// A container's allocator of AllocateArrayMemory, for elements aligned to a cache line.
template <typename T>
struct TZDBCacheLineAllocator {
  static_assert(alignof(T) <= 64, "a cache line's alignment at most");
  using value_type = T;
  TZDBCacheLineAllocator() = default;
  template <typename U>
  TZDBCacheLineAllocator(const TZDBCacheLineAllocator<U>&) noexcept {}
  T* allocate(std::size_t Count) {
    if (Count > static_cast<std::size_t>(-1) / 2 / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateArrayMemory(Count * sizeof(T)));
  }
  void deallocate(T* Memory, std::size_t Count) noexcept { FreeArrayMemory(Memory, Count * sizeof(T)); }
  template <typename U>
  bool operator==(const TZDBCacheLineAllocator<U>&) const noexcept { return true; }
};

// The buffers whose numbers hash to one slot, sorted by number. The bucket owns them.
//
// Each entry keeps the buffer's number beside it, so a search reads no buffer, and where its image
// lies, so that a hit can start loading the image while the buffer itself is still on its way. The
// first InlineCapacity entries lie in the bucket itself: the manager holds its buckets side by side
// and has about as many buckets as buffers, so nearly every look-up, insertion and removal touches
// only the bucket's own bytes, which fill exactly one cache line. A fuller bucket moves its entries
// to memory of its own, grown in steps of CapacityStep.
class alignas(64) TZDBTableFileBufferBucket {
 public:
  static constexpr int32_t CapacityStep = 8;
  static constexpr int32_t InlineCapacity = 2;

  TZDBTableFileBufferBucket() = default;
  // Takes Other's buffers; Other is left empty.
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
  // As Find; a hit also starts loading eight lines spread over the first Bytes of the buffer's image:
  // those the first steps of a binary search of a full or half-full page read. Loading the whole
  // image would stall the processor once its few outstanding loads are taken.
  TZDBTableFileBuffer* FindAndPrefetch(int32_t BufferNum, int32_t Bytes) const {
    int32_t index = 0;
    if (!FindBuffer(BufferNum, index)) return nullptr;
    const TEntry& entry = Entries()[index];
    // Only ever a prefetch: an address that went stale would cost a useless load, never a wrong read.
    const int32_t step = std::max(64, Bytes / 8);
    for (int32_t offset = 0; offset < Bytes; offset += step) __builtin_prefetch(entry.Image + offset);
    return entry.Buffer;
  }
  // Starts loading the entries a bucket keeps outside itself (a cache holding many more buffers than
  // buckets, such as a long transaction's); only ever a prefetch.
  void PrefetchEntries() const {
    if (const TEntry* heap = FHeap.get()) {
      __builtin_prefetch(heap);
      __builtin_prefetch(reinterpret_cast<const char*>(heap) + 64);
      __builtin_prefetch(reinterpret_cast<const char*>(heap) + 128);
    }
  }
  // Takes the buffer and sets its bucket.
  void InsertBuffer(int32_t InsertPos, std::unique_ptr<TZDBTableFileBuffer> Value);
  // Gives the buffer back with its bucket cleared.
  std::unique_ptr<TZDBTableFileBuffer> DeleteBuffer(int32_t DeletePos);
  // Frees the modified buffers (ModifiedOnly, each first unlinked from its manager's list) or all of
  // them (the manager clears its list itself). With ModifiedOnly, buffers numbered from DropFirst to
  // before DropEnd go too, changed or not (parked ones, whose changes are dropped with the run).
  // Returns how many were freed. Keep (all of them going, never ModifiedOnly): the buffers go into
  // it instead of being freed while it has room within its capacity, which the caller reserved.
  int32_t FreeBuffers(bool ModifiedOnly, int32_t DropFirst = 0, int32_t DropEnd = 0,
                      std::vector<std::unique_ptr<TZDBTableFileBuffer>>* Keep = nullptr);

 private:
  friend class TZDBTableFileManager;

  struct TEntry {
    int32_t Number = 0;
    TZDBTableFileBuffer* Buffer = nullptr;  // owned
    const uint8_t* Image = nullptr;         // the buffer's image memory when it was hashed
  };
  // Adds an entry taken from another bucket, in its place by number (a new number: the caller moves
  // each entry once). The buffer itself is not read.
  void InsertEntry(const TEntry& Entry);
  // Lets go of every entry without freeing a buffer: they were moved to other buckets.
  void Forget();
  TEntry* Entries() { return FHeap ? FHeap.get() : FInline; }
  const TEntry* Entries() const { return FHeap ? FHeap.get() : FInline; }
  void Grow();
  // Room for Count entries in all (an empty bucket only).
  void Reserve(int32_t Count);

  int32_t FCount = 0;
  int32_t FCapacity = InlineCapacity;
  std::unique_ptr<TEntry[]> FHeap;
  TEntry FInline[InlineCapacity];
};
static_assert(sizeof(TZDBTableFileBufferBucket) == 64, "a bucket fills one cache line");

}  // namespace zdb
