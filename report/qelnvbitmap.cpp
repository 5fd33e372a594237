// The bitmap object, BMP in and out, resizing, and the screenshot.

#include "report/qelnvbitmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/screencapture.h"
#include "platform/utf16.h"

namespace qel {
namespace {

// Larger images are refused: 16384 x 16384 pixels of 4 bytes already take 1 GB.
constexpr int64_t kMaxPixels = int64_t(16384) * 16384;

// Low byte first, whatever the machine's byte order: Put32 of 54 appends 36 00 00 00.
void Put16(std::string& Out, uint16_t V) {
  Out += char(V);
  Out += char(V >> 8);
}
void Put32(std::string& Out, uint32_t V) {
  Put16(Out, uint16_t(V));
  Put16(Out, uint16_t(V >> 16));
}
uint16_t Get16(const unsigned char* P) { return uint16_t(P[0] | P[1] << 8); }
// Each byte is widened to unsigned before its shift, so a top byte of 80 or more cannot run into
// the sign bit of an int.
uint32_t Get32(const unsigned char* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24; }

// Writes the whole file (created anew, owner and group may read); a partly written file is removed,
// but only a regular file: a name that leads to a device or a pipe is never unlinked.
bool WriteFileBytes(const WStr& FileName, const std::string& Bytes) {
  const std::string Path = platform::ToUtf8(FileName);
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) return false;
  struct stat Info;
  // Asked of the open descriptor rather than the name, and before writing, so the answer is known
  // by the time a failure needs it.
  const bool Regular = fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode);
  size_t Done = 0;
  bool Ok = true;
  while (Done < Bytes.size()) {
    const ssize_t N = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    // A signal arrived before anything was written, so the same piece is tried again. A short
    // write is no error either: Done advances and the loop sends the rest.
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      Ok = false;
      break;
    }
    Done += size_t(N);
  }
  // Some file systems report a failed write only on close, so success is settled here and not
  // after the loop.
  if (close(Fd) != 0) Ok = false;
  if (!Ok && Regular) unlink(Path.c_str());
  return Ok;
}

}  // namespace

bool CreateDibBitmap(int32_t Width, int32_t Height, TBitmapInfoHeader& Header, std::vector<uint32_t>& Bits) {
  // The product is taken in 64 bits, so large sizes cannot wrap past the limit. The limit also
  // keeps the byte counts, at most 1 GB plus headers, within the 32-bit fields of a BMP.
  if (Width <= 0 || Height <= 0 || int64_t(Width) * Height > kMaxPixels) return false;
  try {
    Bits.assign(size_t(Width) * size_t(Height), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Filled only once the pixels exist, so after a failed allocation the caller's header is
  // unchanged.
  Header = TBitmapInfoHeader();
  Header.biWidth = Width;
  Header.biHeight = Height;
  Header.biSizeImage = uint32_t(Width) * uint32_t(Height) * 4;
  return true;
}

std::shared_ptr<TINVBitmap> TINVBitmap::Create(int32_t Width, int32_t Height) {
  auto B = std::make_shared<TINVBitmap>();
  if (!CreateDibBitmap(Width, Height, B->FBIH, B->FBits)) return nullptr;
  return B;
}

// Clips the source rectangle to the target in top-down image coordinates, then copies the
// remaining part of each row, turning row numbers into stored ones. A 10 wide bitmap drawn at X =
// -3 gives Left 0 and Right 7, and copying starts at source column Left - X = 3.
bool TINVBitmap::Draw(INVBitmap& Target, int32_t X, int32_t Y) {
  const int32_t W = GetWidth(), H = GetHeight(), TW = Target.GetWidth(), TH = Target.GetHeight();
  // Both are stored bottom-up: image row r (from the top) is stored row H - 1 - r.
  const int32_t Left = std::max(X, 0), Right = std::min<int64_t>(int64_t(X) + W, TW);
  const int32_t Top = std::max(Y, 0), Bottom = std::min<int64_t>(int64_t(Y) + H, TH);
  if (Left >= Right || Top >= Bottom) return false;
  uint32_t* Dest = Target.Bits();
  for (int32_t TRow = Top; TRow < Bottom; ++TRow) {
    const int32_t SRow = TRow - Y;
    const uint32_t* From = FBits.data() + size_t(H - 1 - SRow) * W + (Left - X);
    uint32_t* To = Dest + size_t(TH - 1 - TRow) * TW + Left;
    // Whole 4-byte pixels are copied, so the unused fourth byte of the target is overwritten too.
    std::memcpy(To, From, size_t(Right - Left) * 4);
  }
  return true;
}

// Writes the headers field by field, so neither struct padding nor byte order affects them. The
// pixels are appended as they lie in memory, which gives blue first on a little-endian machine.
std::string TINVBitmap::AsBmpStr() {
  const uint32_t PixelBytes = FBIH.biSizeImage;
  std::string Out;
  Out.reserve(54 + size_t(PixelBytes));
  Out += "BM";
  Put32(Out, PixelBytes + 54);
  Put16(Out, 0);
  Put16(Out, 0);
  Put32(Out, 54);
  Put32(Out, FBIH.biSize);
  Put32(Out, uint32_t(FBIH.biWidth));
  Put32(Out, uint32_t(FBIH.biHeight));
  Put16(Out, FBIH.biPlanes);
  Put16(Out, FBIH.biBitCount);
  Put32(Out, FBIH.biCompression);
  Put32(Out, FBIH.biSizeImage);
  Put32(Out, uint32_t(FBIH.biXPelsPerMeter));
  Put32(Out, uint32_t(FBIH.biYPelsPerMeter));
  Put32(Out, FBIH.biClrUsed);
  Put32(Out, FBIH.biClrImportant);
  Out.append(reinterpret_cast<const char*>(FBits.data()), FBits.size() * 4);
  return Out;
}

bool TINVBitmap::SaveBmp(const WStr& FileName) { return WriteFileBytes(FileName, AsBmpStr()); }

bool TINVBitmap::SavePng(const WStr& FileName, TPngFormat Format) {
  // Encoding comes before the file is opened, because opening truncates: a failed encoding leaves
  // an existing file as it was.
  const std::string Png = AsPngStr(Format);
  return !Png.empty() && WriteFileBytes(FileName, Png);
}

std::shared_ptr<INVBitmap> TINVBitmap::Zoom(int32_t Width, int32_t Height) {
  const int64_t IW = GetWidth(), IH = GetHeight();
  if (Width <= 0 || Height <= 0 || IW <= 0 || IH <= 0) return nullptr;
  // WPrime is the width that keeps the proportions at full Height, HPrime the height that keeps
  // them at full Width. For 200 x 100 into a 100 x 100 box they are 200 and 50.
  const int64_t WPrime = int64_t(Height) * IW / IH, HPrime = int64_t(Width) * IH / IW;
  int64_t W = Width, H = Height;
  if (HPrime > Height || WPrime > Width) {
    // The side with the larger shrink factor fills the box and the other is derived from it. In
    // the 200 x 100 example the factors are 65536 for the height and 131072 for the width, so H
    // becomes 50 and the result is 100 x 50.
    if (IH * 65536 / Height < IW * 65536 / Width)
      H = HPrime;
    else
      W = WPrime;
  }
  // The division rounds down, so a very flat or narrow image can lose a whole side: 1000 x 1 into
  // 10 x 10 gives H = 0 and therefore no bitmap.
  if (W <= 0 || H <= 0 || W > INT32_MAX || H > INT32_MAX) return nullptr;
  auto Result = Create(int32_t(W), int32_t(H));
  if (!Result) return nullptr;
  ResampleMitchell(int32_t(IW), int32_t(IH), int32_t(W), Result->Bits(), FBits.data(), int32_t(H));
  return Result;
}

// ---- Mitchell-Netravali resampling ----
namespace {

// The filter curve by distance: 8/9 at 0, 1/18 at 1, nothing from 2 on, and slightly negative
// between 1 and 2. The weights 1/18, 8/9, 1/18 at whole distances add up to 1, so resampling to
// the same size still softens the image a little.
double Mitchell(double X) {
  X = std::fabs(X);
  if (X < 1) return 7.0 / 6 * X * X * X - 2 * X * X + 8.0 / 9;
  if (X < 2) return -7.0 / 18 * X * X * X + 2 * X * X - 10.0 / 3 * X + 16.0 / 9;
  return 0;
}

// One source pixel's share in a destination pixel. A weight of 65536 stands for 1, and weights can
// be negative.
struct TContributor {
  int32_t Index;
  int32_t Weight;  // 16.16 fixed point
};

// For every destination pixel of one axis, the source pixels that feed it and their weights.
std::vector<std::vector<TContributor>> Contributors(int32_t Source, int32_t Dest) {
  std::vector<std::vector<TContributor>> List(static_cast<size_t>(Dest));
  const int64_t S = Source, D = Dest;
  for (int64_t i = 0; i < D; ++i) {
    int64_t First, Last;
    float Scale;
    if (D < S) {
      // When shrinking, distances are measured in destination pixels, so the filter spans more
      // source pixels and each weight is scaled down to keep the sum near 1. From 8 to 4 pixels,
      // destination 1 is centred on source 2 and draws on sources -1 to 5.
      Scale = float(D) / float(S);
      First = (S * (i - 2) - D + 1) / D;
      Last = (S * (i + 2) + D - 1) / D;
    } else {
      // When enlarging, distances are measured in source pixels. From 4 to 8 pixels, destination 3
      // lies at source 1.5 and takes sources 0 to 3 with weights of about -0.035, 0.535, 0.535 and
      // -0.035.
      Scale = float(S) / float(D);
      First = (S * i - 3 * D + 1) / D;
      Last = (S * i + 3 * D - 1) / D;
    }
    for (int64_t j = First; j <= Last; ++j) {
      double X, Weight;
      if (D < S) {
        X = std::fabs(double(i) - double(j) * Scale);
        Weight = Mitchell(X) * Scale;
      } else {
        X = std::fabs(double(i) * Scale - double(j));
        Weight = Mitchell(X);
      }
      // The range First to Last is deliberately a little wide, since integer division rounds
      // towards zero; the pixels without influence are dropped here.
      if (X >= 2) continue;
      int64_t Index = j;
      // Positions outside the source are reflected back into it: with 4 source pixels, -1 becomes
      // 1, 4 becomes 3 and 5 becomes 2. An index may thus occur twice in a list, and its weights
      // simply add up.
      if (Index < 0) Index = -Index;
      if (Index >= S) Index = 2 * S - 1 - Index;
      Index = std::clamp<int64_t>(Index, 0, S - 1);  // a source of one or two pixels mirrors past its end
      List[size_t(i)].push_back({int32_t(Index), int32_t(std::lround(Weight * 65536))});
    }
  }
  return List;
}

// Turns a 16.16 sum into a channel byte, cutting off the fraction. The negative weights can push a
// sum below 0 or above 255 next to sharp edges, and without the limits it would spill into the
// neighbouring channels.
inline uint32_t Clamp(int64_t Sum) {
  if (Sum < 0) return 0;
  if (Sum >= 0xFF0001) return 255;
  return uint32_t(Sum >> 16);
}

}  // namespace

// Works column by column: each source row is filtered horizontally into one pixel of Column, then
// Column is filtered vertically into the destination column. One column of scratch space is
// enough, but Source is read again for every x, so Dest must not overlap it. Row order is kept, so
// bottom-up input gives bottom-up output.
void ResampleMitchell(int32_t SourceWidth, int32_t SourceHeight, int32_t DestWidth, uint32_t* Dest,
                      const uint32_t* Source, int32_t DestHeight) {
  if (SourceWidth <= 0 || SourceHeight <= 0 || DestWidth <= 0 || DestHeight <= 0) return;
  const auto Horizontal = Contributors(SourceWidth, DestWidth);
  const auto Vertical = Contributors(SourceHeight, DestHeight);
  std::vector<uint32_t> Column(static_cast<size_t>(SourceHeight));
  for (int32_t x = 0; x < DestWidth; ++x) {
    const auto& H = Horizontal[size_t(x)];
    for (int32_t y = 0; y < SourceHeight; ++y) {
      const uint32_t* Row = Source + size_t(y) * size_t(SourceWidth);
      int64_t B = 0, G = 0, R = 0;
      for (const TContributor& C : H) {
        const uint32_t P = Row[C.Index];
        B += int64_t(P & 0xFF) * C.Weight;
        G += int64_t((P >> 8) & 0xFF) * C.Weight;
        R += int64_t((P >> 16) & 0xFF) * C.Weight;
      }
      Column[size_t(y)] = Clamp(R) << 16 | Clamp(G) << 8 | Clamp(B);
    }
    for (int32_t y = 0; y < DestHeight; ++y) {
      int64_t B = 0, G = 0, R = 0;
      for (const TContributor& C : Vertical[size_t(y)]) {
        const uint32_t P = Column[size_t(C.Index)];
        B += int64_t(P & 0xFF) * C.Weight;
        G += int64_t((P >> 8) & 0xFF) * C.Weight;
        R += int64_t((P >> 16) & 0xFF) * C.Weight;
      }
      uint32_t& Out = Dest[size_t(y) * size_t(DestWidth) + size_t(x)];
      Out = (Out & 0xFF000000u) | Clamp(R) << 16 | Clamp(G) << 8 | Clamp(B);
    }
  }
}

// ---- reading BMP files ----
std::shared_ptr<INVBitmap> LoadBitmapBytes(std::string_view Bytes) {
  const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
  const size_t Size = Bytes.size();
  // 54 bytes cover the file header and the smallest accepted information header, so all the fixed
  // fields read below are in range.
  if (Size < 14 + 40 || P[0] != 'B' || P[1] != 'M') return nullptr;
  const uint32_t Offset = Get32(P + 10);
  const uint32_t HeaderSize = Get32(P + 14);
  if (HeaderSize < 40 || HeaderSize > Size - 14) return nullptr;
  const int32_t Width = int32_t(Get32(P + 18));
  const int32_t RawHeight = int32_t(Get32(P + 22));
  const uint16_t Bits = Get16(P + 28);
  const uint32_t Compression = Get32(P + 30);
  uint32_t Colours = Get32(P + 46);
  // INT32_MIN is refused because it has no positive counterpart and could not be negated below.
  if (Width <= 0 || RawHeight == 0 || RawHeight == INT32_MIN) return nullptr;
  const bool TopDown = RawHeight < 0;
  const int32_t Height = TopDown ? -RawHeight : RawHeight;
  if (int64_t(Width) * Height > kMaxPixels) return nullptr;

  uint32_t Masks[3] = {0xFF0000, 0xFF00, 0xFF};  // red, green, blue
  if (Compression == 3) {  // bit fields: the masks follow a 40-byte header, or sit inside a larger one
    // 16-bit pixels are accepted only with masks; an uncompressed 16-bit file is refused further
    // down.
    if (Bits != 16 && Bits != 32) return nullptr;
    if (size_t(14) + 40 + 12 > Size) return nullptr;
    // Offset 54 is right for both layouts, as the masks follow the first 40 header bytes either
    // way.
    for (int i = 0; i < 3; ++i) Masks[i] = Get32(P + 54 + 4 * i);
  } else if (Compression != 0) {
    return nullptr;
  } else if (Bits != 1 && Bits != 4 && Bits != 8 && Bits != 24 && Bits != 32) {
    return nullptr;
  }

  std::vector<uint32_t> Palette;
  if (Bits <= 8) {
    const uint32_t Max = 1u << Bits;
    // A count of 0 means the full palette, and a larger one than the bit depth can address is cut
    // down to it.
    if (Colours == 0 || Colours > Max) Colours = Max;
    const size_t Start = 14 + size_t(HeaderSize);
    if (Start + size_t(Colours) * 4 > Size) return nullptr;
    for (uint32_t i = 0; i < Colours; ++i) Palette.push_back(Get32(P + Start + 4 * i) & 0xFFFFFF);
  }
  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits need 9 bytes and take 12.
  const uint64_t Stride = (uint64_t(Width) * Bits + 31) / 32 * 4;
  // Offset is tested first so that the subtraction cannot wrap. This one check covers every pixel
  // read in the loops below, which test nothing further.
  if (Offset > Size || Stride * uint64_t(Height) > Size - Offset) return nullptr;

  auto Bitmap = TINVBitmap::Create(Width, Height);
  if (!Bitmap) return nullptr;
  // Extracts the masked bits and stretches them to 0..255. With mask F800 the shift is 11 and the
  // maximum 31, so a stored 16 becomes 16 * 255 / 31 = 131. A zero mask must leave early, since
  // counting its trailing zeros is undefined and the division would be by zero.
  auto Channel = [](uint32_t V, uint32_t Mask) -> uint32_t {
    if (Mask == 0) return 0;
    const int Shift = __builtin_ctz(Mask);
    const uint64_t Max = Mask >> Shift;
    return uint32_t(uint64_t((V & Mask) >> Shift) * 255 / Max);
  };
  uint32_t* Out = Bitmap->Bits();
  for (int32_t Row = 0; Row < Height; ++Row) {
    const unsigned char* Line = P + Offset + Stride * uint64_t(Row);
    // Stored bottom-up like ours unless the height was negative.
    uint32_t* To = Out + size_t(TopDown ? Height - 1 - Row : Row) * size_t(Width);
    for (int32_t x = 0; x < Width; ++x) {
      uint32_t Pixel = 0;
      switch (Bits) {
        case 1:
        case 4:
        case 8: {
          const uint64_t Bit = uint64_t(x) * Bits;
          // The leftmost pixel sits in the highest bits. With 4 bits and x = 3, Bit is 12, so the
          // index is the low half of byte 1, shifted by 8 - 4 - 4 = 0.
          const uint32_t Index = (Line[Bit / 8] >> (8 - Bits - Bit % 8)) & ((1u << Bits) - 1);
          // A short palette can leave indexes without an entry; those pixels turn black.
          Pixel = Index < Palette.size() ? Palette[Index] : 0;
          break;
        }
        case 16: {
          const uint32_t V = Get16(Line + size_t(x) * 2);
          Pixel = Channel(V, Masks[0]) << 16 | Channel(V, Masks[1]) << 8 | Channel(V, Masks[2]);
          break;
        }
        case 24:
          Pixel = uint32_t(Line[x * 3]) | uint32_t(Line[x * 3 + 1]) << 8 | uint32_t(Line[x * 3 + 2]) << 16;
          break;
        default: {
          // Without bit fields the default masks apply, which pass the three colours through
          // unchanged and drop the fourth byte.
          const uint32_t V = Get32(Line + size_t(x) * 4);
          Pixel = Channel(V, Masks[0]) << 16 | Channel(V, Masks[1]) << 8 | Channel(V, Masks[2]);
        }
      }
      To[x] = Pixel;
    }
  }
  return Bitmap;
}

std::shared_ptr<INVBitmap> LoadBitmapFile(const WStr& FileName) {
  const std::string Path = platform::ToUtf8(FileName);
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return nullptr;
  struct stat Info;
  std::string Data;
  // Only a regular file has a dependable size to allocate by. The limit is the largest accepted
  // pixel data plus some room for headers, so an oversized file is turned away before any memory
  // is taken.
  bool Ok = fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_size <= kMaxPixels * 4 + 4096;
  if (Ok) {
    try {
      Data.resize(size_t(Info.st_size));
    } catch (const std::bad_alloc&) {
      Ok = false;
    }
  }
  size_t Done = 0;
  while (Ok && Done < Data.size()) {
    const ssize_t N = read(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    // Reaching the end early means the file shrank after its size was read; it is refused rather
    // than parsed with zeros at its end.
    if (N <= 0) Ok = false;
    else Done += size_t(N);
  }
  close(Fd);
  return Ok ? LoadBitmapBytes(Data) : nullptr;
}

// ---- the screenshot ----
namespace {

// Blends the cursor (straight alpha, as the display server gives it) into a bitmap whose top-left
// corner is at Origin on the screen.
void DrawCursor(TINVBitmap& Bitmap, const platform::TScreenCursor& C, int32_t OriginX, int32_t OriginY) {
  const int32_t W = Bitmap.GetWidth(), H = Bitmap.GetHeight();
  // The hot spot is the point of the cursor image that lies at the pointer position. Pointer 100,
  // hot spot 4 and origin 90 put the image's left edge at column 6.
  const int32_t Left = C.X - C.HotX - OriginX, Top = C.Y - C.HotY - OriginY;
  uint32_t* Bits = Bitmap.Bits();
  for (int32_t cy = 0; cy < C.Height; ++cy)
    for (int32_t cx = 0; cx < C.Width; ++cx) {
      const int32_t x = Left + cx, y = Top + cy;
      if (x < 0 || y < 0 || x >= W || y >= H) continue;
      const uint32_t S = C.Pixels[size_t(cy) * C.Width + cx], A = S >> 24;
      if (A == 0) continue;
      uint32_t& D = Bits[size_t(H - 1 - y) * W + x];
      uint32_t Out = 0;
      for (int Shift = 0; Shift < 24; Shift += 8) {
        const uint32_t Sc = (S >> Shift) & 0xFF, Dc = (D >> Shift) & 0xFF;
        // Cursor and background are mixed in proportion to alpha: 255 over 0 with alpha 128 gives
        // 128. The result never exceeds 255, so no channel carries into the next.
        Out |= ((Sc * A + Dc * (255 - A)) / 255) << Shift;
      }
      D = (D & 0xFF000000u) | Out;
    }
}

}  // namespace

// Settles the area first (the screen, or the box around the process's windows), then captures just
// that area, flips it into the bottom-up bitmap and draws the cursor last.
std::shared_ptr<INVBitmap> TakeScreenshot(bool ProcessWindowsOnly) {
  auto Screen = platform::TScreenCapture::Open();
  if (!Screen) return nullptr;
  platform::TScreenRect Area = Screen->Screen();
  if (Area.Empty()) return nullptr;
  // With only the process's windows: Mask marks, over their bounding box, the pixels of our windows
  // that no window above them covers.
  std::vector<uint8_t> Mask;
  if (ProcessWindowsOnly) {
    std::vector<platform::TScreenWindow> Windows;
    if (!Screen->Windows(Windows)) return nullptr;
    platform::TScreenRect Union;
    bool Any = false;
    // The rectangles are clipped in place, those of other processes included, because the mask
    // pass below reads them again.
    for (auto& W : Windows) {
      W.Rect.Left = std::max(W.Rect.Left, Area.Left);
      W.Rect.Top = std::max(W.Rect.Top, Area.Top);
      W.Rect.Right = std::min(W.Rect.Right, Area.Right);
      W.Rect.Bottom = std::min(W.Rect.Bottom, Area.Bottom);
      if (!W.OwnProcess || W.Rect.Empty()) continue;
      if (!Any) {
        Union = W.Rect;
        Any = true;
      } else {
        Union.Left = std::min(Union.Left, W.Rect.Left);
        Union.Top = std::min(Union.Top, W.Rect.Top);
        Union.Right = std::max(Union.Right, W.Rect.Right);
        Union.Bottom = std::max(Union.Bottom, W.Rect.Bottom);
      }
    }
    if (!Any) return nullptr;
    Area = Union;
    const int32_t MW = Area.Width(), MH = Area.Height();
    Mask.assign(size_t(MW) * size_t(MH), 0);
    bool Visible = false;
    // Lowest first: a window marks its own pixels as ours or as covered.
    for (const auto& W : Windows) {
      if (W.Rect.Empty()) continue;
      const int32_t L = std::max(W.Rect.Left, Area.Left) - Area.Left, R = std::min(W.Rect.Right, Area.Right) - Area.Left;
      const int32_t T = std::max(W.Rect.Top, Area.Top) - Area.Top, B = std::min(W.Rect.Bottom, Area.Bottom) - Area.Top;
      // Later windows overwrite earlier ones, so the topmost window decides each pixel. A window
      // beside the box gives R below L, and the length is then held at 0.
      for (int32_t y = T; y < B; ++y)
        std::memset(Mask.data() + size_t(y) * MW + L, W.OwnProcess ? 1 : 0, size_t(std::max(R - L, 0)));
    }
    // The process may have windows on the screen that are all completely covered; that also counts
    // as none showing.
    for (uint8_t M : Mask) Visible |= M != 0;
    if (!Visible) return nullptr;
  }

  auto Bitmap = TINVBitmap::Create(Area.Width(), Area.Height());
  if (!Bitmap) return nullptr;
  std::vector<uint32_t> Pixels;
  if (!Screen->Capture(Area, Pixels)) return nullptr;
  const int32_t W = Area.Width(), H = Area.Height();
  uint32_t* Bits = Bitmap->Bits();
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const size_t From = size_t(y) * W + x;
      // Mask and Pixels share one top-down index over the same area, while the bitmap's row is
      // mirrored. An empty mask means the whole desktop was asked for, so every pixel is taken.
      Bits[size_t(H - 1 - y) * W + x] = Mask.empty() || Mask[From] ? Pixels[From] : 0xFFFFFF;
    }
  platform::TScreenCursor Cursor;
  // Drawn after masking, so the cursor also shows over whitened parts. If it cannot be read, the
  // screenshot is returned without it.
  if (Screen->Cursor(Cursor)) DrawCursor(*Bitmap, Cursor, Area.Left, Area.Top);
  return Bitmap;
}

}  // namespace qel
