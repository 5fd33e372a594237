#pragma once
// An open table for the tests of the row operations of TZDBVirtualTableManager, until the table
// manager exists: a base table of the catalog whose rows live in a real rows file in the test's
// folder, changed through the rows navigator. It records the row-lock and change calls the row
// operations make, takes real row locks in the rows file, checks a row as the table manager does
// (version: deleted, update counter: modified) and can be told to fail a raw change.
//
// What it leaves out (no index, BLOB or published-updates file, no constraints) is the table
// manager's; those slots raise.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/zdbrows_file.h"
#include "engine/storage/zdbvirtual_table_manager.h"
#include "schema_manager_test_util.h"
#include "table_file_owner.h"

namespace zdb::storagetest {

class TRowsTableManager : public TZDBVirtualTableManager, public TZDBRowsetOwner {
 public:
  TRowsTableManager(TZDBLocalDatabaseManagerBase& Database, TZDBBaseTable& Table, TZDBFileManager& Files,
                    const std::string& Folder)
      : TZDBVirtualTableManager(Database, Table), FTable(Table), FOwner(Files, Folder) {
    FOwner.Name = Table.GetName();
    // The manager changes the rows only under the table's locks, after its change check.
    FOwner.WriteLocked = true;
  }
  ~TRowsTableManager() override {
    try {
      ForceClose();
    } catch (...) {
    }
  }

  // What the row operations asked for, in order: "lock 3", "refresh 3", "check 3 force", "unlock 3",
  // "insert", "update 3", "delete 3".
  std::vector<std::string> Calls;
  // A raw change that raises: "insert", "update" or "delete" -> (error code, how many times).
  std::map<std::string, std::pair<int32_t, int>> Failures;

  TZDBRowsetNavigator& Navigator() const { return *FNavigator; }
  // The values of a row as a cursor holds them: a copy of the stored row, its version and update
  // counter.
  struct TCachedRow {
    std::unique_ptr<TZDBRowsetRow> Row;
    std::unique_ptr<TZDBRowsetRowValues> Values;
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t UpdateCounter = 0;
  };
  TCachedRow Cache(int32_t RowNumber) {
    TCachedRow cached;
    cached.Number = RowNumber;
    cached.Row = FRows->CreateNewRow();
    TZDBRowsetRow* stored = FRows->GetRow(RowNumber, false, 0, 0);
    cached.Row->Assign(*stored);
    cached.Version = stored->GetVersion();
    cached.UpdateCounter = stored->GetUpdateCounter();
    FRows->PutRow(stored);
    cached.Values = std::make_unique<TZDBRowsetRowValues>(*FRows, CharacterSetUnicode);
    cached.Values->SetRow(cached.Row.get());
    return cached;
  }
  // New values for an insert (RowID left to InsertRow).
  std::unique_ptr<TZDBRowsetRowValues> NewValues(std::unique_ptr<TZDBRowsetRow>& Row) {
    Row = FRows->CreateNewRow();
    auto values = std::make_unique<TZDBRowsetRowValues>(*FRows, CharacterSetUnicode);
    values->SetRow(Row.get());
    values->Clear();
    return values;
  }
  // Column Index of a stored row; "deleted" when the row is not live.
  std::string Stored(int32_t RowNumber, int32_t Index) {
    TZDBRowsetRow* stored = FRows->GetRow(RowNumber, false, 0, 0);
    TZDBRowsetRowValues values(*FRows, CharacterSetUnicode);
    values.SetRow(stored);
    std::string text = stored->GetStatus() != TZDBRowsetRow::StatusLive ? "deleted"
                       : values.GetRowValue(Index)->GetNull() ? "NULL"
                                                               : ToUtf8(values.GetRowValue(Index)->GetAsString());
    values.SetRow(nullptr);
    FRows->PutRow(stored);
    return text;
  }
  int32_t StoredRowCount() const { return FRows->GetRowCount(); }
  TZDBRowsetManager& Rows() const { return *FRows; }

  // ---- the steps of an open table ----
  void OpenObject() override {
    FRows = std::make_unique<TZDBRowsetManager>(FOwner, *this);
    FOwner.File = FRows.get();
    FRows->CreateAndOpen();
    FNavigator = std::make_unique<TZDBRowsetNavigator>(*FRows);
    CreateTriggerStates();
  }
  void InitializeObject() override { InitializeTriggers(); }
  void FinalizeObject() override { ResetTriggers(); }
  void CloseObject() override {
    FreeTriggerStates();
    FNavigator.reset();
    if (FRows) {
      FRows->FlushTableFile(false);
      FRows->Close();
    }
    FRows.reset();
  }

  // ---- the rows file's owner ----
  TZDBColumns& GetColumns() const override { return FTable.GetColumns(); }
  int32_t GetRowsetRowSize() const override { return (FTable.GetColumns().GetRowsetRowSize() + 7) / 8 * 8; }
  void ReadBlobStream(int32_t, int32_t, TZDBMemoryStream&, bool) override { NotHere("BLOBs"); }
  void WriteBlobStream(int32_t, int32_t&, TZDBMemoryStream&, int32_t, int32_t&) override { NotHere("BLOBs"); }
  void ComputeColumn(TZDBRowValues&, TZDBExprToken*, TZDBValue& ResultValue) override { ResultValue.SetNull(true); }
  bool RowIDInUse(int32_t) override { return false; }

  // ---- the open table ----
  TZDBRowsetManager* GetRowsetManager() const override { return FRows.get(); }
  TZDBIndexManager* GetIndexManager() const override { return nullptr; }
  TZDBBlobManager* GetBlobManager() const override { return nullptr; }
  TZDBPublishedUpdatesManager* GetPublishedUpdatesManager() const override { return nullptr; }
  int32_t GetRowCount() override { return FRows->GetRowCount(); }
  int32_t GetPhysicalRowCount() override { return FRows->GetRowCount(); }
  int32_t GetRowSize() override { return FRows->BufferSize(); }
  int32_t GetUpdateCounter() override { return FRows->GetUpdateCounter(); }
  int32_t GetBatchSize() override { return 0; }
  bool GetEncrypted() const override { return false; }
  TZDBIndexes& GetIndexes() const override { return FTable.GetIndexes(); }

  void InsertRow(TZDBRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) override {
    Calls.push_back("insert");
    MaybeFail("insert");
    if (!KeepExistingValues) NewRowValues.GetRowValue(0)->SetAsInteger(FRows->GetLastRowID());
    NewRowVersion = FRows->GetLastVersion();
    FNavigator->Insert(NewRowVersion, NewRowValues, NewRowNumber, NewRowUpdateCounter);
  }
  void UpdateRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t& ExistingRowUpdateCounter,
                 int32_t) override {
    Calls.push_back("update " + std::to_string(ExistingRowNumber));
    MaybeFail("update");
    FNavigator->Update(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
  }
  void DeleteRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t& ExistingRowUpdateCounter,
                 int32_t) override {
    Calls.push_back("delete " + std::to_string(ExistingRowNumber));
    MaybeFail("delete");
    FNavigator->Delete(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
  }
  bool CheckForChanges(bool) override { return false; }
  void BeginBatchUpdate() override {}
  void FlushBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void AbortBatchUpdate() override {}
  void Flush() override { FRows->FlushTableFile(true); }
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
               bool ForceRowModifiedCheck) override {
    Calls.push_back("refresh " + std::to_string(RowNumber));
    const int32_t check = CheckRow(RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck, ForceRowModifiedCheck);
    if (check == 1) RowDeletedError();
    if (check == 3) RowModifiedError();
  }
  bool LockAndRefresh(void* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                      bool SkipRowModifiedCheck, bool ForceRowModifiedCheck, bool) override {
    auto held = FLocks.find(RowNumber);
    if (held != FLocks.end()) {
      if (held->second != RowOwner) LockRowError();
      return false;
    }
    if (!FRows->LockRow(RowNumber)) LockRowError();
    Calls.push_back("lock " + std::to_string(RowNumber));
    FLocks[RowNumber] = RowOwner;
    const int32_t check = CheckRow(RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck, ForceRowModifiedCheck);
    if (check != 0) {
      Unlock(RowNumber);
      if (check == 1) RowDeletedError();
      RowModifiedError();
    }
    return true;
  }
  void CheckLockVisibility(int32_t, int32_t) override {}
  void Unlock(int32_t RowNumber) override {
    Calls.push_back("unlock " + std::to_string(RowNumber));
    FLocks.erase(RowNumber);
    if (!FRows->UnlockRow(RowNumber)) UnlockRowError();
  }
  void UnlockAll(void*) override {}
  std::unique_ptr<TZDBRowsetRow> CreateNewRow() override { return FRows->CreateNewRow(); }
  TZDBRowsetRow* GetRow(int32_t RowNumber, int32_t) override { return FRows->GetRow(RowNumber, false, 0, 0); }
  void PutRow(TZDBRowsetRow* Row) override { FRows->PutRow(Row); }
  bool CreateIndex(int32_t, bool) override { NotHere("Indexes"); }
  void BeginAlterIndex(int32_t) override { NotHere("Indexes"); }
  bool EndAlterIndex(int32_t, bool) override { NotHere("Indexes"); }
  void CancelAlterIndex(int32_t) override { NotHere("Indexes"); }
  bool DropIndex(int32_t, bool) override { NotHere("Indexes"); }
  void ReadPublishedUpdatesStream(int32_t&, TZDBMemoryStream&, bool) override { NotHere("Published updates"); }
  void WritePublishedUpdatesStream(TZDBMemoryStream&, int32_t) override { NotHere("Published updates"); }

 private:
  [[noreturn]] static void NotHere(const char* What) {
    throw std::logic_error(std::string(What) + " are not part of the test table");
  }
  void MaybeFail(const std::string& Change) {
    auto failure = Failures.find(Change);
    if (failure == Failures.end() || failure->second.second == 0) return;
    --failure->second.second;
    throw EZDBException(failure->second.first, FromUtf8(Change + " failed"));
  }
  // 0 unchanged, 1 deleted (gone or another version), 3 modified (another update counter).
  int32_t CheckRow(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool Skip, bool Force) {
    if (Force) Calls.back() += " force";
    if (RowNumber < 1 || RowNumber > FRows->GetRowCount() + 64) return 1;
    TZDBRowsetRow* stored = FRows->GetRow(RowNumber, false, 0, 0);
    const bool live = stored->GetStatus() == TZDBRowsetRow::StatusLive;
    const int32_t version = stored->GetVersion();
    const int32_t counter = stored->GetUpdateCounter();
    FRows->PutRow(stored);
    if (!live || version != RowVersion) return 1;
    if (!Skip && (Force || GetSessionManager().DetectRowChanges) && counter != RowUpdateCounter) return 3;
    return 0;
  }

  TZDBBaseTable& FTable;
  tablefiletest::TTestOwner FOwner;
  std::unique_ptr<TZDBRowsetManager> FRows;
  std::unique_ptr<TZDBRowsetNavigator> FNavigator;
  std::map<int32_t, void*> FLocks;
};

}  // namespace zdb::storagetest
