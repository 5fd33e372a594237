// Expression evaluation over in-memory rows, beside SQLite in the same run.
//
//   BM_WhereFiveConjuncts   1,000,000 rows of t (Qty Integer, Big BigInt, Name VarChar(30), Price
//                           Decimal(10,2)) held in column arrays; for each row the four values are read
//                           from the arrays into the row's values (as a cursor would load its record)
//                           and the compiled WHERE tree of five conjuncts (comparisons, BETWEEN, LIKE)
//                           is evaluated, the rows that pass being counted;
//   BM_InThousandConstants  the same rows, Qty IN (a list of 1000 constants);
//   BM_PeerSqlite...        SQLite's SELECT count(*) with the same WHERE over an in-memory table that
//                           holds the same rows; SQLite also reads each row from its pages.
// Throughput is in rows per second; the ratios (peer time over ours, above 1 when we are faster) are
// printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/sql/zdbsql_eval.h"
// The catalog and the evaluator fixture of the tests, compiled into this program.
#include "tests/engine/sql/eval_fixture.cpp"
#include "tests/engine/sql/testcatalog.cpp"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;

constexpr int kRows = 1000000;

const char* const kWhere =
    "Qty > 100 AND Big BETWEEN 1000 AND 900000 AND Name LIKE 'N1%' AND Price >= 5.5 AND Qty <> 500";

struct TColumns {
  std::vector<int32_t> Qty;
  std::vector<int64_t> Big;
  std::vector<String> Name;
  std::vector<std::string> NameUtf8;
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
      const std::string name = "N" + std::to_string(next() % 100000);
      c.NameUtf8.push_back(name);
      c.Name.push_back(FromUtf8(name));
      c.PriceCents.push_back(static_cast<int64_t>(next() % 2000));
    }
    return c;
  }();
  return rows;
}

std::string InList() {
  std::string list;
  for (int i = 0; i < 1000; ++i) list += (i == 0 ? "" : ", ") + std::to_string(i * 2);
  return "Qty IN (" + list + ")";
}

void RunOurs(benchmark::State& state, const std::string& Where) {
  const TColumns& rows = Rows();
  zdbtest::TEvalFixture f(true);
  TZDBExprToken& root = f.Compile(FromUtf8(Where));
  TZDBValue& qty = *f.Row.Find(u"Qty");
  TZDBValue& big = *f.Row.Find(u"Big");
  TZDBValue& name = *f.Row.Find(u"Name");
  TZDBValue& price = *f.Row.Find(u"Price");
  int64_t passed = 0;
  for (auto _ : state) {
    passed = 0;
    for (int i = 0; i < kRows; ++i) {
      qty.SetAsInteger(rows.Qty[static_cast<size_t>(i)]);
      big.SetAsLargeInt(rows.Big[static_cast<size_t>(i)]);
      name.SetAsString(rows.Name[static_cast<size_t>(i)]);
      price.SetAsCurrency(Currency::FromRaw(rows.PriceCents[static_cast<size_t>(i)] * 100));
      f.Evaluator.Evaluate(&root);
      const TZDBValue& result = *root.Value;
      if (!result.GetNull() && result.GetAsBoolean()) ++passed;
    }
    benchmark::DoNotOptimize(passed);
  }
  state.counters["passed"] = static_cast<double>(passed);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_WhereFiveConjuncts(benchmark::State& state) { RunOurs(state, kWhere); }
BENCHMARK(BM_WhereFiveConjuncts)->Unit(benchmark::kMillisecond);

void BM_InThousandConstants(benchmark::State& state) { RunOurs(state, InList()); }
BENCHMARK(BM_InThousandConstants)->Unit(benchmark::kMillisecond);

#ifdef ZDB_HAVE_SQLITE
sqlite3* Peer() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_exec(d, "CREATE TABLE t (Qty INTEGER, Big INTEGER, Name VARCHAR(30), Price DECIMAL(10,2))", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    const TColumns& rows = Rows();
    for (size_t i = 0; i < static_cast<size_t>(kRows); ++i) {
      sqlite3_bind_int(insert, 1, rows.Qty[i]);
      sqlite3_bind_int64(insert, 2, rows.Big[i]);
      sqlite3_bind_text(insert, 3, rows.NameUtf8[i].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 4, static_cast<double>(rows.PriceCents[i]) / 100.0);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void RunPeer(benchmark::State& state, const std::string& Where) {
  sqlite3* db = Peer();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, ("SELECT count(*) FROM t WHERE " + Where).c_str(), -1, &stmt, nullptr);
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

void BM_PeerSqliteWhereFiveConjuncts(benchmark::State& state) { RunPeer(state, kWhere); }
BENCHMARK(BM_PeerSqliteWhereFiveConjuncts)->Unit(benchmark::kMillisecond);

void BM_PeerSqliteInThousandConstants(benchmark::State& state) { RunPeer(state, InList()); }
BENCHMARK(BM_PeerSqliteInThousandConstants)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  StartupFoundation();
  zdbbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({{"WHERE of 5 conjuncts, 1M rows vs SQLite count(*)", "BM_WhereFiveConjuncts",
                         "BM_PeerSqliteWhereFiveConjuncts"},
                        {"IN list of 1000 constants, 1M rows vs SQLite count(*)", "BM_InThousandConstants",
                         "BM_PeerSqliteInThousandConstants"}});
  benchmark::Shutdown();
  ShutdownFoundation();
  return 0;
}
