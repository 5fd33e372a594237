// BMP files from outside bytes: nothing crashes, a bitmap that loads writes a BMP that loads back to
// the same pixels, and its PNG (both palettes) is sound: signature, chunk CRCs, IHDR of its size, and
// an IDAT that inflates to exactly its rows with the right filter bytes.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report/qelnvbitmap.h"
#include "report/qelzip.h"

namespace {

uint32_t Be32(const std::string& S, size_t At) {
  return uint32_t(uint8_t(S[At])) << 24 | uint32_t(uint8_t(S[At + 1])) << 16 | uint32_t(uint8_t(S[At + 2])) << 8 |
         uint8_t(S[At + 3]);
}

void CheckPng(const std::string& Png, int32_t W, int32_t H) {
  if (Png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) std::abort();
  size_t At = 8;
  std::string Ihdr, Idat;
  while (At + 12 <= Png.size()) {
    const uint32_t Length = Be32(Png, At);
    if (At + 12 + Length > Png.size()) std::abort();
    if (Be32(Png, At + 8 + Length) != (qel::Crc32Update(0xFFFFFFFF, Png.data() + At + 4, Length + 4) ^ 0xFFFFFFFF))
      std::abort();
    const std::string Type = Png.substr(At + 4, 4), Data = Png.substr(At + 8, Length);
    if (Type == "IHDR") Ihdr = Data;
    if (Type == "IDAT") Idat = Data;
    At += 12 + Length;
  }
  if (At != Png.size() || Ihdr.size() != 13 || Be32(Ihdr, 0) != uint32_t(W) || Be32(Ihdr, 4) != uint32_t(H))
    std::abort();
  const size_t RowBytes = Ihdr[8] == 8 ? size_t(W) : size_t(W + 1) / 2;
  std::string Rows((RowBytes + 1) * size_t(H) + 1, '\0');
  uLongf Got = Rows.size();
  if (uncompress(reinterpret_cast<Bytef*>(Rows.data()), &Got, reinterpret_cast<const Bytef*>(Idat.data()),
                 Idat.size()) != Z_OK ||
      Got != Rows.size() - 1)
    std::abort();
  for (int32_t y = 0; y < H; ++y)
    if (Rows[size_t(y) * (RowBytes + 1)] != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto B = qel::LoadBitmapBytes(std::string_view(reinterpret_cast<const char*>(Data), Size));
  if (!B) return 0;
  const int32_t W = B->GetWidth(), H = B->GetHeight();
  if (W <= 0 || H <= 0) std::abort();
  if (int64_t(W) * H > 1 << 16) return 0;  // large images only cost time
  auto Again = qel::LoadBitmapBytes(B->AsBmpStr());
  if (!Again || Again->GetWidth() != W || Again->GetHeight() != H ||
      std::memcmp(Again->Bits(), B->Bits(), size_t(W) * H * 4) != 0)
    std::abort();
  CheckPng(B->AsPngStr(qel::pf256Colors), W, H);
  CheckPng(B->AsPngStr(qel::pf16Grays), W, H);
  return 0;
}
