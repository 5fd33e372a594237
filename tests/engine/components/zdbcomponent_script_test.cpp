// The script component over a local and a remote session: preparing with its parameters, running
// with a result, the debugger steered from the application, and the session's ExecuteScript.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "components_test_util.h"
#include "engine/components/zdbcomponent_database.h"
#include "engine/components/zdbcomponent_script.h"

namespace zdb::componenttest {
namespace {

using namespace std::chrono_literals;

// Drives the script component through a local and a remote session: plain runs, runs under the
// debugger, and a script run by the session itself. ScriptComponent supplies the database and a
// script bound to it, while DebugEvents collects what the debugger reports. A debugged run goes on
// beside the test, so its handlers only queue stops and count completions, and the test waits for
// these before it looks at the script. The order is to set breakpoints on a prepared script,
// start, wait for the stop, resume or stop, wait for the completion and then call EndDebugScript.
class ScriptComponent : public SessionKindTest {
 protected:
  TZDBSession& ShopSession() {
    return SessionWithDatabase(
        u"Shop", {u"CREATE TABLE Items (ID INTEGER NOT NULL, Name VARCHAR(40), CONSTRAINT Key PRIMARY KEY (ID))",
                  u"INSERT INTO Items VALUES (1, 'Apple')", u"INSERT INTO Items VALUES (2, 'Pear')"});
  }
  // Nothing is prepared here, so an empty or faulty text raises no error until the test prepares
  // or runs the script.
  std::unique_ptr<TZDBScript> NewScript(TZDBSession& Session, StringView Text) {
    auto script = std::make_unique<TZDBScript>(nullptr);
    script->SetSessionName(Session.GetSessionName());
    script->SetDatabaseName(u"Shop");
    script->GetSQL().SetText(Text);
    return script;
  }
};

// What the script's debugger events reported; a local run reports from its own thread.
class DebugEvents {
 public:
  // Code and message are copied out, as the error object must not be kept beyond the handler's
  // call. A code of 0 with an empty message means a stop without an error.
  struct Stop {
    int32_t line = 0;
    int32_t errorCode = 0;
    std::string errorMsg;
  };
  // The handlers hold a plain pointer to this object, so it has to stay alive while a run can
  // still report. Attach comes before StartDebugScript, or an early stop would find no handler.
  void Attach(TZDBScript& Script) {
    Script.SetOnDebugNotification([this](TComponent*, int32_t Line, const EZDBError* E) {
      std::lock_guard<std::mutex> guard(lock_);
      stops_.push_back({Line, E ? E->GetErrorCode() : 0, E ? ToUtf8(E->GetErrorMsg()) : ""});
      changed_.notify_all();
    });
    Script.SetOnDebugCompletion([this](TComponent*) {
      std::lock_guard<std::mutex> guard(lock_);
      ++completions_;
      changed_.notify_all();
    });
  }
  // Takes the oldest stop off the queue, so one that arrived before the test asked is not lost.
  // The condition also covers spurious wake-ups. After 20 seconds without a stop it records a
  // failure and returns an empty optional, which callers must check before reading.
  std::optional<Stop> NextStop() {
    std::unique_lock<std::mutex> lock(lock_);
    if (!changed_.wait_for(lock, 20s, [this] { return !stops_.empty(); })) {
      ADD_FAILURE() << "no debug notification arrived";
      return std::nullopt;
    }
    Stop stop = stops_.front();
    stops_.pop_front();
    return stop;
  }
  // Uses up one completion, so a second run would need another. Unlike NextStop it records no
  // failure when the time runs out; the caller has to check the result.
  bool WaitCompletion() {
    std::unique_lock<std::mutex> lock(lock_);
    const bool done = changed_.wait_for(lock, 20s, [this] { return completions_ > 0; });
    if (done) --completions_;
    return done;
  }

 private:
  // Guards both the queue and the count, which the handlers write and the test's thread reads.
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Stop> stops_;
  int completions_ = 0;
};

const char16_t* const kCounting =
    u"SCRIPT (IN start INTEGER, OUT total INTEGER)\n"
    u"BEGIN\n"
    u"  DECLARE i INTEGER DEFAULT 0;\n"
    u"  SET i = start;\n"
    u"  SET i = i + 1;\n"
    u"  SET total = i * 10;\n"
    u"END";

TEST_P(ScriptComponent, PreparingBringsTheDeclaredParametersAndRunningReturnsOutputs) {
  TZDBSession& session = ShopSession();
  auto script = NewScript(session, kCounting);
  TParams copy;
  // The declared parameters become known only by preparing, so the copy prepares the script for
  // itself and undoes that afterwards.
  script->CopyParams(copy);
  EXPECT_FALSE(script->GetPrepared()) << "prepared only for the copy";
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(ToUtf8(copy[0].GetName()), "start");
  EXPECT_EQ(copy[1].GetParamType(), ptOutput);

  // The script's own parameter list is filled here; start could not be found by name any sooner.
  script->Prepare();
  ASSERT_EQ(script->GetParamCount(), 2);
  script->ParamByName(u"start").SetValue(TZDBVariant::FromInteger(4));
  script->ExecScript();
  EXPECT_FALSE(script->GetActive()) << "no result cursor";
  EXPECT_EQ(script->ParamByName(u"total").GetValue().GetWhole(), 50);
  EXPECT_GE(script->GetExecutionTime(), 0.0);
  // The application prepared the script itself, so the run does not undo it.
  EXPECT_TRUE(script->GetPrepared());

  // A new text unprepares and forgets the parameters.
  script->GetSQL().SetText(u"SCRIPT BEGIN DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM "
                           u"'SELECT Name FROM Items ORDER BY ID'; OPEN c; END");
  EXPECT_FALSE(script->GetPrepared());
  EXPECT_EQ(script->GetParamCount(), 0);
  // No Prepare is needed: ExecScript prepares the new text itself. The cursor the script leaves
  // open becomes the component's rows, which start with ID 1.
  script->ExecScript();
  ASSERT_TRUE(script->GetActive());
  EXPECT_EQ(ToUtf8(script->FieldByName(u"Name").GetAsString()), "Apple");
  script->Close();
}

TEST_P(ScriptComponent, MessagesOfEachMisuse) {
  TZDBSession& session = ShopSession();
  auto script = NewScript(session, u"");
  // With no text at all, running, preparing and debugging name the missing script, not the missing
  // preparation.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { script->ExecScript(); }), "No SQL script specified");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { script->Prepare(); }), "No SQL script specified");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { script->StartDebugScript(); }), "No SQL script specified");
  // Breakpoints and EndDebugScript need a prepared script, while reading variables and Resume need
  // a run under the debugger; each message names the condition that is not met.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { script->SetBreakpoint(1); }), "Script has not been prepared");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { script->EndDebugScript(); }), "Script has not been prepared");
  TZDBDebugVariable variable;
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { script->GetDebugVariable(u"i", variable); }),
            "Script is not currently being debugged");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { script->Resume(); }), "Script is not currently being debugged");
  // The text is present now but assigns to a name it never declares, so the error comes from
  // preparing it and the script stays unprepared.
  script->GetSQL().SetText(u"SCRIPT BEGIN SET nothing = 1; END");
  EXPECT_EQ(ErrorCodeOf([&] { script->Prepare(); }), 700);
  EXPECT_FALSE(script->GetPrepared());
}

TEST_P(ScriptComponent, DebuggerStopsAtABreakpointShowsVariablesAndEnds) {
  TZDBSession& session = ShopSession();
  auto script = NewScript(session, kCounting);
  DebugEvents events;
  events.Attach(*script);
  script->Prepare();
  script->ParamByName(u"start").SetValue(TZDBVariant::FromInteger(1));
  EXPECT_TRUE(script->SetBreakpoint(5));
  EXPECT_TRUE(script->BreakpointSet(5));
  EXPECT_FALSE(script->BreakpointSet(3));
  script->StartDebugScript();
  std::optional<DebugEvents::Stop> stop = events.NextStop();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->line, 5);
  EXPECT_EQ(stop->errorCode, 0);
  EXPECT_TRUE(script->GetDebugging());
  EXPECT_TRUE(script->GetPaused());
  TZDBDebugVariable variable;
  script->GetDebugVariable(u"i", variable);
  EXPECT_EQ(ToUtf8(variable.Name), "i");
  EXPECT_EQ(variable.VariableType, vtSimple);
  EXPECT_EQ(ToUtf8(variable.Value), "1");
  TStrings names;
  script->GetDebugVariableNames(names);
  EXPECT_GE(names.IndexOf(u"i"), 0);

  script->Resume();
  // Until the completion arrives the run may still be at work, so neither its state nor its
  // outputs can be checked.
  ASSERT_TRUE(events.WaitCompletion());
  EXPECT_FALSE(script->GetDebugging());
  EXPECT_FALSE(script->GetStopped());
  // True for a run that went to its end. The output is read after this call: (1 + 1) * 10 gives
  // 20.
  EXPECT_TRUE(script->EndDebugScript());
  EXPECT_EQ(script->ParamByName(u"total").GetValue().GetWhole(), 20);
  script->UnPrepare();
}

TEST_P(ScriptComponent, AStoppedRunOpensNothing) {
  TZDBSession& session = ShopSession();
  auto script = NewScript(session, kCounting);
  DebugEvents events;
  events.Attach(*script);
  script->Prepare();
  ASSERT_TRUE(script->SetBreakpoint(4));
  script->StartDebugScript();
  ASSERT_TRUE(events.NextStop());
  script->Stop();
  ASSERT_TRUE(events.WaitCompletion());
  EXPECT_TRUE(script->GetStopped());
  EXPECT_FALSE(script->EndDebugScript());
  EXPECT_FALSE(script->GetActive());
}

// A failure inside a debugged run reaches the handler as a component error that lives for the call:
// AddressSanitizer's leak check fails the program when it is never released.
TEST_P(ScriptComponent, AFailureInADebuggedRunReachesTheHandler) {
  TZDBSession& session = ShopSession();
  auto script = NewScript(session,
                          u"SCRIPT\nBEGIN\n  DECLARE i INTEGER;\n  EXECUTE IMMEDIATE 'SELECT * FROM Nowhere';\nEND");
  script->SetPauseOnExceptions(true);
  DebugEvents events;
  events.Attach(*script);
  script->StartDebugScript();
  std::optional<DebugEvents::Stop> stop = events.NextStop();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->line, 4);
  EXPECT_EQ(stop->errorCode, 700);
  // Only the table's name is looked for, which leaves the rest of the wording free.
  EXPECT_NE(stop->errorMsg.find("Nowhere"), std::string::npos) << stop->errorMsg;
  EXPECT_TRUE(script->GetPaused()) << "paused on the exception as asked";
  // The run still waits at the error; without this call no completion would arrive.
  script->Resume();
  ASSERT_TRUE(events.WaitCompletion());
  EXPECT_TRUE(script->GetStopped()) << "a failed run ends stopped";
  EXPECT_FALSE(script->EndDebugScript());
  script->UnPrepare();
}

TEST_P(ScriptComponent, SessionExecuteScriptRunsOnTheConfiguration) {
  TZDBSession& session = NewSession();
  TParams params;
  // No component prepares the script here, so the parameters are made by hand, with the names and
  // directions that the script declares.
  params.CreateParam(ftInteger, u"start", ptInput).SetValue(TZDBVariant::FromInteger(2));
  params.CreateParam(ftInteger, u"total", ptOutput);
  session.ExecuteScript(kCounting, &params);
  // The output comes back in the caller's own list: (2 + 1) * 10 gives 30.
  EXPECT_EQ(params.ParamByName(u"total").GetValue().GetWhole(), 30);
  EXPECT_THROW(session.ExecuteScript(u"SCRIPT BEGIN SET x = 1; END"), EZDBError);
}

TEST_P(ScriptComponent, ProviderOperations) {
  TZDBSession& session = ShopSession();
  auto script = NewScript(session, u"");
  script->PSSetCommandText(kCounting);
  // An empty command text is ignored, so the Prepare below still finds the counting script.
  script->PSSetCommandText(u"");
  EXPECT_EQ(Utf8(script->PSGetTableNameW()), "");
  script->Prepare();
  TParams params;
  params.CreateParam(ftInteger, u"start", ptInput).SetValue(TZDBVariant::FromInteger(1));
  params.CreateParam(ftInteger, u"total", ptOutput);
  script->PSSetParams(params);
  script->PSExecute();
  // Outputs arrive in the script's own parameters, which took their values from the list passed
  // in: (1 + 1) * 10 gives 20.
  EXPECT_EQ(script->PSGetParams().ParamByName(u"total").GetValue().GetWhole(), 20);
  script->PSSetParams(TParams());
  EXPECT_EQ(script->GetParamCount(), 2) << "no parameters leave them as they were";
}

// Supplies the two session kinds; Both and the name of the kind become part of each test's full
// name, which test filters go by.
INSTANTIATE_TEST_SUITE_P(Both, ScriptComponent, ::testing::Values(SessionKind::Local, SessionKind::Remote),
                         SessionKindName);

}  // namespace
}  // namespace zdb::componenttest
