// Painting of assistant pages and their controls into a canvas.
#include <algorithm>

#include "report/qelassist.h"
#include "report/qelform.h"

namespace qel {

namespace {

// Paints an assistant page into a canvas held in memory: plain pixels for shapes, and a list of
// recorded text operations for the lettering. Painting goes back to front, with the page
// background first, then what each item puts on the page itself, then the buttons and check boxes
// drawn as controls. The drawing routines all end in the canvas's clipped pixel and text calls,
// and take their colours from one shared set that small helpers lighten, darken or blend. Item
// rectangles are only read here, so the page must be laid out before it is painted.
uint32_t Channel(uint32_t Color, int Shift) { return (Color >> Shift) & 0xFF; }

// Each channel is clamped before packing; otherwise a value such as 256 or -1 would spill into the
// neighbouring channel. ShiftColour relies on this when it passes sums that are out of range.
uint32_t Rgb(int32_t R, int32_t G, int32_t B) {
  auto clamp = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  return clamp(R) << 16 | clamp(G) << 8 | clamp(B);
}

// 128 + face / 2 per channel: the frames of edits, images and check boxes.
uint32_t MidTone(uint32_t Face) {
  // The result stays within 128..255, so the clamp never acts here. A face of 0xF0F0F0 gives 128 +
  // 120 = 248 per channel, 0xF8F8F8.
  return Rgb(128 + static_cast<int32_t>(Channel(Face, 16)) / 2, 128 + static_cast<int32_t>(Channel(Face, 8)) / 2,
             128 + static_cast<int32_t>(Channel(Face, 0)) / 2);
}

}  // namespace

const TNVSysColors& NVSysColors() {
  static const TNVSysColors colors;
  return colors;
}

// An empty face does not fall back to the "Tahoma" default of TNVFont, because the aggregate sets
// every field.
TNVFont MakeFont(const std::string& Face, int32_t Height, bool Bold) {
  return TNVFont{Face.empty() ? std::string("MS Sans Serif") : Face, Height, Bold};
}

// With 0xF0F0F0, a step of 8 lighter gives 0xF8F8F8. A step of 16 lighter would reach 256 in three
// channels, so the result is the darker 0xE0E0E0.
uint32_t ShiftColour(uint32_t Color, int32_t Step, bool Lighter) {
  auto shifted = [&](bool Up) {
    int32_t clipped = 0;
    int32_t c[3];
    for (int i = 0; i < 3; ++i) {
      c[i] = static_cast<int32_t>(Channel(Color, 16 - 8 * i)) + (Up ? Step : -Step);
      if (c[i] > 255 || c[i] < 0) ++clipped;
    }
    return std::pair<uint32_t, int32_t>(Rgb(c[0], c[1], c[2]), clipped);
  };
  const auto [value, clipped] = shifted(Lighter);
  // A single clipped channel is accepted and just saturates. The opposite direction is not tested
  // in turn; its channels are clamped by Rgb.
  return clipped >= 2 ? shifted(!Lighter).first : value;
}

// ---- the canvas ----

TNVCanvas::TNVCanvas(int32_t Width, int32_t Height)
    : FWidth(std::max(0, Width)), FHeight(std::max(0, Height)),
      FPixels(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight), 0) {}

// Outside the canvas the result is 0, which a caller cannot tell from a black pixel.
uint32_t TNVCanvas::Pixel(int32_t X, int32_t Y) const {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return 0;
  return FPixels[static_cast<size_t>(Y) * static_cast<size_t>(FWidth) + static_cast<size_t>(X)];
}

void TNVCanvas::SetPixel(int32_t X, int32_t Y, uint32_t Color) {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return;
  // The top byte is dropped, so stored pixels are always plain 0xRRGGBB.
  FPixels[static_cast<size_t>(Y) * static_cast<size_t>(FWidth) + static_cast<size_t>(X)] = Color & 0xFFFFFF;
}

void TNVCanvas::FillRect(const TNVRect& R, uint32_t Color) {
  // Right and Bottom are exclusive. Clipping the bounds first keeps the loops within the canvas,
  // and an empty or inverted rectangle paints nothing.
  const int32_t left = std::max(R.Left, 0), right = std::min(R.Right, FWidth);
  const int32_t top = std::max(R.Top, 0), bottom = std::min(R.Bottom, FHeight);
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = left; x < right; ++x) SetPixel(x, y, Color);
}

void TNVCanvas::FrameRect(const TNVRect& R, uint32_t Color, int32_t Thickness) {
  for (int32_t i = 0; i < Thickness; ++i) {
    // Growing by -i gives the next ring inwards; the loop ends early once the rings have used up
    // the rectangle.
    const TNVRect r = R.Grown(-i);
    if (r.Width() <= 0 || r.Height() <= 0) return;
    FillRect({r.Left, r.Top, r.Right, r.Top + 1}, Color);
    FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, Color);
    FillRect({r.Left, r.Top, r.Left + 1, r.Bottom}, Color);
    FillRect({r.Right - 1, r.Top, r.Right, r.Bottom}, Color);
  }
}

void TNVCanvas::DottedFrame(const TNVRect& R, uint32_t Color, int32_t Thickness) {
  for (int32_t i = 0; i < Thickness; ++i) {
    const TNVRect r = R.Grown(-i);
    // Dots follow absolute coordinates, not the frame's corner. The next ring starts one pixel
    // further in, which flips the parity, so along the top and left edges a thickness of 2 forms a
    // checkerboard. The bottom and right edges copy the dot positions of the top and left ones.
    for (int32_t x = r.Left; x < r.Right; ++x)
      if ((x + r.Top) % 2 == 0) {
        SetPixel(x, r.Top, Color);
        SetPixel(x, r.Bottom - 1, Color);
      }
    for (int32_t y = r.Top; y < r.Bottom; ++y)
      if ((y + r.Left) % 2 == 0) {
        SetPixel(r.Left, y, Color);
        SetPixel(r.Right - 1, y, Color);
      }
  }
}

void TNVCanvas::TextOut(int32_t X, int32_t Y, const WStr& Text, const TNVFont& Font, uint32_t Color) {
  FTexts.push_back({Text, X, Y, Font, Color});
}

std::shared_ptr<INVBitmap> TNVCanvas::AsBitmap() const {
  auto bitmap = TINVBitmap::Create(FWidth, FHeight);
  if (!bitmap) return nullptr;
  uint32_t* bits = bitmap->Bits();
  // Bitmap rows run bottom-up while the canvas is top-down, so canvas row 0 goes into the last
  // bitmap row.
  for (int32_t y = 0; y < FHeight; ++y)
    for (int32_t x = 0; x < FWidth; ++x)
      bits[static_cast<size_t>(FHeight - 1 - y) * static_cast<size_t>(FWidth) + static_cast<size_t>(x)] = Pixel(x, y);
  return bitmap;
}

void DrawLabelText(TNVCanvas& Canvas, const WStr& Text, int32_t X, int32_t Y, const TNVFont& Font, uint32_t Color,
                   int32_t Width, int32_t Height, INVFontMetrics* Metrics) {
  // Each axis is centred only when its size is positive. Text larger than the area gets a negative
  // offset and overhangs both sides; if measuring fails, X and Y stay as given.
  if (Width > 0 || Height > 0) {
    int32_t w = 0, h = 0;
    INVFontMetrics& m = Metrics != nullptr ? *Metrics : *DefaultFontMetrics();
    if (m.TextExtent(Font, Text, w, h)) {
      if (Width > 0) X += (Width - w) / 2;
      if (Height > 0) Y += (Height - h) / 2;
    }
  }
  // The halo is eight white copies around the position, and the real text comes last so that it
  // lies on top. One call therefore adds nine entries to Texts().
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) Canvas.TextOut(X + dx, Y + dy, Text, Font, 0xFFFFFF);
  Canvas.TextOut(X, Y, Text, Font, Color);
}

// ---- controls ----

void TNVEdit::PaintOnForm(TNVCanvas& Canvas) {
  const TNVSysColors& c = NVSysColors();
  if (FParent != nullptr && FParent->Focused() == this) {
    // The sunken look is built by overpainting, so the order matters: a shadow rectangle one pixel
    // larger than the edit, light bottom and right edges, a face-coloured ring, then the white
    // interior.
    const TNVRect outer = FRect.Grown(1);
    Canvas.FillRect(outer, c.BtnShadow);
    Canvas.FillRect({outer.Left, outer.Bottom - 1, outer.Right, outer.Bottom}, c.Window);
    Canvas.FillRect({outer.Right - 1, outer.Top, outer.Right, outer.Bottom}, c.Window);
    Canvas.FillRect(FRect, c.BtnFace);
    Canvas.FillRect(FRect.Grown(-1), c.Window);
  } else {
    Canvas.FillRect(FRect, MidTone(c.BtnFace));
  }
}

void TNVImage::PaintOnForm(TNVCanvas& Canvas) {
  const TNVSysColors& c = NVSysColors();
  TNVRect r = FRect;
  if (FClickable) {
    Canvas.FrameRect(r, MidTone(c.BtnFace), 2);
    // Two pixels of frame and one left unpainted make 3 per side, the 6 that Allowance() counts
    // for a clickable image. The border below takes 1 per side, its other 2.
    r = r.Grown(-3);
  }
  if (!FBitmap) {
    Canvas.FillRect(r, c.BtnFace);
    return;
  }
  if (FBorder) {
    Canvas.FrameRect(r, c.WindowText, 1);
    r = r.Grown(-1);
  }
  // The bitmap is drawn at its own size from the top left: a larger one is cropped, and a smaller
  // one leaves strips at the right and bottom that are filled with the face colour.
  const int32_t w = std::min(FBitmap->GetWidth(), r.Width());
  const int32_t h = std::min(FBitmap->GetHeight(), r.Height());
  Canvas.FillRect({r.Left + w, r.Top, r.Right, r.Bottom}, c.BtnFace);
  Canvas.FillRect({r.Left, r.Top + h, r.Left + w, r.Bottom}, c.BtnFace);
  const uint32_t* bits = FBitmap->Bits();
  const int32_t bw = FBitmap->GetWidth(), bh = FBitmap->GetHeight();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      Canvas.SetPixel(r.Left + x, r.Top + y, bits[static_cast<size_t>(bh - 1 - y) * static_cast<size_t>(bw) + static_cast<size_t>(x)]);
}

void TNVCheckBox::PaintControl(TNVCanvas& Canvas, uint32_t ItemState, const TNVRect& Rect) {
  const TNVSysColors& c = NVSysColors();
  const bool disabled = (ItemState & odsDisabled) != 0;
  Canvas.FillRect(Rect, c.BtnFace);
  // The box is a square as wide as the control is high. At Left 10 and height 13 it spans 10..23,
  // and the caption starts at 28.
  const TNVRect box{Rect.Left, Rect.Top, Rect.Left + Rect.Height(), Rect.Bottom};
  Canvas.FillRect(box, MidTone(c.BtnFace));
  Canvas.FillRect(box.Grown(-2), (ItemState & odsSelected) != 0 || disabled ? c.BtnFace : c.Window);
  const uint32_t text = disabled ? c.BtnShadow : c.WindowText;
  if (FChecked) {
    // In the Marlett symbol font the letter "a" is a check mark.
    const TNVFont marlett = MakeFont("Marlett", 13, false);
    int32_t w = 0, h = 0;
    Metrics().TextExtent(marlett, u"a", w, h);
    Canvas.TextOut(box.Left + (box.Width() - w) / 2, box.Top + (box.Height() - h) / 2 - 1, u"a", marlett, text);
  }
  const TNVFont font = MakeFont("Tahoma", 11, false);
  const int32_t x = box.Right + 5;
  // The light copy, one pixel right and down, must come before the grey text to give the etched
  // look of a disabled caption.
  if (disabled) Canvas.TextOut(x + 1, Rect.Top + 1, FCaption, font, c.Window);
  Canvas.TextOut(x, Rect.Top, FCaption, font, text);
  if ((ItemState & odsFocus) != 0) {
    int32_t w = 0, h = 0;
    Metrics().TextExtent(font, FCaption, w, h);
    Canvas.DottedFrame({x - 1, Rect.Top, std::min(Rect.Right, x + w + 1), Rect.Bottom}, c.WindowText);
  }
}

void TNVButton::PaintControl(TNVCanvas& Canvas, uint32_t ItemState, const TNVRect& Rect) {
  const TNVSysColors& c = NVSysColors();
  // The channel with tint 1 becomes the dominant one in both gradients below: green for continue,
  // blue for skip and red otherwise.
  int32_t tint[3] = {1, 2, 2};
  uint32_t frame = Rgb(160, 128, 128);
  if (FIndex == TNVForm::kContinue) {
    tint[0] = 2, tint[1] = 1, tint[2] = 2;
    frame = Rgb(128, 160, 128);
  } else if (FIndex == TNVForm::kSkip) {
    tint[0] = 2, tint[1] = 2, tint[2] = 1;
    frame = Rgb(128, 128, 160);
  }
  const TNVFont font = MakeFont("Arial", 15, false);
  const WStr caption = Caption();
  // Disabled is tested before focus, so a button with both states is drawn as disabled.
  if ((ItemState & odsDisabled) != 0) {
    Canvas.FillRect(Rect, c.BtnFace);
    Canvas.FillRect(Rect.Grown(-2), ShiftColour(c.BtnFace, 16, true));
    int32_t w = 0, h = 0;
    Metrics().TextExtent(font, caption, w, h);
    Canvas.TextOut(Rect.Left + (Rect.Width() - w) / 2, Rect.Top + (Rect.Height() - h) / 2, caption, font,
                   ShiftColour(c.BtnFace, 20, false));
  } else if ((ItemState & odsFocus) != 0) {
    Canvas.FillRect(Rect, c.WindowText);
    int32_t rgb[3] = {0, 0, 0};
    // Rows go from the bottom up, starting at black. A tint of 1 adds 3 per row and a tint of 2
    // adds 0, so only the dominant channel brightens: at height 25 there are 21 rows and the top
    // one reaches 60.
    for (int32_t y = Rect.Bottom - 3; y >= Rect.Top + 2; --y) {
      Canvas.FillRect({Rect.Left + 2, y, Rect.Right - 2, y + 1}, Rgb(rgb[0], rgb[1], rgb[2]));
      for (int i = 0; i < 3; ++i) rgb[i] += 6 - 3 * tint[i];
    }
    Canvas.DottedFrame(Rect.Grown(-3), frame);
    int32_t w = 0, h = 0;
    Metrics().TextExtent(font, caption, w, h);
    Canvas.TextOut(Rect.Left + (Rect.Width() - w) / 2, Rect.Top + (Rect.Height() - h) / 2, caption, font, c.Window);
  } else {
    Canvas.FillRect(Rect, c.BtnShadow);
    Canvas.FillRect(Rect.Grown(-2), c.BtnFace);
    int32_t rgb[3] = {255, 255, 255};
    int32_t row = 0;
    for (int32_t y = Rect.Top + 3; y < Rect.Bottom - 4; ++y, ++row) {
      Canvas.FillRect({Rect.Left + 3, y, Rect.Right - 3, y + 1}, Rgb(rgb[0], rgb[1], rgb[2]));
      // The colour changes after every second row. The continue button goes from 255,255,255 to
      // 253,254,253 after two rows, so its green fades most slowly.
      if (row % 2 == 1)
        for (int i = 0; i < 3; ++i) rgb[i] -= tint[i];
    }
    DrawLabelText(Canvas, caption, Rect.Left, Rect.Top, font, c.WindowText, Rect.Width(), Rect.Height(), &Metrics());
  }
}

// ---- the page ----

void TNVForm::PaintBackground(TNVCanvas& Canvas) {
  const TNVSysColors& c = NVSysColors();
  const int32_t W = FWidth, H = FHeight;
  // The panel ends 10 pixels above the continue button, so that button must already have its
  // place.
  const int32_t B = ContinueNavButton()->Rect().Top;
  Canvas.FillRect({0, 0, W, H}, ShiftColour(c.BtnFace, 8, true));
  const TNVRect panel{8, 25, W - 9, B - 10};
  Canvas.FillRect(panel, c.BtnFace);
  Canvas.DottedFrame(panel, ShiftColour(c.BtnFace, 16, false), 2);
  const TNVFont bold = MakeFont("Arial", 15, true);
  DrawLabelText(Canvas, FMessage, 11, 6, bold, c.DkShadow3D);
  // The square behind the current step and the numbers below share a 19-pixel pitch from the right
  // edge. With W 400 and step 2 of 3, the square starts at 352 and its number at 359; the two
  // formulas must change together.
  const int32_t x = W - (FSteps - FStep) * 19 - 29;
  Canvas.FillRect({x, 2, x + 21, 23}, c.BtnShadow);
  Canvas.FillRect({x + 2, 4, x + 19, 7}, c.Window);
  // With a white window colour, r = 7 gives 0xFFFFFF and r = 19 gives 0xE7E7E7, which r = 20
  // repeats. Each channel loses the same amount, so no borrow crosses between them.
  for (int32_t r = 7; r <= 20; ++r) {
    // One integer on the packed colour: the square darkens downward.
    const uint32_t v = c.Window - static_cast<uint32_t>(std::min(r, 19)) * 0x020202u + 0x0E0E0Eu;
    Canvas.FillRect({x + 2, 2 + r, x + 19, 3 + r}, v);
  }
  for (int32_t n = 1; n <= FSteps; ++n) {
    const int32_t nx = W - 19 * FSteps - 3 + 19 * (n - 1);
    if (n == FStep) DrawLabelText(Canvas, IntToDecW(n), nx, 4, bold, c.WindowText);
    else Canvas.TextOut(nx, 4, IntToDecW(n), bold, c.BtnShadow);
  }
}

void TNVForm::Paint(TNVCanvas& Canvas) {
  PaintBackground(Canvas);
  for (auto& item : FItems) item->PaintOnForm(Canvas);
  // This is a second pass, so these controls lie above everything the items painted on the page.
  // Only the three navigation buttons qualify, unless invisible or not owner-drawn, along with
  // every check box.
  for (auto& item : FItems) {
    const bool drawn = (item->Kind() == TNVItem::TKind::Button && !static_cast<TNVButton*>(item.get())->NoOwnerDraw() &&
                        item->Index() <= kCancel && !static_cast<TNVButton*>(item.get())->Invisible()) ||
                       item->Kind() == TNVItem::TKind::CheckBox;
    if (!drawn) continue;
    // The selected state is never set here, so a page painted this way shows no check box as
    // pressed.
    uint32_t state = 0;
    if (!item->WindowEnabled()) state |= odsDisabled;
    if (FFocused == item.get()) state |= odsFocus;
    item->PaintControl(Canvas, state, item->Rect());
  }
}

}  // namespace qel
