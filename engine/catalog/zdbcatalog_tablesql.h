#pragma once
// The SQL texts of a stored table: the CREATE TABLE text, the texts that add and drop the foreign keys
// of tables that reference each other, the DROP TABLE text, and the alteration script that turns one
// table definition into another. Also the parts selection and the difference those scripts are built
// from, and the privileges container that defines the "TablePrivileges" information table.
//
// Text conventions: names in double quotes and free texts in single quotes (quotes inside doubled),
// free texts without trailing blanks and then without trailing CR LF pairs, one clause per line, lines
// joined by CR LF, keywords in upper case. The closing ")" of a CREATE TABLE always stands on its own
// line.
//
// An alteration script is a sequence of statements, each ended by the caller's terminator followed by
// an empty line. Column and constraint clauses that follow each other in the difference share one
// ALTER TABLE statement (separated by ","); an index or trigger statement between them splits it. The
// table settings that changed close the last ALTER TABLE, or open one of their own. A table altered
// into an equal definition gives an empty script.

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/catalog/zdbconfig_selection.h"

namespace zdb {

// The parts of one table (columns, constraints, indexes, triggers), ordered by ID and dependency.
class TZDBBaseTableObjects : public TZDBSelectedConfigObjects {
 public:
  TZDBBaseTableObjects(TZDBConfig* OwnerConfig, TZDBBaseTable* OwnerTable);
  TZDBBaseTable* GetTable() const { return FTable; }

  void SelectObjects() override;
  // A new element of the table's container of Template's kind, with that container as parent but not
  // added to it; null for any other kind.
  std::unique_ptr<TZDBConfigObject> CreateObjectLike(TZDBConfigObject* Template) override;

 private:
  TZDBBaseTable* FTable;
};

// The difference between the parts of two table definitions.
class TZDBBaseTableDifference : public TZDBConfigObjectsDifference {
 public:
  using TZDBConfigObjectsDifference::TZDBConfigObjectsDifference;
};

// Defines the "TablePrivileges" information table.
class TZDBTablePrivileges : public TZDBPrivileges {
 public:
  using TZDBPrivileges::TZDBPrivileges;
  static String GetTableName() { return u"TablePrivileges"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

}  // namespace zdb
