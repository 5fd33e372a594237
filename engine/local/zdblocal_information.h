#pragma once
// The Information schema of a database: 25 read-only system tables that describe the database's own
// catalog as the user who reads them may see it. They are not stored; the database manager registers
// them at its first open (CreateInformationTables) and fills each from the catalog on demand
// (zdblocal_system_tables.h describes the machinery and the refill rules).

#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/foundation/zdbbase.h"

namespace zdb {

// One Information table: its name (the list class's table name), the list class's column builder and
// its loader.
struct TZDBInformationTable {
  String Name;
  TZDBBuildTableFunction BuildTable;
  TZDBLoadTableMethod Load;
};

// The 25 tables in the order of registration.
const std::vector<TZDBInformationTable>& InformationTables();

}  // namespace zdb
