/*
 * Tests the forms library without a window system: a headless back end plays the user while the
 * tests check layout, modal results, events, dialogs, folder choice and scripted actions.
 * ShowModal and the dialog calls return only once the form has been answered, so a test queues its
 * handler or posts an action before making the call. The queued handler then runs inside the modal
 * loop and acts through the back end's user calls, which must respect disabled controls and forms
 * that lie below a modal one. The script tests parse tab-separated actions and, in two cases, let
 * them run from the application's message loop.
 */
#include "platform/forms/forms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/forms/headless.h"
#include "platform/forms/uiscript.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::forms;

class FormsTest : public ::testing::Test {
 protected:
  // The application takes ownership of the back end, while backend_ stays as a plain pointer for
  // the tests to act through. It must be declared before app_, because members are initialised in
  // that order and app_ is built from it.
  FormsTest() : backend_(new THeadlessBackend), app_(std::unique_ptr<TFormsBackend>(backend_)) {}
  THeadlessBackend* backend_;
  TApplication app_;
};

// A form with the usual pair of buttons on a bottom panel. The panel is declared before the
// buttons because they receive its address as their parent; in destruction the order reverses, so
// the buttons go before the panel.
struct TTwoButtonForm : TForm {
  explicit TTwoButtonForm(TApplication& app) : TForm(app, "frmTest"), Panel(this, "Panel"), Ok(&Panel, "Ok"), Cancel(&Panel, "Cancel") {
    SetClientSize(300, 200);
    Panel.SetBounds(0, 0, 300, 40);
    Panel.SetAlign(alBottom);
    Ok.SetCaption("OK");
    // The default button answers Enter and the cancel button answers Esc; the modal result set on
    // a button is what ShowModal returns after it is pressed.
    Ok.SetDefault(true);
    Ok.SetModalResult(mrOk);
    Cancel.SetCaption("Cancel");
    Cancel.SetCancel(true);
    Cancel.SetModalResult(mrCancel);
  }
  TPanel Panel;
  TButton Ok;
  TButton Cancel;
};

// A break ends a line rather than separating two, so "a\r\n" is one line and "\r\n" alone is one
// empty line. Only CR followed by LF counts as a single break: "a\n\r" holds two and gives "a" and
// an empty line.
TEST(MemoLines, SplitAtEveryKindOfLineBreak) {
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"\r\n", {""}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(TMemo::SplitLines(c.text), c.lines) << c.text;
}

TEST_F(FormsTest, AlignedControlsShareTheClientArea) {
  TForm form(app_, "f");
  form.SetClientSize(400, 300);
  TPanel top(&form, "top"), bottom(&form, "bottom");
  TMemo client(&form, "client");
  // The width of 0 is deliberate: top and bottom alignment take the width from the form and keep
  // only the height, here 97 and 37.
  top.SetBounds(0, 0, 0, 97);
  top.SetAlign(alTop);
  bottom.SetBounds(0, 0, 0, 37);
  bottom.SetAlign(alBottom);
  client.SetAlignMargin(6);
  client.SetAlign(alClient);
  EXPECT_EQ((std::vector<int>{top.GetLeft(), top.GetTop(), top.GetWidth(), top.GetHeight()}), (std::vector<int>{0, 0, 400, 97}));
  EXPECT_EQ((std::vector<int>{bottom.GetLeft(), bottom.GetTop(), bottom.GetWidth()}), (std::vector<int>{0, 263, 400}));
  // The top panel ends at 97 and the bottom one starts at 300 - 37 = 263. With a margin of 6 on
  // every side the memo starts at 6, 103 and is 400 - 12 = 388 wide and 263 - 97 - 12 = 154 high.
  EXPECT_EQ((std::vector<int>{client.GetLeft(), client.GetTop(), client.GetWidth(), client.GetHeight()}),
            (std::vector<int>{6, 103, 388, 154}));
  form.SetClientSize(500, 400);  // the layout follows the window
  EXPECT_EQ(bottom.GetTop(), 363);
  EXPECT_EQ(client.GetWidth(), 488);
  EXPECT_EQ(client.GetHeight(), 254);
  top.SetVisible(false);  // hidden controls take no room
  // With the top panel hidden, only the memo's own margin of 6 is left above it.
  EXPECT_EQ(client.GetTop(), 6);
}

TEST_F(FormsTest, AnchoredControlsFollowTheRightEdge) {
  TForm form(app_, "f");
  form.SetClientSize(347, 105);
  TLabel stretch(&form, "stretch");
  TButton pinned(&form, "pinned");
  TLabel fixed(&form, "fixed");
  stretch.SetBounds(8, 8, 329, 21);
  stretch.SetAnchors(akLeft | akTop | akRight);
  pinned.SetBounds(272, 40, 67, 25);
  pinned.SetAnchors(akTop | akRight);
  fixed.SetBounds(8, 80, 100, 15);
  // The form grows by 100. The label anchored on both sides keeps its gaps and widens from 329 to
  // 429; the button anchored on the right keeps its width and moves from 272 to 372; the label
  // with default anchors stays where it was.
  form.SetClientSize(447, 105);
  EXPECT_EQ(stretch.GetWidth(), 429);
  EXPECT_EQ(pinned.GetLeft(), 372);
  EXPECT_EQ(pinned.GetWidth(), 67);
  EXPECT_EQ(fixed.GetLeft(), 8);
  EXPECT_EQ(fixed.GetWidth(), 100);
}

TEST_F(FormsTest, ModalResultsFromButtonsKeysAndClose) {
  struct Case {
    const char* name;
    std::function<void(TTwoButtonForm&)> act;
    TModalResult expected;
  };
  const Case cases[] = {
      {"OK button", [this](TTwoButtonForm& f) { backend_->UserClick(f.Ok); }, mrOk},
      {"Cancel button", [this](TTwoButtonForm& f) { backend_->UserClick(f.Cancel); }, mrCancel},
      {"Esc", [this](TTwoButtonForm& f) { backend_->UserKey(f, TKey::Escape); }, mrCancel},
      {"Enter", [this](TTwoButtonForm& f) { backend_->UserKey(f, TKey::Return); }, mrOk},
      {"title bar close", [this](TTwoButtonForm& f) { backend_->UserClose(f); }, mrCancel},
      {"Enter with the default button disabled does nothing, then Esc",
       [this](TTwoButtonForm& f) {
         f.Ok.SetEnabled(false);
         backend_->UserKey(f, TKey::Return);
         // Still no result after Enter, so the loop is running on; the Esc that follows is what
         // ends it.
         EXPECT_EQ(f.GetModalResult(), mrNone);
         backend_->UserKey(f, TKey::Escape);
       },
       mrCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new form for each row, since the last row disables the OK button and a result from an
    // earlier row must not carry over.
    TTwoButtonForm form(app_);
    // The handler is queued first because ShowModal does not return until the form has a result;
    // the action therefore runs inside that call.
    backend_->OnNextModal([&](TForm&) { c.act(form); });
    EXPECT_EQ(form.ShowModal(), c.expected);
    EXPECT_FALSE(form.GetVisible());
  }
}

TEST_F(FormsTest, AFormBelowAModalOneDoesNotReact) {
  TTwoButtonForm below(app_);
  int clicks = 0;
  // Without a modal result of its own, the button does nothing but run OnClick, so the counter
  // alone tells whether a click got through.
  below.Ok.SetModalResult(mrNone);
  below.Ok.OnClick = [&] { ++clicks; };
  below.Show();
  backend_->OnNextModal([&](TForm& dialog) {
    // Both actions aim at the form under the open dialog and must be ignored: no click is counted
    // and the form stays visible. The same click works again once the dialog is gone.
    backend_->UserClick(below.Ok);
    backend_->UserClose(below);
    EXPECT_TRUE(below.GetVisible());
    backend_->UserKey(dialog, TKey::Escape);
  });
  EXPECT_EQ(app_.MessageDlg("Stop?", mtConfirmation, mbOK | mbCancel), mrCancel);
  EXPECT_EQ(clicks, 0);
  backend_->UserClick(below.Ok);
  EXPECT_EQ(clicks, 1);
}

TEST_F(FormsTest, MessageDialogs) {
  const struct {
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    const char* caption;
    std::vector<std::string> names;
    // Esc depends on the buttons: with Cancel it gives mrCancel, with Yes and No it gives mrNo,
    // and with a lone OK it gives mrOk, as Enter does.
    TModalResult onEscape;
    TModalResult onEnter;
  } cases[] = {
      {mtConfirmation, mbOK | mbCancel, "Confirm", {"OK", "Cancel"}, mrCancel, mrOk},
      {mtError, mbOK, "Error", {"OK"}, mrOk, mrOk},
      {mtWarning, mbOK, "Warning", {"OK"}, mrOk, mrOk},
      {mtConfirmation, mbYes | mbNo, "Confirm", {"Yes", "No"}, mrNo, mrYes},
      {mtInformation, mbOK, "Information", {"OK"}, mrOk, mrOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    for (TKey key : {TKey::Escape, TKey::Return}) {
      // A queued handler serves one modal form, so it is set again for each key. The cast to a
      // reference throws if the dialog is not a message form.
      backend_->OnNextModal([&](TForm& dialog) {
        auto& message = dynamic_cast<TMessageForm&>(dialog);
        EXPECT_EQ(message.GetCaption(), c.caption);
        EXPECT_EQ(message.Message.GetCaption(), "Line one\r\nLine two");
        std::vector<std::string> names;
        for (auto& b : message.Buttons) names.push_back(b->GetCaption());
        EXPECT_EQ(names, c.names);
        backend_->UserKey(dialog, key);
      });
      EXPECT_EQ(app_.MessageDlg("Line one\r\nLine two", c.type, c.buttons), key == TKey::Escape ? c.onEscape : c.onEnter);
    }
  }
  EXPECT_EQ(backend_->GetShownModals().back().Text, "Line one\r\nLine two");
}

TEST_F(FormsTest, AnUnansweredModalFormFailsInsteadOfHanging) {
  TTwoButtonForm form(app_);
  // The headless back end throws when nothing can answer the form, so a forgotten handler fails
  // the test at once. The form must also be hidden and no longer modal after the exception has
  // passed through ShowModal.
  EXPECT_THROW(form.ShowModal(), std::logic_error);
  EXPECT_FALSE(form.GetVisible());
  EXPECT_FALSE(form.IsModal());
}

TEST_F(FormsTest, TerminatingTheApplicationEndsAModalLoopWithCancel) {
  TTwoButtonForm form(app_);
  // The handler gives the form no result; ending the application has to break the modal loop by
  // itself, and the caller sees it as a cancel.
  backend_->OnNextModal([&](TForm&) { app_.Terminate(); });
  EXPECT_EQ(form.ShowModal(), mrCancel);
}

TEST_F(FormsTest, ClosingTheMainFormEndsTheProgram) {
  // The form created first becomes the main form. Closing another one leaves the application
  // running; closing this one terminates it.
  auto& main = app_.CreateForm<TTwoButtonForm>();
  auto& other = app_.CreateForm<TTwoButtonForm>();
  EXPECT_EQ(app_.GetMainForm(), &main);
  other.Show();
  other.Close();
  EXPECT_FALSE(app_.GetTerminated());
  main.Show();
  main.Close();
  EXPECT_TRUE(app_.GetTerminated());
}

TEST_F(FormsTest, DestroyFormsRunsEveryDestroyEventAndRaisesTheFirstFailure) {
  std::vector<int> order;
  auto& first = app_.CreateForm<TTwoButtonForm>();
  auto& second = app_.CreateForm<TTwoButtonForm>();
  first.OnDestroy = [&] {
    order.push_back(1);
    throw std::runtime_error("first failed");
  };
  second.OnDestroy = [&] { order.push_back(2); };
  EXPECT_THROW(app_.DestroyForms(), std::runtime_error);
  // Forms are destroyed from the newest back, so 2 comes before 1. Although the handler of the
  // first form throws, the list of forms ends up empty and the exception still reaches the caller.
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_TRUE(app_.GetForms().empty());
}

TEST_F(FormsTest, CursorAndTitleReachTheBackEnd) {
  app_.SetTitle("Install Tolvane");
  EXPECT_EQ(backend_->GetTitle(), "Install Tolvane");
  app_.SetCursor(crHourGlass);
  EXPECT_EQ(app_.GetCursor(), crHourGlass);
  EXPECT_EQ(backend_->GetCursor(), crHourGlass);
}

class SelectDirectoryTest : public FormsTest {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/forms_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Choose(std::optional<std::string> answer) {
    // The answer is captured by value because the dialog runs after Choose has returned. An empty
    // optional stands for a cancelled dialog, and the folder the dialog was asked to start in is
    // recorded for later checks.
    backend_->OnNextFolderDialog([answer, this](const std::string&, const std::string& start) {
      starts_.push_back(start);
      return answer;
    });
  }
  std::string dir_;
  std::vector<std::string> starts_;
};

TEST_F(SelectDirectoryTest, ExistingFolderIsTakenWithoutTrailingSlash) {
  std::string folder = "/start";
  Choose(dir_ + "/");
  EXPECT_TRUE(app_.SelectDirectory(folder, sdAllowCreate | sdPerformCreate | sdPrompt, 0));
  EXPECT_EQ(folder, dir_);
  EXPECT_EQ(starts_, std::vector<std::string>{"/start"});
  // The chosen folder exists, so the prompt option brings up no question.
  EXPECT_TRUE(backend_->GetShownModals().empty());
}

TEST_F(SelectDirectoryTest, CancelLeavesTheFolderAlone) {
  std::string folder = "/start";
  Choose(std::nullopt);
  EXPECT_FALSE(app_.SelectDirectory(folder, sdAllowCreate | sdPerformCreate | sdPrompt, 0));
  EXPECT_EQ(folder, "/start");
}

TEST_F(SelectDirectoryTest, NewFolderIsCreatedOnlyWhenConfirmed) {
  // Neither "new" nor "deeper" exists, so a confirmed choice has to create both levels, and a
  // refused one must not leave the first behind.
  const std::string wanted = dir_ + "/new/deeper";
  std::string folder = dir_;
  Choose(wanted);
  // One call shows two dialogs, the folder browser and then the question, so both answers are
  // queued before it.
  backend_->AnswerNextModal("No");
  EXPECT_FALSE(app_.SelectDirectory(folder, sdAllowCreate | sdPerformCreate | sdPrompt, 0));
  EXPECT_EQ(folder, dir_);
  EXPECT_FALSE(fs::exists(dir_ + "/new"));
  EXPECT_EQ(backend_->GetShownModals().back().Text, "The specified directory does not exist. Create it?");

  Choose(wanted);
  backend_->AnswerNextModal("Yes");
  EXPECT_TRUE(app_.SelectDirectory(folder, sdAllowCreate | sdPerformCreate | sdPrompt, 0));
  EXPECT_EQ(folder, wanted);
  EXPECT_TRUE(fs::is_directory(wanted));
}

TEST_F(SelectDirectoryTest, OptionsDecideAboutMissingFolders) {
  std::string folder;
  Choose(dir_ + "/typed");
  // Allowing a new folder without asking for its creation accepts the typed path and leaves the
  // disk alone.
  EXPECT_TRUE(app_.SelectDirectory(folder, sdAllowCreate, 0)) << "allowed but not created";
  EXPECT_EQ(folder, dir_ + "/typed");
  EXPECT_FALSE(fs::exists(dir_ + "/typed"));

  // "typed" is still missing, as the call above created nothing. Without the allow option it is
  // now refused with an error message, which needs an answer of its own.
  Choose(dir_ + "/typed");
  backend_->AnswerNextModal("OK");
  EXPECT_FALSE(app_.SelectDirectory(folder, 0, 0));
  EXPECT_EQ(backend_->GetShownModals().back().Caption, "Error");

  Choose(dir_ + "/quiet");
  EXPECT_TRUE(app_.SelectDirectory(folder, sdAllowCreate | sdPerformCreate, 0)) << "created without asking";
  EXPECT_TRUE(fs::is_directory(dir_ + "/quiet"));
}

TEST_F(SelectDirectoryTest, BrowserStartsAtTheRootWhenNoneIsGiven) {
  std::string folder;
  Choose(dir_);
  EXPECT_TRUE(app_.BrowseForFolder("Pick", "", folder));
  Choose(std::nullopt);
  EXPECT_FALSE(app_.BrowseForFolder("Pick", dir_, folder));
  // An empty root falls back to "/", while a given one is passed on as it is. The second dialog
  // was cancelled, so folder keeps what the first one set.
  EXPECT_EQ(starts_, (std::vector<std::string>{"/", dir_}));
  EXPECT_EQ(folder, dir_);
}

TEST(UiScript, ParsesActionsAndRefusesMistakes) {
  const auto actions = ParseUiScript("# comment\n\nwait\tf\r\nsettext\tf\te\tsome text\n", "s");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].Line, 3);
  EXPECT_EQ(actions[1].Fields, (std::vector<std::string>{"settext", "f", "e", "some text"}));
  // In order: an unknown action, too few fields, too many fields, and a space where a tab belongs.
  for (const char* bad : {"jump\tf\n", "click\tf\n", "settext\tf\te\tx\ty\n", "wait f\n"}) {
    try {
      ParseUiScript(std::string("wait\tf\n") + bad, "script.txt");
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("script.txt:2: ", 0), 0u) << e.what();
    }
  }
}

// A window with an edit box and a button that asks a question: the script types, asks, answers and
// closes, through the same user actions a test would use.
struct TAskForm : TForm {
  explicit TAskForm(TApplication& app) : TForm(app, "frmAsk"), Name(this, "edtName"), Ask(this, "btnAsk") {
    // The answer is stored only after MessageDlg returns, so the handler is still running while
    // the dialog is open. The next script actions therefore have to run in the dialog's own modal
    // loop.
    Ask.OnClick = [this] { Answers.push_back(GetApplication().MessageDlg("Sure, " + Name.GetText() + "?", mtConfirmation, mbOK | mbCancel)); };
  }
  TEdit Name;
  TButton Ask;
  std::vector<TModalResult> Answers;
};

TEST_F(FormsTest, UiScriptDrivesTheMessageLoop) {
  auto& form = app_.CreateForm<TAskForm>();
  // The first question is cancelled with the button and the second confirmed with Enter, which
  // gives the two answers in that order. The last action closes the main form, and that is what
  // lets Run return.
  StartUiScript(app_, ParseUiScript("wait\tfrmAsk\n"
                                    "settext\tfrmAsk\tedtName\tKIWI\n"
                                    "click\tfrmAsk\tbtnAsk\n"
                                    "expect\tMessageDlg\tMessage\tSure, KIWI?\n"
                                    "click\tMessageDlg\tCancel\n"
                                    "click\tfrmAsk\tbtnAsk\n"
                                    "key\tMessageDlg\tReturn\n"
                                    "close\tfrmAsk\n",
                                    "s"));
  app_.Run();
  EXPECT_TRUE(app_.GetTerminated());
  EXPECT_EQ(form.Answers, (std::vector<TModalResult>{mrCancel, mrOk}));
}

TEST_F(FormsTest, UiScriptFailureEndsTheProcessWithItsLine) {
  // The block runs in a child process, since the failing script ends the process. The edit box
  // starts empty, so the expectation fails; the exit code and the message on standard error are
  // checked.
  EXPECT_EXIT(
      {
        app_.CreateForm<TAskForm>();
        StartUiScript(app_, ParseUiScript("wait\tfrmAsk\nexpect\tfrmAsk\tedtName\tsomething\n", "s"));
        app_.Run();
      },
      ::testing::ExitedWithCode(3), "line 2: edtName reads \"\", expected \"something\"");
}

}  // namespace

namespace {

struct TTabbedForm : TForm {
  explicit TTabbedForm(TApplication& app) : TForm(app, "frmTabs"), Tabs(this, "Tabs"), List(&Tabs, "List") {
    SetClientSize(300, 200);
    Tabs.SetBounds(5, 5, 290, 190);
  }
  TTabControl Tabs;
  TListView List;
};

TEST_F(FormsTest, TabsKeepTheSelectionOnItsTabAndReportOnlyUserChanges) {
  TTabbedForm form(app_);
  int changes = 0;
  form.Tabs.OnChange = [&] { ++changes; };
  form.Tabs.InsertTab(0, "b");
  form.Tabs.InsertTab(0, "a");
  // An index past the end appends. The tabs grow from "b" to "a b", then "a b d", and inserting at
  // 2 puts "c" before "d".
  form.Tabs.InsertTab(99, "d");
  form.Tabs.InsertTab(2, "c");
  EXPECT_EQ(form.Tabs.GetTabs(), (std::vector<std::string>{"a", "b", "c", "d"}));
  form.Tabs.SetTabIndex(2);
  EXPECT_EQ(changes, 0);
  // The selection belongs to the tab, not to the position: an insertion before "c" moves its index
  // from 2 to 3, and deleting a tab before it moves it back to 2.
  form.Tabs.InsertTab(0, "first");
  EXPECT_EQ(form.Tabs.GetTabIndex(), 3);  // still "c"
  form.Tabs.DeleteTab(1);
  EXPECT_EQ(form.Tabs.GetTabIndex(), 2);
  form.Tabs.DeleteTab(2);
  EXPECT_EQ(form.Tabs.GetTabIndex(), -1);  // the selected tab went
  form.Tabs.SetTabIndex(7);
  EXPECT_EQ(form.Tabs.GetTabIndex(), -1);

  form.Show();
  backend_->UserSelectTab(form.Tabs, 1);
  EXPECT_EQ(form.Tabs.GetTabIndex(), 1);
  EXPECT_EQ(changes, 1);
  backend_->UserSelectTab(form.Tabs, 1);  // no change, no event
  EXPECT_EQ(changes, 1);
  form.Tabs.SetEnabled(false);
  backend_->UserSelectTab(form.Tabs, 0);
  EXPECT_EQ(changes, 1);

  int32_t l = 0, t = 0, w = 0, h = 0;
  // The area is measured from the tab control itself, so left is 0 although the control sits at 5
  // in the form; the tab strip is taken off the top of its height of 190.
  form.Tabs.GetTabClientRect(l, t, w, h);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, TTabControl::kTabHeight);
  EXPECT_EQ(w, 290);
  EXPECT_EQ(h, 190 - TTabControl::kTabHeight);
}

TEST_F(FormsTest, ListViewHoldsRowsAndReportsDoubleClicks) {
  TTabbedForm form(app_);
  TListItem title;
  title.Spanning = true;
  title.Title = true;
  title.SpanText = "main thread";
  TListItem row;
  row.Cells = {"0040", "main"};
  form.List.SetContents({{"address", taLeftJustify, 0xF0F8FF}, {"function", taRightJustify, clWindow}}, {title, row});
  form.List.SetSelected(1);
  EXPECT_EQ(form.List.GetSelected(), 1);
  int32_t clicked = -1;
  form.List.OnDoubleClick = [&](int32_t r) { clicked = r; };
  // A double click also moves the selection, here from row 1 to row 0, and it is reported for a
  // spanning title row as for any other.
  form.List.UserDoubleClick(0);
  EXPECT_EQ(clicked, 0);
  EXPECT_EQ(form.List.GetSelected(), 0);
  form.List.SetContents({}, {});  // fewer rows: the selection goes
  EXPECT_EQ(form.List.GetSelected(), -1);
}

TEST_F(FormsTest, KeyAndCloseEventsComeBeforeTheStandardHandling) {
  TTwoButtonForm form(app_);
  std::vector<TKey> keys;
  bool allowClose = false;
  form.OnKey = [&](TKey k) {
    keys.push_back(k);
    return k == TKey::Escape;  // Esc is taken, Enter goes on to the default button
  };
  form.OnCloseQuery = [&] { return allowClose; };
  backend_->OnNextModal([&](TForm&) {
    // The key handler takes Esc by returning true, so the cancel button does not answer the form.
    backend_->UserKey(form, TKey::Escape);
    backend_->UserKey(form, TKey::F1);
    // The close query refuses the first attempt, so the form is still without a result; the second
    // is allowed and ends it with mrCancel.
    backend_->UserClose(form);
    EXPECT_EQ(form.GetModalResult(), mrNone);
    allowClose = true;
    backend_->UserClose(form);
  });
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(keys, (std::vector<TKey>{TKey::Escape, TKey::F1}));
}

TEST_F(FormsTest, PostedActionsFromOtherThreadsRunInTheMessageLoop) {
  TTwoButtonForm form(app_);
  std::thread other([&] { backend_->Post([&] { form.SetModalResult(mrYes); }); });
  // Posting only queues the action. Once the thread has been joined it is certain to be waiting
  // when ShowModal starts its loop, which then runs it on this thread.
  other.join();
  // No handler and no timeout: only the posted action answers the form.
  EXPECT_EQ(form.ShowModal(), mrYes);
  int runs = 0;
  backend_->Post([&] { ++runs; });
  app_.ProcessMessages();
  // The second pass finds the queue empty: a posted action runs once and is then dropped.
  app_.ProcessMessages();
  EXPECT_EQ(runs, 1);
}

TEST(UiScript, TabSelectionAction) {
  const auto actions = ParseUiScript("selecttab\tdlg\tTabs\tcpu regs\nkey\tdlg\tF1\n", "t");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].Fields[3], "cpu regs");
  EXPECT_THROW(ParseUiScript("selecttab\tdlg\tTabs\n", "t"), std::runtime_error);
}

}  // namespace

namespace {

// Typing reaches the program through OnChange; a memo reports only real changes (its back end
// reports every buffer change of the window).
TEST_F(FormsTest, TypedTextRunsOnChange) {
  TForm form(app_, "typing");
  TEdit edit(&form, "Edit");
  TMemo memo(&form, "Memo");
  form.Show();
  std::vector<std::string> seen;
  edit.OnChange = [&] { seen.push_back("edit:" + edit.GetText()); };
  // The separator follows each line, the last included, so two lines read "one|two|".
  memo.OnChange = [&] { seen.push_back("memo:" + memo.GetText("|")); };
  backend_->UserSetText(edit, "abc");
  edit.SetText("set by code");  // no event: only the user's typing counts
  memo.UserChangedText("one\ntwo");
  // The same text again is not a change, so it must not add a second memo entry.
  memo.UserChangedText("one\ntwo");
  EXPECT_EQ(seen, (std::vector<std::string>{"edit:abc", "memo:one|two|"}));
}

}  // namespace
