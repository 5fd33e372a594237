// Constraints: kinds and their parts, validation, definition and alteration texts, alter states,
// sameness, the stream form per version, back references and the information tables.

#include <functional>

#include <gtest/gtest.h>

#include "catalog_tables_fixture.h"

namespace zdbtest {
namespace {

// Raw values count ten-thousandths, so 20300 stands for 2.03. Streams saved at this version leave
// out the custom error code and message, which the round trip test relies on.
constexpr Currency V203 = Currency::FromRaw(20300);

// Saves the object into a fresh memory stream and returns the raw bytes. With CRCOnly the shorter
// form comes back, without the object's own ID. Several tests also use the result as a snapshot:
// equal bytes before and after a call mean that the call left nothing changed in the saved form.
std::vector<uint8_t> SaveObject(const TZDBConfigObject& Object, bool CRCOnly) {
  TZDBMemoryStream stream(csUnicode);
  Object.Save(stream, CRCOnly);
  return Bytes(stream);
}

// Parent(ID, Code) with primary key "PK"; Child(ID, ParentID, Doc CLOB).
struct TKeysFixture : TTablesFixture {
  // Plain pointers into the fixture's objects. The struct frees none of them, and they must not be
  // used once the fixture is gone.
  TZDBBaseTable* Parent;
  TZDBBaseTable* Child;
  TZDBConstraint* ParentKey;
  // Parent comes first because its primary key is fetched at once: it is the only constraint at
  // that point, so index 0 is "PK". Child starts without constraints, which lets tests count or
  // index what they add themselves.
  TKeysFixture() {
    Parent = AddKeyedTable(u"Parent", {u"ID", u"Code"});
    ParentKey = Parent->GetConstraints().GetConstraint(0);
    Child = AddTable(u"Child", {u"ID", u"ParentID"});
    // The CLOB column is there for the validation case that tries to build a key on it and expects
    // a refusal.
    Child->GetColumns().AddColumn(u"Doc", DataTypeLargeObject, SubTypeClob);
  }
  // Adds "FK" on Child.ParentID, pointing at Parent.ID through PK. Adding it also leaves a back
  // reference in ParentKey. Only the no action and restrict values get through validation, so a
  // test that needs another action sets it on the returned constraint afterwards.
  TZDBConstraint* ForeignKey(int32_t Update = caNoAction, int32_t Delete = caNoAction) {
    return AddForeignKey(*Child, u"FK", {u"ParentID"}, *Parent, *ParentKey, {u"ID"}, Update, Delete);
  }
};

TEST(CatalogConstraint, KindsCreateTheirParts) {
  TZDBConfig config;
  // The four flags tell which optional parts must exist for a kind. A part that does not belong to
  // the kind must be null, not merely empty.
  struct Case {
    int32_t Type;
    const char16_t* TypeName;
    const char16_t* CreateName;
    bool Columns, Targets, Sources, Check;
  };
  const Case cases[] = {
      {ctPrimaryKey, u"primary key constraint", u"Primary Key", true, false, true, false},
      {ctForeignKey, u"foreign key constraint", u"Foreign Key", true, true, false, false},
      {ctUnique, u"unique constraint", u"Unique", true, false, true, false},
      {ctCheck, u"check constraint", u"Check", false, false, false, true},
  };
  for (const Case& c : cases) {
    // No catalog is passed: choosing a kind creates the parts without a catalog or a parent table.
    TZDBConstraint constraint(&config, nullptr);
    // This call builds the parts, so the getters below are meaningful only after it.
    constraint.SetConstraintType(c.Type);
    EXPECT_EQ(constraint.GetConstraintTypeName(), c.TypeName);
    EXPECT_EQ(constraint.GetCreateConstraintTypeName(), c.CreateName);
    EXPECT_EQ(constraint.GetTypeName(), u"constraint");
    EXPECT_EQ(constraint.GetConstraintColumns() != nullptr, c.Columns) << c.Type;
    EXPECT_EQ(constraint.GetTargetTableColumns() != nullptr, c.Targets) << c.Type;
    EXPECT_EQ(constraint.GetSourceConstraints() != nullptr, c.Sources) << c.Type;
    EXPECT_EQ(constraint.GetCheckExpr() != nullptr, c.Check) << c.Type;
    EXPECT_EQ(constraint.GetReferencedCheckColumns() != nullptr, c.Check) << c.Type;
  }
  // The position in the array is the action's numeric value. Entry 5 is one past the last known
  // action and expects an empty text, as does -1 below, so unknown values give no text instead of
  // an error.
  const char16_t* actions[] = {u"No Action", u"Cascade", u"Set Null", u"Set Default", u"Restrict", u""};
  for (int32_t action = 0; action <= 5; ++action)
    EXPECT_EQ(TZDBConstraint::GetCreateActionName(action), actions[action]);
  EXPECT_EQ(TZDBConstraint::GetCreateActionName(-1), u"");
}

// Each case runs one call and compares the error detail it leaves. An empty Detail means that the
// call must succeed; "error 400" is what the helper reports for the duplicate name and the second
// primary key. The name "pk" collides with "PK", so constraint names are compared without regard
// to case.
TEST(CatalogConstraint, ValidationMessages) {
  struct Case {
    const char* Name;
    std::function<void(TKeysFixture&)> Call;
    std::string Detail;
  };
  const Case cases[] = {
      {"restrict both", [](TKeysFixture& f) { f.ForeignKey(caRestrict, caRestrict); }, ""},
      {"no action both", [](TKeysFixture& f) { f.ForeignKey(); }, ""},
      {"update cascade", [](TKeysFixture& f) { f.ForeignKey(caCascade, caRestrict); },
       "The constraint update or delete action is invalid or not supported"},
      {"delete set null", [](TKeysFixture& f) { f.ForeignKey(caNoAction, caSetNull); },
       "The constraint update or delete action is invalid or not supported"},
      {"delete set default", [](TKeysFixture& f) { f.ForeignKey(caRestrict, caSetDefault); },
       "The constraint update or delete action is invalid or not supported"},
      {"no kind",
       [](TKeysFixture& f) {
         // The kind is left unset on purpose. Setting a name is not enough, and the refusal comes
         // when the constraint is added, not when it is created.
         auto c = std::make_unique<TZDBConstraint>(&f.Config, f.Catalog);
         c->SetName(u"X");
         f.Child->GetConstraints().AddOwned(std::move(c));
       },
       "The constraint type is invalid"},
      {"BLOB column", [](TKeysFixture& f) { TTablesFixture::AddKey(*f.Child, u"U", ctUnique, {u"Doc"}); },
       "The BLOB column Doc cannot be used in a constraint"},
      {"type alter", [](TKeysFixture& f) { f.ParentKey->CheckConstraintTypeAlter(ctUnique); },
       "You cannot alter the constraint type"},
      {"same type", [](TKeysFixture& f) { f.ParentKey->CheckConstraintTypeAlter(ctPrimaryKey); }, ""},
      {"duplicate name", [](TKeysFixture& f) { TTablesFixture::AddKey(*f.Parent, u"pk", ctUnique, {u"Code"}); },
       "error 400"},
      {"second primary key", [](TKeysFixture& f) { TTablesFixture::AddKey(*f.Parent, u"PK2", ctPrimaryKey, {u"Code"}); },
       "error 400"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps a constraint that one case adds from colliding with the
    // next, since the foreign key cases all use the name "FK".
    TKeysFixture f;
    const int32_t before = f.Child->GetConstraints().GetCount();
    // The call runs inside the helper, which turns a raised error into text, so the loop goes on
    // to the count check after a refusal.
    const std::string detail = MetadataDetail([&] { c.Call(f); });
    EXPECT_EQ(detail, c.Detail) << c.Name;
    // A refused constraint is not kept.
    if (!detail.empty()) {
      EXPECT_EQ(f.Child->GetConstraints().GetCount(), before) << c.Name;
    }
  }
}

TEST(CatalogConstraint, TargetTablesMustAgreeOnSessionTemporariness) {
  TKeysFixture f;
  TZDBBaseTable* scratch = f.AddTable(u"Scratch", {u"ID"}, nullptr, true);
  // This flag is what sets Scratch apart from Child. Parent and Child are both left without it, so
  // they may be paired.
  scratch->SetTemporaryForSession(true);
  // The foreign key is added before it has a target. Validation accepts that, which lets the test
  // call SetTargetTable on its own, first with a matching table and then with one that does not
  // match.
  std::unique_ptr<TZDBConstraint> key(TTablesFixture::NewConstraint(*f.Child, u"FK", ctForeignKey, {u"ParentID"}));
  // Ownership moves to Child's constraints here; the returned pointer is only borrowed and is used
  // for the rest of the test.
  TZDBConstraint* added = f.Child->GetConstraints().AddOwned(std::move(key));
  added->SetTargetTable(f.Parent);
  EXPECT_EQ(MetadataDetail([&] { added->SetTargetTable(scratch); }),
            "Foreign keys cannot be established between temporary tables and non-temporary tables");
  EXPECT_EQ(added->GetTargetTableID(), f.Parent->GetID());  // unchanged
  scratch->SetMaintenance(true);                            // a maintenance copy may pair with anything
  EXPECT_EQ(MetadataDetail([&] { added->SetTargetTable(scratch); }), "");
}

// Compares the definition text of each kind, which starts at the kind's keyword and carries no
// constraint name. Make returns either a constraint that belongs to a table or a loose one that
// the loop has to delete.
TEST(CatalogConstraint, DefinitionTexts) {
  struct Case {
    const char* Name;
    std::function<TZDBConstraint*(TKeysFixture&)> Make;
    const char16_t* Text;
  };
  const Case cases[] = {
      {"primary key", [](TKeysFixture& f) { return f.ParentKey; }, u"PRIMARY KEY (\"ID\")"},
      {"unique, two columns",
       [](TKeysFixture& f) { return TTablesFixture::AddKey(*f.Child, u"U", ctUnique, {u"ID", u"ParentID"}); },
       u"UNIQUE (\"ID\", \"ParentID\")"},
      {"foreign key, restrict", [](TKeysFixture& f) { return f.ForeignKey(caRestrict, caRestrict); },
       u"FOREIGN KEY (\"ParentID\") REFERENCES \"Parent\" (\"ID\")\r\n   ON UPDATE RESTRICT ON DELETE RESTRICT"},
      {"foreign key, no action and restrict", [](TKeysFixture& f) { return f.ForeignKey(caNoAction, caRestrict); },
       u"FOREIGN KEY (\"ParentID\") REFERENCES \"Parent\" (\"ID\")\r\n   ON UPDATE NO ACTION ON DELETE RESTRICT"},
      {"foreign key, cascade stored as text",
       [](TKeysFixture& f) {
         // Adding a foreign key with cascade is refused, but the setters do not validate. The key
         // is therefore added with no action and changed afterwards, which shows that the text
         // builder can write all the actions it is given.
         TZDBConstraint* key = f.ForeignKey();
         key->SetUpdateAction(caCascade);
         key->SetDeleteAction(caSetDefault);
         return key;
       },
       u"FOREIGN KEY (\"ParentID\") REFERENCES \"Parent\" (\"ID\")\r\n   ON UPDATE CASCADE ON DELETE SET DEFAULT"},
      {"check keeps its text",
       [](TKeysFixture& f) {
         auto c = std::make_unique<TZDBConstraint>(&f.Config, f.Catalog);
         c->SetName(u"C");
         c->SetConstraintType(ctCheck);
         // The irregular blanks must come back exactly as written: the text is stored and not
         // rebuilt from a parsed expression. No parentheses are added around it either.
         c->SetCheckText(u"ID  >   0");
         // Never added to a table, so it has no parent and passes out of the unique_ptr to the
         // loop, which deletes it.
         return c.release();
       },
       u"CHECK ID  >   0"},
      {"error code 0 hides the message",
       [](TKeysFixture& f) {
         // Only the message is set and the error code stays 0, so the ERROR CODE clause is left
         // out altogether.
         f.ParentKey->SetErrorMessage(u"ignored");
         return f.ParentKey;
       },
       u"PRIMARY KEY (\"ID\")"},
      {"error code and description",
       [](TKeysFixture& f) {
         f.ParentKey->SetErrorCode(5001);
         // Covers two rules at once: trailing blanks and line breaks are trimmed, and a single
         // quote is doubled. The input It's taken, two blanks and a line break becomes 'It''s
         // taken'.
         f.ParentKey->SetErrorMessage(u"It's taken  \r\n");
         f.ParentKey->SetDescription(u"The key");
         return f.ParentKey;
       },
       u"PRIMARY KEY (\"ID\")\r\nERROR CODE 5001 MESSAGE 'It''s taken'\r\nDESCRIPTION 'The key'"},
  };
  for (const Case& c : cases) {
    TKeysFixture f;
    TZDBConstraint* constraint = c.Make(f);
    EXPECT_EQ(constraint->BuildDefinitionSQL(true), c.Text) << c.Name;
    // A constraint with a parent belongs to its table and would be freed twice if deleted here.
    // The missing parent is the sign that the test owns it.
    if (constraint->GetParent() == nullptr) delete constraint;
  }
}

// Foreign keys count as dependent objects and primary keys do not. With both flags off only the
// key gives text, with Include both do, and with Only just the foreign key does. In that last row
// its text also begins with ADD, while the drop text stays the same.
TEST(CatalogConstraint, CreateAndDropTextsByDependentObjects) {
  TKeysFixture f;
  TZDBConstraint* foreignKey = f.ForeignKey(caRestrict, caRestrict);
  // The definitions are taken once from the builder, so the rows below check just the words put in
  // front of them.
  const String keyText = f.ParentKey->BuildDefinitionSQL(true);
  const String foreignText = foreignKey->BuildDefinitionSQL(true);
  struct Case {
    bool Include, Only;
    String Key, KeyDrop, Foreign, ForeignDrop;
  };
  const Case cases[] = {
      {false, false, u"CONSTRAINT \"PK\" " + keyText, u"DROP CONSTRAINT \"PK\"", u"", u""},
      {true, false, u"CONSTRAINT \"PK\" " + keyText, u"DROP CONSTRAINT \"PK\"", u"CONSTRAINT \"FK\" " + foreignText,
       u"DROP CONSTRAINT \"FK\""},
      {false, true, u"", u"", u"ADD CONSTRAINT \"FK\" " + foreignText, u"DROP CONSTRAINT \"FK\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.ParentKey->GetCreateSQL(c.Include, c.Only, false), c.Key);
    EXPECT_EQ(f.ParentKey->GetDropSQL(c.Include, c.Only), c.KeyDrop);
    EXPECT_EQ(foreignKey->GetCreateSQL(c.Include, c.Only, false), c.Foreign);
    EXPECT_EQ(foreignKey->GetDropSQL(c.Include, c.Only), c.ForeignDrop);
  }
}

TEST(CatalogConstraint, AlterationTexts) {
  TKeysFixture f;
  TZDBConstraint* unique = TTablesFixture::AddKey(*f.Parent, u"U", ctUnique, {u"Code"});
  // Makes a detached copy to play the new state. It is given the same parent but is not added to
  // the table's collection, so its repeated name raises no duplicate error and the unique_ptr
  // remains its owner.
  auto copyOf = [&](TZDBConstraint& From) {
    auto copy = std::make_unique<TZDBConstraint>(&f.Config, f.Catalog);
    copy->Assign(From, true);
    copy->SetParent(From.GetParent());  // resolves columns in the same table
    return copy;
  };

  // Unchanged: nothing to say.
  auto same = copyOf(*unique);
  // The call is made on the old constraint with the new state as argument, and the text is then
  // read from the old one. Each call replaces the text of the one before, which is why the same
  // object can be used throughout the test.
  unique->BuildAlterSQL(TZDBConfigObject::AlterAlter, same.get(), u';');
  EXPECT_EQ(unique->GetAlterSQL(), u"");

  // A renamed primary key: rename, then alter.
  auto renamed = copyOf(*f.ParentKey);
  renamed->SetName(u"ParentKey");
  // A primary key is matched whatever its name, so a new name is still the same constraint and can
  // be written as a rename. A unique key is matched by name, as the next case shows.
  EXPECT_TRUE(f.ParentKey->Same(*renamed));
  f.ParentKey->BuildAlterSQL(TZDBConfigObject::AlterAlter, renamed.get(), u';');
  EXPECT_EQ(f.ParentKey->GetAlterSQL(),
            u"RENAME CONSTRAINT \"PK\" TO \"ParentKey\",\r\nALTER CONSTRAINT \"ParentKey\" AS PRIMARY KEY (\"ID\")");

  // A renamed unique key is another constraint: the difference drops the old and adds the new.
  auto renamedUnique = copyOf(*unique);
  renamedUnique->SetName(u"U2");
  EXPECT_FALSE(unique->Same(*renamedUnique));

  // Other columns and a new description.
  auto wider = copyOf(*unique);
  // The column goes into the copy only. The text lists columns in the order they were added,
  // "Code" and then "ID", while the original keeps "Code" alone, as the ADD text further down
  // shows.
  wider->GetConstraintColumns()->AddColumn(f.Parent->GetColumns().FindColumn(u"ID", true));
  wider->SetDescription(u"Both");
  unique->BuildAlterSQL(TZDBConfigObject::AlterAlter, wider.get(), u';');
  EXPECT_EQ(unique->GetAlterSQL(),
            u"ALTER CONSTRAINT \"U\" AS UNIQUE (\"Code\", \"ID\")\r\nDESCRIPTION 'Both'");

  // Create and drop describe the constraint itself, so there is no other state to compare with and
  // null is passed.
  unique->BuildAlterSQL(TZDBConfigObject::AlterCreate, nullptr, u';');
  EXPECT_EQ(unique->GetAlterSQL(), u"ADD CONSTRAINT \"U\" UNIQUE (\"Code\")");
  unique->BuildAlterSQL(TZDBConfigObject::AlterDrop, nullptr, u';');
  EXPECT_EQ(unique->GetAlterSQL(), u"DROP CONSTRAINT \"U\"");
}

TEST(CatalogConstraint, AlterStates) {
  // The mildest result. It is reported even when the two constraints do not differ at all, as in
  // the "foreign key, same" case.
  const TZDBAlterStates plain = AlterStates({asConstraintsAltered});
  // Expected when the columns of a key or foreign key change: the table and its indexes must be
  // rebuilt, on top of the two marks that a change of action gives.
  const TZDBAlterStates rebuild = AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered});
  const TZDBAlterStates key = AlterStates({asConstraintsAltered, asKeyConstraintAltered});
  struct Case {
    const char* Name;
    // Old builds the starting constraint and Change edits a copy of it, so every row states just
    // the one difference that leads to its set of states.
    std::function<TZDBConstraint*(TKeysFixture&)> Old;
    std::function<void(TKeysFixture&, TZDBConstraint&)> Change;
    TZDBAlterStates Expected;
  };
  auto foreignKey = [](TKeysFixture& f) { return f.ForeignKey(); };
  const Case cases[] = {
      {"key, same columns", [](TKeysFixture& f) { return f.ParentKey; },
       [](TKeysFixture&, TZDBConstraint& c) { c.SetDescription(u"x"); }, plain},
      {"key, other columns", [](TKeysFixture& f) { return f.ParentKey; },
       [](TKeysFixture& f, TZDBConstraint& c) {
         c.GetConstraintColumns()->AddColumn(f.Parent->GetColumns().FindColumn(u"Code", true));
       },
       rebuild},
      {"foreign key, same", foreignKey, [](TKeysFixture&, TZDBConstraint&) {}, plain},
      {"foreign key, action", foreignKey, [](TKeysFixture&, TZDBConstraint& c) { c.SetDeleteAction(caRestrict); }, key},
      {"foreign key, columns", foreignKey,
       [](TKeysFixture& f, TZDBConstraint& c) {
         c.GetConstraintColumns()->AddColumn(f.Child->GetColumns().FindColumn(u"ID", true));
       },
       rebuild},
      {"check, other text",
       [](TKeysFixture& f) {
         auto c = std::make_unique<TZDBConstraint>(&f.Config, f.Catalog);
         c->SetName(u"C");
         c->SetConstraintType(ctCheck);
         c->SetCheckText(u"ID > 0");
         return f.Child->GetConstraints().AddOwned(std::move(c));
       },
       [](TKeysFixture&, TZDBConstraint& c) { c.SetCheckText(u"ID > 1"); },
       AlterStates({asConstraintsAltered, asCheckConstraintAltered})},
  };
  for (const Case& c : cases) {
    TKeysFixture f;
    TZDBConstraint* old = c.Old(f);
    TZDBConstraint changed(&f.Config, f.Catalog);
    changed.Assign(*old, true);
    // The parent is set before Change runs, since the copied columns are resolved through the
    // table.
    changed.SetParent(old->GetParent());
    c.Change(f, changed);
    // The setters used by Change do not raise the altered flag. GetAlterState raises it as a side
    // effect, even for equal constraints, so this check has to come before that call.
    EXPECT_FALSE(changed.GetAltered());
    // Here the new state is asked about the old one, the reverse of BuildAlterSQL, where the old
    // one receives the new.
    EXPECT_EQ(changed.GetAlterState(*old), c.Expected) << c.Name;
    EXPECT_TRUE(changed.GetAltered()) << c.Name;
  }
}

TEST(CatalogConstraint, BackReferencesResolveAndRemove) {
  TKeysFixture f;
  TZDBConstraint* foreignKey = f.ForeignKey();
  // Adding the foreign key registered itself with the referenced key. The check stops the test on
  // failure, because the next line reads entry 0.
  ASSERT_EQ(f.ParentKey->GetSourceConstraints()->GetCount(), 1);
  TZDBSourceConstraint* back = f.ParentKey->GetSourceConstraints()->GetSourceConstraint(0);
  EXPECT_EQ(back->GetSourceTable(), f.Child);
  EXPECT_EQ(back->GetSourceTableConstraint(), foreignKey);
  EXPECT_EQ(back->GetSourceSchema(), &f.Schema());
  EXPECT_EQ(foreignKey->GetTargetTable(), f.Parent);
  EXPECT_EQ(foreignKey->GetTargetTableConstraint(), f.ParentKey);
  EXPECT_EQ(foreignKey->GetTargetTableColumns()->GetTargetTableColumn(0)->GetTargetColumn()->GetName(), u"ID");
  EXPECT_EQ(f.ParentKey->GetConstraintColumns()->GetConstraintColumn(0)->GetName(), u"ID");

  // A constraint that never referenced the key. Removing it must raise an error and not pass
  // silently.
  TZDBConstraint stranger(&f.Config, f.Catalog);
  stranger.SetID(999);
  EXPECT_EQ(ErrorCode([&] { f.ParentKey->RemoveSourceConstraint(&stranger); }), ZDB_ERROR_DOES_NOT_EXIST);
  // Takes away just the back reference. The foreign key stays alive in Child, so it can be passed
  // again below, where the second removal fails because nothing is left to remove.
  f.ParentKey->RemoveSourceConstraint(foreignKey);
  EXPECT_EQ(f.ParentKey->GetSourceConstraints()->GetCount(), 0);
  EXPECT_EQ(ErrorCode([&] { f.ParentKey->RemoveSourceConstraint(foreignKey); }), ZDB_ERROR_DOES_NOT_EXIST);
}

TEST(CatalogConstraint, StaleBackReferencesGoWithoutTouchingTheModifiedFlag) {
  // Validation drops back references whose foreign key is gone or points elsewhere. That clean-up
  // alone must not mark the catalog for saving, and must not clear a mark a pending change made.
  for (bool pending : {false, true}) {
    TKeysFixture f;
    TZDBConstraint* foreignKey = f.ForeignKey();
    TZDBConstraint* other = TTablesFixture::AddKey(*f.Parent, u"U", ctUnique, {u"Code"});
    other->AddSourceConstraint(f.Child, foreignKey);  // stale: the foreign key references PK
    // A second entry for the same foreign key, at index 1 behind the real one. The next line
    // clears its constraint, so it looks like a reference whose foreign key is gone.
    f.ParentKey->AddSourceConstraint(f.Child, foreignKey);
    f.ParentKey->GetSourceConstraints()->GetSourceConstraint(1)->SetSourceTableConstraint(nullptr);
    // Set last, so that whatever the steps above did to the flag no longer counts.
    f.Catalog->SetModified(pending);

    other->Validate();
    f.ParentKey->Validate();
    EXPECT_EQ(other->GetSourceConstraints()->GetCount(), 0) << pending;
    // Of the two entries only the real one may survive; the next line confirms that it still leads
    // to the foreign key.
    ASSERT_EQ(f.ParentKey->GetSourceConstraints()->GetCount(), 1) << pending;
    EXPECT_EQ(f.ParentKey->GetSourceConstraints()->GetSourceConstraint(0)->GetSourceTableConstraint(), foreignKey);
    EXPECT_EQ(f.Catalog->GetModified(), pending) << pending;
  }
}

// Fixes the exact stream layout, field by field in the order of saving, so a moved, added or
// resized field fails here. The full form comes to 50 bytes and the CRC form to 36: the latter
// lacks the constraint's ID, its empty description, one flag, the column entry's ID and one byte
// of that entry.
TEST(CatalogConstraintStream, UniqueKeyByteForByte) {
  TKeysFixture f;
  TZDBConstraint* unique = TTablesFixture::AddKey(*f.Parent, u"U", ctUnique, {u"Code"});
  const int32_t id = unique->GetID();
  // The entry in the constraint's column list has an ID of its own, apart from the ID of the table
  // column it points to. The full form holds both, the CRC form only the column's.
  const int32_t columnEntryID = unique->GetConstraintColumns()->GetConstraintColumn(0)->GetID();
  const int32_t columnID = f.Parent->GetColumns().FindColumn(u"Code", true)->GetID();
  // Spells out an integer as four bytes, lowest first, so the expected bytes do not depend on the
  // machine's byte order.
  auto le = [](int32_t v) {
    return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                static_cast<uint8_t>(v >> 24)};
  };
  std::vector<uint8_t> expected;
  auto add = [&](const std::vector<uint8_t>& part) { expected.insert(expected.end(), part.begin(), part.end()); };
  add(le(id));
  add({1, 0, 0, 0, u'U', 0, 0, 0, 0, 0, 0, 0});  // name "U", empty description, not hidden, not read-only
  add(le(ctUnique));
  // Number of column entries that follow.
  add(le(1));
  add(le(columnEntryID));
  add({0, 0});
  add(le(columnID));
  add(le(0));  // no enforcing index
  add(le(0));  // no back references
  add(le(0));  // error code
  add(le(0));  // empty message
  EXPECT_EQ(SaveObject(*unique, false), expected);

  // The CRC form: name and hidden, the kind, and the elements without their IDs.
  std::vector<uint8_t> crc = {1, 0, 0, 0, u'U', 0, 0};
  auto addCRC = [&](const std::vector<uint8_t>& part) { crc.insert(crc.end(), part.begin(), part.end()); };
  addCRC(le(ctUnique));
  addCRC(le(1));
  addCRC({0});
  // Still part of the CRC form, so pointing the key at a different column changes the checksum
  // input.
  addCRC(le(columnID));
  addCRC(le(0));
  addCRC(le(0));
  addCRC(le(0));
  addCRC(le(0));
  EXPECT_EQ(SaveObject(*unique, true), crc);
}

TEST(CatalogConstraintStream, RoundTripPerKindAndVersion) {
  for (Currency version : {V203, CurrentConfigVersion}) {
    TKeysFixture f;
    // The catalog's version selects the stream form for both saving and loading, so it is set
    // before anything is written.
    f.Catalog->SetVersion(version);
    TZDBConstraint* foreignKey = f.ForeignKey(caNoAction, caRestrict);
    foreignKey->SetErrorCode(7000);
    foreignKey->SetErrorMessage(u"No parent");
    auto check = std::make_unique<TZDBConstraint>(&f.Config, f.Catalog);
    check->SetName(u"Positive");
    check->SetConstraintType(ctCheck);
    check->SetCheckText(u"ID > 0");
    f.Child->GetConstraints().AddOwned(std::move(check));
    // Gives the primary key an enforcing index, so that its ID in the stream is a real one to
    // carry over and not just the default.
    f.ParentKey->SetEnforcingIndex(TCatalogFixture::AddIndex(*f.Parent, u"PKI", itPrimaryKey, {u"ID"}));

    // Parent's list covers a primary key with an index and a back reference; Child's covers a
    // foreign key with a custom error and a check.
    for (TZDBConstraints* constraints : {&f.Parent->GetConstraints(), &f.Child->GetConstraints()}) {
      const std::vector<uint8_t> saved = SaveObject(*constraints, false);
      TZDBConstraints loaded(&f.Config, f.Catalog);
      loaded.SetParent(constraints->GetParent());
      TZDBMemoryStream stream(csUnicode);
      stream.Write(saved.data(), static_cast<int32_t>(saved.size()));
      // Writing leaves the position at the end, so it must go back to the start or Load would find
      // nothing to read.
      stream.SetPosition(0);
      loaded.Load(stream);
      // Load must use up every byte; a remainder would mean that reader and writer disagree about
      // the layout.
      EXPECT_EQ(stream.GetPosition(), stream.GetSize());
      // Equal bytes alone prove little about fields the older form does not write, so the getters
      // are compared one by one as well.
      EXPECT_EQ(SaveObject(loaded, false), saved) << version.Raw;
      ASSERT_EQ(loaded.GetCount(), constraints->GetCount());
      for (int32_t i = 0; i < loaded.GetCount(); ++i) {
        const TZDBConstraint* original = constraints->GetConstraint(i);
        const TZDBConstraint* read = loaded.GetConstraint(i);
        EXPECT_EQ(read->GetConstraintType(), original->GetConstraintType());
        EXPECT_EQ(read->GetEnforcingIndexID(), original->GetEnforcingIndexID());
        EXPECT_EQ(read->GetTargetTableID(), original->GetTargetTableID());
        EXPECT_EQ(read->GetTargetTableConstraintID(), original->GetTargetTableConstraintID());
        EXPECT_EQ(read->GetUpdateAction(), original->GetUpdateAction());
        EXPECT_EQ(read->GetDeleteAction(), original->GetDeleteAction());
        EXPECT_EQ(read->GetCheckText(), original->GetCheckText());
        // Streams before 2.04 carry no custom error.
        EXPECT_EQ(read->GetErrorCode(), version >= CurrentConfigVersion ? original->GetErrorCode() : 0);
        EXPECT_EQ(read->GetErrorMessage(), version >= CurrentConfigVersion ? original->GetErrorMessage() : u"");
      }
    }
  }
}

TEST(CatalogConstraintStream, DamagedStreamsAreRefusedWithoutChange) {
  TKeysFixture f;
  f.ForeignKey(caRestrict, caRestrict);
  const std::vector<uint8_t> all = SaveObject(f.Child->GetConstraints(), false);
  // The target lives in a second fixture and already holds a key named "Old", so a load that
  // cleared or half filled the list before failing would show up in the snapshot.
  TKeysFixture g;
  TTablesFixture::AddKey(*g.Child, u"Old", ctUnique, {u"ID"});
  TZDBConstraints& target = g.Child->GetConstraints();
  const std::vector<uint8_t> before = SaveObject(target, false);
  // Tries every shorter length from 0 bytes up to one byte less than the whole, so the stream
  // breaks off once inside or before each field.
  for (size_t cut = 0; cut < all.size(); ++cut) {
    TZDBMemoryStream stream(csUnicode);
    stream.Write(all.data(), static_cast<int32_t>(cut));
    stream.SetPosition(0);
    ASSERT_EQ(ErrorCode([&] { target.Load(stream); }), ZDB_ERROR_METADATA) << cut;
    ASSERT_EQ(SaveObject(target, false), before) << cut;
  }
  // An unknown kind is refused too.
  std::vector<uint8_t> badKind = all;
  // The sum is 22: 12 bytes of count, ID and name length, 4 for the two characters of "FK", 4 for
  // the empty description's length and 2 flags. The check below guards the offset, since a layout
  // change would otherwise damage some other field.
  const int32_t kindAt = 4 + 4 + 4 + 2 * 2 + 4 + 1 + 1;  // count, ID, name "FK", description, flags
  ASSERT_EQ(badKind[kindAt], ctForeignKey);
  badKind[kindAt] = 9;
  TZDBMemoryStream stream(csUnicode);
  stream.Write(badKind.data(), static_cast<int32_t>(badKind.size()));
  stream.SetPosition(0);
  EXPECT_EQ(ErrorCode([&] { target.Load(stream); }), ZDB_ERROR_METADATA);
  EXPECT_EQ(SaveObject(target, false), before);
}

TEST(CatalogConstraint, CompareAndAssign) {
  TKeysFixture f;
  TZDBConstraint* foreignKey = f.ForeignKey(caRestrict, caNoAction);
  foreignKey->SetErrorCode(3);
  foreignKey->SetErrorMessage(u"Message  ");
  TZDBConstraint copy(&f.Config, f.Catalog);
  copy.Assign(*foreignKey, true);
  copy.SetParent(foreignKey->GetParent());
  EXPECT_TRUE(copy.Compare(*foreignKey, true));
  EXPECT_TRUE(copy.Compare(*foreignKey, false));
  copy.SetErrorMessage(u"MESSAGE");  // case and trailing blanks do not count
  EXPECT_TRUE(copy.Compare(*foreignKey, false));
  // The reworded message above still compares as equal, so the difference found next comes from
  // the delete action alone.
  copy.SetDeleteAction(caRestrict);
  EXPECT_FALSE(copy.Compare(*foreignKey, false));

  // Assigning another kind drops the parts of the old one.
  TZDBConstraint check(&f.Config, f.Catalog);
  check.SetConstraintType(ctCheck);
  check.SetCheckText(u"1 = 1");
  // The copy was a foreign key until now. It must take over the new kind and lose its target
  // columns and its target table ID, which falls back to 0.
  copy.Assign(check, true);
  EXPECT_EQ(copy.GetConstraintType(), ctCheck);
  EXPECT_EQ(copy.GetTargetTableColumns(), nullptr);
  EXPECT_EQ(copy.GetCheckText(), u"1 = 1");
  EXPECT_EQ(copy.GetTargetTableID(), 0);
}

TEST(CatalogConstraint, InformationTables) {
  TZDBInfoTableDef constraints;
  // Fills the table layout from the character set alone; no catalog or constraint is needed.
  TZDBConstraints::BuildTable(csUnicode, constraints);
  std::vector<String> names;
  for (const TZDBInfoColumnDef& column : constraints.Columns) names.push_back(column.Name);
  EXPECT_EQ(names, (std::vector<String>{u"TableName", u"Name", u"Description", u"Type", u"EnforcingIndex",
                                        u"TargetTable", u"TargetTableConstraint", u"UpdateAction", u"DeleteAction",
                                        u"CheckExpr", u"ErrorCode", u"ErrorMessage", u"CreateSQL", u"DropSQL"}));
  EXPECT_EQ(constraints.Columns[3].Length, 15);
  EXPECT_TRUE(constraints.Columns[3].IgnoreCase);
  EXPECT_FALSE(constraints.Columns[2].IgnoreCase);
  EXPECT_TRUE(constraints.Columns[12].IgnoreCase);
  EXPECT_EQ(constraints.Columns[10].DataType, DataTypeInteger);
  // The numbers are column positions counted from 1, whereas Columns is indexed from 0: Type is
  // Columns[3] above but 4 here, and TargetTable is 6. Inserting a column in front of one of these
  // shifts its number.
  EXPECT_EQ(constraints.Indexes, (std::vector<TZDBInfoIndexDef>{{u"TableName", 1}, {u"Name", 2}, {u"Type", 4},
                                                                {u"TargetTable", 6}}));
  TZDBInfoTableDef columns;
  TZDBConstraintColumns::BuildTable(csUnicode, columns);
  ASSERT_EQ(columns.Columns.size(), 4u);
  EXPECT_EQ(columns.Columns[1].Name, u"ConstraintName");
  EXPECT_EQ(columns.Columns[3].Name, u"OrdinalPos");
  EXPECT_EQ(columns.Indexes.size(), 3u);
  EXPECT_EQ(TZDBConstraints::GetTableName(), u"Constraints");
  EXPECT_EQ(TZDBConstraintColumns::GetTableName(), u"ConstraintColumns");
}

TEST(CatalogConstraint, DependenciesReachKeysAndChecks) {
  TKeysFixture f;
  TZDBConstraint* foreignKey = f.ForeignKey();
  TZDBColumn* parentID = f.Child->GetColumns().FindColumn(u"ParentID", true);
  // Clearing first makes sure that whatever is found afterwards was put there by the update and
  // not left from the set-up.
  parentID->ClearDependencies();
  parentID->UpdateDependencies();
  // The list may hold other objects too, so the test asks only whether the foreign key is in it; a
  // negative index would mean it is not.
  EXPECT_GE(parentID->GetDependencies().IndexOf(foreignKey), 0);

  f.Parent->ClearDependencies();
  f.Parent->UpdateDependencies();
  EXPECT_GE(f.Parent->GetDependencies().IndexOf(foreignKey), 0);

  // A new ID of the referenced table reaches the foreign key and the back reference.
  const int32_t oldID = f.Child->GetID();
  // Child is the table that holds the foreign key, so the new ID has to travel to the back
  // reference kept in Parent's key, which stores it as its source table ID.
  f.Schema().GetTables().UpdateReferenceID(f.Child, 5000);
  EXPECT_EQ(f.ParentKey->GetSourceConstraints()->GetSourceConstraint(0)->GetSourceTableID(), 5000);
  // Rules out that Child had the ID 5000 from the start, in which case the check above would prove
  // nothing.
  EXPECT_NE(oldID, 5000);
}

}  // namespace
}  // namespace zdbtest
