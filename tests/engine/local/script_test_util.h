#pragma once
// The fixture of the script tests: a logged-in local session with the database Sales holding
// Customers (ID Integer, Name VarChar(20)) with rows 1 Ann, 2 Bob, 3 Cid; scripts and statements
// prepared through the database manager; the session's status messages collected (under a lock:
// a debug run sends them from its own thread).

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_script_manager.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/sql/zdbsql_parser.h"
#include "tests/engine/local/local_schema_fixture.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::scripttest {

using Rows = std::vector<std::string>;

// A script compiled against a database catalog, as a client's script is.
class TTestScript : public TZDBCatalogRoutine {
 public:
  using TZDBCatalogRoutine::TZDBCatalogRoutine;
  String GetTypeName() const override { return u"script"; }
  TZDBTokenPtr Parse() override {
    TZDBExprParser& parser = GetConfig()->GetParser();
    parser.Initialize(this);
    return parser.ParseScriptRoutine(TZDBParseOptions{poCheckEndRoutine, poAllowDatabaseUse});
  }
};

// Compiles and runs a script in the database through the session's evaluator.
inline void RunScriptIn(TZDBLocalDatabaseManager& Database, TZDBLocalSessionManager& Session, const std::string& Text) {
  TTestScript script(nullptr);
  script.SetCatalog(&Database.GetCatalogObject());
  script.SetExpression(FromUtf8(Text));
  script.Compile();
  TZDBExprToken* root = script.GetTokens();
  ASSERT_NE(root, nullptr);
  TZDBEvaluatorContext context;
  context.SetDatabaseManager(&Database);
  TZDBLocalExprEvaluator& evaluator = Session.GetLocalEvaluator();
  TZDBEvaluatorContextScope scope(evaluator, context);
  try {
    evaluator.Initialize(root);
    evaluator.ExecuteRoutineBody(*root);
  } catch (...) {
    evaluator.Reset(root);
    throw;
  }
  evaluator.Reset(root);
}

// Text is Prefix, a count of seconds (digits with one decimal separator at most), then " seconds".
inline bool SaysSeconds(const std::string& Text, const std::string& Prefix) {
  const std::string suffix = " seconds";
  if (Text.size() <= Prefix.size() + suffix.size() || Text.compare(0, Prefix.size(), Prefix) != 0 ||
      Text.compare(Text.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string figure = Text.substr(Prefix.size(), Text.size() - Prefix.size() - suffix.size());
  int separators = 0;
  for (char c : figure) {
    if (c == '.' || c == ',') {
      ++separators;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return separators <= 1 && figure.front() != '.' && figure.front() != ',';
}

class ScriptFixture : public localtest::LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession();
    session_->OnStatusMessage = [this](const String& Text) {
      std::lock_guard<std::mutex> guard(messagesLock_);
      messages_.push_back(ToUtf8(Text));
    };
    db_ = OpenSalesDatabase(*session_);
    CreateCustomers();
    Insert({{"1", "Ann"}, {"2", "Bob"}, {"3", "Cid"}});
  }
  void TearDown() override {
    db_.reset();
    LocalSessionTest::TearDown();
  }

  void CreateCustomers() { localtest::CreateCustomers(*db_); }
  void Insert(const std::vector<std::vector<std::string>>& Values) { localtest::InsertCustomers(*db_, Values); }
  std::unique_ptr<TZDBLocalScriptManager> Prepare(const std::string& Text) {
    TZDBScriptManager* script = db_->PrepareScript(FromUtf8(Text));
    auto* local = dynamic_cast<TZDBLocalScriptManager*>(script);
    EXPECT_NE(local, nullptr);
    return std::unique_ptr<TZDBLocalScriptManager>(local);
  }
  // The visible columns of the cursor from its first row on, "|" between two.
  static Rows Read(TZDBCursor& Cursor) { return localtest::ReadRows(Cursor); }
  // Customers by ID, through a prepared query.
  Rows Table() {
    std::unique_ptr<TZDBStatementManager> check(db_->PrepareStatement(u"SELECT ID, Name FROM Customers ORDER BY ID"));
    check->WantLiveResult = false;
    std::unique_ptr<TZDBCursor> cursor(check->Execute());
    Rows rows = Read(*cursor);
    cursor.reset();
    return rows;
  }
  int32_t SessionStatements() { return CountObjects(session_->GetStatementManagers()); }
  static int32_t CountObjects(const TZDBHandleObjects& Objects) {
    int32_t count = 0;
    int32_t handle = 0;
    TZDBHandleObject* object = nullptr;
    while (Objects.NextObject(handle, object)) ++count;
    return count;
  }
  std::vector<int32_t> LoggedFunctionCodes() {
    std::vector<int32_t> codes;
    for (const localtest::TReadEvent& event : localtest::ReadEvents(*session_))
      if (event.ErrorCode != 0) codes.push_back(event.FunctionCode);
    return codes;
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(messagesLock_);
    return messages_;
  }

  TZDBLocalSessionManager* session_ = nullptr;
  localtest::TOpenedDatabase db_;
  std::mutex messagesLock_;
  std::vector<std::string> messages_;
};

}  // namespace zdb::scripttest
