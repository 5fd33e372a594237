// The script component's conversion of plain statements into a script, and the error it hands to a
// debug-notification handler.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/zdbcomponent_script.h"
#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

std::string Utf8(const String& Text) { return ToUtf8(Text); }

std::vector<std::string> Lines(const TStrings& List) {
  std::vector<std::string> lines;
  for (const String& s : List.GetItems()) lines.push_back(Utf8(s));
  return lines;
}

TEST(ScriptConvert, StatementsBecomeImmediateExecutions) {
  struct Case {
    const char16_t* text;
    int32_t tab;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {u"CREATE TABLE t (a INTEGER);\r\nINSERT INTO t VALUES (1);\r\n\r\n",
       2,
       {"SCRIPT ()", "BEGIN", "  EXECUTE IMMEDIATE 'CREATE TABLE t (a INTEGER)';",
        "  EXECUTE IMMEDIATE 'INSERT INTO t VALUES (1)';", "END"}},
      // A literal holding ";" and quotes stays one statement, its quotes doubled once more.
      {u"INSERT INTO t VALUES ('a;b''c')", 4,
       {"SCRIPT ()", "BEGIN", "    EXECUTE IMMEDIATE 'INSERT INTO t VALUES (''a;b''''c'')';", "END"}},
      // Blank statements are passed over; the list ends at the first empty one (";;").
      {u"DELETE FROM t;   ;UPDATE t SET a=2;;DROP TABLE t;", 0,
       {"SCRIPT ()", "BEGIN", "EXECUTE IMMEDIATE 'DELETE FROM t';", "EXECUTE IMMEDIATE 'UPDATE t SET a=2';", "END"}},
      {u"", 2, {"SCRIPT ()", "BEGIN", "END"}},
  };
  for (const Case& c : cases) {
    TStrings sql;
    sql.SetText(c.text);
    int changes = 0;
    sql.OnChange = [&] { ++changes; };
    ConvertSQLToScript(sql, c.tab);
    EXPECT_EQ(Lines(sql), c.lines) << Utf8(c.text);
    EXPECT_EQ(changes, 1) << "one update for the whole conversion";
  }
}

// The handler gets a component error for the call only; LeakSanitizer would report one that is never
// released, and AddressSanitizer a handler that read it after a release.
TEST(ScriptDebugNotification, ErrorLivesForTheCall) {
  TComponent sender(nullptr);
  struct Seen {
    TComponent* sender = nullptr;
    int32_t line = 0;
    bool hadError = false;
    int32_t code = 0;
    std::string message;
  } seen;
  TZDBScriptDebugNotificationEvent handler = [&](TComponent* Sender, int32_t SourceLine, const EZDBError* E) {
    seen = Seen{Sender, SourceLine, E != nullptr, E ? E->GetErrorCode() : 0, E ? Utf8(E->GetErrorMsg()) : ""};
  };
  const EZDBException failure(11013, u"Division by zero", 3, 9);
  for (int round = 0; round < 3; ++round) {
    RelayDebugNotification(handler, &sender, 3, &failure);
    EXPECT_EQ(seen.sender, &sender);
    EXPECT_EQ(seen.line, 3);
    EXPECT_TRUE(seen.hadError);
    EXPECT_EQ(seen.code, 11013);
    EXPECT_EQ(seen.message, "Division by zero");
  }
  RelayDebugNotification(handler, &sender, 7, nullptr);
  EXPECT_EQ(seen.line, 7);
  EXPECT_FALSE(seen.hadError);

  // A handler that raises still releases the error; no handler: nothing happens.
  TZDBScriptDebugNotificationEvent raising = [](TComponent*, int32_t, const EZDBError* E) { throw EZDBError(*E); };
  EXPECT_THROW(RelayDebugNotification(raising, &sender, 1, &failure), EZDBError);
  RelayDebugNotification(nullptr, &sender, 1, &failure);
}

}  // namespace
}  // namespace zdb
