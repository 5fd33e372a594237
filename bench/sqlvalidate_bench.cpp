// Semantic validation of whole queries, beside SQLite in the same run.
//
//   BM_ParseOnly          a corpus of 1000 varied queries (joins, derived tables, sub-queries, set
//                         operations, grouping, ordering), each parsed into a tree and freed;
//   BM_ParseValidate      each query parsed and validated from its text (validation rewrites the tree
//                         in place, so a tree is validated once); validation alone is the difference
//                         of the two, printed as queries per second;
//   BM_PeerSqlitePrepare  the same queries through sqlite3_prepare_v2 on a schema holding their tables
//                         (name resolution and compilation to SQLite's byte code).
// Queries SQLite refuses, or that we refuse, are left out of every run. Throughput is in queries per
// second; the ratios (peer time over ours, above 1 when we are faster) are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/sql/zdbsql_validate.h"
// The catalog the validator tests answer from, compiled into this program.
#include "tests/engine/sql/testcatalog.cpp"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using zdb::String;

// With 17 templates this gives 58 full rounds and the first 14 templates of another. Corpus() may
// keep fewer.
constexpr int kQueryCount = 1000;
constexpr int kTableCount = 8;

// Must list the same columns as Catalog(). SQLite resolves names against this text and our
// validator against the catalog, so queries using a column that only one side knows fall out of
// the corpus.
const char* const kSchema =
    "(id INTEGER, a INTEGER, b INTEGER, c VARCHAR(40), d DATE, amount DECIMAL(12,2), region VARCHAR(10))";

// %1$d: a number, %2$d and %3$d: two table numbers, %4$d: a second number.
const char* const kTemplates[] = {
    "SELECT id, a, b FROM t%2$d WHERE a = %1$d",
    "SELECT * FROM t%2$d WHERE c LIKE 'N%1$d%%' ORDER BY id DESC",
    "SELECT DISTINCT region FROM t%2$d WHERE amount > %1$d.50",
    "SELECT x.id, y.c FROM t%2$d x INNER JOIN t%3$d y ON x.a = y.id WHERE y.b BETWEEN %1$d AND %4$d",
    "SELECT x.id, y.c FROM t%2$d x LEFT OUTER JOIN t%3$d y ON x.a = y.id AND y.region = 'R%1$d'",
    "SELECT a, b FROM t%2$d WHERE b <> %1$d GROUP BY a, b ORDER BY a",
    "SELECT id FROM t%2$d WHERE a IN (SELECT a FROM t%3$d WHERE b = %1$d)",
    "SELECT q.a, q.b FROM (SELECT a, b FROM t%2$d WHERE id > %1$d) AS q WHERE q.b > %4$d",
    "SELECT a FROM t%2$d WHERE b = %1$d UNION SELECT a FROM t%3$d WHERE b = %4$d",
    "SELECT a FROM t%2$d UNION ALL SELECT b FROM t%3$d WHERE id < %1$d",
    "SELECT id, a * %1$d + b / 2 - (a - b) * 3 AS score FROM t%2$d WHERE NOT (a < 0 OR b < 0)",
    "SELECT id FROM t%2$d WHERE (a = %1$d OR a = %4$d) AND (b = 1 OR b = 2) AND c <> ''",
    "SELECT x.a, y.b, z.c FROM t%2$d x, t%3$d y, t%2$d z WHERE x.id = y.a AND y.id = z.b AND z.a = %1$d",
    "SELECT id FROM t%2$d WHERE a NOT IN (%1$d, %4$d, 7, 11, 13) AND b NOT BETWEEN 1 AND %1$d",
    "SELECT id, c FROM t%2$d WHERE c LIKE '%%x%1$d!_%%' ESCAPE '!' ORDER BY c, id DESC",
    "SELECT id, c || region FROM t%2$d WHERE c IS NOT NULL AND amount IS NULL AND id > %1$d",
    "SELECT x.id FROM t%2$d x WHERE x.a > %1$d AND x.b < %4$d AND x.d IS NOT NULL",
};

// The same text goes to both sides without translation, so a template may use only syntax that the
// two dialects share.
const std::vector<std::string>& Queries() {
  static const std::vector<std::string> queries = [] {
    std::vector<std::string> list;
    constexpr size_t kTemplateCount = sizeof(kTemplates) / sizeof(kTemplates[0]);
    char buffer[512];
    for (int i = 0; static_cast<int>(list.size()) < kQueryCount; ++i) {
      const char* const t = kTemplates[static_cast<size_t>(i) % kTemplateCount];
      const int round = i / static_cast<int>(kTemplateCount);
      // The last query, i = 999, is template 13 in round 58 with the arguments 407, 2, 5 and 643.
      // The two table numbers are 3 apart modulo 8, so %2$d and %3$d never name the same table.
      std::snprintf(buffer, sizeof(buffer), t, round * 7 + 1, round % kTableCount, (round + 3) % kTableCount,
                    round * 11 + 5);
      list.emplace_back(buffer);
    }
    return list;
  }();
  return queries;
}

// Describes t0 to t7 to the validator as OpenPeer() creates them for SQLite. The sizes mirror
// kSchema: 40 and 10 for the VARCHAR columns, 12 and 2 for DECIMAL(12,2). Being static, the
// catalog outlives the expressions that NewExpr() builds on it.
const zdbtest::TTestCatalog& Catalog() {
  static const zdbtest::TTestCatalog catalog = [] {
    zdbtest::TTestCatalog c;
    for (int t = 0; t < kTableCount; ++t) {
      c.Tables.push_back({u"t" + zdb::FromUtf8(std::to_string(t)),
                          {{u"id", zdb::DataTypeInteger},
                           {u"a", zdb::DataTypeInteger},
                           {u"b", zdb::DataTypeInteger},
                           {u"c", zdb::DataTypeCharacter, 0, 40},
                           {u"d", zdb::DataTypeDate},
                           {u"amount", zdb::DataTypeDecimal, 0, 12, 2},
                           {u"region", zdb::DataTypeCharacter, 0, 10}}});
    }
    return c;
  }();
  return catalog;
}

#ifdef ZDB_HAVE_SQLITE
// Gives every caller a private in-memory database with its own copy of the tables. The caller must
// close it.
sqlite3* OpenPeer() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  for (int t = 0; t < kTableCount; ++t)
    sqlite3_exec(db, ("CREATE TABLE t" + std::to_string(t) + " " + kSchema).c_str(), nullptr, nullptr, nullptr);
  return db;
}
#endif

// Makes an expression ready to compile against Catalog(), its text already converted so that
// callers can keep this work out of their timed loops. The caller owns the result. The validater
// comes in by reference, and callers declare it before their expressions so that it is destroyed
// after them.
std::unique_ptr<zdbtest::TTestCatalogExpr> NewExpr(zdb::TZDBExprValidater& Validater, const std::string& Text) {
  auto expr = std::make_unique<zdbtest::TTestCatalogExpr>(Catalog(), Validater,
                                                         zdbtest::TTestCatalogExpr::TKind::Statement,
                                                         zdbtest::StatementOptions());
  // Every expression made here shares this one parser, so they have to be compiled one at a time,
  // on a single thread.
  static zdb::TZDBExprParser parser;
  expr->RecordCalls = false;
  expr->Parser = &parser;
  expr->SetExpression(zdb::FromUtf8(Text));
  return expr;
}

// The queries both sides take.
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> corpus = [] {
    std::vector<std::string> list;
    zdb::TZDBExprValidater validater(false);
#ifdef ZDB_HAVE_SQLITE
    sqlite3* db = OpenPeer();
#endif
    for (const std::string& q : Queries()) {
#ifdef ZDB_HAVE_SQLITE
      sqlite3_stmt* stmt = nullptr;
      const bool peerTakes = sqlite3_prepare_v2(db, q.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
      // Finalizing comes before the continue, so an accepted statement is released and a refused
      // one, whose stmt is null, needs no path of its own.
      sqlite3_finalize(stmt);
      if (!peerTakes) continue;
#endif
      try {
        // Compile throws when we refuse the query, so push_back is reached only for queries that
        // both sides take. A refusal is printed and the loop goes on with the next query.
        NewExpr(validater, q)->Compile();
        list.push_back(q);
      } catch (const zdb::EZDBException& e) {
        std::fprintf(stderr, "we refuse: %s: %s\n", q.c_str(), zdb::ToUtf8(e.GetErrorMsg()).c_str());
      }
    }
#ifdef ZDB_HAVE_SQLITE
    sqlite3_close(db);
#endif
    return list;
  }();
  return corpus;
}

// The baseline that main takes away from BM_ParseValidate. It drives a parser directly and never
// calls Compile, but uses the same StatementOptions that NewExpr() hands to the expressions, so
// that both runs parse under the same rules.
void BM_ParseOnly(benchmark::State& state) {
  zdb::TZDBExprValidater validater(false);
  std::vector<std::unique_ptr<zdbtest::TTestCatalogExpr>> exprs;
  for (const std::string& q : Corpus()) exprs.push_back(NewExpr(validater, q));
  zdb::TZDBExprParser parser;
  for (auto _ : state) {
    for (auto& expr : exprs) {
      parser.Initialize(expr.get());
      zdb::TZDBTokenPtr tree = parser.ParseStatement(zdbtest::StatementOptions());
      benchmark::DoNotOptimize(tree.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(exprs.size()));
}
BENCHMARK(BM_ParseOnly);

void BM_ParseValidate(benchmark::State& state) {
  zdb::TZDBExprValidater validater(false);
  std::vector<std::unique_ptr<zdbtest::TTestCatalogExpr>> exprs;
  for (const std::string& q : Corpus()) exprs.push_back(NewExpr(validater, q));
  for (auto _ : state) {
    for (auto& expr : exprs) {
      expr->Compile();
      benchmark::DoNotOptimize(expr->GetTokens());
      // Takes the expression back to its uncompiled state, so that the next iteration starts from
      // the text and not from a tree that validation has rewritten. This cost is inside the timed
      // loop and therefore part of the figure.
      expr->Decompile();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(exprs.size()));
}
BENCHMARK(BM_ParseValidate);

#ifdef ZDB_HAVE_SQLITE
void BM_PeerSqlitePrepare(benchmark::State& state) {
  // The schema is created before the loop, so only preparing and finalizing are timed.
  sqlite3* db = OpenPeer();
  for (auto _ : state) {
    for (const std::string& s : Corpus()) {
      sqlite3_stmt* stmt = nullptr;
      // No check is needed here, since Corpus() holds only queries that SQLite has already
      // prepared on the same schema.
      sqlite3_prepare_v2(db, s.c_str(), static_cast<int>(s.size()), &stmt, nullptr);
      sqlite3_finalize(stmt);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Corpus().size()));
  sqlite3_close(db);
}
BENCHMARK(BM_PeerSqlitePrepare);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so anything left is a mistake on the
  // command line. Leaving at this point comes before StartupFoundation, so there is nothing to
  // shut down.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zdb::StartupFoundation();
  // Builds the corpus ahead of the benchmarks, so our refusals appear on stderr before the
  // results.
  std::printf("corpus: %zu of %d queries\n", Corpus().size(), kQueryCount);
  zdbbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({{"parse + validate vs sqlite3_prepare_v2", "BM_ParseValidate", "BM_PeerSqlitePrepare"}});
  const double parse = reporter.Counter("BM_ParseOnly", "items_per_second");
  const double both = reporter.Counter("BM_ParseValidate", "items_per_second");
  // Rates can't be subtracted, so both are turned into time per query first. At 100,000 parses and
  // 40,000 parse-and-validate runs per second, 25 less 10 microseconds leaves 15, printed as 66667
  // per second. The test both < parse keeps that difference above zero when noise would reverse
  // it.
  if (parse > 0 && both > 0 && both < parse)
    std::printf("validation alone: %.0f queries per second\n", 1.0 / (1.0 / both - 1.0 / parse));
  benchmark::Shutdown();
  zdb::ShutdownFoundation();
  return 0;
}
