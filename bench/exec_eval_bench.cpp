// The local evaluator over bound rows, beside SQLite in the same run.
//
//   BM_LocalWhereFiveNodes   1,000,000 rows of t (Qty Integer, Big BigInt, Price Decimal(10,2)) held in
//                            column arrays; for each row the three values are loaded into the row the
//                            evaluation context points at (as a table manager loads its current row),
//                            and the compiled predicate of five nodes (two ANDs, three comparisons)
//                            is evaluated through the local evaluator's column references, the rows
//                            that pass being counted;
//   BM_PeerSqliteWhere       SQLite's SELECT count(*) with the same WHERE over an in-memory table that
//                            holds the same rows.
// Throughput is in rows per second; the ratio (peer time over ours, above 1 when we are faster) is
// printed at the end.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdbstartup.h"
// The catalog and the session fixture of the tests, compiled into this program.
#include "tests/engine/exec/exec_fixture.cpp"
#include "tests/engine/sql/testcatalog.cpp"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;

constexpr int kRows = 1000000;

const char* const kWhere = "Qty > 100 AND Big < 900000 AND Price >= 5.5";

struct TColumns {
  std::vector<int32_t> Qty;
  std::vector<int64_t> Big;
  std::vector<int64_t> PriceCents;
};

const TColumns& Rows() {
  static const TColumns rows = [] {
    TColumns c;
    uint64_t seed = 88172645463325252ull;
    auto next = [&] {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      return seed;
    };
    for (int i = 0; i < kRows; ++i) {
      c.Qty.push_back(static_cast<int32_t>(next() % 1000));
      c.Big.push_back(static_cast<int64_t>(next() % 1000000));
      c.PriceCents.push_back(static_cast<int64_t>(next() % 2000));
    }
    return c;
  }();
  return rows;
}

// Gives each column reference of the tree its column's position in t's row (the catalog's part).
void Place(TZDBExprToken* Token, const zdbtest::TTestTable& Table) {
  if (Token == nullptr) return;
  if (Token->TokenType == ttCOLUMNREF)
    for (size_t i = 0; i < Table.Columns.size(); ++i)
      if (Table.Columns[i].Name == Token->Name) Token->Position = static_cast<int32_t>(i);
  Place(Token->GetLeftToken(), Table);
  Place(Token->GetRightToken(), Table);
  for (int32_t i = 0; i < Token->GetNumArguments(); ++i) Place(Token->GetArgument(i), Table);
}

void BM_LocalWhereFiveNodes(benchmark::State& state) {
  const TColumns& rows = Rows();
  zdbtest::TExecFixture f;
  const zdbtest::TTestTable& table = *f.Catalog.FindTable(u"t");
  TZDBValues row(CharacterSetUnicode);
  for (const zdbtest::TTestColumn& column : table.Columns) {
    auto value = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
    value->SetDataType(column.DataType);
    value->SetSubType(column.SubType);
    if (column.Length > 0) value->SetLength(column.Length);
    value->SetScale(column.Scale);
    value->SetNull(true);
    row.Add(value.release());
  }
  TZDBExprValidater validater(true);
  zdbtest::TTestCatalogExpr expr(f.Catalog, validater, zdbtest::TTestCatalogExpr::TKind::Expression,
                                 zdbtest::ExpressionOptions());
  expr.DefaultTable = u"t";
  expr.RecordCalls = false;
  expr.SetExpression(FromUtf8(kWhere));
  expr.Compile();
  TZDBExprToken& root = *expr.GetTokens();
  Place(&root, table);
  TZDBValue& qty = *row.GetItem(0);
  TZDBValue& big = *row.GetItem(6);
  TZDBValue& price = *row.GetItem(1);
  f.Context.CurrentRowValues = &row;
  TZDBEvaluatorContextScope scope(f.Evaluator, f.Context);
  int64_t passed = 0;
  for (auto _ : state) {
    passed = 0;
    for (size_t i = 0; i < static_cast<size_t>(kRows); ++i) {
      qty.SetAsInteger(rows.Qty[i]);
      big.SetAsLargeInt(rows.Big[i]);
      price.SetAsCurrency(Currency::FromRaw(rows.PriceCents[i] * 100));
      f.Evaluator.Evaluate(&root);
      const TZDBValue& result = *root.Value;
      if (!result.GetNull() && result.GetAsBoolean()) ++passed;
    }
    benchmark::DoNotOptimize(passed);
  }
  state.counters["passed"] = static_cast<double>(passed);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LocalWhereFiveNodes)->Unit(benchmark::kMillisecond);

#ifdef ZDB_HAVE_SQLITE
sqlite3* Peer() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_exec(d, "CREATE TABLE t (Qty INTEGER, Big INTEGER, Price DECIMAL(10,2))", nullptr, nullptr, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
    const TColumns& rows = Rows();
    for (size_t i = 0; i < static_cast<size_t>(kRows); ++i) {
      sqlite3_bind_int(insert, 1, rows.Qty[i]);
      sqlite3_bind_int64(insert, 2, rows.Big[i]);
      sqlite3_bind_double(insert, 3, static_cast<double>(rows.PriceCents[i]) / 100.0);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void BM_PeerSqliteWhere(benchmark::State& state) {
  sqlite3* db = Peer();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM t WHERE ") + kWhere).c_str(), -1, &stmt, nullptr);
  int64_t passed = 0;
  for (auto _ : state) {
    sqlite3_step(stmt);
    passed = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(passed);
  }
  sqlite3_finalize(stmt);
  state.counters["passed"] = static_cast<double>(passed);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PeerSqliteWhere)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  StartupFoundation();
  zdbbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({{"Local evaluator, 5-node WHERE over 1M bound rows vs SQLite count(*)",
                         "BM_LocalWhereFiveNodes", "BM_PeerSqliteWhere"}});
  benchmark::Shutdown();
  ShutdownFoundation();
  return 0;
}
