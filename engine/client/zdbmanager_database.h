#pragma once
// The abstract database manager: one open database of a session, with the tables it opens, the
// statements, procedures and scripts it prepares, and its transactions. The local engine and the
// remote client implement it.
//
// States: closed -> open (Open) -> closed (Close). What an implementation opens or prepares it
// registers in the handle tables below, which own it; Close frees all of it.

#include <cstdint>

#include "engine/client/zdbclient_forward.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_handle.h"
#include "engine/foundation/zdbstring_list.h"

namespace zdb {

class TZDBStatementManager;
class TZDBProcedureManager;
class TZDBScriptManager;

class TZDBDatabaseManager : public TZDBHandleObject {
 public:
  static constexpr int32_t MaxCursors = 4096;
  static constexpr int32_t MaxStatementManagers = 2048;
  static constexpr int32_t MaxProcedureManagers = 1024;
  static constexpr int32_t MaxScriptManagers = 2048;

  TZDBDatabaseManager();
  ~TZDBDatabaseManager() override;

  bool GetOpened() const { return FOpened; }
  TZDBHandleObjects& GetCursors() { return FCursors; }
  TZDBHandleObjects& GetStatementManagers() { return FStatementManagers; }
  TZDBHandleObjects& GetProcedureManagers() { return FProcedureManagers; }
  TZDBHandleObjects& GetScriptManagers() { return FScriptManagers; }

  virtual void Open(TZDBLockType DatabaseLockType);
  // Marks the database closed, then frees every registered script, procedure and statement manager
  // and cursor, in that order (scripts and statements may still refer to cursors).
  virtual void Close(bool ForceClose);
  virtual TZDBCursor* OpenTable(const String& SchemaName, const String& TableName, bool OpenReadOnly,
                                bool OpenExclusive) = 0;
  virtual TZDBStatementManager* PrepareStatement(const String& StatementToPrepare) = 0;
  virtual TZDBProcedureManager* PrepareProcedure(const String& ProcedureToPrepare) = 0;
  virtual TZDBScriptManager* PrepareScript(const String& ScriptToPrepare) = 0;
  virtual void StartTransaction(const TZDBStringsList& TableNames, int32_t LockTimeout) = 0;
  virtual void Commit(bool Flush, bool KeepLocks) = 0;
  virtual void Rollback() = 0;

 private:
  bool FOpened = false;
  TZDBHandleObjects FCursors;
  TZDBHandleObjects FStatementManagers;
  TZDBHandleObjects FProcedureManagers;
  TZDBHandleObjects FScriptManagers;
};

}  // namespace zdb
