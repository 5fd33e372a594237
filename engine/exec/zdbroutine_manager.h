#pragma once
// TZDBRoutineManager: the open form of one stored procedure or function inside one local database
// manager. While it is open, a routine written in SQL keeps its compiled definition with the token
// values bound (the parameters, the result and the body), and an external routine keeps its module
// open. Procedure managers and routine values call the routine through it.
//
//   OpenObject   as the System user: SQL: compile, bind the definition's tokens under the manager's
//                context; external: compile, open the module
//   CloseObject  reset the definition's tokens; SQL: release the compiled form; external: close the
//                module. A failure here is written to the session's log (function code 0) and goes no
//                further: closing a routine always completes.
//
// Not thread-safe: one session uses a manager at a time.

#include <memory>

#include "engine/storage/zdbschema_object_manager.h"

namespace zdb {

class TZDBExprToken;
class TZDBRoutine;

class TZDBRoutineManager : public TZDBSchemaObjectManager {
 public:
  TZDBRoutineManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager, TZDBRoutine& RoutineToManage);

  TZDBRoutine& GetRoutine() const { return FRoutine; }
  // The compiled routine token (parameters in argument 0, result in 2, return cursors in 3, body in 5);
  // null while an SQL routine is not compiled.
  TZDBExprToken* GetDefinitionTokens() const;

  void OpenObject() override;
  void CloseObject() override;

 private:
  TZDBRoutine& FRoutine;
};

// The routine managers of one database (4096 at most).
class TZDBRoutineManagers : public TZDBSchemaObjectManagers {
 public:
  using TZDBSchemaObjectManagers::TZDBSchemaObjectManagers;
  std::unique_ptr<TZDBSchemaObjectManager> CreateManager(TZDBLocalDatabaseManagerBase& DatabaseManager,
                                                         TZDBPrivilegedSchemaObject& SchemaObject) override;
};

}  // namespace zdb
