#pragma once
// Memory files and their manager: whole files kept in memory, for in-memory databases and
// configurations that exist only while the process runs. A memory file never fails; its manager is
// virtual-only, so a name outside its table is not found, and a file stays in the table with its
// contents (and its in-process locks) after its last stream is freed, until it is deleted.

#include <memory>
#include <vector>

#include "engine/files/zdbfile.h"

namespace zdb {

// The bytes of a memory file in a chain of equal buffers: byte n lies in buffer n / BufferSize at
// offset n % BufferSize.
//
// Invariants (under the file section): FTotalBufferSize = number of buffers x BufferSize >= FFileSize;
// every byte from FFileSize to the end of the chain is zero, so a file that grows again (by a write
// past its end or a larger size) reads zeros where nothing was written. The chain only grows, except
// that CreateNew empties it. FPosition may lie anywhere: reading outside the file gives nothing,
// writing at a negative position is refused. Nothing sets the times: both read 0.
class TZDBMemoryFile : public TZDBFile {
 public:
  static constexpr int32_t BufferSize = 16384;

  explicit TZDBMemoryFile(TZDBFileManager& Owner);

  int32_t GetNumBuffers() const { return static_cast<int32_t>(FBuffers.size()); }
  int64_t GetTotalBufferSize() const { return FTotalBufferSize; }

  int64_t GetFileSize() override;
  // Grows the chain to cover the new size (never shrinks it) and pulls the position back to the new
  // size when it lay beyond. A negative size raises std::out_of_range.
  void SetFileSize(int64_t Value) override;
  int64_t GetFileCreated() override;
  int64_t GetFileModified() override;

  // Empties the file and releases its buffers.
  std::unique_ptr<TZDBFileStream> CreateNew() override;
  int32_t Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  // A Count of 0 or less is given back at once; a negative position gives -1.
  int32_t Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Not bounded: any position is kept, the result is the new position (-1 when it passes the
  // 64-bit range or the origin is unknown).
  int64_t Seek(int64_t Offset, int32_t Origin) override;

 private:
  // Size > 0: grows the chain to Size rounded up to whole buffers; 0 releases every buffer.
  void SetBufferSize(int64_t Size);
  // Zero-fills the bytes of the chain from From up to To (both inside the chain).
  void ZeroRange(int64_t From, int64_t To);
  void CopyOut(int64_t Start, uint8_t* Dest, int64_t Count) const;
  void CopyIn(int64_t Start, const uint8_t* Source, int64_t Count);
  int32_t ReadAtPosition(void* Buffer, int32_t Count);
  int32_t WriteAtPosition(const void* Buffer, int32_t Count);

  int64_t FFileCreated = 0;
  int64_t FFileModified = 0;
  int64_t FFileSize = 0;
  int64_t FPosition = 0;
  std::vector<TZDBBytes> FBuffers;
  int64_t FTotalBufferSize = 0;
};

class TZDBMemoryFileManager : public TZDBFileManager {
 public:
  explicit TZDBMemoryFileManager(TZDBEnvironment* EnvironmentToUse);

  std::unique_ptr<TZDBFile> CreateFileObject() override;
};

}  // namespace zdb
