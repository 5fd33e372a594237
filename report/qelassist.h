#pragma once
// Assistant pages and assistants: a named sequence of small modal pages, each built from a form
// resource (report/qelform.h), with continue, skip and cancel buttons, a headline and a step
// indicator. Their values go into the bug report.
//
// A page's states: created (handlers see nvaFormCreate) -> shown (nvaFormShow; a handler may skip it)
// -> controls raise nvaItemEvent (clicks, text changes, timer ticks without a control) -> closed by a
// navigation button or the close box (nvaFormClose) -> its Outcome is read by the assistant and the
// report. The page's window and its controls' windows exist only while it is shown; edit texts are
// copied out when the page ends with OK.
//
// Threading: pages run in the thread that shows the assistant (the forms layer's window thread);
// handlers are called in that thread.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "report/qelform.h"
#include "report/qelsettings.h"

namespace qel {

class TIQEException;
class TNVAssistant;
class TNVPageWindow;

enum TNVModalResult : uint8_t { nvmInvalid, nvmOk, nvmSkip, nvmCancel };
enum TNVAction : uint8_t { nvaFormCreate, nvaFormShow, nvaFormClose, nvaItemEvent };

using TNVActionHandler = std::function<void(TNVForm& Form, TNVAction Action, TNVItem* Item, TIQESettings* Exception)>;

// The built-in handlers that pages select by name in OnAction ("qelExcept.HandleContactForm", ...),
// and the resolver of other names (the debug information's public symbols); both installed at
// start-up.
void RegisterNVActionHandler(const WStr& Name, TNVActionHandler Handler);
using TNVSymbolResolver = std::function<TNVActionHandler(const WStr& Name)>;
void SetNVSymbolResolver(TNVSymbolResolver Resolver);
TNVActionHandler FindNVActionHandler(const WStr& Name);

// The message box of a damaged form resource (caption, text); stderr when none is set.
using TNVMessage = std::function<void(const WStr& Caption, const WStr& Text)>;
void SetNVMessageHandler(TNVMessage Handler);
void ShowNVMessage(const WStr& Caption, const WStr& Text);

// Where an exception raised by a page handler goes (the library's start-up reports it as a new
// exception); without a reporter it is dropped and the page goes on.
void SetNVExceptionReporter(std::function<void(std::exception_ptr)> Reporter);
void ReportNVHandlerException(std::exception_ptr Exception);

class TNVForm {
 public:
  // Entries 0, 1, 2 of the control list.
  enum : int32_t { kContinue = 0, kSkip = 1, kCancel = 2 };
  static constexpr int32_t kTimerId = 777;

  // Creates the page: the navigation buttons, then the resource's controls when Data is a form
  // stream, then nvaFormCreate.
  TNVForm(TNVAssistant* Assistant, int32_t Steps, int32_t Step, TIQESettings* Exception,
          const std::string& Data, const WStr& Title, std::shared_ptr<INVFontMetrics> Metrics = nullptr);
  ~TNVForm();
  TNVForm(const TNVForm&) = delete;
  TNVForm& operator=(const TNVForm&) = delete;

  TNVAssistant* Assistant() const { return FParent; }
  const WStr& FormName() const { return FName; }
  void SetFormName(const WStr& Value) { FName = Value; }
  const WStr& Title() const { return FTitle; }
  void ChangeTitle(const WStr& Value);
  const WStr& Message() const { return FMessage; }
  void ChangeMessage(const WStr& Value) { FMessage = Value; }
  int32_t Step() const { return FStep; }
  int32_t Steps() const { return FSteps; }
  int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }
  TNVItem* Items(int32_t Index) const;
  TNVButton* ContinueNavButton() const;
  TNVButton* SkipNavButton() const;
  TNVButton* CancelNavButton() const;
  const WStr& ActiveControl() const { return FActiveControl; }
  void ChangeActiveControl(const WStr& Value) { FActiveControl = Value; }
  uint32_t Timer() const { return FTimer; }
  platform::forms::TForm* FormWindow() const;
  TNVModalResult Outcome() const { return FModalResult; }
  const TNVActionHandler& OnAction() const { return FOnAction; }
  void ChangeOnAction(TNVActionHandler Value) { FOnAction = std::move(Value); }
  TNVEdit* EditNamed(const WStr& Name) const;
  TNVLabel* LabelNamed(const WStr& Name) const;
  TNVButton* ButtonNamed(const WStr& Name) const;
  TNVCheckBox* CheckBoxNamed(const WStr& Name) const;
  TNVImage* ImageNamed(const WStr& Name) const;
  void SkipForm() { FSkip = true; }
  // Shows the page modally over Parent (may be nullptr); returns how it ended.
  TNVModalResult RunModal(platform::forms::TForm* Parent);
  TIQESettings* Exception() const { return FException; }
  void ChangeException(TIQESettings* Value) { FException = Value; }
  void* Data() const { return FData; }
  void ChangeData(void* Value) { FData = Value; }
  int32_t MinWidth() const { return FMinWidth; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }

  // ---- used by the controls and the reader ----
  // Appends a control to the list and closes the ring.
  void AppendItem(std::unique_ptr<TNVItem> Item);
  // The page's own properties from its resource.
  bool ApplyProperty(const WStr& Name, const WStr& Value);
  // Force-disables the continue button when a control from entry 3 on does not allow continuing.
  void UpdateContinueButton();
  // Focuses the next (or previous) focusable control around the ring from Start.
  void FocusNeighbour(TNVItem* Start, bool Forward);
  void RaiseAction(TNVAction Action, TNVItem* Item);
  // Places the controls from entry 3 on (x 21, y from 40) in a page Width wide; returns the final y.
  int32_t ArrangeItems(int32_t Width);
  INVFontMetrics& Metrics() const { return *FMetrics; }
  // The focused control (tracked by the page), nullptr when none.
  TNVItem* Focused() const { return FFocused; }
  void SetFocused(TNVItem* Item);
  bool Shown() const { return FWindow != nullptr; }
  // The page's surface repaints (the window back end redraws its controls itself).
  void Invalidate() {}

  // ---- what the user does (keys the window passes on, clicks) ----
  enum class TNVKey { Tab, ShiftTab, Enter, Escape };
  void KeyPress(TNVKey Key);
  // A click on a control's window (buttons, check boxes, clickable images).
  void ItemClicked(TNVItem* Item);
  // The close box.
  void CloseBox();

  // Painting of the page background and its controls into a canvas of the page's size.
  void PaintBackground(TNVCanvas& Canvas);
  void Paint(TNVCanvas& Canvas);

 private:
  friend class TNVPageWindow;
  void EndWith(TNVModalResult Result);
  void StartTimer();
  void DestroyWindow();
  void Close();

  TNVAssistant* FParent;
  WStr FName;
  WStr FTitle;
  WStr FMessage;
  int32_t FStep = 0, FSteps = 0;
  std::vector<std::unique_ptr<TNVItem>> FItems;
  TNVActionHandler FOnAction;
  std::unique_ptr<TNVPageWindow> FWindow;
  int32_t FWidth = 0, FHeight = 0;
  int32_t FMinWidth = 0;
  TNVItem* FLastFocus = nullptr;
  TNVItem* FFocused = nullptr;
  WStr FActiveControl;
  uint32_t FTimer = 0;
  TNVItem* FCap = nullptr;
  TNVModalResult FModalResult = nvmInvalid;
  TIQESettings* FException;
  void* FData = nullptr;
  bool FSkip = false;
  uint32_t FTimerGeneration = 0;  // ticks of an earlier generation are stale
  std::shared_ptr<INVFontMetrics> FMetrics;
  std::shared_ptr<bool> FAlive;  // timers check it before they touch the page
};

// An assistant: its pages in order. It is also the settings' view of the pages (the form cache).
class TNVAssistant final : public INVAssistant {
 public:
  TNVAssistant(const WStr& Title, const std::vector<std::string>& Pages, TIQESettings* Exception,
               std::shared_ptr<INVFontMetrics> Metrics = nullptr);
  ~TNVAssistant() override;

  const WStr& Title() const { return FTitle; }
  void ChangeTitle(const WStr& Value);
  TNVForm* Forms(int32_t Index) const;
  // The last page of that name (ignoring case).
  TNVForm* FormNamed(const WStr& Name) const;
  TNVModalResult Outcome() const { return FModalResult; }
  const TNVActionHandler& OnAction() const { return FOnAction; }
  void ChangeOnAction(TNVActionHandler Value) { FOnAction = std::move(Value); }
  // Shows the pages in order; a cancelled page ends it with nvmCancel, else nvmOk.
  TNVModalResult RunModal(platform::forms::TForm* Parent);
  TIQESettings* Exception() const { return FException; }
  // Also hands the exception to every page.
  void ChangeException(TIQESettings* Value);
  void* Data() const { return FData; }
  void ChangeData(void* Value) { FData = Value; }
  // Puts the values of the pages that ended with OK into the report's header and sections.
  void WriteToReport(TIQEException& Exc);

  // ---- INVAssistant (the settings' form cache) ----
  int32_t FormCount() override { return static_cast<int32_t>(FForms.size()); }
  bool FormAccepted(int32_t Form) override;
  int32_t FormItemCount(int32_t Form) override;
  TFormItemKind FormItemKind(int32_t Form, int32_t Item) override;
  WStr FormItemName(int32_t Form, int32_t Item) override;
  WStr EditText(int32_t Form, int32_t Item) override;
  void SetEditText(int32_t Form, int32_t Item, const WStr& Text) override;
  bool Checked(int32_t Form, int32_t Item) override;
  void SetChecked(int32_t Form, int32_t Item, bool Checked) override;
  bool ContinueEnabled(int32_t Form) override;
  void FocusContinue(int32_t Form) override;

 private:
  TNVItem* ItemAt(int32_t Form, int32_t Item) const;
  WStr FTitle;
  std::vector<std::unique_ptr<TNVForm>> FForms;
  TNVModalResult FModalResult = nvmInvalid;
  TNVActionHandler FOnAction;
  TIQESettings* FException;
  void* FData = nullptr;
};

std::unique_ptr<TNVAssistant> NewAssistant(const WStr& Title, const std::vector<std::string>& Pages,
                                           TIQESettings* Exception);

// Form resources of modules (ELF files carry none: a module registers its forms here under
// "TQE" + the upper-case page name). The library's own three pages are built in.
void RegisterFormResource(TModule Module, const WStr& Name, std::string Bytes);
void UnregisterFormResource(TModule Module, const WStr& Name);
// The module's resource, else the built-in one; empty when neither exists.
std::string FindFormResource(TModule Module, const WStr& Name);
// "TQE" + the name in upper case (ASCII letters and ä, ö, ü raised).
WStr FormResourceName(const WStr& PageName);
// The built-in pages: "TQECONTACTFORM", "TQEDETAILSFORM", "TQESCRSHOTFORM".
std::string BuiltInFormResource(const WStr& ResourceName);

std::unique_ptr<TNVAssistant> BuildAssistant(TModule Module, const WStr& Title, const std::vector<WStr>& Pages,
                                             TIQESettings* Exception);

// Installs the assistant builder of the settings, the show hook of the handlers and the two built-in
// page handlers (done by the library's start-up; tests call it too).
void InstallAssistant();

// ---- page handlers of the contact and screenshot pages ----
void HandleContactForm(TNVForm& Form, TNVAction Action, TNVItem* Item, TIQESettings* Exception);
void HandleScreenshotForm(TNVForm& Form, TNVAction Action, TNVItem* Item, TIQESettings* Exception);
bool IsValidMailAddress(const WStr& Text);

// Opens a file in the desktop's image editor ("xdg-open" unless set), detached; returns its process
// id or -1. The file is passed as one argument, never through a shell.
void SetImageEditorCommand(std::vector<std::string> Command);
int32_t OpenImageEditor(const std::string& File);

}  // namespace qel
