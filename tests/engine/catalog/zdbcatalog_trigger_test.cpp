// Triggers: the per-event lists, validation, the texts (and that the front end reads them back), the
// stream form with its version gate and the enabled state, the routine version and the older parse of
// dynamic statements, and compiling trigger code against its table.

#include <gtest/gtest.h>

#include "catalog_sql_text.h"
#include "catalog_tables_fixture.h"
#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdbtest {
namespace {

// Raw versions count ten-thousandths, so 20300 is 2.03 and 20400 is 2.04. The two lie on either
// side of the point where the trigger stream gains its version field.
constexpr Currency V203 = Currency::FromRaw(20300);
constexpr Currency V204 = Currency::FromRaw(20400);

// Takes the bytes out of a Unicode memory stream, so that two objects can be compared by their
// stored form and a test can edit or shorten that form.
std::vector<uint8_t> SaveObject(const TZDBConfigObject& Object) {
  TZDBMemoryStream stream(csUnicode);
  Object.Save(stream, false);
  return Bytes(stream);
}

void LoadObject(TZDBConfigObject& Object, const std::vector<uint8_t>& Saved) {
  TZDBMemoryStream stream(csUnicode);
  stream.Write(Saved.data(), static_cast<int32_t>(Saved.size()));
  // Writing leaves the position behind the last byte. Without going back to 0, Load would start at
  // the end and find nothing to read.
  stream.SetPosition(0);
  Object.Load(stream);
}

// A trigger of Table with its routine header line and Body after it.
TZDBTrigger* AddTrigger(TZDBVirtualTable& Table, StringView Name, int32_t Time, int32_t Type,
                        StringView Body = u"BEGIN\r\nEND", StringView Condition = u"",
                        std::initializer_list<StringView> Columns = {}) {
  // The trigger is complete when it joins the table, since the container refuses invalid times and
  // types. A test that wants such values sets them on the returned pointer afterwards. The table
  // owns the trigger.
  auto trigger = std::make_unique<TZDBTrigger>(Table.GetConfig(), Table.GetCatalog());
  trigger->SetName(Name);
  trigger->SetActionTime(Time);
  trigger->SetActionType(Type);
  trigger->SetDefinitionText(u"TRIGGER " + QuoteIdentifier(Name) + u"\r\n" + String(Body));
  trigger->SetConditionText(Condition);
  TZDBTrigger* added = Table.GetTriggers().AddOwned(std::move(trigger));
  for (StringView column : Columns) added->GetTriggerColumns().AddColumn(Table.GetColumns().FindColumn(column, true));
  return added;
}

// Keeps the order of the list, so comparisons against a NameList check the order as well as the
// members.
std::vector<std::string> Names(const TZDBConfigObjects& List) {
  std::vector<std::string> names;
  for (const TZDBConfigObject* element : List.GetObjects()) names.push_back(ToUtf8(element->GetName()));
  return names;
}

using NameList = std::vector<std::string>;

// The kind of the first token (depth first) that names Text or holds it as its constant; ttNONE if none.
TZDBTokenType NamedTokenType(const TZDBExprToken* Token, StringView Text) {
  // ttNONE means "not found" and also lets the search go on to the next argument. Text is compared
  // exactly, including case.
  if (Token == nullptr) return ttNONE;
  if (StringView(Token->Name) == Text || StringView(Token->TokenConstant) == Text) return Token->TokenType;
  for (int32_t i = 0; i < Token->GetNumArguments(); ++i) {
    const TZDBTokenType found = NamedTokenType(Token->GetArgument(i), Text);
    if (found != ttNONE) return found;
  }
  return ttNONE;
}

// An event list holds the triggers whose time and type match, in the order of the container. The
// test covers how the lists are filled, which changes refresh them by themselves and which need a
// call of SetupTriggerInformation.
TEST(CatalogTriggers, EventListsFollowTimeTypeAndContainerOrder) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"A", u"B"});
  AddTrigger(*table, u"BI", atBefore, acInsert);
  AddTrigger(*table, u"AU", atAfter, acUpdate);
  AddTrigger(*table, u"AA", atAfter, acAll);
  AddTrigger(*table, u"AD", atAfter, acDelete);
  AddTrigger(*table, u"EL", atError, acLoadUpdate);
  AddTrigger(*table, u"AL", atAfter, acLoadUpdate);
  // Values outside the valid ones (the container refuses to add them) join no list.
  TZDBTrigger* invalid = AddTrigger(*table, u"Bad", atBefore, acInsert);
  // Set only after the trigger was added with valid values, as is the type 6 below. Both triggers
  // stay in the container while the event lists skip them.
  invalid->SetActionTime(4);
  AddTrigger(*table, u"BadType", atBefore, acInsert)->SetActionType(6);
  TZDBTriggers& triggers = table->GetTriggers();
  // Needed because the two changes above were made on triggers already in the container, and a
  // changed time or type does not refresh the lists.
  triggers.SetupTriggerInformation();

  // List is a reference to the container's own list. AA, with type acAll, appears in the After
  // list of each event, while acLoadUpdate belongs to the load lists and not to those for updates.
  // AU stands before AA, and AA before AD, because they were added that way.
  struct Case {
    TZDBReferencedTriggers& List;
    NameList Expected;
  } cases[] = {
      {triggers.GetBeforeInsertTriggers(), {"BI"}},
      {triggers.GetAfterInsertTriggers(), {"AA"}},
      {triggers.GetErrorInsertTriggers(), {}},
      {triggers.GetBeforeUpdateTriggers(), {}},
      {triggers.GetAfterUpdateTriggers(), {"AU", "AA"}},
      {triggers.GetErrorUpdateTriggers(), {}},
      {triggers.GetBeforeDeleteTriggers(), {}},
      {triggers.GetAfterDeleteTriggers(), {"AA", "AD"}},
      {triggers.GetErrorDeleteTriggers(), {}},
      {triggers.GetBeforeLoadTriggers(), {}},
      {triggers.GetAfterLoadTriggers(), {"AA", "AL"}},
      {triggers.GetErrorLoadTriggers(), {"EL"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Names(cases[i].List), cases[i].Expected) << i;

  // Changes of the element list rebuild the lists; a changed action type waits for an explicit rebuild.
  triggers.DeleteAndFree(triggers.FindByName(u"AU", true));
  // Remove hands the trigger back without freeing it, so the delete is up to the test.
  // DeleteAndFree above does both at once.
  triggers.Remove(invalid);
  delete invalid;
  EXPECT_EQ(Names(triggers.GetAfterUpdateTriggers()), NameList{"AA"});
  TZDBTrigger* moved = static_cast<TZDBTrigger*>(triggers.FindByName(u"AD", true));
  moved->SetActionTime(atBefore);
  // AD is already a Before trigger here but still stands in the After list, which shows the state
  // between the change and the rebuild.
  EXPECT_EQ(Names(triggers.GetAfterDeleteTriggers()), (NameList{"AA", "AD"}));
  triggers.SetupTriggerInformation();
  EXPECT_EQ(Names(triggers.GetAfterDeleteTriggers()), NameList{"AA"});
  EXPECT_EQ(Names(triggers.GetBeforeDeleteTriggers()), NameList{"AD"});

  // Disabled triggers stay listed: the row operations test Enabled.
  moved->SetEnabled(false);
  // SaveEnabled remembers "disabled". The trigger is then enabled, and RestoreEnabled has to bring
  // back the remembered state, not the last one set.
  moved->SaveEnabled();
  moved->SetEnabled(true);
  EXPECT_EQ(Names(triggers.GetBeforeDeleteTriggers()), NameList{"AD"});
  moved->RestoreEnabled();
  EXPECT_FALSE(moved->GetEnabled());
}

// Each invalid case breaks one value and leaves the other valid, so the message tells which check
// caught it. An empty detail stands for a trigger that passes.
TEST(CatalogTriggers, ValidationMessages) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"A"});
  struct Case {
    int32_t Time, Type;
    const char* Detail;
  } cases[] = {{atBefore, acInsert, ""},
               {atError, acLoadUpdate, ""},
               {0, acInsert, "The trigger action time is invalid"},
               {4, acInsert, "The trigger action time is invalid"},
               {atAfter, 0, "The trigger action type is invalid"},
               {atAfter, 6, "The trigger action type is invalid"}};
  // One trigger serves all cases. It must be added with valid values; the setters in the loop take
  // invalid ones without complaint, and only Validate reports them.
  TZDBTrigger* trigger = AddTrigger(*table, u"T", atBefore, acInsert);
  for (const Case& c : cases) {
    trigger->SetActionTime(c.Time);
    trigger->SetActionType(c.Type);
    EXPECT_EQ(MetadataDetail([&] { trigger->Validate(); }), c.Detail) << c.Time << " " << c.Type;
  }
  // The table validates its triggers.
  EXPECT_EQ(MetadataDetail([&] { table->Validate(); }), "The trigger action type is invalid");
}

// Compares the CREATE text of each combination in full, parses it back, and checks that the create
// and drop scripts of the same trigger agree with it.
TEST(CatalogTriggers, DefinitionTextsAndTheirRoundTrip) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"Order Lines", {u"A", u"B", u"C"});
  struct Case {
    int32_t Time, Type;
    const char16_t* Body;
    const char16_t* Condition;
    std::initializer_list<StringView> Columns;
    const char16_t* Description;
    const char* Create;
  } cases[] = {
      {atAfter, acUpdate, u"BEGIN\r\nEND\r\n\r\n  ", u"", {u"A", u"B"}, u"",
       "CREATE TRIGGER \"T\" AFTER UPDATE OF \"A\", \"B\" ON \"Order Lines\"\r\nBEGIN\r\nEND"},
      // The columns of an Insert trigger are not written (nor stored).
      {atBefore, acInsert, u"BEGIN\r\n  SET NewRow.A = 1;\r\nEND", u"NewRow.B > 0 \r\n", {u"C"}, u"it's \r\n",
       "CREATE TRIGGER \"T\" BEFORE INSERT ON \"Order Lines\"\r\nWHEN NewRow.B > 0 \r\nBEGIN\r\n  SET NewRow.A = "
       "1;\r\nEND\r\nDESCRIPTION 'it''s '"},
      {atError, acLoadUpdate, u"BEGIN\r\nEND", u"", {}, u"",
       "CREATE TRIGGER \"T\" ERROR LOAD UPDATE ON \"Order Lines\"\r\nBEGIN\r\nEND"},
      {atAfter, acAll, u"BEGIN\r\nEND", u"", {}, u"",
       "CREATE TRIGGER \"T\" AFTER ALL ON \"Order Lines\"\r\nBEGIN\r\nEND"},
      {atBefore, acDelete, u"BEGIN\r\nEND", u"OldRow.A = 2", {}, u"",
       "CREATE TRIGGER \"T\" BEFORE DELETE ON \"Order Lines\"\r\nWHEN OldRow.A = 2\r\nBEGIN\r\nEND"},
  };
  for (const Case& c : cases) {
    // Follow the second case: "NewRow.B > 0 \r\n" loses its line break but keeps the blank before
    // it, column C is left out because the trigger is for Insert, and "it's \r\n" becomes 'it''s '
    // with its quote doubled. In the first case the blanks after the last line break go first,
    // then the two breaks.
    TZDBTrigger* trigger = AddTrigger(*table, u"T", c.Time, c.Type, c.Body, c.Condition, c.Columns);
    trigger->SetDescription(c.Description);
    const String create = trigger->GetCreateSQL(false, false, false);
    EXPECT_EQ(ToUtf8(create), c.Create);
    // The header line of the routine text never reaches the CREATE text.
    EXPECT_EQ(create.find(u"TRIGGER \"T\"\r\n"), String::npos);
    EXPECT_TRUE(StatementRoundTrips(create));
    trigger->BuildAlterSQL(TZDBConfigObject::AlterCreate, nullptr, u';');
    // The create script of a trigger is its CREATE text and nothing more, without the terminator
    // that was passed in.
    EXPECT_EQ(trigger->GetAlterSQL(), create);
    trigger->BuildAlterSQL(TZDBConfigObject::AlterDrop, nullptr, u';');
    // A trigger is dropped from its table, so the statement names both.
    EXPECT_EQ(trigger->GetAlterSQL(), u"DROP TRIGGER \"T\" FROM \"Order Lines\"");
    EXPECT_TRUE(StatementRoundTrips(trigger->GetAlterSQL()));
    // Each case uses the name T again, so the trigger has to leave the table before the next one
    // is added.
    table->GetTriggers().DeleteAndFree(trigger);
  }
}

// Three triggers of one table stand for the old and two new definitions. The old one builds the
// script, the other is passed as the target, and the statement must describe the target
// completely.
TEST(CatalogTriggers, AlterTextNamesTheNewDefinition) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"A", u"B"});
  TZDBTrigger* old = AddTrigger(*table, u"T", atAfter, acUpdate, u"BEGIN\r\nEND", u"", {u"A"});
  TZDBTrigger* same = AddTrigger(*table, u"T2", atAfter, acUpdate, u"BEGIN\r\nEND", u"", {u"A"});
  // The name and the header line now differ from those of the old trigger only in case. The empty
  // script shows that this does not count as a change.
  same->SetName(u"t");
  same->SetDefinitionText(u"TRIGGER \"t\"\r\nBEGIN\r\nEND");
  old->BuildAlterSQL(TZDBConfigObject::AlterAlter, same, u';');
  EXPECT_EQ(old->GetAlterSQL(), u"");

  TZDBTrigger* changed = AddTrigger(*table, u"T3", atAfter, acUpdate, u"BEGIN\r\n  SET NewRow.A = 1;\r\nEND",
                                    u"OldRow.A <> 1", {u"A", u"B"});
  changed->SetName(u"T");
  // The header line in the text has to be changed along with the name, since SetName does not
  // stand in for it here.
  changed->SetDefinitionText(u"TRIGGER \"T\"\r\nBEGIN\r\n  SET NewRow.A = 1;\r\nEND");
  changed->SetDescription(u"new");
  // Columns, condition, body and description all differ, and one ALTER statement carries them
  // together. It ends without the terminator.
  old->BuildAlterSQL(TZDBConfigObject::AlterAlter, changed, u';');
  EXPECT_EQ(ToUtf8(old->GetAlterSQL()),
            "ALTER TRIGGER \"T\" AFTER UPDATE OF \"A\", \"B\" ON \"Orders\"\r\nWHEN OldRow.A <> 1\r\nBEGIN\r\n  SET "
            "NewRow.A = 1;\r\nEND\r\nDESCRIPTION 'new'");
  EXPECT_TRUE(StatementRoundTrips(old->GetAlterSQL()));
  // Only the description differs: the statement repeats the definition and names the description.
  same->SetDescription(u"d");
  // This time the name is written as "t", taken from the new definition, although the difference
  // in case alone would not have produced a statement.
  old->BuildAlterSQL(TZDBConfigObject::AlterAlter, same, u';');
  EXPECT_EQ(ToUtf8(old->GetAlterSQL()),
            "ALTER TRIGGER \"t\" AFTER UPDATE OF \"A\" ON \"Orders\"\r\nBEGIN\r\nEND\r\nDESCRIPTION 'd'");
  EXPECT_TRUE(StatementRoundTrips(old->GetAlterSQL()));
}

// Runs with the versions before and at the gate and with the current one. It checks the size of
// one trigger, then a table with two triggers through saving, loading into new and into the same
// objects, and refusing shortened streams.
TEST(CatalogTriggerStream, FormVersionGateAndEnabledState) {
  for (Currency version : {V203, V204, CurrentConfigVersion}) {
    TTablesFixture f;
    // Set before the objects are made and saved, because the catalog's version decides whether the
    // trigger writes its version field.
    f.Catalog->SetVersion(version);
    TZDBBaseTable* table = f.AddTable(u"Orders", {u"A", u"B"});
    TZDBTrigger* update = AddTrigger(*table, u"U", atAfter, acUpdate, u"BEGIN\r\nEND", u"NewRow.A > 1", {u"B"});
    TZDBTrigger* insert = AddTrigger(*table, u"I", atBefore, acInsert, u"BEGIN\r\nEND", u"", {u"A"});
    insert->SetDescription(u"d");

    // Byte layout of the Insert trigger: no trigger columns, the version only from 2.04.
    std::vector<uint8_t> saved = SaveObject(*insert);
    TZDBMemoryStream base(csUnicode);
    // The qualified call writes only the part common to catalog objects, which gives the size of
    // what precedes the trigger's own fields. After it come four fields of 4 bytes and two bytes
    // for each character of the definition. Column A adds nothing, and neither does the empty
    // condition.
    insert->TZDBCatalogObject::Save(base, false);
    size_t expectedSize = Bytes(base).size() + 4 + 4 + 4 + 4 + 2 * insert->GetDefinitionText().size();
    // From 2.04 the routine version follows as 8 bytes, so the Insert trigger is that much longer
    // than under 2.03.
    if (version >= V204) expectedSize += 8;
    EXPECT_EQ(saved.size(), expectedSize) << version.Raw;

    // The table's stream carries its triggers: a new catalog reads them back, enabled.
    update->SetEnabled(false);
    const std::vector<uint8_t> tableForm = SaveObject(*table);
    TTablesFixture g;
    g.Catalog->SetVersion(version);
    TZDBBaseTable* loaded = g.AddTable(u"X", {});
    // Starts the load from an empty column list, so the columns compared afterwards come from the
    // stream.
    loaded->GetColumns().Clear();
    LoadObject(*loaded, tableForm);
    // Saving the loaded table must give the same bytes again. This covers fields that have no
    // check of their own below.
    EXPECT_EQ(SaveObject(*loaded), tableForm) << version.Raw;
    // Stops here if the count is wrong, since the next line takes trigger 0. The triggers keep
    // their saved order, so that is U.
    ASSERT_EQ(loaded->GetTriggers().GetCount(), 2);
    TZDBTrigger* readUpdate = loaded->GetTriggers().GetTrigger(0);
    EXPECT_TRUE(readUpdate->GetEnabled());
    EXPECT_EQ(readUpdate->GetTriggerColumns().GetCount(), 1);
    EXPECT_EQ(ToUtf8(readUpdate->GetTriggerColumns().GetTriggerColumn(0)->GetName()), "B");
    EXPECT_EQ(readUpdate->GetConditionText(), u"NewRow.A > 1");
    EXPECT_TRUE(readUpdate->Compare(*update, true));
    EXPECT_EQ(Names(loaded->GetTriggers().GetAfterUpdateTriggers()), NameList{"U"});

    // Read into the same objects, a disabled trigger stays disabled.
    LoadObject(*table, tableForm);
    // The pointer from before the load is used again, so loading must refill the existing trigger
    // and not replace it with a new object.
    EXPECT_FALSE(update->GetEnabled());

    // Cut short anywhere, the table stream is refused.
    for (size_t cut = tableForm.size() - 60; cut < tableForm.size(); cut += 7) {
      TZDBBaseTable scratch(&g.Config, g.Catalog);
      TZDBMemoryStream stream(csUnicode);
      stream.Write(tableForm.data(), static_cast<int32_t>(cut));
      stream.SetPosition(0);
      EXPECT_EQ(ErrorCode([&] { scratch.Load(stream); }), ZDB_ERROR_METADATA) << cut;
    }
  }
}

// The routine version stored with a trigger decides how dynamic statements in it are parsed. The
// test makes an old trigger by editing the bytes of a new one, then compares how both parse the
// same table name.
TEST(CatalogTriggerStream, OlderRoutineVersionParsesDynamicNamesAsText) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"A"});
  TZDBTrigger* trigger =
      AddTrigger(*table, u"T", atAfter, acInsert, u"BEGIN\r\n  START TRANSACTION ON TABLES Orders;\r\nEND");
  EXPECT_EQ(trigger->GetRoutineVersion(), CurrentConfigVersion);
  // A stream that says the routine was last changed under 2.03.
  std::vector<uint8_t> saved = SaveObject(*trigger);
  const int64_t raw = V203.Raw;
  // Overwrites the last 8 bytes, where the version stands, with the lowest byte first: 20300 is
  // 0x4F4C and is written as 4C 4F and six zero bytes. A field added behind the version would
  // break this edit.
  for (int i = 0; i < 8; ++i) saved[saved.size() - 8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(raw) >> (8 * i));
  TZDBTrigger* older = AddTrigger(*table, u"Old", atAfter, acInsert);
  LoadObject(*older, saved);
  EXPECT_EQ(older->GetRoutineVersion(), V203);

  // The table named in START TRANSACTION: text under 2.03, a name from 2.04.
  auto transactionTable = [](TZDBTrigger& Trigger) {
    // The name Orders occurs once in the definition, in the START TRANSACTION statement, so the
    // first token found is the one in question.
    TZDBTokenPtr tree = Trigger.GetDefinition().Parse();
    return NamedTokenType(tree.get(), u"Orders");
  };
  EXPECT_EQ(transactionTable(*older), ttCONST);
  EXPECT_NE(transactionTable(*trigger), ttCONST);
  // A change moves the routine to the current version and so to the current parse.
  older->SetDescription(u"changed");
  EXPECT_EQ(older->GetRoutineVersion(), CurrentConfigVersion);
  EXPECT_NE(transactionTable(*older), ttCONST);
}

// Compiles each body and condition against the table and checks which columns of the old and the
// new row were recorded, or that compiling fails where the action type has no such row.
TEST(CatalogTriggerCompile, RowColumnsBindByActionType) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"A", u"B", u"C"});
  // Code is the error expected from Compile, with 0 for none. The column lists matter only for
  // cases that compile.
  struct Case {
    int32_t Type;
    const char16_t* Body;
    const char16_t* Condition;
    int32_t Code;
    NameList OldColumns, NewColumns;
  } cases[] = {
      {acUpdate, u"BEGIN\r\n  SET NewRow.B = OldRow.A + 1;\r\nEND", u"OldRow.C > 0", 0, {"A", "C"}, {"B"}},
      {acInsert, u"BEGIN\r\n  SET NewRow.B = NewRow.A;\r\nEND", u"", 0, {}, {"A", "B"}},
      {acDelete, u"BEGIN\r\n  DECLARE x INTEGER;\r\n  SET x = OldRow.C;\r\nEND", u"", 0, {"C"}, {}},
      {acAll, u"BEGIN\r\nEND", u"NewRow.A = OldRow.A", 0, {"A"}, {"A"}},
      // An Insert trigger has no old row, a Delete trigger no new row.
      {acInsert, u"BEGIN\r\n  SET NewRow.B = OldRow.A;\r\nEND", u"", ZDB_ERROR_COMPILE, {}, {}},
      {acDelete, u"BEGIN\r\nEND", u"NewRow.A = 1", ZDB_ERROR_COMPILE, {}, {}},
      // The condition must be assignable to a Boolean (an integer is, text is not).
      {acUpdate, u"BEGIN\r\nEND", u"NewRow.A + 1", 0, {}, {"A"}},
      {acUpdate, u"BEGIN\r\nEND", u"'yes'", ZDB_ERROR_COMPILE, {}, {}},
  };
  for (const Case& c : cases) {
    TZDBTrigger* trigger = AddTrigger(*table, u"T", atAfter, c.Type, c.Body, c.Condition);
    EXPECT_EQ(ErrorCode([&] { trigger->Compile(); }), c.Code) << ToUtf8(c.Body) << " " << ToUtf8(c.Condition);
    if (c.Code == 0) {
      // Body and condition feed the same lists: in the first case A comes from the body and C from
      // the condition. A column that is only assigned counts as well, such as B of the new row.
      EXPECT_EQ(Names(trigger->GetReferencedOldRowColumns()), c.OldColumns) << ToUtf8(c.Body);
      EXPECT_EQ(Names(trigger->GetReferencedNewRowColumns()), c.NewColumns) << ToUtf8(c.Body);
      trigger->Decompile();
      EXPECT_EQ(trigger->GetReferencedOldRowColumns().GetCount(), 0);
      EXPECT_EQ(trigger->GetReferencedNewRowColumns().GetCount(), 0);
    }
    table->GetTriggers().DeleteAndFree(trigger);
  }
}

// Covers what happens to a trigger when something it uses is examined or changed: it reports
// itself as a dependent, rewrites its texts for a new name and takes over a new column ID.
TEST(CatalogTriggerCompile, DependenciesAndRenames) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"A", u"B"});
  TZDBTrigger* trigger = AddTrigger(*table, u"T", atAfter, acUpdate, u"BEGIN\r\n  SET NewRow.B = OldRow.A;\r\nEND",
                                    u"OldRow.A > 0", {u"B"});
  TZDBColumn* a = table->GetColumns().FindColumn(u"A", true);
  TZDBColumn* b = table->GetColumns().FindColumn(u"B", true);
  // Asked by a column, the trigger compiles and registers itself with what it uses.
  for (TZDBColumn* column : {a, b}) {
    TZDBSelectedConfigObjects dependencies(&f.Config);
    // Cleared first, so that an entry found afterwards was made by this call of CheckReference.
    column->GetDependencies().Clear();
    trigger->CheckReference(column);
    EXPECT_GE(column->GetDependencies().IndexOf(trigger), 0) << ToUtf8(column->GetName());
  }
  // Renaming a row column rewrites both texts and moves the routine version.
  trigger->RenameReference(a, u"Amount");
  EXPECT_EQ(trigger->GetConditionText(), u"OldRow.Amount > 0");
  EXPECT_EQ(trigger->GetDefinitionText(), u"TRIGGER \"T\"\r\nBEGIN\r\n  SET NewRow.B = OldRow.Amount;\r\nEND");
  // A new ID of a trigger column follows.
  trigger->UpdateReferenceID(b, 999);
  EXPECT_EQ(trigger->GetTriggerColumns().GetTriggerColumn(0)->GetColumnID(), 999);
}

// Does for stored routines what the test above does for columns, with one function and one
// procedure, which are recorded in separate lists.
TEST(CatalogTriggerCompile, StoredRoutinesAreRecordedAndRenamed) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"A", u"B"});
  TZDBRoutine* twice = f.AddRoutine(true, u"Twice");
  twice->GetParams().AddParam(u"X", RoutineParamIn, DataTypeInteger);
  twice->GetResultParam().SetParamType(RoutineParamReturns);
  twice->GetResultParam().SetDataType(DataTypeInteger);
  TZDBRoutine* touch = f.AddRoutine(false, u"Touch");
  touch->GetParams().AddParam(u"A", RoutineParamIn, DataTypeInteger);
  TZDBTrigger* trigger =
      AddTrigger(*table, u"T", atBefore, acUpdate, u"BEGIN\r\n  SET NewRow.B = Twice(OldRow.A);\r\n  CALL Touch(1);\r\nEND",
                 u"Twice(NewRow.A) > 0");
  trigger->Compile();
  // Twice is called in the body and in the condition but is listed once.
  EXPECT_EQ(Names(trigger->GetReferencedFunctions()), NameList{"Twice"});
  EXPECT_EQ(Names(trigger->GetReferencedProcedures()), NameList{"Touch"});
  for (TZDBRoutine* routine : {twice, touch}) {
    routine->GetDependencies().Clear();
    trigger->CheckReference(routine);
    EXPECT_GE(routine->GetDependencies().IndexOf(trigger), 0) << ToUtf8(routine->GetName());
  }
  trigger->RenameReference(twice, u"Double");
  // The second renaming works on texts the first has already rewritten, and the expected
  // definition shows both new names. Touch does not occur in the condition, which changes only
  // through Double.
  trigger->RenameReference(touch, u"Poke");
  EXPECT_EQ(trigger->GetConditionText(), u"Double(NewRow.A) > 0");
  EXPECT_EQ(trigger->GetDefinitionText(),
            u"TRIGGER \"T\"\r\nBEGIN\r\n  SET NewRow.B = Double(OldRow.A);\r\n  CALL Poke(1);\r\nEND");
  // A routine the trigger does not use leaves its texts alone.
  TZDBRoutine* other = f.AddRoutine(true, u"Other");
  // A copy, so the text from before the call is still there to compare with.
  const String before = trigger->GetDefinitionText();
  trigger->RenameReference(other, u"Else");
  EXPECT_EQ(trigger->GetDefinitionText(), before);
}

TEST(CatalogTriggers, InformationTables) {
  TZDBInfoTableDef triggers;
  TZDBTriggers::BuildTable(csUnicode, triggers);
  NameList names;
  for (const TZDBInfoColumnDef& column : triggers.Columns) names.push_back(ToUtf8(column.Name));
  // The positions checked below count from this list: 2 is Description, 3 ActionTime and 9
  // CreateSQL.
  EXPECT_EQ(names, (NameList{"TableName", "Name", "Description", "ActionTime", "ActionType", "Condition",
                             "Definition", "Enabled", "OrdinalPos", "CreateSQL", "DropSQL"}));
  EXPECT_EQ(triggers.Columns[3].Length, 15);
  EXPECT_TRUE(triggers.Columns[9].IgnoreCase);
  EXPECT_FALSE(triggers.Columns[2].IgnoreCase);
  EXPECT_EQ(triggers.Indexes, (std::vector<TZDBInfoIndexDef>{{u"TableName", 1}, {u"Name", 2}}));
  TZDBInfoTableDef columns;
  TZDBTriggerColumns::BuildTable(csUnicode, columns);
  // An ASSERT, because the next line reads the fourth column.
  ASSERT_EQ(columns.Columns.size(), 4u);
  EXPECT_EQ(columns.Columns[3].DataType, DataTypeInteger);
  EXPECT_EQ(columns.Indexes.size(), 3u);
  EXPECT_EQ(ToUtf8(TZDBTriggers::GetTableName()), "Triggers");
  EXPECT_EQ(ToUtf8(TZDBTriggerColumns::GetTableName()), "TriggerColumns");
}

}  // namespace
}  // namespace zdbtest
