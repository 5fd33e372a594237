// Scanning 1 MiB of SQL script text: the engine's scanner in each of its modes, against a plain
// loop that only counts quotes and semicolons and a std::u16string_view::find loop over ';'.
// The text is 1,048,576 characters of ASCII SQL (what a 1 MiB script file holds; 2 MiB in memory as
// UTF-16); throughput counts characters as bytes of the script. The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_scan.h"

namespace {

using zdb::String;
using zdb::StringView;

const String& ScriptText() {
  static const String text = [] {
    // A mix of what scripts and queries hold: comments, literals with quotes and terminators
    // inside, quoted identifiers, named parameters, braces, line breaks.
    const String pieces[] = {
        u"-- customer maintenance\r\n",
        u"INSERT INTO \"Customers\" (\"CustID\", \"Name\", \"Note\") VALUES (:CustID, :Name, 'it''s; fine');\r\n",
        u"UPDATE Customers SET Balance = Balance + :Amount WHERE CustID = :CustID AND Region = 'N:1';\r\n",
        u"/* a block comment; with a terminator and a :param inside */\r\n",
        u"SELECT c.CustID, c.Name, SUM(o.Total) AS Total FROM Customers c INNER JOIN Orders o ON o.CustID = c.CustID\r\n"
        u"  WHERE o.OrderDate >= DATE '2024-01-01' AND c.Name LIKE :\"name pattern\" GROUP BY c.CustID, c.Name;\r\n",
        u"DELETE FROM Orders WHERE OrderID = :OrderID; -- cleanup :x\r\n",
        u"CREATE TABLE \"Order Lines\" (\"LineID\" INTEGER NOT NULL, \"Text\" VARCHAR(40) DEFAULT '{none}');\r\n",
    };
    String t;
    const size_t target = size_t(1) << 20;
    t.reserve(target + 512);
    for (size_t i = 0; t.size() < target; ++i) t += pieces[i % (sizeof(pieces) / sizeof(pieces[0]))];
    t.resize(target);
    return t;
  }();
  return text;
}

void SetThroughput(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ScriptText().size()));
}

void BM_ScanCopyMode(benchmark::State& state) {
  const String& text = ScriptText();
  size_t params = 0;
  const zdb::TZDBSQLParamCallback count = [&params](const String&, int32_t) { ++params; };
  for (auto _ : state) {
    int32_t position = 1;
    String out = zdb::ScanSQLText(text, position, count, false, u';', false, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["params"] = static_cast<double>(params / state.iterations());
  SetThroughput(state);
}
BENCHMARK(BM_ScanCopyMode);

void BM_ScanStatements(benchmark::State& state) {
  const String& text = ScriptText();
  size_t statements = 0;
  for (auto _ : state) {
    int32_t position = 1;
    statements = 0;
    while (position <= static_cast<int32_t>(text.size())) {
      String s = zdb::NextSQLStatement(text, position, u';');
      benchmark::DoNotOptimize(s.data());
      ++statements;
    }
  }
  state.counters["statements"] = static_cast<double>(statements);
  SetThroughput(state);
}
BENCHMARK(BM_ScanStatements);

void BM_ScanWords(benchmark::State& state) {
  const String& text = ScriptText();
  for (auto _ : state) {
    int32_t position = 1;
    while (!zdb::NextSQLWord(text, position).empty()) {
    }
    benchmark::DoNotOptimize(position);
  }
  SetThroughput(state);
}
BENCHMARK(BM_ScanWords);

void BM_ScanTokens(benchmark::State& state) {
  const String& text = ScriptText();
  for (auto _ : state) {
    int32_t position = 1;
    while (!zdb::NextSQLToken(text, position).empty()) {
    }
    benchmark::DoNotOptimize(position);
  }
  SetThroughput(state);
}
BENCHMARK(BM_ScanTokens);

// Peer: the least a splitter must look at, with no comments, literals or parameters understood.
void BM_PeerCountQuotesAndSemicolons(benchmark::State& state) {
  const String& text = ScriptText();
  for (auto _ : state) {
    size_t quotes = 0;
    size_t semicolons = 0;
    for (const char16_t c : text) {
      quotes += (c == u'\'') | (c == u'"');
      semicolons += c == u';';
    }
    benchmark::DoNotOptimize(quotes);
    benchmark::DoNotOptimize(semicolons);
  }
  SetThroughput(state);
}
BENCHMARK(BM_PeerCountQuotesAndSemicolons);

// Peer: cutting at every ';' with std::u16string_view::find, the pieces copied out as the scanner does.
void BM_PeerFindSemicolons(benchmark::State& state) {
  const StringView text = ScriptText();
  for (auto _ : state) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(u';', start);
      if (end == StringView::npos) end = text.size();
      String s(text.substr(start, end - start));
      benchmark::DoNotOptimize(s.data());
      start = end + 1;
    }
  }
  SetThroughput(state);
}
BENCHMARK(BM_PeerFindSemicolons);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zdb::StartupFoundation();
  zdbbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  zdb::ShutdownFoundation();

  // Both peers look at each character once and build nothing: lower bounds of a scan.
  std::vector<zdbbench::Ratio> ratios;
  for (const char* ours : {"BM_ScanCopyMode", "BM_ScanStatements", "BM_ScanWords", "BM_ScanTokens"}) {
    ratios.push_back({std::string(ours) + " vs counting quotes", ours, "BM_PeerCountQuotesAndSemicolons", true});
    ratios.push_back({std::string(ours) + " vs finding ';'", ours, "BM_PeerFindSemicolons", true});
  }
  reporter.PrintRatios(ratios);
  return 0;
}
