// Value lists on their hot paths: sorting and searching 100,000 values (IN lists, index keys, array
// elements) and the full stream form of a 50-parameter list (every remote request and reply carries
// one). Sort and search run beside std::sort and std::lower_bound calling the same value comparison,
// and beside the same on plain numbers; the throughput ratios (above 1: the list is faster) are
// printed at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <span>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_list.h"
#include "bench/bench_report.h"

namespace {

using namespace zdb;

// Measures sorting and searching in lists of 100,000 values, and saving and loading a list of 50
// parameters. Two value sets, one of numbers and one of texts, are built on first use and shared
// by the sort and search benchmarks, so their shuffled and sorted orders must not be changed by a
// run. The engine's Sort and FindValue work on non-owning lists of these values, while the peers
// apply std::sort and std::lower_bound to the same pointers or to plain integers. main starts the
// foundation first, because building the sets already creates values.
constexpr int kValues = 100000;

// A list that refers to values kept elsewhere, so that every run can start from the same order.
class TReferenceValues : public TZDBValues {
 public:
  TReferenceValues() : TZDBValues(CharacterSetUnicode, false) {}
  bool GetDefaultOwnsValues() const override { return false; }
};

struct ValueSet {
  // Declared first and therefore destroyed last, after the two lists that point at these values.
  std::vector<std::unique_ptr<TZDBContainedValue>> owned;
  TReferenceValues shuffled;  // the values in random order
  TReferenceValues sorted;
  std::vector<int32_t> numbers;  // the Integer values as plain numbers, shuffled alike
};

// Creates the values and enters each in three parallel sequences, so that numbers[i], shuffled
// item i and owned[i] come from the same random number. The choice of text or Integer does not
// touch the generator, so both sets are built from the same numbers in the same order.
std::unique_ptr<ValueSet> MakeValues(bool text) {
  auto set = std::make_unique<ValueSet>();
  std::mt19937 rng(11);
  for (int i = 0; i < kValues; ++i) {
    auto v = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
    // From 0 to 999,999. With 100,000 draws about 5,000 pairs are expected to be equal, so sorting
    // and searching also meet duplicates.
    const int32_t n = static_cast<int32_t>(rng() % 1000000);
    if (text) {
      v->SetDataType(DataTypeCharacter);
      v->SetLength(20);
      // At most 5 + 6 = 11 characters. The number is not padded, so the order of the texts is not
      // that of the numbers: CUST-10 comes before CUST-9.
      v->SetAsString(u"CUST-" + FromUtf8(std::to_string(n)));
    } else {
      v->SetDataType(DataTypeInteger);
      v->SetAsInteger(n);
    }
    set->numbers.push_back(n);
    // The pointer is taken before the move below, which empties v. The value itself stays where it
    // is on the heap, so the pointer remains good.
    set->shuffled.Add(v.get());
    set->owned.push_back(std::move(v));
  }
  for (int i = 0; i < kValues; ++i) set->sorted.Add(set->shuffled.GetItem(i));
  // Reorders this list only; shuffled keeps its random order. FindValue and lower_bound both
  // depend on this sort having been done with the ordering they search by.
  set->sorted.Sort(0);
  return set;
}

ValueSet& Integers() {
  // The pointer is const but the set is not, which is why a plain reference can be returned. The
  // first call builds and sorts everything, so it belongs outside timed code.
  static const std::unique_ptr<ValueSet> set = MakeValues(false);
  return *set;
}

ValueSet& Texts() {
  static const std::unique_ptr<ValueSet> set = MakeValues(true);
  return *set;
}

// ---- sort (one iteration = 100,000 values from the same random order) --------------------------------

void SortList(benchmark::State& state, ValueSet& set) {
  TReferenceValues list;
  for (int i = 0; i < kValues; ++i) list.Add(set.shuffled.GetItem(i));
  for (auto _ : state) {
    state.PauseTiming();
    // Puts the random order back before each round, outside the measured time. Without it every
    // round after the first would sort a list that is already sorted.
    list.Assign(set.shuffled);
    state.ResumeTiming();
    list.Sort(0);
    benchmark::DoNotOptimize(list.GetItem(0));
  }
  // Counts values, not sorts, so the rates of the different sorts compare directly per element.
  state.SetItemsProcessed(state.iterations() * kValues);
}

void SortPointers(benchmark::State& state, ValueSet& set) {
  std::vector<TZDBValue*> items;
  for (auto _ : state) {
    state.PauseTiming();
    // Only pointers are copied, so restoring the order is cheap, and after the first round the
    // vector already has its capacity.
    items.assign(set.shuffled.GetItems().begin(), set.shuffled.GetItems().end());
    state.ResumeTiming();
    // Calls Compare with its default arguments. Testing for less than 0 makes equal values compare
    // false both ways, as std::sort requires.
    std::sort(items.begin(), items.end(), [](const TZDBValue* a, const TZDBValue* b) { return a->Compare(*b) < 0; });
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Sort_Integer(benchmark::State& state) { SortList(state, Integers()); }
void BM_Sort_Integer_StdSortCompare(benchmark::State& state) { SortPointers(state, Integers()); }
void BM_Sort_Integer_StdSortPlain(benchmark::State& state) {
  std::vector<int32_t> numbers;
  for (auto _ : state) {
    state.PauseTiming();
    // The shared set is also built here if no earlier benchmark has asked for it, still while the
    // clock is stopped.
    numbers = Integers().numbers;
    state.ResumeTiming();
    std::sort(numbers.begin(), numbers.end());
    benchmark::DoNotOptimize(numbers.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
void BM_Sort_VarChar(benchmark::State& state) { SortList(state, Texts()); }
void BM_Sort_VarChar_StdSortCompare(benchmark::State& state) { SortPointers(state, Texts()); }
// The unit affects only how times are shown. It adds nothing to the benchmark's name, so the names
// used in main stay plain.
BENCHMARK(BM_Sort_Integer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort_Integer_StdSortCompare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort_Integer_StdSortPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort_VarChar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort_VarChar_StdSortCompare)->Unit(benchmark::kMillisecond);

// ---- search (one iteration = 100,000 look-ups in the sorted 100,000 values) --------------------------

void FindInList(benchmark::State& state, ValueSet& set) {
  const TReferenceValues& sorted = set.sorted;
  int64_t found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      int32_t index = 0;
      // A return of 0 counts as a hit. Each probe is itself a member of the sorted list, and the
      // shuffled order makes successive look-ups jump about in it.
      found += sorted.FindValue(*set.shuffled.GetItem(i), 0, index) == 0;
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kValues);
}

void FindWithLowerBound(benchmark::State& state, ValueSet& set) {
  // Taken once before the loop; the view stays valid because the sorted list is not changed while
  // it is in use.
  const std::span<TZDBValue* const> sorted = set.sorted.GetItems();
  int64_t found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      const TZDBValue* probe = set.shuffled.GetItem(i);
      // Gives the first value not less than the probe, after about 17 comparisons, since 2^17 =
      // 131,072 exceeds 100,000.
      const auto at = std::lower_bound(sorted.begin(), sorted.end(), probe,
                                       [](const TZDBValue* a, const TZDBValue* b) { return a->Compare(*b) < 0; });
      // lower_bound returns a position even for an absent value, so equality needs one more
      // Compare. The end test comes first, because end must not be dereferenced.
      found += at != sorted.end() && (*at)->Compare(*probe) == 0;
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Find_Integer(benchmark::State& state) { FindInList(state, Integers()); }
void BM_Find_Integer_LowerBoundCompare(benchmark::State& state) { FindWithLowerBound(state, Integers()); }
void BM_Find_Integer_LowerBoundPlain(benchmark::State& state) {
  // A private copy is sorted, so the shared numbers keep their shuffled order and can serve as the
  // probes.
  std::vector<int32_t> sorted = Integers().numbers;
  std::sort(sorted.begin(), sorted.end());
  int64_t found = 0;
  for (auto _ : state) {
    for (const int32_t n : Integers().numbers) {
      const auto at = std::lower_bound(sorted.begin(), sorted.end(), n);
      found += at != sorted.end() && *at == n;
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kValues);
}
void BM_Find_VarChar(benchmark::State& state) { FindInList(state, Texts()); }
void BM_Find_VarChar_LowerBoundCompare(benchmark::State& state) { FindWithLowerBound(state, Texts()); }
BENCHMARK(BM_Find_Integer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_Integer_LowerBoundCompare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_Integer_LowerBoundPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_VarChar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_VarChar_LowerBoundCompare)->Unit(benchmark::kMillisecond);

// ---- full form of a 50-parameter list ----------------------------------------------------------------

// Fifty parameters of a request: a mix of directions and of the common types, short names.
void FillParams(TZDBParamValues& list) {
  for (int i = 0; i < 50; ++i) {
    // A reference to the new parameter, so the calls below fill it in through the list.
    TZDBParamValue& p = list.CreateNew();
    p.SetName(u"Param" + FromUtf8(std::to_string(i)));
    // Every fifth parameter is an output, which gives 10 outputs and 40 inputs. The switch below
    // uses the same remainder, so the outputs are exactly the Integer parameters.
    p.SetParamType(i % 5 == 0 ? ParamTypeOutput : ParamTypeInput);
    switch (i % 5) {
      case 0:
        p.SetDataType(DataTypeInteger);
        p.SetAsInteger(i * 1000);
        break;
      case 1:
        p.SetDataType(DataTypeCharacter);
        p.SetLength(40);
        p.SetAsString(u"Customer name " + FromUtf8(std::to_string(i)));
        break;
      case 2:
        p.SetDataType(DataTypeDecimal);
        p.SetScale(2);
        // Multiples of 1.25 need at most two decimals, as 7 * 1.25 = 8.75 does, so they fit the
        // scale of 2 exactly.
        p.SetAsDouble(i * 1.25);
        break;
      case 3:
        p.SetDataType(DataTypeTimestamp);
        // Too large for 32 bits, hence the explicit int64_t. Adding i gives each timestamp its own
        // milliseconds.
        p.SetAsTimeStamp(int64_t{63800000000000} + i);
        break;
      default:
        p.SetDataType(DataTypeBoolean);
        // These ten parameters have a type but no value, so the stream form of a null is covered
        // as well.
        p.SetNull(true);
        break;
    }
  }
}

void BM_Params50_Save(benchmark::State& state) {
  TZDBParamValues list(CharacterSetUnicode);
  FillParams(list);
  TZDBMemoryStream stream(CharacterSetUnicode);
  for (auto _ : state) {
    // Starts each round from an empty stream, so the lists do not pile up and GetSize after the
    // loop is the size of one saved list.
    stream.SetSize(0);
    list.Save(stream);
    benchmark::DoNotOptimize(stream.GetMemory());
  }
  state.SetBytesProcessed(state.iterations() * stream.GetSize());
  state.counters["bytes"] = static_cast<double>(stream.GetSize());
}
BENCHMARK(BM_Params50_Save);

// Into a list that already holds the parameters (a prepared statement executed again).
void BM_Params50_Load_Existing(benchmark::State& state) {
  TZDBParamValues source(CharacterSetUnicode);
  FillParams(source);
  TZDBMemoryStream stream(CharacterSetUnicode);
  source.Save(stream);
  // Starts out empty: the first round creates the parameters, and the later ones load into those
  // that are there.
  TZDBParamValues list(CharacterSetUnicode);
  for (auto _ : state) {
    // The save, or the load of the round before, leaves the position past the data, so it has to
    // be rewound.
    stream.SetPosition(0);
    list.Load(stream);
  }
  state.SetBytesProcessed(state.iterations() * stream.GetSize());
}
BENCHMARK(BM_Params50_Load_Existing);

// Into a new list that creates every parameter (a request arriving at the server).
void BM_Params50_Load_New(benchmark::State& state) {
  TZDBParamValues source(CharacterSetUnicode);
  FillParams(source);
  TZDBMemoryStream stream(CharacterSetUnicode);
  source.Save(stream);
  for (auto _ : state) {
    stream.SetPosition(0);
    // Constructed inside the loop, so creating and destroying all 50 parameters is part of what is
    // measured.
    TZDBParamValues list(CharacterSetUnicode);
    list.Load(stream);
    benchmark::DoNotOptimize(list.GetItem(0));
  }
  state.SetBytesProcessed(state.iterations() * stream.GetSize());
}
BENCHMARK(BM_Params50_Load_New);

}  // namespace

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  // The result is kept so that the foundation can be shut down after the run and before the
  // program returns it. The names in the pairs must match the registered functions.
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"sort, Integer vs std::sort, same Compare", "BM_Sort_Integer", "BM_Sort_Integer_StdSortCompare"},
       {"sort, Integer vs std::sort, plain int32", "BM_Sort_Integer", "BM_Sort_Integer_StdSortPlain"},
       {"sort, VarChar vs std::sort, same Compare", "BM_Sort_VarChar", "BM_Sort_VarChar_StdSortCompare"},
       {"find, Integer vs lower_bound, same Compare", "BM_Find_Integer", "BM_Find_Integer_LowerBoundCompare"},
       {"find, Integer vs lower_bound, plain int32", "BM_Find_Integer", "BM_Find_Integer_LowerBoundPlain"},
       {"find, VarChar vs lower_bound, same Compare", "BM_Find_VarChar", "BM_Find_VarChar_LowerBoundCompare"}});
  zdb::ShutdownFoundation();
  return result;
}
