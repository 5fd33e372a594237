// The query component's handling of SQL text: named parameters to "?", the parameters found, values
// kept across a new text, the statement kind and the execution time in seconds.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/zdbcomponent_query.h"

namespace zdb {
namespace {

// Checks the functions that work on SQL text alone, with no session or database: turning named
// parameters into markers, carrying values over to a new list, telling the statement kind, and
// reading the table and the order out of a SELECT. The conversion of the engine's time count is
// checked at the end. The table-driven tests add the statement to their failure messages, so a
// failing case can be told from its neighbours. Engine strings and parameter lists are first
// turned into standard ones, which compare and print readily.
std::string Utf8(const String& Text) { return ToUtf8(Text); }

// Keeps order and repeats, so a name used twice in a statement is listed twice.
std::vector<std::string> NamesOf(const TParams& Params) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < Params.GetCount(); ++i) names.push_back(Utf8(Params[i].GetName()));
  return names;
}

TEST(QueryText, NamedParametersBecomeMarkers) {
  struct Case {
    const char16_t* sql;
    const char* sent;
    // One entry for each marker in order of appearance, since a "?" carries no name and can be
    // matched only by its position.
    std::vector<std::string> params;
  };
  const std::vector<Case> cases = {
      {u"SELECT * FROM t WHERE a = :a AND b = :b", "SELECT * FROM t WHERE a = ? AND b = ?", {"a", "b"}},
      // Literals and quoted identifiers are copied as they stand.
      {u"SELECT ':a', \"x:b\" FROM t WHERE c=:c", "SELECT ':a', \"x:b\" FROM t WHERE c=?", {"c"}},
      {u"SELECT 'it''s :no' FROM t WHERE d=:d", "SELECT 'it''s :no' FROM t WHERE d=?", {"d"}},
      // Comments too.
      {u"SELECT 1 -- :e\r\nFROM t WHERE f=:f", "SELECT 1 -- :e\r\nFROM t WHERE f=?", {"f"}},
      {u"SELECT /* :g */ 1 FROM t WHERE h=:h", "SELECT /* :g */ 1 FROM t WHERE h=?", {"h"}},
      // A quoted name, a name used twice, a colon without a name.
      {u"UPDATE t SET x=:\"New Value\" WHERE y=:k OR z=:k", "UPDATE t SET x=? WHERE y=? OR z=?",
       {"New Value", "k", "k"}},
      {u"SELECT a : b FROM t", "SELECT a : b FROM t", {}},
      {u"", "", {}},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so the names compared below come from this statement alone.
    TParams params;
    EXPECT_EQ(Utf8(ScanQueryText(c.sql, &params)), c.sent) << Utf8(c.sql);
    EXPECT_EQ(NamesOf(params), c.params) << Utf8(c.sql);
    for (int32_t i = 0; i < params.GetCount(); ++i) EXPECT_EQ(params[i].GetParamType(), ptInput);
    // Without a collection the text is the same and nothing is collected.
    EXPECT_EQ(Utf8(ScanQueryText(c.sql, nullptr)), c.sent);
  }
}

TEST(QueryText, ValuesFollowTheirNamesIntoNewParameters) {
  TParams old;
  // Spelled KEPT in the new text: the value is still found, so names match without regard to case.
  old.CreateParam(ftInteger, u"Kept", ptInput).SetValue(TZDBVariant::FromInteger(42));
  old.CreateParam(ftString, u"Dropped", ptInput).SetValue(TZDBVariant::FromUnicodeString(u"gone"));
  TParams fresh;
  EXPECT_EQ(Utf8(ScanQueryText(u"SELECT * FROM t WHERE a=:KEPT AND b=:Added", &fresh)),
            "SELECT * FROM t WHERE a=? AND b=?");
  // The new list decides what remains: Added has no old value and stays empty, and Dropped is not
  // brought back.
  AssignParamValues(fresh, old);
  ASSERT_EQ(fresh.GetCount(), 2);
  EXPECT_EQ(fresh[0].GetValue().GetWhole(), 42);
  // The text says nothing of types, so this one can only have come from the old parameter.
  EXPECT_EQ(fresh[0].GetDataType(), ftInteger);
  EXPECT_TRUE(fresh[1].GetValue().IsEmpty());
  EXPECT_EQ(fresh.FindParam(u"Dropped"), nullptr);
}

TEST(QueryText, StatementKind) {
  struct Case {
    const char16_t* sql;
    TZDBSQLStatementType type;
  };
  const std::vector<Case> cases = {
      {u"SELECT * FROM t", TZDBSQLStatementType::stSelect},
      {u"  insert INTO t VALUES (1)", TZDBSQLStatementType::stInsert},
      {u"CREATE DATABASE x PATH 'p'", TZDBSQLStatementType::stCreateDatabase},
      {u"DROP TABLE t", TZDBSQLStatementType::stDropTable},
      {u"", TZDBSQLStatementType::stUnknown},
      {u"nonsense words", TZDBSQLStatementType::stUnknown},
  };
  // Leading blanks and lower case make no difference, and an empty or unknown text gives
  // stUnknown, not an error.
  for (const Case& c : cases) EXPECT_EQ(QueryStatementType(c.sql), c.type) << Utf8(c.sql);
  EXPECT_EQ(static_cast<uint8_t>(QueryStatementType(u"SCRIPT () BEGIN END")), StatementCodeScript);
}

TEST(QueryText, TableNameOfASelectOfOneTable) {
  struct Case {
    const char16_t* sql;
    // Empty when no single table can be named: a list, a join, a derived table, no FROM, or a
    // statement other than SELECT. A quoted name loses its quotes, while a prefix as in
    // Sales.Orders stays.
    const char* table;
  };
  const Case cases[] = {
      {u"SELECT * FROM Items", "Items"},
      {u"SELECT *\r\nFROM Items\r\nWHERE ID = :ID\r\n", "Items"},
      {u"select Name from Sales.Orders o where o.ID = 1", "Sales.Orders"},
      {u"SELECT * FROM \"Order Lines\" ORDER BY 1", "Order Lines"},
      {u"SELECT (SELECT MAX(ID) FROM Other) FROM Items", "Items"},
      {u"SELECT 'FROM x' AS Text FROM -- FROM y\n Items", "Items"},
      {u"SELECT * FROM Items, Kinds", ""},
      {u"SELECT * FROM Items i INNER JOIN Kinds k ON k.ID = i.Kind", ""},
      {u"SELECT * FROM (SELECT * FROM Items) t", ""},
      {u"SELECT 1", ""},
      {u"DELETE FROM Items", ""},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(TableNameFromSQL(c.sql)), c.table) << Utf8(c.sql);
}

TEST(QueryText, OrderByClauseAsAnIndexDefinition) {
  struct Case {
    const char16_t* sql;
    // False when the statement's own order is not a plain list of columns, as with a position, an
    // expression or a function call, or when only a derived table has one.
    bool found;
    const char* fields;
    // The descending part of fields, in the same order: Kind DESC, "Unit Price" ASC, ID DESC gives
    // Kind;ID here and all three names in fields. The alias in i.Kind is dropped.
    const char* desc;
  };
  const Case cases[] = {
      {u"SELECT * FROM Items ORDER BY Name", true, "Name", ""},
      {u"SELECT * FROM Items\r\nWHERE Price > :Least\r\nORDER BY Price DESC\r\n", true, "Price", "Price"},
      {u"SELECT * FROM Items i ORDER BY i.Kind DESC, \"Unit Price\" ASC, ID DESC;", true, "Kind;Unit Price;ID",
       "Kind;ID"},
      {u"SELECT * FROM Items ORDER BY Name COLLATE ANSI_CI", true, "Name", ""},
      {u"SELECT * FROM (SELECT * FROM Items ORDER BY ID) t", false, "", ""},
      {u"SELECT * FROM Items ORDER BY 2", false, "", ""},
      {u"SELECT * FROM Items ORDER BY Price * 2", false, "", ""},
      {u"SELECT * FROM Items ORDER BY UPPER(Name)", false, "", ""},
      {u"SELECT * FROM Items", false, "", ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TIndexDef> def = IndexForOrderBy(c.sql);
    // Must end the test on a mismatch: a null definition where one was expected would otherwise be
    // skipped by the next line without its fields being compared.
    ASSERT_EQ(def != nullptr, c.found) << Utf8(c.sql);
    if (!def) continue;
    EXPECT_EQ(Utf8(def->Fields), c.fields) << Utf8(c.sql);
    EXPECT_EQ(Utf8(def->DescFields), c.desc) << Utf8(c.sql);
  }
}

TEST(QueryText, ExecutionTimeInSeconds) {
  // The count is in milliseconds, so 1500 gives 1.5.
  EXPECT_DOUBLE_EQ(ElapsedSeconds(1500), 1.5);
  EXPECT_DOUBLE_EQ(ElapsedSeconds(0), 0.0);
  // The engine's count is unsigned: the top bit is time, not a sign.
  EXPECT_DOUBLE_EQ(ElapsedSeconds(0xFFFFFFFFu), 4294967.295);
}

}  // namespace
}  // namespace zdb
