// The local evaluator's machinery: binding, the value stack, contexts, the kept exception, RETRY,
// transactions, USE, the event sinks, the debugger's notifications and stop request, and dispatch.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "tests/engine/exec/exec_fixture.h"
#include "tests/engine/exec/exec_raised.h"

namespace {

using namespace zdb;
using zdbtest::Raised;
using zdbtest::TExecFixture;

// Checks how the local evaluator runs scripts: how tokens get and give back their value objects,
// and how a run keeps its state apart from its caller's. The script tests set up the fixture's
// Context, compile a script and run it; the run works on a copy, so its outcome is read from Final
// and not from Context. Other tests push a context through TZDBEvaluatorContextScope or hand
// single tokens to the evaluator directly. The two test databases record the calls they get in
// Log, which shows which of them a statement reached.
bool AnyRegistered(const TZDBHandleObjects& Objects) {
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  return Objects.NextObject(handle, object);
}

// A stand-alone declared variable of type Integer.
struct TLoneVariable {
  TZDBExprToken Token;
  TLoneVariable() {
    // The token type is what makes the evaluator bind a TZDBVariableValue, so no script has to be
    // parsed; the Integer type lets the tests store numbers in it.
    Token.TokenType = ttVARIABLE;
    Token.Name = u"v";
    Token.SetDataType(DataTypeInteger);
  }
};

TEST(LocalEvaluatorBinding, ValueIsKeptAcrossEvaluationsAndRenewedAfterReset) {
  TExecFixture f;
  TLoneVariable v;
  f.Evaluator.EvaluateToken(v.Token);
  TZDBValue* first = v.Token.Value.get();
  ASSERT_NE(dynamic_cast<TZDBVariableValue*>(first), nullptr);
  f.Evaluator.EvaluateToken(v.Token);
  EXPECT_EQ(v.Token.Value.get(), first);
  // Reset drops the bound value and leaves the token unbound; the next evaluation has to bind
  // again.
  f.Evaluator.Reset(&v.Token);
  EXPECT_EQ(v.Token.Value, nullptr);
  f.Evaluator.EvaluateToken(v.Token);
  // Only non-null is checked, since the new object may get the address the old one had and a
  // comparison with first would prove nothing.
  EXPECT_NE(v.Token.Value, nullptr);
}

TEST(LocalEvaluatorValueStack, NestedPushesRestoreTheCallersValueObjects) {
  TExecFixture f;
  TLoneVariable v;
  f.Evaluator.EvaluateToken(v.Token);
  v.Token.Value->SetAsInteger(1);
  TZDBValue* outer = v.Token.Value.get();

  // A push sets the token's value object aside and leaves the token unbound, so the next
  // evaluation binds a fresh object and the caller's value 1 is not overwritten.
  f.Evaluator.PushTokenValue(v.Token);
  EXPECT_EQ(v.Token.Value, nullptr);
  f.Evaluator.EvaluateToken(v.Token);
  v.Token.Value->SetAsInteger(2);
  TZDBValue* middle = v.Token.Value.get();
  f.Evaluator.PushTokenValue(v.Token);
  f.Evaluator.EvaluateToken(v.Token);
  v.Token.Value->SetAsInteger(3);
  // Two, not three: the objects holding 1 and 2 are on the stack, while the one holding 3 is still
  // on the token. The first pop therefore brings back 2, the second 1.
  EXPECT_EQ(f.Evaluator.GetValueStackCount(), 2);

  f.Evaluator.PopTokenValue(v.Token);
  EXPECT_EQ(v.Token.Value.get(), middle);
  EXPECT_EQ(v.Token.Value->GetAsInteger(), 2);
  f.Evaluator.PopTokenValue(v.Token);
  EXPECT_EQ(v.Token.Value.get(), outer);
  EXPECT_EQ(v.Token.Value->GetAsInteger(), 1);
  // An empty stack leaves the token alone.
  f.Evaluator.PopTokenValue(v.Token);
  EXPECT_EQ(v.Token.Value.get(), outer);
}

TEST(LocalEvaluatorValueStack, ScriptsLeaveTheStackEmptyAlsoAfterAFailure) {
  TExecFixture f;
  // Index 4 is outside ARRAY[3], so the script fails in the inner block while variables of both
  // blocks are declared. Both levels must give their values back on the way out, or the count
  // below would not be 0.
  f.Compile("SCRIPT BEGIN DECLARE a, b INTEGER; DECLARE c INTEGER ARRAY[3]; BEGIN DECLARE d INTEGER; "
            "SET c[4] = 1; END; END");
  EXPECT_EQ(Raised([&] { f.Run(); }).GetErrorCode(), ZDB_ERROR_VALUE);
  EXPECT_EQ(f.Evaluator.GetValueStackCount(), 0);
}

TEST(LocalEvaluatorContext, PopRestoresTheCallersContextAlsoAfterAFailure) {
  TExecFixture f;
  EXPECT_EQ(f.Evaluator.GetContext(), nullptr);
  TZDBEvaluatorContext outer;
  outer.SetDatabaseManager(&f.Database);
  TZDBEvaluatorContextScope scope(f.Evaluator, outer);
  TZDBEvaluatorContext* installed = f.Evaluator.GetContext();
  ASSERT_NE(installed, nullptr);
  // The scope installs a copy, so changes made through the evaluator do not reach outer, and later
  // checks must look at the installed pointer.
  EXPECT_NE(installed, &outer);

  // The script aborts, catches an error, then fails: all of it stays in the run's own copy.
  f.Compile("SCRIPT BEGIN ABORT; BEGIN RAISE ERROR CODE 10001 MESSAGE 'caught'; EXCEPTION SET PROGRESS TO 1; END; "
            "RAISE ERROR CODE 10002 MESSAGE 'out'; END");
  EXPECT_EQ(Raised([&] { f.Run(); }).GetErrorCode(), 10002);
  EXPECT_EQ(f.Evaluator.GetContext(), installed);
  EXPECT_FALSE(installed->Aborted);
  EXPECT_FALSE(installed->CurException.has_value());
  EXPECT_FALSE(f.Context.Aborted);
  EXPECT_FALSE(f.Context.CurException.has_value());
  // Final shows the run's own context as it ended: the abort is still set, and the uncaught 10002
  // has taken the place of the caught 10001.
  EXPECT_TRUE(f.Final.Aborted);
  ASSERT_TRUE(f.Final.CurException.has_value());
  EXPECT_EQ(f.Final.CurException->GetErrorCode(), 10002);
}

TEST(LocalEvaluatorContext, EachPushStartsFromItsCallerAndAPopLetsGoOfWhatTheRunHeld) {
  TExecFixture f;
  auto held = std::make_shared<int>(0);
  // The lambda captures the pointer by value, so each copy of the sink adds one to its use count.
  // This makes a context that was not let go visible.
  f.Context.OnLogMessage = [held](const String&) { ++*held; };
  // A run that aborts and handles an error leaves both in its copy; the next run starts from the
  // caller's context, with neither.
  f.Compile("SCRIPT (OUT a BOOLEAN, OUT c INTEGER) BEGIN SET a = ABORTED(); ABORT; "
            "BEGIN RAISE ERROR CODE 10001 MESSAGE 'caught'; EXCEPTION SET c = ERRORCODE(); END; END");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    f.Run();
    // The script reads ABORTED() before its own ABORT, so TRUE in the second round would mean that
    // the first run's flag had leaked.
    EXPECT_EQ(f.Param("a"), "FALSE");
    EXPECT_EQ(f.Param("c"), "10001");
    EXPECT_TRUE(f.Final.Aborted);
    ASSERT_TRUE(f.Final.CurException.has_value());
    EXPECT_EQ(f.Final.CurException->GetErrorCode(), 10001);
    EXPECT_EQ(f.Evaluator.GetContext(), nullptr);
    // Final holds a copy of the sink too. Overwriting it with an empty context leaves two owners
    // to count: held itself and the lambda in f.Context.
    f.Final.Assign(TZDBEvaluatorContext());
    // The sink and what it captured went with the pop: ours and the caller's context's remain.
    EXPECT_EQ(held.use_count(), 2);
  }

  TZDBEvaluatorContext first;
  first.SetDatabaseManager(&f.Database);
  TZDBEvaluatorContextScope scope(f.Evaluator, first);
  TZDBEvaluatorContext* firstCopy = f.Evaluator.GetContext();
  EXPECT_FALSE(firstCopy->Aborted);
  EXPECT_FALSE(firstCopy->CurException.has_value());
  EXPECT_FALSE(firstCopy->OnLogMessage);
  EXPECT_EQ(firstCopy->GetEvaluationState(), esRun);
  {
    // A nested push gets a copy of its own caller, and its pop puts the outer copy back as it was.
    TZDBEvaluatorContext second;
    second.SetDatabaseManager(&f.OtherDatabase);
    second.ResultRowNumber = 9;
    TZDBEvaluatorContextScope inner(f.Evaluator, second);
    TZDBEvaluatorContext* secondCopy = f.Evaluator.GetContext();
    EXPECT_NE(secondCopy, firstCopy);
    EXPECT_EQ(secondCopy->CurrentDatabaseManager, &f.OtherDatabase);
    EXPECT_EQ(secondCopy->ResultRowNumber, 9);
    // Spoils the inner copy on purpose: if contexts shared state, the flag and the exception would
    // show up in firstCopy after the pop, or in the third context pushed later.
    secondCopy->Aborted = true;
    secondCopy->CurException = EZDBException(5, u"inner", 1, 1);
  }
  EXPECT_EQ(f.Evaluator.GetContext(), firstCopy);
  EXPECT_EQ(firstCopy->CurrentDatabaseManager, &f.Database);
  EXPECT_EQ(firstCopy->ResultRowNumber, 0);
  EXPECT_FALSE(firstCopy->Aborted);
  EXPECT_FALSE(firstCopy->CurException.has_value());
  {
    TZDBEvaluatorContext third;
    TZDBEvaluatorContextScope inner(f.Evaluator, third);
    EXPECT_FALSE(f.Evaluator.GetContext()->Aborted);
    EXPECT_FALSE(f.Evaluator.GetContext()->CurException.has_value());
    // The third context names no database although the one beneath it does, so null shows that a
    // push copies its argument and inherits nothing from the context below.
    EXPECT_EQ(f.Evaluator.GetContext()->CurrentDatabaseManager, nullptr);
  }
}

TEST(LocalEvaluatorContext, AssignCopiesEveryFieldAndTheSinks) {
  TExecFixture f;
  TZDBEvaluatorContext source;
  int logged = 0;
  source.SetDatabaseManager(&f.Database);
  // SetDatabaseManager alone also makes its database the current one. Naming the other afterwards
  // gives the two fields different values, so a copy that mixed them up would fail.
  source.SetCurrentDatabaseManager(&f.OtherDatabase);
  source.OnLogMessage = [&](const String&) { ++logged; };
  source.Aborted = source.StatementResult = source.NotifyExceptions = source.RetryAfterException = true;
  source.LoadingUpdates = source.FoundErrors = true;
  source.SetEvaluationState(esStepInto);
  source.CurException = EZDBException(7, u"m", 3, 4);
  source.OperationType = toDeleteRow;
  TZDBEvaluatorContext copy;
  copy.Assign(source);
  EXPECT_EQ(copy.DatabaseManager, &f.Database);
  EXPECT_EQ(copy.CurrentDatabaseManager, &f.OtherDatabase);
  EXPECT_TRUE(copy.Aborted && copy.StatementResult && copy.NotifyExceptions && copy.RetryAfterException &&
              copy.LoadingUpdates && copy.FoundErrors);
  EXPECT_EQ(copy.GetEvaluationState(), esStepInto);
  EXPECT_EQ(copy.OperationType, toDeleteRow);
  ASSERT_TRUE(copy.CurException.has_value());
  EXPECT_EQ(copy.CurException->GetErrorColumn(), 4);
  copy.OnLogMessage(u"x");
  EXPECT_EQ(logged, 1);
}

TEST(LocalEvaluatorContext, CloseCurrentDatabaseClosesOnlyAnotherDatabase) {
  TExecFixture f;
  TZDBEvaluatorContext context;
  context.SetDatabaseManager(&f.Database);
  // The current database is still the context's own here, so there is nothing to close. Once
  // another is current, the call closes that one and makes the context's own current again.
  context.CloseCurrentDatabase();
  EXPECT_TRUE(f.Database.Log.empty());
  context.SetCurrentDatabaseManager(&f.OtherDatabase);
  context.CloseCurrentDatabase();
  EXPECT_EQ(f.OtherDatabase.Log, std::vector<std::string>{"close"});
  EXPECT_EQ(context.CurrentDatabaseManager, &f.Database);
}

// The exception an EXCEPTION block caught is a copy: it outlives its handler with code, message, line
// and column, and a later re-raise gives the same.
TEST(LocalEvaluatorExceptions, CaughtExceptionIsKeptByValue) {
  TExecFixture f;
  f.Compile("SCRIPT BEGIN\n  EXECUTE IMMEDIATE 'FAIL 1005 The key is taken';\nEXCEPTION\n  SET LOG MESSAGE TO 'x';\nEND");
  f.Run();
  ASSERT_TRUE(f.Final.CurException.has_value());
  EXPECT_EQ(f.Final.CurException->GetErrorCode(), 1005);
  EXPECT_EQ(f.Final.CurException->GetErrorLine(), 2);
  EXPECT_EQ(f.Final.CurException->GetErrorColumn(), 21);
  const String message = f.Final.CurException->GetErrorMsg();

  // Final becomes the installed context, because RaiseCurrentException raises the exception kept
  // there. The script's handler ended long before, so this works only if the exception was stored
  // by value.
  TZDBEvaluatorContextScope scope(f.Evaluator, f.Final);
  const EZDBException again = Raised([&] { f.Evaluator.RaiseCurrentException(); });
  EXPECT_EQ(again.GetErrorCode(), 1005);
  EXPECT_EQ(again.GetErrorMsg(), message);
  EXPECT_EQ(again.GetErrorLine(), 2);
  EXPECT_EQ(again.GetErrorColumn(), 21);
}

TEST(LocalEvaluatorExceptions, RetryEndsTheHandlerAndIsRecorded) {
  TExecFixture f;
  f.Compile("SCRIPT (OUT r INTEGER) BEGIN SET r = 1; RAISE ERROR CODE 10001 MESSAGE 'x'; EXCEPTION RETRY; "
            "SET r = 2; END",
            TZDBParseOptions{poAllowRetry});
  f.Run();
  EXPECT_TRUE(f.Final.RetryAfterException);
  // SET r = 2 stands after RETRY and is not reached. The evaluator only records the request and
  // leaves the repeat to its caller; restarting this script itself would never end, since it
  // raises each time.
  EXPECT_EQ(f.Param("r"), "1");
  // A new run starts with the flag cleared.
  f.Compile("SCRIPT BEGIN END");
  // Set in the caller's context on purpose: the flag is not carried into the run like other fields
  // but cleared when the run starts.
  f.Context.RetryAfterException = true;
  f.Run();
  EXPECT_FALSE(f.Final.RetryAfterException);
}

TEST(LocalEvaluatorExceptions, OnlyEngineExceptionsReachExceptionBlocksButFinallyAlwaysRuns) {
  TExecFixture f;
  std::vector<std::string> logged;
  f.Context.OnLogMessage = [&](const String& Text) {
    logged.push_back(ToUtf8(Text));
    // The text is recorded before the throw, so boom is in the list. A std::runtime_error is no
    // engine exception: it passes the EXCEPTION block, leaving no handled entry, yet FINALLY runs
    // on its way out.
    if (Text == u"boom") throw std::runtime_error("host failure");
  };
  f.Compile("SCRIPT BEGIN BEGIN SET LOG MESSAGE TO 'boom'; FINALLY SET LOG MESSAGE TO 'finally'; END; "
            "EXCEPTION SET LOG MESSAGE TO 'handled'; END");
  EXPECT_THROW(f.Run(), std::runtime_error);
  EXPECT_EQ(logged, (std::vector<std::string>{"boom", "finally"}));
}

TEST(LocalEvaluatorStatements, TransactionsGoToTheCurrentDatabase) {
  TExecFixture f;
  f.Compile("SCRIPT BEGIN START TRANSACTION; COMMIT; START TRANSACTION ON TABLES 't', 'u' TIMEOUT 10; "
            "ROLLBACK; COMMIT WORK NO FLUSH; END");
  f.Run();
  // A plain START TRANSACTION gives an empty table list, hence the two spaces, and a timeout of
  // -1. COMMIT flushes unless NO FLUSH is given.
  EXPECT_EQ(f.Database.Log, (std::vector<std::string>{"start  -1", "commit flush", "start t,u 10", "rollback", "commit"}));
}

TEST(LocalEvaluatorStatements, ExecuteImmediatePassesParametersAndFreesItsStatement) {
  TExecFixture f;
  f.Compile("SCRIPT (IN a INTEGER) BEGIN EXECUTE IMMEDIATE 'INSERT INTO t VALUES (?, ?)' USING a, a * 2; END");
  f.Run({{"a", "21"}});
  EXPECT_EQ(f.Database.Log, std::vector<std::string>{"execute INSERT INTO t VALUES (?, ?) 21 42"});
  // The statement made for EXECUTE IMMEDIATE must be unregistered once it has run; the second
  // script checks the same when the statement fails.
  EXPECT_FALSE(AnyRegistered(f.Database.GetStatementManagers()));
  f.Compile("SCRIPT BEGIN EXECUTE IMMEDIATE 'FAIL 1 x'; END");
  EXPECT_THROW(f.Run(), EZDBException);
  EXPECT_FALSE(AnyRegistered(f.Database.GetStatementManagers()));
}

TEST(LocalEvaluatorStatements, UseIsCarriedOutWhilePreparingAndClosedWhenTheBodyEnds) {
  TExecFixture f;
  TZDBExprToken& root = f.Compile("SCRIPT BEGIN USE Other; END");
  {
    TZDBEvaluatorContextScope scope(f.Evaluator, f.Context);
    f.Evaluator.Initialize(&root);
    // No statement has been executed yet: Initialize alone has switched the current database.
    EXPECT_EQ(f.Evaluator.Context().CurrentDatabaseManager, &f.OtherDatabase);
  }
  f.Run();
  EXPECT_EQ(f.Final.CurrentDatabaseManager, &f.Database);
  EXPECT_EQ(f.OtherDatabase.Log, (std::vector<std::string>{"close", "close"}));
  // Only the database that USE switched to is closed; the context's own one gets no call at all.
  EXPECT_TRUE(f.Database.Log.empty());
}

TEST(LocalEvaluatorStatements, ProgressStatusAndLogMessagesReachTheSinks) {
  TExecFixture f;
  std::vector<std::string> events;
  f.Context.OnProgress = [&](int32_t Percent, bool& Continue) {
    events.push_back("progress " + std::to_string(Percent));
    // 10 lets the script go on and 60 asks it to stop. The refusal only sets the aborted flag: the
    // script still runs its next statement, which reads TRUE into s.
    Continue = Percent < 50;
  };
  f.Context.OnStatusMessage = [&](const String& Text, bool User) {
    events.push_back("status " + ToUtf8(Text) + (User ? " user" : ""));
  };
  f.Context.OnLogMessage = [&](const String& Text) { events.push_back("log " + ToUtf8(Text)); };
  f.Compile("SCRIPT (OUT r BOOLEAN, OUT s BOOLEAN) BEGIN SET PROGRESS TO 10; SET r = ABORTED(); "
            "SET STATUS MESSAGE TO 'busy'; SET LOG MESSAGE TO 'n=' + CAST(3 AS VARCHAR(2)); SET PROGRESS TO 60; "
            "SET s = ABORTED(); END");
  f.Run();
  EXPECT_EQ(events, (std::vector<std::string>{"progress 10", "status busy user", "log n=3", "progress 60"}));
  EXPECT_EQ(f.Param("r"), "FALSE");
  EXPECT_EQ(f.Param("s"), "TRUE");
}

TEST(LocalEvaluatorDebugging, NotificationsComeBeforeStatementsAndWithTheirExceptions) {
  TExecFixture f;
  std::vector<std::string> seen;
  f.Context.OnNotification = [&](TZDBExprToken& Token, const std::exception* Exception) {
    seen.push_back(std::string(TokenOperatorName(Token.TokenOperator)) + (Exception != nullptr ? " failed" : ""));
  };
  f.Compile("SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0; SET i = 1; IF i = 1 THEN SET i = 2; END IF; "
            "RAISE ERROR CODE 5 MESSAGE 'x'; END");
  EXPECT_THROW(f.Run(), EZDBException);
  // IF notifies for its condition (an expression), not for itself.
  EXPECT_EQ(seen, (std::vector<std::string>{"toSET", "toEQ", "toSET", "toRAISE"}));
}

TEST(LocalEvaluatorDebugging, StopRequestEndsTheScriptAtTheNextStatement) {
  TExecFixture f;
  int statements = 0;
  f.Context.OnNotification = [&](TZDBExprToken&, const std::exception*) {
    // The request must go to the installed copy, since the running script does not read f.Context.
    // The stop is no exception, so Run returns normally and r can be read.
    if (++statements == 5) f.Evaluator.Context().SetEvaluationState(esStop);
  };
  f.Compile("SCRIPT (OUT r INTEGER) BEGIN SET r = 0; LOOP SET r = r + 1; END LOOP; END");
  f.Run();
  // Notified: SET r = 0, LOOP, SET (r = 1), SET (r = 2), SET (stopped before it ran).
  EXPECT_EQ(f.Param("r"), "2");
}

// The debugger's owner asks for a stop from its own thread while the script runs on another.
TEST(LocalEvaluatorDebugging, StopRequestFromAnotherThread) {
  TExecFixture f;
  // Hands the address of the installed context from the script's thread to the stopper; it is null
  // until the first notification, which is the earliest point where the test can learn it.
  std::atomic<TZDBEvaluatorContext*> installed{nullptr};
  f.Context.OnNotification = [&](TZDBExprToken&, const std::exception*) {
    if (installed.load() == nullptr) installed.store(f.Evaluator.GetContext());
  };
  f.Compile("SCRIPT (OUT r INTEGER) BEGIN SET r = 0; WHILE TRUE DO SET r = r + 1; END WHILE; END");
  std::thread stopper([&] {
    while (installed.load() == nullptr) std::this_thread::yield();
    // Gives the loop time to count, as the last check needs r above 0. WHILE TRUE has no end of
    // its own, so Run returns only because of the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    installed.load()->SetEvaluationState(esStop);
  });
  f.Run();
  stopper.join();
  EXPECT_EQ(f.Final.GetEvaluationState(), esStop);
  EXPECT_GT(std::stoi(f.Param("r")), 0);
}

TEST(LocalEvaluatorDispatch, StatementAndObjectKindTables) {
  TExecFixture f;
  TZDBExprToken create;
  create.TokenType = ttSTATEMENT;
  create.TokenOperator = toCREATE;
  create.TokenID = okTable;
  create.Line = 2;
  create.Col = 3;
  // CREATE itself has an entry, but no layer has installed one for tables yet. The error takes
  // line and column from the token and names the object kind by its number.
  const EZDBException e = Raised([&] { f.Evaluator.ExecuteStatementToken(create); });
  EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_STATEMENT);
  EXPECT_EQ(e.GetErrorMsg(), u"An error occurred with the statement at line 2 and column 3 (CREATE 9 is not available)");

  // Data statements have no entry; combinations the parser never builds have none either.
  EXPECT_EQ(f.Evaluator.GetStatementEntry(toSELECT), nullptr);
  EXPECT_EQ(f.Evaluator.GetObjectKindEntry(toDROP, okTextIndex), nullptr);
  EXPECT_EQ(f.Evaluator.GetObjectKindEntry(toRESET, okServerSessionStatistics) != nullptr, true);
  EXPECT_EQ(f.Evaluator.GetObjectKindEntry(toENABLE, okTable), nullptr);
  EXPECT_EQ(f.Evaluator.GetObjectKindEntry(toCREATE, 0), nullptr);
  EXPECT_EQ(f.Evaluator.GetObjectKindEntry(toCREATE, 18), nullptr);

  // A later layer installs its entry; the verb forwards to it by the object kind.
  f.Evaluator.SetObjectKindEntry(toCREATE, okTable, [](TZDBLocalExprEvaluator&, TZDBExprToken& Token) -> TZDBExprToken* {
    Token.Name = u"created";
    return nullptr;
  });
  // The same token that raised above now reaches the installed entry. The entry's null result is
  // passed back, and the changed name proves that it ran.
  EXPECT_EQ(f.Evaluator.ExecuteStatementToken(create), nullptr);
  EXPECT_EQ(create.Name, u"created");
}

}  // namespace
