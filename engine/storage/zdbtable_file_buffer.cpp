#include "engine/storage/zdbtable_file_buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbtable_file.h"

namespace zdb {

TZDBTableFileBuffer::TZDBTableFileBuffer(TZDBTableFileManager& Owner)
    : FTableFileManager(Owner),
      FBufferStream(std::make_unique<TZDBMemoryStream>(Owner.GetTableManager().GetSettings().GetCharacterSet())) {
  FBufferStream->SetSize(Owner.BufferStreamSize());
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
  FBufferStream->SetPosition(0);
  if (Stream.Read(FBufferStream->GetMemory(), size) != size) {
    FTableFileManager.CorruptError(SubstituteArgs(ZDB_DETAIL_RETRIEVE_MISSING, {FTableFileManager.BufferName()}));
  }
}

void TZDBTableFileBuffer::WriteImage(TZDBStream& Stream) {
  const int32_t size = FTableFileManager.BufferSize();
  if (Stream.Write(FBufferStream->GetMemory(), size) != size) {
    FTableFileManager.CorruptError(SubstituteArgs(ZDB_DETAIL_FLUSH_CACHE, {FTableFileManager.BufferName()}));
  }
}

void TZDBTableFileBuffer::AssignLeading(const TZDBTableFileBuffer& FromBuffer, int64_t Bytes) {
  FModified = FromBuffer.FModified;
  FNumber = FromBuffer.FNumber;
  FNextNumber = FromBuffer.FNextNumber;
  const int64_t size = std::min({Bytes, FBufferStream->GetSize(), FromBuffer.FBufferStream->GetSize()});
  std::memcpy(FBufferStream->GetMemory(), FromBuffer.FBufferStream->GetMemory(), static_cast<size_t>(size));
}

bool TZDBTableFileBuffer::Compare(const TZDBTableFileBuffer& BufferToCompare) const {
  return FNumber == BufferToCompare.FNumber && FNextNumber == BufferToCompare.FNextNumber;
}

void TZDBTableFileBuffer::Read(TZDBStream& Stream) {
  ReadImage(Stream);
  FBufferStream->SetPosition(0);
  Load(*FBufferStream);
  FLoadFlag = true;
}

void TZDBTableFileBuffer::Write(TZDBStream& Stream) {
  FBufferStream->SetPosition(0);
  Save(*FBufferStream);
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
    FBufferStream->SetPosition(0);
    Load(*FBufferStream);
    FLoadFlag = true;
  }
}

void TZDBTableFileBufferBucket::InsertBuffer(int32_t InsertPos, std::unique_ptr<TZDBTableFileBuffer> Value) {
  if (FBuffers.size() == FBuffers.capacity()) FBuffers.reserve(FBuffers.capacity() + CapacityStep);
  Value->SetTableFileBufferBucket(this);
  FBuffers.insert(FBuffers.begin() + InsertPos, std::move(Value));
}

std::unique_ptr<TZDBTableFileBuffer> TZDBTableFileBufferBucket::DeleteBuffer(int32_t DeletePos) {
  std::unique_ptr<TZDBTableFileBuffer> buffer = std::move(FBuffers[static_cast<size_t>(DeletePos)]);
  FBuffers.erase(FBuffers.begin() + DeletePos);
  buffer->SetTableFileBufferBucket(nullptr);
  return buffer;
}

int32_t TZDBTableFileBufferBucket::FreeBuffers(bool ModifiedOnly) {
  int32_t freed = 0;
  if (!ModifiedOnly) {
    freed = static_cast<int32_t>(FBuffers.size());
    FBuffers.clear();
    return freed;
  }
  for (size_t i = FBuffers.size(); i-- > 0;) {
    if (FBuffers[i]->GetModified()) {
      FTableFileManager.Unlink(*FBuffers[i]);
      FBuffers.erase(FBuffers.begin() + static_cast<std::ptrdiff_t>(i));
      ++freed;
    }
  }
  return freed;
}

}  // namespace zdb
