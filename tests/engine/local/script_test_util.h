#pragma once
// The fixture of the script tests: a logged-in local session with the database Sales holding
// Customers (ID Integer, Name VarChar(20)) with rows 1 Ann, 2 Bob, 3 Cid; scripts and statements
// prepared through the database manager; the session's status messages collected (under a lock:
// a debug run sends them from its own thread).

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_script_manager.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::scripttest {

using Rows = std::vector<std::string>;

// Text is Prefix, a count of seconds (digits with one decimal separator at most), then " seconds".
inline bool SaysSeconds(const std::string& Text, const std::string& Prefix) {
  const std::string suffix = " seconds";
  if (Text.size() <= Prefix.size() + suffix.size() || Text.compare(0, Prefix.size(), Prefix) != 0 ||
      Text.compare(Text.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string figure = Text.substr(Prefix.size(), Text.size() - Prefix.size() - suffix.size());
  int separators = 0;
  for (char c : figure) {
    if (c == '.' || c == ',') {
      ++separators;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return separators <= 1 && figure.front() != '.' && figure.front() != ',';
}

class ScriptFixture : public localtest::LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession();
    session_->OnStatusMessage = [this](const String& Text) {
      std::lock_guard<std::mutex> guard(messagesLock_);
      messages_.push_back(ToUtf8(Text));
    };
    db_ = OpenSalesDatabase(*session_);
    CreateCustomers();
    Insert({{"1", "Ann"}, {"2", "Bob"}, {"3", "Cid"}});
  }
  void TearDown() override {
    db_.reset();
    LocalSessionTest::TearDown();
  }

  void CreateCustomers() {
    TZDBBaseTable* table = db_->BeginCreateTable(u"Customers");
    try {
      table->CreateSystemColumns();
      table->GetColumns().AddColumn(u"ID", DataTypeInteger);
      table->GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20, 0);
      auto index = std::make_unique<TZDBIndex>(table->GetConfig(), table->GetCatalog());
      index->SetName(u"ByID");
      index->SetIndexType(itPlain);
      TZDBIndex* added = table->GetIndexes().AddOwned(std::move(index));
      added->AddColumn(table->GetColumns().FindColumn(u"ID", true));
      table->DynamicCreate();
      db_->EndCreateTable(table);
    } catch (...) {
      db_->CancelCreateTable(table);
      throw;
    }
  }
  void Insert(const std::vector<std::vector<std::string>>& Values) {
    std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Customers", false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (const auto& values : Values) {
      cursor->InitializeRow(*row);
      for (size_t i = 0; i < values.size(); ++i)
        row->GetValues().GetItem(static_cast<int32_t>(i) + 1)->SetAsString(FromUtf8(values[i]));
      ASSERT_TRUE(cursor->Insert(*row));
    }
  }
  std::unique_ptr<TZDBLocalScriptManager> Prepare(const std::string& Text) {
    TZDBScriptManager* script = db_->PrepareScript(FromUtf8(Text));
    auto* local = dynamic_cast<TZDBLocalScriptManager*>(script);
    EXPECT_NE(local, nullptr);
    return std::unique_ptr<TZDBLocalScriptManager>(local);
  }
  // The visible columns of the cursor from its first row on, "|" between two.
  static Rows Read(TZDBCursor& Cursor) {
    Rows rows;
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(true);
    TZDBCursorColumns& columns = Cursor.GetCursorColumns();
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*row, false);
      std::string text;
      for (int32_t i = 0; i < columns.GetCount(); ++i) {
        const TZDBColumn* source = columns.GetCursorColumn(i)->GetSourceColumn();
        if (source == nullptr || source->GetHidden()) continue;
        const TZDBValue& value = *row->GetValues().GetItem(Cursor.GetColumns().IndexOf(source));
        text += (text.empty() ? "" : "|") + (value.GetNull() ? std::string("NULL") : ToUtf8(value.GetAsString()));
      }
      rows.push_back(text);
    }
    return rows;
  }
  // Customers by ID, through a prepared query.
  Rows Table() {
    std::unique_ptr<TZDBStatementManager> check(db_->PrepareStatement(u"SELECT ID, Name FROM Customers ORDER BY ID"));
    check->WantLiveResult = false;
    std::unique_ptr<TZDBCursor> cursor(check->Execute());
    Rows rows = Read(*cursor);
    cursor.reset();
    return rows;
  }
  int32_t SessionStatements() { return CountObjects(session_->GetStatementManagers()); }
  static int32_t CountObjects(const TZDBHandleObjects& Objects) {
    int32_t count = 0;
    int32_t handle = 0;
    TZDBHandleObject* object = nullptr;
    while (Objects.NextObject(handle, object)) ++count;
    return count;
  }
  std::vector<int32_t> LoggedFunctionCodes() {
    std::vector<int32_t> codes;
    for (const localtest::TReadEvent& event : localtest::ReadEvents(*session_))
      if (event.ErrorCode != 0) codes.push_back(event.FunctionCode);
    return codes;
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(messagesLock_);
    return messages_;
  }

  TZDBLocalSessionManager* session_ = nullptr;
  std::unique_ptr<TZDBLocalDatabaseManager> db_;
  std::mutex messagesLock_;
  std::vector<std::string> messages_;
};

}  // namespace zdb::scripttest
