// Assistant pages, assistants, their resources and the hooks that connect them to the settings and
// the exception handlers.
#include "report/qelassist.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/forms/formsbackend.h"
#include "report/qeldebug.h"
#include "report/qelexception.h"
#include "report/qelhandlers.h"
#include "report/qelprogress.h"

namespace qel {

namespace pf = platform::forms;

namespace {

// Builds small modal pages from form resource bytes, shows them one after another and copies what
// the user entered into a bug report. Bytes are looked up by module and name, read by the page's
// constructor, laid out and shown by its RunModal, and the page's recorded outcome then decides
// whether WriteToReport takes its values. Handlers, resolver, reporter, message box and registered
// resources are process-wide and share one lock. The callbacks held there are copied out and
// called after the lock is released. InstallAssistant has to run before pages are built, because a
// page looks up its OnAction name while its resource is being read.
std::string U8(const WStr& S) { return WideStrToUtf8(S); }

// Not recursive: code that runs under it must not call back into the registration or lookup
// functions here, or the thread would block on itself.
std::mutex gLock;
std::map<WStr, TNVActionHandler> gHandlers;                 // guarded by gLock; keys lower case
TNVSymbolResolver gResolver;                                 // guarded by gLock
TNVMessage gMessage;                                         // guarded by gLock
std::map<std::pair<TModule, WStr>, std::string> gResources;  // guarded by gLock; names lower case

// The owner-drawn navigation buttons are measured in plain Arial, the headline in bold Arial and
// the system-drawn buttons in Tahoma, so the page width follows the font that belongs to each.
const TNVFont kArial15{"Arial", 15, false};
const TNVFont kArial15Bold{"Arial", 15, true};
const TNVFont kTahoma11{"Tahoma", 11, false};

}  // namespace

// Registering a name again replaces its handler. Pages that already exist keep the copy they took
// when they were read.
void RegisterNVActionHandler(const WStr& Name, TNVActionHandler Handler) {
  std::lock_guard<std::mutex> guard(gLock);
  gHandlers[LowerStrW(Name)] = std::move(Handler);
}

void SetNVSymbolResolver(TNVSymbolResolver Resolver) {
  std::lock_guard<std::mutex> guard(gLock);
  gResolver = std::move(Resolver);
}

// Registered names win and ignore case; other names go to the resolver with their case unchanged.
// The result is an empty function when nothing matches, which RaiseAction tests before calling.
TNVActionHandler FindNVActionHandler(const WStr& Name) {
  TNVSymbolResolver resolver;
  {
    std::lock_guard<std::mutex> guard(gLock);
    const auto it = gHandlers.find(LowerStrW(Name));
    if (it != gHandlers.end()) return it->second;
    // Copied so that the resolver runs without the lock; it may search a whole symbol table and
    // may itself call functions that take the lock.
    resolver = gResolver;
  }
  return resolver ? resolver(Name) : TNVActionHandler();
}

void SetNVMessageHandler(TNVMessage Handler) {
  std::lock_guard<std::mutex> guard(gLock);
  gMessage = std::move(Handler);
}

// The handler is called after the lock is released, since a message box can stay open for a long
// time and other threads still need the registries.
void ShowNVMessage(const WStr& Caption, const WStr& Text) {
  TNVMessage handler;
  {
    std::lock_guard<std::mutex> guard(gLock);
    handler = gMessage;
  }
  if (handler) handler(Caption, Text);
  else std::fprintf(stderr, "%s: %s\n", U8(Caption).c_str(), U8(Text).c_str());
}

// ---- the page's window ----

// The page's window on the forms layer. It passes keys, clicks and the close box to the page.
class TNVPageWindow final : public pf::TForm {
 public:
  // A page without a name of its own gets a fixed window name, so the window is not created with
  // an empty one.
  TNVPageWindow(pf::TApplication& Application, TNVForm& Page)
      : pf::TForm(Application, U8(Page.FormName().empty() ? WStr(u"qelNVAssistantWnd") : Page.FormName())),
        FPage(Page) {
    SetCaption(U8(Page.Title()));
    SetBorderStyle(pf::bsDialog);
    SetPosition(pf::poScreenCenter);
    // The result tells the window whether the key was used: Return and Escape are taken by the
    // page, other keys are left to the window and its controls.
    OnKey = [this](pf::TKey Key) {
      if (Key == pf::TKey::Return) FPage.KeyPress(TNVForm::TNVKey::Enter);
      else if (Key == pf::TKey::Escape) FPage.KeyPress(TNVForm::TNVKey::Escape);
      else return false;
      return true;
    };
    OnCloseQuery = [this] {
      FPage.CloseBox();
      return false;  // the page ends its loop itself
    };
  }

 private:
  TNVForm& FPage;
};

// ---- TNVForm ----

TNVForm::TNVForm(TNVAssistant* Assistant, int32_t Steps, int32_t Step, TIQESettings* Exception,
                 const std::string& Data, const WStr& Title, std::shared_ptr<INVFontMetrics> Metrics)
    : FParent(Assistant),
      FTitle(Title),
      FStep(Step),
      FSteps(Steps),
      FException(Exception),
      FMetrics(Metrics ? std::move(Metrics) : DefaultFontMetrics()),
      FAlive(std::make_shared<bool>(true)) {
  // The order must match kContinue, kSkip and kCancel, because the navigation buttons are found by
  // position. The captions are defaults that stand when the resource brings none.
  static const std::pair<const char16_t*, const char16_t*> kNav[] = {
      {u"ContinueBtn", u"Next >"}, {u"SkipBtn", u"Skip"}, {u"CancelBtn", u"Cancel"}};
  for (const auto& [name, caption] : kNav) {
    auto button = std::make_unique<TNVButton>(this, name);
    button->ChangeCaption(caption);
    AppendItem(std::move(button));
  }
  // Data that is shorter than four bytes or does not start with the form stream signature is not
  // read; the page then has just its navigation buttons. Reading starts at offset 4, right behind
  // the signature.
  if (Data.size() >= 4 && Data.compare(0, 4, "TPF0") == 0) {
    size_t pos = 4;
    ReadStreamObject(*this, reinterpret_cast<const uint8_t*>(Data.data()), Data.size(), pos);
  }
  // Raised last, so the handler finds the controls of the resource in place. While an assistant is
  // still constructing its pages its own handler is empty, so this event reaches the page's
  // handler alone.
  RaiseAction(nvaFormCreate, nullptr);
}

TNVForm::~TNVForm() {
  *FAlive = false;
  // The flag is cleared first, so a timer tick that is still pending sees a dead page. The window
  // goes while the controls still exist, because they have to release their own windows.
  DestroyWindow();
  // The ring is opened before the list is destroyed, so a control being destroyed holds no pointer
  // to a neighbour that has already gone.
  for (auto& item : FItems) item->FPrev = item->FNext = nullptr;
}

void TNVForm::ChangeTitle(const WStr& Value) {
  FTitle = Value;
  if (FWindow) FWindow->SetCaption(U8(Value));
}

// Returns nullptr for an index outside the list, so callers can probe with any number.
TNVItem* TNVForm::Items(int32_t Index) const {
  return Index >= 0 && Index < ItemCount() ? FItems[static_cast<size_t>(Index)].get() : nullptr;
}

// The casts hold because the constructor appends three TNVButton objects before anything else, at
// entries 0, 1 and 2.
TNVButton* TNVForm::ContinueNavButton() const { return static_cast<TNVButton*>(Items(kContinue)); }
TNVButton* TNVForm::SkipNavButton() const { return static_cast<TNVButton*>(Items(kSkip)); }
TNVButton* TNVForm::CancelNavButton() const { return static_cast<TNVButton*>(Items(kCancel)); }

pf::TForm* TNVForm::FormWindow() const { return FWindow.get(); }

namespace {

// Returns the first control whose kind and exact name both match. The kind test is what makes the
// static_cast valid, so a caller must pass the kind that belongs to T.
template <class T>
T* Named(const std::vector<std::unique_ptr<TNVItem>>& Items, const WStr& Name, TNVItem::TKind Kind) {
  for (const auto& item : Items)
    if (item->Kind() == Kind && item->ItemName() == Name) return static_cast<T*>(item.get());
  return nullptr;
}

}  // namespace

TNVEdit* TNVForm::EditNamed(const WStr& Name) const { return Named<TNVEdit>(FItems, Name, TNVItem::TKind::Edit); }
TNVLabel* TNVForm::LabelNamed(const WStr& Name) const { return Named<TNVLabel>(FItems, Name, TNVItem::TKind::Label); }
TNVButton* TNVForm::ButtonNamed(const WStr& Name) const {
  return Named<TNVButton>(FItems, Name, TNVItem::TKind::Button);
}
TNVCheckBox* TNVForm::CheckBoxNamed(const WStr& Name) const {
  return Named<TNVCheckBox>(FItems, Name, TNVItem::TKind::CheckBox);
}
TNVImage* TNVForm::ImageNamed(const WStr& Name) const { return Named<TNVImage>(FItems, Name, TNVItem::TKind::Image); }

// Takes ownership and links the control between the current last and first entries. With A and B
// present, adding C gives B -> C -> A forwards and A -> C -> B backwards. A single control becomes
// its own neighbour in both directions.
void TNVForm::AppendItem(std::unique_ptr<TNVItem> Item) {
  Item->FIndex = ItemCount();
  Item->FParent = this;
  TNVItem* added = Item.get();
  FItems.push_back(std::move(Item));
  TNVItem* first = FItems.front().get();
  TNVItem* last = FItems.size() > 1 ? FItems[FItems.size() - 2].get() : added;
  added->FPrev = last;
  added->FNext = first;
  last->FNext = added;
  first->FPrev = added;
}

// Returns false for a name that is not a page property, so the caller can tell it was not used.
// OnAction is resolved to a handler at once, so the name must be registered or resolvable by then.
bool TNVForm::ApplyProperty(const WStr& Name, const WStr& Value) {
  if (Name == u"MinWidth") FMinWidth = NVTextToInt(Value);
  else if (Name == u"Message") FMessage = Value;
  else if (Name == u"ActiveControl") FActiveControl = Value;
  else if (Name == u"Timer") FTimer = static_cast<uint32_t>(NVTextToInt(Value));
  else if (Name == u"OnAction") FOnAction = FindNVActionHandler(Value);
  else return false;
  return true;
}

// One control that refuses is enough, so the loop stops at the first. The navigation buttons are
// not asked. The result is set both ways, so the button comes back once the last refusing control
// is satisfied.
void TNVForm::UpdateContinueButton() {
  bool allow = true;
  for (int32_t i = kCancel + 1; i < ItemCount() && allow; ++i) allow = Items(i)->AllowsContinue();
  ContinueNavButton()->SetForceDisabled(!allow);
}

void TNVForm::SetFocused(TNVItem* Item) {
  // Focus on a control that is not a button leaves the default mark where it was; focus on a
  // button gives the mark to that navigation button and takes it from the others.
  FFocused = Item;
  // The forms layer moves the keyboard focus itself; the page tracks the control it gave it to.
  if (Item != nullptr && Item->Kind() == TNVItem::TKind::Button && Item->ItemWindow() != nullptr)
    for (int32_t i = kContinue; i <= kCancel; ++i)
      if (auto* b = static_cast<TNVButton*>(Items(i))->Button()) b->SetDefault(Items(i) == Item);
}

void TNVForm::FocusNeighbour(TNVItem* Start, bool Forward) {
  if (Start == nullptr) return;
  TNVItem* p = Start;
  TNVItem* found = nullptr;
  // Walks the ring at most once, since it ends when it is back at Start. A missing link, as in a
  // control that is not in a list, ends the search too.
  do {
    p = Forward ? p->FNext : p->FPrev;
    if (p == nullptr) return;
    if (p->Enabled() && p->StopsOnTab() && p->ItemWindow() != nullptr && p->WindowEnabled() &&
        p->ItemWindow()->GetVisible()) {
      found = p;
      break;
    }
  } while (p != Start);
  // When Start is the one control that can take the focus, the walk finds Start itself and nothing
  // changes.
  if (found != nullptr && found != Start) found->TakeFocus();
}

// The page's handler runs first, then the assistant's, each with the exception its owner holds.
// Both share one try block, so an exception in the first skips the second. It is passed to the
// reporter and does not reach the forms layer's loop.
void TNVForm::RaiseAction(TNVAction Action, TNVItem* Item) {
  // Handlers may drop the last outside reference to the assistant; the page stays until they return.
  try {
    if (FOnAction) FOnAction(*this, Action, Item, FException);
    if (FParent != nullptr && FParent->OnAction()) FParent->OnAction()(*this, Action, Item, FParent->Exception());
  } catch (...) {
    ReportNVHandlerException(std::current_exception());
  }
}

int32_t TNVForm::ArrangeItems(int32_t Width) {
  FWidth = Width;
  int32_t y = 40;
  // However many controls a resource holds, the running y stays within what a window can be.
  constexpr int32_t kMaxY = 1 << 24;
  for (int32_t i = kCancel + 1; i < ItemCount(); ++i) {
    // Arrange moves y on past the control it places, so the order of the list is the order down
    // the page.
    Items(i)->Arrange(21, y);
    y = std::clamp(y, -kMaxY, kMaxY);
  }
  return y;
}

namespace {

struct TNavSize {
  int32_t Width = 0, Height = 0;
};

TNavSize NavButtonSize(const TNVButton& Button, INVFontMetrics& Metrics) {
  const bool system = Button.NoOwnerDraw();
  TNavSize size;
  size.Height = system ? 23 : 32;
  int32_t w = 0, h = 0;
  // If the text cannot be measured it counts as zero wide and the minimum width below applies.
  if (!Metrics.TextExtent(system ? kTahoma11 : kArial15, Button.Caption(), w, h)) w = 0;
  // The caption gets 20 extra, with a floor of 75 or 85. An owner-drawn caption 50 wide gives
  // max(70, 85) = 85, one 80 wide gives 100.
  size.Width = std::max(w + 20, system ? 75 : 85);
  // A hidden button still gets one gap of 8 in the layout, and -8 cancels it. With the skip button
  // hidden, the one to its right needs no special case.
  if (Button.Invisible()) size.Width = -8;
  return size;
}

}  // namespace

// Runs one showing from start to end: disable the parent, create the window, measure, place, raise
// nvaFormShow, run the loop, and undo it all. A page marked to be skipped returns before anything
// is touched.
TNVModalResult TNVForm::RunModal(pf::TForm* Parent) {
  if (FSkip) return nvmSkip;
  // The parent is enabled again at the end only if this call disabled it. When the assistant has
  // already done so, the parent stays disabled between pages.
  const bool disableParent = Parent != nullptr && Parent->GetEnabled();
  if (disableParent) Parent->SetEnabled(false);
  // Clears the outcome of an earlier showing, so a value left at nvmInvalid after the loop means
  // that no button, key or close box ended the page.
  FModalResult = nvmInvalid;

  pf::TApplication& app = Parent != nullptr ? Parent->GetApplication() : ProgressAlertApplication();
  FWindow = std::make_unique<TNVPageWindow>(app, *this);

  TNavSize nav[3];
  int32_t sum = 0;
  for (int32_t i = kContinue; i <= kCancel; ++i) {
    nav[i] = NavButtonSize(*static_cast<TNVButton*>(Items(i)), *FMetrics);
    sum += nav[i].Width;
  }
  int32_t headW = 0, headH = 0;
  if (!FMetrics->TextExtent(kArial15Bold, FMessage, headW, headH)) headW = 0;
  // The widest need wins. The 32 added to the buttons is four gaps of 8: both edges and two in
  // between. Three buttons of 85 need 287, a headline of 100 with three steps needs 100 + 57 + 36
  // = 193, so the page is 315 wide.
  FWidth = std::max({sum + 32, 315, std::min(FMinWidth, 1 << 16), headW + 19 * FSteps + 36});
  const int32_t finalY = ArrangeItems(FWidth);
  // The 33 covers the space around the button row. An empty page ends at y 40, so with buttons 32
  // high it is 105 high and the buttons start at 105 - 32 - 9 = 64.
  FHeight = nav[kContinue].Height + finalY + 33;

  TNVButton* cont = ContinueNavButton();
  TNVButton* skip = SkipNavButton();
  TNVButton* cancel = CancelNavButton();
  auto place = [&](TNVButton* b, int32_t i, int32_t x) {
    const int32_t top = FHeight - nav[i].Height - 9;
    // The hidden button's width of -8 is raised to 0 here, so its rectangle is empty but not
    // inverted.
    b->MakeNavWindow({x, top, x + std::max(nav[i].Width, 0), top + nav[i].Height});
  };
  // System-drawn buttons without a skip button are aligned to the right, with continue to the left
  // of cancel. On a page 315 wide with buttons of 75, cancel starts at 232 and continue at 149. In
  // other cases continue and skip sit at the left and cancel at the right.
  if (cont->NoOwnerDraw() && cancel->NoOwnerDraw() && skip->Invisible()) {
    const int32_t cancelX = FWidth - nav[kCancel].Width - 8;
    place(cancel, kCancel, cancelX);
    place(cont, kContinue, cancelX - 8 - nav[kContinue].Width);
    place(skip, kSkip, 8);
  } else {
    place(cont, kContinue, 8);
    place(skip, kSkip, 8 + nav[kContinue].Width + 8);
    place(cancel, kCancel, FWidth - nav[kCancel].Width - 8);
  }
  // Needed before the focus is chosen, because a disabled continue button cannot take it.
  UpdateContinueButton();

  TNVItem* active = nullptr;
  if (!FActiveControl.empty())
    for (const auto& item : FItems)
      if (item->ItemName() == FActiveControl) {
        active = item.get();
        break;
      }
  // Without a matching name the search starts behind cancel, so the first usable control from the
  // resource gets the focus, and the navigation buttons follow only when there is none.
  if (active != nullptr) active->TakeFocus();
  else FocusNeighbour(cancel, true);
  FWindow->SetClientSize(FWidth, FHeight);

  // The controls have their windows by now, so the handler can fill them. It can also call
  // SkipForm, which is why FSkip is tested again before the loop starts.
  RaiseAction(nvaFormShow, nullptr);
  if (FSkip) {
    DestroyWindow();
    if (disableParent) Parent->SetEnabled(true);
    return nvmSkip;
  }
  StartTimer();
  try {
    FWindow->ShowModal();
  } catch (...) {
    // The loop failed (a back end without a user, say): the page and the parent are left as before.
    DestroyWindow();
    if (disableParent) Parent->SetEnabled(true);
    throw;
  }
  DestroyWindow();
  if (disableParent) Parent->SetEnabled(true);
  // A loop that ended without a recorded result counts as cancelled.
  if (FModalResult == nvmInvalid) FModalResult = nvmCancel;
  return FModalResult;
}

// Arms one tick; the callback arms the next after its handler has run, so ticks do not pile up
// behind a slow handler. FTimer is in milliseconds and the back end takes seconds: 250 becomes
// 0.25.
void TNVForm::StartTimer() {
  if (FTimer == 0 || !FWindow) return;
  std::weak_ptr<bool> alive = FAlive;
  // Captured by value: ending the page or destroying its window raises the member, and the tick
  // then sees that it belongs to an earlier showing.
  const uint32_t generation = FTimerGeneration;
  FWindow->GetApplication().GetBackend().AddTimeout(FTimer / 1000.0, [this, alive, generation] {
    const auto still = alive.lock();
    // A tick of an earlier showing, of a page that has gone or whose window is closing does nothing.
    if (!still || !*still || generation != FTimerGeneration || FTimer == 0 || !FWindow ||
        FWindow->GetModalResult() != pf::mrNone)
      return;
    // A null item is how handlers tell a timer tick from an event of a control.
    RaiseAction(nvaItemEvent, nullptr);
    // The handler may have ended the page, which raises the generation; then no further tick is
    // armed.
    if (generation == FTimerGeneration) StartTimer();
  });
}

// Does nothing without a window, so it can be called again. The controls release their windows
// before the page's window goes, and the focus pointer is cleared because it refers to a control
// that was shown.
void TNVForm::DestroyWindow() {
  if (!FWindow) return;
  ++FTimerGeneration;
  for (auto& item : FItems) item->ReleaseWindow();
  FWindow.reset();
  FFocused = nullptr;
  FCap = nullptr;
}

// The common end for buttons, Escape and the close box. The result is stored before nvaFormClose,
// so handlers can read it through Outcome.
void TNVForm::EndWith(TNVModalResult Result) {
  ++FTimerGeneration;  // a navigation button stops the timer
  FModalResult = Result;
  // Only an accepted page keeps its texts. They are copied before nvaFormClose, so handlers and
  // later the report read what the user typed last.
  if (Result == nvmOk)
    for (auto& item : FItems)
      if (item->Kind() == TNVItem::TKind::Edit) static_cast<TNVEdit*>(item.get())->KeepTextAndDropWindow();
  RaiseAction(nvaFormClose, nullptr);
  // This ends the modal loop. The window knows just OK and cancel; the difference between skip and
  // cancel is kept in FModalResult.
  if (FWindow) FWindow->SetModalResult(Result == nvmOk ? pf::mrOk : pf::mrCancel);
}

void TNVForm::Close() { EndWith(nvmCancel); }

// A page that is already ending ignores the close box, so nvaFormClose is not raised a second
// time. Unlike Escape, the close box does not ask whether the cancel button is enabled.
void TNVForm::CloseBox() {
  if (FWindow && FWindow->GetModalResult() == pf::mrNone) Close();
}

void TNVForm::ItemClicked(TNVItem* Item) {
  if (Item == nullptr || !FWindow || FWindow->GetModalResult() != pf::mrNone) return;
  Item->TakeFocus();
  if (Item->Kind() == TNVItem::TKind::CheckBox) {
    auto* box = static_cast<TNVCheckBox*>(Item);
    // The box changes before the event is raised, so handlers see the new state.
    box->ChangeChecked(!box->Checked());
  }
  if (Item->Kind() == TNVItem::TKind::Image) {
    // A click on an image reaches the handlers only when it is clickable.
    if (static_cast<TNVImage*>(Item)->Clickable()) RaiseAction(nvaItemEvent, Item);
    return;
  }
  RaiseAction(nvaItemEvent, Item);
  // The handler may have closed the page itself; going on would end it twice and overwrite its
  // result.
  if (!FWindow || FWindow->GetModalResult() != pf::mrNone) return;
  // Controls from entry 3 on have no effect of their own here; their clicks matter through the
  // handlers.
  switch (Item->Index()) {
    case kContinue: EndWith(nvmOk); break;
    case kSkip: EndWith(nvmSkip); break;
    case kCancel: EndWith(nvmCancel); break;
    default: break;
  }
}

// Ignored when the page is not shown or is already ending, like clicks.
void TNVForm::KeyPress(TNVKey Key) {
  if (!FWindow || FWindow->GetModalResult() != pf::mrNone) return;
  switch (Key) {
    case TNVKey::Escape:
      if (CancelNavButton()->WindowEnabled()) Close();
      break;
    case TNVKey::Tab:
    case TNVKey::ShiftTab:
      // With nothing focused the walk starts at cancel, so Tab goes to the first control of the
      // resource and Shift+Tab to the skip button, if they can take the focus.
      FocusNeighbour(FFocused != nullptr ? FFocused : CancelNavButton(), Key == TNVKey::Tab);
      break;
    case TNVKey::Enter:
      // Enter depends on the focused control. A navigation button is clicked, a single-line edit
      // passes the focus on, and a multi-line edit or a check box does nothing here. Buttons from
      // the resource are not pressed by Enter.
      if (FFocused == nullptr) break;
      if (FFocused->Kind() == TNVItem::TKind::Button) {
        // The dialog manager presses the focused navigation button.
        if (FFocused->Index() <= kCancel && FFocused->WindowEnabled()) ItemClicked(FFocused);
      } else if (FFocused->Kind() == TNVItem::TKind::Edit && static_cast<TNVEdit*>(FFocused)->MultiLine()) {
        // A line break in the memo: the window takes the key.
      } else if (FFocused->Kind() != TNVItem::TKind::CheckBox) {
        FocusNeighbour(FFocused, true);
      }
      break;
  }
}

// ---- TNVAssistant ----

TNVAssistant::TNVAssistant(const WStr& Title, const std::vector<std::string>& Pages, TIQESettings* Exception,
                           std::shared_ptr<INVFontMetrics> Metrics)
    : FTitle(Title), FException(Exception) {
  const int32_t count = static_cast<int32_t>(Pages.size());
  // Pages count their steps from 1, so the first of three is step 1 of 3. They share one metrics
  // object; with none given, each page takes the default.
  for (int32_t i = 0; i < count; ++i)
    FForms.push_back(std::make_unique<TNVForm>(this, count, i + 1, Exception, Pages[static_cast<size_t>(i)],
                                               Title, Metrics));
}

TNVAssistant::~TNVAssistant() = default;

void TNVAssistant::ChangeTitle(const WStr& Value) {
  FTitle = Value;
  for (auto& form : FForms) form->ChangeTitle(Value);
}

TNVForm* TNVAssistant::Forms(int32_t Index) const {
  return Index >= 0 && Index < static_cast<int32_t>(FForms.size()) ? FForms[static_cast<size_t>(Index)].get()
                                                                   : nullptr;
}

// The loop runs to the end on purpose of its rule: a later page of the same name replaces an
// earlier match.
TNVForm* TNVAssistant::FormNamed(const WStr& Name) const {
  TNVForm* found = nullptr;
  for (const auto& form : FForms)
    if (TextEqualsW(form->FormName(), Name)) found = form.get();
  return found;
}

void TNVAssistant::ChangeException(TIQESettings* Value) {
  FException = Value;
  for (auto& form : FForms) form->ChangeException(Value);
}

TNVModalResult TNVAssistant::RunModal(pf::TForm* Parent) {
  // Held disabled for the whole sequence. Each page then finds the parent disabled and leaves it
  // so, and the user cannot reach it between two pages.
  const bool disableParent = Parent != nullptr && Parent->GetEnabled();
  if (disableParent) Parent->SetEnabled(false);
  TNVModalResult result = nvmOk;
  // Only cancel stops the sequence. A skipped page counts as passed, so the result can be nvmOk
  // even when every page was skipped.
  for (auto& form : FForms)
    if (form->RunModal(Parent) == nvmCancel) {
      result = nvmCancel;
      break;
    }
  if (disableParent) Parent->SetEnabled(true);
  FModalResult = result;
  return result;
}

// Takes values only from pages that ended with OK and controls that have an output name. An empty
// edit leaves no entry, while a check box is written either way, as yes or no.
void TNVAssistant::WriteToReport(TIQEException& Exc) {
  std::shared_ptr<TIQEFields> header = Exc.GetBugReportHeader();
  std::shared_ptr<TIQEFields> sections = Exc.GetBugReportSections();
  for (auto& form : FForms) {
    if (form->Outcome() != nvmOk) continue;
    for (int32_t i = TNVForm::kCancel + 1; i < form->ItemCount(); ++i) {
      TNVItem* item = form->Items(i);
      if (item->OutputName().empty()) continue;
      if (item->Kind() == TNVItem::TKind::Edit) {
        auto* edit = static_cast<TNVEdit*>(item);
        const WStr text = edit->Text();
        if (text.empty()) continue;
        // A section of its own needs both the output type and a multi-line edit. A single-line
        // edit goes to the header even when its type asks for a section.
        if (edit->OutputType() == otOwnSection && edit->MultiLine()) {
          if (sections) sections->SetContent(edit->OutputName(), text);
        } else if (header) {
          header->SetContent(edit->OutputName(), text);
        }
      } else if (item->Kind() == TNVItem::TKind::CheckBox && header) {
        header->SetContent(item->OutputName(), static_cast<TNVCheckBox*>(item)->Checked() ? u"yes" : u"no");
      }
    }
  }
}

// Checks both indexes, so the accessors below answer a wrong page or control number with false, 0,
// an empty text or no action.
TNVItem* TNVAssistant::ItemAt(int32_t Form, int32_t Item) const {
  TNVForm* form = Forms(Form);
  return form != nullptr ? form->Items(Item) : nullptr;
}

bool TNVAssistant::FormAccepted(int32_t Form) {
  TNVForm* form = Forms(Form);
  return form != nullptr && form->Outcome() == nvmOk;
}

int32_t TNVAssistant::FormItemCount(int32_t Form) {
  TNVForm* form = Forms(Form);
  return form != nullptr ? form->ItemCount() : 0;
}

TFormItemKind TNVAssistant::FormItemKind(int32_t Form, int32_t Item) {
  TNVItem* item = ItemAt(Form, Item);
  if (item == nullptr) return TFormItemKind::Other;
  if (item->Kind() == TNVItem::TKind::Edit) return TFormItemKind::Edit;
  if (item->Kind() == TNVItem::TKind::CheckBox) return TFormItemKind::CheckBox;
  return TFormItemKind::Other;
}

WStr TNVAssistant::FormItemName(int32_t Form, int32_t Item) {
  TNVItem* item = ItemAt(Form, Item);
  return item != nullptr ? item->ItemName() : WStr();
}

WStr TNVAssistant::EditText(int32_t Form, int32_t Item) {
  TNVItem* item = ItemAt(Form, Item);
  return item != nullptr && item->Kind() == TNVItem::TKind::Edit ? static_cast<TNVEdit*>(item)->Text() : WStr();
}

void TNVAssistant::SetEditText(int32_t Form, int32_t Item, const WStr& Text) {
  TNVItem* item = ItemAt(Form, Item);
  if (item != nullptr && item->Kind() == TNVItem::TKind::Edit) static_cast<TNVEdit*>(item)->ChangeText(Text);
}

bool TNVAssistant::Checked(int32_t Form, int32_t Item) {
  TNVItem* item = ItemAt(Form, Item);
  return item != nullptr && item->Kind() == TNVItem::TKind::CheckBox && static_cast<TNVCheckBox*>(item)->Checked();
}

void TNVAssistant::SetChecked(int32_t Form, int32_t Item, bool Value) {
  TNVItem* item = ItemAt(Form, Item);
  if (item != nullptr && item->Kind() == TNVItem::TKind::CheckBox) static_cast<TNVCheckBox*>(item)->ChangeChecked(Value);
}

// Recomputed on each call, because values set through SetEditText or SetChecked may have changed
// what the controls allow.
bool TNVAssistant::ContinueEnabled(int32_t Form) {
  TNVForm* form = Forms(Form);
  if (form == nullptr) return false;
  form->UpdateContinueButton();
  return form->ContinueNavButton()->WindowEnabled();
}

// Stores the name only. The focus is given when the page is next shown, since RunModal reads it
// then.
void TNVAssistant::FocusContinue(int32_t Form) {
  if (TNVForm* form = Forms(Form)) form->ChangeActiveControl(form->ContinueNavButton()->ItemName());
}

std::unique_ptr<TNVAssistant> NewAssistant(const WStr& Title, const std::vector<std::string>& Pages,
                                           TIQESettings* Exception) {
  return std::make_unique<TNVAssistant>(Title, Pages, Exception);
}

// ---- resources ----

WStr FormResourceName(const WStr& PageName) {
  WStr name = u"TQE";
  for (char16_t c : PageName) {
    // Lower and upper case lie 32 apart for these letters: ä is 0xE4 and Ä is 0xC4. Other
    // characters stay as they are, so "ContactForm" becomes "TQECONTACTFORM".
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    else if (c == u'\u00E4' || c == u'\u00F6' || c == u'\u00FC') c = static_cast<char16_t>(c - 32);
    name.push_back(c);
  }
  return name;
}

// The same module and name, ignoring case, replaces the earlier bytes. Existing pages are not
// affected, because they were built from a copy.
void RegisterFormResource(TModule Module, const WStr& Name, std::string Bytes) {
  std::lock_guard<std::mutex> guard(gLock);
  gResources[{Module, LowerStrW(Name)}] = std::move(Bytes);
}

void UnregisterFormResource(TModule Module, const WStr& Name) {
  std::lock_guard<std::mutex> guard(gLock);
  gResources.erase({Module, LowerStrW(Name)});
}

// A registered resource hides the built-in one of the same name, even if its bytes are empty. The
// bytes are returned as a copy, so they stay valid when the resource is unregistered.
std::string FindFormResource(TModule Module, const WStr& Name) {
  {
    std::lock_guard<std::mutex> guard(gLock);
    const auto it = gResources.find({Module, LowerStrW(Name)});
    if (it != gResources.end()) return it->second;
  }
  return BuiltInFormResource(Name);
}

namespace {

// The names equal those the page's constructor gives its navigation buttons. Enabled is written
// only to switch the skip button off.
void NavButtons(TFormStreamWriter& W, bool SkipEnabled) {
  W.Object("INVButton", "ContinueBtn").Str("Caption", u"Continue").EndProperties().EndObject();
  W.Object("INVButton", "SkipBtn").Str("Caption", u"Skip");
  if (!SkipEnabled) W.Bool("Enabled", false);
  W.EndProperties().EndObject();
  W.Object("INVButton", "CancelBtn").Str("Caption", u"Cancel").EndProperties().EndObject();
}

}  // namespace

// The case of the name does not matter. Each branch opens the form object, ends its properties and
// then writes the controls, whose order is their order on the page. The form object stays open
// until the shared EndObject at the end.
std::string BuiltInFormResource(const WStr& ResourceName) {
  const WStr name = UpperStrW(ResourceName);
  TFormStreamWriter w;
  if (name == u"TQECONTACTFORM") {
    w.Object("TNVForm", "ContactForm").Str("Message", u"Contact Information");
    w.Str("OnAction", u"qelExcept.HandleContactForm").EndProperties();
    NavButtons(w, false);
    w.Object("INVLabel", "NameLabel").Str("Caption", u"your name:").EndProperties().EndObject();
    w.Object("INVEdit", "NameEdit").Bool("Optional", true).Str("OutputName", u"contact name");
    w.Ident("OutputType", "nvoHeader").EndProperties().EndObject();
    w.Object("INVLabel", "EmailLabel").Str("Caption", u"your email:").EndProperties().EndObject();
    w.Object("INVEdit", "EmailEdit").Bool("Optional", false).Bool("Colored", true).Bool("Valid", false);
    w.Str("OutputName", u"contact email").Ident("OutputType", "nvoHeader").EndProperties().EndObject();
    w.Object("INVCheckBox", "MemCheck").Str("Caption", u"remember me").EndProperties().EndObject();
  } else if (name == u"TQEDETAILSFORM") {
    w.Object("TNVForm", "DetailsForm").Str("Message", u"Error Details").EndProperties();
    NavButtons(w, true);
    w.Object("INVLabel", "DetailsLabel").Str("Caption", u"what were you doing when the error occurred?");
    w.EndProperties().EndObject();
    w.Object("INVEdit", "DetailsMemo").Int("Lines", 9).Bool("Optional", false).Str("OutputName", u"error details");
    w.Ident("OutputType", "nvoOwnSection").EndProperties().EndObject();
  } else if (name == u"TQESCRSHOTFORM") {
    w.Object("TNVForm", "ScrShotForm").Str("Message", u"Screenshot Configuration");
    // Continue gets the focus at once, and the handler is called about four times a second through
    // the timer.
    w.Str("ActiveControl", u"ContinueBtn").Int("Timer", 250);
    w.Str("OnAction", u"qelExcept.HandleScreenshotForm").EndProperties();
    NavButtons(w, false);
    w.Object("INVCheckBox", "AttachCheck").Str("Caption", u"attach a screenshot to the bug report");
    w.Bool("Checked", true).EndProperties().EndObject();
    w.Object("INVImage", "ScrShotImg").Bool("Border", true).Bool("Clickable", true).EndProperties().EndObject();
    w.Object("INVLabel", "ScrShotLabel").Str("Caption", u"(click to edit image)").EndProperties().EndObject();
  } else {
    return std::string();
  }
  w.EndObject();
  return w.Bytes();
}

std::unique_ptr<TNVAssistant> BuildAssistant(TModule Module, const WStr& Title, const std::vector<WStr>& Pages,
                                             TIQESettings* Exception) {
  std::vector<std::string> data;
  data.reserve(Pages.size());
  // A page that is found nowhere adds an empty string, not a gap: it still becomes a page, with
  // just the navigation buttons, and the step numbers keep matching Pages.
  for (const WStr& page : Pages) data.push_back(FindFormResource(Module, FormResourceName(page)));
  return NewAssistant(Title, data, Exception);
}

// ---- handler exceptions ----

namespace {
std::function<void(std::exception_ptr)> gReporter;  // guarded by gLock
}  // namespace

void SetNVExceptionReporter(std::function<void(std::exception_ptr)> Reporter) {
  std::lock_guard<std::mutex> guard(gLock);
  gReporter = std::move(Reporter);
}

// The reporter is called without the lock, so it may show an assistant of its own or use the
// registries.
void ReportNVHandlerException(std::exception_ptr Exception) {
  std::function<void(std::exception_ptr)> reporter;
  {
    std::lock_guard<std::mutex> guard(gLock);
    reporter = gReporter;
  }
  if (reporter) reporter(Exception);
}

namespace {

using TNVHandlerProc = void (*)(TNVForm&, TNVAction, TNVItem*, TIQESettings*);

// "unit.routine" or "routine": a code symbol of the module the library is linked into, named with
// the exact case. Only the program's own resources name routines, so the address is the handler.
TNVActionHandler ResolveHandlerSymbol(const WStr& Name) {
  // The address of a function in this library picks the module whose symbols are searched.
  const auto map = GetModuleMapFile(reinterpret_cast<uintptr_t>(&InstallAssistant));
  if (!map || !map->IsValid() || Name.empty()) return nullptr;
  uintptr_t address = 0;
  const size_t dot = Name.find(u'.');
  // A dotted name is first looked up as unit and routine, split at the first dot: "main.OnPage"
  // gives "main" and "OnPage". If that finds nothing, the loop below compares the whole name with
  // each public code symbol.
  if (dot != WStr::npos) address = map->FindPublic(true, Name.substr(0, dot), Name.substr(dot + 1), true);
  for (int32_t i = 0; address == 0 && i < map->PublicCount(); ++i) {
    const TMfPublic p = map->FindPublic(i);
    if (p.IsValid && p.Code && p.Name == Name) address = p.Address;
  }
  if (address == 0) return nullptr;
  // The map gives an address and no type, so the named routine must have exactly the signature of
  // TNVHandlerProc.
  return reinterpret_cast<TNVHandlerProc>(address);
}

}  // namespace

// Connects this code to the settings and the exception handlers. The two page handlers are
// registered under the names that the built-in contact and screenshot resources carry in OnAction.
void InstallAssistant() {
  SetNVSymbolResolver(ResolveHandlerSymbol);
  RegisterNVActionHandler(u"qelExcept.HandleContactForm", HandleContactForm);
  RegisterNVActionHandler(u"qelExcept.HandleScreenshotForm", HandleScreenshotForm);
  SetAssistantBuilder([](TModule Module, const WStr& Title, const std::vector<WStr>& Forms,
                         TIQESettings* Exception) -> std::shared_ptr<INVAssistant> {
    return BuildAssistant(Module, Title, Forms, Exception);
  });
  SetAssistantHook([](TIQEException& Exc, INVAssistant& Assistant, pf::TForm* Parent) {
    // An assistant of another class cannot be shown here, and the hook answers false as it does
    // for a cancelled one.
    auto* assistant = dynamic_cast<TNVAssistant*>(&Assistant);
    if (assistant == nullptr) return false;
    // Set before the pages run, so their handlers work on the exception being reported and not on
    // the settings the assistant was built with.
    assistant->ChangeException(&Exc);
    const bool ok = assistant->RunModal(Parent) == nvmOk;
    // Nothing is written after a cancel, not even from pages that were accepted before it.
    if (ok) assistant->WriteToReport(Exc);
    return ok;
  });
}

}  // namespace qel
