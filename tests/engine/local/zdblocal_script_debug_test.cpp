// The script debugger through a real local session: debug runs on their own thread, breakpoints,
// stepping, pausing and stopping, the variable display, errors inside a run, and the faults of a
// debugger shared by two threads (no wait for itself, no hook outside a run, a new run while one is
// paused). The test thread plays the application: it waits for the session's debug notifications and
// completion, which arrive on the debug thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/exec/zdblocal_script_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/sql/zdbsql_token.h"
#include "tests/engine/local/local_test_util.h"
#include "tests/engine/local/script_test_util.h"

namespace zdb {
namespace {

using namespace std::chrono_literals;

// What the session reported of a debug run, collected across the two threads.
class TDebugEvents {
 public:
  struct TStop {
    int32_t Line = 0;
    int32_t ErrorCode = 0;  // 0 without an error
    bool PauseOnException = false;
  };

  void Attach(TZDBSessionManager& Session) {
    Session.OnDebugNotification = [this](int32_t Line, const EZDBException* Error, bool& PauseOnException) {
      {
        std::lock_guard<std::mutex> guard(FLock);
        FStops.push_back({Line, Error != nullptr ? Error->GetErrorCode() : 0, PauseOnException});
        ++FStopCount;
      }
      FChanged.notify_all();
      if (OnStop) OnStop(Line);
    };
    Session.OnDebugCompletion = [this](bool Stopped) {
      {
        std::lock_guard<std::mutex> guard(FLock);
        FCompletions.push_back(Stopped);
      }
      FChanged.notify_all();
    };
  }
  // The next notification, waited for (a test that waits in vain fails instead of hanging).
  std::optional<TStop> NextStop() {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FChanged.wait_for(lock, 20s, [this] { return !FStops.empty(); })) {
      ADD_FAILURE() << "no debug notification arrived";
      return std::nullopt;
    }
    TStop stop = FStops.front();
    FStops.pop_front();
    return stop;
  }
  // The Stopped flag of the next completion.
  std::optional<bool> NextCompletion() {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FChanged.wait_for(lock, 20s, [this] { return !FCompletions.empty(); })) {
      ADD_FAILURE() << "no debug completion arrived";
      return std::nullopt;
    }
    const bool stopped = FCompletions.front();
    FCompletions.pop_front();
    return stopped;
  }
  int32_t StopCount() {
    std::lock_guard<std::mutex> guard(FLock);
    return FStopCount;
  }
  size_t PendingStops() {
    std::lock_guard<std::mutex> guard(FLock);
    return FStops.size();
  }

  // Runs inside the notification, on the debug thread.
  std::function<void(int32_t Line)> OnStop;

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TStop> FStops;
  std::deque<bool> FCompletions;
  int32_t FStopCount = 0;
};

class ScriptDebugTest : public scripttest::ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    events_.Attach(*session_);
  }
  void TearDown() override {
    script_.reset();
    ScriptFixture::TearDown();
  }
  TZDBLocalScriptManager& PrepareScript(const std::string& Text) {
    script_ = Prepare(Text);
    return *script_;
  }
  // The line of the next stop (0 when none came).
  int32_t NextStopLine() {
    std::optional<TDebugEvents::TStop> stop = events_.NextStop();
    return stop ? stop->Line : 0;
  }
  std::string Value(const char* Name) { return ToUtf8(script_->GetVariableData(FromUtf8(Name)).Value); }

  TDebugEvents events_;
  std::unique_ptr<TZDBLocalScriptManager> script_;
};

// Lines: 4 SET, 5 WHILE's condition, 6 its body, 9 in REPEAT, 10 UNTIL, 11 IF's condition, 12 and 14
// the branches, 16 and 17 the statement and the EXCEPTION part of a nested block.
const char* const kLines =
    "SCRIPT\n"
    "BEGIN\n"
    "  DECLARE i INTEGER DEFAULT 0;\n"
    "  SET i = 1;\n"
    "  WHILE i < 3 DO\n"
    "    SET i = i + 1;\n"
    "  END WHILE;\n"
    "  REPEAT\n"
    "    SET i = i - 1;\n"
    "  UNTIL i = 0 END REPEAT;\n"
    "  IF i = 0 THEN\n"
    "    SET i = 5;\n"
    "  ELSE\n"
    "    SET i = 6;\n"
    "  END IF;\n"
    "  BEGIN SET i = 7;\n"
    "  EXCEPTION SET i = 8; END;\n"
    "END";

TEST_F(ScriptDebugTest, BreakpointsMarkTheStatementOfALine) {
  TZDBLocalScriptManager& script = PrepareScript(kLines);
  const struct {
    int32_t Line;
    bool Found;
  } cases[] = {{1, false}, {3, false}, {4, true},  {5, true},   {6, true},  {7, false},
               {8, false}, {9, true},  {10, true}, {11, true},  {12, true}, {13, false},
               {14, true}, {16, true}, {17, true}, {18, false}, {99, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_FALSE(script.BreakpointSet(c.Line));
    EXPECT_EQ(script.SetBreakpoint(c.Line), c.Found);
    EXPECT_EQ(script.BreakpointSet(c.Line), c.Found);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(script.RemoveBreakpoint(c.Line), c.Found);
    EXPECT_FALSE(script.BreakpointSet(c.Line));
  }
}

TEST_F(ScriptDebugTest, BreakpointInsideAForIsNotFound) {
  // No statement of the language parses into a FOR, so one is put into the compiled body by hand:
  // FOR on line 20 with a block whose statement is on line 21.
  TZDBLocalScriptManager& script = PrepareScript("SCRIPT BEGIN DECLARE i INTEGER; SET i = 1; END");
  TZDBExprToken* statements = script.GetScript().GetTokens()->GetArgument(5)->GetArgument(1);
  auto* loop = new TZDBExprToken();
  loop->TokenType = ttCONTROL;
  loop->TokenOperator = toFOR;
  loop->Line = 20;
  auto* block = new TZDBExprToken();
  block->TokenType = ttBLOCK;
  block->SetNumArguments(2);
  auto* inner = new TZDBExprToken();
  inner->TokenType = ttCLAUSE;
  auto* set = new TZDBExprToken();
  set->TokenType = ttCONTROL;
  set->TokenOperator = toSET;
  set->Line = 21;
  inner->AddArgument(set);
  block->SetArgument(1, inner);
  loop->AddArgument(block);
  statements->AddArgument(loop);
  EXPECT_FALSE(script.SetBreakpoint(20));
  EXPECT_FALSE(script.SetBreakpoint(21));
  EXPECT_TRUE(script.SetBreakpoint(1));
}

TEST_F(ScriptDebugTest, SteppingStopsAtEachStatementAndResumeRunsToTheEnd) {
  TZDBLocalScriptManager& script = PrepareScript(kLines);
  ASSERT_TRUE(script.SetBreakpoint(4));
  script.Debug();
  EXPECT_EQ(NextStopLine(), 4);
  EXPECT_TRUE(script.GetDebugging());
  EXPECT_EQ(Value("i"), "0");
  // Each step runs one statement (or condition) and stops before the next; the REPEAT (line 8) is a
  // statement of its own, though no breakpoint can be set on it.
  for (int32_t line : {5, 6, 5, 6, 5, 8, 9, 10}) {
    script.StepOver();
    EXPECT_EQ(NextStopLine(), line);
  }
  EXPECT_EQ(Value("i"), "2");
  script.Resume();
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(false));
  EXPECT_EQ(events_.PendingStops(), 0u);
  EXPECT_FALSE(script.GetDebugging());
  const std::vector<std::string> messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(scripttest::SaysSeconds(messages.back(), "The script was executed successfully in ")) << messages.back();
}

TEST_F(ScriptDebugTest, BreakpointsStopEveryPassAndOnTheUntilCondition) {
  TZDBLocalScriptManager& script = PrepareScript(kLines);
  ASSERT_TRUE(script.SetBreakpoint(6));
  ASSERT_TRUE(script.SetBreakpoint(10));
  script.Debug();
  for (int32_t line : {6, 6, 10, 10, 10}) {
    EXPECT_EQ(NextStopLine(), line);
    script.Resume();
  }
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(false));
  EXPECT_EQ(events_.PendingStops(), 0u);
}

TEST_F(ScriptDebugTest, PauseStopsARunningScriptAndStopEndsIt) {
  TZDBLocalScriptManager& script =
      PrepareScript("SCRIPT\nBEGIN\n  DECLARE i INTEGER DEFAULT 0;\n  WHILE TRUE DO\n    SET i = i + 1;\n  END WHILE;\nEND");
  script.Debug();
  script.Pause();
  const int32_t line = NextStopLine();
  EXPECT_TRUE(line == 4 || line == 5) << line;
  EXPECT_TRUE(script.GetDebugThread()->GetPaused());
  script.Stop();
  // Stop waits for the run's end: the completion is there, and the thread is gone.
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(true));
  EXPECT_FALSE(script.GetDebugging());
  EXPECT_EQ(script.GetDebugThread(), nullptr);
  const std::vector<std::string> messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(scripttest::SaysSeconds(messages.back(), "The execution of the script did not complete and was stopped at "))
      << messages.back();
}

TEST_F(ScriptDebugTest, VariableDataDescribesEachKindOfDeclaration) {
  TZDBLocalScriptManager& script = PrepareScript(
      "SCRIPT\n"
      "BEGIN\n"
      "  DECLARE n INTEGER DEFAULT 7;\n"
      "  DECLARE t VARCHAR(20);\n"
      "  DECLARE a VARCHAR(10) ARRAY[4];\n"
      "  DECLARE st STATEMENT;\n"
      "  DECLARE c INSENSITIVE CURSOR FOR s;\n"
      "  DECLARE d CURSOR FOR ds;\n"
      "  DECLARE e CURSOR FOR es;\n"
      "  SET a[1] = 'x'; SET a[3] = 'z';\n"
      "  PREPARE st FROM 'UPDATE Customers\r\nSET Name = Name';\n"
      "  EXECUTE st;\n"
      "  PREPARE s FROM 'SELECT * FROM Customers\r\nWHERE ID > 0';\n"
      "  OPEN c;\n"
      "  PREPARE ds FROM 'SELECT ID FROM Customers';\n"
      "  SET n = 8;\n"
      "END");
  // The CR LF inside the two texts count as line ends: SET n = 8 is on line 18.
  ASSERT_TRUE(script.SetBreakpoint(18));
  script.Debug();
  ASSERT_EQ(NextStopLine(), 18);

  TZDBStringsList names;
  script.GetVariableNames(names);
  std::vector<std::string> listed;
  for (int32_t i = 0; i < names.GetCount(); ++i) listed.push_back(ToUtf8(names.GetStrings(i)));
  EXPECT_EQ(listed, (std::vector<std::string>{"n", "t", "a", "st", "c", "s", "d", "ds", "e", "es"}));

  const struct {
    const char* Name;
    int32_t Type;
    int32_t Line;
    int32_t Column;
    const char* DataType;
    int32_t Count;
    const char* Value;
  } cases[] = {
      {"n", 0, 3, 11, "INTEGER", 0, "7"},
      {"N", 0, 3, 11, "INTEGER", 0, "7"},
      {"t", 0, 4, 11, "VARCHAR(20)", 0, "NULL"},
      {"a", 1, 5, 11, "VARCHAR(10)", 3, "[x, NULL, z]"},
      {"st", 4, 6, 11, "", 3, "UPDATE Customers SET Name = Name"},
      {"c", 3, 7, 11, "", 3, "Sensitive=FALSE, BOF=TRUE, EOF=FALSE"},
      {"s", 4, 7, 36, "", 3, "SELECT * FROM Customers\r\nWHERE ID > 0"},
      {"d", 3, 8, 11, "", 0, "Not Open"},
      {"ds", 4, 8, 24, "", 0, "SELECT ID FROM Customers"},
      {"e", 3, 9, 11, "", 0, "Not Prepared"},
      {"es", 4, 9, 24, "", 0, "Not Prepared"},
      {"nothing", -1, 0, 0, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TZDBVariableData data = script.GetVariableData(FromUtf8(c.Name));
    EXPECT_EQ(data.VariableType, c.Type);
    EXPECT_EQ(ToUtf8(data.Name), c.Type < 0 ? "" : std::string(c.Name).compare("N") == 0 ? "n" : c.Name);
    EXPECT_EQ(data.Line, c.Line);
    EXPECT_EQ(data.Column, c.Column);
    EXPECT_EQ(ToUtf8(data.DataType), c.DataType);
    EXPECT_EQ(data.Count, c.Count);
    EXPECT_EQ(ToUtf8(data.Value), c.Value);
  }
  script.Resume();
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(false));
  // After the run the display is empty again.
  EXPECT_EQ(script.GetVariableData(u"n").VariableType, -1);
}

TEST_F(ScriptDebugTest, ErrorInADebugRunEndsItStopped) {
  for (const bool pauseAtErrors : {true, false}) {
    SCOPED_TRACE(pauseAtErrors);
    TZDBLocalScriptManager& script =
        PrepareScript("SCRIPT\nBEGIN\n  DECLARE i INTEGER;\n  EXECUTE IMMEDIATE 'SELECT * FROM Nowhere';\nEND");
    script.WantDebugExceptions = pauseAtErrors;
    script.Debug();
    std::optional<TDebugEvents::TStop> stop = events_.NextStop();
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->Line, 4);
    EXPECT_EQ(stop->ErrorCode, 700);
    // Paused at the error when asked to; told after the end otherwise.
    EXPECT_EQ(stop->PauseOnException, pauseAtErrors);
    if (pauseAtErrors) script.Resume();
    EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(true));
    EXPECT_EQ(events_.PendingStops(), 0u);
    EXPECT_FALSE(script.GetDebugging());
    script_.reset();
    EXPECT_EQ(LoggedFunctionCodes().back(), ZDB_FUNCTION_EXECUTE_SCRIPT);
  }
}

TEST_F(ScriptDebugTest, DebuggerOperationsOutsideARunRaise701) {
  TZDBLocalScriptManager& script = PrepareScript(kLines);
  TZDBStringsList names;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Pause", [&] { script.Pause(); }},         {"StepOver", [&] { script.StepOver(); }},
      {"StepInto", [&] { script.StepInto(); }},   {"Resume", [&] { script.Resume(); }},
      {"Stop", [&] { script.Stop(); }},           {"GetVariableNames", [&] { script.GetVariableNames(names); }},
  };
  auto check = [&] {
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(name);
      const EZDBException e = localtest::EngineError(call);
      EXPECT_EQ(e.GetErrorCode(), 701);
      EXPECT_EQ(localtest::Utf8(e.GetErrorMsg()), "Debugger error (Debugger not active)");
    }
    const TZDBVariableData data = script.GetVariableData(u"i");
    EXPECT_EQ(data.VariableType, -1);
    EXPECT_TRUE(data.Name.empty());
  };
  check();
  // And after a finished run.
  script.Debug();
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(false));
  check();
}

TEST_F(ScriptDebugTest, StepIntoDuringARunChangesNothing) {
  TZDBLocalScriptManager& script = PrepareScript(kLines);
  ASSERT_TRUE(script.SetBreakpoint(4));
  script.Debug();
  ASSERT_EQ(NextStopLine(), 4);
  script.StepInto();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events_.StopCount(), 1);
  EXPECT_TRUE(script.GetDebugging());
  script.StepOver();
  EXPECT_EQ(NextStopLine(), 5);
  script.Stop();
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(true));
}

TEST_F(ScriptDebugTest, PlainRunAfterADebugRunNeverWaitsInTheHook) {
  TZDBLocalScriptManager& script = PrepareScript(kLines);
  ASSERT_TRUE(script.SetBreakpoint(4));
  script.Debug();
  ASSERT_EQ(NextStopLine(), 4);
  script.Resume();
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(false));
  // The breakpoint is still set and the finished run's thread object is still held.
  ASSERT_TRUE(script.BreakpointSet(4));
  EXPECT_EQ(script.Execute(), nullptr);
  EXPECT_EQ(events_.StopCount(), 1);
}

TEST_F(ScriptDebugTest, PlainRunDuringADebugRunIsRefused) {
  TZDBLocalScriptManager& script = PrepareScript(kLines);
  ASSERT_TRUE(script.SetBreakpoint(4));
  script.Debug();
  ASSERT_EQ(NextStopLine(), 4);
  const EZDBException e = localtest::EngineError([&] { script.Execute(); });
  EXPECT_EQ(e.GetErrorCode(), 701);
  EXPECT_EQ(localtest::Utf8(e.GetErrorMsg()), "Debugger error (A debug run of the script is active)");
  // The paused run is untouched.
  script.StepOver();
  EXPECT_EQ(NextStopLine(), 5);
  script.Stop();
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(true));
}

TEST_F(ScriptDebugTest, DebugWhileARunIsPausedStopsThatRunFirst) {
  TZDBLocalScriptManager& script = PrepareScript(kLines);
  ASSERT_TRUE(script.SetBreakpoint(6));
  script.Debug();
  ASSERT_EQ(NextStopLine(), 6);
  script.Debug();
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(true));
  // The new run starts from the beginning.
  EXPECT_EQ(NextStopLine(), 6);
  EXPECT_EQ(Value("i"), "1");
  script.Resume();
  EXPECT_EQ(NextStopLine(), 6);
  script.Resume();
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(false));
}

TEST_F(ScriptDebugTest, HandlerOnTheDebugThreadNeverWaitsForItself) {
  TZDBLocalScriptManager& script = PrepareScript(kLines);
  ASSERT_TRUE(script.SetBreakpoint(4));
  ASSERT_TRUE(script.SetBreakpoint(6));
  std::mutex lock;
  std::vector<int32_t> codes;
  std::vector<std::string> values;
  events_.OnStop = [&](int32_t Line) {
    // Inside the notification the run is waiting: its values can be read at once.
    std::string value = ToUtf8(script.GetVariableData(u"i").Value);
    int32_t code = 0;
    try {
      if (Line == 4) {
        script.Debug();
      } else {
        script.Stop();
      }
    } catch (const EZDBException& e) {
      code = e.GetErrorCode();
    }
    std::lock_guard<std::mutex> guard(lock);
    values.push_back(value);
    codes.push_back(code);
    if (Line == 4) script.Resume();
  };
  script.Debug();
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(true));
  EXPECT_EQ(events_.StopCount(), 2);
  script_.reset();  // waits for the thread's very end
  std::lock_guard<std::mutex> guard(lock);
  // Debug from the run's own thread is refused; Stop from it ends the run without waiting.
  EXPECT_EQ(codes, (std::vector<int32_t>{701, 0}));
  EXPECT_EQ(values, (std::vector<std::string>{"0", "1"}));
}

TEST_F(ScriptDebugTest, FreeingTheScriptEndsAPausedRun) {
  TZDBLocalScriptManager& script = PrepareScript(kLines);
  ASSERT_TRUE(script.SetBreakpoint(6));
  script.Debug();
  ASSERT_EQ(NextStopLine(), 6);
  script_.reset();
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(true));
  EXPECT_EQ(CountObjects(session_->GetScriptManagers()), 0);
  EXPECT_EQ(SessionStatements(), 0);
}

TEST_F(ScriptDebugTest, DebugCursorIsTheResultOfTheRun) {
  TZDBLocalScriptManager& script = PrepareScript(
      "SCRIPT BEGIN DECLARE r INSENSITIVE CURSOR WITH RETURN FOR s;\n"
      "PREPARE s FROM 'SELECT Name FROM Customers ORDER BY ID'; OPEN r; END");
  script.Debug();
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(false));
  TZDBCursor* cursor = script.GetDebugCursor();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Read(*cursor), (scripttest::Rows{"Ann", "Bob", "Cid"}));
  // A stopped run leaves no result.
  ASSERT_TRUE(script.SetBreakpoint(2));
  script.Debug();
  ASSERT_EQ(NextStopLine(), 2);
  EXPECT_EQ(script.GetDebugCursor(), nullptr);
  script.StepOver();
  ASSERT_EQ(NextStopLine(), 2);
  script.Stop();
  EXPECT_EQ(events_.NextCompletion(), std::optional<bool>(true));
  EXPECT_EQ(script.GetDebugCursor(), nullptr);
  EXPECT_EQ(SessionStatements(), 0);
}

}  // namespace
}  // namespace zdb
