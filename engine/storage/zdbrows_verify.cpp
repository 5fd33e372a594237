// Verification and repair of the rows of a rows file: the free chain, every row's header fields and
// RowID, and the header's counters.

#include <algorithm>
#include <vector>

#include "engine/foundation/zdbcommon_bitmap.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbrows_file.h"
#include "engine/storage/zdbtable_file_present.h"

namespace zdb {

bool TZDBRowsetManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  TZDBTableFileOwner& owner = GetTableManager();
  const String name = BufferName();
  auto finding = [&](const String& Msg) {
    FoundErrors = true;
    LogVerificationError(Msg, u"", u"", RepairErrors);
  };
  owner.VerifyStatusMessage(ZDB_STATUS_VERIFY_ROWS);
  // A file cut short keeps its header's count while it is only verified: the rows past its end
  // were reported by the structure check and are not read.
  const int32_t last = LastPresentNumber(*this);

  // 1. The free chain, walked from its head; any repair here rebuilds it from every free row.
  bool rebuild = false;
  // The rows reached through the free chain: a row there whose status byte is damaged was free.
  TZDBSparseBitmap visited;
  visited.SetBitCount(std::max(last, 1));
  {
    int32_t number = GetStoredNextFreeNumber();
    while (number > 0 && number <= last) {
      TZDBRowsetRow* row = GetRow(number, false, 0, 0);
      visited.SetBit(number);
      int32_t next = row->GetNextNumber();
      bool broken = false;
      if (row->GetStatus() != TZDBRowsetRow::StatusFree) {
        finding(SubstituteArgs(ZDB_DETAIL_ROW_NEXT_FREE, {name, IntToText(number)}));
        broken = true;
        if (RepairErrors) {
          row->SetNextNumber(0);
          SetNextFreeNumber(0);
        }
      } else if (next < 0 || next > last + 1) {
        finding(SubstituteArgs(ZDB_DETAIL_ROW_NEXT_FREE, {name, IntToText(next)}));
        broken = true;
        if (RepairErrors) row->SetNextNumber(0);
      } else if (next > 0 && next <= last && visited.BitSet(next)) {
        finding(SubstituteArgs(ZDB_DETAIL_CHAIN_RECURSIVE, {name, IntToText(next)}));
        broken = true;
        if (RepairErrors) row->SetNextNumber(0);
      }
      PutRow(row);
      if (broken) {
        rebuild = RepairErrors;
        break;
      }
      number = next;
    }
  }
  if (rebuild) SetNextFreeNumber(0);

  // 2. Every row, forward with read-ahead.
  TZDBColumns& columns = FTable.GetColumns();
  std::vector<int32_t> identities;
  if (columns.HasIdentityColumns()) {
    TZDBSelectedColumns& selected = columns.GetIdentityColumns();
    for (int32_t i = 0; i < selected.GetCount(); ++i) identities.push_back(selected.GetColumn(i)->GetPosition());
  }
  std::vector<int32_t> highestIdentity(identities.size(), 0);
  std::vector<bool> identitySeen(identities.size(), false);
  TZDBRowsetRowValues values(*this, owner.GetSettings().GetCharacterSet());
  TZDBSparseBitmap rowIDs;
  rowIDs.SetBitCount(INT32_MAX);
  int32_t liveCount = 0;
  int32_t highestRowID = 0;
  int32_t highestVersion = 0;
  const int32_t readAhead = GetMaxReadAheadBuffers();
  for (int32_t number = 1; number <= last; ++number) {
    // A read-ahead run stops at the last row present: in a shared file, a run reaching into the cut
    // end would be refused as corrupt before the finding could be reported.
    TZDBRowsetRow* row = GetRow(number, true, 1, std::min(readAhead, last - number + 1));
    try {
      if (row->GetStatus() != TZDBRowsetRow::StatusFree && row->GetStatus() != TZDBRowsetRow::StatusLive) {
        finding(SubstituteArgs(ZDB_DETAIL_INVALID_STATUS, {name, IntToText(number), IntToText(row->GetStatus())}));
        if (RepairErrors) {
          row->SetStatus(visited.BitSet(number) ? TZDBRowsetRow::StatusFree : TZDBRowsetRow::StatusLive);
        }
      }
      if (row->GetStatus() != TZDBRowsetRow::StatusFree) {
        const String rowNumber = IntToText(number);
        if (row->GetNextNumber() != 0) {
          finding(SubstituteArgs(ZDB_DETAIL_CHAIN_NEXT, {name, IntToText(row->GetNextNumber())}));
          if (RepairErrors) row->SetNextNumber(0);
        }
        if (row->GetVersion() < 0) {
          finding(SubstituteArgs(ZDB_DETAIL_INVALID_VERSION, {name, rowNumber, IntToText(row->GetVersion())}));
          if (RepairErrors) {
            // A damaged header may hold a negative counter too: the next version must be a valid one.
            if (FLastVersion < 0) SetLastVersion(0);
            row->SetVersion(GetLastVersion());
          }
        }
        if (row->GetUpdateCounter() < 0) {
          finding(SubstituteArgs(ZDB_DETAIL_INVALID_UPDATE_COUNTER,
                                 {name, rowNumber, IntToText(row->GetUpdateCounter())}));
          if (RepairErrors) row->SetUpdateCounter(1);
        }
        const int32_t rowID = row->GetRowID();
        if (rowID <= 0 || rowIDs.BitSet(rowID)) {
          finding(SubstituteArgs(ZDB_DETAIL_INVALID_ID, {name, rowNumber, IntToText(rowID)}));
          if (RepairErrors) {
            // Not through GetLastRowID: the primary key is rebuilt after a repair and cannot be asked.
            int32_t next = std::max(FLastRowID, 0);
            do {
              IncrementWrapping(next, 1);
            } while (rowIDs.BitSet(next));
            SetLastRowID(next);
            row->SetRowID(next);
            rowIDs.SetBit(next);
            highestRowID = std::max(highestRowID, next);
          }
        } else {
          rowIDs.SetBit(rowID);
          highestRowID = std::max(highestRowID, rowID);
        }
        if (!identities.empty()) {
          TZDBRowsetRowValues* bound = &values;
          bound->SetRow(row);
          for (size_t i = 0; i < identities.size(); ++i) {
            const int32_t position = identities[i];
            if (position < 0 || position >= bound->GetCount()) continue;
            const TZDBRowValue* value = bound->GetRowValue(position);
            if (value->GetNull()) continue;
            const int32_t v = value->GetAsInteger();
            highestIdentity[i] = identitySeen[i] ? std::max(highestIdentity[i], v) : v;
            identitySeen[i] = true;
          }
          bound->SetRow(nullptr);
        }
        ++liveCount;
      } else if (rebuild) {
        SetNextFreeRow(*row);
      }
      highestVersion = std::max(highestVersion, row->GetVersion());
    } catch (...) {
      values.SetRow(nullptr);
      PutRow(row);
      throw;
    }
    PutRow(row);
    if (!owner.CheckProgressInterval(static_cast<int32_t>(int64_t{number} * 100 / last))) return false;
  }

  // 3. The header's counters against what the rows hold.
  if (FRowCount != liveCount) {
    finding(SubstituteArgs(ZDB_DETAIL_INVALID_COUNT, {name, IntToText(FRowCount)}));
    if (RepairErrors) SetRowCount(liveCount);
  }
  if (FLastRowID < highestRowID) {
    finding(SubstituteArgs(ZDB_DETAIL_INVALID_LAST_ID, {name, IntToText(FLastRowID)}));
    if (RepairErrors) SetLastRowID(highestRowID);
  }
  if (FLastVersion < highestVersion) {
    finding(SubstituteArgs(ZDB_DETAIL_INVALID_LAST_VERSION, {name, IntToText(FLastVersion)}));
    if (RepairErrors) SetLastVersion(highestVersion);
  }
  for (size_t i = 0; i < identities.size(); ++i) {
    const int32_t position = identities[i];
    if (!identitySeen[i] || position < 0 || position >= static_cast<int32_t>(FLastValues.size())) continue;
    if (FLastValues[static_cast<size_t>(position)] < highestIdentity[i]) {
      finding(SubstituteArgs(ZDB_DETAIL_INVALID_LAST_IDENTITY,
                             {name, IntToText(FLastValues[static_cast<size_t>(position)])}));
      if (RepairErrors) SetLastValue(position, highestIdentity[i]);
    }
  }
  owner.CheckProgressInterval(100);
  return true;
}

}  // namespace zdb
