/*
 * Prepares, runs and debugs an SQL script for a dataset component, and rewrites plain statements
 * as such a script. Preparing creates the engine's script object and fills the parameters from it;
 * a changed text closes and unprepares again. A plain run copies the parameters in, executes,
 * copies them out and opens the resulting cursor as the dataset. A debug run goes from
 * StartDebugScript through the steering calls to EndDebugScript, and shares atomic flags and
 * mutex-guarded handlers with the engine's debug thread.
 */
#include "engine/components/zdbcomponent_script.h"

#include <optional>
#include <vector>

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_session.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/components/zdbcomponent_literals.h"
#include "engine/components/zdbcomponent_session.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/foundation/zdbstring_scan.h"

namespace zdb {

// Collects all statements from a copy of the text before SQL is cleared, so a failure while
// splitting leaves SQL untouched. With TabSize 2, "DELETE FROM a; DELETE FROM b" becomes five
// lines: SCRIPT (), BEGIN, two EXECUTE IMMEDIATE lines indented by two blanks, and END.
void ConvertSQLToScript(TStrings& SQL, int32_t TabSize) {
  const String old = SQL.GetText();
  std::vector<String> statements;
  int32_t position = 1;
  for (;;) {
    String statement = NextSQLStatement(old, position, u';');
    // The untrimmed text decides where the loop ends and the trimmed one what is kept, so blanks
    // between two semicolons do not cut the list short.
    if (statement.empty()) break;
    statement = String(TrimWhite(statement));
    if (!statement.empty()) statements.push_back(std::move(statement));
  }
  // A negative TabSize cast to size_t would ask for a huge string, so it counts as 0.
  const String indent(static_cast<size_t>(TabSize > 0 ? TabSize : 0), u' ');
  SQL.BeginUpdate();
  try {
    SQL.Clear();
    SQL.Add(u"SCRIPT ()");
    SQL.Add(u"BEGIN");
    for (const String& statement : statements) SQL.Add(indent + u"EXECUTE IMMEDIATE " + QuotedSQLStr(statement) + u";");
    SQL.Add(u"END");
  } catch (...) {
    SQL.EndUpdate();
    throw;
  }
  SQL.EndUpdate();
}

void RelayDebugNotification(const TZDBScriptDebugNotificationEvent& Handler, TComponent* Sender, int32_t SourceLine,
                            const std::exception* Exception) {
  if (!Handler) return;
  // The error belongs to this call: the handler sees it for the call's length and nobody has to free it.
  std::optional<EZDBError> error;
  if (Exception != nullptr) error.emplace(*Exception);
  Handler(Sender, SourceLine, error ? &*error : nullptr);
}

// ---- TZDBScript ----------------------------------------------------------------------------------

TZDBScript::TZDBScript(TComponent* AOwner) : TZDBDBDataSet(AOwner) {
  FSQL.OnChange = [this] { ScriptChanged(); };
}

TZDBScript::~TZDBScript() {
  BeginDestroy();
  try {
    // An exception leaving a destructor would end the program, so a failing disconnect is dropped
    // here.
    Disconnect();
  } catch (...) {
  }
  FSQL.OnChange = nullptr;
}

void TZDBScript::SetSQL(const TStrings& Value) { AssignSQL(FSQL, Value); }

// Runs from FSQL.OnChange. The new text is remembered even while the component is loading, but
// only after loading does a change disconnect and drop the parameters, which belonged to the old
// text.
void TZDBScript::ScriptChanged() {
  const String text = FSQL.GetText();
  if (SameSQL(text, FOldSQL)) return;
  FOldSQL = text;
  if (IsLoading()) return;
  Disconnect();
  FParams.Clear();
}

// Returns a copy made under the lock. The callers invoke that copy with the lock released, so a
// handler may itself call the setter without deadlocking on the non-recursive mutex.
TZDBScriptDebugNotificationEvent TZDBScript::GetOnDebugNotification() const {
  std::lock_guard<std::mutex> lock(FDebugEventsLock);
  return FOnDebugNotification;
}

void TZDBScript::SetOnDebugNotification(TZDBScriptDebugNotificationEvent Value) {
  std::lock_guard<std::mutex> lock(FDebugEventsLock);
  FOnDebugNotification = std::move(Value);
}

TNotifyEvent TZDBScript::GetOnDebugCompletion() const {
  std::lock_guard<std::mutex> lock(FDebugEventsLock);
  return FOnDebugCompletion;
}

void TZDBScript::SetOnDebugCompletion(TNotifyEvent Value) {
  std::lock_guard<std::mutex> lock(FDebugEventsLock);
  FOnDebugCompletion = std::move(Value);
}

void TZDBScript::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

void TZDBScript::Prepare() {
  PrepareHoldingDatabase([this](bool Value) { SetScript(Value); });
}

void TZDBScript::UnPrepare() {
  UnPrepareReleasingDatabase([this](bool Value) { SetScript(Value); });
}

// Does the work behind Prepare and UnPrepare, and is called directly by RunScript. FPrepared
// changes between the Before and After events, so an After handler sees the new state. If
// PrepareScript throws, FPrepared stays false.
void TZDBScript::SetScript(bool Value) {
  CheckInactive();
  if (Value == FPrepared) return;
  if (Value) {
    if (FSQL.GetText().empty()) throw EDatabaseError(u"No SQL script specified");
    DoBeforePrepare();
    TZDBDatabaseManager* database = GetDBHandle();
    if (database == nullptr) throw EDatabaseError(u"Cannot perform this operation on a closed database");
    FScriptHandle.reset(database->PrepareScript(FSQL.GetText()));
    SyncParamsFromEngine(FParams, FScriptHandle->GetParamValues());
    FPrepared = true;
    DoAfterPrepare();
  } else {
    DoBeforeUnPrepare();
    FreeScript();
    FPrepared = false;
    DoAfterUnPrepare();
  }
}

void TZDBScript::FreeScript() {
  // A local debug run ends with its script: free that first, so that its thread no longer reads the
  // handlers when they are taken back. (A failed start leaves Debugging set until here.)
  FScriptHandle.reset();
  if (FDebugSession != nullptr) {
    TZDBSession* owner = GetDBSession();
    // FDebugSession may point to a manager that is gone by now. It is only compared with the
    // session's current handle, and dereferenced once the two match.
    if (owner != nullptr && owner->GetConnected() && &owner->GetHandle() == FDebugSession) {
      FDebugSession->OnDebugNotification = nullptr;
      FDebugSession->OnDebugCompletion = nullptr;
    }
    FDebugSession = nullptr;
  }
  FDebugging.store(false);
  FPaused.store(false);
}

bool TZDBScript::SetDatabaseFlag(TZDBDatabaseFlag Flag, bool Value) {
  // True when Flag is the last one set: for flag number 3 the mask is 8, so flags of 8 match and
  // flags of 12 do not. The script is then freed before the base class clears the flag, while the
  // database is still held.
  if (!Value && GetDatabaseFlags() == (1u << Flag) && FPrepared) {
    DoBeforeUnPrepare();
    FreeScript();
    FPrepared = false;
    DoAfterUnPrepare();
  }
  return TZDBDBDataSet::SetDatabaseFlag(Flag, Value);
}

void TZDBScript::Disconnect() {
  // Closing comes first because unpreparing ends in SetScript, which begins with CheckInactive.
  Close();
  UnPrepare();
}

void TZDBScript::CopyParams(TParams& Value) {
  if (FPrepared || FParams.GetCount() > 0) {
    Value.Assign(FParams);
    return;
  }
  Prepare();
  try {
    Value.Assign(FParams);
  } catch (...) {
    UnPrepare();
    throw;
  }
  // SetScript(false) leaves FParams as it is, so parameters found by this temporary prepare
  // remain, and a later call can copy them without preparing again.
  UnPrepare();
}

// Needs a prepared script, as FScriptHandle is dereferenced at once. Whether the session gets a
// debug handler is settled here: one assigned later to an event that was empty is not called in
// this run, while a replacement for an assigned one is, because it is looked up at each call.
void TZDBScript::AttachHandlers(bool Debugging) {
  TZDBScriptManager& script = *FScriptHandle;
  AttachHandledMessages(script);
  if (!Debugging) return;
  TZDBSessionManager& session = GetDBSession()->GetHandle();
  script.WantDebug = true;
  script.WantDebugExceptions = FPauseOnExceptions.load();
  session.OnDebugNotification =
      GetOnDebugNotification()
          ? TZDBDebugNotificationEvent([this](int32_t SourceLine, const EZDBException* E, bool& /*Pause*/) {
              DoDebugNotification(SourceLine, E);
            })
          : nullptr;
  session.OnDebugCompletion =
      GetOnDebugCompletion() ? TZDBDebugCompletionEvent([this](bool Stopped) { DoDebugCompletion(Stopped); }) : nullptr;
  FDebugSession = &session;
}

// With Debugging set, only the notification handler is taken off the session; the completion
// handler stays until FreeScript.
void TZDBScript::DetachHandlers(bool Debugging) {
  TZDBSessionManager* session = DetachMessageHandlers();
  if (session != nullptr && Debugging) session->OnDebugNotification = nullptr;
}

std::unique_ptr<TZDBCursor> TZDBScript::RunScript() {
  if (FSQL.GetText().empty()) throw EDatabaseError(u"No SQL script specified");
  std::unique_ptr<TZDBCursor> cursor;
  try {
    SetScript(true);
    // Detaches on leaving the try block, also when Execute throws, and before the catch clause
    // runs. It is set up ahead of AttachHandlers so that a half-finished attach is undone too.
    struct Detach {
      TZDBScript& Script;
      ~Detach() {
        try {
          Script.DetachHandlers(false);
        } catch (...) {
        }
      }
    } detach{*this};
    AttachHandlers(false);
    TZDBScriptManager& script = *FScriptHandle;
    InputParamsToEngine(FParams, script.GetParamValues());
    cursor.reset(script.Execute());
    OutputParamsFromEngine(FParams, script.GetParamValues());
    FExecutionTime = ElapsedSeconds(script.GetElapsedTime());
  } catch (...) {
    RaiseComponentError();
  }
  return cursor;
}

std::unique_ptr<TZDBCursor> TZDBScript::CreateHandle() {
  // ExecScript and EndDebugScript come with a cursor already made; taking it over avoids running
  // the script a second time.
  if (GetUseExistingHandle()) return TakeExistingHandle();
  return RunScript();
}

void TZDBScript::ExecScript() {
  CheckInactive();
  // The database must be held before RunScript, since SetScript asks for its handle. Clearing the
  // flag after a failure also unprepares the script if no other flag is set.
  SetDatabaseFlag(dbfOpened, true);
  try {
    OpenOnExistingHandle(RunScript());
  } catch (...) {
    try {
      SetDatabaseFlag(dbfOpened, false);
    } catch (...) {
    }
    throw;
  }
}

void TZDBScript::CheckDebugging() const {
  if (!FDebugging.load()) throw EDatabaseError(u"Script is not currently being debugged");
}

void TZDBScript::CheckPrepared() const {
  if (!FPrepared) throw EDatabaseError(u"Script has not been prepared");
}

void TZDBScript::StartDebugScript() {
  CheckInactive();
  if (FSQL.GetText().empty()) throw EDatabaseError(u"No SQL script specified");
  // The run holds the database the way Prepare does, until the script is unprepared.
  if (!FPrepared) Prepare();
  try {
    FPaused.store(false);
    FStopped.store(false);
    // The flags are set before the run starts because the debug thread may report at once. Set
    // afterwards, they could overwrite the state of a short run that has already completed.
    FDebugging.store(true);
    // Fires before AttachHandlers reads the debug events, so a handler assigned here still counts
    // for this run.
    DoDebugStart();
    AttachHandlers(true);
    InputParamsToEngine(FParams, FScriptHandle->GetParamValues());
    FScriptHandle->Debug();
  } catch (...) {
    try {
      DetachHandlers(false);
    } catch (...) {
    }
    RaiseComponentError();
  }
}

bool TZDBScript::EndDebugScript() {
  CheckPrepared();
  CheckInactive();
  // FStopped is set by DoDebugCompletion, not by Stop, so it tells how the run really ended.
  if (FStopped.load()) return false;
  SetDatabaseFlag(dbfOpened, true);
  try {
    std::unique_ptr<TZDBCursor> cursor;
    {
      // The inner block ends before the cursor is opened, so the handlers are already detached
      // when the dataset opens.
      struct Detach {
        TZDBScript& Script;
        ~Detach() {
          try {
            Script.DetachHandlers(true);
          } catch (...) {
          }
        }
      } detach{*this};
      TZDBScriptManager& script = *FScriptHandle;
      cursor.reset(script.GetDebugCursor());
      OutputParamsFromEngine(FParams, script.GetParamValues());
      FExecutionTime = ElapsedSeconds(script.GetElapsedTime());
    }
    OpenOnExistingHandle(std::move(cursor));
  } catch (const EZDBAbortException&) {
    try {
      SetDatabaseFlag(dbfOpened, false);
    } catch (...) {
    }
  } catch (...) {
    try {
      SetDatabaseFlag(dbfOpened, false);
    } catch (...) {
    }
    RaiseComponentError();
  }
  return true;
}

namespace {

template <class F>
bool AskBreakpoint(F&& Call) {
  try {
    return Call();
  } catch (const EZDBAbortException&) {
    return false;
  } catch (...) {
    RaiseComponentError();
  }
}

}  // namespace

void TZDBScript::Pause() {
  CheckDebugging();
  AbortSwallowed([&] {
    FScriptHandle->Pause();
    // Set after the engine call, so a Pause that throws leaves the flag unchanged.
    FPaused.store(true);
  });
}

void TZDBScript::StepOver() {
  CheckDebugging();
  AbortSwallowed([&] {
    // The debug handlers stay as StartDebugScript gave them: the engine's debug thread may read them
    // at any time during the run.
    FScriptHandle->StepOver();
  });
}

void TZDBScript::Resume() {
  CheckDebugging();
  AbortSwallowed([&] {
    // Cleared before the engine call: the run may reach its next breakpoint before Resume returns,
    // and clearing afterwards would wipe out the pause that DoDebugNotification has just recorded.
    FPaused.store(false);
    FScriptHandle->Resume();
  });
}

void TZDBScript::Stop() {
  CheckDebugging();
  AbortSwallowed([&] { FScriptHandle->Stop(); });
}

// Needs a prepared script but no running one, so breakpoints can be placed before
// StartDebugScript, which keeps a script that is already prepared.
bool TZDBScript::SetBreakpoint(int32_t LineNumber) {
  CheckPrepared();
  return AskBreakpoint([&] { return FScriptHandle->SetBreakpoint(LineNumber); });
}

bool TZDBScript::BreakpointSet(int32_t LineNumber) {
  CheckPrepared();
  return AskBreakpoint([&] { return FScriptHandle->BreakpointSet(LineNumber); });
}

bool TZDBScript::RemoveBreakpoint(int32_t LineNumber) {
  CheckPrepared();
  return AskBreakpoint([&] { return FScriptHandle->RemoveBreakpoint(LineNumber); });
}

void TZDBScript::GetDebugVariableNames(TStrings& List) {
  CheckDebugging();
  List.Clear();
  try {
    TZDBStringsList names;
    FScriptHandle->GetVariableNames(names);
    // The names are fetched into a local list first, so an abort during the fetch leaves List
    // empty, not half filled.
    List.BeginUpdate();
    for (int32_t i = 0; i < names.GetCount(); ++i) List.Add(names.GetStrings(i));
    List.EndUpdate();
  } catch (const EZDBAbortException&) {
  } catch (...) {
    RaiseComponentError();
  }
}

void TZDBScript::GetDebugVariable(StringView Name, TZDBDebugVariable& Variable) {
  CheckDebugging();
  try {
    const TZDBVariableData data = FScriptHandle->GetVariableData(String(Name));
    Variable.Name = data.Name;
    // The engine's codes lie one below the enum values: -1 is vtNone (0) and 2 is vtRow (3). An
    // unknown code leaves the caller's VariableType unchanged.
    switch (data.VariableType) {
      case -1: Variable.VariableType = vtNone; break;
      case 0: Variable.VariableType = vtSimple; break;
      case 1: Variable.VariableType = vtArray; break;
      case 2: Variable.VariableType = vtRow; break;
      case 3: Variable.VariableType = vtCursor; break;
      case 4: Variable.VariableType = vtStatement; break;
      default: break;
    }
    Variable.Line = data.Line;
    Variable.Column = data.Column;
    Variable.DataType = data.DataType;
    Variable.Count = data.Count;
    Variable.Value = data.Value;
  } catch (const EZDBAbortException&) {
    Variable = TZDBDebugVariable{};
    Variable.VariableType = vtSimple;
  } catch (...) {
    RaiseComponentError();
  }
}

void TZDBScript::DoBeforePrepare() {
  if (BeforePrepare) BeforePrepare(this);
}
void TZDBScript::DoAfterPrepare() {
  if (AfterPrepare) AfterPrepare(this);
}
void TZDBScript::DoBeforeUnPrepare() {
  if (BeforeUnPrepare) BeforeUnPrepare(this);
}
void TZDBScript::DoAfterUnPrepare() {
  if (AfterUnPrepare) AfterUnPrepare(this);
}
void TZDBScript::DoDebugStart() {
  if (OnDebugStart) OnDebugStart(this);
}

void TZDBScript::DoDebugNotification(int32_t SourceLine, const std::exception* E) {
  // A breakpoint or step always counts as a pause, an exception only with PauseOnExceptions. The
  // flag is stored first so that the handler reads the current state.
  FPaused.store(E == nullptr || FPauseOnExceptions.load());
  RelayDebugNotification(GetOnDebugNotification(), this, SourceLine, E);
}

// Updates the flags before the handler runs, so that a handler asking for Debugging or Stopped
// already sees the finished run.
void TZDBScript::DoDebugCompletion(bool Stopped) {
  FDebugging.store(false);
  FPaused.store(false);
  FStopped.store(Stopped);
  if (TNotifyEvent completion = GetOnDebugCompletion()) completion(this);
}

void TZDBScript::PSSetParams(const TParams& AParams) {
  if (AParams.GetCount() > 0) FParams.Assign(AParams);
  Close();
}

void TZDBScript::PSSetCommandText(StringView Text) {
  // Goes through ScriptChanged, which clears Params when the text differs, so parameters have to
  // be set after the command text.
  if (!Text.empty()) FSQL.SetText(Text);
}

}  // namespace zdb
