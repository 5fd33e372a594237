#pragma once
// A configuration with one database whose catalog the tests fill with tables, views and routines,
// and a small builder of query token trees in the layout the validator leaves behind (select items
// bound to their FROM tables, ORDER BY items pointing at select items).

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"

namespace zdbtest {

using namespace zdb;

inline std::vector<uint8_t> Bytes(const TZDBMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
}

// The engine error code a call raises; 0 when it raises none.
template <class F>
int32_t ErrorCode(F&& Call) {
  try {
    Call();
  } catch (const EZDBException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

struct TCatalogFixture {
  TZDBConfig Config;
  TZDBDatabaseContainer* Database = nullptr;
  TZDBCatalog* Catalog = nullptr;

  explicit TCatalogFixture(StringView DatabaseName = u"Sales") {
    auto database = std::make_unique<TZDBDatabaseContainer>(&Config);
    database->SetName(DatabaseName);
    Database = Config.GetDatabases().AddOwned(std::move(database));
    auto catalog = std::make_unique<TZDBCatalog>(&Config);
    catalog->SetParent(Database);
    Catalog = catalog.get();
    Database->SetCatalog(std::move(catalog));
  }

  TZDBSchema& Schema() { return *Catalog->GetDefaultSchema(); }

  // A table with the hidden "__RowID" and the named columns (INTEGER unless a type is given).
  TZDBBaseTable* AddTable(StringView Name, std::initializer_list<StringView> Columns, TZDBSchema* In = nullptr,
                          bool Temporary = false) {
    TZDBSchema& schema = In != nullptr ? *In : Schema();
    TZDBBaseTables& tables = Temporary ? schema.GetTemporaryTables() : schema.GetTables();
    auto created = tables.GetNewObject(Config.GetSystemUser());
    std::unique_ptr<TZDBBaseTable> table(static_cast<TZDBBaseTable*>(created.release()));
    table->SetName(Name);
    if (Temporary) table->SetTemporary(true);
    for (StringView column : Columns) table->GetColumns().AddColumn(column, DataTypeInteger);
    TZDBBaseTable* added = tables.AddOwned(std::move(table));
    added->GrantDefaultPrivileges();
    return added;
  }

  // An index of a type over columns given by name; a leading '-' makes the column descending.
  static TZDBIndex* AddIndex(TZDBVirtualTable& Table, StringView Name, int32_t Type,
                             std::initializer_list<StringView> Columns) {
    auto index = std::make_unique<TZDBIndex>(Table.GetConfig(), Table.GetCatalog());
    index->SetName(Name);
    index->SetIndexType(Type);
    TZDBIndex* added = Table.GetIndexes().AddOwned(std::move(index));
    for (StringView column : Columns) {
      const bool descending = !column.empty() && column[0] == u'-';
      if (descending) column.remove_prefix(1);
      added->AddColumn(Table.GetColumns().FindColumn(column, true), descending);
    }
    return added;
  }

  TZDBRoutine* AddRoutine(bool Function, StringView Name, int32_t LockSlot = 0) {
    TZDBSchema& schema = Schema();
    auto created = Function ? schema.GetFunctions().GetNewObject(Config.GetSystemUser())
                            : schema.GetProcedures().GetNewObject(Config.GetSystemUser());
    std::unique_ptr<TZDBRoutine> routine(static_cast<TZDBRoutine*>(created.release()));
    routine->SetName(Name);
    routine->SetLockSlot(LockSlot);
    TZDBRoutine* added = Function ? schema.GetFunctions().AddOwned(std::move(routine))
                                  : schema.GetProcedures().AddOwned(std::move(routine));
    added->GrantDefaultPrivileges();
    return added;
  }
};

// Builds a ttQUERY by hand: 12 slots, a select list and a FROM list.
class TQueryBuilder {
 public:
  TQueryBuilder() : FQuery(new TZDBExprToken()) {
    FQuery->TokenType = ttQUERY;
    FQuery->SetNumArguments(12);
    FSelect = new TZDBExprToken();
    FSelect->TokenType = ttCLAUSE;
    FQuery->SetArgument(2, FSelect);
    FFrom = new TZDBExprToken();
    FFrom->TokenType = ttCLAUSE;
    FQuery->SetArgument(6, FFrom);
  }

  TZDBExprToken* Query() const { return FQuery.get(); }
  TZDBExprToken* SelectList() const { return FSelect; }
  TZDBTokenPtr Release() { return std::move(FQuery); }

  TQueryBuilder& Distinct() {
    FSelect->TokenOperator = toDISTINCT;
    return *this;
  }
  TQueryBuilder& From(StringView Table, StringView Database = u"") {
    auto* table = new TZDBExprToken();
    table->TokenType = ttTABLEREF;
    table->Name = String(Table);
    table->DatabaseName = String(Database);
    FFrom->AddArgument(table);
    return *this;
  }
  TZDBExprToken* Table(int32_t Index = 0) const { return FFrom->GetArgument(Index); }

  // A select item over a column of the first FROM table, named after the column.
  TQueryBuilder& Column(StringView Name, bool Hidden = false) {
    auto* reference = new TZDBExprToken();
    reference->TokenType = ttCOLUMNREF;
    reference->Name = String(Name);
    reference->SourceToken = Table(0);
    return Item(reference, Name, Hidden);
  }
  // A select item over any expression.
  TQueryBuilder& Item(TZDBExprToken* Expression, StringView Name, bool Hidden = false) {
    auto* item = new TZDBExprToken();
    item->TokenType = ttSELECTCOLUMN;
    item->CorrelationName = String(Name);
    item->Hidden = Hidden;
    item->Position = FSelect->GetNumArguments();
    // The validator leaves every select item typed (the fixture tables hold INTEGER columns).
    item->SetDataType(Expression != nullptr && Expression->GetDataType() != 0 ? Expression->GetDataType()
                                                                              : DataTypeInteger);
    item->AddArgument(Expression);
    FSelect->AddArgument(item);
    return *this;
  }
  // An ORDER BY (or GROUP BY) item over select item SelectIndex.
  TQueryBuilder& OrderBy(int32_t SelectIndex, bool Descending = false) { return ListItem(11, SelectIndex, Descending); }
  TQueryBuilder& GroupBy(int32_t SelectIndex) { return ListItem(8, SelectIndex, false); }
  TQueryBuilder& SetOperation(TZDBTokenOperator Op) {
    auto* clause = new TZDBExprToken();
    clause->TokenType = ttCLAUSE;
    clause->TokenOperator = Op;
    TZDBExprToken* old = FQuery->GetArgument(1);
    FreeTokenTree(old);
    FQuery->SetArgument(1, clause);
    return *this;
  }
  TQueryBuilder& Where(TZDBExprToken* Condition) {
    auto* clause = new TZDBExprToken();
    clause->TokenType = ttCLAUSE;
    clause->AddArgument(Condition);
    FQuery->SetArgument(7, clause);
    return *this;
  }

 private:
  TQueryBuilder& ListItem(int32_t Slot, int32_t SelectIndex, bool Descending) {
    TZDBExprToken* list = FQuery->GetArgument(Slot);
    if (list == nullptr) {
      list = new TZDBExprToken();
      list->TokenType = ttCLAUSE;
      FQuery->SetArgument(Slot, list);
    }
    auto* item = new TZDBExprToken();
    item->TokenType = ttCLAUSE;
    auto* reference = new TZDBExprToken();
    reference->TokenType = ttSELECTCOLUMNREF;
    reference->SourceToken = FSelect->GetArgument(SelectIndex);
    item->AddArgument(reference);
    item->AddArgument(nullptr);
    auto* direction = new TZDBExprToken();
    direction->TokenType = ttCLAUSE;
    direction->TokenOperator = Descending ? toDESC : toASC;
    item->AddArgument(direction);
    list->AddArgument(item);
    return *this;
  }

  TZDBTokenPtr FQuery;
  TZDBExprToken* FSelect;
  TZDBExprToken* FFrom;
};

// "*" is the wildcard as the parser marks it; "\"*\"" is an ordinary column named "*".
inline TZDBExprToken* NewFunction(TZDBTokenOperator Op, StringView ArgumentName, TZDBExprToken* Table) {
  auto* function = new TZDBExprToken();
  function->TokenType = ttFUNCREF;
  function->TokenOperator = Op;
  auto* argument = new TZDBExprToken();
  argument->TokenType = ttCOLUMNREF;
  if (ArgumentName == u"*") {
    argument->TokenOperator = toALL;
    argument->Name = u"*";
  } else if (ArgumentName == u"\"*\"") {
    argument->Name = u"*";
  } else {
    argument->Name = String(ArgumentName);
  }
  argument->SourceToken = Table;
  function->AddArgument(argument);
  return function;
}

}  // namespace zdbtest
