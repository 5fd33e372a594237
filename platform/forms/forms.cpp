/*
 * Implements the form and control model, which holds the properties and tells the back end about
 * changes. A setter stores its value and usually calls Changed, which reaches the form's peer and
 * does nothing while there is none. User input comes the other way through the User... methods,
 * Click and PressKey, which update the model and run the handlers. Each control is linked to its
 * parent by raw pointers both ways, so the destructors undo those links. The application keeps
 * similar lists of its forms, and FindForm relies on the order in which they were last shown.
 */
#include "platform/forms/forms.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "platform/forms/formsbackend.h"

namespace platform::forms {

// ---------------------------------------------------------------------------------------------
// TControl

TControl::TControl(TWinControl* Parent, std::string Name)
    : FName(std::move(Name)), FParent(Parent), FForm(Parent ? Parent->FForm : nullptr) {
  // The parent's list keeps construction order, which later decides the stacking of aligned
  // children and which match a search finds first.
  if (FParent) FParent->FControls.push_back(this);
}

TControl::~TControl() {
  // FParent is null here when the parent was destroyed first, since ~TWinControl clears it; there
  // is then no list to leave.
  if (FParent) {
    auto& siblings = FParent->FControls;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  // For a form itself this runs after its TForm part, peer pointer included, has been destroyed,
  // hence the test against this.
  if (FForm && FForm != this && FForm->GetPeer()) FForm->GetPeer()->ControlDestroyed(*this);
}

void TControl::Changed() {
  if (FForm && FForm->GetPeer()) FForm->GetPeer()->ControlChanged(*this);
}

void TControl::SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  // Unchanged bounds end here, so repeated layout passes do not notify the peer again.
  if (Left == FLeft && Top == FTop && Width == FWidth && Height == FHeight) return;
  FLeft = Left;
  FTop = Top;
  FWidth = std::max(Width, 0);
  FHeight = std::max(Height, 0);
  Changed();
}

// Sends no notification of its own: if the new alignment moves the control, the parent's Realign
// does so through SetBounds, which notifies. With alNone the control stays where it was last
// placed.
void TControl::SetAlign(TAlign Value) {
  FAlign = Value;
  if (FParent) FParent->Realign();
}

void TControl::SetAlignMargin(int32_t Value) {
  FAlignMargin = Value;
  if (FParent) FParent->Realign();
}

void TControl::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  Changed();
  // Realign skips hidden children, so the siblings take over the space of an aligned control that
  // hides and give it back when it shows.
  if (FParent && FAlign != alNone) FParent->Realign();
}

void TControl::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  Changed();
}

// Walks up the parents to the nearest font that was set. When none is set up to the form, the
// result is the default TFont, Tahoma 8.
TFont TControl::GetFont() const {
  if (FFont) return *FFont;
  if (FParent) return FParent->GetFont();
  return TFont{};
}

void TControl::SetFont(const TFont& Value) {
  FFont = Value;
  Changed();
}

void TControl::SetColor(TColor Value) {
  FColor = Value;
  Changed();
}

// ---------------------------------------------------------------------------------------------
// TWinControl

TWinControl::~TWinControl() {
  // Children that outlive this control must not reach into its list from their own destructors.
  for (TControl* child : FControls) child->FParent = nullptr;
}

// Tests a child before descending into it and returns the first match, so with duplicate names the
// earlier branch wins. The control's own name is not tested.
TControl* TWinControl::FindControl(const std::string& Name) const {
  for (TControl* child : FControls) {
    if (child->GetName() == Name) return child;
    if (auto* win = dynamic_cast<TWinControl*>(child))
      if (TControl* found = win->FindControl(Name)) return found;
  }
  return nullptr;
}

void TWinControl::SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  // Taken before the base call, which overwrites FWidth and FHeight. Growing from 200 to 260 wide
  // gives dw = 60: a child at left 10, width 50 becomes 110 wide when anchored left and right, or
  // moves to left 70 when anchored right only.
  const int32_t dw = Width - FWidth, dh = Height - FHeight;
  TControl::SetBounds(Left, Top, Width, Height);
  // A pure move needs no layout, because children are placed relative to this control.
  if (dw == 0 && dh == 0) return;
  // Anchored children keep their distance to the anchored edges.
  for (TControl* child : FControls) {
    // Aligned children get their place from Realign below, which ignores anchors.
    if (child->GetAlign() != alNone) continue;
    int32_t l = child->GetLeft(), t = child->GetTop(), w = child->GetWidth(), h = child->GetHeight();
    const TAnchors a = child->GetAnchors();
    if (a & akRight) {
      if (a & akLeft) w += dw;
      else l += dw;
    }
    if (a & akBottom) {
      if (a & akTop) h += dh;
      else t += dh;
    }
    child->SetBounds(l, t, w, h);
  }
  Realign();
}

// Shrinks a free rectangle as it goes: all top children first, then bottom, then client, in
// construction order within a pass. In an area 300 wide, a top child 30 high with margin 5 goes to
// (5, 5) with width 290, and the free area then starts at 40.
void TWinControl::Realign() {
  int32_t left = 0, top = 0, right = FWidth, bottom = FHeight;
  for (TAlign pass : {alTop, alBottom, alClient}) {
    for (TControl* child : FControls) {
      if (child->GetAlign() != pass || !child->GetVisible()) continue;
      const int32_t m = child->GetAlignMargin();
      const int32_t w = std::max(right - left - 2 * m, 0);
      if (pass == alTop) {
        child->SetBounds(left + m, top + m, w, child->GetHeight());
        // The height is read after SetBounds, so the space taken is what the child really has.
        top += child->GetHeight() + 2 * m;
      } else if (pass == alBottom) {
        child->SetBounds(left + m, bottom - m - child->GetHeight(), w, child->GetHeight());
        bottom -= child->GetHeight() + 2 * m;
      } else {
        // The free rectangle is not reduced here, so several visible client children with equal
        // margins get the same bounds.
        child->SetBounds(left + m, top + m, w, std::max(bottom - top - 2 * m, 0));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Simple controls

void TLabel::SetCaption(std::string Value) {
  FCaption = std::move(Value);
  Changed();
}

void TLabel::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  Changed();
}

TEdit::TEdit(TWinControl* Parent, std::string Name) : TWinControl(Parent, std::move(Name)) { FColor = clWindow; }

// Does not call Changed, because the text came from the peer. OnChange runs on every call, even
// for equal text, whereas SetText never runs it.
void TEdit::UserChangedText(std::string Value) {
  FText = std::move(Value);
  if (OnChange) OnChange();
}

void TEdit::SetText(std::string Value) {
  FText = std::move(Value);
  Changed();
}

TMemo::TMemo(TWinControl* Parent, std::string Name) : TWinControl(Parent, std::move(Name)) { FColor = clWindow; }

// Scans once and closes a line at each break: "a\r\n\nb" gives "a", "" and "b"; "a\n" gives just
// "a"; an empty text gives no lines.
std::vector<std::string> TMemo::SplitLines(const std::string& Text) {
  std::vector<std::string> lines;
  std::string current;
  bool pending = false;  // a line has started (text or a break before it)
  for (size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      pending = false;
      // Skips the LF of a CR LF pair, which would otherwise count as a second break and add an
      // empty line.
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    } else {
      current += c;
      pending = true;
    }
  }
  if (pending) lines.push_back(current);
  return lines;
}

void TMemo::SetLines(std::vector<std::string> Value) {
  FLines = std::move(Value);
  Changed();
}

void TMemo::AddLine(const std::string& Text) {
  std::vector<std::string> parts = SplitLines(Text);
  // Splitting an empty text yields nothing, yet adding one must still append a blank line.
  if (parts.empty()) parts.emplace_back();
  FLines.insert(FLines.end(), parts.begin(), parts.end());
  Changed();
}

void TMemo::Clear() { SetLines({}); }

// The lines "a" and "b" give "a\nb\n", and no lines give an empty text. SplitLines drops no line
// on the way back, as each one ends in a break.
std::string TMemo::GetText(const std::string& LineBreak) const {
  std::string text;
  for (const std::string& line : FLines) text += line + LineBreak;
  return text;
}

void TMemo::SetScrollBars(TScrollStyle Value) {
  FScrollBars = Value;
  Changed();
}

void TMemo::SetReadOnly(bool Value) {
  FReadOnly = Value;
  Changed();
}

void TMemo::UserChangedText(const std::string& Text) {
  std::vector<std::string> lines = SplitLines(Text);
  // Compares lines, not raw text, so an edit that only adds or removes the final break after a
  // non-empty line does not count as a change.
  if (lines == FLines) return;
  FLines = std::move(lines);
  if (OnChange) OnChange();
}

TButton::TButton(TWinControl* Parent, std::string Name) : TWinControl(Parent, std::move(Name)) {}

void TButton::SetCaption(std::string Value) {
  FCaption = std::move(Value);
  Changed();
}

void TButton::SetDefault(bool Value) {
  FDefault = Value;
  Changed();
}

void TButton::Click() {
  // Set before OnClick runs, so the handler can still replace the result, for example with mrNone
  // to keep a modal form open.
  if (FModalResult != mrNone && FForm) FForm->SetModalResult(FModalResult);
  if (OnClick) OnClick();
}

void TButton::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter();
}

void TButton::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave();
}

// Overwrites the caption and modal result for the two standard kinds; bkCustom only records the
// kind and leaves the rest as it was.
void TBitBtn::SetKind(TBitBtnKind Value) {
  FBitKind = Value;
  if (Value == bkCancel) {
    SetCaption("Cancel");
    SetCancel(true);
    SetModalResult(mrCancel);
  } else if (Value == bkOK) {
    SetCaption("OK");
    SetDefault(true);
    SetModalResult(mrOk);
  }
}

void TProgressBar::SetRange(int32_t Min, int32_t Max) {
  FMin = Min;
  // Keeps FMin <= FMax, which std::clamp requires here and in SetPosition. SetRange(10, 5) becomes
  // 10..10 and moves the position to 10.
  FMax = std::max(Min, Max);
  FPosition = std::clamp(FPosition, FMin, FMax);
  Changed();
}

void TProgressBar::SetPosition(int32_t Value) {
  // Clamped before the comparison, so pushing past the end of the range while already there sends
  // no notification.
  Value = std::clamp(Value, FMin, FMax);
  if (Value == FPosition) return;
  FPosition = Value;
  Changed();
}

// ---------------------------------------------------------------------------------------------
// TTabControl

void TTabControl::InsertTab(int32_t Index, std::string Caption) {
  Index = std::clamp<int32_t>(Index, 0, static_cast<int32_t>(FTabs.size()));
  FTabs.insert(FTabs.begin() + Index, std::move(Caption));
  // With tab 1 selected, inserting at 1 moves the selection to 2, the same tab as before. With no
  // selection, -1 is below every clamped index and stays.
  if (FTabIndex >= Index) ++FTabIndex;
  Changed();
}

void TTabControl::DeleteTab(int32_t Index) {
  if (Index < 0 || Index >= static_cast<int32_t>(FTabs.size())) return;
  FTabs.erase(FTabs.begin() + Index);
  // With tab 2 selected, deleting tab 0 makes the selection 1. OnChange does not run, even when
  // the selected tab itself goes.
  if (FTabIndex == Index) FTabIndex = -1;
  else if (FTabIndex > Index) --FTabIndex;
  Changed();
}

void TTabControl::SetTabIndex(int32_t Value) {
  if (Value < 0 || Value >= static_cast<int32_t>(FTabs.size())) Value = -1;
  if (Value == FTabIndex) return;
  FTabIndex = Value;
  Changed();
}

void TTabControl::UserSelect(int32_t Index) {
  const int32_t before = FTabIndex;
  SetTabIndex(Index);
  // Compares the stored index rather than the argument, because SetTabIndex turns an index outside
  // the tabs into -1.
  if (FTabIndex != before && OnChange) OnChange();
}

void TTabControl::GetTabClientRect(int32_t& Left, int32_t& Top, int32_t& Width, int32_t& Height) const {
  Left = 0;
  Top = kTabHeight;
  Width = FWidth;
  // A control 100 high leaves 78 for the content; one lower than the strip leaves 0, never a
  // negative height.
  Height = std::max(FHeight - kTabHeight, 0);
}

// ---------------------------------------------------------------------------------------------
// TListView

void TListView::SetContents(std::vector<TListColumn> Columns, std::vector<TListItem> Items) {
  FColumns = std::move(Columns);
  FItems = std::move(Items);
  // The selection is kept by row number, not by content, and is dropped only when the new list is
  // too short for it.
  if (FSelected >= static_cast<int32_t>(FItems.size())) FSelected = -1;
  Changed();
}

void TListView::SetShowColumnHeaders(bool Value) {
  FShowColumnHeaders = Value;
  Changed();
}

void TListView::SetSelected(int32_t Value) {
  if (Value < 0 || Value >= static_cast<int32_t>(FItems.size())) Value = -1;
  FSelected = Value;
  Changed();
}

void TListView::UserDoubleClick(int32_t Row) {
  // Selects first, so the handler already finds the row through GetSelected.
  SetSelected(Row);
  if (OnDoubleClick) OnDoubleClick(Row);
}

// ---------------------------------------------------------------------------------------------
// TForm

TForm::TForm(TApplication& Application, std::string Name)
    : TWinControl(nullptr, std::move(Name)), FApplication(Application) {
  // Must be set before any child is constructed, since children copy FForm from their parent. The
  // base constructor left it null because a form has no parent.
  FForm = this;
  // Controls start visible, but a form stays hidden until Show.
  FVisible = false;
  FApplication.FForms.push_back(this);
}

TForm::~TForm() {
  // The application holds raw pointers to every form, owned or not, so each form removes itself
  // from both lists.
  auto drop = [this](std::vector<TForm*>& list) { list.erase(std::remove(list.begin(), list.end(), this), list.end()); };
  drop(FApplication.FForms);
  drop(FApplication.FShowOrder);
  if (FApplication.FMainForm == this) FApplication.FMainForm = nullptr;
  // Destroys the peer while the form's own members still exist. Controls held by a subclass are
  // already gone and have reported themselves to the peer through ~TControl.
  FPeer.reset();
}

void TForm::SetCaption(std::string Value) {
  FCaption = std::move(Value);
  Changed();
}

void TForm::SetMinClientSize(int32_t Width, int32_t Height) {
  FMinClientWidth = std::max(Width, 0);
  FMinClientHeight = std::max(Height, 0);
  SetBounds(FLeft, FTop, FWidth, FHeight);  // raises a smaller current size
  Changed();
}

void TForm::SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  // Raises the size before the base call, so anchored children are moved by the real change: with
  // a minimum of 400, asking for 300 gives 400.
  TWinControl::SetBounds(Left, Top, std::max(Width, FMinClientWidth), std::max(Height, FMinClientHeight));
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
  FBorderStyle = Value;
  Changed();
}

// Replaces the base version entirely: the peer is created on first showing and then shown or
// hidden directly, without Changed.
void TForm::SetVisible(bool Value) {
  if (Value) {
    if (!FPeer) FPeer = FApplication.GetBackend().CreatePeer(*this);
    FVisible = true;
    auto& order = FApplication.FShowOrder;
    // Showing again moves the form to the end of the order, which FindForm searches from the back.
    // Hiding leaves the entry in place; FindForm checks visibility itself.
    order.erase(std::remove(order.begin(), order.end(), this), order.end());
    order.push_back(this);
    FPeer->Show(FModal);
  } else {
    FVisible = false;
    if (FPeer) FPeer->Hide();
  }
}

bool TForm::IsShowing() const { return FVisible && FPeer && FPeer->IsShowing(); }

TModalResult TForm::ShowModal() {
  // Clears the result of an earlier run, which would otherwise count as the answer to this one.
  FModalResult = mrNone;
  // Set before Show, which passes the flag to the peer.
  FModal = true;
  try {
    Show();
    FApplication.GetBackend().RunModal(*this);
  } catch (...) {
    // An exception leaving the message loop must not leave the form on screen or marked as modal.
    FModal = false;
    Hide();
    throw;
  }
  // The loop may end because the application terminated rather than through a choice; callers then
  // get Cancel.
  if (FModalResult == mrNone && FApplication.GetTerminated()) FModalResult = mrCancel;
  FModal = false;
  Hide();
  return FModalResult;
}

// A modal form is not hidden here: setting the result lets the loop end, and ShowModal does the
// hiding. A result that is already set is kept.
void TForm::Close() {
  if (OnCloseQuery && !OnCloseQuery()) return;
  if (FModal) {
    if (FModalResult == mrNone) FModalResult = mrCancel;
    return;
  }
  Hide();
  if (FApplication.GetMainForm() == this) FApplication.Terminate();
}

namespace {

TButton* FindButton(const TWinControl& parent, bool wantDefault) {
  for (TControl* child : parent.GetControls()) {
    // Skipping a hidden or disabled container also skips every button inside it.
    if (!child->GetVisible() || !child->GetEnabled()) continue;
    if (auto* button = dynamic_cast<TButton*>(child))
      if (wantDefault ? button->GetDefault() : button->GetCancel()) return button;
    if (auto* win = dynamic_cast<TWinControl*>(child))
      if (TButton* found = FindButton(*win, wantDefault)) return found;
  }
  return nullptr;
}

}  // namespace

void TForm::PressKey(TKey Key) {
  if (OnKey && OnKey(Key)) return;
  if (Key == TKey::F1) return;
  // Return looks for the default button. Escape, the only other key left at this point, looks for
  // the cancel button.
  if (TButton* button = FindButton(*this, Key == TKey::Return)) button->Click();
}

void TForm::Destroy() {
  if (FDestroyed) return;
  // Set before the handler runs, so neither a nested call nor a call after an exception runs
  // OnDestroy twice.
  FDestroyed = true;
  if (OnDestroy) OnDestroy();
}

// ---------------------------------------------------------------------------------------------
// TMessageForm

namespace {

const char* DialogCaption(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirm";
  }
  return "";
}

}  // namespace

// Sizes the dialog from the text alone, counting 6 pixels per byte of the longest line and 15 per
// line, without measuring the font.
TMessageForm::TMessageForm(TApplication& Application, const std::string& Text, TMsgDlgType Type,
                           TMsgDlgButtons ButtonSet)
    : TForm(Application, "MessageDlg"), Message(this, "Message") {
  SetCaption(DialogCaption(Type));
  SetBorderStyle(bsDialog);
  SetPosition(poMainFormCenter);
  Message.SetCaption(Text);

  const std::vector<std::string> lines = TMemo::SplitLines(Text);
  size_t longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  const int32_t textWidth = static_cast<int32_t>(longest) * 6 + 8;
  const int32_t textHeight = std::max<int32_t>(static_cast<int32_t>(lines.size()), 1) * 15;

  struct ButtonKind { TMsgDlgBtn bit; const char* caption; TModalResult result; };
  // The order of this table is the left-to-right order of the buttons, and the first one present
  // becomes the default: mbYes | mbNo gives Yes on Enter and No on Esc.
  const ButtonKind kinds[] = {{mbYes, "Yes", mrYes}, {mbNo, "No", mrNo}, {mbOK, "OK", mrOk}, {mbCancel, "Cancel", mrCancel}};
  for (const ButtonKind& kind : kinds) {
    if (!(ButtonSet & kind.bit)) continue;
    auto button = std::make_unique<TButton>(this, kind.caption);
    button->SetCaption(kind.caption);
    button->SetModalResult(kind.result);
    Buttons.push_back(std::move(button));
  }
  // An empty button set still gets an OK button, so the dialog can be answered.
  if (Buttons.empty()) {
    auto button = std::make_unique<TButton>(this, "OK");
    button->SetCaption("OK");
    button->SetModalResult(mrOk);
    Buttons.push_back(std::move(button));
  }
  Buttons.front()->SetDefault(true);
  // Esc: Cancel, else No, else OK.
  TButton* cancel = nullptr;
  for (const char* name : {"Cancel", "No", "OK"}) {
    for (auto& b : Buttons)
      if (!cancel && b->GetName() == name) cancel = b.get();
  }
  if (cancel) cancel->SetCancel(true);

  // Each button takes 75 pixels plus a gap of 8, with no gap after the last. Two buttons need 158;
  // in a dialog 240 wide they start at 41 and 124, leaving 41 on either side.
  const int32_t buttonsWidth = static_cast<int32_t>(Buttons.size()) * 83 - 8;
  const int32_t width = std::max({textWidth + 40, buttonsWidth + 40, 240});
  const int32_t height = 20 + textHeight + 20 + 25 + 12;
  SetClientSize(width, height);
  Message.SetBounds(20, 20, width - 40, textHeight);
  int32_t x = (width - buttonsWidth) / 2;
  for (auto& b : Buttons) {
    b->SetBounds(x, height - 12 - 25, 75, 25);
    x += 83;
  }
}

// ---------------------------------------------------------------------------------------------
// TApplication

TApplication::TApplication(std::unique_ptr<TFormsBackend> Backend) : FBackend(std::move(Backend)) {
  // The other methods use FBackend without testing it, so a null one is refused here.
  if (!FBackend) throw std::invalid_argument("TApplication needs a back end");
}

// Frees the forms in the destructor body, last created first. ~TForm still uses FForms and
// FShowOrder, which are declared after FOwnedForms and would be destroyed before it. OnDestroy is
// not run here.
TApplication::~TApplication() {
  while (!FOwnedForms.empty()) FOwnedForms.pop_back();
}

void TApplication::SetTitle(std::string Value) {
  FTitle = std::move(Value);
  FBackend->SetTitle(FTitle);
}

// Runs every OnDestroy before freeing any owned form, so a handler can still use the others. An
// exception does not stop the loop; it is rethrown once all the forms are freed.
void TApplication::DestroyForms() {
  std::exception_ptr first;
  for (auto it = FOwnedForms.rbegin(); it != FOwnedForms.rend(); ++it) {
    try {
      (*it)->Destroy();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  while (!FOwnedForms.empty()) FOwnedForms.pop_back();
  if (first) std::rethrow_exception(first);
}

void TApplication::Run() {
  // A Terminate call made before Run, for example during start-up, means the main form is never
  // shown.
  if (!FMainForm || FTerminated) return;
  FMainForm->Show();
  FBackend->RunMainLoop(*this);
}

void TApplication::ProcessMessages() { FBackend->ProcessMessages(); }

void TApplication::SetCursor(TCursor Value) {
  FCursor = Value;
  FBackend->SetCursor(Value);
}

TForm* TApplication::FindForm(const std::string& Name) const {
  for (auto it = FShowOrder.rbegin(); it != FShowOrder.rend(); ++it)
    if ((*it)->GetVisible() && (*it)->GetName() == Name) return *it;
  return nullptr;
}

TModalResult TApplication::MessageDlg(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons,
                                      int32_t /*HelpCtx: no help system here*/) {
  // The dialog lives only for this call and leaves the application's form lists when it returns.
  TMessageForm dialog(*this, Text, Type, Buttons);
  return dialog.ShowModal();
}

namespace {

// "/a/b//" becomes "/a/b"; the root "/" is kept, since removing its slash would leave an empty
// path.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool TApplication::SelectDirectory(std::string& Directory, TSelectDirOpts Options, int32_t /*HelpCtx*/) {
  std::optional<std::string> chosen = FBackend->ChooseFolder("Select Directory", Directory);
  if (!chosen || chosen->empty()) return false;
  const std::string dir = WithoutTrailingSlash(*chosen);
  std::error_code ec;
  // The error_code overload reports failures such as an unreadable parent as "not a directory"
  // instead of throwing.
  if (!std::filesystem::is_directory(dir, ec)) {
    if (!(Options & sdAllowCreate)) {
      MessageDlg("Invalid directory: " + dir, mtError, mbOK);
      return false;
    }
    // With sdAllowCreate alone, a missing folder is accepted and returned without being created.
    if (Options & sdPerformCreate) {
      if ((Options & sdPrompt) &&
          MessageDlg("The specified directory does not exist. Create it?", mtConfirmation, mbYes | mbNo) != mrYes)
        return false;
      std::filesystem::create_directories(dir, ec);
      // Success is judged by whether the folder exists now, not by the error code of the creation.
      if (!std::filesystem::is_directory(dir, ec)) {
        MessageDlg("Cannot create directory " + dir, mtError, mbOK);
        return false;
      }
    }
  }
  // Assigned only on success, so the caller's value survives a cancelled or failed choice.
  Directory = dir;
  return true;
}

// Unlike SelectDirectory, it does not check that the folder exists, and the incoming value of
// Directory is not used as a starting point.
bool TApplication::BrowseForFolder(const std::string& Caption, const std::string& Root, std::string& Directory) {
  std::optional<std::string> chosen = FBackend->ChooseFolder(Caption, Root.empty() ? std::string("/") : Root);
  if (!chosen || chosen->empty()) return false;
  Directory = WithoutTrailingSlash(*chosen);
  return true;
}

}  // namespace platform::forms
