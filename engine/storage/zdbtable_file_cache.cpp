// The buffer cache of a table file: look-up by number through hashed, sorted buckets, one
// most-recently-used list, read-ahead runs, reuse of clean buffers and write-back in sorted runs.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbtable_file.h"
#include "engine/storage/zdbtable_file_room.h"
#include "platform/filesystem.h"
#include "platform/largeblock.h"

namespace zdb {

namespace {

String Decimal(int64_t Value) { return FromUtf8(std::to_string(Value)); }

// Runs up to this size keep their memory for the next flush; larger ones take a large block for the
// flush (see RunMemory).
constexpr int64_t KeptRunBytes = 262144;
// A buffer reuse passes at most this many changed buffers at the tail before an exclusive file writes
// its changes (see EjectBuffer).
constexpr int32_t MaxChangedBuffersPassed = 64;
// The buckets a file starts with; they double as buffers come. Eight of them stay below the size the
// heap serves from its quick per-thread lists: most files of a query's result cache a buffer or two.
constexpr int32_t InitialBucketSlots = 8;
// The first room of the list of buffers to write, for the same reason; it grows by WriteListStep or
// doubling from there.
constexpr size_t FirstWriteListRoom = 8;
// The first piece of a parked run; each next one is twice as large, and past LastHeapParkBytes a
// large block of the process's store: a long transaction's run then lies in memory the process has
// used before, which a piece of the heap that size often is not.
constexpr size_t FirstParkBytes = 4096;
constexpr size_t LastHeapParkBytes = 65536;
// The bytes of buffers a temporary file keeps cached, at most, before its appends park (see Park).
constexpr int64_t TemporaryCachedBytes = 65536;

// The buckets for Buffers cached buffers at two a bucket: Slots (a power of two), doubled as often as
// that takes.
int32_t BucketSlotsFor(int32_t Slots, int32_t Buffers) {
  while (Slots * 2 < Buffers) Slots *= 2;
  return Slots;
}

// Asks the processor to start loading the object's first two cache lines.
inline void Prefetch(const void* Address) {
  if (Address == nullptr) return;
  __builtin_prefetch(Address);
  __builtin_prefetch(static_cast<const char*>(Address) + 64);
}

}  // namespace

// ---- list and buckets ----

void TZDBTableFileManager::LinkAtHead(TZDBTableFileBuffer& Buffer) {
  Buffer.FLinkStamp = ++FLinkCount;
  Buffer.FPrevBuffer = nullptr;
  Buffer.FNextBuffer = FFirstBuffer;
  if (FFirstBuffer != nullptr) FFirstBuffer->FPrevBuffer = &Buffer;
  FFirstBuffer = &Buffer;
  if (FLastBuffer == nullptr) FLastBuffer = &Buffer;
}

void TZDBTableFileManager::Unlink(TZDBTableFileBuffer& Buffer) {
  if (Buffer.FPrevBuffer != nullptr) {
    Buffer.FPrevBuffer->FNextBuffer = Buffer.FNextBuffer;
  } else if (FFirstBuffer == &Buffer) {
    FFirstBuffer = Buffer.FNextBuffer;
  }
  if (Buffer.FNextBuffer != nullptr) {
    Buffer.FNextBuffer->FPrevBuffer = Buffer.FPrevBuffer;
  } else if (FLastBuffer == &Buffer) {
    FLastBuffer = Buffer.FPrevBuffer;
  }
  Buffer.FPrevBuffer = nullptr;
  Buffer.FNextBuffer = nullptr;
}

void TZDBTableFileManager::MoveToHead(TZDBTableFileBuffer& Buffer) {
  if (FFirstBuffer == &Buffer) return;
  Unlink(Buffer);
  LinkAtHead(Buffer);
}

TZDBTableFileBufferBucket& TZDBTableFileManager::BucketFor(int32_t Number) {
  return FBufferBuckets[BucketIndex(Number)];
}

TZDBTableFileBuffer* TZDBTableFileManager::FindCachedBuffer(int32_t Number) const {
  if (FBucketSlots == 0) return nullptr;
  return FBufferBuckets[BucketIndex(Number)].Find(Number);
}

void TZDBTableFileManager::Hash(std::unique_ptr<TZDBTableFileBuffer> Buffer) {
  if (FBucketSlots == 0) CorruptError(SubstituteArgs(ZDB_DETAIL_RETRIEVE_MISSING, {BufferName()}));
  TZDBTableFileBufferBucket& bucket = BucketFor(Buffer->GetNumber());
  int32_t index = 0;
  if (bucket.FindBuffer(Buffer->GetNumber(), index)) {
    CorruptError(SubstituteArgs(ZDB_DETAIL_RETRIEVE_MISSING, {BufferName()}));
  }
  bucket.InsertBuffer(index, std::move(Buffer));
}

std::unique_ptr<TZDBTableFileBuffer> TZDBTableFileManager::Unhash(TZDBTableFileBuffer& Buffer,
                                                                  const char16_t* MissingText) {
  int32_t index = 0;
  TZDBTableFileBufferBucket* bucket = FBucketSlots == 0 ? nullptr : &BucketFor(Buffer.GetNumber());
  if (bucket == nullptr || !bucket->FindBuffer(Buffer.GetNumber(), index) || &bucket->GetBuffer(index) != &Buffer) {
    CorruptError(SubstituteArgs(MissingText, {BufferName()}));
  }
  if (&Buffer == FParkedSpare) FParkedSpare = nullptr;
  return bucket->DeleteBuffer(index);
}

// ---- capacity ----

int32_t TZDBTableFileManager::GetCacheBufferCount() const {
  const int32_t limit = FTableManager.GetMaxBufferSize(FKind);
  const int32_t size = BufferSize();
  return std::max(size > 0 ? limit / size : 0, TableFileCacheMinimum(FKind));
}

void TZDBTableFileManager::ResetCache() {
  int32_t capacity = GetCacheBufferCount();
  if (capacity % 2 != 0) ++capacity;
  FBufferBucketCount = capacity;
  // The buckets in use follow the buffers cached now (at least a few), never beyond the capacity.
  // The least power of two above half the capacity (1 for none), as doubling from 1 would find it: a
  // result table emptied for each execution of its query resets its two caches every time.
  FBucketSlotLimit = static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(std::max(capacity, 0) / 2) + 1u));
  const int32_t slots = BucketSlotsFor(std::min(FBucketSlotLimit, InitialBucketSlots), FBufferCount);
  // A file with no buckets and no buffer gets its buckets with its first buffer
  // (GrowBucketsForOneMore): a file that never caches one, such as the BLOB file of a result
  // without BLOBs, allocates none. An emptied file keeps, empty, the buckets it grew within the
  // capacity: a result table emptied to be filled again (a spare result taken over) would make a few
  // and double them again, every buffer moving at each doubling, as the rows come back.
  const bool keepEmpty = FBufferCount == 0 && FBucketSlots > 0 && FBucketSlots <= FBucketSlotLimit;
  if (!keepEmpty && slots != FBucketSlots && (FBucketSlots != 0 || FBufferCount != 0)) RehashBuckets(slots);
  FBufferPool.SetRetainedSlots(capacity);
  ResetCacheStatistics();
}

void TZDBTableFileManager::RehashBuckets(int32_t Count) {
  // The entries move with the numbers and image addresses they keep: no buffer is read, which on a
  // cache of a long transaction's rows would be a miss per buffer.
  if (FBucketSlots > 0 && Count == FBucketSlots * 2) {
    // Doubling: bucket i's entries go to new buckets i and i + old, in the order they had, so each new
    // bucket is built once, in place, in the order of the array: a cache growing with a long
    // transaction doubles its buckets again and again, and building the array first and scattering
    // the entries into it after wrote every bucket's line twice, the second time after it had left the
    // processor's cache.
    const size_t old = FBufferBuckets.size();
    const uint32_t bit = static_cast<uint32_t>(old);
    decltype(FBufferBuckets) buckets;
    buckets.reserve(old * 2);
    // Only a bucket with entries outside itself can fail to move (its new room is allocated).
    bool spilled = false;
    try {
      for (const uint32_t half : {uint32_t{0}, bit}) {
        for (size_t i = 0; i < old; ++i) {
          TZDBTableFileBufferBucket& from = FBufferBuckets[i];
          const TZDBTableFileBufferBucket::TEntry* entries = from.Entries();
          TZDBTableFileBufferBucket& to = buckets.emplace_back();
          if (from.FCount > TZDBTableFileBufferBucket::InlineCapacity) {
            spilled = true;
            int32_t count = 0;
            for (int32_t e = 0; e < from.FCount; ++e) count += (static_cast<uint32_t>(entries[e].Number) & bit) == half;
            to.Reserve(count);
          }
          TZDBTableFileBufferBucket::TEntry* into = to.Entries();
          int32_t count = 0;
          for (int32_t e = 0; e < from.FCount; ++e) {
            if ((static_cast<uint32_t>(entries[e].Number) & bit) == half) into[count++] = entries[e];
          }
          to.FCount = count;
          // When no bucket can fail to move (none holds entries outside itself), the second pass is
          // each old bucket's last use: it lets go of its entries while its line is still at hand,
          // instead of a pass of its own over the whole old array after the move.
          if (half != 0 && !spilled) from.Forget();
        }
      }
    } catch (...) {
      // The new buckets own nothing yet: the buffers stay with the old ones.
      for (TZDBTableFileBufferBucket& bucket : buckets) bucket.Forget();
      throw;
    }
    if (spilled) {
      for (TZDBTableFileBufferBucket& bucket : FBufferBuckets) bucket.Forget();
    }
    FBufferBuckets.swap(buckets);
    FBucketSlots = Count;
    return;
  }
  decltype(FBufferBuckets) buckets(static_cast<size_t>(Count));
  // Each entry's new bucket gets room before any entry moves, so that nothing can fail half-way.
  std::vector<int32_t> counts(static_cast<size_t>(Count), 0);
  for (const TZDBTableFileBufferBucket& bucket : FBufferBuckets) {
    const TZDBTableFileBufferBucket::TEntry* entries = bucket.Entries();
    for (int32_t i = 0; i < bucket.FCount; ++i) {
      ++counts[BucketOf(entries[i].Number, Count)];
    }
  }
  for (size_t i = 0; i < buckets.size(); ++i) buckets[i].Reserve(counts[i]);
  for (TZDBTableFileBufferBucket& bucket : FBufferBuckets) {
    const TZDBTableFileBufferBucket::TEntry* entries = bucket.Entries();
    for (int32_t i = 0; i < bucket.FCount; ++i) {
      buckets[BucketOf(entries[i].Number, Count)].InsertEntry(entries[i]);
    }
    bucket.Forget();
  }
  FBufferBuckets.swap(buckets);
  FBucketSlots = Count;
}

void TZDBTableFileManager::GrowBucketsForOneMore() {
  // Two buffers a bucket, the room a bucket has of its own (dense numbers fill every bucket evenly),
  // as a full cache has: each doubling builds an array of new memory and rehashes every buffer, and a
  // large result's cache reached its limit through twice as many and twice as large arrays.
  // A cache past its capacity (a long transaction keeps every row it changed) goes on doubling: with
  // the buckets held at the capacity's count, every bucket moved its entries to memory of its own,
  // one heap allocation per bucket, regrown every few rows, and a second cache miss per look-up. A
  // bucket costs a third of the smallest buffer's slot, so the array stays a small part of what the
  // cached buffers take; it comes back to the capacity's count once the buffers go (ShrinkBuckets).
  if (FBufferCount / 2 < FBucketSlots) return;
  RehashBuckets(std::max(InitialBucketSlots, FBucketSlots * 2));
}

void TZDBTableFileManager::ReserveBuffers(int32_t Count) {
  if (Count <= 0) return;
  int64_t total = int64_t{FBufferCount} + Count;
  // A temporary file that parks its appends caches them only up to its capacity (see Park): buckets
  // for a million rows that will never be cached cost more to clear than the rows to sort.
  if (FParksAppends && FWriteBehavior == TZDBWriteBehavior::wbNever && FTableManager.GetTemporary()) {
    total = std::min<int64_t>(total, std::max(FBufferCount, FBufferBucketCount) + int64_t{1});
    Count = static_cast<int32_t>(std::max<int64_t>(0, total - FBufferCount));
  }
  if (total > std::numeric_limits<int32_t>::max() / 2) return;
  // As GrowBucketsForOneMore would reach by doubling: two buffers a bucket, past the capacity too,
  // since buffers that stay changed are never taken for others.
  const int32_t slots = BucketSlotsFor(std::max(FBucketSlots, InitialBucketSlots), static_cast<int32_t>(total));
  if (slots > FBucketSlots) RehashBuckets(slots);
  if (FWriteBehavior != TZDBWriteBehavior::wbWhenFull)
    FBuffersToWrite.reserve(FBuffersToWrite.size() + static_cast<size_t>(Count));
}

void TZDBTableFileManager::ShrinkBuckets() {
  if (FBucketSlots <= FBucketSlotLimit) return;
  if (FBufferCount == 0) {
    // Nothing to move (a discard, a close): the next buffer makes a few buckets again, as for a
    // file that never cached one.
    decltype(FBufferBuckets)().swap(FBufferBuckets);
    FBucketSlots = 0;
    return;
  }
  const int32_t slots = BucketSlotsFor(FBucketSlotLimit, FBufferCount);
  if (slots >= FBucketSlots) return;
  try {
    RehashBuckets(slots);
  } catch (const std::bad_alloc&) {
    // The larger array serves as well: nothing moved before the failure.
  }
}

void TZDBTableFileManager::ResetCacheStatistics() {
  FHits = 0;
  FMisses = 0;
  FReads = 0;
  FBytesRead = 0;
  FWrites = 0;
  FBytesWritten = 0;
}

// ---- retrieving and releasing ----

TZDBTableFileBuffer* TZDBTableFileManager::RetrieveBuffer(int32_t Number, bool ReadAhead, bool& FoundChanges,
                                                          int32_t ReadAheadCount, int32_t Direction) {
  if (Number <= 0) CorruptError(SubstituteArgs(ZDB_DETAIL_INVALID_NUMBER, {BufferName()}));
  Stream();
  FoundChanges = false;
  if (Number == FNextNumber) {
    CheckFileFull();
    TZDBTableFileBuffer* buffer = GetFreeBuffer(Number);
    buffer->IncUseCount();
    IncrementNextNumber();
    ++FHits;
    // Appends come in a row: the buckets of the next two are loaded while the caller fills this
    // buffer (one append is too short for memory to answer on a busy machine), and the entries the
    // next one keeps outside itself, its bucket having been loaded by the append before.
    const TZDBTableFileBufferBucket& next = FBufferBuckets[BucketIndex(FNextNumber)];
    Prefetch(&next);
    Prefetch(&FBufferBuckets[BucketIndex(FNextNumber + 1)]);
    next.PrefetchEntries();
    return buffer;
  }
  TZDBTableFileBuffer* buffer = FBucketSlots == 0 ? nullptr : FBufferBuckets[BucketIndex(Number)].FindAndPrefetch(Number, BufferSize());
  if (buffer != nullptr) return UseCachedBuffer(*buffer);
  if (GetParked(Number)) {
    // The file holds nothing of it yet: the parked image is its latest.
    buffer = GetFreeBuffer(Number);
    if (GetParked(Number)) {
      std::memcpy(buffer->GetBufferStream().GetMemory(), ParkedImage(Number), static_cast<size_t>(BufferSize()));
      buffer->SetLoadFlag(false);
      ++FHits;
    } else {
      // The room was made by a flush, which wrote the parked run (a temporary file's run waits past
      // its commit, see Park): the file holds the image now.
      ReadBuffersIntoCache(Number, 1, 0);
    }
  } else {
    if (FTableManager.CheckForChanges()) {
      FoundChanges = true;
      return nullptr;
    }
    int32_t count = 1;
    if (ReadAhead && Direction == 1) {
      count = std::min(ReadAheadCount, FNextNumber - Number);
    } else if (ReadAhead && Direction == 2) {
      count = std::min(ReadAheadCount, Number);
    }
    if (count < 1) count = 1;
    if (ReadAhead) {
      ReadBuffersIntoCache(Number, count, Direction);
    } else {
      int32_t first = Number;
      count = NeighbourRun(Number, first);
      ReadBuffersIntoCache(first, count, 0, count > 1 ? Number : 0);
    }
    buffer = FindCachedBuffer(Number);
  }
  if (buffer == nullptr || buffer->GetNumber() != Number) {
    CorruptError(SubstituteArgs(ZDB_DETAIL_RETRIEVE_MISSING, {BufferName()}));
  }
  buffer->IncUseCount();
  buffer->CheckLoad();
  return buffer;
}

void TZDBTableFileManager::ReleaseBuffer(TZDBTableFileBuffer* Buffer) {
  if (Buffer == nullptr) return;
  Buffer->DecUseCount();
  if (Buffer->GetModified() && !Buffer->GetWriteFlag()) {
    if (FParksAppends && FWriteBehavior == TZDBWriteBehavior::wbNever && Buffer->GetUseCount() == 0 && Park(*Buffer)) {
      return;
    }
    Buffer->SetWriteFlag(true);
    if (FWriteBehavior != TZDBWriteBehavior::wbWhenFull) {
      // The list at least doubles when it grows: a long transaction keeps every changed buffer in it,
      // and growing by a fixed step would copy the whole list again and again.
      if (FBuffersToWrite.size() == FBuffersToWrite.capacity()) {
        const size_t room = FBuffersToWrite.capacity();
        FBuffersToWrite.reserve(room == 0 ? FirstWriteListRoom : std::max(room * 2, room + WriteListStep));
      }
      FBuffersToWrite.emplace_back(Buffer->GetNumber(), Buffer);
    }
    ++FWriteBufferCount;
  }
}

TZDBTableFileBuffer* TZDBTableFileManager::AllocateBuffer(int32_t Number) {
  std::unique_ptr<TZDBTableFileBuffer> buffer;
  if (!FRecycledBuffers.empty()) {
    // A kept buffer is what a new one would be: no use, no link, initialized, its image all zeros.
    buffer = std::move(FRecycledBuffers.back());
    FRecycledBuffers.pop_back();
    TZDBMemoryStream& image = buffer->GetBufferStream();
    if (image.GetSize() != BufferStreamSize()) {
      // Kept for another size of buffer (none is made so today): none of them serves.
      FRecycledBuffers.clear();
      buffer = CreateWorkBuffer();
    } else {
      buffer->FUseCount = 0;
      buffer->FPrevBuffer = nullptr;
      buffer->FNextBuffer = nullptr;
      // Twice: a kind's Initialize may keep a step of the buffer's last state (a freed row turns into
      // a reused one), and the second brings it to where a new buffer's first one does.
      buffer->Initialize();
      buffer->Initialize();
      std::memset(image.GetMemory(), 0, static_cast<size_t>(image.GetSize()));
    }
  } else {
    buffer = CreateWorkBuffer();
  }
  GrowBucketsForOneMore();
  buffer->SetNumber(Number);
  TZDBTableFileBuffer* result = buffer.get();
  Hash(std::move(buffer));
  LinkAtHead(*result);
  ++FBufferCount;
  return result;
}

std::unique_ptr<TZDBTableFileBuffer> TZDBTableFileManager::CreateWorkBuffer(bool ZeroImage) {
  std::unique_ptr<TZDBTableFileBuffer> buffer;
  {
    TZDBTableFileBufferPool::TArmed armed(FBufferPool, BufferStreamSize(), ZeroImage);
    buffer = CreateBuffer();
  }
  FBufferPool.Claim(*buffer);
  buffer->Initialize();
  return buffer;
}

namespace {
thread_local TZDBRoomScope* GRoomScope = nullptr;
}  // namespace

TZDBRoomScope::TZDBRoomScope() : FOuter(GRoomScope) { GRoomScope = this; }
TZDBRoomScope::~TZDBRoomScope() { GRoomScope = FOuter; }

bool TZDBRoomScope::KeepFailure() {
  TZDBRoomScope* scope = GRoomScope;
  if (scope == nullptr) return false;
  if (!scope->FFailure) scope->FFailure = std::current_exception();
  return true;
}

TZDBTableFileBuffer* TZDBTableFileManager::GetFreeBuffer(int32_t Number) {
  if (FParkedSpare != nullptr) {
    if (TZDBTableFileBuffer* spare = ReuseParkedSpare(Number)) return spare;
  }
  if (FBufferCount < FBufferBucketCount) return AllocateBuffer(Number);
  return EjectBuffer(Number);
}

TZDBTableFileBuffer* TZDBTableFileManager::EjectBuffer(int32_t Number) {
  // MaxChanged bounds how many changed buffers the walk may pass. Changes left at the tail would
  // otherwise be passed again by every later reuse: reading through a table larger than the cache after
  // changing the end of it walked tens of thousands of buffers per row.
  auto findVictim = [this](int32_t MaxChanged) -> TZDBTableFileBuffer* {
    int32_t changed = 0;
    for (TZDBTableFileBuffer* b = FLastBuffer; b != nullptr; b = b->FPrevBuffer) {
      if (b->GetUseCount() != 0) continue;
      if (!b->GetModified()) return b;
      if (++changed > MaxChanged) return nullptr;
    }
    return nullptr;
  };
  TZDBTableFileBuffer* victim = nullptr;
  if (FWriteBehavior == TZDBWriteBehavior::wbWhenFull) {
    // Changed buffers are written when room is needed: changed buffers at the tail, the next to be
    // reused, count as needing it.
    victim = findVictim(MaxChangedBuffersPassed);
    if (victim == nullptr) {
      try {
        FlushTableFile(false);
      } catch (...) {
        // A row change goes on in memory (see TZDBRoomScope); what was not written stays queued.
        if (!TZDBRoomScope::KeepFailure()) throw;
      }
      victim = findVictim(std::numeric_limits<int32_t>::max());
    }
  } else if (GetMaxReadAheadBuffers() + FWriteBufferCount < FBufferCount) {
    victim = findVictim(std::numeric_limits<int32_t>::max());
  }
  if (victim == nullptr) return AllocateBuffer(Number);
  std::unique_ptr<TZDBTableFileBuffer> held = Unhash(*victim, ZDB_DETAIL_EJECT_MISSING);
  MoveToHead(*victim);
  held->Initialize();
  held->SetNumber(Number);
  Hash(std::move(held));
  // The next reuses most likely take the buffers at the tail, in order. What each touches starts
  // loading a reuse or two ahead: the buffers (each read here one reuse before it is taken, so it
  // has arrived), their buckets and their images. Loaded in advance, never read early: nothing
  // changes if the guess is wrong.
  if (const TZDBTableFileBuffer* next = FLastBuffer; next != nullptr && next != victim) {
    Prefetch(&FBufferBuckets[BucketIndex(next->FNumber)]);
    Prefetch(next->FBufferStream.GetMemory());
    if (const TZDBTableFileBuffer* after = next->FPrevBuffer; after != nullptr && after != victim) {
      Prefetch(&FBufferBuckets[BucketIndex(after->FNumber)]);
      Prefetch(&after->FBufferStream);
      Prefetch(after->FPrevBuffer);
    }
  }
  return victim;
}

// ---- reading runs ----

int32_t TZDBTableFileManager::NeighbourRun(int32_t Number, int32_t& First) const {
  First = Number;
  // Parked buffers are not in the file yet: a run never reaches them.
  if (!FReadsNeighbours || FParkCount > 0 || Number >= FNextNumber) return 1;
  const int32_t run = NeighbourReadBytes / std::max(BufferSize(), 1);
  if (run < 2) return 1;
  const int32_t first = Number - (Number - 1) % run;
  const int32_t count = std::min(run, FNextNumber - first);
  // Every buffer of the run may be new to the cache: none is ejected for it.
  if (count < 2 || FBufferCount + count > FBufferBucketCount) return 1;
  First = first;
  return count;
}

void TZDBTableFileManager::ReadBuffersIntoCache(int32_t Number, int32_t Count, int32_t Direction, int32_t Wanted) {
  ++FMisses;
  const int32_t size = BufferSize();
  const int32_t first = Direction == 2 ? Number - Count + 1 : Number;
  const int32_t last = Direction == 2 ? Number : Number + Count - 1;
  // The run's memory is kept for the next run (it is at most a quarter of the cache): emptying a
  // memory stream frees it, and allocating and zeroing it again cost more than the read itself.
  struct TRunGuard {
    TZDBTableFileManager& M;
    ~TRunGuard() {
      M.FReadBufferStart = 0;
      M.FReadBufferEnd = 0;
    }
  } guard{*this};
  FReadBufferStart = first;
  FReadBufferEnd = last;
  // The file holds nothing of the parked buffers yet: it is read only up to them, and they come from
  // the parked run when asked for (a read never starts among them).
  const int32_t fromFile = FParkCount > 0 && last >= FParkFirst ? std::max(1, FParkFirst - first) : Count;
  const int32_t whole = ReadRun(first, fromFile, RunReadStream(), Wanted > 0 ? Wanted - first + 1 : -1);
  auto place = [&](int32_t n) {
    const int32_t index = n - first;
    if (index >= whole) return;
    uint8_t* image = FReadStream->GetMemory() + int64_t{index} * size;
    TZDBTableFileBuffer* buffer = FindCachedBuffer(n);
    if (buffer == nullptr) {
      buffer = GetFreeBuffer(n);
    } else if (buffer->GetUseCount() > 0 || buffer->GetModified()) {
      return;
    } else if (buffer->GetReadFlag()) {
      buffer->SetReadFlag(false);
      return;
    }
    std::memcpy(buffer->GetBufferStream().GetMemory(), image, static_cast<size_t>(size));
    buffer->SetLoadFlag(false);
  };
  if (Direction == 2) {
    for (int32_t n = first; n <= last; ++n) place(n);
  } else {
    for (int32_t n = last; n >= first; --n) place(n);
  }
}

int32_t TZDBTableFileManager::ReadRun(int32_t First, int32_t Count, TZDBMemoryStream& Run, int32_t Needed) {
  const int32_t size = BufferSize();
  const int64_t requested = int64_t{Count} * size;
  if (requested > INT32_MAX) CorruptError(SubstituteArgs(ZDB_DETAIL_RETRIEVE_MISSING, {BufferName()}));
  Run.SetSize(requested);
  const int64_t offset = BufferOffset(First);
  int32_t actual = 0;
  {
    TZDBFileStream& stream = *FFileStream;
    TZDBFileStreamLock lock(stream);
    stream.SetPosition(offset);
    actual = stream.GetPosition() == offset ? stream.Read(Run.GetMemory(), static_cast<int32_t>(requested)) : 0;
    if (actual < 0) actual = 0;
    const bool locked = FTableManager.GetExclusiveLocked() || FTableManager.GetTransactionLocked();
    const bool missing = Needed >= 0 ? actual < int64_t{Needed} * size : (locked ? actual == 0 : actual < requested);
    if (missing) {
      CorruptError(SubstituteArgs(ZDB_DETAIL_READ_CACHE, {BufferName(), Decimal(stream.GetSize()), Decimal(offset),
                                                         Decimal(requested), Decimal(actual)}));
    }
  }
  ++FReads;
  FBytesRead += actual;
  // Only whole buffers of the run count; buffers an exclusive writer appended in memory past the end
  // of the file are cached already.
  const int32_t whole = actual / size;
  // The table decides, as for writing: only its streams are keyed.
  if (FTableManager.GetTableEncrypted()) {
    for (int32_t i = 0; i < whole; ++i) {
      Run.SetPosition(int64_t{i} * size);
      Run.Decrypt(size);
    }
  }
  return whole;
}

bool TZDBTableFileManager::ReadRunPastCache(int32_t First, int32_t Count, TZDBMemoryStream& Run, int32_t& Whole) {
  Whole = 0;
  if (First <= 0 || Count < 1) CorruptError(SubstituteArgs(ZDB_DETAIL_INVALID_NUMBER, {BufferName()}));
  Stream();
  if (FTableManager.CheckForChanges()) return false;
  ++FMisses;
  const int32_t count = std::min(Count, FNextNumber - First);
  const int32_t parkEnd = FParkFirst + FParkCount;
  // The parked buffers' images follow those of the file: the file holds nothing of them yet.
  const bool parked = FParkCount > 0 && First < parkEnd && First + count > FParkFirst;
  const int32_t fromFile = parked ? std::max(0, FParkFirst - First) : count;
  const int64_t size = BufferSize();
  if (fromFile > 0 || !parked) {
    if (FTableManager.GetTableEncrypted()) {
      // Deciphered by the manager's own keyed stream: the caller's knows no key.
      TZDBMemoryStream& keyed = RunReadStream();
      Whole = ReadRun(First, fromFile, keyed);
      Run.SetSize(int64_t{fromFile} * size);
      std::memcpy(Run.GetMemory(), keyed.GetMemory(), static_cast<size_t>(int64_t{Whole} * size));
    } else {
      Whole = ReadRun(First, fromFile, Run);
    }
  }
  if (parked && Whole == fromFile) {
    const int32_t images = std::min(count, parkEnd - First) - fromFile;
    Run.SetSize((int64_t{fromFile} + images) * size);
    for (int32_t i = 0; i < images; ++i) {
      std::memcpy(Run.GetMemory() + (int64_t{fromFile} + i) * size, ParkedImage(First + fromFile + i),
                  static_cast<size_t>(size));
    }
    Whole += images;
  }
  return true;
}

void TZDBTableFileManager::CacheImage(int32_t Number, const uint8_t* Image) {
  if (Number <= 0 || Number >= FNextNumber || FindCachedBuffer(Number) != nullptr) return;
  TZDBTableFileBuffer* buffer = GetFreeBuffer(Number);
  std::memcpy(buffer->GetBufferStream().GetMemory(), Image, static_cast<size_t>(BufferSize()));
  buffer->SetLoadFlag(false);
}

// ---- writing ----

void TZDBTableFileManager::CutToHeader() {
  ++FCacheStamp;
  FFileStream->SetSize(AvailableHeaderSize());
  FEmptied = false;
}

void TZDBTableFileManager::WriteDirtyBuffers() {
  // A failure leaves what the file did not take queued (listed, flagged, counted and dirty), so that
  // the next flush writes it and a discard of the changes drops it: once its flag was cleared, no
  // release queued it again and the next flush wrote the header without it.
  struct TListGuard {
    TZDBTableFileManager& M;
    size_t Written = 0;
    bool Done = false;
    ~TListGuard() {
      TWriteList& list = M.FBuffersToWrite;
      if (Done) {
        list.clear();
      } else {
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(Written, list.size())));
        for (const auto& entry : list) {
          entry.second->SetModified(true);
          entry.second->SetWriteFlag(true);
        }
      }
      M.FWriteBufferCount = static_cast<int32_t>(list.size());
      M.ReleaseRunMemory();
    }
  } guard{*this};
  if (FWriteBehavior == TZDBWriteBehavior::wbWhenFull && FWriteBufferCount > 0) {
    // Every cached buffer is both in a bucket and on the list; the list is walked because after
    // appends it holds the numbers in descending order, which the sort below takes in one pass.
    FBuffersToWrite.clear();
    for (TZDBTableFileBuffer* b = FFirstBuffer; b != nullptr; b = b->FNextBuffer) {
      if (!b->GetWriteFlag()) continue;
      if (b->GetUseCount() == 0) {
        FBuffersToWrite.emplace_back(b->GetNumber(), b);
      } else {
        // Its holder may change it further: it is queued again when released. Left flagged, it would
        // be counted by no release and written by no later flush once this one zeroes the count.
        b->SetWriteFlag(false);
      }
    }
  }
  if (FParkCount > 0) {
    // The parked buffers count among those the flush writes, each once (a parked buffer changed again
    // since is queued as well).
    int32_t parked = FParkCount;
    for (const auto& entry : FBuffersToWrite) parked -= GetParked(entry.first) ? 1 : 0;
    FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, parked + static_cast<int32_t>(FBuffersToWrite.size()));
    WriteParked();
  }
  if (FBuffersToWrite.empty()) {
    if (FEmptied) {
      TZDBFileStreamLock lock(*FFileStream);
      CutToHeader();
      ++FWrites;
    }
    guard.Done = true;
    return;
  }
  FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, static_cast<int32_t>(FBuffersToWrite.size()));
  SortBuffersToWrite();
  const int64_t size = BufferSize();
  size_t start = 0;
  while (start < FBuffersToWrite.size()) {
    size_t end = start;
    int64_t bytes = 0;
    do {
      bytes += size;
      ++end;
    } while (end < FBuffersToWrite.size() && FBuffersToWrite[end].first == FBuffersToWrite[end - 1].first + 1 &&
             bytes <= WriteRunLimit);
    // Nothing of a run is saved before all its buffers are known to be free.
    for (size_t i = start; i < end; ++i) {
      if (FBuffersToWrite[i].second->GetUseCount() > 0) {
        CorruptError(SubstituteArgs(ZDB_DETAIL_FLUSH_IN_USE, {BufferName()}));
      }
    }
    WriteRun(start, end - start);
    start = end;
    guard.Written = end;
  }
  guard.Done = true;
}

uint8_t* TZDBTableFileManager::RunMemory(int64_t Bytes) {
  if (Bytes <= KeptRunBytes) {
    if (FRunMemorySize < Bytes) {
      // Grown to the whole kept size at once past the first buffers: the runs of one flush differ
      // in length, and each growth would be a fresh allocation.
      const int64_t size = Bytes <= 4096 ? Bytes : KeptRunBytes;
      FRunMemory.reset();
      FRunMemorySize = 0;
      FRunMemory.reset(new uint8_t[static_cast<size_t>(size)]);
      FRunMemorySize = size;
    }
    return FRunMemory.get();
  }
  if (Bytes <= static_cast<int64_t>(platform::LargeBlockSize)) {
    if (FRunBlock == nullptr) {
      bool fresh = false;
      FRunBlock = TZDBLargeBlockStore::Take(fresh);
    }
    if (FRunBlock != nullptr) return FRunBlock;
  }
  if (FRunLargeSize < Bytes) {
    FRunLarge.reset();
    FRunLargeSize = 0;
    FRunLarge.reset(new uint8_t[static_cast<size_t>(Bytes)]);
    FRunLargeSize = Bytes;
  }
  return FRunLarge.get();
}

void TZDBTableFileManager::ReleaseRunMemory() {
  if (FRunBlock != nullptr) {
    TZDBLargeBlockStore::Give(FRunBlock);
    FRunBlock = nullptr;
  }
  FRunLarge.reset();
  FRunLargeSize = 0;
}

void TZDBTableFileManager::SortBuffersToWrite() {
  // Numbers are unique, so any correct sort gives the one ascending order. The numbers are sorted
  // beside their buffers, so that comparing reads no buffer; a list already in order, or in reverse
  // order (the list walk after appends), costs one pass.
  TWriteList& keyed = FBuffersToWrite;
  const auto byNumber = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::is_sorted(keyed.rbegin(), keyed.rend(), byNumber)) {
    std::reverse(keyed.begin(), keyed.end());
  } else if (!std::is_sorted(keyed.begin(), keyed.end(), byNumber)) {
    std::sort(keyed.begin(), keyed.end(), byNumber);
  }
}

void TZDBTableFileManager::WriteRun(size_t First, size_t Count) {
  // Saving clears the buffers' Modified flags before the file holds the run: on a failure the caller
  // (WriteDirtyBuffers) makes the run dirty and queued again.
  ++FCacheStamp;
  const int32_t size = BufferSize();
  const int64_t runSize = static_cast<int64_t>(Count) * size;
  // A run enciphered on the way is put together in the run memory. Any other goes to the file in one
  // gathered write straight from its buffers' images, whose places the run memory lists instead:
  // copying every image of a long transaction once more cost more in cache misses than the write.
  const bool encrypted = FTableManager.GetTableEncrypted();
  uint8_t* const runMemory = RunMemory(encrypted ? runSize : static_cast<int64_t>(Count * sizeof(platform::TWritePiece)));
  auto* const pieces = reinterpret_cast<platform::TWritePiece*>(runMemory);
  for (size_t i = First; i < First + Count; ++i) {
    TZDBTableFileBuffer& buffer = *FBuffersToWrite[i].second;
    const int32_t n = buffer.GetNumber();
    if (n != FBuffersToWrite[i].first) CorruptError(SubstituteArgs(ZDB_DETAIL_FLUSH_CACHE, {BufferName()}));
    if (encrypted) {
      buffer.WriteInto(runMemory + static_cast<int64_t>(i - First) * size);
    } else {
      new (&pieces[i - First]) platform::TWritePiece{buffer.SaveImage(), size};
    }
    if (FReadBufferStart != 0 && n >= FReadBufferStart && n <= FReadBufferEnd) buffer.SetReadFlag(true);
  }
  if (encrypted) {
    TZDBMemoryStream& run = RunWriteStream();
    run.SetFixedMemory(runMemory, static_cast<int32_t>(runSize));
    for (size_t i = 0; i < Count; ++i) {
      run.SetPosition(static_cast<int64_t>(i) * size);
      run.Encrypt(size);
    }
  }
  const int64_t offset = BufferOffset(FBuffersToWrite[First].first);
  TZDBFileStreamLock lock(*FFileStream);
  if (FEmptied) CutToHeader();
  FFileStream->SetPosition(offset);
  int32_t written = -1;
  if (FFileStream->GetPosition() == offset) {
    written = encrypted ? FFileStream->Write(runMemory, static_cast<int32_t>(runSize))
                        : FFileStream->WriteGather(pieces, static_cast<int32_t>(Count));
  }
  if (written != runSize) CorruptError(SubstituteArgs(ZDB_DETAIL_FLUSH_CACHE, {BufferName()}));
  ++FWrites;
  FBytesWritten += runSize;
}

// ---- trimming and discarding ----

void TZDBTableFileManager::TrimCache(bool UseMaxWrite) {
  // A batch's flush gives back what its chunks grew the cache by, down to the most buffers one flush
  // has written, but never below the cache's own capacity: the largest flush so far (one row, for a
  // table written row by row) says nothing of what the batch reads next, and trimming under the
  // capacity made the rest of the batch read every row and index page again.
  const int32_t target = UseMaxWrite ? std::max(FMaxWriteBufferCount, FBufferBucketCount) : FBufferBucketCount;
  TZDBTableFileBuffer* buffer = FLastBuffer;
  while (buffer != nullptr && FBufferCount > target) {
    TZDBTableFileBuffer* previous = buffer->FPrevBuffer;
    if (!buffer->GetModified() && buffer->GetUseCount() == 0) {
      Unlink(*buffer);
      std::unique_ptr<TZDBTableFileBuffer> freed = Unhash(*buffer, ZDB_DETAIL_EJECT_MISSING);
      --FBufferCount;
      ++FFreeStamp;
    }
    buffer = previous;
  }
  ShrinkBuckets();
}

void TZDBTableFileManager::DiscardBuffers(bool ModifiedOnly, bool Recycle) {
  ++FCacheStamp;
  ++FFreeStamp;
  FParkedSpare = nullptr;
  std::vector<std::unique_ptr<TZDBTableFileBuffer>>* keep = nullptr;
  if (Recycle && !ModifiedOnly) {
    // Kept within the cache's capacity: the pool keeps as many empty slots in any case.
    const size_t room = static_cast<size_t>(std::max(0, std::min(FBufferCount, FBufferBucketCount)));
    try {
      if (FRecycledBuffers.capacity() < room) FRecycledBuffers.reserve(room);
      keep = &FRecycledBuffers;
    } catch (const std::bad_alloc&) {
      // Freed as before.
    }
  } else {
    FRecycledBuffers.clear();
  }
  // Parked buffers still cached are clean, but their changes go with the parked run.
  const int32_t parkEnd = FParkFirst + FParkCount;
  for (TZDBTableFileBufferBucket& bucket : FBufferBuckets) {
    if (bucket.GetBufferCount() > 0) FBufferCount -= bucket.FreeBuffers(ModifiedOnly, FParkFirst, parkEnd, keep);
  }
  DropParked();
  FWriteBufferCount = 0;
  // The queue held only dirty buffers: after either discard none of them is left to write.
  FBuffersToWrite.clear();
  if (!ModifiedOnly) {
    FBufferCount = 0;
    FFirstBuffer = nullptr;
    FLastBuffer = nullptr;
  } else {
    for (TZDBTableFileBuffer* b = FFirstBuffer; b != nullptr; b = b->FNextBuffer) b->SetWriteFlag(false);
  }
  ShrinkBuckets();
}

// ---- parked appends ----

bool TZDBTableFileManager::Park(TZDBTableFileBuffer& Buffer) {
  const int32_t number = Buffer.GetNumber();
  // The run starts with the latest append and grows with the next ones; a number of it is parked again
  // in its place.
  const bool next = FParkCount > 0 ? number == FParkFirst + FParkCount : number == FNextNumber - 1;
  if (!next && !GetParked(number)) return false;
  // A temporary file keeps its changes in the cache past a commit (KeepsChangesInCache). A small one
  // (most query results) keeps its appends there too: read again where they lie, and taken over as
  // they are by the next filling of a spare result. Past TemporaryCachedBytes its appends park: cached,
  // each row of a large result took a buffer object of its own beside its image (made, hashed and
  // linked as it went in, freed as the result went), where parked it takes its room in the run and
  // the one buffer goes on to the next append; its readers copy the rows straight from the run (see
  // TZDBRowsetRunReader). The run waits past the commit for the first flush (room needed, the next
  // transaction's start), which writes it before anything else.
  if (FTableManager.GetTemporary() && FParkCount == 0 && FBufferCount < FBufferBucketCount &&
      int64_t{FBufferCount} * BufferSize() <= TemporaryCachedBytes)
    return false;
  uint8_t* slot = nullptr;
  try {
    slot = next ? NextParkSlot(number) : ParkedImage(number);
  } catch (const std::bad_alloc&) {
    return false;
  }
  Buffer.WriteInto(slot);
  if (next) {
    if (FParkCount == 0) FParkFirst = number;
    ++FParkCount;
  }
  // A scan's run read from the file before may hold nothing of the buffer, which the cache may now
  // let go.
  ++FCacheStamp;
  FParkedSpare = &Buffer;
  return true;
}

uint8_t* TZDBTableFileManager::AppendParked() {
  const int32_t number = FNextNumber;
  // Taking a buffer of the cache for the row, filling it and parking it as it was let go cost more than
  // the row itself: hashed, linked and unhashed again, its fields set one by one, then saved into the
  // run.
  if (!FParksAppends || FWriteBehavior != TZDBWriteBehavior::wbNever || FParkCount == 0 ||
      number != FParkFirst + FParkCount || FNextFreeNumber != 0)
    return nullptr;
  Stream();
  CheckFileFull();
  uint8_t* slot = nullptr;
  try {
    slot = NextParkSlot(number);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  IncrementNextNumber();
  ++FParkCount;
  ++FHits;
  // As Park's: a run read from the file before holds nothing of the new buffer.
  ++FCacheStamp;
  return slot;
}

bool TZDBTableFileManager::CopyParkedImage(int32_t Number, uint8_t* Into) const {
  if (!GetParked(Number) || FindCachedBuffer(Number) != nullptr) return false;
  std::memcpy(Into, ParkedImage(Number), static_cast<size_t>(BufferSize()));
  return true;
}

uint8_t* TZDBTableFileManager::ParkedImage(int32_t Number) const {
  const auto piece = std::upper_bound(FParkPieces.begin(), FParkPieces.end(), Number,
                                      [](int32_t N, const TParkPiece& P) { return N < P.First; }) - 1;
  return piece->Memory + int64_t{Number - piece->First} * BufferSize();
}

uint8_t* TZDBTableFileManager::NextParkSlot(int32_t Number) {
  // Pieces left by a park that failed before the run began are of no number.
  if (FParkCount == 0) DropParked();
  const int64_t size = BufferSize();
  if (FParkPieces.empty() || Number >= FParkPieces.back().First + FParkPieces.back().Capacity) {
    const size_t doubled = FirstParkBytes << std::min<size_t>(FParkPieces.size(), 16);
    const size_t bytes = doubled > LastHeapParkBytes ? platform::LargeBlockSize : doubled;
    TParkPiece piece;
    piece.First = FParkPieces.empty() ? Number : FParkPieces.back().First + FParkPieces.back().Capacity;
    piece.Capacity = static_cast<int32_t>(std::max<int64_t>(1, static_cast<int64_t>(bytes) / size));
    if (bytes == platform::LargeBlockSize && size <= static_cast<int64_t>(bytes)) {
      bool fresh = false;
      piece.Memory = TZDBLargeBlockStore::Take(fresh);
      piece.InBlock = piece.Memory != nullptr;
    }
    if (piece.Memory == nullptr) {
      piece.Heap.reset(new uint8_t[static_cast<size_t>(size * piece.Capacity)]);
      piece.Memory = piece.Heap.get();
    }
    try {
      FParkPieces.push_back(std::move(piece));
    } catch (...) {
      if (piece.InBlock) TZDBLargeBlockStore::Give(piece.Memory);
      throw;
    }
  }
  const TParkPiece& last = FParkPieces.back();
  return last.Memory + (Number - last.First) * size;
}

void TZDBTableFileManager::WriteParked() {
  ++FCacheStamp;
  const int32_t size = BufferSize();
  const bool encrypted = FTableManager.GetTableEncrypted();
  const int32_t perWrite = std::max(1, WriteRunLimit / size);
  int32_t left = FParkCount;
  for (const TParkPiece& piece : FParkPieces) {
    for (int32_t done = 0; left > 0 && done < piece.Capacity;) {
      const int32_t count = std::min({left, piece.Capacity - done, perWrite});
      const int64_t bytes = int64_t{count} * size;
      const uint8_t* from = piece.Memory + int64_t{done} * size;
      if (encrypted) {
        // Enciphered in a copy: should the write fail, the run is still there to be dropped.
        uint8_t* copy = RunMemory(bytes);
        std::memcpy(copy, from, static_cast<size_t>(bytes));
        TZDBMemoryStream& run = RunWriteStream();
        run.SetFixedMemory(copy, static_cast<int32_t>(bytes));
        for (int32_t i = 0; i < count; ++i) {
          run.SetPosition(int64_t{i} * size);
          run.Encrypt(size);
        }
        from = copy;
      }
      const int64_t offset = BufferOffset(piece.First + done);
      {
        TZDBFileStreamLock lock(*FFileStream);
        if (FEmptied) CutToHeader();
        FFileStream->SetPosition(offset);
        const int32_t written = FFileStream->GetPosition() == offset
                                    ? FFileStream->Write(from, static_cast<int32_t>(bytes))
                                    : -1;
        if (written != bytes) CorruptError(SubstituteArgs(ZDB_DETAIL_FLUSH_CACHE, {BufferName()}));
      }
      ++FWrites;
      FBytesWritten += bytes;
      done += count;
      left -= count;
    }
  }
  DropParked();
}

void TZDBTableFileManager::DropParked() {
  for (const TParkPiece& piece : FParkPieces) {
    if (piece.InBlock) TZDBLargeBlockStore::Give(piece.Memory);
  }
  FParkPieces.clear();
  FParkFirst = 0;
  FParkCount = 0;
  FParkedSpare = nullptr;
}

TZDBTableFileBuffer* TZDBTableFileManager::ReuseParkedSpare(int32_t Number) {
  TZDBTableFileBuffer* spare = FParkedSpare;
  FParkedSpare = nullptr;
  // Its holder may have taken it again, or changed it since.
  if (spare->GetModified() || spare->GetUseCount() != 0 || !GetParked(spare->GetNumber())) return nullptr;
  std::unique_ptr<TZDBTableFileBuffer> held = Unhash(*spare, ZDB_DETAIL_EJECT_MISSING);
  MoveToHead(*spare);
  held->Initialize();
  held->SetNumber(Number);
  Hash(std::move(held));
  return spare;
}

}  // namespace zdb
