/*
 * Lays out, shows and runs the window for one exception, and routes messages to it from other
 * threads. The constructor takes captions and switches from the exception object, has pure
 * functions compute sizes and the message text, creates the controls, enters the dialog in a
 * locked registry and then shows it; Execute runs the loop until CloseMainWnd sets FClosed and a
 * modal result. Clicks, Esc and the countdown end in actions of the exception object, which
 * answers through the hooks installed here. Messages are posted by dialog id and looked up again
 * on arrival, so a late one finds nothing instead of a destroyed dialog.
 */
#include "report/qeldialog.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/forms/forms.h"
#include "platform/forms/formsbackend.h"
#include "platform/sysinfo.h"
#include "report/qelexception.h"
#include "report/qelprocess.h"
#include "report/qelprogress.h"
#include "report/qelreportview.h"
#include "report/qeltools.h"

namespace qel {

namespace {

using platform::forms::TButton;

const char* const kButtonNames[7] = {"send", "save", "print", "show", "continue", "restart", "close"};
constexpr int32_t kCantContinueImage = 7;
constexpr int32_t kCountdownPeriodMs = 10;

int32_t TextExtent(const WStr& Text) {
  int32_t w = 0, h = 0;
  // The wrap width of 1 << 20 is far wider than a caption, so the text is measured as a single
  // line and w is its full extent.
  MeasureWrappedText(Text, 1 << 20, w, h);
  return w;
}

// CR LF as the forms layer's line break.
std::string LabelText(const WStr& Text) {
  std::string out;
  // Filtering single bytes is fine in UTF-8: every byte of a multi-byte character is 80h or above
  // and so cannot equal CR. The LF of each CR LF pair stays as the line break.
  for (char c : WideStrToUtf8(Text))
    if (c != '\r') out += c;
  return out;
}

// The dialogs of this process: by id for the bug-report callbacks (which may still run on another
// thread after a dialog has gone) and by window for the exception object's messages.
std::mutex gBoxesLock;
// Ids grow, so the map is ordered by age and a walk from the back meets the newest dialog first.
std::map<uint64_t, TExceptionBox*> gBoxes;  // guarded by gBoxesLock
// Incremented before use, so the first dialog gets 1 and 0 stays free to mean "no dialog" in
// PostExceptionDialogMessage.
uint64_t gLastBoxId = 0;                    // guarded by gBoxesLock

void Deliver(uint64_t Id, uint32_t Message) {
  TExceptionBox* box = nullptr;
  {
    // The lock covers the lookup alone. HandleMessage can run action handlers and close the
    // window, and a handler that came back into the hooks below would lock this non-recursive
    // mutex a second time.
    std::lock_guard<std::mutex> guard(gBoxesLock);
    auto it = gBoxes.find(Id);
    if (it != gBoxes.end()) box = it->second;
  }
  // Runs on the dialog's own thread, the only one that destroys it.
  if (box) box->HandleMessage(Message);
}

bool PostById(uint64_t Id, uint32_t Message) {
  // The lock is held until the message is posted. The destructor removes the entry under the same
  // lock before it frees the window, so form stays valid here. The posted function carries the id,
  // not the pointer, because the dialog may be gone when it runs.
  std::lock_guard<std::mutex> guard(gBoxesLock);
  auto it = gBoxes.find(Id);
  if (it == gBoxes.end()) return false;
  platform::forms::TForm* form = it->second->Handle();
  form->GetApplication().GetBackend().Post([Id, Message] { Deliver(Id, Message); });
  return true;
}

}  // namespace

// ---- layout ----

TDialogLayout LayoutExceptionDialog(const TDialogLayoutInput& In) {
  TDialogLayout L;
  // The 39 pixels hold the padding of the button and the gap to its neighbour: place() later takes
  // 4 off again. A caption of 30 gives a slot of 69 and a button of 65; an invisible button takes
  // no room.
  for (size_t i = 0; i < 7; ++i) L.Widths[i] = In.Visible[i] ? In.CaptionWidth[i] + 39 : 0;
  // The two buttons of the simple dialog are widened when short: a caption of 20 gives 59, which
  // becomes 79, so the button is 75 wide.
  if (In.Simple)
    for (size_t i : {size_t{bShowBugReport}, size_t{bContinueApplication}})
      if (In.Visible[i] && L.Widths[i] < 75) L.Widths[i] = 79;
  L.LastWidth = std::max({L.Widths[4], L.Widths[5], L.Widths[6]});
  const bool anyLeft = In.Visible[0] || In.Visible[1] || In.Visible[2] || In.Visible[3];

  int32_t r = static_cast<int32_t>(In.Visible[4]) + In.Visible[5] + In.Visible[6];
  // The right-hand buttons go into a column of their own only when there are several of them and
  // left-hand buttons beside them. Otherwise all buttons share one line.
  L.Stacked = r > 1 && anyLeft && !In.Simple;
  // Without any of continue, restart and close the left-hand buttons would land in row -1, over the
  // message (and row 0 still covers its last line): they take row 1, as beside a single right-hand
  // button.
  if (r <= 1) r = 2;
  // Three right-hand buttons without a column stand side by side, so two rows are enough: row 0
  // overlaps the end of the message and row 1 takes the buttons.
  if (r == 3 && !L.Stacked) r = 2;
  L.Rows = r;
  L.ButtonHeight = In.Simple ? 23 : In.Ugly ? 26 : 22;

  const auto& w = L.Widths;
  if (In.Simple) {
    L.FirstWidth = In.Details ? w[4] + w[3] + 28 : w[4] + 26;
    L.Margin = 26;
  } else if (!L.Stacked) {
    L.FirstWidth = w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + 14;
    L.Margin = 26;
  } else {
    L.FirstWidth = w[0] + w[1] + w[2] + w[3] + L.LastWidth + 14;
    // With a column, the message must end left of it, so the margin includes the column's width.
    L.Margin = L.LastWidth + 40;
  }
  if (In.Icon) L.Margin += 40;
  // The message wraps at the wider of the button line and 664, less the margin. With narrow
  // buttons on one line and no icon that is 664 - 26 = 638, with the icon 598. The measured size
  // then feeds all heights below, so this call has to come after the widths.
  if (In.MeasureMessage) In.MeasureMessage(std::max(L.FirstWidth, 664) - L.Margin, L.MessageWidth, L.MessageHeight);
  L.ClientWidth = std::max(L.FirstWidth, L.MessageWidth + L.Margin);
  const int32_t largest = std::min(664, In.ScreenWidth - 5 * In.CaptionHeight);
  if (!In.Simple && In.AutoShow) L.ClientWidth = std::max(L.ClientWidth, largest);

  const int32_t H = L.MessageHeight;
  // BaseLine is the top of row 0. A message lower than 26 beside the icon counts as 26 high, so
  // that the buttons stay clear of the icon.
  L.BaseLine = In.Icon && H < 26 ? 31 : H + 5;
  // Three stacked rows start one row higher, beside the message. With H = 40, no icon and buttons
  // of 22, BaseLine goes from 45 to 19 and the rows stand at 19, 45 and 71. The floor of 7 keeps
  // row 0 inside the window for short messages.
  if (r == 3 && L.Stacked) L.BaseLine = std::max(L.BaseLine - (L.ButtonHeight + 4), 7);

  int32_t x = 0;
  // Places one button at the running x and moves x on by its slot. Buttons in the column do not
  // move x, so they share one left edge and one width, that of the widest; outside the column the
  // right-hand ones are forced into row 1, level with the left-hand ones.
  auto place = [&](size_t i, int32_t row) {
    if (!In.Visible[i]) return;
    const bool right = i >= 4;
    if (right && !L.Stacked) row = 1;
    const int32_t width = right && L.Stacked ? L.LastWidth : w[i];
    TButtonPlace& b = L.Buttons[i];
    b.Exists = true;
    b.Row = row;
    b.Left = x;
    b.Top = L.BaseLine + row * (L.ButtonHeight + 4);
    b.Width = width - 4;
    b.Height = L.ButtonHeight;
    if (!(right && L.Stacked)) x += w[i];
  };
  if (In.Simple) {
    x = In.Details ? (L.ClientWidth + 2 - w[4] - w[3]) / 2 - 3 : (L.ClientWidth + 4 - w[4]) / 2 - 3;
    place(bContinueApplication, 1);
    // Adds to the 4 pixels already in the slot, so the two buttons stand 6 apart.
    x += 2;
    place(bShowBugReport, 1);
    L.ClientHeight = L.BaseLine + 2 * L.ButtonHeight + 21;
  } else {
    x = 6;
    for (size_t i = 0; i < 4; ++i) place(i, r - 1);
    x = L.Stacked ? L.ClientWidth - L.LastWidth - 8 : L.ClientWidth - (w[4] + w[5] + w[6]) - 8;
    place(bContinueApplication, 0);
    // Restart moves up to row 0 when there is no continue button, so the column has no hole at its
    // top. Close always takes the last row, level with the left-hand buttons.
    place(bRestartApplication, In.Visible[4] ? 1 : 0);
    place(bCloseApplication, r - 1);
    L.ClientHeight = r * (L.ButtonHeight + 4) + L.BaseLine + 8;
  }

  if (In.Icon) {
    L.LabelLeft = 51;
    // Centres a low message on the icon: H = 13 gives 12 + 13 / 2 = 18.
    L.LabelTop = H < 26 ? 12 + (26 - H) / 2 : 12;
  } else {
    L.LabelLeft = 11;
    L.LabelTop = 12;
  }

  if (!In.Simple && In.AutoShow) {
    // The height without the report is kept, because the tabs begin just above that old bottom
    // edge. With c0 = 105 and a screen of 768 the window grows to min(596, 768 - 95) = 596, and
    // the tabs run from 101 for 485 pixels.
    const int32_t c0 = L.ClientHeight;
    L.ClientHeight = std::min(L.ClientHeight + 491, In.ScreenHeight - 5 * In.CaptionHeight);
    L.HasTabs = true;
    L.TabsLeft = 5;
    L.TabsTop = c0 - 4;
    L.TabsWidth = L.ClientWidth - 15;
    L.TabsHeight = L.ClientHeight - c0 - 6;
  } else {
    L.ClientHeight = std::min(L.ClientHeight, In.ScreenHeight - 5 * In.CaptionHeight);
  }
  return L;
}

WStr BreakMessageSentences(const WStr& Message) {
  WStr text = Message;
  // Signed on purpose: for a short text length - 10 is negative and the loop does not run, where
  // an unsigned difference would wrap. Below 30 characters nothing changes.
  const int32_t length = static_cast<int32_t>(text.size());
  // 1-based i from length - 10 down to 20: a "." at i with a blank at i + 1.
  for (int32_t i = length - 10; i >= 20; --i) {
    if (text[static_cast<size_t>(i - 1)] == u'.' && text[static_cast<size_t>(i)] == u' ') {
      // The blank becomes CR and LF is inserted behind it, so the text grows by one character per
      // break. Going from the end to the front, each insertion shifts only characters that were
      // already examined.
      text[static_cast<size_t>(i)] = u'\r';
      text.insert(static_cast<size_t>(i) + 1, 1, u'\n');
    }
  }
  return text;
}

TCloseAction CloseRequestAction(TQEButton FocusedButton, bool HasContinue, bool CanContinue, bool HasClose,
                                bool HasRestart, bool Simple) {
  // The high bit is masked off before the comparison, as it is where the constructor reads the
  // focused button. A focused left-hand button falls through to the fixed order continue, close,
  // restart.
  switch (FocusedButton & 0x7F) {
    case bContinueApplication: return TCloseAction::Continue;
    case bRestartApplication: return TCloseAction::Restart;
    case bCloseApplication: return TCloseAction::Close;
    default: break;
  }
  if (HasContinue && CanContinue) return TCloseAction::Continue;
  if (HasClose) return TCloseAction::Close;
  if (HasRestart) return TCloseAction::Restart;
  if (Simple) return TCloseAction::Close;
  return TCloseAction::None;
}

uint32_t CountdownLinePosition(uint32_t Elapsed, uint32_t DelaySeconds, int32_t ButtonWidth, bool Ugly) {
  if (DelaySeconds == 0) return 0;
  // The product is formed in 64 bits; with a width of 100 a 32-bit one would wrap after about 42.9
  // million milliseconds.
  const uint64_t d = DelaySeconds;
  const uint64_t e = Elapsed;
  if (Ugly) {
    // The framed button keeps the line inside its border: it starts at 5 and covers width - 11
    // pixels, so a width of 100 runs from 5 to 94.
    const uint64_t span = ButtonWidth > 11 ? static_cast<uint64_t>(ButtonWidth - 11) : 0;
    return static_cast<uint32_t>(5 + (e * span + 500 * d) / (1000 * d));
  }
  const uint64_t span = ButtonWidth > 0 ? static_cast<uint64_t>(ButtonWidth) : 0;
  // Adding half of the divisor rounds to the nearest pixel. Width 100 and a delay of 5 s give
  // (2500 * 100 + 2500) / 5000 = 50 at half time and 100 at 5000 ms.
  return static_cast<uint32_t>((e * span + 500 * d) / (1000 * d));
}

bool CountdownPastEnd(uint32_t Position, int32_t ButtonWidth, bool Ugly) {
  // Strictly greater, so the line is seen at its last pixel before the click. With width 100 and 5
  // s, position 101 is first reached at 5025 ms.
  return static_cast<int64_t>(Position) > static_cast<int64_t>(Ugly ? ButtonWidth - 6 : ButtonWidth);
}

// ---- the dialog ----

class TExceptionBox::TForm final : public platform::forms::TForm {
 public:
  explicit TForm(platform::forms::TApplication& App) : platform::forms::TForm(App, "qelExceptWnd"), Message(this, "Message") {}
  platform::forms::TLabel Message;
  // Members are destroyed before the base class, so the child controls go while the form they were
  // created on still exists.
  std::unique_ptr<platform::forms::TPanel> Icon;
  std::array<std::unique_ptr<TButton>, 7> Buttons;
};

TExceptionBox::TExceptionBox(std::shared_ptr<TIQEException> Exception, const TOptions& Options)
    : FExc(std::move(Exception)),
      FApp(Options.Application ? *Options.Application : ProgressAlertApplication()),
      FTickCount(Options.TickCount ? Options.TickCount : std::function<uint32_t()>(platform::TickCount)),
      FOwner(std::this_thread::get_id()),
      FAlive(std::make_shared<bool>(true)) {
  // Installed before the window exists, so that the exception object's messages and its question
  // for a window are already routed here when the first button can be pressed.
  InstallExceptionDialogHooks();
  TIQEException& exc = *FExc;
  FDefaultMsgBox = Options.Simple;
  const bool simple = FDefaultMsgBox;

  // The report is part of this window then, so a button to show it would have no use. This changes
  // the exception object's own setting, which is read back for in.Visible below.
  if (!simple && exc.GetAutoShowBugReport()) exc.SetShowBtnVisible(false);
  // The button that the countdown will press also gets the focus. Close comes before restart and
  // restart before continue, the same order in which FTimerBtn is chosen further down.
  if (AutoActionDue(exc.GetAutoClose()) && exc.GetCloseBtnVisible()) exc.SetFocusedButton(bCloseApplication);
  else if (AutoActionDue(exc.GetAutoRestart()) && exc.GetRestartBtnVisible()) exc.SetFocusedButton(bRestartApplication);
  else if (exc.GetAutoContinue() && exc.GetContinueBtnVisible() && exc.GetCanContinue())
    exc.SetFocusedButton(bContinueApplication);

  // The breaks go into the exception's message before it is put into the surrounding text, so full
  // stops of that text are left alone.
  const WStr message = BreakMessageSentences(exc.GetExceptMessage());
  WStr title;
  if (!simple || exc.GetExceptType() == etFrozen) {
    FMessage = exc.GetExceptType() == etFrozen ? exc.GetFrozenMsg() : exc.GetExceptMsg();
    ExpandReportVariables(exc.Module(), FMessage, exc.GetExceptClass(), WStr(), WStr(), message);
  } else {
    FMessage = message;
  }
  if (simple) title = Utf8ToWideStr(std::filesystem::path(platform::ModuleFileName()).stem().string());
  else title = exc.GetTitleBar();

  TDialogLayoutInput in;
  in.Simple = simple;
  in.Details = simple && Options.Details;
  in.AutoShow = !simple && exc.GetAutoShowBugReport();
  in.Ugly = !simple && exc.GetNoOwnerDrawButtons();
  std::vector<uint8_t> bitmap;
  in.Icon = FindBitmapResource(exc.Module(), u"QEIBIG", bitmap);
  std::array<WStr, 7> captions;
  if (simple) {
    in.Visible[bContinueApplication] = true;
    in.Visible[bShowBugReport] = Options.Details;
    captions[bContinueApplication] = exc.GetOkBtnCaption();
    captions[bShowBugReport] = exc.GetDetailsBtnCaption();
  } else {
    in.Visible = {exc.GetSendBtnVisible(),     exc.GetSaveBtnVisible(),    exc.GetPrintBtnVisible(),
                  exc.GetShowBtnVisible(),     exc.GetContinueBtnVisible(), exc.GetRestartBtnVisible(),
                  exc.GetCloseBtnVisible()};
    captions = {exc.GetSendBtnCaption(),     exc.GetSaveBtnCaption(),    exc.GetPrintBtnCaption(),
                exc.GetShowBtnCaption(),     exc.GetContinueBtnCaption(), exc.GetRestartBtnCaption(),
                exc.GetCloseBtnCaption()};
  }
  for (size_t i = 0; i < 7; ++i) in.CaptionWidth[i] = TextExtent(captions[i]);
  const TWorkArea screen = ProgressAlertWorkArea();
  in.ScreenWidth = screen.Width;
  in.ScreenHeight = screen.Height;
  const WStr shown = FMessage;
  // Holds shown by reference, which is enough because the function is called only during the
  // layout call below, while that local still exists.
  in.MeasureMessage = [&shown](int32_t Wrap, int32_t& W, int32_t& H) { MeasureWrappedText(shown, Wrap, W, H); };
  FLayout = LayoutExceptionDialog(in);

  FMainWnd = std::make_unique<TForm>(FApp);
  TForm& form = *FMainWnd;
  form.SetFont({"Tahoma", 8, false});
  form.SetCaption(WideStrToUtf8(title));
  form.SetBorderStyle(in.AutoShow ? platform::forms::bsSizeable : platform::forms::bsDialog);
  form.SetPosition(platform::forms::poScreenCenter);
  // Sized first: children placed afterwards keep their places.
  form.SetBounds(0, 0, FLayout.ClientWidth, FLayout.ClientHeight);
  // The computed size is also the minimum: a sizeable window can grow, but not shrink below what
  // the buttons and message need.
  form.SetMinClientSize(FLayout.ClientWidth, FLayout.ClientHeight);

  if (in.Icon) {
    form.Icon = std::make_unique<platform::forms::TPanel>(&form, "Icon");
    form.Icon->SetEnabled(false);
    form.Icon->SetBounds(9, 10, 32, 32);
  }
  for (size_t i = 0; i < 7; ++i) FImages[i] = static_cast<int32_t>(i);
  // Only one button becomes the default. If the focused one was not placed, none does, and
  // FocusedButton() returns nullptr.
  bool focusTaken = false;
  const TQEButton focused = static_cast<TQEButton>(exc.GetFocusedButton() & 0x7F);
  for (size_t i = 0; i < 7; ++i) {
    const TButtonPlace& place = FLayout.Buttons[i];
    if (!place.Exists) continue;
    auto button = std::make_unique<TButton>(&form, kButtonNames[i]);
    button->SetCaption(WideStrToUtf8(captions[i]));
    button->SetBounds(place.Left, place.Top, place.Width, place.Height);
    if (i >= 4 && !simple) button->SetAnchors(platform::forms::akRight | platform::forms::akTop);
    const bool takes = simple ? i == bContinueApplication : i == focused;
    if (takes && !focusTaken) {
      button->SetDefault(true);
      focusTaken = true;
    }
    const TQEButton which = static_cast<TQEButton>(i);
    button->OnClick = [this, which] { Click(which); };
    form.Buttons[i] = std::move(button);
  }
  // Continue is disabled only when restart or close offers another way out. As the sole exit it
  // stays enabled, and Click then closes the application instead.
  if (form.Buttons[bContinueApplication] && !exc.GetCanContinue() &&
      (form.Buttons[bRestartApplication] || form.Buttons[bCloseApplication])) {
    form.Buttons[bContinueApplication]->SetEnabled(false);
    FImages[bContinueApplication] = kCantContinueImage;
  }
  form.Message.SetCaption(LabelText(FMessage));
  form.Message.SetBounds(FLayout.LabelLeft, FLayout.LabelTop, FLayout.MessageWidth, FLayout.MessageHeight);

  form.OnKey = [this](platform::forms::TKey Key) {
    if (Key == platform::forms::TKey::Escape) {
      CloseRequest();
      return true;
    }
    if (Key == platform::forms::TKey::F1) {
      bool handled = false;
      const TExceptionHooks hooks = ExceptionHooks();
      if (hooks.NotifyActionHandlers) hooks.NotifyActionHandlers(*FExc, eaHelp, handled);
      return true;
    }
    return false;
  };
  form.OnCloseQuery = [this] {
    CloseRequest();
    return false;  // the window goes only through the exception object's answer
  };

  {
    // Entered only now, when FMainWnd is set: the lookups by window and PostById call Handle() on
    // each entry and use the result.
    std::lock_guard<std::mutex> guard(gBoxesLock);
    FId = ++gLastBoxId;
    gBoxes[FId] = this;
  }

  if (FLayout.HasTabs) {
    FReportView = std::make_unique<TReportView>(&form, FLayout.TabsLeft, FLayout.TabsTop, FLayout.TabsWidth,
                                                FLayout.TabsHeight);
    FReportView->UpdateException(FExc);
  }

  // Only the full dialog counts down. The conditions are tested again against the buttons that
  // really exist, because the timer needs one to measure and press.
  if (!simple) {
    if (AutoActionDue(exc.GetAutoClose()) && form.Buttons[bCloseApplication]) FTimerBtn = bCloseApplication;
    else if (AutoActionDue(exc.GetAutoRestart()) && form.Buttons[bRestartApplication]) FTimerBtn = bRestartApplication;
    else if (exc.GetAutoContinue() && form.Buttons[bContinueApplication] && exc.GetCanContinue())
      FTimerBtn = bContinueApplication;
  }
  form.Show();
  if (FTimerBtn >= 0) StartCountdown();
  // The callback gets the id in place of a pointer to the dialog, so a call that is still running
  // on another thread when the dialog goes finds no entry and does nothing.
  exc.RegisterBugReportCallback(TBugReportCallbackOO{&TExceptionBox::BugReportChanged, reinterpret_cast<void*>(FId)},
                                false);
}

TExceptionBox::~TExceptionBox() {
  // Teardown runs from the outside in: no new report callbacks, then no lookups by id or window,
  // then no pending timeouts through FAlive, and only then are the controls freed. Freeing the
  // window before the registry entry would let PostById touch a dead form.
  FExc->UnregisterBugReportCallback(TBugReportCallbackOO{&TExceptionBox::BugReportChanged, reinterpret_cast<void*>(FId)});
  {
    std::lock_guard<std::mutex> guard(gBoxesLock);
    gBoxes.erase(FId);
  }
  *FAlive = false;
  // The report view was built on the form, so it goes before it.
  FReportView.reset();
  FMainWnd.reset();
}

platform::forms::TForm* TExceptionBox::Handle() const { return FMainWnd.get(); }

TButton* TExceptionBox::Button(TQEButton Which) const { return FMainWnd->Buttons[Which].get(); }

TButton* TExceptionBox::FocusedButton() const {
  for (const auto& b : FMainWnd->Buttons)
    if (b && b->GetDefault()) return b.get();
  return nullptr;
}

TButton* TExceptionBox::TimerButton() const { return FTimerBtn >= 0 ? Button(static_cast<TQEButton>(FTimerBtn)) : nullptr; }

void TExceptionBox::Execute() {
  // A modal run that returns without a result does not end the dialog; the loop enters it again
  // until CloseMainWnd or the end of the application.
  while (!FClosed && !FApp.GetTerminated()) {
    FApp.GetBackend().RunModal(*FMainWnd);
    if (FMainWnd->GetModalResult() != platform::forms::mrNone) break;
  }
}

void TExceptionBox::BugReportChanged(void* Self, bool, const WStr&, TIQEException&) {
  // May run on any thread, so it touches nothing of the dialog itself; the view is refreshed when
  // the posted message arrives in HandleMessage.
  PostById(reinterpret_cast<uint64_t>(Self), kReportChangedMessage);
}

void TExceptionBox::HandleMessage(uint32_t Message) {
  if (FClosed) return;
  switch (Message) {
    case kReportChangedMessage:
      if (FReportView) {
        FReportView->CheckTabs();
        FReportView->CheckCurrentTab();
      }
      break;
    case kShowBugReportMessage:
      DoDetails();
      break;
    case kCloseDialogMessage:
    case kMainThreadAnsweredMessage:
      CloseMainWnd();
      break;
    default:
      break;
  }
}

void TExceptionBox::DoDetails() {
  if (FClosed) return;
  bool handled = false;
  const TExceptionHooks hooks = ExceptionHooks();
  if (hooks.NotifyActionHandlers) hooks.NotifyActionHandlers(*FExc, eaShowBugReport, handled);
  // Set before closing, so that whoever waits in Execute can tell a request for the report from an
  // ordinary end.
  FReshow = true;
  CloseMainWnd();
}

void TExceptionBox::CloseMainWnd() {
  if (FClosed) return;
  // Set first: whatever the steps below set off, such as another close request or click, returns
  // at its own test of FClosed.
  FClosed = true;
  StopCountdown();
  if (FReportView) FReportView->ShutDown();
  FMainWnd->SetModalResult(platform::forms::mrOk);
  FMainWnd->Hide();
}

void TExceptionBox::CloseRequest() {
  if (FClosed) return;
  platform::forms::TForm* window = FMainWnd.get();
  switch (CloseRequestAction(FExc->GetFocusedButton(), Button(bContinueApplication) != nullptr, FExc->GetCanContinue(),
                             Button(bCloseApplication) != nullptr, Button(bRestartApplication) != nullptr,
                             FDefaultMsgBox)) {
    case TCloseAction::Continue: FExc->ContinueApplication(window); break;
    case TCloseAction::Restart: FExc->RestartApplication(window); break;
    case TCloseAction::Close: FExc->CloseApplication(window); break;
    case TCloseAction::None: break;
  }
}

void TExceptionBox::Click(TQEButton Which) {
  if (FClosed) return;
  // A click on any button ends the automatic action, even one like save or print that leaves the
  // dialog open.
  StopCountdown();
  platform::forms::TForm* window = FMainWnd.get();
  switch (Which) {
    case bShowBugReport: DoDetails(); break;
    case bCloseApplication: FExc->CloseApplication(window); break;
    case bContinueApplication:
      if (FExc->GetCanContinue()) FExc->ContinueApplication(window);
      else FExc->CloseApplication(window);
      break;
    case bRestartApplication: FExc->RestartApplication(window); break;
    case bSendBugReport: FExc->SendBugReport(window); break;
    case bSaveBugReport: FExc->SaveBugReport(window); break;
    case bPrintBugReport: FExc->PrintBugReport(window); break;
  }
}

void TExceptionBox::StartCountdown() {
  FCountdownRunning = true;
  FTime = FTickCount();
  // -1 is no possible position, so the first tick counts as a change even at position 0.
  FOldX = -1;
  // The timeout can fire after the dialog is destroyed. The weak pointer has expired by then, and
  // the lambda returns without using this.
  std::weak_ptr<bool> alive = FAlive;
  FApp.GetBackend().AddTimeout(kCountdownPeriodMs / 1000.0, [this, alive] {
    if (auto a = alive.lock(); a && *a) CountdownTick();
  });
}

void TExceptionBox::StopCountdown() { FCountdownRunning = false; }

void TExceptionBox::CountdownTick() {
  if (!FCountdownRunning || FClosed) return;
  const uint32_t delay = FExc->GetAutoDelay();
  // Without a delay the button keeps the focus and is never pressed by itself.
  if (delay == 0) return;
  TButton* button = TimerButton();
  if (!button) return;
  const bool ugly = !FDefaultMsgBox && FExc->GetNoOwnerDrawButtons();
  const int32_t width = button->GetWidth();
  const uint32_t position = CountdownLinePosition(TicksBetween(FTime, FTickCount()), delay, width, ugly);
  // The end is tested only when the line has moved by a pixel; ticks come every 10 ms and usually
  // change nothing.
  if (static_cast<int32_t>(position) != FOldX) {
    FOldX = static_cast<int32_t>(position);
    if (CountdownPastEnd(position, width, ugly)) {
      // The automatic click, as a posted command.
      FCountdownRunning = false;
      const TQEButton which = static_cast<TQEButton>(FTimerBtn);
      std::weak_ptr<bool> alive = FAlive;
      // Posted so that the action, which may close the window, does not run inside the timer tick.
      // If the dialog has closed by the time it arrives, Click returns at FClosed.
      FApp.GetBackend().Post([this, alive, which] {
        if (auto a = alive.lock(); a && *a) Click(which);
      });
      return;
    }
  }
  std::weak_ptr<bool> alive = FAlive;
  // Each tick arms the next one itself, so the early returns above also end the chain.
  FApp.GetBackend().AddTimeout(kCountdownPeriodMs / 1000.0, [this, alive] {
    if (auto a = alive.lock(); a && *a) CountdownTick();
  });
}

// ---- hooks ----

bool PostExceptionDialogMessage(platform::forms::TForm* Window, uint32_t Message) {
  uint64_t id = 0;
  {
    // The lock is released before PostById, which takes it again. A dialog that goes in between is
    // simply not found there, and the result is false.
    std::lock_guard<std::mutex> guard(gBoxesLock);
    for (const auto& [boxId, box] : gBoxes)
      if (box->Handle() == Window) id = boxId;
  }
  return id != 0 && PostById(id, Message);
}

void InstallExceptionDialogHooks() {
  // Starts from the current hooks and replaces two of them, so the handlers set by others survive
  // and installing again for every dialog does no harm.
  TExceptionHooks hooks = ExceptionHooks();
  hooks.WindowMessage = [](platform::forms::TForm* Window, uint32_t Message) {
    TExceptionBox* box = nullptr;
    {
      std::lock_guard<std::mutex> guard(gBoxesLock);
      for (const auto& [id, b] : gBoxes)
        if (b->Handle() == Window) box = b;
    }
    if (!box) return;
    // 1803 is sent: on the dialog's own thread it closes the window before the action goes on.
    if (Message == kCloseDialogMessage && box->IsOwnerThread()) box->HandleMessage(Message);
    else PostExceptionDialogMessage(Window, Message);
  };
  hooks.ExceptionWindow = []() -> platform::forms::TForm* {
    std::lock_guard<std::mutex> guard(gBoxesLock);
    // The newest dialog that is still open, since ids grow with time. Closed ones stay in the map
    // until they are destroyed and have to be skipped.
    for (auto it = gBoxes.rbegin(); it != gBoxes.rend(); ++it)
      if (!it->second->IsClosed()) return it->second->Handle();
    return nullptr;
  };
  SetExceptionHooks(std::move(hooks));
}

}  // namespace qel
