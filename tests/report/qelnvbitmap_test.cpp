/*
 * Checks the bitmap class against independent readers: header fields read byte by byte, zlib's
 * uncompress and libpng. Pixels are 32-bit words stored bottom row first, and At lets the tests
 * count rows from the top. Images come from Filled, Noise or a loop, are encoded by AsBmpStr or
 * AsPngStr, and are then taken apart by Chunks or DecodeWithLibpng. Encoding can change its
 * source: the gray format turns the bitmap itself gray, so a test that needs the colours again
 * builds the image anew from the same seed. Other tests cover scaling, drawing and what failed
 * writes leave behind.
 */
#include "report/qelnvbitmap.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "platform/utf16.h"
#include "report/qelzip.h"

namespace {

using qel::INVBitmap;
using qel::TINVBitmap;

// Reads the big-endian numbers of PNG. The bytes go through uint8_t first, since a negative char
// would spread its sign over the upper bits.
uint32_t Be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}
// The little-endian counterpart for BMP. The top byte is widened to uint32_t before the shift,
// because shifting it as an int could reach the sign bit.
uint32_t Le32(const std::string& s, size_t at) {
  return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

// Pixel (x, y) counted from the top-left corner of the image.
uint32_t& At(INVBitmap& B, int32_t x, int32_t y) { return B.Bits()[size_t(B.GetHeight() - 1 - y) * B.GetWidth() + x]; }

std::shared_ptr<TINVBitmap> Filled(int32_t W, int32_t H, uint32_t Colour) {
  auto B = TINVBitmap::Create(W, H);
  std::fill(B->Bits(), B->Bits() + size_t(W) * H, Colour);
  return B;
}

// The standard fixes the output of mt19937, so one seed gives the same pixels on every run and
// platform. The fourth byte stays zero.
std::shared_ptr<TINVBitmap> Noise(int32_t W, int32_t H, uint32_t Seed) {
  auto B = TINVBitmap::Create(W, H);
  std::mt19937 Rng(Seed);
  for (size_t i = 0; i < size_t(W) * H; ++i) B->Bits()[i] = Rng() & 0xFFFFFF;
  return B;
}

struct TChunk {
  std::string Type, Data;
};

// Splits a PNG into chunks, checking the signature and every CRC on the way.
std::vector<TChunk> Chunks(const std::string& Png) {
  std::vector<TChunk> Out;
  EXPECT_EQ(Png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  size_t At = 8;
  // Around its data a chunk has 12 bytes: length, type and CRC, four each. The loop stops when
  // fewer are left.
  while (At + 12 <= Png.size()) {
    const uint32_t Length = Be32(Png, At);
    TChunk C{Png.substr(At + 4, 4), Png.substr(At + 8, Length)};
    // The CRC covers the type and the data but not the length, hence Length + 4 bytes from At + 4.
    // Crc32Update works on the raw register, so the start value and the final inversion are
    // supplied here.
    const uint32_t Crc = qel::Crc32Update(0xFFFFFFFF, Png.data() + At + 4, Length + 4) ^ 0xFFFFFFFF;
    EXPECT_EQ(Be32(Png, At + 8 + Length), Crc) << C.Type;
    Out.push_back(C);
    At += 12 + Length;
  }
  // Fails if anything is left after the last whole chunk.
  EXPECT_EQ(At, Png.size());
  return Out;
}

// A stock decoder's view of the PNG: 0x00RRGGBB per pixel, top row first.
std::vector<uint32_t> DecodeWithLibpng(const std::string& Png, uint32_t& W, uint32_t& H) {
  png_image Image;
  // libpng's simplified interface wants the structure zeroed and the version set before the first
  // call.
  std::memset(&Image, 0, sizeof Image);
  Image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&Image, Png.data(), Png.size())) {
    ADD_FAILURE() << Image.message;
    return {};
  }
  // The format must be chosen before PNG_IMAGE_SIZE is used, since the buffer size depends on it.
  // RGB takes three bytes per pixel, so palette images arrive already resolved to colours.
  Image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> Rgb(PNG_IMAGE_SIZE(Image));
  if (!png_image_finish_read(&Image, nullptr, Rgb.data(), 0, nullptr)) {
    ADD_FAILURE() << Image.message;
    return {};
  }
  // Set on success only. After a failure the caller gets an empty vector, so its size should be
  // checked before indexing.
  W = Image.width;
  H = Image.height;
  std::vector<uint32_t> Out(size_t(W) * H);
  for (size_t i = 0; i < Out.size(); ++i) Out[i] = uint32_t(Rgb[i * 3]) << 16 | Rgb[i * 3 + 1] << 8 | Rgb[i * 3 + 2];
  return Out;
}

TEST(QelBitmapBmp, TwoByTwoIsSeventyBytesWithTheHeadersLaidOut) {
  auto B = TINVBitmap::Create(2, 2);
  At(*B, 0, 0) = 0x112233;
  At(*B, 1, 1) = 0xAABBCC;
  const std::string Bmp = B->AsBmpStr();
  // 14 bytes of file header, 40 of image header and 2 x 2 x 4 of pixels make 70.
  ASSERT_EQ(Bmp.size(), 70u);
  EXPECT_EQ(Bmp.substr(0, 2), "BM");
  EXPECT_EQ(Le32(Bmp, 2), 70u);
  EXPECT_EQ(Le32(Bmp, 6), 0u);
  EXPECT_EQ(Le32(Bmp, 10), 54u);
  EXPECT_EQ(Le32(Bmp, 14), 40u);
  EXPECT_EQ(Le32(Bmp, 18), 2u);
  EXPECT_EQ(Le32(Bmp, 22), 2u);
  EXPECT_EQ(Le32(Bmp, 26), 1u | 32u << 16);  // planes, bits
  EXPECT_EQ(Le32(Bmp, 30), 0u);
  EXPECT_EQ(Le32(Bmp, 34), 16u);
  for (size_t o = 38; o < 54; o += 4) EXPECT_EQ(Le32(Bmp, o), 0u);
  // Bottom row first: the top-left pixel is the third word.
  EXPECT_EQ(Le32(Bmp, 54 + 8), 0x112233u);
  // Pixel (1, 1) lies in the lower row, which is stored first, so it is the second word.
  EXPECT_EQ(Le32(Bmp, 54 + 4), 0xAABBCCu);

  auto Back = qel::LoadBitmapBytes(Bmp);
  ASSERT_TRUE(Back);
  EXPECT_EQ(std::memcmp(Back->Bits(), B->Bits(), 16), 0);
}

// A BMP file assembled by hand: 40-byte header, optional palette, rows padded to 4 bytes.
std::string HandBmp(int32_t W, int32_t H, uint16_t Bits, const std::vector<uint32_t>& Palette,
                    const std::vector<std::string>& Rows, uint32_t Compression = 0) {
  // The pixels are gathered first because the header states their total size and that of the file.
  std::string Head;
  auto P32 = [&](uint32_t V) { for (int i = 0; i < 4; ++i) Head += char(V >> (8 * i)); };
  auto P16 = [&](uint16_t V) { Head += char(V); Head += char(V >> 8); };
  std::string Pixels;
  for (std::string R : Rows) {
    while (R.size() % 4) R += '\0';
    Pixels += R;
  }
  // The pixels follow the palette, at 4 bytes a colour: three colours put them at 54 + 12 = 66.
  const uint32_t Offset = 54 + uint32_t(Palette.size()) * 4;
  Head += "BM";
  P32(Offset + uint32_t(Pixels.size()));
  P32(0);
  P32(Offset);
  P32(40);
  P32(uint32_t(W));
  // A negative height keeps its two's complement bits through the cast, and that is how a BMP says
  // its rows run from the top down.
  P32(uint32_t(H));
  P16(1);
  P16(Bits);
  P32(Compression);
  P32(uint32_t(Pixels.size()));
  P32(0);
  P32(0);
  P32(uint32_t(Palette.size()));
  P32(0);
  for (uint32_t C : Palette) P32(C);
  return Head + Pixels;
}

TEST(QelBitmapBmp, ReadsTheUsualDepthsAndOrders) {
  struct Case {
    const char* What;
    std::string File;
    std::vector<uint32_t> TopRow, BottomRow;
  };
  // Rows are given in file order, so with a positive height the second one is the top row. Colours
  // are stored blue first: bytes 01 02 03 read as 0x030201. In the 1-bit case 0xA0 is 1010 0000,
  // so the three pixels use entries 1, 0 and 1.
  const std::vector<Case> Cases = {
      {"24-bit bottom-up, 3 wide (padded rows)",
       HandBmp(3, 2, 24, {}, {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9), std::string("\xFF\0\0\0\xFF\0\0\0\xFF", 9)}),
       {0x0000FF, 0x00FF00, 0xFF0000}, {0x030201, 0x060504, 0x090807}},
      {"8-bit top-down with a palette",
       HandBmp(2, -2, 8, {0x000000, 0x123456, 0xABCDEF}, {std::string("\x01\x02", 2), std::string("\x02\x00", 2)}),
       {0x123456, 0xABCDEF}, {0xABCDEF, 0x000000}},
      {"4-bit, high nibble first", HandBmp(3, 1, 4, std::vector<uint32_t>(16, 0x0000FF), {std::string("\x01\x20", 2)}),
       {0x0000FF, 0x0000FF, 0x0000FF}, {0x0000FF, 0x0000FF, 0x0000FF}},
      {"1-bit", HandBmp(3, 1, 1, {0x000000, 0xFFFFFF}, {std::string("\xA0", 1)}), {0xFFFFFF, 0x000000, 0xFFFFFF},
       {0xFFFFFF, 0x000000, 0xFFFFFF}},
  };
  for (const Case& C : Cases) {
    auto B = qel::LoadBitmapBytes(C.File);
    ASSERT_TRUE(B) << C.What;
    ASSERT_EQ(B->GetWidth(), int32_t(C.TopRow.size())) << C.What;
    for (int32_t x = 0; x < B->GetWidth(); ++x) {
      EXPECT_EQ(At(*B, x, 0), C.TopRow[size_t(x)]) << C.What << " top " << x;
      // For an image one row high this is the same row as above, so such cases list it twice.
      EXPECT_EQ(At(*B, x, B->GetHeight() - 1), C.BottomRow[size_t(x)]) << C.What << " bottom " << x;
    }
  }
}

TEST(QelBitmapBmp, RefusesDamagedFiles) {
  const std::string Good = HandBmp(2, 2, 24, {}, {std::string(6, 'a'), std::string(6, 'b')});
  // Makes sure the undamaged file loads, or the refusals below would prove nothing.
  ASSERT_TRUE(qel::LoadBitmapBytes(Good));
  std::string WrongSignature = Good, Huge = Good, Rle = Good, FarOffset = Good;
  WrongSignature[0] = 'X';
  // Byte 18 is the low byte of the width. At 255 pixels a row takes 765 bytes, padded to 768,
  // while the file holds 16 bytes of pixels in all.
  Huge[18] = '\xFF';  // width 255 needs more rows than there are bytes
  // Byte 30 is the compression field, and 1 means run-length coding.
  Rle[30] = 1;
  // The top byte of the pixel offset, which now points far past the end of the file.
  FarOffset[13] = 0x10;
  for (const std::string& Bad : {Good.substr(0, 53), Good.substr(0, Good.size() - 1), WrongSignature, Huge, Rle,
                                 FarOffset, std::string()})
    EXPECT_FALSE(qel::LoadBitmapBytes(Bad));
  EXPECT_FALSE(qel::LoadBitmapFile(u"/nonexistent/x.bmp"));
}

TEST(QelBitmapPng, SingleColourUsesOneEntryAndTheOtherEntriesAreZero) {
  auto B = Filled(7, 3, 0x3080C0);
  const std::string Png = B->AsPngStr(qel::pf256Colors);
  const auto C = Chunks(Png);
  ASSERT_EQ(C.size(), 4u);
  EXPECT_EQ(C[0].Type, "IHDR");
  // Width 7, height 3, bit depth 8 and colour type 3, which means palette indices.
  EXPECT_EQ(C[0].Data, std::string("\0\0\0\x07\0\0\0\x03\x08\x03\0\0\0", 13));
  EXPECT_EQ(C[1].Type, "PLTE");
  ASSERT_EQ(C[1].Data.size(), 768u);
  EXPECT_EQ(C[1].Data.substr(0, 3), "\x30\x80\xC0");
  EXPECT_EQ(C[1].Data.substr(3), std::string(765, '\0'));  // never stale memory
  EXPECT_EQ(C[2].Type, "IDAT");
  EXPECT_EQ(C[3].Type, "IEND");
  EXPECT_EQ(Png.substr(Png.size() - 12), std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));

  // The zlib stream: header "x\1", then zlib itself inflates it and checks the Adler-32.
  ASSERT_EQ(C[2].Data.substr(0, 2), "x\x01");
  // Three rows of one filter byte and seven indices. The filler is not zero, so a byte that was
  // never written shows up in the comparison.
  std::string Rows(3 * 8, '\x7F');
  // Length goes in as the room in the buffer and comes back as the number of bytes inflated.
  uLongf Length = Rows.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(Rows.data()), &Length,
                       reinterpret_cast<const Bytef*>(C[2].Data.data()), C[2].Data.size()),
            Z_OK);
  EXPECT_EQ(Length, 24u);
  EXPECT_EQ(Rows, std::string(24, '\0'));  // filter 0 and index 0 everywhere

  uint32_t W = 0, H = 0;
  EXPECT_EQ(DecodeWithLibpng(Png, W, H), std::vector<uint32_t>(21, 0x3080C0));
}

TEST(QelBitmapPng, FewColoursInDistinctCellsComeBackExactly) {
  // 40 colours, each in its own 8-level cell: the quantizer keeps every one.
  auto B = TINVBitmap::Create(37, 23);
  std::vector<uint32_t> Colours;
  // Each component holds a 5-bit level in its upper bits and a fixed remainder in the lower three:
  // for i = 1 the levels 5, 11 and 1 give 0x2A590B.
  for (uint32_t i = 0; i < 40; ++i) Colours.push_back((i * 37 % 32) << 19 | (i * 11 % 32) << 11 | (i % 32) << 3 | 0x020103);
  for (int32_t y = 0; y < 23; ++y)
    for (int32_t x = 0; x < 37; ++x) At(*B, x, y) = Colours[size_t(x * 3 + y * 5) % Colours.size()];
  uint32_t W = 0, H = 0;
  const auto Decoded = DecodeWithLibpng(B->AsPngStr(qel::pf256Colors), W, H);
  // The size is asserted first because the loop below indexes Decoded by it.
  ASSERT_EQ(W, 37u);
  ASSERT_EQ(H, 23u);
  for (int32_t y = 0; y < 23; ++y)
    for (int32_t x = 0; x < 37; ++x) ASSERT_EQ(Decoded[size_t(y) * 37 + x], At(*B, x, y)) << x << "," << y;
}

TEST(QelBitmapPng, NoisyPhotoStaysCloseAndUsesTheWholePalette) {
  auto B = TINVBitmap::Create(64, 64);
  // Red follows x and green follows y, so all 4096 pixels differ, far more than a palette of 256
  // can hold.
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) At(*B, x, y) = uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | uint32_t((x + y) * 2);
  const std::string Png = B->AsPngStr(qel::pf256Colors);
  uint32_t W = 0, H = 0;
  const auto Decoded = DecodeWithLibpng(Png, W, H);
  ASSERT_EQ(Decoded.size(), 64u * 64u);
  std::set<uint32_t> Used(Decoded.begin(), Decoded.end());
  EXPECT_GT(Used.size(), 200u);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const uint32_t A = Decoded[size_t(y) * 64 + x], E = At(*B, x, y);
      // Compares blue, green and red in turn, and lets each be off by 24 at most.
      for (int s = 0; s < 24; s += 8) EXPECT_LE(std::abs(int((A >> s) & 0xFF) - int((E >> s) & 0xFF)), 24);
    }
}

TEST(QelBitmapPng, SixteenGraysAreFourBitRowsAndLeaveTheBitmapGray) {
  // Odd width: each row ends in a half-filled byte.
  auto B = TINVBitmap::Create(5, 2);
  const uint32_t Colours[5] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x808080};
  for (int32_t x = 0; x < 5; ++x) At(*B, x, 0) = At(*B, x, 1) = Colours[x];
  const std::string Png = B->AsPngStr(qel::pf16Grays);
  const auto C = Chunks(Png);
  ASSERT_EQ(C.size(), 4u);
  // Bit depth 4 with colour type 3: the grays are stored as palette indices, two to a byte.
  EXPECT_EQ(C[0].Data, std::string("\0\0\0\x05\0\0\0\x02\x04\x03\0\0\0", 13));
  // 16 entries of three bytes, of which the loop below compares the green one.
  ASSERT_EQ(C[1].Data.size(), 48u);
  const uint8_t Levels[16] = {0, 28, 52, 73, 92, 109, 125, 140, 155, 170, 185, 199, 213, 227, 241, 255};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(uint8_t(C[1].Data[size_t(i) * 3 + 1]), Levels[i]);
  // The bitmap itself turned gray: (77 r + 151 g + 28 b) >> 8.
  const uint32_t Gray[5] = {0, 255, 76, 150, 128};
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(At(*B, x, 0), Gray[x] * 0x010101u) << x;
  // Rows: filter byte, then nibbles of the nearest levels (0, 15, 76->3 (73), 150->8 (155), 128->6 (125)).
  std::string Rows(2 * 4, '\x7F');
  uLongf Length = Rows.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(Rows.data()), &Length,
                       reinterpret_cast<const Bytef*>(C[2].Data.data()), C[2].Data.size()),
            Z_OK);
  // A row is 0, F, 3, 8, 6 and a zero nibble of padding after the filter byte, four bytes in all.
  EXPECT_EQ(Rows, std::string("\x00\x0F\x38\x60\x00\x0F\x38\x60", 8));
  uint32_t W = 0, H = 0;
  const auto Decoded = DecodeWithLibpng(Png, W, H);
  // The decoder sees the palette levels and not the exact grays: 76 comes back as 73, and 150 as
  // 155.
  const uint32_t Expected[5] = {0, 255, 73, 155, 125};
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Decoded[size_t(x)], Expected[x] * 0x010101u);
}

TEST(QelBitmapPng, SizeFormatsFallBackToGrayOnlyWhenItIsSmaller) {
  // Noise: the colour PNG passes 50 KB and the gray one is smaller.
  auto Noisy = Noise(320, 240, 7);
  const std::string Png = Noisy->AsPngStr(qel::pf50kb);
  // Byte 8 of IHDR, after width and height, is the bit depth: 4 shows that the gray form was
  // chosen, 8 the 256-colour one.
  EXPECT_EQ(Chunks(Png)[0].Data[8], '\x04');
  for (size_t i = 0; i < 320u * 240u; ++i) {
    const uint32_t P = Noisy->Bits()[i];
    // Equal components show that the fallback also left the source bitmap gray.
    ASSERT_TRUE((P & 0xFF) == ((P >> 8) & 0xFF) && (P & 0xFF) == ((P >> 16) & 0xFF)) << i;
  }
  // The same image in plain 256 colours keeps its colours and the 8-bit PNG.
  auto Again = Noise(320, 240, 7);
  const std::string Colour = Again->AsPngStr(qel::pf256Colors);
  EXPECT_EQ(Chunks(Colour)[0].Data[8], '\x08');
  // 51200 is 50 x 1024. The colour form must exceed it, or the fallback above would have had no
  // cause.
  EXPECT_GT(Colour.size(), 51200u);
  EXPECT_EQ(Again->Bits()[0], Noise(320, 240, 7)->Bits()[0]);
  // A small image stays in colour under every size format.
  for (auto F : {qel::pf50kb, qel::pf100kb, qel::pf200kb, qel::pf300kb})
    EXPECT_EQ(Chunks(Noise(40, 30, 1)->AsPngStr(F))[0].Data[8], '\x08') << F;
}

TEST(QelBitmapZoom, FitsTheBoxKeepingProportions) {
  struct Case {
    int32_t W, H, BoxW, BoxH, ExpectW, ExpectH;
  } Cases[] = {
      {200, 100, 100, 100, 100, 50}, {100, 200, 100, 100, 50, 100}, {10, 10, 40, 20, 20, 20},
      {30, 20, 300, 200, 300, 200},  {641, 480, 320, 240, 320, 240},

  };
  for (const Case& C : Cases) {
    // The tighter side of the box decides, and small images are enlarged as well: 10 x 10 into 40
    // x 20 gives 20 x 20. For 641 x 480 exact scaling would give 239.6 rows or 320.5 columns, and
    // the expected result is 320 x 240.
    auto Z = Filled(C.W, C.H, 0x102030)->Zoom(C.BoxW, C.BoxH);
    ASSERT_TRUE(Z) << C.W << "x" << C.H;
    EXPECT_EQ(Z->GetWidth(), C.ExpectW) << C.W << "x" << C.H << " into " << C.BoxW << "x" << C.BoxH;
    EXPECT_EQ(Z->GetHeight(), C.ExpectH) << C.W << "x" << C.H << " into " << C.BoxW << "x" << C.BoxH;
  }
  // A side that would shrink to nothing gives no bitmap.
  EXPECT_FALSE(Filled(1, 1000, 0)->Zoom(50, 50));
  EXPECT_FALSE(Filled(10, 10, 0)->Zoom(0, 10));
  EXPECT_FALSE(Filled(10, 10, 0)->Zoom(10, -1));
}

TEST(QelBitmapZoom, MitchellKeepsFlatAreasAndFollowsEdges) {
  // A flat colour stays that colour whether shrinking or enlarging (the weights sum to one).
  for (auto [SW, SH, DW, DH] : {std::array<int32_t, 4>{50, 40, 17, 13}, {3, 2, 30, 21}, {1, 1, 5, 5}, {9, 9, 9, 9}}) {
    // The destination starts with a marker in the fourth byte and no colour, so both the colours
    // written and the byte left alone can be checked.
    std::vector<uint32_t> Source(size_t(SW) * SH, 0x50A0F0), Dest(size_t(DW) * DH, 0xAB000000);
    // Mind the argument order: the destination height comes last, after both buffers, and the
    // destination buffer precedes the source.
    qel::ResampleMitchell(SW, SH, DW, Dest.data(), Source.data(), DH);
    for (uint32_t P : Dest) {
      ASSERT_EQ(P >> 24, 0xABu);  // the fourth byte is left alone
      for (int s = 0; s < 24; s += 8)
        ASSERT_LE(std::abs(int((P >> s) & 0xFF) - int((0x50A0F0 >> s) & 0xFF)), 2) << SW << "->" << DW;
    }
  }
  // A black left half and a white right half: halved, the left stays dark and the right bright.
  std::vector<uint32_t> Source(40 * 10), Dest(20 * 5);
  for (size_t i = 0; i < Source.size(); ++i) Source[i] = (i % 40) < 20 ? 0 : 0xFFFFFF;
  qel::ResampleMitchell(40, 10, 20, Dest.data(), Source.data(), 5);
  for (int32_t y = 0; y < 5; ++y) {
    // Halved, the edge falls between columns 9 and 10. Columns 2 and 17 lie well away from it,
    // beyond the reach of the filter's blending.
    EXPECT_LT(Dest[size_t(y) * 20 + 2] & 0xFF, 8u);
    EXPECT_GT(Dest[size_t(y) * 20 + 17] & 0xFF, 247u);
  }
}

TEST(QelBitmapDraw, CopiesIntoTheTargetCuttingOffWhatFallsOutside) {
  auto Target = Filled(10, 8, 0);
  auto Spot = Filled(4, 3, 0xFF00FF);
  // The 4 x 3 spot would cover x 8 to 11 and y -1 to 1; inside the target that leaves x 8 to 9 and
  // y 0 to 1.
  EXPECT_TRUE(Spot->Draw(*Target, 8, -1));
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(At(*Target, x, y), (x >= 8 && y <= 1) ? 0xFF00FFu : 0u) << x << "," << y;
  // Starting at the target's width, or ending at x = -1 as in the next call, leaves nothing to
  // copy, and Draw reports that as false.
  EXPECT_FALSE(Spot->Draw(*Target, 10, 0));
  EXPECT_FALSE(Spot->Draw(*Target, -4, 0));
}

// Gives each test a fresh directory, which is removed afterwards with everything in it. mkdtemp
// fills in the pattern where it stands, so it has to be a writable array.
class QelBitmapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char Pattern[] = "/tmp/qelbitmapXXXXXX";
    ASSERT_NE(mkdtemp(Pattern), nullptr);
    Dir = Pattern;
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Dir;
};

TEST_F(QelBitmapFiles, SavedFilesHoldTheImagesAndFailuresLeaveNothing) {
  auto B = Noise(9, 4, 3);
  const std::string Bmp = Dir + "/a.bmp", Png = Dir + "/a.png";
  ASSERT_TRUE(B->SaveBmp(platform::FromUtf8(Bmp)));
  auto Back = qel::LoadBitmapFile(platform::FromUtf8(Bmp));
  ASSERT_TRUE(Back);
  // 9 x 4 pixels of 4 bytes, compared in stored order.
  EXPECT_EQ(std::memcmp(Back->Bits(), B->Bits(), 9 * 4 * 4), 0);
  ASSERT_TRUE(B->SavePng(platform::FromUtf8(Png), qel::pf256Colors));
  EXPECT_EQ(std::filesystem::file_size(Png), B->AsPngStr(qel::pf256Colors).size());

  // A missing directory makes the save fail, and it is not created along the way.
  EXPECT_FALSE(B->SaveBmp(platform::FromUtf8(Dir + "/missing/a.bmp")));
  EXPECT_FALSE(std::filesystem::exists(Dir + "/missing"));
  // A write that fails on a device: the failure is reported and the device is not removed.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_FALSE(B->SaveBmp(u"/dev/full"));
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  }
  // A write that stops half-way (here at a file-size limit) removes the regular file it began.
  struct rlimit Old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error that SaveBmp can report.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit Small = Old;
  // The file would need 54 + 144 = 198 bytes, so writing stops part of the way. Only the soft
  // limit is lowered, as an ordinary process could not raise the hard one again.
  Small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
  const bool Saved = B->SaveBmp(platform::FromUtf8(Dir + "/cut.bmp"));
  // Put back before the checks, so that the small limit cannot cut short anything else the process
  // writes.
  setrlimit(RLIMIT_FSIZE, &Old);
  EXPECT_FALSE(Saved);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/cut.bmp"));
}

}  // namespace
