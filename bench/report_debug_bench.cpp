// Debug-information look-ups and loading, beside plain standard-library work on the same tables.
//   - Look-up: procedure and line of an address in a module of 50,000 publics and 200,000 line
//     entries (FindPublic + FindLine), beside two std::upper_bound calls on sorted address vectors.
//   - Loading: reading the packed form of that module (decipher, inflate, decode the sections),
//     beside zlib's inflate of the same section bytes alone (deflated by zlib at the same level).
// Ratios are printed at the end (above 1: ours is faster).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "report/qelcrypt.h"
#include "report/qeldebug.h"
#include "report/qelzip.h"

namespace {

// Builds one synthetic module of procedures, lines and unit segments, then times look-ups and
// loading on it against the standard library and zlib. The module is built once, on first use, and
// shared read-only by the four benchmarks, so each fetches it before its timed loop. The packed
// string feeds both engine cases, while the sorted address vectors and the re-deflated section
// bytes feed the peers.
constexpr int kPublics = 50000;
constexpr int kLinesPerPublic = 4;

struct Module {
  std::unique_ptr<qel::TMapFile> Map;
  std::string Packed;
  std::vector<uintptr_t> PublicAddresses, LineAddresses;
  std::vector<uintptr_t> Probes;
  std::string Sections;
  std::string Deflated;
};

// Built by whichever benchmark asks first; the fixed random seed gives the same addresses and
// probes on every run.
const Module& TheModule() {
  static const Module module = [] {
    Module m;
    char pattern[] = "/tmp/report_debug_bench.XXXXXX";
    const std::string folder = mkdtemp(pattern);
    // The temporary stream closes at the end of this statement, so an empty map file is already on
    // disk when the constructor below gets the sibling path m.exe, which is never created.
    std::ofstream(folder + "/m.map").flush();
    m.Map = std::make_unique<qel::TMapFile>(true, std::string_view(), qel::Utf8ToWideStr(folder + "/m.exe"), 0, true, false);
    unlink((folder + "/m.map").c_str());
    rmdir(folder.c_str());
    std::mt19937 rng(11);
    uintptr_t address = 0x1000;
    for (int u = 0; u < kPublics / 50; ++u) {
      const uintptr_t unitStart = address;
      for (int p = 0; p < 50; ++p) {
        m.Map->AddPublic(true, u"Unit" + qel::Utf8ToWideStr(std::to_string(u)) + u".Proc" + qel::Utf8ToWideStr(std::to_string(p)), false,
                         address);
        m.PublicAddresses.push_back(address);
        for (int l = 0; l < kLinesPerPublic; ++l) {
          m.Map->AddLine(10 + p * 8 + l, address + static_cast<uintptr_t>(l) * 12, true);
          m.LineAddresses.push_back(address + static_cast<uintptr_t>(l) * 12);
        }
        // Line entries sit at offsets 0, 12, 24 and 36, and the step is at least 48, so both
        // address vectors come out strictly ascending, as std::upper_bound requires.
        address += 48 + rng() % 200;
      }
      m.Map->AddSegment(true, false, false, false, u"Unit" + qel::Utf8ToWideStr(std::to_string(u)) + u".cpp",
                        static_cast<uint32_t>(address - unitStart), unitStart);
    }
    m.Map->SortSegments();
    m.Packed = m.Map->Export(true, false, false);
    // Probes run from the first public's address up to, but not including, the final address, so
    // none precedes the first entry.
    for (int i = 0; i < 4096; ++i) m.Probes.push_back(0x1000 + rng() % (address - 0x1000));
    // The peer inflates the same section bytes, deflated by zlib at the same level.
    const qel::TMapFile back(true, m.Packed, qel::WStr(), 0, true, false);
    if (!back.IsValid()) std::abort();
    uint32_t length = 0;
    std::memcpy(&length, m.Packed.data() + 14, 4);
    // The payload starts at byte 34 and its length is the four bytes at offset 14. That length
    // also yields the key, so it must be read before deciphering; inflating comes last.
    std::string payload = m.Packed.substr(34, length);
    qel::OldBlowfishDecrypt(payload, qel::BuildDebugInfoKey(static_cast<int32_t>(length)));
    m.Sections = qel::UnpackString(payload);
    if (m.Sections.empty()) std::abort();
    uLongf n = compressBound(m.Sections.size());
    m.Deflated.resize(n);
    compress2(reinterpret_cast<Bytef*>(m.Deflated.data()), &n, reinterpret_cast<const Bytef*>(m.Sections.data()),
              m.Sections.size(), 2);
    // compress2 replaced the capacity in n with the number of bytes written, so this trims the
    // unused tail.
    m.Deflated.resize(n);
    return m;
  }();
  return module;
}

void BM_DebugLookup(benchmark::State& state) {
  const Module& m = TheModule();
  const qel::TMapFile back(true, m.Packed, qel::WStr(), 0, true, false);
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index over the 4096 probes: after 4095 comes 0 again.
    const uintptr_t a = m.Probes[i++ & 4095];
    benchmark::DoNotOptimize(back.FindPublic(a).Address);
    benchmark::DoNotOptimize(back.FindLine(a));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_UpperBoundLookup(benchmark::State& state) {
  const Module& m = TheModule();
  size_t i = 0;
  for (auto _ : state) {
    const uintptr_t a = m.Probes[i++ & 4095];
    // Finds the first address above the probe, so the matching entry is the one before it. For
    // probe 4100 that is the second public here, and line address 4108 below.
    benchmark::DoNotOptimize(std::upper_bound(m.PublicAddresses.begin(), m.PublicAddresses.end(), a));
    benchmark::DoNotOptimize(std::upper_bound(m.LineAddresses.begin(), m.LineAddresses.end(), a));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_DebugLoadPacked(benchmark::State& state) {
  const Module& m = TheModule();
  for (auto _ : state) {
    // The map is built and destroyed inside the loop, so both are timed.
    const qel::TMapFile map(true, m.Packed, qel::WStr(), 0, true, false);
    benchmark::DoNotOptimize(map.PublicCount());
  }
  state.counters["packed_bytes"] = static_cast<double>(m.Packed.size());
}

void BM_ZlibInflateSections(benchmark::State& state) {
  const Module& m = TheModule();
  std::string out(m.Sections.size(), '\0');
  for (auto _ : state) {
    // uncompress overwrites n with the size produced, so the capacity is set again each time.
    uLongf n = out.size();
    benchmark::DoNotOptimize(uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                                        reinterpret_cast<const Bytef*>(m.Deflated.data()), m.Deflated.size()));
  }
}

}  // namespace

BENCHMARK(BM_DebugLookup);
BENCHMARK(BM_UpperBoundLookup);
BENCHMARK(BM_DebugLoadPacked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateSections)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(argc, argv,
                                 {{"Address look-up vs two upper_bound", "BM_DebugLookup", "BM_UpperBoundLookup"},
                                  {"Load 50,000 publics vs inflate alone", "BM_DebugLoadPacked", "BM_ZlibInflateSections"}});
}
