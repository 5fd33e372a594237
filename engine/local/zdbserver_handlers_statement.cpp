// The statement, procedure and script requests of a connected client, with the script debugger.

#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/client/zdbremote_statement.h"
#include "engine/client/zdbrequest.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdbserver_handlers_common.h"

namespace zdb::server_handlers {

namespace {

// Prepares, runs, debugs and frees the statements, procedures and scripts of a client. Preparing
// hands out a handle with the parameters; an execution loads the client's values into the prepared
// object, runs it with message handlers that last just for that run, and writes output parameters,
// timing and any result cursor. A debug run is different: its handlers stay in the session after
// the request ends, and the debugger's callbacks signal the context's debug event, on which the
// debug and steering requests wait. Fetching the script's cursor or freeing the script ends that
// state, and so does a failure of the debug request itself.
inline constexpr char16_t kDebuggerDidNotAnswer[] = u"The debugger did not reach its next stop in time";
inline constexpr char16_t kConnectionGone[] = u"The client connection is gone";

void Trace(TZDBServerRequestContext& Context, const String& Info) {
  if (Context.GetTracing()) Context.TraceRequest(Info);
}

// All wishes start as false, so a client too old to send them gets no message callbacks.
struct TWishes {
  bool Progress = false;
  bool StatusMessages = false;
  bool LogMessages = false;
};

// The three reads are separate statements because their order is the wire order; as arguments of
// one call they could be evaluated in any order.
TWishes ReadWishes(TZDBServerRequestReader& In) {
  TWishes wishes;
  wishes.Progress = In.ReadBoolean();
  wishes.StatusMessages = In.ReadBoolean();
  wishes.LogMessages = In.ReadBoolean();
  return wishes;
}

// The values go straight into the prepared object's own parameters, not into a copy, and stay
// there after the request.
void LoadParams(TZDBServerRequestReader& In, TZDBParamValues& Params) {
  In.Load([&](TZDBMemoryStream& s) { Params.Load(s); });
}

// Owns the new object until its reply is complete. If registering it or writing the reply fails,
// the client receives an error and never learns the handle, so the object is withdrawn and deleted
// here rather than left with nobody able to free it.
template <class Manager>
void Prepared(TZDBServerRequestContext& Context, TZDBServerClientHandles::TKind Kind, Manager* Prepared,
              TZDBMemoryStream& Out) {
  try {
    Context.GetClientHandles().Add(Kind, *Prepared);
    Out.WriteInteger(Prepared->GetHandle());
    Prepared->GetParamValues().Save(Out);
  } catch (...) {
    // The handle is read from the object, so this has to come before the delete.
    Context.GetClientHandles().Remove(Kind, Prepared->GetHandle());
    delete Prepared;
    throw;
  }
}

// The five session handlers of a debug run. The debug event is signalled after a notification that
// pauses and after the run's completion; the completion signals also when the client wants no debug
// callbacks, so that the request waiting for the run's end always wakes.
void InstallDebugHandlers(TZDBServerRequestContext& Context, TZDBSessionManager& Session, bool WantCallbacks) {
  // The handlers are stored in the session and run after this function has returned, so they hold
  // the context's address. The context must outlive them, or they must be cleared first.
  TZDBServerRequestContext* context = &Context;
  if (WantCallbacks) {
    Session.OnDebugNotification = [context](int32_t SourceLine, const EZDBException* Exception,
                                            bool& PauseOnException) {
      context->DoDebugNotificationCallback(SourceLine, Exception, PauseOnException);
      // The callback decides the flag, so it is tested only after the client has answered. A
      // notification that does not pause leaves the request waiting, and one that does has reached
      // the client before that request gets its reply.
      if (PauseOnException) context->SignalDebugEvent();
    };
  } else {
    // Takes away a handler that an earlier debug run may have left.
    Session.OnDebugNotification = nullptr;
  }
  Session.OnDebugCompletion = [context, WantCallbacks](bool Stopped) {
    if (WantCallbacks) context->DoDebugCompletionCallback(Stopped);
    context->SignalDebugEvent();
  };
}

// The end of a debug run's handlers, when Script's run installed them.
void EndDebugHandlers(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Script) {
  // With script 7 being debugged, freeing script 9 changes nothing here, while freeing 7 clears
  // the handlers. A second call for 7 finds 0 and does nothing.
  if (Context.DebuggedScript != Script) return;
  Context.DebuggedScript = 0;
  ClearServerSessionHandlers(Session);
}

// Returns only when the debugger has stopped or ended; otherwise it raises, so callers need no
// result to test.
void WaitForDebugger(TZDBServerRequestContext& Context) {
  if (Context.WaitForDebugEvent()) return;
  // A failed wait does not say why it failed, so the connection is asked again to choose between
  // the two texts.
  throw EZDBException(ZDB_ERROR_DEBUGGER,
                      SubstituteArgs(ZDB_MSG_DEBUGGER, {Context.GetConnected() ? kDebuggerDidNotAnswer : kConnectionGone}));
}

// Output parameters, elapsed time (1.06 on, or always) and the result cursor of a routine run.
void WriteRoutineReply(TZDBServerRequestContext& Context, TZDBParamValues& Params, uint32_t ElapsedTime,
                       TZDBCursor* Cursor, TZDBMemoryStream& Out, bool AlwaysElapsed) {
  Params.SaveOutputParams(Out);
  // A client older than OutputParams gets no elapsed time after executing a procedure or script,
  // but does get it with a debugged script's cursor, where the caller passes true.
  if (AlwaysElapsed || Context.ClientAtLeast(remote_version::OutputParams))
    Out.WriteInteger(static_cast<int32_t>(ElapsedTime));
  WriteCursorDescription(Context, Cursor, Out);
}

}  // namespace

// Each case reads its own handle, so a code of another family reaches the default with nothing
// read or written.
bool HandleStatementRequest(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Code,
                            TZDBServerRequestReader& In, TZDBMemoryStream& Out) {
  TZDBServerClientHandles& handles = Context.GetClientHandles();
  switch (Code) {
    case ZDB_REQUEST_PREPARE_STATEMENT:
    case ZDB_REQUEST_PREPARE_PROCEDURE:
    case ZDB_REQUEST_PREPARE_SCRIPT: {
      // The database is looked up before the text is read, so a bad handle raises before anything
      // is prepared.
      TZDBDatabaseManager& database = FindDatabase(Context, Session, In.ReadInteger());
      const String text = In.ReadString();
      Trace(Context, text);
      if (Code == ZDB_REQUEST_PREPARE_STATEMENT) {
        // The kind recorded here has to be the one under which the matching free request removes
        // the handle.
        Prepared(Context, TZDBServerClientHandles::hkStatement, database.PrepareStatement(text), Out);
      } else if (Code == ZDB_REQUEST_PREPARE_PROCEDURE) {
        Prepared(Context, TZDBServerClientHandles::hkProcedure, database.PrepareProcedure(text), Out);
      } else {
        Prepared(Context, TZDBServerClientHandles::hkScript, database.PrepareScript(text), Out);
      }
      return true;
    }
    case ZDB_REQUEST_EXECUTE_STATEMENT: {
      const int32_t handle = In.ReadInteger();
      TZDBStatementManager& statement = FindStatement(Context, Session, handle);
      const bool wantLiveResult = In.ReadBoolean();
      const bool wantConstrained = In.ReadBoolean();
      const bool wantExecutionPlan = In.ReadBoolean();
      // The value is not used but must be read, or the wishes would start four bytes too early.
      In.ReadInteger();  // sent as 0
      const TWishes wishes = ReadWishes(In);
      LoadParams(In, statement.GetParamValues());
      Trace(Context, IntToText(handle));
      // The options are set only after the whole request has been read, so a body cut short leaves
      // those of the previous execution in place.
      statement.WantLiveResult = wantLiveResult;
      statement.WantConstrained = wantConstrained;
      statement.WantExecutionPlan = wantExecutionPlan;
      TZDBCursor* cursor = nullptr;
      {
        // The inner block puts the earlier handlers back as soon as the run ends, by return or
        // exception, and before the reply is written. The cursor is declared outside it because
        // the reply still needs it.
        TMessageHandlers handlers(Context, Session, wishes.Progress, wishes.StatusMessages, wishes.LogMessages);
        cursor = statement.Execute();
      }
      // Output parameters lead the reply, and older clients expect it to start with the live
      // result flag instead.
      if (Context.ClientAtLeast(remote_version::OutputParams)) statement.GetParamValues().SaveOutputParams(Out);
      Out.WriteBoolean(statement.GetLiveResult());
      Out.WriteString(statement.GetExecutionPlan());
      Out.WriteInteger(statement.GetAffectedRowCount());
      Out.WriteInteger(static_cast<int32_t>(statement.GetElapsedTime()));
      if (Context.ClientAtLeast(remote_version::StmtResult)) Out.WriteBoolean(statement.GetStmtResult());
      WriteCursorDescription(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_EXECUTE_PROCEDURE: {
      const int32_t handle = In.ReadInteger();
      TZDBProcedureManager& procedure = FindProcedure(Context, Session, handle);
      TWishes wishes;
      // Older clients send the parameters directly after the handle; reading wishes from them
      // would eat the first three Booleans' worth of those bytes.
      if (Context.ClientAtLeast(remote_version::ProcedureWishes)) wishes = ReadWishes(In);
      LoadParams(In, procedure.GetParamValues());
      Trace(Context, IntToText(handle));
      TZDBCursor* cursor = nullptr;
      {
        TMessageHandlers handlers(Context, Session, wishes.Progress, wishes.StatusMessages, wishes.LogMessages);
        cursor = procedure.Execute();
      }
      WriteRoutineReply(Context, procedure.GetParamValues(), procedure.GetElapsedTime(), cursor, Out, false);
      return true;
    }
    case ZDB_REQUEST_EXECUTE_SCRIPT: {
      const int32_t handle = In.ReadInteger();
      TZDBScriptManager& script = FindScript(Context, Session, handle);
      // Scripts carry wishes from every client version, so there is no test here as there is for
      // procedures.
      const TWishes wishes = ReadWishes(In);
      LoadParams(In, script.GetParamValues());
      Trace(Context, IntToText(handle));
      TZDBCursor* cursor = nullptr;
      {
        TMessageHandlers handlers(Context, Session, wishes.Progress, wishes.StatusMessages, wishes.LogMessages);
        cursor = script.Execute();
      }
      WriteRoutineReply(Context, script.GetParamValues(), script.GetElapsedTime(), cursor, Out, false);
      return true;
    }
    case ZDB_REQUEST_FREE_STATEMENT:
    case ZDB_REQUEST_FREE_PROCEDURE:
    case ZDB_REQUEST_FREE_SCRIPT: {
      const int32_t handle = In.ReadInteger();
      // Traced before the look-up, so a free request with an unknown handle still shows in the
      // trace.
      Trace(Context, IntToText(handle));
      if (Code == ZDB_REQUEST_FREE_STATEMENT) {
        TZDBStatementManager& statement = FindStatement(Context, Session, handle);
        // In all three branches the look-up raises before anything changes, and the handle leaves
        // the client's table before the object is deleted.
        handles.Remove(TZDBServerClientHandles::hkStatement, handle);
        delete &statement;
      } else if (Code == ZDB_REQUEST_FREE_PROCEDURE) {
        TZDBProcedureManager& procedure = FindProcedure(Context, Session, handle);
        handles.Remove(TZDBServerClientHandles::hkProcedure, handle);
        delete &procedure;
      } else {
        TZDBScriptManager& script = FindScript(Context, Session, handle);
        handles.Remove(TZDBServerClientHandles::hkScript, handle);
        // A debug run of the script ends with it: its handlers go too.
        EndDebugHandlers(Context, Session, handle);
        delete &script;
      }
      return true;
    }
    case ZDB_REQUEST_DEBUG_SCRIPT: {
      const int32_t handle = In.ReadInteger();
      TZDBScriptManager& script = FindScript(Context, Session, handle);
      const TWishes wishes = ReadWishes(In);
      const bool wantCallbacks = In.ReadBoolean();
      // The version test must stay on the left: the Boolean is read only if the client sent one,
      // and otherwise the read would take a byte of the parameters.
      const bool wantExceptions = Context.ClientAtLeast(remote_version::DebugExceptions) && In.ReadBoolean();
      LoadParams(In, script.GetParamValues());
      Trace(Context, IntToText(handle));
      try {
        // Installed without the scoped TMessageHandlers used by the executions, because the script
        // goes on running after this request has been answered and still needs them.
        InstallMessageHandlers(Context, Session, wishes.Progress, wishes.StatusMessages, wishes.LogMessages);
        InstallDebugHandlers(Context, Session, wantCallbacks);
        // Marks whose run the handlers belong to; EndDebugHandlers acts only for this handle.
        Context.DebuggedScript = handle;
        script.WantDebugExceptions = wantExceptions;
        // A signal left from an earlier run must not answer for this one.
        Context.ResetDebugEvent();
        // The event is reset before the start and not after it, since the debugger may signal its
        // first stop before the wait below begins.
        script.Debug();
        // The reply has no fields of its own: its arrival tells the client that the script has
        // paused or ended.
        WaitForDebugger(Context);
      } catch (...) {
        // A failed start or a wait that ran out takes the handlers away again. On success they
        // stay for the steering requests.
        EndDebugHandlers(Context, Session, handle);
        throw;
      }
      return true;
    }
    case ZDB_REQUEST_GET_SCRIPT_CURSOR: {
      const int32_t handle = In.ReadInteger();
      TZDBScriptManager& script = FindScript(Context, Session, handle);
      Trace(Context, IntToText(handle));
      // The destructor runs after the reply is written and also when writing it raises, so the
      // handlers of this script's run go either way. If another script is the one being debugged,
      // its handlers stay.
      struct TClear {
        TZDBServerRequestContext& Context;
        TZDBSessionManager& Session;
        int32_t Handle;
        ~TClear() { EndDebugHandlers(Context, Session, Handle); }
      } clear{Context, Session, handle};
      WriteRoutineReply(Context, script.GetParamValues(), script.GetElapsedTime(), script.GetDebugCursor(), Out, true);
      return true;
    }
    case ZDB_REQUEST_SET_SCRIPT_BREAKPOINT:
    case ZDB_REQUEST_SCRIPT_BREAKPOINT:
    case ZDB_REQUEST_REMOVE_SCRIPT_BREAKPOINT: {
      const int32_t handle = In.ReadInteger();
      TZDBScriptManager& script = FindScript(Context, Session, handle);
      const int32_t line = In.ReadInteger();
      Trace(Context, IntToText(handle));
      // The three requests share one layout and answer with what the script returns for the line;
      // false is a normal answer, not an error.
      bool result = false;
      if (Code == ZDB_REQUEST_SET_SCRIPT_BREAKPOINT) {
        result = script.SetBreakpoint(line);
      } else if (Code == ZDB_REQUEST_SCRIPT_BREAKPOINT) {
        result = script.BreakpointSet(line);
      } else {
        result = script.RemoveBreakpoint(line);
      }
      Out.WriteBoolean(result);
      return true;
    }
    case ZDB_REQUEST_PAUSE_SCRIPT:
    case ZDB_REQUEST_STEP_OVER_SCRIPT:
    case ZDB_REQUEST_STEP_INTO_SCRIPT:
    case ZDB_REQUEST_RESUME_SCRIPT:
    case ZDB_REQUEST_STOP_SCRIPT: {
      const int32_t handle = In.ReadInteger();
      TZDBScriptManager& script = FindScript(Context, Session, handle);
      Trace(Context, IntToText(handle));
      switch (Code) {
        case ZDB_REQUEST_PAUSE_SCRIPT:
          script.Pause();
          break;
        case ZDB_REQUEST_STEP_OVER_SCRIPT:
          script.StepOver();
          break;
        case ZDB_REQUEST_STEP_INTO_SCRIPT:
          script.StepInto();
          break;
        case ZDB_REQUEST_RESUME_SCRIPT:
          script.Resume();
          break;
        // The outer case labels admit five codes, so this default is the stop request; a further
        // steering code would need its own case here.
        default:
          script.Stop();
          break;
      }
      // The reply is held back until the next pause or the end of the run. A wait that fails
      // raises, but unlike in the debug request the handlers and DebuggedScript stay, so the
      // client can still steer or free the script.
      WaitForDebugger(Context);
      return true;
    }
    case ZDB_REQUEST_GET_SCRIPT_VARIABLE_NAMES: {
      const int32_t handle = In.ReadInteger();
      TZDBScriptManager& script = FindScript(Context, Session, handle);
      Trace(Context, IntToText(handle));
      TZDBStringsList names;
      script.GetVariableNames(names);
      names.Save(Out);
      return true;
    }
    case ZDB_REQUEST_GET_SCRIPT_VARIABLE_DATA: {
      const int32_t handle = In.ReadInteger();
      TZDBScriptManager& script = FindScript(Context, Session, handle);
      const String name = In.ReadString();
      Trace(Context, IntToText(handle));
      // The data is taken once and then written field by field; the order of the writes is the
      // layout the client reads.
      const TZDBVariableData data = script.GetVariableData(name);
      Out.WriteString(data.Name);
      Out.WriteInteger(data.VariableType);
      Out.WriteInteger(data.Line);
      Out.WriteInteger(data.Column);
      Out.WriteString(data.DataType);
      Out.WriteInteger(data.Count);
      Out.WriteString(data.Value);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zdb::server_handlers
