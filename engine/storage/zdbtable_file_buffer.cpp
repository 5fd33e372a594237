#include "engine/storage/zdbtable_file_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbtable_file.h"
#include "platform/largeblock.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZDB_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZDB_POOL_ASAN 1
#endif
#endif
#ifdef ZDB_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace zdb {

namespace {

thread_local TZDBTableFileBufferPool* tArmedPool = nullptr;

// Free slots are poisoned under the address sanitizer: a buffer used after its release is reported
// as it would be on the heap.
inline void PoisonSlots(const void* Memory, size_t Size) {
#ifdef ZDB_POOL_ASAN
  ASAN_POISON_MEMORY_REGION(Memory, Size);
#else
  (void)Memory;
  (void)Size;
#endif
}

inline void UnpoisonSlots(const void* Memory, size_t Size) {
#ifdef ZDB_POOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(Memory, Size);
#else
  (void)Memory;
  (void)Size;
#endif
}

// The store's kept blocks. Plain statics, set up before any code runs and never torn down: a table
// file closed while the process ends still finds them.
std::mutex gStoreLock;
uint8_t* gKeptBlocks[TZDBLargeBlockStore::KeptBlocks] = {};
int32_t gKeptCount = 0;

// A slab is carved from blocks only when a block holds at least this many.
constexpr int32_t MinPiecesPerBlock = 4;
// Large slots make slabs of fewer slots, so that MinPiecesPerBlock of them fit a block, down to this
// many; slots larger still make heap slabs of SlabSlots.
constexpr size_t MinSlabSlots = 8;
// Slots follow each other at this alignment, the most any kind of buffer asks for, not on cache
// lines: a transaction's cache holds a slot for every row it changed, and a row's object and image
// together are a little over three cache lines, which a rounding to whole lines made four (a quarter
// more memory to fault in, to walk and to write from).
constexpr size_t SlotRounding = alignof(std::max_align_t);

// An empty block the store keeps; null when it keeps none.
uint8_t* TakeKeptBlock() {
  std::lock_guard<std::mutex> lock(gStoreLock);
  return gKeptCount > 0 ? gKeptBlocks[--gKeptCount] : nullptr;
}

}  // namespace

// ---- TZDBLargeBlockStore ----

uint8_t* TZDBLargeBlockStore::Take(bool& Fresh) {
  Fresh = false;
  if (uint8_t* kept = TakeKeptBlock()) return kept;
  uint8_t* block = static_cast<uint8_t*>(platform::AllocateLargeBlock());
  Fresh = block != nullptr;
  return block;
}

void TZDBLargeBlockStore::Give(uint8_t* Block) {
  if (Block == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(gStoreLock);
    if (gKeptCount < KeptBlocks) {
      gKeptBlocks[gKeptCount++] = Block;
      return;
    }
  }
  platform::FreeLargeBlock(Block);
}

int32_t TZDBLargeBlockStore::GetKeptCount() {
  std::lock_guard<std::mutex> lock(gStoreLock);
  return gKeptCount;
}

// ---- TZDBTableFileBufferPool ----

TZDBTableFileBufferPool::TArmed::TArmed(TZDBTableFileBufferPool& Pool, int32_t ImageSize, bool ZeroImage)
    : FPrevious(tArmedPool), FPreviousImageSize(Pool.FArmedImageSize), FPreviousZeroImage(Pool.FArmedZeroImage) {
  tArmedPool = &Pool;
  Pool.FArmedImageSize = std::max(ImageSize, 0);
  Pool.FArmedZeroImage = ZeroImage;
}

TZDBTableFileBufferPool::TArmed::~TArmed() {
  tArmedPool->FArmedImageSize = FPreviousImageSize;
  tArmedPool->FArmedZeroImage = FPreviousZeroImage;
  tArmedPool = FPrevious;
}

TZDBTableFileBufferPool* TZDBTableFileBufferPool::Armed() { return tArmedPool; }

TZDBTableFileBufferPool::~TZDBTableFileBufferPool() {
  for (const std::unique_ptr<TSlab>& slab : FSlabs) {
    if (!slab) continue;
    UnpoisonSlots(slab->Memory, SlabBytes());
    if (!slab->InBlock) ::operator delete(slab->Memory, std::align_val_t{SlotAlignment});
  }
  for (TBlock& block : FBlocks) TZDBLargeBlockStore::Give(block.Memory);
}

uint8_t* TZDBTableFileBufferPool::TakeSlabMemory(bool& InBlock, bool& Zeroed) {
  Zeroed = false;
  if (FPiecesPerBlock < 0) {
    const int32_t pieces = static_cast<int32_t>(platform::LargeBlockSize / SlabBytes());
    FPiecesPerBlock = pieces >= MinPiecesPerBlock ? pieces : 0;
  }
  InBlock = false;
  if (FPiecesPerBlock > 0) {
    // The newest block first: it is the one still being carved.
    TBlock* block = nullptr;
    for (size_t i = FBlocks.size(); i > 0 && block == nullptr; --i) {
      TBlock& b = FBlocks[i - 1];
      if (!b.FreePieces.empty() || b.Carved < FPiecesPerBlock) block = &b;
    }
    if (block == nullptr) {
      // Room in the lists first, so that nothing can fail once the block is taken.
      FBlocks.reserve(FBlocks.size() + 1);
      TBlock fresh;
      fresh.FreePieces.reserve(static_cast<size_t>(FPiecesPerBlock));
      fresh.Memory = TZDBLargeBlockStore::Take(fresh.Fresh);
      if (fresh.Memory != nullptr) {
        FBlocks.push_back(std::move(fresh));
        block = &FBlocks.back();
      }
    }
    if (block != nullptr) {
      int32_t piece = 0;
      if (!block->FreePieces.empty()) {
        piece = block->FreePieces.back();
        block->FreePieces.pop_back();
      } else {
        piece = block->Carved++;
        Zeroed = block->Fresh;
      }
      ++block->Used;
      InBlock = true;
      return block->Memory + static_cast<size_t>(piece) * SlabBytes();
    }
  }
  return static_cast<uint8_t*>(::operator new(SlabBytes(), std::align_val_t{SlotAlignment}));
}

void TZDBTableFileBufferPool::GiveSlabMemory(uint8_t* Memory, bool InBlock) {
  if (!InBlock) {
    ::operator delete(Memory, std::align_val_t{SlotAlignment});
    return;
  }
  // Blocks are aligned to their size: the slab's address names its block.
  const uintptr_t start = reinterpret_cast<uintptr_t>(Memory) & ~(uintptr_t{platform::LargeBlockSize} - 1);
  for (size_t i = 0; i < FBlocks.size(); ++i) {
    TBlock& block = FBlocks[i];
    if (reinterpret_cast<uintptr_t>(block.Memory) != start) continue;
    // Cannot fail: the list was given room for every piece of the block.
    block.FreePieces.push_back(static_cast<int32_t>(static_cast<size_t>(Memory - block.Memory) / SlabBytes()));
    if (--block.Used == 0) {
      TZDBLargeBlockStore::Give(block.Memory);
      FBlocks.erase(FBlocks.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
}

void TZDBTableFileBufferPool::SetRetainedSlots(int32_t Value) {
  FRetainedSlots = std::max(Value, 0);
  TrimEmptySlabs();
}

void* TZDBTableFileBufferPool::Allocate(size_t Size) {
  // One slot waits for its claim at a time: a second object made before it (no kind does) takes
  // heap memory, which its delete then gives back to the heap.
  if (FUnclaimed != nullptr) return nullptr;
  const auto roundUp = [](size_t Bytes) { return (Bytes + SlotRounding - 1) / SlotRounding * SlotRounding; };
  // The image follows the object on the next 8 bytes; the slot ends where the next object may start.
  const size_t object = (Size + 7) / 8 * 8;
  const size_t image = static_cast<size_t>(FArmedImageSize);
  if (FSlotSize == 0) {
    FObjectRoom = object;
    FImageRoom = image;
    FSlotSize = roundUp(object + image);
    const size_t fit = platform::LargeBlockSize / MinPiecesPerBlock / FSlotSize;
    if (fit < static_cast<size_t>(SlabSlots) && fit >= MinSlabSlots) FSlabSlots = static_cast<int32_t>(fit);
  }
  if (object > FObjectRoom || image > FImageRoom) return nullptr;
  if (FOpen.empty()) {
    // Room in the lists first, so that nothing can fail once the slab's memory is taken.
    const size_t slabs = static_cast<size_t>(FSlabCount) + 1;
    if (FOpen.capacity() < slabs) FOpen.reserve(std::max(slabs, FOpen.capacity() * 2));
    if (FHoles.empty() && FSlabs.size() == FSlabs.capacity()) FSlabs.reserve(std::max<size_t>(FSlabs.size() * 2, 8));
    auto slab = std::make_unique<TSlab>();
    slab->FreeMask = AllSlots();
    bool zeroed = false;
    slab->Memory = TakeSlabMemory(slab->InBlock, zeroed);
    slab->UsedMask = zeroed ? 0 : ~uint64_t{0};
    PoisonSlots(slab->Memory, SlabBytes());
    if (!FHoles.empty()) {
      slab->Number = FHoles.back();
      FHoles.pop_back();
    } else {
      FSlabs.emplace_back();
      slab->Number = static_cast<int32_t>(FSlabs.size());
    }
    slab->OpenIndex = 0;
    FOpen.push_back(slab.get());
    FSlabs[static_cast<size_t>(slab->Number - 1)] = std::move(slab);
    FFreeSlots += FSlabSlots;
    ++FSlabCount;
  }
  TSlab& slab = *FOpen.back();
  const int index = __builtin_ctzll(slab.FreeMask);
  slab.FreeMask &= slab.FreeMask - 1;
  FUnclaimedZeroed = (slab.UsedMask & (uint64_t{1} << index)) == 0;
  slab.UsedMask |= uint64_t{1} << index;
  --FFreeSlots;
  if (slab.FreeMask == 0) {
    FOpen.pop_back();
    slab.OpenIndex = -1;
  }
  void* memory = slab.Memory + static_cast<size_t>(index) * FSlotSize;
  UnpoisonSlots(memory, FSlotSize);
  FUnclaimed = memory;
  FUnclaimedSlab = &slab;
  return memory;
}

uint8_t* TZDBTableFileBufferPool::UnclaimedImage(const void* Object, int32_t Size) {
  const auto* slot = static_cast<const uint8_t*>(FUnclaimed);
  const auto* object = static_cast<const uint8_t*>(Object);
  if (slot == nullptr || object < slot || object >= slot + FObjectRoom || Size < 0 ||
      static_cast<size_t>(Size) > FImageRoom) {
    return nullptr;
  }
  uint8_t* image = static_cast<uint8_t*>(FUnclaimed) + FObjectRoom;
  // A slot's first buffer finds the zeros of new memory: writing them again would only touch every
  // page twice.
  if (!FUnclaimedZeroed && FArmedZeroImage) std::memset(image, 0, static_cast<size_t>(Size));
  return image;
}

void TZDBTableFileBufferPool::Claim(TZDBTableFileBuffer& Buffer) {
  if (FUnclaimed == nullptr) return;
  if (dynamic_cast<void*>(&Buffer) != FUnclaimed) {
    // The slot holds another object than the one the kind handed back: it can never be given back
    // safely, so the run stops here.
    throw std::logic_error("a table file kind created more than one buffer in one call");
  }
  Buffer.FSlabNumber = FUnclaimedSlab->Number;
  FUnclaimed = nullptr;
  FUnclaimedSlab = nullptr;
}

bool TZDBTableFileBufferPool::ReleaseUnclaimed(void* Memory) {
  if (Memory == nullptr || Memory != FUnclaimed) return false;
  const int32_t number = FUnclaimedSlab->Number;
  FUnclaimed = nullptr;
  FUnclaimedSlab = nullptr;
  Release(Memory, number);
  return true;
}

void TZDBTableFileBufferPool::Release(void* Slot, int32_t SlabNumber) {
  TSlab& slab = *FSlabs[static_cast<size_t>(SlabNumber - 1)];
  const size_t index = static_cast<size_t>(static_cast<uint8_t*>(Slot) - slab.Memory) / FSlotSize;
  PoisonSlots(Slot, FSlotSize);
  const bool wasFull = slab.FreeMask == 0;
  slab.FreeMask |= uint64_t{1} << index;
  ++FFreeSlots;
  if (wasFull) {
    // Cannot fail: the open list never holds more than every slab, and it had room for them all.
    slab.OpenIndex = static_cast<int32_t>(FOpen.size());
    FOpen.push_back(&slab);
  }
  if (slab.FreeMask == AllSlots() && FFreeSlots > FRetainedSlots) ReleaseSlab(slab);
}

void TZDBTableFileBufferPool::ReleaseSlab(TSlab& Slab) {
  if (Slab.OpenIndex >= 0) {
    TSlab* last = FOpen.back();
    FOpen[static_cast<size_t>(Slab.OpenIndex)] = last;
    last->OpenIndex = Slab.OpenIndex;
    FOpen.pop_back();
  }
  FFreeSlots -= FSlabSlots;
  --FSlabCount;
  UnpoisonSlots(Slab.Memory, SlabBytes());
  GiveSlabMemory(Slab.Memory, Slab.InBlock);
  const int32_t number = Slab.Number;
  if (number == static_cast<int32_t>(FSlabs.size())) {
    FSlabs.pop_back();  // frees Slab
  } else {
    FSlabs[static_cast<size_t>(number - 1)].reset();  // frees Slab
    FHoles.push_back(number);
  }
}

void TZDBTableFileBufferPool::TrimEmptySlabs() {
  for (size_t i = FOpen.size(); i > 0 && FFreeSlots > FRetainedSlots; --i) {
    if (i > FOpen.size()) continue;
    TSlab& slab = *FOpen[i - 1];
    if (slab.FreeMask == AllSlots()) ReleaseSlab(slab);
  }
}

// ---- cache-line memory ----

namespace {

constexpr std::size_t CacheLine = 64;
// The address the heap gave is kept in the word just before the memory handed out: the rounding up
// always leaves at least the heap's own alignment free there.
static_assert(alignof(std::max_align_t) >= sizeof(void*) && CacheLine > alignof(std::max_align_t));
static_assert(TZDBTableFileBufferPool::SlotAlignment == CacheLine);

}  // namespace

void* AllocateCacheLineMemory(std::size_t Size) {
  if (Size > static_cast<std::size_t>(-1) - CacheLine) throw std::bad_alloc();
  auto* raw = static_cast<uint8_t*>(::operator new(Size + CacheLine));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + CacheLine) & ~(uintptr_t{CacheLine} - 1);
  uint8_t* memory = raw + (start - reinterpret_cast<uintptr_t>(raw));
  std::memcpy(memory - sizeof(void*), &raw, sizeof(void*));
  return memory;
}

void FreeCacheLineMemory(void* Memory) noexcept {
  if (Memory == nullptr) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<uint8_t*>(Memory) - sizeof(void*), sizeof(void*));
  ::operator delete(raw);
}

namespace {

// Arrays from this size up take large blocks or large pages: half a block at least, so that no more
// than half of one is ever left unused.
constexpr std::size_t LargeArrayBytes = platform::LargeBlockSize / 2;
// Arrays from this size up to LargeArrayBytes take a block the store keeps empty, when it has one: the
// store holds that memory whatever takes it, so the block's unused part costs nothing more, and each
// large query result doubles its buckets up to a few hundred kilobytes at every execution, which on
// the heap was memory given back and faulted in again each time. Without a kept block they take the
// heap's, placed off a block's start so that the free tells the two apart.
constexpr std::size_t KeptArrayBytes = 65536;

bool AtBlockStart(const void* Memory) {
  return reinterpret_cast<uintptr_t>(Memory) % platform::LargeBlockSize == 0;
}

// AllocateCacheLineMemory's memory, moved a line on when it would start a block (freed the same way).
void* AllocateOffBlockMemory(std::size_t Size) {
  if (Size > static_cast<std::size_t>(-1) - 2 * CacheLine) throw std::bad_alloc();
  auto* raw = static_cast<uint8_t*>(::operator new(Size + 2 * CacheLine));
  uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + CacheLine) & ~(uintptr_t{CacheLine} - 1);
  if (start % platform::LargeBlockSize == 0) start += CacheLine;
  uint8_t* memory = raw + (start - reinterpret_cast<uintptr_t>(raw));
  std::memcpy(memory - sizeof(void*), &raw, sizeof(void*));
  return memory;
}

}  // namespace

void* AllocateArrayMemory(std::size_t Size) {
  if (Size < KeptArrayBytes) return AllocateCacheLineMemory(Size);
  if (Size < LargeArrayBytes) {
    if (uint8_t* block = TakeKeptBlock()) return block;
    return AllocateOffBlockMemory(Size);
  }
  void* memory = nullptr;
  if (Size <= platform::LargeBlockSize) {
    bool fresh = false;
    memory = TZDBLargeBlockStore::Take(fresh);
  } else {
    memory = platform::AllocateLargePages(Size);
  }
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void FreeArrayMemory(void* Memory, std::size_t Size) noexcept {
  if (Memory == nullptr) return;
  if (Size < KeptArrayBytes || (Size < LargeArrayBytes && !AtBlockStart(Memory))) {
    FreeCacheLineMemory(Memory);
  } else if (Size <= platform::LargeBlockSize) {
    TZDBLargeBlockStore::Give(static_cast<uint8_t*>(Memory));
  } else {
    platform::FreeLargePages(Memory, Size);
  }
}

// ---- TZDBTableFileBuffer ----

namespace {

// A buffer outside the pools (a work row, a navigator's page) lies on a cache line of its own.
constexpr std::size_t HeapBufferAlignment = TZDBTableFileBufferPool::SlotAlignment;

void* NewBufferMemory(std::size_t Size, std::size_t Alignment) {
  if (Alignment > HeapBufferAlignment) {
    // No kind asks for more than a cache line; one that did could not be given back by the
    // destroying delete.
    throw std::logic_error("a table file buffer asked for more than a cache line's alignment");
  }
  // Pool slots are aligned to SlotRounding only: a kind that asks for more takes heap memory.
  if (TZDBTableFileBufferPool* pool = tArmedPool; pool != nullptr && Alignment <= SlotRounding) {
    if (void* slot = pool->Allocate(Size)) return slot;
  }
  return AllocateCacheLineMemory(Size);
}

// Only a constructor that failed comes here; a built buffer goes through the destroying delete.
void DeleteUnbuiltBuffer(void* Memory) {
  if (TZDBTableFileBufferPool* pool = tArmedPool; pool != nullptr && pool->ReleaseUnclaimed(Memory)) return;
  FreeCacheLineMemory(Memory);
}

}  // namespace

void* TZDBTableFileBuffer::operator new(std::size_t Size) { return NewBufferMemory(Size, alignof(std::max_align_t)); }

void* TZDBTableFileBuffer::operator new(std::size_t Size, std::align_val_t Alignment) {
  return NewBufferMemory(Size, static_cast<std::size_t>(Alignment));
}

void TZDBTableFileBuffer::operator delete(void* Memory) { DeleteUnbuiltBuffer(Memory); }

void TZDBTableFileBuffer::operator delete(void* Memory, std::align_val_t) { DeleteUnbuiltBuffer(Memory); }

void TZDBTableFileBuffer::operator delete(TZDBTableFileBuffer* Buffer, std::destroying_delete_t) {
  void* memory = dynamic_cast<void*>(Buffer);
  const int32_t slab = Buffer->FSlabNumber;
  TZDBTableFileBufferPool& pool = Buffer->FTableFileManager.FBufferPool;
  Buffer->~TZDBTableFileBuffer();
  if (slab != 0) {
    pool.Release(memory, slab);
  } else {
    FreeCacheLineMemory(memory);
  }
}

TZDBTableFileBufferBucket* TZDBTableFileBuffer::GetTableFileBufferBucket() const {
  TZDBTableFileManager& owner = FTableFileManager;
  if (owner.FBucketSlots == 0) return nullptr;
  TZDBTableFileBufferBucket& bucket = owner.BucketFor(FNumber);
  int32_t index = 0;
  return bucket.FindBuffer(FNumber, index) && &bucket.GetBuffer(index) == this ? &bucket : nullptr;
}

TZDBTableFileBuffer::TZDBTableFileBuffer(TZDBTableFileManager& Owner)
    : FTableFileManager(Owner),
      FBufferStream(Owner.GetTableManager().GetSettings().GetCharacterSet()) {
  const int32_t size = Owner.BufferStreamSize();
  if (uint8_t* image = Owner.FBufferPool.UnclaimedImage(this, size)) {
    FBufferStream.SetFixedMemory(image, size);
  } else {
    FBufferStream.SetSize(size);
  }
}

TZDBTableFileBuffer::~TZDBTableFileBuffer() = default;

void TZDBTableFileBuffer::SetNextNumber(int32_t Value) {
  if (FNextNumber != Value) {
    FNextNumber = Value;
    FModified = true;
  }
}

void TZDBTableFileBuffer::ReadImage(TZDBStream& Stream) {
  const int32_t size = FTableFileManager.BufferSize();
  FBufferStream.SetPosition(0);
  if (Stream.Read(FBufferStream.GetMemory(), size) != size) {
    FTableFileManager.CorruptError(SubstituteArgs(ZDB_DETAIL_RETRIEVE_MISSING, {FTableFileManager.BufferName()}));
  }
}

void TZDBTableFileBuffer::WriteImage(TZDBStream& Stream) {
  const int32_t size = FTableFileManager.BufferSize();
  if (Stream.Write(FBufferStream.GetMemory(), size) != size) {
    FTableFileManager.CorruptError(SubstituteArgs(ZDB_DETAIL_FLUSH_CACHE, {FTableFileManager.BufferName()}));
  }
}

void TZDBTableFileBuffer::AssignLeading(const TZDBTableFileBuffer& FromBuffer, int64_t Bytes) {
  AssignImage(FromBuffer, FromBuffer.FBufferStream.GetMemory(), std::min(Bytes, FromBuffer.FBufferStream.GetSize()));
}

void TZDBTableFileBuffer::AssignImage(const TZDBTableFileBuffer& FromBuffer, const uint8_t* FromMemory, int64_t Bytes) {
  FModified = FromBuffer.FModified;
  FNumber = FromBuffer.FNumber;
  FNextNumber = FromBuffer.FNextNumber;
  const int64_t size = std::max<int64_t>(0, std::min(Bytes, FBufferStream.GetSize()));
  std::memcpy(FBufferStream.GetMemory(), FromMemory, static_cast<size_t>(size));
}

bool TZDBTableFileBuffer::Compare(const TZDBTableFileBuffer& BufferToCompare) const {
  return FNumber == BufferToCompare.FNumber && FNextNumber == BufferToCompare.FNextNumber;
}

void TZDBTableFileBuffer::Read(TZDBStream& Stream) {
  ReadImage(Stream);
  FBufferStream.SetPosition(0);
  Load(FBufferStream);
  FLoadFlag = true;
}

void TZDBTableFileBuffer::Write(TZDBStream& Stream) {
  FBufferStream.SetPosition(0);
  Save(FBufferStream);
  WriteImage(Stream);
  FWriteFlag = false;
}

const uint8_t* TZDBTableFileBuffer::SaveImage() {
  FBufferStream.SetPosition(0);
  Save(FBufferStream);
  if (FBufferStream.GetSize() < FTableFileManager.BufferSize()) {
    FTableFileManager.CorruptError(SubstituteArgs(ZDB_DETAIL_FLUSH_CACHE, {FTableFileManager.BufferName()}));
  }
  FWriteFlag = false;
  return FBufferStream.GetMemory();
}

void TZDBTableFileBuffer::WriteInto(uint8_t* Place) {
  const uint8_t* image = SaveImage();
  std::memcpy(Place, image, static_cast<size_t>(FTableFileManager.BufferSize()));
}

void TZDBTableFileBuffer::Save(TZDBMemoryStream& Stream) {
  Stream.WriteInteger(FNextNumber);
  FModified = false;
}

void TZDBTableFileBuffer::Load(TZDBMemoryStream& Stream) {
  FNextNumber = Stream.ReadInteger();
  FModified = false;
}

void TZDBTableFileBuffer::Initialize() {
  FNextNumber = 0;
  FReadFlag = false;
  FWriteFlag = false;
  FLoadFlag = true;
  FModified = false;
}

void TZDBTableFileBuffer::CheckLoad() {
  if (!FLoadFlag) {
    FBufferStream.SetPosition(0);
    Load(FBufferStream);
    FLoadFlag = true;
  }
}

TZDBTableFileBufferBucket::TZDBTableFileBufferBucket(TZDBTableFileBufferBucket&& Other) noexcept
    : FCount(Other.FCount), FCapacity(Other.FCapacity),
      FHeap(std::move(Other.FHeap)) {
  std::copy(Other.FInline, Other.FInline + InlineCapacity, FInline);
  Other.FCount = 0;
  Other.FCapacity = InlineCapacity;
}

TZDBTableFileBufferBucket::~TZDBTableFileBufferBucket() {
  TEntry* entries = Entries();
  for (int32_t i = 0; i < FCount; ++i) delete entries[i].Buffer;
}

void TZDBTableFileBufferBucket::Grow() {
  const int32_t capacity = (FCapacity + CapacityStep) / CapacityStep * CapacityStep;
  std::unique_ptr<TEntry[]> room = std::make_unique<TEntry[]>(static_cast<size_t>(capacity));
  std::copy(Entries(), Entries() + FCount, room.get());
  FHeap = std::move(room);
  FCapacity = capacity;
}

void TZDBTableFileBufferBucket::InsertBuffer(int32_t InsertPos, std::unique_ptr<TZDBTableFileBuffer> Value) {
  if (FCount == FCapacity) Grow();
  TEntry* entries = Entries();
  std::move_backward(entries + InsertPos, entries + FCount, entries + FCount + 1);
  entries[InsertPos].Number = Value->GetNumber();
  entries[InsertPos].Image = Value->GetBufferStream().GetMemory();
  entries[InsertPos].Buffer = Value.release();
  ++FCount;
}

std::unique_ptr<TZDBTableFileBuffer> TZDBTableFileBufferBucket::DeleteBuffer(int32_t DeletePos) {
  TEntry* entries = Entries();
  std::unique_ptr<TZDBTableFileBuffer> buffer(entries[DeletePos].Buffer);
  std::move(entries + DeletePos + 1, entries + FCount, entries + DeletePos);
  --FCount;
  // Back into the bucket's own room once well inside it: numbers keep moving through a cache, so
  // nearly every bucket fills past its room now and then, and would otherwise keep its entries
  // elsewhere for good (one more cache miss per look-up).
  if (FHeap && FCount < InlineCapacity) {
    std::copy(FHeap.get(), FHeap.get() + FCount, FInline);
    FHeap.reset();
    FCapacity = InlineCapacity;
  }
  return buffer;
}

void TZDBTableFileBufferBucket::Reserve(int32_t Count) {
  if (Count <= FCapacity || FCount != 0) return;
  const int32_t capacity = (Count + CapacityStep - 1) / CapacityStep * CapacityStep;
  FHeap = std::make_unique<TEntry[]>(static_cast<size_t>(capacity));
  FCapacity = capacity;
}

void TZDBTableFileBufferBucket::InsertEntry(const TEntry& Entry) {
  if (FCount == FCapacity) Grow();
  TEntry* entries = Entries();
  int32_t at = FCount;
  while (at > 0 && entries[at - 1].Number > Entry.Number) {
    entries[at] = entries[at - 1];
    --at;
  }
  entries[at] = Entry;
  ++FCount;
}

void TZDBTableFileBufferBucket::Forget() {
  FCount = 0;
  FHeap.reset();
  FCapacity = InlineCapacity;
}

int32_t TZDBTableFileBufferBucket::FreeBuffers(bool ModifiedOnly, int32_t DropFirst, int32_t DropEnd,
                                               std::vector<std::unique_ptr<TZDBTableFileBuffer>>* Keep) {
  TEntry* entries = Entries();
  int32_t kept = 0;
  int32_t freed = 0;
  for (int32_t i = 0; i < FCount; ++i) {
    TZDBTableFileBuffer* buffer = entries[i].Buffer;
    const int32_t number = entries[i].Number;
    if (!ModifiedOnly || buffer->GetModified() || (number >= DropFirst && number < DropEnd)) {
      if (ModifiedOnly) buffer->GetTableFileManager().Unlink(*buffer);
      // Within the reserved room the push cannot throw.
      if (Keep != nullptr && Keep->size() < Keep->capacity()) {
        Keep->emplace_back(buffer);
      } else {
        delete buffer;
      }
      ++freed;
    } else {
      entries[kept++] = entries[i];
    }
  }
  FCount = kept;
  if (FCount == 0) {
    FHeap.reset();
    FCapacity = InlineCapacity;
  }
  return freed;
}

}  // namespace zdb
