// Definition of the other schema objects of a database: views, indexes and text indexes, triggers,
// functions and procedures. They follow the protocol of the table definitions: a Begin checks the
// database and the user's rights, opens a catalog update and hands out the object to fill; End
// stores it and writes the catalog file; Cancel abandons it and reloads the catalog. DROP and RENAME
// are one call each and cancel their own update when they fail.
//
// Locks: ALTER VIEW, ALTER FUNCTION and ALTER PROCEDURE hold the object's exclusive lock, CREATE and
// ALTER TRIGGER the owning table's, from Begin to End or Cancel (FDefinitionLock); ALTER INDEX keeps
// the table's manager open exclusively over the same span (FAlterIndexManager). One definition is
// open at a time per database manager: the catalog update allows no other.
//
// Index files: an index of a base table exists in the catalog and in the table's index file. Every
// index operation changes both under the table's exclusive lock, and writes the catalog before it
// closes the manager, so that the files' structure checksum and the catalog's change together: when
// the catalog cannot be written, the index file and the checksum are put back first.

#include <algorithm>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

// The three states go out through the session's status messages. An operation sends StatusStarted
// once its object is known, then StatusDone after its work has ended or StatusNotCompleted when it
// is abandoned.
constexpr int32_t StatusStarted = 0;
constexpr int32_t StatusNotCompleted = 1;
constexpr int32_t StatusDone = 2;

// A status message sent while an error is on its way out must not replace that error.
template <class TSend>
void SendQuietly(TSend&& Send) {
  // Swallows every exception, so it belongs only in catch blocks and cancel paths, where an
  // earlier error matters more. It also wraps lock releases and manager closes there, so that the
  // cleanup steps after them still run.
  try {
    Send();
  } catch (...) {
  }
}

// Abandons a new object that was never stored: it is reported not completed, taken out of the
// container it may have reached (none when it had no container yet) and freed. A catalog reload
// after a cancelled update matches objects by ID: one the file does not know must be gone first.
void AbandonNewObject(TZDBLocalSessionManager& Session, TZDBConfigObjects* Container, TZDBConfigObject* Object) {
  // A null Object means the Begin failed before it had made one, so there is nothing to report or
  // free. Otherwise the message goes first, while the object still exists, and Remove comes before
  // delete so that the container never holds a freed pointer. The caller's pointer is invalid
  // afterwards.
  if (Object == nullptr) return;
  SendQuietly([&] { Session.CreateStatusMessage(StatusNotCompleted, *Object); });
  if (Container != nullptr && Container->IndexOf(Object) >= 0) Container->Remove(Object);
  delete Object;
}

// Either flag is enough. The index methods use this to end the catalog update early, but they
// relax the transaction and privilege checks on GetTemporaryForSession alone, so the two tests are
// not interchangeable.
bool IsTemporaryTable(const TZDBVirtualTable& Table) { return Table.GetTemporary() || Table.GetTemporaryForSession(); }

}  // namespace

// Expands to a call on GetLocalSession(), so it works only inside the manager's methods and
// lambdas that capture this. Free helpers such as AbandonNewObject take the session as a parameter
// instead. The state comes first here, as it does in the session's own calls.
#define ZDB_STATUS(State, Object, Procedure) GetLocalSession().Procedure(State, Object)

// ---- shared steps ---------------------------------------------------------------------------------

TZDBVirtualTable& TZDBLocalDatabaseManager::FindExistingVirtualTable(StringView TableName) {
  // Resolves the name in the Default schema for the current user. The result is not necessarily a
  // base table, which is why the index methods test it with dynamic_cast before they touch an
  // index file.
  return *FCatalog->FindVirtualTable(FCatalog->GetDefaultSchema(), TableName, GetSessionManager().GetCurrentUser(),
                                     true, true);
}

// The kind is found from the object's dynamic type, so callers can pass any privileged object.
// Null means that the object has no manager list, and the lock methods then go straight to the
// database's lock manager.
TZDBSchemaObjectManagers* TZDBLocalDatabaseManager::ManagersOf(TZDBPrivilegedSchemaObject& Object) const {
  if (dynamic_cast<TZDBBaseTable*>(&Object) != nullptr) return FTableManagers.get();
  if (dynamic_cast<TZDBView*>(&Object) != nullptr) return FViewManagers.get();
  if (dynamic_cast<TZDBRoutine*>(&Object) != nullptr) return FRoutineManagers.get();
  return nullptr;
}

// The result says whether the lock was taken. Callers keep it and unlock only when it is true,
// because an unlock without a matching lock would not belong to them.
bool TZDBLocalDatabaseManager::LockExclusive(TZDBPrivilegedSchemaObject& Object) {
  // Through the object's manager: one kept open without users gives up its shared lock first.
  if (TZDBSchemaObjectManagers* managers = ManagersOf(Object)) return managers->Get(Object, true)->LockObject(ltExclusive);
  // Objects without a manager list are locked directly, with no timeout set for the wait.
  return GetDatabaseLockManager().LockObject(Object, ltExclusive, TZDBLockManager::NoTimeout);
}

// Must take the same route as LockExclusive: a lock taken through an object's manager is given
// back through that manager. For this reason a manager may be removed only after the unlock, an
// order that drop, rename and alter all keep.
void TZDBLocalDatabaseManager::UnlockExclusive(TZDBPrivilegedSchemaObject& Object) {
  if (TZDBSchemaObjectManagers* managers = ManagersOf(Object)) {
    managers->Get(Object, true)->UnlockObject(ltExclusive);
    return;
  }
  GetDatabaseLockManager().UnlockObject(Object, ltExclusive);
}

// Locking a view or routine goes through a manager, which can stay in the list afterwards with
// nobody using it. Removing it makes the next use start with a new manager instead of one from
// before the definition changed. Managers of base tables are left alone.
void TZDBLocalDatabaseManager::RemoveUnusedManager(TZDBPrivilegedSchemaObject& Object) {
  if (dynamic_cast<TZDBBaseTable*>(&Object) != nullptr) return;
  TZDBSchemaObjectManagers* managers = ManagersOf(Object);
  if (managers == nullptr) return;
  int32_t handle = 0;
  TZDBSchemaObjectManager* manager = nullptr;
  // The search compares object addresses, not names, so it still works right after a rename. It
  // returns after the first match whether or not the manager was removed, so the iteration never
  // continues over a list that has just been changed. A manager still in use stays.
  while (managers->NextManager(handle, manager)) {
    if (&manager->GetSchemaObject() != &Object) continue;
    if (manager->GetUseCount() == 0) managers->Remove(Object);
    return;
  }
}

// The field is set only when the lock was really taken. Otherwise it stays as it was, and
// ReleaseDefinitionLock will not unlock something this definition never held.
void TZDBLocalDatabaseManager::HoldDefinitionLock(TZDBPrivilegedSchemaObject& Object) {
  if (LockExclusive(Object)) FDefinitionLock = &Object;
}

// The field is cleared before the unlock, so a second call does nothing. That matters when an End
// releases the lock and then fails to write the catalog: the Cancel that follows comes through
// here again and must not unlock twice.
void TZDBLocalDatabaseManager::ReleaseDefinitionLock() {
  TZDBPrivilegedSchemaObject* locked = FDefinitionLock;
  FDefinitionLock = nullptr;
  if (locked != nullptr) UnlockExclusive(*locked);
}

// Both fields are copied and cleared before any work, so a failure cannot leave them pointing at a
// manager that is already closed. Calling this with no alteration open returns at once.
void TZDBLocalDatabaseManager::CloseAlterIndexManager() {
  TZDBTableManager* manager = FAlterIndexManager;
  const int32_t pending = FAlterIndexNumber;
  FAlterIndexManager = nullptr;
  FAlterIndexNumber = -1;
  if (manager == nullptr) return;
  // An alteration that never reached its rebuild: the index file goes back to its copy.
  std::exception_ptr failure;
  // A position of 0 or more means that BeginAlterIndex succeeded and no rebuild has started. For
  // an index at position 2, a cancel before the rebuild calls CancelAlterIndex(2) and then closes;
  // once EndAlterIndex has set the field to -1, only the close remains.
  if (pending >= 0) {
    try {
      manager->CancelAlterIndex(pending);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The manager is closed even when putting the index file back failed, since otherwise the table
  // would stay open exclusively. The saved error is thrown only after that.
  manager->Close(false, true, true);
  if (failure) std::rethrow_exception(failure);
}

// The default branch serves procedures. Trigger must not be passed here: triggers live in their
// table's own container, and that kind is used only for the author check.
TZDBPrivilegedCatalogObjects& TZDBLocalDatabaseManager::DefinitionContainer(TDefinitionKind Kind) const {
  TZDBSchema* schema = FCatalog->GetDefaultSchema();
  switch (Kind) {
    case TDefinitionKind::View: return schema->GetViews();
    case TDefinitionKind::Function: return schema->GetFunctions();
    default: return schema->GetProcedures();
  }
}

void TZDBLocalDatabaseManager::CheckRoutineAuthor(TDefinitionKind Kind, const String& Text) {
  // Routine and trigger bodies run with the System user's rights, whoever calls or fires them: only an
  // administrator may write one, or any user with the Create privilege could act as System.
  if (Kind != TDefinitionKind::View) GetLocalSession().CheckAdministrator(Text);
}

TZDBPrivilegedSchemaObject* TZDBLocalDatabaseManager::BeginCreateDefinition(TDefinitionKind Kind, const String& Text,
                                                                             const String& Name) {
  // These checks run before BeginUpdate, so a refusal leaves no update to cancel. Text is the
  // statement as the user would write it and is handed to the checks. Unlike alter and drop,
  // creation can test the privilege this early because it needs only the database, not an existing
  // object.
  CheckOpen(Text);
  CheckWritable(Text);
  CheckNoTransaction(Text);
  GetSessionManager().CheckObjectPrivilege(GetDatabase(), PrivilegeCreate, Text);
  CheckRoutineAuthor(Kind, Text);
  CheckSystem(GetDatabase());
  FCatalogManager->BeginUpdate();
  // Owns the new object until the last step has succeeded. It is declared outside the try so that
  // the catch block can free the object before the cancel reloads the catalog.
  std::unique_ptr<TZDBPrivilegedConfigObject> made;
  try {
    made = DefinitionContainer(Kind).GetNewObject(GetSessionManager().GetCurrentUser());
    auto* object = static_cast<TZDBPrivilegedSchemaObject*>(made.get());
    object->SetName(Name);
    if (Kind == TDefinitionKind::View) {
      auto* view = static_cast<TZDBView*>(object);
      view->SetInternalName(Name);
      // Views take their lock slot from the numbering of virtual tables, while functions and
      // procedures share the one for routines. The slot has to be set before the object is handed
      // out.
      view->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
    } else {
      auto* routine = static_cast<TZDBRoutine*>(object);
      routine->SetInternalName(Name);
      routine->SetLockSlot(FCatalog->GetNewRoutineLockSlot());
    }
    object->GrantDefaultPrivileges();
    ZDB_STATUS(StatusStarted, *object, CreateStatusMessage);
  } catch (...) {
    made.reset();
    FCatalogManager->CancelUpdate();
    throw;
  }
  // Ownership passes to the caller as a raw pointer. The object is in no container yet, and the
  // catalog update stays open until the caller passes the pointer to the matching End or Cancel.
  return static_cast<TZDBPrivilegedSchemaObject*>(made.release());
}

void TZDBLocalDatabaseManager::EndCreateDefinition(TDefinitionKind Kind, TZDBPrivilegedSchemaObject* NewObject) {
  TZDBPrivilegedCatalogObjects& container = DefinitionContainer(Kind);
  // An End that failed while writing the catalog leaves the object in its container, so the test
  // keeps a repeated End from adding it twice. A Cancel after such a failure finds it there and
  // takes it out.
  if (container.IndexOf(NewObject) < 0) container.Add(NewObject);
  FCatalogManager->EndUpdate();
  ZDB_STATUS(StatusDone, *NewObject, CreateStatusMessage);
}

void TZDBLocalDatabaseManager::CancelCreateDefinition(TDefinitionKind Kind, TZDBPrivilegedSchemaObject* NewObject) {
  // The object leaves the container before CancelUpdate reloads the catalog. In the other order
  // the reload would meet an object that the catalog file does not contain.
  AbandonNewObject(GetLocalSession(), &DefinitionContainer(Kind), NewObject);
  FCatalogManager->CancelUpdate();
}

TZDBPrivilegedSchemaObject* TZDBLocalDatabaseManager::BeginAlterDefinition(TDefinitionKind Kind, const String& Text,
                                                                            const String& Name) {
  CheckOpen(Text);
  CheckWritable(Text);
  CheckNoTransaction(Text);
  CheckRoutineAuthor(Kind, Text);
  FCatalogManager->BeginUpdate();
  // Stays null until the name has been found. The cancel in the catch block then knows that no
  // object was touched and only ends the update.
  TZDBPrivilegedSchemaObject* object = nullptr;
  try {
    object = static_cast<TZDBPrivilegedSchemaObject*>(DefinitionContainer(Kind).FindByName(Name, true));
    ZDB_STATUS(StatusStarted, *object, AlterStatusMessage);
    GetSessionManager().CheckObjectPrivilege(GetDatabase(), PrivilegeAlter, Text);
    // The lock is taken last, once the object is found and the privilege is checked, so a refused
    // user never makes others wait. From here it is held until EndAlterDefinition or
    // CancelAlterDefinition.
    HoldDefinitionLock(*object);
  } catch (...) {
    CancelAlterDefinition(object);
    throw;
  }
  return object;
}

void TZDBLocalDatabaseManager::EndAlterDefinition(TZDBPrivilegedSchemaObject* ExistingObject) {
  ReleaseDefinitionLock();
  // Comes after the release, because the unlock goes through the manager that this may remove.
  RemoveUnusedManager(*ExistingObject);
  FCatalogManager->EndUpdate();
  ZDB_STATUS(StatusDone, *ExistingObject, AlterStatusMessage);
}

// Serves both the caller's cancel and a failed BeginAlterDefinition, which may pass null. Release
// and message are sent quietly so that CancelUpdate is reached in either case; without it the
// catalog update would stay open and block the next definition.
void TZDBLocalDatabaseManager::CancelAlterDefinition(TZDBPrivilegedSchemaObject* ExistingObject) {
  if (ExistingObject != nullptr) {
    SendQuietly([&] { ReleaseDefinitionLock(); });
    SendQuietly([&] { ZDB_STATUS(StatusNotCompleted, *ExistingObject, AlterStatusMessage); });
  }
  FCatalogManager->CancelUpdate();
}

void TZDBLocalDatabaseManager::DropDefinition(TDefinitionKind Kind, const String& Text, const String& Name) {
  CheckOpen(Text);
  CheckWritable(Text);
  CheckNoTransaction(Text);
  FCatalogManager->BeginUpdate();
  // Set only between the Started message and the successful catalog write. The catch block reads
  // it to decide whether a NotCompleted message is due, so an error in the name lookup reports
  // nothing.
  TZDBPrivilegedSchemaObject* started = nullptr;
  // Declared outside the try so that the dropped object outlives both the Done message and the
  // catch block, which still refer to it. It is freed when the method returns or the exception
  // leaves it.
  std::unique_ptr<TZDBPrivilegedSchemaObject> removed;
  try {
    TZDBPrivilegedCatalogObjects& container = DefinitionContainer(Kind);
    auto& object = *static_cast<TZDBPrivilegedSchemaObject*>(
        container.FindByName(Name, GetSessionManager().GetCurrentUser(), true));
    ZDB_STATUS(StatusStarted, object, DropStatusMessage);
    started = &object;
    GetSessionManager().CheckObjectPrivilege(GetDatabase(), PrivilegeDrop, Text);
    CheckSystem(object);
    // Dependencies are checked before the lock and before the container changes, so a refused drop
    // has nothing to undo.
    object.CheckDependencies(u"dropped");
    const bool locked = LockExclusive(object);
    try {
      // Remove only detaches the object, and the next line takes over its ownership. Should Remove
      // throw, the object still belongs to the container and the unique_ptr stays empty, so
      // nothing is freed twice.
      container.Remove(&object);
      removed.reset(&object);
    } catch (...) {
      if (locked) UnlockExclusive(object);
      throw;
    }
    if (locked) UnlockExclusive(object);
    // The manager refers to the object, which goes now.
    if (TZDBSchemaObjectManagers* managers = ManagersOf(object)) managers->Remove(object);
    FCatalogManager->EndUpdate();
    // Cleared as soon as the catalog is written: if the Done message below fails, the drop must
    // not be reported as not completed.
    started = nullptr;
    ZDB_STATUS(StatusDone, object, DropStatusMessage);
  } catch (...) {
    if (started != nullptr) SendQuietly([&] { ZDB_STATUS(StatusNotCompleted, *started, DropStatusMessage); });
    FCatalogManager->CancelUpdate();
    throw;
  }
}

void TZDBLocalDatabaseManager::RenameDefinition(TDefinitionKind Kind, const String& Text, const String& Name,
                                                const String& NewName) {
  CheckOpen(Text);
  CheckWritable(Text);
  CheckNoTransaction(Text);
  FCatalogManager->BeginUpdate();
  TZDBPrivilegedSchemaObject* found = nullptr;
  try {
    TZDBPrivilegedCatalogObjects& container = DefinitionContainer(Kind);
    auto& object = *static_cast<TZDBPrivilegedSchemaObject*>(
        container.FindByName(Name, GetSessionManager().GetCurrentUser(), true));
    ZDB_STATUS(StatusStarted, object, RenameStatusMessage);
    found = &object;
    GetSessionManager().CheckObjectPrivilege(GetDatabase(), PrivilegeAlter, Text);
    CheckSystem(object);
    // Checks the new name within the object's own kind; the switch below checks the kind that
    // shares its name space. Renaming function A to B is therefore tested against the functions
    // here and against the procedures there. Both tests come before SetName, so a refused name
    // leaves the object unchanged.
    container.CheckRename(&object, NewName);
    // Tables and views share one name space, and so do functions and procedures.
    TZDBSchema& schema = *FCatalog->GetDefaultSchema();
    switch (Kind) {
      case TDefinitionKind::View: schema.GetTables().CheckRename(&object, NewName); break;
      case TDefinitionKind::Function: schema.GetProcedures().CheckRename(&object, NewName); break;
      default: schema.GetFunctions().CheckRename(&object, NewName); break;
    }
    const bool locked = LockExclusive(object);
    // Objects that name this one keep the old name: they fail at their next compile.
    object.SetName(NewName);
    // Both names are set together, as BeginCreateDefinition does, so that they stay equal after a
    // rename.
    object.SetInternalName(NewName);
    if (locked) UnlockExclusive(object);
    // Runs after the unlock, which needs the manager, and finds it by the object's address, which
    // the rename did not change.
    RemoveUnusedManager(object);
    FCatalogManager->EndUpdate();
    ZDB_STATUS(StatusDone, object, RenameStatusMessage);
  } catch (...) {
    if (found != nullptr) SendQuietly([&] { ZDB_STATUS(StatusNotCompleted, *found, RenameStatusMessage); });
    FCatalogManager->CancelUpdate();
    throw;
  }
}

// ---- views ----------------------------------------------------------------------------------------

TZDBView* TZDBLocalDatabaseManager::BeginCreateView(const String& NewViewName) {
  // The cast is sound because the kind selects the container that makes the object: View leads to
  // the schema's views. The kind and the cast type must stay matched in each of these wrappers.
  return static_cast<TZDBView*>(
      BeginCreateDefinition(TDefinitionKind::View, SubstituteArgs(u"CREATE VIEW %s", {NewViewName}), NewViewName));
}

void TZDBLocalDatabaseManager::EndCreateView(TZDBView* NewView) { EndCreateDefinition(TDefinitionKind::View, NewView); }

// Frees NewView, so the caller must drop its pointer afterwards. CancelAlterView, by contrast,
// leaves the object in place, because the catalog owns it.
void TZDBLocalDatabaseManager::CancelCreateView(TZDBView* NewView) {
  CancelCreateDefinition(TDefinitionKind::View, NewView);
}

TZDBView* TZDBLocalDatabaseManager::BeginAlterView(const String& ExistingViewName) {
  return static_cast<TZDBView*>(BeginAlterDefinition(
      TDefinitionKind::View, SubstituteArgs(u"ALTER VIEW %s", {ExistingViewName}), ExistingViewName));
}

// Ending or cancelling an alteration takes no kind: the object is already in its container, and
// its manager list is found from its dynamic type.
void TZDBLocalDatabaseManager::EndAlterView(TZDBView* ExistingView) { EndAlterDefinition(ExistingView); }

void TZDBLocalDatabaseManager::CancelAlterView(TZDBView* ExistingView) { CancelAlterDefinition(ExistingView); }

// Complete in one call. The update is opened and then ended or cancelled inside DropDefinition, so
// no End or Cancel follows.
void TZDBLocalDatabaseManager::DropView(const String& ViewName) {
  DropDefinition(TDefinitionKind::View, SubstituteArgs(u"DROP VIEW %s", {ViewName}), ViewName);
}

void TZDBLocalDatabaseManager::RenameView(const String& ExistingViewName, const String& NewViewName) {
  RenameDefinition(TDefinitionKind::View, SubstituteArgs(u"RENAME VIEW %s TO %s", {ExistingViewName, NewViewName}),
                   ExistingViewName, NewViewName);
}

// ---- functions and procedures ---------------------------------------------------------------------

TZDBFunction* TZDBLocalDatabaseManager::BeginCreateFunction(const String& NewFunctionName) {
  // Same path as for views, but the Function kind also makes CheckRoutineAuthor demand an
  // administrator and gives the object a lock slot from the routines' numbering.
  return static_cast<TZDBFunction*>(BeginCreateDefinition(
      TDefinitionKind::Function, SubstituteArgs(u"CREATE FUNCTION %s", {NewFunctionName}), NewFunctionName));
}

void TZDBLocalDatabaseManager::EndCreateFunction(TZDBFunction* NewFunction) {
  EndCreateDefinition(TDefinitionKind::Function, NewFunction);
}

void TZDBLocalDatabaseManager::CancelCreateFunction(TZDBFunction* NewFunction) {
  CancelCreateDefinition(TDefinitionKind::Function, NewFunction);
}

TZDBFunction* TZDBLocalDatabaseManager::BeginAlterFunction(const String& ExistingFunctionName) {
  return static_cast<TZDBFunction*>(BeginAlterDefinition(
      TDefinitionKind::Function, SubstituteArgs(u"ALTER FUNCTION %s", {ExistingFunctionName}), ExistingFunctionName));
}

void TZDBLocalDatabaseManager::EndAlterFunction(TZDBFunction* ExistingFunction) { EndAlterDefinition(ExistingFunction); }

void TZDBLocalDatabaseManager::CancelAlterFunction(TZDBFunction* ExistingFunction) {
  CancelAlterDefinition(ExistingFunction);
}

void TZDBLocalDatabaseManager::DropFunction(const String& FunctionName) {
  DropDefinition(TDefinitionKind::Function, SubstituteArgs(u"DROP FUNCTION %s", {FunctionName}), FunctionName);
}

// The kind passed here also decides that the new name is tested against the procedures, not
// against tables.
void TZDBLocalDatabaseManager::RenameFunction(const String& ExistingFunctionName, const String& NewFunctionName) {
  RenameDefinition(TDefinitionKind::Function,
                   SubstituteArgs(u"RENAME FUNCTION %s TO %s", {ExistingFunctionName, NewFunctionName}),
                   ExistingFunctionName, NewFunctionName);
}

// Functions and procedures differ only in the container their kind selects and in the statement
// text; the checks, the lock slots and the update are the same.
TZDBProcedure* TZDBLocalDatabaseManager::BeginCreateProcedure(const String& NewProcedureName) {
  return static_cast<TZDBProcedure*>(BeginCreateDefinition(
      TDefinitionKind::Procedure, SubstituteArgs(u"CREATE PROCEDURE %s", {NewProcedureName}), NewProcedureName));
}

void TZDBLocalDatabaseManager::EndCreateProcedure(TZDBProcedure* NewProcedure) {
  EndCreateDefinition(TDefinitionKind::Procedure, NewProcedure);
}

void TZDBLocalDatabaseManager::CancelCreateProcedure(TZDBProcedure* NewProcedure) {
  CancelCreateDefinition(TDefinitionKind::Procedure, NewProcedure);
}

TZDBProcedure* TZDBLocalDatabaseManager::BeginAlterProcedure(const String& ExistingProcedureName) {
  return static_cast<TZDBProcedure*>(
      BeginAlterDefinition(TDefinitionKind::Procedure, SubstituteArgs(u"ALTER PROCEDURE %s", {ExistingProcedureName}),
                           ExistingProcedureName));
}

void TZDBLocalDatabaseManager::EndAlterProcedure(TZDBProcedure* ExistingProcedure) {
  // Needs the lock state left by BeginAlterProcedure in FDefinitionLock, so it must be called on
  // the same database manager.
  EndAlterDefinition(ExistingProcedure);
}

void TZDBLocalDatabaseManager::CancelAlterProcedure(TZDBProcedure* ExistingProcedure) {
  CancelAlterDefinition(ExistingProcedure);
}

void TZDBLocalDatabaseManager::DropProcedure(const String& ProcedureName) {
  DropDefinition(TDefinitionKind::Procedure, SubstituteArgs(u"DROP PROCEDURE %s", {ProcedureName}), ProcedureName);
}

void TZDBLocalDatabaseManager::RenameProcedure(const String& ExistingProcedureName, const String& NewProcedureName) {
  RenameDefinition(TDefinitionKind::Procedure,
                   SubstituteArgs(u"RENAME PROCEDURE %s TO %s", {ExistingProcedureName, NewProcedureName}),
                   ExistingProcedureName, NewProcedureName);
}

// ---- indexes --------------------------------------------------------------------------------------

TZDBIndex* TZDBLocalDatabaseManager::BeginCreateIndex(const String& TableName, TZDBVirtualTable*& ExistingTable,
                                                      const String& NewIndexName) {
  const String text = SubstituteArgs(u"CREATE INDEX %s ON %s", {NewIndexName, TableName});
  // Cleared first and set as soon as the table is found, so the catch block and the caller can
  // tell how far the call got. A null table tells the cancel that there is no index container to
  // look in.
  ExistingTable = nullptr;
  CheckOpen(text);
  CheckWritable(text);
  FCatalogManager->BeginUpdate();
  TZDBIndex* index = nullptr;
  try {
    TZDBVirtualTable& table = FindExistingVirtualTable(TableName);
    ExistingTable = &table;
    // A temporary table is not in the catalog file: its indexes need no update of it.
    if (IsTemporaryTable(table)) FCatalogManager->CancelUpdate();
    // Indexes of a session's temporary table may be created inside a transaction and without a
    // privilege check. A table for which only GetTemporary is true still passes both. The test has
    // to wait until the table is known, so these checks cannot stand with the ones at the top.
    if (!table.GetTemporaryForSession()) {
      CheckNoTransaction(text);
      GetSessionManager().CheckObjectPrivilege(table, PrivilegeCreate, text);
    }
    CheckSystem(table);
    table.CheckIndexable();
    // The raw pointer is stored at once, so if a later step throws, the cancel in the catch block
    // frees the index. It joins the table's indexes only in EndCreateIndex.
    index = static_cast<TZDBIndex*>(table.GetIndexes().GetNewObject().release());
    index->SetName(NewIndexName);
    ZDB_STATUS(StatusStarted, *index, CreateStatusMessage);
  } catch (...) {
    CancelCreateIndex(ExistingTable, index);
    throw;
  }
  return index;
}

void TZDBLocalDatabaseManager::EndCreateIndex(TZDBVirtualTable* ExistingTable, TZDBIndex* NewIndex) {
  TZDBIndexes& indexes = ExistingTable->GetIndexes();
  auto* table = dynamic_cast<TZDBBaseTable*>(ExistingTable);
  // Only a base table has an index file to build. For other tables adding the index to the
  // container completes the work.
  if (table == nullptr) {
    indexes.Add(NewIndex);
    FCatalogManager->EndUpdate();
    ZDB_STATUS(StatusDone, *NewIndex, CreateStatusMessage);
    return;
  }
  auto* manager = static_cast<TZDBTableManager*>(FTableManagers->Open(*table, ltExclusive));
  // Taken before the index is added, so that a failed catalog write can put back exactly this
  // value.
  const uint32_t oldCheckSum = table->GetCheckSum();
  bool built = false;
  try {
    // The index must be in the container before the build, because the container gives it the
    // position that CreateIndex uses to address it in the file.
    indexes.Add(NewIndex);
    built = manager->CreateIndex(NewIndex->GetPosition(), false);
    if (built) {
      // Computed with the new index already in the table, and only after a completed build, so a
      // cancelled build leaves the old checksum in place.
      table->SetCheckSum();
      try {
        FCatalogManager->EndUpdate();
      } catch (...) {
        // The catalog keeps the table without the index: so must the file, under the old checksum.
        SendQuietly([&] { manager->DropIndex(NewIndex->GetPosition(), false); });
        // Comes after the file's DropIndex, which still needs the index's position in the
        // container. The index is detached but not freed here; the caller still holds it and frees
        // it through CancelCreateIndex.
        indexes.Remove(NewIndex);
        table->AssignCheckSum(oldCheckSum);
        throw;
      }
    }
  } catch (...) {
    manager->Close(false, true, true);
    throw;
  }
  manager->Close(false, true, true);
  // A build that was cancelled is not an error: the method returns normally, but NewIndex has then
  // been freed by CancelCreateIndex. Callers must not use the pointer after this call without
  // knowing that the index was built.
  if (built) {
    ZDB_STATUS(StatusDone, *NewIndex, CreateStatusMessage);
  } else {
    // Cancelled while it was built: the file is as it was.
    CancelCreateIndex(ExistingTable, NewIndex);
  }
}

// Accepts any stage of a creation. With no table there is no container to search, and with no
// index there is nothing to report or free, but the update is cancelled in each case.
void TZDBLocalDatabaseManager::CancelCreateIndex(TZDBVirtualTable* ExistingTable, TZDBIndex* NewIndex) {
  AbandonNewObject(GetLocalSession(), ExistingTable != nullptr ? &ExistingTable->GetIndexes() : nullptr, NewIndex);
  FCatalogManager->CancelUpdate();
}

TZDBIndex* TZDBLocalDatabaseManager::BeginAlterIndex(const String& TableName, TZDBVirtualTable*& ExistingTable,
                                                     const String& ExistingIndexName) {
  const String text = SubstituteArgs(u"ALTER INDEX %s ON %s", {ExistingIndexName, TableName});
  ExistingTable = nullptr;
  CheckOpen(text);
  CheckWritable(text);
  FCatalogManager->BeginUpdate();
  TZDBIndex* index = nullptr;
  try {
    TZDBVirtualTable& table = FindExistingVirtualTable(TableName);
    ExistingTable = &table;
    if (IsTemporaryTable(table)) FCatalogManager->CancelUpdate();
    TZDBIndex& found = *static_cast<TZDBIndex*>(table.GetIndexes().FindByName(ExistingIndexName, true));
    if (!table.GetTemporaryForSession()) {
      CheckNoTransaction(text);
      GetSessionManager().CheckObjectPrivilege(table, PrivilegeAlter, text);
    }
    CheckSystem(found);
    ZDB_STATUS(StatusStarted, found, AlterStatusMessage);
    // Assigned after the Started message, so the cancel sends NotCompleted only for an index whose
    // start was reported.
    index = &found;
    if (auto* base = dynamic_cast<TZDBBaseTable*>(&table)) {
      // The order of these three lines lets a cancel know what to undo. The manager is stored
      // first, so it is closed even if BeginAlterIndex throws. The position is stored last, so the
      // index file is put back only when its copy was made.
      FAlterIndexManager = static_cast<TZDBTableManager*>(FTableManagers->Open(*base, ltExclusive));
      FAlterIndexManager->BeginAlterIndex(found.GetPosition());
      FAlterIndexNumber = found.GetPosition();
    }
  } catch (...) {
    CancelAlterIndex(ExistingTable, index);
    throw;
  }
  return index;
}

void TZDBLocalDatabaseManager::EndAlterIndex(TZDBVirtualTable* ExistingTable, TZDBIndex* ExistingIndex) {
  auto* table = dynamic_cast<TZDBBaseTable*>(ExistingTable);
  // Without a base table or an open manager there is no index file to rebuild, so the change is
  // complete once the catalog update ends.
  if (table == nullptr || FAlterIndexManager == nullptr) {
    FCatalogManager->EndUpdate();
    ZDB_STATUS(StatusDone, *ExistingIndex, AlterStatusMessage);
    return;
  }
  TZDBTableManager& manager = *FAlterIndexManager;
  const int32_t position = ExistingIndex->GetPosition();
  // The rebuild puts the index file back itself when it fails or is cancelled.
  FAlterIndexNumber = -1;
  // False means the rebuild was cancelled, not that it failed; failures arrive as exceptions. The
  // cancel below then finds position -1 and closes the manager without restoring the index file a
  // second time.
  const bool rebuilt = manager.EndAlterIndex(position, false);
  if (!rebuilt) {
    // The manager put the index file back as it was.
    CancelAlterIndex(ExistingTable, ExistingIndex);
    return;
  }
  table->SetCheckSum();
  FCatalogManager->EndUpdate();
  // Closes the table only now, so that the exclusive hold covers the rebuild, the checksum and the
  // catalog write. It also clears the fields for the next ALTER INDEX.
  CloseAlterIndexManager();
  ZDB_STATUS(StatusDone, *ExistingIndex, AlterStatusMessage);
}

// The manager is closed in both branches, since a failure can come at any point of the Begin; only
// the message needs both objects. CloseAlterIndexManager can rethrow a failed restore, which is
// kept quiet here so that the catalog update is still cancelled.
void TZDBLocalDatabaseManager::CancelAlterIndex(TZDBVirtualTable* ExistingTable, TZDBIndex* ExistingIndex) {
  if (ExistingTable != nullptr && ExistingIndex != nullptr) {
    SendQuietly([&] { CloseAlterIndexManager(); });
    SendQuietly([&] { ZDB_STATUS(StatusNotCompleted, *ExistingIndex, AlterStatusMessage); });
  } else {
    SendQuietly([&] { CloseAlterIndexManager(); });
  }
  FCatalogManager->CancelUpdate();
}

void TZDBLocalDatabaseManager::DropIndex(const String& TableName, const String& IndexName) {
  const String text = SubstituteArgs(u"DROP INDEX %s FROM %s", {IndexName, TableName});
  CheckOpen(text);
  CheckWritable(text);
  FCatalogManager->BeginUpdate();
  TZDBIndex* started = nullptr;
  // Keeps the dropped index alive for the last status message. It stays empty when the drop is
  // refused or cancelled, and the index then remains with its table.
  std::unique_ptr<TZDBIndex> removed;
  try {
    TZDBVirtualTable& table = FindExistingVirtualTable(TableName);
    if (IsTemporaryTable(table)) FCatalogManager->CancelUpdate();
    TZDBIndexes& indexes = table.GetIndexes();
    TZDBIndex& index = *static_cast<TZDBIndex*>(indexes.FindByName(IndexName, true));
    ZDB_STATUS(StatusStarted, index, DropStatusMessage);
    started = &index;
    if (!table.GetTemporaryForSession()) {
      CheckNoTransaction(text);
      GetSessionManager().CheckObjectPrivilege(table, PrivilegeDrop, text);
    }
    CheckSystem(index);
    auto* base = dynamic_cast<TZDBBaseTable*>(&table);
    if (base == nullptr) {
      // An index of a table that is not a base table exists only in this container, so removing it
      // is the whole drop.
      indexes.Remove(&index);
      removed.reset(&index);
      FCatalogManager->EndUpdate();
    } else {
      auto* manager = static_cast<TZDBTableManager*>(FTableManagers->Open(*base, ltExclusive));
      bool dropped = false;
      try {
        // Must precede Remove, because the file's index is addressed by the position that the
        // container holds. False means the drop was cancelled, and then neither container nor
        // checksum is touched.
        dropped = manager->DropIndex(index.GetPosition(), true);
        if (dropped) {
          indexes.Remove(&index);
          removed.reset(&index);
          base->SetCheckSum();
          FCatalogManager->EndUpdate();
        }
      } catch (...) {
        manager->Close(false, true, true);
        throw;
      }
      manager->Close(false, true, true);
      if (!dropped) {
        // Cleared before the message: if CancelUpdate below throws, the outer catch must not
        // report the same index a second time.
        started = nullptr;
        SendQuietly([&] { ZDB_STATUS(StatusNotCompleted, index, DropStatusMessage); });
        FCatalogManager->CancelUpdate();
        return;
      }
    }
    started = nullptr;
    ZDB_STATUS(StatusDone, index, DropStatusMessage);
  } catch (...) {
    if (started != nullptr) SendQuietly([&] { ZDB_STATUS(StatusNotCompleted, *started, DropStatusMessage); });
    FCatalogManager->CancelUpdate();
    throw;
  }
}

void TZDBLocalDatabaseManager::RenameIndex(const String& TableName, const String& ExistingIndexName,
                                           const String& NewIndexName) {
  const String text = SubstituteArgs(u"RENAME INDEX %s ON %s TO %s", {ExistingIndexName, TableName, NewIndexName});
  CheckOpen(text);
  CheckWritable(text);
  FCatalogManager->BeginUpdate();
  TZDBIndex* found = nullptr;
  try {
    TZDBVirtualTable& table = FindExistingVirtualTable(TableName);
    if (IsTemporaryTable(table)) FCatalogManager->CancelUpdate();
    TZDBIndexes& indexes = table.GetIndexes();
    TZDBIndex& index = *static_cast<TZDBIndex*>(indexes.FindByName(ExistingIndexName, true));
    ZDB_STATUS(StatusStarted, index, RenameStatusMessage);
    found = &index;
    if (!table.GetTemporaryForSession()) {
      CheckNoTransaction(text);
      GetSessionManager().CheckObjectPrivilege(table, PrivilegeAlter, text);
    }
    CheckSystem(index);
    // Checked before the table is opened exclusively and before the name changes, so a refused
    // name costs no lock and needs no undoing.
    indexes.CheckRename(&index, NewIndexName);
    auto* base = dynamic_cast<TZDBBaseTable*>(&table);
    if (base == nullptr) {
      index.SetName(NewIndexName);
      FCatalogManager->EndUpdate();
    } else {
      auto* manager = static_cast<TZDBTableManager*>(FTableManagers->Open(*base, ltExclusive));
      // Name and checksum are saved together because the checksum depends on the index names.
      // Putting back only one of them would leave the table's checksum out of step with its
      // definition.
      const String oldName = index.GetName();
      const uint32_t oldCheckSum = base->GetCheckSum();
      try {
        index.SetName(NewIndexName);
        base->SetCheckSum();
        // A rename changes no index data, so nothing else would cause the files to be written. The
        // mark makes the closing manager store the new checksum in them.
        manager->MarkFilesModified();
        try {
          FCatalogManager->EndUpdate();
        } catch (...) {
          // The files are written when the manager closes: they keep the checksum of the old name.
          index.SetName(oldName);
          base->AssignCheckSum(oldCheckSum);
          throw;
        }
      } catch (...) {
        manager->Close(false, true, true);
        throw;
      }
      // Closed only after the catalog has the new name, or on the error path after the old name
      // and checksum are back. The close writes the files, so whatever checksum the table holds at
      // that moment is the one they get.
      manager->Close(false, true, true);
    }
    ZDB_STATUS(StatusDone, index, RenameStatusMessage);
  } catch (...) {
    if (found != nullptr) SendQuietly([&] { ZDB_STATUS(StatusNotCompleted, *found, RenameStatusMessage); });
    FCatalogManager->CancelUpdate();
    throw;
  }
}

// ---- triggers -------------------------------------------------------------------------------------

TZDBTrigger* TZDBLocalDatabaseManager::BeginCreateTrigger(const String& TableName, TZDBBaseTable*& ExistingTable,
                                                          const String& NewTriggerName) {
  const String text = SubstituteArgs(u"CREATE TRIGGER %s ON %s", {NewTriggerName, TableName});
  ExistingTable = nullptr;
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  CheckRoutineAuthor(TDefinitionKind::Trigger, text);
  FCatalogManager->BeginUpdate();
  TZDBTrigger* trigger = nullptr;
  try {
    TZDBBaseTable& table = FindExistingTable(TableName);
    ExistingTable = &table;
    // The privilege is tested on the table, not on the database as for views and routines, because
    // a trigger belongs to its table.
    GetSessionManager().CheckObjectPrivilege(table, PrivilegeCreate, text);
    CheckSystem(table);
    trigger = static_cast<TZDBTrigger*>(table.GetTriggers().GetNewObject().release());
    trigger->SetName(NewTriggerName);
    ZDB_STATUS(StatusStarted, *trigger, CreateStatusMessage);
    // Locks the owning table, since the trigger will join that table's list. It is the last step,
    // so after a failure in an earlier one the cancel finds no lock to release.
    HoldDefinitionLock(table);
  } catch (...) {
    CancelCreateTrigger(ExistingTable, trigger);
    throw;
  }
  return trigger;
}

namespace {

// A requested place below 0 is the first; one at or past the end appends.
void PlaceTrigger(TZDBTriggers& Triggers, TZDBTrigger* Trigger, int32_t Position) {
  // With three triggers, a request for -1 becomes 0 and goes in front, 2 is inserted before the
  // last one, and 3 or 7 is appended. The count is the list's current one, so a trigger being
  // moved must be taken out first.
  Position = std::max(Position, 0);
  if (Position < Triggers.GetCount()) {
    Triggers.Insert(Position, Trigger);
  } else {
    Triggers.Add(Trigger);
  }
}

}  // namespace

void TZDBLocalDatabaseManager::EndCreateTrigger(TZDBBaseTable* ExistingTable, TZDBTrigger* NewTrigger) {
  TZDBTriggers& triggers = ExistingTable->GetTriggers();
  if (triggers.IndexOf(NewTrigger) < 0) {
    // The flag tells a place that was asked for from a position that merely has its initial value.
    // Without it each new trigger would be put at whatever number the field happens to hold,
    // instead of at the end.
    if (NewTrigger->GetPositionChanged()) {
      PlaceTrigger(triggers, NewTrigger, NewTrigger->GetPosition());
    } else {
      triggers.Add(NewTrigger);
    }
  }
  NewTrigger->SetPositionChanged(false);
  ReleaseDefinitionLock();
  FCatalogManager->EndUpdate();
  ZDB_STATUS(StatusDone, *NewTrigger, CreateStatusMessage);
}

void TZDBLocalDatabaseManager::CancelCreateTrigger(TZDBBaseTable* ExistingTable, TZDBTrigger* NewTrigger) {
  // The lock goes first, while the table it refers to is certain to be the same object; the reload
  // in CancelUpdate comes last. The new trigger is freed in between.
  SendQuietly([&] { ReleaseDefinitionLock(); });
  AbandonNewObject(GetLocalSession(), ExistingTable != nullptr ? &ExistingTable->GetTriggers() : nullptr, NewTrigger);
  FCatalogManager->CancelUpdate();
}

TZDBTrigger* TZDBLocalDatabaseManager::BeginAlterTrigger(const String& TableName, TZDBBaseTable*& ExistingTable,
                                                         const String& ExistingTriggerName) {
  const String text = SubstituteArgs(u"ALTER TRIGGER %s ON %s", {ExistingTriggerName, TableName});
  ExistingTable = nullptr;
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  CheckRoutineAuthor(TDefinitionKind::Trigger, text);
  FCatalogManager->BeginUpdate();
  TZDBTrigger* trigger = nullptr;
  try {
    TZDBBaseTable& table = FindExistingTable(TableName);
    ExistingTable = &table;
    // The trigger is looked up in its own table's list, so triggers of different tables are not
    // confused by name.
    TZDBTrigger& found = *static_cast<TZDBTrigger*>(table.GetTriggers().FindByName(ExistingTriggerName, true));
    GetSessionManager().CheckObjectPrivilege(table, PrivilegeAlter, text);
    ZDB_STATUS(StatusStarted, found, AlterStatusMessage);
    trigger = &found;
    HoldDefinitionLock(table);
  } catch (...) {
    CancelAlterTrigger(ExistingTable, trigger);
    throw;
  }
  return trigger;
}

void TZDBLocalDatabaseManager::EndAlterTrigger(TZDBBaseTable* ExistingTable, TZDBTrigger* ExistingTrigger) {
  TZDBTriggers& triggers = ExistingTable->GetTriggers();
  if (ExistingTrigger->GetPositionChanged()) {
    // Read before the trigger leaves the list. The place counts in the list without it: with A, B,
    // C, moving A to 2 first leaves B, C, and as 2 is not below the count of 2, A is appended,
    // giving B, C, A. Moving C to 0 gives C, A, B.
    const int32_t requested = ExistingTrigger->GetPosition();
    const int32_t current = triggers.IndexOf(ExistingTrigger);
    // Delete here only detaches the trigger; the same pointer is put back just below, so it must
    // not be freed in between.
    if (current >= 0) triggers.Delete(current);
    try {
      PlaceTrigger(triggers, ExistingTrigger, requested);
    } catch (...) {
      // Back in its old place, so that the cancel that follows finds it.
      triggers.Insert(std::min(std::max(current, 0), triggers.GetCount()), ExistingTrigger);
      throw;
    }
    ExistingTrigger->SetPositionChanged(false);
  } else {
    // Without a move no container call has run, so the information kept about the triggers is set
    // up again by hand to take in the altered definition.
    triggers.SetupTriggerInformation();
  }
  ReleaseDefinitionLock();
  FCatalogManager->EndUpdate();
  ZDB_STATUS(StatusDone, *ExistingTrigger, AlterStatusMessage);
}

void TZDBLocalDatabaseManager::CancelAlterTrigger(TZDBBaseTable* ExistingTable, TZDBTrigger* ExistingTrigger) {
  SendQuietly([&] { ReleaseDefinitionLock(); });
  if (ExistingTable != nullptr && ExistingTrigger != nullptr) {
    // A requested place that was never taken: the trigger is where its container holds it.
    const int32_t at = ExistingTable->GetTriggers().IndexOf(ExistingTrigger);
    if (at >= 0) ExistingTrigger->SetPosition(at);
    // Cleared after SetPosition, so that a later EndAlterTrigger does not take the restored place
    // for a requested move.
    ExistingTrigger->SetPositionChanged(false);
    SendQuietly([&] { ZDB_STATUS(StatusNotCompleted, *ExistingTrigger, AlterStatusMessage); });
  }
  FCatalogManager->CancelUpdate();
}

void TZDBLocalDatabaseManager::DropTrigger(const String& TableName, const String& TriggerName) {
  const String text = SubstituteArgs(u"DROP TRIGGER %s FROM %s", {TriggerName, TableName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  FCatalogManager->BeginUpdate();
  TZDBTrigger* started = nullptr;
  std::unique_ptr<TZDBTrigger> removed;
  try {
    TZDBBaseTable& table = FindExistingTable(TableName);
    TZDBTriggers& triggers = table.GetTriggers();
    TZDBTrigger& trigger = *static_cast<TZDBTrigger*>(triggers.FindByName(TriggerName, true));
    ZDB_STATUS(StatusStarted, trigger, DropStatusMessage);
    started = &trigger;
    GetSessionManager().CheckObjectPrivilege(table, PrivilegeDrop, text);
    CheckSystem(table);
    // Runs before the table is locked and before the list changes, so a refusal leaves the trigger
    // in place.
    trigger.CheckDependencies(u"dropped");
    const bool locked = LockExclusive(table);
    try {
      // The table's exclusive lock covers only the change of its trigger list. Ownership passes to
      // the unique_ptr as in DropDefinition, which keeps the trigger alive for the Done message.
      triggers.Remove(&trigger);
      removed.reset(&trigger);
    } catch (...) {
      if (locked) UnlockExclusive(table);
      throw;
    }
    if (locked) UnlockExclusive(table);
    FCatalogManager->EndUpdate();
    started = nullptr;
    ZDB_STATUS(StatusDone, trigger, DropStatusMessage);
  } catch (...) {
    if (started != nullptr) SendQuietly([&] { ZDB_STATUS(StatusNotCompleted, *started, DropStatusMessage); });
    FCatalogManager->CancelUpdate();
    throw;
  }
}

void TZDBLocalDatabaseManager::RenameTrigger(const String& TableName, const String& ExistingTriggerName,
                                             const String& NewTriggerName) {
  const String text =
      SubstituteArgs(u"RENAME TRIGGER %s ON %s TO %s", {ExistingTriggerName, TableName, NewTriggerName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  FCatalogManager->BeginUpdate();
  TZDBTrigger* found = nullptr;
  try {
    TZDBBaseTable& table = FindExistingTable(TableName);
    TZDBTriggers& triggers = table.GetTriggers();
    TZDBTrigger& trigger = *static_cast<TZDBTrigger*>(triggers.FindByName(ExistingTriggerName, true));
    ZDB_STATUS(StatusStarted, trigger, RenameStatusMessage);
    found = &trigger;
    GetSessionManager().CheckObjectPrivilege(table, PrivilegeAlter, text);
    CheckSystem(table);
    // The new name is tested only against the triggers of this table, since each table has its own
    // list.
    triggers.CheckRename(&trigger, NewTriggerName);
    const bool locked = LockExclusive(table);
    trigger.SetName(NewTriggerName);
    if (locked) UnlockExclusive(table);
    FCatalogManager->EndUpdate();
    ZDB_STATUS(StatusDone, trigger, RenameStatusMessage);
  } catch (...) {
    if (found != nullptr) SendQuietly([&] { ZDB_STATUS(StatusNotCompleted, *found, RenameStatusMessage); });
    FCatalogManager->CancelUpdate();
    throw;
  }
}

namespace {

// The statement text of ENABLE and DISABLE: "<VERB> TRIGGER name ON table" or "<VERB> TRIGGERS ON table".
String EnableText(bool Enable, const String& TableName, const String* TriggerName) {
  // The verb becomes part of the format, while the names are passed as arguments. A null
  // TriggerName selects the plural form: disabling gives "DISABLE TRIGGERS ON Orders" for table
  // Orders, and "DISABLE TRIGGER Audit ON Orders" when the trigger Audit is named.
  const String verb = Enable ? u"ENABLE" : u"DISABLE";
  if (TriggerName == nullptr) return SubstituteArgs(verb + u" TRIGGERS ON %s", {TableName});
  return SubstituteArgs(verb + u" TRIGGER %s ON %s", {*TriggerName, TableName});
}

}  // namespace

// Serves all four enable and disable calls. It takes a catalog read, not an update, so it writes
// no catalog file and asks neither for a writable database nor for the absence of a transaction.
// Each path out must pass through EndRead.
void TZDBLocalDatabaseManager::SetTriggersEnabled(const String& TableName, const String* TriggerName, bool Enable) {
  const String text = EnableText(Enable, TableName, TriggerName);
  CheckOpen(text);
  FCatalogManager->BeginRead();
  try {
    TZDBBaseTable& table = FindExistingTable(TableName);
    TZDBTriggers& triggers = table.GetTriggers();
    // Null stands for all triggers of the table. A named trigger is looked up before the loop, so
    // that an unknown name fails before anything has changed.
    TZDBTrigger* only =
        TriggerName != nullptr ? static_cast<TZDBTrigger*>(triggers.FindByName(*TriggerName, true)) : nullptr;
    GetSessionManager().CheckObjectPrivilege(table, PrivilegeAlter, text);
    CheckSystem(table);
    for (int32_t i = 0; i < triggers.GetCount(); ++i) {
      TZDBTrigger* trigger = triggers.GetTrigger(i);
      // The match is by address, as the lookup returned an object of this same list. The loop
      // therefore changes and reports one trigger, or each in turn when none was named.
      if (only != nullptr && trigger != only) continue;
      trigger->SetEnabled(Enable);
      if (only != nullptr) MarkInformationTableNotLoaded(TZDBTriggers::GetTableName());
      if (Enable) {
        GetLocalSession().EnabledStatusMessage(*trigger);
      } else {
        GetLocalSession().DisabledStatusMessage(*trigger);
      }
    }
    // For a whole table the Information schema's trigger table is marked once, after the loop,
    // instead of for each trigger. With a single trigger the loop has already done it.
    if (only == nullptr) MarkInformationTableNotLoaded(TZDBTriggers::GetTableName());
  } catch (...) {
    FCatalogManager->EndRead();
    throw;
  }
  FCatalogManager->EndRead();
}

// Passes the address of the name to select one trigger; the plural calls pass null instead. An
// empty name is therefore still a name to look up, not a request for all triggers.
void TZDBLocalDatabaseManager::EnableTrigger(const String& TableName, const String& TriggerName) {
  SetTriggersEnabled(TableName, &TriggerName, true);
}

void TZDBLocalDatabaseManager::EnableTriggers(const String& TableName) { SetTriggersEnabled(TableName, nullptr, true); }

void TZDBLocalDatabaseManager::DisableTrigger(const String& TableName, const String& TriggerName) {
  SetTriggersEnabled(TableName, &TriggerName, false);
}

void TZDBLocalDatabaseManager::DisableTriggers(const String& TableName) {
  SetTriggersEnabled(TableName, nullptr, false);
}
#undef ZDB_STATUS

}  // namespace zdb
