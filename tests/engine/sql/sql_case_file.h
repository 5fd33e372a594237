#pragma once
// Reads the grammar case files under cases/: each file is a list of SQL texts with the tree the parser
// must build or the error it must raise. Format, one case per line:
//
//   # comment                       ignored, as are blank lines ("#" and a blank: #65 is SQL)
//   ## section name                 starts a section; options reset to none
//   @options poA poB ...            parse options for the following cases of the section
//   @entry expr                     the parser entry for the following cases (expr by default;
//                                   the others are in statement_entries.h)
//   <sql> => <tree>                 the tree in the compact form of sql_tree_text.h
//   <sql> !> <line>:<col> <detail>  error 700 at that position with that detail
//   <sql> => <tree> ?> <outcome>    also what validation against the test catalog gives: "ok",
//                                   "columns name:TYPE ..." (the visible select columns of a query,
//                                   each type as its SQL declaration: Qty:INTEGER Name:VARCHAR(30)),
//                                   or the start of the compile message
//   <sql> => <tree> [?> <outcome>] $> <result>
//                                   also what running the statement in a local session gives (the
//                                   local tests run them, file by file in one session, in file order):
//                                   "ok", "affected <n>", "rows <r1>; <r2>" (a row's columns joined by
//                                   "|", "rows" alone for none), or "error <code>"
//   @fixture                        the file's statements run against the local tests' data fixture
//                                   (tables T, U and V with rows, zdblocal_sql_cases_test.cpp), made
//                                   before the file's first statement; without it the database is empty
//
// In <sql>, \n, \r, \t and \\ stand for a line feed, a carriage return, a tab and a backslash.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sql/zdbsql_token.h"

namespace zdbtest {

using zdb::TZDBParseOption;
using zdb::TZDBParseOptions;

struct TCase {
  std::string File;
  int Line = 0;
  std::string Entry;
  TZDBParseOptions Options;
  std::string Sql;
  bool ExpectError = false;
  std::string Expected;  // the tree, or "<line>:<col> <detail>"
  // The validation outcome after " ?> " (parsed cases only); empty when the line names none.
  std::string Validation;
  // The execution result after " $> " (parsed cases only); empty when the line names none.
  std::string Execution;
  // The file asks for the execution fixture (@fixture).
  bool Fixture = false;
};

struct TSection {
  std::string Name;
  std::vector<TCase> Cases;
  std::vector<std::string> FormatErrors;
};

inline const std::map<std::string, TZDBParseOption>& OptionNames() {
  static const std::map<std::string, TZDBParseOption> names = [] {
    static const char* const kNames[] = {
        "poAllowAggregates",      "poAllowAllColumns",      "poAllowParameters",     "poAllowOutParameters",
        "poNoParameters",         "poAllowQueryParameters", "poAllowQueries",        "poAllowDatabaseUse",
        "poAllowExceptionHandling", "poAllowDatabaseQualifier", "poAllowSchemaQualifier", "poAllowTableQualifier",
        "poAllowCursorReturn",    "poColumnsRequired",      "poColumnsNotAllowed",   "poAllowDirection",
        "poAllowDeclarations",    "poRequireLineTerm",      "poRequireReturn",       "poNoUDFs",
        "poNoOrderBy",            "poRequireNamedBlock",    "poNoCollationRef",      "poAllowContains",
        "poCheckEndRoutine",      "poAllowRetry",           "poAllowInto",           "poCheckForNotNull",
        "poNoRange",              "poAllowRowValues",       "poForceRowValues",      "poConvertDynamic"};
    std::map<std::string, TZDBParseOption> m;
    for (size_t i = 0; i < std::size(kNames); ++i) m[kNames[i]] = static_cast<TZDBParseOption>(i);
    return m;
  }();
  return names;
}

inline std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

inline std::vector<TSection> LoadSections(const std::filesystem::path& dir) {
  std::vector<TSection> sections;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    // eval_*.cases hold expressions with their values, read by eval_cases_test.cpp.
    if (entry.path().extension() == ".cases" && entry.path().filename().string().rfind("eval_", 0) != 0)
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string line;
    int number = 0;
    TZDBParseOptions options;
    std::string entry = "expr";
    bool fixture = false;
    while (std::getline(in, line)) {
      ++number;
      const std::string where = path.filename().string() + ":" + std::to_string(number);
      const std::string trimmed = Trim(line);
      if (trimmed.empty() || trimmed == "#" || trimmed.rfind("# ", 0) == 0) continue;
      if (trimmed.rfind("## ", 0) == 0) {
        sections.push_back(TSection{path.stem().string() + "_" + Trim(trimmed.substr(2)), {}, {}});
        options = TZDBParseOptions();
        entry = "expr";
        continue;
      }
      if (trimmed == "@fixture") {
        fixture = true;
        continue;
      }
      if (sections.empty()) sections.push_back(TSection{path.stem().string(), {}, {}});
      TSection& section = sections.back();
      if (trimmed.rfind("@options", 0) == 0) {
        options = TZDBParseOptions();
        std::istringstream words(trimmed.substr(8));
        std::string word;
        while (words >> word) {
          const auto found = OptionNames().find(word);
          if (found == OptionNames().end())
            section.FormatErrors.push_back(where + ": unknown option " + word);
          else
            options = options + found->second;
        }
        continue;
      }
      if (trimmed.rfind("@entry", 0) == 0) {
        entry = Trim(trimmed.substr(6));
        continue;
      }
      TCase c{path.filename().string(), number, entry, options, "", false, "", "", "", fixture};
      size_t split = line.find(" => ");
      if (split == std::string::npos) {
        split = line.find(" !> ");
        c.ExpectError = true;
      }
      if (split == std::string::npos) {
        section.FormatErrors.push_back(where + ": neither => nor !> in the line");
        continue;
      }
      c.Sql = Unescape(Trim(line.substr(0, split)));
      c.Expected = Trim(line.substr(split + 4));
      const size_t result = c.ExpectError ? std::string::npos : c.Expected.find(" $> ");
      if (result != std::string::npos) {
        c.Execution = Trim(c.Expected.substr(result + 4));
        c.Expected = Trim(c.Expected.substr(0, result));
      }
      const size_t outcome = c.ExpectError ? std::string::npos : c.Expected.find(" ?> ");
      if (outcome != std::string::npos) {
        c.Validation = Trim(c.Expected.substr(outcome + 4));
        c.Expected = Trim(c.Expected.substr(0, outcome));
      }
      section.Cases.push_back(std::move(c));
    }
  }
  return sections;
}

}  // namespace zdbtest
