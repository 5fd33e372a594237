// Triggers fired by the row operations of the open table, run by the real local evaluator: triggers
// are compiled from SQL text by the catalog, rows live in the files of the real table manager.
// BEFORE triggers change the new row and may abort, AFTER triggers see the stored change, ERROR
// triggers handle a failed change (retry from the BEFORE triggers, swallow, abort), update triggers
// with a column list fire only for real changes of a listed column, and the old row is the row as
// stored before the change. Defaults, generated columns and check constraints of the row changes are
// evaluated by the same evaluator.

#include <gtest/gtest.h>

#include "engine/catalog/zdbcatalog_constraint.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdbstring_format.h"
#include "tests/engine/storage/recording_table_test_util.h"

namespace zdb::storagetest {
namespace {

class VirtualTableTriggersTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    session_ = NewSession();
    session_->OpenConfiguration();
    evaluator_ = std::make_unique<TZDBLocalExprEvaluator>(*session_, CharacterSetUnicode, true);
    session_->UseEvaluator(evaluator_.get());
    db_ = std::make_unique<TSchemaDatabase>(*session_, engine_->GetOSFileManager());
    table_ = db_->AddTable(u"Orders", 1, {u"A", u"B", u"C"});
    session_->RowLockProtocol = rpOptimistic;
  }
  void TearDown() override {
    manager_.reset();
    db_.reset();
    session_->UseEvaluator(nullptr);
    evaluator_.reset();
    session_.reset();
    StorageTest::TearDown();
  }

  // A trigger of the table: Body between BEGIN and END.
  TZDBTrigger* AddTrigger(StringView Name, int32_t Time, int32_t Type, StringView Body, StringView Condition = u"",
                          std::initializer_list<StringView> Columns = {}) {
    auto trigger = std::make_unique<TZDBTrigger>(table_->GetConfig(), table_->GetCatalog());
    trigger->SetName(Name);
    trigger->SetActionTime(Time);
    trigger->SetActionType(Type);
    trigger->SetDefinitionText(u"TRIGGER " + QuoteIdentifier(Name) + u"\r\nBEGIN\r\n" + String(Body) + u"\r\nEND");
    trigger->SetConditionText(Condition);
    TZDBTrigger* added = table_->GetTriggers().AddOwned(std::move(trigger));
    for (StringView column : Columns)
      added->GetTriggerColumns().AddColumn(table_->GetColumns().FindColumn(column, true));
    table_->GetTriggers().SetupTriggerInformation();
    return added;
  }
  // Opens the table (its triggers are compiled and initialized by the open).
  void Open() {
    manager_ = std::make_unique<TRecordingTableManager>(*db_->Database, *table_);
    manager_->Open(false);
    session_->SetCurrentUser(session_->GetConfig().GetSystemUser());
  }
  // Inserts (A, B, C); the result and the row number ("false" when nothing was inserted).
  bool Insert(int32_t A, int32_t B, int32_t C, int32_t& Number) {
    std::unique_ptr<TZDBRowsetRow> row;
    auto values = manager_->NewValues(row);
    values->GetRowValue(1)->SetAsInteger(A);
    values->GetRowValue(2)->SetAsInteger(B);
    values->GetRowValue(3)->SetAsInteger(C);
    int32_t version = 0, counter = 0;
    Number = 0;
    return manager_->Insert(*values, Number, version, counter);
  }
  // "A,B,C" of a stored row.
  std::string Row(int32_t Number) {
    return manager_->Stored(Number, 1) + "," + manager_->Stored(Number, 2) + "," + manager_->Stored(Number, 3);
  }

  std::unique_ptr<TStorageTestSession> session_;
  std::unique_ptr<TZDBLocalExprEvaluator> evaluator_;
  std::unique_ptr<TSchemaDatabase> db_;
  TZDBBaseTable* table_ = nullptr;
  std::unique_ptr<TRecordingTableManager> manager_;
  int owner_ = 0;
};

TEST_F(VirtualTableTriggersTest, BeforeInsertChangesTheNewRowAndAfterInsertSeesIt) {
  AddTrigger(u"Twice", atBefore, acInsert, u"SET NewRow.B = NewRow.A * 2;");
  AddTrigger(u"Plus", atBefore, acInsert, u"SET NewRow.B = NewRow.B + 1;");
  AddTrigger(u"Disabled", atBefore, acInsert, u"SET NewRow.B = 0;")->SetEnabled(false);
  AddTrigger(u"Only big", atBefore, acInsert, u"SET NewRow.C = 100;", u"NewRow.A > 10");
  Open();
  int32_t number = 0;
  EXPECT_TRUE(Insert(4, 0, 0, number));
  EXPECT_EQ(Row(number), "4,9,0");
  EXPECT_TRUE(Insert(20, 0, 0, number));
  EXPECT_EQ(Row(number), "20,41,100");
}

TEST_F(VirtualTableTriggersTest, DefaultsGeneratedColumnsAndChecksAreEvaluatedWithTheNewRow) {
  TZDBColumn* b = table_->GetColumns().FindColumn(u"B", true);
  b->SetDefaulted(true);
  b->GetDefaultExpr()->SetExpression(u"7");
  TZDBColumn* c = table_->GetColumns().FindColumn(u"C", true);
  c->SetGenerated(true);
  c->GetGenerateExpr()->SetExpression(u"A * 3");
  auto check = std::make_unique<TZDBConstraint>(table_->GetConfig(), table_->GetCatalog());
  check->SetName(u"Positive");
  check->SetConstraintType(ctCheck);
  check->SetCheckText(u"A > 0");
  table_->GetConstraints().AddOwned(std::move(check));
  Open();
  std::unique_ptr<TZDBRowsetRow> row;
  auto values = manager_->NewValues(row);
  values->GetRowValue(1)->SetAsInteger(2);
  int32_t number = 0, version = 0, counter = 0;
  ASSERT_TRUE(manager_->Insert(*values, number, version, counter));
  EXPECT_EQ(Row(number), "2,7,6");
  // A value given is kept; a NULL check passes, a false one is refused.
  values = manager_->NewValues(row);
  values->GetRowValue(1)->SetAsInteger(5);
  values->GetRowValue(2)->SetAsInteger(1);
  ASSERT_TRUE(manager_->Insert(*values, number, version, counter));
  EXPECT_EQ(Row(number), "5,1,15");
  values = manager_->NewValues(row);
  ASSERT_TRUE(manager_->Insert(*values, number, version, counter));
  EXPECT_EQ(Row(number), "NULL,7,NULL");
  values = manager_->NewValues(row);
  values->GetRowValue(1)->SetAsInteger(-1);
  const EZDBException e = EngineError([&] { manager_->Insert(*values, number, version, counter); });
  EXPECT_EQ(e.GetErrorCode(), 1004);
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()),
            "The check constraint Positive for the table Orders has been violated (Check expression evaluated to "
            "False)");
  EXPECT_EQ(manager_->StoredRowCount(), 3);
}

TEST_F(VirtualTableTriggersTest, ABeforeInsertTriggerThatAbortsLeavesTheTableUnchanged) {
  AddTrigger(u"Refuse", atBefore, acInsert, u"ABORT;", u"NewRow.A < 0");
  AddTrigger(u"Later", atBefore, acInsert, u"SET NewRow.C = 7;");
  AddTrigger(u"After", atAfter, acInsert, u"RAISE ERROR CODE 1234 MESSAGE 'after ran';");
  Open();
  int32_t number = 0;
  EXPECT_FALSE(Insert(-1, 0, 0, number));
  EXPECT_EQ(manager_->StoredRowCount(), 0);
  EXPECT_EQ(manager_->Calls, std::vector<std::string>{});
}

TEST_F(VirtualTableTriggersTest, ErrorTriggersRetryFromTheBeforeTriggersSwallowOrAbort) {
  struct TCase {
    const char16_t* ErrorBody;
    int Failures;        // raw inserts that fail before one succeeds
    bool Result;
    int32_t Code;        // error that reaches the caller (0: none)
    const char* Stored;  // the row stored, "" for none
  };
  const TCase cases[] = {
      // Retry: every pass runs the BEFORE trigger again (B counts the passes); C got the error code.
      {u"SET NewRow.C = ERRORCODE();\r\nRETRY;", 2, true, 0, "1,3,1004"},
      // Ran without retry: the error is dropped, nothing inserted.
      {u"SET NewRow.C = 1;", 1, false, 0, ""},
      // Aborted: the call ends quietly too.
      {u"ABORT;", 1, false, 0, ""},
      // Did not run (condition false): the error goes on.
      {u"RETRY;", 1, false, 1004, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.ErrorBody));
    manager_.reset();
    table_->GetTriggers().Clear();
    AddTrigger(u"Count", atBefore, acInsert, u"SET NewRow.B = NewRow.B + 1;");
    AddTrigger(u"OnError", atError, acInsert, c.ErrorBody, c.Code != 0 ? u"NewRow.A > 100" : u"");
    Open();
    manager_->Failures["insert"] = {1004, c.Failures};
    const int32_t rowsBefore = manager_->StoredRowCount();
    int32_t number = 0;
    bool result = false;
    int32_t code = 0;
    try {
      result = Insert(1, 0, 0, number);
    } catch (const EZDBException& e) {
      code = e.GetErrorCode();
    }
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(manager_->StoredRowCount() - rowsBefore, c.Stored[0] != 0 ? 1 : 0);
    if (c.Stored[0] != 0) {
      EXPECT_EQ(Row(number), c.Stored);
    }
  }
}

TEST_F(VirtualTableTriggersTest, AnUpdateTriggerWithAColumnListFiresOnlyForARealChangeOfAListedColumn) {
  AddTrigger(u"Mark", atBefore, acUpdate, u"SET NewRow.C = NewRow.C + 100;", u"", {u"B"});
  AddTrigger(u"Seen", atAfter, acUpdate, u"RAISE ERROR CODE 1234 MESSAGE 'after ran';", u"", {u"A"});
  Open();
  int32_t number = 0;
  ASSERT_TRUE(Insert(1, 2, 0, number));
  struct TCase {
    int32_t Column;
    int32_t Value;
    const char* Stored;
  };
  const TCase cases[] = {
      {3, 5, "1,2,5"},    // only another column changed
      {2, 2, "1,2,5"},    // the listed column set to its old value
      {2, 8, "1,8,105"},  // a real change of the listed column
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    auto cached = manager_->Cache(number);
    cached.Values->GetRowValue(c.Column)->SetAsInteger(c.Value);
    EXPECT_TRUE(manager_->Update(&owner_, *cached.Values, cached.UpdateCounter, cached.Version, number));
    EXPECT_EQ(Row(number), c.Stored);
  }
  // The AFTER trigger on A fires when A changes (its error reaches the caller, logged for the trigger).
  auto cached = manager_->Cache(number);
  cached.Values->GetRowValue(1)->SetAsInteger(9);
  EXPECT_EQ(EngineError([&] { manager_->Update(&owner_, *cached.Values, cached.UpdateCounter, cached.Version, number); })
                .GetErrorCode(),
            1234);
  EXPECT_EQ(session_->LoggedExceptions.back(), (std::pair<int32_t, int32_t>{ZDB_FUNCTION_EXECUTE_TRIGGER, 1234}));
  // The row lock of the failed update is released.
  EXPECT_EQ(manager_->Calls.back(), "unlock 1");
}

TEST_F(VirtualTableTriggersTest, UpdateAndDeleteTriggersSeeTheStoredOldRow) {
  AddTrigger(u"Keep", atBefore, acUpdate, u"SET NewRow.C = OldRow.B * 10 + OldRow.A;");
  AddTrigger(u"NoDelete", atBefore, acDelete, u"ABORT;", u"OldRow.C > 0");
  Open();
  int32_t number = 0;
  ASSERT_TRUE(Insert(1, 2, 0, number));
  // The cursor's copy claims other old values: the trigger sees what is stored.
  auto cached = manager_->Cache(number);
  cached.Values->GetRowValue(1)->SetAsInteger(3);
  cached.Values->GetRowValue(2)->SetAsInteger(4);
  EXPECT_TRUE(manager_->Update(&owner_, *cached.Values, cached.UpdateCounter, cached.Version, number));
  EXPECT_EQ(Row(number), "3,4,21");
  EXPECT_EQ(manager_->GetTriggerState(), nullptr);
  EXPECT_EQ(manager_->GetSavedTriggerStateCount(), 0);

  // Stored C is 21: the delete is aborted and the row stays, its lock released.
  auto again = manager_->Cache(number);
  EXPECT_FALSE(manager_->Delete(&owner_, *again.Values, again.UpdateCounter, again.Version, number));
  EXPECT_EQ(Row(number), "3,4,21");
  EXPECT_EQ(manager_->Calls.back(), "unlock 1");
}

TEST_F(VirtualTableTriggersTest, TriggersRunAsTheSystemUserAndGiveTheSessionItsUserBack) {
  AddTrigger(u"Fail", atBefore, acInsert, u"RAISE ERROR CODE 1234 MESSAGE 'no';", u"NewRow.A = 2");
  Open();
  session_->GetConfigManager().BeginUpdate();
  AddUser(session_->GetConfig(), u"Clerk");
  session_->GetConfigManager().EndUpdate();
  auto* clerk = static_cast<TZDBUser*>(session_->GetConfig().GetUsers().FindByName(u"Clerk", true));
  table_->GrantPrivilege(session_->GetConfig().GetSystemUser(), clerk, PrivilegeInsert);
  session_->SetCurrentUser(clerk);
  int32_t number = 0;
  EXPECT_TRUE(Insert(1, 0, 0, number));
  EXPECT_EQ(session_->GetCurrentUser(), clerk);
  EXPECT_EQ(EngineError([&] { Insert(2, 0, 0, number); }).GetErrorCode(), 1234);
  EXPECT_EQ(session_->GetCurrentUser(), clerk);
}

TEST_F(VirtualTableTriggersTest, LoadTriggersSeeTheLoadingOfUpdates) {
  AddTrigger(u"Loaded", atBefore, acLoadUpdate, u"SET NewRow.C = 5;", u"LOADINGUPDATES()");
  AddTrigger(u"Insert", atBefore, acInsert, u"SET NewRow.C = 9;");
  Open();
  std::unique_ptr<TZDBRowsetRow> row;
  auto values = manager_->NewValues(row);
  for (bool loading : {false, true}) {
    SCOPED_TRACE(loading);
    table_->SetLoadingUpdates(loading);
    values->GetRowValue(3)->SetAsInteger(0);
    bool aborted = false;
    manager_->ExecuteBeforeTriggers(nullptr, values.get(), aborted, toInsertRow, teLoad);
    EXPECT_FALSE(aborted);
    // Only the load list ran; its condition reads the table's loading flag.
    EXPECT_EQ(values->GetRowValue(3)->GetAsInteger(), loading ? 5 : 0);
  }
  table_->SetLoadingUpdates(false);
}

}  // namespace
}  // namespace zdb::storagetest
