#pragma once
// Helpers of the engine dataset tests: two small database-bound datasets (one over a table cursor, one
// over the cursor of a SELECT) and a fixture with a database Shop on a local or a remote session.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "components_test_util.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/components/zdbcomponent_dbdataset.h"

namespace zdb::componenttest {

// A dataset over one table of its database, opened through the database manager.
class TableDataSet : public TZDBDBDataSet {
 public:
  explicit TableDataSet(TComponent* AOwner) : TZDBDBDataSet(AOwner) {}
  ~TableDataSet() override {
    BeginDestroy();
    Close();
  }
  String TableName;
  // The index the cursor walks ("": the table's default).
  String IndexName;
  bool OpenReadOnly = false;
  int32_t handlesCreated = 0;
  int32_t afterOpenCalls = 0;
  int32_t beforeCloseCalls = 0;

  using TZDBDataSet::GetActiveRecordBuffer;
  using TZDBDataSet::RowOf;
  using TZDBDataSet::SetSequenceField;
  using TZDBDBDataSet::OpenOnExistingHandle;

 protected:
  std::unique_ptr<TZDBCursor> CreateHandle() override {
    if (GetUseExistingHandle()) return TakeExistingHandle();
    ++handlesCreated;
    std::unique_ptr<TZDBCursor> cursor(GetDBHandle()->OpenTable(u"", TableName, OpenReadOnly || GetReadOnly(), false));
    if (!IndexName.empty()) cursor->SetActiveIndexName(IndexName);
    return cursor;
  }
  void AfterOpenHandle() override { ++afterOpenCalls; }
  void BeforeCloseHandle() override { ++beforeCloseCalls; }
};

// A dataset over the result of one SELECT; the statement lives as long as its cursor.
class SelectDataSet : public TZDBDBDataSet {
 public:
  explicit SelectDataSet(TComponent* AOwner) : TZDBDBDataSet(AOwner) {}
  ~SelectDataSet() override {
    BeginDestroy();
    Close();
  }
  String SQL;

 protected:
  std::unique_ptr<TZDBCursor> CreateHandle() override {
    statement_.reset(GetDBHandle()->PrepareStatement(SQL));
    statement_->WantLiveResult = true;
    return std::unique_ptr<TZDBCursor>(statement_->Execute());
  }
  void DestroyHandle() override {
    TZDBDBDataSet::DestroyHandle();
    statement_.reset();
  }

 private:
  std::unique_ptr<TZDBStatementManager> statement_;
};

class DataSetTest : public SessionKindTest {
 protected:
  // A session with the database Shop; Make runs each statement in it.
  TZDBSession& ShopSession(std::initializer_list<const char16_t*> Make = {}) {
    TZDBSession& session = NewSession();
    const std::string path = DataDir() + "/Shop";
    std::filesystem::create_directories(path);
    session.Execute(u"CREATE DATABASE Shop PATH '" + FromUtf8(path) + u"'");
    if (Make.size() > 0) {
      TZDBDatabase& shop = session.OpenDatabase(u"Shop");
      for (const char16_t* statement : Make) shop.Execute(statement);
      session.CloseDatabase(shop);
    }
    return session;
  }

  std::unique_ptr<TableDataSet> Table(StringView Name) {
    auto table = std::make_unique<TableDataSet>(nullptr);
    table->SetSessionName(u"Work");
    table->SetDatabaseName(u"Shop");
    table->TableName = String(Name);
    return table;
  }

  std::unique_ptr<SelectDataSet> Select(StringView SQL) {
    auto select = std::make_unique<SelectDataSet>(nullptr);
    select->SetSessionName(u"Work");
    select->SetDatabaseName(u"Shop");
    select->SQL = String(SQL);
    return select;
  }

  // The Name field of every record from the first on, joined with ",".
  static std::string Names(TDataSet& DataSet, const char16_t* Field = u"Name") {
    std::string out;
    DataSet.First();
    while (!DataSet.GetEof()) {
      if (!out.empty()) out += ",";
      out += Utf8(DataSet.FieldByName(Field).GetAsString());
      DataSet.Next();
    }
    return out;
  }
};

}  // namespace zdb::componenttest
