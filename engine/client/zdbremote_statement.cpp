/*
 * Runs tables, statements, procedures and scripts on the server and turns the replies into local
 * managers and cursors. Each operation is one Execute call on the session, with one lambda that
 * writes the request body and, where the reply has content, another that reads it. Preparing a
 * text yields a server handle; the manager object built around it sends that handle with its later
 * requests and asks the server to free the item when it is destroyed. Result sets and opened
 * tables both end in LoadRemoteCursorDefinition. Bodies have no field markers, so writes and reads
 * must keep the server's exact order, and version-dependent fields are tested with ServerAtLeast
 * before they are touched.
 */
#include "engine/client/zdbremote_statement.h"

#include "engine/catalog/zdbconfig_object.h"
#include "engine/client/zdbremote_cursor.h"
#include "engine/client/zdbremote_database.h"
#include "engine/client/zdbremote_session.h"
#include "engine/client/zdbrequest.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_list.h"

namespace zdb {

namespace {

// Sends a free request for a prepared item unless the connection is gone (the server frees the item
// with the session then); never raises.
void FreeOnServer(TZDBRemoteSessionManager& Session, int32_t Code, int32_t Handle) {
  // A manager can be destroyed inside a reply reader, for example when Prepare fails to load the
  // parameters. This thread then already holds the session lock, which is not re-entrant, so
  // another Execute would wait for itself.
  if (!Session.GetConnected() || Session.LockedByCurrentThread()) return;
  try {
    Session.Execute(
        Code, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(Handle); }, IntToText(Handle), nullptr);
  } catch (...) {
    // A destructor has nobody to report to.
  }
}

// Loads straight into the caller's values and not into a copy, so the parameters that were sent
// are the same object that receives the output.
void ReadOutputParams(TZDBRemoteReader& In, TZDBParamValues& Params) {
  In.Load([&](TZDBMemoryStream& s) { Params.LoadOutputParams(s); });
}

// The reply to running a procedure or a script: output parameters, the elapsed time (from the servers
// that send it) and the result cursor.
TZDBCursor* ReadRoutineReply(TZDBRemoteDatabaseManager& DatabaseManager, TZDBRemoteReader& In,
                             TZDBParamValues& Params, uint32_t& ElapsedTime) {
  ReadOutputParams(In, Params);
  // Servers before this version do not send the field; ElapsedTime then keeps whatever it held
  // before the call.
  if (DatabaseManager.GetSessionManager().ServerAtLeast(remote_version::OutputParams))
    ElapsedTime = static_cast<uint32_t>(In.ReadInteger());
  // Null when the routine returned no result set.
  return ReadRemoteCursor(DatabaseManager, In);
}

// The largest room a column of a server's description takes in a row: a VARCHAR of the largest
// declared length in two-byte characters with its two-byte length prefix. No real description passes
// it: the catalog refuses longer columns, and a result's text or byte expression longer than that
// (a CAST, a concatenation, an aggregate) is described as a large object, whose room in a row is a
// fixed reference whatever size it states. With at most 2,048 columns a row stays under 4.3 MB.
constexpr int32_t kLargestColumnSize = MaxDeclaredLength * 2 + 2;

// A size past any real column is a damaged description: the rows it implies would be allocated and
// cleared for every cursor row.
void CheckColumnSizes(const TZDBColumns& Columns, const TZDBRemoteReader& In) {
  for (int32_t i = 0; i < Columns.GetCount(); ++i) {
    const TZDBColumn* column = Columns.GetColumn(i);
    if (column->GetDataType() == DataTypeLargeObject) continue;
    // The lower bound is needed too, since a size of -1 would pass the comparison with the limit.
    // Damaged does not return, so the first bad column ends the load with the session
    // disconnected.
    if (column->GetSize() < 0 || column->GetSize() > kLargestColumnSize) In.Damaged();
  }
}

}  // namespace

// Fills a new cursor in the order the parts arrive: columns, cursor columns, indexes, then the
// state. With WithCursorColumns false the reply has no such list, and the caller must set up the
// mapping itself, as OpenTable does.
void LoadRemoteCursorDefinition(TZDBRemoteCursor& Cursor, TZDBRemoteReader& In, bool WithCursorColumns) {
  // The cursor is new and goes with the reply when any of it is damaged, so nobody sees its lists half
  // loaded: each list reads its form once, straight into its elements, instead of first into scratch
  // elements. The checks and errors of every field are the same either way.
  TZDBStreamCheckScope loadOnce;
  TZDBRemoteSessionManager& session = Cursor.GetSessionManager();
  const Currency version = session.GetServerEngineVersion();
  // Both versions are set before anything is loaded, so each list knows which server version wrote
  // the bytes it is about to read.
  Cursor.GetColumns().SetCatalogVersion(version);
  Cursor.GetIndexes().SetCatalogVersion(version);
  In.Load([&](TZDBMemoryStream& s) { Cursor.GetColumns().Load(s); });
  // Checked before Compile and before the other lists, so nothing is built on sizes that cannot be
  // real.
  CheckColumnSizes(Cursor.GetColumns(), In);
  // The parser, validater and builder still belong to the session, which makes them in Initialize
  // and drops them on Close. They must be assigned before Compile runs.
  Cursor.GetColumns().Parser = session.GetParser();
  Cursor.GetColumns().Validater = session.GetValidater();
  Cursor.GetColumns().Builder = session.GetBuilder();
  Cursor.GetColumns().Compile();
  if (WithCursorColumns) {
    In.Load([&](TZDBMemoryStream& s) { Cursor.GetCursorColumns().Load(s); });
  }
  In.Load([&](TZDBMemoryStream& s) { Cursor.GetIndexes().Load(s); });
  Cursor.ReadState(In);
}

// Reads the result cursor at the end of an execute reply. A handle of 0 means there is no result
// set: nothing follows it in the body, and the caller gets null.
TZDBRemoteCursor* ReadRemoteCursor(TZDBRemoteDatabaseManager& DatabaseManager, TZDBRemoteReader& In) {
  const int32_t handle = In.ReadInteger();
  if (handle == 0) return nullptr;
  const String name = In.ReadString();
  const bool readOnly = In.ReadBoolean();
  const bool exclusive = In.ReadBoolean();
  // Held by the unique_ptr until the definition is complete, so a damaged reply destroys the
  // half-loaded cursor during unwinding and the caller never sees it.
  auto cursor = std::make_unique<TZDBRemoteCursor>(DatabaseManager, handle, name, readOnly, exclusive);
  LoadRemoteCursorDefinition(*cursor, In, true);
  // Registered in the database manager's cursor table, which owns it from here on.
  return cursor.release();
}

// ---- the database manager's prepare and open requests ----

TZDBCursor* TZDBRemoteDatabaseManager::OpenTable(const String& SchemaName, const String& TableName,
                                                 bool OpenReadOnly, bool OpenExclusive) {
  TZDBRemoteCursor* result = nullptr;
  FSessionManager.Execute(
      ZDB_REQUEST_OPEN_TABLE,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(FServerHandle);
        out.WriteString(SchemaName);
        out.WriteString(TableName);
        out.WriteBoolean(OpenReadOnly);
        out.WriteBoolean(OpenExclusive);
      },
      TableName,
      [&](TZDBRemoteReader& in) {
        const int32_t handle = in.ReadInteger();
        // The version test must stand first: on an older server the short circuit consumes no byte
        // and the cursor counts as not read-only. Reading the flag anyway would swallow the first
        // byte of the column list and shift everything after it.
        const bool readOnly = FSessionManager.ServerAtLeast(remote_version::ReadOnlyFlag) && in.ReadBoolean();
        // The name and the exclusive flag come from the request, because this reply does not
        // repeat them as an execute reply does.
        auto cursor = std::make_unique<TZDBRemoteCursor>(*this, handle, TableName, readOnly, OpenExclusive);
        const bool cursorColumns = FSessionManager.ServerAtLeast(remote_version::CursorColumns);
        LoadRemoteCursorDefinition(*cursor, in, cursorColumns);
        // Older servers leave out the cursor columns, so the mapping is made here from the table's
        // own columns.
        if (!cursorColumns) cursor->MapDefaultTableColumns();
        // Released last, after every step that can raise; until then the cursor is destroyed with
        // the failed reply.
        result = cursor.release();
      });
  return result;
}

namespace {

// Shared by the three prepare calls, which differ only in request code and manager type. Manager
// must be constructible from the database manager and the server handle, and must offer
// GetParamValues for the parameter list that follows the handle in the reply.
template <class Manager>
Manager* Prepare(TZDBRemoteDatabaseManager& Database, int32_t Code, const String& Text) {
  Manager* result = nullptr;
  Database.GetSessionManager().Execute(
      Code,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(Database.GetServerHandle());
        out.WriteString(Text);
      },
      Text,
      [&](TZDBRemoteReader& in) {
        const int32_t handle = in.ReadInteger();
        // If loading the parameters raises, the manager is destroyed right here. Its destructor
        // takes it out of the database manager's list again, and FreeOnServer sends nothing
        // because the exchange still holds the lock.
        auto manager = std::make_unique<Manager>(Database, handle);
        in.Load([&](TZDBMemoryStream& s) { manager->GetParamValues().Load(s); });
        result = manager.release();
      });
  return result;
}

}  // namespace

TZDBStatementManager* TZDBRemoteDatabaseManager::PrepareStatement(const String& StatementToPrepare) {
  return Prepare<TZDBRemoteStatementManager>(*this, ZDB_REQUEST_PREPARE_STATEMENT, StatementToPrepare);
}

TZDBProcedureManager* TZDBRemoteDatabaseManager::PrepareProcedure(const String& ProcedureToPrepare) {
  return Prepare<TZDBRemoteProcedureManager>(*this, ZDB_REQUEST_PREPARE_PROCEDURE, ProcedureToPrepare);
}

TZDBScriptManager* TZDBRemoteDatabaseManager::PrepareScript(const String& ScriptToPrepare) {
  return Prepare<TZDBRemoteScriptManager>(*this, ZDB_REQUEST_PREPARE_SCRIPT, ScriptToPrepare);
}

// ---- statements ----

TZDBRemoteStatementManager::TZDBRemoteStatementManager(TZDBRemoteDatabaseManager& DatabaseManagerToUse,
                                                       int32_t ServerHandleToUse)
    : FDatabaseManager(DatabaseManagerToUse), FServerHandle(ServerHandleToUse) {
  // The database manager's list knows this object from construction to destruction, so the
  // database manager must outlive it; the destructor also reaches the session through it.
  FDatabaseManager.GetStatementManagers().AddObject(this, false);
}

TZDBRemoteStatementManager::~TZDBRemoteStatementManager() {
  // Leaves the list before the free request goes out, so the list does not show an item whose
  // server side is already being freed.
  FDatabaseManager.GetStatementManagers().RemoveObject(this, false);
  FreeOnServer(FDatabaseManager.GetSessionManager(), ZDB_REQUEST_FREE_STATEMENT, FServerHandle);
}

std::unique_ptr<TZDBParamValues> TZDBRemoteStatementManager::CreateParamValues() {
  // The character set comes from the session's own copy of the engine settings, not from the
  // engine manager directly.
  return std::make_unique<TZDBParamValues>(FDatabaseManager.GetSessionManager().GetSettings().GetCharacterSet());
}

namespace {

// Progress runs from the written request to the arrived reply, and ends also when the exchange fails.
std::function<void(bool)> ProgressBracket(TZDBRemoteSessionManager& Session, bool Wanted) {
  // An empty function makes Execute skip the bracket, so without the wish neither StartProgress
  // nor EndProgress is called and the two stay paired.
  if (!Wanted) return nullptr;
  // Capturing the session by reference is enough, because the bracket is only called during the
  // Execute it is passed to.
  return [&Session](bool Starting) {
    if (Starting) {
      Session.StartProgress();
    } else {
      Session.EndProgress();
    }
  };
}

}  // namespace

TZDBCursor* TZDBRemoteStatementManager::Execute() {
  TZDBRemoteSessionManager& session = FDatabaseManager.GetSessionManager();
  TZDBCursor* result = nullptr;
  // Sent as not idempotent: when the reply is lost after the request has left, the call fails with
  // 1101 instead of running, say, an INSERT a second time. The procedure and script calls below do
  // the same.
  session.Execute(
      ZDB_REQUEST_EXECUTE_STATEMENT,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(FServerHandle);
        out.WriteBoolean(WantLiveResult);
        out.WriteBoolean(WantConstrained);
        out.WriteBoolean(WantExecutionPlan);
        // This client sends a fixed zero here. The field cannot be dropped, because the server
        // reads the flags after it by position.
        out.WriteInteger(0);
        out.WriteBoolean(WantProgress);
        out.WriteBoolean(WantStatusMessages);
        out.WriteBoolean(WantLogMessages);
        GetParamValues().Save(out);
      },
      IntToText(FServerHandle),
      [&](TZDBRemoteReader& in) {
        // Older servers send no output parameters with a statement, and their reply starts
        // directly with the live flag.
        if (session.ServerAtLeast(remote_version::OutputParams)) ReadOutputParams(in, GetParamValues());
        // The fields are read into locals and stored together afterwards, so a reply cut short
        // among them leaves the properties of the previous execution unchanged.
        const bool liveResult = in.ReadBoolean();
        String plan = in.ReadString();
        const int32_t affected = in.ReadInteger();
        const int32_t elapsed = in.ReadInteger();
        const bool stmtResult = session.ServerAtLeast(remote_version::StmtResult) && in.ReadBoolean();
        FLiveResult = liveResult;
        FExecutionPlan = std::move(plan);
        FAffectedRowCount = affected;
        FElapsedTime = static_cast<uint32_t>(elapsed);
        FStmtResult = stmtResult;
        TZDBRemoteCursor* cursor = ReadRemoteCursor(FDatabaseManager, in);
        if (cursor != nullptr) {
          // Only the cursor of a result that is not live may be freed without waiting for the
          // reply; freeing a live one waits for the server to finish.
          cursor->SetFreeWithoutWaiting(!liveResult);
          if (liveResult) cursor->SetLiveSource(FPrepared);
        }
        result = cursor;
      },
      false, ProgressBracket(session, WantProgress));
  return result;
}

// ---- procedures ----

TZDBRemoteProcedureManager::TZDBRemoteProcedureManager(TZDBRemoteDatabaseManager& DatabaseManagerToUse,
                                                       int32_t ServerHandleToUse)
    : FDatabaseManager(DatabaseManagerToUse), FServerHandle(ServerHandleToUse) {
  FDatabaseManager.GetProcedureManagers().AddObject(this, false);
}

TZDBRemoteProcedureManager::~TZDBRemoteProcedureManager() {
  FDatabaseManager.GetProcedureManagers().RemoveObject(this, false);
  FreeOnServer(FDatabaseManager.GetSessionManager(), ZDB_REQUEST_FREE_PROCEDURE, FServerHandle);
}

std::unique_ptr<TZDBParamValues> TZDBRemoteProcedureManager::CreateParamValues() {
  return std::make_unique<TZDBParamValues>(FDatabaseManager.GetSessionManager().GetSettings().GetCharacterSet());
}

TZDBCursor* TZDBRemoteProcedureManager::Execute() {
  TZDBRemoteSessionManager& session = FDatabaseManager.GetSessionManager();
  TZDBCursor* result = nullptr;
  session.Execute(
      ZDB_REQUEST_EXECUTE_PROCEDURE,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(FServerHandle);
        // Older servers expect the parameters right after the handle, so the three wishes are left
        // out for them. WantProgress still brackets the exchange on this side.
        if (session.ServerAtLeast(remote_version::ProcedureWishes)) {
          out.WriteBoolean(WantProgress);
          out.WriteBoolean(WantStatusMessages);
          out.WriteBoolean(WantLogMessages);
        }
        GetParamValues().Save(out);
      },
      IntToText(FServerHandle),
      [&](TZDBRemoteReader& in) { result = ReadRoutineReply(FDatabaseManager, in, GetParamValues(), FElapsedTime); },
      false, ProgressBracket(session, WantProgress));
  return result;
}

// ---- scripts ----

TZDBRemoteScriptManager::TZDBRemoteScriptManager(TZDBRemoteDatabaseManager& DatabaseManagerToUse,
                                                 int32_t ServerHandleToUse)
    : FDatabaseManager(DatabaseManagerToUse), FServerHandle(ServerHandleToUse) {
  FDatabaseManager.GetScriptManagers().AddObject(this, false);
}

TZDBRemoteScriptManager::~TZDBRemoteScriptManager() {
  FDatabaseManager.GetScriptManagers().RemoveObject(this, false);
  FreeOnServer(FDatabaseManager.GetSessionManager(), ZDB_REQUEST_FREE_SCRIPT, FServerHandle);
}

std::unique_ptr<TZDBParamValues> TZDBRemoteScriptManager::CreateParamValues() {
  return std::make_unique<TZDBParamValues>(FDatabaseManager.GetSessionManager().GetSettings().GetCharacterSet());
}

TZDBCursor* TZDBRemoteScriptManager::Execute() {
  TZDBRemoteSessionManager& session = FDatabaseManager.GetSessionManager();
  TZDBCursor* result = nullptr;
  session.Execute(
      ZDB_REQUEST_EXECUTE_SCRIPT,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(FServerHandle);
        // Unlike the procedure request, the script request carries these three flags for every
        // server version.
        out.WriteBoolean(WantProgress);
        out.WriteBoolean(WantStatusMessages);
        out.WriteBoolean(WantLogMessages);
        GetParamValues().Save(out);
      },
      IntToText(FServerHandle),
      [&](TZDBRemoteReader& in) { result = ReadRoutineReply(FDatabaseManager, in, GetParamValues(), FElapsedTime); },
      false, ProgressBracket(session, WantProgress));
  return result;
}

// Starts the script under the debugger; its output parameters, elapsed time and cursor are
// collected later with GetDebugCursor. Progress is started after the exchange and not through a
// bracket, because it has to outlast this request. If Execute raises, it is never started.
void TZDBRemoteScriptManager::Debug() {
  TZDBRemoteSessionManager& session = FDatabaseManager.GetSessionManager();
  session.Execute(
      ZDB_REQUEST_DEBUG_SCRIPT,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(FServerHandle);
        out.WriteBoolean(WantProgress);
        out.WriteBoolean(WantStatusMessages);
        out.WriteBoolean(WantLogMessages);
        out.WriteBoolean(WantDebug);
        // Sits between the debug flag and the parameters, so sending it to an older server would
        // make that server read the parameters one byte off.
        if (session.ServerAtLeast(remote_version::DebugExceptions)) out.WriteBoolean(WantDebugExceptions);
        GetParamValues().Save(out);
      },
      String(), nullptr);
  // The progress runs while the server debugs, until the script's cursor is collected.
  if (WantProgress) session.StartProgress();
}

TZDBCursor* TZDBRemoteScriptManager::GetDebugCursor() {
  TZDBRemoteSessionManager& session = FDatabaseManager.GetSessionManager();
  TZDBCursor* result = nullptr;
  // The bracket ignores its first call and acts only on the second, ending the progress that Debug
  // began, also when the exchange fails. WantProgress must therefore keep its value between Debug
  // and this call, or start and end no longer match.
  session.Execute(
      ZDB_REQUEST_GET_SCRIPT_CURSOR, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(FServerHandle); }, String(),
      [&](TZDBRemoteReader& in) {
        // The same three parts as in ReadRoutineReply, except that the elapsed time is read
        // whatever the server version.
        ReadOutputParams(in, GetParamValues());
        FElapsedTime = static_cast<uint32_t>(in.ReadInteger());
        result = ReadRemoteCursor(FDatabaseManager, in);
      },
      false, WantProgress ? std::function<void(bool)>([&session](bool Starting) {
        if (!Starting) session.EndProgress();
      })
                          : nullptr);
  return result;
}

// One shape for all debugger commands. A negative LineNumber means the command has no line field,
// while 0 is still sent. SetBreakpoint(12) writes the handle and 12 and reads a Boolean; Pause
// passes -1, writes only the handle and leaves the reply body unread.
bool TZDBRemoteScriptManager::DebugRequest(int32_t Code, int32_t LineNumber, bool WantAnswer) {
  bool answer = false;
  FDatabaseManager.GetSessionManager().Execute(
      Code,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(FServerHandle);
        if (LineNumber >= 0) out.WriteInteger(LineNumber);
      },
      String(), [&](TZDBRemoteReader& in) {
        if (WantAnswer) answer = in.ReadBoolean();
      });
  return answer;
}

// LineNumber must not be negative here or in the two calls below, since DebugRequest would then
// leave the field out of the body.
bool TZDBRemoteScriptManager::SetBreakpoint(int32_t LineNumber) {
  return DebugRequest(ZDB_REQUEST_SET_SCRIPT_BREAKPOINT, LineNumber, true);
}
bool TZDBRemoteScriptManager::BreakpointSet(int32_t LineNumber) {
  return DebugRequest(ZDB_REQUEST_SCRIPT_BREAKPOINT, LineNumber, true);
}
bool TZDBRemoteScriptManager::RemoveBreakpoint(int32_t LineNumber) {
  return DebugRequest(ZDB_REQUEST_REMOVE_SCRIPT_BREAKPOINT, LineNumber, true);
}
// These five return nothing, but they still wait for the reply, and an error reply raises from
// Execute as usual.
void TZDBRemoteScriptManager::Pause() { DebugRequest(ZDB_REQUEST_PAUSE_SCRIPT, -1, false); }
void TZDBRemoteScriptManager::StepOver() { DebugRequest(ZDB_REQUEST_STEP_OVER_SCRIPT, -1, false); }
void TZDBRemoteScriptManager::StepInto() { DebugRequest(ZDB_REQUEST_STEP_INTO_SCRIPT, -1, false); }
void TZDBRemoteScriptManager::Resume() { DebugRequest(ZDB_REQUEST_RESUME_SCRIPT, -1, false); }
void TZDBRemoteScriptManager::Stop() { DebugRequest(ZDB_REQUEST_STOP_SCRIPT, -1, false); }

void TZDBRemoteScriptManager::GetVariableNames(TZDBStringsList& VariableNames) {
  // The list reads its own stream form, so it goes through Load, which reports any failure inside
  // it as a damaged reply.
  FDatabaseManager.GetSessionManager().Execute(
      ZDB_REQUEST_GET_SCRIPT_VARIABLE_NAMES, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(FServerHandle); },
      String(), [&](TZDBRemoteReader& in) { in.Load([&](TZDBMemoryStream& s) { VariableNames.Load(s); }); });
}

TZDBVariableData TZDBRemoteScriptManager::GetVariableData(const String& VariableName) {
  TZDBVariableData data;
  FDatabaseManager.GetSessionManager().Execute(
      ZDB_REQUEST_GET_SCRIPT_VARIABLE_DATA,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(FServerHandle);
        out.WriteString(VariableName);
      },
      String(),
      [&](TZDBRemoteReader& in) {
        // One statement for each field keeps the reads in the order of the body. If one of them
        // raises, the partly filled record is discarded with the call.
        data.Name = in.ReadString();
        data.VariableType = in.ReadInteger();
        data.Line = in.ReadInteger();
        data.Column = in.ReadInteger();
        data.DataType = in.ReadString();
        data.Count = in.ReadInteger();
        data.Value = in.ReadString();
      });
  return data;
}

}  // namespace zdb
