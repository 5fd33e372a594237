// Bitmaps beside a plain bit array (64-bit words, countr_zero scans) doing the same work.
// The dense bitmap of 1,000,000 bits: setting and clearing 1,000,000 random bits, and visiting every set
// bit with NextBitSet at three densities.
// The sparse bitmap: setting 1,000,000 consecutive bits, setting 1,000,000 random bits spread over
// 1 ... 100,000,000, and visiting every set bit with NextBitSet. The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <bit>
#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbcommon_bitmap.h"

namespace {

// Each benchmark of an engine bitmap has a twin that does the same job on BitArray with the same
// bit numbers, and main pairs the two by name. The random numbers come from generators with fixed
// seeds, so both twins, and every run, see the same sequence. Bit numbers start at 1, which lets a
// scan begin at 0 and leaves bit 0 of the peer's array unused. The scans fill their bitmap before
// the timed loop, while the sparse set benchmarks build a new one in each iteration. Each
// benchmark reports items processed, so the printed ratios are ratios of throughput.
constexpr int32_t kBits = 1000000;
constexpr int32_t kSpread = 100000000;

// Built on the first call and shared by the sparse benchmarks and their twins afterwards. The same
// number can occur more than once, so the count of distinct bits is below kBits.
const std::vector<int32_t>& RandomBits() {
  static const std::vector<int32_t> bits = [] {
    std::vector<int32_t> b(kBits);
    std::mt19937 random(5);
    // The remainder is 0 to 99,999,999, and adding one moves it to 1 to 100,000,000, which still
    // fits an int32_t.
    for (auto& v : b) v = static_cast<int32_t>(random() % kSpread) + 1;
    return b;
  }();
  return bits;
}

// The peer: a plain array of bits.
struct BitArray {
  // The extra word covers the rounding down. For 1,000,001 bits this gives 15,625 + 1 words, and
  // bit 1,000,000 is the first bit of that last word.
  explicit BitArray(int64_t bits) : Words(static_cast<size_t>(bits / 64 + 1), 0) {}
  // The upper part of v picks the word and its low six bits the place in it: 130 goes to word 2,
  // bit 2. The range is not checked, so callers size the array for their highest bit number.
  void Set(int32_t v) { Words[static_cast<size_t>(v) >> 6] |= uint64_t{1} << (v & 63); }
  void Clear(int32_t v) { Words[static_cast<size_t>(v) >> 6] &= ~(uint64_t{1} << (v & 63)); }
  // Next set bit above v, or -1.
  int64_t Next(int64_t v) const {
    // The search begins one above v, so a caller passes the last hit back in and moves on without
    // seeing it twice.
    int64_t n = v + 1;
    size_t w = static_cast<size_t>(n >> 6);
    if (w >= Words.size()) return -1;
    // Masks off the bits below n in the first word. For v = 130, n is 131, its place in word 2 is
    // 3, and bits 0 to 2 are dropped.
    uint64_t word = Words[w] & (~uint64_t{0} << (n & 63));
    // Empty words are passed over 64 bits at a time. Leaving the loop means word is not zero, so
    // countr_zero below gives 0 to 63 and never 64.
    while (word == 0) {
      if (++w >= Words.size()) return -1;
      word = Words[w];
    }
    return static_cast<int64_t>(w * 64) + std::countr_zero(word);
  }
  std::vector<uint64_t> Words;
};

// The bitmap is constructed and destroyed inside the timed loop, so its memory handling is part of
// the figure, as it is for the twin below.
void BM_SparseSetSequential(benchmark::State& state) {
  for (auto _ : state) {
    zdb::TZDBSparseBitmap b;
    for (int32_t v = 1; v <= kBits; ++v) b.SetBit(v);
    benchmark::DoNotOptimize(&b);
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}

void BM_BitArraySetSequential(benchmark::State& state) {
  for (auto _ : state) {
    BitArray b(kBits + 1);
    for (int32_t v = 1; v <= kBits; ++v) b.Set(v);
    benchmark::DoNotOptimize(b.Words.data());
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}

void BM_SparseSetRandom(benchmark::State& state) {
  for (auto _ : state) {
    zdb::TZDBSparseBitmap b;
    for (int32_t v : RandomBits()) b.SetBit(v);
    benchmark::DoNotOptimize(&b);
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}

void BM_BitArraySetRandom(benchmark::State& state) {
  for (auto _ : state) {
    // Allocates and zeroes 1,562,501 words, about 12.5 MB, in every iteration. That cost depends
    // on the highest bit number and not on how many bits are set.
    BitArray b(kSpread + 1);
    for (int32_t v : RandomBits()) b.Set(v);
    benchmark::DoNotOptimize(b.Words.data());
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}

void BM_SparseScanSequential(benchmark::State& state) {
  zdb::TZDBSparseBitmap b;
  b.SetBitCount(INT32_MAX);
  for (int32_t v = 1; v <= kBits; ++v) b.SetBit(v);
  for (auto _ : state) {
    // NextBitSet moves v forward itself and returns false after the last set bit, so v has to
    // start again from 0 in each iteration.
    int32_t v = 0, count = 0;
    while (b.NextBitSet(v)) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}

void BM_BitArrayScanSequential(benchmark::State& state) {
  BitArray b(kBits + 1);
  for (int32_t v = 1; v <= kBits; ++v) b.Set(v);
  for (auto _ : state) {
    // The position is 64 bits wide to match Next, whose -1 ends the loop.
    int64_t v = 0;
    int32_t count = 0;
    while ((v = b.Next(v)) >= 0) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}

void BM_SparseScanRandom(benchmark::State& state) {
  zdb::TZDBSparseBitmap b;
  b.SetBitCount(INT32_MAX);
  for (int32_t v : RandomBits()) b.SetBit(v);
  // A scan visits each distinct bit once, so the repeats in RandomBits must not count as items: of
  // 1,000,000 draws about 995,000 differ.
  const int32_t total = b.TotalBitsSet();
  for (auto _ : state) {
    int32_t v = 0, count = 0;
    while (b.NextBitSet(v)) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * total);
}

void BM_BitArrayScanRandom(benchmark::State& state) {
  BitArray b(kSpread + 1);
  for (int32_t v : RandomBits()) b.Set(v);
  int32_t total = 0;
  // BitArray keeps no count of its bits, so one untimed scan finds how many items each timed scan
  // will visit.
  for (int64_t v = 0; (v = b.Next(v)) >= 0;) ++total;
  for (auto _ : state) {
    int64_t v = 0;
    int32_t count = 0;
    while ((v = b.Next(v)) >= 0) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * total);
}

// --- The dense bitmap (TZDBBitmap) over the million bits, beside the same plain array ---------------------

// 1,000,000 random bit numbers in 1 ... kBits (repeats included).
const std::vector<int32_t>& DenseRandomBits() {
  static const std::vector<int32_t> bits = [] {
    std::vector<int32_t> b(kBits);
    std::mt19937 random(9);
    for (auto& v : b) v = static_cast<int32_t>(random() % kBits) + 1;
    return b;
  }();
  return bits;
}

// The bitmap outlives the iterations, so from the second one on every bit is already set. Unlike
// the sparse set benchmarks this leaves allocation out and times only the access to each bit. The
// twin works the same way.
void BM_DenseSetRandom(benchmark::State& state) {
  zdb::TZDBBitmap b;
  b.SetBitCount(kBits);
  for (auto _ : state) {
    for (int32_t v : DenseRandomBits()) b.SetBit(v);
    benchmark::DoNotOptimize(&b);
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}

void BM_DenseBitArraySetRandom(benchmark::State& state) {
  BitArray b(kBits + 1);
  for (auto _ : state) {
    for (int32_t v : DenseRandomBits()) b.Set(v);
    benchmark::DoNotOptimize(b.Words.data());
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}

void BM_DenseClearRandom(benchmark::State& state) {
  zdb::TZDBBitmap b;
  b.SetBitCount(kBits);
  b.SetBits();
  for (auto _ : state) {
    for (int32_t v : DenseRandomBits()) b.ClearBit(v);
    benchmark::DoNotOptimize(&b);
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}

void BM_DenseBitArrayClearRandom(benchmark::State& state) {
  BitArray b(kBits + 1);
  // Mirrors the full bitmap of the engine's benchmark. The spare bits above 1,000,000 in the last
  // word are set too, which does no harm as nothing here scans this array.
  std::fill(b.Words.begin(), b.Words.end(), ~uint64_t{0});
  for (auto _ : state) {
    for (int32_t v : DenseRandomBits()) b.Clear(v);
    benchmark::DoNotOptimize(b.Words.data());
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}

// Every set bit with NextBitSet; state.range(0) bits in 1,000 are set (spread at random).
std::vector<int32_t> ScanBits(int64_t perThousand) {
  std::vector<int32_t> bits;
  std::mt19937 random(11);
  for (int32_t v = 1; v <= kBits; ++v) {
    // Each bit is drawn on its own, so 50 gives about 50,000 bits and not exactly that many. The
    // list is ascending without repeats, so its size is the number of bits a scan finds.
    if (static_cast<int64_t>(random() % 1000) < perThousand) bits.push_back(v);
  }
  return bits;
}

void BM_DenseScan(benchmark::State& state) {
  zdb::TZDBBitmap b;
  b.SetBitCount(kBits);
  const std::vector<int32_t> bits = ScanBits(state.range(0));
  for (int32_t v : bits) b.SetBit(v);
  for (auto _ : state) {
    int32_t v = 0, count = 0;
    while (b.NextBitSet(v)) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bits.size()));
}

void BM_DenseBitArrayScan(benchmark::State& state) {
  BitArray b(kBits + 1);
  const std::vector<int32_t> bits = ScanBits(state.range(0));
  for (int32_t v : bits) b.Set(v);
  for (auto _ : state) {
    int64_t v = 0;
    int32_t count = 0;
    while ((v = b.Next(v)) >= 0) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bits.size()));
}

BENCHMARK(BM_DenseSetRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseBitArraySetRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseClearRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseBitArrayClearRandom)->Unit(benchmark::kMillisecond);
// Each argument becomes part of the benchmark's name, such as BM_DenseScan/50. The list in main
// uses these full names, so a changed density has to be changed there as well.
BENCHMARK(BM_DenseScan)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseBitArrayScan)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SparseSetSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitArraySetSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseSetRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitArraySetRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseScanSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitArrayScanSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseScanRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitArrayScanRandom)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A pair is printed only if both names ran, so a misspelt name or a command line filter drops
  // its line silently.
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"dense: set 1M random bits vs bit array", "BM_DenseSetRandom", "BM_DenseBitArraySetRandom"},
       {"dense: clear 1M random bits vs bit array", "BM_DenseClearRandom", "BM_DenseBitArrayClearRandom"},
       {"dense: NextBitSet, 1 bit in 1000 set", "BM_DenseScan/1", "BM_DenseBitArrayScan/1"},
       {"dense: NextBitSet, 50 bits in 1000 set", "BM_DenseScan/50", "BM_DenseBitArrayScan/50"},
       {"dense: NextBitSet, 500 bits in 1000 set", "BM_DenseScan/500", "BM_DenseBitArrayScan/500"},
       {"set 1M consecutive bits vs bit array", "BM_SparseSetSequential", "BM_BitArraySetSequential"},
       {"set 1M random bits vs bit array", "BM_SparseSetRandom", "BM_BitArraySetRandom"},
       {"NextBitSet over 1M consecutive bits", "BM_SparseScanSequential", "BM_BitArrayScanSequential"},
       {"NextBitSet over 1M random bits", "BM_SparseScanRandom", "BM_BitArrayScanRandom"}});
}
