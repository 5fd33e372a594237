#pragma once
// The statement, procedural and routine entries of the parser by the names the case files give them
// after @entry: statement, control (one procedural statement), list (a bare statement list), block
// (a BEGIN block), function, procedure, script, job and trigger.

#include <string>

#include "engine/sql/zdbsql_parser.h"

namespace zdbtest {

// Runs the entry named Entry into Tree; false when the name is no entry of this family.
inline bool RunStatementEntry(zdb::TZDBExprParser& Parser, const std::string& Entry, zdb::TZDBParseOptions Options,
                              zdb::TZDBTokenPtr& Tree) {
  using namespace zdb;
  if (Entry == "statement") {
    Tree = Parser.ParseStatement(Options);
  } else if (Entry == "control") {
    Tree = Parser.ParseControl(Options, String());
  } else if (Entry == "list") {
    Tree = Parser.ParseBlock(Options - poRequireNamedBlock, String());
  } else if (Entry == "block") {
    Tree = Parser.ParseNamedBlock(Options);
  } else if (Entry == "function") {
    Tree = Parser.ParseFunctionRoutine(Options);
  } else if (Entry == "procedure") {
    Tree = Parser.ParseProcedureRoutine(Options);
  } else if (Entry == "script") {
    Tree = Parser.ParseScriptRoutine(Options);
  } else if (Entry == "job") {
    Tree = Parser.ParseJobRoutine(Options);
  } else if (Entry == "trigger") {
    Tree = Parser.ParseTriggerRoutine(Options);
  } else {
    return false;
  }
  // What the entry left unread shows as an error, like the text after a statement.
  if (Parser.GetToken() != tkEnd) Parser.RaiseExpected(u"end of expression");
  return true;
}

}  // namespace zdbtest
