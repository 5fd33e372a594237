// The palette PNG encoder: Wu's colour quantizer, the nearest-colour map, the 16-gray fallback and the
// chunk writer (the layout is at the top of qelnvbitmap.h).

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "report/qelnvbitmap.h"
#include "report/qelzip.h"

namespace qel {
namespace {

// ---- Wu's quantizer ----
// Moments over a 33 x 33 x 33 cube of 5-bit colour cells; index 0 of every axis stays empty so that
// the cumulative sums need no bounds test.
constexpr int kSide = 33;
constexpr int kCells = kSide * kSide * kSide;  // 35937

inline int Cell(int R, int G, int B) { return R * kSide * kSide + G * kSide + B; }

// Accumulate turns these per-cell sums into cumulative ones in the same arrays; Vol, Bottom and
// Top need that done first. m2 holds the summed squares of all three channels.
struct TMoments {
  std::vector<int64_t> wt, mr, mg, mb;
  std::vector<double> m2;
  TMoments() : wt(kCells), mr(kCells), mg(kCells), mb(kCells), m2(kCells) {}
};

// Lower bounds are exclusive, upper ones inclusive: r0 = 0 and r1 = 32 cover red cells 1 to 32.
struct TBox {
  int r0, r1, g0, g1, b0, b1, vol;
};

enum TAxis { kRed, kGreen, kBlue };

template <typename T>
T Vol(const TBox& C, const std::vector<T>& M) {
  // Inclusion and exclusion over the eight corners: a corner with one or three lower bounds is
  // subtracted, one with none or two is added.
  return M[Cell(C.r1, C.g1, C.b1)] - M[Cell(C.r1, C.g1, C.b0)] - M[Cell(C.r1, C.g0, C.b1)] +
         M[Cell(C.r1, C.g0, C.b0)] - M[Cell(C.r0, C.g1, C.b1)] + M[Cell(C.r0, C.g1, C.b0)] +
         M[Cell(C.r0, C.g0, C.b1)] - M[Cell(C.r0, C.g0, C.b0)];
}

// The part of Vol that does not depend on the cut position along an axis (the lower face).
int64_t Bottom(const TBox& C, TAxis Dir, const std::vector<int64_t>& M) {
  switch (Dir) {
    case kRed:
      return -M[Cell(C.r0, C.g1, C.b1)] + M[Cell(C.r0, C.g1, C.b0)] + M[Cell(C.r0, C.g0, C.b1)] -
             M[Cell(C.r0, C.g0, C.b0)];
    case kGreen:
      return -M[Cell(C.r1, C.g0, C.b1)] + M[Cell(C.r1, C.g0, C.b0)] + M[Cell(C.r0, C.g0, C.b1)] -
             M[Cell(C.r0, C.g0, C.b0)];
    default:
      return -M[Cell(C.r1, C.g1, C.b0)] + M[Cell(C.r1, C.g0, C.b0)] + M[Cell(C.r0, C.g1, C.b0)] -
             M[Cell(C.r0, C.g0, C.b0)];
  }
}

// The rest of Vol with the box's upper face along the axis moved to Pos.
int64_t Top(const TBox& C, TAxis Dir, int Pos, const std::vector<int64_t>& M) {
  switch (Dir) {
    case kRed:
      return M[Cell(Pos, C.g1, C.b1)] - M[Cell(Pos, C.g1, C.b0)] - M[Cell(Pos, C.g0, C.b1)] +
             M[Cell(Pos, C.g0, C.b0)];
    case kGreen:
      return M[Cell(C.r1, Pos, C.b1)] - M[Cell(C.r1, Pos, C.b0)] - M[Cell(C.r0, Pos, C.b1)] +
             M[Cell(C.r0, Pos, C.b0)];
    default:
      return M[Cell(C.r1, C.g1, Pos)] - M[Cell(C.r1, C.g0, Pos)] - M[Cell(C.r0, C.g1, Pos)] +
             M[Cell(C.r0, C.g0, Pos)];
  }
}

// Squared error around the mean colour, not divided by the pixel count: red values 10 and 20 alone
// give 500 - 30 * 30 / 2 = 50. The box must hold pixels.
double Var(const TBox& C, const TMoments& M) {
  double dr = double(Vol(C, M.mr)), dg = double(Vol(C, M.mg)), db = double(Vol(C, M.mb));
  double xx = Vol(C, M.m2);
  return xx - (dr * dr + dg * dg + db * db) / double(Vol(C, M.wt));
}

// The m2 total is the same for every cut, so the largest Temp means the smallest summed error of
// the two parts. Cut stays -1 when no position leaves pixels on both sides.
double Maximize(const TBox& C, TAxis Dir, int First, int Last, int& Cut, int64_t WholeR, int64_t WholeG,
                int64_t WholeB, int64_t WholeW, const TMoments& M) {
  const int64_t BaseR = Bottom(C, Dir, M.mr), BaseG = Bottom(C, Dir, M.mg), BaseB = Bottom(C, Dir, M.mb),
                BaseW = Bottom(C, Dir, M.wt);
  double Max = 0.0;
  Cut = -1;
  for (int i = First; i < Last; ++i) {
    double HalfR = double(BaseR + Top(C, Dir, i, M.mr)), HalfG = double(BaseG + Top(C, Dir, i, M.mg)),
           HalfB = double(BaseB + Top(C, Dir, i, M.mb));
    int64_t HalfW = BaseW + Top(C, Dir, i, M.wt);
    if (HalfW == 0 || HalfW == WholeW) continue;  // one part would be empty
    double Temp = (HalfR * HalfR + HalfG * HalfG + HalfB * HalfB) / double(HalfW);
    HalfR = double(WholeR) - HalfR;
    HalfG = double(WholeG) - HalfG;
    HalfB = double(WholeB) - HalfB;
    Temp += (HalfR * HalfR + HalfG * HalfG + HalfB * HalfB) / double(WholeW - HalfW);
    if (Temp > Max) {
      Max = Temp;
      Cut = i;
    }
  }
  return Max;
}

// Set1 keeps the lower part and Set2 receives the upper one; on false both are unchanged.
bool CutBox(TBox& Set1, TBox& Set2, const TMoments& M) {
  const int64_t WholeR = Vol(Set1, M.mr), WholeG = Vol(Set1, M.mg), WholeB = Vol(Set1, M.mb),
                WholeW = Vol(Set1, M.wt);
  int CutR, CutG, CutB;
  double MaxR = Maximize(Set1, kRed, Set1.r0 + 1, Set1.r1, CutR, WholeR, WholeG, WholeB, WholeW, M);
  double MaxG = Maximize(Set1, kGreen, Set1.g0 + 1, Set1.g1, CutG, WholeR, WholeG, WholeB, WholeW, M);
  double MaxB = Maximize(Set1, kBlue, Set1.b0 + 1, Set1.b1, CutB, WholeR, WholeG, WholeB, WholeW, M);
  TAxis Dir;
  // Without a valid cut all three maxima are 0.0 and red wins the tie, so only CutR needs the
  // test; green or blue can win only with a maximum above zero.
  if (MaxR >= MaxG && MaxR >= MaxB) {
    Dir = kRed;
    if (CutR < 0) return false;  // no valid cut on any axis
  } else if (MaxG >= MaxB) {
    Dir = kGreen;
  } else {
    Dir = kBlue;
  }
  // Copied before the switch lowers one of these bounds in Set1.
  Set2.r1 = Set1.r1;
  Set2.g1 = Set1.g1;
  Set2.b1 = Set1.b1;
  switch (Dir) {
    case kRed:
      Set2.r0 = Set1.r1 = CutR;
      Set2.g0 = Set1.g0;
      Set2.b0 = Set1.b0;
      break;
    case kGreen:
      Set2.g0 = Set1.g1 = CutG;
      Set2.r0 = Set1.r0;
      Set2.b0 = Set1.b0;
      break;
    case kBlue:
      Set2.b0 = Set1.b1 = CutB;
      Set2.r0 = Set1.r0;
      Set2.g0 = Set1.g0;
      break;
  }
  Set1.vol = (Set1.r1 - Set1.r0) * (Set1.g1 - Set1.g0) * (Set1.b1 - Set1.b0);
  Set2.vol = (Set2.r1 - Set2.r0) * (Set2.g1 - Set2.g0) * (Set2.b1 - Set2.b0);
  return true;
}

void Accumulate(TMoments& M) {
  // Cumulative sums over the cube, plane by plane, as Wu's original does.
  std::array<int64_t, kSide> Area, AreaR, AreaG, AreaB;
  std::array<double, kSide> Area2;
  for (int r = 1; r < kSide; ++r) {
    Area.fill(0);
    AreaR.fill(0);
    AreaG.fill(0);
    AreaB.fill(0);
    Area2.fill(0);
    for (int g = 1; g < kSide; ++g) {
      int64_t Line = 0, LineR = 0, LineG = 0, LineB = 0;
      double Line2 = 0;
      for (int b = 1; b < kSide; ++b) {
        // Ind2 is the same position one red plane down, already cumulative because r rises.
        // Area[b] sums this plane over rows 1 to g and columns 1 to b, so the two add up to the
        // whole block.
        const int Ind1 = Cell(r, g, b), Ind2 = Ind1 - kSide * kSide;
        Line += M.wt[Ind1];
        LineR += M.mr[Ind1];
        LineG += M.mg[Ind1];
        LineB += M.mb[Ind1];
        Line2 += M.m2[Ind1];
        Area[b] += Line;
        AreaR[b] += LineR;
        AreaG[b] += LineG;
        AreaB[b] += LineB;
        Area2[b] += Line2;
        M.wt[Ind1] = M.wt[Ind2] + Area[b];
        M.mr[Ind1] = M.mr[Ind2] + AreaR[b];
        M.mg[Ind1] = M.mg[Ind2] + AreaG[b];
        M.mb[Ind1] = M.mb[Ind2] + AreaB[b];
        M.m2[Ind1] = M.m2[Ind2] + Area2[b];
      }
    }
  }
}

}  // namespace

// Keeps cutting the box with the largest squared error until ColorCount boxes exist or none has
// error left to remove, then averages each into an entry. Palette needs three bytes for each
// colour; the result counts the filled entries.
int32_t QuantizePalette(const uint32_t* Pixels, size_t PixelCount, uint8_t* Palette, int32_t ColorCount) {
  ColorCount = std::clamp(ColorCount, 1, 256);
  // Entries no box fills are written to the file too: they are zero, never left over memory.
  std::memset(Palette, 0, size_t(ColorCount) * 3);
  if (PixelCount == 0) return 0;
  TMoments M;
  for (size_t i = 0; i < PixelCount; ++i) {
    const int R = (Pixels[i] >> 16) & 0xFF, G = (Pixels[i] >> 8) & 0xFF, B = Pixels[i] & 0xFF;
    // Adding 1 keeps index 0 free: 255 >> 3 is 31, which lands in cell 32, the last one. The sums
    // keep the full 8-bit values.
    const int Ind = Cell((R >> 3) + 1, (G >> 3) + 1, (B >> 3) + 1);
    M.wt[Ind] += 1;
    M.mr[Ind] += R;
    M.mg[Ind] += G;
    M.mb[Ind] += B;
    M.m2[Ind] += double(R * R + G * G + B * B);
  }
  Accumulate(M);

  std::vector<TBox> Boxes(static_cast<size_t>(ColorCount));
  std::vector<double> Variance(static_cast<size_t>(ColorCount), 0.0);
  Boxes[0] = TBox{0, kSide - 1, 0, kSide - 1, 0, kSide - 1, 0};
  int32_t Count = ColorCount;
  int Next = 0;
  for (int i = 1; i < ColorCount; ++i) {
    if (CutBox(Boxes[Next], Boxes[i], M)) {
      Variance[Next] = Boxes[Next].vol > 1 ? Var(Boxes[Next], M) : 0.0;
      Variance[i] = Boxes[i].vol > 1 ? Var(Boxes[i], M) : 0.0;
    } else {
      // The unsplittable box is barred from later rounds, and stepping i back lets another box try
      // for the same slot.
      Variance[Next] = 0.0;
      --i;
    }
    Next = 0;
    double Temp = Variance[0];
    for (int k = 1; k <= i; ++k)
      if (Variance[k] > Temp) {
        Temp = Variance[k];
        Next = k;
      }
    if (Temp <= 0.0) {
      // i + 1 boxes are in use here. An image of one colour fails its first cut, i drops to 0 and
      // Count becomes 1.
      Count = i + 1;
      break;
    }
  }

  int32_t Found = 0;
  for (int k = 0; k < Count; ++k) {
    const int64_t Weight = Vol(Boxes[k], M.wt);
    if (Weight == 0) continue;
    Palette[k * 3 + 0] = uint8_t(Vol(Boxes[k], M.mr) / Weight);
    Palette[k * 3 + 1] = uint8_t(Vol(Boxes[k], M.mg) / Weight);
    Palette[k * 3 + 2] = uint8_t(Vol(Boxes[k], M.mb) / Weight);
    ++Found;
  }
  return Found;
}

// The first colour met in a 5-bit cell fixes the index for every later colour of that cell. Cache
// needs 32768 entries, negative while unset. Red 255, green 128 and blue 8 give key 31 + 16 * 32 +
// 1 * 1024 = 1567.
int32_t NearestPaletteIndex(int16_t* Cache, const uint8_t* Palette, uint8_t Red, uint8_t Green, uint8_t Blue) {
  const int Key = (Red >> 3) | (Green >> 3) << 5 | (Blue >> 3) << 10;
  if (Cache[Key] < 0) {
    int Best = 0, BestDistance = std::numeric_limits<int>::max();
    for (int i = 0; i < 256; ++i) {
      const int D = std::abs(Palette[i * 3] - Red) + std::abs(Palette[i * 3 + 1] - Green) +
                    std::abs(Palette[i * 3 + 2] - Blue);
      if (D < BestDistance) {
        BestDistance = D;
        Best = i;
      }
    }
    Cache[Key] = int16_t(Best);
  }
  return Cache[Key];
}

void GrayPalette(uint8_t* Palette) {
  // The steps add up to 255, so the levels run 0, 28, 52, 73 and on to pure white.
  static constexpr uint8_t kSteps[15] = {28, 24, 21, 19, 17, 16, 15, 15, 15, 15, 14, 14, 14, 14, 14};
  int Level = 0;
  for (int i = 0; i < 16; ++i) {
    if (i > 0) Level += kSteps[i - 1];
    Palette[i * 3] = Palette[i * 3 + 1] = Palette[i * 3 + 2] = uint8_t(Level);
  }
}

namespace {

void PutBig32(std::string& Out, uint32_t V) {
  Out += char(V >> 24);
  Out += char(V >> 16);
  Out += char(V >> 8);
  Out += char(V);
}

void PutChunk(std::string& Out, const char* Type, const void* Data, size_t Length) {
  PutBig32(Out, uint32_t(Length));
  const size_t Start = Out.size();
  Out.append(Type, 4);
  Out.append(static_cast<const char*>(Data), Length);
  // The checksum covers the type and the data but not the length field, hence Start and Length +
  // 4.
  PutBig32(Out, Crc32Update(0xFFFFFFFF, Out.data() + Start, Length + 4) ^ 0xFFFFFFFF);
}

}  // namespace

std::string BuildPng(int32_t Width, int32_t Height, const uint8_t* Palette, int32_t PaletteBytes,
                     const std::string& Rows) {
  // The size limit keeps Capacity, about a tenth larger than Rows, within int32_t.
  if (Width <= 0 || Height <= 0 || Rows.size() > size_t(std::numeric_limits<int32_t>::max() / 11 * 10 - 64))
    return std::string();
  // zlib stream around the raw deflate: header, data, Adler-32 of the rows.
  const int32_t Capacity = int32_t(Rows.size() * 11 / 10 + 12);
  std::string Data(size_t(Capacity) + 6, '\0');
  // 0x78 0x01 read as one number is 30721 = 31 * 991; a zlib header must be a multiple of 31.
  Data[0] = 'x';
  Data[1] = '\001';
  const int32_t Packed = DeflateBuffer(Rows.data(), Data.data() + 2, int32_t(Rows.size()), Capacity);
  if (Packed <= 0) return std::string();
  Data.resize(size_t(Packed) + 2);
  PutBig32(Data, uint32_t(adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(Rows.data()),
                                  uInt(Rows.size()))));

  std::string Png("\211PNG\r\n\032\n", 8);
  std::string Header;
  PutBig32(Header, uint32_t(Width));
  PutBig32(Header, uint32_t(Height));
  // A 768-byte palette means 8 bits per pixel; any other is declared as 4 bits, so Rows must then
  // hold two pixels to a byte.
  Header.append(PaletteBytes == 768 ? std::string("\b\003\000\000\000", 5) : std::string("\004\003\000\000\000", 5));
  PutChunk(Png, "IHDR", Header.data(), Header.size());
  PutChunk(Png, "PLTE", Palette, size_t(PaletteBytes));
  PutChunk(Png, "IDAT", Data.data(), Data.size());
  PutChunk(Png, "IEND", nullptr, 0);
  return Png;
}

// Tries 256 colours first, unless 16 grays are asked for, and falls back to grays when that result
// is empty or over the format's size limit. Returns an empty string when the pixel count does not
// match the header.
std::string TINVBitmap::AsPngStr(TPngFormat Format) {
  const int32_t W = FBIH.biWidth, H = FBIH.biHeight;
  if (W <= 0 || H <= 0 || FBits.size() != size_t(W) * size_t(H)) return std::string();
  std::string Png;
  if (Format != pf16Grays) {
    uint8_t Palette[768];
    QuantizePalette(FBits.data(), FBits.size(), Palette, 256);
    std::vector<int16_t> Cache(32768, -1);
    std::string Rows;
    Rows.reserve(size_t(W + 1) * size_t(H));
    for (int32_t y = H - 1; y >= 0; --y) {  // the top of the image is the last stored row
      // Filter type 0: the row is stored unfiltered.
      Rows += '\0';
      const uint32_t* Row = FBits.data() + size_t(y) * size_t(W);
      for (int32_t x = 0; x < W; ++x)
        Rows += char(NearestPaletteIndex(Cache.data(), Palette, uint8_t(Row[x] >> 16), uint8_t(Row[x] >> 8),
                                         uint8_t(Row[x])));
    }
    Png = BuildPng(W, H, Palette, 768, Rows);
  }
  static constexpr size_t kLimits[] = {0, 0, 51200, 102400, 204800, 307200};
  const bool SizeFormat = Format >= pf50kb && Format <= pf300kb;
  if (Png.empty() || Format == pf16Grays || (SizeFormat && Png.size() > kLimits[Format])) {
    uint8_t Palette[48];
    GrayPalette(Palette);
    int8_t Nearest[256];
    for (int v = 0; v < 256; ++v) {
      int Best = 0;
      for (int i = 1; i < 16; ++i)
        if (std::abs(Palette[i * 3] - v) < std::abs(Palette[Best * 3] - v)) Best = i;
      Nearest[v] = int8_t(Best);
    }
    for (uint32_t& P : FBits) {
      // The weights add up to 256, so white stays 255; pure red becomes 255 * 77 >> 8 = 76. The
      // bitmap itself is turned gray, and the packing loop reads the low byte as the gray value.
      const uint32_t Gray = (((P >> 16) & 0xFF) * 77 + ((P >> 8) & 0xFF) * 151 + (P & 0xFF) * 28) >> 8;
      P = (P & 0xFF000000u) | Gray << 16 | Gray << 8 | Gray;
    }
    std::string Rows;
    const size_t RowBytes = size_t(W + 1) / 2;
    Rows.reserve((RowBytes + 1) * size_t(H));
    for (int32_t y = H - 1; y >= 0; --y) {
      Rows += '\0';
      const uint32_t* Row = FBits.data() + size_t(y) * size_t(W);
      for (int32_t x = 0; x < W; x += 2) {
        // The left pixel takes the high four bits. With an odd width the last low half stays zero:
        // 5 pixels fill 3 bytes.
        uint8_t Byte = uint8_t(Nearest[Row[x] & 0xFF] << 4);
        if (x + 1 < W) Byte |= uint8_t(Nearest[Row[x + 1] & 0xFF]);
        Rows += char(Byte);
      }
    }
    std::string GrayPng = BuildPng(W, H, Palette, 48, Rows);
    // Gray replaces a palette image only when it is smaller, so the result can still exceed the
    // size limit.
    if (!GrayPng.empty() && (Png.empty() || GrayPng.size() < Png.size())) Png = std::move(GrayPng);
  }
  return Png;
}

}  // namespace qel
