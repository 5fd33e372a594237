// Assistant pages shown on the forms layer (headless, and once in a real window), their sequence, and
// the contact and screenshot page handlers.
#include "report/qelassist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/forms/headless.h"
#include "platform/userregistry.h"
#include "report/qelexception.h"
#include "report/qelprocess.h"
#include "report/qelprogress.h"
#if QEL_TEST_FLTK
#include "platform/forms/fltk/fltkbackend.h"
#include "platform/forms/uiscript.h"
#include "tests/report/qel_xvfb.h"
#endif

// A page handler that a resource names by its symbol.
namespace qelassist_fixture {
// Outside the unnamed namespace, so the handler below has a plain qualified symbol that a resource
// can name. The test sets the count back to 0 before each page it builds.
int gCalls = 0;
// Counts whatever action arrives, without a filter. A count of 1 right after a page is built
// therefore shows both that the symbol was found and that only one action was sent so far.
void CountingHandler(qel::TNVForm&, qel::TNVAction, qel::TNVItem*, qel::TIQESettings*) { ++gCalls; }
}  // namespace qelassist_fixture

namespace {

namespace fs = std::filesystem;
namespace pf = platform::forms;
using namespace qel;

// Path below the current user's root where the contact tests plant and read the remembered name
// and address. SetUp redirects the configuration folder, so values from one test do not reach the
// next.
constexpr char16_t kContactKey[] = u"Software\\Vorhal\\ContactForm";

// Makes a bitmap whose pixels all hold the same value, so a test can tell two pictures apart by
// looking at the first pixel alone. The cast widens W before the multiplication; 64 by 48 fills
// 3072 pixels.
std::shared_ptr<INVBitmap> Solid(int32_t W, int32_t H, uint32_t Color) {
  auto b = TINVBitmap::Create(W, H);
  std::fill(b->Bits(), b->Bits() + static_cast<size_t>(W) * H, Color);
  return b;
}

// A page resource: a label, then the controls the test asks for.
std::string SimplePage(const std::string& Name, const std::function<void(TFormStreamWriter&)>& Controls = nullptr,
                       const std::function<void(TFormStreamWriter&)>& Properties = nullptr) {
  // The form's own properties have to be written before EndProperties and its child objects after
  // it, which is why the two callbacks are separate. The Info label always comes before the
  // controls that Controls adds, and tests that count items rely on that.
  TFormStreamWriter w;
  w.Object("TNVForm", Name).Str("Message", Utf8ToWideStr(Name));
  if (Properties) Properties(w);
  w.EndProperties();
  w.Object("INVLabel", "Info").Str("Caption", u"Some words").EndProperties().EndObject();
  if (Controls) Controls(w);
  w.EndObject();
  return w.Bytes();
}

// Gives each test a fresh application on a headless backend and a private configuration folder.
// Pages run without a display: a test queues a callback with OnNextModal, and RunModal calls it in
// place of a user.
class AssistantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application takes ownership through the unique_ptr; FBackend stays as a plain pointer so
    // that tests can queue answers and simulate input.
    FBackend = new pf::THeadlessBackend;
    FApp = std::make_unique<pf::TApplication>(std::unique_ptr<pf::TFormsBackend>(FBackend));
    SetProgressAlertApplication(FApp.get());
    InstallAssistant();
    char pattern[] = "/tmp/qelassist.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
    // FOldConfig stays empty when the variable was not set, and TearDown takes an empty value as
    // the sign to unset it again.
    if (const char* old = getenv("XDG_CONFIG_HOME")) FOldConfig = old;
    setenv("XDG_CONFIG_HOME", (FDir + "/config").c_str(), 1);
    // Swallows the messages the library would show, so that none of them waits for an answer
    // during a test.
    SetNVMessageHandler([](const WStr&, const WStr&) {});
  }
  // Clears the process-wide hooks that SetUp and the tests have set. This happens while FApp still
  // exists, since the fixture's members are destroyed only after TearDown, so the library is not
  // left holding a pointer to a dead application.
  void TearDown() override {
    SetProgressAlertApplication(nullptr);
    SetImageEditorCommand({});
    SetNVMessageHandler(nullptr);
    if (FOldConfig.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", FOldConfig.c_str(), 1);
    fs::remove_all(FDir);
  }

  // Builds an exception object around a std::runtime_error. Assistants get it as a raw pointer, so
  // the caller has to keep the returned shared_ptr alive longer than the assistant; the tests
  // declare it first for that reason.
  std::shared_ptr<TIQEException> MakeException() {
    TIQEException::TData data;
    data.CanContinue = true;
    data.ExceptObject = std::make_exception_ptr(std::runtime_error("Disk full"));
    auto e = TIQEException::Make(0, data);
    e->SetDontCompleteYet(true);
    e->SetListThreads(false);
    return e;
  }

  // Clicks a control's window as the user would.
  void Click(TNVItem* Item) {
    ASSERT_NE(Item, nullptr);
    // A control has a window only while its page is shown, so this helper works only inside a
    // modal callback. The cast must also succeed for check boxes and images, which tests click
    // through here as well.
    auto* button = dynamic_cast<pf::TButton*>(Item->ItemWindow());
    ASSERT_NE(button, nullptr) << WideStrToUtf8(Item->ItemName());
    FBackend->UserClick(*button);
  }
  void Type(TNVEdit* Edit, const std::string& Text) {
    ASSERT_NE(Edit, nullptr);
    auto* window = dynamic_cast<pf::TEdit*>(Edit->ItemWindow());
    ASSERT_NE(window, nullptr);
    FBackend->UserSetText(*window, Text);
  }

  // Not owned: it points into FApp and is valid only as long as FApp is.
  pf::THeadlessBackend* FBackend = nullptr;
  std::unique_ptr<pf::TApplication> FApp;
  std::string FDir, FOldConfig;
};

// ---- the sequence ----

TEST_F(AssistantTest, SkippedMiddlePageStillShowsTheLastAndEndsOk) {
  TNVAssistant assistant(u"Report", {SimplePage("One"), SimplePage("Two"), SimplePage("Three")}, nullptr);
  std::vector<std::string> shown;
  // Callbacks are queued in the order in which the pages will come up, one for each. The button
  // name is captured by value because the callbacks run later, inside RunModal, when the loop
  // variable is gone.
  for (const char* button : {"ContinueBtn", "SkipBtn", "ContinueBtn"})
    FBackend->OnNextModal([&, button](pf::TForm& Form) {
      shown.push_back(Form.GetName() + ":" + Form.GetCaption());
      FBackend->UserClick(*dynamic_cast<pf::TButton*>(Form.FindControl(button)));
    });
  pf::TForm parent(*FApp, "Parent");
  EXPECT_EQ(assistant.RunModal(&parent), nvmOk);
  EXPECT_EQ(shown, (std::vector<std::string>{"One:Report", "Two:Report", "Three:Report"}));
  EXPECT_EQ(assistant.Forms(0)->Outcome(), nvmOk);
  // Skip is recorded for the page alone; the assistant goes on to page three and still ends with
  // nvmOk.
  EXPECT_EQ(assistant.Forms(1)->Outcome(), nvmSkip);
  EXPECT_EQ(assistant.Outcome(), nvmOk);
  EXPECT_TRUE(parent.GetEnabled());  // re-enabled afterwards
  EXPECT_EQ(assistant.Forms(1)->FormWindow(), nullptr);
  // The lookup by name ignores case: "three" finds the page called "Three". Steps count from 1, so
  // the page at index 2 is step 3 of 3.
  EXPECT_EQ(assistant.FormNamed(u"three"), assistant.Forms(2));
  EXPECT_EQ(assistant.Forms(2)->Step(), 3);
  EXPECT_EQ(assistant.Forms(2)->Steps(), 3);
}

TEST_F(AssistantTest, CancelOrTheCloseBoxStopsTheAssistant) {
  for (const bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "cancel");
    // Two pages but only one queued callback. If the assistant went on after the cancel, the
    // second page would find nobody to answer it and the headless loop would throw.
    TNVAssistant assistant(u"Report", {SimplePage("One"), SimplePage("Two")}, nullptr);
    bool parentDisabled = false;
    pf::TForm parent(*FApp, "Parent");
    FBackend->OnNextModal([&](pf::TForm& Form) {
      // Has to be read inside the callback, since the parent is disabled only while the page runs
      // and is enabled again when RunModal returns.
      parentDisabled = !parent.GetEnabled();
      if (closeBox) FBackend->UserClose(Form);
      else FBackend->UserClick(*dynamic_cast<pf::TButton*>(Form.FindControl("CancelBtn")));
    });
    EXPECT_EQ(assistant.RunModal(&parent), nvmCancel);
    EXPECT_TRUE(parentDisabled);
    EXPECT_TRUE(parent.GetEnabled());
    EXPECT_EQ(assistant.Forms(0)->Outcome(), nvmCancel);
    EXPECT_EQ(assistant.Forms(1)->Outcome(), nvmInvalid);  // never shown
    EXPECT_EQ(FBackend->PendingModalHandlers(), 0u);
  }
}

TEST_F(AssistantTest, AFailedLoopLeavesTheParentAndThePageAsBefore) {
  TNVForm page(nullptr, 1, 1, nullptr, SimplePage("Alone"), u"T");
  pf::TForm parent(*FApp, "Parent");
  // No callback is queued, so the modal loop throws. The parent must be enabled and the page's
  // window released on this path too, or the program would be left with a main window that takes
  // no input.
  EXPECT_THROW(page.RunModal(&parent), std::logic_error);  // nobody answers the headless page
  EXPECT_TRUE(parent.GetEnabled());
  EXPECT_EQ(page.FormWindow(), nullptr);
}

TEST_F(AssistantTest, HandlersCanSkipAPageBeforeItsWindowShows) {
  for (const TNVAction when : {nvaFormCreate, nvaFormShow}) {
    std::vector<TNVAction> seen;
    // Registered before the assistant is built, because nvaFormCreate is sent during construction.
    // The second pass registers the same name again, and this has to replace the first handler,
    // whose seen vector no longer exists. The resource spells the name in lower case, so
    // registered names match without regard to case.
    RegisterNVActionHandler(u"Test.SkipPage", [&, when](TNVForm& Form, TNVAction Action, TNVItem*, TIQESettings*) {
      seen.push_back(Action);
      if (Action == when) Form.SkipForm();
    });
    TNVAssistant assistant(u"Report",
                           {SimplePage("Skipped", nullptr, [](TFormStreamWriter& w) { w.Str("OnAction", u"test.skippage"); })},
                           nullptr);
    // Taken after construction and before the run, so the comparison below covers only what
    // RunModal itself creates.
    const size_t before = FBackend->GetShownModals().size();
    const size_t forms = FApp->GetForms().size();
    EXPECT_EQ(assistant.Forms(0)->RunModal(nullptr), nvmSkip);
    EXPECT_EQ(FBackend->GetShownModals().size(), before);  // no window came up
    EXPECT_EQ(FApp->GetForms().size(), forms);
    // A skip during creation ends the matter early: nvaFormShow is not sent at all. A skip during
    // nvaFormShow comes after creation, so both actions are seen, but still before the window
    // appears.
    if (when == nvaFormCreate) EXPECT_EQ(seen, std::vector<TNVAction>{nvaFormCreate});
    else EXPECT_EQ(seen, (std::vector<TNVAction>{nvaFormCreate, nvaFormShow}));
    // Again no callback is queued, so this would throw if the skipped page came up after all.
    EXPECT_EQ(assistant.RunModal(nullptr), nvmOk);  // a skipped page does not stop the assistant
  }
  // Routines named by their symbol in the program's debug information, with or without the unit.
  for (const char16_t* name : {u"qelassist_test.qelassist_fixture.CountingHandler", u"qelassist_fixture.CountingHandler"}) {
    qelassist_fixture::gCalls = 0;
    TNVForm named(nullptr, 1, 1, nullptr,
                  SimplePage("P", nullptr, [&](TFormStreamWriter& w) { w.Str("OnAction", name); }), u"T");
    EXPECT_TRUE(named.OnAction()) << WideStrToUtf8(name);
    EXPECT_EQ(qelassist_fixture::gCalls, 1);  // nvaFormCreate
  }
  // An unknown routine, or one in the wrong case, leaves the page without a handler.
  TNVForm wrongCase(nullptr, 1, 1, nullptr,
                    SimplePage("P", nullptr, [](TFormStreamWriter& w) { w.Str("OnAction", u"qelassist_fixture.countinghandler"); }),
                    u"T");
  // Unlike names registered with RegisterNVActionHandler, symbol names must match in case.
  EXPECT_FALSE(wrongCase.OnAction());
  TNVForm page(nullptr, 1, 1, nullptr, SimplePage("P", nullptr, [](TFormStreamWriter& w) { w.Str("OnAction", u"no.such"); }),
               u"T");
  EXPECT_FALSE(page.OnAction());
}

TEST_F(AssistantTest, NavigationButtonsArePlacedByTheirKind) {
  // Owner-drawn: continue and skip at the left, cancel at the right; 85 wide at least, 32 high.
  TNVForm drawn(nullptr, 1, 1, nullptr, SimplePage("Drawn"), u"T");
  // System-drawn with the skip button hidden: continue and cancel together at the right.
  TNVForm system(nullptr, 2, 1, nullptr,
                 SimplePage("System",
                            [](TFormStreamWriter& w) {
                              // Objects that bear the name of a navigation button change that
                              // built-in button instead of adding another one, so a page resource
                              // can restyle or hide it.
                              for (const char* name : {"ContinueBtn", "CancelBtn"})
                                w.Object("INVButton", name).Bool("NoOwnerDraw", true).EndProperties().EndObject();
                              w.Object("INVButton", "SkipBtn").Bool("Visible", false).EndProperties().EndObject();
                            }),
                 u"T");
  // Expected layout for one page; height and width are those of the buttons, and the X values are
  // left edges inside the 315 wide form.
  struct Expect {
    TNVForm* page;
    int32_t height, continueX, skipX, cancelX, width;
  };
  // Owner-drawn: continue at 8, skip at 8 + 85 + 8 = 101, cancel at 315 - 85 - 8 = 222.
  // System-drawn: cancel at 315 - 75 - 8 = 232 and continue one gap of 8 further left, at 232 - 8
  // - 75 = 149; the hidden skip button still has its place at 8.
  for (const Expect& e : {Expect{&drawn, 32, 8, 101, 315 - 85 - 8, 85}, Expect{&system, 23, 315 - 75 - 8 - 8 - 75, 8, 315 - 75 - 8, 75}}) {
    SCOPED_TRACE(WideStrToUtf8(e.page->FormName()));
    FBackend->OnNextModal([&](pf::TForm& Form) {
      EXPECT_EQ(e.page->Width(), 315);
      // The label's bottom (38 + 13) is the final y: height = button + 51 + 33.
      EXPECT_EQ(e.page->Height(), e.height + 51 + 33);
      EXPECT_EQ(Form.GetWidth(), 315);
      const TNVRect c = e.page->ContinueNavButton()->Rect();
      EXPECT_EQ(c.Left, e.continueX);
      // Buttons end 9 above the bottom edge. Both pages give the same top: 116 - 32 - 9 = 75 for
      // the drawn one and 107 - 23 - 9 = 75 for the system one.
      EXPECT_EQ(c.Top, e.page->Height() - e.height - 9);
      EXPECT_EQ(c.Width(), e.width);
      EXPECT_EQ(e.page->SkipNavButton()->Rect().Left, e.skipX);
      EXPECT_EQ(e.page->CancelNavButton()->Rect().Left, e.cancelX);
      EXPECT_EQ(e.page->SkipNavButton()->ItemWindow()->GetVisible(), e.page == &drawn);
      FBackend->UserClick(*e.page->CancelNavButton()->Button());
    });
    EXPECT_EQ(e.page->RunModal(nullptr), nvmCancel);
  }
}

// ---- focus, keys and the continue button ----

TEST_F(AssistantTest, KeysFollowTheFocusRingAndTheContinueButton) {
  // First is the only edit that is not optional, so it alone decides whether the page can
  // continue. The disabled edit and the disabled cancel button are there to show that the focus
  // passes over them.
  const std::string data = SimplePage("Keys", [](TFormStreamWriter& w) {
    w.Object("INVEdit", "First").EndProperties().EndObject();
    w.Object("INVEdit", "Off").Bool("Enabled", false).Bool("Optional", true).EndProperties().EndObject();
    w.Object("INVEdit", "Memo").Int("Lines", 3).Bool("Optional", true).EndProperties().EndObject();
    w.Object("INVButton", "CancelBtn").Bool("Enabled", false).EndProperties().EndObject();
  });
  TNVForm page(nullptr, 1, 1, nullptr, data, u"T");
  FBackend->OnNextModal([&](pf::TForm&) {
    TNVEdit* first = page.EditNamed(u"First");
    TNVEdit* memo = page.EditNamed(u"Memo");
    // The first focusable control after the cancel button; continue is off while First is empty.
    EXPECT_EQ(page.Focused(), first);
    EXPECT_FALSE(page.ContinueNavButton()->WindowEnabled());
    // Enter in a single-line edit moves on (over the disabled edit) instead of pressing a button.
    page.KeyPress(TNVForm::TNVKey::Enter);
    EXPECT_EQ(page.Focused(), memo);
    // Enter in a memo stays there (a new line).
    page.KeyPress(TNVForm::TNVKey::Enter);
    EXPECT_EQ(page.Focused(), memo);
    // Tab: continue and cancel are disabled, so skip and then First again.
    page.KeyPress(TNVForm::TNVKey::Tab);
    EXPECT_EQ(page.Focused(), page.SkipNavButton());
    page.KeyPress(TNVForm::TNVKey::Tab);
    EXPECT_EQ(page.Focused(), first);
    page.KeyPress(TNVForm::TNVKey::ShiftTab);
    // Going backwards from First skips the disabled cancel button and lands on skip, the same
    // neighbour that Tab came from.
    EXPECT_EQ(page.Focused(), page.SkipNavButton());
    // Esc with the cancel button disabled: nothing.
    page.KeyPress(TNVForm::TNVKey::Escape);
    EXPECT_EQ(page.Outcome(), nvmInvalid);
    // Typing a text lets the page continue; Enter on the focused continue button presses it.
    Type(first, "done");
    EXPECT_TRUE(page.ContinueNavButton()->WindowEnabled());
    // The key checks above left the focus on skip, so continue has to take it before Enter is
    // sent.
    page.ContinueNavButton()->TakeFocus();
    page.KeyPress(TNVForm::TNVKey::Enter);
  });
  EXPECT_EQ(page.RunModal(nullptr), nvmOk);
  // The texts outlive the window.
  EXPECT_EQ(page.EditNamed(u"First")->ItemWindow(), nullptr);
  // The control takes over the text when its window goes, which lets the report be written after
  // the page has closed.
  EXPECT_EQ(page.EditNamed(u"First")->Text(), u"done");
}

TEST_F(AssistantTest, EscapeCancelsAndActiveControlGetsTheFocus) {
  TNVForm page(nullptr, 1, 1, nullptr,
               SimplePage("Esc", [](TFormStreamWriter& w) { w.Object("INVEdit", "E").Bool("Optional", true).EndProperties().EndObject(); },
                          [](TFormStreamWriter& w) { w.Str("ActiveControl", u"SkipBtn"); }),
               u"T");
  std::vector<TNVAction> seen;
  // Installed after construction, so nvaFormCreate has already gone by and is missing from the
  // expected list.
  page.ChangeOnAction([&](TNVForm&, TNVAction Action, TNVItem*, TIQESettings*) { seen.push_back(Action); });
  FBackend->OnNextModal([&](pf::TForm& Form) {
    EXPECT_EQ(page.Focused(), page.SkipNavButton());
    // Sends the key through the backend to the window, whereas the test above calls KeyPress on
    // the page directly; this covers the path from the window to the page.
    FBackend->UserKey(Form, pf::TKey::Escape);
  });
  EXPECT_EQ(page.RunModal(nullptr), nvmCancel);
  EXPECT_EQ(seen, (std::vector<TNVAction>{nvaFormShow, nvaFormClose}));
}

TEST_F(AssistantTest, TimerTicksUntilAButtonEndsThePage) {
  int ticks = 0;
  TNVForm page(nullptr, 1, 1, nullptr, SimplePage("Timed", nullptr, [](TFormStreamWriter& w) { w.Int("Timer", 250); }), u"T");
  page.ChangeOnAction([&](TNVForm& Form, TNVAction Action, TNVItem* Item, TIQESettings*) {
    // A timer tick arrives as nvaItemEvent with no item. A click on a button carries its item and
    // must not be counted as a tick.
    if (Action != nvaItemEvent || Item != nullptr) return;
    if (++ticks == 3) FBackend->UserClick(*Form.ContinueNavButton()->Button());
  });
  FBackend->OnNextModal([](pf::TForm&) {});  // nothing: the timer runs the page
  EXPECT_EQ(page.RunModal(nullptr), nvmOk);
  // Gives a timer that was still running the chance to fire once more; the count staying at 3
  // shows that it stops with the page.
  FApp->ProcessMessages();
  EXPECT_EQ(ticks, 3);
}

TEST_F(AssistantTest, CheckBoxesToggleAndValuesGoIntoTheReport) {
  const std::string data = SimplePage("Values", [](TFormStreamWriter& w) {
    // OutputName alone puts the value in the report header. Adding nvoOwnSection, as Story does,
    // turns it into a section, and Quiet has no OutputName and must not appear at all.
    w.Object("INVEdit", "Name").Bool("Optional", true).Str("OutputName", u"user name").EndProperties().EndObject();
    w.Object("INVEdit", "Story").Int("Lines", 4).Bool("Optional", true).Ident("OutputType", "nvoOwnSection");
    w.Str("OutputName", u"what happened").EndProperties().EndObject();
    w.Object("INVEdit", "Quiet").Bool("Optional", true).EndProperties().EndObject();
    w.Object("INVCheckBox", "Agree").Str("OutputName", u"agreed").EndProperties().EndObject();
  });
  auto exc = MakeException();
  TNVAssistant assistant(u"Report", {data, data}, exc.get());
  // Page 1 filled and accepted; page 2 filled the same way but cancelled: only page 1 counts.
  for (const char* end : {"ContinueBtn", "CancelBtn"})
    FBackend->OnNextModal([&, end](pf::TForm& Form) {
      TNVForm* page = assistant.Forms(std::string(end) == "ContinueBtn" ? 0 : 1);
      // The button's name goes into the text, so the report shows which page a value came from:
      // "Ann ContinueBtn" belongs to the first page.
      Type(page->EditNamed(u"Name"), std::string("Ann ") + end);
      auto* memo = dynamic_cast<pf::TMemo*>(page->EditNamed(u"Story")->ItemWindow());
      memo->UserChangedText("line one\nline two");
      // Three clicks on a box that starts unchecked: checked, unchecked, checked. An odd number
      // ends checked and still shows that a second click takes the mark away.
      Click(page->CheckBoxNamed(u"Agree"));
      Click(page->CheckBoxNamed(u"Agree"));
      Click(page->CheckBoxNamed(u"Agree"));
      FBackend->UserClick(*dynamic_cast<pf::TButton*>(Form.FindControl(end)));
    });
  EXPECT_EQ(assistant.RunModal(nullptr), nvmCancel);
  EXPECT_TRUE(assistant.Forms(0)->CheckBoxNamed(u"Agree")->Checked());
  // Line breaks typed in the memo as a single line feed are kept by the page as a carriage return
  // and a line feed.
  EXPECT_EQ(assistant.Forms(0)->EditNamed(u"Story")->Text(), u"line one\r\nline two");
  assistant.WriteToReport(*exc);
  auto header = exc->GetBugReportHeader();
  auto sections = exc->GetBugReportSections();
  EXPECT_EQ(header->GetContent(u"user name"), u"Ann ContinueBtn");
  EXPECT_EQ(header->GetContent(u"agreed"), u"yes");
  EXPECT_EQ(sections->GetContent(u"what happened"), u"line one\r\nline two");
  EXPECT_LT(header->FindItem(u"Quiet"), 0);

  // The settings' view of the pages.
  EXPECT_TRUE(assistant.FormAccepted(0));
  EXPECT_FALSE(assistant.FormAccepted(1));
  // Items count from 0 and begin with the three navigation buttons. The Info label is therefore 3,
  // Name 4, Story 5, Quiet 6 and Agree 7.
  EXPECT_EQ(assistant.FormItemKind(0, 4), TFormItemKind::Edit);
  EXPECT_EQ(assistant.FormItemKind(0, 7), TFormItemKind::CheckBox);
  EXPECT_EQ(assistant.FormItemKind(0, 3), TFormItemKind::Other);
  EXPECT_EQ(assistant.EditText(0, 4), u"Ann ContinueBtn");
  assistant.SetChecked(1, 7, true);
  EXPECT_TRUE(assistant.Checked(1, 7));
  // There are only two pages, so index 5 is out of range; the answer is Other rather than a
  // failure.
  EXPECT_EQ(assistant.FormItemKind(5, 0), TFormItemKind::Other);
}

TEST_F(AssistantTest, HandlerExceptionsAreReportedAndThePageGoesOn) {
  std::vector<std::string> reported;
  // The reporter writes to a local vector by reference, so it has to be removed before the test
  // returns, which the last line does.
  SetNVExceptionReporter([&](std::exception_ptr E) {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& e) {
      reported.push_back(e.what());
    }
  });
  TNVForm page(nullptr, 1, 1, nullptr, SimplePage("Throws"), u"T");
  page.ChangeOnAction([](TNVForm&, TNVAction Action, TNVItem*, TIQESettings*) {
    if (Action == nvaFormShow) throw std::runtime_error("handler failed");
  });
  FBackend->AnswerNextModal("ContinueBtn");
  EXPECT_EQ(page.RunModal(nullptr), nvmOk);
  EXPECT_EQ(reported, std::vector<std::string>{"handler failed"});
  SetNVExceptionReporter(nullptr);
}

// ---- contact page ----

TEST(MailAddress, CheckTable) {
  const struct {
    const char16_t* text;
    bool valid;
  } cases[] = {
      {u"a@b.c", true},
      {u"o'neil+tag-x_1@mail-2.example.co.uk", true},
      {u"first.last@a.b.c", true},
      {u"@b.c", false},
      {u"a@.c", false},
      {u"a b@c.d", false},
      {u".a@b.c", false},
      {u"a@b.c.", false},
      {u"a@bc", false},
      {u"a@b@c.d", false},
      {u" a@b.c", false},
      {u"a@b.c ", false},
      {u"a@b.c\n", false},
      {u"", false},
      {u"a.b@c", false},
      {u"a@b\u00e9.c", false},
      {u"a@b,c.d", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidMailAddress(c.text), c.valid) << WideStrToUtf8(c.text);
}

TEST_F(AssistantTest, ContactPageWithOnlyAnAddressRemembered) {
  // Written before the assistant is built, because the page loads the remembered values while it
  // is being created and not when it is shown.
  ASSERT_TRUE(WriteRegistryString(TRegistryRoot::CurrentUser, kContactKey, u"RememberEmail", u"me@example.org"));
  auto exc = MakeException();
  TNVAssistant assistant(u"Report", {BuiltInFormResource(u"TQECONTACTFORM")}, exc.get());
  TNVForm* page = assistant.Forms(0);
  EXPECT_EQ(page->EditNamed(u"NameEdit")->Text(), u"");
  EXPECT_EQ(page->EditNamed(u"EmailEdit")->Text(), u"me@example.org");
  EXPECT_TRUE(page->EditNamed(u"EmailEdit")->Valid());
  EXPECT_TRUE(page->CheckBoxNamed(u"MemCheck")->Checked());
  // With a valid address already filled in, the page starts on the continue button. When nothing
  // is remembered the property stays empty, as the next test checks.
  EXPECT_EQ(page->ActiveControl(), u"ContinueBtn");
  const WStr before = exc->GetMailFrom();
  FBackend->OnNextModal([&](pf::TForm&) {
    EXPECT_EQ(page->Focused(), page->ContinueNavButton());
    Click(page->ContinueNavButton());
  });
  EXPECT_EQ(assistant.RunModal(nullptr), nvmOk);
  EXPECT_EQ(exc->GetMailFrom(), u"me@example.org");  // an address alone is the sender
  EXPECT_NE(before, exc->GetMailFrom());
}

TEST_F(AssistantTest, ContactPageRemembersOnlyWhenAskedAndSetsTheSender) {
  auto exc = MakeException();
  // 1: "remember me" checked and OK: remembered in the user's own file, the sender "Name <address>".
  {
    TNVAssistant assistant(u"Report", {BuiltInFormResource(u"TQECONTACTFORM")}, exc.get());
    TNVForm* page = assistant.Forms(0);
    EXPECT_EQ(page->ActiveControl(), u"");
    FBackend->OnNextModal([&](pf::TForm&) {
      Type(page->EditNamed(u"NameEdit"), "Ann Lee");
      // Not valid yet, since the domain has no dot. The page must hold back the continue button
      // until the address is complete.
      Type(page->EditNamed(u"EmailEdit"), "ann@b");
      EXPECT_FALSE(page->EditNamed(u"EmailEdit")->Valid());
      EXPECT_FALSE(page->ContinueNavButton()->WindowEnabled());
      Click(page->ContinueNavButton());  // disabled: nothing happens
      EXPECT_EQ(page->Outcome(), nvmInvalid);
      Type(page->EditNamed(u"EmailEdit"), "ann@b.org");
      EXPECT_TRUE(page->ContinueNavButton()->WindowEnabled());
      Click(page->CheckBoxNamed(u"MemCheck"));
      Click(page->ContinueNavButton());
    });
    EXPECT_EQ(assistant.RunModal(nullptr), nvmOk);
    EXPECT_EQ(exc->GetMailFrom(), u"Ann Lee <ann@b.org>");
    EXPECT_EQ(ReadRegistryString(TRegistryRoot::CurrentUser, kContactKey, u"RememberName"), u"Ann Lee");
    EXPECT_EQ(ReadRegistryString(TRegistryRoot::CurrentUser, kContactKey, u"RememberEmail"), u"ann@b.org");
    struct stat st {};
    ASSERT_EQ(stat(platform::UserRegistryFileName().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. Name and address are personal,
    // so only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // 2: Cancel (and the close box): nothing remembered or forgotten, the sender unchanged.
  for (const bool closeBox : {false, true}) {
    // A marker that the page itself would never produce, so any write to the sender on the cancel
    // path would show.
    exc->SetMailFrom(u"kept");
    TNVAssistant assistant(u"Report", {BuiltInFormResource(u"TQECONTACTFORM")}, exc.get());
    TNVForm* page = assistant.Forms(0);
    EXPECT_EQ(page->EditNamed(u"NameEdit")->Text(), u"Ann Lee");
    FBackend->OnNextModal([&](pf::TForm& Form) {
      Click(page->CheckBoxNamed(u"MemCheck"));  // unchecked, but not confirmed
      Type(page->EditNamed(u"NameEdit"), "Other");
      if (closeBox) FBackend->UserClose(Form);
      else Click(page->CancelNavButton());
    });
    EXPECT_EQ(assistant.RunModal(nullptr), nvmCancel);
    EXPECT_EQ(exc->GetMailFrom(), u"kept");
    // The second pass depends on this as well: its page is filled from the values that the first,
    // cancelled pass must have left alone.
    EXPECT_EQ(ReadRegistryString(TRegistryRoot::CurrentUser, kContactKey, u"RememberName"), u"Ann Lee");
  }
  // 3: unchecked and OK: forgotten. A name with a line break cannot add a mail header line.
  {
    TNVAssistant assistant(u"Report", {BuiltInFormResource(u"TQECONTACTFORM")}, exc.get());
    TNVForm* page = assistant.Forms(0);
    FBackend->OnNextModal([&](pf::TForm&) {
      // The box starts checked because step 1 left remembered values, so a single click clears it.
      Click(page->CheckBoxNamed(u"MemCheck"));
      page->EditNamed(u"NameEdit")->ChangeText(u"Eve\r\nBcc: x@y.z");
      Click(page->ContinueNavButton());
    });
    EXPECT_EQ(assistant.RunModal(nullptr), nvmOk);
    EXPECT_EQ(ReadRegistryString(TRegistryRoot::CurrentUser, kContactKey, u"RememberName"), u"");
    EXPECT_EQ(ReadRegistryString(TRegistryRoot::CurrentUser, kContactKey, u"RememberEmail"), u"");
    // Carriage return and line feed each become a space, hence the two spaces after "Eve". The
    // address is the one remembered in step 1, read before this page made the registry forget it.
    EXPECT_EQ(exc->GetMailFrom(), u"Eve  Bcc: x@y.z <ann@b.org>");
  }
}

// ---- screenshot page ----

TEST_F(AssistantTest, ScreenshotPageShowsTheShotAndUncheckingDropsItEvenOnCancel) {
  auto exc = MakeException();
  // Has to be set before the assistant is built, since the page picks up the picture during
  // construction; the bitmap is checked before RunModal.
  exc->SetScreenShot(Solid(64, 48, 0x204060));
  exc->SetAppendScreenShot(true);
  TNVAssistant assistant(u"Report", {BuiltInFormResource(u"TQESCRSHOTFORM")}, exc.get());
  TNVForm* page = assistant.Forms(0);
  ASSERT_NE(page->ImageNamed(u"ScrShotImg")->Bitmap(), nullptr);
  EXPECT_TRUE(page->CheckBoxNamed(u"AttachCheck")->Checked());
  FBackend->OnNextModal([&](pf::TForm&) {
    EXPECT_EQ(page->Focused(), page->ContinueNavButton());  // its ActiveControl
    // Takes effect at the click, not when the page is confirmed. This differs from the contact
    // page, where cancel leaves things as they were.
    Click(page->CheckBoxNamed(u"AttachCheck"));
    Click(page->CancelNavButton());
  });
  EXPECT_EQ(assistant.RunModal(nullptr), nvmCancel);
  EXPECT_FALSE(exc->GetAppendScreenShot());

  // Without an exception object the handler does nothing.
  TNVAssistant bare(u"Report", {BuiltInFormResource(u"TQESCRSHOTFORM")}, nullptr);
  EXPECT_EQ(bare.Forms(0)->ImageNamed(u"ScrShotImg")->Bitmap(), nullptr);
}

TEST_F(AssistantTest, ScreenshotEditGoesThroughAPrivateCopyAndComesBack) {
  auto exc = MakeException();
  exc->SetScreenShot(Solid(64, 48, 0x204060));
  // The "editor" copies an edited picture over the file it is given: the file arrives as one
  // argument, however it is named.
  const std::string edited = FDir + "/edited; rm -rf x.bmp";
  ASSERT_TRUE(Solid(64, 48, 0xFF0000)->SaveBmp(Utf8ToWideStr(edited)));
  // The file to edit is added as the last argument, so this runs as cp with the edited picture as
  // source and the page's copy as target.
  SetImageEditorCommand({"cp", edited});
  exc->SetAppendScreenShot(true);
  TNVAssistant assistant(u"Report", {BuiltInFormResource(u"TQESCRSHOTFORM")}, exc.get());
  TNVForm* page = assistant.Forms(0);
  std::string file;
  int ticks = 0;
  assistant.ChangeOnAction([&](TNVForm& Form, TNVAction Action, TNVItem* Item, TIQESettings*) {
    if (Action != nvaItemEvent || Item != nullptr) return;
    ++ticks;
    // The first pixel is enough because both pictures are of one colour. The limit keeps a lost
    // edit from hanging the test: tick 2001 clicks continue, and the check on ticks after the run
    // then fails.
    if (exc->GetScreenShot()->Bits()[0] == 0xFF0000 || ticks > 2000) {
      Click(Form.ContinueNavButton());
      return;
    }
    // Leaves the copying process some time between ticks; with 2000 ticks the wait is at least 10
    // seconds before the test gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  FBackend->OnNextModal([&](pf::TForm&) {
    Click(page->ImageNamed(u"ScrShotImg"));
    // The page holds data while an edit is under way and drops it when the page is done, so this
    // shows that the click did start the editor.
    ASSERT_NE(page->Data(), nullptr);
    // Remembered here so that the file can be looked for again after the page has closed.
    file = GetReportTempFolder() == u"" ? "" : WideStrToUtf8(GetReportTempFolder()) + "/screenShot.bmp";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(fs::path(file).parent_path().c_str(), &st), 0);
    // The folder is closed to other users too, so the picture cannot be reached while it is being
    // edited.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  });
  EXPECT_EQ(assistant.RunModal(nullptr), nvmOk);
  EXPECT_LE(ticks, 2000);
  EXPECT_EQ(exc->GetScreenShot()->Bits()[0], 0xFF0000u);  // the edited picture is the report's now
  EXPECT_EQ(page->ImageNamed(u"ScrShotImg")->Bitmap()->Bits()[0], 0xFF0000u);
  EXPECT_EQ(page->Data(), nullptr);
  EXPECT_FALSE(fs::exists(file));  // the copy goes with the page
  EXPECT_TRUE(exc->GetAppendScreenShot());
}

TEST_F(AssistantTest, ScreenshotEditorThatCannotStartLeavesThePageUsable) {
  auto exc = MakeException();
  exc->SetScreenShot(Solid(16, 16, 1));
  SetImageEditorCommand({"/nonexistent/editor"});
  TNVAssistant assistant(u"Report", {BuiltInFormResource(u"TQESCRSHOTFORM")}, exc.get());
  TNVForm* page = assistant.Forms(0);
  FBackend->OnNextModal([&](pf::TForm&) {
    Click(page->ImageNamed(u"ScrShotImg"));
    // A second click checks that the failed start left no half-open edit behind that would block
    // another try.
    Click(page->ImageNamed(u"ScrShotImg"));
    Click(page->ContinueNavButton());
  });
  EXPECT_EQ(assistant.RunModal(nullptr), nvmOk);
  EXPECT_EQ(page->Data(), nullptr);
}

// ---- the hooks of the library ----

TEST_F(AssistantTest, SettingsBuildAssistantsFromModuleResourcesOrBuiltIns) {
  const TModule module = 0x1234;
  RegisterFormResource(module, u"TQEMYPAGE", SimplePage("MyPage"));
  // Page names are turned into resource names by a TQE prefix and upper case: "MyPage" finds
  // TQEMYPAGE in the module. "ContactForm" is not registered there and comes from the built-in
  // resources, and "Missing" is found in neither.
  auto assistant = BuildAssistant(module, u"Mine", {u"MyPage", u"ContactForm", u"Missing"}, nullptr);
  // Removed as soon as the pages exist; the checks below then show that they no longer need the
  // registered resource.
  UnregisterFormResource(module, u"TQEMYPAGE");
  ASSERT_EQ(assistant->FormCount(), 3);
  EXPECT_EQ(assistant->Forms(0)->FormName(), u"MyPage");
  EXPECT_EQ(assistant->Forms(1)->FormName(), u"ContactForm");
  EXPECT_EQ(assistant->Forms(2)->ItemCount(), 3);  // a missing resource: the buttons only
  EXPECT_EQ(assistant->Forms(2)->Title(), u"Mine");
  assistant->ChangeTitle(u"Renamed");
  EXPECT_EQ(assistant->Forms(1)->Title(), u"Renamed");
}

#if QEL_TEST_FLTK
// The contact page in a real window: the forms layer's test script types a name and an address
// and goes on.
TEST_F(AssistantTest, RunsInARealWindow) {
  if (qeltest::FindOnPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  qeltest::TXvfb server("1024x768x24");
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not report a display";
  const int status = qeltest::RunOnDisplay(server.Display(), [&] {
    // The fixture's application is headless, so the child needs one of its own with a real
    // backend, made after the display is set up for it.
    pf::TApplication app(pf::CreateFltkBackend());
    SetProgressAlertApplication(&app);
    auto exc = MakeException();
    TNVAssistant assistant(u"Bug report", {BuiltInFormResource(u"TQECONTACTFORM")}, exc.get());
    // One command to a line, with the fields separated by tabs: the command, the form, the control
    // and the text. The wait comes first because the script starts before the page is on screen.
    const std::string script = "wait\tContactForm\n"
                               "settext\tContactForm\tNameEdit\tAnn\n"
                               "settext\tContactForm\tEmailEdit\tann@example.org\n"
                               "expect\tContactForm\tEmailEdit\tann@example.org\n"
                               "click\tContactForm\tContinueBtn\n";
    // Has to be started before RunModal, which does not return until the script has clicked
    // continue.
    pf::StartUiScript(app, pf::ParseUiScript(script, "assistant"));
    const bool ok = assistant.RunModal(nullptr) == nvmOk;
    // The result travels as an exit code, because a failed expectation inside the child would not
    // be counted by the test program that waits for it.
    return ok && exc->GetMailFrom() == u"Ann <ann@example.org>" ? 0 : 2;
  });
  ASSERT_NE(status, -1) << "the assistant child hung";
  // The exit code is meaningful only if the child ended by itself; one killed by a signal is
  // caught here first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
