// A prepared point SELECT executed many times: each execution reads the table as it stands at that
// execution, whoever changed it in between (another session of this process, or another process),
// and an execution leaves no lock behind that would keep another process from writing while the
// caller still holds the cursor it was given. Besides: the values a SELECT's result of its own holds.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdblockfile.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "engine/storage/zdblocal_cursor.h"
#include "tests/engine/local/local_schema_fixture.h"

namespace zdb {
namespace {

using localtest::Rows;

class PreparedPointSelectTest : public localtest::SchemaObjectsTest {
 protected:
  // The statement under test, prepared in the fixture's database; freed at the end of the test.
  TZDBLocalStatementManager& PreparePointSelect(bool Live) {
    statement_.reset(&Prepare("SELECT Name FROM Customers WHERE ID = ?"));
    statement_->WantLiveResult = Live;
    return *statement_;
  }
  // Executes the prepared statement for Key; the cursor is freed before the rows come back.
  Rows ExecuteFor(int32_t Key) {
    statement_->GetParamValues().GetParam(0)->SetAsInteger(Key);
    std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
    if (!cursor) {
      ADD_FAILURE() << "no cursor for key " << Key;
      return {};
    }
    return Read(*cursor);
  }
  // Each of Queries prepared in the fixture's database, asking for a live result or not.
  std::vector<std::unique_ptr<TZDBLocalStatementManager>> PrepareAll(const std::vector<std::string>& Queries,
                                                                      bool Live) {
    std::vector<std::unique_ptr<TZDBLocalStatementManager>> prepared;
    for (const std::string& sql : Queries) {
      prepared.emplace_back(&Prepare(sql));
      prepared.back()->WantLiveResult = Live;
    }
    return prepared;
  }
  // Twice: the prepared statement executed for key 1, Change done to its cursor, the cursor freed
  // (then Freed run), and the next execution's cursor, for key 2, seen by Look as Expected; another
  // statement then changes key 1's row, which no lock of the freed cursor may hold.
  template <class TLook, class FLook>
  void ExpectFreedCursorForgotten(const std::function<void(TZDBCursor&)>& Change, FLook&& Look, const TLook& Expected,
                                  const std::function<void()>& Freed = {}) {
    for (int round = 0; round < 2; ++round) {
      statement_->GetParamValues().GetParam(0)->SetAsInteger(1);
      std::unique_ptr<TZDBCursor> first(statement_->Execute());
      ASSERT_NE(first, nullptr);
      Change(*first);
      first.reset();
      if (Freed) Freed();
      statement_->GetParamValues().GetParam(0)->SetAsInteger(2);
      std::unique_ptr<TZDBCursor> next(statement_->Execute());
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(Look(*next), Expected);
      next.reset();
      EXPECT_EQ(Run("UPDATE Customers SET Name = 'Ann' WHERE ID = 1"), 1);
    }
  }
  void TearDown() override {
    statement_.reset();
    SchemaObjectsTest::TearDown();
  }

  std::unique_ptr<TZDBLocalStatementManager> statement_;
};

// One step: a change made elsewhere (none when empty), then the execution for Key.
struct TStep {
  const char* Change;
  int32_t Key;
  Rows Expected;
};

const std::vector<TStep>& Steps() {
  static const std::vector<TStep> steps = {
      {"", 1, {"Ann"}},
      {"", 3, {"Cid"}},
      {"UPDATE Customers SET Name = 'Amy' WHERE ID = 1", 1, {"Amy"}},
      {"INSERT INTO Customers (ID, Name) VALUES (4, 'Dee')", 4, {"Dee"}},
      {"DELETE FROM Customers WHERE ID = 2", 2, {}},
      {"UPDATE Customers SET ID = 2 WHERE ID = 3", 2, {"Cid"}},
      {"", 3, {}},
      {"", 9, {}},
  };
  return steps;
}

TEST_F(PreparedPointSelectTest, EachExecutionSeesWhatAnotherSessionChangedSinceTheLast) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    Run("DELETE FROM Customers");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    TZDBLocalSessionManager& other = LoggedInSession(live ? u"Other1" : u"Other2");
    localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
    ASSERT_TRUE(otherDb);
    PreparePointSelect(live);
    for (const TStep& step : Steps()) {
      SCOPED_TRACE(std::string(step.Change) + " / key " + std::to_string(step.Key));
      if (*step.Change != '\0') localtest::Run(*otherDb, step.Change);
      EXPECT_EQ(ExecuteFor(step.Key), step.Expected);
      EXPECT_EQ(statement_->GetLiveResult(), live);
    }
    statement_.reset();
  }
}

// A live execution's source check looks at the files of its tables once; the filter placed on the new
// cursor and the cursor's move to its first row go by what that look found, and only for the table it
// looked at. Each case changes, from another session between two executions, the result's own table,
// a sub-query's table, or both (the check stops at the first table it finds changed, so the result's
// own may be left for the filter to look at), or the catalog an Information table is filled from;
// every execution answers as a fresh statement does then.
TEST_F(PreparedPointSelectTest, AnExecutionsOneLookAtItsTableServesItsFilterAndFirstRow) {
  struct TLookCase {
    const char* Sql;
    int32_t Key;  // below 0: the query has no parameter
    std::vector<const char*> Changes;
    Rows Before;
    Rows After;
  };
  const char* inOrders = "SELECT Name FROM Customers WHERE ID = ? AND ID IN (SELECT CustomerID FROM Orders WHERE Qty > 3)";
  const std::vector<TLookCase> cases = {
      {"SELECT Name FROM Customers WHERE ID = ?", 1, {"UPDATE Customers SET Name = 'Amy' WHERE ID = 1"}, {"Ann"}, {"Amy"}},
      {"SELECT Name FROM Customers WHERE ID = ?", 4, {"INSERT INTO Customers (ID, Name) VALUES (4, 'Dee')"}, {}, {"Dee"}},
      {"SELECT Name FROM Customers WHERE ID = ?", 2, {"DELETE FROM Customers WHERE ID = 2"}, {"Bob"}, {}},
      {inOrders, 2,
       {"INSERT INTO Orders (ID, CustomerID, Qty) VALUES (20, 2, 9)", "UPDATE Customers SET Name = 'Bea' WHERE ID = 2"},
       {},
       {"Bea"}},
      {inOrders, 2,
       {"UPDATE Customers SET Name = 'Bea' WHERE ID = 2", "INSERT INTO Orders (ID, CustomerID, Qty) VALUES (20, 2, 9)"},
       {},
       {"Bea"}},
      {inOrders, 1, {"UPDATE Customers SET Name = 'Abe' WHERE ID = 1"}, {"Ann"}, {"Abe"}},
      {inOrders, 3, {"INSERT INTO Orders (ID, CustomerID, Qty) VALUES (21, 3, 8)"}, {}, {"Cid"}},
      {inOrders, 1, {"DELETE FROM Orders WHERE CustomerID = 1", "UPDATE Customers SET Name = 'Abe' WHERE ID = 1"},
       {"Ann"}, {}},
      {"SELECT Name FROM Information.Tables WHERE Name = 'Extra'", -1,
       {"CREATE TABLE Extra (ID INTEGER PRIMARY KEY, Name VARCHAR(20))"}, {}, {"Extra"}},
  };
  TZDBLocalSessionManager& other = LoggedInSession(u"Other");
  localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
  ASSERT_TRUE(otherDb);
  for (const TLookCase& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + " / key " + std::to_string(c.Key) + " / " + c.Changes.front());
    Run("DELETE FROM Customers");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    Run("DELETE FROM Orders");
    Run("INSERT INTO Orders (ID, CustomerID, Qty) VALUES (10, 1, 5), (11, 1, 7), (12, 3, 2), (13, 9, 4)");
    statement_.reset(&Prepare(c.Sql));
    statement_->WantLiveResult = true;
    auto execute = [&] {
      if (c.Key >= 0) statement_->GetParamValues().GetParam(0)->SetAsInteger(c.Key);
      std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
      EXPECT_TRUE(statement_->GetLiveResult());
      return cursor ? Read(*cursor) : Rows{};
    };
    // Twice before the change: the second execution finds the files as the first left them.
    EXPECT_EQ(execute(), c.Before);
    EXPECT_EQ(execute(), c.Before);
    for (const char* change : c.Changes) localtest::Run(*otherDb, change);
    EXPECT_EQ(execute(), c.After);
    EXPECT_EQ(execute(), c.After);
    std::unique_ptr<TZDBLocalStatementManager> fresh(&Prepare(c.Sql));
    if (c.Key >= 0) fresh->GetParamValues().GetParam(0)->SetAsInteger(c.Key);
    std::unique_ptr<TZDBCursor> cursor(fresh->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Read(*cursor), c.After);
    cursor.reset();
    fresh.reset();
    statement_.reset();
  }
}

// Executions around what this session itself does between them: a transaction's changes seen, then
// rolled back; a NULL parameter, which matches no row; and the table's indexes changed by statements
// prepared meanwhile, after which the statement is prepared again and finds its rows through the
// indexes as they stand.
TEST_F(PreparedPointSelectTest, EachExecutionSeesTransactionsRollbacksNullsAndChangedIndexes) {
  struct TSelfStep {
    const char* Name;
    std::function<void()> Change;
    std::optional<int32_t> Key;  // none: NULL
    Rows Expected;
  };
  const std::vector<TSelfStep> steps = {
      {"first", [] {}, 1, {"Ann"}},
      {"update in a transaction",
       [&] {
         db_->StartTransaction(TZDBStringsList(), TZDBLockManager::NoTimeout);
         Run("UPDATE Customers SET Name = 'Amy' WHERE ID = 1");
       },
       1,
       {"Amy"}},
      {"rolled back", [&] { db_->Rollback(); }, 1, {"Ann"}},
      {"delete in a transaction",
       [&] {
         db_->StartTransaction(TZDBStringsList(), TZDBLockManager::NoTimeout);
         Run("DELETE FROM Customers WHERE ID = 2");
       },
       2,
       {}},
      {"delete rolled back", [&] { db_->Rollback(); }, 2, {"Bob"}},
      {"NULL", [] {}, std::nullopt, {}},
      {"after NULL", [] {}, 3, {"Cid"}},
      {"index added",
       [&] {
         statement_.reset();
         Run("CREATE INDEX ByName ON Customers (Name)");
       },
       3,
       {"Cid"}},
      {"index dropped",
       [&] {
         statement_.reset();
         Run("DROP INDEX ByName FROM Customers");
       },
       2,
       {"Bob"}},
      {"after the drop", [] {}, 1, {"Ann"}},
  };
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    for (const TSelfStep& step : steps) {
      SCOPED_TRACE(step.Name);
      step.Change();
      if (!statement_) PreparePointSelect(live);
      if (step.Key) {
        EXPECT_EQ(ExecuteFor(*step.Key), step.Expected);
      } else {
        statement_->GetParamValues().GetParam(0)->SetNull(true);
        std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(Read(*cursor), step.Expected);
      }
    }
    statement_.reset();
    // The table as the fixture made it, for the other kind of result.
    Run("DROP TABLE Customers");
    CreateTable(u"Customers", {{u"ID", true}, {u"Name", false}}, u"ID");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
  }
}

// The caller keeps the cursor of an earlier execution while the statement runs again for other keys,
// and reads it on. A live cursor keeps the rows its filter found until the table changes; a change
// made meanwhile by another session makes it evaluate its filter again, with the statement's
// parameter as it stands then (the condition is the statement's own). An insensitive cursor reads
// the statement's one result table, which each execution makes again: it shows the latest result.
TEST_F(PreparedPointSelectTest, ACursorOfAnEarlierExecutionReadsOnAfterTheNextOnes) {
  struct TCase {
    bool Live;
    Rows HeldAfterNext;    // the first cursor, read after the second execution
    Rows HeldAfterChange;  // the first cursor, read after another session changed the table
    Rows LastAfterChange;  // the second cursor, read then
    Rows HeldAfterThird;   // the first cursor, read after a third execution
  };
  const std::vector<TCase> cases = {
      {true, {"Ann"}, {"Bea"}, {"Bea"}, {"Bea"}},
      {false, {"Bob"}, {"Bob"}, {"Bob"}, {"Cid"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Live ? "live" : "insensitive");
    Run("DELETE FROM Customers");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    TZDBLocalSessionManager& other = LoggedInSession(c.Live ? u"Held1" : u"Held2");
    localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
    ASSERT_TRUE(otherDb);
    PreparePointSelect(c.Live);
    statement_->GetParamValues().GetParam(0)->SetAsInteger(1);
    std::unique_ptr<TZDBCursor> first(statement_->Execute());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Read(*first), Rows{"Ann"});
    statement_->GetParamValues().GetParam(0)->SetAsInteger(2);
    std::unique_ptr<TZDBCursor> second(statement_->Execute());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(Read(*second), Rows{"Bob"});
    EXPECT_EQ(Read(*first), c.HeldAfterNext);
    localtest::Run(*otherDb, "UPDATE Customers SET Name = 'Bea' WHERE ID = 2");
    EXPECT_EQ(Read(*first), c.HeldAfterChange);
    EXPECT_EQ(Read(*second), c.LastAfterChange);
    // A third execution while both are held answers for its own key.
    statement_->GetParamValues().GetParam(0)->SetAsInteger(3);
    std::unique_ptr<TZDBCursor> third(statement_->Execute());
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(Read(*third), Rows{"Cid"});
    EXPECT_EQ(Read(*first), c.HeldAfterThird);
    // The caller frees its cursors before the statement goes, the last one included.
    first.reset();
    second.reset();
    third.reset();
    statement_.reset();
  }
}

// A live cursor of an earlier execution takes a row inserted through it, after a later execution
// gave the statement's parameter another value: the cursor then shows the rows its filter holds by
// what it found before and the condition with the parameter as it stands now. The table holds enough
// rows for one row to be a sparse result, whose key span bounds the cursor's walks.
TEST_F(PreparedPointSelectTest, ARowInsertedThroughAnEarlierLiveCursorIsShownByIt) {
  std::string values;
  for (int32_t id = 100; id < 400; ++id)
    values += (values.empty() ? "" : ", ") + ("(" + std::to_string(id) + ", 'N" + std::to_string(id) + "')");
  Run("INSERT INTO Customers (ID, Name) VALUES " + values);
  PreparePointSelect(true);
  statement_->GetParamValues().GetParam(0)->SetAsInteger(1);
  std::unique_ptr<TZDBCursor> first(statement_->Execute());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Read(*first), Rows{"Ann"});
  EXPECT_EQ(ExecuteFor(7), Rows{});
  std::unique_ptr<TZDBCursorRow> row = first->CreateRow(false);
  first->InitializeRow(*row);
  TZDBColumns& columns = first->GetColumns();
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    const String name = columns.GetColumn(i)->GetName();
    if (name == u"ID") row->GetValues().GetItem(i)->SetAsInteger(7);
    if (name == u"Name") row->GetValues().GetItem(i)->SetAsString(u"Gus");
  }
  ASSERT_TRUE(first->Insert(*row));
  EXPECT_EQ(Read(*first), (Rows{"Ann", "Gus"}));
  EXPECT_EQ(ExecuteFor(7), Rows{"Gus"});
  EXPECT_EQ(ExecuteFor(1), Rows{"Ann"});
  first.reset();
  statement_.reset();
}

// The live cursors of one prepared statement share one set of column and index definitions, made
// once with the statement's computed item, instead of each copying the table's; another statement
// over the same table has its own. Held side by side, interleaved, the cursors read their own rows and
// show their own columns. A statement prepared after an index was made or dropped gives cursors the
// table's indexes as they stand. A query over a view changes the view's cursor, which therefore keeps
// definitions of its own: its columns stay the same however often it runs.
TEST_F(PreparedPointSelectTest, LiveCursorsShareTheirStatementsDefinitions) {
  struct TStatement {
    const char* Sql;
    std::vector<String> Shown;
    std::vector<std::string> Expected;  // for the keys 1, 2, 3
  };
  const std::vector<TStatement> cases = {
      {"SELECT Name, ID * 2 AS Twice FROM Customers WHERE ID = ?", {u"Name", u"Twice"}, {"Ann|2", "Bob|4", "Cid|6"}},
      {"SELECT ID + 10 AS Later, Name FROM Customers WHERE ID = ?", {u"Later", u"Name"}, {"11|Ann", "12|Bob", "13|Cid"}},
      {"SELECT Name, ID * 2 FROM CustomersView WHERE ID = ?", {u"Name", u"EXPRESSION"}, {"Ann|2", "Bob|4", "Cid|6"}},
  };
  Run("CREATE VIEW CustomersView AS SELECT ID, Name FROM Customers");
  std::vector<std::unique_ptr<TZDBLocalStatementManager>> statements;
  for (const TStatement& c : cases) {
    statements.emplace_back(&Prepare(c.Sql));
    statements.back()->WantLiveResult = true;
  }
  const auto shown = [](const TZDBCursor& Cursor) {
    std::vector<String> names;
    for (int32_t i = 0; i < Cursor.GetCursorColumns().GetCount(); ++i)
      names.push_back(Cursor.GetCursorColumns().GetCursorColumn(i)->GetName());
    return names;
  };
  // Every statement for every key, the cursors held until the end.
  std::vector<std::vector<std::unique_ptr<TZDBCursor>>> held(cases.size());
  for (int32_t key = 1; key <= 3; ++key) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(cases[i].Sql) + " / key " + std::to_string(key));
      statements[i]->GetParamValues().GetParam(0)->SetAsInteger(key);
      held[i].emplace_back(statements[i]->Execute());
      TZDBCursor* cursor = held[i].back().get();
      ASSERT_NE(cursor, nullptr);
      ASSERT_TRUE(statements[i]->GetLiveResult());
      EXPECT_EQ(Read(*cursor), Rows{cases[i].Expected[static_cast<size_t>(key - 1)]});
      if (i < 2) {
        EXPECT_EQ(shown(*cursor), cases[i].Shown);
      }
      EXPECT_EQ(cursor->GetColumns().GetCount(), held[i].front()->GetColumns().GetCount());
      // The view's cursors: definitions of their own, never shared.
      EXPECT_EQ(cursor->GetDefinitionsShared(), i < 2);
      if (key > 1) {
        EXPECT_EQ(cursor->GetDefinitions() == held[i].front()->GetDefinitions(), i < 2);
      }
    }
  }
  EXPECT_NE(held[0].front()->GetDefinitions(), held[1].front()->GetDefinitions());
  // Read again after all ran: each still shows its own.
  for (size_t i = 0; i < cases.size(); ++i)
    for (size_t k = 0; k < held[i].size(); ++k) EXPECT_EQ(Read(*held[i][k]), Rows{cases[i].Expected[k]});
  held.clear();
  statements.clear();

  struct TIndexStep {
    const char* Change;
    bool ByName;  // whether the cursor knows the index ByName
  };
  const std::vector<TIndexStep> steps = {
      {"CREATE INDEX ByName ON Customers (Name)", true},
      {"DROP INDEX ByName FROM Customers", false},
  };
  for (const TIndexStep& step : steps) {
    SCOPED_TRACE(step.Change);
    statement_.reset();
    Run(step.Change);
    PreparePointSelect(true);
    for (int run = 0; run < 2; ++run) {
      statement_->GetParamValues().GetParam(0)->SetAsInteger(3);
      std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(Read(*cursor), Rows{"Cid"});
      EXPECT_EQ(cursor->GetIndexes().FindByName(u"ByName", false) != nullptr, step.ByName);
      std::unique_ptr<TZDBCursor> table(db_->OpenTable(u"", u"Customers", false, false));
      EXPECT_EQ(cursor->GetIndexes().GetCount(), table->GetIndexes().GetCount());
      if (step.ByName) {
        // Another cursor of the statement, held meanwhile, keeps the key columns of its own index.
        std::unique_ptr<TZDBCursor> other(statement_->Execute());
        ASSERT_NE(other, nullptr);
        cursor->SetActiveIndexName(u"ByName");
        EXPECT_EQ(cursor->GetActiveIndexName(), u"ByName");
        ASSERT_EQ(cursor->GetBookmarkColumns().GetCount(), 1);
        EXPECT_EQ(cursor->GetBookmarkColumns().GetBookmarkColumn(0)->GetSourceColumn()->GetName(), u"Name");
        ASSERT_EQ(other->GetBookmarkColumns().GetCount(), 1);
        EXPECT_EQ(other->GetBookmarkColumns().GetBookmarkColumn(0)->GetSourceColumn()->GetName(), u"ID");
        EXPECT_EQ(Read(*cursor), Rows{"Cid"});
        EXPECT_EQ(Read(*other), Rows{"Cid"});
      } else {
        EXPECT_THROW(cursor->SetActiveIndexName(u"ByName"), EZDBException);
      }
    }
  }
  statement_.reset();
}

// Queries between changes of the table's columns read the columns as they stand after each change:
// the parts the cursors of earlier queries left with the table (a row and its values for the columns
// then) are never taken for other columns. Each step changes the table, then reads one row live and
// insensitive, and a row inserted and changed through a live cursor of the new columns.
TEST_F(PreparedPointSelectTest, QueriesAfterTheTablesColumnsChangedReadTheNewColumns) {
  struct TAlterStep {
    const char* Change;
    const char* Fill;  // run after the change, "" for none
    Rows Expected;     // SELECT * FROM Customers WHERE ID = 2
  };
  const std::vector<TAlterStep> steps = {
      {"", "", {"2|Bob"}},
      {"ALTER TABLE Customers ADD COLUMN Age INTEGER AT 2", "UPDATE Customers SET Age = ID * 10", {"2|20|Bob"}},
      {"ALTER TABLE Customers ADD COLUMN Note VARCHAR(30)", "UPDATE Customers SET Note = 'of ' || Name",
       {"2|20|Bob|of Bob"}},
      {"ALTER TABLE Customers DROP COLUMN Age", "", {"2|Bob|of Bob"}},
      {"ALTER TABLE Customers DROP COLUMN Name", "", {"2|of Bob"}},
  };
  for (const TAlterStep& step : steps) {
    SCOPED_TRACE(step.Change);
    if (*step.Change != '\0') Run(step.Change);
    if (*step.Fill != '\0') Run(step.Fill);
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(Query("SELECT * FROM Customers WHERE ID = 2", true), step.Expected);
      EXPECT_EQ(Query("SELECT * FROM Customers WHERE ID = 2", false), step.Expected);
    }
    TZDBLocalStatementManager& insert = Prepare("SELECT * FROM Customers WHERE ID > 100");
    std::unique_ptr<TZDBLocalStatementManager> owned(&insert);
    insert.WantLiveResult = true;
    std::unique_ptr<TZDBCursor> cursor(insert.Execute());
    ASSERT_NE(cursor, nullptr);
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    cursor->InitializeRow(*row);
    row->GetValues().GetItem(cursor->GetColumns().IndexOf(cursor->GetColumns().FindColumn(u"ID", true)))->SetAsInteger(101);
    ASSERT_TRUE(cursor->Insert(*row));
    cursor.reset();
    EXPECT_EQ(Query("SELECT ID FROM Customers WHERE ID > 100", true), Rows{"101"});
    Run("DELETE FROM Customers WHERE ID > 100");
  }
}

// A cursor held while this session changes the table's columns, then freed: what its rows navigator
// made for the columns as they were never serves the new ones, also where the change keeps the number
// of columns and the row's size (a column moved, renamed or widened). A change refused while the
// cursor is held runs once it has gone. Each case is undone after, and the rows read as at first.
TEST_F(PreparedPointSelectTest, ACursorHeldAcrossAChangeOfColumnsLeavesNothingForTheNewOnes) {
  struct TCase {
    const char* Change;
    const char* Undo;
    Rows Expected;  // SELECT * FROM Customers WHERE ID = 2, after the change
  };
  const std::vector<TCase> cases = {
      {"ALTER TABLE Customers ALTER COLUMN Name MOVE TO 0", "ALTER TABLE Customers ALTER COLUMN ID MOVE TO 0",
       {"Bob|2"}},
      {"ALTER TABLE Customers RENAME COLUMN Name TO Label", "ALTER TABLE Customers RENAME COLUMN Label TO Name",
       {"2|Bob"}},
      {"ALTER TABLE Customers ALTER COLUMN Name AS VARCHAR(40)", "ALTER TABLE Customers ALTER COLUMN Name AS VARCHAR(20)",
       {"2|Bob"}},
  };
  const auto readBoth = [&](const Rows& Expected) {
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(Query("SELECT * FROM Customers WHERE ID = 2", true), Expected);
      EXPECT_EQ(Query("SELECT * FROM Customers WHERE ID = 2", false), Expected);
    }
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Change);
    for (const bool live : {true, false}) {
      SCOPED_TRACE(live ? "live" : "insensitive");
      readBoth({"2|Bob"});
      PreparePointSelect(live);
      statement_->GetParamValues().GetParam(0)->SetAsInteger(2);
      std::unique_ptr<TZDBCursor> held(statement_->Execute());
      ASSERT_NE(held, nullptr);
      std::unique_ptr<TZDBCursor> second(statement_->Execute());
      ASSERT_NE(second, nullptr);
      second.reset();
      EXPECT_EQ(Read(*held), Rows{"Bob"});
      bool changed = true;
      try {
        Run(c.Change);
      } catch (const EZDBException&) {
        changed = false;
      }
      held.reset();
      statement_.reset();
      if (!changed) Run(c.Change);
      readBoth(c.Expected);
      Run(c.Undo);
      readBoth({"2|Bob"});
    }
  }
}

// Runs Sql in the test's database from a process of its own; the exit status is 0 when it succeeded.
pid_t ChangeFromAnotherProcess(const std::string& Dir, const std::string& Sql) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int status = 1;
  try {
    TZDBEngineManager engine;
    engine.GetSettings().SetConfigPath(FromUtf8(Dir));
    engine.GetSettings().SetTempTablesPath(FromUtf8(Dir + "/tmp"));
    TZDBLocalSessionManager session(engine, false, false);
    session.Open(u"P", u"Child", u"Another process");
    session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    auto* entry = static_cast<TZDBDatabaseContainer*>(session.GetConfig().GetDatabases().FindByName(u"Sales", false));
    if (entry != nullptr) {
      TZDBLocalDatabaseManager database(*entry, false, session, engine.GetOSFileManager());
      database.Open(ltShared);
      std::unique_ptr<TZDBStatementManager> statement(database.PrepareStatement(FromUtf8(Sql)));
      std::unique_ptr<TZDBCursor> cursor(statement->Execute());
      status = 0;
    }
  } catch (...) {
    status = 1;
  }
  _exit(status);
}

// Runs Sql from a process of its own and waits for it: a write it could not make fails the test.
void WriteFromAnotherProcess(const std::string& Dir, const std::string& Sql) {
  const pid_t child = ChangeFromAnotherProcess(Dir, Sql);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process could not write";
}

// Executes Statement for the key of each of Steps(), its change written first by another process while
// the cursor of the last execution is still open; the statement must keep its live result when Live.
void ExecuteStepsAfterOtherProcessWrites(const std::string& Dir, TZDBLocalStatementManager& Statement, bool Live) {
  std::unique_ptr<TZDBCursor> held;
  for (const TStep& step : Steps()) {
    SCOPED_TRACE(std::string(step.Change) + " / key " + std::to_string(step.Key));
    if (*step.Change != '\0') WriteFromAnotherProcess(Dir, step.Change);
    held.reset();
    Statement.GetParamValues().GetParam(0)->SetAsInteger(step.Key);
    held.reset(Statement.Execute());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(localtest::ReadRows(*held), step.Expected);
    if (Live) {
      EXPECT_TRUE(Statement.GetLiveResult());
    }
  }
}

// The cursor of the last execution stays open while the other process writes: an execution must
// give back every lock it took on the table, or the write would be refused.
TEST_F(PreparedPointSelectTest, AnotherProcessWritesWhileTheCursorIsOpenAndTheNextExecutionSeesIt) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    Run("DELETE FROM Customers");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    PreparePointSelect(live);
    ExecuteStepsAfterOtherProcessWrites(dir_, *statement_, false);
    statement_.reset();
  }
}

// Prepared SELECTs with sub-queries, each executed again after another session changed the
// sub-query's source: an uncorrelated sub-query serves every outer row of one execution from one
// result, and the next execution reads the source as it stands then. IN, NOT IN, a scalar count,
// EXISTS, a sub-query over a join (an insensitive result) and a correlated one (run for every outer
// row), over NULLs and an emptied result.
TEST_F(PreparedPointSelectTest, SubQueriesSeeWhatAnotherSessionChangedSinceTheLastExecution) {
  const std::vector<std::string> queries = {
      "SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders WHERE Qty > 3) ORDER BY ID",
      "SELECT Name FROM Customers WHERE ID NOT IN (SELECT CustomerID FROM Orders WHERE Qty > 3) ORDER BY ID",
      "SELECT Name, (SELECT COUNT(*) FROM Orders WHERE Qty > 3) FROM Customers ORDER BY ID",
      "SELECT Name FROM Customers WHERE EXISTS (SELECT ID FROM Orders WHERE Qty > 8) ORDER BY ID",
      "SELECT Name FROM Customers WHERE ID IN (SELECT o.CustomerID FROM Orders o INNER JOIN Customers d "
      "ON d.ID = o.CustomerID WHERE o.Qty > 3) ORDER BY ID",
      "SELECT Name FROM Customers c WHERE EXISTS (SELECT ID FROM Orders o WHERE o.CustomerID = c.ID AND o.Qty > 3) "
      "ORDER BY ID",
  };
  struct TSubStep {
    const char* Change;
    std::vector<Rows> Expected;  // one per query
  };
  const std::vector<TSubStep> steps = {
      {"",
       {{"Ann"}, {"Bob", "Cid"}, {"Ann|3", "Bob|3", "Cid|3"}, {}, {"Ann"}, {"Ann"}}},
      {"INSERT INTO Orders (ID, CustomerID, Qty) VALUES (14, 2, 9)",
       {{"Ann", "Bob"}, {"Cid"}, {"Ann|4", "Bob|4", "Cid|4"}, {"Ann", "Bob", "Cid"}, {"Ann", "Bob"}, {"Ann", "Bob"}}},
      {"UPDATE Orders SET Qty = 1 WHERE CustomerID = 1",
       {{"Bob"}, {"Ann", "Cid"}, {"Ann|2", "Bob|2", "Cid|2"}, {"Ann", "Bob", "Cid"}, {"Bob"}, {"Bob"}}},
      {"DELETE FROM Orders WHERE ID = 14",
       {{}, {"Ann", "Bob", "Cid"}, {"Ann|1", "Bob|1", "Cid|1"}, {}, {}, {}}},
      // A NULL in the sub-query's result is never found.
      {"INSERT INTO Orders (ID, CustomerID, Qty) VALUES (15, NULL, 6)",
       {{}, {"Ann", "Bob", "Cid"}, {"Ann|2", "Bob|2", "Cid|2"}, {}, {}, {}}},
      {"INSERT INTO Orders (ID, CustomerID, Qty) VALUES (16, 3, 12)",
       {{"Cid"}, {"Ann", "Bob"}, {"Ann|3", "Bob|3", "Cid|3"}, {"Ann", "Bob", "Cid"}, {"Cid"}, {"Cid"}}},
      {"DELETE FROM Orders",
       {{}, {"Ann", "Bob", "Cid"}, {"Ann|0", "Bob|0", "Cid|0"}, {}, {}, {}}},
  };
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    Run("DELETE FROM Orders");
    Run("INSERT INTO Orders (ID, CustomerID, Qty) VALUES (10, 1, 5), (11, 1, 7), (12, 3, 2), (13, 9, 4)");
    TZDBLocalSessionManager& other = LoggedInSession(live ? u"Other1" : u"Other2");
    localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
    ASSERT_TRUE(otherDb);
    std::vector<std::unique_ptr<TZDBLocalStatementManager>> statements = PrepareAll(queries, live);
    for (const TSubStep& step : steps) {
      SCOPED_TRACE(step.Change);
      if (*step.Change != '\0') localtest::Run(*otherDb, step.Change);
      for (size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(queries[i]);
        // Twice: the second execution reuses what the first left when nothing changed.
        for (int run = 0; run < 2; ++run) {
          std::unique_ptr<TZDBCursor> cursor(statements[i]->Execute());
          ASSERT_NE(cursor, nullptr);
          EXPECT_EQ(Read(*cursor), step.Expected[i]);
        }
      }
    }
  }
}

// A function called by the query writes to the table its sub-queries read: the rows after the write
// see it within the same execution, as the next execution does.
TEST_F(PreparedPointSelectTest, SubQueriesSeeTheWritesOfTheirOwnExecution) {
  AddRoutine(u"FUNCTION OrderFor (IN C INTEGER) RETURNS INTEGER BEGIN "
             u"EXECUTE IMMEDIATE 'INSERT INTO Orders (ID, CustomerID, Qty) VALUES (?, ?, 9)' USING C + 100, C + 1; "
             u"RETURN C; END");
  struct TOwnCase {
    const char* Sql;
    Rows Expected;
  };
  const std::vector<TOwnCase> cases = {
      {"SELECT ID, ID IN (SELECT CustomerID FROM Orders WHERE Qty > 8), OrderFor(ID) FROM Customers ORDER BY ID",
       {"1|FALSE|1", "2|TRUE|2", "3|TRUE|3"}},
      {"SELECT ID, ID NOT IN (SELECT CustomerID FROM Orders WHERE Qty > 8), OrderFor(ID) FROM Customers ORDER BY ID",
       {"1|TRUE|1", "2|FALSE|2", "3|FALSE|3"}},
      {"SELECT ID, (SELECT COUNT(*) FROM Orders WHERE Qty > 8), OrderFor(ID) FROM Customers ORDER BY ID",
       {"1|0|1", "2|1|2", "3|2|3"}},
      {"SELECT ID, EXISTS (SELECT ID FROM Orders WHERE Qty > 8), OrderFor(ID) FROM Customers ORDER BY ID",
       {"1|FALSE|1", "2|TRUE|2", "3|TRUE|3"}},
  };
  for (const TOwnCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    Run("DELETE FROM Orders WHERE ID > 100");
    statement_.reset(&Prepare(c.Sql));
    // Again once the orders the first execution added are gone: the same rows, from a result made anew.
    for (int run = 0; run < 2; ++run) {
      if (run == 1) Run("DELETE FROM Orders WHERE ID > 100");
      std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(Read(*cursor), c.Expected);
    }
    statement_.reset();
  }
}

// Prepared queries without parameters keep their result while their table is unchanged and make it
// again after a change: each step changes the table from elsewhere (another session, another
// process) or in a transaction of the statement's own session that is then rolled back, and every
// query must answer what a fresh statement answers then. The cursor of each query's last execution
// stays open meanwhile: no execution may leave a lock behind that keeps the other process out.
struct TRebuildStep {
  const char* Change;
  // Where the change is made.
  enum TWhere { OtherSession, OtherProcess, OwnTransaction, AfterRollback } Where;
};

TEST_F(PreparedPointSelectTest, PreparedQueriesWithoutParametersAnswerAsAFreshStatementAfterEachChange) {
  const std::vector<std::string> queries = {
      "SELECT COUNT(*) FROM Customers",
      "SELECT MAX(ID) FROM Customers",
      "SELECT MIN(Name) FROM Customers",
      "SELECT ID, Name FROM Customers WHERE ID = 2",
      "SELECT Name FROM Customers WHERE ID > 1 ORDER BY Name",
  };
  // The first change falls between the preparation and the first execution.
  const std::vector<TRebuildStep> steps = {
      {"UPDATE Customers SET Name = 'Amy' WHERE ID = 1", TRebuildStep::OtherProcess},
      {"", TRebuildStep::OtherSession},
      {"INSERT INTO Customers (ID, Name) VALUES (7, 'Abe')", TRebuildStep::OtherSession},
      {"", TRebuildStep::OtherSession},
      {"UPDATE Customers SET Name = 'Zed' WHERE ID = 2", TRebuildStep::OtherProcess},
      {"DELETE FROM Customers WHERE ID = 7", TRebuildStep::OtherProcess},
      {"INSERT INTO Customers (ID, Name) VALUES (8, 'Aaron')", TRebuildStep::OwnTransaction},
      {"", TRebuildStep::AfterRollback},
      {"DELETE FROM Customers", TRebuildStep::OtherSession},
      {"INSERT INTO Customers (ID, Name) VALUES (2, NULL)", TRebuildStep::OtherSession},
  };
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live asked for" : "insensitive");
    Run("DELETE FROM Customers");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    TZDBLocalSessionManager& other = LoggedInSession(live ? u"Other3" : u"Other4");
    localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
    ASSERT_TRUE(otherDb);
    std::vector<std::unique_ptr<TZDBLocalStatementManager>> prepared = PrepareAll(queries, live);
    std::vector<std::unique_ptr<TZDBCursor>> held(queries.size());
    for (const TRebuildStep& step : steps) {
      SCOPED_TRACE(std::string("after: ") + step.Change);
      switch (step.Where) {
        case TRebuildStep::OtherSession:
          if (*step.Change != '\0') localtest::Run(*otherDb, step.Change);
          break;
        case TRebuildStep::OtherProcess: {
          WriteFromAnotherProcess(dir_, step.Change);
          break;
        }
        case TRebuildStep::OwnTransaction:
          db_->StartTransaction(TZDBStringsList(), TZDBLockManager::NoTimeout);
          Run(step.Change);
          break;
        case TRebuildStep::AfterRollback:
          db_->Rollback();
          break;
      }
      for (size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(queries[i]);
        const Rows expected = Query(queries[i]);
        // Twice: the second execution finds the table unchanged since the first.
        for (int run = 0; run < 2; ++run) {
          held[i].reset();
          held[i].reset(prepared[i]->Execute());
          ASSERT_NE(held[i], nullptr);
          EXPECT_EQ(Read(*held[i]), expected) << "run " << run;
        }
      }
    }
    held.clear();
    prepared.clear();
  }
}

// What the caller did with the cursor of one execution before freeing it stays with that cursor: the
// next execution's cursor shows its own key's row, as a cursor of a statement just prepared does, and
// numbers the filters made on it as such a cursor does.
TEST_F(PreparedPointSelectTest, WhatTheCallerDidToAFreedCursorNeverReachesTheNextExecutionsCursor) {
  struct TCase {
    const char* Name;
    std::function<void(TZDBCursor&)> Do;
    Rows Shown;  // by the first cursor (key 1) after Do
  };
  const std::vector<TCase> cases = {
      {"nothing", [](TZDBCursor&) {}, {"Ann"}},
      {"an active filter",
       [](TZDBCursor& C) { C.ActivateFilter(C.CreateFilter(u"Name = 'Bob'", false, false, 0)); },
       {}},
      {"a filter made and dropped",
       [](TZDBCursor& C) { C.DropFilter(C.CreateFilter(u"Name = 'Ann'", false, false, 0)); },
       {"Ann"}},
      {"a filter made, not activated",
       [](TZDBCursor& C) { C.CreateFilter(u"Name = 'Bob'", false, false, 0); },
       {"Ann"}},
      {"a sequence range", [](TZDBCursor& C) { C.SetSequenceRange(2, 2); }, {}},
      {"a static view", [](TZDBCursor& C) { dynamic_cast<TZDBLocalCursor&>(C).SetStatic(true); }, {"Ann"}},
      {"the row read and the cursor moved past it",
       [](TZDBCursor& C) {
         C.First();
         C.Next();
       },
       {"Ann"}},
  };
  // What a cursor of a statement just prepared gives for key 2: its rows and its first filter's handle.
  PreparePointSelect(true);
  statement_->GetParamValues().GetParam(0)->SetAsInteger(2);
  std::unique_ptr<TZDBCursor> fresh(statement_->Execute());
  ASSERT_NE(fresh, nullptr);
  const int32_t freshHandle = fresh->CreateFilter(u"ID > 0", false, false, 0);
  fresh.reset();
  statement_.reset();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    PreparePointSelect(true);
    for (int round = 0; round < 2; ++round) {
      statement_->GetParamValues().GetParam(0)->SetAsInteger(1);
      std::unique_ptr<TZDBCursor> first(statement_->Execute());
      ASSERT_NE(first, nullptr);
      c.Do(*first);
      EXPECT_EQ(Read(*first), c.Shown);
      first.reset();
      statement_->GetParamValues().GetParam(0)->SetAsInteger(2);
      std::unique_ptr<TZDBCursor> next(statement_->Execute());
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(Read(*next), Rows{"Bob"});
      EXPECT_EQ(next->GetRowCount(), 1);
      EXPECT_FALSE(next->GetRangeInEffect());
      EXPECT_EQ(next->CreateFilter(u"ID > 0", false, false, 0), freshHandle);
      next.reset();
      EXPECT_EQ(ExecuteFor(3), Rows{"Cid"});
    }
    statement_.reset();
  }
}

// A statement hands a cursor its caller freed out again, never one its caller still holds: held
// cursors, the last one handed out or an earlier one, read their own rows while later executions
// answer for their own keys; each cursor handed out is listed under its own handle in the database,
// and a freed one under none.
TEST_F(PreparedPointSelectTest, ACursorItsCallerStillHoldsIsNeverHandedOutAgain) {
  PreparePointSelect(true);
  const auto execute = [&](int32_t Key) {
    statement_->GetParamValues().GetParam(0)->SetAsInteger(Key);
    return std::unique_ptr<TZDBCursor>(statement_->Execute());
  };
  const auto listed = [&](const TZDBCursor& Cursor) {
    return db_->GetCursors().FindObject(Cursor.GetHandle()) == &Cursor;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::unique_ptr<TZDBCursor> first = execute(1);
    std::unique_ptr<TZDBCursor> second = execute(2);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_TRUE(listed(*first) && listed(*second));
    EXPECT_EQ(Read(*second), Rows{"Bob"});
    // Freed while the last: the next execution may hand the same object out again.
    const int32_t freedHandle = second->GetHandle();
    const TZDBCursor* freed = second.get();
    second.reset();
    EXPECT_NE(db_->GetCursors().FindObject(freedHandle), freed);
    std::unique_ptr<TZDBCursor> third = execute(3);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third.get(), first.get());
    EXPECT_TRUE(listed(*third));
    EXPECT_EQ(Read(*third), Rows{"Cid"});
    EXPECT_EQ(Read(*first), Rows{"Ann"});
    // Freed when no longer the last: it goes, and the next execution never hands out the one held.
    first.reset();
    std::unique_ptr<TZDBCursor> fourth = execute(9);
    ASSERT_NE(fourth, nullptr);
    EXPECT_NE(fourth.get(), third.get());
    EXPECT_EQ(Read(*fourth), Rows{});
    EXPECT_EQ(Read(*third), Rows{"Cid"});
    fourth.reset();
    Run("UPDATE Customers SET Name = 'Cy' WHERE ID = 3");
    third.reset();
    EXPECT_EQ(ExecuteFor(3), Rows{"Cy"});
    Run("UPDATE Customers SET Name = 'Cid' WHERE ID = 3");
    EXPECT_EQ(ExecuteFor(3), Rows{"Cid"});
  }
}

// What the caller set on the cursor of one execution before freeing it (the rows it reads ahead, a
// filter-row handler or row, a row lock, another index, synchronization, the constraint, its shown
// columns, a synchronizing row) never reaches the next execution's cursor, which
// looks as the cursor of a statement just prepared does.
TEST_F(PreparedPointSelectTest, WhatTheCallerSetOnAFreedCursorNeverReachesTheNextExecutionsCursor) {
  Run("CREATE INDEX ByName ON Customers (Name)");
  struct TLook {
    Rows Shown;
    std::vector<std::string> Columns;
    std::string Index;
    int32_t RowsToRead = 0;
    bool Handler = false;
    bool FilterRow = false;
    bool Synchronized = false;
    bool Constrained = false;
    bool RangeInEffect = false;
    bool SynchronizeRow = false;
    bool RowLocked = false;
    int32_t FilterHandle = 0;
    bool operator==(const TLook&) const = default;
  };
  const auto look = [](TZDBCursor& Cursor) {
    auto& local = dynamic_cast<TZDBLocalCursor&>(Cursor);
    TLook seen;
    TZDBCursorColumns& columns = Cursor.GetCursorColumns();
    for (int32_t i = 0; i < columns.GetCount(); ++i) {
      const TZDBCursorColumn* column = columns.GetCursorColumn(i);
      std::string shown = ToUtf8(column->GetName());
      const TZDBColumn* source = column->GetSourceColumn();
      if (source == nullptr || source->GetName() != column->GetName())
        shown += " of " + (source != nullptr ? ToUtf8(source->GetName()) : std::string("nothing"));
      if (!column->GetDescription().empty()) shown += " (" + ToUtf8(column->GetDescription()) + ")";
      if (column->GetHidden()) shown += " hidden";
      if (column->GetReadOnly()) shown += " read-only";
      seen.Columns.push_back(shown);
    }
    seen.Index = ToUtf8(Cursor.GetActiveIndexName());
    seen.RowsToRead = Cursor.GetRowsToRead();
    seen.Handler = static_cast<bool>(Cursor.GetOnFilterRow());
    seen.FilterRow = Cursor.GetFilterRow() != nullptr;
    seen.Synchronized = local.GetSynchronized();
    seen.Constrained = local.GetConstrained();
    seen.RangeInEffect = Cursor.GetRangeInEffect();
    seen.SynchronizeRow = local.GetSynchronizeRow() != nullptr;
    Cursor.First();
    seen.RowLocked = !Cursor.GetEoF() && Cursor.GetRowLocked();
    seen.Shown = Read(Cursor);
    seen.FilterHandle = Cursor.CreateFilter(u"ID > 0", false, false, 0);
    return seen;
  };
  std::unique_ptr<TZDBCursorRow> filterRow;
  struct TCase {
    const char* Name;
    std::function<void(TZDBCursor&)> Do;
  };
  const std::vector<TCase> cases = {
      {"nothing", [](TZDBCursor&) {}},
      {"rows read ahead", [](TZDBCursor& C) { C.SetRowsToRead(20); }},
      {"a filter-row handler", [](TZDBCursor& C) { C.SetOnFilterRow([](bool& Accept) { Accept = false; }); }},
      {"a filter row",
       [&](TZDBCursor& C) {
         filterRow = C.CreateRow(false);
         C.SetFilterRow(filterRow.get());
       }},
      {"a row locked",
       [](TZDBCursor& C) {
         C.First();
         C.LockRow(C.GetRowNumber(), 0, 0);
       }},
      {"another index", [](TZDBCursor& C) { C.SetActiveIndexName(u"ByName"); }},
      {"not synchronized", [](TZDBCursor& C) { dynamic_cast<TZDBLocalCursor&>(C).SetSynchronized(false); }},
      {"constrained", [](TZDBCursor& C) { dynamic_cast<TZDBLocalCursor&>(C).SetConstrained(true); }},
      {"its columns cleared", [](TZDBCursor& C) { C.GetCursorColumns().Clear(); }},
      {"its column renamed", [](TZDBCursor& C) { C.GetCursorColumns().GetCursorColumn(0)->SetName(u"Called"); }},
      {"its column described",
       [](TZDBCursor& C) { C.GetCursorColumns().GetCursorColumn(0)->SetDescription(u"Said"); }},
      {"its column hidden", [](TZDBCursor& C) { C.GetCursorColumns().GetCursorColumn(0)->SetHidden(true); }},
      {"its column read-only", [](TZDBCursor& C) { C.GetCursorColumns().GetCursorColumn(0)->SetReadOnly(true); }},
      {"its column over another source",
       [](TZDBCursor& C) {
         C.GetCursorColumns().GetCursorColumn(0)->SetSourceColumn(C.GetColumns().FindColumn(u"ID", true));
       }},
      {"a column added",
       [](TZDBCursor& C) { C.GetCursorColumns().AddCursorColumn(u"ID", C.GetColumns().FindColumn(u"ID", true)); }},
      {"its column made again alike",
       [](TZDBCursor& C) {
         TZDBCursorColumns& columns = C.GetCursorColumns();
         TZDBColumn* source = columns.GetCursorColumn(0)->GetSourceColumn();
         columns.Clear();
         columns.AddCursorColumn(u"Name", source);
       }},
      {"a synchronizing row", [](TZDBCursor& C) { dynamic_cast<TZDBLocalCursor&>(C).CreateSynchronizeRow(); }},
  };
  PreparePointSelect(true);
  statement_->GetParamValues().GetParam(0)->SetAsInteger(2);
  std::unique_ptr<TZDBCursor> fresh(statement_->Execute());
  ASSERT_NE(fresh, nullptr);
  const TLook expected = look(*fresh);
  fresh.reset();
  statement_.reset();
  ASSERT_EQ(expected.Shown, Rows{"Bob"});
  ASSERT_EQ(expected.Columns, std::vector<std::string>{"Name"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    PreparePointSelect(true);
    ExpectFreedCursorForgotten(c.Do, look, expected, [&] { filterRow.reset(); });
    statement_.reset();
  }
}

// What a caller can see of a row or change in it: its header fields, each value's NULL flag, marks,
// type and collation, its key list, which of its values its bookmark list holds, and its buffer's
// bytes and position.
using TRowLook = std::tuple<std::vector<int64_t>, std::vector<std::string>, int32_t, std::vector<int32_t>,
                            std::vector<uint8_t>, int64_t>;

TRowLook LookAt(TZDBCursorRow& Row) {
  TRowLook seen;
  std::get<0>(seen) = {Row.GetNumber(), Row.GetStatus(), Row.GetVersion(), Row.GetUpdateCounter(),
                       Row.GetInternalCounter()};
  TZDBCursorRowValues& values = Row.GetValues();
  for (int32_t i = 0; i < values.GetCount(); ++i) {
    const TZDBRowValue& value = *values.GetRowValue(i);
    std::get<1>(seen).push_back((value.GetNull() ? "NULL" : ToUtf8(value.GetAsString())) + " modified " +
                                std::to_string(value.GetModified()) + std::to_string(value.GetLastModified()) +
                                " type " + std::to_string(value.GetDataType()) + " collation " +
                                std::to_string(value.GetCollation()));
  }
  std::get<2>(seen) = Row.GetKeyValues().GetCount();
  // By position among the row's values (-1 for a value not among them): a list holding other values
  // of the same count is another list.
  const TZDBBookmarkValues& bookmark = Row.GetBookmarkValues();
  for (int32_t i = 0; i < bookmark.GetCount(); ++i) {
    int32_t at = -1;
    for (int32_t v = 0; v < values.GetCount() && at < 0; ++v)
      if (values.GetItem(v) == bookmark.GetItem(i)) at = v;
    std::get<3>(seen).push_back(at);
  }
  TZDBMemoryStream& buffer = Row.GetBufferStream();
  const auto* bytes = static_cast<const uint8_t*>(buffer.GetMemory());
  std::get<4>(seen).assign(bytes, bytes + buffer.GetSize());
  std::get<5>(seen) = buffer.GetPosition();
  return seen;
}

// A row its caller freed comes back to its cursor and serves the next execution's first row made,
// which is then just as a new row is, whatever the caller did to it and whichever of the two it freed
// first; it reads the next execution's row.
TEST_F(PreparedPointSelectTest, ARowItsCallerFreedServesTheNextExecutionAsANewRow) {
  struct TCase {
    const char* Name;
    std::function<void(TZDBCursor&, TZDBCursorRow&)> Do;
  };
  const auto value = [](TZDBCursor& C, TZDBCursorRow& R, const char16_t* Name) {
    return R.GetValues().GetItem(C.GetColumns().IndexOf(C.GetColumns().FindColumn(Name, true)));
  };
  const std::vector<TCase> cases = {
      {"nothing", [](TZDBCursor&, TZDBCursorRow&) {}},
      {"its values set",
       [&](TZDBCursor& C, TZDBCursorRow& R) {
         value(C, R, u"Name")->SetAsString(u"Zed");
         value(C, R, u"ID")->SetAsInteger(7);
       }},
      {"its values made NULL", [&](TZDBCursor& C, TZDBCursorRow& R) { value(C, R, u"Name")->SetNull(true); }},
      {"its header fields set",
       [](TZDBCursor&, TZDBCursorRow& R) {
         R.SetNumber(5);
         R.SetStatus(2);
         R.SetVersion(3);
         R.SetUpdateCounter(4);
         R.SetInternalCounter(6);
       }},
      {"a value's collation changed",
       [&](TZDBCursor& C, TZDBCursorRow& R) {
         TZDBValue* name = value(C, R, u"Name");
         name->SetCollation(name->GetCollation() | CollationIgnoreCase);
       }},
      {"a key value listed", [&](TZDBCursor& C, TZDBCursorRow& R) { R.GetKeyValues().Add(value(C, R, u"ID")); }},
      {"its bookmark values emptied", [](TZDBCursor&, TZDBCursorRow& R) { R.GetBookmarkValues().DeleteAll(); }},
      {"its bookmark values swapped for another of its values",
       [&](TZDBCursor& C, TZDBCursorRow& R) {
         TZDBBookmarkValues& bookmark = R.GetBookmarkValues();
         ASSERT_GT(bookmark.GetCount(), 0);
         TZDBValue* other = value(C, R, u"Name");
         if (bookmark.GetItem(0) == other) other = value(C, R, u"ID");
         const int32_t count = bookmark.GetCount();
         bookmark.DeleteAll();
         for (int32_t i = 0; i < count; ++i) bookmark.Add(other);
       }},
      {"a value added to its bookmark values",
       [&](TZDBCursor& C, TZDBCursorRow& R) { R.GetBookmarkValues().Add(value(C, R, u"Name")); }},
      {"its buffer's position moved", [](TZDBCursor&, TZDBCursorRow& R) { R.GetBufferStream().SetPosition(3); }},
      {"its values marked modified", [](TZDBCursor&, TZDBCursorRow& R) { R.GetValues().SetModified(true); }},
  };
  for (const TCase& c : cases) {
    for (const bool rowFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (rowFirst ? ", row freed first" : ", cursor freed first"));
      PreparePointSelect(true);
      statement_->GetParamValues().GetParam(0)->SetAsInteger(1);
      std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
      ASSERT_NE(cursor, nullptr);
      std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
      const void* freed = row.get();
      cursor->GetCurrentRow(*row, false);
      c.Do(*cursor, *row);
      if (rowFirst) row.reset();
      cursor.reset();
      row.reset();
      statement_->GetParamValues().GetParam(0)->SetAsInteger(2);
      cursor.reset(statement_->Execute());
      ASSERT_NE(cursor, nullptr);
      row = cursor->CreateRow(false);
      // Made while the first is out: a new one.
      std::unique_ptr<TZDBCursorRow> fresh = cursor->CreateRow(false);
      EXPECT_EQ(static_cast<const void*>(row.get()), freed);
      EXPECT_EQ(LookAt(*row), LookAt(*fresh));
      cursor->GetCurrentRow(*row, false);
      cursor->GetCurrentRow(*fresh, false);
      EXPECT_EQ(LookAt(*row), LookAt(*fresh));
      EXPECT_EQ(ToUtf8(row->GetValues().GetItem(row->GetValues().GetCount() - 1)->GetAsString()), "Bob");
      fresh.reset();
      row.reset();
      cursor.reset();
      statement_.reset();
    }
  }
}

// A row made by a cursor that goes before it is freed on its own, and one made after a column of its
// cursor changed has values of the column as it is now, never those of a row made before.
TEST_F(PreparedPointSelectTest, ARowOutlivesItsCursorAndFollowsItsCursorsColumns) {
  std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Customers", false, false));
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  cursor->First();
  cursor->GetCurrentRow(*row, false);
  const int32_t name = cursor->GetColumns().IndexOf(cursor->GetColumns().FindColumn(u"Name", true));
  EXPECT_EQ(ToUtf8(row->GetValues().GetItem(name)->GetAsString()), "Ann");
  // Its values read through the cursor's columns: once the cursor has gone, the row can only go.
  cursor.reset();
  row.reset();

  cursor.reset(db_->OpenTable(u"", u"Customers", false, false));
  row = cursor->CreateRow(false);
  row.reset();
  TZDBColumn* id = cursor->GetColumns().FindColumn(u"ID", true);
  id->SetDataType(DataTypeFloat);
  row = cursor->CreateRow(false);
  EXPECT_EQ(row->GetValues().GetItem(cursor->GetColumns().IndexOf(id))->GetDataType(), DataTypeFloat);
  row.reset();
  cursor.reset();
}

// A cursor its caller freed is kept by its statement for the next execution; the database closed
// meanwhile (forced: the statement holds an open of it) frees the statement and what it keeps, so
// that the table closes with nothing left open.
TEST_F(PreparedPointSelectTest, AFreedCursorKeptForTheNextExecutionGoesWhenItsDatabaseCloses) {
  TZDBLocalSessionManager& other = LoggedInSession(u"Closer");
  localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
  ASSERT_TRUE(otherDb);
  std::unique_ptr<TZDBStatementManager> statement(
      otherDb->PrepareStatement(u"SELECT Name FROM Customers WHERE ID = ?"));
  statement->WantLiveResult = true;
  for (const int32_t key : {1, 2}) {
    statement->GetParamValues().GetParam(0)->SetAsInteger(key);
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Read(*cursor), Rows{key == 1 ? "Ann" : "Bob"});
  }
  // The close frees the statements of the database, this one among them.
  otherDb->Close(true);
  statement.release();
  Run("ALTER TABLE Customers ADD COLUMN Age INTEGER");
  otherDb.reset();
  EXPECT_EQ(Query("SELECT Name FROM Customers WHERE ID = 2", true), Rows{"Bob"});
}

// Where the caller left a freed cursor of a ranged statement, and by which index it walked, is no
// part of the next execution's cursor: it stands where a cursor of a statement just prepared stands,
// and walks its own rows both ways in the order of the index such a cursor has.
TEST_F(PreparedPointSelectTest, TheNextExecutionsCursorStandsAndWalksAsAFreshOne) {
  Run("INSERT INTO Customers (ID, Name) VALUES (4, 'Abe'), (5, 'Zoe')");
  Run("CREATE INDEX ByName ON Customers (Name)");
  const char* const sql = "SELECT Name FROM Customers WHERE ID > ?";
  const auto backward = [](TZDBCursor& Cursor) {
    Rows rows;
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    for (Cursor.Last(); !Cursor.GetBoF(); Cursor.Prior()) {
      Cursor.GetCurrentRow(*row, false);
      rows.push_back(ToUtf8(row->GetValues().GetItem(row->GetValues().GetCount() - 1)->GetAsString()));
    }
    return rows;
  };
  // Flags right after the execution, then the rows forward and backward.
  using TSeen = std::tuple<bool, bool, Rows, Rows>;
  const auto see = [&](TZDBCursor& Cursor) {
    const bool bof = Cursor.GetBoF();
    const bool eof = Cursor.GetEoF();
    Rows forward = Read(Cursor);
    return TSeen{bof, eof, forward, backward(Cursor)};
  };
  const auto execute = [&](TZDBLocalStatementManager& Statement, int32_t Key) {
    Statement.GetParamValues().GetParam(0)->SetAsInteger(Key);
    return std::unique_ptr<TZDBCursor>(Statement.Execute());
  };
  std::vector<TSeen> fresh;
  for (const int32_t key : {1, 3, 9}) {
    std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(sql));
    statement->WantLiveResult = true;
    std::unique_ptr<TZDBCursor> cursor = execute(*statement, key);
    ASSERT_NE(cursor, nullptr);
    fresh.push_back(see(*cursor));
  }
  ASSERT_EQ(std::get<2>(fresh[0]), (Rows{"Bob", "Cid", "Abe", "Zoe"}));
  struct TWalk {
    const char* Name;
    std::function<void(TZDBCursor&)> Do;
  };
  const std::vector<TWalk> walks = {
      {"nothing", [](TZDBCursor&) {}},
      {"to the end",
       [](TZDBCursor& C) {
         for (C.First(); !C.GetEoF(); C.Next()) {
         }
       }},
      {"back to the start",
       [](TZDBCursor& C) {
         for (C.Last(); !C.GetBoF(); C.Prior()) {
         }
       }},
      {"by another index, to its last row",
       [](TZDBCursor& C) {
         C.SetActiveIndexName(u"ByName");
         C.Last();
         C.Prior();
       }},
      {"to a row by number", [](TZDBCursor& C) { C.SetRowNumber(3); }},
  };
  for (const TWalk& walk : walks) {
    SCOPED_TRACE(walk.Name);
    std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(sql));
    statement->WantLiveResult = true;
    const std::vector<int32_t> keys = {1, 3, 9, 1};
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE("key " + std::to_string(keys[i]));
      std::unique_ptr<TZDBCursor> cursor = execute(*statement, keys[i]);
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(see(*cursor), fresh[i % 3]);
      walk.Do(*cursor);
    }
  }
}

// A point execution looks its key up on the cursor the last one parked, where that cursor's look-up
// still stands, whatever the caller did with the cursor before freeing it and whatever came between:
// another query placing its filters, a plan asked for, the key as NULL, as text or as a number of
// another type. Each execution's cursor stands and walks as a fresh statement's for the same key.
// The table holds enough rows for one row to be a sparse result, whose key span bounds the walks.
TEST_F(PreparedPointSelectTest, APointExecutionAfterAnyUseOfTheLastCursorAnswersAsAFreshOne) {
  std::string values;
  for (int32_t id = 100; id < 300; ++id)
    values += (values.empty() ? "" : ", ") + ("(" + std::to_string(id) + ", 'N" + std::to_string(id) + "')");
  Run("INSERT INTO Customers (ID, Name) VALUES " + values);
  const char* const sql = "SELECT Name FROM Customers WHERE ID = ?";
  // Flags right after the execution, the row count, then the rows forward and backward.
  using TSeen = std::tuple<bool, bool, int32_t, Rows, Rows>;
  const auto see = [](TZDBCursor& Cursor) {
    const bool bof = Cursor.GetBoF();
    const bool eof = Cursor.GetEoF();
    const int32_t count = Cursor.GetRowCount();
    Rows forward = Read(Cursor);
    Rows backward;
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    for (Cursor.Last(); !Cursor.GetBoF(); Cursor.Prior()) {
      Cursor.GetCurrentRow(*row, false);
      backward.push_back(ToUtf8(row->GetValues().GetItem(row->GetValues().GetCount() - 1)->GetAsString()));
    }
    return TSeen{bof, eof, count, forward, backward};
  };
  struct TKey {
    const char* Name;
    std::function<void(TZDBParamValue&)> Set;
  };
  const std::vector<TKey> keys = {
      {"1", [](TZDBParamValue& P) { P.SetAsInteger(1); }},
      {"150", [](TZDBParamValue& P) { P.SetAsInteger(150); }},
      {"missing", [](TZDBParamValue& P) { P.SetAsInteger(9); }},
      {"NULL", [](TZDBParamValue& P) { P.SetNull(true); }},
      {"text", [](TZDBParamValue& P) { P.SetAsString(u"2"); }},
      {"fraction", [](TZDBParamValue& P) { P.SetAsDouble(2.5); }},
      {"whole double", [](TZDBParamValue& P) { P.SetAsDouble(299.0); }},
      {"large integer", [](TZDBParamValue& P) { P.SetAsLargeInt(250); }},
      {"3", [](TZDBParamValue& P) { P.SetAsInteger(3); }},
  };
  std::vector<TSeen> fresh;
  for (const TKey& key : keys) {
    std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(sql));
    statement->WantLiveResult = true;
    key.Set(*statement->GetParamValues().GetParam(0));
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    ASSERT_NE(cursor, nullptr);
    fresh.push_back(see(*cursor));
  }
  ASSERT_EQ(std::get<3>(fresh[0]), Rows{"Ann"});
  ASSERT_EQ(std::get<3>(fresh[2]), Rows{});
  ASSERT_EQ(std::get<3>(fresh[4]), Rows{"Bob"});
  struct TBetween {
    const char* Name;
    // Done to the cursor before it is freed.
    std::function<void(TZDBCursor&)> Use;
    // Done after it is freed, before the next execution; Plan: that execution writes its plan.
    std::function<void()> Then;
    bool Plan;
  };
  const std::vector<TBetween> between = {
      {"nothing", [](TZDBCursor&) {}, [] {}, false},
      {"to the end",
       [](TZDBCursor& C) {
         for (C.First(); !C.GetEoF(); C.Next()) {
         }
       },
       [] {}, false},
      {"past the start",
       [](TZDBCursor& C) {
         C.Last();
         C.Prior();
         C.Prior();
       },
       [] {}, false},
      {"to a row by number", [](TZDBCursor& C) { C.SetRowNumber(1); }, [] {}, false},
      {"another query", [](TZDBCursor&) {}, [&] { Run("SELECT Name FROM Customers WHERE ID = 2"); },
       false},
      {"a plan", [](TZDBCursor&) {}, [] {}, true},
  };
  for (const TBetween& step : between) {
    SCOPED_TRACE(step.Name);
    std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(sql));
    statement->WantLiveResult = true;
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i].Name);
        statement->WantExecutionPlan = step.Plan && i % 2 == 1;
        keys[i].Set(*statement->GetParamValues().GetParam(0));
        std::unique_ptr<TZDBCursor> cursor(statement->Execute());
        ASSERT_NE(cursor, nullptr);
        EXPECT_TRUE(statement->GetLiveResult());
        EXPECT_EQ(see(*cursor), fresh[i]);
        step.Use(*cursor);
        cursor.reset();
        step.Then();
      }
    }
  }
}

// The cursor of a point execution stands on its one row as a cursor that walked its index to that row
// stands: every move, refresh and edit after it behaves as on such a cursor (the same query with the
// key as both ends of a BETWEEN, which walks there), also after another session wrote rows beside it,
// and a move off the row reads no other row. The table holds enough rows for one row to be a sparse
// result; each case starts from the same table, executes a few times, and acts on the last cursor.
TEST_F(PreparedPointSelectTest, APointCursorMovesAndEditsAsOneThatWalkedItsIndexToTheRow) {
  Run("CREATE INDEX ByName ON Customers (Name)");
  TZDBLocalSessionManager& other = LoggedInSession(u"Beside");
  localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
  ASSERT_TRUE(otherDb);
  const auto refill = [&] {
    Run("DELETE FROM Customers");
    std::string values;
    for (int32_t id = 100; id < 400; ++id)
      values += (values.empty() ? "" : ", ") + ("(" + std::to_string(id) + ", 'N" + std::to_string(id) + "')");
    Run("INSERT INTO Customers (ID, Name) VALUES " + values);
  };
  // The row's items set by column name, then written through the cursor.
  const auto edit = [](TZDBCursor& C, const std::vector<std::pair<String, std::string>>& Items, bool Remove) {
    std::unique_ptr<TZDBCursorRow> row = C.CreateRow(false);
    // The edit lock first, as a dataset takes it; the edit gives it back.
    C.GetCurrentRow(*row, false);
    C.GetCurrentRow(*row, true);
    TZDBColumns& columns = C.GetColumns();
    for (const auto& [name, value] : Items)
      for (int32_t i = 0; i < columns.GetCount(); ++i)
        if (columns.GetColumn(i)->GetName() == name) row->GetValues().GetItem(i)->SetAsString(FromUtf8(value));
    EXPECT_TRUE(Remove ? C.Delete(*row) : C.Update(*row));
  };
  struct TAct {
    const char* Name;
    std::function<void(TZDBCursor&)> Do;
  };
  const std::vector<TAct> acts = {
      {"nothing", [](TZDBCursor&) {}},
      {"next", [](TZDBCursor& C) { C.Next(); }},
      {"prior", [](TZDBCursor& C) { C.Prior(); }},
      {"next, prior", [](TZDBCursor& C) { C.Next(); C.Prior(); }},
      {"last, prior", [](TZDBCursor& C) { C.Last(); C.Prior(); }},
      {"first, next", [](TZDBCursor& C) { C.First(); C.Next(); }},
      {"refresh", [](TZDBCursor& C) { C.Refresh(); }},
      {"to its row by number", [](TZDBCursor& C) { C.SetRowNumber(C.GetRowNumber()); }},
      {"by another index, prior", [](TZDBCursor& C) { C.SetActiveIndexName(u"ByName"); C.Prior(); }},
      {"rows beside it written elsewhere, next",
       [&](TZDBCursor& C) {
         localtest::Run(*otherDb, "INSERT INTO Customers (ID, Name) VALUES (99, 'A'), (400, 'Z')");
         localtest::Run(*otherDb, "UPDATE Customers SET Name = 'M' WHERE ID IN (249, 251)");
         C.Next();
       }},
      {"rows beside it written elsewhere, prior",
       [&](TZDBCursor& C) {
         localtest::Run(*otherDb, "DELETE FROM Customers WHERE ID IN (249, 251)");
         C.Prior();
       }},
      {"its own row changed elsewhere, refresh",
       [&](TZDBCursor& C) {
         localtest::Run(*otherDb, "UPDATE Customers SET Name = 'Moved' WHERE ID = 250");
         C.Refresh();
       }},
      {"its own row deleted elsewhere, next",
       [&](TZDBCursor& C) {
         localtest::Run(*otherDb, "DELETE FROM Customers WHERE ID = 250");
         C.Next();
       }},
      {"its name edited", [&](TZDBCursor& C) { edit(C, {{u"Name", "Edited"}}, false); }},
      {"its key edited to its neighbour's, deleted elsewhere",
       [&](TZDBCursor& C) {
         localtest::Run(*otherDb, "DELETE FROM Customers WHERE ID = 251");
         edit(C, {{u"ID", "251"}}, false);
       }},
      {"its key edited out of the condition, next",
       [&](TZDBCursor& C) {
         localtest::Run(*otherDb, "DELETE FROM Customers WHERE ID = 500");
         edit(C, {{u"ID", "500"}}, false);
         C.Next();
       }},
      {"deleted", [&](TZDBCursor& C) { edit(C, {}, true); }},
  };
  // Flags, row number and the current row's name right after the act (none off the rows), then the
  // rows of a walk from the first.
  using TSeen = std::tuple<bool, bool, bool, std::string, Rows>;
  const auto see = [](TZDBCursor& C) {
    const bool bof = C.GetBoF();
    const bool eof = C.GetEoF();
    std::string name = "-";
    if (C.GetRowNumber() > 0 && !eof) {
      std::unique_ptr<TZDBCursorRow> row = C.CreateRow(false);
      C.GetCurrentRow(*row, false);
      TZDBColumns& columns = C.GetColumns();
      for (int32_t i = 0; i < columns.GetCount(); ++i)
        if (columns.GetColumn(i)->GetName() == u"Name") name = ToUtf8(row->GetValues().GetItem(i)->GetAsString());
    }
    return TSeen{bof, eof, C.GetRowNumber() > 0, name, Read(C)};
  };
  for (const TAct& act : acts) {
    SCOPED_TRACE(act.Name);
    std::vector<TSeen> seen;
    for (const char* sql :
         {"SELECT Name FROM Customers WHERE ID = ?", "SELECT Name FROM Customers WHERE ID BETWEEN ? AND ?"}) {
      SCOPED_TRACE(sql);
      refill();
      std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(sql));
      statement->WantLiveResult = true;
      std::unique_ptr<TZDBCursor> cursor;
      for (const int32_t key : {120, 380, 250}) {
        cursor.reset();
        for (int32_t i = 0; i < statement->GetParamValues().GetCount(); ++i)
          statement->GetParamValues().GetParam(i)->SetAsInteger(key);
        cursor.reset(statement->Execute());
        ASSERT_NE(cursor, nullptr);
        EXPECT_TRUE(cursor->GetBoF());
        EXPECT_FALSE(cursor->GetEoF());
      }
      try {
        act.Do(*cursor);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      seen.push_back(see(*cursor));
      cursor.reset();
      statement.reset();
    }
    EXPECT_EQ(seen[0], seen[1]);
  }
}

// Statements over the same table, each executed in turn with its cursor freed before the next one
// runs, answer each for their own condition and parameter, however their executions interleave.
TEST_F(PreparedPointSelectTest, InterleavedStatementsOverOneTableAnswerEachForItsOwnCondition) {
  struct TStatement {
    const char* Sql;
    std::vector<std::pair<std::string, Rows>> Runs;  // parameter (a number, or text when quoted), rows
  };
  const std::vector<TStatement> statements = {
      {"SELECT Name FROM Customers WHERE ID = ?", {{"1", {"Ann"}}, {"3", {"Cid"}}, {"9", {}}, {"2", {"Bob"}}}},
      {"SELECT ID FROM Customers WHERE Name = ?",
       {{"'Bob'", {"2"}}, {"'Ann'", {"1"}}, {"'Cid'", {"3"}}, {"'Zed'", {}}}},
      {"SELECT Name FROM Customers WHERE ID > ?",
       {{"1", {"Bob", "Cid"}}, {"2", {"Cid"}}, {"0", {"Ann", "Bob", "Cid"}}, {"3", {}}}},
      {"SELECT Name FROM Customers WHERE ID = ? + 1", {{"0", {"Ann"}}, {"2", {"Cid"}}, {"1", {"Bob"}}, {"3", {}}}},
  };
  std::vector<std::unique_ptr<TZDBLocalStatementManager>> prepared;
  for (const TStatement& s : statements) {
    prepared.emplace_back(&Prepare(s.Sql));
    prepared.back()->WantLiveResult = true;
  }
  for (size_t run = 0; run < 4; ++run) {
    for (size_t i = 0; i < statements.size(); ++i) {
      const auto& [param, expected] = statements[i].Runs[run];
      SCOPED_TRACE(std::string(statements[i].Sql) + " / " + param);
      TZDBParamValue& value = *prepared[i]->GetParamValues().GetParam(0);
      if (param[0] == '\'') {
        value.SetAsString(FromUtf8(param.substr(1, param.size() - 2)));
      } else {
        value.SetAsInteger(std::stoi(param));
      }
      std::unique_ptr<TZDBCursor> cursor(prepared[i]->Execute());
      ASSERT_NE(cursor, nullptr);
      EXPECT_TRUE(prepared[i]->GetLiveResult());
      EXPECT_EQ(Read(*cursor), expected);
    }
  }
}

// Cursors of a statement that the caller still holds when the statement goes (which frees only the
// last one it handed out) are freed afterwards; statements prepared after that, over the same table,
// answer as the first did.
TEST_F(PreparedPointSelectTest, CursorsFreedAfterTheirStatementLeaveNothingForLaterStatements) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PreparePointSelect(true);
    EXPECT_EQ(ExecuteFor(1), Rows{"Ann"});
    statement_->GetParamValues().GetParam(0)->SetAsInteger(2);
    std::unique_ptr<TZDBCursor> held(statement_->Execute());
    ASSERT_NE(held, nullptr);
    statement_->GetParamValues().GetParam(0)->SetAsInteger(3);
    // The statement frees this one as it goes.
    TZDBCursor* last = statement_->Execute();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Read(*last), Rows{"Cid"});
    statement_.reset();
    EXPECT_EQ(Read(*held), Rows{"Bob"});
    held.reset();
    PreparePointSelect(true);
    EXPECT_EQ(ExecuteFor(2), Rows{"Bob"});
    EXPECT_EQ(ExecuteFor(3), Rows{"Cid"});
    statement_.reset();
  }
}

// A live cursor of an earlier execution that its caller still holds once the statement has gone (freed,
// or prepared again with other text): it reads as it did, through its filter and computed items, moves
// both ways, and is freed after the session ran statements of its own meanwhile. A change of the table
// (by another session or its own) has it evaluate its filter again, as while the statement was there:
// with the parameter of the statement's last execution.
TEST_F(PreparedPointSelectTest, AHeldLiveCursorOutlivesTheStatementThatGaveIt) {
  struct TCase {
    const char* Name;
    const char* Sql;  // with one parameter, executed for 2 (the held cursor) and then for 3 (the last)
    const char* Change;  // made once the statement has gone, through another session unless OwnChange
    std::function<Rows(TZDBCursor&)> ReadHeld;
    Rows Expected;
    bool PrepareAgain = false;  // the statement is prepared again with other text instead of freed
    bool OwnChange = false;     // the change is made through the statement's own session
  };
  const std::function<Rows(TZDBCursor&)> forward = [](TZDBCursor& Cursor) { return Read(Cursor); };
  // Forward from the first row, then back from the last one.
  const std::function<Rows(TZDBCursor&)> bothWays = [](TZDBCursor& Cursor) {
    Rows rows = Read(Cursor);
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(true);
    for (Cursor.Last(); !Cursor.GetBoF(); Cursor.Prior()) {
      Cursor.GetCurrentRow(*row, false);
      rows.push_back("<" + ToUtf8(row->GetValues().GetItem(Cursor.GetColumns().IndexOf(Cursor.GetColumns().FindColumn(u"Name", true)))->GetAsString()));
    }
    return rows;
  };
  // The session runs statements of its own before the held cursor is read.
  const std::function<Rows(TZDBCursor&)> afterOwnStatements = [this](TZDBCursor& Cursor) {
    EXPECT_EQ(Query("SELECT Name FROM Customers WHERE ID = 1", true), Rows{"Ann"});
    Run("INSERT INTO Orders (ID, CustomerID, Qty) VALUES (14, 2, 1)");
    PreparePointSelect(true);
    EXPECT_EQ(ExecuteFor(1), Rows{"Ann"});
    statement_.reset();
    return Read(Cursor);
  };
  const std::vector<TCase> cases = {
      {"the session's own insert", "SELECT Name FROM Customers WHERE ID >= ?",
       "INSERT INTO Customers (ID, Name) VALUES (5, 'Eve')", forward, {"Cid", "Eve"}, false, true},
      {"another session inserts", "SELECT Name FROM Customers WHERE ID >= ?",
       "INSERT INTO Customers (ID, Name) VALUES (4, 'Dee'), (0, 'Zed')", forward, {"Cid", "Dee"}},
      {"another session updates", "SELECT Name FROM Customers WHERE ID >= ?",
       "UPDATE Customers SET Name = 'Cy' WHERE ID = 3", forward, {"Cy"}},
      {"another session updates the filtered column", "SELECT Name FROM Customers WHERE ID >= ?",
       "UPDATE Customers SET ID = 4 WHERE ID = 2", forward, {"Cid", "Bob"}},
      {"another session deletes", "SELECT Name FROM Customers WHERE ID >= ?", "DELETE FROM Customers WHERE ID = 2",
       forward, {"Cid"}},
      {"a computed item", "SELECT ID * 10 AS Tens, Name FROM Customers WHERE ID >= ?", "", forward,
       {"20|Bob", "30|Cid"}},
      {"a computed item after another session's update", "SELECT ID * 10 AS Tens, Name FROM Customers WHERE ID >= ?",
       "UPDATE Customers SET ID = 5 WHERE ID = 2", forward, {"30|Cid", "50|Bob"}},
      {"moved both ways", "SELECT ID * 10 AS Tens, Name FROM Customers WHERE ID >= ?", "", bothWays,
       {"20|Bob", "30|Cid", "<Cid", "<Bob"}},
      {"freed after the session's own statements", "SELECT ID * 10 AS Tens, Name FROM Customers WHERE ID >= ?", "",
       afterOwnStatements, {"20|Bob", "30|Cid"}},
      {"the statement prepared again", "SELECT ID * 10 AS Tens, Name FROM Customers WHERE ID >= ?",
       "DELETE FROM Customers WHERE ID = 2", forward, {"30|Cid"}, true},
  };
  TZDBLocalSessionManager& other = LoggedInSession(u"Other");
  localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
  ASSERT_TRUE(otherDb);
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    Run("DELETE FROM Customers");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    statement_.reset(&Prepare(test.Sql));
    statement_->WantLiveResult = true;
    statement_->GetParamValues().GetParam(0)->SetAsInteger(2);
    std::unique_ptr<TZDBCursor> held(statement_->Execute());
    ASSERT_NE(held, nullptr);
    statement_->GetParamValues().GetParam(0)->SetAsInteger(3);
    TZDBCursor* last = statement_->Execute();  // the statement's own to free
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(Read(*last).size(), 1u);
    if (test.PrepareAgain) {
      statement_->Prepare(u"SELECT Name FROM Customers WHERE ID = ?");
      EXPECT_EQ(ExecuteFor(1), Rows{"Ann"});
    } else {
      statement_.reset();
    }
    if (*test.Change != '\0') localtest::Run(test.OwnChange ? *db_ : *otherDb, test.Change);
    EXPECT_EQ(test.ReadHeld(*held), test.Expected);
    held.reset();
    statement_.reset();
    // Nothing of the statement is left to be read: the session goes on as before.
    PreparePointSelect(true);
    EXPECT_EQ(ExecuteFor(1), Rows{"Ann"});
    statement_.reset();
  }
}

// The database closes while the caller still holds a live cursor of a statement that has gone: what
// the cursor kept of the statement is given back with the close (the tables close with nothing left
// open), and the cursor is freed afterwards.
TEST_F(PreparedPointSelectTest, AHeldLiveCursorGivesWhatItKeptBackWhenItsDatabaseCloses) {
  TZDBLocalSessionManager& other = LoggedInSession(u"Closer");
  localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
  ASSERT_TRUE(otherDb);
  std::unique_ptr<TZDBStatementManager> statement(
      otherDb->PrepareStatement(u"SELECT ID * 10 AS Tens FROM Customers WHERE ID >= ?"));
  statement->WantLiveResult = true;
  statement->GetParamValues().GetParam(0)->SetAsInteger(2);
  std::unique_ptr<TZDBCursor> held(statement->Execute());
  ASSERT_NE(held, nullptr);
  statement->GetParamValues().GetParam(0)->SetAsInteger(3);
  ASSERT_NE(statement->Execute(), nullptr);
  statement.reset();
  EXPECT_EQ(Read(*held), (Rows{"20", "30"}));
  otherDb.reset();
  held.reset();
  // The table closed with the other session's database: a change of its definitions goes through.
  Run("ALTER TABLE Customers ADD COLUMN Age INTEGER");
  EXPECT_EQ(Query("SELECT Name FROM Customers WHERE ID = 2", true), Rows{"Bob"});
}

// A live result read from another database than the statement's own: a cursor of an earlier
// execution still held once the statement has gone (freed, or prepared again) reads on, through its
// filter and computed item, also after that other database's table has changed, and after the
// statement's own database has closed.
TEST_F(PreparedPointSelectTest, AHeldLiveCursorOfAnotherDatabaseOutlivesTheStatementThatGaveIt) {
  {
    TZDBConfig& config = session_->GetConfig();
    session_->GetConfigManager().BeginUpdate();
    auto database = std::make_unique<TZDBDatabaseContainer>(&config);
    database->SetName(u"Archive");
    database->SetPath(u"Archive");
    database->GrantDefaultPrivileges();
    config.GetDatabases().AddOwned(std::move(database));
    config.SetModified(true);
    session_->GetConfigManager().EndUpdate();
  }
  localtest::TOpenedDatabase archive(*session_, session_->OpenDatabase(u"Archive", ltShared));
  ASSERT_TRUE(archive);
  localtest::Run(*archive, "CREATE TABLE Old (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))");
  for (const bool prepareAgain : {false, true}) {
    SCOPED_TRACE(prepareAgain ? "prepared again" : "freed");
    localtest::Run(*archive, "DELETE FROM Old");
    localtest::Run(*archive, "INSERT INTO Old (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    statement_.reset(&Prepare("SELECT ID * 10 AS Tens, Name FROM Archive.Old WHERE ID >= ?"));
    statement_->WantLiveResult = true;
    statement_->GetParamValues().GetParam(0)->SetAsInteger(2);
    std::unique_ptr<TZDBCursor> held(statement_->Execute());
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(statement_->GetLiveResult());
    statement_->GetParamValues().GetParam(0)->SetAsInteger(3);
    ASSERT_NE(statement_->Execute(), nullptr);
    if (prepareAgain) {
      statement_->Prepare(u"SELECT Name FROM Customers WHERE ID = 1");
      std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
      EXPECT_EQ(Read(*cursor), Rows{"Ann"});
    } else {
      statement_.reset();
    }
    EXPECT_EQ(Read(*held), (Rows{"20|Bob", "30|Cid"}));
    localtest::Run(*archive, "UPDATE Old SET ID = 5 WHERE ID = 2");
    EXPECT_EQ(Read(*held), (Rows{"30|Cid", "50|Bob"}));
    held.reset();
    statement_.reset();
  }
  // The statement's own database closes while the cursor is held: the cursor reads on, and is freed
  // afterwards.
  statement_.reset(&Prepare("SELECT ID * 10 AS Tens, Name FROM Archive.Old WHERE ID >= ?"));
  statement_->WantLiveResult = true;
  statement_->GetParamValues().GetParam(0)->SetAsInteger(4);
  std::unique_ptr<TZDBCursor> held(statement_->Execute());
  ASSERT_NE(held, nullptr);
  statement_->GetParamValues().GetParam(0)->SetAsInteger(5);
  ASSERT_NE(statement_->Execute(), nullptr);
  statement_.reset();
  db_.reset();
  EXPECT_EQ(Read(*held), (Rows{"50|Bob"}));
  localtest::Run(*archive, "INSERT INTO Old (ID, Name) VALUES (6, 'Fay')");
  EXPECT_EQ(Read(*held), (Rows{"50|Bob", "60|Fay"}));
  held.reset();
}

// A change of the table's definitions between two executions: refused while the prepared live
// statement holds the table, the executions after it reading the table as it was; once the statement
// has gone the change goes through, and the statement prepared again reads the table as it stands.
TEST_F(PreparedPointSelectTest, TheTableChangesBetweenExecutionsOnlyOnceTheStatementHasGone) {
  struct TChange {
    const char* Sql;
    Rows Expected;  // SELECT * FROM Customers WHERE ID = 2, after it
  };
  const std::vector<TChange> changes = {
      {"ALTER TABLE Customers ADD COLUMN Age INTEGER AT 2", {"2|NULL|Bob"}},
      {"CREATE INDEX ByName ON Customers (Name)", {"2|NULL|Bob"}},
      {"DROP INDEX ByName FROM Customers", {"2|NULL|Bob"}},
      {"ALTER TABLE Customers DROP COLUMN Age", {"2|Bob"}},
      {"DROP TABLE Customers", {}},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Sql);
    PreparePointSelect(true);
    EXPECT_EQ(ExecuteFor(1), Rows{"Ann"});
    EXPECT_THROW(Run(change.Sql), EZDBException);
    EXPECT_EQ(ExecuteFor(3), Rows{"Cid"});
    EXPECT_EQ(ExecuteFor(9), Rows{});
    statement_.reset();
    Run(change.Sql);
    if (change.Expected.empty()) {
      EXPECT_THROW(Prepare("SELECT Name FROM Customers WHERE ID = ?"), EZDBException);
      continue;
    }
    EXPECT_EQ(Query("SELECT * FROM Customers WHERE ID = 2", true), change.Expected);
    PreparePointSelect(true);
    EXPECT_EQ(ExecuteFor(2), Rows{"Bob"});
    EXPECT_EQ(ExecuteFor(1), Rows{"Ann"});
    statement_.reset();
  }
}
// The optimisation marks of every node of the condition a statement's first FROM table carries, in
// tree order: the level, the level withdrawn, the index number and name, the hint and the nesting.
std::vector<std::string> ConditionMarks(const TZDBLocalStatementManager& Statement) {
  using exec_tokens::Argument;
  const TZDBExprToken* table = Argument(Argument(Statement.GetStatement().GetTokens(), exec_tokens::FromClause), 0);
  std::vector<std::string> marks;
  std::function<void(const TZDBExprToken*)> walk = [&](const TZDBExprToken* Node) {
    if (Node == nullptr) return;
    marks.push_back(std::to_string(Node->OptimizeType) + "/" + std::to_string(Node->LastOptimizeType) + "/" +
                    std::to_string(Node->OptimizeNumber) + "/" + ToUtf8(Node->OptimizeName) + "/" +
                    ToUtf8(Node->OptimizeHintName) + "/" + std::to_string(Node->Level));
    walk(Node->GetLeftToken());
    walk(Node->GetRightToken());
    for (int32_t i = 0; i < Node->GetNumArguments(); ++i) walk(Node->GetArgument(i));
  };
  walk(Argument(Argument(table, exec_tokens::ConditionList), 0));
  return marks;
}

// A statement executed again and again, its parameter changing kind or becoming NULL, and the table's
// indexes changed between its preparations: after each execution its condition carries the marks a
// statement prepared afresh carries after its first execution with the same parameter, and both find
// the same rows.
TEST_F(PreparedPointSelectTest, EachExecutionsConditionIsOptimisedAsAFreshStatementsIs) {
  const std::vector<std::string> queries = {
      "SELECT Name FROM Customers WHERE ID = ?",       "SELECT Name FROM Customers WHERE ? = ID",
      "SELECT Name FROM Customers WHERE ID >= ?",      "SELECT Name FROM Customers WHERE ID = ? AND ID + 0 > 0",
      "SELECT Name FROM Customers WHERE ID IN (?, 2)", "SELECT Name FROM Customers WHERE ID + 0 = ?",
      "SELECT Name FROM Customers WHERE NOT (ID <> ?)", "SELECT Name FROM Customers WHERE NOT (? < ID OR ID > 2)",
  };
  const std::vector<std::pair<const char*, std::function<void(TZDBParamValue&)>>> params = {
      {"integer 1", [](TZDBParamValue& P) { P.SetAsInteger(1); }},
      {"NULL", [](TZDBParamValue& P) { P.SetNull(true); }},
      {"integer 3", [](TZDBParamValue& P) { P.SetAsInteger(3); }},
      {"large integer 2", [](TZDBParamValue& P) { P.SetAsLargeInt(2); }},
      {"small integer 1", [](TZDBParamValue& P) { P.SetAsSmallInt(1); }},
      {"NULL again", [](TZDBParamValue& P) { P.SetNull(true); }},
      {"integer 9", [](TZDBParamValue& P) { P.SetAsInteger(9); }},
  };
  // Each round prepares the statements again over the indexes the change before it left.
  const std::vector<std::pair<const char*, const char*>> rounds = {
      {"as made", ""},
      {"index on Name added", "CREATE INDEX ByName ON Customers (Name)"},
      {"index on ID and Name added", "CREATE INDEX ByIDName ON Customers (ID, Name)"},
      {"index on Name dropped", "DROP INDEX ByName FROM Customers"},
      {"index on ID and Name dropped", "DROP INDEX ByIDName FROM Customers"},
  };
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    for (const auto& [round, change] : rounds) {
      SCOPED_TRACE(round);
      if (*change != '\0') Run(change);
      std::vector<std::unique_ptr<TZDBLocalStatementManager>> prepared = PrepareAll(queries, live);
      for (const auto& [kind, set] : params) {
        for (size_t q = 0; q < queries.size(); ++q) {
          SCOPED_TRACE(queries[q] + " / " + kind);
          set(*prepared[q]->GetParamValues().GetParam(0));
          std::unique_ptr<TZDBCursor> cursor(prepared[q]->Execute());
          ASSERT_NE(cursor, nullptr);
          const Rows rows = Read(*cursor);
          cursor.reset();
          std::unique_ptr<TZDBLocalStatementManager> fresh(&Prepare(queries[q]));
          fresh->WantLiveResult = live;
          set(*fresh->GetParamValues().GetParam(0));
          std::unique_ptr<TZDBCursor> freshCursor(fresh->Execute());
          ASSERT_NE(freshCursor, nullptr);
          EXPECT_EQ(rows, Read(*freshCursor));
          EXPECT_EQ(ConditionMarks(*prepared[q]), ConditionMarks(*fresh));
        }
      }
    }
  }
}

// A cursor its caller freed is no longer the statement's to free, even when a cursor made afterwards
// took both its handle (the lowest free one is given first) and its memory (the allocator hands freed
// memory to the next object of its size): the statement going leaves that cursor registered and
// reading. Under a memory checker that holds freed memory back, no cursor lands where the freed one
// was and only the handle is shared.
TEST_F(PreparedPointSelectTest, AStatementNeverFreesACursorThatTookThePlaceOfOneItsCallerFreed) {
  Rows all;
  {
    std::unique_ptr<TZDBCursor> table(db_->OpenTable(u"", u"Customers", false, false));
    all = Read(*table);
  }
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    PreparePointSelect(live);
    statement_->GetParamValues().GetParam(0)->SetAsInteger(1);
    TZDBCursor* freed = statement_->Execute();
    ASSERT_NE(freed, nullptr);
    const int32_t handle = freed->GetHandle();
    const void* memory = freed;
    delete freed;
    // Each cursor opened with its handle, noted before the statement goes: a cursor freed by mistake
    // is found unregistered, never read.
    std::vector<std::pair<std::unique_ptr<TZDBCursor>, int32_t>> opened;
    bool inPlace = false;
    for (int attempt = 0; attempt < 8 && !inPlace; ++attempt) {
      std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Customers", false, false));
      inPlace = cursor->GetHandle() == handle && cursor.get() == memory;
      const int32_t own = cursor->GetHandle();
      opened.emplace_back(std::move(cursor), own);
    }
    EXPECT_EQ(opened.front().second, handle);
    statement_.reset();
    for (auto& [cursor, own] : opened) {
      if (db_->GetCursors().FindObject(own) != cursor.get()) {
        ADD_FAILURE() << "the statement freed cursor " << own << (inPlace ? " (in the freed one's place)" : "");
        // Already gone: not freed a second time.
        (void)cursor.release();
        continue;
      }
      EXPECT_EQ(Read(*cursor), all);
    }
  }
}

// A view's query makes the definitions of each cursor on the view anew, and says of each column whether
// a key constraint of the table covers it as the table's constraints stand at that moment: a unique
// constraint added or dropped between two cursors shows, also where the flags were kept from an
// earlier cursor while the table stayed as it was.
TEST_F(PreparedPointSelectTest, ACursorOnAViewShowsTheKeyConstraintsAsTheyStandNow) {
  AddView(u"CustomersView", u"SELECT ID, Name FROM Customers");
  statement_.reset(&Prepare("SELECT Name FROM CustomersView WHERE ID = ?"));
  struct TStep {
    const char* Change;
    bool NameUnique;
  };
  const TStep steps[] = {
      {"", false},
      {"", false},
      {"ALTER TABLE Customers ADD CONSTRAINT NameUnique UNIQUE (Name)", true},
      {"", true},
      {"ALTER TABLE Customers DROP CONSTRAINT NameUnique", false},
      {"", false},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(*step.Change != '\0' ? step.Change : "unchanged");
    if (*step.Change != '\0') {
      // The change needs the table to itself: the statement goes first and comes back after it.
      statement_.reset();
      Run(step.Change);
      statement_.reset(&Prepare("SELECT Name FROM CustomersView WHERE ID = ?"));
    }
    EXPECT_EQ(ExecuteFor(2), Rows{"Bob"});
    std::unique_ptr<TZDBCursor> view(db_->OpenTable(u"", u"CustomersView", false, false));
    ASSERT_NE(view, nullptr);
    const TZDBColumn* id = view->GetColumns().FindColumn(u"ID", false);
    const TZDBColumn* name = view->GetColumns().FindColumn(u"Name", false);
    ASSERT_NE(id, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(id->GetOriginKey());
    EXPECT_EQ(name->GetOriginUnique(), step.NameUnique);
    EXPECT_FALSE(name->GetOriginKey());
  }
}
// Every execution readies what the statement's tree holds for a new run: the parameter references
// take the type of the value set now, and sub-queries, derived tables and the later queries of a
// UNION that read a parameter run again. Each statement runs for many values in a row, of changing
// types, with no other query between its executions (a client's loop), and answers what a statement
// just prepared answers for the same value; a value compared with the integer key converts to the
// key's type, as a fresh statement's does. The same statement manager is then prepared again with
// the next text, and a query of another shape places its filters in between.
TEST_F(PreparedPointSelectTest, EveryExecutionReadiesItsParametersSubQueriesAndDerivedTablesAnew) {
  Run("DELETE FROM Orders");
  Run("INSERT INTO Orders (ID, CustomerID, Qty) VALUES (10, 1, 5), (11, 2, 7), (12, 3, 9)");
  // A parameter: integer, text ('), double (.), large integer (L) or NULL (empty).
  auto set = [](TZDBParamValue& P, const std::string& V) {
    if (V.empty()) {
      P.SetNull(true);
    } else if (V[0] == '\'') {
      P.SetAsString(FromUtf8(V.substr(1)));
    } else if (V[0] == 'L') {
      P.SetAsLargeInt(std::stoll(V.substr(1)));
    } else if (V.find('.') != std::string::npos) {
      P.SetAsDouble(std::stod(V));
    } else {
      P.SetAsInteger(std::stoi(V));
    }
  };
  struct TCase {
    const char* Sql;
    std::vector<std::pair<std::string, Rows>> Runs;  // parameter, rows
  };
  const std::vector<TCase> cases = {
      {"SELECT Name FROM Customers WHERE ID = ?",
       {{"1", {"Ann"}}, {"2", {"Bob"}}, {"3", {"Cid"}}, {"", {}}, {"'2", {"Bob"}}, {"3.0", {"Cid"}},
        {"L1", {"Ann"}}, {"", {}}, {"2", {"Bob"}}, {"'3", {"Cid"}}, {"2.5", {"Bob"}}, {"1", {"Ann"}},
        {"2.5", {"Bob"}}, {"2", {"Bob"}}, {"0.5", {}}, {"L2", {"Bob"}}, {"2.5", {"Bob"}}}},
      {"SELECT Name FROM Customers WHERE ID = (SELECT MAX(CustomerID) FROM Orders WHERE Qty < ?)",
       {{"6", {"Ann"}}, {"8", {"Bob"}}, {"10", {"Cid"}}, {"1", {}}, {"8", {"Bob"}}, {"", {}}, {"6.5", {"Ann"}},
        {"L10", {"Cid"}}, {"8", {"Bob"}}}},
      {"SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders WHERE Qty > ?) ORDER BY ID",
       {{"4", {"Ann", "Bob", "Cid"}}, {"6", {"Bob", "Cid"}}, {"8", {"Cid"}}, {"9", {}}, {"6", {"Bob", "Cid"}},
        {"", {}}, {"4.5", {"Ann", "Bob", "Cid"}}, {"L8", {"Cid"}}}},
      {"SELECT d.Name FROM (SELECT ID, Name FROM Customers WHERE ID >= ?) d ORDER BY d.Name",
       {{"1", {"Ann", "Bob", "Cid"}}, {"2", {"Bob", "Cid"}}, {"3", {"Cid"}}, {"4", {}}, {"2", {"Bob", "Cid"}},
        {"", {}}, {"2.0", {"Bob", "Cid"}}, {"L3", {"Cid"}}}},
      {"SELECT d.Name FROM (SELECT ID, Name FROM Customers WHERE Name >= ?) d ORDER BY d.Name",
       {{"'A", {"Ann", "Bob", "Cid"}}, {"'B", {"Bob", "Cid"}}, {"'C", {"Cid"}}, {"'D", {}}, {"", {}},
        {"'Bo", {"Bob", "Cid"}}, {"'Ca", {"Cid"}}, {"'Ann", {"Ann", "Bob", "Cid"}}}},
      {"SELECT Name FROM Customers WHERE ID = ? UNION SELECT Name FROM Customers WHERE ID = ? + 1",
       {{"1", {"Ann", "Bob"}}, {"2", {"Bob", "Cid"}}, {"3", {"Cid"}}, {"0", {"Ann"}}, {"", {}}, {"2.0", {"Bob", "Cid"}},
        {"L1", {"Ann", "Bob"}}, {"'2", {"Bob", "Cid"}}}},
      {"SELECT Name, (SELECT COUNT(*) FROM Orders WHERE Qty > ?) FROM Customers WHERE ID = 1",
       {{"4", {"Ann|3"}}, {"6", {"Ann|2"}}, {"8", {"Ann|1"}}, {"9", {"Ann|0"}}, {"6", {"Ann|2"}}, {"", {"Ann|0"}},
        {"4.5", {"Ann|3"}}, {"L8", {"Ann|1"}}}},
  };
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    statement_.reset(&Prepare("SELECT ID FROM Orders"));
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Sql);
      statement_->Prepare(FromUtf8(c.Sql));
      statement_->WantLiveResult = live;
      // The executions follow one another with no other query between them, as a client's do.
      std::vector<Rows> answers;
      for (const auto& run : c.Runs) {
        for (int32_t p = 0; p < statement_->GetParamValues().GetCount(); ++p)
          set(*statement_->GetParamValues().GetParam(p), run.first);
        std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
        ASSERT_NE(cursor, nullptr);
        answers.push_back(Read(*cursor));
      }
      for (size_t r = 0; r < c.Runs.size(); ++r) {
        const auto& [param, expected] = c.Runs[r];
        SCOPED_TRACE("run " + std::to_string(r) + ", parameter " + (param.empty() ? std::string("NULL") : param));
        const Rows& rows = answers[r];
        EXPECT_EQ(rows, expected);
        std::unique_ptr<TZDBLocalStatementManager> fresh(&Prepare(c.Sql));
        fresh->WantLiveResult = live;
        for (int32_t p = 0; p < fresh->GetParamValues().GetCount(); ++p) set(*fresh->GetParamValues().GetParam(p), param);
        std::unique_ptr<TZDBCursor> freshCursor(fresh->Execute());
        ASSERT_NE(freshCursor, nullptr);
        EXPECT_EQ(rows, Read(*freshCursor));
      }
      // A query of another shape places and drops its filters between this text and the next.
      EXPECT_EQ(Query("SELECT ID FROM Orders WHERE Qty BETWEEN 6 AND 8"), Rows({"11"}));
    }
    statement_.reset();
  }
}


// A prepared query whose one condition is an equality an index answers finds its rows from the walk of
// that index alone, at every execution: each case below runs one prepared statement through its steps
// in turn, each step a change made first (by this session, or by another one) and then an execution
// for a parameter, whose rows are as the table stands then. The parameters cover a key found and one
// missing, NULL, and values the column's type holds only after a conversion (or never); the sides are a
// parameter read as it stands, and sides the filter evaluates (a sum, a text).
TEST_F(PreparedPointSelectTest, AnIndexedEqualityAloneAnswersEachExecutionFromItsIndex) {
  using TSet = std::function<void(TZDBParamValue&)>;
  const TSet none = [](TZDBParamValue& P) { P.SetNull(true); };
  const auto whole = [](int64_t V) { return TSet([V](TZDBParamValue& P) { P.SetAsLargeInt(V); }); };
  const auto real = [](double V) { return TSet([V](TZDBParamValue& P) { P.SetAsDouble(V); }); };
  const auto text = [](const char* V) { return TSet([V](TZDBParamValue& P) { P.SetAsString(FromUtf8(V)); }); };
  struct TPointStep {
    const char* Name;
    const char* Own;    // a change of this session before the execution ("" none)
    const char* Other;  // a change of another session before the execution ("" none)
    TSet Set;
    Rows Expected;
  };
  struct TPointCase {
    const char* Sql;
    std::vector<TPointStep> Steps;
    const char* After = "";  // what undoes the steps' changes of definitions
  };
  const std::vector<TPointCase> cases = {
      {"SELECT Name FROM Customers WHERE ID = ?",
       {
           {"hit", "", "", whole(2), {"Bob"}},
           {"miss", "", "", whole(7), {}},
           {"NULL", "", "", none, {}},
           {"hit after NULL", "", "", whole(1), {"Ann"}},
           {"whole real", "", "", real(3.0), {"Cid"}},
           {"fraction, of which the parameter's type keeps the whole part", "", "", real(2.5), {"Bob"}},
           {"text of a key", "", "", text("2"), {"Bob"}},
           {"updated by this session", "UPDATE Customers SET Name = 'Amy' WHERE ID = 1", "", whole(1), {"Amy"}},
           {"deleted by another session", "", "DELETE FROM Customers WHERE ID = 3", whole(3), {}},
           {"inserted by another session", "", "INSERT INTO Customers (ID, Name) VALUES (3, 'Cy')", whole(3), {"Cy"}},
           {"key moved away by this session", "UPDATE Customers SET ID = 5 WHERE ID = 2", "", whole(2), {}},
           {"key moved to", "", "", whole(5), {"Bob"}},
           {"updated by another session", "", "UPDATE Customers SET Name = 'Bo' WHERE ID = 5", whole(5), {"Bo"}},
           {"deleted by this session", "DELETE FROM Customers WHERE ID = 5", "", whole(5), {}},
       }},
      {"SELECT Name FROM Customers WHERE ID = ? + 1",
       {
           {"hit", "", "", whole(1), {"Bob"}},
           {"miss", "", "", whole(8), {}},
           {"NULL", "", "", none, {}},
           {"fraction, of which the parameter's type keeps the whole part", "", "", real(1.5), {"Bob"}},
           {"deleted by another session", "", "DELETE FROM Customers WHERE ID = 2", whole(1), {}},
           {"another hit", "", "", whole(2), {"Cid"}},
       }},
      {"SELECT Name FROM Customers WHERE ID = ? + 0.5",
       {
           {"a fraction no key equals", "", "", whole(2), {}},
           {"a sum that is whole", "", "", real(1.5), {"Bob"}},
           {"NULL", "", "", none, {}},
           {"a key of another session", "", "INSERT INTO Customers (ID, Name) VALUES (4, 'Dee')", real(3.5), {"Dee"}},
       }},
      {"SELECT ID FROM Customers WHERE Name = ?",
       {
           {"hit", "CREATE INDEX ByName ON Customers (Name)", "", text("Bob"), {"2"}},
           {"miss", "", "", text("Bo"), {}},
           {"NULL", "", "", none, {}},
           {"number against text", "", "", whole(5), {}},
           {"renamed by another session", "", "UPDATE Customers SET Name = 'Bo' WHERE ID = 2", text("Bo"), {"2"}},
           {"two rows of one name", "INSERT INTO Customers (ID, Name) VALUES (4, 'Bo')", "", text("Bo"), {"2", "4"}},
       },
       "DROP INDEX ByName FROM Customers"},
  };
  TZDBLocalSessionManager& other = LoggedInSession(u"Beside");
  localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
  ASSERT_TRUE(otherDb);
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    for (const TPointCase& c : cases) {
      SCOPED_TRACE(c.Sql);
      Run("DELETE FROM Customers");
      Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
      statement_.reset(&Prepare(c.Sql));
      statement_->WantLiveResult = live;
      for (const TPointStep& step : c.Steps) {
        SCOPED_TRACE(step.Name);
        if (*step.Own != '\0') {
          // A change of the table's definitions makes the statement over again.
          if (std::string(step.Own).rfind("CREATE", 0) == 0) {
            statement_.reset();
            Run(step.Own);
            statement_.reset(&Prepare(c.Sql));
            statement_->WantLiveResult = live;
          } else {
            Run(step.Own);
          }
        }
        if (*step.Other != '\0') localtest::Run(*otherDb, step.Other);
        step.Set(*statement_->GetParamValues().GetParam(0));
        std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(Read(*cursor), step.Expected);
      }
      statement_.reset();
      if (*c.After != '\0') Run(c.After);
    }
  }
}

// The filter a freed live cursor keeps for the statement's next execution serves that execution as
// it stands only while placing it anew would change nothing. Between executions of one statement,
// each step asks for a plan or stops asking, places other filters over the table (another statement
// over the same tree shape, a user filter on a cursor of the table), holds the last cursor instead of
// freeing it, or gives the parameter another kind or NULL: every execution answers with the rows, the
// condition marks and (times aside) the plan of a statement prepared afresh.
TEST_F(PreparedPointSelectTest, AFilterKeptForTheNextExecutionServesItAsAFreshPlacementWould) {
  using TSet = std::function<void(TZDBParamValue&)>;
  const auto whole = [](int32_t V) { return TSet([V](TZDBParamValue& P) { P.SetAsInteger(V); }); };
  const TSet none = [](TZDBParamValue& P) { P.SetNull(true); };
  const TSet text = [](TZDBParamValue& P) { P.SetAsString(u"3"); };
  struct TKeptStep {
    const char* Name;
    bool Plan;
    std::function<void()> Between;  // run after the last execution's cursor went
    TSet Set;
    bool Hold;  // the cursor is kept until after the next execution
    Rows Expected;
  };
  std::unique_ptr<TZDBLocalStatementManager> beside(&Prepare("SELECT ID FROM Customers WHERE ID = ?"));
  beside->WantLiveResult = true;
  const auto runBeside = [&] {
    beside->GetParamValues().GetParam(0)->SetAsInteger(2);
    std::unique_ptr<TZDBCursor> cursor(beside->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Read(*cursor), Rows{"2"});
  };
  const auto userFilter = [&] {
    std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Customers", false, false));
    const int32_t handle = cursor->CreateFilter(u"ID = 3", false, false, 0);
    cursor->ActivateFilter(handle);
    EXPECT_EQ(cursor->GetRowCount(), 1);
  };
  const std::vector<TKeptStep> steps = {
      {"first", false, {}, whole(1), false, {"Ann"}},
      {"second", false, {}, whole(2), false, {"Bob"}},
      {"kept filter", false, {}, whole(3), false, {"Cid"}},
      {"plan asked", true, {}, whole(1), false, {"Ann"}},
      {"plan asked again", true, {}, whole(2), false, {"Bob"}},
      {"plan no longer asked", false, {}, whole(3), false, {"Cid"}},
      {"another statement placed its filter", false, runBeside, whole(1), false, {"Ann"}},
      {"kept filter again", false, {}, whole(9), false, {}},
      {"a user filter on another cursor", false, userFilter, whole(2), false, {"Bob"}},
      {"NULL", false, {}, none, false, {}},
      {"text of a key", false, {}, text, false, {"Cid"}},
      {"cursor held", false, {}, whole(1), true, {"Ann"}},
      {"after a held cursor", false, {}, whole(2), false, {"Bob"}},
      {"plan asked after a held cursor", true, {}, whole(3), false, {"Cid"}},
      {"last", false, {}, whole(1), false, {"Ann"}},
  };
  // The plan without its closing line of rows and seconds.
  const auto planOf = [](const TZDBLocalStatementManager& Statement) {
    std::string plan = ToUtf8(Statement.GetExecutionPlan());
    const size_t secs = plan.find(" secs");
    if (secs != std::string::npos) plan.erase(plan.rfind('\n', secs) + 1);
    return plan;
  };
  PreparePointSelect(true);
  std::unique_ptr<TZDBCursor> held;
  for (const TKeptStep& step : steps) {
    SCOPED_TRACE(step.Name);
    if (step.Between) step.Between();
    statement_->WantExecutionPlan = step.Plan;
    step.Set(*statement_->GetParamValues().GetParam(0));
    std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(statement_->GetLiveResult());
    EXPECT_EQ(Read(*cursor), step.Expected);
    held.reset();
    if (step.Hold) held = std::move(cursor);
    cursor.reset();
    std::unique_ptr<TZDBLocalStatementManager> fresh(&Prepare("SELECT Name FROM Customers WHERE ID = ?"));
    fresh->WantLiveResult = true;
    fresh->WantExecutionPlan = step.Plan;
    step.Set(*fresh->GetParamValues().GetParam(0));
    std::unique_ptr<TZDBCursor> freshCursor(fresh->Execute());
    ASSERT_NE(freshCursor, nullptr);
    EXPECT_EQ(Read(*freshCursor), step.Expected);
    EXPECT_EQ(ConditionMarks(*statement_), ConditionMarks(*fresh));
    if (step.Plan) {
      EXPECT_NE(planOf(*statement_).find("Filtering"), std::string::npos);
      EXPECT_EQ(planOf(*statement_), planOf(*fresh));
    }
  }
}

// A unique key over an index of many leaves: each execution finds the one row of its key, or none for
// a key between two stored ones (where one leaf ends and the next begins among them), below the first
// or above the last, and after rows went, their neighbours still answer and they do not.
TEST_F(PreparedPointSelectTest, AUniqueKeyFindsItsOneRowAnywhereInAnIndexOfManyLeaves) {
  constexpr int32_t Count = 2000;
  Run("CREATE TABLE Codes (ID INTEGER, Code VARCHAR(12), Note VARCHAR(20), CONSTRAINT PK PRIMARY KEY (ID), "
      "CONSTRAINT ByCode UNIQUE (Code))");
  const auto codeOf = [](int32_t Id) { return "c" + std::to_string(100000 + Id); };
  // Rows of the even keys from 2 to twice Count, each with a code of its own.
  const auto fill = [&] {
    Run("DELETE FROM Codes");
    std::unique_ptr<TZDBLocalStatementManager> insert(&Prepare("INSERT INTO Codes (ID, Code, Note) VALUES (?, ?, ?)"));
    for (int32_t id = 2; id <= 2 * Count; id += 2) {
      insert->GetParamValues().GetParam(0)->SetAsInteger(id);
      insert->GetParamValues().GetParam(1)->SetAsString(FromUtf8(codeOf(id)));
      insert->GetParamValues().GetParam(2)->SetAsString(FromUtf8("n" + std::to_string(id)));
      std::unique_ptr<TZDBCursor> none(insert->Execute());
    }
  };
  // Gone: the rows of the keys that eight divides were deleted.
  const auto stored = [](int32_t Id, bool Gone) {
    return Id >= 2 && Id <= 2 * Count && Id % 2 == 0 && !(Gone && Id % 8 == 0);
  };
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    fill();
    for (const bool gone : {false, true}) {
      SCOPED_TRACE(gone ? "every fourth row deleted" : "every row");
      if (gone) {
        std::unique_ptr<TZDBLocalStatementManager> erase(&Prepare("DELETE FROM Codes WHERE ID = ?"));
        for (int32_t id = 8; id <= 2 * Count; id += 8) {
          erase->GetParamValues().GetParam(0)->SetAsInteger(id);
          std::unique_ptr<TZDBCursor> none(erase->Execute());
          ASSERT_EQ(erase->GetAffectedRowCount(), 1) << id;
        }
      }
      auto prepared = PrepareAll({"SELECT Note FROM Codes WHERE ID = ?", "SELECT ID FROM Codes WHERE Code = ?"}, live);
      int32_t mismatches = 0;
      // From below the first key to above the last; the odd keys are stored by no row.
      for (int32_t id = -1; id <= 2 * Count + 2 && mismatches < 5; ++id) {
        prepared[0]->GetParamValues().GetParam(0)->SetAsInteger(id);
        std::unique_ptr<TZDBCursor> cursor(prepared[0]->Execute());
        ASSERT_NE(cursor, nullptr);
        if (Read(*cursor) != (stored(id, gone) ? Rows{"n" + std::to_string(id)} : Rows{})) {
          ++mismatches;
          ADD_FAILURE() << "ID " << id;
        }
        prepared[1]->GetParamValues().GetParam(0)->SetAsString(FromUtf8(codeOf(id)));
        cursor.reset(prepared[1]->Execute());
        ASSERT_NE(cursor, nullptr);
        if (Read(*cursor) != (stored(id, gone) ? Rows{std::to_string(id)} : Rows{})) {
          ++mismatches;
          ADD_FAILURE() << "Code of " << id;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zdb

namespace zdb {
namespace {

// The point SELECT through a view, run as a client runs it.
constexpr const char* ViewPointSelect = "SELECT Name FROM CustomersView WHERE ID = ?";

// A statement through a view executed again and again, the table changed by other statements between
// its executions, beside the same statement over the table itself: each execution answers for its key
// as the table's does, and so does a cursor of an earlier execution that its caller still holds (its
// filter reading the parameter as it stands when the table changed). Views of every shape: the table's
// columns, other columns in another order, a view over a view, a view with a condition of its own, one
// WITH CHECK OPTION and two whose results are tables of their own.
TEST_F(PreparedPointSelectTest, AStatementThroughAViewAnswersEachExecutionAsOneOverItsTable) {
  struct TShape {
    const char* Inner;  // made first as InnerView, "" for none
    const char* View;
    bool WithCheck;
  };
  const std::vector<TShape> shapes = {
      {"", "SELECT ID, Name FROM Customers", false},
      {"", "SELECT Name, ID * 3 AS Thrice, ID FROM Customers", false},
      {"SELECT ID, Name FROM Customers", "SELECT ID, Name FROM InnerView", false},
      {"", "SELECT ID, Name FROM Customers WHERE ID < 100", false},
      {"", "SELECT ID, Name FROM Customers", true},
      {"", "SELECT DISTINCT ID, Name FROM Customers", false},
      {"", "SELECT ID, MIN(Name) AS Name FROM Customers GROUP BY ID", false},
  };
  for (const TShape& shape : shapes) {
    SCOPED_TRACE(shape.View);
    Run("DELETE FROM Customers");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    if (*shape.Inner != '\0') AddView(u"InnerView", FromUtf8(shape.Inner));
    AddView(u"CustomersView", FromUtf8(shape.View), shape.WithCheck);
    std::unique_ptr<TZDBLocalStatementManager> table(&Prepare("SELECT Name FROM Customers WHERE ID = ?"));
    statement_.reset(&Prepare(ViewPointSelect));
    std::unique_ptr<TZDBCursor> held;
    std::unique_ptr<TZDBCursor> tableHeld;
    int32_t step = 0;
    for (const TStep& s : Steps()) {
      SCOPED_TRACE(std::string(s.Change) + " / key " + std::to_string(s.Key));
      if (*s.Change != '\0') Run(s.Change);
      table->GetParamValues().GetParam(0)->SetAsInteger(s.Key);
      std::unique_ptr<TZDBCursor> tableCursor(table->Execute());
      statement_->GetParamValues().GetParam(0)->SetAsInteger(s.Key);
      std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
      ASSERT_TRUE(cursor && tableCursor);
      EXPECT_EQ(Read(*cursor), s.Expected);
      EXPECT_EQ(Read(*tableCursor), s.Expected);
      if (held) {
        EXPECT_EQ(Read(*held), Read(*tableHeld));
      }
      // Every other cursor is held over the next execution, the others freed at once.
      if (step++ % 2 == 0) {
        held = std::move(cursor);
        tableHeld = std::move(tableCursor);
      } else {
        held.reset();
        tableHeld.reset();
      }
    }
    held.reset();
    tableHeld.reset();
    table.reset();
    statement_.reset();
    Run("DROP VIEW CustomersView");
    if (*shape.Inner != '\0') Run("DROP VIEW InnerView");
  }
}

// A statement through a view sees what another process wrote to the table since its last execution,
// as a statement over the table does: the execution's look at the table stands for the look of the
// cursor it makes through the view. A view over a view with a condition of its own too.
TEST_F(PreparedPointSelectTest, AStatementThroughAViewSeesWhatAnotherProcessWrote) {
  for (const char* inner : {"", "SELECT ID, Name FROM Customers WHERE ID < 100"}) {
    SCOPED_TRACE(inner);
    Run("DELETE FROM Customers");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    if (*inner != '\0') AddView(u"InnerView", FromUtf8(inner));
    AddView(u"CustomersView", *inner != '\0' ? u"SELECT ID, Name FROM InnerView" : u"SELECT ID, Name FROM Customers");
    statement_.reset(&Prepare(ViewPointSelect));
    ExecuteStepsAfterOtherProcessWrites(dir_, *statement_, true);
    statement_.reset();
    Run("DROP VIEW CustomersView");
    if (*inner != '\0') Run("DROP VIEW InnerView");
  }
}

// What the caller did with the cursor of one execution through a view before freeing it stays with that
// cursor: the next execution's cursor looks as the cursor of a statement just prepared does, and a row
// written through it reaches the table.
TEST_F(PreparedPointSelectTest, WhatTheCallerDidToAFreedCursorThroughAViewNeverReachesTheNext) {
  Run("CREATE INDEX ByName ON Customers (Name)");
  AddView(u"CustomersView", u"SELECT ID, Name FROM Customers");
  struct TLook {
    Rows Shown;
    std::vector<std::string> Columns;
    std::string Index;
    bool RangeInEffect = false;
    bool Synchronized = false;
    bool RowLocked = false;
    int32_t FilterHandle = 0;
    bool operator==(const TLook&) const = default;
  };
  const auto look = [](TZDBCursor& Cursor) {
    TLook seen;
    for (int32_t i = 0; i < Cursor.GetCursorColumns().GetCount(); ++i)
      seen.Columns.push_back(ToUtf8(Cursor.GetCursorColumns().GetCursorColumn(i)->GetName()));
    seen.Index = ToUtf8(Cursor.GetActiveIndexName());
    seen.RangeInEffect = Cursor.GetRangeInEffect();
    seen.Synchronized = dynamic_cast<TZDBLocalCursor&>(Cursor).GetSynchronized();
    Cursor.First();
    seen.RowLocked = !Cursor.GetEoF() && Cursor.GetRowLocked();
    seen.Shown = Read(Cursor);
    seen.FilterHandle = Cursor.CreateFilter(u"ID > 0", false, false, 0);
    return seen;
  };
  struct TCase {
    const char* Name;
    std::function<void(TZDBCursor&)> Do;
  };
  const std::vector<TCase> cases = {
      {"nothing", [](TZDBCursor&) {}},
      {"an active filter", [](TZDBCursor& C) { C.ActivateFilter(C.CreateFilter(u"Name = 'Bob'", false, false, 0)); }},
      {"a sequence range", [](TZDBCursor& C) { C.SetSequenceRange(2, 2); }},
      {"a static view", [](TZDBCursor& C) { dynamic_cast<TZDBLocalCursor&>(C).SetStatic(true); }},
      {"another index", [](TZDBCursor& C) { C.SetActiveIndexName(u"ByName"); }},
      {"not synchronized", [](TZDBCursor& C) { dynamic_cast<TZDBLocalCursor&>(C).SetSynchronized(false); }},
      {"its column renamed", [](TZDBCursor& C) { C.GetCursorColumns().GetCursorColumn(0)->SetName(u"Called"); }},
      {"a row locked",
       [](TZDBCursor& C) {
         C.First();
         C.LockRow(C.GetRowNumber(), 0, 0);
       }},
      {"a synchronizing row", [](TZDBCursor& C) { dynamic_cast<TZDBLocalCursor&>(C).CreateSynchronizeRow(); }},
  };
  statement_.reset(&Prepare(ViewPointSelect));
  statement_->GetParamValues().GetParam(0)->SetAsInteger(2);
  std::unique_ptr<TZDBCursor> first(statement_->Execute());
  ASSERT_NE(first, nullptr);
  const TLook expected = look(*first);
  first.reset();
  statement_.reset();
  ASSERT_EQ(expected.Shown, Rows{"Bob"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    statement_.reset(&Prepare(ViewPointSelect));
    ExpectFreedCursorForgotten(c.Do, look, expected);
    statement_.reset();
  }
  // A row inserted and one changed through a cursor of a later execution reach the table.
  statement_.reset(&Prepare(ViewPointSelect));
  for (const int32_t key : {1, 2, 3}) EXPECT_EQ(ExecuteFor(key), Rows{key == 1 ? "Ann" : key == 2 ? "Bob" : "Cid"});
  statement_->GetParamValues().GetParam(0)->SetAsInteger(2);
  std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
  ASSERT_NE(cursor, nullptr);
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  const auto value = [&](StringView Column) {
    return row->GetValues().GetItem(cursor->GetColumns().IndexOf(cursor->GetColumns().FindColumn(Column, true)));
  };
  cursor->First();
  ASSERT_FALSE(cursor->GetEoF());
  cursor->GetCurrentRow(*row, false);
  cursor->GetCurrentRow(*row, true);
  value(u"Name")->SetAsString(u"Bo");
  ASSERT_TRUE(cursor->Update(*row));
  cursor->InitializeRow(*row);
  value(u"ID")->SetAsInteger(7);
  value(u"Name")->SetAsString(u"Eve");
  ASSERT_TRUE(cursor->Insert(*row));
  row.reset();
  cursor.reset();
  EXPECT_EQ(ExecuteFor(2), Rows{"Bo"});
  EXPECT_EQ(ExecuteFor(7), Rows{"Eve"});
  EXPECT_EQ(Query("SELECT ID, Name FROM Customers ORDER BY ID"), (Rows{"1|Ann", "2|Bo", "3|Cid", "7|Eve"}));
  statement_.reset();
}

// While a statement through a view is prepared, the view and its table cannot change, from this session
// or another: the change is refused as it was before the statement's cursors were kept, and the
// statement answers on. Once the statement has gone (freed, or with its database closed) the change
// runs, and the same text prepared again, or the same statement prepared again, reads the view as it
// stands then.
TEST_F(PreparedPointSelectTest, AStatementThroughAViewReadsTheViewAsItStandsAtItsPreparation) {
  AddView(u"CustomersView", u"SELECT ID, Name FROM Customers");
  TZDBLocalSessionManager& other = LoggedInSession(u"Other");
  localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
  ASSERT_TRUE(otherDb);
  struct TChange {
    std::vector<const char*> Sql;
    Rows Expected;  // for key 2 after the change
  };
  const std::vector<TChange> changes = {
      {{"DROP VIEW CustomersView", "CREATE VIEW CustomersView AS SELECT ID, Name || '!' AS Name FROM Customers"},
       {"Bob!"}},
      {{"ALTER TABLE Customers ADD COLUMN Age INTEGER AT 2", "UPDATE Customers SET Age = ID * 10",
        "DROP VIEW CustomersView", "CREATE VIEW CustomersView AS SELECT Age AS ID, Name FROM Customers"},
       {}},
      {{"DROP VIEW CustomersView", "CREATE VIEW CustomersView AS SELECT ID, Name FROM Customers WHERE ID > 1"},
       {"Bob"}},
      {{"DROP VIEW CustomersView", "ALTER TABLE Customers DROP COLUMN Age",
        "CREATE VIEW CustomersView AS SELECT ID, Name FROM Customers"},
       {"Bob"}},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Sql.front());
    statement_.reset(&Prepare(ViewPointSelect));
    EXPECT_EQ(ExecuteFor(1), Query("SELECT Name FROM CustomersView WHERE ID = 1", true));
    EXPECT_EQ(ExecuteFor(3), Query("SELECT Name FROM CustomersView WHERE ID = 3", true));
    for (const char* sql : {"DROP VIEW CustomersView", "ALTER TABLE Customers ADD COLUMN Other INTEGER"}) {
      EXPECT_EQ(localtest::EngineError([&] { Run(sql); }).GetErrorCode(), 300) << sql;
      EXPECT_EQ(localtest::EngineError([&] { localtest::Run(*otherDb, sql); }).GetErrorCode(), 300) << sql;
    }
    EXPECT_EQ(ExecuteFor(3), Query("SELECT Name FROM CustomersView WHERE ID = 3", true));
    // The same manager prepared again lets the old statement go.
    statement_->Prepare(FromUtf8(ViewPointSelect));
    EXPECT_EQ(ExecuteFor(3), Query("SELECT Name FROM CustomersView WHERE ID = 3", true));
    statement_.reset();
    for (const char* sql : change.Sql) Run(sql);
    statement_.reset(&Prepare(ViewPointSelect));
    EXPECT_EQ(ExecuteFor(2), change.Expected);
    EXPECT_EQ(ExecuteFor(2), change.Expected);
    statement_->Prepare(FromUtf8(ViewPointSelect));
    EXPECT_EQ(ExecuteFor(2), change.Expected);
    statement_.reset();
  }
  // The other session's statement, its freed cursor kept, goes with its database's close.
  std::unique_ptr<TZDBStatementManager> kept(otherDb->PrepareStatement(FromUtf8(ViewPointSelect)));
  for (const int32_t key : {1, 2}) {
    kept->GetParamValues().GetParam(0)->SetAsInteger(key);
    std::unique_ptr<TZDBCursor> cursor(kept->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Read(*cursor), Rows{key == 1 ? "Ann" : "Bob"});
  }
  otherDb->Close(true);
  kept.release();
  otherDb.reset();
  Run("DROP VIEW CustomersView");
  Run("CREATE VIEW CustomersView AS SELECT ID, Name FROM Customers WHERE ID <> 2");
  statement_.reset(&Prepare(ViewPointSelect));
  EXPECT_EQ(ExecuteFor(2), Rows{});
  EXPECT_EQ(ExecuteFor(1), Rows{"Ann"});
  statement_.reset();
}

// A result made in a table of its own holds every column's value as the table does, of each type,
// NULL or not, empty or ending in blanks, however its rows go in: as they come, ordered, made
// distinct, or merged with another query's.
class QueryResultValuesTest : public localtest::SchemaObjectsTest {};

TEST_F(QueryResultValuesTest, AResultHoldsEachValueAsItsTableDoes) {
  Run("CREATE TABLE Typed (ID INTEGER, S SMALLINT, B BIGINT, F FLOAT, D DATE, T TIME, TS TIMESTAMP, C CHAR(4), "
      "V VARCHAR(6))");
  EXPECT_EQ(Run("INSERT INTO Typed VALUES (1, -2, 9000000000, 1.5, DATE '2024-02-29', TIME '13:45:10', "
                "TIMESTAMP '2024-02-29 13:45:10', 'ab', 'xyz  ')"),
            1);
  EXPECT_EQ(Run("INSERT INTO Typed VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"), 1);
  EXPECT_EQ(Run("INSERT INTO Typed VALUES (3, 32767, -1, -0.25, DATE '1999-12-31', TIME '00:00:00', "
                "TIMESTAMP '1999-12-31 23:59:59', '', '')"),
            1);
  EXPECT_EQ(Run("INSERT INTO Typed VALUES (4, 0, 0, 0, DATE '2000-01-01', TIME '23:59:59', "
                "TIMESTAMP '2000-01-01 00:00:00', 'wxyz', 'abcdef')"),
            1);
  const std::string items = "ID, S, B, F, D, T, TS, C, V";
  Rows expected = Query("SELECT " + items + " FROM Typed", true);
  ASSERT_EQ(expected.size(), 4U);
  std::sort(expected.begin(), expected.end());
  for (const std::string& sql : {"SELECT " + items + " FROM Typed", "SELECT " + items + " FROM Typed WHERE ID > 0",
                                 "SELECT " + items + " FROM Typed ORDER BY V, ID",
                                 "SELECT " + items + " FROM Typed ORDER BY C DESC, ID",
                                 "SELECT DISTINCT " + items + " FROM Typed",
                                 "SELECT " + items + " FROM Typed WHERE ID < 3 UNION SELECT " + items + " FROM Typed",
                                 "SELECT " + items + " FROM Typed WHERE ID < 3 UNION ALL SELECT " + items +
                                     " FROM Typed WHERE ID >= 3"}) {
    SCOPED_TRACE(sql);
    for (int run = 0; run < 2; ++run) {
      Rows rows = Query(sql);
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, expected) << "run " << run;
    }
  }
}

}  // namespace
}  // namespace zdb
