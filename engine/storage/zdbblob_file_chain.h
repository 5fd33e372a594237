#pragma once
// The verification walk of the files that store values as chains of blocks (the BLOB file and the
// published-updates log): both lay their blocks out alike and check them alike.

#include <algorithm>
#include <cstdint>

#include "engine/foundation/zdbcommon_bitmap.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbblob_file.h"
#include "engine/storage/zdbtable_file_present.h"

namespace zdb {

// Walks every chain from its first unvisited block: each block's link, type and size are checked
// (and mended with RepairErrors), a link back into a visited block ends the chain. Finding gets each
// finding's text; ChainEnd(Start, Sum, TotalSize) gets the bytes the chain's blocks hold and the
// first block's TotalSize. False when the user cancelled.
template <class TBlock, class TManager, class TFinding, class TChainEnd>
bool VerifyBlockChains(TManager& Manager, bool RepairErrors, TFinding&& Finding, TChainEnd&& ChainEnd) {
  const String name = Manager.BufferName();
  const int32_t last = LastPresentNumber(Manager);
  TZDBSparseBitmap seen;
  seen.SetBitCount(std::max(last, 1));
  const int32_t readAhead = std::max(1, Manager.GetMaxReadAheadBuffers());
  // Checks one block of the chain that starts at Start; false when its NextNumber cannot be followed.
  auto check = [&](TBlock& Block, uint8_t Type, int32_t Start) {
    const String number = IntToText(Block.GetNumber());
    bool follow = true;
    if (Block.GetNextNumber() < 0 || Block.GetNextNumber() > last) {
      Finding(SubstituteArgs(ZDB_DETAIL_CHAIN_NEXT, {name, IntToText(Block.GetNextNumber())}));
      if (RepairErrors) {
        Block.SetNextNumber(0);
      } else {
        follow = false;
      }
    }
    if (Block.GetBlockType() != Type) {
      Finding(SubstituteArgs(ZDB_DETAIL_INVALID_START_TYPE,
                             {name, number, IntToText(Block.GetBlockType()), name, IntToText(Start)}));
      if (RepairErrors) Block.SetBlockType(Type);
    }
    if (Block.GetSize() < 0 || Block.GetSize() > Block.Capacity()) {
      Finding(SubstituteArgs(ZDB_DETAIL_INVALID_START_SIZE,
                             {name, number, IntToText(Block.GetSize()), name, IntToText(Start)}));
      if (RepairErrors) Block.SetSize(Block.GetSize() < 0 ? 0 : Block.Capacity());
    }
    return follow;
  };
  for (int32_t start = 1; start <= last; ++start) {
    if (seen.BitSet(start)) continue;
    seen.SetBit(start);
    TBlock* block = Manager.GetBlock(start, true, readAhead);
    int64_t sum = 0;
    int32_t totalSize = 0;
    try {
      bool follow = check(*block, TBlock::TypeFirst, start);
      totalSize = block->GetTotalSize();
      sum = std::max(0, block->GetSize());
      while (follow && block->GetNextNumber() != 0) {
        const int32_t nextNumber = block->GetNextNumber();
        if (seen.BitSet(nextNumber)) {
          Finding(SubstituteArgs(ZDB_DETAIL_CHAIN_RECURSIVE, {name, IntToText(nextNumber)}));
          if (RepairErrors) block->SetNextNumber(0);
          break;
        }
        TBlock* next = Manager.GetBlock(nextNumber, true, readAhead);
        seen.SetBit(nextNumber);
        Manager.PutBlock(block);
        block = next;
        follow = check(*block, TBlock::TypeContinuation, start);
        sum += std::max(0, block->GetSize());
      }
    } catch (...) {
      Manager.PutBlock(block);
      throw;
    }
    Manager.PutBlock(block);
    ChainEnd(start, sum, totalSize);
    if (!Manager.GetTableManager().CheckProgressInterval(static_cast<int32_t>(int64_t{start} * 100 / last))) {
      return false;
    }
  }
  return true;
}

}  // namespace zdb
