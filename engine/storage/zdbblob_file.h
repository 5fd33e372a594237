#pragma once
// The BLOB file of a table: the values of its BLOB and CLOB columns as chains of fixed-size blocks.
// A row holds, per BLOB column, the number of its chain's first block and the value's size.
//
// Header (FIXED): the 54 bytes of every table file (zdbtable_file.h), rounded up to 56, inside a
// region of 4,096 bytes (1,024 for a system table). Block N lies at that region + (N - 1) x block size.
//
// Block (little-endian; FIXED; block size = the table's BlobBlockSize, a multiple of 8):
//
//   offset                size   field
//   0                     4      NextNumber  next block of the chain, 0 = last
//   4                     1      BlockType   1 first block of a chain, 0 continuation
//   5                     4      Version     the row version the value was written for (first only)
//   9                     4      TotalSize   bytes of the whole value (first only)
//   13 first, 5 other     4      Size        bytes of the value in this block
//   17 first, 9 other     Size   the value's bytes
//
// Worked example, 512-byte blocks: a 1,000-byte value takes three blocks holding 495 (512 - 17),
// 503 (512 - 9) and 2 bytes. The value is the blocks' data in chain order, cut to TotalSize; blocks
// after those TotalSize needs may follow in the chain and mean nothing (a rewrite keeps its chain
// and its first block number: a shorter value leaves the surplus blocks linked).
//
// Not thread-safe: the table manager drives the file from one thread at a time (zdbtable_file.h).

#include <cstdint>
#include <memory>

#include "engine/storage/zdbtable_file.h"

namespace zdb {

class TZDBBlobManager;

inline constexpr char16_t ZDB_STATUS_VERIFY_BLOBS[] = u"Verifying BLOBs (structure-only)";
// Findings of the chain checks of the rows, BLOB and published-updates files.
inline constexpr char16_t ZDB_DETAIL_CHAIN_RECURSIVE[] = u"Recursive next %s pointer (%s)";
inline constexpr char16_t ZDB_DETAIL_CHAIN_NEXT[] = u"Invalid next %s pointer (%s)";
inline constexpr char16_t ZDB_DETAIL_INVALID_BLOB_TYPE[] = u"Invalid BLOB block type found";
// A block whose Size cannot lie inside it.
inline constexpr char16_t ZDB_DETAIL_INVALID_BLOCK_SIZE[] = u"Invalid %s size found";
inline constexpr char16_t ZDB_DETAIL_INVALID_START_TYPE[] = u"Invalid %s %s type (%s) for start %s %s";
inline constexpr char16_t ZDB_DETAIL_INVALID_START_SIZE[] = u"Invalid %s %s size (%s) for start %s %s";
inline constexpr char16_t ZDB_DETAIL_INVALID_TOTAL_SIZE[] = u"Invalid total size (%s) for start %s %s";

class TZDBBlobBlock : public TZDBTableFileBuffer {
 public:
  static constexpr uint8_t TypeFirst = 1;
  static constexpr uint8_t TypeContinuation = 0;
  static constexpr int32_t FirstHeaderSize = 17;
  static constexpr int32_t ContinuationHeaderSize = 9;

  explicit TZDBBlobBlock(TZDBBlobManager& Owner);

  TZDBBlobManager& GetBlobManager() const { return FBlobManager; }
  uint8_t GetBlockType() const { return FBlockType; }
  void SetBlockType(uint8_t Value);
  int32_t GetVersion() const { return FVersion; }
  void SetVersion(int32_t Value);
  int32_t GetTotalSize() const { return FTotalSize; }
  void SetTotalSize(int32_t Value);
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t Value);
  // The value's bytes in this block.
  uint8_t* Data() const { return GetBufferStream().GetMemory() + HeaderSize(); }
  // The most value bytes this block holds.
  int32_t Capacity() const;

  int32_t HeaderSize() const override { return FBlockType == TypeFirst ? FirstHeaderSize : ContinuationHeaderSize; }
  void Save(TZDBMemoryStream& Stream) override;
  void Load(TZDBMemoryStream& Stream) override;
  void Initialize() override;
  void Assign(const TZDBTableFileBuffer& FromBlock) override;
  bool Compare(const TZDBTableFileBuffer& BlockToCompare) const override;

 private:
  TZDBBlobManager& FBlobManager;
  uint8_t FBlockType = TypeFirst;
  int32_t FVersion = 0;
  int32_t FTotalSize = 0;
  int32_t FSize = 0;
};

class TZDBBlobManager : public TZDBTableFileManager {
 public:
  // BlockSize: the table's BlobBlockSize.
  TZDBBlobManager(TZDBTableFileOwner& Owner, int32_t BlockSize);
  ~TZDBBlobManager() override;

  int32_t GetBlockSize() const { return FBlockSize; }

  std::unique_ptr<TZDBBlobBlock> CreateNewBlock();
  // The cached block; a change by another process found on the way raises a run-time error (writers
  // hold the table's locks after its change check).
  TZDBBlobBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks);
  // The cached block, or null with FoundChanges.
  TZDBBlobBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks, bool& FoundChanges);
  void PutBlock(TZDBBlobBlock* Block) { ReleaseBuffer(Block); }
  // The head of the free list, or a new block at the end; initialised as a first block.
  TZDBBlobBlock* GetNextFreeBlock();
  void SetNextFreeBlock(TZDBBlobBlock& FreeBlock);

  // BlobStream gets the value whose chain starts at BlockNumber (size and content, position 0). A
  // chain that is gone or was written for another row version raises the table's row-deleted error
  // (1007) with the stream emptied; a damaged chain raises 601.
  void ReadStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& BlobStream);
  // Stores the whole of BlobStream: BlockNumber below 1 starts a new chain (its first block comes
  // back), else the chain is rewritten in place.
  void WriteStream(int32_t RowVersion, int32_t& BlockNumber, TZDBMemoryStream& BlobStream);

  int32_t ActualHeaderSize() const override { return RoundUpToMultiple(BaseHeaderSize, 8); }
  String BufferName() const override { return u"BLOB block"; }
  std::unique_ptr<TZDBTableFileBuffer> CreateBuffer() override;
  int32_t BufferSize() const override { return FBlockSize; }
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;

 private:
  // The read-ahead count for the bytes still missing.
  int32_t ReadAheadFor(int64_t Missing, int32_t HeaderBytes) const;
  // 601 unless the block's Size fits in it.
  void CheckBlockSize(const TZDBBlobBlock& Block) const;

  int32_t FBlockSize;
};

}  // namespace zdb
