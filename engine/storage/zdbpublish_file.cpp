// The published-updates file: records appended as block chains, read back in order, and verified.

#include "engine/storage/zdbpublish_file.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbblob_file.h"
#include "engine/storage/zdbblob_file_chain.h"
#include "engine/storage/zdbtable_file_room.h"

namespace zdb {

namespace {

// The eight-byte stamp fills bytes 54 to 61 of the header image and the two mark bytes follow at
// 62 and 63.
constexpr int32_t TimeStampOffset = 54;
constexpr int32_t MarkOffset = 62;
constexpr uint8_t Mark[2] = {'T', 'S'};

}  // namespace

// ---- TZDBPublishedUpdatesBlock ----

TZDBPublishedUpdatesBlock::TZDBPublishedUpdatesBlock(TZDBPublishedUpdatesManager& Owner)
    : TZDBTableFileBuffer(Owner), FManager(Owner) {}

// The type decides whether Save writes a total size, and Capacity depends on the header's size, so
// set the type before asking for the capacity.
void TZDBPublishedUpdatesBlock::SetBlockType(uint8_t Value) {
  if (FBlockType != Value) {
    FBlockType = Value;
    SetModified(true);
  }
}

void TZDBPublishedUpdatesBlock::SetTotalSize(int32_t Value) {
  if (FTotalSize != Value) {
    FTotalSize = Value;
    SetModified(true);
  }
}

void TZDBPublishedUpdatesBlock::SetSize(int32_t Value) {
  if (FSize != Value) {
    FSize = Value;
    SetModified(true);
  }
}

int32_t TZDBPublishedUpdatesBlock::Capacity() const { return FManager.GetBlockSize() - HeaderSize(); }

void TZDBPublishedUpdatesBlock::Save(TZDBMemoryStream& Stream) {
  TZDBTableFileBuffer::Save(Stream);
  Stream.WriteByte(FBlockType);
  // Only a first block stores the total. Load must branch in the same way, or it would take the
  // total for the block's size.
  if (FBlockType == TypeFirst) Stream.WriteInteger(FTotalSize);
  Stream.WriteInteger(FSize);
}

void TZDBPublishedUpdatesBlock::Load(TZDBMemoryStream& Stream) {
  TZDBTableFileBuffer::Load(Stream);
  FBlockType = Stream.ReadByte();
  // A continuation has no total in its image; zero keeps a value from the buffer's earlier use out
  // of Compare.
  FTotalSize = FBlockType == TypeFirst ? Stream.ReadInteger() : 0;
  FSize = Stream.ReadInteger();
}

// Sets the fields directly, past the setters that mark a change, so GetNextFreeBlock marks the
// block itself.
void TZDBPublishedUpdatesBlock::Initialize() {
  TZDBTableFileBuffer::Initialize();
  FBlockType = TypeFirst;
  FTotalSize = 0;
  FSize = 0;
}

void TZDBPublishedUpdatesBlock::Assign(const TZDBTableFileBuffer& FromBlock) {
  TZDBTableFileBuffer::Assign(FromBlock);
  // A buffer of another type passes on only its base part and leaves these three fields as they
  // were.
  if (const auto* from = dynamic_cast<const TZDBPublishedUpdatesBlock*>(&FromBlock)) {
    FBlockType = from->FBlockType;
    FTotalSize = from->FTotalSize;
    FSize = from->FSize;
  }
}

bool TZDBPublishedUpdatesBlock::Compare(const TZDBTableFileBuffer& BlockToCompare) const {
  const auto* other = dynamic_cast<const TZDBPublishedUpdatesBlock*>(&BlockToCompare);
  return TZDBTableFileBuffer::Compare(BlockToCompare) && other != nullptr && other->FBlockType == FBlockType &&
         other->FTotalSize == FTotalSize && other->FSize == FSize;
}

// ---- TZDBPublishedUpdatesManager: header ----

TZDBPublishedUpdatesManager::TZDBPublishedUpdatesManager(TZDBTableFileOwner& Owner, int32_t BlockSize)
    : TZDBTableFileManager(Owner, TZDBTableFileKind::tfPublish), FBlockSize(BlockSize) {
  // A block must have room for data after the larger bookkeeping of a first block; a size equal to
  // that header is refused too.
  if (BlockSize <= TZDBPublishedUpdatesBlock::FirstHeaderSize || BlockSize % 8 != 0) {
    throw EZDBRuntimeError(u"Invalid published updates log block size " + IntToText(BlockSize));
  }
}

TZDBPublishedUpdatesManager::~TZDBPublishedUpdatesManager() {
  try {
    // Closing has to happen here: once the base destructor runs, virtual calls no longer reach
    // this class's overrides, such as SaveHeader.
    Close();
  } catch (...) {
    // A destructor cannot report a failed flush; the next open finds the file as the flush left it.
  }
}

void TZDBPublishedUpdatesManager::SetLastTimeStamp(int64_t Value) {
  if (FLastTimeStamp != Value) {
    FLastTimeStamp = Value;
    SetModified(true);
  }
}

void TZDBPublishedUpdatesManager::InitializeHeader() {
  TZDBTableFileManager::InitializeHeader();
  FLastTimeStamp = 0;
}

void TZDBPublishedUpdatesManager::LoadHeader() {
  TZDBTableFileManager::LoadHeader();
  const uint8_t* image = GetHeaderStream().GetMemory();
  // The mark shows that all eight bytes of the stamp were stored; without it only the first two
  // are used.
  if (image[MarkOffset] == Mark[0] && image[MarkOffset + 1] == Mark[1]) {
    std::memcpy(&FLastTimeStamp, image + TimeStampOffset, 8);
  } else {
    // An older header: only the low 16 bits were stored.
    uint16_t low = 0;
    // A stamp of 70000 saved in the old form comes back as 4464, which is 70000 - 65536.
    std::memcpy(&low, image + TimeStampOffset, 2);
    FLastTimeStamp = low;
  }
  // The table manager takes the stamp on every load, including the shortened one of an older
  // header.
  GetTableManager().SetTimeStamp(FLastTimeStamp);
}

void TZDBPublishedUpdatesManager::SaveHeader(bool IncrementCounter) {
  // The base goes first, so whatever it puts into the image cannot overwrite the stamp and mark.
  // Saving also converts an older header, since the next load finds the mark.
  TZDBTableFileManager::SaveHeader(IncrementCounter);
  uint8_t* image = GetHeaderStream().GetMemory();
  std::memcpy(image + TimeStampOffset, &FLastTimeStamp, 8);
  image[MarkOffset] = Mark[0];
  image[MarkOffset + 1] = Mark[1];
}

void TZDBPublishedUpdatesManager::CopyHeaderFrom(const TZDBTableFileManager& Other) {
  const auto* other = dynamic_cast<const TZDBPublishedUpdatesManager*>(&Other);
  // Only the time stamp is taken over, and a manager of another kind changes nothing.
  if (other == nullptr) return;
  FLastTimeStamp = other->FLastTimeStamp;
  SetModified(true);
}

void TZDBPublishedUpdatesManager::Empty() {
  TZDBTableFileManager::Empty();
  FLastTimeStamp = 0;
}

// ---- blocks ----

std::unique_ptr<TZDBTableFileBuffer> TZDBPublishedUpdatesManager::CreateBuffer() {
  return std::make_unique<TZDBPublishedUpdatesBlock>(*this);
}

// The block is built directly instead of being fetched through RetrieveBuffer, and the caller owns
// it.
std::unique_ptr<TZDBPublishedUpdatesBlock> TZDBPublishedUpdatesManager::CreateNewBlock() {
  auto block = std::make_unique<TZDBPublishedUpdatesBlock>(*this);
  block->Initialize();
  return block;
}

// For callers that can start over: when FoundChanges comes back true, they must not go on with
// blocks fetched earlier. The cast relies on CreateBuffer making only this block type.
TZDBPublishedUpdatesBlock* TZDBPublishedUpdatesManager::GetBlock(int32_t BlockNumber, bool ReadAhead,
                                                                 int32_t ReadAheadBlocks, bool& FoundChanges) {
  return static_cast<TZDBPublishedUpdatesBlock*>(RetrieveBuffer(BlockNumber, ReadAhead, FoundChanges, ReadAheadBlocks, 1));
}

// For callers that hold the file locked, such as the writing path. A change by another session
// cannot be handled there by starting over, so it raises.
TZDBPublishedUpdatesBlock* TZDBPublishedUpdatesManager::GetBlock(int32_t BlockNumber, bool ReadAhead,
                                                                 int32_t ReadAheadBlocks) {
  bool changes = false;
  TZDBPublishedUpdatesBlock* block = GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, changes);
  if (changes || block == nullptr) {
    throw EZDBRuntimeError(u"The table file " + GetFullFileName() + u" was changed by another session while locked");
  }
  return block;
}

TZDBPublishedUpdatesBlock* TZDBPublishedUpdatesManager::GetNextFreeBlock() {
  TZDBPublishedUpdatesBlock* block = GetBlock(GetNextFreeNumber(), false, 0);
  // The link must be read before Initialize resets the block. If the next free number is 5 and
  // block 5 links to 9, block 5 is returned and 9 becomes the next free number.
  SetNextFreeNumber(block->GetNextNumber());
  // The write flag is carried across Initialize, so a block already queued for writing keeps
  // saying so.
  const bool queued = block->GetWriteFlag();
  block->Initialize();
  block->SetWriteFlag(queued);
  block->SetModified(true);
  return block;
}

// Puts the block at the head of the free chain, so the last one freed is the first reused: with 9
// at the head, freeing 5 links 5 to 9 and makes 5 the head.
void TZDBPublishedUpdatesManager::SetNextFreeBlock(TZDBPublishedUpdatesBlock& FreeBlock) {
  FreeBlock.SetNextNumber(GetStoredNextFreeNumber());
  SetNextFreeNumber(FreeBlock.GetNumber());
}

int32_t TZDBPublishedUpdatesManager::ReadAheadFor(int64_t Missing, int32_t HeaderBytes) const {
  const int64_t perBlock = FBlockSize - HeaderBytes;
  // Rounds down but asks for at least one block: with 4000 data bytes per block, 10000 missing
  // bytes give 2 and 3000 give 1. The test on perBlock avoids a division by zero. The result is
  // then capped by the read-ahead limit.
  const int64_t wanted = std::max<int64_t>(1, perBlock > 0 ? Missing / perBlock : 1);
  return static_cast<int32_t>(std::min<int64_t>(wanted, std::max(1, GetMaxReadAheadBuffers())));
}

// ---- records ----

void TZDBPublishedUpdatesManager::WriteStream(TZDBMemoryStream& Stream) {
  // Taken outside the try, because a failure here leaves no block to put back. An empty stream
  // still uses this one block, with total and size zero.
  TZDBPublishedUpdatesBlock* block = GetNextFreeBlock();
  try {
    const int64_t total = Stream.GetSize();
    block->SetBlockType(TZDBPublishedUpdatesBlock::TypeFirst);
    block->SetTotalSize(static_cast<int32_t>(total));
    block->SetSize(0);
    int64_t done = 0;
    while (done < total) {
      // Capacity is asked anew for each block, as the headers differ. If 4000 bytes fit in the
      // first block and 4004 in a continuation, a 9000-byte record is split into 4000, 4004 and
      // 996.
      const int32_t count = static_cast<int32_t>(std::min<int64_t>(block->Capacity(), total - done));
      std::memcpy(block->Data(), Stream.GetMemory() + done, static_cast<size_t>(count));
      block->SetSize(count);
      // The copy goes straight into the block's data, and SetSize marks nothing when the size
      // happens to be unchanged, so the block is marked explicitly.
      block->SetModified(true);
      done += count;
      if (done >= total) break;
      TZDBPublishedUpdatesBlock* next = nullptr;
      // A record is written whole once its first block is taken: a failed write for a later block's
      // room leaves what it could not write queued (the cache holds more for a moment) instead of
      // half a record in the log. The next change that needs room meets the failure again.
      TZDBRoomScope room;
      if (block->GetNextNumber() < 1) {
        next = GetNextFreeBlock();
        next->SetBlockType(TZDBPublishedUpdatesBlock::TypeContinuation);
        block->SetNextNumber(next->GetNumber());
      } else {
        // A block that already has a successor keeps it, provided that the successor is a
        // continuation.
        next = GetBlock(block->GetNextNumber(), true, ReadAheadFor(total - done, block->HeaderSize()));
        if (next->GetBlockType() != TZDBPublishedUpdatesBlock::TypeContinuation) {
          // Only next is put back here; the handler below puts back block, so each is released
          // once.
          PutBlock(next);
          CorruptError(ZDB_DETAIL_INVALID_PUBLISHED_TYPE);
        }
      }
      // Released only after the link to its successor is set; from here on the handler is
      // responsible for next.
      PutBlock(block);
      block = next;
    }
  } catch (...) {
    PutBlock(block);
    throw;
  }
  PutBlock(block);
  Stream.SetPosition(0);
}

// Reads the record that starts at BlockNumber and moves BlockNumber past its last block, so
// repeated calls walk the log: a record in blocks 3, 4 and 5 leaves 6. On an error BlockNumber
// keeps its value. Callers must stop at the last number themselves, as going beyond it raises.
void TZDBPublishedUpdatesManager::ReadStream(int32_t& BlockNumber, TZDBMemoryStream& Stream) {
  const String name = BufferName();
  for (;;) {
    if (BlockNumber > GetLastNumber()) {
      Stream.SetSize(0);
      CorruptError(ZDB_DETAIL_INVALID_PUBLISHED_TYPE);
    }
    bool changes = false;
    TZDBPublishedUpdatesBlock* block = GetBlock(BlockNumber, false, 0, changes);
    // Starts the same record again, including the check against the last number, which may have
    // changed along with the file.
    if (changes) continue;
    int64_t total = 0;
    int64_t filled = 0;
    bool restart = false;
    try {
      if (block->GetBlockType() != TZDBPublishedUpdatesBlock::TypeFirst) CorruptError(ZDB_DETAIL_INVALID_PUBLISHED_TYPE);
      total = block->GetTotalSize();
      // An upper bound on what the remaining blocks can hold, so that a damaged total is refused
      // before the stream is sized by it. With last number 10 and BlockNumber 8, that is three
      // blocks' worth. The 64-bit arithmetic keeps the product from overflowing.
      const int64_t room = (int64_t{GetLastNumber()} - BlockNumber + 1) *
                           (FBlockSize - TZDBPublishedUpdatesBlock::ContinuationHeaderSize);
      if (total < 0 || total > room) CorruptError(SubstituteArgs(ZDB_DETAIL_RETRIEVE_MISSING, {name}));
      Stream.SetSize(total);
      Stream.SetPosition(0);
      int32_t visited = 1;
      while (filled < total) {
        // Checked before the copy, which would otherwise read beyond the block's data.
        if (block->GetSize() < 0 || block->GetSize() > block->Capacity()) {
          CorruptError(SubstituteArgs(ZDB_DETAIL_INVALID_BLOCK_SIZE, {name}));
        }
        // The last block may claim more than the record still lacks; the limit keeps the copy
        // inside the stream.
        const int64_t count = std::min<int64_t>(block->GetSize(), total - filled);
        std::memcpy(Stream.GetMemory() + filled, block->Data(), static_cast<size_t>(count));
        filled += count;
        // A chain that ends too soon just leaves the loop; the comparison of filled with total
        // further down reports it.
        if (filled >= total || block->GetNextNumber() < 1) break;
        // Records are appended, so a record's blocks ascend; a link back would send the reader's
        // walk round for ever.
        if (block->GetNextNumber() <= block->GetNumber() || ++visited > GetLastNumber()) break;
        const int32_t ahead = ReadAheadFor(total - filled, block->HeaderSize());
        TZDBPublishedUpdatesBlock* next = GetBlock(block->GetNextNumber(), true, ahead, changes);
        // Neither block nor next may be used after this, so the decision is left to the restart
        // step after the try.
        if (changes) {
          restart = true;
          break;
        }
        if (next->GetBlockType() != TZDBPublishedUpdatesBlock::TypeContinuation) {
          PutBlock(next);
          CorruptError(ZDB_DETAIL_INVALID_PUBLISHED_TYPE);
        }
        PutBlock(block);
        block = next;
      }
    } catch (...) {
      PutBlock(block);
      throw;
    }
    // Another process's change emptied this file's cache (and freed the block) when it held this file.
    if (restart) {
      // A buffer count of zero means that the block went with the cache, and putting it back would
      // touch freed memory.
      if (GetBufferCount() > 0) PutBlock(block);
      continue;
    }
    // The number is read first, because the block must not be used once it is put back.
    const int32_t lastBlock = block->GetNumber();
    PutBlock(block);
    if (filled < total) CorruptError(SubstituteArgs(ZDB_DETAIL_RETRIEVE_MISSING, {name}));
    BlockNumber = lastBlock + 1;
    Stream.SetPosition(0);
    return;
  }
}

// ---- verification ----

bool TZDBPublishedUpdatesManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  // FoundErrors is only ever set to true here, so the caller has to initialise it. Each problem is
  // logged together with whether repair was requested, and the result is that of the chain walk.
  GetTableManager().VerifyStatusMessage(ZDB_STATUS_VERIFY_PUBLISHED);
  return VerifyBlockChains<TZDBPublishedUpdatesBlock>(
      *this, RepairErrors,
      [&](const String& Msg) {
        FoundErrors = true;
        LogVerificationError(Msg, u"", u"", RepairErrors);
      },
      [](int32_t, int64_t, int32_t) {});
}

}  // namespace zdb
