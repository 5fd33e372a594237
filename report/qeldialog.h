#pragma once
// The exception dialog: the library's own window that shows one exception to the user and offers the
// actions on it (send, save or print the bug report, show the report, continue, restart or close the
// application). Two kinds: the full dialog (up to seven buttons, the report view when AutoShowBugRep
// is set) and the simple one (OK, and Details when asked for). Every text, switch and caption comes
// from the settings of the exception object; every button calls an action of the exception object,
// which does the work and, for continue, restart and close, tells the dialog to close (message 1803).
//
// Built on the forms layer: the buttons are the layer's push buttons, named after their action
// ("send", "save", "print", "show", "continue", "restart", "close"; in the simple dialog "continue" is
// OK and "show" is Details), in the same order and with the same captions.
//
// Threads: the dialog belongs to the thread that made it, which runs its message loop (Execute).
// Report changes and the messages of the exception object may come from any thread: they are posted
// into that loop.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "report/qelsettings.h"
#include "report/qelstrings.h"

namespace platform::forms {
class TApplication;
class TButton;
class TForm;
}  // namespace platform::forms

namespace qel {

class TIQEException;
class TReportView;

// The messages the dialog understands besides the forms layer's own.
inline constexpr uint32_t kReportChangedMessage = 1801;
// Sent back when the frozen main thread answers again: the freeze dialog closes by itself.
inline constexpr uint32_t kMainThreadAnsweredMessage = 0;

// ---- layout ----
struct TDialogLayoutInput {
  bool Simple = false;
  bool Details = false;   // the simple dialog's Details button
  bool AutoShow = false;  // the full dialog shows the report
  bool Ugly = false;      // system-drawn button frames
  bool Icon = false;      // the big icon exists
  std::array<bool, 7> Visible{};          // by TQEButton
  std::array<int32_t, 7> CaptionWidth{};  // text extents of the captions
  int32_t ScreenWidth = 1024, ScreenHeight = 768, CaptionHeight = 19;
  // The size of the message broken into lines at a width.
  std::function<void(int32_t WrapWidth, int32_t& Width, int32_t& Height)> MeasureMessage;
};

struct TButtonPlace {
  bool Exists = false;
  int32_t Row = 0, Left = 0, Top = 0, Width = 0, Height = 0;
};

struct TDialogLayout {
  std::array<int32_t, 7> Widths{};  // caption extent + 39 (0 when invisible)
  int32_t LastWidth = 0;            // the widest of continue, restart, close
  int32_t Rows = 0;                 // R
  bool Stacked = false;             // the right-hand buttons one per row
  int32_t ButtonHeight = 0;
  int32_t FirstWidth = 0, Margin = 0;  // T and M
  int32_t MessageWidth = 0, MessageHeight = 0;
  int32_t ClientWidth = 0, BaseLine = 0, ClientHeight = 0;
  std::array<TButtonPlace, 7> Buttons{};
  int32_t LabelLeft = 0, LabelTop = 0;
  bool HasTabs = false;
  int32_t TabsLeft = 0, TabsTop = 0, TabsWidth = 0, TabsHeight = 0;
};
TDialogLayout LayoutExceptionDialog(const TDialogLayoutInput& In);

// Full stops followed by a blank get a line break (CR LF), except within the first 19 and the last
// 10 characters.
WStr BreakMessageSentences(const WStr& Message);

// What a close request (close box, Esc) does.
enum class TCloseAction { None, Continue, Restart, Close };
TCloseAction CloseRequestAction(TQEButton FocusedButton, bool HasContinue, bool CanContinue, bool HasClose,
                                bool HasRestart, bool Simple);

// Where the countdown line stands after Elapsed milliseconds of DelaySeconds on a button of that
// width, and whether that is past the end (the button is then pressed).
uint32_t CountdownLinePosition(uint32_t Elapsed, uint32_t DelaySeconds, int32_t ButtonWidth, bool Ugly);
bool CountdownPastEnd(uint32_t Position, int32_t ButtonWidth, bool Ugly);

// ---- the dialog ----
class TExceptionBox {
 public:
  struct TOptions {
    bool Simple = false;
    bool Details = false;
    bool Beep = false;
    // The millisecond tick source of the countdown (the platform's when empty).
    std::function<uint32_t()> TickCount;
    // The forms application (the progress boxes' one when nullptr).
    platform::forms::TApplication* Application = nullptr;
  };

  // Builds the dialog for Exception and shows it (not modally).
  TExceptionBox(std::shared_ptr<TIQEException> Exception, const TOptions& Options);
  ~TExceptionBox();
  TExceptionBox(const TExceptionBox&) = delete;
  TExceptionBox& operator=(const TExceptionBox&) = delete;

  platform::forms::TForm* Handle() const;
  // Runs the message loop until the window is gone.
  void Execute();
  // Show or Details: the action handlers of "show bug report" run, then the window closes with Reshow set.
  void DoDetails();
  void CloseMainWnd();
  // A close request: the close box or Esc.
  void CloseRequest();
  void HandleMessage(uint32_t Message);

  bool Reshow() const { return FReshow; }
  bool IsClosed() const { return FClosed.load(); }
  bool IsOwnerThread() const { return std::this_thread::get_id() == FOwner; }
  bool IsSimple() const { return FDefaultMsgBox; }
  const WStr& MessageText() const { return FMessage; }
  const TDialogLayout& Layout() const { return FLayout; }
  platform::forms::TButton* Button(TQEButton Which) const;
  // The button that Enter presses and that has the focus, or nullptr.
  platform::forms::TButton* FocusedButton() const;
  // 0..8 as the icon names of the buttons (7: the continue button that cannot continue).
  int32_t ImageIndex(TQEButton Which) const { return FImages[Which]; }
  TReportView* ReportView() const { return FReportView.get(); }
  platform::forms::TButton* TimerButton() const;
  bool CountdownRunning() const { return FCountdownRunning; }
  int32_t CountdownLine() const { return FOldX; }

 private:
  class TForm;
  static void BugReportChanged(void* Self, bool Complete, const WStr& BugReport, TIQEException& Exception);
  void Click(TQEButton Which);
  void StartCountdown();
  void StopCountdown();
  void CountdownTick();

  std::shared_ptr<TIQEException> FExc;
  platform::forms::TApplication& FApp;
  std::function<uint32_t()> FTickCount;
  std::unique_ptr<TForm> FMainWnd;
  std::unique_ptr<TReportView> FReportView;
  std::array<int32_t, 7> FImages{};
  TDialogLayout FLayout;
  WStr FMessage;
  uint64_t FId = 0;
  std::thread::id FOwner;
  bool FDefaultMsgBox = false;
  bool FReshow = false;
  std::atomic<bool> FClosed{false};
  int32_t FTimerBtn = -1;
  bool FCountdownRunning = false;
  uint32_t FTime = 0;
  int32_t FOldX = -1;
  std::shared_ptr<bool> FAlive;
};

// Makes the exception object's window messages (1802, 1803) and its question for the dialog window
// reach the dialogs of this process; the other hooks stay as they are. TExceptionBox installs them.
void InstallExceptionDialogHooks();
// Posts a message to the dialog shown in Window (any thread); false when Window is no dialog.
bool PostExceptionDialogMessage(platform::forms::TForm* Window, uint32_t Message);

}  // namespace qel
