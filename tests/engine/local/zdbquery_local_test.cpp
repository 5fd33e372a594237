// Queries from SQL text through the real local session and database manager: tables made by
// CREATE TABLE's Begin and End, rows written through the database's cursors, the query run by the
// query manager with the session's own evaluator, its insensitive result in one of the database's
// temporary tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb {
namespace {

using Rows = std::vector<std::string>;

class LocalQueryTest : public localtest::LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession();
    db_ = OpenSalesDatabase(*session_);
    CreateTable(u"Customers", {{u"ID", true}, {u"Name", false}}, u"ID");
    CreateTable(u"Orders", {{u"ID", true}, {u"CustomerID", true}}, u"CustomerID");
    Insert(u"Customers", {{"1", "Ann"}, {"2", "Bob"}, {"3", "Cid"}});
    Insert(u"Orders", {{"10", "1"}, {"11", "1"}, {"12", "3"}, {"13", "9"}});
    context_.SetDatabaseManager(db_.get());
  }
  void TearDown() override {
    query_.reset();
    text_.reset();
    db_.reset();
    LocalSessionTest::TearDown();
  }

  // A table of Integer and VarChar(20) columns (true: Integer), with a plain index on IndexColumn.
  void CreateTable(StringView Name, const std::vector<std::pair<String, bool>>& Columns, StringView IndexColumn) {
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
      index->SetName(u"By" + String(IndexColumn));
      index->SetIndexType(itPlain);
      TZDBIndex* added = table->GetIndexes().AddOwned(std::move(index));
      added->AddColumn(table->GetColumns().FindColumn(IndexColumn, true));
      table->DynamicCreate();
      db_->EndCreateTable(table);
    } catch (...) {
      db_->CancelCreateTable(table);
      throw;
    }
  }
  void Insert(StringView Table, const std::vector<std::vector<std::string>>& Values) { Insert(*db_, Table, Values); }
  static void Insert(TZDBLocalDatabaseManager& Db, StringView Table,
                     const std::vector<std::vector<std::string>>& Values) {
    std::unique_ptr<TZDBCursor> cursor(Db.OpenTable(u"", String(Table), false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (const auto& values : Values) {
      cursor->InitializeRow(*row);
      for (size_t i = 0; i < values.size(); ++i)
        row->GetValues().GetItem(static_cast<int32_t>(i) + 1)->SetAsString(FromUtf8(values[i]));
      ASSERT_TRUE(cursor->Insert(*row));
    }
  }
  TZDBCursor* Execute(const std::string& Sql) {
    query_.reset();
    text_ = std::make_unique<TZDBCatalogQuery>(nullptr);
    text_->SetCatalog(&db_->GetCatalogObject());
    text_->SetExpression(FromUtf8(Sql));
    text_->Compile();
    TZDBEvaluatorContextScope scope(session_->GetLocalEvaluator(), context_);
    query_ = std::make_unique<TZDBQueryManager>(session_->GetLocalEvaluator(), *text_->GetTokens());
    query_->InitializeStatement();
    TZDBCursor* cursor = nullptr;
    bool changes = false;
    EXPECT_TRUE(query_->Execute(true, u"Result", false, true, cursor, changes, false));
    return cursor;
  }
  static Rows Read(TZDBCursor& Cursor) {
    Rows rows;
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.ReadRow(*row);
      std::string text;
      // The system column and the hidden ORDER BY items are not part of the result.
      for (int32_t i = 1; i < row->GetValues().GetCount(); ++i) {
        if (Cursor.GetColumns().GetColumn(i)->GetHidden()) continue;
        const TZDBValue& value = *row->GetValues().GetItem(i);
        text += (text.empty() ? "" : "|") + (value.GetNull() ? std::string("NULL") : ToUtf8(value.GetAsString()));
      }
      rows.push_back(text);
    }
    return rows;
  }
  int32_t TemporaryTables() const {
    return db_->GetCatalogObject().GetDefaultSchema()->GetTemporaryTables().GetCount();
  }
  // Those that a query holds: every temporary table but the spare results.
  int32_t TemporaryTablesInUse() const { return TemporaryTables() - SpareResultCount(*db_); }
  size_t TemporaryFiles() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_ + "/tmp"),
                                             std::filesystem::directory_iterator()));
  }

  TZDBLocalSessionManager* session_ = nullptr;
  localtest::TOpenedDatabase db_;
  TZDBEvaluatorContext context_;
  std::unique_ptr<TZDBCatalogQuery> text_;
  std::unique_ptr<TZDBQueryManager> query_;
};

TEST_F(LocalQueryTest, SelectsAndJoinsReadTheTablesOfTheDatabase) {
  const struct {
    const char* Sql;
    Rows Expected;
  } cases[] = {
      {"SELECT ID, Name FROM Customers WHERE ID >= 2 ORDER BY ID", {"2|Bob", "3|Cid"}},
      {"SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID ORDER BY o.ID",
       {"Ann|10", "Ann|11", "Cid|12"}},
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID ORDER BY c.ID, o.ID",
       {"Ann|10", "Ann|11", "Bob|NULL", "Cid|12"}},
      {"SELECT o.ID, c.Name FROM Customers c RIGHT OUTER JOIN Orders o ON c.ID = o.CustomerID ORDER BY o.ID",
       {"10|Ann", "11|Ann", "12|Cid", "13|NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Read(*Execute(c.Sql)), c.Expected);
  }
}

// Select items that are plain columns are written to the result from the source row's values: every
// type, NULLs, negative and extreme numbers, blank-padded and empty texts reach the result as the
// table holds them, in an ORDER BY on each kind of column and beside items that are expressions.
TEST_F(LocalQueryTest, SelectedColumnsOfEveryTypeReachTheResultAsStored) {
  struct TColumn {
    const char16_t* Name;
    int32_t DataType;
    int32_t SubType;
    int32_t Length;
    int32_t Scale;
  };
  const std::vector<TColumn> columns = {
      {u"K", DataTypeInteger, 0, 0, 0},          {u"S", DataTypeSmallInt, 0, 0, 0},
      {u"B", DataTypeBigInt, 0, 0, 0},           {u"F", DataTypeFloat, 0, 0, 0},
      {u"D", DataTypeDecimal, 0, 12, 2},         {u"Dt", DataTypeDate, 0, 0, 0},
      {u"Tm", DataTypeTime, 0, 0, 0},            {u"Ts", DataTypeTimestamp, 0, 0, 0},
      {u"Bo", DataTypeBoolean, 0, 0, 0},         {u"C", DataTypeCharacter, SubTypeFixed, 4, 0},
      {u"V", DataTypeCharacter, SubTypeVarying, 8, 0}, {u"Vb", DataTypeByte, SubTypeVarying, 6, 0},
  };
  TZDBBaseTable* table = db_->BeginCreateTable(u"Typed");
  try {
    table->CreateSystemColumns();
    for (const TColumn& c : columns) table->GetColumns().AddColumn(c.Name, c.DataType, c.SubType, c.Length, c.Scale);
    table->DynamicCreate();
    db_->EndCreateTable(table);
  } catch (...) {
    db_->CancelCreateTable(table);
    throw;
  }
  {
    std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Typed", false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    const uint8_t bytes[] = {0, 1, 0xfe, 0xff};
    for (int32_t k = 1; k <= 5; ++k) {
      cursor->InitializeRow(*row);
      TZDBRowValues& v = row->GetValues();
      v.GetItem(1)->SetAsInteger(k);
      // Row 3 is NULL apart from its key.
      if (k != 3) {
        const int32_t sign = k % 2 == 0 ? -1 : 1;
        v.GetItem(2)->SetAsSmallInt(static_cast<int16_t>(sign * 32000 + k));
        v.GetItem(3)->SetAsLargeInt(sign * (int64_t{1} << 60) + k);
        v.GetItem(4)->SetAsDouble(k == 4 ? -0.0 : sign * 1.5e300 / k);
        v.GetItem(5)->SetAsCurrency(Currency::FromRaw(sign * 1234500 * k));
        v.GetItem(6)->SetAsDate(738000 + sign * k);
        v.GetItem(7)->SetAsTime(k * 3600000 + 999);
        v.GetItem(8)->SetAsTimeStamp(int64_t{738000 + k} * 86400000 + k * 1000);
        v.GetItem(9)->SetAsBoolean(k % 2 == 0);
        v.GetItem(10)->SetAsString(k == 5 ? u"" : std::u16string(static_cast<size_t>(k), u'a' + k));
        v.GetItem(11)->SetAsString(k == 5 ? u"  " : u"v\u00e9" + std::u16string(static_cast<size_t>(k), u'x'));
        v.GetItem(12)->SetAsBytes(std::span<const uint8_t>(bytes, static_cast<size_t>(k % 5)));
      }
      ASSERT_TRUE(cursor->Insert(*row));
    }
  }
  // The table's rows as texts, by key.
  std::map<std::string, std::vector<std::string>> stored;
  {
    std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Typed", false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->ReadRow(*row);
      std::vector<std::string> texts;
      for (size_t i = 0; i < columns.size(); ++i) {
        const TZDBValue& value = *row->GetValues().GetItem(static_cast<int32_t>(i) + 1);
        texts.push_back(value.GetNull() ? "NULL" : ToUtf8(value.GetAsString()));
      }
      stored[texts[0]] = texts;
    }
  }
  ASSERT_EQ(stored.size(), 5u);
  std::string list;
  for (const TColumn& c : columns) list += (list.empty() ? "" : ", ") + ToUtf8(c.Name);
  const auto expected = [&](const std::vector<std::string>& Keys, bool WithSum) {
    Rows rows;
    for (const std::string& key : Keys) {
      std::string text;
      for (const std::string& value : stored.at(key)) text += (text.empty() ? "" : "|") + value;
      if (WithSum) text += "|" + std::to_string(std::stoi(key) + 1);
      rows.push_back(text);
    }
    return rows;
  };
  const struct {
    std::string Sql;
    Rows Expected;
  } cases[] = {
      {"SELECT " + list + " FROM Typed ORDER BY K", expected({"1", "2", "3", "4", "5"}, false)},
      {"SELECT " + list + " FROM Typed ORDER BY K DESC", expected({"5", "4", "3", "2", "1"}, false)},
      // NULLs first; 2 and 4 negative.
      {"SELECT " + list + " FROM Typed ORDER BY B", expected({"3", "2", "4", "1", "5"}, false)},
      {"SELECT " + list + " FROM Typed ORDER BY F DESC", expected({"1", "5", "4", "2", "3"}, false)},
      {"SELECT " + list + " FROM Typed ORDER BY Dt, K", expected({"3", "4", "2", "1", "5"}, false)},
      {"SELECT " + list + " FROM Typed ORDER BY V, K", expected({"3", "5", "1", "2", "4"}, false)},
      {"SELECT " + list + ", K + 1 FROM Typed WHERE K > 1 ORDER BY Bo, K", expected({"3", "5", "2", "4"}, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Read(*Execute(c.Sql)), c.Expected);
  }
}

// The insensitive result lives in a temporary table of the database, whose files a small result keeps
// in memory (none in the engine's folder for them); the query gives it back (dropped, or a spare for
// the next result of its definition), with every open of the database it took.
TEST_F(LocalQueryTest, TheResultIsATemporaryTableOfTheDatabaseGivenBackWithTheQuery) {
  const int32_t opens = db_->GetUseCount();
  const size_t files = TemporaryFiles();
  TZDBCursor* cursor = Execute("SELECT Name FROM Customers WHERE ID < 3 ORDER BY Name");
  EXPECT_EQ(Read(*cursor), (Rows{"Ann", "Bob"}));
  EXPECT_EQ(TemporaryTables(), 1);
  EXPECT_EQ(TemporaryFiles(), files);
  EXPECT_GT(db_->GetUseCount(), opens);
  query_.reset();
  text_.reset();
  EXPECT_EQ(TemporaryTablesInUse(), 0);
  EXPECT_EQ(TemporaryFiles(), files);
  EXPECT_EQ(db_->GetUseCount(), opens);
}


// A result is written out once its generation has gone past one batch of rows (65,536 visited): the
// rows the cache kept reach its files, which leave memory for the engine's folder for temporary tables
// once they pass 8 MB, and go with the query.
TEST_F(LocalQueryTest, ALargeResultSpillsToFilesThatGoWithTheQuery) {
  TZDBBaseTable* table = db_->BeginCreateTable(u"Notes");
  try {
    table->CreateSystemColumns();
    table->GetColumns().AddColumn(u"ID", DataTypeInteger);
    table->GetColumns().AddColumn(u"Note", DataTypeCharacter, SubTypeVarying, 256, 0);
    table->DynamicCreate();
    db_->EndCreateTable(table);
  } catch (...) {
    db_->CancelCreateTable(table);
    throw;
  }
  // 257 x 257 pairs: one past the batch, about 26 MB of result rows.
  constexpr int32_t kRows = 257;
  const auto note = [](int32_t Id) { return std::string(200, static_cast<char>('a' + Id % 26)) + std::to_string(Id); };
  std::vector<std::vector<std::string>> values;
  for (int32_t id = 1; id <= kRows; ++id) values.push_back({std::to_string(id), note(id)});
  Insert(u"Notes", values);
  const size_t files = TemporaryFiles();
  TZDBCursor* cursor = Execute("SELECT a.ID, b.ID, a.Note FROM Notes a, Notes b");
  EXPECT_GT(TemporaryFiles(), files);
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  std::vector<int32_t> pairs(kRows * kRows, 0);
  int32_t count = 0;
  for (cursor->First(); !cursor->GetEoF(); cursor->Next(), ++count) {
    cursor->ReadRow(*row);
    const int32_t a = row->GetValues().GetItem(1)->GetAsInteger();
    const int32_t b = row->GetValues().GetItem(2)->GetAsInteger();
    ASSERT_TRUE(a >= 1 && a <= kRows && b >= 1 && b <= kRows) << count;
    ++pairs[static_cast<size_t>((a - 1) * kRows + b - 1)];
    ASSERT_EQ(ToUtf8(row->GetValues().GetItem(3)->GetAsString()), note(a)) << count;
  }
  EXPECT_EQ(count, kRows * kRows);
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), 1), kRows * kRows);
  query_.reset();
  text_.reset();
  EXPECT_EQ(TemporaryTables(), 0);
  EXPECT_EQ(TemporaryFiles(), files);
}

// Sub-queries and set operations through the real database: every operand and every sub-query with an
// insensitive result has a temporary table of its own while the statement lives, and all of them go
// with it.
TEST_F(LocalQueryTest, SubQueriesAndSetOperationsGiveBackTheirTemporaryTables) {
  const int32_t opens = db_->GetUseCount();
  const size_t files = TemporaryFiles();
  TZDBCursor* cursor = Execute(
      "SELECT Name FROM Customers WHERE ID IN (SELECT o.CustomerID FROM Orders o INNER JOIN Customers c "
      "ON c.ID = o.CustomerID) UNION SELECT Name FROM Customers c WHERE NOT EXISTS "
      "(SELECT ID FROM Orders o WHERE o.CustomerID = c.ID) EXCEPT SELECT Name FROM Customers WHERE ID = 3");
  Rows rows = Read(*cursor);
  std::sort(rows.begin(), rows.end());
  // Ann and Cid have orders; Bob has none; Cid is taken out of the right operand only.
  EXPECT_EQ(rows, (Rows{"Ann", "Bob", "Cid"}));
  EXPECT_GE(TemporaryTables(), 3);
  query_.reset();
  text_.reset();
  EXPECT_EQ(TemporaryTablesInUse(), 0);
  EXPECT_EQ(TemporaryFiles(), files);
  EXPECT_EQ(db_->GetUseCount(), opens);
}

// A spare result of the real database: the next query of its shape takes it over and sees what another
// session wrote in between, and what a transaction wrote and then rolled back; the database's close
// drops the spares with its other temporary tables.
// A query, and the rows it gives: at first, once another session added "Dan", inside a transaction
// that added "Eve", and after its rollback. A result of one row (aggregates) takes its row outside a
// batch update, as a plain insert into the table the query holds alone.
struct TSpareCase {
  const char* Sql;
  Rows First, OtherSession, InTransaction, RolledBack;
};

class LocalQuerySpareTest : public LocalQueryTest, public ::testing::WithParamInterface<TSpareCase> {};

TEST_P(LocalQuerySpareTest, ASpareResultServesTheNextQueryWithTheChangesOfOtherSessionsAndTransactions) {
  const TSpareCase& c = GetParam();
  String table;
  const auto run = [&] {
    Rows rows = Read(*Execute(c.Sql));
    std::sort(rows.begin(), rows.end());
    table = query_->GetResultTable()->GetInternalName();
    query_.reset();
    return rows;
  };
  EXPECT_EQ(run(), c.First);
  EXPECT_EQ(SpareResultCount(*db_), 1);
  const String spare = table;
  TZDBLocalSessionManager& other = LoggedInSession(u"S2");
  localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
  Insert(*otherDb, u"Customers", {{"4", "Dan"}});
  EXPECT_EQ(run(), c.OtherSession);
  EXPECT_EQ(table, spare);
  TZDBStringsList all;
  db_->StartTransaction(all, TZDBLockManager::NoTimeout);
  Insert(u"Customers", {{"5", "Eve"}});
  EXPECT_EQ(run(), c.InTransaction);
  db_->Rollback();
  EXPECT_EQ(run(), c.RolledBack);
  EXPECT_EQ(run(), c.RolledBack);
  EXPECT_EQ(table, spare);
  EXPECT_EQ(Read(*otherDb->OpenTable(u"", u"Customers", false, false)).size(), 4u);
  text_.reset();
  EXPECT_EQ(TemporaryTablesInUse(), 0);
  EXPECT_EQ(SpareResultCount(*db_), 1);
  // The spare keeps the cursor its last query handed out: the close drops it with the spare.
  int32_t kept = 0;
  ForEachSpareResult(*db_, [&](TZDBQueryResultTableManager& Spare) {
    kept += Spare.HasKeptCursor() ? 1 : 0;
    return false;
  });
  EXPECT_EQ(kept, 1);
  db_->Close(true);
  EXPECT_EQ(TemporaryTables(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LocalQuerySpareTest,
    ::testing::Values(
        TSpareCase{"SELECT Name FROM Customers WHERE ID >= 2", {"Bob", "Cid"}, {"Bob", "Cid", "Dan"},
                   {"Bob", "Cid", "Dan", "Eve"}, {"Bob", "Cid", "Dan"}},
        // The driver's row count, the end of the index on ID, and a walk of every row.
        TSpareCase{"SELECT COUNT(*) FROM Customers", {"3"}, {"4"}, {"5"}, {"4"}},
        TSpareCase{"SELECT MAX(ID) FROM Customers", {"3"}, {"4"}, {"5"}, {"4"}},
        TSpareCase{"SELECT MAX(Name), COUNT(*) FROM Customers WHERE ID >= 2", {"Cid|2"}, {"Dan|3"}, {"Eve|4"},
                   {"Dan|3"}},
        // HAVING takes the row out again.
        TSpareCase{"SELECT SUM(ID) FROM Customers HAVING SUM(ID) < 10", {"6"}, {}, {}, {}}));

}  // namespace
}  // namespace zdb
