// The engine's string builder against plain std::u16string appends, on the work the engine gives it:
// assembling text from many short pieces (SQL and plan text: words, quoted names, separators) and
// character by character (value conversion). Prints u16string time / builder time per workload.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring.h"

namespace {

using zdb::String;

// The list is built once, on the first call, and both piece benchmarks fetch it before their timed
// loop, so its construction is not measured.
const std::vector<String>& Pieces() {
  static const std::vector<String> pieces = {
      u"SELECT", u" ", u"\"Customers\"", u".", u"\"CustID\"", u", ", u"SUM(", u"o.Total", u")",
      u" FROM ", u"Orders o", u"\r\n", u"WHERE ", u"o.OrderDate", u" >= ", u"DATE '2024-01-01'",
      u" AND ", u"Region", u" = ", u"'North'", u";\r\n", u"-- plan: index scan on \"OrderDate\"\r\n"};
  return pieces;
}

// Total length of one built text, in pieces.
int64_t PieceCount(const benchmark::State& state) { return state.range(0); }

void BM_BuilderPieces(benchmark::State& state) {
  const auto& pieces = Pieces();
  for (auto _ : state) {
    zdb::TZDBStringBuilder builder;
    // The index wraps around the 22 pieces: at i = 22 it is back at "SELECT", so an argument of 64
    // goes round twice and stops after the 20th piece of the third round.
    for (int64_t i = 0; i < PieceCount(state); ++i) builder.Append(pieces[static_cast<size_t>(i) % pieces.size()]);
    String text = builder.ToString();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * PieceCount(state));
}

void BM_U16StringPieces(benchmark::State& state) {
  const auto& pieces = Pieces();
  for (auto _ : state) {
    String text;
    for (int64_t i = 0; i < PieceCount(state); ++i) text.append(pieces[static_cast<size_t>(i) % pieces.size()]);
    String result = text;  // the builder's ToString copies too
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations() * PieceCount(state));
}

void BM_BuilderChars(benchmark::State& state) {
  for (auto _ : state) {
    zdb::TZDBStringBuilder builder;
    // The letters cycle from a to z, so i = 27 gives 'b'. The sum is a 64-bit integer, and the
    // cast turns it back into one character for Append. Here PieceCount counts characters.
    for (int64_t i = 0; i < PieceCount(state); ++i) builder.Append(static_cast<char16_t>(u'a' + i % 26));
    String text = builder.ToString();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * PieceCount(state));
}

void BM_U16StringChars(benchmark::State& state) {
  for (auto _ : state) {
    String text;
    for (int64_t i = 0; i < PieceCount(state); ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));
    // This copy matches the one ToString makes in BM_BuilderChars, so both sides do the same work
    // per iteration.
    String result = text;
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations() * PieceCount(state));
}

// Each builder benchmark needs the same arguments as its u16string peer, because main finds the
// peer by name and the argument is part of that name.
BENCHMARK(BM_BuilderPieces)->Arg(64)->Arg(4096)->Arg(1 << 18);
BENCHMARK(BM_U16StringPieces)->Arg(64)->Arg(4096)->Arg(1 << 18);
BENCHMARK(BM_BuilderChars)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_U16StringChars)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  benchmark::Initialize(&argc, argv);
  zdbbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<zdbbench::Ratio> ratios;
  for (const auto& [name, run] : reporter.Runs()) {
    const std::string prefix = "BM_Builder";
    // rfind with position 0 is a starts-with test, so the u16string runs are passed over here and
    // enter only as peers. Aggregate rows, such as the mean of repeated runs, are left out.
    if (name.rfind(prefix, 0) != 0 || run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate) continue;
    const std::string workload = name.substr(prefix.size());
    // For "BM_BuilderPieces/64" the workload is "Pieces/64" and the peer "BM_U16StringPieces/64".
    ratios.push_back({workload + " vs std::u16string", name, "BM_U16String" + workload});
  }
  reporter.PrintRatios(ratios);
  benchmark::Shutdown();
  zdb::ShutdownFoundation();
  return 0;
}
