// Typed values on their hot paths: same-type comparison (Integer, binary Char, collated Char), text
// conversion both ways, fixed-width writers, and the stream form of a 20-value row.
//
// Every benchmark reports "allocs/op", the heap allocations per operation counted by the global
// operator new of this program: a value of a fixed-width type must not allocate when it is set or
// compared, and a character value only when its content outgrows what it held before. Plain C++ peers
// doing the bare work (comparing two u16string_views, copying the row's bytes) run in the same program
// and the ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbvalue_contained.h"

// ---- counting allocator -----------------------------------------------------------------------------
// The replaced operators pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Measures single values (comparing, converting to and from text, setting, assigning) and a
// 20-value row (saving, loading), while counting heap allocations. The replaced global operator
// new adds to one process-wide counter; a benchmark notes that counter just before its timed loop
// and reports the difference per iteration just after it. Anything that allocates during setup,
// such as building values or filling a stream for the first time, therefore has to come before the
// AllocationCounter. main brackets the whole run with the foundation's startup and shutdown.
std::atomic<int64_t> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  // Relaxed order is enough, because only the total matters and no other data is published through
  // the counter.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // operator new must return a non-null pointer even for size 0, while malloc(0) may return null,
  // so one byte is requested instead.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, which does the counting, so an array counts once and not
// twice.
void* operator new[](std::size_t size) { return operator new(size); }
// Does its own malloc, because this form reports failure by returning null where the plain one
// throws.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Every replaced delete ends in free, because every replaced new takes its memory from malloc. The
// two sets must be changed together.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace zdb;

// Counts the allocations of the timed loop only.
class AllocationCounter {
 public:
  // Create it directly before the timed loop: whatever is allocated between here and Report is
  // charged to the loop.
  AllocationCounter() : start_(gAllocations.load()) {}
  void Report(benchmark::State& state) const {
    // Read before the counter entry is made below, since inserting that entry allocates too and
    // would otherwise be counted.
    const double n = static_cast<double>(gAllocations.load() - start_);
    // 3000 allocations over 1000 iterations are reported as 3. Without iterations the result is 0,
    // which avoids a division by zero.
    state.counters["allocs/op"] = state.iterations() ? n / static_cast<double>(state.iterations()) : 0.0;
  }

 private:
  int64_t start_;
};

// Builds a Unicode value of the given type and hands it to the caller. A length or scale of 0
// means its setter is not called, so the value keeps what it has after the type and subtype are
// set.
std::unique_ptr<TZDBContainedValue> Make(int32_t dataType, int32_t subType = 0, int32_t length = 0, int32_t scale = 0) {
  auto v = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
  v->SetDataType(dataType);
  v->SetSubType(subType);
  if (length) v->SetLength(length);
  if (scale) v->SetScale(scale);
  return v;
}

// ---- Compare ------------------------------------------------------------------------------------------

void BM_CompareInteger(benchmark::State& state) {
  auto a = Make(DataTypeInteger);
  auto b = Make(DataTypeInteger);
  a->SetAsInteger(1);
  b->SetAsInteger(2);
  int64_t sum = 0;
  AllocationCounter count;
  for (auto _ : state) {
    sum += a->Compare(*b);
    // Makes memory count as changed, so that the next Compare has to read both values again.
    // Without it the loop could be reduced to a single comparison.
    benchmark::ClobberMemory();
  }
  count.Report(state);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CompareInteger);

// Both texts have 21 characters and agree in the first 18; the comparison is decided at the 19th,
// i against y. They fit the length of 30 that the Char values are given.
const char16_t kText1[] = u"customer-000123 Smith";
const char16_t kText2[] = u"customer-000123 Smyth";

void BM_CompareCharBinary(benchmark::State& state) {
  auto a = Make(DataTypeCharacter, SubTypeVarying, 30);
  auto b = Make(DataTypeCharacter, SubTypeVarying, 30);
  a->SetAsString(kText1);
  b->SetAsString(kText2);
  int64_t sum = 0;
  AllocationCounter count;
  for (auto _ : state) {
    // Compare is called with its default arguments here, in contrast to the collated benchmark,
    // which passes a collation.
    sum += a->Compare(*b);
    benchmark::ClobberMemory();
  }
  count.Report(state);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CompareCharBinary);

void BM_PeerCompareU16StringView(benchmark::State& state) {
  std::u16string a(kText1), b(kText2);
  int64_t sum = 0;
  for (auto _ : state) {
    // Exposes the text in each round so that the comparison is repeated and not computed once for
    // the whole loop.
    benchmark::DoNotOptimize(a.data());
    // Reduces the result to a sign as a comparison would return it. The texts differ, so equality,
    // which would also give 1, does not occur.
    sum += std::u16string_view(a).compare(b) < 0 ? -1 : 1;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PeerCompareU16StringView);

void BM_CompareCharCollated(benchmark::State& state) {
  auto a = Make(DataTypeCharacter, SubTypeVarying, 30);
  auto b = Make(DataTypeCharacter, SubTypeVarying, 30);
  a->SetAsString(kText1);
  b->SetAsString(kText2);
  // 1033 needs only the low 11 bits, so the two parts do not overlap and the result is 1033 +
  // 1048576 = 1049609.
  const int32_t collation = 1033 | (1 << 20);  // ENU_CI
  int64_t sum = a->Compare(*b, 0, false, collation);  // warms the collator cache
  // Placed after the first collated Compare, so allocations made on first use of the collation are
  // not charged to the loop.
  AllocationCounter count;
  for (auto _ : state) {
    sum += a->Compare(*b, 0, false, collation);
    benchmark::ClobberMemory();
  }
  count.Report(state);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CompareCharCollated);

// ---- text both ways -----------------------------------------------------------------------------------

void BM_AsStringInteger(benchmark::State& state) {
  auto v = Make(DataTypeInteger);
  v->SetAsInteger(-1234567);
  AllocationCounter count;
  // The returned text is a temporary that dies within the iteration, so its creation and its
  // destruction are both timed.
  for (auto _ : state) benchmark::DoNotOptimize(v->GetAsString());
  count.Report(state);
}
BENCHMARK(BM_AsStringInteger);

void BM_AsStringVarChar(benchmark::State& state) {
  auto v = Make(DataTypeCharacter, SubTypeVarying, 30);
  v->SetAsString(kText1);
  AllocationCounter count;
  for (auto _ : state) benchmark::DoNotOptimize(v->GetAsString());
  count.Report(state);
}
BENCHMARK(BM_AsStringVarChar);

void BM_AsStringDecimal(benchmark::State& state) {
  auto v = Make(DataTypeDecimal, 0, 0, 2);
  v->SetAsString(u"-1234.56");
  AllocationCounter count;
  for (auto _ : state) benchmark::DoNotOptimize(v->GetAsString());
  count.Report(state);
}
BENCHMARK(BM_AsStringDecimal);

void BM_SetAsStringInteger(benchmark::State& state) {
  auto v = Make(DataTypeInteger);
  // Made once before the counter starts, so the loop measures the conversion and not the
  // construction of its source text.
  const String text = u"-1234567";
  AllocationCounter count;
  for (auto _ : state) {
    v->SetAsString(text);
    benchmark::ClobberMemory();
  }
  count.Report(state);
}
BENCHMARK(BM_SetAsStringInteger);

void BM_SetAsStringVarChar(benchmark::State& state) {
  auto v = Make(DataTypeCharacter, SubTypeVarying, 30);
  const String text(kText1);
  // The value already holds this text when counting starts, so the loop replaces content of equal
  // length and never has to make room for more.
  v->SetAsString(text);
  AllocationCounter count;
  for (auto _ : state) {
    v->SetAsString(text);
    benchmark::ClobberMemory();
  }
  count.Report(state);
}
BENCHMARK(BM_SetAsStringVarChar);

void BM_SetAsStringTimestamp(benchmark::State& state) {
  auto v = Make(DataTypeTimestamp);
  const String text = u"2016-02-29 13:14:15.016";
  AllocationCounter count;
  for (auto _ : state) {
    v->SetAsString(text);
    benchmark::ClobberMemory();
  }
  count.Report(state);
}
BENCHMARK(BM_SetAsStringTimestamp);

// ---- fixed-width writers and Assign -------------------------------------------------------------------

void BM_SetFixedWidth(benchmark::State& state) {
  auto i = Make(DataTypeInteger);
  auto d = Make(DataTypeDecimal, 0, 0, 2);
  auto f = Make(DataTypeFloat);
  auto t = Make(DataTypeTimestamp);
  int32_t n = 0;
  AllocationCounter count;
  // One operation here is all five calls together, so allocs/op is their sum.
  for (auto _ : state) {
    i->SetAsInteger(++n);
    // An odd n gives a third decimal, as 1 * 0.125 = 0.125 does, which a scale of 2 cannot hold
    // exactly.
    d->SetAsDouble(n * 0.125);
    f->SetAsLargeInt(n);
    // Keeps the day number between 0 and 65535, however far n has counted.
    t->SetAsDate(n & 0xFFFF);
    // Leaves the value null, so the SetAsInteger of the next round starts from null and that
    // change is measured as well.
    i->SetNull(true);
    benchmark::ClobberMemory();
  }
  count.Report(state);
}
BENCHMARK(BM_SetFixedWidth);

void BM_AssignInteger(benchmark::State& state) {
  auto a = Make(DataTypeInteger);
  auto b = Make(DataTypeBigInt);
  a->SetAsInteger(77);
  AllocationCounter count;
  for (auto _ : state) {
    // The source is an Integer and the target was made a BigInt, so this measures assignment
    // between two different types.
    b->Assign(*a);
    benchmark::ClobberMemory();
  }
  count.Report(state);
}
BENCHMARK(BM_AssignInteger);

// ---- a 20-value row ------------------------------------------------------------------------------------

struct Row {
  std::vector<std::unique_ptr<TZDBContainedValue>> values;
};

// Every value is filled from text, whatever its type. The order matters to the stream benchmarks:
// a second call gives the same types in the same places, so a row saved from one can be loaded
// into another.
Row MakeRow() {
  Row row;
  auto add = [&](std::unique_ptr<TZDBContainedValue> v, const char16_t* text) {
    // The text is set before the move, because v is empty once the row has taken it over.
    v->SetAsString(text);
    row.values.push_back(std::move(v));
  };
  for (int i = 0; i < 4; ++i) add(Make(DataTypeInteger), u"123456");
  add(Make(DataTypeBigInt), u"9000000000");
  add(Make(DataTypeBigInt), u"-42");
  add(Make(DataTypeSmallInt), u"7");
  add(Make(DataTypeSmallInt), u"-300");
  add(Make(DataTypeBoolean), u"TRUE");
  add(Make(DataTypeBoolean), u"FALSE");
  add(Make(DataTypeFloat), u"3.25");
  add(Make(DataTypeFloat), u"-1E-5");
  add(Make(DataTypeDecimal, 0, 0, 2), u"19.99");
  add(Make(DataTypeDecimal, 0, 0, 2), u"-0.5");
  add(Make(DataTypeDate), u"2016-02-29");
  add(Make(DataTypeTime), u"13:14:15");
  add(Make(DataTypeTimestamp), u"2016-02-29 13:14:15.016");
  add(Make(DataTypeCharacter, SubTypeVarying, 30), u"Smith");
  add(Make(DataTypeCharacter, SubTypeVarying, 30), u"12 Harbour Street");
  add(Make(DataTypeCharacter, SubTypeFixed, 10), u"GB");
  return row;
}

void BM_SaveRow20(benchmark::State& state) {
  Row row = MakeRow();
  TZDBMemoryStream stream(CharacterSetUnicode);
  for (auto& v : row.values) v->Save(stream);  // grows the stream once
  AllocationCounter count;
  for (auto _ : state) {
    // Each round overwrites the same bytes. Without the rewind the stream would grow by one row
    // per iteration, and both the allocation count and the byte total below would be wrong.
    stream.SetPosition(0);
    for (auto& v : row.values) v->Save(stream);
    benchmark::ClobberMemory();
  }
  count.Report(state);
  state.SetBytesProcessed(state.iterations() * stream.GetSize());
}
BENCHMARK(BM_SaveRow20);

void BM_LoadRow20(benchmark::State& state) {
  Row row = MakeRow();
  TZDBMemoryStream stream(CharacterSetUnicode);
  for (auto& v : row.values) v->Save(stream);
  // A second row with matching types receives the data, since Load has to meet the values in the
  // order in which they were saved.
  Row target = MakeRow();
  AllocationCounter count;
  for (auto _ : state) {
    stream.SetPosition(0);
    for (auto& v : target.values) v->Load(stream);
    benchmark::ClobberMemory();
  }
  count.Report(state);
  state.SetBytesProcessed(state.iterations() * stream.GetSize());
}
BENCHMARK(BM_LoadRow20);

// The peer: copying the same number of bytes in and out of a buffer with memcpy.
void BM_PeerCopyRowBytes(benchmark::State& state) {
  Row row = MakeRow();
  TZDBMemoryStream stream(CharacterSetUnicode);
  for (auto& v : row.values) v->Save(stream);
  // Sized from a really saved row, so the peer moves exactly as many bytes per iteration as one
  // save or load.
  std::vector<uint8_t> copy(static_cast<size_t>(stream.GetSize()));
  for (auto _ : state) {
    std::memcpy(copy.data(), stream.GetMemory(), copy.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * stream.GetSize());
}
BENCHMARK(BM_PeerCopyRowBytes);

void BM_SaveRawRow20(benchmark::State& state) {
  Row row = MakeRow();
  std::vector<uint8_t> buffer(1024);
  AllocationCounter count;
  for (auto _ : state) {
    size_t offset = 0;
    for (auto& v : row.values) {
      v->SaveRaw(buffer.data() + offset, false);
      offset += 64;
      // Values are written at a spacing of 64 bytes, which gives 16 places in 1024 bytes. After
      // the sixteenth the offset is 1024 and returns to 0, so values 17 to 20 reuse the first four
      // places. A raw form must fit into 64 bytes; the text of a 30-character value alone takes 60
      // in UTF-16.
      if (offset + 64 > buffer.size()) offset = 0;
    }
    benchmark::ClobberMemory();
  }
  count.Report(state);
}
BENCHMARK(BM_SaveRawRow20);

}  // namespace

int main(int argc, char** argv) {
  // Comes before any value is created, and its counterpart runs after the benchmarks have finished
  // and destroyed theirs.
  zdb::StartupFoundation();
  benchmark::Initialize(&argc, argv);
  zdbbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The peers do the bare work (compare two views, copy the row's bytes): lower bounds.
  reporter.PrintRatios({{"binary Char compare vs u16string_view", "BM_CompareCharBinary", "BM_PeerCompareU16StringView", true},
                        {"save of a 20-value row vs copying its bytes", "BM_SaveRow20", "BM_PeerCopyRowBytes", true},
                        {"load of a 20-value row vs copying its bytes", "BM_LoadRow20", "BM_PeerCopyRowBytes", true}});
  benchmark::Shutdown();
  zdb::ShutdownFoundation();
  return 0;
}
