// Constraints of the table manager's row changes over real files: NOT NULL, primary key, unique,
// foreign keys to another table and to the table itself, check constraints (their value comes from
// the test evaluator), identity values, and EMPTY TABLE refusing to remove referenced rows. The
// tables are opened through the database's list of table managers, so a table opens the tables
// its constraints name.
//
//   Parent: ID (primary key "ParentKey"), Name (NOT NULL), Code (unique "UQ_Code"), check "CK_Parent"
//   Child:  ID (primary key "ChildKey"), ParentID (foreign key "FK_Parent" to Parent, ON DELETE
//           RESTRICT), Up (foreign key "FK_Up" to Child itself, NO ACTION),
//           Seq (identity BY DEFAULT), Num (identity ALWAYS)

#include <map>

#include "engine/catalog/zdbcatalog_constraint.h"
#include "schema_manager_test_util.h"

namespace zdb::storagetest {
namespace {

// Constraints made as the catalog's statements make them.
struct TTablesFixture {
  static TZDBConstraint* AddKey(TZDBBaseTable& Table, StringView Name, int32_t Type,
                                std::initializer_list<StringView> Columns) {
    auto constraint = std::make_unique<TZDBConstraint>(Table.GetConfig(), Table.GetCatalog());
    constraint->SetName(Name);
    constraint->SetConstraintType(Type);
    for (StringView column : Columns)
      constraint->GetConstraintColumns()->AddColumn(Table.GetColumns().FindColumn(column, true));
    return Table.GetConstraints().AddOwned(std::move(constraint));
  }
  static TZDBConstraint* AddForeignKey(TZDBBaseTable& Source, StringView Name,
                                       std::initializer_list<StringView> SourceColumns, TZDBBaseTable& Target,
                                       TZDBConstraint& TargetKey, std::initializer_list<StringView> TargetColumns,
                                       int32_t UpdateAction, int32_t DeleteAction) {
    TZDBConstraint* key = AddKey(Source, Name, ctForeignKey, SourceColumns);
    key->SetTargetTable(&Target);
    for (StringView column : TargetColumns)
      key->GetTargetTableColumns()->AddColumn(Target.GetColumns().FindColumn(column, true));
    key->SetTargetTableConstraint(&TargetKey);
    key->SetUpdateAction(UpdateAction);
    key->SetDeleteAction(DeleteAction);
    TargetKey.AddSourceConstraint(&Source, key);
    return key;
  }
};

class TableConstraintsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    session_ = NewSession();
    session_->OpenConfiguration();
    session_->SetCurrentUser(session_->GetConfig().GetSystemUser());
    session_->RowLockWait = 5;
    db_ = std::make_unique<TSchemaDatabase>(*session_, engine_->GetOSFileManager());
    parent_ = db_->AddTable(u"Parent", 1, {u"ID"});
    parent_->GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20, 0)->SetRequired(true);
    parent_->GetColumns().AddColumn(u"Code", DataTypeCharacter, SubTypeVarying, 10, 0);
    child_ = db_->AddTable(u"Child", 2, {u"ID", u"ParentID", u"Up", u"Seq", u"Num"});
    TZDBColumn* seq = child_->GetColumns().FindColumn(u"Seq", true);
    seq->SetIdentity(true);
    seq->SetDefaultIdentity(true);
    child_->GetColumns().FindColumn(u"Num", true)->SetIdentity(true);

    parentKey_ = Key(*parent_, u"ParentKey", ctPrimaryKey, u"ID", itPrimaryKey);
    Key(*parent_, u"UQ_Code", ctUnique, u"Code", itUnique);
    check_ = TTablesFixture::AddKey(*parent_, u"CK_Parent", ctCheck, {});
    check_->SetCheckText(u"ID > 0");
    childKey_ = Key(*child_, u"ChildKey", ctPrimaryKey, u"ID", itPrimaryKey);
    TZDBConstraint* fk = TTablesFixture::AddForeignKey(*child_, u"FK_Parent", {u"ParentID"}, *parent_, *parentKey_,
                                                       {u"ID"}, caNoAction, caRestrict);
    fk->SetEnforcingIndex(Index(*child_, u"FK_Parent_Index", itForeignKey, u"ParentID"));
    TZDBConstraint* up =
        TTablesFixture::AddForeignKey(*child_, u"FK_Up", {u"Up"}, *child_, *childKey_, {u"ID"}, caNoAction, caNoAction);
    up->SetEnforcingIndex(Index(*child_, u"FK_Up_Index", itForeignKey, u"Up"));
    // As the catalog's statements leave a table: validated (column selections, row size), with its
    // checksum; a table with a primary key of its own gets no hidden one.
    for (TZDBBaseTable* table : {parent_, child_}) {
      table->Validate();
      table->SetCheckSum();
    }
    managers_ = db_->Database->GetTableManagers();
    // The child opens the parent with it (its constraint table).
    child_m_ = static_cast<TZDBTableManager*>(managers_->Open(*child_, ltShared));
    parent_m_ = managers_->GetTableManager(*parent_, false);
    ASSERT_NE(parent_m_, nullptr);
    ASSERT_TRUE(parent_m_->GetOpened());
    static_cast<TTestEvaluator&>(session_->GetEvaluator()).OnEvaluateValue = [this](TZDBExprToken&, TZDBValue& R) {
      if (checkResult_ < 0) {
        R.SetNull(true);
      } else {
        R.SetAsBoolean(checkResult_ == 1);
      }
    };
  }
  void TearDown() override {
    static_cast<TTestEvaluator&>(session_->GetEvaluator()).OnEvaluateValue = nullptr;
    db_.reset();
    session_.reset();
    StorageTest::TearDown();
  }

  TZDBIndex* Index(TZDBBaseTable& Table, StringView Name, int32_t Type, StringView Column) {
    auto index = std::make_unique<TZDBIndex>(Table.GetConfig(), Table.GetCatalog());
    index->SetName(Name);
    index->SetIndexType(Type);
    TZDBIndex* added = Table.GetIndexes().AddOwned(std::move(index));
    added->AddColumn(Table.GetColumns().FindColumn(Column, true));
    return added;
  }
  TZDBConstraint* Key(TZDBBaseTable& Table, StringView Name, int32_t Type, StringView Column, int32_t IndexType) {
    TZDBConstraint* key = TTablesFixture::AddKey(Table, Name, Type, {Column});
    key->SetEnforcingIndex(Index(Table, String(Name) + u"_Index", IndexType, Column));
    return key;
  }

  struct TRowCopy {
    std::unique_ptr<TZDBRowsetRow> Row;
    std::unique_ptr<TZDBRowsetRowValues> Values;
    int32_t Number = 0, Version = 0, UpdateCounter = 0;
  };
  static TRowCopy NewRow(TZDBTableManager& M) {
    TRowCopy copy;
    copy.Row = M.CreateNewRow();
    copy.Values = std::make_unique<TZDBRowsetRowValues>(*M.GetRowsetManager(), CharacterSetUnicode);
    copy.Values->SetRow(copy.Row.get());
    copy.Values->Clear();
    return copy;
  }
  static TRowCopy Cached(TZDBTableManager& M, int32_t RowNumber) {
    TRowCopy copy = NewRow(M);
    EXPECT_TRUE(M.ReadRowCopy(RowNumber, *copy.Row));
    copy.Values->SetRow(copy.Row.get());
    copy.Number = RowNumber;
    copy.Version = copy.Row->GetVersion();
    copy.UpdateCounter = copy.Row->GetUpdateCounter();
    return copy;
  }
  // A value per column position; a missing position stays NULL.
  using TValues = std::map<int32_t, std::u16string>;
  int32_t Insert(TZDBTableManager& M, const TValues& Values) {
    TRowCopy row = NewRow(M);
    for (const auto& [at, text] : Values) row.Values->GetItem(at)->SetAsString(text);
    EXPECT_TRUE(M.Insert(*row.Values, row.Number, row.Version, row.UpdateCounter));
    return row.Number;
  }
  int32_t Parent(const char16_t* ID, const char16_t* Name, const char16_t* Code = nullptr) {
    TValues values;
    if (ID != nullptr) values[1] = ID;
    if (Name != nullptr) values[2] = Name;
    if (Code != nullptr) values[3] = Code;
    return Insert(*parent_m_, values);
  }
  int32_t Child(const char16_t* ID, const char16_t* ParentID, const char16_t* Up = nullptr) {
    TValues values{{1, ID}};
    if (ParentID != nullptr) values[2] = ParentID;
    if (Up != nullptr) values[3] = Up;
    return Insert(*child_m_, values);
  }
  std::string Error(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EZDBException& e) {
      return std::to_string(e.GetErrorCode()) + " " + ToUtf8(e.GetErrorMsg());
    }
    return "no error";
  }
  std::string Stored(TZDBTableManager& M, int32_t RowNumber, int32_t Column) {
    TRowCopy row = Cached(M, RowNumber);
    if (row.Row->GetStatus() != TZDBRowsetRow::StatusLive) return "deleted";
    TZDBValue& value = *row.Values->GetItem(Column);
    return value.GetNull() ? "NULL" : ToUtf8(value.GetAsString());
  }
  bool Update(TZDBTableManager& M, int32_t RowNumber, int32_t Column, const char16_t* Value) {
    TRowCopy row = Cached(M, RowNumber);
    if (Value == nullptr) {
      row.Values->GetItem(Column)->SetNull(true);
    } else {
      row.Values->GetItem(Column)->SetAsString(Value);
    }
    return M.Update(&owner_, *row.Values, row.UpdateCounter, row.Version, row.Number);
  }
  bool Delete(TZDBTableManager& M, int32_t RowNumber) {
    TRowCopy row = Cached(M, RowNumber);
    return M.Delete(&owner_, *row.Values, row.UpdateCounter, row.Version, row.Number);
  }

  std::unique_ptr<TStorageTestSession> session_;
  std::unique_ptr<TSchemaDatabase> db_;
  TZDBBaseTable* parent_ = nullptr;
  TZDBBaseTable* child_ = nullptr;
  TZDBConstraint* parentKey_ = nullptr;
  TZDBConstraint* childKey_ = nullptr;
  TZDBConstraint* check_ = nullptr;
  TZDBTableManagers* managers_ = nullptr;
  TZDBTableManager* parent_m_ = nullptr;
  TZDBTableManager* child_m_ = nullptr;
  int checkResult_ = 1;  // 1 true, 0 false, -1 NULL
  int owner_ = 0;
};

TEST_F(TableConstraintsTest, RefusedInsertsNameTheConstraintAndLeaveTheTableAsItWas) {
  Parent(u"1", u"One", u"X");
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    const char* Error;
  };
  const TCase cases[] = {
      {"NOT NULL", [&] { Parent(u"2", nullptr); }, "1004 The column Name in the table Parent cannot be NULL"},
      {"NULL primary key", [&] { Parent(nullptr, u"Two"); },
       "1004 The primary key constraint ParentKey for the table Parent has been violated (NULL values are not allowed "
       "in a primary key)"},
      {"duplicate primary key", [&] { Parent(u"1", u"Two"); },
       "1004 The primary key constraint ParentKey for the table Parent has been violated (Duplicate key 1 found)"},
      {"duplicate unique key", [&] { Parent(u"2", u"Two", u"X"); },
       "1004 The unique constraint UQ_Code for the table Parent has been violated (Duplicate key X found)"},
      {"check false",
       [&] {
         checkResult_ = 0;
         Parent(u"2", u"Two");
       },
       "1004 The check constraint CK_Parent for the table Parent has been violated (Check expression evaluated to "
       "False)"},
      {"foreign key without a match", [&] { Child(u"10", u"99"); },
       "1004 The foreign key constraint FK_Parent for the table Child has been violated (The foreign key 99 does not "
       "match any existing primary or unique key in the table Parent)"},
      {"self reference without a match", [&] { Child(u"10", u"1", u"77"); },
       "1004 The foreign key constraint FK_Up for the table Child has been violated (The foreign key 77 does not "
       "match any existing primary or unique key in the table Child)"},
  };
  for (const TCase& c : cases) {
    checkResult_ = 1;
    EXPECT_EQ(Error(c.Call), c.Error) << c.Name;
  }
  checkResult_ = 1;
  EXPECT_EQ(parent_m_->GetRowCount(), 1);
  EXPECT_EQ(child_m_->GetRowCount(), 0);
  // A constraint with its own message raises that instead.
  parentKey_->SetErrorCode(20001);
  parentKey_->SetErrorMessage(u"Parent IDs are unique");
  EXPECT_EQ(Error([&] { Parent(u"1", u"Again"); }), "20001 Parent IDs are unique");
}

TEST_F(TableConstraintsTest, NullKeysAndNullChecksAreNotChecked) {
  Parent(u"1", u"One");
  // Two rows without a Code: an all-NULL unique key is skipped.
  Parent(u"2", u"Two");
  // A check that evaluates to NULL passes.
  checkResult_ = -1;
  Parent(u"3", u"Three");
  // A NULL foreign key is not checked.
  Child(u"10", nullptr);
  EXPECT_EQ(parent_m_->GetRowCount(), 3);
  EXPECT_EQ(child_m_->GetRowCount(), 1);
}

TEST_F(TableConstraintsTest, ReferencedKeysCannotBeDeletedOrChangedWhateverTheAction) {
  const int32_t one = Parent(u"1", u"One");
  const int32_t two = Parent(u"2", u"Two");
  Child(u"10", u"1");
  // FK_Parent says RESTRICT, FK_Up (below) NO ACTION: both refuse the same way.
  EXPECT_EQ(Error([&] { Delete(*parent_m_, one); }),
            "1004 The foreign key constraint FK_Parent for the table Child has been violated (Foreign keys exist which "
            "refer to the primary or unique key 1 in the table Parent)");
  EXPECT_EQ(Error([&] { Update(*parent_m_, one, 1, u"5"); }),
            "1004 The foreign key constraint FK_Parent for the table Child has been violated (Foreign keys exist which "
            "refer to the primary or unique key 1 in the table Parent)");
  EXPECT_EQ(Stored(*parent_m_, one, 1), "1");
  // A row nothing refers to goes; a change of a non-key column checks no key.
  EXPECT_TRUE(Update(*parent_m_, one, 2, u"Uno"));
  EXPECT_TRUE(Delete(*parent_m_, two));
  EXPECT_EQ(Stored(*parent_m_, one, 2), "Uno");
  EXPECT_EQ(Stored(*parent_m_, two, 1), "deleted");
}

TEST_F(TableConstraintsTest, ARowMayReferToItselfButNotLoseTheKeyItNames) {
  Parent(u"1", u"One");
  const int32_t self = Child(u"12", u"1", u"12");
  const int32_t other = Child(u"13", u"1", u"12");
  EXPECT_EQ(child_m_->GetRowCount(), 2);
  // Row 12 names its own key, and row 13 names it too.
  const std::string referenced =
      "1004 The foreign key constraint FK_Up for the table Child has been violated (Foreign keys exist which refer to "
      "the primary or unique key 12 in the table Child)";
  EXPECT_EQ(Error([&] { Update(*child_m_, self, 1, u"15"); }), referenced);
  EXPECT_EQ(Error([&] { Delete(*child_m_, self); }), referenced);
  // Once row 13 refers elsewhere, row 12 still names itself: its key cannot change, but it can go.
  EXPECT_TRUE(Update(*child_m_, other, 3, nullptr));
  EXPECT_EQ(Error([&] { Update(*child_m_, self, 1, u"15"); }), referenced);
  EXPECT_TRUE(Delete(*child_m_, self));
  EXPECT_EQ(child_m_->GetRowCount(), 1);
}

TEST_F(TableConstraintsTest, IdentityByDefaultKeepsAGivenValueAndAlwaysReplacesIt) {
  Parent(u"1", u"One");
  const int32_t first = Child(u"10", u"1");
  const int32_t given = Insert(*child_m_, {{1, u"11"}, {4, u"500"}, {5, u"600"}});
  const int32_t next = Child(u"12", u"1");
  EXPECT_EQ(Stored(*child_m_, first, 4), "1");
  EXPECT_EQ(Stored(*child_m_, first, 5), "1");
  EXPECT_EQ(Stored(*child_m_, given, 4), "500");
  EXPECT_EQ(Stored(*child_m_, given, 5), "2");
  // The counter of the by-default column follows the highest value given.
  EXPECT_EQ(Stored(*child_m_, next, 4), "501");
  EXPECT_EQ(Stored(*child_m_, next, 5), "3");
}

TEST_F(TableConstraintsTest, EmptyRefusesWhileOtherTablesReferToItsRows) {
  Parent(u"1", u"One");
  Parent(u"2", u"Two");
  Child(u"12", u"1", u"12");
  Child(u"13", u"2", u"12");
  EXPECT_EQ(Error([&] { parent_m_->Empty(false); }),
            "1004 The foreign key constraint FK_Parent for the table Child has been violated (Foreign keys exist which "
            "refer to the primary or unique key 1 in the table Parent)");
  EXPECT_EQ(parent_m_->GetRowCount(), 2);
  // References among the emptied table's own rows do not hold it back.
  EXPECT_TRUE(child_m_->Empty(false));
  EXPECT_EQ(child_m_->GetRowCount(), 0);
  EXPECT_TRUE(parent_m_->Empty(false));
  EXPECT_EQ(parent_m_->GetRowCount(), 0);
  // Emptied for good: a new row takes the first slot again and finds no old key.
  Parent(u"1", u"Again");
  EXPECT_EQ(parent_m_->GetRowCount(), 1);
}

TEST_F(TableConstraintsTest, AReferencedRowStaysLockedUntilTheTransactionEnds) {
  const int32_t one = Parent(u"1", u"One");
  // A second session of the same database and tables.
  parent_->StartTransaction();
  child_->StartTransaction();
  db_->Locks().LockObject(*child_, ltTransaction, 0);
  db_->Locks().LockObject(*parent_, ltShared, 0);
  child_m_->StartTransaction(true);
  parent_m_->StartTransaction(true);
  Child(u"10", u"1");
  EXPECT_TRUE(parent_m_->IsRowLocked(one, true));
  EXPECT_TRUE(parent_m_->GetConstraintRowLocks().GetCount() == 0);
  child_m_->Commit(false);
  parent_m_->Commit(false);
  EXPECT_FALSE(parent_m_->IsRowLocked(one, true));
  child_->EndTransaction();
  parent_->EndTransaction();
  db_->Locks().UnlockObject(*parent_, ltShared);
  db_->Locks().UnlockObject(*child_, ltTransaction);
}

}  // namespace
}  // namespace zdb::storagetest
