// Registration and filling of a database's Information schema (the loaders are in
// zdblocal_information_loaders.cpp).

#include "engine/local/zdblocal_information.h"

#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_system_tables.h"

namespace zdb {

void TZDBLocalDatabaseManager::CreateInformationTables() {
  if (!FCreateSchemaInformation || FInformationSchemaCreated) return;
  for (const TZDBInformationTable& table : InformationTables())
    RegisterInformationTable(table.Name, table.BuildTable, false, table.Load, false);
  FInformationSchemaCreated = true;
}

void TZDBLocalDatabaseManager::RegisterInformationTable(StringView Name, TZDBBuildTableFunction TableClass,
                                                        bool AlwaysLoadTable, TZDBLoadTableMethod LoadMethod,
                                                        bool NonCatalogTableLoad) {
  TZDBSchema* information = FCatalog->GetInformationSchema();
  std::unique_ptr<TZDBBaseTable> table = CreateSystemTable(GetDatabase().GetConfig(), FCatalog, Name, TableClass,
                                                           LoadMethod, AlwaysLoadTable, NonCatalogTableLoad);
  // Not part of the stored catalog: no lock slot, no catalog update, its files private to the session.
  table->SetTemporary(true);
  information->GetTables().AddOwned(std::move(table));
}

void TZDBLocalDatabaseManager::PopulateInformationTable(TZDBTableManager& TableManager) {
  PopulateSystemTable(GetLocalSession(), TableManager);
}

}  // namespace zdb
