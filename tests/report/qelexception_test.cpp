/*
 * Exercises single exception objects: their data and once-only flags, settings changed per
 * exception, change callbacks, and the user actions that run through replaceable hooks. A helper
 * makes the objects with completion held back and the thread list off, which keeps background work
 * out of the counts. Hooks are global state, so the fixture saves them before a test and puts them
 * back afterwards. The tests that replace hooks install recording lambdas before making the
 * exception, then compare the recorded calls and their order.
 */
#include "report/qelexception.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using qel::TIQEException;
using qel::WStr;

std::shared_ptr<TIQEException> MakeException(bool CanContinue = true, qel::TExceptType Type = qel::etNormal) {
  TIQEException::TData data;
  data.ExceptType = Type;
  data.CanContinue = CanContinue;
  data.ExceptObject = std::make_exception_ptr(std::runtime_error("Disk full!"));
  auto e = TIQEException::Make(0, data);
  e->SetDontCompleteYet(true);
  e->SetListThreads(false);
  return e;
}

// Restores the hooks a test installs.
class ExceptionObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { FSaved = qel::ExceptionHooks(); }
  void TearDown() override { qel::SetExceptionHooks(FSaved); }
  // A copy of the global hooks. The lambdas a test installs refer to its local variables, so they
  // must not stay installed once the test has returned.
  qel::TExceptionHooks FSaved;
};

TEST_F(ExceptionObjectTest, DataPhasesAndCanContinue) {
  auto e = MakeException();
  // The report prints three keys, so 3 is the first index past the end. An index out of range
  // gives 0 instead of failing.
  for (int32_t index : {3, -1, 100}) EXPECT_EQ(e->GetCallstackCrc(index), 0u) << index;
  EXPECT_EQ(e->GetThreadId(5), 0u);
  EXPECT_TRUE(e->GetCallstack(-1).empty());
  EXPECT_EQ(e->GetContext(), nullptr);
  EXPECT_EQ(e->GetExceptClass(), u"std::runtime_error");
  // The closing "!" of the thrown text comes out as a full stop. A message set by hand, as below,
  // is kept as it is.
  EXPECT_EQ(e->GetExceptMessage(), u"Disk full.");
  e->SetExceptMessage(u"changed");
  EXPECT_EQ(e->GetExceptMessage(), u"changed");

  e->SetCanContinue(false);
  EXPECT_FALSE(e->GetCanContinue());
  e->SetCanContinue(true);
  EXPECT_TRUE(e->GetCanContinue());
  // CanContinue can be switched off and on again if the exception was made with it; one made
  // without it cannot be raised to true later.
  auto fixed = MakeException(false);
  fixed->SetCanContinue(true);
  EXPECT_FALSE(fixed->GetCanContinue());

  e->SetPhase(qel::epPostProcessing);
  EXPECT_EQ(e->GetPhase(), qel::epPostProcessing);
  // Asking also sets the flag, so the answer is true once. The two flags are independent of each
  // other.
  EXPECT_TRUE(e->FirstCompleteCallback());
  EXPECT_FALSE(e->FirstCompleteCallback());
  EXPECT_TRUE(e->FirstAutoSave());
  EXPECT_FALSE(e->FirstAutoSave());
}

TEST_F(ExceptionObjectTest, AFrozenProgramReportsEFrozenWithTheFrozenMessage) {
  auto e = MakeException(true, qel::etFrozen);
  e->SetFrozenMsg(u"The program froze.");
  EXPECT_EQ(e->GetExceptClass(), u"EFrozen");
  EXPECT_EQ(e->GetExceptMessage(), u"The program froze.");
}

TEST_F(ExceptionObjectTest, SettingsChangedOnTheExceptionStayWithIt) {
  auto e = MakeException();
  auto module = qel::SettingsForModule(0);
  ASSERT_NE(module, nullptr);
  const bool before = module->GetShowStackDump();
  // Setting the opposite of the module's value makes the test work whatever that value is.
  e->SetShowStackDump(!before);
  EXPECT_EQ(e->GetShowStackDump(), !before);
  EXPECT_EQ(module->GetShowStackDump(), before);
  EXPECT_EQ(MakeException()->GetShowStackDump(), before);
  // A setting nobody changed comes from the module (or the built-in table).
  EXPECT_EQ(e->GetLimitDisassembly(), module->GetLimitDisassembly());
}

struct TCalls {
  int Count = 0;
  bool LastComplete = false;
};
// A plain function pointer carries no object, so its counts live in a global that the test resets
// before use. The method form gets its counter through Self instead.
TCalls gProcedureCalls;
void CountingCallback(bool Complete, const WStr&, TIQEException&) {
  ++gProcedureCalls.Count;
  gProcedureCalls.LastComplete = Complete;
}
void MethodCallback(void* Self, bool, const WStr&, TIQEException&) { ++static_cast<TCalls*>(Self)->Count; }

TEST_F(ExceptionObjectTest, CallbacksAreCalledOnceOnRegistrationAndOnEveryBatchOfChanges) {
  auto e = MakeException();
  e->GetBugReport(false);  // composed, as the exception's creation does
  gProcedureCalls = {};
  e->RegisterBugReportCallback(&CountingCallback, false);
  EXPECT_EQ(gProcedureCalls.Count, 1);
  e->RegisterBugReportCallback(&CountingCallback, true);  // known: only the flag changes
  EXPECT_EQ(gProcedureCalls.Count, 1);
  EXPECT_TRUE(e->CriticalBugReportCallbackExists());

  TCalls methodCalls;
  e->RegisterBugReportCallback(qel::TBugReportCallbackOO{&MethodCallback, &methodCalls}, false);
  EXPECT_EQ(methodCalls.Count, 1);

  auto header = e->GetBugReportHeader();
  // The counts are taken after the header is fetched, so calls caused by earlier steps do not
  // matter.
  const int procedures = gProcedureCalls.Count, methods = methodCalls.Count;
  e->BeginUpdate();
  e->BeginUpdate();
  header->SetContent(u"one", u"1");
  header->SetContent(u"two", u"2");
  e->EndUpdate();
  EXPECT_EQ(gProcedureCalls.Count, procedures);  // not yet: the outer bracket is open
  header->SetContent(u"three", u"3");
  e->EndUpdate();
  // Three changes inside two nested brackets give one call, made when the outer bracket closes.
  EXPECT_EQ(gProcedureCalls.Count, procedures + 1);
  EXPECT_EQ(methodCalls.Count, methods + 1);

  e->UnregisterBugReportCallback(&CountingCallback);
  // The pair is built anew here, so a method callback is recognised by its function and object
  // pointers, not by the struct that registered it.
  e->UnregisterBugReportCallback(qel::TBugReportCallbackOO{&MethodCallback, &methodCalls});
  EXPECT_FALSE(e->CriticalBugReportCallbackExists());
  header->SetContent(u"four", u"4");
  EXPECT_EQ(gProcedureCalls.Count, procedures + 1);
  EXPECT_EQ(methodCalls.Count, methods + 1);
}

TEST_F(ExceptionObjectTest, ActionsStopWhenAHandlerHandlesThem) {
  struct TLog {
    std::vector<std::string> Calls;
    bool Handle = false;
  } log;
  qel::TExceptionHooks hooks;
  hooks.NotifyActionHandlers = [&log](TIQEException&, qel::TExceptAction Action, bool& Handled) {
    log.Calls.push_back("action " + std::to_string(Action));
    Handled = log.Handle;
  };
  // A made-up window address is enough: the hooks installed here never dereference it.
  hooks.ExceptionWindow = [] { return reinterpret_cast<platform::forms::TForm*>(0x1000); };
  hooks.WindowMessage = [&log](platform::forms::TForm*, uint32_t Message) { log.Calls.push_back("message " + std::to_string(Message)); };
  hooks.FinishAutoActions = [&log](TIQEException&, bool Wait) { log.Calls.push_back(Wait ? "finish wait" : "finish"); };
  hooks.RelaunchProcess = [&log] { log.Calls.push_back("relaunch"); };
  hooks.TerminateSelf = [&log] { log.Calls.push_back("terminate"); };
  // Looking for a header item in Text tells a composed report from some other text.
  hooks.SaveBugReportFile = [&log](const WStr& Text, platform::forms::TForm*, TIQEException&) {
    log.Calls.push_back(Text.find(u"qelExcept version") != WStr::npos ? "save report" : "save ?");
  };
  qel::SetExceptionHooks(hooks);
  auto e = MakeException();

  log.Handle = true;
  e->RestartApplication(nullptr);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"action 12"}));
  log.Calls.clear();
  log.Handle = false;
  e->RestartApplication(nullptr);
  // The order counts: the window is told first, then pending automatic actions are waited for, and
  // the relaunch comes last. CloseApplication differs in its action number and in ending with
  // "terminate".
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"action 12", "message 1803", "finish wait", "relaunch"}));
  log.Calls.clear();
  e->CloseApplication(nullptr);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"action 13", "message 1803", "finish wait", "terminate"}));
  log.Calls.clear();
  log.Handle = true;
  e->ContinueApplication(nullptr);  // the dialog closes whatever the handlers said
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"action 11", "message 1803"}));
  log.Calls.clear();
  e->SaveBugReport(nullptr);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"action 1"}));
  log.Calls.clear();
  log.Handle = false;
  e->SaveBugReport(nullptr);
  // One action is announced before saving and another after it. A handler that handles the first
  // stops both the save and the second.
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"action 1", "save report", "action 7"}));
  log.Calls.clear();
  e->ShowBugReport(nullptr);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"message 1802"}));
}

TEST_F(ExceptionObjectTest, AFailedScreenshotIsNotTriedAgain) {
  int tries = 0;
  qel::TExceptionHooks hooks;
  hooks.TakeScreenshot = [&tries](bool) {
    ++tries;
    return std::shared_ptr<qel::INVBitmap>();
  };
  qel::SetExceptionHooks(hooks);
  auto e = MakeException();
  e->SetCreateScreenShot(true);
  EXPECT_EQ(e->GetScreenShot(), nullptr);
  EXPECT_EQ(e->GetScreenShot(), nullptr);
  EXPECT_EQ(tries, 1);
  // The failed attempt switched the setting off, which keeps the second call from trying again.
  EXPECT_FALSE(e->GetCreateScreenShot());
}

}  // namespace
