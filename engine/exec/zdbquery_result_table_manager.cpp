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

// Writes the signature's fields into the room it is given, each integer as two characters and each
// text after its length, and counts the characters it needed: a signature that did not fit is written
// again into room of that size.
class TSignatureWriter {
 public:
  TSignatureWriter(Char* Target, size_t Room) : FTarget(Target), FRoom(Room) {}
  size_t GetSize() const { return FSize; }
  void Put(int32_t Value) {
    if (FSize + 2 <= FRoom) {
      FTarget[FSize] = static_cast<Char>(static_cast<uint32_t>(Value) & 0xFFFF);
      FTarget[FSize + 1] = static_cast<Char>(static_cast<uint32_t>(Value) >> 16);
    }
    FSize += 2;
  }
  void Put(StringView Text) {
    Put(static_cast<int32_t>(Text.size()));
    if (FSize + Text.size() <= FRoom) std::copy(Text.begin(), Text.end(), FTarget + FSize);
    FSize += Text.size();
  }

 private:
  Char* FTarget;
  size_t FRoom;
  size_t FSize = 0;
};

void WriteSignature(TSignatureWriter& Writer, const TZDBCatalog& Catalog, const TZDBResultTablePlan& Plan,
                    bool Encrypted) {
  Writer.Put(Catalog.GetConfigCharacterSet());
  const int64_t version = Catalog.GetVersion().Raw;
  Writer.Put(static_cast<int32_t>(version));
  Writer.Put(static_cast<int32_t>(version >> 32));
  Writer.Put(Encrypted ? 1 : 0);
  Writer.Put(static_cast<int32_t>(Plan.Columns.size()));
  for (const TZDBResultTablePlan::TColumn& column : Plan.Columns) {
    Writer.Put(column.Name);
    Writer.Put(column.Description);
    Writer.Put(column.Origin);
    for (int32_t value : {column.DataType, column.SubType, column.Length, column.Scale, column.Collation,
                          column.Hidden ? 1 : 0})
      Writer.Put(value);
  }
  Writer.Put(static_cast<int32_t>(Plan.Indexes.size()));
  for (const TZDBResultTablePlan::TIndex& index : Plan.Indexes) {
    Writer.Put(index.Name);
    Writer.Put((index.OnlyWhenNotEmpty ? 1 : 0) + (index.FirstColumnWhenEmpty ? 2 : 0));
    Writer.Put(static_cast<int32_t>(index.Keys.size()));
    for (const TZDBResultTablePlan::TKey& key : index.Keys)
      for (int32_t value : {key.Position, key.Descending ? 1 : 0, key.Collation}) Writer.Put(value);
  }
}

}  // namespace

String ResultDefinitionSignature(const TZDBCatalog& Catalog, const TZDBResultTablePlan& Plan, bool Encrypted) {
  String signature;
  ResultDefinitionSignature(Catalog, Plan, Encrypted, signature);
  return signature;
}

void ResultDefinitionSignature(const TZDBCatalog& Catalog, const TZDBResultTablePlan& Plan, bool Encrypted,
                               String& Into) {
  // The room the text has already: the signature of a query run before fits it.
  Into.resize(Into.capacity());
  TSignatureWriter writer(Into.data(), Into.size());
  WriteSignature(writer, Catalog, Plan, Encrypted);
  const size_t size = writer.GetSize();
  const bool fitted = size <= Into.size();
  Into.resize(size);
  if (fitted) return;
  TSignatureWriter again(Into.data(), Into.size());
  WriteSignature(again, Catalog, Plan, Encrypted);
}

bool TZDBQueryResultTableManager::HasDefinitionSignature(const String& Signature) const {
  // Compared as memory: a character-by-character compare of a signature costs a loop step for each.
  return FDefinitionSignature.size() == Signature.size() &&
         std::memcmp(FDefinitionSignature.data(), Signature.data(), Signature.size() * sizeof(Char)) == 0;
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
