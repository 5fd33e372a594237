/*
 * Checks the SQL scanner in its modes: copying a text while named parameters turn into '?',
 * cutting a script into statements, and picking out single words or tokens. The scanning calls
 * share one convention, a 1-based position passed by reference that ends up behind what was
 * consumed, so a caller loops by handing the same variable back in. CopyScan and AllWords wrap
 * that convention for the table-driven tests, and a randomized test checks that cutting and
 * copying lose nothing. ClassifyStatement is tested last; it maps the leading keywords of a
 * statement to a number, with 0 for text it does not recognize.
 */
#include "engine/foundation/zdbstring_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

std::string U8(const String& s) { return ToUtf8(s); }

struct CopyResult {
  String Text;
  std::vector<String> Names;
  int32_t Position;
};

// Runs copy mode over the text and gathers the three things it produces: the rewritten text, the
// parameter names in order of occurrence, and the final position. The position goes in as the
// start and is overwritten by the scan.
CopyResult CopyScan(StringView text, int32_t start = 1) {
  CopyResult r;
  r.Position = start;
  r.Text = ScanSQLText(
      text, r.Position,
      [&r](const String& name, int32_t paramType) {
        EXPECT_EQ(paramType, 1);
        r.Names.push_back(name);
      },
      false, u';', false, false);
  return r;
}

// ---------------------------------------------------------------- copy mode

TEST(ScanSQLTextCopy, NamedParametersBecomeMarkers) {
  struct Case {
    const char16_t* text;
    const char16_t* expected;
    std::vector<String> names;
  };
  // A colon starts a parameter only if a name follows directly. In a::b the first colon is
  // followed by another colon and stays, while the second one takes b, giving a:? as the result.
  // An unclosed quoted name runs to the end of the text, but an empty quoted name is no name and
  // is copied as written.
  const Case cases[] = {
      {u"SELECT * FROM t WHERE a = :a AND b = ':b' -- :c",
       u"SELECT * FROM t WHERE a = ? AND b = ':b' -- :c", {u"a"}},
      {u"a = :a AND b = ':b' -- :c", u"a = ? AND b = ':b' -- :c", {u"a"}},
      // A quoted name may hold blanks; the quotes go with the parameter.
      {u"x = :\"my param\" + 1", u"x = ? + 1", {u"my param"}},
      {u"x = :\"unclosed name", u"x = ?", {u"unclosed name"}},
      // A colon without a name stays, and nobody is told.
      {u"a : b", u"a : b", {}},
      {u"a :", u"a :", {}},
      {u"a::b", u"a:?", {u"b"}},
      {u"a = :\"\"", u"a = :\"\"", {}},
      // Parameters in comments and quoted runs are text.
      {u"/* :x */ :y", u"/* :x */ ?", {u"y"}},
      {u"a /* :x", u"a /* :x", {}},
      {u"-- :c\r\n:d", u"-- :c\r\n?", {u"d"}},
      {u"-- :c\n:d", u"-- :c\n?", {u"d"}},
      {u"\"col:x\" = :x", u"\"col:x\" = ?", {u"x"}},
      {u"'it''s :x' :y", u"'it''s :x' ?", {u"y"}},
      {u"'abc :x", u"'abc :x", {}},
      {u"'12:30:00'", u"'12:30:00'", {}},
      // The terminator is copied and scanning goes on; every occurrence is reported, in order.
      {u"a=:a; b=:b; c=:a", u"a=?; b=?; c=?", {u"a", u"b", u"a"}},
      // Names are runs of name characters: letters (Latin-1 too), '_' and digits.
      {u"x:y", u"x?", {u"y"}},
      {u":1st_p,:q", u"?,?", {u"1st_p", u"q"}},
      {u":n\u00E4me", u"?", {u"n\u00E4me"}},
      {u":a\u20AC", u"?\u20AC", {u"a"}},
      {u":a-b", u"?-b", {u"a"}},
      // Braces, other characters and line breaks are copied unchanged.
      {u"{fn UCASE(:a)}\r\n/ -", u"{fn UCASE(?)}\r\n/ -", {u"a"}},
      {u"", u"", {}},
  };
  for (const auto& c : cases) {
    const CopyResult r = CopyScan(c.text);
    EXPECT_EQ(U8(r.Text), U8(c.expected)) << U8(c.text);
    EXPECT_EQ(r.Names, c.names) << U8(c.text);
    // Copy mode consumes the whole text in one call, so the position ends one past the last
    // character, which is 1 for an empty text.
    EXPECT_EQ(r.Position, static_cast<int32_t>(StringView(c.text).size()) + 1) << U8(c.text);
  }
}

TEST(ScanSQLTextCopy, StartsAtPositionAndCountsFromOne) {
  // From position 6 of "abc :x :y" the first parameter is cut in half: "x :y" is left.
  CopyResult r = CopyScan(u"abc :x :y", 6);
  EXPECT_EQ(U8(r.Text), "x ?");
  EXPECT_EQ(r.Names, std::vector<String>{u"y"});
  // Below 1 counts as 1; past the end gives nothing and leaves the position.
  r = CopyScan(u":a", -3);
  EXPECT_EQ(U8(r.Text), "?");
  // The start counted as 1, so two characters lead to 3; adding them to the -3 passed in would
  // give -1.
  EXPECT_EQ(r.Position, 3);
  r = CopyScan(u":a", 9);
  EXPECT_EQ(U8(r.Text), "");
  EXPECT_EQ(r.Position, 9);
}

TEST(ScanSQLTextCopy, WithoutCallbackParametersStillBecomeMarkers) {
  int32_t position = 1;
  EXPECT_EQ(U8(ScanSQLText(u"a = :a", position, TZDBSQLParamCallback(), false, u';', false, false)), "a = ?");
}

// This form hands the collection pointer through to the callback on each call, so the callback
// needs no captures. It has to accept any collection type, here a struct local to the test.
TEST(ScanSQLTextCopy, CallbackFillsTheHostsParameterCollection) {
  struct Collection {
    std::vector<String> Names;
    std::vector<int32_t> Types;
  } params;
  int32_t position = 1;
  const String out = ScanSQLText(
      u"UPDATE t SET a = :a WHERE id = :\"row id\"", position, &params,
      [](const String& name, int32_t type, Collection* p) {
        p->Names.push_back(name);
        p->Types.push_back(type);
      },
      false, u';', false, false);
  EXPECT_EQ(U8(out), "UPDATE t SET a = ? WHERE id = ?");
  EXPECT_EQ(params.Names, (std::vector<String>{u"a", u"row id"}));
  EXPECT_EQ(params.Types, (std::vector<int32_t>{1, 1}));

  // An unassigned callback of the collection form is not called; the markers still appear.
  std::function<void(const String&, int32_t, Collection*)> none;
  void (*nullFunction)(const String&, int32_t, Collection*) = nullptr;
  position = 1;
  EXPECT_EQ(U8(ScanSQLText(u":a", position, &params, none, false, u';', false, false)), "?");
  position = 1;
  EXPECT_EQ(U8(ScanSQLText(u":a", position, &params, nullFunction, false, u';', false, false)), "?");
  // Still the two names from the first scan, which proves that neither unassigned callback added
  // anything.
  EXPECT_EQ(params.Names.size(), 2u);
}

TEST(ScanSQLTextCopy, ExceptionOfTheCallbackPassesThrough) {
  int32_t position = 1;
  int calls = 0;
  try {
    ScanSQLText(
        u"a = :a AND b = :b", position,
        [&calls](const String& name, int32_t) {
          ++calls;
          throw EZDBException(401, u"The parameter " + name + u" does not exist");
        },
        false, u';', false, false);
    FAIL() << "no exception";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 401);
    EXPECT_EQ(U8(e.GetErrorMsg()), "The parameter a does not exist");
  }
  // The exception leaves the scan at the first parameter, so b is never reported.
  EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------- statement mode

TEST(NextSQLStatement, CutsAtTerminatorsOutsideCommentsAndQuotedRuns) {
  const String text = u"INSERT INTO t VALUES (';'); SELECT 1";
  int32_t position = 1;
  EXPECT_EQ(U8(NextSQLStatement(text, position, u';')), "INSERT INTO t VALUES (';')");
  // The statement fills positions 1 to 26, with the quoted ';' at 24 passed over. The terminator
  // at 27 is consumed but not returned, so the next statement starts at 28 and keeps its leading
  // blank.
  EXPECT_EQ(position, 28);
  EXPECT_EQ(U8(NextSQLStatement(text, position, u';')), " SELECT 1");
  EXPECT_EQ(position, static_cast<int32_t>(text.size()) + 1);
  EXPECT_EQ(U8(NextSQLStatement(text, position, u';')), "");
}

TEST(NextSQLStatement, SplitsAScript) {
  struct Case {
    const char16_t* text;
    char16_t terminator;
    std::vector<std::string> statements;
  };
  // Pieces come back untrimmed, so blanks, comments and a final line break can form a statement of
  // their own that a caller has to expect. With '!' as the terminator, ';' would be an ordinary
  // character.
  const Case cases[] = {
      {u"a -- ;x\r\n; b /* ; */ ;\"c;\" ", u';', {"a -- ;x\r\n", " b /* ; */ ", "\"c;\" "}},
      // Comments and line breaks stay; a trailing terminator leaves nothing behind it.
      {u"/* head */\r\nSELECT 1;\r\n", u';', {"/* head */\r\nSELECT 1", "\r\n"}},
      {u"x;", u';', {"x"}},
      {u";;", u';', {"", ""}},
      {u"SELECT 1", u';', {"SELECT 1"}},
      // Named parameters are kept as written, quoted names with their quotes.
      {u"x = :a; y = :\"my p\";", u';', {"x = :a", " y = :\"my p\""}},
      {u"a ! b; c ! d", u'!', {"a ", " b; c ", " d"}},
      // An unclosed quoted run or comment holds the rest of the script.
      {u"a; 'b; c", u';', {"a", " 'b; c"}},
      {u"a; /* b; c", u';', {"a", " /* b; c"}},
  };
  for (const auto& c : cases) {
    const String text = c.text;
    std::vector<std::string> got;
    int32_t position = 1;
    // The loop has to test the position, not the returned text: ;; holds two empty statements, and
    // stopping at the first empty piece would lose whatever follows.
    while (position <= static_cast<int32_t>(text.size())) {
      got.push_back(U8(NextSQLStatement(text, position, c.terminator)));
    }
    EXPECT_EQ(got, c.statements) << U8(text);
  }
}

// Statement mode keeps :a as written instead of putting a marker there, and so has no parameter to
// report.
TEST(NextSQLStatement, CallsNoCallbackEvenWhenGiven) {
  int calls = 0;
  int32_t position = 1;
  const String out = ScanSQLText(
      u"a = :a; b", position, [&calls](const String&, int32_t) { ++calls; }, true, u';', false, false);
  EXPECT_EQ(U8(out), "a = :a");
  EXPECT_EQ(calls, 0);
}

TEST(NextSQLStatement, StatementsOfALargeScriptKeepTheirOwnSize) {
  // A statement is returned at its own size, not with the capacity of the rest of the script,
  // so that a caller keeping thousands of statements does not keep thousands of script copies.
  String script;
  // The ';' inside the literal is there to be ignored. If quoted runs were cut, each line would
  // end two pieces and the count would be 4001 instead of 2001.
  for (int i = 0; i < 2000; ++i) script += u"INSERT INTO t VALUES (" + FromUtf8(std::to_string(i)) + u", 'x;y');\r\n";
  int32_t position = 1;
  int count = 0;
  while (position <= static_cast<int32_t>(script.size())) {
    const String s = NextSQLStatement(script, position, u';');
    // The slack of 16 characters covers the inline buffer that even a tiny string carries, such as
    // the final piece of two characters.
    EXPECT_LE(s.capacity(), s.size() + 16);
    ++count;
  }
  EXPECT_EQ(count, 2001);  // the last piece is the final line break
}

// Random texts over the scanner's special characters: cutting into statements loses nothing, and
// copy mode without parameters changes nothing.
TEST(ScanSQLTextModel, StatementsAndCopiesReproduceTheText) {
  // There is no ':' in the alphabet on purpose of the check below: a named parameter would become
  // '?' and the copy would no longer equal the text. Quotes, dashes and comment marks are included
  // so that unclosed runs and comments turn up often.
  const char16_t alphabet[] = u"ab1 ;;'\"\"--/**/\r\n{}(),\u00E9\u20AC";
  std::mt19937 rng(20240611);
  // The bounds are inclusive and the array ends with a null character, hence minus 2: one for the
  // last index and one to keep the null out of the texts.
  std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) / sizeof(alphabet[0]) - 2);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    String text;
    for (int i = length(rng); i > 0; --i) text += alphabet[pick(rng)];

    int32_t position = 1;
    EXPECT_EQ(ScanSQLText(text, position, TZDBSQLParamCallback(), false, u';', false, false), text);

    position = 1;
    while (position <= static_cast<int32_t>(text.size())) {
      const int32_t start = position;
      const String piece = NextSQLStatement(text, position, u';');
      // Without progress on each call this loop would never end.
      ASSERT_GT(position, start);
      ASSERT_EQ(piece, text.substr(start - 1, piece.size())) << U8(text);
      const size_t end = start - 1 + piece.size();
      // Here end is the 0-based index right behind the piece, and position - 1 is the 0-based
      // start of the next one. They are equal when the text ran out; otherwise exactly one
      // character, the terminator, lies between them. For a;b the first piece a gives end 1 and
      // position 3, so text[1] must be ';'.
      if (position - 1 != static_cast<int32_t>(end)) {
        ASSERT_EQ(position - 1, static_cast<int32_t>(end + 1)) << U8(text);
        ASSERT_EQ(text[end], u';') << U8(text);
      }
    }

    // Words and tokens always move on, and a word is a token.
    position = 1;
    for (int guard = 0; position <= static_cast<int32_t>(text.size()); ++guard) {
      // A text has at most 40 characters and each call consumes at least one, so 100 calls are out
      // of reach while the scanner advances.
      ASSERT_LT(guard, 100);
      const int32_t before = position;
      NextSQLToken(text, position);
      ASSERT_GT(position, before);
    }
  }
}

// ---------------------------------------------------------------- word and token mode

std::vector<std::string> AllWords(StringView text, bool tokens) {
  std::vector<std::string> out;
  int32_t position = 1;
  for (;;) {
    const String w = tokens ? NextSQLToken(text, position) : NextSQLWord(text, position);
    // An empty result can serve as the end mark here, because blanks, comments and skipped
    // characters are passed over within the same call; statements differ, as they may be empty.
    if (w.empty()) break;
    out.push_back(U8(w));
  }
  return out;
}

TEST(NextSQLWord, ReturnsRunsOfNameCharacters) {
  struct Case {
    const char16_t* text;
    std::vector<std::string> words;
  };
  // Everything that is not a name character is skipped, quoted runs and comments as a whole. The
  // last two cases are the exception: the '?' or the lone colon goes into the result without
  // counting as a started word, so the blank after it is still skipped and q is appended.
  const Case cases[] = {
      {u"/* note */ (select 1)", {"select", "1"}},
      {u"/* a */ -- b\r\n/* c", {}},
      {u"", {}},
      {u"  \t\r\n", {}},
      {u"'abc' \"def\" ghi", {"ghi"}},
      {u"; ;x;y", {"x", "y"}},
      {u"{fn}", {"fn"}},
      {u"a.b+c_d*2", {"a", "b", "c_d", "2"}},
      {u"\u00C9t\u00E9\u20ACx", {"\u00C9t\u00E9", "x"}},
      // A named parameter is replaced in every mode and does not end the word.
      {u":p q", {"?q"}},
      {u": q", {":q"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AllWords(c.text, false), c.words) << U8(c.text);
  }
}

TEST(NextSQLWord, PositionStopsRightAfterTheWord) {
  const String text = u"  CREATE/*x*/TABLE";
  int32_t position = 1;
  EXPECT_EQ(U8(NextSQLWord(text, position)), "CREATE");
  // Two blanks and six letters fill positions 1 to 8, so 9 is the slash. The comment is left for
  // the next call to skip.
  EXPECT_EQ(position, 9);
  EXPECT_EQ(U8(NextSQLWord(text, position)), "TABLE");
  EXPECT_EQ(position, static_cast<int32_t>(text.size()) + 1);
  EXPECT_EQ(U8(NextSQLWord(text, position)), "");
}

TEST(NextSQLToken, ReturnsQuotedRunsNameRunsAndSingleCharacters) {
  struct Case {
    const char16_t* text;
    std::vector<std::string> tokens;
  };
  // Quoted runs keep their quotes and doubled quotes, which lets a caller tell them from names.
  // Operators come one character at a time, so >= takes two calls, and ';', '{' and '}' are
  // dropped like blanks. A single '-' or '/' is a token, while a pair that opens a comment is not.
  const Case cases[] = {
      {u"\"my name\"(1)", {"\"my name\"", "(", "1", ")"}},
      {u"'it''s' x", {"'it''s'", "x"}},
      {u"'open", {"'open"}},
      {u"a;b {c} >=", {"a", "b", "c", ">", "="}},
      {u"-- note\r\n- /*c*/ /", {"-", "/"}},
      {u"x\u20AC", {"x", "\u20AC"}},
      {u"", {}},
      {u";{}", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AllWords(c.text, true), c.tokens) << U8(c.text);
  }
}

// ---------------------------------------------------------------- classification

TEST(ClassifyStatement, EveryKind) {
  struct Case {
    const char16_t* text;
    int code;
  };
  // How many words decide the number varies by keyword. DELETE alone is 4, but a following FILE
  // makes it 88; ALTER TEXT is settled by two words, while CREATE TEXT needs a third and is 0
  // without it. DROP TEXT FILTER and DROP TEXT INDEX share 27, although their CREATE forms have 11
  // and 18. TEMPORARY is skipped before TABLE, but UNIQUE before INDEX gives 0. Comments,
  // parentheses and quoted runs ahead of the first keyword do not count.
  const Case cases[] = {
      {u"", 0}, {u"  /* only */ -- a comment", 0}, {u"EXECUTE x", 0}, {u"SELECTX 1", 0},
      {u"select 1", 1}, {u"(SELECT 1)", 1}, {u"'lit' SELECT", 1}, {u"/* c */\r\n-- d\r\nupdate t", 3},
      {u"INSERT INTO t", 2}, {u"Update t", 3},
      {u"DELETE FROM t", 4}, {u"DELETE", 4}, {u"DELETE FILE x", 88}, {u"delete file", 88},
      {u"CREATE DATABASE", 5}, {u"CREATE USER", 6}, {u"CREATE ROLE", 7}, {u"CREATE JOB", 8},
      {u"CREATE STORE", 9}, {u"CREATE MODULE", 10}, {u"CREATE TEXT FILTER", 11},
      {u"CREATE WORD GENERATOR", 12}, {u"CREATE MIGRATOR", 13}, {u"CREATE TABLE", 14},
      {u"CREATE TEMPORARY TABLE", 14}, {u"CREATE VIEW", 15}, {u"CREATE INDEX", 16},
      {u"CREATE TRIGGER", 17}, {u"CREATE TEXT INDEX", 18}, {u"CREATE FUNCTION", 19},
      {u"CREATE PROCEDURE", 20}, {u"CREATE UNIQUE INDEX", 0}, {u"CREATE TEXT", 0},
      {u"CREATE TEXT TABLE", 0}, {u"CREATE", 0},
      {u"DROP DATABASE", 21}, {u"DROP USER", 22}, {u"DROP ROLE", 23}, {u"DROP JOB", 24},
      {u"DROP STORE", 25}, {u"DROP MODULE", 26}, {u"DROP TEXT FILTER", 27}, {u"DROP TEXT INDEX", 27},
      {u"DROP WORD GENERATOR", 28}, {u"DROP MIGRATOR", 29}, {u"DROP TABLE", 30}, {u"DROP VIEW", 31},
      {u"DROP INDEX", 32}, {u"DROP TRIGGER", 33}, {u"DROP FUNCTION", 34}, {u"DROP PROCEDURE", 35},
      {u"DROP", 0}, {u"DROP FILE", 0},
      {u"ALTER DATABASE", 36}, {u"ALTER USER", 37}, {u"ALTER ROLE", 38}, {u"ALTER JOB", 39},
      {u"ALTER STORE", 40}, {u"ALTER MODULE", 41}, {u"ALTER TEXT", 42}, {u"ALTER WORD", 43},
      {u"ALTER MIGRATOR", 44}, {u"ALTER TABLE", 45}, {u"ALTER VIEW", 46}, {u"ALTER INDEX", 47},
      {u"ALTER TRIGGER", 48}, {u"ALTER FUNCTION", 49}, {u"ALTER PROCEDURE", 50},
      {u"RENAME DATABASE", 51}, {u"RENAME USER", 52}, {u"RENAME ROLE", 53}, {u"RENAME JOB", 54},
      {u"RENAME STORE", 55}, {u"RENAME MODULE", 56}, {u"RENAME TEXT", 57}, {u"RENAME WORD", 58},
      {u"RENAME MIGRATOR", 59}, {u"RENAME TABLE", 60}, {u"RENAME VIEW", 61}, {u"RENAME INDEX", 62},
      {u"RENAME TRIGGER", 63}, {u"RENAME FUNCTION", 64}, {u"RENAME PROCEDURE", 65},
      {u"RENAME FILE", 87}, {u"RENAME", 0},
      {u"GRANT ALL", 66}, {u"REVOKE ALL", 67},
      {u"REPAIR TABLE", 68}, {u"VERIFY TABLE", 69}, {u"OPTIMIZE TABLE", 70}, {u"EMPTY TABLE", 71},
      {u"EXPORT TABLE", 72}, {u"IMPORT TABLE", 73}, {u"REPAIR INDEX", 0},
      {u"SET BACKUPS STORE", 74}, {u"SET UPDATES STORE", 77}, {u"SET FILES STORE", 85},
      {u"SET INFORMATION COLLATE", 89}, {u"SET", 0}, {u"SET TABLE", 0},
      {u"BACKUP DATABASE", 75}, {u"RESTORE DATABASE", 76}, {u"SAVE UPDATES", 78},
      {u"LOAD UPDATES", 79}, {u"PUBLISH DATABASE", 80}, {u"UNPUBLISH DATABASE", 81},
      {u"MIGRATE DATABASE", 82}, {u"BACKUP", 0}, {u"SAVE DATABASE", 0},
      {u"DISCONNECT SERVER SESSION", 83}, {u"DISCONNECT SERVER", 0}, {u"DISCONNECT SESSION", 0},
      {u"REMOVE SERVER SESSION", 84}, {u"REMOVE SERVER", 0},
      {u"COPY FILE", 86}, {u"COPY TABLE", 0},
      {u"COMPARE DATABASE", 90}, {u"COMPARE", 0},
      {u"SCRIPT BEGIN END", 91}, {u"CALL p()", 92}, {u"call\"p\"", 92},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyStatement(c.text), c.code) << U8(c.text);
  }
}

TEST(ClassifyStatement, KeywordsIgnoreCaseByTheEnginesRule) {
  EXPECT_EQ(ClassifyStatement(u"cReAtE tExT iNdEx"), 18);
  EXPECT_EQ(ClassifyStatement(u"sElEcT"), 1);
  // Words are whole name runs: a Latin-1 letter glued on makes another word.
  EXPECT_EQ(ClassifyStatement(u"SELECT\u00E9"), 0);
}

}  // namespace
}  // namespace zdb
