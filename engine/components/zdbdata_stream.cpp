/*
 * Builds exact-length transfers, the size query and stream copies on the virtual Read, Write and
 * Seek, and provides those three over a byte vector in memory. A transfer starts at the stream's
 * current position and moves it on, so the order of calls matters. The wrapper keeps no position
 * of its own: it checks its arguments and passes the call to the wrapped stream.
 */
#include "engine/components/zdbdata_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/components/zdbdata_classes.h"

namespace zdb {

int64_t TStream::GetSize() {
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  // Puts the position back, so asking for the size does not disturb a copy in progress.
  Seek(position, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EComponentLibraryError(u"Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EComponentLibraryError(u"Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    // GetSize returns to this position, so the loop below reads from the first byte.
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  std::vector<uint8_t> chunk(65536);
  int64_t left = Count;
  while (left > 0) {
    // 150000 bytes go as 65536, 65536 and 18928; a source that ends early makes ReadBuffer throw.
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(chunk.size()));
    Source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return Count;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition >= static_cast<int64_t>(FBytes.size())) return 0;
  const int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(FBytes.size()) - FPosition);
  std::memcpy(Buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  const int64_t end = FPosition + Count;
  // resize fills a gap with zeros: with 4 bytes held and the position at 10, writing 3 gives 13
  // bytes, of which those at 4 to 9 are zero.
  if (end > static_cast<int64_t>(FBytes.size())) FBytes.resize(static_cast<size_t>(end));
  std::memcpy(FBytes.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

// The position is not held to the size: beyond the end Read gives 0, and the vector grows only on
// Write or SetSize.
int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = static_cast<int64_t>(FBytes.size()) + Offset; break;
    default: return 0;
  }
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  FBytes.resize(static_cast<size_t>(NewSize));
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  FBytes.clear();
  FPosition = 0;
}

// ---- TZDBStreamWrapper --------------------------------------------------------------------------

int64_t TZDBStreamWrapper::Seek(int64_t Offset, int32_t Origin) {
  if (Origin != soBeginning && Origin != soCurrent && Origin != soEnd) return 0;
  return FStream->Seek(Offset, static_cast<TSeekOrigin>(Origin));
}

int32_t TZDBStreamWrapper::Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) {
  // A range outside the array moves nothing rather than writing past it.
  if (Offset < 0 || Count <= 0 || static_cast<size_t>(Offset) > Buffer.size()) return 0;
  // Clips to the room after Offset: a 10-byte Buffer with Offset 8 and Count 5 leaves 2.
  Count = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(Count), Buffer.size() - static_cast<size_t>(Offset)));
  return static_cast<int32_t>(FStream->Read(Buffer.data() + Offset, Count));
}

int32_t TZDBStreamWrapper::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  return static_cast<int32_t>(FStream->Read(Buffer, Count));
}

int32_t TZDBStreamWrapper::Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count <= 0 || static_cast<size_t>(Offset) > Buffer.size()) return 0;
  // Clipped as in Read, so the result can be less than the Count asked for.
  Count = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(Count), Buffer.size() - static_cast<size_t>(Offset)));
  return static_cast<int32_t>(FStream->Write(Buffer.data() + Offset, Count));
}

int32_t TZDBStreamWrapper::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  return static_cast<int32_t>(FStream->Write(Buffer, Count));
}

}  // namespace zdb
