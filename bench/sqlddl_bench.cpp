// A DDL script of 10,000 statements through the SQL front end, beside SQLite in the same run.
//
//   BM_ParseDdlScript     the whole script (tables with constraints, indexes, views, table changes,
//                         drops, databases, stores, users, grants, backups): each statement cut out
//                         of the script at its terminator and parsed into a token tree;
//   BM_ParseCommonScript  the same, over the part of the script both dialects write alike (CREATE TABLE
//                         with constraints, CREATE INDEX, ALTER TABLE ADD COLUMN, CREATE VIEW, DROP TABLE);
//   BM_PeerSqlitePrepare  that common script through sqlite3_prepare_v2, statement after statement along
//                         its tail, on a database holding the eight tables the statements refer to.
//                         Preparing also checks names against the schema and generates byte code, so the
//                         peer does more than a parse.
// Throughput is in statements per second; the ratio (peer time over ours, above 1 when we are faster) is
// printed for the common script.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_scan.h"
#include "engine/sql/zdbsql_parser.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using zdb::String;

constexpr int kStatementCount = 10000;
constexpr int kBaseTables = 8;

const char* const kBaseSchema =
    "(id INTEGER, name VARCHAR(40), amount DECIMAL(12,2), parent INTEGER, created DATE)";

std::string Format(const char* pattern, int i) {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), pattern, i, i % kBaseTables);
  return buffer;
}

// %1$d: the statement number, %2$d: a base table.
const char* const kCommon[] = {
    "CREATE TABLE t%1$d (id INTEGER NOT NULL, name VARCHAR(40) DEFAULT 'none', amount DECIMAL(10,2), "
    "created DATE, PRIMARY KEY (id))",
    "CREATE TABLE t%1$d (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES b%2$d (id) ON DELETE CASCADE, "
    "code CHAR(4) NOT NULL UNIQUE, CONSTRAINT c%1$d CHECK (parent <> id))",
    "CREATE INDEX i%1$d ON b%2$d (name, amount DESC)",
    "ALTER TABLE b%2$d ADD COLUMN c%1$d INTEGER",
    "CREATE VIEW v%1$d AS SELECT id, name FROM b%2$d WHERE amount > %1$d",
    "DROP TABLE b%2$d",
};

const char* const kOwn[] = {
    "CREATE TABLE t%1$d (id INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
    "note CLOB COMPRESSION 6 DESCRIPTION 'notes', total DECIMAL(12,2) COMPUTED ALWAYS AS id * 2, "
    "PRIMARY KEY (id)) DESCRIPTION 'generated' INDEX PAGE SIZE 8192 MAX ROW BUFFER SIZE 32768",
    "ALTER TABLE b%2$d ALTER COLUMN name SET 'unknown', ADD CONSTRAINT k%1$d UNIQUE (id), "
    "RENAME COLUMN created TO made%1$d",
    "CREATE DATABASE \"Db %1$d\" PATH 'C:\\data\\db%1$d' UNENCRYPTED CATALOG DESCRIPTION 'demo'",
    "CREATE STORE \"Store-%1$d\" AS REMOTE ADDRESS '10.0.0.%2$d' PORT 12010 USER \"Admin\" PASSWORD 'pw' "
    "STORE \"Store-%1$d\" ENCRYPTION PASSWORD 'k' COMPRESSION 0 TIMEOUT 180 PING 60",
    "CREATE USER \"User %1$d\" PASSWORD 'secret' DESCRIPTION 'staff'",
    "GRANT SELECT, INSERT, UPDATE ON TABLE b%2$d TO \"User %1$d\"",
    "BACKUP DATABASE d AS \"Backup %1$d\" TO STORE s TABLES b%2$d, b0 COMPRESSION 6 INCLUDE CATALOG",
    "COPY FILE \"f%1$d.zdb\" IN STORE a TO \"f%1$d.bak\" IN STORE b",
};

struct TScripts {
  std::string Full;
  std::string Common;
  int FullCount = 0;
  int CommonCount = 0;
};

const TScripts& Scripts() {
  static const TScripts scripts = [] {
    TScripts s;
    constexpr int commonKinds = sizeof(kCommon) / sizeof(kCommon[0]);
    constexpr int ownKinds = sizeof(kOwn) / sizeof(kOwn[0]);
    for (int i = 0; i < kStatementCount; ++i) {
      // Two statements in three are common to both dialects.
      if (i % 3 != 2) {
        const std::string text = Format(kCommon[(i / 3 * 2 + i % 3) % commonKinds], i) + ";\n";
        s.Full += text;
        s.Common += text;
        ++s.CommonCount;
      } else {
        s.Full += Format(kOwn[(i / 3) % ownKinds], i) + ";\n";
      }
      ++s.FullCount;
    }
    return s;
  }();
  return scripts;
}

const zdb::TZDBParseOptions kOptions{zdb::poAllowQueries, zdb::poAllowTableQualifier};

// Cuts the script at its terminators and parses each statement; the count of statements parsed.
int ParseScript(const String& script, zdb::TZDBExprParser& parser, zdb::TZDBCompiledExpr& expr) {
  int count = 0;
  int32_t position = 1;
  while (position <= static_cast<int32_t>(script.size())) {
    String statement = zdb::NextSQLStatement(script, position, u';');
    if (statement.find_first_not_of(u" \r\n\t") == String::npos) continue;
    expr.SetExpression(statement);
    parser.Initialize(&expr);
    zdb::TZDBTokenPtr tree = parser.ParseStatement(kOptions);
    benchmark::DoNotOptimize(tree.get());
    ++count;
  }
  return count;
}

void RunOurs(benchmark::State& state, const std::string& text, int expected) {
  const String script = zdb::FromUtf8(text);
  zdb::TZDBExprParser parser;
  zdb::TZDBCompiledExpr expr;
  try {
    const int count = ParseScript(script, parser, expr);
    if (count != expected) {
      state.SkipWithError(("parsed " + std::to_string(count) + " statements").c_str());
      return;
    }
  } catch (const zdb::EZDBException& e) {
    state.SkipWithError(("we refuse: " + zdb::ToUtf8(expr.GetExpression()) + " " + zdb::ToUtf8(e.GetErrorMsg())).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ParseScript(script, parser, expr));
  state.SetItemsProcessed(state.iterations() * expected);
}

void BM_ParseDdlScript(benchmark::State& state) { RunOurs(state, Scripts().Full, Scripts().FullCount); }
BENCHMARK(BM_ParseDdlScript)->Unit(benchmark::kMillisecond);

void BM_ParseCommonScript(benchmark::State& state) { RunOurs(state, Scripts().Common, Scripts().CommonCount); }
BENCHMARK(BM_ParseCommonScript)->Unit(benchmark::kMillisecond);

#ifdef ZDB_HAVE_SQLITE
// Prepares every statement of the script along its tail; the count prepared, or -1 at a refusal.
int PrepareScript(sqlite3* db, const std::string& script, std::string* refused) {
  const char* tail = script.c_str();
  int count = 0;
  while (*tail != '\0') {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, &stmt, &next) != SQLITE_OK) {
      if (refused != nullptr) *refused = std::string(tail, 120) + ": " + sqlite3_errmsg(db);
      return -1;
    }
    if (stmt == nullptr) break;  // only blanks were left
    sqlite3_finalize(stmt);
    ++count;
    tail = next;
  }
  return count;
}

void BM_PeerSqlitePrepare(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  for (int t = 0; t < kBaseTables; ++t)
    sqlite3_exec(db, ("CREATE TABLE b" + std::to_string(t) + " " + kBaseSchema).c_str(), nullptr, nullptr, nullptr);
  std::string refused;
  const int count = PrepareScript(db, Scripts().Common, &refused);
  if (count != Scripts().CommonCount) {
    state.SkipWithError(("SQLite refuses: " + refused).c_str());
    sqlite3_close(db);
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(PrepareScript(db, Scripts().Common, nullptr));
  state.SetItemsProcessed(state.iterations() * count);
  sqlite3_close(db);
}
BENCHMARK(BM_PeerSqlitePrepare)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zdb::StartupFoundation();
  std::printf("script: %d statements, %d of them common to both dialects\n", Scripts().FullCount,
              Scripts().CommonCount);
  zdbbench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  zdb::ShutdownFoundation();
  auto rate = [&](const char* name) { return reporter.Counter(name, "items_per_second"); };
  if (rate("BM_ParseDdlScript") > 0)
    std::printf("DDL script   %12.0f statements per second\n", rate("BM_ParseDdlScript"));
  if (rate("BM_ParseCommonScript") > 0) {
    std::printf("common part  %12.0f statements per second", rate("BM_ParseCommonScript"));
    if (rate("BM_PeerSqlitePrepare") > 0)
      std::printf("   ratio BM_PeerSqlitePrepare / ours: %.2f",
                  rate("BM_ParseCommonScript") / rate("BM_PeerSqlitePrepare"));
    std::printf("\n");
  }
  return 0;
}
