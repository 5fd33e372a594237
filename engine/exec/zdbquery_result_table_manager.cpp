#include "engine/exec/zdbquery_result_table_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_constraint.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

TZDBQueryResultTableManager::TZDBQueryResultTableManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager,
                                                         TZDBBaseTable& TableToManage)
    : TZDBTableManager(OwnerDatabaseManager, TableToManage) {}

TZDBQueryResultTableManager::~TZDBQueryResultTableManager() { DropKeptCursor(); }

void TZDBQueryResultTableManager::KeepCursor(std::unique_ptr<TZDBLocalCursor> Cursor, bool Indexed) {
  DropKeptCursor();
  FKeptCursor = std::move(Cursor);
  FKeptCursorIndexed = Indexed;
}

std::unique_ptr<TZDBLocalCursor> TZDBQueryResultTableManager::TakeKeptCursor(bool& Indexed) {
  Indexed = FKeptCursorIndexed;
  return std::move(FKeptCursor);
}

void TZDBQueryResultTableManager::DropKeptCursor() noexcept {
  // Out of the member first: its destructor gives back its open, which may close this manager.
  std::unique_ptr<TZDBLocalCursor> gone = std::move(FKeptCursor);
  gone.reset();
}

void TZDBQueryResultTableManager::CloseObject() {
  // A forced close reaches here with the cursor's open still counted: the cursor's own close of the
  // manager, while this one runs, only takes that open back.
  DropKeptCursor();
  TZDBTableManager::CloseObject();
}

int32_t TZDBQueryResultTableManager::GetUpdateCounter() {
  if (FQueryManager == nullptr || FQueryManager->GetCreatingResult()) return TZDBTableManager::GetUpdateCounter();
  return FQueryManager->SumReferencedUpdateCounters();
}

bool TZDBQueryResultTableManager::CheckForChanges(bool ManualRefresh) {
  if (FQueryManager == nullptr || FQueryManager->GetCreatingResult()) return false;
  if (!ManualRefresh && !FQueryManager->IsViewQuery()) return false;
  TZDBCursor* cursor = nullptr;
  bool foundChanges = false;
  FQueryManager->Execute(false, u"", false, false, cursor, foundChanges, false);
  return foundChanges;
}

std::shared_ptr<TZDBCursorDefinitions> TZDBQueryResultTableManager::CursorDefinitions() {
  if (FCursorDefinitions && FCursorDefinitionsStamp == GetDefinitionStamp()) return FCursorDefinitions;
  auto made = std::make_shared<TZDBCursorDefinitions>(GetSessionManager().GetSettings().GetCharacterSet());
  made->Columns.Assign(GetColumns(), true);
  made->Indexes.Assign(GetIndexes(), true);
  FCursorDefinitions = std::move(made);
  FCursorDefinitionsStamp = GetDefinitionStamp();
  return FCursorDefinitions;
}

StringView ResultIndexName(TZDBResultIndex Which) {
  switch (Which) {
    case TZDBResultIndex::OrderBy: return u"__OrderBy";
    case TZDBResultIndex::Distinct: return u"__Distinct";
    case TZDBResultIndex::GroupBy: return u"__GroupBy";
  }
  return u"";
}

int32_t TZDBQueryResultTableManager::ResultIndexNumber(TZDBResultIndex Which) {
  if (FResultIndexNumbersStamp != GetDefinitionStamp()) {
    const TZDBIndexes& indexes = GetIndexes();
    for (const TZDBResultIndex kind : {TZDBResultIndex::OrderBy, TZDBResultIndex::Distinct, TZDBResultIndex::GroupBy}) {
      int32_t number = -1;
      for (int32_t i = 0; i < indexes.GetCount() && number < 0; ++i)
        if (TextEqualsIgnoreCase(indexes.GetIndex(i)->GetName(), ResultIndexName(kind))) number = i;
      FResultIndexNumbers[static_cast<int32_t>(kind)] = number;
    }
    FResultIndexNumbersStamp = GetDefinitionStamp();
  }
  return FResultIndexNumbers[static_cast<int32_t>(Which)];
}

const std::shared_ptr<TZDBCursorPartsOwner>& TZDBQueryResultTableManager::CursorPartsOwner() {
  if (!FCursorPartsOwner) FCursorPartsOwner = std::make_shared<TZDBCursorPartsOwner>();
  return FCursorPartsOwner;
}

// Two result tables of plain queries are interchangeable when they are made from equal plans in the
// same catalog (whose character set and version size the columns and pages) with the same settings a
// query gives its result: making a table is the same function of those every time. So a result keeps
// what it was made from, and a new query compares its plan with that before any table is made: one
// whose definition a spare bears takes the spare over without making a table first. Every field of
// the plan counts. The plan is compared as it stands, field by field, which costs less than writing
// it out as a text to compare, at every execution of a plain query.
struct TZDBQueryResultTableManager::TDefinition {
  int32_t CharacterSet = 0;
  int64_t Version = 0;
  bool Encrypted = false;
  TZDBResultTablePlan Plan;
  // The texts the plan's index names view: the plan a query made goes with the query's next plan.
  std::vector<String> IndexNames;
};

namespace {

// Equal texts, compared as memory: a character-by-character compare costs a loop step for each.
bool SameText(StringView A, StringView B) {
  return A.size() == B.size() && (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(Char)) == 0);
}

}  // namespace

bool SameResultPlan(const TZDBResultTablePlan& A, const TZDBResultTablePlan& B) {
  if (A.Columns.size() != B.Columns.size() || A.Indexes.size() != B.Indexes.size()) return false;
  for (size_t i = 0; i < A.Columns.size(); ++i) {
    const TZDBResultTablePlan::TColumn& a = A.Columns[i];
    const TZDBResultTablePlan::TColumn& b = B.Columns[i];
    if (a.DataType != b.DataType || a.SubType != b.SubType || a.Length != b.Length || a.Scale != b.Scale ||
        a.Collation != b.Collation || a.Hidden != b.Hidden || !SameText(a.Name, b.Name) ||
        !SameText(a.Description, b.Description) || !SameText(a.Origin, b.Origin))
      return false;
  }
  for (size_t i = 0; i < A.Indexes.size(); ++i) {
    const TZDBResultTablePlan::TIndex& a = A.Indexes[i];
    const TZDBResultTablePlan::TIndex& b = B.Indexes[i];
    if (a.OnlyWhenNotEmpty != b.OnlyWhenNotEmpty || a.FirstColumnWhenEmpty != b.FirstColumnWhenEmpty ||
        a.Keys.size() != b.Keys.size() || !SameText(a.Name, b.Name))
      return false;
    for (size_t k = 0; k < a.Keys.size(); ++k)
      if (a.Keys[k].Position != b.Keys[k].Position || a.Keys[k].Descending != b.Keys[k].Descending ||
          a.Keys[k].Collation != b.Keys[k].Collation)
        return false;
  }
  return true;
}

void TZDBQueryResultTableManager::SetDefinition(const TZDBCatalog& Catalog, const TZDBResultTablePlan& Plan,
                                                bool Encrypted) {
  auto definition = std::make_unique<TDefinition>();
  definition->CharacterSet = Catalog.GetConfigCharacterSet();
  definition->Version = Catalog.GetVersion().Raw;
  definition->Encrypted = Encrypted;
  definition->Plan = Plan;
  // Reserved first: each name views a text that must not move.
  definition->IndexNames.reserve(Plan.Indexes.size());
  for (TZDBResultTablePlan::TIndex& index : definition->Plan.Indexes)
    index.Name = definition->IndexNames.emplace_back(index.Name);
  FDefinition = std::move(definition);
}

bool TZDBQueryResultTableManager::MadeFrom(const TZDBCatalog& Catalog, const TZDBResultTablePlan& Plan,
                                           bool Encrypted) const {
  return FDefinition != nullptr && FDefinition->Encrypted == Encrypted &&
         FDefinition->CharacterSet == Catalog.GetConfigCharacterSet() && FDefinition->Version == Catalog.GetVersion().Raw &&
         SameResultPlan(FDefinition->Plan, Plan);
}

void ForEachSpareResult(TZDBLocalDatabaseManagerBase& Database,
                        const std::function<bool(TZDBQueryResultTableManager& Spare)>& Visit) {
  TZDBTableManagers* managers = Database.GetTableManagers();
  auto* catalog = ExactOrDynamicCast<TZDBCatalog>(&Database.GetCatalog());
  if (managers == nullptr || catalog == nullptr || catalog->GetDefaultSchema() == nullptr) return;
  TZDBTemporaryTables& tables = catalog->GetDefaultSchema()->GetTemporaryTables();
  for (int32_t i = 0; i < tables.GetCount(); ++i) {
    TZDBBaseTable* table = tables.GetBaseTable(i);
    if (table == nullptr || !table->GetResultSet() || !table->GetTemporary()) continue;
    auto* spare = ExactOrDynamicCast<TZDBQueryResultTableManager>(managers->GetTableManager(*table, false));
    if (spare != nullptr && spare->GetSpare() && Visit(*spare)) return;
  }
}

int32_t SpareResultRoom(TZDBLocalDatabaseManagerBase& Database) {
  auto* catalog = ExactOrDynamicCast<TZDBCatalog>(&Database.GetCatalog());
  if (Database.GetTableManagers() == nullptr || catalog == nullptr || catalog->GetDefaultSchema() == nullptr) return 0;
  return catalog->GetDefaultSchema()->GetTemporaryTables().GetCount();
}

int32_t SpareResultCount(TZDBLocalDatabaseManagerBase& Database) {
  int32_t count = 0;
  ForEachSpareResult(Database, [&](TZDBQueryResultTableManager&) {
    ++count;
    return false;
  });
  return count;
}

std::unique_ptr<TZDBTableManager> CreateLocalTableManager(TZDBLocalDatabaseManagerBase& DatabaseManager,
                                                          TZDBBaseTable& Table) {
  if (Table.GetResultSet()) return std::make_unique<TZDBQueryResultTableManager>(DatabaseManager, Table);
  return std::make_unique<TZDBTableManager>(DatabaseManager, Table);
}

}  // namespace zdb
