#pragma once
// The 32-bit bitmap of bug reports: drawn, saved as BMP, encoded as a small palette PNG, resized, and
// the screenshot that goes with a report.
//
// Pixels are 32 bits, bytes blue, green, red, unused; rows bottom-up (the first stored row is the
// bottom of the image), no padding.
//
// BMP image (AsBmpStr), little-endian, 54 bytes of headers then the pixels:
//   0 "BM" | 2 file size (pixels + 54) | 6 two 16-bit zeros | 10 pixel offset 54
//   14 information header: size 40 | width | height (positive: bottom-up) | planes 1 | bits 32 |
//      compression 0 | image size width*height*4 | four 32-bit zeros (resolution, colours)
//   54 pixels
// A 2 x 2 bitmap is 54 + 16 = 70 bytes.
//
// PNG image (AsPngStr): signature 89 50 4E 47 0D 0A 1A 0A, then chunks of big-endian data length,
// 4-byte type, data, big-endian CRC-32 of type and data:
//   IHDR 13 bytes: width, height (big-endian), then 08 03 00 00 00 (8-bit palette indexes) for a
//        256-colour palette, 04 03 00 00 00 (4-bit) for the 16 grays
//   PLTE red, green, blue per entry (768 or 48 bytes)
//   IDAT zlib stream: 78 01, raw deflate of the rows, big-endian Adler-32 of the rows
//   IEND empty
// A row is a filter byte 0 and one index per pixel (8-bit) or two per byte (4-bit, first pixel in the
// high nibble; an odd width leaves the last low nibble 0). Rows go from the top of the image down.
//
// Nothing here raises: failures give nullptr, false or an empty string.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "report/qelstrings.h"

namespace qel {

// The sizes mean 256 colours, but 16 grays when the colour PNG passes 51200, 102400, 204800 or 307200
// bytes. Stored values (SavePng codes): fixed.
enum TPngFormat : int32_t { pf256Colors = 0, pf16Grays = 1, pf50kb = 2, pf100kb = 3, pf200kb = 4, pf300kb = 5 };

// The 40-byte bitmap information header.
struct TBitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 32;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

class INVBitmap {
 public:
  virtual ~INVBitmap() = default;
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;
  // Copies the whole bitmap into Target with its top-left corner at (X, Y) of Target's image (what
  // falls outside is cut off); true when some of it landed.
  virtual bool Draw(INVBitmap& Target, int32_t X, int32_t Y) = 0;
  virtual std::string AsBmpStr() = 0;
  // Empty when no PNG could be made. The gray fallback leaves this bitmap gray.
  virtual std::string AsPngStr(TPngFormat Format) = 0;
  // True when everything was written; a partly written file is deleted.
  virtual bool SaveBmp(const WStr& FileName) = 0;
  // Nothing is created when the PNG is empty.
  virtual bool SavePng(const WStr& FileName, TPngFormat Format) = 0;
  // The image resized to the largest size with its proportions that fits the box (enlarging too).
  virtual std::shared_ptr<INVBitmap> Zoom(int32_t Width, int32_t Height) = 0;
  // The pixels: width * height words 0x00RRGGBB, bottom row first.
  virtual uint32_t* Bits() = 0;
};

class TINVBitmap final : public INVBitmap {
 public:
  // nullptr when the size is not positive or the pixels cannot be held.
  static std::shared_ptr<TINVBitmap> Create(int32_t Width, int32_t Height);

  int32_t GetWidth() override { return FBIH.biWidth; }
  int32_t GetHeight() override { return FBIH.biHeight; }
  bool Draw(INVBitmap& Target, int32_t X, int32_t Y) override;
  std::string AsBmpStr() override;
  std::string AsPngStr(TPngFormat Format) override;
  bool SaveBmp(const WStr& FileName) override;
  bool SavePng(const WStr& FileName, TPngFormat Format) override;
  std::shared_ptr<INVBitmap> Zoom(int32_t Width, int32_t Height) override;
  uint32_t* Bits() override { return FBits.data(); }
  const TBitmapInfoHeader& Header() const { return FBIH; }

 private:
  TBitmapInfoHeader FBIH;
  std::vector<uint32_t> FBits;
};

// Fills the header for a 32-bit bottom-up bitmap of that size and makes room for its pixels (zeros);
// false, with nothing made, when the size is not positive or too large.
bool CreateDibBitmap(int32_t Width, int32_t Height, TBitmapInfoHeader& Header, std::vector<uint32_t>& Bits);

// The screenshot: the whole desktop, or with ProcessWindowsOnly the visible windows of this process
// (what other windows cover is white), with the mouse cursor. nullptr without a display, or when only
// the process's windows were asked for and none shows.
std::shared_ptr<INVBitmap> TakeScreenshot(bool ProcessWindowsOnly);

// A BMP file (1, 4, 8, 24 or 32 bits, uncompressed or with bit fields, bottom-up or top-down) as a
// 32-bit bitmap; nullptr when the file cannot be read or is not such a BMP.
std::shared_ptr<INVBitmap> LoadBitmapFile(const WStr& FileName);
// The same from the bytes of a BMP file.
std::shared_ptr<INVBitmap> LoadBitmapBytes(std::string_view Bytes);

// ---- the building blocks, for the tests and the benchmark ----
// Wu's greedy orthogonal bipartition: up to ColorCount (at most 256) colours into Palette (red, green,
// blue per entry, 3 * ColorCount bytes); entries no box fills are zero. Pixels are 0x00RRGGBB.
// The number of colours found.
int32_t QuantizePalette(const uint32_t* Pixels, size_t PixelCount, uint8_t* Palette, int32_t ColorCount);
// The palette entry (of 256) nearest to a colour by the sum of absolute channel differences, the
// first on ties; Cache holds 32768 entries, -1 for not known yet.
int32_t NearestPaletteIndex(int16_t* Cache, const uint8_t* Palette, uint8_t Red, uint8_t Green, uint8_t Blue);
// The 16 gray levels of the gray PNG, 3 bytes each.
void GrayPalette(uint8_t* Palette);
// Signature and chunks around rows already filtered (each with its leading 0); empty when compression
// fails. PaletteBytes is 768 (8-bit rows) or 48 (4-bit rows).
std::string BuildPng(int32_t Width, int32_t Height, const uint8_t* Palette, int32_t PaletteBytes,
                     const std::string& Rows);
// Mitchell-Netravali resampling (B = C = 1/3) of 32-bit pixels; the fourth byte of the destination is
// not written.
void ResampleMitchell(int32_t SourceWidth, int32_t SourceHeight, int32_t DestWidth, uint32_t* Dest,
                      const uint32_t* Source, int32_t DestHeight);

}  // namespace qel
