/*
 * Holds whole files in process memory as chains of 16384-byte buffers and serves positioned reads
 * and writes over them. The public reads and writes take the file's section and hand over to
 * ReadAtPosition or WriteAtPosition, which move the single position kept in the file object. A
 * write past the end first grows the chain through SetBufferSize, then CopyIn spreads the bytes
 * over the buffers; CopyOut gathers them again. The private helpers take no guard themselves, so
 * the section must be held when they are called.
 */
#include "engine/files/zdbfile_memory.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zdb {

TZDBMemoryFile::TZDBMemoryFile(TZDBFileManager& Owner) : TZDBFile(Owner) {}

int64_t TZDBMemoryFile::GetFileSize() {
  TSectionGuard guard(*this);
  return FFileSize;
}

void TZDBMemoryFile::SetFileSize(int64_t Value) {
  if (Value < 0) throw std::out_of_range("negative memory file size");
  TSectionGuard guard(*this);
  if (Value > FFileSize) {
    // The chain must reach the new size before ZeroRange runs, since that indexes the buffers
    // directly. FFileSize still holds the old end here, which is where the zeroing starts.
    SetBufferSize(Value);
    ZeroRange(FFileSize, std::min(Value, FTotalBufferSize));
  } else {
    // Whatever lay beyond the new end must read as zeros should the file grow again.
    ZeroRange(Value, FFileSize);
  }
  FFileSize = Value;
  if (FPosition > Value) FPosition = Value;
}

int64_t TZDBMemoryFile::GetFileCreated() {
  TSectionGuard guard(*this);
  return FFileCreated;
}

int64_t TZDBMemoryFile::GetFileModified() {
  TSectionGuard guard(*this);
  return FFileModified;
}

std::unique_ptr<TZDBFileStream> TZDBMemoryFile::CreateNew() {
  TSectionGuard guard(*this);
  FFileSize = 0;
  FPosition = 0;
  SetBufferSize(0);
  return TZDBFile::CreateNew();
}

void TZDBMemoryFile::SetBufferSize(int64_t Size) {
  if (Size <= 0) {
    FBuffers.clear();
    FBuffers.shrink_to_fit();
    FTotalBufferSize = 0;
    return;
  }
  // A size of 20000 rounds up to 32768, so the chain gets two buffers. A size the chain already
  // covers changes nothing.
  const int64_t rounded = RoundUpToMultiple(Size, int64_t{BufferSize});
  if (rounded <= FTotalBufferSize) return;
  const auto count = static_cast<size_t>(rounded / BufferSize);
  FBuffers.reserve(count);
  while (FBuffers.size() < count) FBuffers.emplace_back(static_cast<size_t>(BufferSize), uint8_t{0});
  // Set last: if an allocation above throws, the total still counts only the old buffers, and a
  // later growth adds just those still missing.
  FTotalBufferSize = rounded;
}

void TZDBMemoryFile::ZeroRange(int64_t From, int64_t To) {
  while (From < To) {
    const auto offset = static_cast<size_t>(From % BufferSize);
    // One step stops at the buffer's end or the range's, whichever comes first. From 16380 to
    // 16390 clears 4 bytes at the end of buffer 0, then 6 at the start of buffer 1. CopyOut and
    // CopyIn walk the chain the same way.
    const int64_t n = std::min<int64_t>(BufferSize - static_cast<int64_t>(offset), To - From);
    std::memset(FBuffers[static_cast<size_t>(From / BufferSize)].data() + offset, 0, static_cast<size_t>(n));
    From += n;
  }
}

void TZDBMemoryFile::CopyOut(int64_t Start, uint8_t* Dest, int64_t Count) const {
  while (Count > 0) {
    const auto offset = static_cast<size_t>(Start % BufferSize);
    const int64_t n = std::min<int64_t>(BufferSize - static_cast<int64_t>(offset), Count);
    std::memcpy(Dest, FBuffers[static_cast<size_t>(Start / BufferSize)].data() + offset, static_cast<size_t>(n));
    Dest += n;
    Start += n;
    Count -= n;
  }
}

void TZDBMemoryFile::CopyIn(int64_t Start, const uint8_t* Source, int64_t Count) {
  while (Count > 0) {
    const auto offset = static_cast<size_t>(Start % BufferSize);
    const int64_t n = std::min<int64_t>(BufferSize - static_cast<int64_t>(offset), Count);
    std::memcpy(FBuffers[static_cast<size_t>(Start / BufferSize)].data() + offset, Source, static_cast<size_t>(n));
    Source += n;
    Start += n;
    Count -= n;
  }
}

int32_t TZDBMemoryFile::ReadAtPosition(void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition < 0 || FPosition >= FFileSize) return 0;
  // Cut to what is left: at position 90 of a 100-byte file, a Count of 20 reads 10 bytes.
  const auto n = static_cast<int32_t>(std::min<int64_t>(Count, FFileSize - FPosition));
  CopyOut(FPosition, static_cast<uint8_t*>(Buffer), n);
  FPosition += n;
  return n;
}

int32_t TZDBMemoryFile::WriteAtPosition(const void* Buffer, int32_t Count) {
  // Nothing to move changes nothing: in particular a position past the end does not grow the file.
  if (Count <= 0) return Count;
  int64_t end = 0;
  // Refused before anything is touched, so a failed write leaves size, position and contents as
  // they were.
  if (FPosition < 0 || __builtin_add_overflow(FPosition, int64_t{Count}, &end)) return -1;
  if (end > FFileSize) {
    // The buffers come first because ZeroRange and CopyIn need them in place; should the
    // allocation throw, FFileSize has not moved yet.
    SetBufferSize(end);
    // The gap between the old end and the write reads as zeros.
    ZeroRange(FFileSize, FPosition > FFileSize ? FPosition : FFileSize);
    FFileSize = end;
  }
  CopyIn(FPosition, static_cast<const uint8_t*>(Buffer), Count);
  FPosition = end;
  return Count;
}

int32_t TZDBMemoryFile::Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) {
  // A negative Count is checked as 0 here, so that it reaches ReadAtPosition and reads nothing.
  CheckBufferRange(Buffer.size(), Offset, std::max(Count, 0));
  TSectionGuard guard(*this);
  return ReadAtPosition(Buffer.data() + Offset, Count);
}

int32_t TZDBMemoryFile::Read(void* Buffer, int32_t Count) {
  TSectionGuard guard(*this);
  return ReadAtPosition(Buffer, Count);
}

int32_t TZDBMemoryFile::Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) {
  CheckBufferRange(Buffer.size(), Offset, std::max(Count, 0));
  TSectionGuard guard(*this);
  return WriteAtPosition(Buffer.data() + Offset, Count);
}

int32_t TZDBMemoryFile::Write(const void* Buffer, int32_t Count) {
  TSectionGuard guard(*this);
  return WriteAtPosition(Buffer, Count);
}

int64_t TZDBMemoryFile::Seek(int64_t Offset, int32_t Origin) {
  TSectionGuard guard(*this);
  int64_t base = 0;
  switch (Origin) {
    case soBeginning:
      break;
    case soCurrent:
      base = FPosition;
      break;
    case soEnd:
      base = FFileSize;
      break;
    default:
      return -1;
  }
  int64_t position = 0;
  if (__builtin_add_overflow(base, Offset, &position)) return -1;
  FPosition = position;
  return FPosition;
}

TZDBMemoryFileManager::TZDBMemoryFileManager(TZDBEnvironment* EnvironmentToUse)
    : TZDBFileManager(EnvironmentToUse) {}

std::unique_ptr<TZDBFile> TZDBMemoryFileManager::CreateFileObject() {
  return std::make_unique<TZDBMemoryFile>(*this);
}

}  // namespace zdb
