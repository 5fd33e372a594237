// Table SQL texts: CREATE, DROP and the foreign-key texts of tables that reference each other, the
// alteration script between two definitions (checked against the SQL front end, and on random pairs
// of definitions for naming exactly what changed), the alter states and the table information tables.

#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "catalog_sql_text.h"
#include "catalog_tables_fixture.h"
#include "engine/catalog/zdbcatalog_tablesql.h"
#include "engine/catalog/zdbcatalog_trigger.h"

namespace zdbtest {
namespace {

using NameList = std::vector<std::string>;

// Every statement of a script parses and builds back to a text that parses to the same tree.
void ExpectScriptRoundTrips(const String& Script, Char Terminator = u';') {
  // Terminator has to be the character the script was built with, as in AlterScripts where a
  // script built with '!' is also split at '!'. The check is an EXPECT, so one statement that
  // fails is reported with its text and the rest are still tried.
  for (const String& statement : ScriptStatements(Script, Terminator))
    EXPECT_TRUE(StatementRoundTrips(statement)) << ToUtf8(statement);
}

// A copy of Table to alter: detached, but knowing the schema through its parent.
std::unique_ptr<TZDBBaseTable> CopyOf(TTablesFixture& F, TZDBBaseTable& Table) {
  // The unique_ptr is the owner of the copy. SetParent only points it at the schema's table list
  // and does not add it there, so the schema still holds one table of that name. The checksum is
  // handed over by a separate call after Assign.
  auto copy = std::make_unique<TZDBBaseTable>(&F.Config, F.Catalog);
  copy->SetParent(&F.Schema().GetTables());
  copy->Assign(Table, true);
  copy->AssignCheckSum(Table.GetCheckSum());
  return copy;
}

// Builds the check with the config and catalog of the table it will belong to, then moves it into
// the constraint list. The list owns it from there on; the returned pointer is only borrowed and
// is of no use once the constraint is deleted.
TZDBConstraint* AddCheck(TZDBBaseTable& Table, StringView Name, StringView Text) {
  auto check = std::make_unique<TZDBConstraint>(Table.GetConfig(), Table.GetCatalog());
  check->SetName(Name);
  check->SetConstraintType(ctCheck);
  check->SetCheckText(Text);
  return Table.GetConstraints().AddOwned(std::move(check));
}

// Compares the whole text twice, first for a table without visible constraints and then with keys,
// a check and changed settings. Both texts must also parse, so a change of layout has to be made
// in the builder and in these literals together.
TEST(CatalogTableSQL, CreateTextLayout) {
  TTablesFixture f;
  NameCollations(f.Config);
  TZDBBaseTable* table = f.AddTable(u"Order Lines", {u"A"});
  table->GetColumns().AddColumn(u"Note", DataTypeCharacter, 0, 20);
  // With this call the constraint list is not empty, yet the text must show no constraint and no
  // comma after the last column. A builder that decided on the comma by the length of the list
  // would fail here.
  table->CreateSystemConstraint(false);
  const String bare = table->GetCreateSQL(true, false, false);
  // No visible constraint: no "," after the columns; ")" on its own line.
  EXPECT_EQ(ToUtf8(bare),
            "CREATE TABLE \"Order Lines\"\r\n(\r\n\"A\" INTEGER,\r\n\"Note\" VARCHAR(20) COLLATE \"UNI\"\r\n)\r\n"
            "VERSION 1.00\r\nREADWRITE\r\nUNENCRYPTED\r\nINDEX PAGE SIZE 8192\r\nBLOB BLOCK SIZE 1024\r\n"
            "PUBLISH BLOCK SIZE 1024\r\nPUBLISH COMPRESSION 0\r\nMAX ROW BUFFER SIZE 32768\r\n"
            "MAX INDEX BUFFER SIZE 65536\r\nMAX BLOB BUFFER SIZE 32768\r\nMAX PUBLISH BUFFER SIZE 32768");
  EXPECT_TRUE(StatementRoundTrips(bare));

  // The system constraint goes before the real key comes, so that PK and Positive are the two
  // constraints the full text has to list, in the order they were added.
  table->RemoveSystemConstraint(false);
  f.AddKey(*table, u"PK", ctPrimaryKey, {u"A"});
  AddCheck(*table, u"Positive", u"A > 0");
  // Trailing blanks go, then trailing line breaks; blanks before those breaks stay.
  table->SetDescription(u"lines  \r\n\r\n");
  // The attributes are trimmed like the description. "k=v \r\n" ends in a line break, so there is
  // no trailing blank to take first; the break is then cut, and the blank in front of it stays,
  // which gives 'k=v '.
  table->SetAttributes(u"k=v \r\n");
  // Raw currency counts ten-thousandths: 25000 is 2.5, and the text writes it with two decimals as
  // VERSION 2.50.
  table->SetUserVersion(Currency::FromRaw(25000));
  table->SetReadOnly(true);
  const String full = table->GetCreateSQL(true, false, false);
  EXPECT_EQ(ToUtf8(full),
            "CREATE TABLE \"Order Lines\"\r\n(\r\n\"A\" INTEGER,\r\n\"Note\" VARCHAR(20) COLLATE \"UNI\",\r\n"
            "CONSTRAINT \"PK\" PRIMARY KEY (\"A\"),\r\nCONSTRAINT \"Positive\" CHECK A > 0\r\n)\r\n"
            "DESCRIPTION 'lines  '\r\nVERSION 2.50\r\nREADONLY\r\nUNENCRYPTED\r\nINDEX PAGE SIZE 8192\r\n"
            "BLOB BLOCK SIZE 1024\r\nPUBLISH BLOCK SIZE 1024\r\nPUBLISH COMPRESSION 0\r\nMAX ROW BUFFER SIZE 32768\r\n"
            "MAX INDEX BUFFER SIZE 65536\r\nMAX BLOB BUFFER SIZE 32768\r\nMAX PUBLISH BUFFER SIZE 32768\r\n"
            "ATTRIBUTES 'k=v '");
  EXPECT_TRUE(StatementRoundTrips(full));
  EXPECT_EQ(table->GetDropSQL(true, true), u"DROP TABLE \"Order Lines\"");
  EXPECT_TRUE(StatementRoundTrips(table->GetDropSQL(false, false)));
}

// Follows two tables that reference each other through each text that has to deal with the cycle:
// the CREATE text with and without foreign keys, the complete create script, and the separate
// statements that add and drop the keys. Neither table could be created complete before the other
// exists, which is why those separate statements matter.
TEST(CatalogTableSQL, CreateScriptWithIndexesAndTriggersAndTheForeignKeyTexts) {
  TTablesFixture f;
  TZDBBaseTable* parent = f.AddKeyedTable(u"Parent", {u"ID", u"ChildID"});
  TZDBBaseTable* child = f.AddKeyedTable(u"Child", {u"ID", u"ParentID"});
  f.AddForeignKey(*child, u"ToParent", {u"ParentID"}, *parent, *parent->GetConstraints().GetConstraint(0), {u"ID"});
  // Constraint 0 of the child must still be its own key here, although ToParent was added to the
  // same list by the call before. The reference from parent to child closes the cycle.
  f.AddForeignKey(*parent, u"ToChild", {u"ChildID"}, *child, *child->GetConstraints().GetConstraint(0), {u"ID"});
  f.AddIndex(*child, u"ByParent", itPlain, {u"ParentID"});
  auto trigger = std::make_unique<TZDBTrigger>(&f.Config, f.Catalog);
  trigger->SetName(u"Stamp");
  trigger->SetActionTime(atBefore);
  trigger->SetActionType(acInsert);
  // The definition text starts with its own header line. The expected CREATE TRIGGER statement
  // does not repeat that line; its heading comes from the action time, the action type and the
  // table: BEFORE INSERT ON "Child".
  trigger->SetDefinitionText(u"TRIGGER \"Stamp\"\r\nBEGIN\r\nEND");
  child->GetTriggers().AddOwned(std::move(trigger));

  // Foreign keys appear in the CREATE text only with the dependent objects.
  EXPECT_EQ(child->GetCreateSQL(false, false, false).find(u"ToParent"), String::npos);
  // AlterCreate needs no second definition, hence the nullptr. BuildAlterSQL keeps its result in
  // the object, and GetAlterSQL reads it until the next build replaces it.
  child->BuildAlterSQL(TZDBConfigObject::AlterCreate, nullptr, u';');
  const String script = child->GetAlterSQL();
  const std::vector<String> statements = ScriptStatements(script, u';');
  // An ASSERT, because the lines below index the vector. The three statements are the table, its
  // index and its trigger, in that order, since the latter two name a table that must exist first.
  ASSERT_EQ(statements.size(), 3u) << ToUtf8(script);
  EXPECT_EQ(statements[0], child->GetCreateSQL(true, false, false));
  EXPECT_NE(statements[0].find(u"CONSTRAINT \"ToParent\" FOREIGN KEY"), String::npos);
  EXPECT_EQ(ToUtf8(statements[1]), "CREATE INDEX \"ByParent\" ON \"Child\" (\"ParentID\")");
  EXPECT_EQ(ToUtf8(statements[2]), "CREATE TRIGGER \"Stamp\" BEFORE INSERT ON \"Child\"\r\nBEGIN\r\nEND");
  // The create script ends without a terminator.
  EXPECT_NE(script.back(), u';');
  ExpectScriptRoundTrips(script);

  // Tables that reference each other add and drop their foreign keys apart from the tables.
  EXPECT_EQ(ToUtf8(child->GetPostCreateSQL()),
            "ALTER TABLE \"Child\"\r\nADD CONSTRAINT \"ToParent\" FOREIGN KEY (\"ParentID\") REFERENCES \"Parent\" "
            "(\"ID\")\r\n   ON UPDATE NO ACTION ON DELETE NO ACTION");
  // The drop text needs nothing but the constraint's name, while the text that adds it repeats
  // columns, target and actions.
  EXPECT_EQ(ToUtf8(child->GetPreDropSQL()), "ALTER TABLE \"Child\"\r\nDROP CONSTRAINT \"ToParent\"");
  EXPECT_TRUE(StatementRoundTrips(child->GetPostCreateSQL()));
  EXPECT_TRUE(StatementRoundTrips(child->GetPreDropSQL()));
  // A table without foreign keys gives empty strings for both texts, so a caller has to expect
  // that there is nothing to run.
  TZDBBaseTable* alone = f.AddKeyedTable(u"Alone", {u"ID"});
  EXPECT_EQ(alone->GetPostCreateSQL(), u"");
  EXPECT_EQ(alone->GetPreDropSQL(), u"");
  // This build replaces the create script from above. Although the child has an index, a trigger
  // and a foreign key, the drop script is the single DROP TABLE, without a terminator.
  child->BuildAlterSQL(TZDBConfigObject::AlterDrop, nullptr, u';');
  EXPECT_EQ(child->GetAlterSQL(), u"DROP TABLE \"Child\"");
}

// The table plays the old definition throughout, and each block changes a fresh copy that is
// passed as the new one. The changes of one block therefore do not leak into the next script.
TEST(CatalogTableSQL, AlterScripts) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddKeyedTable(u"T", {u"A", u"B", u"C"});
  f.AddIndex(*table, u"ByB", itPlain, {u"B"});

  // Altered into itself: nothing, not even the terminator.
  std::unique_ptr<TZDBBaseTable> same = CopyOf(f, *table);
  table->BuildAlterSQL(TZDBConfigObject::AlterAlter, same.get(), u';');
  EXPECT_EQ(table->GetAlterSQL(), u"");

  // Two added columns and a page size: one statement.
  std::unique_ptr<TZDBBaseTable> wider = CopyOf(f, *table);
  wider->GetColumns().AddColumn(u"D", DataTypeInteger);
  wider->GetColumns().AddColumn(u"E", DataTypeBigInt);
  // The page size is a setting, not an action on a column. It follows the list of actions in the
  // same statement, after a line break and without a comma.
  wider->SetIndexPageSize(16384);
  table->BuildAlterSQL(TZDBConfigObject::AlterAlter, wider.get(), u';');
  EXPECT_EQ(ToUtf8(table->GetAlterSQL()),
            "ALTER TABLE \"T\"\r\nADD COLUMN \"D\" INTEGER,\r\nADD COLUMN \"E\" BIGINT\r\nINDEX PAGE SIZE 16384;");
  ExpectScriptRoundTrips(table->GetAlterSQL());

  // A dropped index between two column changes splits them; the drops come last, in reverse order.
  std::unique_ptr<TZDBBaseTable> split = CopyOf(f, *table);
  // The index goes before column B because it is built on B. The script keeps the same order: DROP
  // INDEX "ByB" stands in front of the statement that drops the column.
  split->GetIndexes().DeleteAndFree(split->GetIndexes().FindByName(u"ByB", true));
  split->GetColumns().FindColumn(u"C", true)->SetDataType(DataTypeBigInt);
  split->GetColumns().DeleteAndFree(split->GetColumns().FindColumn(u"B", true));
  split->GetColumns().AddColumn(u"F", DataTypeInteger);
  split->SetDescription(u"narrower");
  // A terminator other than ';' shows that the character passed in is the one written, after the
  // last statement too. The new description travels with the last ALTER TABLE, not with the first.
  table->BuildAlterSQL(TZDBConfigObject::AlterAlter, split.get(), u'!');
  EXPECT_EQ(ToUtf8(table->GetAlterSQL()),
            "ALTER TABLE \"T\"\r\nALTER COLUMN \"C\" AS BIGINT DESCRIPTION '',\r\nADD COLUMN \"F\" INTEGER!\r\n\r\n"
            "DROP INDEX \"ByB\" FROM \"T\"!\r\n\r\nALTER TABLE \"T\"\r\nDROP COLUMN \"B\"\r\nDESCRIPTION 'narrower'!");
  ExpectScriptRoundTrips(table->GetAlterSQL(), u'!');

  // Settings alone open a statement of their own, in their fixed order, with the new values.
  std::unique_ptr<TZDBBaseTable> settings = CopyOf(f, *table);
  // The setters are called in another order than the text uses: the description is set last here
  // but is written first. Only the values count, not the order in which they were set.
  settings->SetUserVersion(Currency::FromInt(3));
  settings->SetEncrypted(true);
  settings->SetMaxBlobBufferSize(65536);
  settings->SetAttributes(u"x");
  settings->SetDescription(u"d");
  // Changes the old side after the copy was taken. The check of the emptied description below
  // depends on it: with both descriptions empty there would be no difference, and no DESCRIPTION
  // clause to find.
  table->SetDescription(u"old");
  table->BuildAlterSQL(TZDBConfigObject::AlterAlter, settings.get(), u';');
  EXPECT_EQ(ToUtf8(table->GetAlterSQL()),
            "ALTER TABLE \"T\"\r\nDESCRIPTION 'd'\r\nVERSION 3.00\r\nENCRYPTED\r\nMAX BLOB BUFFER SIZE 65536\r\n"
            "ATTRIBUTES 'x';");
  ExpectScriptRoundTrips(table->GetAlterSQL());
  // An emptied description is still named.
  settings->SetDescription(u"");
  // Searching backwards from position 0 can only match at the start, so this is a test for a
  // prefix. The settings text opens with a line break, and the other changed settings still follow
  // the empty description.
  EXPECT_EQ(ToUtf8(table->BuildAlterSettingsSQL(*settings)).rfind("\r\nDESCRIPTION ''\r\n", 0), 0u);
}

// Checks which rebuild states a change of settings asks for. Case by case, the states are either
// empty or contain asRebuild together with what has to be rebuilt.
TEST(CatalogTableSQL, AlterStates) {
  TTablesFixture f;
  TZDBBaseTable* old = f.AddTable(u"T", {u"A"});
  // Change is only the label printed on failure. Apply edits a copy of the old table, and Expected
  // is the exact set of states, so a surplus state fails as well as a missing one.
  struct Case {
    const char* Change;
    std::function<void(TZDBBaseTable&)> Apply;
    TZDBAlterStates Expected;
  } cases[] = {
      {"nothing", [](TZDBBaseTable&) {}, 0},
      {"buffers, version, description, attributes, read-only",
       [](TZDBBaseTable& T) {
         T.SetMaxRowBufferSize(65536);
         T.SetUserVersion(Currency::FromInt(2));
         T.SetDescription(u"x");
         T.SetAttributes(u"y");
         T.SetReadOnly(true);
       },
       0},
      {"encryption wins over everything",
       [](TZDBBaseTable& T) {
         // The page size alone would bring the index states, as the next case shows. Together with
         // encryption they must be left out, because asRebuildAll takes their place.
         T.SetEncrypted(true);
         T.SetIndexPageSize(16384);
       },
       AlterStates({asRebuild, asRebuildAll})},
      {"index page size", [](TZDBBaseTable& T) { T.SetIndexPageSize(16384); },
       AlterStates({asRebuild, asRebuildIndexes, asRebuildAllIndexes})},
      {"BLOB block size", [](TZDBBaseTable& T) { T.SetBlobBlockSize(2048); }, AlterStates({asRebuild, asRebuildRows})},
      {"publish block and compression",
       [](TZDBBaseTable& T) {
         // Two changed settings of the same area give one state, asRebuildUpdates, not two.
         T.SetPublishBlockSize(2048);
         T.SetPublishCompression(5);
       },
       AlterStates({asRebuild, asRebuildUpdates})},
      {"compression and BLOB block",
       [](TZDBBaseTable& T) {
         // Unlike encryption, these changes add up: compression brings asRebuildUpdates, the BLOB
         // block size brings asRebuildRows, and asRebuild is shared.
         T.SetPublishCompression(5);
         T.SetBlobBlockSize(2048);
       },
       AlterStates({asRebuild, asRebuildUpdates, asRebuildRows})},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TZDBBaseTable> changed = CopyOf(f, *old);
    c.Apply(*changed);
    // The direction is the reverse of BuildAlterSQL: here the new definition is asked and the old
    // one is the argument.
    EXPECT_EQ(changed->GetAlterState(*old), c.Expected) << c.Change;
  }
}

TEST(CatalogTableSQL, InformationTables) {
  auto names = [](const TZDBInfoTableDef& Table) {
    NameList result;
    for (const TZDBInfoColumnDef& column : Table.Columns) result.push_back(ToUtf8(column.Name));
    return result;
  };
  TZDBInfoTableDef tables, temporary, privileges;
  TZDBBaseTables::BuildTable(csAnsi, tables);
  TZDBTemporaryTables::BuildTable(csUnicode, temporary);
  TZDBTablePrivileges::BuildTable(csUnicode, privileges);
  // The positions used below count from this list: 3 is Version, 16 PublishedOn, 17 PublishID and
  // 18 CreateSQL. A column inserted in front of them shifts these indexes.
  EXPECT_EQ(names(tables), (NameList{"Name", "Description", "Attributes", "Version", "ReadOnly", "Encrypted",
                                     "RowSize", "IndexPageSize", "BlobBlockSize", "PublishBlockSize",
                                     "PublishCompression", "MaxRowBufferSize", "MaxIndexBufferSize",
                                     "MaxBlobBufferSize", "MaxPublishBufferSize", "Published", "PublishedOn",
                                     "PublishID", "CreateSQL", "DropSQL"}));
  EXPECT_EQ(tables.Columns[3].DataType, DataTypeDecimal);
  EXPECT_EQ(tables.Columns[3].Scale, 2);
  EXPECT_EQ(tables.Columns[16].DataType, DataTypeTimestamp);
  EXPECT_EQ(tables.Columns[17].Length, 60);
  EXPECT_TRUE(tables.Columns[18].IgnoreCase);
  EXPECT_FALSE(tables.Columns[1].IgnoreCase);
  // This definition was built for csAnsi, so its BLOB block size is compared with the minimum of
  // that character set. The other two are built for csUnicode.
  EXPECT_EQ(tables.BlobBlockSize, MinBlobBlockSize(csAnsi));
  EXPECT_EQ(tables.Indexes, (std::vector<TZDBInfoIndexDef>{{u"Name", 1}}));
  // The temporary list has neither the publishing columns nor the two SQL texts of the ordinary
  // table list.
  EXPECT_EQ(names(temporary), (NameList{"Name", "Description", "Attributes", "Version", "ReadOnly", "Encrypted",
                                        "RowSize", "IndexPageSize", "BlobBlockSize", "MaxRowBufferSize",
                                        "MaxIndexBufferSize", "MaxBlobBufferSize"}));
  EXPECT_EQ(names(privileges), (NameList{"Name", "Privilege", "GrantedTo", "GrantedBy"}));
  EXPECT_EQ(privileges.Columns[1].Length, 15);
  EXPECT_EQ(privileges.Indexes, (std::vector<TZDBInfoIndexDef>{{u"Name", 1}, {u"GrantedTo", 3}}));
  EXPECT_EQ(ToUtf8(TZDBTablePrivileges::GetTableName()), "TablePrivileges");
}

// ---- random pairs of definitions ------------------------------------------------------------------------

// What a script says, as "kind name" entries: "add column X", "alter constraint Y", "create index Z"...
std::multiset<std::string> NamedChanges(const String& Script) {
  // A multiset, so that a script naming the same change twice differs from one naming it once.
  std::multiset<std::string> changes;
  for (const String& statement : ScriptStatements(Script, u';')) {
    TZDBTokenPtr tree = ParseOneStatement(statement);
    // A statement that does not parse adds nothing, so the changes it should have named are
    // missing when the caller compares.
    if (tree == nullptr) continue;
    StatementRoundTrips(statement);
    const std::string text = ToUtf8(statement);
    if (text.rfind("ALTER TABLE ", 0) == 0) {
      // The actions of ALTER TABLE are the fourth argument. The loop accepts a null list; settings
      // leave no entry here, so the caller looks for the page size in the text itself.
      const TZDBExprToken* actions = tree->GetArgument(3);
      for (int32_t i = 0; actions != nullptr && i < actions->GetNumArguments(); ++i) {
        const TZDBExprToken* action = actions->GetArgument(i);
        const TZDBExprToken* object = action->GetArgument(0);
        std::string verb = action->TokenOperator == toADD     ? "add"
                           : action->TokenOperator == toALTER ? "alter"
                           : action->TokenOperator == toDROP  ? "drop"
                                                              : "other";
        const std::string kind = object->TokenType == ttCOLUMN ? "column" : "constraint";
        // ADD COLUMN "N0" BIGINT becomes "add column N0". An action that is not one of the three
        // known verbs enters as "other" and so cannot match a wanted entry.
        changes.insert(verb + " " + kind + " " + ToUtf8(object->Name));
      }
      continue;
    }
    for (const char* verb : {"CREATE INDEX ", "ALTER INDEX ", "DROP INDEX "}) {
      if (text.rfind(verb, 0) != 0) continue;
      // The first quoted name of an index statement is the index itself, the table comes later:
      // CREATE INDEX "ByParent" ON "Child" gives "create index ByParent". The verb's closing blank
      // separates the words, and only the verb is put in lower case.
      const size_t open = text.find('"');
      const size_t close = text.find('"', open + 1);
      std::string lower = verb;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      changes.insert(lower + text.substr(open + 1, close - open - 1));
    }
  }
  return changes;
}

// Each round builds an old definition, applies up to six random operations to a copy and records
// what they amount to. The script between the two must then name exactly those changes, each once.
TEST(CatalogTableSQL, RandomPairsNameExactlyTheChanges) {
  // The seed is fixed, so a failing round comes back on the next run. Adding, removing or
  // reordering a pick changes the pairs that follow it.
  std::mt19937 random(20261213);
  // Gives 0 to Count - 1. Count must be above zero, since the remainder by zero is undefined; the
  // callers below make sure of that before they pick from a list.
  auto pick = [&](int32_t Count) { return static_cast<int32_t>(random() % static_cast<uint32_t>(Count)); };
  for (int32_t round = 0; round < 60; ++round) {
    TTablesFixture f;
    NameCollations(f.Config);
    TZDBBaseTable* old = f.AddTable(u"T", {});
    const int32_t columnCount = 2 + pick(6);
    for (int32_t i = 0; i < columnCount; ++i) {
      const String name = u"C" + IntToText(i);
      if (pick(2) == 0)
        old->GetColumns().AddColumn(name, DataTypeInteger);
      else
        old->GetColumns().AddColumn(name, DataTypeCharacter, 0, 10 + pick(20));
    }
    auto column = [&](TZDBBaseTable& T) {
      // Picks from position 1 to the last one and leaves out position 0. This needs at least two
      // entries in the list, or pick would be called with zero.
      return T.GetColumns().GetColumn(1 + pick(T.GetColumns().GetCount() - 1))->GetName();
    };
    // pick(3) is drawn again at each test of i and is at most 2, so the loop ends by i = 2 and
    // adds none, one or two indexes.
    for (int32_t i = 0; i < pick(3); ++i) f.AddIndex(*old, u"X" + IntToText(i), itPlain, {column(*old)});
    for (int32_t i = 0; i < pick(3); ++i) f.AddKey(*old, u"U" + IntToText(i), ctUnique, {column(*old)});
    if (pick(2) == 0) AddCheck(*old, u"K", u"1 > 0");

    std::unique_ptr<TZDBBaseTable> changed = CopyOf(f, *old);
    std::map<std::string, std::string> expected;  // name -> change, for the kinds that compose
    auto note = [&](const std::string& Kind, const String& Name, const std::string& Change) {
      const std::string key = Kind + " " + ToUtf8(Name);
      const auto found = expected.find(key);
      // Works out the net change. N0 added, then retyped, stays "add"; dropped after that, it
      // vanishes from the map, for the old table never knew it. For an object of the old table the
      // latest change counts, so a drop replaces an earlier alter.
      const bool wasAdded = found != expected.end() && (found->second == "add" || found->second == "create");
      if (Change == "drop" && wasAdded)
        expected.erase(found);
      else if (Change == "alter" && wasAdded)
        return;
      else
        expected[key] = Change;
    };
    // One counter serves the new names and the numbers in changed checks. No name is used twice,
    // so an object is not dropped and then added again under its old name.
    int32_t next = 0;
    bool pageSizeChanged = false;
    const int32_t operations = pick(7);
    for (int32_t op = 0; op < operations; ++op) {
      TZDBColumns& columns = changed->GetColumns();
      switch (pick(9)) {
        case 0: {  // add a column somewhere
          const String name = u"N" + IntToText(next++);
          auto added = columns.GetNewObject();
          TZDBColumn* created = static_cast<TZDBColumn*>(added.get());
          created->SetName(name);
          created->SetType(DataTypeBigInt);
          columns.InsertOwned(1 + pick(columns.GetCount()), std::move(added));
          note("column", name, "add");
          break;
        }
        case 1: {  // drop a column that nothing else uses
          TZDBColumn* victim = columns.GetColumn(1 + pick(columns.GetCount() - 1));
          // Two entries are the least the list may shrink to, because later picks take GetCount()
          // - 1 as their range.
          bool used = columns.GetCount() <= 2;
          for (int32_t i = 0; i < changed->GetIndexes().GetCount(); ++i)
            if (changed->GetIndexes().GetIndex(i)->GetColumns().FindByName(victim->GetName(), false)) used = true;
          for (int32_t i = 0; i < changed->GetConstraints().GetCount(); ++i) {
            // The column list of a constraint can be null, so it is tested before the search.
            TZDBConstraintColumns* keyColumns = changed->GetConstraints().GetConstraint(i)->GetConstraintColumns();
            if (keyColumns != nullptr && keyColumns->FindByName(victim->GetName(), false)) used = true;
          }
          if (used) break;
          // Noted before the deletion, because the name is read from the column that the next line
          // frees.
          note("column", victim->GetName(), "drop");
          columns.DeleteAndFree(victim);
          break;
        }
        case 2: {  // move a column: not a change of its definition
          const int32_t from = 1 + pick(columns.GetCount() - 1);
          TZDBColumn* moving = columns.GetColumn(from);
          // Delete takes the column out without freeing it, so the same object can be inserted
          // again. The new position is drawn from the shorter list and may be its end.
          columns.Delete(from);
          columns.Insert(1 + pick(columns.GetCount()), moving);
          break;
        }
        case 3: {  // retype a column (never back to a type it had)
          TZDBColumn* retyped = columns.GetColumn(1 + pick(columns.GetCount() - 1));
          // Each change leads to a new type: INTEGER becomes VARCHAR(5), then VARCHAR(6), then
          // VARCHAR(7). Several of them still make one "alter", and the column cannot end up where
          // it began.
          if (retyped->GetDataType() == DataTypeCharacter)
            retyped->SetLength(retyped->GetLength() + 1);
          else
            retyped->SetType(DataTypeCharacter, SubTypeVarying, 5);
          note("column", retyped->GetName(), "alter");
          break;
        }
        case 4: {  // a new index
          const String name = u"NX" + IntToText(next++);
          f.AddIndex(*changed, name, itPlain, {column(*changed)});
          note("index", name, "create");
          break;
        }
        case 5: {  // drop or change an index
          TZDBIndexes& indexes = changed->GetIndexes();
          std::vector<TZDBIndex*> plain;
          for (int32_t i = 0; i < indexes.GetCount(); ++i)
            if (indexes.GetIndex(i)->GetIndexType() == itPlain) plain.push_back(indexes.GetIndex(i));
          // Besides having nothing to change, an empty list would make the pick below divide by
          // zero.
          if (plain.empty()) break;
          TZDBIndex* index = plain[static_cast<size_t>(pick(static_cast<int32_t>(plain.size())))];
          const String name = index->GetName();
          if (pick(2) == 0) {
            note("index", name, "drop");
            indexes.DeleteAndFree(index);
          } else {
            TZDBColumn* first = index->GetColumns().GetIndexColumn(0)->GetSourceColumn();
            TZDBColumn* other = changed->GetColumns().FindColumn(column(*changed), true);
            // Adding the column the index already starts with is skipped, and nothing is noted for
            // it.
            if (other == first) break;
            index->AddColumn(other);
            note("index", name, "alter");
          }
          break;
        }
        case 6: {  // a new unique key
          const String name = u"NU" + IntToText(next++);
          f.AddKey(*changed, name, ctUnique, {column(*changed)});
          note("constraint", name, "add");
          break;
        }
        case 7: {  // drop a constraint, or change the check
          TZDBConstraints& constraints = changed->GetConstraints();
          if (constraints.GetCount() == 0) break;
          TZDBConstraint* constraint = constraints.GetConstraint(pick(constraints.GetCount()));
          if (constraint->GetConstraintType() == ctCheck && pick(2) == 0) {
            // The number comes from the counter and the left side is 2, so the text differs from
            // the original "1 > 0" and from earlier changes. The check is therefore altered for
            // certain.
            constraint->SetCheckText(u"2 > " + IntToText(next++));
            note("constraint", constraint->GetName(), "alter");
          } else {
            note("constraint", constraint->GetName(), "drop");
            constraints.DeleteAndFree(constraint);
          }
          break;
        }
        default:
          // The size only grows, so several changes cannot cancel each other and the flag stays
          // right.
          changed->SetIndexPageSize(changed->GetIndexPageSize() + 8192);
          pageSizeChanged = true;
          break;
      }
    }
    std::multiset<std::string> wanted;
    for (const auto& [key, change] : expected) {
      // The key splits at its first blank, and the names made here contain none: "column N0" with
      // the change "add" becomes "add column N0".
      const size_t blank = key.find(' ');
      const std::string kind = key.substr(0, blank);
      const std::string name = key.substr(blank + 1);
      wanted.insert(kind == "index" ? change + " index " + name : change + " " + kind + " " + name);
    }
    old->BuildAlterSQL(TZDBConfigObject::AlterAlter, changed.get(), u';');
    const String script = old->GetAlterSQL();
    EXPECT_EQ(NamedChanges(script), wanted) << ToUtf8(script);
    EXPECT_EQ(script.find(u"INDEX PAGE SIZE") != String::npos, pageSizeChanged) << ToUtf8(script);
    // Covers the rounds without operations and those that only moved columns or added and dropped
    // the same object: the script must be empty then, and only then.
    EXPECT_EQ(script.empty(), wanted.empty() && !pageSizeChanged) << ToUtf8(script);
    if (!script.empty()) {
      EXPECT_EQ(script.back(), u';');
    }
  }
}

}  // namespace
}  // namespace zdbtest
