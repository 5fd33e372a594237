// The report library's raw deflate at level 2 and its zip writer beside zlib's compress2 at the same
// level over the same report-like text (1 MiB), and its Base64 beside OpenSSL's EVP_EncodeBlock /
// EVP_DecodeBlock (64 KiB). The zip run includes reading the file and writing the archive, so its
// ratio shows what the archive costs on top of compression. Ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_report.h"
#include "platform/utf16.h"
#include "report/qelcrypt.h"
#include "report/qelzip.h"

#ifdef ZDB_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// Lines that look like a bug report: words, hexadecimal addresses and numbers.
const std::string& ReportText() {
  // Built once, on the first call, and then shared, so every compression benchmark works on
  // identical input.
  static const std::string text = [] {
    static const char* words[] = {"exception", "thread", "module", "address", "stack", "main", "read", "of",
                                  "access", "violation", "at", "in", "unit", "line", "Form1", "Button1Click"};
    // The fixed seed and the plain use of rng() with masks and remainders make the text the same
    // on every run; the standard fixes mt19937's sequence, but not the results of its
    // distributions.
    std::mt19937 rng(7);
    std::string s;
    char hex[24];
    while (s.size() < (1u << 20)) {
      // The mask clears the top byte and the last hexadecimal digit, so addresses look like
      // $00abcde0 and repeat some characters, as real ones do.
      std::snprintf(hex, sizeof hex, "$%08x ", static_cast<unsigned>(rng()) & 0x00FFFFF0u);
      s += hex;
      for (int i = 0; i < 6; ++i) (s += words[rng() % 16]) += ' ';
      s += std::to_string(rng() % 5000) + "\r\n";
    }
    // The loop ends on a whole line and may overshoot; cutting back gives exactly 1,048,576 bytes.
    s.resize(1u << 20);
    return s;
  }();
  return text;
}

// Random bytes leave no pattern for a coder to profit from. 65,536 is 3 * 21,845 + 1, so the data
// ends in an incomplete group and the padding path is exercised too.
const std::string& RandomBytes() {
  static const std::string bytes = [] {
    std::mt19937 rng(3);
    std::string s(65536, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }();
  return bytes;
}

void BM_ReportDeflate(benchmark::State& state) {
  const std::string& in = ReportText();
  // Room for input that does not shrink: 1,048,576 * 11 / 10 + 12 is 1,153,445 bytes. It is
  // allocated before the loop, so only the compression is timed.
  std::string out(in.size() * 11 / 10 + 12, '\0');
  for (auto _ : state)
    benchmark::DoNotOptimize(qel::DeflateBuffer(in.data(), out.data(), static_cast<int32_t>(in.size()),
                                                static_cast<int32_t>(out.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ZlibCompress2(benchmark::State& state) {
  const std::string& in = ReportText();
  std::string out(compressBound(in.size()), '\0');
  for (auto _ : state) {
    // compress2 takes the buffer's capacity in n and overwrites it with the compressed size, so n
    // must be set again for each call; otherwise the second call would see only the first result's
    // size as its capacity.
    uLongf n = out.size();
    benchmark::DoNotOptimize(compress2(reinterpret_cast<Bytef*>(out.data()), &n,
                                       reinterpret_cast<const Bytef*>(in.data()), in.size(), 2));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ReportZipArchive(benchmark::State& state) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/report_zip_bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = pattern;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the first archive reads it.
  std::ofstream(dir + "/report.txt", std::ios::binary) << ReportText();
  const std::u16string archive = platform::FromUtf8(dir + "/out.zip");
  const std::vector<std::u16string> files = {platform::FromUtf8(dir + "/report.txt")};
  for (auto _ : state) benchmark::DoNotOptimize(qel::CreateZipArchive(archive, files, 0));
  // The rate is based on the uncompressed text, as in the two deflate benchmarks, so all three can
  // be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ReportText().size()));
  std::filesystem::remove_all(dir);
}

void BM_ReportBase64Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qel::Base64EncodeStr(RandomBytes()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RandomBytes().size()));
}

void BM_ReportBase64Decode(benchmark::State& state) {
  // Encoding happens once, outside the loop, so that only decoding is timed.
  const std::string coded = qel::Base64EncodeStr(RandomBytes());
  for (auto _ : state) benchmark::DoNotOptimize(qel::Base64DecodeStr(coded));
  // Counts the decoded bytes and not the longer Base64 text, which keeps the rate comparable with
  // encoding.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RandomBytes().size()));
}

BENCHMARK(BM_ReportDeflate);
BENCHMARK(BM_ZlibCompress2);
BENCHMARK(BM_ReportZipArchive);
BENCHMARK(BM_ReportBase64Encode);
BENCHMARK(BM_ReportBase64Decode);

#ifdef ZDB_HAVE_OPENSSL
// The peers build a string of the result too, as ours do.
void BM_OpenSSLBase64Encode(benchmark::State& state) {
  const std::string& in = RandomBytes();
  for (auto _ : state) {
    // The division drops the incomplete group; the 5 extra bytes hold that group's 4 characters
    // and the terminating zero EVP_EncodeBlock writes. For 65,536 bytes this is 21,845 * 4 + 5 =
    // 87,385.
    std::string out(in.size() / 3 * 4 + 5, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    // The returned length excludes the terminating zero, so this trims the string to the 87,384
    // Base64 characters.
    out.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_OpenSSLBase64Decode(benchmark::State& state) {
  const std::string coded = qel::Base64EncodeStr(RandomBytes());
  for (auto _ : state) {
    // EVP_DecodeBlock writes 3 bytes for every 4 characters and counts padding as zero bytes.
    // Padded text of 87,384 characters therefore gives 65,538 bytes, two more than the source, and
    // the buffer has to hold them.
    std::string out(coded.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(coded.data()), static_cast<int>(coded.size()));
    out.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RandomBytes().size()));
}
BENCHMARK(BM_OpenSSLBase64Encode);
BENCHMARK(BM_OpenSSLBase64Decode);
#endif

}  // namespace

int main(int argc, char** argv) {
  // The names must match the registered functions exactly. The two OpenSSL peers are registered
  // only when ZDB_HAVE_OPENSSL is defined.
  return zdbbench::RunWithRatios(argc, argv,
                                 {{"Raw deflate level 2 vs compress2", "BM_ReportDeflate", "BM_ZlibCompress2"},
                                  {"Zip archive vs compress2", "BM_ReportZipArchive", "BM_ZlibCompress2"},
                                  {"Base64 encode vs OpenSSL", "BM_ReportBase64Encode", "BM_OpenSSLBase64Encode"},
                                  {"Base64 decode vs OpenSSL", "BM_ReportBase64Decode", "BM_OpenSSLBase64Decode"}});
}
