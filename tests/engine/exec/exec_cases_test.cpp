// Runs the script case files under cases/: every section is one test, and every script must end with
// its output parameters or raise its error. Format, one case per line:
//
//   # comment                      ignored, as are blank lines
//   ## section name                starts a section
//   @null off                      the following cases of the section run without standard NULL behaviour
//   <script> => name=value ...     the OUT and INOUT parameters after the run ("NULL" for NULL)
//   <script> !> <code> <message>   the engine error the script raises (compile errors are 700)
//
// In <script>, \n stands for a line feed and \\ for a backslash. Later execution layers add their
// statements' cases as new files here.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/exec/exec_fixture.h"

namespace {

struct TScriptCase {
  std::string File;
  int Line = 0;
  bool StandardNull = true;
  std::string Script;
  std::string Expected;  // "=> ..." or "!> ..."
};

struct TScriptSection {
  std::string Name;
  std::vector<TScriptCase> Cases;
  std::vector<std::string> FormatErrors;
};

std::string Unescape(const std::string& Text) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '\\' && i + 1 < Text.size() && (Text[i + 1] == 'n' || Text[i + 1] == '\\')) {
      out += Text[i + 1] == 'n' ? '\n' : '\\';
      ++i;
    } else {
      out += Text[i];
    }
  }
  return out;
}

std::vector<TScriptSection> LoadSections() {
  std::vector<TScriptSection> sections;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(ZDB_EXEC_CASES_DIR))
    if (entry.path().extension() == ".cases") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string line;
    int number = 0;
    bool standardNull = true;
    while (std::getline(in, line)) {
      ++number;
      if (line.empty() || (line[0] == '#' && line.rfind("## ", 0) != 0)) continue;
      const std::string where = path.filename().string() + ":" + std::to_string(number);
      if (line.rfind("## ", 0) == 0) {
        sections.push_back({path.stem().string() + " " + line.substr(3), {}, {}});
        standardNull = true;
        continue;
      }
      if (sections.empty()) sections.push_back({path.stem().string(), {}, {}});
      if (line == "@null off") {
        standardNull = false;
        continue;
      }
      size_t split = line.find(" =>");
      if (split == std::string::npos) split = line.find(" !> ");
      if (split == std::string::npos) {
        sections.back().FormatErrors.push_back(where + ": no => or !> in the line");
        continue;
      }
      sections.back().Cases.push_back(
          {path.filename().string(), number, standardNull, Unescape(line.substr(0, split)), line.substr(split + 1)});
    }
  }
  return sections;
}

const std::vector<TScriptSection>& Sections() {
  static const std::vector<TScriptSection> sections = LoadSections();
  return sections;
}

class ScriptCases : public ::testing::TestWithParam<size_t> {};

TEST_P(ScriptCases, Section) {
  const TScriptSection& section = Sections()[GetParam()];
  for (const std::string& error : section.FormatErrors) ADD_FAILURE() << error;
  EXPECT_FALSE(section.Cases.empty()) << section.Name << " holds no case";
  for (const TScriptCase& c : section.Cases) {
    zdbtest::TExecFixture fixture(c.StandardNull);
    std::string result = fixture.Result(c.Script);
    // Trailing blanks of an empty output list are not written in the files.
    while (!result.empty() && result.back() == ' ') result.pop_back();
    EXPECT_EQ(result, c.Expected) << c.File << ":" << c.Line << "  " << c.Script;
  }
}

std::vector<size_t> SectionIndexes() {
  std::vector<size_t> indexes;
  for (size_t i = 0; i < Sections().size(); ++i) indexes.push_back(i);
  return indexes;
}

INSTANTIATE_TEST_SUITE_P(Files, ScriptCases, ::testing::ValuesIn(SectionIndexes()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (char c : Sections()[info.param].Name)
                             name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                           return name;
                         });

}  // namespace
