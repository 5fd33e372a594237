/*
 * Gives a local database manager its path rules and plain defaults for the operations a higher
 * layer may override. The constructor binds the session, the configuration entry and the file
 * manager, and the path and schema lookups read them on each call without caching. Table managers
 * are created here directly, while operations that need a catalog of tables raise until a derived
 * class replaces them.
 */
#include "engine/storage/zdblocal_database_base.h"

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

// Only references are stored: the session, the entry and the file manager must outlive this
// object.
TZDBLocalDatabaseManagerBase::TZDBLocalDatabaseManagerBase(TZDBLocalSessionManagerBase& SessionManagerToUse,
                                                           TZDBDatabaseContainer& DatabaseToUse,
                                                           TZDBFileManager& FileManagerToUse)
    : FSessionManager(SessionManagerToUse), FDatabase(DatabaseToUse), FFileManager(FileManagerToUse) {}

String TZDBLocalDatabaseManagerBase::GetDatabasePath() const {
  const String& path = FDatabase.GetPath();
  if (!path.empty() && !IsRelativePath(path)) return path;
  // With the configuration in C:\Data, a Path of Sales gives C:\Data\Sales, while D:\Sales is
  // returned unchanged by the line above.
  return AddTrailingBackslash(FSessionManager.GetConfig().GetPath()) + path;
}

TZDBFileManager* TZDBLocalDatabaseManagerBase::GetSchemaFileManager(StringView SchemaName) const {
  if (SchemaName.empty() || TextEqualsIgnoreCase(SchemaName, u"Default")) return &FFileManager;
  if (TextEqualsIgnoreCase(SchemaName, u"Information")) {
    TZDBDatabaseContainer* configDatabase = FSessionManager.GetConfig().GetConfigDatabase();
    // Without a Configuration database the answer is null, the same as for an unknown schema, so
    // callers must test for it.
    if (configDatabase == nullptr) return nullptr;
    return &FSessionManager.GetEngineManager().GetFileManagerForDatabase(
        *configDatabase, FSessionManager.GetSettings().GetLargeFileSupport());
  }
  return nullptr;
}

std::unique_ptr<TZDBTableManager> TZDBLocalDatabaseManagerBase::CreateTableManager(TZDBBaseTable& Table) {
  return std::make_unique<TZDBTableManager>(*this, Table);
}

TZDBStatementManager* TZDBLocalDatabaseManagerBase::PrepareStatement(const String& StatementToPrepare, int32_t,
                                                                     int32_t) {
  // The position is dropped here; an override that wants it in compile errors has to use it
  // itself.
  return PrepareStatement(StatementToPrepare);
}

namespace {
// The storage layer has no catalog of tables: only a database manager of a higher layer can answer.
[[noreturn]] void NotSupported(const char16_t* Operation) {
  // Being noreturn, this lets the functions below end without a return value. The operation's name
  // closes the message, as in "does not support OpenRoutine".
  throw EZDBRuntimeError(String(u"The database manager does not support ") + Operation);
}
}  // namespace

TZDBVirtualTableManager* TZDBLocalDatabaseManagerBase::OpenTableManager(const String&, const String&, bool) {
  NotSupported(u"OpenTableManager");
}

TZDBSchemaObjectManager* TZDBLocalDatabaseManagerBase::OpenRoutine(const String&, const String&) {
  NotSupported(u"OpenRoutine");
}

TZDBBaseTable* TZDBLocalDatabaseManagerBase::BeginCreateTemporaryTable(const String&, bool) {
  NotSupported(u"BeginCreateTemporaryTable");
}

void TZDBLocalDatabaseManagerBase::EndCreateTemporaryTable(TZDBBaseTable*) { NotSupported(u"EndCreateTemporaryTable"); }

void TZDBLocalDatabaseManagerBase::CancelCreateTemporaryTable(TZDBBaseTable*) {
  NotSupported(u"CancelCreateTemporaryTable");
}

void TZDBLocalDatabaseManagerBase::RemoveTemporaryTable(TZDBBaseTable*&) { NotSupported(u"RemoveTemporaryTable"); }

}  // namespace zdb
