#pragma once
// The controls of assistant pages and the reader of their form resources.
//
// Form resource (a binary form stream; integers little-endian):
//   stream    "TPF0" then one object
//   object    class name (length byte + characters), object name (length byte + characters),
//             properties, 0, child objects, 0
//   property  name (length byte + characters), value type (1 byte), value
// Value types (fixed) and the text a property receives:
//   2 int8 | 3 int16 | 4 int32 (decimal) | 6 length byte + 8-bit characters (code page 1252) |
//   7 length byte + UTF-8 identifier | 8 false "0" | 9 true "1" | 12 int32 length + 8-bit characters |
//   18 int32 length in characters + UTF-16 characters | 20 int32 length + UTF-8 bytes
// Example: 54 50 46 30 | 09 "INVButton" | 0B "ContinueBtn" | 07 "Caption" 06 08 "Continue" | 00 | 00
// Class names are compared after their first letter becomes "T" ("INVEdit" -> TNVEdit); an object of
// any other class is the page itself. Children become controls of the same page, whatever the nesting.
//
// A control lives in its page's list (entries 0..2 are always the continue, skip and cancel buttons);
// its previous/next links close the list into a ring, which the focus order follows. The page owns
// its controls; the links are plain pointers into that list. A control's window exists only while its
// page is shown (and, for an edit, until the page ends with OK, so its text outlives the window).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "report/qelnvbitmap.h"
#include "report/qelstrings.h"

namespace qel {

class TNVForm;

// Where a control's value goes in the report.
enum TOutputType : uint8_t { otHeader, otOwnSection };

struct TNVRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  TNVRect Grown(int32_t By) const { return {Left - By, Top - By, Right + By, Bottom + By}; }
  friend bool operator==(const TNVRect&, const TNVRect&) = default;
};

struct TNVFont {
  std::string Face = "Tahoma";
  int32_t Height = 11;  // pixels
  bool Bold = false;
};

// The text measurements the layout uses. A back end may measure with its real fonts; the built-in
// one keeps layouts the same everywhere (see DefaultFontMetrics).
class INVFontMetrics {
 public:
  virtual ~INVFontMetrics() = default;
  // One line of text; false when it cannot be measured.
  virtual bool TextExtent(const TNVFont& Font, const WStr& Text, int32_t& Width, int32_t& Height) = 0;
  // Text word-wrapped at WrapWidth; false when it cannot be measured.
  virtual bool WrappedExtent(const TNVFont& Font, const WStr& Text, int32_t WrapWidth, int32_t& Width,
                             int32_t& Height) = 0;
  // The menu check mark.
  virtual int32_t CheckMarkWidth() = 0;
  virtual int32_t CheckMarkHeight() = 0;
  virtual int32_t ScreenHeight() = 0;
};
// Characters 6/11 of the font height wide (bold 7/11), lines the height + 2 (Tahoma 11: 6 x 13, as
// the dialogs of the library measure); check mark 13 x 13; the screen height of the progress boxes'
// work area.
std::shared_ptr<INVFontMetrics> DefaultFontMetrics();

// System colours (0xRRGGBB).
struct TNVSysColors {
  uint32_t BtnFace = 0xF0F0F0;
  uint32_t BtnShadow = 0xA0A0A0;
  uint32_t Window = 0xFFFFFF;
  uint32_t WindowText = 0x000000;
  uint32_t DkShadow3D = 0x696969;
};
const TNVSysColors& NVSysColors();

// A painting surface over a bitmap (top-down coordinates). Text is not rasterised here: each text
// drawn is recorded with its place, font and colour (the window back end draws the real glyphs).
class TNVCanvas {
 public:
  struct TTextOp {
    WStr Text;
    int32_t X = 0, Y = 0;
    TNVFont Font;
    uint32_t Color = 0;
  };
  TNVCanvas(int32_t Width, int32_t Height);
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  uint32_t Pixel(int32_t X, int32_t Y) const;
  void SetPixel(int32_t X, int32_t Y, uint32_t Color);
  void FillRect(const TNVRect& R, uint32_t Color);
  // A frame Thickness pixels wide inside R.
  void FrameRect(const TNVRect& R, uint32_t Color, int32_t Thickness = 1);
  // A frame of every second pixel.
  void DottedFrame(const TNVRect& R, uint32_t Color, int32_t Thickness = 1);
  void TextOut(int32_t X, int32_t Y, const WStr& Text, const TNVFont& Font, uint32_t Color);
  const std::vector<TTextOp>& Texts() const { return FTexts; }
  // The pixels as a bitmap (for saving).
  std::shared_ptr<INVBitmap> AsBitmap() const;

 private:
  int32_t FWidth, FHeight;
  std::vector<uint32_t> FPixels;
  std::vector<TTextOp> FTexts;
};

// A colour moved lighter (+Step per channel, saturating at 255) or darker (-Step, floor 0); when two
// or more channels would be clipped, the other direction is used.
uint32_t ShiftColour(uint32_t Color, int32_t Step, bool Lighter);
// Text with a one-pixel white halo, optionally centred in Width x Height at (X, Y).
void DrawLabelText(TNVCanvas& Canvas, const WStr& Text, int32_t X, int32_t Y, const TNVFont& Font,
                   uint32_t Color, int32_t Width = 0, int32_t Height = 0,
                   INVFontMetrics* Metrics = nullptr);
// The face at the height; "MS Sans Serif" when the face is empty.
TNVFont MakeFont(const std::string& Face, int32_t Height, bool Bold);

// Item states given to PaintControl.
enum : uint32_t { odsSelected = 1, odsDisabled = 4, odsFocus = 16 };

class TNVItem {
 public:
  enum class TKind { Button, Label, Edit, CheckBox, Image };
  TNVItem(TNVForm* Parent, WStr Name);
  virtual ~TNVItem();
  TNVItem(const TNVItem&) = delete;
  TNVItem& operator=(const TNVItem&) = delete;
  virtual TKind Kind() const = 0;

  // ---- the item's operations ----
  const WStr& ItemName() const { return FName; }
  // The control's window; nullptr for images and while the page is not shown.
  platform::forms::TControl* ItemWindow() const { return FHandle.get(); }
  bool StopsOnTab() const { return FTabStop; }
  int32_t Spacing() const { return FSpacing; }
  bool Enabled() const { return FEnabled; }
  void ChangeEnabled(bool Value);
  // Focuses the control (an edit also selects its text, which the window does on focus).
  void TakeFocus();
  TNVItem* ItemObject() { return this; }
  TNVForm* Parent() const { return FParent; }
  int32_t Index() const { return FIndex; }
  TNVItem* NextItem() const { return FNext; }
  TNVItem* PrevItem() const { return FPrev; }
  const TNVRect& Rect() const { return FRect; }
  bool ForceDisabled() const { return FForceDisabled; }
  void SetForceDisabled(bool Value);
  TOutputType OutputType() const { return FOutputType; }
  const WStr& OutputName() const { return FOutputName; }
  void ChangeOutputName(const WStr& Value) { FOutputName = Value; }
  // Enabled and not force-disabled.
  bool WindowEnabled() const { return FEnabled && !FForceDisabled; }

  // ---- virtual operations ----
  // Takes one property of the form resource; false when the name means nothing to this control.
  virtual bool ApplyProperty(const WStr& Name, const WStr& Value);
  // Places the control at (X, Y), makes its window on the page's window (when the page is shown) and
  // moves Y below it and the gap after it.
  virtual void Arrange(int32_t X, int32_t& Y);
  virtual void PaintOnForm(TNVCanvas& Canvas);
  virtual void PaintControl(TNVCanvas& Canvas, uint32_t ItemState, const TNVRect& Rect);
  virtual bool AllowsContinue() { return true; }

  // Drops the window (the page's window is going).
  virtual void ReleaseWindow();

 protected:
  friend class TNVForm;
  // Shows the window made by the control at FRect (or at Window when given), then adds the gap.
  void FinishArrange(int32_t& Y);
  void ApplyGap(int32_t& Y);
  platform::forms::TForm* PageWindow() const;
  INVFontMetrics& Metrics() const;
  int32_t PageWidth() const;

  TNVForm* FParent;
  WStr FName;
  std::unique_ptr<platform::forms::TControl> FHandle;
  bool FTabStop = false;
  bool FEnabled = true;
  bool FForceDisabled = false;
  int32_t FSpacing = 0;
  TNVItem* FPrev = nullptr;
  TNVItem* FNext = nullptr;
  int32_t FIndex = -1;
  TNVRect FRect;
  TOutputType FOutputType = otHeader;
  WStr FOutputName;
};

class TNVButton final : public TNVItem {
 public:
  using TNVItem::TNVItem;
  TKind Kind() const override { return TKind::Button; }
  // The caption, or the name when the caption is empty.
  WStr Caption() const { return FCaption.empty() ? FName : FCaption; }
  void ChangeCaption(const WStr& Value);
  int32_t MinWidth() const { return FMinWidth; }
  bool NoOwnerDraw() const { return FNoOwnerDraw; }
  bool Invisible() const { return FInvisible; }
  bool ApplyProperty(const WStr& Name, const WStr& Value) override;
  void Arrange(int32_t X, int32_t& Y) override;
  void PaintControl(TNVCanvas& Canvas, uint32_t ItemState, const TNVRect& Rect) override;
  // Makes the navigation button's window at R (the page places these itself).
  void MakeNavWindow(const TNVRect& R);
  platform::forms::TButton* Button() const;

 private:
  friend class TNVForm;
  void MakeWindow();
  int32_t FMinWidth = 0;
  WStr FCaption;
  bool FNoOwnerDraw = false;
  bool FInvisible = false;
};

class TNVLabel final : public TNVItem {
 public:
  using TNVItem::TNVItem;
  TKind Kind() const override { return TKind::Label; }
  WStr Caption() const { return FCaption.empty() ? FName : FCaption; }
  void ChangeCaption(const WStr& Value);
  bool ApplyProperty(const WStr& Name, const WStr& Value) override;
  void Arrange(int32_t X, int32_t& Y) override;
  // Ends in ":" or "?" and fits on one line.
  bool IsHeadLabel() const;

 private:
  WStr FCaption;
};

class TNVEdit final : public TNVItem {
 public:
  using TNVItem::TNVItem;
  TKind Kind() const override { return TKind::Edit; }
  int32_t Lines() const { return FLines; }
  bool Optional() const { return FOptional; }
  void ChangeOptional(bool Value);
  // The window's text while the window exists.
  WStr Text();
  void ChangeText(const WStr& Value);
  bool Colored() const { return !FNColored; }
  void ChangeColored(bool Value);
  bool Valid() const { return !FNValid; }
  void ChangeValid(bool Value);
  // otOwnSection only for an edit of more than one line.
  void ChangeOutputType(TOutputType Value);
  bool MultiLine() const { return FLines > 1; }
  bool ApplyProperty(const WStr& Name, const WStr& Value) override;
  void Arrange(int32_t X, int32_t& Y) override;
  void PaintOnForm(TNVCanvas& Canvas) override;
  bool AllowsContinue() override;
  // Keeps the window's text and drops the window (the page ended with OK).
  void KeepTextAndDropWindow();
  // The user changed the window's text.
  void WindowTextChanged();
  // The text colour the page gives the window: black when not coloured, dark red when not valid,
  // dark green when valid.
  uint32_t TextColor() const;

 private:
  int32_t FLines = 0;
  bool FOptional = false;
  WStr FText;
  bool FNColored = false;
  bool FNValid = false;
};

class TNVCheckBox final : public TNVItem {
 public:
  using TNVItem::TNVItem;
  TKind Kind() const override { return TKind::CheckBox; }
  WStr Caption() const { return FCaption; }
  void ChangeCaption(const WStr& Value);
  bool Checked() const { return FChecked; }
  void ChangeChecked(bool Value);
  bool ApplyProperty(const WStr& Name, const WStr& Value) override;
  void Arrange(int32_t X, int32_t& Y) override;
  void PaintControl(TNVCanvas& Canvas, uint32_t ItemState, const TNVRect& Rect) override;

 private:
  WStr FCaption;
  bool FChecked = false;
};

class TNVImage final : public TNVItem {
 public:
  using TNVItem::TNVItem;
  TKind Kind() const override { return TKind::Image; }
  const WStr& File() const { return FFile; }
  std::shared_ptr<INVBitmap> Bitmap() const { return FBitmap; }
  void ChangeBitmap(std::shared_ptr<INVBitmap> Value);
  bool Clickable() const { return FClickable; }
  bool Border() const { return FBorder; }
  int32_t Width() const { return FRect.Width(); }
  int32_t Height() const { return FRect.Height(); }
  bool ApplyProperty(const WStr& Name, const WStr& Value) override;
  void Arrange(int32_t X, int32_t& Y) override;
  void PaintOnForm(TNVCanvas& Canvas) override;
  // The frame allowance: 6 when clickable, 2 more with a border.
  int32_t Allowance() const { return (FClickable ? 6 : 0) + (FBorder ? 2 : 0); }
  // The user clicked the image (a clickable image is a flat button on the page).
  void Clicked();
  void ReleaseWindow() override;

 private:
  WStr FFile;
  std::shared_ptr<INVBitmap> FBitmap;
  bool FClickable = false;
  bool FBorder = false;
  bool FPlaced = false;
};

// Property texts.
bool NVTextToBool(const WStr& Text);
int32_t NVTextToInt(const WStr& Text);
TOutputType NVTextToOutputType(const WStr& Text);

// Reads the object at Pos (just after "TPF0") into the page, with its children; false when the
// stream is damaged or ended early (what was read so far stays).
bool ReadStreamObject(TNVForm& Form, const uint8_t* Data, size_t Size, size_t& Pos);

// ---- writing form streams (the program's own resources and the tests) ----
class TFormStreamWriter {
 public:
  TFormStreamWriter();
  // Starts an object; End closes its properties (first call) or its children (second call).
  TFormStreamWriter& Object(const std::string& ClassName, const std::string& Name);
  TFormStreamWriter& Str(const std::string& Property, const WStr& Value);  // type 18
  TFormStreamWriter& Ident(const std::string& Property, const std::string& Value);  // type 7
  TFormStreamWriter& Int(const std::string& Property, int32_t Value);  // type 2, 3 or 4 by size
  TFormStreamWriter& Bool(const std::string& Property, bool Value);  // type 8 or 9
  // A property with a raw value type and value bytes.
  TFormStreamWriter& Raw(const std::string& Property, uint8_t Type, const std::string& Value);
  // Ends the properties of the open object (children follow) or, a second time, its children.
  TFormStreamWriter& EndProperties();
  TFormStreamWriter& EndObject();
  const std::string& Bytes() const { return FBytes; }

 private:
  void Name(const std::string& Text);
  std::string FBytes;
};

}  // namespace qel
