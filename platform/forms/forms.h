#pragma once
// The forms layer: a small desktop-GUI object model (forms and their controls, modal results,
// message dialogs, folder dialogs, screen cursor, message pump, application title) in the manner of
// a classic form designer's class library. The model holds every property; a back end (TFormsBackend)
// shows it: FLTK for the program, a headless one for tests.
//
// Ownership: a form subclass holds its controls as members, constructed with their parent; a control
// registers with its parent on construction and leaves it on destruction. The application owns the
// forms made with CreateForm. A form's peer (its on-screen window) is made on the first Show and
// destroyed with the form.
//
// Threading: the whole layer is used from one thread, the window thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::forms {

class TApplication;
class TFormPeer;
class TFormsBackend;
class TForm;
class TWinControl;

// Modal results (fixed values: they are what dialogs return).
enum TModalResult : int32_t { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

enum TCursor { crDefault, crArrow, crHourGlass };

enum TAlign { alNone, alTop, alBottom, alClient };

enum TAnchorKind : uint32_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint32_t;

enum TAlignment { taLeftJustify, taCenter, taRightJustify };

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };

enum TPosition { poDesigned, poScreenCenter, poMainFormCenter };

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

enum TBitBtnKind { bkCustom, bkOK, bkCancel };

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

enum TMsgDlgBtn : uint32_t { mbOK = 1, mbCancel = 2, mbYes = 4, mbNo = 8 };
using TMsgDlgButtons = uint32_t;

enum TSelectDirOpt : uint32_t { sdAllowCreate = 1, sdPerformCreate = 2, sdPrompt = 4 };
using TSelectDirOpts = uint32_t;

enum class TKey { Return, Escape, F1 };

// Colours as 0xRRGGBB.
using TColor = uint32_t;
constexpr TColor clBtnFace = 0xF0F0F0;
constexpr TColor clWindow = 0xFFFFFF;
constexpr TColor clSkyBlue = 0xA6CAF0;

struct TFont {
  std::string Name = "Tahoma";
  int32_t Size = 8;  // points
  bool Bold = false;
  friend bool operator==(const TFont&, const TFont&) = default;
};

// What a back end needs to know to build a control's on-screen peer.
enum class TControlKind { Form, Panel, Label, Edit, Memo, Button, ProgressBar, TabControl, ListView };

class TControl {
 public:
  TControl(TWinControl* Parent, std::string Name);
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  virtual TControlKind ControlKind() const = 0;

  const std::string& GetName() const { return FName; }
  TWinControl* GetParent() const { return FParent; }
  // The form this control belongs to (a form returns itself).
  TForm* GetForm() const { return FForm; }

  int32_t GetLeft() const { return FLeft; }
  int32_t GetTop() const { return FTop; }
  int32_t GetWidth() const { return FWidth; }
  int32_t GetHeight() const { return FHeight; }
  virtual void SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height);

  TAlign GetAlign() const { return FAlign; }
  void SetAlign(TAlign Value);
  // Space kept free around a control that is aligned (the same on every side).
  int32_t GetAlignMargin() const { return FAlignMargin; }
  void SetAlignMargin(int32_t Value);
  TAnchors GetAnchors() const { return FAnchors; }
  void SetAnchors(TAnchors Value) { FAnchors = Value; }

  bool GetVisible() const { return FVisible; }
  virtual void SetVisible(bool Value);
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value);

  // The font: the parent's unless set on this control.
  TFont GetFont() const;
  void SetFont(const TFont& Value);
  TColor GetColor() const { return FColor; }
  void SetColor(TColor Value);

  // Tells the form's peer that a property changed.
  void Changed();

 protected:
  friend class TWinControl;
  std::string FName;
  TWinControl* FParent;
  TForm* FForm;
  int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  TAlign FAlign = alNone;
  int32_t FAlignMargin = 0;
  TAnchors FAnchors = akLeft | akTop;
  bool FVisible = true;
  bool FEnabled = true;
  std::optional<TFont> FFont;
  TColor FColor = clBtnFace;
};

// A control that holds other controls.
class TWinControl : public TControl {
 public:
  using TControl::TControl;
  ~TWinControl() override;

  const std::vector<TControl*>& GetControls() const { return FControls; }
  // Depth-first search of the children by name.
  TControl* FindControl(const std::string& Name) const;

  void SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) override;
  // Lays out the aligned children (top, then bottom, then client) within the client area.
  void Realign();

 private:
  friend class TControl;
  std::vector<TControl*> FControls;
};

class TPanel : public TWinControl {
 public:
  using TWinControl::TWinControl;
  TControlKind ControlKind() const override { return TControlKind::Panel; }
};

class TLabel : public TControl {
 public:
  using TControl::TControl;
  TControlKind ControlKind() const override { return TControlKind::Label; }
  const std::string& GetCaption() const { return FCaption; }
  void SetCaption(std::string Value);
  TAlignment GetAlignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);

 private:
  std::string FCaption;
  TAlignment FAlignment = taLeftJustify;
};

class TEdit : public TWinControl {
 public:
  TEdit(TWinControl* Parent, std::string Name);
  TControlKind ControlKind() const override { return TControlKind::Edit; }
  const std::string& GetText() const { return FText; }
  void SetText(std::string Value);
  // The text as the user typed it (called by back ends; does not echo to the peer); runs OnChange.
  void UserChangedText(std::string Value);
  std::function<void()> OnChange;

 private:
  std::string FText;
};

class TMemo : public TWinControl {
 public:
  TMemo(TWinControl* Parent, std::string Name);
  TControlKind ControlKind() const override { return TControlKind::Memo; }
  const std::vector<std::string>& GetLines() const { return FLines; }
  void SetLines(std::vector<std::string> Value);
  // Appends Text; line breaks in it (CR LF, LF or CR) start new lines, as in an edit control.
  void AddLine(const std::string& Text);
  void Clear();
  // The lines joined by LineBreak, each line followed by it (the form of a text file).
  std::string GetText(const std::string& LineBreak = "\n") const;
  TScrollStyle GetScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle Value);
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  // The text as the user edited it (called by back ends; does not echo to the peer); runs OnChange
  // when the lines changed.
  void UserChangedText(const std::string& Text);
  std::function<void()> OnChange;

  // Splits a text at CR LF, LF and CR (a final line break does not start an empty line).
  static std::vector<std::string> SplitLines(const std::string& Text);

 private:
  std::vector<std::string> FLines;
  TScrollStyle FScrollBars = ssNone;
  bool FReadOnly = false;
};

class TButton : public TWinControl {
 public:
  TButton(TWinControl* Parent, std::string Name);
  TControlKind ControlKind() const override { return TControlKind::Button; }
  const std::string& GetCaption() const { return FCaption; }
  void SetCaption(std::string Value);
  // Default: pressed by Enter in its form; Cancel: pressed by Esc.
  bool GetDefault() const { return FDefault; }
  void SetDefault(bool Value);
  bool GetCancel() const { return FCancel; }
  void SetCancel(bool Value) { FCancel = Value; }
  TModalResult GetModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }

  // Presses the button: its form's modal result becomes the button's (when it has one), then OnClick runs.
  void Click();
  void MouseEnter();
  void MouseLeave();

  std::function<void()> OnClick;
  std::function<void()> OnMouseEnter;
  std::function<void()> OnMouseLeave;

 private:
  std::string FCaption;
  bool FDefault = false;
  bool FCancel = false;
  TModalResult FModalResult = mrNone;
};

// A button with a glyph; the standard kinds come with their caption, glyph and modal result.
class TBitBtn : public TButton {
 public:
  using TButton::TButton;
  TBitBtnKind GetKind() const { return FBitKind; }
  // bkCancel: caption "Cancel", cancel button, modal result Cancel; bkOK: "OK", default, OK.
  void SetKind(TBitBtnKind Value);

 private:
  TBitBtnKind FBitKind = bkCustom;
};

class TProgressBar : public TControl {
 public:
  using TControl::TControl;
  TControlKind ControlKind() const override { return TControlKind::ProgressBar; }
  int32_t GetMin() const { return FMin; }
  int32_t GetMax() const { return FMax; }
  void SetRange(int32_t Min, int32_t Max);
  int32_t GetPosition() const { return FPosition; }
  // Kept within Min..Max.
  void SetPosition(int32_t Value);

 private:
  int32_t FMin = 0, FMax = 100, FPosition = 0;
};

// A row of tabs over a client area that holds the selected tab's content (the content controls are
// children of the tab control, placed by their owner in GetTabClientRect). Selecting a tab (by the
// user or by SetTabIndex) runs OnChange.
class TTabControl : public TWinControl {
 public:
  // The height of the tab strip above the client area.
  static constexpr int32_t kTabHeight = 22;
  using TWinControl::TWinControl;
  TControlKind ControlKind() const override { return TControlKind::TabControl; }
  const std::vector<std::string>& GetTabs() const { return FTabs; }
  // Inserts a tab at Index (kept within 0..count); the selection stays on its tab.
  void InsertTab(int32_t Index, std::string Caption);
  // Deletes the tab at Index (when there is one); a deleted selected tab leaves no tab selected.
  void DeleteTab(int32_t Index);
  // The selected tab, -1 for none.
  int32_t GetTabIndex() const { return FTabIndex; }
  // Selects a tab (-1 or an index outside the tabs: none) without running OnChange.
  void SetTabIndex(int32_t Value);
  // The user selected a tab: SetTabIndex, then OnChange when the selection changed.
  void UserSelect(int32_t Index);
  // The area below the tab strip, relative to the tab control.
  void GetTabClientRect(int32_t& Left, int32_t& Top, int32_t& Width, int32_t& Height) const;
  std::function<void()> OnChange;

 private:
  std::vector<std::string> FTabs;
  int32_t FTabIndex = -1;
};

struct TListColumn {
  std::string Caption;
  TAlignment Alignment = taLeftJustify;
  TColor Color = clWindow;  // background of the column's cells
  friend bool operator==(const TListColumn&, const TListColumn&) = default;
};

struct TListItem {
  std::vector<std::string> Cells;
  // A background for the whole row instead of the columns' colours.
  std::optional<TColor> Color;
  // A row drawn as one text across all columns (SpanText): bold with a band under it when Title,
  // grey otherwise.
  bool Spanning = false;
  bool Title = false;
  std::string SpanText;
  friend bool operator==(const TListItem&, const TListItem&) = default;
};

// A read-only table of rows and columns (a report list view): column captions (optional), striped
// column colours, rows coloured on their own, and rows drawn as one text across the table.
class TListView : public TWinControl {
 public:
  using TWinControl::TWinControl;
  TControlKind ControlKind() const override { return TControlKind::ListView; }
  const std::vector<TListColumn>& GetColumns() const { return FColumns; }
  const std::vector<TListItem>& GetItems() const { return FItems; }
  void SetContents(std::vector<TListColumn> Columns, std::vector<TListItem> Items);
  bool GetShowColumnHeaders() const { return FShowColumnHeaders; }
  void SetShowColumnHeaders(bool Value);
  int32_t GetSelected() const { return FSelected; }
  void SetSelected(int32_t Value);
  // The user double-clicked a row.
  void UserDoubleClick(int32_t Row);
  std::function<void(int32_t Row)> OnDoubleClick;

 private:
  std::vector<TListColumn> FColumns;
  std::vector<TListItem> FItems;
  bool FShowColumnHeaders = true;
  int32_t FSelected = -1;
};

// A top-level window. States: hidden (no peer, or peer hidden) -> shown (Show) -> hidden (Hide/Close);
// ShowModal shows it and runs a message loop until the modal result is set (a button with a modal
// result, Esc on a cancel button, or Close, which gives Cancel), then hides it.
class TForm : public TWinControl {
 public:
  explicit TForm(TApplication& Application, std::string Name);
  ~TForm() override;
  TControlKind ControlKind() const override { return TControlKind::Form; }
  TApplication& GetApplication() const { return FApplication; }

  const std::string& GetCaption() const { return FCaption; }
  void SetCaption(std::string Value);
  // Width and height are those of the client area.
  void SetClientSize(int32_t Width, int32_t Height) { SetBounds(FLeft, FTop, Width, Height); }
  // The smallest client size the form takes (0 for no limit): a smaller size, set by code or by the
  // user resizing the window, is raised to it, so a layout designed for a size never breaks.
  void SetMinClientSize(int32_t Width, int32_t Height);
  int32_t GetMinClientWidth() const { return FMinClientWidth; }
  int32_t GetMinClientHeight() const { return FMinClientHeight; }
  void SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) override;
  TFormBorderStyle GetBorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  TPosition GetPosition() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }

  void SetVisible(bool Value) override;
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  TModalResult ShowModal();
  bool IsModal() const { return FModal; }
  // Hides the form; a modal form gets the modal result Cancel; closing the main form ends the program.
  void Close();
  TModalResult GetModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }

  // Enter presses the default button, Esc the cancel button (when visible and enabled); OnKey comes
  // first and takes the key when it returns true.
  void PressKey(TKey Key);
  std::function<bool(TKey Key)> OnKey;
  // Asked first by Close (the title bar's close box): false keeps the form as it is.
  std::function<bool()> OnCloseQuery;

  // Runs OnDestroy once (the form's destruction event; what it raises passes to the caller).
  void Destroy();
  std::function<void()> OnDestroy;

  TFormPeer* GetPeer() const { return FPeer.get(); }
  // Whether the back end really shows the form now (for a window system: it is mapped).
  bool IsShowing() const;

 private:
  TApplication& FApplication;
  std::string FCaption;
  TFormBorderStyle FBorderStyle = bsSizeable;
  int32_t FMinClientWidth = 0;
  int32_t FMinClientHeight = 0;
  TPosition FPosition = poDesigned;
  TModalResult FModalResult = mrNone;
  bool FModal = false;
  bool FDestroyed = false;
  std::unique_ptr<TFormPeer> FPeer;
};

// The message dialog that MessageDlg shows: a "Message" label and one button per requested button,
// named and captioned "OK", "Cancel", "Yes", "No".
class TMessageForm : public TForm {
 public:
  TMessageForm(TApplication& Application, const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons);
  TLabel Message;
  std::vector<std::unique_ptr<TButton>> Buttons;
};

// The process's application object: title, forms, screen cursor, message loop and standard dialogs.
class TApplication {
 public:
  explicit TApplication(std::unique_ptr<TFormsBackend> Backend);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  TFormsBackend& GetBackend() const { return *FBackend; }

  const std::string& GetTitle() const { return FTitle; }
  void SetTitle(std::string Value);

  // Creates a form owned by the application; the first one becomes the main form.
  template <class T, class... Args>
  T& CreateForm(Args&&... args) {
    auto form = std::make_unique<T>(*this, std::forward<Args>(args)...);
    T& ref = *form;
    FOwnedForms.push_back(std::move(form));
    if (!FMainForm) FMainForm = &ref;
    return ref;
  }
  TForm* GetMainForm() const { return FMainForm; }
  void SetMainForm(TForm* Value) { FMainForm = Value; }
  // Runs OnDestroy of the owned forms, last created first, and frees them; the first exception passes on.
  void DestroyForms();

  // Shows the main form and runs the message loop until it closes or Terminate is called.
  void Run();
  void ProcessMessages();
  void Terminate() { FTerminated = true; }
  bool GetTerminated() const { return FTerminated; }

  TCursor GetCursor() const { return FCursor; }
  void SetCursor(TCursor Value);

  // The forms that exist, in creation order.
  const std::vector<TForm*>& GetForms() const { return FForms; }
  // The visible form of that name shown last (a dialog before the window below it), or nullptr.
  TForm* FindForm(const std::string& Name) const;

  // A modal message dialog; returns the modal result of the button pressed.
  TModalResult MessageDlg(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons, int32_t HelpCtx = 0);

  // The classic folder dialog, starting at Directory. With sdAllowCreate a folder that does not exist
  // may be chosen; sdPerformCreate creates it, after asking when sdPrompt is set. Returns true and
  // the chosen folder in Directory when the user confirms. HelpCtx has no meaning here (no help system).
  bool SelectDirectory(std::string& Directory, TSelectDirOpts Options, int32_t HelpCtx);
  // The shell's folder browser with a caption, rooted at Root ("/" when empty).
  bool BrowseForFolder(const std::string& Caption, const std::string& Root, std::string& Directory);

 private:
  friend class TForm;
  std::unique_ptr<TFormsBackend> FBackend;
  std::string FTitle;
  TForm* FMainForm = nullptr;
  std::vector<std::unique_ptr<TForm>> FOwnedForms;
  std::vector<TForm*> FForms;
  std::vector<TForm*> FShowOrder;
  bool FTerminated = false;
  TCursor FCursor = crDefault;
};

}  // namespace platform::forms
