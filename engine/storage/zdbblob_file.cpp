// The BLOB file: chains of blocks, read with read-ahead sized from the bytes still missing, rewritten
// in place, and verified chain by chain.

#include "engine/storage/zdbblob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbblob_file_chain.h"

namespace zdb {

// ---- TZDBBlobBlock ----

TZDBBlobBlock::TZDBBlobBlock(TZDBBlobManager& Owner) : TZDBTableFileBuffer(Owner), FBlobManager(Owner) {}

// The setters mark the block modified only when the value differs, so storing an equal value does
// not set the mark. Load, Initialize and Assign write these fields directly and bypass it.
void TZDBBlobBlock::SetBlockType(uint8_t Value) {
  if (FBlockType != Value) {
    FBlockType = Value;
    SetModified(true);
  }
}

void TZDBBlobBlock::SetVersion(int32_t Value) {
  if (FVersion != Value) {
    FVersion = Value;
    SetModified(true);
  }
}

void TZDBBlobBlock::SetTotalSize(int32_t Value) {
  if (FTotalSize != Value) {
    FTotalSize = Value;
    SetModified(true);
  }
}

void TZDBBlobBlock::SetSize(int32_t Value) {
  if (FSize != Value) {
    FSize = Value;
    SetModified(true);
  }
}

// Data bytes one block can carry. The header of a first block also holds version and total size,
// so the block type has to be set before this value is used, as WriteStream does.
int32_t TZDBBlobBlock::Capacity() const { return FBlobManager.GetBlockSize() - HeaderSize(); }

void TZDBBlobBlock::Save(TZDBMemoryStream& Stream) {
  TZDBTableFileBuffer::Save(Stream);
  // The type byte precedes the fields that depend on it, since Load must know the layout before it
  // reads on. Save and Load have to change together, or every later field is read from the wrong
  // place.
  Stream.WriteByte(FBlockType);
  if (FBlockType == TypeFirst) {
    Stream.WriteInteger(FVersion);
    Stream.WriteInteger(FTotalSize);
  }
  Stream.WriteInteger(FSize);
}

void TZDBBlobBlock::Load(TZDBMemoryStream& Stream) {
  TZDBTableFileBuffer::Load(Stream);
  FBlockType = Stream.ReadByte();
  if (FBlockType == TypeFirst) {
    FVersion = Stream.ReadInteger();
    FTotalSize = Stream.ReadInteger();
  } else {
    // A continuation block stores neither field. Clearing them keeps a reused block object from
    // carrying over the values of a former first block, which Compare would report as a
    // difference.
    FVersion = 0;
    FTotalSize = 0;
  }
  FSize = Stream.ReadInteger();
}

void TZDBBlobBlock::Initialize() {
  TZDBTableFileBuffer::Initialize();
  // Blocks start out as first blocks; WriteStream relabels the ones it appends to a chain.
  FBlockType = TypeFirst;
  FVersion = 0;
  FTotalSize = 0;
  FSize = 0;
}

void TZDBBlobBlock::Assign(const TZDBTableFileBuffer& FromBlock) {
  TZDBTableFileBuffer::Assign(FromBlock);
  // From a buffer of another class only the base part is copied, and Compare treats such a buffer
  // as different.
  if (const auto* from = dynamic_cast<const TZDBBlobBlock*>(&FromBlock)) {
    FBlockType = from->FBlockType;
    FVersion = from->FVersion;
    FTotalSize = from->FTotalSize;
    FSize = from->FSize;
  }
}

bool TZDBBlobBlock::Compare(const TZDBTableFileBuffer& BlockToCompare) const {
  const auto* other = dynamic_cast<const TZDBBlobBlock*>(&BlockToCompare);
  return TZDBTableFileBuffer::Compare(BlockToCompare) && other != nullptr && other->FBlockType == FBlockType &&
         other->FVersion == FVersion && other->FTotalSize == FTotalSize && other->FSize == FSize;
}

// ---- TZDBBlobManager ----

TZDBBlobManager::TZDBBlobManager(TZDBTableFileOwner& Owner, int32_t BlockSize)
    : TZDBTableFileManager(Owner, TZDBTableFileKind::tfBlob), FBlockSize(BlockSize) {
  // A block must be larger than the header of a first block, or no data would fit, and its size
  // must be a multiple of 8.
  if (BlockSize <= TZDBBlobBlock::FirstHeaderSize || BlockSize % 8 != 0) {
    throw EZDBRuntimeError(u"Invalid BLOB block size " + IntToText(BlockSize));
  }
}

TZDBBlobManager::~TZDBBlobManager() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report a failed flush; the next open finds the file as the flush left it.
  }
}

std::unique_ptr<TZDBTableFileBuffer> TZDBBlobManager::CreateBuffer() { return std::make_unique<TZDBBlobBlock>(*this); }

std::unique_ptr<TZDBBlobBlock> TZDBBlobManager::CreateNewBlock() {
  auto block = std::make_unique<TZDBBlobBlock>(*this);
  block->Initialize();
  return block;
}

TZDBBlobBlock* TZDBBlobManager::GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks,
                                         bool& FoundChanges) {
  // The cast holds because CreateBuffer makes TZDBBlobBlock objects for this manager.
  return static_cast<TZDBBlobBlock*>(RetrieveBuffer(BlockNumber, ReadAhead, FoundChanges, ReadAheadBlocks, 1));
}

TZDBBlobBlock* TZDBBlobManager::GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks) {
  bool changes = false;
  TZDBBlobBlock* block = GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, changes);
  // A change is an error here, not a reason to start over as in ReadStream. The callers in this
  // class modify chains and would otherwise go on with outdated links.
  if (changes || block == nullptr) {
    throw EZDBRuntimeError(u"The table file " + GetFullFileName() + u" was changed by another session while locked");
  }
  return block;
}

TZDBBlobBlock* TZDBBlobManager::GetNextFreeBlock() {
  TZDBBlobBlock* block = GetBlock(GetNextFreeNumber(), false, 0);
  // The free list now starts at the block's successor. That number is taken before Initialize
  // resets the block.
  SetNextFreeNumber(block->GetNextNumber());
  // Initializing clears the queue flag of a block already waiting to be written; it stays queued.
  const bool queued = block->GetWriteFlag();
  block->Initialize();
  block->SetWriteFlag(queued);
  block->SetModified(true);
  return block;
}

void TZDBBlobManager::SetNextFreeBlock(TZDBBlobBlock& FreeBlock) {
  // The block is pushed onto the front of the free list: it links to the former head and then
  // becomes the head itself.
  FreeBlock.SetNextNumber(GetStoredNextFreeNumber());
  SetNextFreeNumber(FreeBlock.GetNumber());
}

int32_t TZDBBlobManager::ReadAheadFor(int64_t Missing, int32_t HeaderBytes) const {
  const int64_t perBlock = FBlockSize - HeaderBytes;
  // With 500 data bytes per block, 1200 missing bytes ask for 2 blocks and 300 for 1, since the
  // division rounds down but the result is at least 1. The buffer limit then caps it, also at no
  // less than 1.
  const int64_t wanted = std::max<int64_t>(1, perBlock > 0 ? Missing / perBlock : 1);
  return static_cast<int32_t>(std::min<int64_t>(wanted, std::max(1, GetMaxReadAheadBuffers())));
}

void TZDBBlobManager::CheckBlockSize(const TZDBBlobBlock& Block) const {
  // The size was loaded from the file and sets the length of the copy in ReadStream, so it is
  // checked before it can lead past the data of the block.
  if (Block.GetSize() < 0 || Block.GetSize() > Block.Capacity()) {
    CorruptError(SubstituteArgs(ZDB_DETAIL_INVALID_BLOCK_SIZE, {BufferName()}));
  }
}

// ---- reading and writing values ----

void TZDBBlobManager::ReadStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& BlobStream) {
  TZDBTableFileOwner& owner = GetTableManager();
  // Each pass reads the value anew from its first block. When a fetch reports a change, the links
  // and bytes gathered so far may be outdated, so nothing from that pass is kept.
  for (;;) {
    // A first block beyond the end of the file is reported as a deleted row, with the stream
    // emptied so that the caller keeps no stale value.
    if (BlockNumber > GetLastNumber()) {
      BlobStream.SetSize(0);
      owner.RowDeletedError();
    }
    bool changes = false;
    TZDBBlobBlock* block = GetBlock(BlockNumber, false, 0, changes);
    if (changes) continue;
    int64_t total = 0;
    int64_t filled = 0;
    bool restart = false;
    try {
      if (block->GetVersion() != RowVersion) {
        // The row was deleted and its chain taken by another row.
        BlobStream.SetSize(0);
        owner.RowDeletedError();
      }
      if (block->GetBlockType() != TZDBBlobBlock::TypeFirst) CorruptError(ZDB_DETAIL_INVALID_BLOB_TYPE);
      total = block->GetTotalSize();
      // A size the rest of the file cannot hold is damage: refused before the stream is sized to it.
      const int64_t room = (int64_t{GetLastNumber()} - BlockNumber + 1) * (FBlockSize - TZDBBlobBlock::ContinuationHeaderSize);
      if (total < 0 || total > room) CorruptError(SubstituteArgs(ZDB_DETAIL_RETRIEVE_MISSING, {BufferName()}));
      BlobStream.SetSize(total);
      BlobStream.SetPosition(0);
      int32_t visited = 1;
      while (filled < total) {
        CheckBlockSize(*block);
        // A block may hold more than the value still needs. With 1000 bytes missing and 1500 in
        // the block, 1000 are copied, which keeps the copy inside the stream.
        const int64_t count = std::min<int64_t>(block->GetSize(), total - filled);
        std::memcpy(BlobStream.GetMemory() + filled, block->Data(), static_cast<size_t>(count));
        filled += count;
        // A chain that ends too early leaves filled below total; that is reported after the loop,
        // once the block has been put back.
        if (filled >= total || block->GetNextNumber() < 1) break;
        // A chain that comes back on itself would never end.
        if (++visited > GetLastNumber()) break;
        const int32_t ahead = ReadAheadFor(total - filled, block->HeaderSize());
        TZDBBlobBlock* next = GetBlock(block->GetNextNumber(), true, ahead, changes);
        if (changes) {
          restart = true;
          break;
        }
        if (next->GetBlockType() != TZDBBlobBlock::TypeContinuation) {
          // The handler below puts back only block, so next must be returned here before the error
          // is raised.
          PutBlock(next);
          CorruptError(ZDB_DETAIL_INVALID_BLOB_TYPE);
        }
        // The current block is released only after its successor has been fetched and checked, so
        // the handler still has a block to put back if either step fails.
        PutBlock(block);
        block = next;
      }
    } catch (...) {
      PutBlock(block);
      throw;
    }
    // Another process's change emptied this file's cache (and freed the block) when it held this
    // file; a change to another file of the table leaves the block cached.
    if (!restart || GetBufferCount() > 0) PutBlock(block);
    if (restart) continue;
    // Raised outside the try block, because the block has already been put back and the handler
    // would do it a second time.
    if (filled < total) CorruptError(SubstituteArgs(ZDB_DETAIL_RETRIEVE_MISSING, {BufferName()}));
    BlobStream.SetPosition(0);
    return;
  }
}

void TZDBBlobManager::WriteStream(int32_t RowVersion, int32_t& BlockNumber, TZDBMemoryStream& BlobStream) {
  TZDBBlobBlock* block = nullptr;
  // A number below 1 means the value has no chain yet, and the new one is returned through
  // BlockNumber. Otherwise the existing chain is overwritten from its first block on.
  if (BlockNumber < 1) {
    block = GetNextFreeBlock();
  } else {
    block = GetBlock(BlockNumber, false, 0);
    if (block->GetBlockType() != TZDBBlobBlock::TypeFirst) {
      PutBlock(block);
      CorruptError(ZDB_DETAIL_INVALID_BLOB_TYPE);
    }
  }
  try {
    const int64_t total = BlobStream.GetSize();
    block->SetBlockType(TZDBBlobBlock::TypeFirst);
    block->SetVersion(RowVersion);
    block->SetTotalSize(static_cast<int32_t>(total));
    // An empty value never enters the loop, so without this its first block would keep the size of
    // the old value.
    block->SetSize(0);
    block->SetModified(true);
    // Taken now because block refers to the last block written once the loop is done.
    BlockNumber = block->GetNumber();
    int64_t done = 0;
    while (done < total) {
      const int32_t count = static_cast<int32_t>(std::min<int64_t>(block->Capacity(), total - done));
      std::memcpy(block->Data(), BlobStream.GetMemory() + done, static_cast<size_t>(count));
      block->SetSize(count);
      // The bytes were copied without a setter. When count equals the former size SetSize marks
      // nothing, and this call alone records the change.
      block->SetModified(true);
      done += count;
      // If the value has become shorter, the remaining blocks stay linked with their old sizes.
      // ReadStream stops at the total size, and verification objects only to a sum that is too
      // small.
      if (done >= total) break;
      TZDBBlobBlock* next = nullptr;
      // A chain that is too short grows from free blocks. These arrive as first blocks, so the
      // type is changed before the link to them is set.
      if (block->GetNextNumber() < 1) {
        next = GetNextFreeBlock();
        next->SetBlockType(TZDBBlobBlock::TypeContinuation);
        block->SetNextNumber(next->GetNumber());
      } else {
        next = GetBlock(block->GetNextNumber(), true, ReadAheadFor(total - done, block->HeaderSize()));
        if (next->GetBlockType() != TZDBBlobBlock::TypeContinuation) {
          PutBlock(next);
          CorruptError(ZDB_DETAIL_INVALID_BLOB_TYPE);
        }
      }
      PutBlock(block);
      block = next;
    }
  } catch (...) {
    PutBlock(block);
    throw;
  }
  PutBlock(block);
  BlobStream.SetPosition(0);
}

// ---- verification ----

bool TZDBBlobManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  const String name = BufferName();
  // FoundErrors is only set here and not cleared, so errors recorded before this call are kept.
  auto finding = [&](const String& Msg) {
    FoundErrors = true;
    LogVerificationError(Msg, u"", u"", RepairErrors);
  };
  GetTableManager().VerifyStatusMessage(ZDB_STATUS_VERIFY_BLOBS);
  auto chainEnd = [&](int32_t Start, int64_t Sum, int32_t TotalSize) {
    // A chain may hold more bytes than its total size, but not fewer. With a total of 5000 and
    // blocks summing to 4200 an error is logged, and a repair lowers the total to 4200 so that the
    // value can be read again without its missing end.
    if (Sum >= TotalSize) return;
    finding(SubstituteArgs(ZDB_DETAIL_INVALID_TOTAL_SIZE, {IntToText(TotalSize), name, IntToText(Start)}));
    if (RepairErrors) {
      TZDBBlobBlock* first = GetBlock(Start, false, 0);
      first->SetTotalSize(static_cast<int32_t>(Sum));
      PutBlock(first);
    }
  };
  return VerifyBlockChains<TZDBBlobBlock>(*this, RepairErrors, finding, chainEnd);
}

}  // namespace zdb
