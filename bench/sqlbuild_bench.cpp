// The SQL text builder, beside SQLite in the same run.
//
//   BM_BuildCaseFiles     every successful case of the SQL grammar case files (expressions, functions,
//                         queries, as the test suite parses them), parsed once; each iteration writes
//                         the text of every tree, as catalog objects store their definitions;
//   BM_BuildQueries       queries with parameters whose values are bound, written with the values in
//                         place (the text the engine logs and shows in plans);
//   BM_PeerSqliteExpanded the same queries prepared by SQLite with the same values bound, written back
//                         by sqlite3_expanded_sql (SQLite's text of a statement with its parameter
//                         values), the nearest work SQLite does: it copies the statement's source text
//                         and substitutes literals, while the builder writes the text from the tree.
// Throughput is in texts built per second. The ratio (peer time over ours, above 1 when we are
// faster) is printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_parser.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using zdb::String;

// The trees of the case files, all parsed with the options the expression cases use most.
struct TCorpus {
  std::vector<std::unique_ptr<zdb::TZDBCompiledExpr>> Exprs;
  std::vector<zdb::TZDBTokenPtr> Trees;
};

const TCorpus& CaseCorpus() {
  static const TCorpus corpus = [] {
    TCorpus c;
    const std::filesystem::path dir = std::filesystem::path(ZDB_SOURCE_DIR) / "tests/engine/sql/cases";
    const zdb::TZDBParseOptions options{zdb::poAllowQueries,   zdb::poAllowTableQualifier, zdb::poAllowSchemaQualifier,
                                        zdb::poAllowRowValues, zdb::poAllowAggregates,     zdb::poAllowParameters,
                                        zdb::poAllowAllColumns, zdb::poAllowContains,      zdb::poAllowDatabaseQualifier};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
      if (entry.path().extension() != ".cases") continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        const size_t split = line.find(" => ");
        if (split == std::string::npos || line.rfind("#", 0) == 0 || line.find('\\') != std::string::npos) continue;
        auto expr = std::make_unique<zdb::TZDBCompiledExpr>();
        expr->SetExpression(zdb::FromUtf8(line.substr(0, split)));
        zdb::TZDBExprParser parser;
        try {
          parser.Initialize(expr.get());
          c.Trees.push_back(parser.ParseExpr(options));
          c.Exprs.push_back(std::move(expr));
        } catch (const std::exception&) {
          // Cases that need other options are left out.
        }
      }
    }
    return c;
  }();
  return corpus;
}

void BM_BuildCaseFiles(benchmark::State& state) {
  const TCorpus& corpus = CaseCorpus();
  if (corpus.Trees.empty()) {
    state.SkipWithError("no case files found beside the benchmark's source");
    return;
  }
  zdb::TZDBExprBuilder builder;
  int64_t characters = 0;
  for (auto _ : state) {
    for (const zdb::TZDBTokenPtr& tree : corpus.Trees) {
      builder.ClearExpr();
      builder.BuildExpr(tree.get());
      characters += static_cast<int64_t>(builder.ExpressionView().size());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.Trees.size()));
  state.counters["chars_per_text"] = static_cast<double>(characters) /
                                     static_cast<double>(state.iterations() * static_cast<int64_t>(corpus.Trees.size()));
}
BENCHMARK(BM_BuildCaseFiles);

// Queries both dialects take, each with an integer and a text parameter.
const std::vector<std::string>& Queries() {
  static const std::vector<std::string> queries = [] {
    const char* const templates[] = {
        "SELECT a, b FROM t WHERE a = ? AND name = ?",
        "SELECT a, b, c * %d FROM t WHERE a > ? OR note LIKE ? ORDER BY b DESC",
        "SELECT COUNT(*), SUM(a) FROM t WHERE b BETWEEN ? AND %d AND name <> ? GROUP BY c",
        "SELECT t.a, u.b FROM t INNER JOIN u ON t.a = u.a WHERE t.c IN (?, %d, 3) AND u.name = ?",
        "SELECT DISTINCT name FROM t WHERE (a + b) * %d > ? AND note IS NOT NULL AND name >= ?",
    };
    std::vector<std::string> list;
    char buffer[256];
    for (int round = 0; round < 20; ++round) {
      for (const char* t : templates) {
        std::snprintf(buffer, sizeof(buffer), t, round + 2);
        list.emplace_back(buffer);
      }
    }
    return list;
  }();
  return queries;
}

void BindParameters(zdb::TZDBExprToken* node, int& index) {
  if (node == nullptr) return;
  if (node->TokenType == zdb::ttDYNPARAMREF) {
    auto value = std::make_unique<zdb::TZDBContainedValue>(zdb::CharacterSetUnicode);
    if (index++ % 2 == 0) {
      value->SetDataType(zdb::DataTypeInteger);
      value->SetAsString(u"1044");
      node->SetDataType(zdb::DataTypeInteger);
    } else {
      value->SetDataType(zdb::DataTypeCharacter);
      value->SetLength(40);
      value->SetAsString(u"O'Brien & Sons");
      node->SetDataType(zdb::DataTypeCharacter);
    }
    node->Value = std::move(value);
  }
  BindParameters(node->GetLeftToken(), index);
  BindParameters(node->GetRightToken(), index);
  for (int32_t i = 0; i < node->GetNumArguments(); ++i) BindParameters(node->GetArgument(i), index);
}

void BM_BuildQueries(benchmark::State& state) {
  std::vector<zdb::TZDBCompiledExpr> exprs(Queries().size());
  std::vector<zdb::TZDBTokenPtr> trees;
  zdb::TZDBExprParser parser;
  for (size_t i = 0; i < exprs.size(); ++i) {
    exprs[i].SetExpression(zdb::FromUtf8(Queries()[i]));
    parser.Initialize(&exprs[i]);
    trees.push_back(parser.ParseQuery(zdb::TZDBParseOptions{zdb::poAllowParameters, zdb::poAllowTableQualifier}));
    int index = 0;
    BindParameters(trees.back().get(), index);
  }
  zdb::TZDBExprBuilder builder;
  builder.IncludeParameterValues = true;
  for (auto _ : state) {
    for (const zdb::TZDBTokenPtr& tree : trees) {
      builder.ClearExpr();
      builder.BuildQuery(tree.get(), true);
      benchmark::DoNotOptimize(builder.ExpressionView().data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(trees.size()));
}
BENCHMARK(BM_BuildQueries);

#ifdef ZDB_HAVE_SQLITE

void BM_PeerSqliteExpanded(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER, name TEXT, note TEXT);"
               "CREATE TABLE u (a INTEGER, b INTEGER, name TEXT)",
               nullptr, nullptr, nullptr);
  std::vector<sqlite3_stmt*> statements;
  for (const std::string& q : Queries()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      state.SkipWithError((std::string("SQLite refuses: ") + q).c_str());
      for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
      sqlite3_close(db);
      return;
    }
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) {
      if (i % 2 == 1)
        sqlite3_bind_int(stmt, i, 1044);
      else
        sqlite3_bind_text(stmt, i, "O'Brien & Sons", -1, SQLITE_STATIC);
    }
    statements.push_back(stmt);
  }
  for (auto _ : state) {
    for (sqlite3_stmt* stmt : statements) {
      char* text = sqlite3_expanded_sql(stmt);
      benchmark::DoNotOptimize(text);
      sqlite3_free(text);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(statements.size()));
  for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
  sqlite3_close(db);
}
BENCHMARK(BM_PeerSqliteExpanded);

#endif

}  // namespace

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  benchmark::Initialize(&argc, argv);
  zdbbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("query text with parameter values", "BM_BuildQueries", "BM_PeerSqliteExpanded");
  benchmark::Shutdown();
  zdb::ShutdownFoundation();
  return 0;
}
