// Controls of assistant pages: properties, placing and the form-stream reader.
#include "report/qelform.h"

#include <algorithm>
#include <cstring>

#include "report/qelassist.h"
#include "report/qelprocess.h"
#include "report/qelprogress.h"

namespace qel {

namespace pf = platform::forms;

namespace {

std::string U8(const WStr& S) { return WideStrToUtf8(S); }

// Estimates text sizes by arithmetic, without a window or a device: each UTF-16 unit counts as
// equally wide and a line is the font height plus 2. For the page font that is 6 wide per
// character and 13 per line.
class TDefaultMetrics final : public INVFontMetrics {
 public:
  bool TextExtent(const TNVFont& Font, const WStr& Text, int32_t& Width, int32_t& Height) override {
    // The product is taken in 64 bits and capped at half the int32_t range, which leaves callers
    // room to add their margins without overflow.
    Width = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(Text.size()) * CharWidth(Font), INT32_MAX / 2));
    Height = Font.Height + 2;
    return Font.Height > 0;
  }
  bool WrappedExtent(const TNVFont& Font, const WStr& Text, int32_t WrapWidth, int32_t& Width,
                     int32_t& Height) override {
    if (Font.Height <= 0) return false;
    // Greedy word wrap on blanks; a word longer than the line is broken.
    const int32_t cw = CharWidth(Font);
    // At least one character per line, so that the loops that break long words always shorten the
    // word and end.
    const int32_t perLine = std::max<int32_t>(1, WrapWidth / cw);
    int32_t lines = 0, widest = 0;
    size_t start = 0;
    // The test includes the end position, so an empty text still counts as one line and a text
    // ending in a line feed gets an empty last line.
    while (start <= Text.size()) {
      size_t end = Text.find(u'\n', start);
      if (end == WStr::npos) end = Text.size();
      WStr para = Text.substr(start, end - start);
      if (!para.empty() && para.back() == u'\r') para.pop_back();
      int32_t col = 0;
      int32_t paraLines = 1;
      size_t i = 0;
      while (i < para.size()) {
        size_t j = para.find(u' ', i);
        if (j == WStr::npos) j = para.size();
        int32_t word = static_cast<int32_t>(j - i);
        // A blank costs one column only between two words. With 7 columns, "aaa bbb cc" fills the
        // first line with 3 + 1 + 3 and puts "cc" on a second, giving 42 by 26 in the page font.
        const int32_t need = col == 0 ? word : col + 1 + word;
        if (need <= perLine) {
          col = need;
        } else if (col == 0) {
          // Breaks a word that starts a line: 25 characters at 10 per line add two lines and leave
          // 5 as the current column, three lines in all.
          while (word > perLine) {
            widest = std::max(widest, perLine);
            ++paraLines;
            word -= perLine;
          }
          col = word;
        } else {
          widest = std::max(widest, col);
          ++paraLines;
          col = std::min(word, perLine);
          while (word > perLine) {
            ++paraLines;
            word -= perLine;
            col = word;
          }
        }
        i = j + 1;
      }
      widest = std::max(widest, col);
      lines += paraLines;
      if (end == Text.size()) break;
      start = end + 1;
    }
    Width = widest * cw;
    Height = lines * (Font.Height + 2);
    return true;
  }
  int32_t CheckMarkWidth() override { return 13; }
  int32_t CheckMarkHeight() override { return 13; }
  int32_t ScreenHeight() override { return ProgressAlertWorkArea().Height; }

 private:
  static int32_t CharWidth(const TNVFont& Font) {
    // Integer arithmetic with 5 added for rounding: height 11 gives 71 / 11 = 6, or 82 / 11 = 7 in
    // bold. The lower bound of 1 keeps the division in WrappedExtent from dividing by zero.
    return std::max<int32_t>(1, (Font.Height * (Font.Bold ? 7 : 6) + 5) / 11);
  }
};

const TNVFont kPageFont{"Tahoma", 11, false};

// Sizes and gaps from a resource are taken as they stand, but held within what a window can be, so
// that no sum of them overflows.
constexpr int32_t kMaxExtent = 65535;
int32_t Extent(int32_t Value) { return std::clamp(Value, -kMaxExtent, kMaxExtent); }

}  // namespace

std::shared_ptr<INVFontMetrics> DefaultFontMetrics() {
  static const std::shared_ptr<INVFontMetrics> metrics = std::make_shared<TDefaultMetrics>();
  return metrics;
}

// ---- property texts ----

bool NVTextToBool(const WStr& Text) {
  return TextEqualsW(Text, u"yes") || TextEqualsW(Text, u"true") || Text == u"1";
}

int32_t NVTextToInt(const WStr& Text) {
  // Digits with an optional leading "-", converted without validation (wrapping like the original).
  uint32_t v = 0;
  size_t i = 0;
  const bool negative = !Text.empty() && Text[0] == u'-';
  if (negative) i = 1;
  // Unsigned arithmetic makes a number that is too large wrap instead of being undefined:
  // "4294967297" ends as 1. An empty text gives 0.
  for (; i < Text.size(); ++i) v = v * 10 + static_cast<uint32_t>(Text[i] - u'0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

TOutputType NVTextToOutputType(const WStr& Text) {
  return FindTextNoCase(u"ownSection", Text) > 0 ? otOwnSection : otHeader;
}

// ---- TNVItem ----

TNVItem::TNVItem(TNVForm* Parent, WStr Name) : FParent(Parent), FName(std::move(Name)) {}

TNVItem::~TNVItem() = default;

void TNVItem::ReleaseWindow() { FHandle.reset(); }

// The window is given WindowEnabled() rather than Value, as in SetForceDisabled and FinishArrange.
// Without a window only the flag is kept, and FinishArrange applies it when the page is laid out.
void TNVItem::ChangeEnabled(bool Value) {
  FEnabled = Value;
  if (FHandle) FHandle->SetEnabled(WindowEnabled());
}

void TNVItem::SetForceDisabled(bool Value) {
  FForceDisabled = Value;
  if (FHandle) FHandle->SetEnabled(WindowEnabled());
}

void TNVItem::TakeFocus() {
  if (FParent != nullptr) FParent->SetFocused(this);
}

// End of the chain for stream properties: a derived class tries its own names first and passes the
// rest here, and false reports an unknown name. Names must match exactly. Only fields are set, as
// windows are made later by Arrange.
bool TNVItem::ApplyProperty(const WStr& Name, const WStr& Value) {
  if (Name == u"Spacing") FSpacing = NVTextToInt(Value);
  else if (Name == u"Enabled") FEnabled = NVTextToBool(Value);
  else if (Name == u"OutputType") FOutputType = NVTextToOutputType(Value);
  else if (Name == u"OutputName") FOutputName = Value;
  else return false;
  return true;
}

pf::TForm* TNVItem::PageWindow() const { return FParent != nullptr ? FParent->FormWindow() : nullptr; }

INVFontMetrics& TNVItem::Metrics() const {
  return FParent != nullptr ? FParent->Metrics() : *DefaultFontMetrics();
}

int32_t TNVItem::PageWidth() const { return FParent != nullptr ? FParent->Width() : 0; }

void TNVItem::Arrange(int32_t, int32_t& Y) { FinishArrange(Y); }

// Common last step of Arrange. FRect must be set before, because the running Y restarts from its
// bottom edge whatever Arrange did to it. Windows are created hidden and shown here, once they
// have their place.
void TNVItem::FinishArrange(int32_t& Y) {
  if (FHandle) {
    FHandle->SetEnabled(WindowEnabled());
    FHandle->SetFont(pf::TFont{"Tahoma", 8, false});
    FHandle->SetVisible(true);
  }
  Y = FRect.Bottom;
  ApplyGap(Y);
}

namespace {

// The kind is checked before the cast, which would be invalid for other controls. Null counts as
// no head label, so callers can pass a missing neighbour.
bool IsHead(const TNVItem* Item) {
  return Item != nullptr && Item->Kind() == TNVItem::TKind::Label && static_cast<const TNVLabel*>(Item)->IsHeadLabel();
}

}  // namespace

void TNVItem::ApplyGap(int32_t& Y) {
  // A spacing other than 0 wins over all rules below, even for the last control, and a negative
  // one pulls the next control up. Zero means that the gap is chosen from the neighbours.
  if (FSpacing != 0) {
    Y += Extent(FSpacing);
    return;
  }
  if (FParent == nullptr) return;
  const TNVItem* next = FParent->Items(FIndex + 1);
  if (next == nullptr) return;  // the last control
  // Tested before the same-kind rule, so a caption followed by another label still gets 4 and not
  // 8.
  if (IsHead(this)) {
    Y += 4;
    return;
  }
  if (next->Kind() == Kind()) {
    switch (Kind()) {
      case TKind::Button: Y += 4; break;
      case TKind::Edit: Y += 6; break;
      default: Y += 8; break;
    }
    return;
  }
  // A control between two head labels whose next-but-one is of its own class is one of a row of
  // captioned fields: it keeps a little closer to the next caption.
  const TNVItem* prev = FIndex > 3 ? FParent->Items(FIndex - 1) : nullptr;
  const TNVItem* afterNext = FParent->Items(FIndex + 2);
  // In caption, edit, caption, edit the first edit is followed by 8 instead of 12, provided its
  // index is above 3; otherwise prev is null and the wider gap applies.
  if (IsHead(next) && IsHead(prev) && afterNext != nullptr && afterNext->Kind() == Kind()) Y += 8;
  else Y += 12;
}

void TNVItem::PaintOnForm(TNVCanvas&) {}

void TNVItem::PaintControl(TNVCanvas&, uint32_t, const TNVRect&) {}

// ---- TNVButton ----

bool TNVButton::ApplyProperty(const WStr& Name, const WStr& Value) {
  if (Name == u"MinWidth") FMinWidth = NVTextToInt(Value);
  else if (Name == u"Caption") FCaption = Value;
  else if (Name == u"NoOwnerDraw") FNoOwnerDraw = NVTextToBool(Value);
  else if (Name == u"Visible") FInvisible = !NVTextToBool(Value);
  else return TNVItem::ApplyProperty(Name, Value);
  return true;
}

void TNVButton::ChangeCaption(const WStr& Value) {
  FCaption = Value;
  if (auto* b = Button()) b->SetCaption(U8(Caption()));
}

// The unchecked cast holds because MakeWindow is what fills a button's FHandle, and it stores a
// TButton.
pf::TButton* TNVButton::Button() const { return static_cast<pf::TButton*>(FHandle.get()); }

// Without a page window FHandle stays as it was, so callers test it before use. The click handler
// keeps plain pointers to form and item, so both must live as long as the window can report
// clicks.
void TNVButton::MakeWindow() {
  pf::TForm* page = PageWindow();
  if (page == nullptr) return;
  auto button = std::make_unique<pf::TButton>(page, U8(FName));
  button->SetCaption(U8(Caption()));
  button->SetVisible(false);
  TNVForm* form = FParent;
  button->OnClick = [form, this] { form->ItemClicked(this); };
  FHandle = std::move(button);
}

// For a button whose place the caller has already worked out. It bypasses Arrange, so no gap is
// added and no running Y is moved, and visibility comes from FInvisible.
void TNVButton::MakeNavWindow(const TNVRect& R) {
  FRect = R;
  FTabStop = true;
  MakeWindow();
  if (!FHandle) return;
  FHandle->SetBounds(R.Left, R.Top, R.Width(), R.Height());
  FHandle->SetEnabled(WindowEnabled());
  FHandle->SetVisible(!FInvisible);
}

void TNVButton::Arrange(int32_t X, int32_t& Y) {
  int32_t w = 0, h = 0;
  if (!Metrics().TextExtent(kPageFont, Caption(), w, h)) {
    w = 0;
    h = 13;
  }
  // The caption plus 32, but at least 70 and at least MinWidth. By the default metrics "OK" needs
  // 12 + 32 = 44 and gets 70, while "Continue" needs 48 + 32 = 80. The height is 13 + 10 = 23.
  const int32_t width = std::max({w + 32, 70, Extent(FMinWidth)});
  FRect = {X, Y, X + width, Y + h + 10};
  FTabStop = true;
  MakeWindow();
  if (FHandle) FHandle->SetBounds(FRect.Left, FRect.Top, FRect.Width(), FRect.Height());
  FinishArrange(Y);
}

// ---- TNVLabel ----

bool TNVLabel::ApplyProperty(const WStr& Name, const WStr& Value) {
  if (Name == u"Caption") FCaption = Value;
  else return TNVItem::ApplyProperty(Name, Value);
  return true;
}

void TNVLabel::ChangeCaption(const WStr& Value) {
  FCaption = Value;
  if (FHandle) static_cast<pf::TLabel*>(FHandle.get())->SetCaption(U8(Caption()));
}

// Decides by text and layout, not by a property: the caption must end in a colon or question mark
// and fit on one line at the width Arrange uses. At page width 400 that is 354 / 6 = 59 characters
// by the default metrics. If measuring fails, the ending alone decides.
bool TNVLabel::IsHeadLabel() const {
  const WStr caption = Caption();
  if (caption.empty() || (caption.back() != u':' && caption.back() != u'?')) return false;
  int32_t w = 0, h = 0, lineW = 0, lineH = 0;
  INVFontMetrics& m = Metrics();
  if (!m.WrappedExtent(kPageFont, caption, std::max(1, PageWidth() - 46), w, h)) return true;
  if (!m.TextExtent(kPageFont, u"Gg", lineW, lineH)) return true;
  return h <= lineH;
}

void TNVLabel::Arrange(int32_t X, int32_t& Y) {
  // Raises the label by 2 before FRect is built, so the controls below move up with it.
  Y -= 2;
  int32_t w = 0, h = 0;
  if (!Metrics().WrappedExtent(kPageFont, Caption(), std::max(1, PageWidth() - 46), w, h)) {
    w = PageWidth() - 46;
    h = 13;
  }
  FRect = {X, Y, X + w, Y + h};
  FTabStop = false;
  if (pf::TForm* page = PageWindow()) {
    auto label = std::make_unique<pf::TLabel>(page, U8(FName));
    label->SetCaption(U8(Caption()));
    label->SetVisible(false);
    // The window spans at least the whole text column, while FRect keeps the measured width. A
    // longer caption set later therefore has the column to use, though the height stays as
    // measured.
    label->SetBounds(FRect.Left, FRect.Top, std::max(w, PageWidth() - 46), h);
    FHandle = std::move(label);
  }
  FinishArrange(Y);
}

// ---- TNVEdit ----

bool TNVEdit::ApplyProperty(const WStr& Name, const WStr& Value) {
  if (Name == u"Text") {
    FText = Value;
    // A stream text marks its line breaks as %lf%. They become the same CR LF pair that Text()
    // uses when it reads a memo back.
    ReplaceTextW(FText, u"%lf%", u"\r\n", true);
  } else if (Name == u"Lines") {
    FLines = NVTextToInt(Value);
  } else if (Name == u"Optional") {
    FOptional = NVTextToBool(Value);
  } else if (Name == u"Colored") {
    // Colored and Valid are stored negated in FNColored and FNValid; each reader and setter has to
    // turn them round.
    FNColored = !NVTextToBool(Value);
  } else if (Name == u"Valid") {
    FNValid = !NVTextToBool(Value);
  } else {
    return TNVItem::ApplyProperty(Name, Value);
  }
  return true;
}

void TNVEdit::ChangeOptional(bool Value) {
  FOptional = Value;
  if (FParent) FParent->UpdateContinueButton();
}

// Not a plain getter: while there is a window its content is copied into FText first. Without one,
// the last text kept is returned.
WStr TNVEdit::Text() {
  if (FHandle) {
    if (MultiLine()) {
      WStr text = Utf8ToWideStr(static_cast<pf::TMemo*>(FHandle.get())->GetText("\r\n"));
      // The memo ends every line with a break; the edit's text has none after the last line.
      if (text.size() >= 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0) text.resize(text.size() - 2);
      FText = text;
    } else {
      FText = Utf8ToWideStr(static_cast<pf::TEdit*>(FHandle.get())->GetText());
    }
  }
  return FText;
}

void TNVEdit::ChangeText(const WStr& Value) {
  FText = Value;
  if (FHandle) {
    // Text() overwrites FText with what the window holds, so the new value is saved first and put
    // back after the comparison. A window that already shows the text is left alone.
    const WStr current = FText;
    if (Text() != current) {
      if (MultiLine()) static_cast<pf::TMemo*>(FHandle.get())->SetLines(pf::TMemo::SplitLines(U8(current)));
      else static_cast<pf::TEdit*>(FHandle.get())->SetText(U8(current));
    }
    FText = current;
  }
  if (FParent) FParent->RaiseAction(nvaItemEvent, this);
}

void TNVEdit::ChangeColored(bool Value) {
  FNColored = !Value;
  if (FHandle) FHandle->SetColor(pf::clWindow);  // the page gives the text colour on repaint
}

void TNVEdit::ChangeValid(bool Value) {
  FNValid = !Value;
  if (FParent) FParent->UpdateContinueButton();
}

void TNVEdit::ChangeOutputType(TOutputType Value) {
  // An own section is accepted only for an edit of more than one line; otherwise the call is
  // ignored. Header is always accepted.
  if (Value == otHeader || FLines > 1) FOutputType = Value;
}

uint32_t TNVEdit::TextColor() const {
  if (FNColored) return 0x000000;
  return FNValid ? 0x800000 : 0x008000;
}

// An optional edit never holds the page back, even when invalid. Otherwise the text must be valid
// and not empty, and asking Text() makes what is in the window right now count.
bool TNVEdit::AllowsContinue() {
  if (FOptional) return true;
  return !FNValid && !Text().empty();
}

void TNVEdit::KeepTextAndDropWindow() {
  // Called for its side effect: it copies the window's text into FText, which would be lost once
  // the window is gone.
  Text();
  FHandle.reset();
}

// The order matters: FText is refreshed first so the event handler sees the new text, and the
// continue button is updated last so that it reflects a validity the handler may have changed.
void TNVEdit::WindowTextChanged() {
  Text();
  if (FParent) {
    FParent->RaiseAction(nvaItemEvent, this);
    FParent->UpdateContinueButton();
  }
}

void TNVEdit::Arrange(int32_t X, int32_t& Y) {
  const int32_t width = PageWidth() - 46;
  int32_t w = 0, lineH = 0;
  if (!Metrics().TextExtent(kPageFont, u"Gg", w, lineH)) lineH = 13;
  // Zero, negative and missing line counts give one line. The cap of 65535 / 16 = 4095 lines keeps
  // the product with the line height small: at 13 per line it is 53235.
  const int32_t lines = FLines < 2 ? 1 : std::min(FLines, kMaxExtent / 16);
  const int32_t height = lines * lineH + 2;
  const TNVRect window{X + 2, Y + 2, X + 2 + width, Y + 2 + height};
  FTabStop = true;
  if (pf::TForm* page = PageWindow()) {
    std::unique_ptr<pf::TControl> control;
    TNVForm* form = FParent;
    if (MultiLine()) {
      auto memo = std::make_unique<pf::TMemo>(page, U8(FName));
      memo->SetScrollBars(pf::ssVertical);
      memo->SetLines(pf::TMemo::SplitLines(U8(FText)));
      // Attached after the text is set, so filling the memo raises no event, and changes made
      // before the form is shown are ignored as well.
      memo->OnChange = [form, this] {
        if (form->Shown()) WindowTextChanged();
      };
      control = std::move(memo);
    } else {
      auto edit = std::make_unique<pf::TEdit>(page, U8(FName));
      edit->SetText(U8(FText));
      edit->OnChange = [form, this] {
        if (form->Shown()) WindowTextChanged();
      };
      control = std::move(edit);
    }
    control->SetVisible(false);
    control->SetBounds(window.Left, window.Top, window.Width(), window.Height());
    FHandle = std::move(control);
  }
  // The window sits 2 inside FRect on every side, which leaves room for a frame. At X 10, Y 20 and
  // page width 400, one 13-high line gives a window from 12, 22 to 366, 37 and FRect from 10, 20
  // to 368, 39.
  FRect = window.Grown(2);
  FinishArrange(Y);
}

// ---- TNVCheckBox ----

bool TNVCheckBox::ApplyProperty(const WStr& Name, const WStr& Value) {
  if (Name == u"Caption" || Name == u"Text") FCaption = Value;
  else if (Name == u"Checked") FChecked = NVTextToBool(Value);
  else return TNVItem::ApplyProperty(Name, Value);
  return true;
}

void TNVCheckBox::ChangeCaption(const WStr& Value) {
  FCaption = Value;
  // The window caption combines mark and text, so ChangeChecked is used to rebuild it with the
  // state unchanged.
  ChangeChecked(FChecked);
}

void TNVCheckBox::ChangeChecked(bool Value) {
  FChecked = Value;
  // The window back end has no owner-drawn box: the mark goes in front of the caption.
  if (FHandle) static_cast<pf::TButton*>(FHandle.get())->SetCaption((FChecked ? "[x] " : "[ ] ") + U8(FCaption));
}

void TNVCheckBox::Arrange(int32_t X, int32_t& Y) {
  int32_t w = 0, h = 0;
  INVFontMetrics& m = Metrics();
  if (!m.TextExtent(kPageFont, FCaption, w, h)) {
    w = 0;
    h = 13;
  }
  FRect = {X, Y, X + w + m.CheckMarkWidth() + 8, Y + std::max(h, m.CheckMarkHeight())};
  FTabStop = true;
  if (pf::TForm* page = PageWindow()) {
    auto button = std::make_unique<pf::TButton>(page, U8(FName));
    button->SetVisible(false);
    button->SetBounds(FRect.Left, FRect.Top, FRect.Width(), FRect.Height());
    TNVForm* form = FParent;
    button->OnClick = [form, this] { form->ItemClicked(this); };
    FHandle = std::move(button);
    // Comes after FHandle is assigned, because ChangeChecked sets the caption only on an existing
    // window.
    ChangeChecked(FChecked);
  }
  FinishArrange(Y);
}

// ---- TNVImage ----

bool TNVImage::ApplyProperty(const WStr& Name, const WStr& Value) {
  // Until Arrange places the image, FRect serves as the store of the requested size; Arrange reads
  // width and height from it and then replaces it with the real place.
  if (Name == u"Width") FRect.Right = FRect.Left + NVTextToInt(Value);
  else if (Name == u"Height") FRect.Bottom = FRect.Top + NVTextToInt(Value);
  else if (Name == u"File") FFile = Value;
  else if (Name == u"Clickable") FClickable = NVTextToBool(Value);
  else if (Name == u"Border") FBorder = NVTextToBool(Value);
  else return TNVItem::ApplyProperty(Name, Value);
  return true;
}

void TNVImage::ReleaseWindow() { FHandle.reset(); }

void TNVImage::Clicked() {
  if (FParent) FParent->RaiseAction(nvaItemEvent, this);
}

void TNVImage::Arrange(int32_t X, int32_t& Y) {
  const int32_t a = Allowance();
  if (!FBitmap && !FFile.empty()) FBitmap = LoadBitmapFile(FFile);
  int32_t w = Extent(FRect.Width()), h = Extent(FRect.Height());
  // A size of 0 or less means not given: the bitmap's own is used, or 32 without a bitmap. Each
  // side is then limited on its own, the width to the page and the height to a third of the
  // screen, with 1 as the least.
  if (w <= 0) w = FBitmap ? FBitmap->GetWidth() : 32;
  if (h <= 0) h = FBitmap ? FBitmap->GetHeight() : 32;
  w = std::max(1, std::min(w, PageWidth() - a - 42));
  h = std::max(1, std::min(h, Metrics().ScreenHeight() / 3));
  if (FBitmap && (FBitmap->GetWidth() != w || FBitmap->GetHeight() != h)) {
    // The size the zoomed bitmap really has is taken over, as it may differ from the one asked
    // for. If Zoom gives nothing, the present bitmap and the computed size stay.
    if (auto zoomed = FBitmap->Zoom(w, h)) {
      FBitmap = zoomed;
      w = zoomed->GetWidth();
      h = zoomed->GetHeight();
    }
  }
  // The frame allowance is shared by both sides (a / 2 each).
  FRect = TNVRect{X, Y, X + w + a, Y + h + a};
  FTabStop = false;
  // From here on ChangeBitmap fits new pictures into FRect instead of leaving the size to Arrange.
  FPlaced = true;
  if (pf::TForm* page = PageWindow(); page != nullptr && FClickable) {
    // Images have no window of their own; a clickable one gets a flat button over its area so the
    // window back end can report the click.
    auto button = std::make_unique<pf::TButton>(page, U8(FName));
    button->SetVisible(false);
    button->SetBounds(FRect.Left, FRect.Top, FRect.Width(), FRect.Height());
    button->OnClick = [this] { Clicked(); };
    FHandle = std::move(button);
  }
  FinishArrange(Y);
}

// Before placing, or for null, the value is stored as it is and Arrange does the fitting.
// Afterwards the area is fixed: a larger bitmap is reduced to the space inside the frame, a
// smaller one is not enlarged, and the page is repainted but not laid out again.
void TNVImage::ChangeBitmap(std::shared_ptr<INVBitmap> Value) {
  if (!FPlaced || !Value) {
    FBitmap = std::move(Value);
    if (FParent) FParent->Invalidate();
    return;
  }
  const int32_t a = Allowance();
  const int32_t innerW = std::max(1, FRect.Width() - a);
  const int32_t innerH = std::max(1, FRect.Height() - a);
  if (Value->GetWidth() <= innerW && Value->GetHeight() <= innerH) FBitmap = std::move(Value);
  else FBitmap = Value->Zoom(innerW, innerH);
  if (FParent) FParent->Invalidate();
}

// ---- the reader ----

namespace {

// Reads forward through a byte buffer and checks the remaining length before each access. FPos
// refers to the caller's variable, so the position carries on over nested objects and is still
// there after a failure.
class TStreamReader {
 public:
  TStreamReader(const uint8_t* Data, size_t Size, size_t& Pos) : FData(Data), FSize(Size), FPos(Pos) {}
  bool Byte(uint8_t& V) {
    if (FPos >= FSize) return false;
    V = FData[FPos++];
    return true;
  }
  bool Peek(uint8_t& V) const {
    if (FPos >= FSize) return false;
    V = FData[FPos];
    return true;
  }
  bool Bytes(size_t N, std::string& Out) {
    // Compares with what is left instead of adding N to FPos, a sum that could wrap for a huge
    // length. This relies on FPos not being beyond FSize.
    if (N > FSize - FPos) return false;
    Out.assign(reinterpret_cast<const char*>(FData + FPos), N);
    FPos += N;
    return true;
  }
  // N (at most 4) little-endian bytes as an unsigned number.
  bool LittleEndian(size_t N, uint32_t& V) {
    if (N > 4 || N > FSize - FPos) return false;
    V = 0;
    // Starts from the last byte, which is the most significant: 34 12 (hex) becomes 0x12 and then
    // 0x1234.
    for (size_t i = N; i > 0; --i) V = V << 8 | FData[FPos + i - 1];
    FPos += N;
    return true;
  }
  bool U32(uint32_t& V) { return LittleEndian(4, V); }
  bool ShortName(WStr& Out) {
    uint8_t n = 0;
    std::string b;
    if (!Byte(n) || !Bytes(n, b)) return false;
    Out = Utf8ToWideStr(b);
    return true;
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t& FPos;
};

enum class TReadResult { Ok, Damaged, BadType };

// One property value as text.
TReadResult ReadValue(TStreamReader& R, uint8_t Type, WStr& Text) {
  std::string b;
  switch (Type) {
    case 2: {
      uint32_t v = 0;
      if (!R.LittleEndian(1, v)) return TReadResult::Damaged;
      // The narrowing cast brings back the sign: byte FF is read as 255 and becomes "-1". The
      // wider integer cases work the same way.
      Text = IntToDecW(static_cast<int8_t>(v));
      return TReadResult::Ok;
    }
    case 3: {
      uint32_t v = 0;
      if (!R.LittleEndian(2, v)) return TReadResult::Damaged;
      Text = IntToDecW(static_cast<int16_t>(v));
      return TReadResult::Ok;
    }
    case 4: {
      uint32_t v = 0;
      if (!R.U32(v)) return TReadResult::Damaged;
      Text = IntToDecW(static_cast<int32_t>(v));
      return TReadResult::Ok;
    }
    case 6:
    case 7: {
      uint8_t n = 0;
      if (!R.Byte(n) || !R.Bytes(n, b)) return TReadResult::Damaged;
      // Types 6 and 7 have a one-byte length, types 12 and 20 a four-byte one. In each pair the
      // first is read as ANSI and the second as UTF-8.
      Text = Type == 6 ? ReadDualString(NewAnsiOnlyString(b)) : Utf8ToWideStr(b);
      return TReadResult::Ok;
    }
    // Types 8 and 9 have no data bytes; the type is the value. NVTextToBool reads the resulting
    // "0" and "1" as false and true.
    case 8: Text = u"0"; return TReadResult::Ok;
    case 9: Text = u"1"; return TReadResult::Ok;
    case 12:
    case 20: {
      uint32_t n = 0;
      if (!R.U32(n) || !R.Bytes(n, b)) return TReadResult::Damaged;
      Text = Type == 12 ? ReadDualString(NewAnsiOnlyString(b)) : Utf8ToWideStr(b);
      return TReadResult::Ok;
    }
    case 18: {
      uint32_t n = 0;
      // The length is checked against the bytes there before anything is made for it.
      if (!R.U32(n) || n > 0x7FFFFFFF / 2 || !R.Bytes(static_cast<size_t>(n) * 2, b)) return TReadResult::Damaged;
      // The length counts UTF-16 units, not bytes, and each is put together from low byte and high
      // byte, so 41 00 gives "A".
      Text.resize(n);
      for (uint32_t i = 0; i < n; ++i)
        Text[i] = static_cast<char16_t>(static_cast<uint8_t>(b[2 * i]) | static_cast<uint8_t>(b[2 * i + 1]) << 8);
      return TReadResult::Ok;
    }
    default: return TReadResult::BadType;
  }
}

// The returned pointer serves as a yes/no answer, with the kind in Kind. The first letter is
// replaced by T before comparing, so a class name with another prefix letter is matched too. Null
// makes ReadObject treat the object as part of the form.
TNVItem::TKind* ClassKind(const WStr& ClassName, TNVItem::TKind& Kind) {
  if (ClassName.empty()) return nullptr;
  const WStr name = u"T" + ClassName.substr(1);
  static const std::pair<const char16_t*, TNVItem::TKind> kClasses[] = {
      {u"TNVButton", TNVItem::TKind::Button}, {u"TNVLabel", TNVItem::TKind::Label},
      {u"TNVEdit", TNVItem::TKind::Edit},     {u"TNVCheckBox", TNVItem::TKind::CheckBox},
      {u"TNVImage", TNVItem::TKind::Image},
  };
  for (const auto& [text, kind] : kClasses)
    if (name == text) {
      Kind = kind;
      return &Kind;
    }
  return nullptr;
}

// Nesting deeper than this is not a page: it ends the reading like a damaged stream (the recursion
// would otherwise follow a crafted stream as deep as it goes).
constexpr int32_t kMaxDepth = 64;

// Reads one object: class name, object name, properties up to a zero byte, then child objects up
// to another. Children go into the same Form, so nesting in the stream leaves a flat list of
// items. False ends the whole reading, and items added up to then stay in the form.
bool ReadObject(TNVForm& Form, TStreamReader& R, int32_t Depth) {
  if (Depth > kMaxDepth) return false;
  WStr className, objectName;
  if (!R.ShortName(className) || !R.ShortName(objectName)) return false;
  // Renamed before the lookup below, so that a button stored under either name is compared as
  // CancelBtn.
  if (objectName == u"AbortBtn") objectName = u"CancelBtn";

  TNVItem::TKind kind{};
  TNVItem* item = nullptr;
  if (ClassKind(className, kind) != nullptr) {
    if (kind == TNVItem::TKind::Button) {
      // A button with the name of one of the form's own navigation buttons sets that item's
      // properties; any other button becomes a new item.
      for (int32_t i = TNVForm::kContinue; i <= TNVForm::kCancel; ++i)
        if (Form.Items(i)->ItemName() == objectName) {
          item = Form.Items(i);
          break;
        }
    }
    if (item == nullptr) {
      std::unique_ptr<TNVItem> made;
      switch (kind) {
        case TNVItem::TKind::Button: made = std::make_unique<TNVButton>(&Form, objectName); break;
        case TNVItem::TKind::Label: made = std::make_unique<TNVLabel>(&Form, objectName); break;
        case TNVItem::TKind::Edit: made = std::make_unique<TNVEdit>(&Form, objectName); break;
        case TNVItem::TKind::CheckBox: made = std::make_unique<TNVCheckBox>(&Form, objectName); break;
        case TNVItem::TKind::Image: made = std::make_unique<TNVImage>(&Form, objectName); break;
      }
      // Taken before ownership moves to the form; moving the unique_ptr leaves the object where it
      // is, so the pointer can receive the properties below.
      item = made.get();
      Form.AppendItem(std::move(made));
    }
  } else if (Form.FormName().empty()) {
    // Only the first object that is not a known control names the form; further ones leave a name
    // that is set alone, but their properties still go to the form.
    Form.SetFormName(objectName);
  }

  for (;;) {
    uint8_t b = 0;
    // Peeks because a zero byte is an empty name, the end mark of the list, while any other value
    // is the length byte that ShortName must still read. Running out of bytes before the mark
    // counts as damage.
    if (!R.Peek(b)) return false;
    if (b == 0) break;
    WStr name, text;
    uint8_t type = 0;
    if (!R.ShortName(name) || !R.Byte(type)) return false;
    const TReadResult result = ReadValue(R, type, text);
    if (result == TReadResult::BadType) {
      // An unknown type has an unknown length, so the next property cannot be found and reading
      // has to stop. This failure shows a message; a stream that is too short just returns false.
      ShowNVMessage(u"qelExcept", u"Internal error: Invalid assistant resource ($" + LowerStrW(UIntToHexW(type)) + u").");
      return false;
    }
    if (result != TReadResult::Ok) return false;
    // The result is not looked at, so a property name that no class knows is skipped and reading
    // goes on.
    if (item != nullptr) item->ApplyProperty(name, text);
    else Form.ApplyProperty(name, text);
  }
  uint8_t zero = 0;
  R.Byte(zero);
  for (;;) {
    uint8_t b = 0;
    if (!R.Peek(b)) return false;
    if (b == 0) break;
    if (!ReadObject(Form, R, Depth + 1)) return false;
  }
  R.Byte(zero);
  return true;
}

}  // namespace

// Expects Pos at the class name, past the four bytes "TPF0" that the writer puts first, and not
// beyond Size. After success Pos is just behind the object's last end mark.
bool ReadStreamObject(TNVForm& Form, const uint8_t* Data, size_t Size, size_t& Pos) {
  TStreamReader reader(Data, Size, Pos);
  return ReadObject(Form, reader, 0);
}

// ---- the writer ----

TFormStreamWriter::TFormStreamWriter() : FBytes("TPF0") {}

// Cut to 255 bytes because the length has to fit in the one byte before the text. An empty name
// would be read as an end mark.
void TFormStreamWriter::Name(const std::string& Text) {
  FBytes.push_back(static_cast<char>(std::min<size_t>(Text.size(), 255)));
  FBytes.append(Text, 0, std::min<size_t>(Text.size(), 255));
}

// The reader needs this order: Object, its properties, EndProperties, its child objects,
// EndObject. Both end calls must be made even if there are no properties or children.
TFormStreamWriter& TFormStreamWriter::Object(const std::string& ClassName, const std::string& ObjectName) {
  Name(ClassName);
  Name(ObjectName);
  return *this;
}

// Value must already hold the bytes ReadValue expects for Type, including any length in front.
TFormStreamWriter& TFormStreamWriter::Raw(const std::string& Property, uint8_t Type, const std::string& Value) {
  Name(Property);
  FBytes.push_back(static_cast<char>(Type));
  FBytes += Value;
  return *this;
}

// Writes the number of UTF-16 units in four bytes and then two bytes per unit, low byte first:
// "Hi" becomes 02 00 00 00 48 00 69 00.
TFormStreamWriter& TFormStreamWriter::Str(const std::string& Property, const WStr& Value) {
  std::string v;
  const uint32_t n = static_cast<uint32_t>(Value.size());
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<char>(n >> (8 * i)));
  for (char16_t c : Value) {
    v.push_back(static_cast<char>(c & 0xFF));
    v.push_back(static_cast<char>(c >> 8));
  }
  return Raw(Property, 18, v);
}

TFormStreamWriter& TFormStreamWriter::Ident(const std::string& Property, const std::string& Value) {
  std::string v(1, static_cast<char>(std::min<size_t>(Value.size(), 255)));
  v.append(Value, 0, std::min<size_t>(Value.size(), 255));
  return Raw(Property, 7, v);
}

// Picks the shortest of the three integer types that keeps value and sign. 300 does not fit in one
// byte and is written as type 3 with 2C 01, and 200 also needs two bytes, since the reader would
// take a single C8 as -56.
TFormStreamWriter& TFormStreamWriter::Int(const std::string& Property, int32_t Value) {
  std::string v;
  if (Value >= -128 && Value <= 127) {
    v.push_back(static_cast<char>(Value));
    return Raw(Property, 2, v);
  }
  if (Value >= -32768 && Value <= 32767) {
    v.push_back(static_cast<char>(Value & 0xFF));
    v.push_back(static_cast<char>((Value >> 8) & 0xFF));
    return Raw(Property, 3, v);
  }
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<char>((static_cast<uint32_t>(Value) >> (8 * i)) & 0xFF));
  return Raw(Property, 4, v);
}

TFormStreamWriter& TFormStreamWriter::Bool(const std::string& Property, bool Value) {
  // The type byte alone carries the value, so no data follows.
  return Raw(Property, Value ? 9 : 8, std::string());
}

TFormStreamWriter& TFormStreamWriter::EndProperties() {
  FBytes.push_back('\0');
  return *this;
}

TFormStreamWriter& TFormStreamWriter::EndObject() {
  FBytes.push_back('\0');
  return *this;
}

}  // namespace qel
