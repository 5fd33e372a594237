#include "engine/storage/zdbtable_file_buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbtable_file.h"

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

}  // namespace

// ---- TZDBTableFileBufferPool ----

TZDBTableFileBufferPool::TArmed::TArmed(TZDBTableFileBufferPool& Pool, int32_t ImageSize)
    : FPrevious(tArmedPool), FPreviousImageSize(Pool.FArmedImageSize) {
  tArmedPool = &Pool;
  Pool.FArmedImageSize = std::max(ImageSize, 0);
}

TZDBTableFileBufferPool::TArmed::~TArmed() {
  tArmedPool->FArmedImageSize = FPreviousImageSize;
  tArmedPool = FPrevious;
}

TZDBTableFileBufferPool* TZDBTableFileBufferPool::Armed() { return tArmedPool; }

TZDBTableFileBufferPool::~TZDBTableFileBufferPool() {
  for (const std::unique_ptr<TSlab>& slab : FSlabs) {
    if (!slab) continue;
    UnpoisonSlots(slab->Memory, FSlotSize * SlabSlots);
    ::operator delete(slab->Memory, std::align_val_t{SlotAlignment});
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
  const auto roundUp = [](size_t Bytes) { return (Bytes + SlotAlignment - 1) / SlotAlignment * SlotAlignment; };
  const size_t object = roundUp(Size);
  const size_t image = static_cast<size_t>(FArmedImageSize);
  if (FSlotSize == 0) {
    FObjectRoom = object;
    FImageRoom = image;
    FSlotSize = roundUp(object + image);
  }
  if (object > FObjectRoom || image > FImageRoom) return nullptr;
  if (FOpen.empty()) {
    // Room in the lists first, so that nothing can fail once the slab's memory is taken.
    const size_t slabs = static_cast<size_t>(FSlabCount) + 1;
    if (FOpen.capacity() < slabs) FOpen.reserve(std::max(slabs, FOpen.capacity() * 2));
    if (FHoles.empty() && FSlabs.size() == FSlabs.capacity()) FSlabs.reserve(std::max<size_t>(FSlabs.size() * 2, 8));
    auto slab = std::make_unique<TSlab>();
    slab->Memory = static_cast<uint8_t*>(::operator new(FSlotSize * SlabSlots, std::align_val_t{SlotAlignment}));
    PoisonSlots(slab->Memory, FSlotSize * SlabSlots);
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
    FFreeSlots += SlabSlots;
    ++FSlabCount;
  }
  TSlab& slab = *FOpen.back();
  const int index = __builtin_ctzll(slab.FreeMask);
  slab.FreeMask &= slab.FreeMask - 1;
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
  std::memset(image, 0, static_cast<size_t>(Size));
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
  if (slab.FreeMask == ~uint64_t{0} && FFreeSlots > FRetainedSlots) ReleaseSlab(slab);
}

void TZDBTableFileBufferPool::ReleaseSlab(TSlab& Slab) {
  if (Slab.OpenIndex >= 0) {
    TSlab* last = FOpen.back();
    FOpen[static_cast<size_t>(Slab.OpenIndex)] = last;
    last->OpenIndex = Slab.OpenIndex;
    FOpen.pop_back();
  }
  FFreeSlots -= SlabSlots;
  --FSlabCount;
  UnpoisonSlots(Slab.Memory, FSlotSize * SlabSlots);
  ::operator delete(Slab.Memory, std::align_val_t{SlotAlignment});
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
    if (slab.FreeMask == ~uint64_t{0}) ReleaseSlab(slab);
  }
}

// ---- TZDBTableFileBuffer ----

void* TZDBTableFileBuffer::operator new(std::size_t Size, std::align_val_t Alignment) {
  if (TZDBTableFileBufferPool* pool = tArmedPool;
      pool != nullptr && static_cast<size_t>(Alignment) <= TZDBTableFileBufferPool::SlotAlignment) {
    if (void* slot = pool->Allocate(Size)) return slot;
  }
  return ::operator new(Size, Alignment);
}

void TZDBTableFileBuffer::operator delete(void* Memory, std::align_val_t Alignment) {
  // Only a constructor that failed comes here; a built buffer goes through the destroying delete.
  if (TZDBTableFileBufferPool* pool = tArmedPool; pool != nullptr && pool->ReleaseUnclaimed(Memory)) return;
  ::operator delete(Memory, Alignment);
}

void TZDBTableFileBuffer::operator delete(TZDBTableFileBuffer* Buffer, std::destroying_delete_t) {
  void* memory = dynamic_cast<void*>(Buffer);
  const int32_t slab = Buffer->FSlabNumber;
  TZDBTableFileBufferPool& pool = Buffer->FTableFileManager.FBufferPool;
  Buffer->~TZDBTableFileBuffer();
  if (slab != 0) {
    pool.Release(memory, slab);
  } else {
    ::operator delete(memory, std::align_val_t{alignof(TZDBTableFileBuffer)});
  }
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
  TEntry* entries = Entries();
  for (int32_t i = 0; i < FCount; ++i) entries[i].Buffer->SetTableFileBufferBucket(this);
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
  Value->SetTableFileBufferBucket(this);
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
  buffer->SetTableFileBufferBucket(nullptr);
  return buffer;
}

int32_t TZDBTableFileBufferBucket::FreeBuffers(bool ModifiedOnly) {
  TEntry* entries = Entries();
  int32_t kept = 0;
  int32_t freed = 0;
  for (int32_t i = 0; i < FCount; ++i) {
    TZDBTableFileBuffer* buffer = entries[i].Buffer;
    if (!ModifiedOnly || buffer->GetModified()) {
      if (ModifiedOnly) buffer->GetTableFileManager().Unlink(*buffer);
      delete buffer;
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
