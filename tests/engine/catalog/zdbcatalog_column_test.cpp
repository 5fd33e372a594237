// Columns: validation, definition and alter texts, the row layout, the flags that own expressions,
// alter states, dependencies and the versioned stream form.

#include <functional>

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/foundation/zdbtypes.h"

namespace zdbtest {
namespace {

// Exercises column metadata end to end, from the checks on a single column to the versioned bytes
// that a whole container writes. Most tests set up a column through TLoose, either detached or
// added to a container without a catalog, then compare texts, sizes or error messages with literal
// values. Tests that need tables, indexes, origins or compiled expressions take a TCatalogFixture
// instead. Setters run first, and Validate, Compile or Load follows before layouts, selections or
// references are read. The stream tests save to bytes, load them into a second container and save
// again, so that equal bytes stand for equal columns.
constexpr Currency V100 = Currency::FromRaw(10000);
constexpr Currency V107 = Currency::FromRaw(10700);
constexpr Currency V203 = Currency::FromRaw(20300);
constexpr Currency V204 = Currency::FromRaw(20400);

// Names collations as "ANSI" plus a suffix per insensitivity flag.
void NameCollations(TZDBConfig& Config) {
  // The low 20 bits choose the base name and the case flag adds the suffix. Collation 0 with the
  // flag set gives ANSI_CI, and 1033 gives ENU, as does any other nonzero value in those bits.
  Config.OnGetInformationCollationName = [](int32_t Collation) {
    String name = (Collation & 0xFFFFF) == 0 ? u"ANSI" : u"ENU";
    if (Collation & CollationIgnoreCase) name += u"_CI";
    return name;
  };
}

// The message in parentheses of a metadata error, with its code; empty when nothing is raised.
std::pair<int32_t, String> Raised(const std::function<void()>& Call) {
  // Only EZDBException is turned into a result; any other exception leaves this helper and fails
  // the test. Code 0 therefore means that the call returned normally.
  try {
    Call();
  } catch (const EZDBException& e) {
    return {e.GetErrorCode(), e.GetErrorMsg()};
  }
  return {0, String()};
}

// A catalog-less container, as a cursor keeps its columns.
struct TLoose {
  // Config has to stay declared before Columns: members are built in declaration order, and
  // Columns is constructed with the address of Config.
  TZDBConfig Config;
  TZDBColumns Columns{&Config, nullptr};
  TLoose() {
    // Sizes depend on the character set, so the row offsets and stream bytes expected further down
    // hold for Unicode unless a test sets another one.
    Columns.SetCatalogCharacterSet(csUnicode);
    NameCollations(Config);
  }
  TZDBColumn* Add(StringView Name, int32_t DataType, int32_t SubType = 0, int32_t Length = 0) {
    return Columns.AddColumn(Name, DataType, SubType, Length);
  }
  // A detached column of the container's kind (not validated by an Add).
  std::unique_ptr<TZDBColumn> Detached(StringView Name) {
    auto column = std::make_unique<TZDBColumn>(&Config, nullptr);
    // The parent supplies the container's settings, such as the character set that decides the
    // column's size. Callers create the TLoose before the detached column, so the container is
    // destroyed after it.
    column->SetParent(&Columns);
    column->SetName(Name);
    return column;
  }
};

TEST(CatalogColumn, ValidationMessagesAndTheirOrder) {
  // A row with two or more faults pins the order of the checks. Identity, default and generated
  // together break three rules, and the expected text shows that the identity-with-default rule is
  // reported first. The size rows sit on both sides of the limits: 1024 passes, while 1025 and 0
  // fail.
  struct Case {
    const char* Name;
    std::function<void(TZDBColumn&)> Setup;
    const char16_t* Message;  // null: validates
  } cases[] = {
      {"no type", [](TZDBColumn&) {}, u"The data type Unknown is invalid"},
      {"VARCHAR(1024)", [](TZDBColumn& c) { c.SetType(DataTypeCharacter, SubTypeVarying, 1024); }, nullptr},
      {"VARCHAR(1025)", [](TZDBColumn& c) { c.SetType(DataTypeCharacter, SubTypeVarying, 1025); },
       u"The size is above the maximum of 1024"},
      {"VARCHAR(0)", [](TZDBColumn& c) { c.SetType(DataTypeCharacter, SubTypeVarying, 0); },
       u"The size is below the minimum of 1"},
      {"BYTE(1025)", [](TZDBColumn& c) { c.SetType(DataTypeByte, SubTypeFixed, 1025); },
       u"The size is above the maximum of 1024"},
      {"INTEGER compressed", [](TZDBColumn& c) { c.SetType(DataTypeInteger), c.SetBlobCompression(1); },
       u"The compression 1 is invalid"},
      {"CLOB compression 9", [](TZDBColumn& c) { c.SetType(DataTypeLargeObject, SubTypeClob), c.SetBlobCompression(9); },
       nullptr},
      {"BLOB compression 10", [](TZDBColumn& c) { c.SetType(DataTypeLargeObject), c.SetBlobCompression(10); },
       u"The compression 10 is invalid"},
      {"BIGINT identity", [](TZDBColumn& c) { c.SetType(DataTypeBigInt), c.SetIdentity(true); },
       u"The data type BigInt is invalid for an identity column"},
      {"identity with default, also generated",
       [](TZDBColumn& c) { c.SetType(DataTypeInteger), c.SetIdentity(true), c.SetDefaulted(true), c.SetGenerated(true); },
       u"Default expressions cannot be specified for identity columns"},
      {"generated identity", [](TZDBColumn& c) { c.SetType(DataTypeInteger), c.SetIdentity(true), c.SetGenerated(true); },
       u"Identity columns cannot be also generated columns"},
      {"generated with default", [](TZDBColumn& c) { c.SetType(DataTypeInteger), c.SetGenerated(true), c.SetDefaulted(true); },
       u"Default expressions cannot be specified for generated columns"},
      {"DECIMAL scale 4", [](TZDBColumn& c) { c.SetType(DataTypeDecimal, 0, 0, 4); }, nullptr},
  };
  for (const Case& c : cases) {
    // Each case gets its own container and column, so no flag from an earlier setup can change
    // which rule fails first.
    TLoose loose;
    auto column = loose.Detached(u"Amount");
    c.Setup(*column);
    auto [code, message] = Raised([&] { column->Validate(); });
    if (c.Message == nullptr) {
      EXPECT_EQ(code, 0) << c.Name << ": " << ToUtf8(message);
    } else {
      EXPECT_EQ(code, ZDB_ERROR_METADATA) << c.Name;
      // The rule's text is wrapped in a sentence that names the column. VARCHAR(1025) thus gives
      // "There is an error in the metadata for the column Amount (The size is above the maximum of
      // 1024)".
      EXPECT_EQ(message, u"There is an error in the metadata for the column Amount (" + String(c.Message) + u")")
          << c.Name << ": " << ToUtf8(message);
    }
  }
}

TEST(CatalogColumn, EveryValidationMessageAsData) {
  TLoose loose;
  auto column = loose.Detached(u"C");
  // Some messages quote the column's current values, so the type BigInt and the compression 12 set
  // here turn up in the expected texts.
  column->SetType(DataTypeBigInt);
  column->SetBlobCompression(12);
  struct Case {
    // The raising methods are called directly through member pointers. This reaches messages that
    // the Validate cases do not produce, such as the scale limits and the restart refusal.
    void (TZDBColumn::*Raise)() const;
    const char16_t* Message;
  } cases[] = {
      {&TZDBColumn::InvalidDataTypeError, u"The data type BigInt is invalid"},
      {&TZDBColumn::MinimumSizeError, u"The size is below the minimum of 1"},
      {&TZDBColumn::MaximumSizeError, u"The size is above the maximum of 1024"},
      {&TZDBColumn::MinimumScaleError, u"The scale is below the minimum of 0"},
      {&TZDBColumn::MaximumScaleError, u"The scale is above the maximum of 4"},
      {&TZDBColumn::InvalidIdentityTypeError, u"The data type BigInt is invalid for an identity column"},
      {&TZDBColumn::IdentityDefaultError, u"Default expressions cannot be specified for identity columns"},
      {&TZDBColumn::RestartIdentityError, u"Only identity columns can have their sequence restarted"},
      {&TZDBColumn::InvalidCompressionError, u"The compression 12 is invalid"},
      {&TZDBColumn::IdentityGeneratedError, u"Identity columns cannot be also generated columns"},
      {&TZDBColumn::GeneratedDefaultError, u"Default expressions cannot be specified for generated columns"},
  };
  for (const Case& c : cases) {
    // The inner parentheses are required, because a function call binds tighter than the
    // member-pointer operator.
    auto [code, message] = Raised([&] { ((*column).*c.Raise)(); });
    EXPECT_EQ(code, ZDB_ERROR_METADATA);
    EXPECT_EQ(message, u"There is an error in the metadata for the column C (" + String(c.Message) + u")");
  }
  // Restarting is refused on a column that is not an identity column, accepted on one.
  EXPECT_EQ(Raised([&] { column->SetAlterRestartIdentity(true); }).first, ZDB_ERROR_METADATA);
  // The refusal comes from the setter itself and not from a later Validate, so the identity flag
  // has to be set before a restart is requested.
  column->SetType(DataTypeInteger);
  column->SetIdentity(true);
  column->SetAlterRestartIdentity(true);
  EXPECT_TRUE(column->GetAlterRestartIdentity());
}

TEST(CatalogColumn, DefinitionTexts) {
  // Several rows pin what is written without being asked for: an identity column states its start
  // 0 and increment 1, and a character or CLOB column names its collation even when that is 0.
  // Others pin what is left out, such as COMPRESSION at level 0 or a message whose error code is
  // 0.
  struct Case {
    const char* Name;
    std::function<void(TZDBColumn&)> Setup;
    const char16_t* Definition;
  } cases[] = {
      {"identity defaults", [](TZDBColumn& c) { c.SetType(DataTypeInteger), c.SetIdentity(true); },
       u"INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1)"},
      {"identity by default",
       [](TZDBColumn& c) {
         // Start and increment are written as signed numbers, so a descending sequence needs no
         // special form.
         c.SetType(DataTypeInteger), c.SetIdentity(true), c.SetDefaultIdentity(true), c.SetSeedValue(100),
             c.SetIncrementValue(-5);
       },
       u"INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 100, INCREMENT BY -5)"},
      {"varchar with collation", [](TZDBColumn& c) { c.SetType(DataTypeCharacter, SubTypeVarying, 40, 0, 1033); },
       u"VARCHAR(40) COLLATE \"ENU\""},
      {"char, case-insensitive",
       [](TZDBColumn& c) { c.SetType(DataTypeCharacter, SubTypeFixed, 10), c.SetIgnoreCase(true); },
       u"CHAR(10) COLLATE \"ANSI_CI\""},
      {"CLOB compressed", [](TZDBColumn& c) { c.SetType(DataTypeLargeObject, SubTypeClob), c.SetBlobCompression(9); },
       u"CLOB COLLATE \"ANSI\" COMPRESSION 9"},
      {"CLOB not compressed", [](TZDBColumn& c) { c.SetType(DataTypeLargeObject, SubTypeClob); },
       u"CLOB COLLATE \"ANSI\""},
      {"NOT NULL, code 0 keeps no message",
       [](TZDBColumn& c) { c.SetType(DataTypeInteger), c.SetRequired(true), c.SetErrorMessage(u"unused"); },
       u"INTEGER NOT NULL"},
      {"NOT NULL with code and message",
       [](TZDBColumn& c) {
         // Two changes are made to the message on its way into the text: the trailing line break
         // and blanks are cut, and the quote is doubled, so It's empty becomes 'It''s empty'.
         c.SetType(DataTypeInteger), c.SetRequired(true), c.SetErrorCode(5000), c.SetErrorMessage(u"It's empty\r\n  ");
       },
       u"INTEGER NOT NULL ERROR CODE 5000 MESSAGE 'It''s empty'"},
      {"computed, text trimmed",
       [](TZDBColumn& c) { c.SetType(DataTypeInteger), c.SetComputed(true), c.GetComputeExpr()->SetExpression(u"A + 1\r\n  "); },
       u"INTEGER COMPUTED ALWAYS AS A + 1"},
      {"generated wins over identity",
       [](TZDBColumn& c) {
         // Validate would refuse this pair of flags. The definition is built without validating,
         // so the text needs a fixed precedence, and the generated expression takes it.
         c.SetType(DataTypeInteger), c.SetIdentity(true), c.SetGenerated(true), c.GetGenerateExpr()->SetExpression(u"A*2");
       },
       u"INTEGER GENERATED ALWAYS AS A*2"},
      {"default",
       [](TZDBColumn& c) { c.SetType(DataTypeDecimal, 0, 0, 2), c.SetDefaulted(true), c.GetDefaultExpr()->SetExpression(u"0"); },
       u"DECIMAL(19,2) DEFAULT 0"},
  };
  for (const Case& c : cases) {
    TLoose loose;
    auto column = loose.Detached(u"A");
    c.Setup(*column);
    EXPECT_EQ(column->GetDefinitionSQL(false), c.Definition) << c.Name << ": " << ToUtf8(column->GetDefinitionSQL(false));
  }
  TLoose loose;
  // Quotes inside an identifier are doubled within the outer pair, in both the create and the drop
  // text. The description is treated like a string literal: its trailing blanks go and its single
  // quote is doubled.
  auto column = loose.Detached(u"My \"col\"");
  column->SetType(DataTypeInteger);
  column->SetDescription(u"Bob's  ");
  EXPECT_EQ(column->GetCreateSQL(false, false, false), u"\"My \"\"col\"\"\" INTEGER DESCRIPTION 'Bob''s'");
  EXPECT_EQ(column->GetDropSQL(false, false), u"DROP COLUMN \"My \"\"col\"\"\"");
}

TEST(CatalogColumn, AlterTexts) {
  TLoose loose;
  auto source = loose.Detached(u"A");
  source->SetType(DataTypeInteger);
  auto target = loose.Detached(u"A");
  target->SetType(DataTypeInteger);
  // The text is kept in the source column and read back with GetAlterSQL. Two equal columns must
  // leave it empty, so that an unchanged column produces no statement.
  source->BuildAlterSQL(TZDBConfigObject::AlterAlter, target.get(), u';');
  EXPECT_EQ(source->GetAlterSQL(), u"");
  // Only the description differs: still an ALTER, with the description always written.
  target->SetDescription(u"new");
  source->BuildAlterSQL(TZDBConfigObject::AlterAlter, target.get(), u';');
  EXPECT_EQ(source->GetAlterSQL(), u"ALTER COLUMN \"A\" AS INTEGER DESCRIPTION 'new'");
  // The description matches the source again, so NOT NULL is now the sole difference. The
  // statement still carries DESCRIPTION '', and each call replaces the text of the one before.
  target->SetDescription(u"");
  target->SetRequired(true);
  source->BuildAlterSQL(TZDBConfigObject::AlterAlter, target.get(), u';');
  EXPECT_EQ(source->GetAlterSQL(), u"ALTER COLUMN \"A\" AS INTEGER NOT NULL DESCRIPTION ''");
  // Adding and dropping need no target and describe the source itself. NOT NULL was set on the
  // target, so it does not appear in the ADD text.
  source->BuildAlterSQL(TZDBConfigObject::AlterCreate, nullptr, u';');
  EXPECT_EQ(source->GetAlterSQL(), u"ADD COLUMN \"A\" INTEGER");
  source->BuildAlterSQL(TZDBConfigObject::AlterDrop, nullptr, u';');
  EXPECT_EQ(source->GetAlterSQL(), u"DROP COLUMN \"A\"");
}

TEST(CatalogColumn, ExpressionFlagsOwnTheirExpressionsAndLists) {
  TLoose loose;
  auto column = loose.Detached(u"A");
  column->SetType(DataTypeInteger);
  // Setting the flag creates the expression object, which is why the getter can be used straight
  // afterwards. Before dereferencing the pointer the test makes sure it is not null.
  column->SetComputed(true);
  ASSERT_NE(column->GetComputeExpr(), nullptr);
  EXPECT_TRUE(column->GetReadOnly());
  // Computed and generated exclude each other: setting the second clears the first, and its getter
  // returns null from then on. Fetch an expression again after changing a flag instead of keeping
  // the old pointer.
  column->SetGenerated(true);
  EXPECT_FALSE(column->GetComputed());
  EXPECT_EQ(column->GetComputeExpr(), nullptr);
  EXPECT_NE(column->GetGenerateExpr(), nullptr);
  EXPECT_TRUE(column->GetReadOnly());
  column->SetGenerated(false);
  EXPECT_EQ(column->GetGenerateExpr(), nullptr);
  // A default does not make the column read-only.
  auto plain = loose.Detached(u"B");
  plain->SetType(DataTypeInteger);
  plain->SetDefaulted(true);
  EXPECT_NE(plain->GetDefaultExpr(), nullptr);
  EXPECT_FALSE(plain->GetReadOnly());
  plain->SetDefaulted(false);
  EXPECT_EQ(plain->GetDefaultExpr(), nullptr);
}

TEST(CatalogColumn, TypeWritersKeepSizeAndCollationConsistent) {
  // VARCHAR(40) in Unicode takes 40 * 2 + 2 = 82 bytes, and in ANSI 40 + 2 = 42; CHAR(10) has no
  // extra two bytes and takes 20. The rowset and index sizes add one byte, giving 83 for the
  // first. A CLOB differs: its rowset size is 9 whatever the 100 characters need, while its index
  // size is 200 + 1.
  struct Case {
    const char* Name;
    int32_t CharacterSet, DataType, SubType, Length;
    int32_t Size, RowsetSize, IndexSize;
  } cases[] = {
      {"VARCHAR(40) Unicode", csUnicode, DataTypeCharacter, SubTypeVarying, 40, 82, 83, 83},
      {"VARCHAR(40) ANSI", csAnsi, DataTypeCharacter, SubTypeVarying, 40, 42, 43, 43},
      {"CHAR(10) Unicode", csUnicode, DataTypeCharacter, SubTypeFixed, 10, 20, 21, 21},
      {"GUID Unicode", csUnicode, DataTypeCharacter, SubTypeGuid, 0, 76, 77, 77},
      {"VARBYTE(16)", csUnicode, DataTypeByte, SubTypeVarying, 16, 18, 19, 19},
      {"CLOB(100) Unicode", csUnicode, DataTypeLargeObject, SubTypeClob, 100, 200, 9, 201},
      {"INTEGER", csUnicode, DataTypeInteger, 0, 0, 4, 5, 5},
      {"TIMESTAMP", csAnsi, DataTypeTimestamp, 0, 0, 8, 9, 9},
  };
  for (const Case& c : cases) {
    TLoose loose;
    // The character set is in place before SetType, because the size is read right after it and
    // depends on both.
    loose.Columns.SetCatalogCharacterSet(c.CharacterSet);
    auto column = loose.Detached(u"A");
    column->SetType(c.DataType, c.SubType, c.Length);
    EXPECT_EQ(column->GetSize(), c.Size) << c.Name;
    EXPECT_EQ(column->GetRowsetSize(), c.RowsetSize) << c.Name;
    EXPECT_EQ(column->GetIndexSize(), c.IndexSize) << c.Name;
  }
  // A collation survives only on character and CLOB columns.
  TLoose loose;
  auto column = loose.Detached(u"A");
  column->SetType(DataTypeCharacter, SubTypeVarying, 10, 0, 1033);
  EXPECT_EQ(column->GetCollation(), 1033);
  // Changing the type away from character drops the collation at once, and setting one on the
  // integer column afterwards has no effect. A stale collation therefore cannot reappear through
  // either setter.
  column->SetDataType(DataTypeInteger);
  EXPECT_EQ(column->GetCollation(), 0);
  column->SetCollation(1033);
  EXPECT_EQ(column->GetCollation(), 0);
}

TEST(CatalogColumn, RowLayoutAndSelections) {
  TLoose loose;
  loose.Add(u"A", DataTypeInteger);
  TZDBColumn* computed = loose.Add(u"B", DataTypeInteger);
  computed->SetComputed(true);
  loose.Add(u"C", DataTypeInteger);
  // Validate comes after the computed flag is set, so the offsets below reflect it.
  loose.Columns.Validate();
  // Offsets start at 17 and an INTEGER takes 5 bytes in the row. A fills 17 to 21, the computed B
  // takes no room, so B and C both report 22, and the row ends at 22 + 5 = 27.
  EXPECT_EQ(loose.Columns.GetColumn(0)->GetRowOffset(), 17);
  EXPECT_EQ(loose.Columns.GetColumn(1)->GetRowOffset(), 22);
  EXPECT_EQ(loose.Columns.GetColumn(2)->GetRowOffset(), 22);
  EXPECT_EQ(loose.Columns.GetRowsetRowSize(), 27);
  EXPECT_TRUE(loose.Columns.HasComputedColumns());
  EXPECT_FALSE(loose.Columns.HasBlobColumns());

  TZDBColumn* blob = loose.Add(u"D", DataTypeLargeObject);
  TZDBColumn* required = loose.Add(u"E", DataTypeCharacter, SubTypeVarying, 10);
  required->SetRequired(true);
  TZDBColumn* identity = loose.Add(u"F", DataTypeInteger);
  identity->SetIdentity(true);
  TZDBColumn* defaulted = loose.Add(u"G", DataTypeInteger);
  defaulted->SetDefaulted(true);
  loose.Columns.Validate();
  // The new columns continue at 27. The BLOB takes 9 bytes and ends at 36, VARCHAR(10) takes 10 *
  // 2 + 2 + 1 = 23, and the two integers take 5 each, which makes a row of 69 bytes.
  EXPECT_EQ(blob->GetRowOffset(), 27);
  EXPECT_EQ(required->GetRowOffset(), 36);
  EXPECT_EQ(loose.Columns.GetRowsetRowSize(), 36 + 23 + 5 + 5);
  // Selections refer to the container's own column objects, so the comparison is by pointer and
  // not by name.
  EXPECT_EQ(loose.Columns.GetBlobColumns().GetColumn(0), blob);
  EXPECT_EQ(loose.Columns.GetRequiredColumns().GetColumn(0), required);
  EXPECT_EQ(loose.Columns.GetIdentityColumns().GetColumn(0), identity);
  EXPECT_EQ(loose.Columns.GetDefaultColumns().GetColumn(0), defaulted);
  EXPECT_FALSE(loose.Columns.HasGeneratedColumns());
  // Assign rebuilds the layout of the copy.
  TZDBColumns copy(&loose.Config, nullptr);
  copy.SetCatalogCharacterSet(csUnicode);
  copy.Assign(loose.Columns, false);
  EXPECT_EQ(copy.GetRowsetRowSize(), loose.Columns.GetRowsetRowSize());
  EXPECT_EQ(copy.GetColumn(4)->GetRowOffset(), 36);
  // The copy's selection must point at the copy's own column 3. A pointer to the source's BLOB
  // column would tie the copy to the lifetime of another container.
  EXPECT_EQ(copy.GetBlobColumns().GetColumn(0), copy.GetColumn(3));
  EXPECT_EQ(copy.GetRequiredColumns().GetCount(), 1);
  EXPECT_FALSE(copy.HasGeneratedColumns());
  // Columns that leave a selection leave it empty; the others keep theirs.
  required->SetRequired(false);
  identity->SetIdentity(false);
  // Selections are rebuilt here from the current flags; a column whose flag was cleared must not
  // linger in its old list.
  loose.Columns.Validate();
  EXPECT_FALSE(loose.Columns.HasRequiredColumns());
  EXPECT_EQ(loose.Columns.GetRequiredColumns().GetCount(), 0);
  EXPECT_FALSE(loose.Columns.HasIdentityColumns());
  EXPECT_EQ(loose.Columns.GetBlobColumns().GetColumn(0), blob);
  EXPECT_EQ(loose.Columns.GetDefaultColumns().GetColumn(0), defaulted);
  EXPECT_TRUE(loose.Columns.HasComputedColumns());
  // The 2049th column is refused.
  TLoose full;
  // C0 to C2047 fill the container exactly to its limit with distinct names, so the next add fails
  // on the count and not on a duplicate name.
  for (int32_t i = 0; i < 2048; ++i) full.Add(u"C" + IntToText(i), DataTypeInteger);
  EXPECT_EQ(ErrorCode([&] { full.Add(u"Extra", DataTypeInteger); }), ZDB_ERROR_MAXIMUM_REACHED);
}

TEST(CatalogColumn, RowIDIsProtectedAndExpressionsFindTheirReferences) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"T", {u"A", u"B"});
  // The fixture's table holds a protected system column at position 0, ahead of the named ones, so
  // A is found at position 1.
  EXPECT_EQ(ErrorCode([&] { table->GetColumns().GetColumn(0)->CheckSystemObject(); }), ZDB_ERROR_SYSTEM_OBJECT);
  EXPECT_EQ(ErrorCode([&] { table->GetColumns().GetColumn(1)->CheckSystemObject(); }), 0);

  TZDBColumn* a = table->GetColumns().FindColumn(u"A", true);
  TZDBColumn* b = table->GetColumns().FindColumn(u"B", true);
  TZDBColumn* total = table->GetColumns().AddColumn(u"Total", DataTypeInteger);
  total->SetComputed(true);
  total->GetComputeExpr()->SetExpression(u"A + B");
  TZDBColumn* twice = table->GetColumns().AddColumn(u"Twice", DataTypeInteger);
  twice->SetGenerated(true);
  twice->GetGenerateExpr()->SetExpression(u"A * 2");
  // The expressions are plain text until they are compiled. Compiling resolves the names and
  // records each reader with the column it reads: A gets Total and Twice in column order, B gets
  // Total, and Total gets nobody.
  table->GetColumns().Compile();
  ASSERT_TRUE(a->HasReferencingColumns());
  ASSERT_EQ(a->GetReferencingColumns().GetCount(), 2);
  EXPECT_EQ(a->GetReferencingColumns().GetColumn(0), total);
  EXPECT_EQ(a->GetReferencingColumns().GetColumn(1), twice);
  ASSERT_EQ(b->GetReferencingColumns().GetCount(), 1);
  EXPECT_FALSE(total->HasReferencingColumns());

  // Dependencies: A is read by both expressions; renaming A rewrites their texts.
  a->UpdateDependencies();
  ASSERT_EQ(a->GetDependencies().GetCount(), 2);
  // Only the matching name inside the texts changes: A + B becomes Amount + B, with the operator
  // and the other column untouched.
  a->AlterReferences(u"Amount");
  EXPECT_EQ(total->GetComputeExpr()->GetExpression(), u"Amount + B");
  EXPECT_EQ(twice->GetGenerateExpr()->GetExpression(), u"Amount * 2");
}

TEST(CatalogColumn, AlterStates) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"T", {u"A"});
  TZDBColumn* name = table->GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20);
  TZDBColumn* code = table->GetColumns().AddColumn(u"Code", DataTypeCharacter, SubTypeVarying, 10);
  TZDBColumn* blob = table->GetColumns().AddColumn(u"Data", DataTypeLargeObject);
  // Each index covers a different column, so the states reported for a change show which kind of
  // index it reached. A and Data are in neither index.
  TZDBIndex* byName = TCatalogFixture::AddIndex(*table, u"ByName", itPlain, {u"Name"});
  TZDBIndex* key = TCatalogFixture::AddIndex(*table, u"Key", itUnique, {u"Code"});

  // The new definition of a column is a copy in a copy of the table.
  TZDBBaseTable copy(&f.Config, nullptr, f.Catalog);
  copy.Assign(*table, false);
  // Old and new columns are paired by position, which works because the copy keeps the order of
  // the table.
  auto newColumn = [&](TZDBColumn* Old) { return copy.GetColumns().GetColumn(Old->GetPosition()); };
  // These two states appear in every exact result below; each case then adds what its own change
  // requires.
  const TZDBAlterStates base = AlterStates({asColumnsAltered, asColumnAltered});

  TZDBColumn* wider = newColumn(name);
  wider->SetLength(40);
  // The call goes to the new column with the old one as argument, and it does more than compare:
  // it also marks the old table's index on that column as altered.
  TZDBAlterStates states = wider->GetAlterState(*name);
  EXPECT_EQ(states, base | AlterStates({asRebuild, asRebuildRows, asRebuildIndexes, asIndexesAltered}));
  EXPECT_TRUE(byName->GetAltered());

  TZDBColumn* recollated = newColumn(code);
  recollated->SetCollation(1033);
  states = recollated->GetAlterState(*code);
  // A collation changes how values are ordered but not how they are stored, so the indexes are
  // rebuilt and the rows are not. The index is unique, so the constraint states are reported in
  // place of asIndexesAltered.
  EXPECT_FALSE(HasAlterState(states, asRebuildRows));
  EXPECT_EQ(states, base | AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered}));
  // The old index keeps collation 0 while the copy's index takes 1033, so the new setting travels
  // to the new definition alone.
  EXPECT_EQ(key->GetColumns().GetIndexColumn(0)->GetCollation(), 0);
  EXPECT_EQ(copy.GetIndexes().FindByName(u"Key", true) != nullptr, true);
  EXPECT_EQ(static_cast<TZDBIndex*>(copy.GetIndexes().FindByName(u"Key", true))->GetColumns().GetIndexColumn(0)->GetCollation(),
            1033);

  TZDBColumn* required = newColumn(table->GetColumns().FindColumn(u"A", true));
  // NOT NULL is a check on values, so neither rows nor indexes need a rebuild.
  required->SetRequired(true);
  EXPECT_EQ(required->GetAlterState(*table->GetColumns().FindColumn(u"A", true)),
            base | AlterStates({asConstraintsAltered, asCheckConstraintAltered}));

  TZDBColumn* compressed = newColumn(blob);
  compressed->SetBlobCompression(6);
  // The stored BLOB data has to be rewritten with the new compression. No index covers the column,
  // so no index state is added.
  EXPECT_EQ(compressed->GetAlterState(*blob), base | AlterStates({asRebuild, asRebuildRows}));

  // Generated values are recomputed when their expression changes, copied otherwise.
  TZDBColumn old(&f.Config, f.Catalog), changed(&f.Config, f.Catalog);
  for (TZDBColumn* c : {&old, &changed}) {
    c->SetType(DataTypeInteger);
    c->SetGenerated(true);
    c->GetGenerateExpr()->SetExpression(u"A + 1");
  }
  // The old position tells where an existing value can be copied from, so a recognisable 3 is
  // planted to see whether it is carried over.
  old.SetOldPosition(3);
  // Letter case and trailing blanks do not count as a change of expression. The values stay valid,
  // and position 3 is passed on.
  changed.GetGenerateExpr()->SetExpression(u"a + 1   ");
  EXPECT_EQ(changed.GetAlterState(old), base);
  EXPECT_EQ(changed.GetOldPosition(), 3);
  // This is a real change, so the rows are rebuilt and the old position becomes -1, leaving no old
  // value to copy.
  changed.GetGenerateExpr()->SetExpression(u"A + 2");
  EXPECT_TRUE(HasAlterState(changed.GetAlterState(old), asRebuildRows));
  EXPECT_EQ(changed.GetOldPosition(), -1);
}

TEST(CatalogColumn, OriginChainReachesTheBaseTableAndItsKeys) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"T", {u"A", u"B", u"C"});
  TCatalogFixture::AddIndex(*table, u"PK", itPrimaryKey, {u"A"});
  TCatalogFixture::AddIndex(*table, u"U", itUnique, {u"B"});
  TQueryBuilder q;
  q.From(u"T").Column(u"A").Column(u"B").Column(u"C");
  TZDBView result(&f.Config, nullptr, f.Catalog);
  result.SetName(u"Result");
  f.Catalog->BuildResultTable(q.Query(), result, false, true);
  const TZDBColumns& columns = result.GetColumns();
  // The result has a leading column of its own before the three selected ones, so A, B and C are
  // at positions 1, 2 and 3.
  ASSERT_EQ(columns.GetCount(), 4);
  // The key and unique flags are separate: a column of the primary key reports key but not unique.
  EXPECT_TRUE(columns.GetColumn(1)->GetOriginKey());
  EXPECT_FALSE(columns.GetColumn(1)->GetOriginUnique());
  EXPECT_TRUE(columns.GetColumn(2)->GetOriginUnique());
  EXPECT_FALSE(columns.GetColumn(3)->GetOriginKey() || columns.GetColumn(3)->GetOriginUnique());
  EXPECT_EQ(columns.GetColumn(3)->GetBaseColumn(), table->GetColumns().FindColumn(u"C", true));

  // The chain names its schema and database when they are not the defaults; a missing link is 401.
  TZDBColumn loose(&f.Config, f.Catalog);
  // The full form has four parts: database, schema, table and column. Resolving it must return the
  // table's own column object, not a copy.
  loose.SetOrigin(u"Sales.Default.T.B");
  EXPECT_EQ(loose.GetBaseColumn(), table->GetColumns().FindColumn(u"B", true));
  // Each text breaks a different link of the chain: in order the schema, the table, the column and
  // the database.
  for (const char16_t* origin : {u"Nowhere.T.A", u"Missing.A", u"T.Missing", u"Other.Default.T.A"}) {
    TZDBColumn broken(&f.Config, f.Catalog);
    broken.SetOrigin(origin);
    EXPECT_EQ(ErrorCode([&] { broken.GetBaseColumn(); }), ZDB_ERROR_DOES_NOT_EXIST) << ToUtf8(origin);
  }
}

// ---- stream form ----------------------------------------------------------------------------------

std::string Hex(const std::vector<uint8_t>& Bytes) {
  std::string text;
  // Values are written in decimal with a blank after each, so the letter A appears as 65, which
  // matches the way the expected arrays are written.
  for (uint8_t b : Bytes) text += std::to_string(b) + " ";
  return text;
}

std::vector<uint8_t> SaveColumns(const TZDBColumns& Columns, bool CRCOnly = false) {
  TZDBMemoryStream stream(csUnicode);
  // The bytes depend on the container's version as well as on its columns, so compare results only
  // between containers set to the same version.
  Columns.Save(stream, CRCOnly);
  return Bytes(stream);
}

TEST(CatalogColumnStream, WorkedExampleByteForByte) {
  TLoose loose;
  auto column = loose.Detached(u"A");
  column->SetID(9);
  column->SetType(DataTypeInteger);
  TZDBMemoryStream stream(csUnicode);
  column->Save(stream, false);
  // Integers take four bytes with the lowest first, flags take one byte, and a string is its
  // character count followed by two bytes per character. The name A is therefore 1, 0, 0, 0, 65,
  // 0, and an empty string is four zeros. The full form adds up to 72 bytes.
  const std::vector<uint8_t> expected = {
      9,   0, 0, 0, 1, 0, 0, 0, 'A', 0, 0, 0, 0, 0, 0, 0,  // ID, name, description, hidden, read-only
      6,   0, 0, 0, 0, 0, 0, 0, 0,   0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,  // type, sub-type, length, size, scale
      0,   0, 0, 0, 0,                                                // collation, NOT NULL
      0,   0, 0, 0, 0, 0, 0, 0,                                       // error code, message
      0,                                                              // generated
      0,   0, 0, 0, 0, 0, 1, 0, 0, 0,                                 // identity, by default, seed, increment
      0,   0,                                                         // computed, defaulted
      0,   0, 0, 0, 0, 0, 0, 0, 0, 0,                                 // compression, origin, unique, key
  };
  EXPECT_EQ(Bytes(stream), expected) << Hex(Bytes(stream));
  TZDBMemoryStream crc(csUnicode);
  // The CRC form of the same column is 33 bytes. The ID of 9, the description and the increment of
  // 1 are among the fields it leaves out.
  column->Save(crc, true);
  const std::vector<uint8_t> expectedCRC = {
      1, 0, 0, 0, 'A', 0, 0,                                           // name, hidden
      6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,       // type, sub-type, length, size, scale
      0, 0, 0, 0, 0, 0,                                                // identity, computed, compression
  };
  EXPECT_EQ(Bytes(crc), expectedCRC);
}

// A column with every versioned field set.
void FillEverything(TZDBColumn& Column) {
  Column.SetType(DataTypeInteger);
  Column.SetRequired(true);
  Column.SetErrorCode(7001);
  Column.SetErrorMessage(u"Needed");
  // The flag has to come before the expression text, because setting it creates the object that
  // the next line writes to.
  Column.SetGenerated(true);
  Column.GetGenerateExpr()->SetExpression(u"1 + 2");
  Column.SetOrigin(u"Sales.Default.T.A");
  Column.SetOriginUnique(true);
  Column.SetOriginKey(true);
}

TEST(CatalogColumnStream, FieldsFollowTheContainersVersion) {
  // The versions sit on both sides of each change. The generated expression and the origin flags
  // are absent at raw 10000 and present at 10700; the error code and message are absent at 20300
  // and present at 20400.
  struct Case {
    Currency Version;
    bool Generated, ErrorCode, OriginFlags;
  } cases[] = {
      {V100, false, false, false},
      {V107, true, false, true},
      {V203, true, false, true},
      {V204, true, true, true},
      {CurrentConfigVersion, true, true, true},
  };
  for (const Case& c : cases) {
    TLoose loose;
    loose.Columns.SetCatalogVersion(c.Version);
    FillEverything(*loose.Add(u"A", DataTypeInteger));
    const std::vector<uint8_t> bytes = SaveColumns(loose.Columns);
    // A remote table's columns load in the version the server names.
    TLoose remote;
    // The reader must be set to the writer's version before loading, since the version decides
    // which fields are expected in the stream.
    remote.Columns.SetCatalogVersion(c.Version);
    TZDBMemoryStream stream(csUnicode);
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Writing leaves the position at the end, so it is moved back before the load.
    stream.SetPosition(0);
    remote.Columns.Load(stream);
    // Reading one field too few would leave bytes behind, so reaching the end shows that reader
    // and writer agree on the layout.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    const TZDBColumn* read = remote.Columns.GetColumn(0);
    EXPECT_EQ(read->GetGenerated(), c.Generated) << c.Version.Raw;
    EXPECT_EQ(read->GetGenerateExpr() != nullptr, c.Generated) << c.Version.Raw;
    if (c.Generated) {
      EXPECT_EQ(read->GetGenerateExpr()->GetExpression(), u"1 + 2");
    }
    // A field that the version lacks comes back as its default, here 0 and an empty text, although
    // the saved column had both set.
    EXPECT_EQ(read->GetErrorCode(), c.ErrorCode ? 7001 : 0) << c.Version.Raw;
    EXPECT_EQ(read->GetErrorMessage(), c.ErrorCode ? u"Needed" : u"") << c.Version.Raw;
    EXPECT_EQ(read->GetOriginKey(), c.OriginFlags) << c.Version.Raw;
    EXPECT_EQ(read->GetOrigin(), u"Sales.Default.T.A");
    EXPECT_TRUE(read->GetRequired());
    // Saving the loaded column again gives the same bytes even for versions that drop fields, so
    // nothing further is lost on a second pass.
    EXPECT_EQ(SaveColumns(remote.Columns), bytes) << c.Version.Raw;
  }
}

TEST(CatalogColumnStream, ExpressionsRoundTripAndDamagedStreamsAreRefused) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"T", {u"A"});
  TZDBColumns& columns = table->GetColumns();
  TZDBColumn* total = columns.AddColumn(u"Total", DataTypeDecimal, 0, 0, 2);
  total->SetComputed(true);
  total->GetComputeExpr()->SetExpression(u"A * 2");
  TZDBColumn* note = columns.AddColumn(u"Note", DataTypeLargeObject, SubTypeClob, 0, 0, 1033);
  note->SetBlobCompression(5);
  note->SetDefaulted(true);
  note->GetDefaultExpr()->SetExpression(u"'none'");
  TZDBColumn* id = columns.AddColumn(u"ID", DataTypeInteger);
  id->SetIdentity(true);
  id->SetSeedValue(10);
  // Validating brings the row layout up to date; it is compared with the loaded container's layout
  // further down.
  columns.Validate();
  const std::vector<uint8_t> bytes = SaveColumns(columns);

  TCatalogFixture g;
  TZDBBaseTable* other = g.AddTable(u"T", {u"X"});
  TZDBColumns& target = other->GetColumns();
  const std::vector<uint8_t> before = SaveColumns(target);
  // Every cut is refused and leaves the container as it was.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    // The cuts run from no bytes at all to one byte short of the full stream, so an empty stream
    // is refused as well.
    TZDBMemoryStream stream(csUnicode);
    stream.Write(bytes.data(), static_cast<int32_t>(cut));
    stream.SetPosition(0);
    // ASSERT stops at the first bad cut and prints its length, which avoids a failure for each
    // remaining cut.
    ASSERT_EQ(ErrorCode([&] { target.Load(stream); }), ZDB_ERROR_METADATA) << cut;
    // Loading is all or nothing. Even when the cut falls in the last column, the container must
    // still hold its former columns, so earlier ones may not be put in place until everything has
    // been read.
    ASSERT_EQ(SaveColumns(target), before) << cut;
  }
  TZDBMemoryStream stream(csUnicode);
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  // The complete stream replaces the former contents, including column X, instead of adding to
  // them.
  target.Load(stream);
  EXPECT_EQ(SaveColumns(target), bytes);
  EXPECT_TRUE(target.Compare(columns, true));
  const TZDBColumn* readTotal = target.FindColumn(u"Total", true);
  ASSERT_NE(readTotal->GetComputeExpr(), nullptr);
  EXPECT_EQ(readTotal->GetComputeExpr()->GetExpression(), u"A * 2");
  // The row size is not merely copied text: the load has to rebuild the layout and the selections,
  // which the identity check below relies on too.
  EXPECT_EQ(target.GetRowsetRowSize(), columns.GetRowsetRowSize());
  EXPECT_TRUE(target.HasIdentityColumns());
  // The CRC form leaves out what does not change the stored structure.
  TZDBColumns renamed(&f.Config, f.Catalog);
  renamed.Assign(columns, false);
  // A different default text and a different seed affect values produced later, not rows already
  // stored, so the CRC form stays the same.
  renamed.FindColumn(u"Note", true)->GetDefaultExpr()->SetExpression(u"'other'");
  renamed.FindColumn(u"ID", true)->SetSeedValue(99);
  EXPECT_EQ(SaveColumns(renamed, true), SaveColumns(columns, true));
  // Compression does change how the data is stored, so going from 5 to 1 must show in the CRC
  // form.
  renamed.FindColumn(u"Note", true)->SetBlobCompression(1);
  EXPECT_NE(SaveColumns(renamed, true), SaveColumns(columns, true));
}

TEST(CatalogColumns, InformationTable) {
  TZDBInfoTableDef table;
  TZDBColumns::BuildTable(csUnicode, table);
  EXPECT_EQ(TZDBColumns::GetTableName(), u"TableColumns");
  // The block size follows the character set: 128 for Unicode and half of that, 64, for ANSI.
  EXPECT_EQ(table.BlobBlockSize, 128);
  ASSERT_EQ(table.Columns.size(), 24u);
  EXPECT_EQ(table.Columns[0], (TZDBInfoColumnDef{u"TableName", DataTypeCharacter, SubTypeVarying, 40, true}));
  EXPECT_EQ(table.Columns[3], (TZDBInfoColumnDef{u"Type", DataTypeCharacter, SubTypeVarying, 30, true}));
  EXPECT_EQ(table.Columns[13], (TZDBInfoColumnDef{u"GeneratedWhen", DataTypeCharacter, SubTypeVarying, 15, true}));
  EXPECT_EQ(table.Columns[21].Name, u"OrdinalPos");
  EXPECT_TRUE(table.Columns[23].IgnoreCase);
  EXPECT_FALSE(table.Columns[2].IgnoreCase);
  EXPECT_EQ(table.Indexes, (std::vector<TZDBInfoIndexDef>{{u"TableName", 1}, {u"Name", 2}}));
  // The same definition object is passed in again, so the second call has to overwrite the block
  // size left by the first.
  TZDBColumns::BuildTable(csAnsi, table);
  EXPECT_EQ(table.BlobBlockSize, 64);
}

}  // namespace
}  // namespace zdbtest
