#include "engine/exec/zdbquery_result_table_manager.h"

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
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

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

const std::shared_ptr<TZDBCursorPartsOwner>& TZDBQueryResultTableManager::CursorPartsOwner() {
  if (!FCursorPartsOwner) FCursorPartsOwner = std::make_shared<TZDBCursorPartsOwner>();
  return FCursorPartsOwner;
}

void TZDBQueryResultTableManager::BeginBatchUpdate() {
  TZDBTableManager::BeginBatchUpdate();
  HoldSources();
}

void TZDBQueryResultTableManager::EndBatchUpdate() { FinishBatchUpdate(true); }

void TZDBQueryResultTableManager::AbortBatchUpdate() { FinishBatchUpdate(false); }

void TZDBQueryResultTableManager::FinishBatchUpdate(bool Commit) {
  // Qualified calls: the base class's own step, not this class's override.
  auto finish = [&] { Commit ? TZDBTableManager::EndBatchUpdate() : TZDBTableManager::AbortBatchUpdate(); };
  try {
    ReleaseSources();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TZDBQueryResultTableManager::HoldSources() {
  if (FQueryManager == nullptr || !FQueryManager->GetCreatingResult() || !FHeldSources.empty()) return;
  for (int32_t i = 0; i < FQueryManager->GetNumReferencedTableManagers(); ++i) {
    TZDBTableManager& source = FQueryManager->GetReferencedTableManager(i);
    if (&source == this) continue;
    source.BeginReadHold();
    FHeldSources.push_back(&source);
  }
}

void TZDBQueryResultTableManager::ReleaseSources() { EndReadHolds(FHeldSources); }

// Two result tables of plain queries are interchangeable when they are made from equal plans in the
// same catalog (whose character set and version size the columns and pages) with the same settings a
// query gives its result: making a table is the same function of those every time. So the signature
// is taken from them, before any table is made: a query whose signature a spare bears takes the spare
// over without making a table first. Every field of the plan counts.
namespace {

void PutSignature(String& Signature, int32_t Value) {
  Signature.push_back(static_cast<Char>(static_cast<uint32_t>(Value) & 0xFFFF));
  Signature.push_back(static_cast<Char>(static_cast<uint32_t>(Value) >> 16));
}

void PutSignature(String& Signature, StringView Text) {
  PutSignature(Signature, static_cast<int32_t>(Text.size()));
  Signature.append(Text);
}

}  // namespace

String ResultDefinitionSignature(const TZDBCatalog& Catalog, const TZDBResultTablePlan& Plan, bool Encrypted) {
  String signature;
  // Room for a usual result at once instead of growing it step by step.
  signature.reserve(32 + 40 * Plan.Columns.size() + 24 * Plan.Indexes.size());
  PutSignature(signature, Catalog.GetConfigCharacterSet());
  const int64_t version = Catalog.GetVersion().Raw;
  PutSignature(signature, static_cast<int32_t>(version));
  PutSignature(signature, static_cast<int32_t>(version >> 32));
  PutSignature(signature, Encrypted ? 1 : 0);
  PutSignature(signature, static_cast<int32_t>(Plan.Columns.size()));
  for (const TZDBResultTablePlan::TColumn& column : Plan.Columns) {
    PutSignature(signature, column.Name);
    PutSignature(signature, column.Description);
    PutSignature(signature, column.Origin);
    for (int32_t value : {column.DataType, column.SubType, column.Length, column.Scale, column.Collation,
                          column.Hidden ? 1 : 0})
      PutSignature(signature, value);
  }
  PutSignature(signature, static_cast<int32_t>(Plan.Indexes.size()));
  for (const TZDBResultTablePlan::TIndex& index : Plan.Indexes) {
    PutSignature(signature, index.Name);
    PutSignature(signature, (index.OnlyWhenNotEmpty ? 1 : 0) + (index.FirstColumnWhenEmpty ? 2 : 0));
    PutSignature(signature, static_cast<int32_t>(index.Keys.size()));
    for (const TZDBResultTablePlan::TKey& key : index.Keys)
      for (int32_t value : {key.Position, key.Descending ? 1 : 0, key.Collation}) PutSignature(signature, value);
  }
  return signature;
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
