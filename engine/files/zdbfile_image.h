#pragma once
// The bytes of a file held in memory (a temporary file not yet on disk): a growable image whose
// large memory is kept by the process when its file goes, for the next file to grow into.
//
// A query result of a few megabytes fills fresh memory as it is written: every page of it is
// faulted in and zeroed by the system, and each doubling of the image copies what it held into
// more fresh memory. On a busy machine that cost more than the query's own work. Images of at
// least KeptMinimum bytes of memory go back to a store of the process when their file is freed
// or emptied (at most KeptBytes in all, the rest is freed), and an image that grows past
// KeptMinimum takes the largest kept memory that holds what it needs instead of new memory.
//
// Bytes the image exposes are always the file's own: growth zeroes what no write filled, so
// nothing of an earlier user of recycled memory can be read.
//
// An image is not thread-safe (its file's section guards it); the store is.

#include <cstddef>
#include <cstdint>

namespace zdb {

class TZDBFileImage {
 public:
  static constexpr size_t KeptMinimum = size_t{1} << 20;
  static constexpr size_t KeptBytes = size_t{32} << 20;

  TZDBFileImage() = default;
  ~TZDBFileImage() { Release(); }
  TZDBFileImage(const TZDBFileImage&) = delete;
  TZDBFileImage& operator=(const TZDBFileImage&) = delete;

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  size_t capacity() const { return FCapacity; }
  const uint8_t* data() const { return FData; }

  // Grows with zeros or cuts to Size bytes.
  void Resize(size_t Size);
  // Copies Count bytes to Offset, growing the image as needed; a gap between the old end and Offset
  // reads as zeros.
  void Write(size_t Offset, const void* Buffer, size_t Count);
  // Size 0; the memory stays for the image's next growth.
  void Clear() { FSize = 0; }
  // Size 0 and no memory: large memory goes to the process's store (or is freed when it is full).
  void Release();

  // Bytes of memory kept in the process's store now.
  static size_t GetKeptBytes();

 private:
  // Makes room for at least Needed bytes, keeping the bytes held.
  void Reserve(size_t Needed);

  uint8_t* FData = nullptr;
  size_t FSize = 0;
  size_t FCapacity = 0;
};

}  // namespace zdb
