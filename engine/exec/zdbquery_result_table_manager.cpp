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

// What makes two result tables of plain queries interchangeable: everything the result's columns,
// indexes and constraints are given when the table is built from a query (names, descriptions,
// types, collations, flags, key columns and their order) and the table settings a query gives its
// result. Object IDs are left out: they are the catalog's running numbers. The system columns' own
// expressions are the same in every result table.
namespace {

void PutForm(String& Form, int32_t Value) {
  Form.push_back(static_cast<Char>(static_cast<uint32_t>(Value) & 0xFFFF));
  Form.push_back(static_cast<Char>(static_cast<uint32_t>(Value) >> 16));
}

void PutForm(String& Form, StringView Text) {
  PutForm(Form, static_cast<int32_t>(Text.size()));
  Form.append(Text);
}

}  // namespace

String ResultDefinitionForm(const TZDBBaseTable& Table) {
  const TZDBColumns& columns = Table.GetColumns();
  // Made at every new result: room for a usual one at once instead of growing it step by step.
  String form;
  form.reserve(static_cast<size_t>(128 + 64 * columns.GetCount() + 48 * Table.GetIndexes().GetCount()));
  PutForm(form, columns.GetCount());
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    const TZDBColumn& column = *columns.GetColumn(i);
    PutForm(form, column.GetName());
    PutForm(form, column.GetDescription());
    PutForm(form, column.GetOrigin());
    for (int32_t value : {column.GetDataType(), column.GetSubType(), column.GetLength(), column.GetSize(),
                          column.GetScale(), column.GetCollation(), column.GetBlobCompression(), column.GetSeedValue(),
                          column.GetIncrementValue(), column.GetErrorCode()})
      PutForm(form, value);
    int32_t flags = 0;
    for (bool flag : {column.GetHidden(), column.GetReadOnly(), column.GetRequired(), column.GetGenerated(),
                      column.GetIdentity(), column.GetDefaultIdentity(), column.GetComputed(), column.GetDefaulted(),
                      column.GetOriginUnique(), column.GetOriginKey()})
      flags = flags * 2 + (flag ? 1 : 0);
    PutForm(form, flags);
  }
  const TZDBIndexes& indexes = Table.GetIndexes();
  PutForm(form, indexes.GetCount());
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    const TZDBIndex& index = *indexes.GetIndex(i);
    PutForm(form, index.GetName());
    for (int32_t value : {index.GetIndexType(), index.GetUniqueKeys() ? 1 : 0, index.GetHidden() ? 1 : 0,
                          index.GetTextWordLength()})
      PutForm(form, value);
    const TZDBIndexColumns& keys = index.GetColumns();
    PutForm(form, keys.GetCount());
    for (int32_t k = 0; k < keys.GetCount(); ++k) {
      const TZDBIndexColumn& key = *keys.GetIndexColumn(k);
      const TZDBColumn* source = key.GetSourceColumn();
      for (int32_t value : {source != nullptr ? source->GetPosition() : -1, key.GetCollation(),
                            key.GetDefaultCollation() ? 1 : 0, key.GetDescending() ? 1 : 0})
        PutForm(form, value);
    }
  }
  const TZDBConstraints& constraints = Table.GetConstraints();
  PutForm(form, constraints.GetCount());
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    const TZDBConstraint& constraint = *constraints.GetConstraint(i);
    PutForm(form, constraint.GetName());
    PutForm(form, constraint.GetConstraintType());
    const TZDBConstraintColumns* keys = constraint.GetConstraintColumns();
    PutForm(form, keys != nullptr ? keys->GetCount() : -1);
  }
  for (int32_t value : {Table.GetEncrypted() ? 1 : 0, Table.GetRowsetRowSize(), Table.GetIndexPageSize(),
                        Table.GetBlobBlockSize(), Table.GetMaxRowBufferSize(), Table.GetMaxIndexBufferSize(),
                        Table.GetMaxBlobBufferSize()})
    PutForm(form, value);
  return form;
}

void ForEachSpareResult(TZDBLocalDatabaseManagerBase& Database,
                        const std::function<bool(TZDBQueryResultTableManager& Spare)>& Visit) {
  TZDBTableManagers* managers = Database.GetTableManagers();
  auto* catalog = dynamic_cast<TZDBCatalog*>(&Database.GetCatalog());
  if (managers == nullptr || catalog == nullptr || catalog->GetDefaultSchema() == nullptr) return;
  TZDBTemporaryTables& tables = catalog->GetDefaultSchema()->GetTemporaryTables();
  for (int32_t i = 0; i < tables.GetCount(); ++i) {
    TZDBBaseTable* table = tables.GetBaseTable(i);
    if (table == nullptr || !table->GetResultSet() || !table->GetTemporary()) continue;
    auto* spare = dynamic_cast<TZDBQueryResultTableManager*>(managers->GetTableManager(*table, false));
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
