// VERIFY and REPAIR of one table, on the table manager's side: the files check their
// own structure and buffers, then a logical pass over every row checks what only the table knows
// (string lengths against the columns, BLOB references against the BLOB file, constraints, and that
// every index holds the row's keys). A repair mends each finding in place, deletes rows that break a
// constraint and rebuilds every index whose keys do not match the rows.
//
// Verification never raises for what it finds: each finding is a log message and sets FoundErrors.
// Errors of the file layer are raised, and so is the second failure of an index rebuild.

#include <algorithm>

#include "engine/foundation/zdbcommon_bitmap.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbtable_file_present.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

inline constexpr char16_t MsgVerifyColumn[] = u"Verification error for the %s %s in the %s %s (%s) - %s";
inline constexpr char16_t MsgVerifyTable[] = u"Verification error for the %s %s (%s) - %s";
inline constexpr char16_t MsgVerifyStarted[] = u"Verification of the %s %s started at %s";
inline constexpr char16_t MsgVerifyEnded[] = u"Verification of the %s %s ended at %s";
inline constexpr char16_t MsgVerifyingContents[] = u"Verifying table contents (logical)";
inline constexpr char16_t MsgRebuildingIndex[] = u"Rebuilding index %s";
inline constexpr char16_t MsgStringSize[] = u"Invalid string column size in the row %s (%s)";
inline constexpr char16_t MsgBlobBlock[] = u"Invalid BLOB block number in the row %s (%s)";
inline constexpr char16_t MsgBlobVersion[] = u"Invalid BLOB row version in the row %s (%s)";
inline constexpr char16_t MsgBlobSize[] = u"Invalid BLOB size in the row %s (%s)";
inline constexpr char16_t MsgRowDeleted[] = u"Row %s deleted (%s)";
inline constexpr int32_t ErrorConstraint = 1004;

String Now() { return TimestampToText(true, CurrentTimestamp(false)); }

String Decimal(int64_t Value) { return FromUtf8(std::to_string(Value)); }

int32_t Percent(int64_t Done, int64_t Total) { return Total > 0 ? static_cast<int32_t>(Done * 100 / Total) : 100; }

// Releases a fetched row (and unbinds the values from it) on every path.
class THeldRow {
 public:
  THeldRow(TZDBTableManager& Manager, TZDBRowsetRowValues& Values, TZDBRowsetRow* Row)
      : FManager(Manager), FValues(Values), FRow(Row) {}
  ~THeldRow() {
    FValues.SetRow(nullptr);
    FManager.PutRow(FRow);
  }
  THeldRow(const THeldRow&) = delete;
  THeldRow& operator=(const THeldRow&) = delete;

 private:
  TZDBTableManager& FManager;
  TZDBRowsetRowValues& FValues;
  TZDBRowsetRow* FRow;
};

}  // namespace

void TZDBTableManager::LogVerificationError(StringView Text, const TZDBColumn* Column, bool Fixed) {
  const String fixed = FixedStateText(Fixed);
  if (Column != nullptr) {
    LogMessage(SubstituteArgs(MsgVerifyColumn, {Column->GetTypeName(), Column->GetName(), GetTableName(),
                                                GetTableTypeName(), Text, fixed}));
  } else {
    LogMessage(SubstituteArgs(MsgVerifyTable, {GetTableName(), GetTableTypeName(), Text, fixed}));
  }
}

bool TZDBTableManager::VerifyFiles(bool& FoundErrors, bool RepairErrors) {
  // The files are checked against what they hold on disk, their sizes against their headers' counts:
  // what the cache still holds for them (the rows and pages a table held exclusively appends, the keys
  // a file nobody else reads owes) goes there first. Otherwise the pages not written yet are taken for
  // a file cut short, and a repair cuts the counts down to the disk's and loses the rows beyond.
  const bool owed = FIndexManager->OwesKeys();
  if (owed) FIndexManager->PayOwedKeys();
  if (!InTransaction())
    WriteFiles(false, false, false);
  else if (owed)
    FIndexManager->FlushTableFile(false);
  const bool result = FRowsetManager->Verify(FoundErrors, RepairErrors);
  if (result) {
    FIndexManager->Verify(FoundErrors, RepairErrors);
    if (UsesBlobFile()) BlobFile().Verify(FoundErrors, RepairErrors);
    if (UsesPublishedUpdatesFile()) UpdatesFile().Verify(FoundErrors, RepairErrors);
  }
  return result;
}

String TZDBTableManager::RowKeyText(TZDBRowValues& Values) {
  for (int32_t k = 0; k < FIndexManager->GetIndexCount(); ++k) {
    const TZDBIndexLayout& layout = FIndexManager->GetLayout(k);
    if (layout.IndexType != itPrimaryKey || layout.Index == nullptr || layout.TextIndex) continue;
    BuildIndexKey(Values, k, true);
    String text = KeyText(k);
    GetKeyValues(k).DeleteAll();
    return text;
  }
  return Values.GetItem(0)->GetAsString();
}

bool TZDBTableManager::VerifyContents(bool& FoundErrors, bool RepairErrors) {
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  VerifyStatusMessage(MsgVerifyingContents);
  TZDBColumns& columns = FTable.GetColumns();
  TZDBIndexes& indexes = FTable.GetIndexes();
  const int32_t blobLast = UsesBlobFile() ? LastPresentNumber(BlobFile()) : 0;
  // The BLOB blocks claimed by the rows so far: a chain belongs to one row only.
  TZDBSparseBitmap claimed;
  claimed.SetBitCount(std::max(blobLast, 1));
  TZDBRowsetRowValues values(*FRowsetManager, session.GetCharacterSet());
  bool result = true;
  session.StartProgress();
  try {
    const int32_t last = FRowsetManager->GetLastNumber();
    // Rows past the end of a file cut short were reported by the file and are not read.
    const int32_t lastPresent = LastPresentNumber(*FRowsetManager);
    for (int32_t n = 1; n <= lastPresent && result; ++n) {
      TZDBRowsetRow* row = GetRow(n, 1);
      {
        THeldRow hold(*this, values, row);
        if (row->GetStatus() == TZDBRowsetRow::StatusLive) {
          values.SetRow(row);
          bool repaired = false;
          String key;
          bool keyKnown = false;
          auto keyText = [&]() -> const String& {
            if (!keyKnown) {
              key = RowKeyText(values);
              keyKnown = true;
            }
            return key;
          };
          auto finding = [&](const char16_t* Template, const String& Detail, const TZDBColumn* Column) {
            FoundErrors = true;
            LogVerificationError(SubstituteArgs(Template, {keyText(), Detail}), Column, RepairErrors);
          };
          for (int32_t c = 0; c < columns.GetCount(); ++c) {
            TZDBColumn& column = *columns.GetColumn(c);
            TZDBRowValue& value = *values.GetRowValue(c);
            if (!column.GetComputed() && column.GetDataType() == DataTypeCharacter &&
                column.GetSubType() == SubTypeVarying && !value.GetNull()) {
              const String text = value.GetAsString();
              if (static_cast<int64_t>(text.size()) > column.GetLength()) {
                finding(MsgStringSize, Decimal(static_cast<int64_t>(text.size())), &column);
                if (RepairErrors) {
                  value.SetAsString(text.substr(0, static_cast<size_t>(std::max(column.GetLength(), 0))));
                  repaired = true;
                }
              }
            }
            if (column.GetDataType() != DataTypeLargeObject) continue;
            const int32_t block = value.GetBlobBlockNumber();
            const int32_t size = value.GetBlobSize();
            auto clear = [&] {
              if (!RepairErrors) return;
              value.SetBlobBlockNumber(0);
              value.SetBlobSize(0);
              repaired = true;
            };
            if (block >= 1 && block <= blobLast) {
              if (claimed.BitSet(block)) {
                finding(MsgBlobBlock, Decimal(block), &column);
                clear();
                continue;
              }
              claimed.SetBit(block);
              TZDBBlobBlock* first = BlobFile().GetBlock(block, false, 0);
              try {
                if (first->GetBlockType() != TZDBBlobBlock::TypeFirst) {
                  finding(MsgBlobBlock, Decimal(first->GetBlockType()), &column);
                  clear();
                } else if (size != 0 && first->GetVersion() >= row->GetVersion()) {
                  // An older block version is no error: the value was written before the row's last
                  // update.
                  if (first->GetVersion() != row->GetVersion()) {
                    finding(MsgBlobVersion, Decimal(first->GetVersion()), &column);
                    if (RepairErrors) {
                      first->SetVersion(row->GetVersion());
                      first->SetModified(true);
                    }
                  } else if (first->GetTotalSize() != size) {
                    finding(MsgBlobSize, Decimal(first->GetTotalSize()), &column);
                    if (RepairErrors) {
                      value.SetBlobSize(first->GetTotalSize());
                      repaired = true;
                    }
                  }
                }
              } catch (...) {
                BlobFile().PutBlock(first);
                throw;
              }
              BlobFile().PutBlock(first);
            } else if (block != 0) {
              finding(MsgBlobBlock, Decimal(block), &column);
              clear();
            }
          }
          bool deleted = false;
          try {
            CheckConstraints(values, n, ckVerify, false);
            ReleaseConstraintRowLocks();
          } catch (const EZDBException& e) {
            if (e.GetErrorCode() == ErrorConstraint) {
              FoundErrors = true;
              LogVerificationError(SubstituteArgs(MsgRowDeleted, {keyText(), e.GetErrorMsg()}), nullptr, RepairErrors);
              if (RepairErrors) {
                int32_t updateCounter = row->GetUpdateCounter();
                FRowsetNavigator->Delete(values, n, updateCounter);
                deleted = true;
                FConstraintsDeletedRows = true;
                for (int32_t k = 0; k < indexes.GetCount(); ++k) indexes.GetIndex(k)->SetRequiresRebuild(true);
              }
            }
          }
          if (!deleted) {
            for (int32_t k = 0; k < indexes.GetCount() && k < FIndexManager->GetIndexCount(); ++k) {
              TZDBIndex& index = *indexes.GetIndex(k);
              if (index.GetRequiresRebuild()) continue;
              bool present = false;
              try {
                present = FIndexManager->GetLayout(k).TextIndex ? VerifyTextIndexKeys(values, n, k)
                                                                : VerifyIndexKey(values, n, k);
              } catch (const EZDBException&) {
                // An index too damaged to search holds no key that can be trusted.
                present = false;
              }
              GetKeyValues(k).DeleteAll();
              if (!present) {
                FoundErrors = true;
                index.SetRequiresRebuild(true);
              }
            }
          }
          if (repaired && !deleted) row->SetModified(true);
        }
      }
      result = session.CheckProgressInterval(Percent(n, last));
    }
  } catch (...) {
    session.EndProgress();
    throw;
  }
  session.EndProgress();
  return result;
}

bool TZDBTableManager::RebuildMarkedIndexes() {
  TZDBIndexes& indexes = FTable.GetIndexes();
  FIndexBuildDeletedRows = false;
  bool deletedRows = false;
  for (int32_t attempt = 0;; ++attempt) {
    try {
      bool result = true;
      for (int32_t k = 0; k < indexes.GetCount() && result; ++k) {
        TZDBIndex& index = *indexes.GetIndex(k);
        if (!index.GetRequiresRebuild()) continue;
        VerifyStatusMessage(SubstituteArgs(MsgRebuildingIndex, {index.GetName()}));
        BeginAlterIndex(k);
        result = EndAlterIndex(k, true);
        // Each build starts its own count of deleted rows: the repair needs them all.
        deletedRows = deletedRows || FIndexBuildDeletedRows;
        if (result) index.SetRequiresRebuild(false);
      }
      FIndexBuildDeletedRows = deletedRows;
      return result;
    } catch (...) {
      FIndexBuildDeletedRows = deletedRows;
      if (attempt > 0) throw;
      // The file cannot be trusted for any index: every tree is grown again from the rows.
      FIndexManager->Empty();
      for (int32_t k = 0; k < indexes.GetCount(); ++k) indexes.GetIndex(k)->SetRequiresRebuild(true);
    }
  }
}

bool TZDBTableManager::Verify(bool& FoundErrors, bool RepairErrors, bool StructureOnly) {
  LogMessage(SubstituteArgs(MsgVerifyStarted, {GetTableTypeName(), GetTableName(), Now()}));
  FConstraintsDeletedRows = false;
  FIndexBuildDeletedRows = false;
  bool result = false;
  try {
    result = VerifyFiles(FoundErrors, RepairErrors);
    if (result && !StructureOnly) result = VerifyContents(FoundErrors, RepairErrors);
    if (result && RepairErrors) {
      if (FoundErrors) {
        MarkFilesModified();
        Write(false);
      }
      result = RebuildMarkedIndexes();
      if (result && (FConstraintsDeletedRows || FIndexBuildDeletedRows)) {
        result = FRowsetManager->Verify(FoundErrors, true);
      }
      if (FoundErrors) {
        MarkFilesModified();
        Write(false);
      }
    }
  } catch (...) {
    LogMessage(SubstituteArgs(MsgVerifyEnded, {GetTableTypeName(), GetTableName(), Now()}));
    throw;
  }
  LogMessage(SubstituteArgs(MsgVerifyEnded, {GetTableTypeName(), GetTableName(), Now()}));
  return result;
}

}  // namespace zdb
