/*
 * Tests the exception dialog from bare figures up to a real window. The first tests call the
 * layout, sentence-breaking, close-request and countdown functions directly with made-up sizes, so
 * they need no window. ExceptionDialogTest then builds a TExceptionBox on the headless back end: a
 * TIQEException supplies the settings, simulated clicks, keys and posted messages drive the form,
 * and replaced hooks record the resulting actions in FActions for comparison. Whatever is to
 * answer a modal run has to be arranged before Execute, which does not return while the box stays
 * open. With QEL_TEST_FLTK set, a last test goes through a scripted session in a child process on
 * an X display.
 */
#include "report/qeldialog.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/forms/forms.h"
#include "platform/forms/headless.h"
#include "report/qelexception.h"
#include "report/qelreportview.h"
#if QEL_TEST_FLTK
#include "platform/forms/fltk/fltkbackend.h"
#include "platform/forms/uiscript.h"
#include "tests/report/qel_xvfb.h"
#endif

namespace {

using namespace qel;
using platform::forms::TButton;
using platform::forms::THeadlessBackend;
using platform::forms::TKey;

// ---- layout figures ----

TDialogLayoutInput Input(bool Simple, std::array<bool, 7> Visible) {
  TDialogLayoutInput in;
  in.Simple = Simple;
  // The seven places stand for send, save, print, show, continue, restart and close, in that
  // order; the indices 4, 5 and 6 used below are therefore the right-hand buttons.
  in.Visible = Visible;
  in.CaptionWidth.fill(60);  // each button 99 wide
  // A fixed text size of 200 by 13 keeps the expected figures independent of fonts and of the
  // width offered for wrapping.
  in.MeasureMessage = [](int32_t, int32_t& W, int32_t& H) {
    W = 200;
    H = 13;
  };
  return in;
}

// Covers how the rows are shared out. Left-hand buttons take the last row. Two or three right-hand
// buttons are stacked one per row as soon as a left-hand button is present, and stand side by side
// in row 1 when they are alone.
TEST(ExceptionDialogLayout, RowsAndPlacesOfTheButtons) {
  constexpr int32_t kRow = 22 + 4;
  struct Case {
    const char* what;
    std::array<bool, 7> visible;
    int32_t rows;
    bool stacked;
    int32_t baseLine;
    std::array<int32_t, 7> row;  // -1: no button
  };
  const Case cases[] = {
      {"only continue", {false, false, false, false, true, false, false}, 2, false, 18, {-1, -1, -1, -1, 1, -1, -1}},
      {"send, continue, restart, close", {true, false, false, false, true, true, true}, 3, true, 7, {2, -1, -1, -1, 0, 1, 2}},
      {"send, show and the three", {true, false, false, true, true, true, true}, 3, true, 7, {2, -1, -1, 2, 0, 1, 2}},
      {"the three alone", {false, false, false, false, true, true, true}, 2, false, 18, {-1, -1, -1, -1, 1, 1, 1}},
      {"send, restart, close", {true, false, false, false, false, true, true}, 2, true, 18, {1, -1, -1, -1, -1, 0, 1}},
      // None of continue, restart, close: the left-hand buttons take row 1 (not row -1).
      {"send and save only", {true, true, false, false, false, false, false}, 2, false, 18, {1, 1, -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TDialogLayout l = LayoutExceptionDialog(Input(false, c.visible));
    EXPECT_EQ(l.Rows, c.rows);
    EXPECT_EQ(l.Stacked, c.stacked);
    EXPECT_EQ(l.BaseLine, c.baseLine);
    EXPECT_EQ(l.ClientHeight, c.rows * kRow + l.BaseLine + 8);
    for (size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(l.Buttons[i].Exists, c.row[i] >= 0) << i;
      // A button that does not exist has no position to check, and row -1 would give a meaningless
      // expected top.
      if (c.row[i] < 0) continue;
      EXPECT_EQ(l.Buttons[i].Row, c.row[i]) << i;
      EXPECT_EQ(l.Buttons[i].Top, l.BaseLine + c.row[i] * kRow) << i;
      EXPECT_GE(l.Buttons[i].Top, 0) << i;
      EXPECT_EQ(l.Buttons[i].Height, 22);
    }
    // Right-hand buttons end 8 pixels (+ the 4 between buttons) from the right edge.
    for (size_t i : {4u, 5u, 6u})
      if (c.stacked && l.Buttons[i].Exists) {
        // The stacked column shares one width, LastWidth, so a short caption gets a button as wide
        // as the longest one.
        EXPECT_EQ(l.Buttons[i].Left, l.ClientWidth - l.LastWidth - 8);
        EXPECT_EQ(l.Buttons[i].Width, l.LastWidth - 4);
      }
  }
  // Only continue: at the right of row 1.
  const TDialogLayout only = LayoutExceptionDialog(Input(false, {false, false, false, false, true, false, false}));
  EXPECT_EQ(only.Buttons[4].Left, only.ClientWidth - 99 - 8);
  EXPECT_EQ(only.ClientHeight, 2 * kRow + only.BaseLine + 8);
  // Not stacked: T is every width + 14, the message margin 26.
  const TDialogLayout three = LayoutExceptionDialog(Input(false, {false, false, false, false, true, true, true}));
  // 3 * 99 + 14 is 311, more than the 200 + 26 = 226 the message needs, so here the buttons decide
  // the client width.
  EXPECT_EQ(three.FirstWidth, 3 * 99 + 14);
  EXPECT_EQ(three.Margin, 26);
  EXPECT_EQ(three.ClientWidth, 3 * 99 + 14);
  EXPECT_EQ(three.Buttons[5].Left, three.Buttons[4].Left + 99);
}

// Checks three variations one after the other: the simple dialog with OK and details, the icon
// beside the text, and the report tabs below the buttons.
TEST(ExceptionDialogLayout, SimpleDialogIconAndReport) {
  TDialogLayoutInput simple = Input(true, {false, false, false, true, true, false, false});
  simple.Details = true;
  // A width is the caption plus 39, as 60 gives 99 above. 12 + 39 = 51 falls below the simple
  // dialog's minimum of 79.
  simple.CaptionWidth.fill(12);  // 51 wide: raised to 79
  TDialogLayout l = LayoutExceptionDialog(simple);
  EXPECT_EQ(l.Widths[4], 79);
  EXPECT_EQ(l.Widths[3], 79);
  EXPECT_EQ(l.ButtonHeight, 23);
  // The buttons ask for 79 + 79 + 28 = 186 and the message for 226, so the message wins.
  EXPECT_EQ(l.ClientWidth, std::max(79 + 79 + 28, 200 + 26));
  // With a client width of 226 the pair is centred: (226 + 2 - 158) / 2 - 3 = 32 for OK, and 32 +
  // 79 + 2 = 113 for details.
  EXPECT_EQ(l.Buttons[4].Left, (l.ClientWidth + 2 - 79 - 79) / 2 - 3);
  EXPECT_EQ(l.Buttons[3].Left, l.Buttons[4].Left + 79 + 2);
  EXPECT_EQ(l.Buttons[4].Row, 1);
  EXPECT_EQ(l.ClientHeight, l.BaseLine + 2 * 23 + 21);

  TDialogLayoutInput icon = Input(false, {false, false, false, false, true, false, false});
  icon.Icon = true;
  l = LayoutExceptionDialog(icon);
  EXPECT_EQ(l.BaseLine, 31);
  EXPECT_EQ(l.LabelLeft, 51);
  // The text is centred in a height of 26: (26 - 13) / 2 is 6 in whole numbers, which puts the
  // label at 18.
  EXPECT_EQ(l.LabelTop, 12 + (26 - 13) / 2);
  EXPECT_EQ(l.Margin, 26 + 40);

  TDialogLayoutInput report = Input(false, {true, false, false, false, true, false, false});
  report.AutoShow = true;
  report.Ugly = true;
  l = LayoutExceptionDialog(report);
  EXPECT_EQ(l.ButtonHeight, 26);
  EXPECT_EQ(l.ClientWidth, 664);
  // The height the dialog would have without the report: two rows of 26 + 4, the base line and the
  // bottom 8. The report then adds 491 below it.
  const int32_t c0 = 2 * (26 + 4) + l.BaseLine + 8;
  ASSERT_TRUE(l.HasTabs);
  EXPECT_EQ(l.ClientHeight, c0 + 491);
  EXPECT_EQ(l.TabsTop, c0 - 4);
  EXPECT_EQ(l.TabsWidth, 664 - 15);
  EXPECT_EQ(l.TabsHeight, 491 - 6);
  // A small screen limits the height.
  report.ScreenHeight = 400;
  // Without the limit the height would be c0 + 491, which is more than 400 by itself. The limit
  // leaves 400 - 95 = 305.
  EXPECT_EQ(LayoutExceptionDialog(report).ClientHeight, 400 - 5 * 19);
}

// A break needs the full stop at position 20 or later and at least 10 characters after it. At
// length 40 this allows 20 to 30, so the table tries both limits and the values just outside them.
TEST(ExceptionDialogLayout, LongSentencesBreakOutsideTheEnds) {
  // A message of Length characters with ". " whose full stop is at 1-based position Dot.
  auto message = [](int32_t Dot, int32_t Length) {
    // Dot - 1 letters, the two characters of the stop and its space, and Length - Dot - 1 letters
    // add up to exactly Length.
    return WStr(static_cast<size_t>(Dot - 1), u'a') + u". " + WStr(static_cast<size_t>(Length - Dot - 1), u'b');
  };
  const struct {
    int32_t dot, length;
    bool broken;
  } cases[] = {
      {20, 40, true}, {19, 40, false}, {30, 40, true}, {31, 40, false}, {10, 19, false}, {5, 12, false},
  };
  for (const auto& c : cases) {
    const WStr in = message(c.dot, c.length);
    const WStr out = BreakMessageSentences(in);
    // The line break replaces the space after the stop; that is why the second part starts at
    // index dot + 1 and no line begins with a blank.
    if (c.broken) EXPECT_EQ(out, in.substr(0, static_cast<size_t>(c.dot)) + u"\r\n" + in.substr(static_cast<size_t>(c.dot) + 1)) << c.dot;
    else EXPECT_EQ(out, in) << c.dot << " of " << c.length;
  }
  // The inner stops are at 21 and 38 of 54 characters, so both break. The last stop has no space
  // after it and stays as it is.
  EXPECT_EQ(BreakMessageSentences(u"The disk is now full. Free some space. Then try again."),
            u"The disk is now full.\r\nFree some space.\r\nThen try again.");
}

// A focused restart, close or continue button decides a close request by itself. Otherwise the
// order is continue if it is there and allowed, then close, then restart, then nothing. The simple
// dialog closes where the full one would find nothing to do.
TEST(ExceptionDialogLayout, CloseRequestsAndCountdown) {
  const struct {
    TQEButton focused;
    bool hasContinue, canContinue, hasClose, hasRestart, simple;
    TCloseAction expected;
  } cases[] = {
      {bRestartApplication, true, true, true, true, false, TCloseAction::Restart},
      {bCloseApplication, true, true, true, true, false, TCloseAction::Close},
      {bContinueApplication, false, false, false, false, false, TCloseAction::Continue},
      {bSendBugReport, true, true, true, true, false, TCloseAction::Continue},
      {bSendBugReport, true, false, true, true, false, TCloseAction::Close},
      {bSendBugReport, true, false, false, true, false, TCloseAction::Restart},
      {bSendBugReport, false, true, false, false, false, TCloseAction::None},
      {bShowBugReport, true, false, false, false, true, TCloseAction::Close},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CloseRequestAction(c.focused, c.hasContinue, c.canContinue, c.hasClose, c.hasRestart, c.simple), c.expected);

  const struct {
    uint32_t elapsed, delay;
    int32_t width;
    bool ugly;
    uint32_t position;
    bool past;
  } lines[] = {
      {0, 5, 100, false, 0, false},     {2500, 5, 100, false, 50, false}, {5000, 5, 100, false, 100, false},
      {5050, 5, 100, false, 101, true}, {5000, 5, 100, true, 94, false},  {5100, 5, 100, true, 96, true},
  };
  // Elapsed time is in milliseconds and the delay in seconds: 2500 of 5 s on a width of 100 gives
  // 50. Reaching the width exactly is not yet past the end, 101 is. With ugly set, the full delay
  // gives only 94, and 96 already counts as past.
  for (const auto& l : lines) {
    const uint32_t at = CountdownLinePosition(l.elapsed, l.delay, l.width, l.ugly);
    EXPECT_EQ(at, l.position) << l.elapsed;
    EXPECT_EQ(CountdownPastEnd(at, l.width, l.ugly), l.past) << l.elapsed;
  }
}

// ---- the dialog on the headless back end ----

class ExceptionDialogTest : public ::testing::Test {
 protected:
  // The hooks are global to the process, so the old set is saved first and put back by TearDown;
  // otherwise later tests would call lambdas holding a dead fixture.
  void SetUp() override {
    FSaved = ExceptionHooks();
    TExceptionHooks hooks;
    hooks.NotifyActionHandlers = [this](TIQEException&, TExceptAction Action, bool& Handled) {
      FActions.push_back(Action);
      // Handled is written for each action, and only the one chosen in FHandled is claimed. For
      // the others the dialog goes on with its own default handling.
      Handled = Action == FHandled;
    };
    hooks.FinishAutoActions = [](TIQEException&, bool) {};
    // A restart can show up twice in FActions, first from the action handlers and then from here,
    // so tests of a restart look at the first entry only.
    hooks.RelaunchProcess = [this] { FActions.push_back(eaRestartApplication); };
    // Does nothing, so that a close action cannot end the test program.
    hooks.TerminateSelf = [] {};
    SetExceptionHooks(hooks);
  }
  void TearDown() override { SetExceptionHooks(FSaved); }

  // Builds an exception with each setting the tests depend on spelled out, so that the defaults of
  // the settings do not matter. Tests change single settings afterwards, and must do so before
  // they construct the box that is to show them.
  std::shared_ptr<TIQEException> MakeException(bool CanContinue = true) {
    TIQEException::TData data;
    data.CanContinue = CanContinue;
    data.ExceptObject = std::make_exception_ptr(std::runtime_error("Disk full"));
    auto e = TIQEException::Make(0, data);
    e->SetDontCompleteYet(true);
    e->SetListThreads(false);
    e->SetAutoShowBugReport(false);
    e->SetNoOwnerDrawButtons(false);
    e->SetAutoContinue(false);
    e->SetAutoRestart(0);
    e->SetAutoClose(0);
    e->SetFocusedButton(bSendBugReport);
    // The same order as in the layout input: send, save, print, show, continue, restart, close.
    // Save and print are off.
    const bool visible[7] = {true, false, false, true, true, true, true};
    e->SetSendBtnVisible(visible[0]);
    e->SetSaveBtnVisible(visible[1]);
    e->SetPrintBtnVisible(visible[2]);
    e->SetShowBtnVisible(visible[3]);
    e->SetContinueBtnVisible(visible[4]);
    e->SetRestartBtnVisible(visible[5]);
    e->SetCloseBtnVisible(visible[6]);
    return e;
  }

  TExceptionBox::TOptions Options(bool Simple = false, bool Details = false) {
    TExceptionBox::TOptions o;
    o.Simple = Simple;
    o.Details = Details;
    o.Application = &FApp;
    // Each reading of the clock moves it on by 50 ms, so a countdown of one second runs out after
    // about twenty readings without any real waiting. The lambda uses the fixture, so the box must
    // not outlive it.
    o.TickCount = [this] { return FNow += 50; };
    return o;
  }

  // The cast is valid because FApp is constructed with a THeadlessBackend and nothing here
  // replaces it.
  THeadlessBackend& Backend() { return static_cast<THeadlessBackend&>(FApp.GetBackend()); }

  TExceptionHooks FSaved;
  platform::forms::TApplication FApp{std::make_unique<THeadlessBackend>()};
  std::vector<TExceptAction> FActions;
  // The action that the handlers claim as handled; -1 stands for none.
  int32_t FHandled = -1;
  uint32_t FNow = 1000;
};

TEST_F(ExceptionDialogTest, FullDialogButtonsCaptionsAndContinue) {
  auto e = MakeException();
  e->SetExceptMsg(u"Failure: %exceptMsg% (%exceptClass%)");
  e->SetTitleBar(u"Report of a failure");
  e->SetContinueBtnCaption(u"continue application");
  TExceptionBox box(e, Options());
  platform::forms::TForm& form = *box.Handle();
  EXPECT_EQ(form.GetCaption(), "Report of a failure");
  // The exception was thrown with "Disk full"; the full stop is added when %exceptMsg% is filled
  // in.
  EXPECT_EQ(box.MessageText(), u"Failure: Disk full. (std::runtime_error)");
  std::vector<std::string> names;
  for (platform::forms::TControl* c : form.GetControls())
    if (auto* b = dynamic_cast<TButton*>(c)) names.push_back(b->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"send", "show", "continue", "restart", "close"}));
  EXPECT_EQ(box.Button(bContinueApplication)->GetCaption(), "continue application");
  // A button that is switched off is not created at all, so Button gives null and callers have to
  // check before using it.
  EXPECT_EQ(box.Button(bSaveBugReport), nullptr);
  EXPECT_EQ(box.FocusedButton(), box.Button(bSendBugReport));
  EXPECT_TRUE(form.IsShowing());
  // The exception's own message reaches the layout: no button overlaps the text.
  EXPECT_GE(box.Button(bSendBugReport)->GetTop(), box.Layout().LabelTop + box.Layout().MessageHeight);

  // The callback runs once the form is modal. It has to be registered before Execute, since
  // nothing after that call runs until the box has closed.
  Backend().OnNextModal([&](platform::forms::TForm&) { Backend().UserClick(*box.Button(bContinueApplication)); });
  box.Execute();
  EXPECT_EQ(FActions, (std::vector<TExceptAction>{eaContinueApplication}));
  EXPECT_TRUE(box.IsClosed());
  EXPECT_FALSE(box.Reshow());
  EXPECT_FALSE(form.GetVisible());
}

TEST_F(ExceptionDialogTest, CloseRequestsFollowTheFocusedButton) {
  struct Case {
    const char* what;
    bool canContinue;
    TQEButton focused;
    bool escape;  // else the close box
    TExceptAction expected;
  };
  const Case cases[] = {
      {"Esc with restart focused", true, bRestartApplication, true, eaRestartApplication},
      {"Esc with close focused", true, bCloseApplication, true, eaCloseApplication},
      {"close box, send focused, can continue", true, bSendBugReport, false, eaContinueApplication},
      {"close box, cannot continue", false, bSendBugReport, false, eaCloseApplication},
      {"Esc with continue focused", true, bContinueApplication, true, eaContinueApplication},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One fixture serves all the cases, so the actions of the previous case have to go first.
    FActions.clear();
    auto e = MakeException(c.canContinue);
    e->SetFocusedButton(c.focused);
    TExceptionBox box(e, Options());
    EXPECT_EQ(box.FocusedButton(), box.Button(c.focused));
    // Both ways of closing are used without a modal loop; the form answers them as soon as it
    // exists.
    if (c.escape) Backend().UserKey(*box.Handle(), TKey::Escape);
    else Backend().UserClose(*box.Handle());
    ASSERT_FALSE(FActions.empty());
    EXPECT_EQ(FActions.front(), c.expected);
    EXPECT_TRUE(box.IsClosed());
  }
}

// A forbidden continue is normally shown disabled. If it were also the only right-hand button, the
// user would have no way out, so in that case it stays enabled and does what close does.
TEST_F(ExceptionDialogTest, ContinueThatCannotContinue) {
  auto e = MakeException(false);
  {
    TExceptionBox box(e, Options());
    EXPECT_FALSE(box.Button(bContinueApplication)->GetEnabled());
    EXPECT_EQ(box.ImageIndex(bContinueApplication), 7);
  }
  // With neither restart nor close it stays enabled and acts as close.
  e->SetRestartBtnVisible(false);
  e->SetCloseBtnVisible(false);
  // The block above has already destroyed the first box, so this one is built afresh from the
  // changed settings.
  TExceptionBox box(e, Options());
  ASSERT_TRUE(box.Button(bContinueApplication)->GetEnabled());
  EXPECT_EQ(box.ImageIndex(bContinueApplication), 4);
  box.Handle()->Show();
  Backend().UserClick(*box.Button(bContinueApplication));
  EXPECT_EQ(FActions, (std::vector<TExceptAction>{eaCloseApplication}));
  EXPECT_TRUE(box.IsClosed());
}

TEST_F(ExceptionDialogTest, AHandledCloseKeepsTheDialogAndF1AsksForHelp) {
  // The close action is now claimed by a handler, so the dialog leaves the decision to it and
  // stays open. F1 only raises the help action and closes nothing either.
  FHandled = eaCloseApplication;
  auto e = MakeException();
  TExceptionBox box(e, Options());
  Backend().UserClick(*box.Button(bCloseApplication));
  Backend().UserKey(*box.Handle(), TKey::F1);
  EXPECT_EQ(FActions, (std::vector<TExceptAction>{eaCloseApplication, eaHelp}));
  EXPECT_FALSE(box.IsClosed());
  EXPECT_TRUE(box.Handle()->GetVisible());
}

// Automatic continue overrides the focus on send that MakeException asked for, and the new choice
// is also written back to the exception.
TEST_F(ExceptionDialogTest, TheCountdownPressesTheAutomaticButton) {
  auto e = MakeException();
  e->SetAutoContinue(true);
  e->SetAutoDelay(1);
  TExceptionBox box(e, Options());
  EXPECT_EQ(box.TimerButton(), box.Button(bContinueApplication));
  EXPECT_EQ(box.FocusedButton(), box.Button(bContinueApplication));
  EXPECT_EQ(e->GetFocusedButton(), bContinueApplication);
  EXPECT_TRUE(box.CountdownRunning());
  box.Execute();  // nothing but the countdown answers
  EXPECT_EQ(FActions, (std::vector<TExceptAction>{eaContinueApplication}));
  // The button is pressed when the line has gone beyond the button's width, not when it just
  // reaches it.
  EXPECT_GT(box.CountdownLine(), box.TimerButton()->GetWidth());
}

// Somebody who saves the report is at the screen, so the countdown must not press continue
// afterwards.
TEST_F(ExceptionDialogTest, SavingStopsTheCountdownForGood) {
  auto e = MakeException();
  e->SetAutoContinue(true);
  e->SetAutoDelay(1);
  e->SetSaveBtnVisible(true);
  TExceptionBox box(e, Options());
  box.Handle()->Show();
  Backend().UserClick(*box.Button(bSaveBugReport));
  EXPECT_FALSE(box.CountdownRunning());
  // However long it waits, nothing presses continue.
  Backend().OnNextModal([&](platform::forms::TForm&) { FNow += 60000; });
  // With no callback, countdown or message left to close the form, the headless back end throws
  // from the modal run. The exception is therefore the proof that nothing was pressed, although a
  // minute has passed against a delay of one second.
  EXPECT_THROW(box.Execute(), std::logic_error);
  EXPECT_EQ(FActions, (std::vector<TExceptAction>{eaSaveBugReport, eaSaveBugReport3}));
  EXPECT_FALSE(box.IsClosed());
}

// A delay of 0 moves the focus to the automatic button but starts no countdown. It does not mean
// pressing it at once.
TEST_F(ExceptionDialogTest, NoDelayMeansFocusedButNeverPressed) {
  auto e = MakeException();
  e->SetAutoContinue(true);
  e->SetAutoDelay(0);
  TExceptionBox box(e, Options());
  EXPECT_EQ(box.FocusedButton(), box.Button(bContinueApplication));
  Backend().OnNextModal([&](platform::forms::TForm&) { FNow += 60000; });
  EXPECT_THROW(box.Execute(), std::logic_error);
  EXPECT_TRUE(FActions.empty());
}

TEST_F(ExceptionDialogTest, SimpleDialogOkAndDetails) {
  auto e = MakeException();
  // Asks for the focus on details, which the simple dialog ignores in favour of OK.
  e->SetFocusedButton(bShowBugReport);
  {
    TExceptionBox box(e, Options(true, true));
    EXPECT_TRUE(box.IsSimple());
    EXPECT_EQ(box.Handle()->GetCaption(), "report_tests");
    EXPECT_EQ(box.MessageText(), u"Disk full.");
    EXPECT_EQ(box.Button(bContinueApplication)->GetCaption(), WideStrToUtf8(e->GetOkBtnCaption()));
    EXPECT_EQ(box.Button(bShowBugReport)->GetCaption(), WideStrToUtf8(e->GetDetailsBtnCaption()));
    EXPECT_EQ(box.FocusedButton(), box.Button(bContinueApplication));  // OK always
    // Send and close are switched on in the exception, yet the simple dialog creates only OK and,
    // if wanted, details.
    EXPECT_EQ(box.Button(bSendBugReport), nullptr);
    EXPECT_EQ(box.Button(bCloseApplication), nullptr);
    Backend().UserClick(*box.Button(bShowBugReport));
    // Details closes the box with Reshow set, which tells this ending apart from an ordinary
    // continue, where Reshow stays false.
    EXPECT_TRUE(box.Reshow());
    EXPECT_TRUE(box.IsClosed());
    EXPECT_EQ(FActions, (std::vector<TExceptAction>{eaShowBugReport}));
  }
  // Without Details, Esc continues when it can.
  FActions.clear();
  TExceptionBox box(e, Options(true, false));
  EXPECT_EQ(box.Button(bShowBugReport), nullptr);
  Backend().UserKey(*box.Handle(), TKey::Escape);
  EXPECT_EQ(FActions, (std::vector<TExceptAction>{eaContinueApplication}));
  EXPECT_FALSE(box.Reshow());
}

// The exception is changed on other threads while the form belongs to this one. Changes travel as
// messages, so nothing is visible before ProcessMessages has run here.
TEST_F(ExceptionDialogTest, ReportViewFollowsChangesFromAnotherThread) {
  auto e = MakeException();
  e->SetAutoShowBugReport(true);
  TExceptionBox box(e, Options());
  // Showing the report at once makes the show button pointless: it is switched off in the
  // exception itself, although MakeException had switched it on.
  EXPECT_FALSE(e->GetShowBtnVisible());
  EXPECT_EQ(box.Button(bShowBugReport), nullptr);
  ASSERT_NE(box.ReportView(), nullptr);
  EXPECT_EQ(box.Handle()->GetBorderStyle(), platform::forms::bsSizeable);
  const size_t tabs = box.ReportView()->Tabs().GetTabs().size();

  std::thread other([&] { e->GetBugReportSections()->Add(u"late section", u"one\r\ntwo"); });
  // Joining first guarantees that the section has been added before the messages are processed, so
  // one call is enough.
  other.join();
  FApp.ProcessMessages();
  const auto& names = box.ReportView()->Tabs().GetTabs();
  ASSERT_EQ(names.size(), tabs + 1);
  EXPECT_EQ(names.back(), "late section");

  // Resizing: never below the first size; the right-hand buttons and the report follow the edges.
  platform::forms::TForm& form = *box.Handle();
  const int32_t w = form.GetWidth(), h = form.GetHeight();
  const int32_t closeLeft = box.Button(bCloseApplication)->GetLeft();
  const int32_t tabsWidth = box.ReportView()->Tabs().GetWidth();
  // Both sizes asked for are below the first size, so the form is expected to keep its old width
  // and height.
  form.SetClientSize(w - 100, h - 100);
  EXPECT_EQ(form.GetWidth(), w);
  EXPECT_EQ(form.GetHeight(), h);
  form.SetClientSize(w + 40, h + 30);
  // 40 more in width move the right-hand close button by 40 and widen the tabs by 40, while send
  // stays at 6 from the left edge.
  EXPECT_EQ(box.Button(bCloseApplication)->GetLeft(), closeLeft + 40);
  EXPECT_EQ(box.Button(bSendBugReport)->GetLeft(), 6);
  EXPECT_EQ(box.ReportView()->Tabs().GetWidth(), tabsWidth + 40);

  // "Show the report" from another thread reaches the dialog as a posted message.
  std::thread shower([&] { e->ShowBugReport(nullptr); });
  shower.join();
  // The request has only been posted so far; the box must not close on the foreign thread.
  EXPECT_FALSE(box.IsClosed());
  FApp.ProcessMessages();
  EXPECT_TRUE(box.Reshow());
  EXPECT_TRUE(box.IsClosed());
  EXPECT_EQ(box.ReportView()->LogicalTab(), -1);
}

TEST_F(ExceptionDialogTest, TheFrozenDialogClosesWhenTheMainThreadAnswers) {
  TIQEException::TData data;
  data.ExceptType = etFrozen;
  auto e = TIQEException::Make(0, data);
  e->SetDontCompleteYet(true);
  e->SetListThreads(false);
  e->SetFrozenMsg(u"The program seems to be frozen.");
  TExceptionBox box(e, Options());
  EXPECT_EQ(box.MessageText(), u"The program seems to be frozen.");
  // Posted before the modal run, the message waits in the queue and ends Execute as soon as it is
  // read. No button is involved, so no action is recorded.
  EXPECT_TRUE(PostExceptionDialogMessage(box.Handle(), kMainThreadAnsweredMessage));
  box.Execute();
  EXPECT_TRUE(box.IsClosed());
  EXPECT_FALSE(box.Reshow());
  EXPECT_TRUE(FActions.empty());
  // A form that does not belong to an exception dialog is refused, and the caller learns it from
  // the false result.
  platform::forms::TForm stranger(FApp, "other");
  EXPECT_FALSE(PostExceptionDialogMessage(&stranger, kCloseDialogMessage));
}

// With no right-hand button to fix the rows, send still goes to row 1, at base line + 26, because
// row 0 is where the text stands.
TEST_F(ExceptionDialogTest, FullDialogWithoutTheRightHandButtonsKeepsItsButtonsBelowTheText) {
  auto e = MakeException();
  e->SetContinueBtnVisible(false);
  e->SetRestartBtnVisible(false);
  e->SetCloseBtnVisible(false);
  TExceptionBox box(e, Options());
  EXPECT_EQ(box.Layout().Rows, 2);
  EXPECT_EQ(box.Button(bSendBugReport)->GetTop(), box.Layout().BaseLine + 22 + 4);
  EXPECT_GE(box.Button(bSendBugReport)->GetTop(), box.Layout().LabelTop + box.Layout().MessageHeight);
  EXPECT_EQ(box.Handle()->GetHeight(), 2 * (22 + 4) + box.Layout().BaseLine + 8);
  // Close requests find nothing to do: the dialog stays.
  Backend().UserClose(*box.Handle());
  EXPECT_FALSE(box.IsClosed());
}

#if QEL_TEST_FLTK
// The full dialog with its report in a real window: the forms layer's test script picks a tab and
// presses send, then continue, as a user would with the mouse.
TEST_F(ExceptionDialogTest, ShowsInARealWindowAndItsButtonsWork) {
  if (qeltest::FindOnPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  qeltest::TXvfb server("1024x768x24");
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not report a display";

  // The lambda runs in a child process, where a failed expectation would not reach this test. It
  // therefore folds its checks into the exit status: 0 for success, 2 for a mismatch.
  const int status = qeltest::RunOnDisplay(server.Display(), [&] {
    platform::forms::TApplication app(platform::forms::CreateFltkBackend());
    auto e = MakeException();
    e->SetAutoShowBugReport(true);
    TExceptionBox::TOptions options;
    options.Application = &app;
    TExceptionBox box(e, options);
    const std::vector<std::string> tabs = box.ReportView()->Tabs().GetTabs();
    const std::string caption = box.Button(bContinueApplication)->GetCaption();
    // Each script line is a command and its arguments separated by tabs. The second tab's name is
    // looked up from the view, so the script does not depend on which sections the report has.
    const std::string script = "wait\tqelExceptWnd\n"
                               "expect\tqelExceptWnd\tcontinue\t" + caption + "\n"
                               "expect\tqelExceptWnd\tTabs\tgeneral\n"
                               "selecttab\tqelExceptWnd\tTabs\t" + tabs.at(1) + "\n"
                               "expect\tqelExceptWnd\tTabs\t" + tabs.at(1) + "\n"
                               "click\tqelExceptWnd\tsend\n"
                               "click\tqelExceptWnd\tcontinue\n";
    // Has to be started before Execute, which blocks until the script's last click, on continue,
    // closes the box.
    platform::forms::StartUiScript(app, platform::forms::ParseUiScript(script, "dialog"));
    box.Execute();
    const bool pressed = FActions == std::vector<TExceptAction>{eaSendBugReport, eaSendBugReport3, eaContinueApplication};
    const bool content = box.ReportView()->CurrentTab() == -1 && box.IsClosed();
    return pressed && content ? 0 : 2;
  });
  ASSERT_NE(status, -1) << "the dialog child hung";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
