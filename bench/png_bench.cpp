// The report library's PNG writer (Wu quantizer to 256 colours, 8-bit palette rows, raw deflate at
// level 2) on a 1920 x 1080 screenshot-like image, beside libpng writing the same image as truecolour
// (loaded at run time, as the benchmark programs do not link it) and beside zlib's compress2 of the
// truecolour rows alone (the compression a truecolour PNG costs at the least). Ratios at the end.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <png.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "report/qelnvbitmap.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

// Window-like content: a desktop gradient, flat panels with borders, and lines of "text" pixels.
const std::shared_ptr<qel::TINVBitmap>& Screen() {
  static const std::shared_ptr<qel::TINVBitmap> Bitmap = [] {
    auto B = qel::TINVBitmap::Create(kWidth, kHeight);
    uint32_t* P = B->Bits();
    std::mt19937 Rng(5);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) P[size_t(y) * kWidth + x] = uint32_t(y * 255 / kHeight) << 8 | uint32_t(x * 255 / kWidth);
    for (int w = 0; w < 12; ++w) {
      const int32_t L = int32_t(Rng() % 1500), T = int32_t(Rng() % 800), W = 200 + int32_t(Rng() % 400),
                    H = 100 + int32_t(Rng() % 250);
      const uint32_t Face = 0xF0F0F0 - (Rng() % 4) * 0x101010;
      for (int32_t y = T; y < std::min(T + H, kHeight); ++y)
        for (int32_t x = L; x < std::min(L + W, kWidth); ++x) {
          const bool Border = y == T || x == L || y == T + H - 1 || x == L + W - 1;
          const bool Text = (y - T) % 14 < 9 && (y - T) > 24 && (x - L) > 8 && (Rng() % 3 == 0);
          P[size_t(y) * kWidth + x] = Border ? 0x3060A0 : Text ? 0x101010 + (Rng() % 3) * 0x202020 : Face;
        }
    }
    return B;
  }();
  return Bitmap;
}

std::vector<uint8_t> RgbPixels() {
  std::vector<uint8_t> Rgb(size_t(kWidth) * kHeight * 3);
  const uint32_t* P = Screen()->Bits();
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint32_t V = P[size_t(kHeight - 1 - y) * kWidth + x];
      uint8_t* D = &Rgb[(size_t(y) * kWidth + x) * 3];
      D[0] = uint8_t(V >> 16);
      D[1] = uint8_t(V >> 8);
      D[2] = uint8_t(V);
    }
  return Rgb;
}

void BM_QelPng256(benchmark::State& State) {
  const auto& B = Screen();
  size_t Bytes = 0;
  for (auto _ : State) {
    const std::string Png = B->AsPngStr(qel::pf256Colors);
    Bytes = Png.size();
    benchmark::DoNotOptimize(Png.data());
  }
  State.counters["png_bytes"] = double(Bytes);
  State.SetItemsProcessed(int64_t(State.iterations()) * kWidth * kHeight);
}

using TWriteToMemory = int (*)(png_imagep, void*, png_alloc_size_t* __restrict, int, const void*, png_int_32,
                               const void*);

void BM_LibpngTruecolour(benchmark::State& State) {
  void* Library = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
  auto Write = Library ? reinterpret_cast<TWriteToMemory>(dlsym(Library, "png_image_write_to_memory")) : nullptr;
  if (!Write) {
    State.SkipWithError("libpng16 not found");
    return;
  }
  const std::vector<uint8_t> Rgb = RgbPixels();
  std::vector<uint8_t> Out(Rgb.size() * 2);
  size_t Bytes = 0;
  for (auto _ : State) {
    png_image Image{};
    Image.version = PNG_IMAGE_VERSION;
    Image.width = kWidth;
    Image.height = kHeight;
    Image.format = PNG_FORMAT_RGB;
    png_alloc_size_t Size = Out.size();
    if (!Write(&Image, Out.data(), &Size, 0, Rgb.data(), 0, nullptr)) {
      State.SkipWithError("libpng failed");
      break;
    }
    Bytes = Size;
    benchmark::DoNotOptimize(Out.data());
  }
  State.counters["png_bytes"] = double(Bytes);
  State.SetItemsProcessed(int64_t(State.iterations()) * kWidth * kHeight);
}

void BM_ZlibTruecolourRows(benchmark::State& State) {
  std::vector<uint8_t> Rgb = RgbPixels();
  // Rows with their filter byte, as a truecolour PNG holds them.
  std::vector<uint8_t> Rows;
  for (int32_t y = 0; y < kHeight; ++y) {
    Rows.push_back(0);
    Rows.insert(Rows.end(), Rgb.begin() + ptrdiff_t(y) * kWidth * 3, Rgb.begin() + ptrdiff_t(y + 1) * kWidth * 3);
  }
  std::vector<uint8_t> Out(compressBound(Rows.size()));
  for (auto _ : State) {
    uLongf N = Out.size();
    benchmark::DoNotOptimize(compress2(Out.data(), &N, Rows.data(), Rows.size(), Z_DEFAULT_COMPRESSION));
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * kWidth * kHeight);
}

BENCHMARK(BM_QelPng256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngTruecolour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibTruecolourRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(argc, argv,
                                 {{"Palette PNG vs libpng truecolour", "BM_QelPng256", "BM_LibpngTruecolour"},
                                  {"Palette PNG vs compress2 of the rows", "BM_QelPng256", "BM_ZlibTruecolourRows"}});
}
