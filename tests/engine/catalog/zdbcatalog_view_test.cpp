// Stored views compiled from real SQL text against a catalog: which queries make a view updateable,
// when a recompile keeps or rebuilds the columns, the texts (parsed back by the SQL front end), the
// renaming of what a view's query names, the stream form, and the view containers' rules and tables.

#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "tests/engine/catalog/catalog_fixture.h"
#include "tests/engine/catalog/catalog_sql_text.h"

namespace {

using namespace zdbtest;
using namespace zdb;

using NameList = std::vector<std::string>;

// Orders(ID, Qty, Price) with a primary key on ID, and Items(ID, Qty).
struct TViewFixture : TCatalogFixture {
  TZDBBaseTable* Orders;
  TZDBBaseTable* Items;
  // Items gets no index at all, while Orders has a unique key on ID. The DISTINCT cases below rest
  // on that key: DISTINCT ID stays updateable and DISTINCT Qty does not.
  TViewFixture() {
    Orders = AddTable(u"Orders", {u"ID", u"Qty", u"Price"});
    AddIndex(*Orders, u"PK", itPrimaryKey, {u"ID"});
    Items = AddTable(u"Items", {u"ID", u"Qty"});
  }

  // Adds the view without compiling it, so a test can give it a faulty query and catch the error
  // from its own Compile call.
  TZDBView* NewView(StringView Name, StringView Query) {
    auto created = Schema().GetViews().GetNewObject(Config.GetSystemUser());
    // The pointer goes straight from one owner to the next. The cast is unchecked, so it relies on
    // this container creating TZDBView objects.
    std::unique_ptr<TZDBView> view(static_cast<TZDBView*>(created.release()));
    view->SetName(Name);
    view->SetDefinitionText(Query);
    // The move leaves the local pointer empty, so everything after this line must go through the
    // pointer AddOwned returns.
    TZDBView* added = Schema().GetViews().AddOwned(std::move(view));
    added->GrantDefaultPrivileges();
    return added;
  }

  // A compile error leaves this helper as an exception, so it suits only queries that are meant to
  // compile; use NewView for the others.
  TZDBView* AddView(StringView Name, StringView Query) {
    TZDBView* view = NewView(Name, Query);
    view->Compile();
    return view;
  }
};

// Lists every column in container order, hidden ones included, which is why the expected lists
// begin with __RowID.
NameList ColumnNames(const TZDBVirtualTable& Table) {
  NameList names;
  for (int32_t i = 0; i < Table.GetColumns().GetCount(); ++i) names.push_back(ToUtf8(Table.GetColumns().GetColumn(i)->GetName()));
  return names;
}

TEST(CatalogView, UpdatabilityFollowsTheQueryShape) {
  struct TCase {
    const char16_t* Query;
    bool Updateable;
  };
  // Grouping, a union, a join and a lone aggregate each make the view read-only. A computed column
  // or a WHERE clause does not.
  const TCase cases[] = {
      {u"SELECT ID, Qty FROM Orders", true},
      {u"SELECT Qty * Price AS Total, ID FROM Orders WHERE Qty > 1", true},
      {u"SELECT Qty, COUNT(*) AS N FROM Orders GROUP BY Qty", false},
      {u"SELECT ID FROM Orders UNION SELECT ID FROM Items", false},
      {u"SELECT Orders.ID, Items.Qty FROM Orders, Items WHERE Orders.ID = Items.ID", false},
      {u"SELECT COUNT(*) AS N FROM Orders", false},
      {u"SELECT DISTINCT ID FROM Orders", true},
      {u"SELECT DISTINCT Qty FROM Orders", false},
  };
  TViewFixture f;
  int32_t n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Query));
    // All the views live in one schema, so each needs its own name: the counter gives V1, V2 and
    // so on.
    TZDBView* view = f.AddView(u"V" + IntToText(++n), c.Query);
    EXPECT_EQ(view->GetUpdateable(), c.Updateable);
    // Even a query with one result column gives two here, the row ID and its own. The check is
    // fatal because the next line reads column 0.
    ASSERT_GE(view->GetColumns().GetCount(), 2);
    EXPECT_EQ(ToUtf8(view->GetColumns().GetColumn(0)->GetName()), "__RowID");
    // Indexability is the reverse of updatability: an updateable view raises 902, and a read-only
    // one passes, which reads as 0.
    EXPECT_EQ(ErrorCode([&] { view->CheckIndexable(); }), c.Updateable ? 902 : 0);
  }
}

TEST(CatalogView, IndexingAnUpdateableViewNamesTheViewAndTheReason) {
  TViewFixture f;
  TZDBView* view = f.AddView(u"Live", u"SELECT ID, Qty FROM Orders");
  try {
    view->CheckIndexable();
    // FAIL records the failure and leaves the test, so a call that raises nothing cannot pass
    // unnoticed.
    FAIL() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 902);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()),
              "An error occurred with the view Live (You cannot create an index on an updateable view)");
  }
}

TEST(CatalogView, RecompileKeepsAnUnchangedShapeAndRebuildsAChangedOne) {
  TViewFixture f;
  TZDBView* view = f.AddView(u"Grouped", u"SELECT Qty, COUNT(*) AS N FROM Orders GROUP BY Qty");
  ASSERT_FALSE(view->GetUpdateable());
  EXPECT_EQ(ColumnNames(*view), (NameList{"__RowID", "Qty", "N"}));
  TCatalogFixture::AddIndex(*view, u"ByQty", itPlain, {u"Qty"});
  // Column 0 is the row ID, so Qty is column 1. Its ID is kept to show, along with the surviving
  // index, that the recompile left the columns in place.
  const int32_t qtyID = view->GetColumns().GetColumn(1)->GetID();
  // Building the fixture and the view may have set the flag. It is cleared here so that the check
  // below measures the recompile alone.
  f.Catalog->SetModified(false);

  // The text has not changed, so the compiled state has to be dropped by hand before Compile.
  // After SetDefinitionText further down, Compile is called on its own.
  view->Decompile();
  view->Compile();
  EXPECT_EQ(view->GetColumns().GetColumn(1)->GetID(), qtyID);
  EXPECT_EQ(view->GetIndexes().FindByName(u"ByQty", false) != nullptr, true);
  EXPECT_FALSE(f.Catalog->GetModified());

  // A new type of a base column changes the result's shape: the columns are made again, the index goes,
  // and still the catalog is not marked.
  f.Orders->GetColumns().FindColumn(u"Qty", true)->SetDataType(DataTypeDecimal);
  // Cleared after the type change, so that a mark left by altering the table is not taken for one
  // left by the recompile.
  f.Catalog->SetModified(false);
  view->Decompile();
  view->Compile();
  EXPECT_EQ(view->GetColumns().GetColumn(1)->GetDataType(), DataTypeDecimal);
  // With false as its second argument the lookup gives null for a missing name, so the lost index
  // shows up as a plain comparison.
  EXPECT_EQ(view->GetIndexes().FindByName(u"ByQty", false), nullptr);
  EXPECT_FALSE(f.Catalog->GetModified());

  // A changed query with a different updatability rebuilds as well.
  view->SetDefinitionText(u"SELECT ID, Qty FROM Orders");
  view->Compile();
  EXPECT_TRUE(view->GetUpdateable());
  EXPECT_EQ(ColumnNames(*view), (NameList{"__RowID", "ID", "Qty"}));
}

TEST(CatalogView, CreateTextsEndWithTheVersionAndParseBack) {
  TViewFixture f;
  // The query ends in blanks and two line breaks. The expected text has none of them, so VERSION
  // follows on the very next line.
  TZDBView* plain = f.AddView(u"Plain", u"SELECT ID, Qty FROM Orders  \r\n\r\n");
  EXPECT_EQ(ToUtf8(plain->GetCreateSQL(false, false, false)),
            "CREATE VIEW \"Plain\" AS\r\nSELECT ID, Qty FROM Orders\r\nVERSION 1.00");
  // The three flags make no difference to this view's text: all true and all false give the same
  // statement.
  EXPECT_EQ(ToUtf8(plain->GetCreateSQL(true, true, true)), ToUtf8(plain->GetCreateSQL(false, false, false)));
  EXPECT_EQ(ToUtf8(plain->GetDropSQL(false, false)), "DROP VIEW \"Plain\"");

  TZDBView* full = f.AddView(u"Big Orders", u"SELECT ID FROM Orders WHERE Qty > 2");
  full->SetWithCheck(true);
  // Trailing white space is dropped and the quote doubled, so this value is written as 'it''s
  // ours'.
  full->SetDescription(u"it's ours  \r\n");
  full->SetAttributes(u"a'b");
  // The raw value counts ten-thousandths: 12500 / 10000 = 1.25, which the statement shows with two
  // decimals.
  full->SetUserVersion(Currency::FromRaw(12500));
  // The clauses have a fixed order: query, check option, description, version, attributes. Those
  // left unset, as in the plain view above, are omitted, except the version.
  EXPECT_EQ(ToUtf8(full->GetCreateSQL(false, false, false)),
            "CREATE VIEW \"Big Orders\" AS\r\nSELECT ID FROM Orders WHERE Qty > 2\r\nWITH CHECK OPTION\r\n"
            "DESCRIPTION 'it''s ours'\r\nVERSION 1.25\r\nATTRIBUTES 'a''b'");
  EXPECT_EQ(ToUtf8(full->GetDropSQL(false, false)), "DROP VIEW \"Big Orders\"");
  for (TZDBView* view : {plain, full}) {
    EXPECT_TRUE(StatementRoundTrips(view->GetCreateSQL(false, false, false)));
    EXPECT_TRUE(StatementRoundTrips(view->GetDropSQL(false, false)));
  }
}

TEST(CatalogView, AlterTexts) {
  TViewFixture f;
  TZDBView* source = f.AddView(u"V", u"SELECT Qty, COUNT(*) AS N FROM Orders GROUP BY Qty");
  TCatalogFixture::AddIndex(*source, u"ByQty", itPlain, {u"Qty"});

  // Only the description differs: the unchanged query, the description line, no index statements.
  TZDBView target(&f.Config, nullptr, f.Catalog);
  target.Assign(*source, false);
  target.SetDescription(u"counted");
  source->BuildAlterSQL(TZDBConfigObject::AlterAlter, &target, u';');
  const String describe = source->GetAlterSQL();
  // The query is written out although only the description differs, and the ALTER text carries no
  // VERSION line, unlike the CREATE text.
  EXPECT_EQ(ToUtf8(describe),
            "ALTER VIEW \"V\" AS\r\nSELECT Qty, COUNT(*) AS N FROM Orders GROUP BY Qty\r\nDESCRIPTION 'counted'");
  EXPECT_TRUE(StatementRoundTrips(describe));

  // A new query re-creates the target's visible indexes after the ALTER.
  target.SetDescription(u"");
  target.SetDefinitionText(u"SELECT Qty, SUM(Price) AS N FROM Orders GROUP BY Qty");
  target.SetWithCheck(true);
  // Each build replaces the text of the one before: the script below holds two statements, not the
  // earlier ALTER as well.
  source->BuildAlterSQL(TZDBConfigObject::AlterAlter, &target, u';');
  // The script is split at the same separator that was handed to BuildAlterSQL.
  const std::vector<String> statements = ScriptStatements(source->GetAlterSQL(), u';');
  ASSERT_EQ(statements.size(), 2u) << ToUtf8(source->GetAlterSQL());
  EXPECT_EQ(ToUtf8(statements[0]),
            "ALTER VIEW \"V\" AS\r\nSELECT Qty, SUM(Price) AS N FROM Orders GROUP BY Qty\r\nWITH CHECK OPTION");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test; the rest of the index statement is left open.
  EXPECT_EQ(ToUtf8(statements[1]).rfind("CREATE INDEX \"ByQty\" ON \"V\"", 0), 0u) << ToUtf8(statements[1]);
  for (const String& statement : statements) EXPECT_TRUE(StatementRoundTrips(statement));

  // Equal views give no text; create and drop give the full texts.
  TZDBView same(&f.Config, nullptr, f.Catalog);
  same.Assign(*source, false);
  source->BuildAlterSQL(TZDBConfigObject::AlterAlter, &same, u';');
  EXPECT_EQ(source->GetAlterSQL(), u"");
  // Create and drop have nothing to compare with, so they take a null target.
  source->BuildAlterSQL(TZDBConfigObject::AlterCreate, nullptr, u';');
  EXPECT_EQ(source->GetAlterSQL(), source->GetCreateSQL(false, false, false));
  source->BuildAlterSQL(TZDBConfigObject::AlterDrop, nullptr, u';');
  EXPECT_EQ(source->GetAlterSQL(), u"DROP VIEW \"V\"");
}

TEST(CatalogView, RenamingWhatTheQueryNamesRewritesItsText) {
  TViewFixture f;
  TZDBRoutine* twice = f.AddRoutine(true, u"Twice");
  twice->SetDefinitionText(u"FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END");
  // The order matters: compiling yields the tokens from which the parameters and the result are
  // then built. All of it comes before the view is compiled, because the view's query calls Twice
  // with one argument.
  twice->GetDefinition().Compile();
  twice->BuildParams(*twice->GetDefinition().GetTokens());
  twice->BuildResultParam(*twice->GetDefinition().GetTokens());
  TZDBView* view = f.AddView(u"V", u"SELECT ID, Twice(Qty) AS Q FROM Orders");
  // Names neither Orders nor Twice. It is the control that shows a rename leaves unrelated views
  // alone.
  TZDBView* other = f.AddView(u"W", u"SELECT ID FROM Items");
  // Compiling the view filled these lists with the catalog's own objects, so the checks compare
  // pointers rather than names.
  ASSERT_EQ(view->GetReferencedTables().GetCount(), 1);
  EXPECT_EQ(view->GetReferencedTables().GetTable(0), f.Orders);
  ASSERT_EQ(view->GetReferencedFunctions().GetCount(), 1);
  EXPECT_EQ(view->GetReferencedFunctions().GetObject(0), twice);

  f.Catalog->SetModified(false);
  // The references are altered first, with the new name passed in while the table still bears the
  // old one; SetName follows.
  f.Orders->AlterReferences(u"Sales Orders");
  f.Orders->SetName(u"Sales Orders");
  // The new name contains a space, so it is put in double quotes. Double, further down, needs none
  // and is written bare.
  EXPECT_EQ(ToUtf8(view->GetDefinitionText()), "SELECT ID, Twice(Qty) AS Q FROM \"Sales Orders\"");
  EXPECT_EQ(ToUtf8(other->GetDefinitionText()), "SELECT ID FROM Items");
  EXPECT_TRUE(f.Catalog->GetModified());

  // The second rename works on text the first has already rewritten, so both changes must show in
  // the result.
  twice->AlterReferences(u"Double");
  twice->SetName(u"Double");
  EXPECT_EQ(ToUtf8(view->GetDefinitionText()), "SELECT ID, Double(Qty) AS Q FROM \"Sales Orders\"");
  // The rewritten text compiles against the renamed objects.
  view->Decompile();
  EXPECT_EQ(ErrorCode([&] { view->Compile(); }), 0);
  // The new table name resolves to the same object as before the rename.
  EXPECT_EQ(view->GetReferencedTables().GetTable(0), f.Orders);
}

TEST(CatalogView, AViewKeepsWhatItNamesFromBeingDropped) {
  TViewFixture f;
  TZDBView* view = f.AddView(u"V", u"SELECT ID FROM Orders");
  // Cleared first, so that the list holds only what this build finds.
  f.Orders->GetDependencies().Clear();
  f.Orders->BuildDependencies();
  // IndexOf gives a position from 0 up when the view is listed and a negative number when it is
  // not. Items, which the view does not name, serves as the counterexample.
  EXPECT_GE(f.Orders->GetDependencies().IndexOf(view), 0);
  f.Items->GetDependencies().Clear();
  f.Items->BuildDependencies();
  EXPECT_LT(f.Items->GetDependencies().IndexOf(view), 0);
}

TEST(CatalogView, CompileErrorsNameTheView) {
  TViewFixture f;
  // Added through NewView because the compile must fail inside the try block below, not in the
  // fixture.
  TZDBView* view = f.NewView(u"Broken", u"SELECT Nothing FROM Orders");
  try {
    view->Compile();
    FAIL() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 700);
    EXPECT_NE(e.GetErrorMsg().find(u"Broken view"), String::npos) << ToUtf8(e.GetErrorMsg());
  }
  // Words left over after a complete query are an error, not ignored. The same view object is used
  // again after its failed compile.
  view->SetDefinitionText(u"SELECT ID FROM Orders trailing words");
  EXPECT_EQ(ErrorCode([&] { view->Compile(); }), 700);
  view->SetDefinitionText(u"SELECT ID FROM Missing");
  EXPECT_EQ(ErrorCode([&] { view->Compile(); }), 700);
}

TEST(CatalogView, StreamRoundTripAndANewTextDecompiles) {
  TViewFixture f;
  TZDBView* view = f.AddView(u"V", u"SELECT ID, Qty FROM Orders");
  view->SetWithCheck(true);
  TZDBMemoryStream stream(csUnicode);
  view->Save(stream, false);

  TZDBView copy(&f.Config, nullptr, f.Catalog);
  // The copy is given the container as its parent but is not added to it, where its name would
  // clash with the original's.
  copy.SetParent(&f.Schema().GetViews());
  // Saving leaves the position at the end, so the stream is rewound before it is read.
  stream.SetPosition(0);
  copy.Load(stream);
  // Loading must use up exactly what saving wrote; a field read on one side only would leave the
  // position off the end.
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  EXPECT_TRUE(copy.Compare(*view, true));
  EXPECT_TRUE(copy.GetWithCheck());
  EXPECT_TRUE(copy.GetUpdateable());
  EXPECT_EQ(ColumnNames(copy), ColumnNames(*view));
  // The copy has not been compiled, so the updatability and the columns checked above came from
  // the stream.
  EXPECT_FALSE(copy.GetDefinition().GetCompiled());

  // Saving again gives the same bytes.
  TZDBMemoryStream again(csUnicode);
  copy.Save(again, false);
  EXPECT_EQ(Bytes(again), Bytes(stream));

  // The check-option flag and the text both take part in the comparison.
  copy.SetWithCheck(false);
  EXPECT_FALSE(copy.Compare(*view, true));
  // The flag is restored first, so that the comparison after the next line can fail on the text
  // alone.
  copy.SetWithCheck(true);
  copy.SetDefinitionText(u"SELECT ID FROM Orders");
  EXPECT_FALSE(copy.Compare(*view, true));
}

TEST(CatalogView, ContainersRefuseTakenNamesAndNameTheirKinds) {
  TViewFixture f;
  // Left uncompiled, since the duplicate checks below need only its name.
  TZDBView* view = f.NewView(u"Orders2", u"SELECT ID FROM Orders");
  EXPECT_EQ(ToUtf8(view->GetTypeName()), "view");

  // A view cannot take a table's name.
  auto clash = f.Schema().GetViews().GetNewObject(f.Config.GetSystemUser());
  // The lower-case spelling still clashes with the table Orders, so names are compared without
  // regard to case, and across containers.
  clash->SetName(u"orders");
  EXPECT_EQ(ErrorCode([&] { f.Schema().GetViews().CheckDuplicate(clash.get()); }), 400);

  // A derived table cannot take a table's or a view's name; the error names the internal name.
  TZDBTemporaryViews& derived = f.Schema().GetTemporaryViews();
  EXPECT_EQ(ToUtf8(derived.GetTypeName()), "derived table");
  // Orders is a table and Orders2 a view, so both kinds are covered.
  for (const char16_t* name : {u"Orders", u"Orders2"}) {
    auto temporary = derived.GetNewObject(nullptr);
    temporary->SetName(name);
    EXPECT_EQ(ErrorCode([&] { derived.CheckDuplicate(temporary.get()); }), 400) << ToUtf8(name);
  }
  auto first = derived.GetNewObject(nullptr);
  first->SetName(u"T1");
  // The name and the internal name differ on purpose. The second table, named t1, clashes with T1,
  // yet the message says T, which can only come from the table already present.
  first->SetInternalName(u"T");
  first->SetTemporary(true);
  TZDBConfigObject* added = derived.AddOwned(std::move(first));
  EXPECT_EQ(ToUtf8(added->GetTypeName()), "derived table");
  auto second = derived.GetNewObject(nullptr);
  second->SetName(u"t1");
  try {
    derived.CheckDuplicate(second.get());
    FAIL() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 400);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "The derived table T already exists");
  }
  // Derived tables never mark the catalog modified.
  f.Catalog->SetModified(false);
  derived.SetModified(true);
  EXPECT_FALSE(f.Catalog->GetModified());
}

TEST(CatalogView, AllPrivilegesAreSevenAndRestrictedOnesTheFourRowPrivileges) {
  TViewFixture f;
  TZDBView view(&f.Config, f.Config.GetSystemUser(), f.Catalog);
  view.SetName(u"V");
  view.GrantAllPrivileges(f.Config.GetSystemUser(), f.Config.GetSystemUser());
  view.GrantRestrictedPrivileges(f.Config.GetSystemUser(), f.Config.GetAdminRole());
  std::vector<int32_t> all, restricted;
  TZDBPrivileges& privileges = view.GetPrivileges();
  // Both grants land in one list, so the entries are sorted out by grantee: the system user's go
  // to one vector and the admin role's to the other.
  for (int32_t i = 0; i < privileges.GetCount(); ++i) {
    TZDBPrivilege* privilege = privileges.GetPrivilege(i);
    (privilege->GetGrantedTo() == f.Config.GetSystemUser() ? all : restricted).push_back(privilege->GetNumber());
  }
  // Vectors compare element by element, so the numbers must also come in ascending order for each
  // grantee.
  EXPECT_EQ(all, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(restricted, (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(CatalogView, ResultTablesGetTheVisibleIndexesOverTheirOwnColumns) {
  TViewFixture f;
  TZDBView* view = f.AddView(u"V", u"SELECT Qty, COUNT(*) AS N FROM Orders GROUP BY Qty");
  // The leading minus asks for a descending column, as the copied index confirms below.
  TCatalogFixture::AddIndex(*view, u"ByBoth", itPlain, {u"-N", u"Qty"});
  TZDBView result(&f.Config, nullptr, f.Catalog);
  result.GetColumns().AddColumn(u"__RowID", DataTypeInteger)->SetHidden(true);
  // Spelled in lower case to show that index columns are matched to the result's columns without
  // regard to case.
  result.GetColumns().AddColumn(u"qty", DataTypeInteger);
  result.GetColumns().AddColumn(u"N", DataTypeInteger);
  view->CreateResultTableIndexes(result);
  TZDBIndex* copied = static_cast<TZDBIndex*>(result.GetIndexes().FindByName(u"ByBoth", false));
  ASSERT_NE(copied, nullptr);
  // Only the visible index: the view's own hidden result indexes stay behind.
  EXPECT_EQ(result.GetIndexes().GetCount(), 1);
  ASSERT_EQ(copied->GetColumns().GetCount(), 2);
  // The copy must point at the result's own columns, not the view's: N is column 2 there and qty
  // is column 1, after the row ID.
  EXPECT_EQ(copied->GetColumns().GetIndexColumn(0)->GetSourceColumn(), result.GetColumns().GetColumn(2));
  EXPECT_TRUE(copied->GetColumns().GetIndexColumn(0)->GetDescending());
  EXPECT_EQ(copied->GetColumns().GetIndexColumn(1)->GetSourceColumn(), result.GetColumns().GetColumn(1));

  TZDBView lacking(&f.Config, nullptr, f.Catalog);
  lacking.GetColumns().AddColumn(u"Qty", DataTypeInteger);
  // This result has no N, which the index needs. The call raises 401, and no half-built index
  // stays behind.
  EXPECT_EQ(ErrorCode([&] { view->CreateResultTableIndexes(lacking); }), 401);
  EXPECT_EQ(lacking.GetIndexes().GetCount(), 0);
}

TEST(CatalogView, InformationTables) {
  auto names = [](const TZDBInfoTableDef& Table) {
    NameList result;
    for (const TZDBInfoColumnDef& column : Table.Columns) result.push_back(ToUtf8(column.Name));
    return result;
  };
  TZDBInfoTableDef views, temporary, columns, indexes, indexColumns, privileges;
  TZDBViews::BuildTable(csAnsi, views);
  TZDBTemporaryViews::BuildTable(csUnicode, temporary);
  TZDBViewColumns::BuildTable(csAnsi, columns);
  TZDBViewIndexes::BuildTable(csAnsi, indexes);
  TZDBViewIndexColumns::BuildTable(csAnsi, indexColumns);
  TZDBViewPrivileges::BuildTable(csAnsi, privileges);
  EXPECT_EQ(names(views), (NameList{"Name", "Description", "Attributes", "Version", "Definition", "Updateable",
                                    "WithCheck", "CreateSQL", "DropSQL"}));
  // Position 3 is Version in the list above. Likewise 0 is Name, 4 is Definition and 7 is
  // CreateSQL, so a change to the column order must be carried into these checks.
  EXPECT_EQ(views.Columns[3].DataType, DataTypeDecimal);
  EXPECT_EQ(views.Columns[3].Scale, 2);
  EXPECT_TRUE(views.Columns[0].IgnoreCase);
  EXPECT_FALSE(views.Columns[4].IgnoreCase);
  EXPECT_TRUE(views.Columns[7].IgnoreCase);
  // The blob block size follows the character set passed to BuildTable, so the ANSI and Unicode
  // tables are each checked against their own minimum.
  EXPECT_EQ(views.BlobBlockSize, MinBlobBlockSize(csAnsi));
  EXPECT_EQ(temporary.BlobBlockSize, MinBlobBlockSize(csUnicode));
  EXPECT_EQ(views.Indexes, (std::vector<TZDBInfoIndexDef>{{u"Name", 1}}));
  EXPECT_EQ(names(temporary), (NameList{"Name", "Description", "Definition", "Updateable"}));
  EXPECT_EQ(names(columns), (NameList{"ViewName", "Name", "Origin", "Type", "Collation", "Length", "Precision",
                                      "Scale", "OrdinalPos"}));
  EXPECT_EQ(columns.Columns[2].Length, 120);
  EXPECT_EQ(columns.Columns[3].Length, 30);
  EXPECT_EQ(columns.Indexes, (std::vector<TZDBInfoIndexDef>{{u"ViewName", 1}, {u"Name", 2}}));
  EXPECT_EQ(names(indexes), (NameList{"ViewName", "Name", "Description", "Type", "CreateSQL", "DropSQL"}));
  EXPECT_EQ(indexes.Columns[3].Length, 15);
  EXPECT_EQ(names(indexColumns), (NameList{"ViewName", "IndexName", "ColumnName", "Descending", "Collation", "OrdinalPos"}));
  EXPECT_EQ(indexColumns.Indexes,
            (std::vector<TZDBInfoIndexDef>{{u"ViewName", 1}, {u"IndexName", 2}, {u"ColumnName", 3}}));
  EXPECT_EQ(names(privileges), (NameList{"Name", "Privilege", "GrantedTo", "GrantedBy"}));
  // The number beside each name matches the column's position counted from one: GrantedTo is the
  // third column, after Name and Privilege.
  EXPECT_EQ(privileges.Indexes, (std::vector<TZDBInfoIndexDef>{{u"Name", 1}, {u"GrantedTo", 3}}));
  const NameList tableNames{ToUtf8(TZDBViews::GetTableName()),           ToUtf8(TZDBTemporaryViews::GetTableName()),
                            ToUtf8(TZDBViewColumns::GetTableName()),     ToUtf8(TZDBViewIndexes::GetTableName()),
                            ToUtf8(TZDBViewIndexColumns::GetTableName()), ToUtf8(TZDBViewPrivileges::GetTableName())};
  EXPECT_EQ(tableNames, (NameList{"Views", "TemporaryViews", "ViewColumns", "ViewIndexes", "ViewIndexColumns",
                                  "ViewPrivileges"}));
}

}  // namespace
