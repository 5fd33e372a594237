#pragma once
// The table manager of a catalog table, for the tests of the open table's row operations (Insert,
// Update, Delete and their triggers): the real manager over real files in the database's folder,
// which also writes down the row-lock and change calls the row operations make and can be told to
// fail a raw change (after the real change's checks, before its files change).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/zdbtable_manager.h"
#include "schema_manager_test_util.h"

namespace zdb::storagetest {

class TRecordingTableManager : public TZDBTableManager {
 public:
  // The table is validated and given its checksum, as the catalog's statements leave it.
  TRecordingTableManager(TZDBLocalDatabaseManagerBase& Database, TZDBBaseTable& Table)
      : TZDBTableManager(Database, Prepared(Table)) {}

  // What the row operations asked for, in order: "lock 3", "refresh 3", "lock 3 force", "unlock 3",
  // "insert", "update 3", "delete 3".
  std::vector<std::string> Calls;
  // A raw change that raises: "insert", "update" or "delete" -> (error code, how many times).
  std::map<std::string, std::pair<int32_t, int>> Failures;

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
    cached.Row = CreateNewRow();
    ReadRowCopy(RowNumber, *cached.Row);
    cached.Version = cached.Row->GetVersion();
    cached.UpdateCounter = cached.Row->GetUpdateCounter();
    cached.Values = std::make_unique<TZDBRowsetRowValues>(Rows(), CharacterSetUnicode);
    cached.Values->SetRow(cached.Row.get());
    return cached;
  }
  // New values for an insert (RowID left to InsertRow).
  std::unique_ptr<TZDBRowsetRowValues> NewValues(std::unique_ptr<TZDBRowsetRow>& Row) {
    Row = CreateNewRow();
    auto values = std::make_unique<TZDBRowsetRowValues>(Rows(), CharacterSetUnicode);
    values->SetRow(Row.get());
    values->Clear();
    return values;
  }
  // Column Index of a stored row; "deleted" when the row is not live.
  std::string Stored(int32_t RowNumber, int32_t Index) {
    TCachedRow row = Cache(RowNumber);
    if (row.Row->GetStatus() != TZDBRowsetRow::StatusLive) return "deleted";
    TZDBRowValue& value = *row.Values->GetRowValue(Index);
    return value.GetNull() ? "NULL" : ToUtf8(value.GetAsString());
  }
  int32_t StoredRowCount() { return GetRowCount(); }
  TZDBRowsetManager& Rows() const { return *GetRowsetManager(); }

  // ---- the calls written down ----
  void InsertRow(TZDBRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) override {
    Calls.push_back("insert");
    MaybeFail("insert");
    TZDBTableManager::InsertRow(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter, KeepExistingValues);
  }
  void UpdateRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t& ExistingRowUpdateCounter,
                 int32_t ExistingRowVersion) override {
    Calls.push_back("update " + std::to_string(ExistingRowNumber));
    MaybeFail("update");
    TZDBTableManager::UpdateRow(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter, ExistingRowVersion);
  }
  void DeleteRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t& ExistingRowUpdateCounter,
                 int32_t ExistingRowVersion) override {
    Calls.push_back("delete " + std::to_string(ExistingRowNumber));
    MaybeFail("delete");
    TZDBTableManager::DeleteRow(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter, ExistingRowVersion);
  }
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
               bool ForceRowModifiedCheck) override {
    Calls.push_back("refresh " + std::to_string(RowNumber) + (ForceRowModifiedCheck ? " force" : ""));
    TZDBTableManager::Refresh(RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck, ForceRowModifiedCheck);
  }
  bool LockAndRefresh(void* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                      bool SkipRowModifiedCheck, bool ForceRowModifiedCheck, bool KeepTransactionLock) override {
    if (!GetRowLocks().Find(RowNumber))
      Calls.push_back("lock " + std::to_string(RowNumber) + (ForceRowModifiedCheck ? " force" : ""));
    return TZDBTableManager::LockAndRefresh(RowOwner, RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck,
                                            ForceRowModifiedCheck, KeepTransactionLock);
  }
  void Unlock(int32_t RowNumber) override {
    Calls.push_back("unlock " + std::to_string(RowNumber));
    TZDBTableManager::Unlock(RowNumber);
  }

 private:
  static TZDBBaseTable& Prepared(TZDBBaseTable& Table) {
    Table.Validate();
    Table.SetCheckSum();
    return Table;
  }
  void MaybeFail(const std::string& Change) {
    auto failure = Failures.find(Change);
    if (failure == Failures.end() || failure->second.second == 0) return;
    --failure->second.second;
    throw EZDBException(failure->second.first, FromUtf8(Change + " failed"));
  }
};

}  // namespace zdb::storagetest
