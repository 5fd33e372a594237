#pragma once
// Scripts of a local database: TZDBDatabaseScript compiles a block of procedural SQL against the
// database's catalog; TZDBLocalScriptManager prepares it once and runs it any number of times through
// the session's evaluator, and carries the source-level debugger whose runs happen on a
// TZDBScriptDebugThread.
//
// States of a script manager:
//   created (registered in the session's and the database's script lists, nothing compiled)
//     -> Prepare: compiled, parameter list built, token tree initialized (a failed Prepare leaves it
//        unprepared; the database frees it)
//     -> Execute (on the caller's thread) or Debug (on a debug thread), any number of times; each run
//        frees the result set of the run before and may leave a new one (the script's WITH RETURN cursor)
//     -> Unprepare / destruction: an active debug run is stopped first, the result set and the
//        values bound to the tree are freed.
//
// A debug run: Debug -> the thread runs the script -> it stops in the hook before a statement (paused,
// on a breakpoint, or at an error when WantDebugExceptions) and sends the session's debug notification
// -> the application reads variables, sets breakpoints -> StepOver, Resume or Stop -> ... -> the
// thread ends and sends the debug completion. GetDebugging is true from Debug until the thread's end or
// Stop. The thread object stays until the next Debug, Stop, Unprepare or destruction.
//
// Threads. The application's thread calls Pause, StepOver, Resume, Stop, the breakpoint operations and
// the variable operations while the debug thread runs the script. What the two share:
//   - the debugger's flags (FDebugging, the thread's FPaused and FStopped), the result cursor and the
//     elapsed time: atomics;
//   - the breakpoint marks of the script's tokens: written and read through atomic references;
//   - the values bound to the script's tokens: FRunLock. The debug thread holds it while statements
//     run and lets go of it while it waits in its hook (and while the notification handler runs), so
//     the variable operations of another thread wait for the next stop or the end of the run; on the
//     debug thread itself (a handler) they read at once;
//   - the context the run installed: FRunContext, guarded by FStopLock, so that Stop can set its
//     evaluation state to esStop while the script runs.
// Nothing waits for its own thread: Debug and Stop called from the debug thread (the notification or
// completion handler) neither free nor wait for that thread. Everything else (Prepare, Execute, the
// session's other work) belongs to the thread that holds the session, as for statements.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/exec/zdblocal_context.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_event.h"
#include "engine/foundation/zdbcommon_thread.h"

namespace zdb {

class TZDBCursor;
class TZDBExprToken;
class TZDBLocalDatabaseManagerBase;
class TZDBLocalExprEvaluator;
class TZDBLocalScriptManager;
class TZDBStatementValue;

// Function codes under which failures of scripts are logged.
inline constexpr int32_t ZDB_FUNCTION_PREPARE_SCRIPT = 360;
inline constexpr int32_t ZDB_FUNCTION_EXECUTE_SCRIPT = 361;
inline constexpr int32_t ZDB_FUNCTION_FREE_SCRIPT = 362;

// The texts of the debugger's 701 "Debugger error (%s)".
inline constexpr char16_t ZDB_DEBUGGER_NOT_ACTIVE[] = u"Debugger not active";
inline constexpr char16_t ZDB_DEBUGGER_RUN_ACTIVE[] = u"A debug run of the script is active";
inline constexpr char16_t ZDB_DEBUGGER_OWN_THREAD[] = u"A debug run cannot be started from its own thread";

// A client's script, compiled against a database catalog with the options of scripts (USE, qualified
// names, a WITH RETURN cursor). Argument 0 of its tree is the parameter clause, 3 the result-cursor
// reference, 5 the body block.
class TZDBDatabaseScript : public TZDBScriptRoutine {
 public:
  // EffectiveUser: the user whose rights the script compiles under (not owned).
  TZDBDatabaseScript(TZDBCatalog& Catalog, TZDBUser* EffectiveUser);

  TZDBTokenPtr Parse() override;

 protected:
  void ExpressionChanged() override;
};

// The thread of one debug run: created by its manager's Debug, suspended and at a lower priority; Start
// lets it run the script (the manager holds the object first, so that the run's handlers find it); the
// end is reported through the session's debug completion.
class TZDBScriptDebugThread : public TZDBThread {
 public:
  explicit TZDBScriptDebugThread(TZDBLocalScriptManager& ScriptManagerToUse);
  // Stops a run that is still going and waits for it (never called on the thread itself).
  ~TZDBScriptDebugThread() override;

  // Starts the run.
  void Start();

  TZDBLocalScriptManager& GetScriptManager() const { return FScriptManager; }
  bool GetPaused() const { return FPaused.load(); }
  bool GetStopped() const { return FStopped.load(); }
  // True on the thread while it runs the script (its handlers included).
  bool OnDebugThread() const;

  // Stop at the next statement.
  void Pause();
  // Let a paused run go on to the next statement.
  void StepOver();
  // Let a paused run go on to the next breakpoint.
  void Continue();
  // Let the run end: the hook never waits again (the manager sets the evaluation state to esStop).
  void Stop();

  // Called by the evaluator before each statement (Exception nil) and for each exception leaving a
  // statement, on this thread.
  void DebugStatement(TZDBExprToken& Token, const std::exception* Exception);

 protected:
  void Execute() override;

 private:
  TZDBLocalScriptManager& FScriptManager;
  TZDBEvent FEvent;
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
};

class TZDBLocalScriptManager : public TZDBScriptManager {
 public:
  // Registers itself with the session and the database; the script is bound to the database's
  // catalog and the session's current user.
  explicit TZDBLocalScriptManager(TZDBLocalDatabaseManagerBase& DatabaseManagerToUse);
  // Unregisters and unprepares (an active debug run is stopped first). A failure on the way is logged
  // (362); a destructor cannot pass it on. Must not be called from the script's own debug thread.
  ~TZDBLocalScriptManager() override;

  TZDBLocalDatabaseManagerBase& GetDatabaseManager() const { return FDatabaseManager; }
  TZDBDatabaseScript& GetScript() const { return *FScript; }
  TZDBEvaluatorContext& GetContext() const { return *FContext; }
  bool GetPrepared() const { return FPrepared; }
  bool GetDebugging() const { return FDebugging.load(); }
  // The thread of the current or last debug run; null when there is none.
  TZDBScriptDebugThread* GetDebugThread() const { return FDebugThread.get(); }

  // Compiles the text under the catalog's read lock, builds the parameter list and initializes the
  // tree. Compile errors (700) and the rest pass on.
  void Prepare(const String& ScriptToPrepare);
  // Stops an active debug run, frees the last result set and the values bound to the tree.
  void Unprepare();

  // ---- TZDBScriptManager ----
  // References to the values of the script's parameter tokens.
  std::unique_ptr<TZDBParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() const override { return FElapsedTime.load(); }
  // Runs the script on the calling thread and gives the cursor of its WITH RETURN cursor, or null.
  // The cursor lives until the next run, Unprepare or destruction (or until the caller frees it).
  // Failures are logged (361) and pass on; 701 while a debug run is active.
  TZDBCursor* Execute() override;
  // The marks of the statement that a line holds (see FindStatement); false when none is found.
  bool SetBreakpoint(int32_t LineNumber) override;
  bool BreakpointSet(int32_t LineNumber) override;
  bool RemoveBreakpoint(int32_t LineNumber) override;
  // Starts a debug run. An active run is stopped first; from the debug thread itself it raises 701.
  void Debug() override;
  // The cursor of the last run while the session still lists it: null once its caller has freed it.
  TZDBCursor* GetDebugCursor() override;
  // 701 "Debugger not active" outside a debug run.
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  void Stop() override;
  void GetVariableNames(TZDBStringsList& VariableNames) override;
  // The reset record (VariableType -1) outside a debug run or for an unknown name.
  TZDBVariableData GetVariableData(const String& VariableName) override;

  // 701 "Debugger error (<Msg>)".
  [[noreturn]] virtual void RaiseDebuggerError(const String& Msg) const;

 private:
  friend class TZDBScriptDebugThread;
  enum class TBreakpointMode { bmSet, bmClear, bmRead };

  TZDBLocalExprEvaluator& Evaluator() const;
  TZDBExprToken* Body() const;
  // True on the thread of this script's debug run (its notification and completion handlers).
  bool OnDebugThread() const;
  void CheckDebugging() const;
  // Runs the script on the calling thread; DebugThread (null for Execute) gets the evaluator's
  // notifications. True unless the run was stopped.
  bool RunScript(TZDBScriptDebugThread* DebugThread);
  // Ends an active debug run: esStop for the running script, the thread told to stop, waited for and
  // freed (not when called on the thread itself).
  void StopDebugger();
  // Frees the result set of the last run.
  void ReleaseResult();
  bool FindStatement(int32_t LineNumber, TBreakpointMode Mode);

  TZDBLocalDatabaseManagerBase& FDatabaseManager;
  std::unique_ptr<TZDBDatabaseScript> FScript;
  std::atomic<uint32_t> FElapsedTime{0};
  std::atomic<TZDBCursor*> FResultCursor{nullptr};
  // The handle FResultCursor had when the run ended (compared with the session's list: the caller may
  // free the cursor, and a pointer alone cannot tell).
  std::atomic<int32_t> FResultCursorHandle{0};
  // The statement value of the script's WITH RETURN cursor after a run; FResultCursor is its cursor.
  std::unique_ptr<TZDBStatementValue> FResultStatement;
  std::unique_ptr<TZDBEvaluatorContext> FContext;
  std::unique_ptr<TZDBScriptDebugThread> FDebugThread;
  std::atomic<bool> FDebugging{false};
  bool FPrepared = false;
  bool FRegistered = false;
  std::mutex FRunLock;
  std::mutex FStopLock;
  TZDBEvaluatorContext* FRunContext = nullptr;  // guarded by FStopLock
};

}  // namespace zdb
