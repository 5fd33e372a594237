// ALTER TABLE over real files: the existing table "Orders" and a new definition on a fresh set of
// files ("Orders2", under maintenance), both opened exclusively through the database's table
// managers. The existing table has deleted rows (so the free chain matters), BLOB values, a primary
// key and a plain index.
//
//   Orders: RowID, ID Integer (primary key "OrdersKey"), Name VarChar(20) (index "ByName"),
//           Amount VarChar(10), Notes CLOB

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "engine/catalog/zdbcatalog_constraint.h"
#include "schema_manager_test_util.h"

namespace zdb::storagetest {
namespace {

// One column as MakeTable adds it. OldPosition is the column's place in the existing table,
// counted with RowID at 0, so the first declared column is 1. The default of -1 means that the
// existing table has no such column, as for Status and Flag in the tests below.
struct TCol {
  const char16_t* Name;
  int32_t DataType;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t OldPosition = -1;
};

// What a row slot holds, read back by number.
struct TStoredRow {
  uint8_t Status = 0;
  int32_t Version = 0;
  int32_t UpdateCounter = 0;
  // For a deleted row this is the link to the next free row number.
  int32_t NextNumber = 0;
  // Filled for live rows only. Index 0 is RowID, so the declared columns start at 1, and NULL is
  // held as nullopt.
  std::vector<std::optional<std::string>> Values;
};

class TableAlterTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    session_ = NewSession();
    session_->OpenConfiguration();
    session_->SetCurrentUser(session_->GetConfig().GetSystemUser());
    session_->WantLogMessages = true;
    session_->OnLogMessage = [this](const String& Msg) { log_.push_back(ToUtf8(Msg)); };
    session_->WantStatusMessages = true;
    session_->OnStatusMessage = [this](const String& Msg) { status_.push_back(ToUtf8(Msg)); };
    db_ = std::make_unique<TSchemaDatabase>(*session_, engine_->GetOSFileManager());
    // Borrowed from the database, so the pointer is good only as long as db_ is.
    managers_ = db_->Database->GetTableManagers();
    // Expressions get their result from evaluate_ and not from their text. The handler looks at
    // evaluate_ when it is called, so a test can set it at any time before the alteration; with
    // none set, an expression yields NULL.
    Evaluator().OnEvaluateValue = [this](TZDBExprToken&, TZDBValue& R) {
      if (evaluate_) {
        evaluate_(R);
      } else {
        R.SetNull(true);
      }
    };
  }
  // Undoes SetUp in reverse. The handler is removed while session_ still exists, because
  // Evaluator() reaches through it, and the database goes before the session it was built on.
  void TearDown() override {
    Evaluator().OnEvaluateValue = nullptr;
    db_.reset();
    session_.reset();
    StorageTest::TearDown();
  }
  // The cast is unchecked: it relies on NewSession giving the session a TTestEvaluator.
  TTestEvaluator& Evaluator() { return static_cast<TTestEvaluator&>(session_->GetEvaluator()); }
  // The row the evaluator is asked about.
  TZDBValues& CurrentRow() { return *Evaluator().Installed()->CurrentRowValues; }

  // Builds a definition only; indexes and keys are added afterwards, then Finish is called. The
  // tables within one test are given different slots.
  TZDBBaseTable* MakeTable(StringView Name, int32_t Slot, const std::vector<TCol>& Columns) {
    TZDBBaseTable* table = db_->AddTable(Name, Slot, {});
    // Column 0, RowID, is there before a declared column is added. Mapping it to old position 0 is
    // what lets an alteration carry the RowIDs over.
    table->GetColumns().GetColumn(0)->SetOldPosition(0);
    for (const TCol& c : Columns) {
      table->GetColumns().AddColumn(c.Name, c.DataType, c.SubType, c.Length, 0)->SetOldPosition(c.OldPosition);
    }
    return table;
  }
  // The column must already be in the table. The table owns the index, and the returned pointer is
  // for further settings such as SetHidden or SetAltered.
  TZDBIndex* AddIndex(TZDBBaseTable& Table, StringView Name, int32_t Type, StringView Column) {
    auto index = std::make_unique<TZDBIndex>(Table.GetConfig(), Table.GetCatalog());
    index->SetName(Name);
    index->SetIndexType(Type);
    TZDBIndex* added = Table.GetIndexes().AddOwned(std::move(index));
    added->AddColumn(Table.GetColumns().FindColumn(Column, true));
    return added;
  }
  // Type is used both as the constraint type and as the type of the enforcing index, so this needs
  // the ct and it constants of a key to have equal values. With WithIndex the index is named after
  // the key, as in OrdersKey_Index. Without it the key has no index yet, and the alteration under
  // test has to make one.
  TZDBConstraint* AddKey(TZDBBaseTable& Table, StringView Name, int32_t Type, StringView Column, bool WithIndex) {
    auto constraint = std::make_unique<TZDBConstraint>(Table.GetConfig(), Table.GetCatalog());
    constraint->SetName(Name);
    constraint->SetConstraintType(Type);
    constraint->GetConstraintColumns()->AddColumn(Table.GetColumns().FindColumn(Column, true));
    TZDBConstraint* key = Table.GetConstraints().AddOwned(std::move(constraint));
    if (WithIndex) key->SetEnforcingIndex(AddIndex(Table, String(Name) + u"_Index", Type, Column));
    return key;
  }
  TZDBConstraint* AddCheck(TZDBBaseTable& Table, StringView Name) {
    auto constraint = std::make_unique<TZDBConstraint>(Table.GetConfig(), Table.GetCatalog());
    constraint->SetName(Name);
    constraint->SetConstraintType(ctCheck);
    TZDBConstraint* check = Table.GetConstraints().AddOwned(std::move(constraint));
    // The text does not decide the outcome here; the test's evaluate_ does.
    check->SetCheckText(u"Amount <> 'abc'");
    return check;
  }
  // The indexes and constraints of New take the IDs of Old's at the same positions, as an altered
  // copy of a definition keeps them.
  static void MatchIDs(TZDBBaseTable& Old, TZDBBaseTable& New, int32_t Indexes, int32_t Constraints) {
    // The enforcing indexes are fetched while the indexes still have their first IDs, and set
    // again below once the IDs have changed. That keeps each constraint tied to the same index
    // object even if the tie goes by ID.
    std::vector<TZDBIndex*> enforcing;
    for (int32_t i = 0; i < New.GetConstraints().GetCount(); ++i)
      enforcing.push_back(New.GetConstraints().GetConstraint(i)->GetEnforcingIndex());
    // Indexes and Constraints count from the front of the lists. Entries after them keep their own
    // IDs, which is how a constraint that replaces a dropped one at the same position stays
    // distinct from it.
    for (int32_t i = 0; i < Indexes; ++i) New.GetIndexes().GetIndex(i)->SetID(Old.GetIndexes().GetIndex(i)->GetID());
    for (int32_t i = 0; i < Constraints; ++i)
      New.GetConstraints().GetConstraint(i)->SetID(Old.GetConstraints().GetConstraint(i)->GetID());
    for (int32_t i = 0; i < New.GetConstraints().GetCount(); ++i)
      if (enforcing[static_cast<size_t>(i)] != nullptr)
        New.GetConstraints().GetConstraint(i)->SetEnforcingIndex(enforcing[static_cast<size_t>(i)]);
  }
  // Call this when the columns, indexes and constraints are complete, since a later change to them
  // would not be in the checksum. The tests set the maintenance flag and the alter state after it.
  static void Finish(TZDBBaseTable& Table) {
    Table.Validate();
    Table.SetCheckSum();
  }
  // The manager belongs to managers_, so the caller must not delete it.
  TZDBTableManager* Open(TZDBBaseTable& Table) {
    return static_cast<TZDBTableManager*>(managers_->Open(Table, ltExclusive));
  }

  // The existing table with eight rows, rows 3 and 6 deleted (the free chain is 6, 3).
  TZDBBaseTable* OldOrders(bool Build = true, bool ResultSetIndex = false) {
    TZDBBaseTable* t = MakeTable(u"Orders", 1,
                                 {{u"ID", DataTypeInteger},
                                  {u"Name", DataTypeCharacter, SubTypeVarying, 20},
                                  {u"Amount", DataTypeCharacter, SubTypeVarying, 10},
                                  {u"Notes", DataTypeLargeObject, SubTypeClob}});
    // The order fixes the index numbers that the tests pass to Walk: 0 for the key's index, 1 for
    // ByName and, if asked for, 2 for __OrderBy.
    AddKey(*t, u"OrdersKey", ctPrimaryKey, u"ID", true);
    AddIndex(*t, u"ByName", itPlain, u"Name");
    if (ResultSetIndex) AddIndex(*t, u"__OrderBy", itPlain, u"ID")->SetHidden(true);
    Finish(*t);
    oldTable_ = t;
    if (!Build) return t;
    old_ = Open(*t);
    // The Amounts are chosen for the conversion to Integer: "abc" in row 2 and "x9" in row 7 are
    // not numbers, row 4 is NULL and the others convert. Rows 1, 4 and 8 have a note, so BLOB
    // values sit on both sides of the deleted rows.
    const std::vector<std::vector<const char16_t*>> rows = {
        {u"1", u"Ann", u"12", u"first note"}, {u"2", u"Bob", u"abc", nullptr}, {u"3", u"Cid", u"5", nullptr},
        {u"4", u"Dan", nullptr, u"fourth note"}, {u"5", u"Eve", u"7", nullptr}, {u"6", u"Fay", u"8", nullptr},
        {u"7", u"Gus", u"x9", nullptr},         {u"8", u"Hal", u"30", u"eighth note"}};
    for (const auto& r : rows) Insert(*old_, r);
    // A freed row becomes the head of the chain. Deleting 3 and then 6 therefore leaves 6 as the
    // head, linked to 3, with six live rows in eight slots.
    Delete(*old_, 3);
    Delete(*old_, 6);
    // Files() reads the disk, so the rows must be written out before a test takes its snapshot.
    old_->Flush();
    return t;
  }
  // Values by column position from 1 on; null stays NULL.
  int32_t Insert(TZDBTableManager& M, const std::vector<const char16_t*>& Values) {
    std::unique_ptr<TZDBRowsetRow> row = M.CreateNewRow();
    TZDBRowsetRowValues values(*M.GetRowsetManager(), CharacterSetUnicode);
    values.SetRow(row.get());
    values.Clear();
    // The + 1 steps over RowID at position 0. Values may be shorter than the column list: {u"10",
    // u"Abe"} sets ID and Name and leaves Amount and Notes alone.
    for (size_t i = 0; i < Values.size(); ++i)
      if (Values[i] != nullptr) values.GetItem(static_cast<int32_t>(i) + 1)->SetAsString(Values[i]);
    int32_t number = 0, version = 0, counter = 0;
    EXPECT_TRUE(M.Insert(values, number, version, counter));
    // values only refers to the row, so it is detached before the row is destroyed.
    values.SetRow(nullptr);
    return number;
  }
  // Works from a fresh copy of the row, so that the update counter and the version handed to the
  // manager are the current ones. A failing ASSERT_TRUE leaves this helper only, and the calling
  // test goes on.
  void Delete(TZDBTableManager& M, int32_t RowNumber) {
    std::unique_ptr<TZDBRowsetRow> row = M.CreateNewRow();
    ASSERT_TRUE(M.ReadRowCopy(RowNumber, *row));
    TZDBRowsetRowValues values(*M.GetRowsetManager(), CharacterSetUnicode);
    values.SetRow(row.get());
    int32_t counter = row->GetUpdateCounter();
    EXPECT_TRUE(M.Delete(&owner_, values, counter, row->GetVersion(), RowNumber));
    values.SetRow(nullptr);
  }
  // Column counts with RowID at 0, so 5 is Name in the foreign key test. The other columns go back
  // with the values just read.
  void Update(TZDBTableManager& M, int32_t RowNumber, int32_t Column, const char16_t* Value) {
    std::unique_ptr<TZDBRowsetRow> row = M.CreateNewRow();
    ASSERT_TRUE(M.ReadRowCopy(RowNumber, *row));
    TZDBRowsetRowValues values(*M.GetRowsetManager(), CharacterSetUnicode);
    values.SetRow(row.get());
    values.GetItem(Column)->SetAsString(Value);
    int32_t counter = row->GetUpdateCounter();
    EXPECT_TRUE(M.Update(&owner_, values, counter, row->GetVersion(), RowNumber));
    values.SetRow(nullptr);
  }
  // Goes through the physical slots, deleted ones included, so element i is row number i + 1. For
  // a deleted row only the header fields are filled and Values stays empty; test Status before
  // indexing into it.
  static std::vector<TStoredRow> Stored(TZDBTableManager& M) {
    std::vector<TStoredRow> rows;
    for (int32_t n = 1; n <= M.GetPhysicalRowCount(); ++n) {
      TZDBRowsetRow* row = M.GetRow(n, 0);
      TStoredRow stored;
      stored.Status = row->GetStatus();
      stored.Version = row->GetVersion();
      stored.UpdateCounter = row->GetUpdateCounter();
      stored.NextNumber = row->GetNextNumber();
      if (row->GetStatus() == TZDBRowsetRow::StatusLive) {
        TZDBRowsetRowValues values(*M.GetRowsetManager(), CharacterSetUnicode);
        values.SetRow(row);
        for (int32_t c = 0; c < values.GetCount(); ++c) {
          TZDBValue& v = *values.GetItem(c);
          stored.Values.push_back(v.GetNull() ? std::nullopt : std::optional<std::string>(ToUtf8(v.GetAsString())));
        }
        // Reading a CLOB column as text can leave its stream loaded, so the streams are let go
        // while the row is still attached, ahead of PutRow.
        values.UnloadBlobStreams();
        values.SetRow(nullptr);
      }
      // GetRow is paired with PutRow on each pass, for deleted rows as well.
      M.PutRow(row);
      rows.push_back(std::move(stored));
    }
    return rows;
  }
  // IDs in the order of an index.
  static std::vector<std::string> Walk(TZDBTableManager& M, int32_t IndexNumber, int32_t Column) {
    std::vector<std::string> ids;
    TZDBIndexNavigator& nav = M.GetIndexNavigator(IndexNumber);
    bool changes = false;
    // First and Next answer false when there is no further key, so an empty index gives an empty
    // list.
    for (bool on = nav.First(changes); on; on = nav.Next(changes)) {
      TZDBRowsetRow* row = M.GetRow(nav.GetRowNumber(), 0);
      TZDBRowsetRowValues values(*M.GetRowsetManager(), CharacterSetUnicode);
      values.SetRow(row);
      ids.push_back(ToUtf8(values.GetItem(Column)->GetAsString()));
      values.SetRow(nullptr);
      M.PutRow(row);
    }
    return ids;
  }
  // Two results are kept apart: Verify answering false fails the test right here, while what it
  // found decides the returned value. The flush comes first so that changes still in memory are
  // written before the check.
  static bool VerifiesClean(TZDBTableManager& M) {
    M.Flush();
    bool found = false;
    EXPECT_TRUE(M.Verify(found, false, false));
    return !found;
  }
  // Turns an engine error into code and text, such as "1004 The column Flag in the table Orders3
  // cannot be NULL", so one comparison covers both. Other exception types pass through and fail
  // the test.
  std::string Error(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EZDBException& e) {
      return std::to_string(e.GetErrorCode()) + " " + ToUtf8(e.GetErrorMsg());
    }
    return "no error";
  }
  // Every file of the database folder and its bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    // The listing does not go down into subfolders.
    for (const auto& entry : std::filesystem::directory_iterator(PathUtf8("Data"))) {
      files[entry.path().filename().string()] = ReadDiskFile("Data/" + entry.path().filename().string());
    }
    return files;
  }
  // The files of Before are still there, byte for byte.
  void ExpectUnchanged(const std::map<std::string, std::string>& Before) const {
    const std::map<std::string, std::string> now = Files();
    for (const auto& [name, bytes] : Before) {
      auto it = now.find(name);
      ASSERT_NE(it, now.end()) << name;
      EXPECT_TRUE(it->second == bytes) << name << " changed";
    }
  }
  // The alteration's log line for a row stopped by an engine error.
  static std::string RowError(const std::string& Key, int32_t Code, const std::string& Msg) {
    return "The alteration could not complete due to an error with the row " + Key + " (" +
           ToUtf8(EZDBException(Code, FromUtf8(Msg)).GetMessage()) + ")";
  }
  // Compares whole lines. Tests that know only the start of a line search log_ themselves.
  bool Logged(const std::string& Text) const {
    for (const std::string& line : log_)
      if (line == Text) return true;
    return false;
  }

  std::unique_ptr<TStorageTestSession> session_;
  std::unique_ptr<TSchemaDatabase> db_;
  TZDBTableManagers* managers_ = nullptr;
  // Set by OldOrders alone; a test that builds its own existing table leaves it null and uses its
  // local pointer.
  TZDBBaseTable* oldTable_ = nullptr;
  // Borrowed from managers_. In each test this is the manager of the existing table, on which the
  // alteration is called.
  TZDBTableManager* old_ = nullptr;
  std::vector<std::string> log_;
  std::vector<std::string> status_;
  std::function<void(TZDBValue&)> evaluate_;
  // Only its address matters: it is the owner passed to Delete and Update.
  int owner_ = 0;
};

// Rows rebuilt in place: Name renamed to Title, Amount retyped to Integer, Notes kept, a new column
// with a default; then the index file copied and the plain index rebuilt over the renamed column.
TEST_F(TableAlterTest, AlterRowsKeepsRowNumbersRowIDsAndTheFreeChain) {
  OldOrders();
  // Taken before the new table is made, as the yardstick for each slot below.
  const std::vector<TStoredRow> before = Stored(*old_);
  const int32_t oldFree = old_->GetRowsetManager()->GetStoredNextFreeNumber();
  ASSERT_EQ(oldFree, 6);

  // Columns are matched by old position and not by name. Title takes its values from old column 2,
  // which was called Name, while Status has no old position and so is filled from its default.
  TZDBBaseTable* n = MakeTable(u"Orders2", 2,
                               {{u"ID", DataTypeInteger, 0, 0, 1},
                                {u"Title", DataTypeCharacter, SubTypeVarying, 20, 2},
                                {u"Amount", DataTypeInteger, 0, 0, 3},
                                {u"Notes", DataTypeLargeObject, SubTypeClob, 0, 4},
                                {u"Status", DataTypeCharacter, SubTypeVarying, 10}});
  TZDBColumn* status = n->GetColumns().FindColumn(u"Status", true);
  status->SetDefaulted(true);
  status->GetDefaultExpr()->SetExpression(u"'new'");
  AddKey(*n, u"OrdersKey", ctPrimaryKey, u"ID", true);
  TZDBIndex* byTitle = AddIndex(*n, u"ByName", itPlain, u"Title");
  // Both indexes and the key are the same objects as before to the alteration, even though ByName
  // now runs over a column with another name.
  MatchIDs(*oldTable_, *n, 2, 1);
  Finish(*n);
  // Marks the one index to build anew; the key's index is taken as it stands in the copied file.
  byTitle->SetAltered(true);
  n->SetMaintenance(true);
  n->SetAlterState(AlterStates({asRebuild, asRebuildRows, asRebuildIndexes, asIndexesAltered, asColumnsAltered}));
  // Gives the value of the default expression of Status, so it must be set before AlterRows runs.
  evaluate_ = [](TZDBValue& R) { R.SetAsString(u"new"); };
  TZDBTableManager* m = Open(*n);

  // The rows come first. They keep their numbers, so the row numbers in the index file that
  // AlterIndexes copies still fit the new rows file.
  ASSERT_TRUE(old_->AlterRows(*m));
  ASSERT_TRUE(old_->AlterIndexes(*m));

  const std::vector<TStoredRow> after = Stored(*m);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(after[i].Status, before[i].Status);
    EXPECT_EQ(after[i].Version, before[i].Version);
    EXPECT_EQ(after[i].UpdateCounter, before[i].UpdateCounter);
    if (before[i].Status != TZDBRowsetRow::StatusLive) {
      EXPECT_EQ(after[i].NextNumber, before[i].NextNumber) << "the free chain's link";
      continue;
    }
    // Positions in the new layout are RowID 0, ID 1, Title 2, Amount 3, Notes 4 and Status 5.
    // Amount is left out of this loop because its change of type may change the value; it is
    // checked row by row below.
    EXPECT_EQ(after[i].Values[0], before[i].Values[0]) << "RowID";
    EXPECT_EQ(after[i].Values[1], before[i].Values[1]);
    EXPECT_EQ(after[i].Values[2], before[i].Values[2]);
    EXPECT_EQ(after[i].Values[4], before[i].Values[4]) << "the BLOB's content";
    EXPECT_EQ(after[i].Values[5], std::optional<std::string>("new")) << "the default of the new column";
  }
  // Amount: numbers convert, "abc" and "x9" cannot and become NULL with a log line, NULL stays.
  EXPECT_EQ(after[0].Values[3], std::optional<std::string>("12"));
  EXPECT_EQ(after[1].Values[3], std::nullopt);
  EXPECT_EQ(after[3].Values[3], std::nullopt);
  EXPECT_EQ(after[7].Values[3], std::optional<std::string>("30"));
  EXPECT_EQ(after[6].Values[3], std::nullopt);
  int nullLines = 0;
  for (const std::string& line : log_) {
    // rfind with position 0 tests whether the line starts with the text. The rest of the line
    // holds the conversion error, which is not pinned down here.
    if (line.rfind("The value for the Amount column has been set to NULL for the row ", 0) == 0) ++nullLines;
  }
  // Rows 2 and 7. Row 4 was NULL already, so nothing was lost and no line is due.
  EXPECT_EQ(nullLines, 2);
  // Rows are converted in ascending order, so the line for row 2 comes before the one for row 7.
  EXPECT_EQ(log_.front().rfind("The value for the Amount column has been set to NULL for the row 2 due to an error (", 0),
            0u)
      << log_.front();

  TZDBRowsetManager& a = *old_->GetRowsetManager();
  TZDBRowsetManager& b = *m->GetRowsetManager();
  // Eight slots less the two deleted rows.
  EXPECT_EQ(b.GetRowCount(), 6);
  // Together with the links compared above, an equal head means that the whole free chain came
  // over.
  EXPECT_EQ(b.GetStoredNextFreeNumber(), oldFree);
  EXPECT_EQ(b.LastRowID(), a.LastRowID());
  EXPECT_EQ(b.LastVersion(), a.LastVersion());
  EXPECT_EQ(Walk(*m, 1, 2), (std::vector<std::string>{"Ann", "Bob", "Dan", "Eve", "Gus", "Hal"}));
  EXPECT_EQ(Walk(*m, 0, 1), (std::vector<std::string>{"1", "2", "4", "5", "7", "8"}));
  EXPECT_TRUE(VerifiesClean(*m));

  // The new table goes on from the old counters: a new row takes the head of the free chain.
  EXPECT_EQ(Insert(*m, {u"9", u"Ivy", u"1"}), 6);
  // Slot 6 is used again but its old RowID is not: the new row gets the next number after the
  // existing table's last one. The insert went to the new table only, so a still shows the old
  // counter.
  EXPECT_EQ(Stored(*m)[5].Values[0], std::optional<std::string>(std::to_string(a.LastRowID() + 1)));
  EXPECT_TRUE(VerifiesClean(*m));
  // The existing table is untouched.
  EXPECT_TRUE(VerifiesClean(*old_));
  // Still the text "abc": the conversion to NULL took place in the new table only.
  EXPECT_EQ(Stored(*old_)[1].Values[3], std::optional<std::string>("abc"));
}

// One row per case: the old column of the case's type, the new one of the target type.
TEST_F(TableAlterTest, ValuesConvertToTheNewTypeOrBecomeNullWithALogLine) {
  struct TCase {
    const char* Name;
    int32_t FromType, FromSub, FromLength;
    const char16_t* Value;
    int32_t ToType, ToSub, ToLength;
    std::optional<std::string> Expected;
    // Needed beside Expected, because NULL alone does not tell a value that failed to convert from
    // one that was NULL before.
    bool Logs;
  };
  // Values that do not fit become NULL and are not cut or clamped. "hello world" has 11 characters
  // for a VarChar(5), and 100000 is above the SmallInt maximum of 32767, so both are lost with a
  // log line, while "hello" fits exactly.
  const std::vector<TCase> cases = {
      {"integer to text", DataTypeInteger, 0, 0, u"42", DataTypeCharacter, SubTypeVarying, 10, "42", false},
      {"text to integer", DataTypeCharacter, SubTypeVarying, 10, u"123", DataTypeInteger, 0, 0, "123", false},
      {"text not a number", DataTypeCharacter, SubTypeVarying, 10, u"12a", DataTypeInteger, 0, 0, std::nullopt, true},
      {"text too long", DataTypeCharacter, SubTypeVarying, 20, u"hello world", DataTypeCharacter, SubTypeVarying, 5,
       std::nullopt, true},
      {"text fits", DataTypeCharacter, SubTypeVarying, 20, u"hello", DataTypeCharacter, SubTypeVarying, 5, "hello",
       false},
      {"integer out of range", DataTypeInteger, 0, 0, u"100000", DataTypeSmallInt, 0, 0, std::nullopt, true},
      {"integer to big integer", DataTypeInteger, 0, 0, u"-7", DataTypeBigInt, 0, 0, "-7", false},
      {"null stays null", DataTypeInteger, 0, 0, nullptr, DataTypeCharacter, SubTypeVarying, 10, std::nullopt, false},
      {"text to float", DataTypeCharacter, SubTypeVarying, 10, u"2.5", DataTypeFloat, 0, 0, "2.5", false},
      {"clob to text", DataTypeLargeObject, SubTypeClob, 0, u"memo", DataTypeCharacter, SubTypeVarying, 10, "memo",
       false},
      {"text to clob", DataTypeCharacter, SubTypeVarying, 10, u"long", DataTypeLargeObject, SubTypeClob, 0, "long",
       false},
  };
  std::vector<TCol> oldColumns;
  std::vector<TCol> newColumns;
  std::vector<const char16_t*> values;
  std::vector<std::u16string> names;
  // The column lists hold c_str() pointers into these strings. Short strings keep their text
  // inside the string object, so a reallocation of the vector would leave the pointers dangling;
  // all names are therefore in place before the first pointer is taken.
  names.reserve(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) names.push_back(u"C" + FromUtf8(std::to_string(i)));
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    oldColumns.push_back({names[i].c_str(), c.FromType, c.FromSub, c.FromLength});
    // Case i lives in column i + 1 of both tables, after RowID. All cases share a single row.
    newColumns.push_back({names[i].c_str(), c.ToType, c.ToSub, c.ToLength, static_cast<int32_t>(i) + 1});
    values.push_back(c.Value);
  }
  TZDBBaseTable* o = MakeTable(u"Conv", 1, oldColumns);
  Finish(*o);
  old_ = Open(*o);
  Insert(*old_, values);
  old_->Flush();
  TZDBBaseTable* n = MakeTable(u"Conv2", 2, newColumns);
  Finish(*n);
  n->SetMaintenance(true);
  n->SetAlterState(AlterStates({asRebuild, asRebuildRows, asColumnsAltered, asColumnAltered}));
  TZDBTableManager* m = Open(*n);
  // The table has no key and no index, so rebuilding the rows is the whole alteration.
  ASSERT_TRUE(old_->AlterRows(*m));
  const TStoredRow row = Stored(*m)[0];
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_EQ(row.Values[i + 1], cases[i].Expected);
    bool logged = false;
    for (const std::string& line : log_)
      logged = logged || line.rfind("The value for the " + ToUtf8(names[i]) + " column has been set to NULL for the row 1 due to an error (", 0) == 0;
    EXPECT_EQ(logged, cases[i].Logs);
  }
  EXPECT_TRUE(VerifiesClean(*m));
}

// The full rebuild inserts the live rows afresh: RowIDs kept, every index built, the result-set index
// gone; a new required column without a value stops it with the row's key in the log.
TEST_F(TableAlterTest, AlterInsertsTheRowsAndDropsResultSetIndexes) {
  OldOrders();
  auto newDefinition = [&](StringView Name, int32_t Slot, bool Required) {
    // Amount is gone, so the old positions are 1, 2 and 4: Notes moves up to column 3 but still
    // reads old column 4. Flag has neither an old column nor a default, so it comes out NULL and
    // fails when it is required.
    TZDBBaseTable* n = MakeTable(Name, Slot,
                                 {{u"ID", DataTypeInteger, 0, 0, 1},
                                  {u"Name", DataTypeCharacter, SubTypeVarying, 20, 2},
                                  {u"Notes", DataTypeLargeObject, SubTypeClob, 0, 4},
                                  {u"Flag", DataTypeInteger}});
    n->GetColumns().FindColumn(u"Flag", true)->SetRequired(Required);
    AddKey(*n, u"OrdersKey", ctPrimaryKey, u"ID", true);
    AddIndex(*n, u"ByName", itPlain, u"Name");
    // The existing table has no such index here. It is listed in the new definition so that the
    // alteration has something to drop from it.
    TZDBIndex* orderBy = AddIndex(*n, u"__OrderBy", itPlain, u"Name");
    orderBy->SetHidden(true);
    Finish(*n);
    n->SetMaintenance(true);
    n->SetAlterState(AlterStates({asRebuild, asRebuildAll, asRebuildRows, asIndexesDropped, asColumnDropped}));
    return n;
  };
  // Taken after OldOrders has flushed and before a new table is opened, so it covers the existing
  // table's files.
  const std::map<std::string, std::string> before = Files();
  TZDBBaseTable* failing = newDefinition(u"Orders3", 3, true);
  TZDBTableManager* f = Open(*failing);
  // Row 1 is the first live row, so the alteration stops there.
  EXPECT_EQ(Error([&] { old_->Alter(*f); }), "1004 The column Flag in the table Orders3 cannot be NULL");
  EXPECT_TRUE(Logged(RowError("1", 1004, "The column Flag in the table Orders3 cannot be NULL")))
      << (log_.empty() ? "" : log_.back());
  ExpectUnchanged(before);
  EXPECT_TRUE(VerifiesClean(*old_));
  EXPECT_EQ(old_->GetRowCount(), 6);

  // The same existing table is altered again after the failure, which shows that the stopped
  // attempt left it usable.
  TZDBBaseTable* n = newDefinition(u"Orders2", 2, false);
  TZDBTableManager* m = Open(*n);
  // The hidden index has a navigator until Alter drops it. The manager's navigators have to follow
  // the definition down to two.
  ASSERT_EQ(m->GetIndexNavigatorCount(), 3);
  ASSERT_TRUE(old_->Alter(*m));
  EXPECT_EQ(n->GetIndexes().GetCount(), 2);
  EXPECT_EQ(n->GetIndexes().FindByName(u"__OrderBy", false), nullptr);
  EXPECT_EQ(m->GetIndexNavigatorCount(), 2);
  EXPECT_EQ(m->GetRowCount(), 6);
  EXPECT_EQ(m->GetPhysicalRowCount(), 6) << "inserted rows fill the new file from the start";
  // Inserting afresh closes the gaps of the deleted rows, so old row 4 becomes row 3 and old row 8
  // becomes row 6. Row numbers can no longer pair the tables, and RowIDs are looked up by ID
  // instead.
  std::map<std::string, std::string> rowIDs;
  for (const TStoredRow& r : Stored(*old_))
    if (r.Status == TZDBRowsetRow::StatusLive) rowIDs[*r.Values[1]] = *r.Values[0];
  for (const TStoredRow& r : Stored(*m)) {
    EXPECT_EQ(*r.Values[0], rowIDs[*r.Values[1]]);
    if (*r.Values[1] == "8") {
      // Notes is value 3 here and was value 4 in the existing table, because Amount is gone.
      EXPECT_EQ(r.Values[3], std::optional<std::string>("eighth note"));
    }
  }
  EXPECT_EQ(Walk(*m, 1, 2), (std::vector<std::string>{"Ann", "Bob", "Dan", "Eve", "Gus", "Hal"}));
  EXPECT_EQ(m->GetRowsetManager()->LastRowID(), old_->GetRowsetManager()->LastRowID());
  EXPECT_TRUE(VerifiesClean(*m));
}

// Key constraints over a copy of the index file: one dropped (its index goes), one added over values
// with duplicates (stopped at the first duplicate row), one added over distinct values (built).
TEST_F(TableAlterTest, KeyConstraintsAreDroppedAddedAndCheckedAgainstTheRows) {
  TZDBBaseTable* o = MakeTable(u"Orders", 1,
                               {{u"ID", DataTypeInteger},
                                {u"Name", DataTypeCharacter, SubTypeVarying, 20},
                                {u"Code", DataTypeCharacter, SubTypeVarying, 10}});
  AddKey(*o, u"OrdersKey", ctPrimaryKey, u"ID", true);
  AddKey(*o, u"UQ_Code", ctUnique, u"Code", true);
  AddIndex(*o, u"ByName", itPlain, u"Name");
  Finish(*o);
  old_ = Open(*o);
  // Before the deletion two names repeat: Ann in rows 1 and 3, Bob in rows 2 and 5.
  for (auto row : std::vector<std::vector<const char16_t*>>{{u"1", u"Ann", u"a"},
                                                            {u"2", u"Bob", u"b"},
                                                            {u"3", u"Ann", u"c"},
                                                            {u"4", u"Cid", u"d"},
                                                            {u"5", u"Bob", u"e"}}) {
    Insert(*old_, row);
  }
  // Leaves Bob once, so a unique key on Name can fail only for Ann. A check that also counted
  // deleted rows would still see two Bobs.
  Delete(*old_, 2);
  old_->Flush();

  // The new definition keeps the columns and the indexes in their order; UQ_Code is dropped (its
  // index still listed until the alteration drops it) and a unique key is added.
  auto newDefinition = [&](StringView Name, int32_t Slot, StringView UniqueColumn, bool RebuildRows) {
    TZDBBaseTable* n = MakeTable(Name, Slot,
                                 {{u"ID", DataTypeInteger, 0, 0, 1},
                                  {u"Name", DataTypeCharacter, SubTypeVarying, 20, 2},
                                  {u"Code", DataTypeCharacter, SubTypeVarying, 10, 3}});
    AddKey(*n, u"OrdersKey", ctPrimaryKey, u"ID", true);
    // Only the index is added, without its constraint: that is how the definition shows the key as
    // dropped.
    AddIndex(*n, u"UQ_Code_Index", itUnique, u"Code");
    AddIndex(*n, u"ByName", itPlain, u"Name");
    // Three indexes are matched but only one constraint. Position 1 held UQ_Code in the existing
    // table and will hold UQ_New here, and those two must not share an ID.
    MatchIDs(*o, *n, 3, 1);
    TZDBConstraint* added = AddKey(*n, u"UQ_New", ctUnique, UniqueColumn, false);
    // An ID well apart from the matched ones, so that the key counts as new.
    added->SetID(1000);
    Finish(*n);
    n->SetMaintenance(true);
    n->SetAlterState(AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded,
                                  asKeyConstraintDropped}) |
                     (RebuildRows ? AlterStates({asRebuildRows}) : 0));
    return n;
  };

  // Without a rebuild of the rows, the keys come from the existing rows file.
  const std::map<std::string, std::string> before = Files();
  TZDBBaseTable* failing = newDefinition(u"Orders3", 3, u"Name", false);
  TZDBTableManager* f = Open(*failing);
  // The new rows file is left empty in this run, so the duplicate can only have been found in the
  // existing rows.
  EXPECT_EQ(Error([&] { old_->AlterConstraints(*f); }),
            "1004 The unique constraint UQ_New for the table Orders3 has been violated (Duplicate key Ann found)");
  // Row 3 is the first whose key is already there.
  EXPECT_TRUE(Logged(RowError(
      "3", 1004, "The unique constraint UQ_New for the table Orders3 has been violated (Duplicate key Ann found)")))
      << (log_.empty() ? "" : log_.back());
  ExpectUnchanged(before);
  EXPECT_TRUE(VerifiesClean(*old_));

  // With the rows rebuilt first, the copied index file still fits them: the row numbers stayed.
  TZDBBaseTable* n = newDefinition(u"Orders2", 2, u"ID", true);
  TZDBTableManager* m = Open(*n);
  // Must run before AlterConstraints, which reads its keys from the new rows when asRebuildRows is
  // set.
  ASSERT_TRUE(old_->AlterRows(*m));
  ASSERT_TRUE(old_->AlterConstraints(*m));
  // Three before and three after: UQ_Code_Index has gone and the index of UQ_New was added at the
  // end. ByName thereby moves from number 2 to 1, and the new index is number 2.
  ASSERT_EQ(n->GetIndexes().GetCount(), 3);
  EXPECT_EQ(n->GetIndexes().FindByName(u"UQ_Code_Index", false), nullptr);
  TZDBIndex* made = n->GetConstraints().GetConstraint(1)->GetEnforcingIndex();
  ASSERT_NE(made, nullptr);
  // An index made by the alteration bears the constraint's own name, without the _Index ending
  // that AddKey gives.
  EXPECT_EQ(ToUtf8(made->GetName()), "UQ_New");
  EXPECT_EQ(made->GetIndexType(), itUnique);
  EXPECT_EQ(m->IndexNumberOf(made), 2);
  EXPECT_EQ(Walk(*m, 2, 1), (std::vector<std::string>{"1", "3", "4", "5"}));
  EXPECT_EQ(Walk(*m, 1, 2), (std::vector<std::string>{"Ann", "Ann", "Bob", "Cid"})) << "ByName came along in the copy";
  // The added key holds from now on.
  EXPECT_NE(Error([&] { Insert(*m, {u"4", u"Dup", u"z"}); }), "no error");
  EXPECT_TRUE(VerifiesClean(*m));
}

// Checks on the existing files: new check constraints and newly required columns against every row,
// with the rows named in the log; a check dropped in the same alteration does not skip the added one.
TEST_F(TableAlterTest, NewCheckConstraintsAndRequiredColumnsAreCheckedAgainstTheRows) {
  OldOrders();
  struct TCase {
    const char* Name;
    TZDBAlterStates States;
    bool RequireAmount;
    std::string Error;
    // Empty when the case makes no claim about the log.
    std::string Logged;
  };
  // The error names Orders although each new definition below has a name of its own: the rows
  // checked are those of the existing table.
  const std::string checkError = "1004 The check constraint CK_Amount for the table Orders has been violated "
                                 "(Check expression evaluated to False)";
  const std::vector<TCase> cases = {
      {"check added", AlterStates({asConstraintsAltered, asCheckConstraintAdded}), false, checkError,
       RowError("2", 1004,
                "The check constraint CK_Amount for the table Orders has been violated (Check expression evaluated to "
                "False)")},
      {"check added, another dropped",
       AlterStates({asConstraintsAltered, asCheckConstraintAdded, asCheckConstraintDropped}), false, checkError, ""},
      {"column made required", AlterStates({asConstraintsAltered, asCheckConstraintAltered}), true,
       "1004 The column Amount in the table Orders cannot be NULL",
       RowError("4", 1004, "The column Amount in the table Orders cannot be NULL")},
      {"nothing added", AlterStates({asConstraintsAltered, asCheckConstraintDropped}), false, "no error", ""},
  };
  // The check fails for a row whose Amount reads "abc".
  evaluate_ = [this](TZDBValue& R) {
    // Position 3 is Amount. A NULL amount passes, so row 4 does not fail the check, and row 2 is
    // the only live row with "abc".
    TZDBValue& amount = *CurrentRow().GetItem(3);
    R.SetAsBoolean(amount.GetNull() || ToUtf8(amount.GetAsString()) != "abc");
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    // Cases share error texts, so a line left from an earlier case could satisfy a later one.
    log_.clear();
    // The same layout as the table's: no rebuild.
    const String name = u"Checked" + FromUtf8(std::to_string(i));
    // Only the definition is needed. AlterCheckConstraints takes the table and not a manager, so
    // the new one is not opened.
    TZDBBaseTable* n = MakeTable(name, 10 + static_cast<int32_t>(i),
                                 {{u"ID", DataTypeInteger, 0, 0, 1},
                                  {u"Name", DataTypeCharacter, SubTypeVarying, 20, 2},
                                  {u"Amount", DataTypeCharacter, SubTypeVarying, 10, 3},
                                  {u"Notes", DataTypeLargeObject, SubTypeClob, 0, 4}});
    // Row 4 is the first live row whose Amount is NULL, and so the one named in the log.
    n->GetColumns().FindColumn(u"Amount", true)->SetRequired(c.RequireAmount);
    // The cases that expect an error without a required column are the ones that need a check
    // constraint.
    if (!c.RequireAmount && c.Error != "no error") AddCheck(*n, u"CK_Amount");
    Finish(*n);
    n->SetAlterState(c.States);
    // The inner EXPECT_TRUE is reached only when no error was raised; a run that completes must
    // also answer true.
    EXPECT_EQ(Error([&] { EXPECT_TRUE(old_->AlterCheckConstraints(*n)); }), c.Error);
    if (!c.Logged.empty()) {
      EXPECT_TRUE(Logged(c.Logged)) << (log_.empty() ? "" : log_.back());
    }
  }
  EXPECT_TRUE(VerifiesClean(*old_));
}

// A restarted identity column starts again from its seed, as in a new table.
TEST_F(TableAlterTest, RestartedIdentityColumnGoesBackToItsSeed) {
  TZDBBaseTable* o = MakeTable(u"Seqs", 1, {{u"ID", DataTypeInteger}, {u"Seq", DataTypeInteger}});
  TZDBColumn* seq = o->GetColumns().FindColumn(u"Seq", true);
  seq->SetIdentity(true);
  seq->SetSeedValue(100);
  seq->SetIncrementValue(5);
  Finish(*o);
  old_ = Open(*o);
  // Only ID is given, so Seq is numbered by the table.
  for (const char16_t* id : {u"1", u"2", u"3"}) Insert(*old_, {id});
  // The first row gets seed plus increment and not the seed itself: 105, 110 and then 115 for row
  // 3.
  EXPECT_EQ(Stored(*old_)[2].Values[2], std::optional<std::string>("115"));
  // LastValues goes by column position with RowID at 0, so 2 is Seq.
  EXPECT_EQ(old_->GetRowsetManager()->LastValues()[2], 115);

  TZDBBaseTable* n = MakeTable(u"Seqs2", 2, {{u"ID", DataTypeInteger, 0, 0, 1}, {u"Seq", DataTypeInteger, 0, 0, 2}});
  TZDBColumn* restarted = n->GetColumns().FindColumn(u"Seq", true);
  restarted->SetIdentity(true);
  restarted->SetSeedValue(100);
  restarted->SetIncrementValue(5);
  Finish(*n);
  EXPECT_TRUE(old_->AlterIdentityColumns(*n)) << "nothing marked: nothing moves";
  EXPECT_EQ(old_->GetRowsetManager()->LastValues()[2], 115);
  // The mark, and not the identity settings, is what makes the alteration reset the counter.
  restarted->SetAlterRestartIdentity(true);
  EXPECT_TRUE(old_->AlterIdentityColumns(*n));
  // The last value is put back to the seed, so that the next insert yields 105 as the first row of
  // a new table would.
  EXPECT_EQ(old_->GetRowsetManager()->LastValues()[2], 100);
  Insert(*old_, {u"4"});
  // Row 1 already holds 105. That is allowed, as there is no key on Seq.
  EXPECT_EQ(Stored(*old_)[3].Values[2], std::optional<std::string>("105"));
}

// Foreign keys added to existing rows: checked at once, or in a second pass when the table they
// refer to is itself under maintenance; a unique key moved to another column is rebuilt and checked.
TEST_F(TableAlterTest, ForeignKeysAndAlteredKeysAreCheckedAgainstTheRows) {
  TZDBBaseTable* customers = MakeTable(u"Customers", 5, {{u"ID", DataTypeInteger}});
  TZDBConstraint* customerKey = AddKey(*customers, u"CustomersKey", ctPrimaryKey, u"ID", true);
  Finish(*customers);
  auto* c = static_cast<TZDBTableManager*>(managers_->Open(*customers, ltShared));
  for (const char16_t* id : {u"1", u"2"}) Insert(*c, {id});
  c->Flush();

  const std::vector<TCol> columns = {{u"ID", DataTypeInteger},
                                     {u"CustID", DataTypeInteger},
                                     {u"OtherID", DataTypeInteger},
                                     {u"Code", DataTypeCharacter, SubTypeVarying, 10},
                                     {u"Name", DataTypeCharacter, SubTypeVarying, 10}};
  TZDBBaseTable* o = MakeTable(u"Orders", 1, columns);
  AddKey(*o, u"OrdersKey", ctPrimaryKey, u"ID", true);
  AddKey(*o, u"UQ_Code", ctUnique, u"Code", true);
  Finish(*o);
  old_ = Open(*o);
  // CustID always names a customer (or none); OtherID does not in row 4. Names repeat in row 4.
  for (auto row : std::vector<std::vector<const char16_t*>>{{u"1", u"1", u"1", u"a", u"Ann"},
                                                            {u"2", u"2", u"1", u"b", u"Bob"},
                                                            {u"3", nullptr, u"2", u"c", u"Cid"},
                                                            {u"4", u"2", u"9", u"d", u"Ann"}}) {
    Insert(*old_, row);
  }
  old_->Flush();

  // Serves as both slot and name suffix, so each definition made below is a separate table:
  // Orders10, Orders11 and so on.
  int32_t slot = 10;
  // The same columns and keys under a new name, the alteration's changes made by Change.
  auto newDefinition = [&](TZDBAlterStates States, const std::function<void(TZDBBaseTable&)>& Change) {
    std::vector<TCol> mapped = columns;
    // Columns are unchanged, so each maps to its own place, counted from 1 after RowID.
    for (size_t i = 0; i < mapped.size(); ++i) mapped[i].OldPosition = static_cast<int32_t>(i) + 1;
    TZDBBaseTable* n = MakeTable(u"Orders" + FromUtf8(std::to_string(slot)), slot, mapped);
    ++slot;
    AddKey(*n, u"OrdersKey", ctPrimaryKey, u"ID", true);
    AddKey(*n, u"UQ_Code", ctUnique, u"Code", true);
    MatchIDs(*o, *n, 2, 2);
    // Change comes after MatchIDs, so that an altered key keeps the ID of the old one, and before
    // Finish, so that its result is validated and part of the checksum.
    Change(*n);
    Finish(*n);
    n->SetMaintenance(true);
    n->SetAlterState(States);
    return n;
  };
  auto addForeignKey = [&](StringView Column) {
    // The returned function outlives this call, so the column name is copied into it as a String,
    // since a view could outlast its text. The other captures refer to locals of the test.
    return [&, Column = String(Column)](TZDBBaseTable& N) {
      TZDBConstraint* key = AddKey(N, u"FK_Cust", ctForeignKey, Column, false);
      key->SetID(1000);
      key->SetTargetTable(customers);
      key->GetTargetTableColumns()->AddColumn(customers->GetColumns().FindColumn(u"ID", true));
      key->SetTargetTableConstraint(customerKey);
    };
  };
  const TZDBAlterStates added =
      AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded});
  // %s takes the name of each case's new table, filled in before the comparison.
  const std::string unmatched =
      "1004 The foreign key constraint FK_Cust for the table %s has been violated (The foreign key 9 does not match "
      "any existing primary or unique key in the table Customers)";
  struct TCase {
    const char* Name;
    const char16_t* Column;
    bool TargetInMaintenance;
    bool Fails;
  };
  const std::vector<TCase> cases = {
      {"every key matches", u"CustID", false, false},
      {"a key matches nothing", u"OtherID", false, true},
      {"target under maintenance, every key matches", u"CustID", true, false},
      {"target under maintenance, a key matches nothing", u"OtherID", true, true},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TZDBBaseTable* n = newDefinition(added, addForeignKey(k.Column));
    TZDBTableManager* m = Open(*n);
    customers->SetMaintenance(k.TargetInMaintenance);
    const std::string error = Error([&] { EXPECT_TRUE(old_->AlterConstraints(*m)); });
    // Reached in the failing cases too, since Error catches the engine's exception. Without the
    // reset the flag would carry over into the following work.
    customers->SetMaintenance(false);
    std::string expected = "no error";
    if (k.Fails) {
      expected = unmatched;
      expected.replace(expected.find("%s"), 2, ToUtf8(n->GetName()));
    }
    EXPECT_EQ(error, expected);
    // Maintenance of the target postpones every check to the second pass.
    EXPECT_EQ(n->GetDelayedConstraintCheck(), k.TargetInMaintenance);
    if (!k.Fails) {
      // Constraints 0 and 1 are the two existing keys, so the foreign key is number 2.
      TZDBIndex* index = n->GetConstraints().GetConstraint(2)->GetEnforcingIndex();
      ASSERT_NE(index, nullptr);
      EXPECT_EQ(index->GetIndexType(), itForeignKey);
      // Four rows give four keys. Row 3 counts although its CustID is NULL: it refers to no
      // customer but is in the index all the same.
      EXPECT_EQ(m->GetIndexManager()->GetHeader(m->IndexNumberOf(index)).ExternalKeys, 4) << "one key per row";
    }
  }

  // UQ_Code moved onto Name: its index is emptied (under its old layout) and built over Name, where
  // row 4 repeats row 1. Without the repeat the key holds and the index walks the names.
  const TZDBAlterStates altered =
      AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered});
  auto moveKey = [&](TZDBBaseTable& N) {
    TZDBConstraint& key = *N.GetConstraints().GetConstraint(1);
    // The key's columns and its index's columns are two separate lists and have to be changed
    // together, or the index would not enforce the key as defined.
    key.GetConstraintColumns()->Clear();
    key.GetConstraintColumns()->AddColumn(N.GetColumns().FindColumn(u"Name", true));
    TZDBIndex& index = *key.GetEnforcingIndex();
    index.GetColumns().Clear();
    index.AddColumn(N.GetColumns().FindColumn(u"Name", true));
    key.SetAltered(true);
  };
  TZDBBaseTable* n = newDefinition(altered, moveKey);
  TZDBTableManager* m = Open(*n);
  EXPECT_EQ(Error([&] { old_->AlterConstraints(*m); }),
            "1004 The unique constraint UQ_Code for the table " + ToUtf8(n->GetName()) +
                " has been violated (Duplicate key Ann found)");
  EXPECT_TRUE(Logged(RowError("4", 1004,
                              "The unique constraint UQ_Code for the table " + ToUtf8(n->GetName()) +
                                  " has been violated (Duplicate key Ann found)")));
  // Column 5 is Name. Row 4 no longer repeats Ann, which removes the only obstacle to the key.
  Update(*old_, 4, 5, u"Dan");
  old_->Flush();
  // The earlier attempt stopped halfway in its own files, so the second one starts with a new
  // definition and new files.
  n = newDefinition(altered, moveKey);
  m = Open(*n);
  ASSERT_TRUE(old_->AlterConstraints(*m));
  EXPECT_EQ(m->GetIndexManager()->GetHeader(1).ExternalKeys, 4);
  EXPECT_EQ(m->DumpIndex(0, false).empty(), false);
  std::vector<std::string> names;
  // Reads the names from the keys themselves and not from the rows as Walk does, which shows that
  // the index now stores Name and no longer Code.
  TZDBIndexNavigator& nav = m->GetIndexNavigator(1);
  bool changes = false;
  for (bool on = nav.First(changes); on; on = nav.Next(changes)) {
    names.push_back(ToUtf8(nav.GetKey().GetItem(0)->GetAsString()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob", "Cid", "Dan"}));
}

// The new index file built from the rows, or a copy of the old one with the altered index rebuilt;
// the result-set index goes either way. Every index then walks the rows and the table verifies.
TEST_F(TableAlterTest, IndexesAreRebuiltFromTheRowsOrOverACopy) {
  // Here the existing table has the hidden index as well, so in the case that copies the index
  // file the copy contains it and it must be removed from there.
  OldOrders(true, true);
  struct TCase {
    const char* Name;
    TZDBAlterStates States;
  };
  const std::vector<TCase> cases = {
      {"every index from the rows",
       AlterStates({asRebuild, asRebuildRows, asRebuildIndexes, asRebuildAllIndexes, asIndexesDropped})},
      {"a copy with the altered index rebuilt",
       AlterStates({asRebuild, asRebuildRows, asRebuildIndexes, asIndexesAltered, asIndexesDropped})},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    // Name widens: the keys of ByName take more room than the ones in the old file.
    TZDBBaseTable* n = MakeTable(u"Wide" + FromUtf8(std::to_string(i)), 20 + static_cast<int32_t>(i),
                                 {{u"ID", DataTypeInteger, 0, 0, 1},
                                  {u"Name", DataTypeCharacter, SubTypeVarying, 40, 2},
                                  {u"Amount", DataTypeCharacter, SubTypeVarying, 10, 3},
                                  {u"Notes", DataTypeLargeObject, SubTypeClob, 0, 4}});
    AddKey(*n, u"OrdersKey", ctPrimaryKey, u"ID", true);
    TZDBIndex* byName = AddIndex(*n, u"ByName", itPlain, u"Name");
    AddIndex(*n, u"__OrderBy", itPlain, u"ID")->SetHidden(true);
    // All three indexes are matched, the hidden one included, so that each is known in the copied
    // file.
    MatchIDs(*oldTable_, *n, 3, 1);
    Finish(*n);
    byName->SetAltered(true);
    n->SetMaintenance(true);
    n->SetAlterState(cases[i].States);
    TZDBTableManager* m = Open(*n);
    // Both cases keep the row numbers, which the copied index file of the second case depends on.
    ASSERT_TRUE(old_->AlterRows(*m));
    ASSERT_TRUE(old_->AlterIndexes(*m));
    EXPECT_EQ(n->GetIndexes().GetCount(), 2);
    EXPECT_EQ(m->GetIndexNavigatorCount(), 2);
    EXPECT_EQ(Walk(*m, 0, 1), (std::vector<std::string>{"1", "2", "4", "5", "7", "8"}));
    EXPECT_EQ(Walk(*m, 1, 2), (std::vector<std::string>{"Ann", "Bob", "Dan", "Eve", "Gus", "Hal"}));
    // "Abe" sorts ahead of "Ann", so the new key must go in at the very front. This shows that the
    // rebuilt index is kept up by later inserts.
    Insert(*m, {u"10", u"Abe"});
    EXPECT_EQ(Walk(*m, 1, 2), (std::vector<std::string>{"Abe", "Ann", "Bob", "Dan", "Eve", "Gus", "Hal"}));
    EXPECT_TRUE(VerifiesClean(*m));
  }
}

// A cancel through the progress handler answers false and leaves the existing table as it was.
TEST_F(TableAlterTest, ACancelledAlterationAnswersFalse) {
  OldOrders();
  const std::map<std::string, std::string> before = Files();
  TZDBBaseTable* n = MakeTable(u"Orders2", 2,
                               {{u"ID", DataTypeInteger, 0, 0, 1},
                                {u"Name", DataTypeCharacter, SubTypeVarying, 20, 2},
                                {u"Amount", DataTypeCharacter, SubTypeVarying, 10, 3},
                                {u"Notes", DataTypeLargeObject, SubTypeClob, 0, 4}});
  AddKey(*n, u"OrdersKey", ctPrimaryKey, u"ID", true);
  AddIndex(*n, u"ByName", itPlain, u"Name");
  Finish(*n);
  n->SetMaintenance(true);
  n->SetAlterState(AlterStates({asRebuild, asRebuildAll, asRebuildRows, asRebuildIndexes, asRebuildAllIndexes}));
  TZDBTableManager* m = Open(*n);
  int calls = 0;
  // Continue is true for calls 1 and 2 and false from the third on, so the work is under way when
  // it is cancelled.
  session_->OnProgress = [&](int32_t, bool& Continue) { Continue = ++calls < 3; };
  session_->WantProgress = true;
  // With no interval between reports, even a table of eight slots gives the handler enough calls
  // to reach the third.
  session_->SetProgressInterval(0);
  EXPECT_FALSE(old_->AlterRows(*m));
  // Starts the count again, so that AlterIndexes too gets past two calls before it is cancelled.
  // The rows file is incomplete by now, but only the answer is of interest here.
  calls = 0;
  EXPECT_FALSE(old_->AlterIndexes(*m));
  // The handler has to go before VerifiesClean, as calls is past the limit and further progress
  // reports would be answered with a cancel. It also refers to the local calls, which ends before
  // the session does.
  session_->OnProgress = nullptr;
  ExpectUnchanged(before);
  EXPECT_TRUE(VerifiesClean(*old_));
}

}  // namespace
}  // namespace zdb::storagetest
