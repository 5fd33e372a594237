#pragma once
// The script component: an SQL script on a database, run or debugged, and turning plain statements
// into a script.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/client/zdbcursor.h"
#include "engine/components/zdbcomponent_dbdataset.h"
#include "engine/components/zdbcomponent_query.h"
#include "engine/components/zdbcomponent_errors.h"
#include "engine/components/zdbdata_classes.h"
#include "engine/foundation/zdbbase.h"

namespace zdb {

// Sender, the source line where the run stands, and the failure that stopped it there (null when it
// stopped at a breakpoint or a step). The failure lives only for the call: a handler that needs it
// later keeps a copy.
using TZDBScriptDebugNotificationEvent = std::function<void(TComponent* Sender, int32_t SourceLine, const EZDBError* ExceptionRaised)>;

// Replaces the text of SQL (in one update) by a script that runs each of its statements with EXECUTE
// IMMEDIATE, each line indented by TabSize blanks. Statements end at ";" outside literals and comments;
// the list of statements ends at the first one that is empty, and statements of blanks only are
// passed over.
void ConvertSQLToScript(TStrings& SQL, int32_t TabSize);

// Calls Handler (when assigned) with Sender, SourceLine and, for an Exception, a component error made
// from it that is released when the call returns, however it ends.
void RelayDebugNotification(const TZDBScriptDebugNotificationEvent& Handler, TComponent* Sender, int32_t SourceLine,
                            const std::exception* Exception);

class TZDBScriptManager;

enum TZDBDebugVariableType { vtNone, vtSimple, vtArray, vtRow, vtCursor, vtStatement };

struct TZDBDebugVariable {
  String Name;
  TZDBDebugVariableType VariableType = vtNone;
  int32_t Line = 0;
  int32_t Column = 0;
  String DataType;
  int32_t Count = 0;
  String Value;
};

// An SQL script (a block of the engine's procedural language) on a database: prepared with its declared
// parameters, executed (its result cursor, when it gives one, shown as the dataset) or run under the
// engine's debugger.
//
// Debugging: StartDebugScript starts the run; notifications (OnDebugNotification) say where it paused;
// Pause, StepOver, Resume and Stop steer it; OnDebugCompletion says it ended; EndDebugScript then opens
// its result. A local engine reports from its own debug thread, a remote one from within the calls
// that steer the run: the events and the Debugging, Paused and Stopped flags may be read and set from
// either thread.
class TZDBScript : public TZDBDBDataSet {
 public:
  explicit TZDBScript(TComponent* AOwner);
  ~TZDBScript() override;

  String GetEngineVersion() const { return u"2.24 Build 3"; }
  // Changes close and unprepare the script (and clear Params), except a text equal to the last one seen
  // once blanks and line breaks are trimmed at both ends.
  TStrings& GetSQL() { return FSQL; }
  void SetSQL(const TStrings& Value);
  TParams& GetParams() { return FParams; }
  void SetParams(const TParams& Value) { AssignParamValues(FParams, Value); }
  int32_t GetParamCount() const { return FParams.GetCount(); }
  TParam& ParamByName(StringView Name) { return FParams.ParamByName(Name); }
  // Value takes a copy of Params; when the script is neither prepared nor has parameters, it is
  // prepared for the copy and unprepared again.
  void CopyParams(TParams& Value);
  TZDBScriptManager* GetScriptHandle() const { return FScriptHandle.get(); }

  bool GetPrepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  void Prepare();
  void UnPrepare();
  void ExecScript();
  // Turns the statements of SQL into a script that runs each with EXECUTE IMMEDIATE.
  void ConvertSQL(int32_t TabSize) { ConvertSQLToScript(FSQL, TabSize); }
  // Seconds.
  double GetExecutionTime() const { return FExecutionTime; }

  bool GetPauseOnExceptions() const { return FPauseOnExceptions.load(); }
  void SetPauseOnExceptions(bool Value) { FPauseOnExceptions.store(Value); }
  bool GetDebugging() const { return FDebugging.load(); }
  bool GetPaused() const { return FPaused.load(); }
  bool GetStopped() const { return FStopped.load(); }
  void StartDebugScript();
  // Opens the result of a debugged run; false (nothing opened) when it was stopped.
  bool EndDebugScript();
  bool SetBreakpoint(int32_t LineNumber);
  bool BreakpointSet(int32_t LineNumber);
  bool RemoveBreakpoint(int32_t LineNumber);
  void Pause();
  void StepOver();
  void Resume();
  void Stop();
  void GetDebugVariableNames(TStrings& List);
  void GetDebugVariable(StringView Name, TZDBDebugVariable& Variable);

  TNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;
  TNotifyEvent OnDebugStart;
  // Guarded: the debug thread reads them while the application may set them.
  TZDBScriptDebugNotificationEvent GetOnDebugNotification() const;
  void SetOnDebugNotification(TZDBScriptDebugNotificationEvent Value);
  TNotifyEvent GetOnDebugCompletion() const;
  void SetOnDebugCompletion(TNotifyEvent Value);

  // ---- provider support ------------------------------------------------------------------------
  TParams& PSGetParams() { return FParams; }
  // A non-empty AParams replaces Params; the script is closed in every case.
  void PSSetParams(const TParams& AParams);
  void PSExecute() { ExecScript(); }
  // A script names no one table.
  String PSGetTableNameW() const { return String(); }
  // A non-empty text becomes the SQL text.
  void PSSetCommandText(StringView Text);

  void Disconnect() override;
  bool SetDatabaseFlag(TZDBDatabaseFlag Flag, bool Value) override;

 protected:
  std::unique_ptr<TZDBCursor> CreateHandle() override;
  void UnprepareForNameChange() override { UnPrepare(); }

  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();
  virtual void DoDebugStart();
  virtual void DoDebugNotification(int32_t SourceLine, const std::exception* E);
  virtual void DoDebugCompletion(bool Stopped);

 private:
  void ScriptChanged();
  void SetScript(bool Value);
  // Frees the script (its debug run ends first) and clears the debugger's handlers afterwards.
  void FreeScript();
  std::unique_ptr<TZDBCursor> RunScript();
  void AttachHandlers(bool Debugging);
  void DetachHandlers(bool Debugging);
  void CheckDebugging() const;
  void CheckPrepared() const;

  std::unique_ptr<TZDBScriptManager> FScriptHandle;
  TStrings FSQL;
  String FOldSQL;
  bool FPrepared = false;
  std::atomic<bool> FDebugging{false};
  std::atomic<bool> FPauseOnExceptions{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  TParams FParams;
  double FExecutionTime = 0;
  mutable std::mutex FDebugEventsLock;
  TZDBScriptDebugNotificationEvent FOnDebugNotification;
  TNotifyEvent FOnDebugCompletion;
  // The session manager the debugger's handlers were given to, so that they are taken back from it.
  TZDBSessionManager* FDebugSession = nullptr;
};

}  // namespace zdb
