#pragma once
// Tables with keys: a catalog fixture that also builds constraints, so that the table and constraint
// tests share one way of wiring a foreign key to the key it references.

#include <memory>
#include <string>

#include "catalog_fixture.h"
#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_constraint.h"
#include "engine/foundation/zdbstring_convert.h"

namespace zdbtest {

// True when the engine message ends with the detail in parentheses (the metadata error wraps it).
inline bool EndsWithDetail(const EZDBException& E, StringView Detail) {
  const String message = E.GetErrorMsg();
  const String tail = String(Detail) + u")";
  return message.size() >= tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0;
}

// The detail of the metadata error a call raises; "" when it raises none, the code when it raises
// another error.
template <class F>
std::string MetadataDetail(F&& Call) {
  try {
    Call();
  } catch (const EZDBException& e) {
    if (e.GetErrorCode() != ZDB_ERROR_METADATA) return "error " + std::to_string(e.GetErrorCode());
    const String message = e.GetErrorMsg();
    const size_t open = message.find(u" (");
    if (open == String::npos || message.back() != u')') return ToUtf8(message);
    return ToUtf8(message.substr(open + 2, message.size() - open - 3));
  }
  return "";
}

struct TTablesFixture : TCatalogFixture {
  // A key constraint over named columns, added to the table (primary, unique or foreign).
  static TZDBConstraint* NewConstraint(TZDBBaseTable& Table, StringView Name, int32_t Type,
                                       std::initializer_list<StringView> Columns) {
    auto constraint = std::make_unique<TZDBConstraint>(Table.GetConfig(), Table.GetCatalog());
    constraint->SetName(Name);
    constraint->SetConstraintType(Type);
    for (StringView column : Columns)
      constraint->GetConstraintColumns()->AddColumn(Table.GetColumns().FindColumn(column, true));
    return constraint.release();
  }

  static TZDBConstraint* AddKey(TZDBBaseTable& Table, StringView Name, int32_t Type,
                                std::initializer_list<StringView> Columns) {
    std::unique_ptr<TZDBConstraint> constraint(NewConstraint(Table, Name, Type, Columns));
    return Table.GetConstraints().AddOwned(std::move(constraint));
  }

  // A foreign key of Source over SourceColumns referencing the key of Target over TargetColumns, with
  // the back reference in that key.
  static TZDBConstraint* AddForeignKey(TZDBBaseTable& Source, StringView Name,
                                       std::initializer_list<StringView> SourceColumns, TZDBBaseTable& Target,
                                       TZDBConstraint& TargetKey, std::initializer_list<StringView> TargetColumns,
                                       int32_t UpdateAction = caNoAction, int32_t DeleteAction = caNoAction) {
    std::unique_ptr<TZDBConstraint> key(NewConstraint(Source, Name, ctForeignKey, SourceColumns));
    key->SetTargetTable(&Target);
    for (StringView column : TargetColumns)
      key->GetTargetTableColumns()->AddColumn(Target.GetColumns().FindColumn(column, true));
    key->SetTargetTableConstraint(&TargetKey);
    key->SetUpdateAction(UpdateAction);
    key->SetDeleteAction(DeleteAction);
    TZDBConstraint* added = Source.GetConstraints().AddOwned(std::move(key));
    TargetKey.AddSourceConstraint(&Source, added);
    return added;
  }

  // A table whose primary key "PK" covers its first named column.
  TZDBBaseTable* AddKeyedTable(StringView Name, std::initializer_list<StringView> Columns) {
    TZDBBaseTable* table = AddTable(Name, Columns);
    AddKey(*table, u"PK", ctPrimaryKey, {*Columns.begin()});
    return table;
  }
};

}  // namespace zdbtest
