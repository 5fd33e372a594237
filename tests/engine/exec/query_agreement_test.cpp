// The same rows in our tables and in SQLite's, the same queries on both: the results must agree as
// sorted sets of rows. The queries are the corpus file cases/agreement.sql (one per line, "#" lines
// and blank lines ignored), so that every query path adds its own. A query after "ordered: " must
// also give its rows in the same sequence (an ORDER BY without ties).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/exec/zdbquery_manager.h"
#include "tests/engine/exec/query_world.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace zdb::querytest {
namespace {

#ifdef ZDB_HAVE_SQLITE

struct TQueryLine {
  int Line = 0;
  std::string Sql;
  bool Ordered = false;
};

std::vector<TQueryLine> ReadCorpus() {
  std::vector<TQueryLine> queries;
  std::ifstream in(std::string(ZDB_EXEC_CASES_DIR) + "/agreement.sql");
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    static const std::string ordered = "ordered: ";
    if (text.compare(0, ordered.size(), ordered) == 0) {
      queries.push_back({line, text.substr(ordered.size()), true});
    } else {
      queries.push_back({line, text});
    }
  }
  return queries;
}

// The rows of both databases: values as text, "NULL" for NULL. City, CustomerID and Amount hold
// NULLs; CustomerID runs past the last customer; Names repeat.
struct TData {
  std::vector<std::vector<std::string>> Customers;
  std::vector<std::vector<std::string>> Orders;
};

TData MakeData() {
  TData data;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  const char* cities[] = {"oslo", "rome", "lima", "NULL", "oslo"};
  for (int id = 1; id <= 40; ++id)
    data.Customers.push_back({std::to_string(id), "n" + std::to_string(id * 7 % 23), cities[next() % 5]});
  for (int id = 1; id <= 150; ++id) {
    const uint32_t r = next();
    data.Orders.push_back({std::to_string(id), r % 11 == 0 ? "NULL" : std::to_string(r % 45 + 1),
                           r % 13 == 0 ? "NULL" : std::to_string(next() % 90)});
  }
  return data;
}

class SqliteDatabase {
 public:
  SqliteDatabase() { sqlite3_open(":memory:", &FDb); }
  ~SqliteDatabase() { sqlite3_close(FDb); }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  void Exec(const std::string& Sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << Sql << ": " << (error != nullptr ? error : "");
      sqlite3_free(error);
    }
  }
  void Load(const std::string& Table, const std::vector<std::vector<std::string>>& Rows, const std::vector<bool>& Text) {
    Exec("BEGIN");
    for (const auto& row : Rows) {
      std::string sql = "INSERT INTO " + Table + " VALUES (";
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += row[i] == "NULL" ? "NULL" : Text[i] ? "'" + row[i] + "'" : row[i];
      }
      Exec(sql + ")");
    }
    Exec("COMMIT");
  }
  // The rows of a query; false with the error when SQLite refuses it.
  bool Select(const std::string& Sql, TRows& Rows, std::string& Error) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      Error = sqlite3_errmsg(FDb);
      return false;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string text;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i > 0) text += "|";
        const unsigned char* value = sqlite3_column_text(statement, i);
        text += value != nullptr ? reinterpret_cast<const char*>(value) : "NULL";
      }
      Rows.push_back(text);
    }
    sqlite3_finalize(statement);
    return true;
  }

 private:
  sqlite3* FDb = nullptr;
};

class QueryAgreementTest : public StorageTest {};

TEST_F(QueryAgreementTest, ResultsAgreeWithSqlite) {
  const std::vector<TQueryLine> corpus = ReadCorpus();
  ASSERT_GT(corpus.size(), 20u) << "the corpus file was not found or is nearly empty";
  const TData data = MakeData();
  TQueryWorld world(*engine_);
  world.InsertMany(u"Customers", data.Customers);
  world.InsertMany(u"Orders", data.Orders);
  SqliteDatabase peer;
  peer.Exec("CREATE TABLE Customers (ID INTEGER, Name VARCHAR(20), City VARCHAR(20))");
  peer.Exec("CREATE TABLE Orders (ID INTEGER, CustomerID INTEGER, Amount INTEGER)");
  peer.Load("Customers", data.Customers, {false, true, true});
  peer.Load("Orders", data.Orders, {false, false, false});

  for (const TQueryLine& query : corpus) {
    SCOPED_TRACE("agreement.sql line " + std::to_string(query.Line) + ": " + query.Sql);
    TRows expected;
    std::string error;
    ASSERT_TRUE(peer.Select(query.Sql, expected, error)) << "SQLite refuses the query: " << error;
    TRows rows;
    try {
      TZDBExprToken& tokens = world.Compile(query.Sql);
      TZDBEvaluatorContextScope scope(world.Evaluator(), world.Context());
      TZDBQueryManager manager(world.Evaluator(), tokens);
      manager.InitializeStatement();
      TZDBCursor* cursor = nullptr;
      bool changes = false;
      manager.Execute(true, u"Result", false, true, cursor, changes, false);
      rows = TQueryWorld::Rows(*cursor);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the query failed: " << e.what();
      continue;
    }
    if (query.Ordered) {
      EXPECT_EQ(rows, expected) << "the rows in their order";
    }
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }
}

#else

TEST(QueryAgreementTest, ResultsAgreeWithSqlite) { GTEST_SKIP() << "SQLite is not available"; }

#endif

}  // namespace
}  // namespace zdb::querytest
