#pragma once
// What a query's result table is made of, written over a plan kept from an earlier query (see
// TZDBCatalog::PlanResultTable): a plan that lends its columns, indexes and texts their room lets a
// query planned at each execution allocate nothing once a query of its shape has run.

#include "engine/catalog/zdbcatalog_root.h"

namespace zdb {

// The plan TZDBCatalog::PlanResultTable gives, written into Into: every field of every entry is written
// anew, and the entries left over go.
void PlanResultTableInto(TZDBCatalog& Catalog, TZDBExprToken* Query, bool IncludeColumnOrigins,
                         TZDBVirtualTable* Source, TZDBResultTablePlan& Into);

}  // namespace zdb
