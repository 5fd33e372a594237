// COMPARE DATABASE of the local database manager, and the one-statement runner that replays
// definitions in this database.
//
// The comparison lists, in the Default schema's difference, the objects to create, alter and drop so
// that this database's Default schema becomes the target's; each listed object carries its statement
// (creations and drops end with '!', alterations with the caller's terminator). The Information
// schema's SchemaDifference table shows the list.

#include <memory>

#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/client/zdbcursor.h"
#include "engine/local/zdblocal_database.h"

namespace zdb {

namespace {

// Runs Work between a read of each catalog, so neither changes under the comparison.
template <class F>
void ReadingBoth(TZDBCatalogManager& First, TZDBCatalogManager& Second, F&& Work) {
  First.BeginRead();
  try {
    Second.BeginRead();
    try {
      Work();
    } catch (...) {
      Second.EndRead();
      throw;
    }
    Second.EndRead();
  } catch (...) {
    First.EndRead();
    throw;
  }
  First.EndRead();
}

}  // namespace

bool TZDBLocalDatabaseManager::Compare(TZDBLocalDatabaseManager& TargetDatabaseManager, Char StatementTerminator) {
  Open(ltShared);
  try {
    TargetDatabaseManager.Open(ltShared);
    try {
      ReadingBoth(*FCatalogManager, TargetDatabaseManager.GetCatalogManager(), [&] {
        TZDBSchema& source = *FCatalog->GetDefaultSchema();
        TZDBSchema& target = *TargetDatabaseManager.GetCatalogObject().GetDefaultSchema();
        // The snapshots are kept between uses: both are taken afresh so that the statements describe
        // the catalogs as they are now.
        source.GetSchemaObjects().Clear();
        target.GetSchemaObjects().Clear();
        source.GetSchemaDifference().Build(source.GetSchemaObjects(), target.GetSchemaObjects(), StatementTerminator);
      });
      MarkInformationTableNotLoaded(TZDBSchemaDifference::GetTableName());
    } catch (...) {
      try {
        TargetDatabaseManager.Close(false);
      } catch (...) {
      }
      throw;
    }
    TargetDatabaseManager.Close(false);
  } catch (...) {
    try {
      Close(false);
    } catch (...) {
    }
    throw;
  }
  Close(false);
  return true;
}

void TZDBLocalDatabaseManager::ExecuteStatement(const String& SQL) {
  std::unique_ptr<TZDBStatementManager> statement(PrepareStatement(SQL));
  std::unique_ptr<TZDBCursor> cursor(statement->Execute());
}

}  // namespace zdb
