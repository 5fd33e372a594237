#pragma once
// Case-file entries for the definition clauses and statements (the @entry line of a section):
//   name <ttKIND>       an object name of that kind      table [<db>]   a definition's table name
//   privilege           one privilege word               columnparts    COMPRESSION, GENERATED/COMPUTED/
//   constraint          a constraint and its ERROR CODE                 DEFAULT, NOT NULL, DESCRIPTION
//   setdefault          a default without its keyword    indexcolumn    a column name and its options
//   condition           a trigger condition (WHEN ...)   params         a parameter list
//   result              a function result type           days, months, dayofweek   schedule lists
// Each must be followed by the end of the text. Statements go through "statement".

#include <string>

#include "engine/sql/zdbsql_parser.h"

namespace zdbtest {

// The tree an entry builds; false when the entry is not one of these.
inline bool RunDefinitionEntry(zdb::TZDBExprParser& parser, const std::string& entry, zdb::TZDBParseOptions options,
                               zdb::TZDBTokenPtr& tree) {
  using namespace zdb;
  const std::string word = entry.substr(0, entry.find(' '));
  const std::string argument = entry.size() > word.size() ? entry.substr(word.size() + 1) : std::string();
  if (word == "name") {
    TZDBTokenType type = ttNONE;
    for (int32_t t = 0; t < ZDB_SQL_TOKEN_TYPE_COUNT; ++t)
      if (argument == TokenTypeName(static_cast<TZDBTokenType>(t))) type = static_cast<TZDBTokenType>(t);
    if (type == ttNONE) return false;
    tree = parser.ParseObjectName(type);
  } else if (word == "table") {
    tree = parser.ParseTableNameClause(options, FromUtf8(argument));
  } else if (word == "privilege") {
    tree = parser.ParsePrivilege();
  } else if (word == "columnparts") {
    tree = parser.NewClause(toNONE);
    tree->AddArgument(parser.ParseCompressionClause().release());
    tree->AddArgument(parser.ParseValueClause().release());
    tree->AddArgument(parser.ParseNotNullClause().release());
    tree->AddArgument(parser.ParseDescriptionClause().release());
  } else if (word == "constraint") {
    tree = parser.ParseConstraint(options);
    tree->AddArgument(parser.ParseErrorCodeClause().release());
  } else if (word == "setdefault") {
    tree = parser.ParseDefaultClause(false);
  } else if (word == "indexcolumn") {
    tree = parser.ParseObjectName(ttCOLUMN);
    tree->AddArgument(nullptr);
    parser.ParseIndexColumnOptions(*tree, options);
  } else if (word == "condition") {
    tree = parser.ParseTriggerCondition(options);
  } else if (word == "params") {
    tree = parser.ParseParameterList(options);
  } else if (word == "result") {
    tree = parser.ParseFunctionResult(options);
  } else if (word == "days") {
    tree = parser.ParseDayList();
  } else if (word == "months") {
    tree = parser.ParseMonthList();
  } else if (word == "dayofweek") {
    tree = parser.ParseDayOfWeek();
  } else {
    return false;
  }
  if (parser.GetToken() != tkEnd) parser.RaiseExpected(u"end of expression");
  return true;
}

}  // namespace zdbtest
