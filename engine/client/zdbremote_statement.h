#pragma once
// Statements, procedures and scripts prepared on a server: each manager holds the server's handle of
// its item, executes it with the current parameters and reads the results back, building a remote
// cursor when the reply describes one.
//
// Requests (int32 handle first):
//   251 execute statement  Boolean live result, Boolean constrained, Boolean plan, int32 0, Boolean
//                          progress, Boolean status messages, Boolean log messages, parameters
//                          <- output parameters (servers 1.06+), Boolean live result, String plan,
//                             int32 rows affected, int32 elapsed ms, Boolean result (servers 2.08+),
//                             cursor description
//   261 execute procedure  three wish Booleans (servers 1.02+), parameters
//                          <- output parameters, int32 elapsed ms (servers 1.06+), cursor description
//   361 execute script     three wish Booleans, parameters <- as 261
//   363 debug script       three wish Booleans, Boolean debug, Boolean debug exceptions (servers
//                          2.02+), parameters; 364 script cursor <- output parameters, int32 elapsed ms,
//                          cursor description; 365/366/367 breakpoints: int32 line <- Boolean;
//                          368..372 pause, step over, step into, resume, stop; 373 variable names
//                          <- string list; 374 variable data: String name <- String name, int32 type,
//                          int32 line, int32 column, String data type, int32 count, String value
//   252, 262, 362 free     nothing more; failures ignored
// Cursor description: int32 handle (0: no cursor, nothing follows), String name, Boolean read-only,
// Boolean exclusive, columns, cursor columns, indexes (read in the server's catalog version), cursor
// state.

#include <cstdint>
#include <memory>

#include "engine/client/zdbmanager_statement.h"

namespace zdb {

class TZDBRemoteDatabaseManager;
class TZDBRemoteReader;
class TZDBRemoteCursor;

namespace remote_version {
inline constexpr int64_t OutputParams = 10600;     // 1.06: statements return output parameters and times
inline constexpr int64_t ProcedureWishes = 10200;  // 1.02: procedures take the three wish flags
inline constexpr int64_t StmtResult = 20800;       // 2.08: statements return their Boolean result
inline constexpr int64_t DebugExceptions = 20200;  // 2.02: the debugger takes the exceptions flag
}  // namespace remote_version

// Reads a cursor description from a reply: nullptr for handle 0, else a new remote cursor registered
// in the database manager's cursor table (which owns it).
TZDBRemoteCursor* ReadRemoteCursor(TZDBRemoteDatabaseManager& DatabaseManager, TZDBRemoteReader& In);
// Loads a new cursor's columns, cursor columns and indexes in the server's format, compiles the
// columns and reads the cursor's state (no row block). A cursor whose load fails is to be freed: its
// lists may be half loaded.
void LoadRemoteCursorDefinition(TZDBRemoteCursor& Cursor, TZDBRemoteReader& In, bool WithCursorColumns);

class TZDBRemoteStatementManager : public TZDBStatementManager {
 public:
  // Registers itself in the database manager's statement table.
  TZDBRemoteStatementManager(TZDBRemoteDatabaseManager& DatabaseManagerToUse, int32_t ServerHandleToUse);
  // Leaves the table and frees the server's statement; never raises.
  ~TZDBRemoteStatementManager() override;

  int32_t GetServerHandle() const { return FServerHandle; }
  std::unique_ptr<TZDBParamValues> CreateParamValues() override;
  bool GetLiveResult() const override { return FLiveResult; }
  String GetExecutionPlan() const override { return FExecutionPlan; }
  int32_t GetAffectedRowCount() const override { return FAffectedRowCount; }
  uint32_t GetElapsedTime() const override { return FElapsedTime; }
  bool GetStmtResult() const override { return FStmtResult; }
  TZDBCursor* Execute() override;

 private:
  TZDBRemoteDatabaseManager& FDatabaseManager;
  int32_t FServerHandle;
  bool FLiveResult = false;
  String FExecutionPlan;
  int32_t FAffectedRowCount = 0;
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
  // Lives exactly as long as the statement: the live cursors it gave out watch it (see
  // TZDBRemoteCursor::SetLiveSource).
  std::shared_ptr<const bool> FPrepared = std::make_shared<const bool>(true);
};

class TZDBRemoteProcedureManager : public TZDBProcedureManager {
 public:
  TZDBRemoteProcedureManager(TZDBRemoteDatabaseManager& DatabaseManagerToUse, int32_t ServerHandleToUse);
  ~TZDBRemoteProcedureManager() override;

  int32_t GetServerHandle() const { return FServerHandle; }
  std::unique_ptr<TZDBParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() const override { return FElapsedTime; }
  TZDBCursor* Execute() override;

 private:
  TZDBRemoteDatabaseManager& FDatabaseManager;
  int32_t FServerHandle;
  uint32_t FElapsedTime = 0;
};

class TZDBRemoteScriptManager : public TZDBScriptManager {
 public:
  TZDBRemoteScriptManager(TZDBRemoteDatabaseManager& DatabaseManagerToUse, int32_t ServerHandleToUse);
  ~TZDBRemoteScriptManager() override;

  int32_t GetServerHandle() const { return FServerHandle; }
  std::unique_ptr<TZDBParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() const override { return FElapsedTime; }
  TZDBCursor* Execute() override;
  bool SetBreakpoint(int32_t LineNumber) override;
  bool BreakpointSet(int32_t LineNumber) override;
  bool RemoveBreakpoint(int32_t LineNumber) override;
  void Debug() override;
  TZDBCursor* GetDebugCursor() override;
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  void Stop() override;
  void GetVariableNames(TZDBStringsList& VariableNames) override;
  TZDBVariableData GetVariableData(const String& VariableName) override;

 private:
  // A debugger request with the handle and, when not negative, a line number; its Boolean answer
  // when WantAnswer.
  bool DebugRequest(int32_t Code, int32_t LineNumber, bool WantAnswer);

  TZDBRemoteDatabaseManager& FDatabaseManager;
  int32_t FServerHandle;
  uint32_t FElapsedTime = 0;
};

}  // namespace zdb
