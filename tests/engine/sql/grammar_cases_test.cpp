// Drives the grammar with the case files under cases/ (format in sql_case_file.h): every section is one
// test, and every case must give its tree or its error.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_parser.h"
#include "tests/engine/sql/definition_entries.h"
#include "tests/engine/sql/sql_case_file.h"
#include "tests/engine/sql/sql_tree_text.h"
#include "tests/engine/sql/statement_entries.h"

namespace {

using namespace zdb;

using zdbtest::TCase;
using zdbtest::TSection;

// Turns each section of the case files into one parameterized test and compares what the parser
// produces with the text written in the file. The sections are loaded on first use and shared by
// the parameter list, the test names and the test bodies, which refer to them by index. RunCase
// renders a tree or an error as one string, so both outcomes are checked by a single comparison.
const std::vector<TSection>& Sections() {
  static const std::vector<TSection> sections = zdbtest::LoadSections(ZDB_SQL_CASES_DIR);
  return sections;
}

// What the parser makes of one case, in the form the case file writes it.
std::string RunCase(const TCase& c) {
  TZDBCompiledExpr expr;
  expr.SetExpression(FromUtf8(c.Sql));
  TZDBExprParser parser;
  try {
    parser.Initialize(&expr);
    TZDBTokenPtr tree;
    // Other entries are offered to the statement table first, then to the definition table; a name
    // that both refuse is reported as unknown.
    if (c.Entry == "expr")
      tree = parser.ParseExpr(c.Options);
    else if (!zdbtest::RunStatementEntry(parser, c.Entry, c.Options, tree) &&
             !zdbtest::RunDefinitionEntry(parser, c.Entry, c.Options, tree))
      return "unknown entry " + c.Entry;
    return "=> " + zdbtest::TreeText(tree.get());
  } catch (const EZDBException& e) {
    // The case format describes compile errors only. Another code yields text that matches neither
    // form, so the case fails and shows the code.
    if (e.GetErrorCode() != ZDB_ERROR_COMPILE) return "error code " + std::to_string(e.GetErrorCode());
    // The detail is what the message holds inside its last parentheses.
    const std::string message = ToUtf8(e.GetErrorMsg());
    // Formatting the message with an empty detail gives everything around the detail. Dropping the
    // last character, the closing parenthesis, leaves the head that the real message must start
    // with.
    const std::string prefix = ToUtf8(SubstituteArgs(ZDB_MSG_COMPILE, {u"expression", IntToText(e.GetErrorLine()),
                                                                       IntToText(e.GetErrorColumn()), u""}));
    const std::string head = prefix.substr(0, prefix.size() - 1);
    if (message.rfind(head, 0) != 0 || message.back() != ')') return "malformed message: " + message;
    return "!> " + std::to_string(e.GetErrorLine()) + ":" + std::to_string(e.GetErrorColumn()) + " " +
           message.substr(head.size(), message.size() - head.size() - 1);
  }
}

class GrammarCases : public ::testing::TestWithParam<size_t> {};

TEST_P(GrammarCases, Section) {
  const TSection& section = Sections()[GetParam()];
  for (const std::string& error : section.FormatErrors) ADD_FAILURE() << error;
  EXPECT_FALSE(section.Cases.empty()) << section.Name << " holds no case";
  for (const TCase& c : section.Cases) {
    // Rebuilds the marker that LoadSections split off, so a tree where an error was expected also
    // fails.
    const std::string expected = (c.ExpectError ? "!> " : "=> ") + c.Expected;
    EXPECT_EQ(RunCase(c), expected) << c.File << ":" << c.Line << "  " << c.Sql;
  }
}

// Runs while tests are being registered, before main, which works because Sections loads its data
// on first call.
std::vector<size_t> SectionIndexes() {
  std::vector<size_t> indexes;
  for (size_t i = 0; i < Sections().size(); ++i) indexes.push_back(i);
  return indexes;
}

INSTANTIATE_TEST_SUITE_P(Files, GrammarCases, ::testing::ValuesIn(SectionIndexes()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "joins_left join" becomes "joins_left_join". Names must stay unique
                           // after this replacement.
                           std::string name;
                           for (char c : Sections()[info.param].Name)
                             name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                           return name;
                         });

// Without sections there would be no Section test left to fail.
TEST(GrammarCaseFiles, AreFound) { EXPECT_FALSE(Sections().empty()) << "no .cases file in " << ZDB_SQL_CASES_DIR; }

}  // namespace
