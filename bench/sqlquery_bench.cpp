// Whole queries through the SQL front end, beside SQLite in the same run.
//
//   BM_ParseQueries       a corpus of 1000 varied queries (joins, derived tables, sub-queries, set
//                         operations, grouping, ordering, CASE and built-in functions), each parsed into a
//                         token tree and freed;
//   BM_PeerSqlitePrepare  the same queries through sqlite3_prepare_v2 on a schema holding their tables.
//                         Preparing also resolves the names and compiles to SQLite's byte code, so the
//                         peer does more than a parse: the ratio shows what our parse costs against a
//                         prepare. Queries SQLite refuses are left out of both runs.
// Throughput is in queries per second; the ratio (peer time over ours, above 1 when we are faster) is
// printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/sql/zdbsql_parser.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using zdb::String;

// With 32 templates this count gives 31 full rounds and the first 8 templates of another, so those
// 8 weigh slightly more in the average.
constexpr int kQueryCount = 1000;
constexpr int kTableCount = 8;

// Column list appended to each CREATE TABLE in OpenPeer(). A template naming a column that isn't
// here is refused by SQLite, and Corpus() then drops its queries with only the printed corpus
// count to show it.
const char* const kSchema =
    "(id INTEGER, a INTEGER, b INTEGER, c VARCHAR(40), d DATE, amount DECIMAL(12,2), region VARCHAR(10))";

// %1$d: a number, %2$d and %3$d: two table numbers, %4$d: a second number.
const char* const kTemplates[] = {
    "SELECT id, a, b FROM t%2$d WHERE a = %1$d",
    "SELECT * FROM t%2$d WHERE c LIKE 'N%1$d%%' ORDER BY id DESC",
    "SELECT DISTINCT region FROM t%2$d WHERE amount > %1$d.50",
    "SELECT x.id, y.c FROM t%2$d x INNER JOIN t%3$d y ON x.a = y.id WHERE y.b BETWEEN %1$d AND %4$d",
    "SELECT x.id, y.c FROM t%2$d x LEFT OUTER JOIN t%3$d y ON x.a = y.id AND y.region = 'R%1$d'",
    "SELECT region, COUNT(*) AS n, SUM(amount) AS total FROM t%2$d GROUP BY region HAVING COUNT(*) > %1$d",
    "SELECT a, AVG(amount), MIN(d), MAX(d) FROM t%2$d WHERE b <> %1$d GROUP BY a ORDER BY a",
    "SELECT id FROM t%2$d WHERE a IN (SELECT a FROM t%3$d WHERE b = %1$d)",
    "SELECT id FROM t%2$d x WHERE EXISTS (SELECT 1 FROM t%3$d y WHERE y.a = x.a AND y.b > %1$d)",
    "SELECT q.a, q.n FROM (SELECT a, COUNT(*) AS n FROM t%2$d GROUP BY a) AS q WHERE q.n > %1$d",
    "SELECT a FROM t%2$d WHERE b = %1$d UNION SELECT a FROM t%3$d WHERE b = %4$d",
    "SELECT a FROM t%2$d UNION ALL SELECT b FROM t%3$d EXCEPT SELECT id FROM t%2$d WHERE id < %1$d",
    "SELECT id, CASE WHEN a > %1$d THEN 'high' WHEN a > %4$d THEN 'mid' ELSE 'low' END AS band FROM t%2$d",
    "SELECT id, CASE region WHEN 'N' THEN 1 WHEN 'S' THEN 2 ELSE %1$d END FROM t%2$d",
    "SELECT UPPER(c), LOWER(region), ABS(a - %1$d) FROM t%2$d WHERE c IS NOT NULL",
    "SELECT COALESCE(c, 'none'), NULLIF(a, %1$d) FROM t%2$d",
    "SELECT id, a * %1$d + b / 2 - (a - b) * 3 AS score FROM t%2$d WHERE NOT (a < 0 OR b < 0)",
    "SELECT id FROM t%2$d WHERE (a = %1$d OR a = %4$d) AND (b = 1 OR b = 2) AND c <> ''",
    "SELECT x.a, y.b, z.c FROM t%2$d x, t%3$d y, t%2$d z WHERE x.id = y.a AND y.id = z.b AND z.a = %1$d",
    "SELECT x.id FROM t%2$d x JOIN t%3$d y ON x.id = y.id RIGHT OUTER JOIN t%2$d z ON z.a = y.a WHERE z.b = %1$d",
    "SELECT CAST(a AS VARCHAR(20)), CAST(amount AS INTEGER) FROM t%2$d WHERE id = %1$d",
    "SELECT id FROM t%2$d WHERE a NOT IN (%1$d, %4$d, 7, 11, 13) AND b NOT BETWEEN 1 AND %1$d",
    "SELECT region, SUM(CASE WHEN a > %1$d THEN amount ELSE 0 END) FROM t%2$d GROUP BY region",
    "SELECT id, c FROM t%2$d WHERE c LIKE '%%x%1$d!_%%' ESCAPE '!' ORDER BY c, id DESC",
    "SELECT COUNT(DISTINCT region) FROM t%2$d WHERE d >= '2024-01-%1$02d' AND a > %4$d",
    "SELECT a, b FROM t%2$d WHERE a = (SELECT MAX(a) FROM t%3$d WHERE b = %1$d)",
    "SELECT p.region, p.total FROM (SELECT region, SUM(amount) AS total FROM t%2$d GROUP BY region) p "
    "INNER JOIN (SELECT region FROM t%3$d WHERE a = %1$d) r ON p.region = r.region ORDER BY p.total DESC",
    "SELECT id, LENGTH(c), a || b FROM t%2$d WHERE LENGTH(c) > %1$d",
    "SELECT a FROM t%2$d INTERSECT SELECT a FROM t%3$d WHERE b > %1$d",
    "SELECT id, ROUND(amount, 2), LTRIM(c) FROM t%2$d WHERE region = 'Z%1$d' AND amount IS NULL",
    "SELECT x.region, COUNT(*) FROM t%2$d x LEFT JOIN t%3$d y ON y.id = x.a WHERE y.id IS NULL GROUP BY x.region "
    "HAVING SUM(x.amount) >= %1$d ORDER BY 2 DESC",
    "SELECT -a, +b, a MOD %1$d FROM t%2$d WHERE a <> b AND a >= %4$d",
};

// Our dialect writes the modulo operator as MOD; SQLite as %.
std::string PeerDialect(std::string text) {
  // Only the first match is replaced, which is enough while a template holds at most one MOD. In
  // round 1, "a MOD 8 FROM t1" becomes "a % 8 FROM t1"; text without the word passes through
  // unchanged.
  const size_t mod = text.find(" MOD ");
  if (mod != std::string::npos) text.replace(mod, 5, " % ");
  return text;
}

// Fills the list on the first call and hands out the same vector afterwards, in a fixed order that
// is the same on every run.
const std::vector<std::string>& Queries() {
  static const std::vector<std::string> queries = [] {
    std::vector<std::string> list;
    constexpr size_t kTemplateCount = sizeof(kTemplates) / sizeof(kTemplates[0]);
    // snprintf cuts text that doesn't fit, so a template must expand to at most 511 characters to
    // arrive whole.
    char buffer[512];
    for (int i = 0; static_cast<int>(list.size()) < kQueryCount; ++i) {
      const char* const t = kTemplates[static_cast<size_t>(i) % kTemplateCount];
      // round rises by one each time all templates have been used: i = 999 is template 7 in round
      // 31. Every template prints the first number, which differs per round, so no two queries are
      // alike.
      const int round = i / static_cast<int>(kTemplateCount);
      // Templates pick these arguments by position, so their order matters. Round 31 passes 218,
      // 7, 2 and 346, which makes the tables t7 and t2. The two table numbers are 3 apart modulo 8
      // and so never equal.
      std::snprintf(buffer, sizeof(buffer), t, round * 7 + 1, round % kTableCount, (round + 3) % kTableCount,
                    round * 11 + 5);
      list.emplace_back(buffer);
    }
    return list;
  }();
  return queries;
}

const zdb::TZDBParseOptions kOptions{zdb::poAllowQueries, zdb::poAllowTableQualifier, zdb::poAllowSchemaQualifier,
                                     zdb::poAllowDatabaseQualifier};

// Initialize sets the parser to the start of the expression, so one parser and one expression can
// be used again and again. Text left over after the query is raised as an error; otherwise a parse
// that stopped early would count as a success. The caller owns the returned tree.
zdb::TZDBTokenPtr ParseOne(zdb::TZDBExprParser& parser, zdb::TZDBCompiledExpr& expr) {
  parser.Initialize(&expr);
  zdb::TZDBTokenPtr tree = parser.ParseQuery(kOptions);
  if (parser.GetToken() != zdb::tkEnd) parser.RaiseExpected(u"end of expression");
  return tree;
}

#ifdef ZDB_HAVE_SQLITE
// Each open of :memory: gives a separate, empty database, so the tables are created anew on every
// call. The caller owns the handle and must close it.
sqlite3* OpenPeer() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  for (int t = 0; t < kTableCount; ++t)
    sqlite3_exec(db, ("CREATE TABLE t" + std::to_string(t) + " " + kSchema).c_str(), nullptr, nullptr, nullptr);
  return db;
}
#endif

// The queries both sides take (all of them without SQLite).
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> corpus = [] {
    std::vector<std::string> list;
#ifdef ZDB_HAVE_SQLITE
    sqlite3* db = OpenPeer();
    for (const std::string& q : Queries()) {
      sqlite3_stmt* stmt = nullptr;
      const std::string peer = PeerDialect(q);
      // The list keeps the query in our dialect; only the copy shown to SQLite is translated, and
      // BM_PeerSqlitePrepare translates it again for its own run.
      if (sqlite3_prepare_v2(db, peer.c_str(), -1, &stmt, nullptr) == SQLITE_OK) list.push_back(q);
      // After a refusal stmt is null, which sqlite3_finalize ignores, so both outcomes share this
      // call.
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
#else
    list = Queries();
#endif
    return list;
  }();
  return corpus;
}

void BM_ParseQueries(benchmark::State& state) {
  std::vector<zdb::TZDBCompiledExpr> exprs(Corpus().size());
  // The conversion to UTF-16 is done here, ahead of the timed loop, so that it doesn't count as
  // parsing.
  for (size_t i = 0; i < exprs.size(); ++i) exprs[i].SetExpression(zdb::FromUtf8(Corpus()[i]));
  zdb::TZDBExprParser parser;
  // An untimed pass first shows that every query parses. One refusal skips the whole benchmark,
  // because leaving out a single query here would have the two sides measure different corpora.
  for (zdb::TZDBCompiledExpr& expr : exprs) {
    try {
      ParseOne(parser, expr);
    } catch (const zdb::EZDBException& e) {
      state.SkipWithError(("we refuse: " + zdb::ToUtf8(expr.GetExpression()) + " " + zdb::ToUtf8(e.GetErrorMsg()))
                              .c_str());
      return;
    }
  }
  for (auto _ : state) {
    for (zdb::TZDBCompiledExpr& expr : exprs) {
      // The tree lives for one pass of the inner loop, so freeing it is timed along with the
      // parse.
      zdb::TZDBTokenPtr tree = ParseOne(parser, expr);
      benchmark::DoNotOptimize(tree.get());
    }
  }
  state.counters["queries"] = static_cast<double>(exprs.size());
  // One iteration is the whole corpus: 10 iterations over 1000 queries count as 10,000 items. The
  // items_per_second that main reads comes from this.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(exprs.size()));
}
BENCHMARK(BM_ParseQueries);

#ifdef ZDB_HAVE_SQLITE
void BM_PeerSqlitePrepare(benchmark::State& state) {
  sqlite3* db = OpenPeer();
  std::vector<std::string> statements;
  for (const std::string& q : Corpus()) statements.push_back(PeerDialect(q));
  for (auto _ : state) {
    for (const std::string& s : statements) {
      sqlite3_stmt* stmt = nullptr;
      // The result goes unchecked because Corpus() admitted only statements that SQLite prepared
      // against the same tables.
      sqlite3_prepare_v2(db, s.c_str(), static_cast<int>(s.size()), &stmt, nullptr);
      sqlite3_finalize(stmt);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(statements.size()));
  sqlite3_close(db);
}
BENCHMARK(BM_PeerSqlitePrepare);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zdb::StartupFoundation();
  // This call builds the corpus after the engine has started and before any benchmark runs.
  std::printf("corpus: %zu of %d queries (the rest refused by SQLite)\n", Corpus().size(), kQueryCount);
  zdbbench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  zdb::ShutdownFoundation();
  const double ours = reporter.Counter("BM_ParseQueries", "items_per_second");
  const double peer = reporter.Counter("BM_PeerSqlitePrepare", "items_per_second");
  // The checks leave out a benchmark without a figure and prevent a division by zero. Our
  // throughput over the peer's equals peer time over our time: 200,000 against 50,000 queries per
  // second prints 4.00.
  if (ours > 0) {
    std::printf("queries      %12.0f per second", ours);
    if (peer > 0) std::printf("   ratio BM_PeerSqlitePrepare / ours: %.2f", ours / peer);
    std::printf("\n");
  }
  return 0;
}
