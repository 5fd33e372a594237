/*
 * Shows a small progress box whose bar gives one overall share, worked out from weighted areas.
 * Callers add areas, call Show, then step through areas and positions. The setters change the
 * fields under FLock at once and pass the window update to QueueOrRun, which runs it directly when
 * there is no window or the caller owns it, and otherwise leaves it in FPosted for the owner's
 * ProcessMessages. Show combines the text measuring, layout, icon and slot helpers to size and
 * place the box. The application, bitmaps, work area and slots are process-wide, each behind its
 * own mutex.
 */
#include "report/qelprogress.h"

#include <algorithm>
#include <map>

#include "platform/forms/forms.h"
#include "platform/forms/headless.h"

namespace qel {

using platform::forms::TApplication;
using platform::forms::TForm;

namespace {

// Sizes in pixels. Show wraps area texts at 420 / 6 = 70 characters a line.
constexpr int32_t kWrapWidth = 420;
constexpr int32_t kCharWidth = 6;
constexpr int32_t kLineHeight = 13;
constexpr int32_t kScrollBarHeight = 17;
constexpr int32_t kMinWidth = 220;
constexpr int32_t kIconSize = 32;
constexpr int32_t kSlotCount = 8;
constexpr char16_t kPleaseWait[] = u"Please wait...";

std::string Utf8(const WStr& Text) { return WideStrToUtf8(Text); }

std::mutex gApplicationLock;
TApplication* gApplication = nullptr;  // guarded by gApplicationLock

std::mutex gResourceLock;
// The module is part of the key, so two modules may use the same bitmap name.
std::map<std::pair<TModule, WStr>, std::vector<uint8_t>> gResources;  // names in lower case

std::mutex gWorkAreaLock;
TWorkArea gWorkArea;

// The screen slots of background boxes: one process-wide reservation per slot.
std::mutex gSlotLock;
std::array<bool, kSlotCount> gSlots{};

// Takes the lowest free slot, so a gap is filled first: with 0 and 2 taken it returns 1. Returns
// -1 when all are taken.
int32_t ReserveSlot() {
  std::lock_guard<std::mutex> guard(gSlotLock);
  for (int32_t slot = 0; slot < kSlotCount; ++slot) {
    if (!gSlots[static_cast<size_t>(slot)]) {
      gSlots[static_cast<size_t>(slot)] = true;
      return slot;
    }
  }
  return -1;
}

void ReleaseSlot(int32_t Slot) {
  // -1 stands for "no slot", so callers may release without checking whether they hold one.
  if (Slot < 0 || Slot >= kSlotCount) return;
  std::lock_guard<std::mutex> guard(gSlotLock);
  gSlots[static_cast<size_t>(Slot)] = false;
}

// Reads four bytes, lowest first: 28 00 00 00 in hex gives 40. At + 3 must lie inside B; nothing
// is checked here.
uint32_t ReadU32(const std::vector<uint8_t>& B, size_t At) {
  return uint32_t{B[At]} | uint32_t{B[At + 1]} << 8 | uint32_t{B[At + 2]} << 16 | uint32_t{B[At + 3]} << 24;
}

}  // namespace

// The box: a dialog-framed form holding the icon place, the text line and the bar. Close requests
// (the window's close button) are ignored unless Close of the alert allowed them.
class TProgressAlertForm final : public TForm {
 public:
  explicit TProgressAlertForm(TApplication& Application)
      : TForm(Application, "prgrAlertWnd"), FBmpWnd(this, "Icon"), FLabel(this, "Label"), FBar(this, "Bar") {
    SetBorderStyle(platform::forms::bsDialog);
    FBmpWnd.SetVisible(false);
    FBmpWnd.SetEnabled(false);
    // The same 0..1000 scale as FBarValue, so the overall share goes to the bar unconverted.
    FBar.SetRange(0, 1000);
  }
  void SetVisible(bool Value) override {
    if (!Value && !FCloseAllowed) return;
    TForm::SetVisible(Value);
  }

  bool FCloseAllowed = false;
  platform::forms::TPanel FBmpWnd;
  platform::forms::TLabel FLabel;
  platform::forms::TProgressBar FBar;
  // FIcon holds a picture only when this is true.
  bool FHasIcon = false;
  TIconPixels FIcon{};
};

// Only the pointer is stored, so the application must outlive its use by the boxes.
void SetProgressAlertApplication(TApplication* Application) {
  std::lock_guard<std::mutex> guard(gApplicationLock);
  gApplication = Application;
}

TApplication& ProgressAlertApplication() {
  std::lock_guard<std::mutex> guard(gApplicationLock);
  if (gApplication != nullptr) return *gApplication;
  // Made once, under the lock, and never deleted, so references handed out stay valid. An
  // application set later takes precedence again.
  static TApplication* headless = new TApplication(std::make_unique<platform::forms::THeadlessBackend>());
  return *headless;
}

void RegisterBitmapResource(TModule Module, const WStr& Name, std::vector<uint8_t> Bytes) {
  std::lock_guard<std::mutex> guard(gResourceLock);
  // Registering the same module and name again replaces the earlier bytes.
  gResources[{Module, LowerStrW(Name)}] = std::move(Bytes);
}

void UnregisterBitmapResource(TModule Module, const WStr& Name) {
  std::lock_guard<std::mutex> guard(gResourceLock);
  gResources.erase({Module, LowerStrW(Name)});
}

bool FindBitmapResource(TModule Module, const WStr& Name, std::vector<uint8_t>& Bytes) {
  std::lock_guard<std::mutex> guard(gResourceLock);
  auto it = gResources.find({Module, LowerStrW(Name)});
  if (it == gResources.end()) return false;
  // Copied under the lock, so the caller's bytes survive a later unregistering.
  Bytes = it->second;
  return true;
}

bool BlendIconBitmap(const std::vector<uint8_t>& Bitmap, uint32_t Background, TIconPixels& Pixels) {
  constexpr size_t kHeader = 40;
  // The exact size, 40 + 4096 = 4136 bytes, is checked first because the header reads and pixel
  // indexing below rely on it.
  if (Bitmap.size() != kHeader + 32 * 32 * 4) return false;
  if (ReadU32(Bitmap, 0) != kHeader || ReadU32(Bitmap, 4) != 32) return false;
  const int32_t height = static_cast<int32_t>(ReadU32(Bitmap, 8));
  const uint32_t bitCount = uint32_t{Bitmap[14]} | uint32_t{Bitmap[15]} << 8;
  if ((height != 32 && height != -32) || bitCount != 32) return false;
  for (size_t row = 0; row < 32; ++row) {
    // Rows are stored bottom-up unless the height is negative.
    const size_t source = height > 0 ? 31 - row : row;
    for (size_t col = 0; col < 32; ++col) {
      const uint8_t* p = &Bitmap[kHeader + (source * 32 + col) * 4];  // blue, green, red, alpha
      // Alpha 0..255 becomes a weight of 1..256, so full alpha keeps the source colour exactly.
      // With alpha 127, a channel of 200 over a background of 100 gives (200 * 128 + 100 * 128) /
      // 256 = 150.
      const uint32_t weight = uint32_t{p[3]} + 1;
      uint32_t pixel = 0;
      for (int channel = 0; channel < 3; ++channel) {
        const uint32_t back = (Background >> (8 * channel)) & 0xFF;
        pixel |= ((p[channel] * weight + back * (256 - weight)) / 256) << (8 * channel);
      }
      Pixels[row * 32 + col] = pixel;
    }
  }
  return true;
}

void MeasureWrappedText(const WStr& Text, int32_t WrapWidth, int32_t& Width, int32_t& Height) {
  // At least 1, otherwise the loop that splits long words would never end for a width below 6.
  const int32_t perLine = std::max(1, WrapWidth / kCharWidth);
  int32_t lines = 0, widest = 0;
  // Paragraphs at line breaks, then words wrapped onto lines of at most perLine characters (a longer
  // word breaks).
  size_t start = 0;
  // The test includes Text.size(), so an empty text still counts as one line, as does the empty
  // paragraph after a final line break.
  while (start <= Text.size()) {
    size_t end = Text.find(u'\n', start);
    if (end == WStr::npos) end = Text.size();
    WStr paragraph = Text.substr(start, end - start);
    if (!paragraph.empty() && paragraph.back() == u'\r') paragraph.pop_back();
    int32_t current = 0;
    ++lines;
    size_t at = 0;
    while (at < paragraph.size()) {
      size_t wordEnd = paragraph.find(u' ', at);
      if (wordEnd == WStr::npos) wordEnd = paragraph.size();
      int32_t word = static_cast<int32_t>(wordEnd - at);
      // The extra 1 is the space before the word. At 10 characters a line, "hello world" needs 5 +
      // 1 + 5 = 11, so it takes two lines and measures 30 by 26 pixels.
      const int32_t needed = current == 0 ? word : current + 1 + word;
      if (needed <= perLine) {
        current = needed;
      } else {
        // Only a line that already holds text is ended here, so a long word at the start of a
        // paragraph adds no empty line before it.
        if (current > 0) {
          widest = std::max(widest, current);
          ++lines;
        }
        // Full lines are cut off while more than one line remains: 25 characters at 10 a line
        // leave 5 in current, which later words may join.
        while (word > perLine) {
          widest = perLine;
          ++lines;
          word -= perLine;
        }
        current = word;
      }
      at = wordEnd + 1;
    }
    widest = std::max(widest, current);
    start = end + 1;
  }
  Width = widest * kCharWidth;
  Height = lines * kLineHeight;
}

// The icon takes 40 pixels beside the label, and gaps of 12 lie above the text, between text and
// bar, and below the bar. A 300 by 13 text with an icon gives a width of 340, LabelTop 18, BarTop
// 50 and a client size of 362 by 79.
TProgressLayout ProgressLayout(int32_t TextWidth, int32_t TextHeight, bool Icon) {
  TProgressLayout l;
  l.Icon = Icon;
  int32_t width = TextWidth + (Icon ? 40 : 0);
  width = std::max(width, kMinWidth);
  l.LabelLeft = Icon ? 51 : 11;
  l.LabelTop = 12;
  l.LabelWidth = width - (Icon ? 40 : 0);
  l.LabelHeight = TextHeight;
  int32_t height = TextHeight;
  if (Icon && TextHeight < 26) {
    // Centred against the icon.
    l.LabelTop = 12 + (26 - TextHeight) / 2;
    height = 26;
  }
  l.BarLeft = 11;
  l.BarTop = 12 + height + 12;
  l.BarWidth = width;
  l.BarHeight = kScrollBarHeight;
  l.ClientWidth = width + 22;
  l.ClientHeight = height + kScrollBarHeight + 36;
  return l;
}

// Affects boxes shown afterwards; open ones are not moved.
void SetProgressAlertWorkArea(const TWorkArea& Area) {
  std::lock_guard<std::mutex> guard(gWorkAreaLock);
  gWorkArea = Area;
}

TWorkArea ProgressAlertWorkArea() {
  std::lock_guard<std::mutex> guard(gWorkAreaLock);
  return gWorkArea;
}

// In the default area, a 242 by 66 box in slot 1 gets Left 1024 - 2 - 242 = 780 and Top 768 - 2 -
// 66 - 66 = 634.
void SlotPosition(const TWorkArea& Area, int32_t BoxWidth, int32_t BoxHeight, int32_t Slot, int32_t& Left, int32_t& Top) {
  Left = Area.Left + Area.Width - 2 - BoxWidth;
  Top = Area.Top + Area.Height - 2 - BoxHeight - Slot * BoxHeight;
}

// ---- the alert ----

TIProgressAlert::TIProgressAlert(const WStr& Title, TModule BmpModule, const WStr& BmpName)
    : FTitle(Title), FBmpModule(BmpModule), FBmpName(BmpName) {}

TIProgressAlert::~TIProgressAlert() {
  Close();
  // Closed from another thread and never pumped: the window goes with the object.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // The queued actions capture this, so they must not outlive the object.
  FPosted.clear();
  if (FMainWnd) DestroyWindow();
  ReleaseSlot(FPosEvent);
  FPosEvent = -1;
}

// Call with FLock held, since it reads FMainWnd and FOwner.
bool TIProgressAlert::OwnsWindow() const { return FMainWnd && FOwner == std::this_thread::get_id(); }

// Call with FLock held. The update actions read the fields when they run, not when they are
// queued, so a late update shows the newest title, area or position.
void TIProgressAlert::QueueOrRun(std::function<void()> Action) {
  if (!FMainWnd || OwnsWindow()) {
    Action();
  } else {
    FPosted.push_back(std::move(Action));
  }
}

WStr TIProgressAlert::GetTitle() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FTitle;
}

void TIProgressAlert::SetTitle(const WStr& Value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (Value == FTitle) return;
  FTitle = Value;
  QueueOrRun([this] {
    if (FMainWnd) FMainWnd->SetCaption(Utf8(FTitle));
  });
}

int32_t TIProgressAlert::GetPosition() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FPosition;
}

void TIProgressAlert::SetPosition(int32_t Value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FPosition = Value;
  // Without areas, or with a weight sum of zero, the position goes to the bar as it is, which also
  // avoids dividing by zero.
  if (FSum > 0 && FCurrentArea >= 0 && static_cast<size_t>(FCurrentArea) < FAreas.size()) {
    const TProgressArea& area = FAreas[static_cast<size_t>(FCurrentArea)];
    // With weights 100 and 300, position 500 in the second area gives 100 + 150 = 250 of 400, so
    // the bar stands at 625.
    FBarValue = static_cast<int32_t>(((area.Before + area.This * Value / 1000) * 1000) / FSum);
  } else {
    FBarValue = Value;
  }
  QueueOrRun([this] { UpdateBar(); });
  // On the owner's thread each change also pumps messages, so form handlers may run before this
  // returns.
  if (OwnsWindow()) ProcessMessages();
}

void TIProgressAlert::UpdateBar() {
  // The window may be gone by now: an update queued after a Close runs after the window was
  // destroyed.
  if (FMainWnd) FMainWnd->FBar.SetPosition(FBarValue);
}

void TIProgressAlert::UpdateLabel() {
  if (!FMainWnd) return;
  WStr text;
  if (FCurrentArea >= 0 && static_cast<size_t>(FCurrentArea) < FAreas.size()) text = FAreas[static_cast<size_t>(FCurrentArea)].Text;
  FMainWnd->FLabel.SetCaption(Utf8(text));
}

void TIProgressAlert::AddArea(const WStr& Text, int64_t Weight) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TProgressArea area;
  // The sum so far is where this area starts: weights 100 and 300 get Before 0 and 100. A later
  // area enlarges FSum, so the shares of earlier ones shrink from the next SetPosition on.
  area.Before = FSum;
  area.This = Weight;
  area.Text = Text.empty() && !FAreas.empty() ? FAreas.back().Text : Text;
  FAreas.push_back(std::move(area));
  FSum += Weight;
  if (FAreas.size() == 1) QueueOrRun([this] { UpdateLabel(); });
}

void TIProgressAlert::ClearAreas() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // An open box keeps its text and bar for now; the next first area renews the text.
  FAreas.clear();
  FCurrentArea = 0;
  FSum = 0;
}

void TIProgressAlert::AreaDone() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // After the last area this passes the area count, which SetCurrentArea takes as "all done".
  // Without areas it has no effect.
  SetCurrentArea(FCurrentArea + 1);
}

int32_t TIProgressAlert::GetCurrentArea() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FCurrentArea;
}

void TIProgressAlert::SetCurrentArea(int32_t Value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const int32_t count = static_cast<int32_t>(FAreas.size());
  // Choosing the current area again returns here, so its position is not reset to 0.
  if (Value == FCurrentArea || Value < 0 || Value > count) return;
  if (Value == count) {
    // Everything is done: the end of the last area.
    FCurrentArea = count - 1;
    QueueOrRun([this] { UpdateLabel(); });
    SetPosition(1000);
  } else {
    // Must be set before SetPosition, which computes the share from it. With weights 100 and 300,
    // entering the second area puts the bar at 250.
    FCurrentArea = Value;
    QueueOrRun([this] { UpdateLabel(); });
    SetPosition(0);
  }
}

void TIProgressAlert::ProcessMessages() {
  std::vector<std::function<void()>> posted;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!OwnsWindow()) return;
    posted.swap(FPosted);
    // Runs in queued order. A queued Close destroys the window here, on the owner's thread.
    for (auto& action : posted) action();
  }
  ProgressAlertApplication().ProcessMessages();
}

bool TIProgressAlert::Show(TForm* ParentWindow, bool Activate) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FMainWnd) return false;
  FParentWindow = ParentWindow;
  if (FParentWindow) FParentWindow->SetEnabled(false);
  // Gives the box a text to measure and a weight sum above zero.
  if (FAreas.empty()) AddArea(kPleaseWait, 1000);

  // The showing thread becomes the owner, so updates from other threads are queued from now on.
  FOwner = std::this_thread::get_id();
  FMainWnd = std::make_unique<TProgressAlertForm>(ProgressAlertApplication());
  TProgressAlertForm& form = *FMainWnd;
  form.SetCaption(Utf8(FTitle));

  int32_t textWidth = 0, textHeight = 0;
  // The box is sized once, for the largest text still to come, so it need not change size between
  // areas. Areas added after Show are not measured.
  for (size_t i = static_cast<size_t>(std::max(FCurrentArea, 0)); i < FAreas.size(); ++i) {
    int32_t w = 0, h = 0;
    MeasureWrappedText(FAreas[i].Text, kWrapWidth, w, h);
    textWidth = std::max(textWidth, w);
    textHeight = std::max(textHeight, h);
  }
  std::vector<uint8_t> bitmap;
  // Room for the icon is kept as soon as a bitmap is found; FHasIcon tells separately whether its
  // format could be blended.
  const bool icon = !FBmpName.empty() && FindBitmapResource(FBmpModule, FBmpName, bitmap);
  const TProgressLayout layout = ProgressLayout(textWidth, textHeight, icon);
  if (icon) {
    form.FBmpWnd.SetBounds(9, 9, kIconSize, kIconSize);
    form.FBmpWnd.SetVisible(true);
    form.FHasIcon = BlendIconBitmap(bitmap, platform::forms::clBtnFace, form.FIcon);
  }
  form.FLabel.SetBounds(layout.LabelLeft, layout.LabelTop, layout.LabelWidth, layout.LabelHeight);
  form.FBar.SetBounds(layout.BarLeft, layout.BarTop, layout.BarWidth, layout.BarHeight);
  UpdateLabel();

  if (Activate) {
    form.SetPosition(platform::forms::poScreenCenter);
    form.SetBounds(0, 0, layout.ClientWidth, layout.ClientHeight);
  } else {
    FPosEvent = ReserveSlot();
    int32_t left = 0, top = 0;
    // When all slots are taken, the box uses the place of slot 0 without holding it.
    SlotPosition(ProgressAlertWorkArea(), layout.ClientWidth, layout.ClientHeight, std::max(FPosEvent, 0), left, top);
    form.SetBounds(left, top, layout.ClientWidth, layout.ClientHeight);
  }
  form.Show();
  // Applies a position set before Show, recomputed with the areas known now.
  SetPosition(FPosition);
  return true;
}

void TIProgressAlert::DestroyWindow() {
  // Must come before hiding, because the form ignores a request to hide until this is set.
  FMainWnd->FCloseAllowed = true;
  FMainWnd->Hide();
  FMainWnd.reset();
  ReleaseSlot(FPosEvent);
  FPosEvent = -1;
  // The parent must live at least until here, where it becomes usable again.
  if (FParentWindow) {
    FParentWindow->SetEnabled(true);
    FParentWindow = nullptr;
  }
}

void TIProgressAlert::Close() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (!FMainWnd) return;
  if (OwnsWindow()) {
    // Updates still waiting have no window to act on any more.
    FPosted.clear();
    DestroyWindow();
  } else {
    // The owner thread's next ProcessMessages closes it.
    FMainWnd->FCloseAllowed = true;
    FPosted.push_back([this] { DestroyWindow(); });
  }
}

int32_t TIProgressAlert::BarPosition() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Reads the bar itself while the box is open, so a queued position shows only after the owner
  // has processed it.
  return FMainWnd ? FMainWnd->FBar.GetPosition() : FBarValue;
}

WStr TIProgressAlert::LabelText() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FMainWnd ? Utf8ToWideStr(FMainWnd->FLabel.GetCaption()) : WStr();
}

bool TIProgressAlert::IsOpen() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FMainWnd != nullptr;
}

TForm* TIProgressAlert::Form() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FMainWnd.get();
}

int32_t TIProgressAlert::Slot() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FPosEvent;
}

std::shared_ptr<IProgressAlert> CreateProgressAlert(const WStr& Title, TModule BmpModule, const WStr& BmpName) {
  return std::make_shared<TIProgressAlert>(Title, BmpModule, BmpName);
}

}  // namespace qel
