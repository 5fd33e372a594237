// Scripts of a local database and their debugger (see zdblocal_script_manager.h).

#include "engine/exec/zdblocal_script_manager.h"

#include <atomic>
#include <functional>
#include <utility>

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbcursor.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_manager_support.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/exec/zdblocal_values.h"
#include "engine/exec/zdbstatement_value.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/storage/zdbcatalog_managers.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

using namespace local_managers;

// Arguments of the script token and of a block.
constexpr int32_t ScriptParams = 0;
// Handed to TakeResultCursor after a run, to fetch the cursor the script left open or to give it
// up.
constexpr int32_t ScriptResultCursor = 3;
constexpr int32_t ScriptBody = 5;
constexpr int32_t BlockDeclarations = 0;
constexpr int32_t BlockStatements = 1;
constexpr int32_t BlockHandler = 3;

// What GetVariableData reports (the record's own default, -1, for none). FIXED: the client shows
// these numbers.
constexpr int32_t VariableKindVariable = 0;
constexpr int32_t VariableKindArray = 1;
constexpr int32_t VariableKindRow = 2;
constexpr int32_t VariableKindCursor = 3;
constexpr int32_t VariableKindStatement = 4;

// Gives null for a null token or an index out of range, so lookups can be nested and tested once
// at the end.
TZDBExprToken* Arg(const TZDBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

int32_t Count(const TZDBExprToken* Token) { return Token != nullptr ? Token->GetNumArguments() : 0; }

// The breakpoint mark is written by the application's thread and read by the debug thread.
bool ReadMark(TZDBExprToken& Token) { return std::atomic_ref<bool>(Token.Breakpoint).load(); }
// Breakpoint is a plain bool in the token; atomic_ref makes each single access atomic without
// changing the token's type.
void WriteMark(TZDBExprToken& Token, bool Value) { std::atomic_ref<bool>(Token.Breakpoint).store(Value); }

String ValueText(const TZDBValue* Value) {
  return Value == nullptr || Value->GetNull() ? String(u"NULL") : Value->GetAsString();
}

// The statement's SQL text, or "Not Prepared".
String StatementText(const TZDBStatementValue* Statement) {
  // A missing value, a missing manager and a manager of another class all end in the same text.
  auto* manager = Statement != nullptr ? dynamic_cast<TZDBLocalStatementManager*>(Statement->GetStatementManager())
                                       : nullptr;
  return manager != nullptr ? manager->GetStatement().GetExpression() : String(u"Not Prepared");
}

// A script run's elapsed time and closing status message, also when the run failed.
struct TRunEnd {
  TZDBLocalSessionManagerBase& Session;
  std::atomic<uint32_t>& ElapsedTime;
  void operator()(bool Completed, const String& TypeName) {
    // Progress ends first; the total time read next is then that of the finished run.
    Session.EndProgress();
    ElapsedTime.store(Session.GetTotalProgressTime());
    Session.ExecutionStatusMessage(Completed ? ExecutionCompleted : ExecutionNotCompleted, TypeName, true,
                                   ElapsedTime.load(), false, 0);
  }
};

// The script whose debug run the calling thread carries out (null on every other thread). Asked by
// the manager's operations that must not wait for, or free, the thread they run on.
thread_local const TZDBLocalScriptManager* tDebuggedScript = nullptr;

// Lets go of a held lock for a scope and takes it again at its end (also when the scope raises).
class TLockRelease {
 public:
  explicit TLockRelease(std::mutex* Lock) : FLock(Lock) {
    // A null lock turns the whole scope into a no-op.
    if (FLock != nullptr) FLock->unlock();
  }
  ~TLockRelease() {
    // Locks again before control returns to the run, so the script's values are not touched by the
    // evaluator while another thread still reads them under the lock.
    if (FLock != nullptr) FLock->lock();
  }
  TLockRelease(const TLockRelease&) = delete;
  TLockRelease& operator=(const TLockRelease&) = delete;

 private:
  std::mutex* FLock;
};

}  // namespace

// ---- TZDBDatabaseScript ----------------------------------------------------------------------------------

TZDBDatabaseScript::TZDBDatabaseScript(TZDBCatalog& Catalog, TZDBUser* EffectiveUser) : TZDBScriptRoutine(nullptr) {
  SetCatalog(&Catalog);
  SetEffectiveUser(EffectiveUser);
}

TZDBTokenPtr TZDBDatabaseScript::Parse() {
  // The catalog is restored before the parser is initialized with this routine, and the options
  // let the text use USE, qualified names and a returned cursor.
  RestoreCatalog();
  TZDBExprParser& parser = GetConfig()->GetParser();
  parser.Initialize(this);
  return parser.ParseScriptRoutine(TZDBParseOptions{poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
                                                    poAllowCursorReturn, poCheckEndRoutine});
}

// Tokens parsed from the old text must not be kept for the new one.
void TZDBDatabaseScript::ExpressionChanged() { Decompile(); }

// ---- TZDBScriptDebugThread -------------------------------------------------------------------------------

TZDBScriptDebugThread::TZDBScriptDebugThread(TZDBLocalScriptManager& ScriptManagerToUse)
    : TZDBThread(true), FScriptManager(ScriptManagerToUse) {
  // The thread is created suspended; Start resumes it, once Debug has stored the thread object.
  SetPriority(tpLower);
}

void TZDBScriptDebugThread::Start() { Resume(); }

TZDBScriptDebugThread::~TZDBScriptDebugThread() {
  // A run may be waiting in DebugStatement with no time limit, so it is stopped, which also wakes
  // it, before the thread is waited for.
  if (GetStarted() && !GetFinished()) Stop();
  TerminateAndWait();
}

// Compares with this thread's own script, so the debug thread of another script does not count as
// being on this one.
bool TZDBScriptDebugThread::OnDebugThread() const { return tDebuggedScript == &FScriptManager; }

void TZDBScriptDebugThread::Pause() {
  // Only raises a flag: the run goes on until its next call of DebugStatement, where it sees the
  // flag and waits.
  FPaused.store(true);
  while (GetSuspended()) Resume();
}

void TZDBScriptDebugThread::StepOver() {
  while (GetSuspended()) Resume();
  // FPaused is left as it is. It became true when the run stopped, so after this signal the run
  // carries out one statement and waits again at the next.
  FEvent.Signal();
}

void TZDBScriptDebugThread::Continue() {
  // Cleared before the signal; in the other order the woken run could reach its next statement,
  // still find the flag set and stop there.
  FPaused.store(false);
  while (GetSuspended()) Resume();
  FEvent.Signal();
}

void TZDBScriptDebugThread::Stop() {
  // Both flags are set before the signal, so the woken run finds the stop request in the check
  // that follows its wait.
  FStopped.store(true);
  FPaused.store(true);
  while (GetSuspended()) Resume();
  FEvent.Signal();
}

void TZDBScriptDebugThread::DebugStatement(TZDBExprToken& Token, const std::exception* Exception) {
  // Called by the evaluator on the debug thread, through the hook RunScript installs, with a token
  // and, for an error, its exception. Returning lets the run go on; waiting here is what holds it
  // at a statement.
  TZDBLocalExprEvaluator& evaluator = FScriptManager.Evaluator();
  auto stopIfAsked = [&] {
    if (FStopped.load()) evaluator.Context().SetEvaluationState(esStop);
  };
  // Checked ahead of everything else: a stopped run must neither notify the application nor wait
  // again.
  if (FStopped.load()) {
    stopIfAsked();
    return;
  }
  TZDBLocalSessionManagerBase& session = FScriptManager.FDatabaseManager.GetSessionManager();
  // Without a handler nobody would learn of the pause and release it, so the run does not wait.
  if (!session.OnDebugNotification) return;
  const bool atError = Exception != nullptr && FScriptManager.WantDebugExceptions;
  if (!FPaused.load() && !ReadMark(Token) && !atError) return;
  // A breakpoint or an error turns into a pause too, which is what lets StepOver move on by a
  // single statement; Continue clears the flag again.
  FPaused.store(true);
  {
    // The application reads the script's values while the run waits here.
    TLockRelease release(&FScriptManager.FRunLock);
    bool pauseOnException = true;
    // The cast gives null for an exception of another type, so the notification then carries just
    // the line.
    session.DebugNotification(Token.Line, dynamic_cast<const EZDBException*>(Exception), pauseOnException);
    // Ends when StepOver, Continue or Stop signals. Pause does not signal, so pausing a run that
    // already waits leaves it waiting.
    FEvent.WaitFor(TZDBEvent::Infinite);
  }
  // The wait may have been ended by Stop. The evaluation state is set only here, after the lock
  // has been taken back.
  stopIfAsked();
}

void TZDBScriptDebugThread::Execute() {
  TZDBLocalSessionManagerBase& session = FScriptManager.FDatabaseManager.GetSessionManager();
  // Marks the thread for as long as Execute lasts, the completion notice included, so a handler
  // called from there is still recognised as running on the debug thread and does not wait for
  // itself.
  struct TMark {
    explicit TMark(const TZDBLocalScriptManager* Script) { tDebuggedScript = Script; }
    ~TMark() { tDebuggedScript = nullptr; }
  } mark(&FScriptManager);
  // Starts as true, so a run that raises before it returns is reported as stopped; only a full run
  // sets it to false.
  bool stopped = true;
  try {
    // Held for the whole run except during the waits in DebugStatement. That is why
    // GetVariableData, called from another thread, blocks until the run pauses or ends. It is
    // released before the notifications below.
    std::unique_lock<std::mutex> running(FScriptManager.FRunLock);
    stopped = !FScriptManager.RunScript(this);
  } catch (const EZDBException& e) {
    stopped = true;
    // With WantDebugExceptions the hook has already stopped at the error, so it is reported here
    // just for applications that did not ask for that. The run is over by now, so nothing waits
    // after this notice.
    if (!FScriptManager.WantDebugExceptions) {
      try {
        bool pauseOnException = false;
        session.DebugNotification(e.GetErrorLine(), &e, pauseOnException);
      } catch (...) {
      }
    }
  } catch (...) {
    // Errors of other types end here as well: an exception must not leave the thread's function.
    stopped = true;
  }
  FStopped.store(stopped);
  // Cleared before the completion notice, so a handler that calls Execute from there is not
  // refused for an active debug run.
  FScriptManager.FDebugging.store(false);
  try {
    session.DebugCompletion(stopped);
  } catch (...) {
  }
}

// ---- TZDBLocalScriptManager ------------------------------------------------------------------------------

TZDBLocalScriptManager::TZDBLocalScriptManager(TZDBLocalDatabaseManagerBase& DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse), FContext(CreateSessionContext(DatabaseManagerToUse)) {
  TZDBLocalSessionManagerBase& session = FDatabaseManager.GetSessionManager();
  FScript = std::make_unique<TZDBDatabaseScript>(CatalogOf(FDatabaseManager, u"A script"), session.GetCurrentUser());
  // Listed only once the script exists: if the constructor raises, the destructor that takes the
  // entries out again does not run.
  session.GetScriptManagers().AddObject(this, false);
  FDatabaseManager.GetScriptManagers().SetObject(this);
  FRegistered = true;
}

TZDBLocalScriptManager::~TZDBLocalScriptManager() {
  TZDBLocalSessionManagerBase& session = FDatabaseManager.GetSessionManager();
  // Taken out of both lists first, so that neither leads to the manager while its run is stopped
  // and its parts are freed.
  if (FRegistered) {
    FDatabaseManager.GetScriptManagers().ClearObject(this);
    session.GetScriptManagers().RemoveObject(this, false);
    FRegistered = false;
  }
  try {
    Unprepare();
  } catch (const std::exception& e) {
    LogQuietly(session, e, ZDB_FUNCTION_FREE_SCRIPT);
  }
  // A thread still going (stopped from its own handler) is waited for before what it uses goes.
  FDebugThread.reset();
  FResultStatement.reset();
  FScript.reset();
}

bool TZDBLocalScriptManager::OnDebugThread() const { return tDebuggedScript == this; }

TZDBLocalExprEvaluator& TZDBLocalScriptManager::Evaluator() const {
  return LocalEvaluatorOf(FDatabaseManager, u"A script");
}

TZDBExprToken* TZDBLocalScriptManager::Body() const { return Arg(FScript->GetTokens(), ScriptBody); }

std::unique_ptr<TZDBParamValues> TZDBLocalScriptManager::CreateParamValues() {
  return CreateReferencedParamValues(FDatabaseManager);
}

void TZDBLocalScriptManager::Prepare(const String& ScriptToPrepare) {
  // Ends an active debug run and lets go of the old result and tokens before the text they came
  // from is replaced.
  Unprepare();
  FScript->SetExpression(ScriptToPrepare);
  CompileUnderCatalogRead(
      *FScript, FDatabaseManager.GetCatalogManager(),
      [&] {
        TZDBExprToken* root = FScript->GetTokens();
        if (root == nullptr || Body() == nullptr) throw EZDBRuntimeError(u"The script text holds no script");
        TZDBLocalExprEvaluator& evaluator = Evaluator();
        TZDBEvaluatorContextScope scope(evaluator, *FContext);
        TZDBParamValues& params = GetParamValues();
        params.DeleteAll();
        AddParamValues(evaluator, params, Arg(root, ScriptParams));
        evaluator.Initialize(root);
        // Set last: a failure in parsing, parameter binding or initialization leaves it false, and
        // RunScript and Debug then refuse the script while FindStatement finds nothing.
        FPrepared = true;
      },
      [&] { Unprepare(); });
}

TZDBCursor* TZDBLocalScriptManager::GetDebugCursor() {
  TZDBCursor* cursor = FResultCursor.load();
  // Compared, never dereferenced: a client that freed the cursor must not be handed it again.
  if (cursor == nullptr ||
      FDatabaseManager.GetSessionManager().GetCursors().FindObject(FResultCursorHandle.load()) != cursor)
    return nullptr;
  return cursor;
}

void TZDBLocalScriptManager::ReleaseResult() {
  // The pointer is cleared before the handle, the reverse of the order in RunScript.
  // GetDebugCursor reads the pointer first and gives up on null.
  FResultCursor.store(nullptr);
  FResultCursorHandle.store(0);
  // Moved into a local so the member is already empty if UnPrepare raises; the statement is
  // destroyed with the local either way.
  std::unique_ptr<TZDBStatementValue> statement = std::move(FResultStatement);
  // The statement value frees its cursor (while the session still lists it), its manager and its open
  // of the database.
  if (statement) statement->UnPrepare();
}

void TZDBLocalScriptManager::Unprepare() {
  std::exception_ptr failure;
  // Runs each step even when an earlier one failed and keeps the first error, which is raised at
  // the end. A stop that fails therefore does not leave the result or the tokens unreleased.
  auto step = [&](auto&& Work) {
    try {
      Work();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  // An active run is stopped before anything it uses is released. A finished run leaves just its
  // thread object, which the debug thread itself must not destroy, since that would mean waiting
  // for itself.
  if (FDebugging.load()) {
    step([&] { StopDebugger(); });
  } else if (FDebugThread && !OnDebugThread()) {
    FDebugThread.reset();
  }
  step([&] { ReleaseResult(); });
  TZDBExprToken* root = FScript ? FScript->GetTokens() : nullptr;
  // Tokens can exist without FPrepared when preparing failed after the parse; they are reset all
  // the same.
  if (FPrepared || root != nullptr) {
    step([&] {
      TZDBLocalExprEvaluator& evaluator = Evaluator();
      TZDBEvaluatorContextScope scope(evaluator, *FContext);
      // The list refers to values held by the tokens, so it is emptied before the tokens are
      // reset.
      GetParamValues().DeleteAll();
      if (root != nullptr) evaluator.Reset(root);
    });
  }
  FPrepared = false;
  if (failure) std::rethrow_exception(failure);
}

bool TZDBLocalScriptManager::RunScript(TZDBScriptDebugThread* DebugThread) {
  // Shared by Execute, which passes null and runs on the caller's thread, and the debug thread,
  // which passes itself and holds FRunLock. Gives true for a run carried to its end and false for
  // a stopped one; a failure is logged and raised.
  TZDBLocalSessionManagerBase& session = FDatabaseManager.GetSessionManager();
  const String typeName = FScript->GetTypeName();
  TRunEnd end{session, FElapsedTime};
  FElapsedTime.store(0);
  bool stopped = false;
  bool progressStarted = false;
  try {
    ReleaseResult();
    if (!FPrepared) throw EZDBRuntimeError(u"The script is not prepared");
    TZDBExprToken* root = FScript->GetTokens();
    session.ExecutionStatusMessage(ExecutionStarted, typeName, false, 0, false, 0);
    session.StartProgress();
    // Tells the handler below whether there is progress to end. An unprepared script fails before
    // this point and gets a closing message with time 0.
    progressStarted = true;
    TZDBLocalExprEvaluator& evaluator = Evaluator();
    {
      TZDBEvaluatorContextScope scope(evaluator, *FContext);
      TZDBEvaluatorContext& context = evaluator.Context();
      // Only a debug run reaches the debugger's hook; a plain run never waits there.
      if (DebugThread != nullptr) {
        context.OnNotification = [DebugThread](TZDBExprToken& Token, const std::exception* Exception) {
          DebugThread->DebugStatement(Token, Exception);
        };
        context.NotifyExceptions = true;
      } else {
        // The context outlives a run, so a hook left from a debug run would still hold a pointer
        // to that run's thread object.
        context.OnNotification = nullptr;
        context.NotifyExceptions = false;
      }
      {
        std::lock_guard<std::mutex> guard(FStopLock);
        // Published for StopDebugger, which marks it from another thread. The lock keeps the
        // pointer from being withdrawn between that method's null test and its use.
        FRunContext = &context;
      }
      auto unpublish = [&] {
        std::lock_guard<std::mutex> guard(FStopLock);
        FRunContext = nullptr;
      };
      try {
        // A stop that came before the context was published found nothing to mark there; the
        // thread's own flag kept it and is turned into the evaluation state here.
        if (DebugThread != nullptr && DebugThread->GetStopped()) context.SetEvaluationState(esStop);
        evaluator.ExecuteRoutineBody(*root);
        stopped = context.GetEvaluationState() == esStop;
        // Withdrawn as soon as the body is done and before the scope ends, so a late stop cannot
        // mark a context that is no longer running.
        unpublish();
        // A stopped run passes false and gives its cursor up, as a failed run does.
        FResultStatement = evaluator.TakeResultCursor(Arg(root, ScriptResultCursor), !stopped);
        TZDBCursor* result = FResultStatement ? FResultStatement->GetResultCursor() : nullptr;
        // The handle is stored before the pointer. GetDebugCursor loads them the other way round,
        // so a cursor it sees there comes with its handle already in place.
        FResultCursorHandle.store(result != nullptr ? result->GetHandle() : 0);
        FResultCursor.store(result);
      } catch (...) {
        unpublish();
        // A database opened by USE and a result cursor left open go with the failed run.
        try {
          context.CloseCurrentDatabase();
        } catch (...) {
        }
        try {
          evaluator.TakeResultCursor(Arg(root, ScriptResultCursor), false);
        } catch (...) {
        }
        throw;
      }
    }
    // Cleared first: if the closing calls raise, the handler sends its message without ending the
    // progress a second time.
    progressStarted = false;
    end(!stopped, typeName);
  } catch (const std::exception& e) {
    try {
      if (progressStarted) {
        end(false, typeName);
      } else {
        session.ExecutionStatusMessage(ExecutionNotCompleted, typeName, true, 0, false, 0);
      }
    } catch (...) {
    }
    LogQuietly(session, e, ZDB_FUNCTION_EXECUTE_SCRIPT);
    throw;
  }
  return !stopped;
}

TZDBCursor* TZDBLocalScriptManager::Execute() {
  if (FDebugging.load()) {
    // Raised inside a try so that the refusal is logged like a failure of the run itself.
    try {
      RaiseDebuggerError(ZDB_DEBUGGER_RUN_ACTIVE);
    } catch (const std::exception& e) {
      LogQuietly(FDatabaseManager.GetSessionManager(), e, ZDB_FUNCTION_EXECUTE_SCRIPT);
      throw;
    }
  }
  // A finished debug run's thread goes; its hook is never reached by a plain run.
  if (FDebugThread && !OnDebugThread()) FDebugThread.reset();
  RunScript(nullptr);
  return FResultCursor.load();
}

// ---- Debugger ----------------------------------------------------------------------------------------------

void TZDBLocalScriptManager::RaiseDebuggerError(const String& Msg) const {
  throw EZDBException(ZDB_ERROR_DEBUGGER, SubstituteArgs(ZDB_MSG_DEBUGGER, {Msg}));
}

void TZDBLocalScriptManager::CheckDebugging() const {
  if (!FDebugging.load()) RaiseDebuggerError(ZDB_DEBUGGER_NOT_ACTIVE);
}

void TZDBLocalScriptManager::Debug() {
  // Starting anew means waiting for the old thread to end, which that thread cannot do for itself.
  if (OnDebugThread()) RaiseDebuggerError(ZDB_DEBUGGER_OWN_THREAD);
  // An active run ends before the next begins: waiting for it to finish by itself could be forever.
  if (FDebugging.load()) StopDebugger();
  FDebugThread.reset();
  if (!FPrepared) throw EZDBRuntimeError(u"The script is not prepared");
  // Set before the thread starts, because the run clears it when it ends. Set afterwards, it could
  // stay true behind a short script that had already finished.
  FDebugging.store(true);
  try {
    // Held before it runs: the run's handlers find their thread object (and know their own thread).
    FDebugThread = std::make_unique<TZDBScriptDebugThread>(*this);
    FDebugThread->Start();
  } catch (...) {
    FDebugging.store(false);
    throw;
  }
}

void TZDBLocalScriptManager::StopDebugger() {
  {
    std::lock_guard<std::mutex> guard(FStopLock);
    // Reaches a run that is busy evaluating; the thread's Stop below reaches one that waits at a
    // statement. Both are needed, as the caller cannot know which it is.
    if (FRunContext != nullptr) FRunContext->SetEvaluationState(esStop);
  }
  if (FDebugThread) {
    FDebugThread->Stop();
    // From the run's own handler: the run ends once the handler returns; the thread object stays.
    if (OnDebugThread()) {
      // Cleared at once, so debugger calls made later in the same handler are refused although the
      // thread still has to unwind.
      FDebugging.store(false);
      return;
    }
    FDebugThread->WaitFor();
    FDebugThread.reset();
  }
  FDebugging.store(false);
}

void TZDBLocalScriptManager::Pause() {
  CheckDebugging();
  // Debug sets FDebugging before it creates the thread object, hence the null test after the check
  // has passed.
  if (FDebugThread) FDebugThread->Pause();
}

void TZDBLocalScriptManager::StepOver() {
  CheckDebugging();
  if (FDebugThread) FDebugThread->StepOver();
}

void TZDBLocalScriptManager::StepInto() { CheckDebugging(); }

void TZDBLocalScriptManager::Resume() {
  CheckDebugging();
  if (FDebugThread) FDebugThread->Continue();
}

void TZDBLocalScriptManager::Stop() {
  CheckDebugging();
  StopDebugger();
}

// ---- Breakpoints -------------------------------------------------------------------------------------------

bool TZDBLocalScriptManager::FindStatement(int32_t LineNumber, TBreakpointMode Mode) {
  bool result = false;
  auto tryToken = [&](TZDBExprToken* Token) {
    if (Token == nullptr || Token->Line != LineNumber) return false;
    switch (Mode) {
      case TBreakpointMode::bmSet: WriteMark(*Token, true); result = true; break;
      case TBreakpointMode::bmClear: WriteMark(*Token, false); result = true; break;
      case TBreakpointMode::bmRead: result = ReadMark(*Token); break;
    }
    return true;
  };
  // Declared ahead of their bodies because blocks and statements contain each other; std::function
  // lets each lambda call the other by reference once both are assigned.
  std::function<bool(TZDBExprToken*)> searchBlock;
  std::function<bool(TZDBExprToken*)> searchStatement;
  auto searchEntry = [&](TZDBExprToken* Entry) {
    if (Entry == nullptr) return false;
    return Entry->TokenType == ttBLOCK ? searchBlock(Entry) : searchStatement(Entry);
  };
  searchBlock = [&](TZDBExprToken* Block) {
    if (Block == nullptr) return false;
    TZDBExprToken* statements = Arg(Block, BlockStatements);
    for (int32_t i = 0; i < Count(statements); ++i)
      if (searchEntry(statements->GetArgument(i))) return true;
    TZDBExprToken* handler = Arg(Block, BlockHandler);
    if (handler == nullptr) return false;
    // The handler's own line can carry a breakpoint; after it come the statements or blocks
    // inside.
    if (tryToken(handler)) return true;
    for (int32_t i = 0; i < Count(handler); ++i)
      if (searchEntry(handler->GetArgument(i))) return true;
    return false;
  };
  searchStatement = [&](TZDBExprToken* Statement) {
    if (Statement->TokenType != ttCONTROL) return tryToken(Statement);
    switch (Statement->TokenOperator) {
      case toCASE:
      case toIF: {
        TZDBExprToken* conditions = Arg(Statement, 0);
        TZDBExprToken* blocks = Arg(Statement, 1);
        for (int32_t i = 0; i < Count(conditions); ++i) {
          if (tryToken(conditions->GetArgument(i))) return true;
          if (searchBlock(Arg(blocks, i))) return true;
        }
        return false;
      }
      case toLOOP: return searchBlock(Arg(Statement, 0));
      // REPEAT tests its condition after the body and WHILE before it; the search follows that
      // order, which decides who gets the mark when both stand on one line.
      case toREPEAT: return searchBlock(Arg(Statement, 0)) || tryToken(Arg(Statement, 1));
      case toWHILE: return tryToken(Arg(Statement, 0)) || searchBlock(Arg(Statement, 1));
      // Nothing inside a FOR is ever run.
      case toFOR: return false;
      default: return tryToken(Statement);
    }
  };
  // Without a prepared script there are no tokens to mark, so setting, clearing and reading all
  // answer false.
  if (!FPrepared) return false;
  searchBlock(Body());
  return result;
}

bool TZDBLocalScriptManager::SetBreakpoint(int32_t LineNumber) {
  return FindStatement(LineNumber, TBreakpointMode::bmSet);
}

bool TZDBLocalScriptManager::BreakpointSet(int32_t LineNumber) {
  return FindStatement(LineNumber, TBreakpointMode::bmRead);
}

bool TZDBLocalScriptManager::RemoveBreakpoint(int32_t LineNumber) {
  return FindStatement(LineNumber, TBreakpointMode::bmClear);
}

// ---- Variables ---------------------------------------------------------------------------------------------

void TZDBLocalScriptManager::GetVariableNames(TZDBStringsList& VariableNames) {
  CheckDebugging();
  VariableNames.Clear();
  // Only the declarations of the script's outermost block are listed; those of nested blocks are
  // not visited.
  TZDBExprToken* declarations = Arg(Body(), BlockDeclarations);
  for (int32_t d = 0; d < Count(declarations); ++d) {
    TZDBExprToken* names = Arg(declarations->GetArgument(d), 0);
    for (int32_t i = 0; i < Count(names); ++i) {
      TZDBExprToken* name = names->GetArgument(i);
      if (name == nullptr) continue;
      VariableNames.Add(name->Name);
      // A cursor brings a second name, that of its statement, listed right after it.
      // GetVariableData accepts both.
      if (name->TokenType == ttCURSOR)
        if (TZDBExprToken* statement = Arg(name, 1)) VariableNames.Add(statement->Name);
    }
  }
}

TZDBVariableData TZDBLocalScriptManager::GetVariableData(const String& VariableName) {
  TZDBVariableData data;
  // An inactive debugger gives the default record here, whereas GetVariableNames raises.
  if (!FDebugging.load()) return data;
  // The values are the run's: read them while it waits (at once on the run's own thread).
  std::unique_lock<std::mutex> lock(FRunLock, std::defer_lock);
  if (!OnDebugThread()) lock.lock();
  // Asked again because the run may have ended while this call waited for the lock.
  if (!FDebugging.load()) return data;

  auto begin = [&](const TZDBExprToken& Token, int32_t Kind) {
    // Starts from a fresh record since the loops go on after a match: with the same name declared
    // twice, the later one replaces the earlier completely.
    data = TZDBVariableData();
    data.Name = Token.Name;
    data.Line = Token.Line;
    data.Column = Token.Col;
    data.VariableType = Kind;
  };
  auto statementData = [&](const TZDBExprToken& Token, bool OfCursor) {
    begin(Token, VariableKindStatement);
    const auto* statement = dynamic_cast<const TZDBStatementValue*>(Token.Value.get());
    TZDBStatementManager* manager = statement != nullptr ? statement->GetStatementManager() : nullptr;
    data.Count = manager != nullptr ? manager->GetAffectedRowCount() : 0;
    data.Value = StatementText(statement);
    // A statement variable is shown on one line: SELECT 1, a line break and FROM T become SELECT 1
    // FROM T. The statement of a cursor keeps its breaks.
    if (!OfCursor) data.Value = ReplaceText(data.Value, u"\r\n", u" ", false);
  };

  TZDBExprToken* declarations = Arg(Body(), BlockDeclarations);
  for (int32_t d = 0; d < Count(declarations); ++d) {
    TZDBExprToken* declaration = declarations->GetArgument(d);
    TZDBExprToken* names = Arg(declaration, 0);
    for (int32_t i = 0; i < Count(names); ++i) {
      TZDBExprToken* name = names->GetArgument(i);
      if (name == nullptr) continue;
      TZDBExprToken* cursorStatement = name->TokenType == ttCURSOR ? Arg(name, 1) : nullptr;
      if (cursorStatement != nullptr && TextEqualsIgnoreCase(cursorStatement->Name, VariableName)) {
        statementData(*cursorStatement, true);
        // The name belonged to the cursor's statement, so the cursor's own name is not compared as
        // well.
        continue;
      }
      if (!TextEqualsIgnoreCase(name->Name, VariableName)) continue;
      switch (name->TokenType) {
        case ttVARIABLE:
          begin(*name, VariableKindVariable);
          data.DataType =
              DataTypeDeclaration(name->GetDataType(), name->GetSubType(), name->GetLength(), name->GetScale());
          data.Value = ValueText(name->Value.get());
          break;
        case ttARRAY: {
          begin(*name, VariableKindArray);
          data.DataType =
              DataTypeDeclaration(name->GetDataType(), name->GetSubType(), name->GetLength(), name->GetScale());
          auto* array = dynamic_cast<TZDBArrayValuesValue*>(name->Value.get());
          // Without an array value the count is 0, which also keeps the loop below from using the
          // null pointer; the text is then []. Elements count from 1, so 5, NULL and 7 give a
          // count of 3 and the text [5, NULL, 7].
          data.Count = array != nullptr ? array->GetCardinality() : 0;
          String text = u"[";
          for (int32_t e = 1; e <= data.Count; ++e) {
            if (e > 1) text += u", ";
            text += ValueText(&array->GetElement(e));
          }
          data.Value = text + u"]";
          break;
        }
        // A row reports its kind, name and position, with no value text.
        case ttROWVARIABLE: begin(*name, VariableKindRow); break;
        case ttCURSOR: {
          begin(*name, VariableKindCursor);
          const auto* statement =
              cursorStatement != nullptr ? dynamic_cast<const TZDBStatementValue*>(cursorStatement->Value.get()) : nullptr;
          TZDBStatementManager* manager = statement != nullptr ? statement->GetStatementManager() : nullptr;
          TZDBCursor* cursor = statement != nullptr ? statement->GetResultCursor() : nullptr;
          // Three stages in order: no manager means the statement was not prepared, no cursor
          // means it was not opened, and only an open cursor has a row count and position to
          // report.
          if (manager == nullptr) {
            data.Value = u"Not Prepared";
          } else if (cursor == nullptr) {
            data.Value = u"Not Open";
          } else {
            data.Count = cursor->GetRowCount();
            data.Value = u"Sensitive=" + BooleanToText(manager->GetLiveResult()) + u"," + u" " + u"BOF" + u"=" +
                         BooleanToText(cursor->GetBoF()) + u"," + u" " + u"EOF" + u"=" + BooleanToText(cursor->GetEoF());
          }
          break;
        }
        case ttSTATEMENT: statementData(*name, false); break;
        default: break;
      }
    }
  }
  return data;
}

}  // namespace zdb
