#pragma once
// The fixture of the schema-object tests of a local database: a real local session and database,
// Customers and Orders made through CREATE TABLE's Begin and End and filled by INSERT statements,
// views, procedures and functions made by their CREATE statements; statements prepared through the
// database manager.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {

using Rows = std::vector<std::string>;

// The visible columns of every row of the cursor, joined by "|".
inline Rows ReadRows(TZDBCursor& Cursor) {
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

// Customers (ID Integer, Name VarChar(20)) with the plain index ByID on ID, made through CREATE
// TABLE's Begin and End.
inline void CreateCustomers(TZDBLocalDatabaseManager& Database) {
  TZDBBaseTable* table = Database.BeginCreateTable(u"Customers");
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
    Database.EndCreateTable(table);
  } catch (...) {
    Database.CancelCreateTable(table);
    throw;
  }
}

// Rows inserted into Customers through a table cursor: the texts of the columns after the first.
inline void InsertCustomers(TZDBLocalDatabaseManager& Database, const std::vector<std::vector<std::string>>& Values) {
  std::unique_ptr<TZDBCursor> cursor(Database.OpenTable(u"", u"Customers", false, false));
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  for (const auto& values : Values) {
    cursor->InitializeRow(*row);
    for (size_t i = 0; i < values.size(); ++i)
      row->GetValues().GetItem(static_cast<int32_t>(i) + 1)->SetAsString(FromUtf8(values[i]));
    ASSERT_TRUE(cursor->Insert(*row));
  }
}

// Runs one statement in Database and answers its affected row count.
inline int32_t Run(TZDBLocalDatabaseManager& Database, const std::string& Sql) {
  std::unique_ptr<TZDBStatementManager> statement(Database.PrepareStatement(FromUtf8(Sql)));
  auto* local = dynamic_cast<TZDBLocalStatementManager*>(statement.get());
  EXPECT_NE(local, nullptr);
  std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  return local != nullptr ? local->GetAffectedRowCount() : -1;
}

// The rows of a query in Database (insensitive result).
inline Rows Query(TZDBLocalDatabaseManager& Database, const std::string& Sql) {
  std::unique_ptr<TZDBStatementManager> statement(Database.PrepareStatement(FromUtf8(Sql)));
  statement->WantLiveResult = false;
  std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  if (!cursor) {
    ADD_FAILURE() << "no cursor for " << Sql;
    return {};
  }
  return ReadRows(*cursor);
}

// A logged-in session with Sales opened through it, as a client opens it: the session's own manager,
// the one its configuration commands reach.
class OpenedSalesTest : public localtest::LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession();
    db_ = OpenSalesDatabase(*session_);
    ASSERT_NE(db_.get(), nullptr);
  }
  void TearDown() override {
    db_.reset();
    LocalSessionTest::TearDown();
  }

  int32_t Run(const std::string& Sql) { return localtest::Run(*db_, Sql); }
  Rows Query(const std::string& Sql) { return localtest::Query(*db_, Sql); }

  TZDBLocalSessionManager* session_ = nullptr;
  TOpenedDatabase db_;
};

class SchemaObjectsTest : public localtest::LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession();
    db_ = OpenSalesDatabase(*session_);
    CreateTable(u"Customers", {{u"ID", true}, {u"Name", false}}, u"ID");
    CreateTable(u"Orders", {{u"ID", true}, {u"CustomerID", true}, {u"Qty", true}}, u"ID");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    Run("INSERT INTO Orders (ID, CustomerID, Qty) VALUES (10, 1, 5), (11, 1, 7), (12, 3, 2), (13, 9, 4)");
  }
  void TearDown() override {
    db_.reset();
    LocalSessionTest::TearDown();
  }

  // A table of Integer and VarChar(20) columns (true: Integer), with a primary key on KeyColumn.
  void CreateTable(StringView Name, const std::vector<std::pair<String, bool>>& Columns, StringView KeyColumn) {
    TZDBBaseTable* table = db_->BeginCreateTable(String(Name));
    try {
      table->CreateSystemColumns();
      for (const auto& [column, integer] : Columns) {
        if (integer)
          table->GetColumns().AddColumn(column, DataTypeInteger);
        else
          table->GetColumns().AddColumn(column, DataTypeCharacter, SubTypeVarying, 20, 0);
      }
      auto index = std::make_unique<TZDBIndex>(table->GetConfig(), table->GetCatalog());
      index->SetName(u"PK");
      index->SetIndexType(itPrimaryKey);
      TZDBIndex* added = table->GetIndexes().AddOwned(std::move(index));
      added->AddColumn(table->GetColumns().FindColumn(KeyColumn, true));
      table->DynamicCreate();
      db_->EndCreateTable(table);
    } catch (...) {
      db_->CancelCreateTable(table);
      throw;
    }
  }
  // A stored view of the Default schema, made by CREATE VIEW.
  void AddView(StringView Name, StringView Query, bool WithCheck = false) {
    Run("CREATE VIEW " + ToUtf8(String(Name)) + " AS " + ToUtf8(String(Query)) + (WithCheck ? " WITH CHECK OPTION" : ""));
  }
  TZDBLocalStatementManager& Prepare(const std::string& Sql) {
    auto* local = dynamic_cast<TZDBLocalStatementManager*>(db_->PrepareStatement(FromUtf8(Sql)));
    EXPECT_NE(local, nullptr);
    return *local;
  }
  // Runs a statement that gives no cursor and answers its affected row count.
  int32_t Run(const std::string& Sql) {
    std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(Sql));
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    return statement->GetAffectedRowCount();
  }
  static Rows Read(TZDBCursor& Cursor) { return ReadRows(Cursor); }
  // The rows of a query, from an insensitive or live result as asked.
  Rows Query(const std::string& Sql, bool Live = false) {
    std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(Sql));
    statement->WantLiveResult = Live;
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    if (!cursor) {
      ADD_FAILURE() << "no cursor for " << Sql;
      return {};
    }
    return Read(*cursor);
  }
  // A stored procedure or function of the Default schema, made by CREATE from its routine text.
  void AddRoutine(StringView Text) { Run("CREATE " + ToUtf8(String(Text))); }
  int32_t TemporaryViews() const { return db_->GetCatalogObject().GetDefaultSchema()->GetTemporaryViews().GetCount(); }
  int32_t ViewManagers() const { return db_->GetViewManagers().GetCount(); }

  TZDBLocalSessionManager* session_ = nullptr;
  localtest::TOpenedDatabase db_;
};

}  // namespace zdb::localtest
