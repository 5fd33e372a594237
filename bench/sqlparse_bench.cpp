// The SQL front end's scanner and expression parser, beside SQLite in the same run.
//
//   BM_ScanTokens          every token of 1 MiB of SQL text (1,048,576 UTF-16 characters) through the
//                          parser's scanner;
//   BM_PeerSqliteComplete  sqlite3_complete16 over the same text: SQLite's own lexical pass, which cuts
//                          the text into tokens to find where statements end (it builds nothing);
//   BM_ParseExpressions    a corpus of varied expressions, each parsed into a token tree and freed;
//   BM_PeerSqlitePrepare   the same expressions as "SELECT <expr> FROM t" through sqlite3_prepare_v2
//                          on a table holding their columns. Preparing also resolves the names and
//                          compiles the statement to SQLite's byte code, so the peer does more than a
//                          parse: the ratio shows what a parse costs against a prepare.
// Throughput is in items: tokens for the scans, expressions for the parses. The ratios (peer time over
// ours, above 1 when we are faster) are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/sql/zdbsql_parser.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using zdb::String;

const String& ScriptText() {
  static const String text = [] {
    const String pieces[] = {
        u"-- customer maintenance\r\n",
        u"INSERT INTO \"Customers\" (\"CustID\", \"Name\", \"Note\") VALUES (?, ?, 'it''s; fine');\r\n",
        u"UPDATE Customers SET Balance = Balance + 12.50 WHERE CustID = 1044 AND Region = 'N:1';\r\n",
        u"/* a block comment; with a terminator inside */\r\n",
        u"SELECT c.CustID, c.Name, SUM(o.Total) AS Total FROM Customers c INNER JOIN Orders o ON o.CustID = c.CustID\r\n"
        u"  WHERE o.OrderDate >= DATE '2024-01-01' AND c.Name LIKE 'A%' GROUP BY c.CustID, c.Name;\r\n",
        u"DELETE FROM Orders WHERE OrderID IN (1, 2, 3) OR Flags = X'0A1B'; -- cleanup\r\n",
        u"CREATE TABLE \"Order Lines\" (\"LineID\" INTEGER NOT NULL, \"Text\" VARCHAR(40) DEFAULT '{none}');\r\n",
    };
    String t;
    const size_t target = size_t(1) << 20;
    t.reserve(target + 512);
    for (size_t i = 0; t.size() < target; ++i) t += pieces[i % (sizeof(pieces) / sizeof(pieces[0]))];
    t.resize(target);
    // End on a whole line so that no literal or comment is left open.
    t.resize(t.rfind(u'\n') + 1);
    return t;
  }();
  return text;
}

// Expressions both dialects take: the function names are SQLite built-ins that this dialect reads as
// user-defined function calls.
const std::vector<std::string>& Expressions() {
  static const std::vector<std::string> expressions = [] {
    const char* const templates[] = {
        "a + %d",
        "a * b - %d / (c + 1)",
        "a = %d AND b <> 'x%d'",
        "name LIKE 'A%d%%' ESCAPE '!' OR name IS NULL",
        "a BETWEEN %d AND b + 100",
        "b IN (%d, 2, 3, 4, 5, 6, 7, 8)",
        "NOT (a < %d OR b >= c) AND d IS NOT NULL",
        "(a + b) * (c - d) / %d.5 > 1e3",
        "name || ' ' || note = 'item %d'",
        "instr(name, 'x%d') > 0 AND typeof(a) = 'integer'",
        "hex(flags) = '0A1B' OR b = %d OR flags = X'0A%02d'",
        "((a = %d) OR (b = 2)) AND ((c = 3) OR (d = 4)) AND name <> ''",
        "a * 1.5 + b * 2.5 + c * 3.5 + d * %d.25 - 17",
        "-a + -%d < b",
        "quote(note) LIKE '%%%d%%' AND a % 7 = 3",
    };
    std::vector<std::string> list;
    char buffer[256];
    for (int round = 0; round < 20; ++round) {
      for (const char* t : templates) {
        std::snprintf(buffer, sizeof(buffer), t, round * 37 + 1, round);
        list.emplace_back(buffer);
      }
    }
    return list;
  }();
  return expressions;
}

// Our dialect writes the modulo operator as MOD.
std::string OurDialect(std::string text) {
  const size_t percent = text.find(" % ");
  if (percent != std::string::npos) text.replace(percent, 3, " MOD ");
  return text;
}

void BM_ScanTokens(benchmark::State& state) {
  zdb::TZDBCompiledExpr expr;
  expr.SetExpression(ScriptText());
  zdb::TZDBExprParser parser;
  int64_t tokens = 0;
  for (auto _ : state) {
    parser.Initialize(&expr);
    tokens = 0;
    while (parser.GetToken() != zdb::tkEnd) {
      parser.NextToken();
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  state.SetItemsProcessed(state.iterations() * tokens);
}
BENCHMARK(BM_ScanTokens);

void BM_ParseExpressions(benchmark::State& state) {
  std::vector<zdb::TZDBCompiledExpr> exprs(Expressions().size());
  for (size_t i = 0; i < exprs.size(); ++i) exprs[i].SetExpression(zdb::FromUtf8(OurDialect(Expressions()[i])));
  zdb::TZDBExprParser parser;
  const zdb::TZDBParseOptions options{zdb::poAllowParameters};
  for (auto _ : state) {
    for (zdb::TZDBCompiledExpr& expr : exprs) {
      parser.Initialize(&expr);
      zdb::TZDBTokenPtr tree = parser.ParseExpr(options);
      benchmark::DoNotOptimize(tree.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(exprs.size()));
}
BENCHMARK(BM_ParseExpressions);

#ifdef ZDB_HAVE_SQLITE

void BM_PeerSqliteComplete(benchmark::State& state) {
  // The token count is ours: SQLite reports none.
  zdb::TZDBCompiledExpr expr;
  expr.SetExpression(ScriptText());
  zdb::TZDBExprParser parser;
  parser.Initialize(&expr);
  int64_t tokens = 0;
  while (parser.GetToken() != zdb::tkEnd) {
    parser.NextToken();
    ++tokens;
  }
  const String text = ScriptText() + u'\0';
  for (auto _ : state) benchmark::DoNotOptimize(sqlite3_complete16(text.data()));
  state.SetItemsProcessed(state.iterations() * tokens);
}
BENCHMARK(BM_PeerSqliteComplete);

void BM_PeerSqlitePrepare(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER, d INTEGER, name TEXT, note TEXT, flags BLOB)",
               nullptr, nullptr, nullptr);
  std::vector<std::string> statements;
  for (const std::string& e : Expressions()) statements.push_back("SELECT " + e + " FROM t");
  for (const std::string& s : statements) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, s.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      state.SkipWithError((std::string("SQLite refuses: ") + s).c_str());
      sqlite3_close(db);
      return;
    }
    sqlite3_finalize(stmt);
  }
  for (auto _ : state) {
    for (const std::string& s : statements) {
      sqlite3_stmt* stmt = nullptr;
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
  zdbbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  zdb::ShutdownFoundation();

  // sqlite3_complete16 only finds where statements end: a lower bound of a scan that builds tokens.
  reporter.PrintRatios({{"scan tokens vs sqlite3_complete16", "BM_ScanTokens", "BM_PeerSqliteComplete", true},
                        {"parse expressions vs sqlite3_prepare_v2", "BM_ParseExpressions", "BM_PeerSqlitePrepare"}});
  return 0;
}
