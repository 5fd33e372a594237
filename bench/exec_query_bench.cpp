// Queries from SQL text over two real tables (Customers: ZDB_QUERY_BENCH_ROWS rows, 10,000 by
// default, 100,000 or 1,000,000 for the larger runs, ID with a unique index; Orders: three per
// customer, CustomerID with a plain index; each filled in one batch update straight through its
// table manager; a million customers are an opt-in run: ZDB_QUERY_BENCH_ROWS=1000000), each
// beside SQLite doing the same work on its own file in the same run. One iteration executes the
// prepared query for a cursor (a new query manager each time, so that nothing is reused: the
// insensitive result is a new temporary table) and reads every row of the cursor (SQLite: a
// prepared SELECT stepped to the end):
//  - SELECT ID, Name FROM Customers WHERE ID < 1% of the rows (the table filter through the index);
//  - the customer of one ID (an indexed equality) and those of one City (2%, no index: a full scan);
//  - every customer ORDER BY Name (not indexed), at the row count and at 100,000, the result read by
//    row; and at the row count read through the result's ORDER BY index, as a prepared SELECT's cursor
//    reads it;
//  - the same customers INNER JOIN their orders (the join filter through the index on CustomerID,
//    activated again for every customer);
//  - the same customers LEFT OUTER JOIN orders of another customer range, which match none;
//  - COUNT(*) of a table and of a filtered table (one row from the driver's row count);
//  - MAX of the indexed ID, MIN of the indexed CustomerID (one positioning on the index);
//  - GROUP BY Name with COUNT(*) (1,000 groups);
//  - SELECT DISTINCT Name (1,000 rows) and SELECT DISTINCT Amount over the orders (100 rows);
//  - every customer UNION as many orders (half of them equal to customers);
//  - the customers that have an order of one amount, through IN (sub-query);
//  - orders INNER JOIN customers on the customer's indexed ID, 1% of the customers kept by an
//    indexed condition, at 10,000 and 100,000 customers: once in the order the optimizer picks (the
//    filtered customers drive) and once with NOJOINOPTIMIZE (every order drives); SQLite plans the
//    first itself and is held to the declared order by CROSS JOIN for the second, where it must read
//    every order too (see BM_PeerSqliteJoinDeclaredOrder).
// The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_report.h"
#include "bench/exec_bench_world.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdbrows_file.h"
#include "engine/storage/zdbtable_manager.h"
// The query tests' world, compiled into this program.
#include "tests/engine/exec/query_world.cpp"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;
using zdb::querytest::TQueryWorld;

int32_t Rows() {
  static const int32_t rows = zdbbench::EnvCount("ZDB_QUERY_BENCH_ROWS", 10000);
  return rows;
}

int32_t Bound() { return Rows() / 100; }
constexpr int32_t CacheBytes = 2 << 20;

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/query_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

std::string NameAt(int32_t I) { return "name" + std::to_string(I % 1000); }

struct TBench : zdbbench::TQueryBenchWorld {
  explicit TBench(int32_t Count) : TQueryBenchWorld(Folder() + "/" + std::to_string(Count)) {
    // SQLite's default page cache is 2 MB: each of our tables gets as much for its rows and for its
    // indexes.
    for (const char16_t* table : {u"Customers", u"Orders"}) {
      world->Table(table).SetMaxRowBufferSize(CacheBytes);
      world->Table(table).SetMaxIndexBufferSize(CacheBytes);
    }
    // Rows go straight to each table manager in one batch update (flushed now and then, as a query
    // filling its result does): a million customers and their orders fill in seconds, where a cursor
    // insert of each row took minutes.
    for (const char16_t* table : {u"Customers", u"Orders"}) {
      auto* manager = dynamic_cast<TZDBTableManager*>(world->Db().OpenTableManager(u"", table, false));
      if (manager == nullptr) throw std::runtime_error("the benchmark's tables need a table manager");
      const bool isCustomers = table[0] == u'C';
      std::unique_ptr<TZDBRowsetRow> row = manager->CreateNewRow();
      TZDBRowsetRowValues values(*manager->GetRowsetManager(), CharacterSetUnicode);
      values.SetRow(row.get());
      manager->BeginBatchUpdate();
      int32_t inserted = 0;
      auto insert = [&] {
        int32_t number = 0, version = 0, counter = 0;
        manager->InsertRow(values, number, version, counter, false);
        if (++inserted % 65536 == 0) manager->FlushBatchUpdate();
      };
      for (int32_t i = 0; i < Count; ++i) {
        if (isCustomers) {
          values.Clear();
          values.GetItem(1)->SetAsInteger(i);
          values.GetItem(2)->SetAsString(FromUtf8(NameAt(i)));
          values.GetItem(3)->SetAsString(FromUtf8("C" + std::to_string(i % 50)));
          insert();
        } else {
          for (int32_t k = 0; k < 3; ++k) {
            values.Clear();
            values.GetItem(1)->SetAsInteger(i * 3 + k);
            values.GetItem(2)->SetAsInteger(i);
            values.GetItem(3)->SetAsInteger((i + k) % 100);
            insert();
          }
        }
      }
      manager->EndBatchUpdate();
      values.SetRow(nullptr);
    }
  }
};

// One world per size of the Customers table, made on first use.
TBench& Bench(int32_t Count = Rows()) {
  static std::map<int32_t, std::unique_ptr<TBench>> benches;
  std::unique_ptr<TBench>& bench = benches[Count];
  if (!bench) bench = std::make_unique<TBench>(Count);
  return *bench;
}

std::string SelectSql() { return "SELECT ID, Name FROM Customers WHERE ID < " + std::to_string(Bound()); }
std::string JoinSql() {
  return "SELECT c.ID, o.Amount FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID WHERE c.ID < " +
         std::to_string(Bound());
}
std::string LeftJoinSql() {
  return "SELECT c.ID, o.Amount FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID + " +
         std::to_string(Rows()) + " WHERE c.ID < " + std::to_string(Bound());
}

// Orders joined to the customers they belong to, 1% of the customers kept, declared with the orders
// first.
std::string OrdersJoinSql(int32_t Count, bool DeclaredOrder) {
  return "SELECT c.ID, o.Amount FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE c.ID < " +
         std::to_string(Count / 100) + (DeclaredOrder ? " NOJOINOPTIMIZE" : "");
}

// The first column is read as an integer unless it holds text. Count: the size of the Customers table.
// Indexed: the result cursor reads the result through its index (that of the ORDER BY), as the cursor of
// a prepared SELECT does; otherwise by row.
// One execution and a read of every row (a function of its own, so that a profile can count it alone).
[[gnu::noinline]] int64_t RunQueryOnce(TQueryWorld& world, TZDBExprToken& tokens, bool TextFirst, bool Indexed) {
  int64_t rows = 0;
  TZDBQueryManager query(world.Evaluator(), tokens);
  query.InitializeStatement();
  TZDBCursor* cursor = nullptr;
  bool changes = false;
  query.Execute(true, u"Result", false, Indexed, cursor, changes, false);
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
    cursor->ReadRow(*row);
    if (TextFirst)
      benchmark::DoNotOptimize(row->GetValues().GetItem(1)->GetAsString());
    else
      benchmark::DoNotOptimize(row->GetValues().GetItem(1)->GetAsInteger());
    ++rows;
  }
  return rows;
}

void Query(benchmark::State& state, const std::string& Sql, bool TextFirst = false, int32_t Count = Rows(),
           bool Indexed = false) {
  TQueryWorld& world = *Bench(Count).world;
  TZDBExprToken& tokens = world.Compile(Sql);
  TZDBEvaluatorContextScope scope(world.Evaluator(), world.Context());
  int64_t rows = 0;
  for (auto _ : state) rows += RunQueryOnce(world, tokens, TextFirst, Indexed);
  if (rows == 0) state.SkipWithError("the query returned no row");
  state.SetItemsProcessed(state.iterations());
}

void BM_QuerySelectWhere(benchmark::State& state) { Query(state, SelectSql()); }
std::string PointSql() { return "SELECT ID, Name FROM Customers WHERE ID = " + std::to_string(Rows() / 2); }
const char* const ScanSql = "SELECT ID, Name FROM Customers WHERE City = 'C7'";
const char* const OrderBySql = "SELECT ID, Name FROM Customers ORDER BY Name";
void BM_QueryPointWhere(benchmark::State& state) { Query(state, PointSql()); }
void BM_QueryScanWhere(benchmark::State& state) { Query(state, ScanSql); }
void BM_QueryOrderBy(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  Query(state, OrderBySql, false, count);
}
// The same, the result read through its ORDER BY index.
void BM_QueryOrderByIndexed(benchmark::State& state) { Query(state, OrderBySql, false, Rows(), true); }
void BM_QueryInnerJoin(benchmark::State& state) { Query(state, JoinSql()); }
void BM_QueryLeftJoinNoMatch(benchmark::State& state) { Query(state, LeftJoinSql()); }
void BM_QueryCount(benchmark::State& state) { Query(state, "SELECT COUNT(*) FROM Orders"); }
void BM_QueryCountWhere(benchmark::State& state) { Query(state, "SELECT COUNT(*) FROM Orders WHERE Amount < 50"); }
void BM_QueryMax(benchmark::State& state) { Query(state, "SELECT MAX(ID) FROM Customers"); }
void BM_QueryMin(benchmark::State& state) { Query(state, "SELECT MIN(CustomerID) FROM Orders"); }
void BM_QueryGroupBy(benchmark::State& state) { Query(state, "SELECT COUNT(*), Name FROM Customers GROUP BY Name"); }
void BM_QueryDistinctName(benchmark::State& state) { Query(state, "SELECT DISTINCT Name FROM Customers", true); }
void BM_QueryDistinctAmount(benchmark::State& state) { Query(state, "SELECT DISTINCT Amount FROM Orders"); }
void BM_QueryJoinOptimized(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  Query(state, OrdersJoinSql(count, false), false, count);
}
void BM_QueryJoinDeclaredOrder(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  Query(state, OrdersJoinSql(count, true), false, count);
}

// Set operations and sub-queries: the UNION of all customers with as many orders, shifted so that half
// of them overlap; the customers that have an order of one amount (about 1% of the orders), through
// IN over a sub-query.
std::string UnionSql() {
  return "SELECT ID FROM Customers UNION SELECT ID + " + std::to_string(Rows() / 2) + " FROM Orders WHERE ID < " +
         std::to_string(Rows());
}
std::string InSubQuerySql() { return "SELECT ID, Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders WHERE Amount = 7)"; }
void BM_QueryUnion(benchmark::State& state) { Query(state, UnionSql()); }
void BM_QueryInSubQuery(benchmark::State& state) { Query(state, InSubQuerySql()); }

#ifdef ZDB_HAVE_SQLITE
sqlite3* OpenSqlite(int32_t Count = Rows()) {
  sqlite3* db = nullptr;
  sqlite3_open((Folder() + "/query" + std::to_string(Count) + ".db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
  return db;
}

void FillSqlite(int32_t Count = Rows()) {
  static std::map<int32_t, bool> filled;
  if (filled[Count]) return;
  filled[Count] = true;
  {
    std::filesystem::remove(Folder() + "/query" + std::to_string(Count) + ".db");
    sqlite3* db = OpenSqlite(Count);
    sqlite3_exec(db,
                 "CREATE TABLE customers (id INTEGER, name TEXT, city TEXT); CREATE UNIQUE INDEX c_id ON customers(id);"
                 "CREATE TABLE orders (id INTEGER, customerid INTEGER, amount INTEGER);"
                 "CREATE UNIQUE INDEX o_id ON orders(id); CREATE INDEX o_customer ON orders(customerid);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* customer = nullptr;
    sqlite3_stmt* order = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO customers VALUES (?, ?, ?)", -1, &customer, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO orders VALUES (?, ?, ?)", -1, &order, nullptr);
    for (int32_t i = 0; i < Count; ++i) {
      const std::string name = NameAt(i);
      const std::string city = "C" + std::to_string(i % 50);
      sqlite3_bind_int(customer, 1, i);
      sqlite3_bind_text(customer, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(customer, 3, city.c_str(), static_cast<int>(city.size()), SQLITE_TRANSIENT);
      sqlite3_step(customer);
      sqlite3_reset(customer);
      for (int32_t k = 0; k < 3; ++k) {
        sqlite3_bind_int(order, 1, i * 3 + k);
        sqlite3_bind_int(order, 2, i);
        sqlite3_bind_int(order, 3, (i + k) % 100);
        sqlite3_step(order);
        sqlite3_reset(order);
      }
    }
    sqlite3_finalize(customer);
    sqlite3_finalize(order);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
}

void Sqlite(benchmark::State& state, const std::string& Sql, int32_t Count = Rows()) {
  FillSqlite(Count);
  sqlite3* db = OpenSqlite(Count);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, Sql.c_str(), -1, &stmt, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
      ++rows;
    }
    sqlite3_reset(stmt);
  }
  if (rows == 0) state.SkipWithError("the select found no row");
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void BM_PeerSqliteSelectWhere(benchmark::State& state) {
  Sqlite(state, "SELECT id, name FROM customers WHERE id < " + std::to_string(Bound()));
}
void BM_PeerSqlitePointWhere(benchmark::State& state) {
  Sqlite(state, "SELECT id, name FROM customers WHERE id = " + std::to_string(Rows() / 2));
}
void BM_PeerSqliteScanWhere(benchmark::State& state) {
  Sqlite(state, "SELECT id, name FROM customers WHERE city = 'C7'");
}
void BM_PeerSqliteOrderBy(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  Sqlite(state, "SELECT id, name FROM customers ORDER BY name", count);
}
void BM_PeerSqliteInnerJoin(benchmark::State& state) {
  Sqlite(state, "SELECT c.id, o.amount FROM customers c INNER JOIN orders o ON o.customerid = c.id WHERE c.id < " +
                    std::to_string(Bound()));
}
void BM_PeerSqliteLeftJoinNoMatch(benchmark::State& state) {
  Sqlite(state, "SELECT c.id, o.amount FROM customers c LEFT OUTER JOIN orders o ON o.customerid = c.id + " +
                    std::to_string(Rows()) + " WHERE c.id < " + std::to_string(Bound()));
}
void BM_PeerSqliteCount(benchmark::State& state) { Sqlite(state, "SELECT COUNT(*) FROM orders"); }
void BM_PeerSqliteCountWhere(benchmark::State& state) { Sqlite(state, "SELECT COUNT(*) FROM orders WHERE amount < 50"); }
void BM_PeerSqliteMax(benchmark::State& state) { Sqlite(state, "SELECT MAX(id) FROM customers"); }
void BM_PeerSqliteMin(benchmark::State& state) { Sqlite(state, "SELECT MIN(customerid) FROM orders"); }
void BM_PeerSqliteGroupBy(benchmark::State& state) {
  Sqlite(state, "SELECT COUNT(*), name FROM customers GROUP BY name");
}
void BM_PeerSqliteDistinctName(benchmark::State& state) { Sqlite(state, "SELECT DISTINCT name FROM customers"); }
void BM_PeerSqliteDistinctAmount(benchmark::State& state) { Sqlite(state, "SELECT DISTINCT amount FROM orders"); }
void BM_PeerSqliteUnion(benchmark::State& state) {
  Sqlite(state, "SELECT id FROM customers UNION SELECT id + " + std::to_string(Rows() / 2) +
                    " FROM orders WHERE id < " + std::to_string(Rows()));
}
void BM_PeerSqliteInSubQuery(benchmark::State& state) {
  Sqlite(state, "SELECT id, name FROM customers WHERE id IN (SELECT customerid FROM orders WHERE amount = 7)");
}
// SQLite chooses its own order for the first; CROSS JOIN holds it to the declared order. There, the
// unary plus keeps SQLite from deriving "o.customerid < N" from the join and the bound, which would let
// it read 1% of the orders through their index where the declared order reads them all: the two sides
// do the same work.
void BM_PeerSqliteJoinOptimized(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  Sqlite(state,
         "SELECT c.id, o.amount FROM orders o INNER JOIN customers c ON c.id = o.customerid WHERE c.id < " +
             std::to_string(count / 100),
         count);
}
void BM_PeerSqliteJoinDeclaredOrder(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  Sqlite(state,
         "SELECT c.id, o.amount FROM orders o CROSS JOIN customers c ON c.id = +o.customerid WHERE c.id < " +
             std::to_string(count / 100),
         count);
}
#endif

}  // namespace

BENCHMARK(BM_QuerySelectWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryPointWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryScanWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryOrderBy)->Arg(Rows())->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryOrderByIndexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryInnerJoin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryLeftJoinNoMatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryCountWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryMax)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryMin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryGroupBy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryDistinctName)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryDistinctAmount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryUnion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryInSubQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryJoinOptimized)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryJoinDeclaredOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerSqliteSelectWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqlitePointWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteScanWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteOrderBy)->Arg(Rows())->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteInnerJoin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteLeftJoinNoMatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteCountWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteMax)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteMin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteGroupBy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteDistinctName)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteDistinctAmount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteUnion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteInSubQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteJoinOptimized)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSqliteJoinDeclaredOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
#endif

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"SELECT with an indexed WHERE, 1% of the rows", "BM_QuerySelectWhere", "BM_PeerSqliteSelectWhere"},
       {"SELECT with an indexed equality, one row", "BM_QueryPointWhere", "BM_PeerSqlitePointWhere"},
       {"full scan with a non-indexed predicate, 2% of the rows", "BM_QueryScanWhere", "BM_PeerSqliteScanWhere"},
       {"ORDER BY a non-indexed column, all rows", "BM_QueryOrderBy/" + std::to_string(Rows()),
        "BM_PeerSqliteOrderBy/" + std::to_string(Rows())},
       {"ORDER BY a non-indexed column, 100,000 rows", "BM_QueryOrderBy/100000", "BM_PeerSqliteOrderBy/100000"},
       {"ORDER BY, all rows, read through the result's index", "BM_QueryOrderByIndexed",
        "BM_PeerSqliteOrderBy/" + std::to_string(Rows())},
       {"INNER JOIN of those rows through an index", "BM_QueryInnerJoin", "BM_PeerSqliteInnerJoin"},
       {"LEFT OUTER JOIN without a match", "BM_QueryLeftJoinNoMatch", "BM_PeerSqliteLeftJoinNoMatch"},
       {"COUNT(*) of the orders", "BM_QueryCount", "BM_PeerSqliteCount"},
       {"COUNT(*) of the orders under a condition", "BM_QueryCountWhere", "BM_PeerSqliteCountWhere"},
       {"MAX of the indexed ID", "BM_QueryMax", "BM_PeerSqliteMax"},
       {"MIN of the indexed CustomerID", "BM_QueryMin", "BM_PeerSqliteMin"},
       {"GROUP BY with 1,000 groups", "BM_QueryGroupBy", "BM_PeerSqliteGroupBy"},
       {"DISTINCT of 1,000 names", "BM_QueryDistinctName", "BM_PeerSqliteDistinctName"},
       {"DISTINCT of 100 amounts over the orders", "BM_QueryDistinctAmount", "BM_PeerSqliteDistinctAmount"},
       {"UNION of two tables of the row count, half overlapping", "BM_QueryUnion", "BM_PeerSqliteUnion"},
       {"IN (sub-query) filter", "BM_QueryInSubQuery", "BM_PeerSqliteInSubQuery"},
       {"orders JOIN 1% of 10,000 customers, optimizer's order", "BM_QueryJoinOptimized/10000",
        "BM_PeerSqliteJoinOptimized/10000"},
       {"orders JOIN 1% of 10,000 customers, NOJOINOPTIMIZE", "BM_QueryJoinDeclaredOrder/10000",
        "BM_PeerSqliteJoinDeclaredOrder/10000"},
       {"orders JOIN 1% of 100,000 customers, optimizer's order", "BM_QueryJoinOptimized/100000",
        "BM_PeerSqliteJoinOptimized/100000"},
       {"orders JOIN 1% of 100,000 customers, NOJOINOPTIMIZE", "BM_QueryJoinDeclaredOrder/100000",
        "BM_PeerSqliteJoinDeclaredOrder/100000"}});
  std::filesystem::remove_all(Folder());
  return result;
}
