// Runs the execution column of the front end's statement case files (format in
// tests/engine/sql/sql_case_file.h): every case that names what running it gives is run in a real
// local session on a configuration in a temporary folder, file by file in one session each, in file
// order, as SQL prepared in the database Sales. The result is "ok", "affected <n>", "rows ..." or
// "error <code>", compared with the column. A file marked @fixture first gets the data fixture below,
// which its data statements read and change in file order.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "tests/engine/local/local_schema_fixture.h"
#include "tests/engine/local/local_test_util.h"
#include "tests/engine/sql/sql_case_file.h"

namespace zdb {
namespace {

// The cases with an execution column, by file.
std::map<std::string, std::vector<zdbtest::TCase>> ExecutionCases() {
  std::map<std::string, std::vector<zdbtest::TCase>> files;
  for (const zdbtest::TSection& section : zdbtest::LoadSections(ZDB_SQL_CASES_DIR))
    for (const zdbtest::TCase& c : section.Cases)
      if (!c.Execution.empty()) files[c.File].push_back(c);
  return files;
}

// The data fixture: three small tables whose columns the data statements of the case files name.
const char* const FixtureStatements[] = {
    "CREATE TABLE T (a INTEGER, b INTEGER, c INTEGER, \"a b\" INTEGER)",
    "CREATE TABLE U (a INTEGER, b INTEGER, c INTEGER, d INTEGER)",
    "CREATE TABLE V (c INTEGER, d INTEGER, e INTEGER, f INTEGER)",
    "INSERT INTO T (a, b, c) VALUES (1, 1, 3), (2, 2, 3)",
    "INSERT INTO U VALUES (1, 1, 5, 6), (2, 2, 7, 8)",
    "INSERT INTO V VALUES (1, 1, 9, 10), (3, 4, 11, 12)",
};

class SqlCaseExecutionTest : public localtest::OpenedSalesTest {
 protected:
  void MakeFixture() {
    for (const char* sql : FixtureStatements) {
      SCOPED_TRACE(sql);
      const std::string result = Execute(sql);
      ASSERT_EQ(result.rfind("error", 0), std::string::npos) << result;
    }
  }

  // What running Sql gives, in the form of the execution column.
  std::string Execute(const std::string& Sql) {
    try {
      std::unique_ptr<TZDBStatementManager> statement(db_->PrepareStatement(FromUtf8(Sql)));
      statement->WantLiveResult = false;
      std::unique_ptr<TZDBCursor> cursor(statement->Execute());
      if (cursor) {
        std::string text = "rows";
        bool first = true;
        for (const std::string& row : localtest::ReadRows(*cursor)) {
          text += (first ? " " : "; ") + row;
          first = false;
        }
        return text;
      }
      auto* local = dynamic_cast<TZDBLocalStatementManager*>(statement.get());
      const int32_t affected = local != nullptr ? local->GetAffectedRowCount() : 0;
      return affected > 0 ? "affected " + std::to_string(affected) : "ok";
    } catch (const EZDBException& e) {
      return "error " + std::to_string(e.GetErrorCode());
    }
  }

};

TEST(SqlCaseExecution, SomeCasesNameTheirResult) { EXPECT_FALSE(ExecutionCases().empty()) << ZDB_SQL_CASES_DIR; }

TEST_F(SqlCaseExecutionTest, EveryCaseGivesItsResult) {
  for (const auto& [file, cases] : ExecutionCases()) {
    // Each file runs in a session of its own.
    SCOPED_TRACE(file);
    TearDown();
    SetUp();
    if (cases.front().Fixture) MakeFixture();
    for (const zdbtest::TCase& c : cases) {
      SCOPED_TRACE(c.File + ":" + std::to_string(c.Line) + " " + c.Sql);
      EXPECT_EQ(Execute(c.Sql), c.Execution);
    }
  }
}

}  // namespace
}  // namespace zdb
