/*
 * Holds the open flag of a database and frees its four handle tables; the lock type given to Open
 * is not used here.
 */
#include "engine/client/zdbmanager_database.h"

namespace zdb {

TZDBDatabaseManager::TZDBDatabaseManager()
    : FCursors(MaxCursors, false),
      FStatementManagers(MaxStatementManagers, false),
      FProcedureManagers(MaxProcedureManagers, false),
      FScriptManagers(MaxScriptManagers, false) {}

// Frees the tables itself, since a virtual call made here would no longer reach a derived Close.
TZDBDatabaseManager::~TZDBDatabaseManager() {
  // The same order as Close, whatever the order of the members.
  FScriptManagers.FreeObjects();
  FProcedureManagers.FreeObjects();
  FStatementManagers.FreeObjects();
  FCursors.FreeObjects();
}

void TZDBDatabaseManager::Open(TZDBLockType) { FOpened = true; }

void TZDBDatabaseManager::Close(bool) {
  FOpened = false;
  FScriptManagers.FreeObjects();
  FProcedureManagers.FreeObjects();
  FStatementManagers.FreeObjects();
  FCursors.FreeObjects();
}

}  // namespace zdb
