// The evaluator's case files (cases/eval_*.cases): SQL expressions over the test catalog's table t,
// parsed, validated and evaluated against a row, with the expected result text or error. Format, one
// item per line:
//
//   # comment                      ignored, as are blank lines
//   ## section name                starts a section: standard NULL mode, every column of the row NULL
//   @mode standard | off | both    the NULL mode(s) of the following cases
//   @row Qty=5 | Name=ab c | ...   sets columns of the row (a value's text, or NULL); others stay
//   <sql> => <text>                the result's text (its AsString reader), or NULL
//   <sql> !> <code>                an engine error with that code (700 compiling, 1011 evaluating)
//   <sql> !> runtime               the host's floating-point error (overflow, invalid operation)
//
// In <sql> and row values, \n, \t and \\ stand for a line feed, a tab and a backslash.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/zdbstring_convert.h"
#include "tests/engine/sql/eval_fixture.h"
#include "tests/engine/sql/sql_case_file.h"

namespace zdbtest {
namespace {

using namespace zdb;

struct TEvalCase {
  std::string Where;
  std::vector<bool> Modes;  // standard NULL behaviour of each run
  std::vector<std::pair<std::string, std::string>> Row;
  std::string Sql;
  bool ExpectError = false;
  std::string Expected;
};

std::vector<TEvalCase> LoadEvalCases(std::vector<std::string>& FormatErrors) {
  std::vector<TEvalCase> cases;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(ZDB_SQL_CASES_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("eval_", 0) == 0 && entry.path().extension() == ".cases") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string line;
    int number = 0;
    std::vector<bool> modes{true};
    std::vector<std::pair<std::string, std::string>> row;
    while (std::getline(in, line)) {
      ++number;
      const std::string where = path.filename().string() + ":" + std::to_string(number);
      const std::string trimmed = Trim(line);
      if (trimmed.empty() || trimmed[0] == '#') {
        if (trimmed.rfind("## ", 0) == 0) {
          modes = {true};
          row.clear();
        }
        continue;
      }
      if (trimmed.rfind("@mode", 0) == 0) {
        const std::string mode = Trim(trimmed.substr(5));
        if (mode == "standard")
          modes = {true};
        else if (mode == "off")
          modes = {false};
        else if (mode == "both")
          modes = {true, false};
        else
          FormatErrors.push_back(where + ": unknown mode " + mode);
        continue;
      }
      if (trimmed.rfind("@row", 0) == 0) {
        std::string rest = trimmed.substr(4);
        size_t start = 0;
        while (start <= rest.size()) {
          size_t bar = rest.find('|', start);
          if (bar == std::string::npos) bar = rest.size();
          const std::string item = Trim(rest.substr(start, bar - start));
          const size_t eq = item.find('=');
          if (eq == std::string::npos)
            FormatErrors.push_back(where + ": row item without =: " + item);
          else
            row.emplace_back(Trim(item.substr(0, eq)), Unescape(Trim(item.substr(eq + 1))));
          start = bar + 1;
        }
        continue;
      }
      TEvalCase c;
      c.Where = where;
      c.Modes = modes;
      c.Row = row;
      size_t split = line.find(" => ");
      if (split == std::string::npos) {
        split = line.find(" !> ");
        c.ExpectError = true;
      }
      if (split == std::string::npos) {
        FormatErrors.push_back(where + ": neither => nor !> in the line");
        continue;
      }
      c.Sql = Unescape(Trim(line.substr(0, split)));
      c.Expected = Trim(line.substr(split + 4));
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

TEST(EvalCases, EveryCaseGivesItsResult) {
  std::vector<std::string> formatErrors;
  const std::vector<TEvalCase> cases = LoadEvalCases(formatErrors);
  for (const std::string& error : formatErrors) ADD_FAILURE() << error;
  EXPECT_FALSE(cases.empty());
  for (const TEvalCase& c : cases) {
    for (const bool standard : c.Modes) {
      SCOPED_TRACE(c.Where + (standard ? " (standard NULL mode)" : " (NULL mode off)") + ": " + c.Sql);
      TEvalFixture f(standard);
      try {
        for (const auto& [name, text] : c.Row) f.Row.Set(FromUtf8(name), FromUtf8(text));
      } catch (const std::exception& e) {
        ADD_FAILURE() << "row: " << e.what();
        continue;
      }
      const std::string result = f.Result(FromUtf8(c.Sql));
      if (c.ExpectError)
        EXPECT_EQ(result.substr(0, 6 + c.Expected.size()), "error " + c.Expected) << result;
      else
        EXPECT_EQ(result, c.Expected);
    }
  }
}

}  // namespace
}  // namespace zdbtest
