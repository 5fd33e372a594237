#pragma once
// A table manager over a real catalog table in a real database folder: one "world" is a session, a
// database entry with its catalog, one table (the hidden RowID, ID Integer, Name VarChar(20), an
// index on ID and one on Name, then the hidden primary key) and its database manager. Several worlds
// over the same folder are several sessions (in one process, or one per child process with an engine
// of its own). Rows are written as the row changes of the table manager write them: under the
// transaction lock, the files refreshed first, the write-out under the write lock.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/storage/zdbtable_manager.h"
#include "storage_test_util.h"

namespace zdb::tablemanagertest {

using namespace storagetest;

struct TTableShape {
  bool Blob = false;
  bool Published = false;
  bool UniqueID = true;
  // 0: no index of its own; 1: on ID; 2: on ID and on Name; 3: a second one on Name as well.
  int32_t Indexes = 2;
  // The index on ID is the table's primary key (before the hidden one on RowID).
  bool PrimaryID = false;
  // A text index on Name (after the others).
  bool TextIndex = false;
  // An index on (Name, ID) (after the others), both columns descending when NameIDDescending.
  bool NameIDIndex = false;
  bool NameIDDescending = false;
  // Name is CHAR(20) (padded with blanks) instead of VARCHAR(20).
  bool FixedName = false;
  const char16_t* TableName = u"Orders";
  // The index on ID orders it descending.
  bool IDDescending = false;
  // An engine-internal temporary table (a query's result): files of its own that go as it closes.
  bool Temporary = false;
  // Name is NOT NULL.
  bool RequiredName = false;
};

class TTableWorld {
 public:
  TTableWorld(TZDBEngineManager& Engine, const std::string& SessionName, TZDBFileManager* Files = nullptr,
              TTableShape Shape = {})
      : FSession(std::make_unique<TStorageTestSession>(Engine)) {
    FSession->RowLockWait = 5;
    FSession->OpenConfiguration(u"P", FromUtf8(SessionName));
    TZDBConfig& config = FSession->GetConfig();
    auto database = std::make_unique<TZDBDatabaseContainer>(&config);
    database->SetName(u"Sales");
    database->SetPath(u"Sales");
    auto catalog = std::make_unique<TZDBCatalog>(&config);
    catalog->SetParent(database.get());
    FCatalog = catalog.get();
    database->SetCatalog(std::move(catalog));
    FDatabase = std::move(database);
    TZDBBaseTables& tables = FCatalog->GetDefaultSchema()->GetTables();
    std::unique_ptr<TZDBBaseTable> table(static_cast<TZDBBaseTable*>(tables.GetNewObject(config.GetSystemUser()).release()));
    table->SetName(Shape.TableName);
    table->CreateSystemColumns();
    table->GetColumns().AddColumn(u"ID", DataTypeInteger);
    table->GetColumns()
        .AddColumn(u"Name", DataTypeCharacter, Shape.FixedName ? SubTypeFixed : SubTypeVarying, 20, 0)
        ->SetRequired(Shape.RequiredName);
    if (Shape.Blob) table->GetColumns().AddColumn(u"Notes", DataTypeLargeObject, SubTypeVarying, 0, 0);
    table->SetLockSlot(1);
    FTable = tables.AddOwned(std::move(table));
    if (Shape.Indexes >= 1) {
      TZDBIndex* byID = AddIndex(u"ByID", Shape.PrimaryID ? itPrimaryKey : Shape.UniqueID ? itUnique : itPlain, u"ID");
      if (Shape.IDDescending) byID->GetColumns().GetIndexColumn(0)->SetDescending(true);
    }
    if (Shape.Indexes >= 2) AddIndex(u"ByName", itPlain, u"Name");
    if (Shape.Indexes >= 3) AddIndex(u"ByName2", itPlain, u"Name");
    if (Shape.TextIndex) AddIndex(u"Words", itText, u"Name");
    if (Shape.NameIDIndex) {
      TZDBIndex* pair = AddIndex(u"ByNameID", itPlain, u"Name");
      pair->GetColumns().GetIndexColumn(0)->SetDescending(Shape.NameIDDescending);
      pair->AddColumn(FTable->GetColumns().FindColumn(u"ID", true), Shape.NameIDDescending);
    }
    if (Shape.Temporary) FTable->SetTemporary(true);
    FTable->DynamicCreate();
    if (Shape.Published) FTable->SetIsPublished(true);
    FTable->SetCheckSum();
    FDb = std::make_unique<TTestDatabaseManager>(*FSession, *FDatabase,
                                                Files != nullptr ? *Files : Engine.GetOSFileManager());
    FDb->OpenFiles();
    FManager = std::make_unique<TZDBTableManager>(*FDb, *FTable);
  }
  ~TTableWorld() {
    FManager.reset();
    FDb->CloseFiles();
    FDb.reset();
  }

  TStorageTestSession& Session() const { return *FSession; }
  TZDBBaseTable& Table() const { return *FTable; }
  TZDBTableManager& Manager() const { return *FManager; }
  TTestDatabaseManager& Db() const { return *FDb; }
  // A new manager of the same table (the old one closed and freed first).
  void RenewManager() {
    FManager.reset();
    FManager = std::make_unique<TZDBTableManager>(*FDb, *FTable);
  }

  TZDBIndex* AddIndex(StringView Name, int32_t Type, StringView Column) {
    auto index = std::make_unique<TZDBIndex>(FTable->GetConfig(), FTable->GetCatalog());
    index->SetName(Name);
    index->SetIndexType(Type);
    TZDBIndex* added = FTable->GetIndexes().AddOwned(std::move(index));
    added->AddColumn(FTable->GetColumns().FindColumn(Column, true));
    return added;
  }

  // ---- row changes as the row-change layer makes them ----
  // Inserts (ID, Name); the row number comes back.
  int32_t Insert(int32_t ID, StringView Name) {
    TZDBTableManager& m = *FManager;
    m.LockObject(ltTransaction);
    int32_t number = 0;
    try {
      m.StartWriting();
      std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
      TZDBRowsetRowValues values(*m.GetRowsetManager(), FSession->GetCharacterSet());
      values.SetRow(row.get());
      values.Clear();
      values.GetItem(0)->SetAsInteger(m.GetRowsetManager()->GetLastRowID());
      values.GetItem(1)->SetAsInteger(ID);
      values.GetItem(2)->SetAsString(Name);
      int32_t counter = 0;
      m.GetRowsetNavigator().Insert(m.GetRowsetManager()->GetLastVersion(), values, number, counter);
      for (int32_t n = 0; n < m.GetIndexNavigatorCount(); ++n) m.InsertIndexKey(values, number, n);
      values.SetRow(nullptr);
      WriteOut();
      if ((m.GetTable().GetObjectState() & osInTransaction) != 0 && !m.IsRowLocked(number, true)) {
        m.LockRow(&m, number, true);
        m.UnlockRow(number);
      }
    } catch (...) {
      m.UnlockObject(ltTransaction);
      throw;
    }
    m.UnlockObject(ltTransaction);
    return number;
  }

  // Gives the row a new Name (same version, update counter raised).
  void Rename(int32_t RowNumber, StringView Name) {
    TZDBTableManager& m = *FManager;
    m.LockObject(ltTransaction);
    try {
      m.StartWriting();
      bool changes = false;
      ASSERT_TRUE(m.GetRowsetNavigator().GotoNumber(RowNumber, 0, changes));
      std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
      row->Assign(m.GetRowsetNavigator().GetRow());
      TZDBRowsetRowValues values(*m.GetRowsetManager(), FSession->GetCharacterSet());
      values.SetRow(row.get());
      values.GetItem(2)->SetAsString(Name);
      int32_t counter = row->GetUpdateCounter();
      m.GetRowsetNavigator().Update(values, RowNumber, counter);
      values.SetRow(nullptr);
      WriteOut();
    } catch (...) {
      m.UnlockObject(ltTransaction);
      throw;
    }
    m.UnlockObject(ltTransaction);
  }

  // Deletes the row from the rows file only (the tests that use it read by number).
  void DeleteRow(int32_t RowNumber) {
    TZDBTableManager& m = *FManager;
    m.LockObject(ltTransaction);
    try {
      m.StartWriting();
      bool changes = false;
      ASSERT_TRUE(m.GetRowsetNavigator().GotoNumber(RowNumber, 0, changes));
      std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
      row->Assign(m.GetRowsetNavigator().GetRow());
      TZDBRowsetRowValues values(*m.GetRowsetManager(), FSession->GetCharacterSet());
      values.SetRow(row.get());
      int32_t counter = row->GetUpdateCounter();
      m.GetRowsetNavigator().Delete(values, RowNumber, counter);
      values.SetRow(nullptr);
      WriteOut();
    } catch (...) {
      m.UnlockObject(ltTransaction);
      throw;
    }
    m.UnlockObject(ltTransaction);
  }

  // A database transaction on this one table, as the database manager runs it.
  void StartTransaction() {
    FManager->LockObject(ltTransaction);
    FTable->StartTransaction();
    FManager->StartTransaction(true);
  }
  void Commit(bool Flush) {
    FManager->Commit(Flush || FSession->FlushWrites);
    FTable->EndTransaction();
    FManager->UnlockObject(ltTransaction);
  }
  void Rollback() {
    FManager->Rollback();
    FTable->EndTransaction();
    FManager->UnlockObject(ltTransaction);
  }

  // Every live row as ID -> Name, read by number under the read lock.
  std::map<int32_t, std::string> Rows() {
    TZDBTableManager& m = *FManager;
    m.CheckForChanges(false);
    std::map<int32_t, std::string> rows;
    try {
      for (int32_t n = 1; n <= m.GetPhysicalRowCount(); ++n) {
        TZDBRowsetRow* row = m.GetRow(n, 1);
        if (row->GetStatus() == TZDBRowsetRow::StatusLive) {
          TZDBRowsetRowValues values(*m.GetRowsetManager(), FSession->GetCharacterSet());
          values.SetRow(row);
          rows[values.GetItem(1)->GetAsInteger()] = ToUtf8(values.GetItem(2)->GetAsString());
          values.SetRow(nullptr);
        }
        m.PutRow(row);
      }
    } catch (...) {
      m.UnlockObject(ltRead);
      throw;
    }
    m.UnlockObject(ltRead);
    return rows;
  }

  // The IDs in the order of the index on ID, walked from the start.
  std::vector<int32_t> IndexWalk(int32_t IndexNumber) {
    TZDBTableManager& m = *FManager;
    m.CheckForChanges(false);
    std::vector<int32_t> ids;
    TZDBIndexNavigator& nav = m.GetIndexNavigator(IndexNumber);
    bool changes = false;
    for (bool on = nav.First(changes); on && !changes; on = nav.Next(changes)) {
      TZDBRowsetRow* row = m.GetRow(nav.GetRowNumber(), 0);
      TZDBRowsetRowValues values(*m.GetRowsetManager(), FSession->GetCharacterSet());
      values.SetRow(row);
      ids.push_back(values.GetItem(1)->GetAsInteger());
      values.SetRow(nullptr);
      m.PutRow(row);
    }
    m.UnlockObject(ltRead);
    return ids;
  }

 private:
  void WriteOut() {
    TZDBTableManager& m = *FManager;
    const bool locked = m.LockObject(ltWrite);
    try {
      if (!m.GetExclusiveLocked()) m.Write(FSession->FlushWrites);
    } catch (...) {
      if (locked) m.UnlockObject(ltWrite);
      throw;
    }
    if (locked) m.UnlockObject(ltWrite);
  }

  std::unique_ptr<TStorageTestSession> FSession;
  std::unique_ptr<TZDBDatabaseContainer> FDatabase;
  TZDBCatalog* FCatalog = nullptr;
  TZDBBaseTable* FTable = nullptr;
  std::unique_ptr<TTestDatabaseManager> FDb;
  std::unique_ptr<TZDBTableManager> FManager;
};

// Runs Body in a child process with an engine of its own over the configuration in ConfigDir and a
// session named SessionName: another process, as the lock files see it. The child's exit code is
// Body's, 91 when Body threw.
inline pid_t SpawnTableWorld(const std::string& ConfigDir, const std::string& SessionName,
                             const std::function<int(TTableWorld&)>& Body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 90;
    try {
      TZDBEngineManager engine;
      engine.GetSettings().SetConfigPath(FromUtf8(ConfigDir));
      TTableWorld world(engine, SessionName);
      code = Body(world);
    } catch (...) {
      code = 91;
    }
    _exit(code);
  }
  return pid;
}

// Waits for a child: its exit code, 128 plus the signal when it died.
inline int WaitForChild(pid_t Pid) {
  int status = 0;
  waitpid(Pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zdb::tablemanagertest
