#include "engine/storage/zdbtable_file_buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbtable_file.h"

namespace zdb {

TZDBTableFileBuffer::TZDBTableFileBuffer(TZDBTableFileManager& Owner)
    : FTableFileManager(Owner),
      FBufferStream(Owner.GetTableManager().GetSettings().GetCharacterSet()) {
  FBufferStream.SetSize(Owner.BufferStreamSize());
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
