#pragma once
// The published-updates file of a published table: a log of row changes, each appended as one
// record (a chain of blocks) and read back in the order written.
//
// Header (little-endian; FIXED): the 54 bytes of every table file (zdbtable_file.h), then
//
//   offset  size  field
//   54      8     LastTimeStamp  signed engine time stamp (ms) of the last change published
//   62      2     the mark "TS" (54 53): the time stamp is whole
//
// in a region of 16,384 bytes (1,024 for a system table). Files of engines whose header ends at 56
// hold only the low 16 bits of the time stamp at 54 and no mark; they are read zero-extended (a
// 56-byte file is an empty log) and their time stamp counts as those 16 bits. The 64-byte header
// stays readable by those engines: its first 56 bytes are what they expect, also enciphered (each
// 8-byte cipher block depends only on the ones before it).
//
// Block (FIXED; block size = the table's PublishBlockSize, a multiple of 8):
//
//   offset               size   field
//   0                    4      NextNumber  next block of the record, 0 = last
//   4                    1      BlockType   1 first block of a record, 0 continuation
//   5                    4      TotalSize   bytes of the whole record (first only)
//   9 first, 5 other     4      Size        bytes of the record in this block
//   13 first, 9 other    Size   the record's bytes
//
// Records lie one after the other: the first starts at block 1 and each next one at the block after
// the previous record's last block. Worked example, 512-byte blocks: records of 10, 1,000 and 0 bytes
// start at blocks 1, 2 and 4 (the second holds 499 + 501 bytes), and a reader ends at block 5.
//
// Not thread-safe: the table manager drives the file from one thread at a time (zdbtable_file.h).

#include <cstdint>
#include <memory>

#include "engine/storage/zdbtable_file.h"

namespace zdb {

class TZDBPublishedUpdatesManager;

inline constexpr char16_t ZDB_STATUS_VERIFY_PUBLISHED[] = u"Verifying published updates (structure-only)";
inline constexpr char16_t ZDB_DETAIL_INVALID_PUBLISHED_TYPE[] = u"Invalid published updates log block type found";

class TZDBPublishedUpdatesBlock : public TZDBTableFileBuffer {
 public:
  static constexpr uint8_t TypeFirst = 1;
  static constexpr uint8_t TypeContinuation = 0;
  static constexpr int32_t FirstHeaderSize = 13;
  static constexpr int32_t ContinuationHeaderSize = 9;

  explicit TZDBPublishedUpdatesBlock(TZDBPublishedUpdatesManager& Owner);

  uint8_t GetBlockType() const { return FBlockType; }
  void SetBlockType(uint8_t Value);
  int32_t GetTotalSize() const { return FTotalSize; }
  void SetTotalSize(int32_t Value);
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t Value);
  uint8_t* Data() const { return GetBufferStream().GetMemory() + HeaderSize(); }
  int32_t Capacity() const;

  int32_t HeaderSize() const override { return FBlockType == TypeFirst ? FirstHeaderSize : ContinuationHeaderSize; }
  void Save(TZDBMemoryStream& Stream) override;
  void Load(TZDBMemoryStream& Stream) override;
  void Initialize() override;
  void Assign(const TZDBTableFileBuffer& FromBlock) override;
  bool Compare(const TZDBTableFileBuffer& BlockToCompare) const override;

 private:
  TZDBPublishedUpdatesManager& FManager;
  uint8_t FBlockType = TypeFirst;
  int32_t FTotalSize = 0;
  int32_t FSize = 0;
};

class TZDBPublishedUpdatesManager : public TZDBTableFileManager {
 public:
  static constexpr int32_t OlderHeaderSize = 56;
  static constexpr int32_t HeaderSize = 64;

  // BlockSize: the table's PublishBlockSize.
  TZDBPublishedUpdatesManager(TZDBTableFileOwner& Owner, int32_t BlockSize);
  ~TZDBPublishedUpdatesManager() override;

  int32_t GetBlockSize() const { return FBlockSize; }
  int64_t GetLastTimeStamp() const { return FLastTimeStamp; }
  // Marks the header modified when the value changes.
  void SetLastTimeStamp(int64_t Value);

  std::unique_ptr<TZDBPublishedUpdatesBlock> CreateNewBlock();
  TZDBPublishedUpdatesBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks);
  TZDBPublishedUpdatesBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks, bool& FoundChanges);
  void PutBlock(TZDBPublishedUpdatesBlock* Block) { ReleaseBuffer(Block); }
  TZDBPublishedUpdatesBlock* GetNextFreeBlock();
  void SetNextFreeBlock(TZDBPublishedUpdatesBlock& FreeBlock);

  // Appends the whole stream as one record.
  void WriteStream(TZDBMemoryStream& Stream);
  // Stream gets the record whose first block is BlockNumber (size and content, position 0), and
  // BlockNumber the number after the record's last block. Readers start at 1 and go on while
  // BlockNumber is not above the last block number.
  void ReadStream(int32_t& BlockNumber, TZDBMemoryStream& Stream);

  int32_t ActualHeaderSize() const override { return HeaderSize; }
  int32_t MinimumHeaderSize() const override { return OlderHeaderSize; }
  void InitializeHeader() override;
  // The time stamp, then the engine's time-stamp generator raised to it.
  void LoadHeader() override;
  void SaveHeader(bool IncrementCounter) override;
  void CopyHeaderFrom(const TZDBTableFileManager& Other) override;
  // The log restarts at block 1 and LastTimeStamp at 0.
  void Empty() override;
  String BufferName() const override { return u"published updates log block"; }
  std::unique_ptr<TZDBTableFileBuffer> CreateBuffer() override;
  int32_t BufferSize() const override { return FBlockSize; }
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;

 private:
  int32_t ReadAheadFor(int64_t Missing, int32_t HeaderBytes) const;

  int32_t FBlockSize;
  int64_t FLastTimeStamp = 0;
};

}  // namespace zdb
