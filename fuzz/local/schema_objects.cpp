// Runs arbitrary text as one statement of a real local database (Customers: ID, Name with the index
// ByID; rows 1 to 40; the view Early; the function Twice; the trigger Watch), so that the definition
// statements of views, indexes, triggers, functions and procedures meet any token tree the parser
// builds. The world lives across inputs: what one input creates, the next may alter or drop.
// Beyond not crashing: a statement that does not compile fails with error 700; a run ends normally or
// with an engine error; afterwards no catalog update is left open, no definition lock is held (the
// catalog can be updated again and Customers opens exclusively), the database's use count is as
// before, and while Customers exists its index file agrees with its rows (VERIFY finds nothing).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbcursor.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbengine.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/storage/zdbcatalog_managers.h"
#include "fuzz/local/local_fuzz_world.h"

namespace {

using namespace zdb;
using namespace zdb::localfuzz;

void Run(TZDBLocalDatabaseManager& Database, const char16_t* Sql) {
  std::unique_ptr<TZDBStatementManager> statement(Database.PrepareStatement(Sql));
  std::unique_ptr<TZDBCursor> cursor(statement->Execute());
}

void MakeWorld() {
  TZDBLocalDatabaseManager& db = localfuzz::MakeWorld("/tmp/fuzz_schema_objects.XXXXXX");
  TZDBBaseTable* table = BeginCustomers(db);
  auto index = std::make_unique<TZDBIndex>(table->GetConfig(), table->GetCatalog());
  index->SetName(u"ByID");
  TZDBIndex* byID = table->GetIndexes().AddOwned(std::move(index));
  byID->AddColumn(table->GetColumns().FindColumn(u"ID", true));
  table->DynamicCreate();
  db.EndCreateTable(table);
  {
    std::unique_ptr<TZDBCursor> cursor(db.OpenTable(u"", u"Customers", false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (int32_t id = 1; id <= 40; ++id) {
      cursor->InitializeRow(*row);
      row->GetValues().GetItem(1)->SetAsInteger(id);
      row->GetValues().GetItem(2)->SetAsString(u"n" + FromUtf8(std::to_string(100 - id)));
      Check(cursor->Insert(*row));
    }
  }
  Run(db, u"CREATE VIEW Early AS SELECT ID, Name FROM Customers WHERE ID < 4 ORDER BY Name");
  Run(db, u"CREATE FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END");
  Run(db, u"CREATE TRIGGER Watch BEFORE UPDATE ON Customers BEGIN END");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gWorld == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  TZDBLocalDatabaseManager& db = *gWorld->Database;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int32_t uses = db.GetUseCount();
  std::unique_ptr<TZDBStatementManager> statement;
  try {
    statement.reset(db.PrepareStatement(FromUtf8(text)));
  } catch (const EZDBException& e) {
    Check(e.GetErrorCode() == ZDB_ERROR_COMPILE);
    return 0;
  } catch (const EZDBRuntimeError&) {
    // A text without a statement.
    return 0;
  }
  try {
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  } catch (const EZDBException&) {
  }
  statement.reset();
  Check(db.GetUseCount() == uses);
  TZDBCatalogManager& catalog = db.GetCatalogManager();
  Check(!catalog.GetUpdating());
  catalog.BeginUpdate();
  catalog.CancelUpdate();
  if (db.GetCatalogObject().GetDefaultSchema()->GetTables().FindByName(u"Customers", false) != nullptr) {
    Check(!db.VerifyTable(u"Customers", false));
    TZDBVirtualTableManager* manager = db.OpenTableManager(u"", u"Customers", true);
    manager->Close(false, true, true);
  }
  return 0;
}
