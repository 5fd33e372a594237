// The spare results of a database: a query that lets its insensitive result go leaves the table to the
// database, and the next query whose result has the same definition takes it over, emptied, instead of
// making a table. Every answer, column and plan is that of a new table; a result of another shape makes
// a table of its own.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_result_plan.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/storage/zdbindexed_local_cursor.h"
#include "tests/engine/exec/query_manager_test.h"

namespace zdb::querytest {
namespace {

class SpareResultTest : public QueryManagerTest {
 protected:
  void SetUp() override {
    QueryManagerTest::SetUp();
    world_->InsertMany(u"Customers",
                       {{"1", "Ann", "Oslo"}, {"2", "Bob", "Rome"}, {"3", "Cid", "Oslo"}, {"4", "Dan", "NULL"}});
    world_->InsertMany(u"Orders", {{"10", "1", "5"}, {"11", "1", "7"}, {"12", "3", "2"}});
  }
  // Runs the query with a new query manager, as a statement prepared anew does; the rows (sorted
  // unless ordered), the names of the visible columns and the internal name of the result's table.
  struct TRun {
    TRows Rows;
    std::vector<std::string> Columns;
    std::string Table;
  };
  TRun RunNew(const std::string& Sql, bool Plan = false) {
    Prepare(Sql, false, Plan);
    TZDBCursor* cursor = Run();
    TRun run;
    run.Rows = TQueryWorld::Rows(*cursor);
    if (Sql.find("ORDER BY") == std::string::npos) run.Rows = Sorted(run.Rows);
    for (int32_t i = 0; i < cursor->GetCursorColumns().GetCount(); ++i) {
      const TZDBCursorColumn& column = *cursor->GetCursorColumns().GetCursorColumn(i);
      const TZDBColumn* source = column.GetSourceColumn();
      if (source != nullptr && !source->GetHidden()) run.Columns.push_back(ToUtf8(column.GetName()));
    }
    run.Table = ToUtf8(query_->GetResultTable()->GetInternalName());
    return run;
  }
  // The plan of the query run last, but for the seconds of its closing line, which are the run's own.
  std::string PlanText() const {
    std::string text = ToUtf8(query_->GetExecutionPlan());
    const size_t at = text.find(" returned in ");
    if (at != std::string::npos) text.erase(at, text.find(" secs", at) - at);
    return text;
  }
  // Lets the query and its cursor go.
  void Release() { query_.reset(); }
  int32_t Spares() const { return SpareResultCount(world_->Db()); }
  // The spares that keep a cursor.
  int32_t KeptCursors() const {
    int32_t count = 0;
    ForEachSpareResult(world_->Db(), [&](TZDBQueryResultTableManager& Spare) {
      count += Spare.HasKeptCursor() ? 1 : 0;
      return false;
    });
    return count;
  }
  // Runs the prepared query for a cursor of this name, indexed or not.
  TZDBCursor* RunFor(bool Indexed, StringView Name = u"Result") {
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    TZDBCursor* cursor = nullptr;
    bool changes = false;
    EXPECT_TRUE(query_->Execute(true, Name, false, Indexed, cursor, changes, false));
    return cursor;
  }
  // What a caller sees of a cursor on a result: its name and class, its active index, its columns (name,
  // description, read-only, hidden), and its rows from the first, read through a row made without
  // computed values.
  static std::string Shows(TZDBCursor& Cursor) {
    std::string text = ToUtf8(Cursor.GetName());
    text += dynamic_cast<TZDBIndexedLocalCursor*>(&Cursor) != nullptr ? " indexed" : " plain";
    const TZDBIndex* index = Cursor.GetActiveIndexObject();
    text += " by " + (index != nullptr ? ToUtf8(index->GetName()) : std::string("none")) + " [";
    const TZDBCursorColumns& shown = Cursor.GetCursorColumns();
    for (int32_t i = 0; i < shown.GetCount(); ++i) {
      const TZDBCursorColumn& column = *shown.GetCursorColumn(i);
      text += ToUtf8(column.GetName()) + ":" + ToUtf8(column.GetDescription()) + (column.GetReadOnly() ? ":ro" : "") +
              (column.GetHidden() ? ":hidden" : "") + " ";
    }
    text += "] " + std::to_string(Cursor.GetRowCount()) + ":";
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.ReadRow(*row);
      for (int32_t i = 1; i < row->GetValues().GetCount(); ++i) {
        if (Cursor.GetColumns().GetColumn(i)->GetHidden()) continue;
        const TZDBValue& value = *row->GetValues().GetItem(i);
        text += " " + (value.GetNull() ? std::string("NULL") : ToUtf8(value.GetAsString()));
      }
    }
    return text;
  }
};

struct TSpareCase {
  const char* First;
  const char* Second;
  bool TakenOver;  // the second result takes over the first one's table
  TRows Rows;      // of the second
  std::vector<std::string> Columns;
};

// A result of the same definition takes over the spare, and shows only its own rows, whatever the
// spare held; a result whose columns, names, order or keys differ makes a table of its own and shows
// its own columns.
TEST_F(SpareResultTest, TheNextResultOfTheSameDefinitionTakesOverTheSpareAndShowsOnlyItsOwnRows) {
  const std::vector<TSpareCase> cases = {
      {"SELECT COUNT(*) FROM Orders", "SELECT COUNT(*) FROM Orders", true, {"3"}, {"COUNT of ALL"}},
      {"SELECT Name FROM Customers WHERE City = 'Oslo'", "SELECT Name FROM Customers WHERE City = 'Rome'", true,
       {"Bob"}, {"Name"}},
      {"SELECT Name FROM Customers WHERE City = 'Rome'", "SELECT Name FROM Customers WHERE ID > 99", true, {},
       {"Name"}},
      {"SELECT MAX(ID) FROM Customers", "SELECT MIN(ID) FROM Customers", false, {"1"}, {"MIN of ID"}},
      {"SELECT Name AS A FROM Customers WHERE ID = 1", "SELECT Name AS B FROM Customers WHERE ID = 2", false, {"Bob"},
       {"B"}},
      {"SELECT ID FROM Customers ORDER BY ID", "SELECT ID FROM Customers ORDER BY ID DESC", false,
       {"4", "3", "2", "1"}, {"ID"}},
      {"SELECT ID FROM Customers ORDER BY ID", "SELECT ID FROM Customers ORDER BY ID", true, {"1", "2", "3", "4"},
       {"ID"}},
      {"SELECT Name FROM Customers", "SELECT City FROM Customers", false, {"NULL", "Oslo", "Oslo", "Rome"}, {"City"}},
      {"SELECT DISTINCT City FROM Customers", "SELECT City FROM Customers", false, {"NULL", "Oslo", "Oslo", "Rome"},
       {"City"}},
      {"SELECT CustomerID FROM Orders", "SELECT CustomerID FROM Orders GROUP BY CustomerID", false, {"1", "3"},
       {"CustomerID"}},
      // The spare holds a row its HAVING deleted: its slot serves the next result's rows as a new one.
      {"SELECT CustomerID FROM Orders GROUP BY CustomerID HAVING COUNT(*) > 1",
       "SELECT CustomerID FROM Orders GROUP BY CustomerID HAVING COUNT(*) > 0", true, {"1", "3"}, {"CustomerID"}},
      // The same item from another table, whose key orders the result alike: the same definition.
      {"SELECT ID FROM Customers", "SELECT ID FROM Orders", true, {"10", "11", "12"}, {"ID"}},
      // The same name, another type.
      {"SELECT COUNT(*) AS X FROM Orders", "SELECT MAX(Name) AS X FROM Customers", false, {"Dan"}, {"X"}},
  };
  for (const TSpareCase& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " / " + c.Second);
    const TRun first = RunNew(c.First);
    Release();
    const TRun second = RunNew(c.Second);
    EXPECT_EQ(second.Table == first.Table, c.TakenOver);
    EXPECT_EQ(second.Rows, c.Rows);
    EXPECT_EQ(second.Columns, c.Columns);
    Release();
  }
}

// The row a generation writes its result rows through goes on to the next generation into the same
// table: each result of a run over one shape holds only what its own query gave, NULLs, shorter texts
// and rows of merges and groups included.
TEST_F(SpareResultTest, EachGenerationIntoATakenOverTableWritesOnlyItsOwnValues) {
  world_->InsertMany(u"Customers", {{"5", "Evangeline", "Oslo"}});
  const std::vector<std::vector<std::pair<const char*, TRows>>> runs = {
      {{"SELECT MAX(Name) FROM Customers WHERE ID > 4", {"Evangeline"}},
       {"SELECT MAX(Name) FROM Customers WHERE ID > 9", {"NULL"}},
       {"SELECT MAX(Name) FROM Customers WHERE ID < 2", {"Ann"}}},
      {{"SELECT Name, City FROM Customers WHERE ID = 5", {"Evangeline|Oslo"}},
       {"SELECT Name, City FROM Customers WHERE ID = 4", {"Dan|NULL"}},
       {"SELECT Name, City FROM Customers WHERE ID = 2", {"Bob|Rome"}}},
      {{"SELECT CustomerID, COUNT(*), MAX(Amount) FROM Orders WHERE ID > 9 GROUP BY CustomerID", {"1|2|7", "3|1|2"}},
       {"SELECT CustomerID, COUNT(*), MAX(Amount) FROM Orders WHERE ID > 11 GROUP BY CustomerID", {"3|1|2"}}},
      {{"SELECT City FROM Customers WHERE ID > 1 EXCEPT SELECT City FROM Customers WHERE ID = 1", {"NULL", "Rome"}},
       {"SELECT City FROM Customers WHERE ID > 3 EXCEPT SELECT City FROM Customers WHERE ID = 2", {"NULL", "Oslo"}}},
      {{"SELECT Name FROM Customers WHERE ID < 3 UNION SELECT Name FROM Customers WHERE ID = 5",
        {"Ann", "Bob", "Evangeline"}},
       {"SELECT Name FROM Customers WHERE ID = 4 UNION SELECT Name FROM Customers WHERE ID = 4", {"Dan"}}},
  };
  for (const auto& run : runs) {
    std::string table;
    for (const auto& [sql, rows] : run) {
      SCOPED_TRACE(sql);
      const TRun result = RunNew(sql);
      EXPECT_EQ(result.Rows, rows);
      if (!table.empty()) {
        EXPECT_EQ(result.Table, table);
      }
      table = result.Table;
      Release();
    }
  }
}

// Every query of a run of new query managers over one shape answers from its own rows: the literal
// changes each time, and the source changes between two of them.
TEST_F(SpareResultTest, ManyExecutionsOfOneShapeEachAnswerTheirOwnQuery) {
  std::string table;
  for (int32_t round = 0; round < 2; ++round) {
    for (int32_t id = 1; id <= 5; ++id) {
      SCOPED_TRACE(std::to_string(round) + "/" + std::to_string(id));
      const TRun run = RunNew("SELECT ID, Name FROM Customers WHERE ID >= " + std::to_string(id));
      const std::vector<std::string> names = {"Ann", "Bob", "Cid", "Dan", "Eve"};
      TRows expected;
      for (int32_t k = id; k <= (round == 0 ? 4 : 5); ++k) expected.push_back(std::to_string(k) + "|" + names[k - 1]);
      EXPECT_EQ(run.Rows, expected);
      if (!table.empty()) {
        EXPECT_EQ(run.Table, table);
      }
      table = run.Table;
      Release();
    }
    world_->Insert(u"Customers", {"5", "Eve", "Rome"});
  }
  EXPECT_EQ(Spares(), 1);
}

// The result of a query that reads an encrypted table, in its FROM list or through a sub-query, a
// derived table or a later query of its chain, is itself encrypted from its first execution on; a
// spare of a plain result never serves it, nor the other way round.
TEST_F(SpareResultTest, AResultOverAnEncryptedTableIsEncryptedAndSharesNoSpareWithAPlainOne) {
  TZDBBaseTable& secrets =
      world_->AddTable(u"Secrets", 3, {{u"ID", TQueryWorld::KindInteger}, {u"Name", TQueryWorld::KindText}});
  secrets.SetEncrypted(true);
  TQueryWorld::CreateTableFiles(secrets);
  world_->InsertMany(u"Secrets", {{"1", "Kim"}, {"2", "Lee"}});

  struct TCase {
    const char* Sql;
    bool Encrypted;
    TRows Rows;
  };
  const std::vector<TCase> cases = {
      {"SELECT ID, Name FROM Customers WHERE ID < 3", false, {"1|Ann", "2|Bob"}},
      {"SELECT ID, Name FROM Secrets", true, {"1|Kim", "2|Lee"}},
      {"SELECT Name FROM Customers WHERE ID IN (SELECT ID FROM Secrets)", true, {"Ann", "Bob"}},
      {"SELECT d.Name FROM (SELECT Name FROM Secrets) d", true, {"Kim", "Lee"}},
      {"SELECT ID, Name FROM Customers WHERE ID = 4 UNION SELECT ID, Name FROM Secrets", true,
       {"1|Kim", "2|Lee", "4|Dan"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const TRun run = RunNew(c.Sql);
    EXPECT_EQ(run.Rows, c.Rows);
    EXPECT_EQ(query_->GetResultTable()->GetEncrypted(), c.Encrypted);
    Release();
  }

  // The same shape over a plain and an encrypted table, in turn: each takes over only a spare of its
  // own kind.
  const TRun plain = RunNew("SELECT ID, Name FROM Customers WHERE ID < 3");
  Release();
  const TRun secret = RunNew("SELECT ID, Name FROM Secrets WHERE ID > 1");
  EXPECT_NE(secret.Table, plain.Table);
  EXPECT_TRUE(query_->GetResultTable()->GetEncrypted());
  EXPECT_EQ(secret.Rows, (TRows{"2|Lee"}));
  Release();
  const TRun plainAgain = RunNew("SELECT ID, Name FROM Customers WHERE ID > 3");
  EXPECT_EQ(plainAgain.Table, plain.Table);
  EXPECT_FALSE(query_->GetResultTable()->GetEncrypted());
  EXPECT_EQ(plainAgain.Rows, (TRows{"4|Dan"}));
  Release();
  const TRun secretAgain = RunNew("SELECT ID, Name FROM Secrets");
  EXPECT_EQ(secretAgain.Table, secret.Table);
  EXPECT_TRUE(query_->GetResultTable()->GetEncrypted());
  Release();
}

// The plan of a result that took over a spare is that of a new table's, its cache figures included.
TEST_F(SpareResultTest, APlanOverASpareIsThatOfANewTable) {
  const auto plan = [this](const std::string& Sql) {
    RunNew(Sql, true);
    return PlanText();
  };
  for (const char* sql : {"SELECT Name FROM Customers WHERE City = 'Oslo' ORDER BY Name", "SELECT COUNT(*) FROM Orders",
                          "SELECT CustomerID, COUNT(*) FROM Orders GROUP BY CustomerID",
                          "SELECT Name FROM Customers WHERE City = 'Paris'"}) {
    SCOPED_TRACE(sql);
    const std::string made = plan(sql);
    const std::string table = ToUtf8(query_->GetResultTable()->GetInternalName());
    // The figures of a result made and read again by its own query, then let go.
    delete Run();
    Release();
    const std::string over = plan(sql);
    EXPECT_EQ(ToUtf8(query_->GetResultTable()->GetInternalName()), table);
    EXPECT_EQ(over, made);
    Release();
  }
}

// A result over a spare writes its files as a new table's: a walk longer than the generation's flush
// interval writes the rows it made by then as a new table does, and one that finds no row writes
// nothing. Each runs first into a new table, then over the spare a small result of the same shape
// left.
TEST_F(SpareResultTest, AResultOverASpareWritesAsANewTableDoes) {
  std::vector<std::vector<std::string>> customers;
  for (int32_t i = 0; i < 300; ++i)
    customers.push_back({std::to_string(100 + i), "Customer" + std::to_string(i), "City" + std::to_string(i % 7)});
  world_->InsertMany(u"Customers", customers);
  const std::string small = "SELECT a.ID, b.Name FROM Customers a, Customers b WHERE a.ID = 1 AND b.ID = 2";
  struct TCase {
    const char* Sql;
    size_t Rows;
  };
  const TCase cases[] = {
      // 2,471 of the combinations: the flush of the walk writes those made by then.
      {"SELECT a.ID, b.Name FROM Customers a, Customers b WHERE a.ID + b.ID < 250", 2471},
      // 304 x 304 combinations, none of them a row.
      {"SELECT a.ID, b.Name FROM Customers a, Customers b WHERE a.ID + b.ID < 0", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    ASSERT_EQ(Spares(), 0);
    const TRun made = RunNew(c.Sql, true);
    const std::string madePlan = PlanText();
    Release();
    // The small result takes a table of its own, or the first one's when that was small enough to be
    // kept, and leaves it spare.
    const std::string table = RunNew(small).Table;
    Release();
    ASSERT_EQ(Spares(), 1);
    const TRun over = RunNew(c.Sql, true);
    EXPECT_EQ(over.Table, table);
    EXPECT_EQ(PlanText(), madePlan);
    EXPECT_EQ(over.Rows.size(), c.Rows);
    EXPECT_EQ(over.Rows, made.Rows);
    Release();
  }
}

// A cursor the caller still holds goes with its query; the query that takes the spare over hands out
// a cursor on its own rows only, and a spare is never one a running query holds.
TEST_F(SpareResultTest, ACursorStillHeldGoesWithItsQueryAndTheSpareServesOneQueryAtATime) {
  Prepare("SELECT Name FROM Customers WHERE City = 'Oslo'");
  // The FROM table's cursor lives with the compiled query.
  const int32_t sources = world_->OpenCursors();
  TZDBCursor* held = Run();
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*held)), (TRows{"Ann", "Cid"}));
  const std::string table = ToUtf8(query_->GetResultTable()->GetInternalName());
  query_.reset();
  EXPECT_EQ(world_->OpenCursors(), sources);
  EXPECT_EQ(Spares(), 1);
  // Two queries of the shape at once: the first takes the spare, the second makes a table.
  TZDBExprToken& tokens = world_->Compile("SELECT Name FROM Customers WHERE City = 'Rome'");
  TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
  TZDBQueryManager one(world_->Evaluator(), tokens);
  TZDBQueryManager two(world_->Evaluator(), tokens);
  for (TZDBQueryManager* query : {&one, &two}) {
    query->InitializeStatement();
    TZDBCursor* cursor = nullptr;
    bool changes = false;
    ASSERT_TRUE(query->Execute(true, u"Result", false, true, cursor, changes, false));
    EXPECT_EQ(Sorted(TQueryWorld::Rows(*cursor)), (TRows{"Bob"}));
  }
  EXPECT_EQ(ToUtf8(one.GetResultTable()->GetInternalName()), table);
  EXPECT_NE(two.GetResultTable(), one.GetResultTable());
  EXPECT_EQ(Spares(), 0);
}

// The cursors on a result, of one query or of the next that takes the spare over, show the result
// table's columns and indexes as their own copy would; one cursor going leaves the other whole.
TEST_F(SpareResultTest, CursorsOnAResultShowItsDefinitionsAndOutliveEachOther) {
  // The names and types of the columns, then the names of the indexes, of a cursor or a table.
  const auto definitions = [](const auto& Holder) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < Holder.GetColumns().GetCount(); ++i) {
      const TZDBColumn& column = *Holder.GetColumns().GetColumn(i);
      names.push_back(ToUtf8(column.GetName()) + ":" + std::to_string(column.GetDataType()));
    }
    for (int32_t i = 0; i < Holder.GetIndexes().GetCount(); ++i)
      names.push_back(ToUtf8(Holder.GetIndexes().GetIndex(i)->GetName()));
    return names;
  };
  const auto table = [&] { return definitions(*query_->GetResultTable()); };
  for (int32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Prepare("SELECT Name, City FROM Customers WHERE ID > 1 ORDER BY Name DESC");
    TZDBCursor* first = Run();
    EXPECT_EQ(definitions(*first), table());
    TZDBCursor* second = Run();
    EXPECT_EQ(definitions(*second), table());
    EXPECT_EQ(TQueryWorld::Rows(*first), (TRows{"Dan|NULL", "Cid|Oslo", "Bob|Rome"}));
    delete first;
    EXPECT_EQ(TQueryWorld::Rows(*second), (TRows{"Dan|NULL", "Cid|Oslo", "Bob|Rome"}));
    EXPECT_EQ(second->GetActiveIndexObject()->GetName(), u"__OrderBy");
    Release();
  }
}

// A cursor on a result leaves its navigators and filter layer to the result when it goes; the next
// cursor on it, of the query that takes the spare over, starts from them and reads only its own rows,
// forward and backward, through the result's index.
TEST_F(SpareResultTest, TheNextCursorOnATakenOverResultStartsFromThePartsTheLastOneLeft) {
  // The names from the last row to the first.
  const auto backward = [](TZDBCursor& Cursor) {
    TRows rows;
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(true);
    for (Cursor.Last(); !Cursor.GetBoF(); Cursor.Prior()) {
      Cursor.GetCurrentRow(*row, false);
      const TZDBValue& name = *row->GetValues().GetItem(1);
      rows.push_back(name.GetNull() ? "NULL" : ToUtf8(name.GetAsString()));
    }
    return rows;
  };
  const auto kept = [this] {
    auto* result = dynamic_cast<TZDBQueryResultTableManager*>(query_->GetResultTableManager());
    return result != nullptr ? result->GetKeptCursorPartsCount() : size_t{99};
  };
  struct TCase {
    const char* Sql;
    TRows Rows;
  };
  // One shape throughout: each result takes over the one before, larger, smaller or empty.
  const std::vector<TCase> cases = {
      {"SELECT Name FROM Customers WHERE ID > 0 ORDER BY Name", {"Ann", "Bob", "Cid", "Dan"}},
      {"SELECT Name FROM Customers WHERE ID > 2 ORDER BY Name", {"Cid", "Dan"}},
      {"SELECT Name FROM Customers WHERE ID > 9 ORDER BY Name", {}},
      {"SELECT Name FROM Customers WHERE ID < 4 ORDER BY Name", {"Ann", "Bob", "Cid"}},
  };
  std::string table;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    Prepare(c.Sql);
    TZDBCursor* cursor = Run();
    // The parts the last cursor left went into this one.
    EXPECT_EQ(kept(), 0u);
    EXPECT_EQ(TQueryWorld::Rows(*cursor), c.Rows);
    EXPECT_EQ(backward(*cursor), TRows(c.Rows.rbegin(), c.Rows.rend()));
    const std::string name = ToUtf8(query_->GetResultTable()->GetInternalName());
    if (!table.empty()) {
      EXPECT_EQ(name, table);
    }
    table = name;
    delete cursor;
    EXPECT_EQ(kept(), 1u);
    Release();
  }
}

// A query's last cursor, left to it by its caller, goes spare with the result; the next query that takes
// the result over hands that cursor out again, indexed or not, and it shows that query's rows as a new
// cursor on the result would, its caller's row of the last query, freed meanwhile, serving it again.
TEST_F(SpareResultTest, TheLastCursorGoesSpareWithItsResultAndServesTheNextQueryAsANewOneWould) {
  struct TCase {
    const char* First;
    const char* Second;
    bool Indexed;
  };
  const std::vector<TCase> cases = {
      {"SELECT COUNT(*) FROM Orders", "SELECT COUNT(*) FROM Orders WHERE Amount > 4", false},
      {"SELECT ID, Name FROM Customers WHERE ID = 1", "SELECT ID, Name FROM Customers WHERE ID = 3", false},
      {"SELECT ID, Name FROM Customers WHERE ID = 1", "SELECT ID, Name FROM Customers WHERE ID = 9", true},
      {"SELECT Name, City FROM Customers WHERE ID > 0 ORDER BY Name DESC",
       "SELECT Name, City FROM Customers WHERE ID > 1 ORDER BY Name DESC", true},
      {"SELECT Name, City FROM Customers WHERE ID > 0 ORDER BY Name DESC",
       "SELECT Name, City FROM Customers WHERE City = 'Oslo' ORDER BY Name DESC", false},
      {"SELECT MAX(ID) FROM Customers", "SELECT MAX(ID) FROM Customers WHERE City = 'Oslo'", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " / " + c.Second + (c.Indexed ? " indexed" : ""));
    Prepare(c.First);
    const int32_t sources = world_->OpenCursors();
    TZDBCursor* first = RunFor(c.Indexed);
    // The spares of other shapes that keep a cursor.
    const int32_t kept = KeptCursors();
    Shows(*first);
    std::unique_ptr<TZDBCursorRow> early = first->CreateRow(false);
    Release();
    EXPECT_EQ(KeptCursors(), kept + 1);
    EXPECT_EQ(world_->OpenCursors(), sources);
    Prepare(c.Second);
    TZDBCursor* second = RunFor(c.Indexed);
    EXPECT_EQ(second, first);
    EXPECT_EQ(KeptCursors(), kept);
    early.reset();
    const std::string shown = Shows(*second);
    // A cursor made new on the same result, by the same query.
    TZDBCursor* made = RunFor(c.Indexed);
    EXPECT_EQ(shown, Shows(*made));
    EXPECT_EQ(Shows(*second), shown);
    Release();
  }
  EXPECT_EQ(Spares(), 4);
  EXPECT_EQ(world_->Db().TemporaryTableCount(), 4);
}

// A spare's files hold only what the result taking it over puts in them, whether the last result read
// its index (whose keys were then built) or only its rows (the keys left owed, the index file as the
// last empty left it), and whether it found rows or none: each run over one shape, read through the
// result's index or in its row order, shows its own rows only, in the index's order when read by it.
TEST_F(SpareResultTest, ATakenOverResultShowsItsOwnRowsWhateverTheLastOneBuiltOrLeftEmpty) {
  struct TStep {
    int32_t From;  // WHERE ID >= From
    bool Indexed;
    TRows Rows;
  };
  const std::vector<TStep> steps = {
      {1, true, {"1|Ann", "2|Bob", "3|Cid", "4|Dan"}},
      {3, false, {"3|Cid", "4|Dan"}},
      {2, false, {"2|Bob", "3|Cid", "4|Dan"}},
      {4, true, {"4|Dan"}},
      {2, true, {"2|Bob", "3|Cid", "4|Dan"}},
      {9, false, {}},
      {9, true, {}},
      {1, false, {"1|Ann", "2|Bob", "3|Cid", "4|Dan"}},
      {9, false, {}},
      {3, true, {"3|Cid", "4|Dan"}},
  };
  std::string table;
  for (size_t i = 0; i < steps.size(); ++i) {
    const TStep& step = steps[i];
    SCOPED_TRACE(std::to_string(i) + ": ID >= " + std::to_string(step.From) + (step.Indexed ? " indexed" : ""));
    Prepare("SELECT ID, Name FROM Customers WHERE ID >= " + std::to_string(step.From));
    TZDBCursor* cursor = RunFor(step.Indexed);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->GetRowCount(), static_cast<int32_t>(step.Rows.size()));
    const TRows rows = TQueryWorld::Rows(*cursor);
    EXPECT_EQ(step.Indexed ? rows : Sorted(rows), step.Rows);
    const std::string name = ToUtf8(query_->GetResultTable()->GetInternalName());
    if (!table.empty()) {
      EXPECT_EQ(name, table);
    }
    table = name;
    Release();
  }
  EXPECT_EQ(Spares(), 1);
}

// A cursor that its caller changed, or freed, stays out of the spare: the next query's cursor is a new
// one, which shows none of the changes. So does the next query's when it asks for another name or
// indexed state than the kept cursor was made with.
TEST_F(SpareResultTest, ACursorNotAsANewOneWouldBeServesNoOtherQuery) {
  struct TCase {
    const char* What;
    std::function<void(TZDBCursor&)> Change;
    bool Kept;
    bool Indexed = true;
    const char16_t* Name = u"Result";
  };
  const std::vector<TCase> cases = {
      {"renamed column", [](TZDBCursor& C) { C.GetCursorColumns().GetCursorColumn(0)->SetName(u"Other"); }, false},
      {"described column", [](TZDBCursor& C) { C.GetCursorColumns().GetCursorColumn(1)->SetDescription(u"Said"); },
       false},
      {"read-only column", [](TZDBCursor& C) { C.GetCursorColumns().GetCursorColumn(1)->SetReadOnly(true); }, false},
      {"hidden column", [](TZDBCursor& C) { C.GetCursorColumns().GetCursorColumn(0)->SetHidden(true); }, false},
      {"dropped column",
       [](TZDBCursor& C) { C.GetCursorColumns().DeleteAndFree(C.GetCursorColumns().GetCursorColumn(1)); }, false},
      {"another index", [](TZDBCursor& C) { C.SetActiveIndexName(u""); }, false},
      {"sequence range", [](TZDBCursor& C) { C.SetSequenceRange(1, 1); }, false},
      {"filter", [](TZDBCursor& C) { C.ActivateFilter(C.CreateFilter(u"City = 'Oslo'", false, false, 0)); }, false},
      {"rows read at a time", [](TZDBCursor& C) { C.SetRowsToRead(5); }, false},
      {"freed", [](TZDBCursor& C) { delete &C; }, false},
      {"nothing, the next one asks another name", [](TZDBCursor&) {}, true, true, u"Other"},
      {"nothing, the next one asks no index", [](TZDBCursor&) {}, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Prepare("SELECT Name, City FROM Customers WHERE ID > 1 ORDER BY Name DESC");
    TZDBCursor* first = RunFor(true);
    const int32_t kept = KeptCursors();
    Shows(*first);
    c.Change(*first);
    Release();
    EXPECT_EQ(KeptCursors(), kept + (c.Kept ? 1 : 0));
    Prepare("SELECT Name, City FROM Customers WHERE ID > 2 ORDER BY Name DESC");
    const int32_t sources = world_->OpenCursors();
    TZDBCursor* second = RunFor(c.Indexed, c.Name);
    EXPECT_EQ(KeptCursors(), kept);
    // The kept cursor that could not serve gave its open back.
    EXPECT_EQ(query_->GetResultTableManager()->GetUseCount(), 2);
    EXPECT_EQ(world_->OpenCursors(), sources + 1);
    const std::string shown = Shows(*second);
    EXPECT_EQ(shown, Shows(*RunFor(c.Indexed, c.Name)));
    EXPECT_NE(shown.find(" Dan NULL"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" Cid Oslo"), std::string::npos) << shown;
    Release();
  }
}

// A large result is dropped as before; the database keeps a few spares, no more, and nothing but the
// spares is left of the results that went.
TEST_F(SpareResultTest, TheSparesAreFewAndSmall) {
  std::vector<std::vector<std::string>> rows;
  for (int32_t i = 0; i < 3000; ++i) rows.push_back({std::to_string(100 + i), "1", std::to_string(i)});
  world_->InsertMany(u"Orders", rows);
  const TRun large = RunNew("SELECT o.ID, c.Name, c.City FROM Orders o, Customers c WHERE o.CustomerID = c.ID");
  EXPECT_EQ(large.Rows.size(), 3003u);
  Release();
  EXPECT_EQ(world_->Db().TemporaryTableCount(), 0);
  for (int32_t i = 0; i < 8; ++i) {
    RunNew("SELECT Name AS N" + std::to_string(i) + " FROM Customers");
    Release();
  }
  EXPECT_EQ(Spares(), 4);
  EXPECT_EQ(world_->Db().TemporaryTableCount(), 4);
  // The compiled query's FROM table gives its open back with the tree; the spares hold none.
  world_->Compile("SELECT ID FROM Customers");
  EXPECT_EQ(world_->Db().UseCount, 0);
}

// Every field of a plan, in order.
std::string Describe(const TZDBResultTablePlan& Plan) {
  std::string text;
  for (const TZDBResultTablePlan::TColumn& column : Plan.Columns)
    text += "[" + ToUtf8(column.Name) + "|" + ToUtf8(column.Description) + "|" + ToUtf8(column.Origin) + "|" +
            std::to_string(column.DataType) + "," + std::to_string(column.SubType) + "," +
            std::to_string(column.Length) + "," + std::to_string(column.Scale) + "," +
            std::to_string(column.Collation) + (column.Hidden ? ",hidden" : "") + "]";
  for (const TZDBResultTablePlan::TIndex& index : Plan.Indexes) {
    text += " " + ToUtf8(index.Name) + (index.OnlyWhenNotEmpty ? " only-when-not-empty" : "") +
            (index.FirstColumnWhenEmpty ? " first-column-when-empty" : "") + ":";
    for (const TZDBResultTablePlan::TKey& key : index.Keys)
      text += " " + std::to_string(key.Position) + (key.Descending ? " desc" : "") + "/" + std::to_string(key.Collation);
  }
  return text;
}

// A plan written over that of another query (as each execution of a plain query writes over the last
// one's) is the one a new plan gives, whichever shapes come in turn: more columns or fewer,
// descriptions and origins or none, other indexes and keys.
TEST_F(SpareResultTest, APlanWrittenOverAnotherIsThatOfANewPlan) {
  const std::vector<std::string> queries = {
      "SELECT MAX(ID) FROM Customers",
      "SELECT ID, Name, City FROM Customers",
      "SELECT Name AS N, ID + 1 AS Next FROM Customers ORDER BY Name DESC, ID",
      "SELECT DISTINCT City FROM Customers",
      "SELECT CustomerID, COUNT(*) FROM Orders GROUP BY CustomerID ORDER BY CustomerID DESC",
      "SELECT City FROM Customers UNION SELECT Name FROM Customers",
      "SELECT 1 AS One",
  };
  // A described column: its result column takes the description, other items none.
  world_->Table(u"Customers").GetColumns().FindColumn(u"Name", false)->SetDescription(u"Who ordered");
  TZDBCatalog& catalog = world_->Catalog();
  TZDBResultTablePlan reused;
  for (const bool firstOrigins : {false, true}) {
    for (const std::string& first : queries) {
      for (const std::string& second : queries) {
        SCOPED_TRACE(first + " / " + second + (firstOrigins ? " (origins first)" : " (origins second)"));
        PlanResultTableInto(catalog, &Prepare(first).GetTokens(), firstOrigins, nullptr, reused);
        TZDBExprToken& tokens = Prepare(second).GetTokens();
        const TZDBResultTablePlan fresh = catalog.PlanResultTable(&tokens, !firstOrigins);
        PlanResultTableInto(catalog, &tokens, !firstOrigins, nullptr, reused);
        EXPECT_EQ(Describe(reused), Describe(fresh));
        EXPECT_TRUE(SameResultPlan(reused, fresh));
      }
    }
  }
}

// A result is taken over only by a plan equal to its own in every field, made in a catalog of the same
// character set and version, encrypted alike: a change of any one field, of a name's case or of a
// key's place makes a table of its own.
TEST_F(SpareResultTest, AResultIsMadeFromOnlyThePlanEqualToItsOwnInEveryField) {
  TZDBCatalog& catalog = world_->Catalog();
  world_->Table(u"Customers").GetColumns().FindColumn(u"Name", false)->SetDescription(u"Who ordered");
  const TZDBResultTablePlan base =
      catalog.PlanResultTable(&Prepare("SELECT ID, Name FROM Customers ORDER BY Name DESC, ID").GetTokens(), true);
  ASSERT_EQ(base.Columns.size(), 2u);
  ASSERT_EQ(base.Indexes.size(), 1u);
  ASSERT_EQ(base.Indexes[0].Keys.size(), 2u);
  ASSERT_FALSE(base.Columns[1].Description.empty());
  ASSERT_FALSE(base.Columns[1].Origin.empty());
  using TChange = std::function<void(TZDBResultTablePlan&)>;
  const std::vector<std::pair<std::string, TChange>> changes = {
      {"nothing", [](TZDBResultTablePlan&) {}},
      {"a column's name", [](TZDBResultTablePlan& P) { P.Columns[1].Name = u"Nam"; }},
      {"a column's name's case", [](TZDBResultTablePlan& P) { P.Columns[1].Name = u"NAME"; }},
      {"a description", [](TZDBResultTablePlan& P) { P.Columns[1].Description.clear(); }},
      {"an origin", [](TZDBResultTablePlan& P) { P.Columns[1].Origin += u"x"; }},
      {"a type", [](TZDBResultTablePlan& P) { P.Columns[0].DataType += 1; }},
      {"a sub-type", [](TZDBResultTablePlan& P) { P.Columns[0].SubType += 1; }},
      {"a length", [](TZDBResultTablePlan& P) { P.Columns[1].Length += 1; }},
      {"a scale", [](TZDBResultTablePlan& P) { P.Columns[0].Scale += 1; }},
      {"a collation", [](TZDBResultTablePlan& P) { P.Columns[1].Collation += 1; }},
      {"a hidden column", [](TZDBResultTablePlan& P) { P.Columns[1].Hidden = !P.Columns[1].Hidden; }},
      {"one more column", [](TZDBResultTablePlan& P) { P.Columns.push_back(P.Columns[1]); }},
      {"the columns swapped", [](TZDBResultTablePlan& P) { std::swap(P.Columns[0], P.Columns[1]); }},
      {"an index's name", [](TZDBResultTablePlan& P) { P.Indexes[0].Name = u"__Distinct"; }},
      {"an index's name's case", [](TZDBResultTablePlan& P) { P.Indexes[0].Name = u"__ORDERBY"; }},
      {"left out when empty", [](TZDBResultTablePlan& P) { P.Indexes[0].OnlyWhenNotEmpty = true; }},
      {"keyed on the first column", [](TZDBResultTablePlan& P) { P.Indexes[0].FirstColumnWhenEmpty = true; }},
      {"a key's position", [](TZDBResultTablePlan& P) { P.Indexes[0].Keys[1].Position += 1; }},
      {"a key's direction", [](TZDBResultTablePlan& P) { P.Indexes[0].Keys[0].Descending = false; }},
      {"a key's collation", [](TZDBResultTablePlan& P) { P.Indexes[0].Keys[1].Collation += 1; }},
      {"one key less", [](TZDBResultTablePlan& P) { P.Indexes[0].Keys.pop_back(); }},
      {"the keys swapped", [](TZDBResultTablePlan& P) { std::swap(P.Indexes[0].Keys[0], P.Indexes[0].Keys[1]); }},
      {"one more index", [](TZDBResultTablePlan& P) { P.Indexes.push_back(P.Indexes[0]); }},
      {"no index", [](TZDBResultTablePlan& P) { P.Indexes.clear(); }},
  };
  // The definition is kept by a real result table, as a query leaves it.
  RunNew("SELECT ID, Name FROM Customers ORDER BY Name DESC, ID");
  auto* result = dynamic_cast<TZDBQueryResultTableManager*>(query_->GetResultTableManager());
  ASSERT_NE(result, nullptr);
  {
    // Kept as its own copy: the plan it was made from may go, and its index names with it.
    auto made = std::make_unique<TZDBResultTablePlan>(base);
    std::vector<String> names;
    for (TZDBResultTablePlan::TIndex& index : made->Indexes) index.Name = names.emplace_back(index.Name);
    result->SetDefinition(catalog, *made, false);
    for (String& name : names) name.assign(name.size(), u'?');
    made.reset();
  }
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    TZDBResultTablePlan other = base;
    change(other);
    const bool same = what == "nothing";
    EXPECT_EQ(SameResultPlan(base, other), same);
    EXPECT_EQ(SameResultPlan(other, base), same);
    EXPECT_EQ(result->MadeFrom(catalog, other, false), same);
    EXPECT_FALSE(result->MadeFrom(catalog, other, true));
  }
  // The catalog's version sizes the table: a catalog of another version makes another definition.
  const Currency version = catalog.GetVersion();
  catalog.SetVersion(Currency::FromRaw(version.Raw + 1));
  EXPECT_FALSE(result->MadeFrom(catalog, base, false));
  catalog.SetVersion(version);
  EXPECT_TRUE(result->MadeFrom(catalog, base, false));
  Release();
}

}  // namespace
}  // namespace zdb::querytest
