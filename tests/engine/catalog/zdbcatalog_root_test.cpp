// The catalog root, its schemas and the object bases: IDs, modified tracking, stream forms, lock
// forwarding, lookups with temporary objects and user visibility, reference binding, derived tables,
// star expansion, the query classification and the result-table layouts.

#include <algorithm>
#include <string>

#include "tests/engine/catalog/catalog_fixture.h"

namespace {

using namespace zdbtest;
using namespace zdb;

// Checks the catalog by building small schemas in memory, calling one operation and comparing
// names, positions, bytes or error numbers. The fixture supplies a configuration with a catalog
// and its default schema, and the query builder makes token trees directly, so no SQL text is
// parsed. Stream tests save from one fixture and load into a second one, and failures go through
// ErrorCode, which turns a raised error into its number. Positions matter throughout: column 0 of
// a table is the row ID, so the first declared column is number 1, while select items, indexes and
// parameters count from 0. NewUser adds a user with a lock slot of its own, owned by the
// configuration, for the visibility checks.
TZDBUser* NewUser(TZDBConfig& Config, StringView Name) {
  auto user = std::make_unique<TZDBUser>(&Config);
  user->SetName(Name);
  user->SetPassword(u"pw");
  user->SetLockSlot(Config.GetNewUserLockSlot());
  return Config.GetUsers().AddOwned(std::move(user));
}

// ---- object bases ---------------------------------------------------------------------------------

TEST(CatalogObjects, IDsComeFromTheCatalogAndLeaveTheConfigurationCounterAlone) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"A"});
  while (f.Catalog->GetLastID() < 10) f.Catalog->GetNextID();
  // Read after the table is built, so that only the new column lies between the two readings.
  const int32_t configLastID = f.Config.GetLastID();
  // The loop above left the last ID at 10, so the column must get 11 from the catalog while the
  // configuration's counter stands still.
  TZDBColumn* column = table->GetColumns().AddColumn(u"B", DataTypeInteger);
  EXPECT_EQ(column->GetID(), 11);
  EXPECT_EQ(f.Config.GetLastID(), configLastID);
}

TEST(CatalogObjects, WithoutCatalogVersionZeroAndContainerKeepsWhatItWasGiven) {
  TZDBConfig config;
  // A null catalog is allowed; the version then reads as zero.
  TZDBColumn column(&config, nullptr);
  EXPECT_EQ(column.GetConfigVersion(), Currency{});
  TZDBColumns columns(&config, nullptr);
  // With no catalog to ask, the container answers with the value set here.
  columns.SetCatalogVersion(Currency::FromRaw(20300));
  columns.SetCatalogCharacterSet(csAnsi);
  EXPECT_EQ(columns.GetCatalogVersion(), Currency::FromRaw(20300));
  EXPECT_EQ(columns.GetCatalogCharacterSet(), csAnsi);
  EXPECT_EQ(columns.GetConfigCharacterSet(), csAnsi);
  // With a catalog the catalog's values win.
  TCatalogFixture f;
  f.Catalog->SetVersion(Currency::FromRaw(20400));
  TZDBColumns owned(&f.Config, f.Catalog);
  // The value set here must not show: the container has a catalog, so the getter gives that
  // catalog's 20400 and not 10000.
  owned.SetCatalogVersion(Currency::FromRaw(10000));
  EXPECT_EQ(owned.GetCatalogVersion(), Currency::FromRaw(20400));
  EXPECT_EQ(owned.GetCatalogCharacterSet(), f.Config.GetCharacterSet());
}

TEST(CatalogObjects, OnlyStoredObjectsMarkTheCatalogModified) {
  TCatalogFixture f;
  TZDBBaseTable* stored = f.AddTable(u"Stored", {u"A"});
  // The last argument makes the table temporary.
  TZDBBaseTable* temporary = f.AddTable(u"Scratch", {u"A"}, nullptr, true);
  // Building the tables may have set both flags, so they are cleared before the changes under
  // test.
  f.Config.SetModified(false);
  f.Catalog->SetModified(false);
  // Temporary tables are not part of the saved catalog, so neither a changed nor an added column
  // of theirs may mark it.
  temporary->GetColumns().GetColumn(1)->SetModified(true);
  temporary->GetColumns().AddColumn(u"B", DataTypeInteger);
  EXPECT_FALSE(f.Catalog->GetModified());
  // The mark climbs from the column through its stored table to the catalog and stops there; the
  // configuration stays unmarked.
  stored->GetColumns().GetColumn(1)->SetModified(true);
  EXPECT_TRUE(f.Catalog->GetModified());
  EXPECT_FALSE(f.Config.GetModified());
}

// ---- schemas --------------------------------------------------------------------------------------

TEST(Schema, StreamHoldsTablesViewsProceduresFunctionsInThatOrder) {
  TCatalogFixture f;
  TZDBSchema& schema = f.Schema();
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"A"});
  TZDBRoutine* p1 = f.AddRoutine(false, u"P1");
  TZDBRoutine* p2 = f.AddRoutine(false, u"P2");
  // Three temporary tables that must leave no trace in the stream, neither in a count nor as an
  // object.
  for (int32_t i = 0; i < 3; ++i) f.AddTable(u"Temp" + IntToText(i), {u"X"}, nullptr, true);

  TZDBMemoryStream whole(csUnicode), expected(csUnicode);
  schema.Save(whole, false);
  // The qualified call bypasses the virtual Save and writes just the part the schema inherits. The
  // lists are then added by hand.
  schema.TZDBPrivilegedCatalogObject::Save(expected, false);
  // Each list is a count followed by its objects: 1 table, 0 views, 2 procedures, 0 functions. An
  // empty list still writes its 0, otherwise a reader would take the next count for it.
  expected.WriteInteger(1);
  table->Save(expected, false);
  expected.WriteInteger(0);
  expected.WriteInteger(2);
  p1->Save(expected, false);
  p2->Save(expected, false);
  expected.WriteInteger(0);
  EXPECT_EQ(Bytes(whole), Bytes(expected));

  // Read back into a fresh catalog: the same objects, no temporary tables.
  TCatalogFixture g;
  // Rewound because the save left the position at the end.
  whole.SetPosition(0);
  g.Schema().Load(whole);
  EXPECT_EQ(g.Schema().GetTables().GetCount(), 1);
  EXPECT_EQ(g.Schema().GetProcedures().GetCount(), 2);
  EXPECT_EQ(g.Schema().GetTemporaryTables().GetCount(), 0);
  EXPECT_TRUE(g.Schema().Compare(schema, true));
}

// A table that records, when it is locked or unlocked, whether its schema holds the write lock.
class TWatchedTable : public TZDBBaseTable {
 public:
  // The log is held by reference and shared by the watched tables of a test, so the entries for T1
  // and T2 form one sequence.
  TWatchedTable(TZDBConfig* Config, TZDBCatalog* Catalog, TZDBSchema* Schema, std::vector<std::string>& Log)
      : TZDBBaseTable(Config, nullptr, Catalog), FSchema(Schema), FLog(Log) {}
  // The entry is made before the base class is called, so it shows the schema's state at the
  // moment the call reaches the table.
  void Lock(int32_t LockType) override {
    FLog.push_back("lock " + ToUtf8(GetName()) + (SchemaLocked() ? " after schema" : " before schema"));
    TZDBBaseTable::Lock(LockType);
  }
  // On the way out the wording is turned round: a write bit that is still set means the schema has
  // not been released yet.
  void Unlock(int32_t LockType) override {
    FLog.push_back("unlock " + ToUtf8(GetName()) + (SchemaLocked() ? " before schema" : " after schema"));
    TZDBBaseTable::Unlock(LockType);
  }

 private:
  // The lock state is a set of bits, so the write bit is masked out rather than compared with the
  // whole value.
  bool SchemaLocked() const { return (FSchema->GetLockState() & lsWriteLocked) != 0; }
  TZDBSchema* FSchema;
  std::vector<std::string>& FLog;
};

TEST(Schema, WriteLockTakesSchemaThenTablesAndReleasesTablesFirst) {
  TCatalogFixture f;
  std::vector<std::string> log;
  TZDBSchema& schema = f.Schema();
  for (StringView name : {u"T1", u"T2"}) {
    auto table = std::make_unique<TWatchedTable>(&f.Config, f.Catalog, &schema, log);
    table->SetName(name);
    // AddOwned gives the table to the schema's table list, and the plain pointer it returns is
    // entered in the transaction list as well.
    schema.GetTransactionTables().Add(schema.GetTables().AddOwned(std::move(table)));
  }
  // The schema has to be held before the first table and released after the last one. The tables
  // are unlocked in list order, T1 then T2, not in reverse.
  schema.Lock(ltWrite);
  schema.Unlock(ltWrite);
  EXPECT_EQ(log, (std::vector<std::string>{"lock T1 after schema", "lock T2 after schema", "unlock T1 before schema",
                                           "unlock T2 before schema"}));
  // Shared and read locks stay with the schema.
  log.clear();
  schema.Lock(ltRead);
  schema.Unlock(ltRead);
  EXPECT_TRUE(log.empty());
}

TEST(Schema, TransactionStateAndCountsReachTransactionTables) {
  TCatalogFixture f;
  TZDBSchema& schema = f.Schema();
  TZDBBaseTable* table = f.AddTable(u"T", {u"A"});
  // Entered by hand, since this is the list through which the schema passes on the count and the
  // state checked below.
  schema.GetTransactionTables().Add(table);
  // Count and state are separate: the count goes from 0 to 1 and back, while StartTransaction and
  // EndTransaction set and clear the osInTransaction bit.
  schema.IncTransactionLockCount();
  schema.StartTransaction();
  EXPECT_EQ(table->GetTransactionLockCount(), 1);
  EXPECT_TRUE(table->GetObjectState() & osInTransaction);
  schema.DecTransactionLockCount();
  schema.EndTransaction();
  EXPECT_EQ(table->GetTransactionLockCount(), 0);
  EXPECT_FALSE(table->GetObjectState() & osInTransaction);
}

TEST(Schema, CombinedListsPutTablesBeforeViewsAndFunctionsBeforeProcedures) {
  TCatalogFixture f;
  TZDBSchema& schema = f.Schema();
  f.AddTable(u"T1", {u"A"});
  // The view is added between the two tables, so an answer in order of creation would be T1, V1,
  // T2 and fail.
  auto view = schema.GetViews().GetNewObject(f.Config.GetSystemUser());
  view->SetName(u"V1");
  schema.GetViews().AddOwned(std::move(view));
  f.AddTable(u"T2", {u"A"});
  std::vector<String> names;
  for (TZDBConfigObject* o : schema.GetVirtualTables().GetObjects()) names.push_back(o->GetName());
  EXPECT_EQ(names, (std::vector<String>{u"T1", u"T2", u"V1"}));
  // Added before the function on purpose; the combined list still has to put F first.
  f.AddRoutine(false, u"P");
  f.AddRoutine(true, u"F");
  names.clear();
  for (TZDBConfigObject* o : schema.GetRoutines().GetObjects()) names.push_back(o->GetName());
  EXPECT_EQ(names, (std::vector<String>{u"F", u"P"}));
}

TEST(Schema, DependencyResetMakesTheSnapshotCollectAgain) {
  TCatalogFixture f;
  TZDBSchema& schema = f.Schema();
  f.AddTable(u"T1", {u"A"});
  schema.GetSchemaObjects().Build();
  EXPECT_EQ(schema.GetSchemaObjects().GetCount(), 1);
  f.AddTable(u"T2", {u"A"});
  // T2 was added after the snapshot was built. The reset has to come before the second Build,
  // which then collects both tables.
  schema.ClearDependencies();
  schema.GetSchemaObjects().Build();
  EXPECT_EQ(schema.GetSchemaObjects().GetCount(), 2);
}

// ---- catalog root -------------------------------------------------------------------------------

TEST(Catalog, NewCatalogHoldsInformationThenDefaultAndHandsOutThreeFirst) {
  TZDBConfig config;
  TZDBCatalog catalog(&config);
  ASSERT_EQ(catalog.GetSchemas().GetCount(), 2);
  EXPECT_EQ(catalog.GetSchemas().GetSchema(0)->GetName(), u"Information");
  EXPECT_TRUE(catalog.GetSchemas().GetSchema(0)->GetSystemObject());
  EXPECT_EQ(catalog.GetSchemas().GetSchema(1)->GetName(), u"Default");
  EXPECT_FALSE(catalog.GetSchemas().GetSchema(1)->GetSystemObject());
  // Two IDs are used up by the time a new catalog is ready: it bears 1 itself, and the first one
  // handed out below is 3.
  EXPECT_EQ(catalog.GetID(), 1);
  // Setting up its own two schemas does not count as a change.
  EXPECT_FALSE(catalog.GetModified());
  // The last ID is saved with the catalog, so taking a new one marks the catalog as modified.
  EXPECT_EQ(catalog.GetNextID(), 3);
  EXPECT_TRUE(catalog.GetModified());
}

TEST(Catalog, VersionWriterMarksOnlyRealChanges) {
  TZDBConfig config;
  TZDBCatalog catalog(&config);
  // Writing back the version it already has is no change, so the flag stays clear.
  catalog.SetVersion(catalog.GetVersion());
  EXPECT_FALSE(catalog.GetModified());
  catalog.SetVersion(Currency::FromRaw(20400));
  EXPECT_TRUE(catalog.GetModified());
}

TEST(Catalog, LockSlotsTakeTheSmallestFreeNumber) {
  TCatalogFixture f;
  // With no tables or routines the numbering starts at 1, not 0.
  EXPECT_EQ(f.Catalog->GetNewVirtualTableLockSlot(), 1);
  EXPECT_EQ(f.Catalog->GetNewRoutineLockSlot(), 1);
  // Out of order, so that a single pass would miss the gap.
  for (int32_t slot : {4, 2, 1}) f.AddTable(u"T" + IntToText(slot), {u"A"})->SetLockSlot(slot);
  EXPECT_EQ(f.Catalog->GetNewVirtualTableLockSlot(), 3);
  // The procedure holds slot 2 and the function slot 1. Both kinds share one numbering, so the
  // next free slot is 3; counted apart, the procedures alone would give 1.
  f.AddRoutine(false, u"P2", 2);
  f.AddRoutine(true, u"F1", 1);
  EXPECT_EQ(f.Catalog->GetNewRoutineLockSlot(), 3);
}

TEST(Catalog, SaveAndLoadRoundTripAndClearModified) {
  TCatalogFixture f;
  f.AddTable(u"Orders", {u"A", u"B"});
  f.AddRoutine(true, u"Total");
  // Temporary, so it has to be missing from the loaded catalog below.
  f.AddTable(u"Scratch", {u"A"}, nullptr, true);
  TZDBMemoryStream stream(csUnicode);
  // Saving clears the modified flag, which the tables and the routine had set through the IDs they
  // took.
  f.Catalog->Save(stream, false);
  EXPECT_FALSE(f.Catalog->GetModified());

  TCatalogFixture g;
  stream.SetPosition(0);
  g.Catalog->Load(stream);
  EXPECT_FALSE(g.Catalog->GetModified());
  // The counter travels with the stream. If it started over, objects added after loading could get
  // IDs that are already in use.
  EXPECT_EQ(g.Catalog->GetLastID(), f.Catalog->GetLastID());
  EXPECT_TRUE(g.Catalog->Compare(*f.Catalog, true));
  EXPECT_EQ(g.Catalog->GetSchemas().GetCount(), 2);
  EXPECT_EQ(g.Schema().GetVirtualTables().GetCount(), 1);
  EXPECT_EQ(g.Schema().GetTemporaryTables().GetCount(), 0);
  EXPECT_EQ(g.Schema().GetFunctions().GetCount(), 1);
}

TEST(Catalog, LoadRefusesNewerAndDamagedStreamsAndKeepsItsState) {
  TCatalogFixture f;
  f.AddTable(u"Orders", {u"A"});
  TZDBMemoryStream stream(csUnicode);
  f.Catalog->Save(stream, false);
  const std::vector<uint8_t> good = Bytes(stream);

  TCatalogFixture g;
  // Stands for the state before the load; it has to survive each of the failed loads below.
  g.AddTable(u"Keep", {u"A"});
  TZDBMemoryStream newer(csUnicode);
  // A stream whose version lies above the current one is refused with error 100 instead of being
  // read as far as it goes.
  newer.WriteCurrency(Currency::FromRaw(20600));
  newer.WriteInteger(2);
  newer.WriteInteger(0);
  newer.SetPosition(0);
  EXPECT_EQ(ErrorCode([&] { g.Catalog->Load(newer); }), 100);

  // The good stream is cut near its start, in the middle and one byte before its end. The last cut
  // matters most, since nearly everything has been read by then and must still not replace the old
  // content.
  for (size_t cut : {size_t(4), size_t(10), good.size() / 2, good.size() - 1}) {
    TZDBMemoryStream damaged(csUnicode);
    damaged.Write(good.data(), static_cast<int32_t>(cut));
    damaged.SetPosition(0);
    // The same catalog is used for all cuts, so anything a failed load left behind would show in
    // the next round.
    EXPECT_EQ(ErrorCode([&] { g.Catalog->Load(damaged); }), 100) << cut;
    EXPECT_NE(g.Schema().GetTables().FindByName(u"Keep", false), nullptr) << cut;
    EXPECT_EQ(g.Catalog->GetVersion(), CurrentConfigVersion);
  }
}

// ---- lookups and resolution ---------------------------------------------------------------------

TEST(CatalogLookup, TemporaryTablesShadowStoredOnesThenTemporaryViews) {
  TCatalogFixture f;
  TZDBBaseTable* stored = f.AddTable(u"T", {u"A"});
  // The name matches without regard to case. The fourth argument makes a miss raise instead of
  // giving null, and the fifth lets temporary objects be found.
  EXPECT_EQ(f.Catalog->FindVirtualTable(&f.Schema(), u"t", nullptr, true, true), stored);
  TZDBBaseTable* temporary = f.AddTable(u"T", {u"A"}, nullptr, true);
  EXPECT_EQ(f.Catalog->FindVirtualTable(&f.Schema(), u"T", nullptr, true, true), temporary);
  // With temporary objects left out, the stored table of the same name comes through again.
  EXPECT_EQ(f.Catalog->FindVirtualTable(&f.Schema(), u"T", nullptr, true, false), stored);
  EXPECT_EQ(f.Catalog->FindTable(&f.Schema(), u"T", nullptr, true, true), temporary);
  auto view = f.Schema().GetTemporaryViews().GetNewObject(nullptr);
  view->SetName(u"V");
  TZDBConfigObject* temporaryView = f.Schema().GetTemporaryViews().AddOwned(std::move(view));
  EXPECT_EQ(f.Catalog->FindVirtualTable(&f.Schema(), u"V", nullptr, true, true), temporaryView);
  // The view exists only as a temporary one, so this search misses it: null here, error 401 on the
  // next line where a miss has to raise.
  EXPECT_EQ(f.Catalog->FindVirtualTable(&f.Schema(), u"V", nullptr, false, false), nullptr);
  EXPECT_EQ(ErrorCode([&] { f.Catalog->FindVirtualTable(&f.Schema(), u"V", nullptr, true, false); }), 401);
}

TEST(CatalogLookup, ObjectsTheUserMayNotSeeCountAsMissing) {
  TCatalogFixture f;
  TZDBUser* bob = NewUser(f.Config, u"Bob");
  TZDBBaseTable* table = f.AddTable(u"Secret", {u"A"});
  // Bob has no rights of his own and sees the table through the public role, so taking SELECT from
  // that role hides it from him.
  table->RevokePrivilege(f.Config.GetPublicRole(), PrivilegeSelect);
  EXPECT_EQ(f.Catalog->FindVirtualTable(&f.Schema(), u"Secret", bob, false, true), nullptr);
  // The system user still finds the table, which shows that the null above comes from the missing
  // right and not from the name.
  EXPECT_EQ(f.Catalog->FindVirtualTable(&f.Schema(), u"Secret", f.Config.GetSystemUser(), false, true), table);
  TZDBExprToken reference;
  reference.TokenType = ttCOLUMNREF;
  reference.Name = u"A";
  reference.SourceName = u"Secret";
  // Resolving a column of the hidden table gives the same 401 as a table that does not exist, so
  // the error does not tell Bob that it is there.
  EXPECT_EQ(ErrorCode([&] { f.Catalog->ResolveReference(reference, ttCOLUMNREF, bob, nullptr, u"", u""); }), 401);
}

TEST(CatalogLookup, RoutineParametersAsTokens) {
  TCatalogFixture f;
  TZDBRoutine* function = f.AddRoutine(true, u"Tax");
  function->GetParams().AddParam(u"Tag", RoutineParamIn, DataTypeDecimal, 0, 0, 2);
  function->GetParams().AddParam(u"Amount", RoutineParamIn, DataTypeCharacter, SubTypeVarying, 20);
  // The index counts from 0, so 1 is the second parameter, Amount, and the token takes over its
  // type and length.
  TZDBTokenPtr param = f.Catalog->GetFunctionParam(u"tax", 1);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->Position, 1);
  EXPECT_EQ(param->GetDataType(), DataTypeCharacter);
  EXPECT_EQ(param->GetLength(), 20);
  // With two parameters the valid indexes are 0 and 1. One step outside on either side gives null,
  // not an error.
  for (int32_t index : {-1, 2}) EXPECT_EQ(f.Catalog->GetFunctionParam(u"Tax", index), nullptr) << index;
  EXPECT_EQ(f.Catalog->GetFunctionParam(u"Missing", 0), nullptr);
  // Functions and procedures are looked up apart: Tax is a function, so the procedure call finds
  // nothing.
  EXPECT_EQ(f.Catalog->GetProcedureParam(u"Tax", 0), nullptr);
}

TEST(CatalogResolve, ColumnTableRules) {
  TCatalogFixture f;
  TZDBBaseTable* orders = f.AddTable(u"Orders", {u"Amount"});
  TZDBBaseTable* items = f.AddTable(u"Items", {u"Amount"});
  TZDBExprToken bound, plain, oldRow, qualified;
  TZDBExprToken tableToken;
  tableToken.TokenType = ttTABLEREF;
  tableToken.Name = u"Items";
  bound.TokenType = ttCOLUMNREF;
  // The link that binds the column to a FROM table. The token is a local here and is pointed at,
  // not handed over.
  bound.SourceToken = &tableToken;
  // Names a row of a trigger, not a table, so it must not be looked up as one.
  oldRow.SourceName = u"oldrow";
  qualified.SourceName = u"Orders";
  // Bound to a FROM table: that table, whatever the defaults say.
  EXPECT_EQ(f.Catalog->FindColumnTable(bound, nullptr, orders, u"", u"Orders", true), items);
  // Unqualified with a default table (a check constraint, a computed column): the default table.
  EXPECT_EQ(f.Catalog->FindColumnTable(plain, nullptr, orders, u"", u"Items", true), orders);
  // Unqualified without: the default table name; the trigger row qualifiers too.
  EXPECT_EQ(f.Catalog->FindColumnTable(plain, nullptr, nullptr, u"", u"Items", true), items);
  // A default table object is given as well, but a trigger row belongs to the table named in the
  // fifth argument, so Items wins over Orders.
  EXPECT_EQ(f.Catalog->FindColumnTable(oldRow, nullptr, orders, u"", u"Items", true), items);
  // A real table name as qualifier beats both defaults, which point to Items here.
  EXPECT_EQ(f.Catalog->FindColumnTable(qualified, nullptr, items, u"", u"Items", true), orders);
  // The default schema does not exist, so the lookup raises instead of finding Items in another
  // schema.
  EXPECT_EQ(ErrorCode([&] { f.Catalog->FindColumnTable(plain, nullptr, nullptr, u"Nowhere", u"Items", true); }), 401);
}

TEST(CatalogResolve, ColumnFunctionProcedureAndCollationReferences) {
  TCatalogFixture f;
  TZDBBaseTable* orders = f.AddTable(u"Orders", {});
  TZDBColumn* amount = orders->GetColumns().AddColumn(u"Amount", DataTypeDecimal, 0, 0, 2);
  amount->SetDescription(u"Order total");
  TZDBExprToken column;
  column.TokenType = ttCOLUMNREF;
  column.Name = u"amount";
  // Resolving writes its findings into the token itself: position, type, scale and the column's
  // description. The lower-case name still matches.
  f.Catalog->ResolveReference(column, ttCOLUMNREF, nullptr, orders, u"", u"");
  EXPECT_EQ(column.Position, 1);
  EXPECT_EQ(column.GetDataType(), DataTypeDecimal);
  EXPECT_EQ(column.GetScale(), 2);
  EXPECT_EQ(column.CorrelationDescription, u"Order total");
  column.Name = u"Missing";
  EXPECT_EQ(ErrorCode([&] { f.Catalog->ResolveReference(column, ttCOLUMNREF, nullptr, orders, u"", u""); }), 401);

  // Takes position 0 among the functions, so that the position of Tax is 1 and cannot be mistaken
  // for an unset 0.
  f.AddRoutine(true, u"First");
  TZDBRoutine* tax = f.AddRoutine(true, u"Tax");
  // A function reference gets its type from the result parameter, so that has to be described
  // before the reference is resolved.
  tax->GetResultParam().SetParamType(RoutineParamReturns);
  tax->GetResultParam().SetDataType(DataTypeFloat);
  TZDBExprToken function;
  function.TokenType = ttFUNCREF;
  function.Name = u"TAX";
  f.Catalog->ResolveReference(function, ttFUNCREF, nullptr, nullptr, u"", u"");
  EXPECT_EQ(function.Position, 1);
  EXPECT_EQ(function.GetDataType(), DataTypeFloat);
  TZDBExprToken procedure;
  procedure.Name = u"Tax";
  // The kind comes from the second argument; the token itself carries no type. Tax is known only
  // as a function, so asking for a procedure raises 401.
  EXPECT_EQ(ErrorCode([&] { f.Catalog->ResolveReference(procedure, ttPROCREF, nullptr, nullptr, u"", u""); }), 401);

  auto collation = std::make_unique<TZDBCollation>(&f.Config);
  collation->SetName(u"ENU");
  collation->SetID(1033);
  f.Config.GetCollations().AddOwned(std::move(collation));
  TZDBExprToken collate;
  // Only ENU is stored. The suffixes are read as options: CI ignores case and WI ignores width,
  // while accents still count because no suffix covers them.
  collate.Name = u"ENU_CI_WI";
  f.Catalog->ResolveReference(collate, ttCOLLATIONREF, nullptr, nullptr, u"", u"");
  // The low 20 bits hold the collation's ID; the mask cuts off the option bits, without which the
  // value would not equal 1033.
  EXPECT_EQ(collate.Collation & 0xFFFFF, 1033);
  EXPECT_TRUE(collate.GetIgnoreCase());
  EXPECT_FALSE(collate.GetIgnoreAccent());
  EXPECT_TRUE(collate.GetIgnoreWidth());
  // A known suffix does not help when the name in front of it is unknown.
  collate.Name = u"XYZ_CI";
  EXPECT_EQ(ErrorCode([&] { f.Catalog->ResolveReference(collate, ttCOLLATIONREF, nullptr, nullptr, u"", u""); }), 401);
}

TEST(CatalogResolve, DerivedTablesBecomeNumberedTemporaryViewsOnce) {
  TCatalogFixture f;
  f.AddTable(u"Orders", {u"A", u"B"});
  int32_t added = 0, removed = 0;
  f.Catalog->OnAddTemporaryView = [&](TZDBView*) { ++added; };
  // The handler does the freeing: it deletes the view from the temporary list and sets the
  // caller's pointer to null, so that it is not used again.
  f.Catalog->OnRemoveTemporaryView = [&](TZDBView*& view) {
    ++removed;
    f.Schema().GetTemporaryViews().DeleteAndFree(view);
    view = nullptr;
  };
  // Builds a FROM item that holds a whole query. The query is released from its builder and passed
  // to the token as a plain pointer.
  auto derived = [](TQueryBuilder& inner) {
    TZDBTokenPtr token(new TZDBExprToken());
    token->TokenType = ttTABLEREF;
    token->TokenOperator = toDERIVED;
    token->Name = u"T";
    token->AddArgument(inner.Release().release());
    return token;
  };
  TQueryBuilder q1, q2;
  q1.From(u"Orders").Column(u"A").Column(u"B");
  q2.From(u"Orders").Column(u"B");
  TZDBTokenPtr first = derived(q1), second = derived(q2);
  f.Catalog->ResolveReference(*first, ttTABLEREF, nullptr, nullptr, u"", u"");
  // Resolving the same reference again must change nothing. If it made a new view, the second
  // reference would become T3 and the add count would be 3.
  f.Catalog->ResolveReference(*first, ttTABLEREF, nullptr, nullptr, u"", u"");
  f.Catalog->ResolveReference(*second, ttTABLEREF, nullptr, nullptr, u"", u"");
  // Both derived tables were called T. A number is added to keep the view names apart, and the
  // name as written stays behind as the internal name.
  EXPECT_EQ(first->Name, u"T1");
  EXPECT_EQ(second->Name, u"T2");
  EXPECT_EQ(added, 2);
  TZDBTemporaryViews& views = f.Schema().GetTemporaryViews();
  ASSERT_EQ(views.GetCount(), 2);
  auto* view = static_cast<TZDBView*>(views.FindByName(u"T1", false));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetInternalName(), u"T");
  // The reference carries the ID of its view, while one that failed to convert keeps 0, as checked
  // at the end.
  EXPECT_EQ(view->GetID(), first->ID);
  EXPECT_TRUE(view->GetTemporary());
  // Its columns come from the derived query: the row ID, then A and B.
  EXPECT_EQ(view->GetColumns().GetCount(), 3);
  // The derived query takes plain columns from a single table, so changes can be passed through
  // the view.
  EXPECT_TRUE(view->GetUpdateable());

  // Removal runs through the callback above, which is why the counter and the list change
  // together.
  f.Catalog->ReleaseDerivedTable(*first, nullptr);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(views.FindByName(u"T1", false), nullptr);
  // A failing conversion leaves nothing behind.
  TQueryBuilder bad;
  // The table does not exist, so the conversion breaks off. The one view left afterwards is T2,
  // and the add callback must not have been called for this reference.
  bad.From(u"Missing").Column(u"A");
  TZDBTokenPtr third = derived(bad);
  EXPECT_EQ(ErrorCode([&] { f.Catalog->ResolveReference(*third, ttTABLEREF, nullptr, nullptr, u"", u""); }), 401);
  EXPECT_EQ(views.GetCount(), 1);
  EXPECT_EQ(third->ID, 0);
  EXPECT_EQ(added, 2);
}

TEST(CatalogResolve, StarExpansionInsertsVisibleColumnsAtThePosition) {
  TCatalogFixture f;
  TZDBBaseTable* orders = f.AddTable(u"Orders", {u"A", u"B"});
  // A hidden column, which a star must not bring in.
  orders->GetColumns().AddColumn(u"Secret", DataTypeInteger)->SetHidden(true);
  TQueryBuilder q;
  q.From(u"Orders").Column(u"A");
  // With an alias set, the expanded references have to be qualified by it and not by the table
  // name.
  q.Table()->CorrelationName = u"o";
  // The caller takes the star item out of the list before expanding at its position.
  TZDBTokenPtr star(new TZDBExprToken());
  star->TokenType = ttSELECTCOLUMN;
  auto* starReference = new TZDBExprToken();
  starReference->TokenType = ttCOLUMNREF;
  starReference->Name = u"*";
  star->AddArgument(starReference);
  // The star item stands outside the list, so its link to the list is set by hand.
  star->UpperToken = q.SelectList();
  // Passed in and out: A and B go in at 0 and 1, and it ends at 2, just behind them. The item that
  // was already in the list moves to index 2, which makes three in all.
  int32_t position = 0;
  f.Catalog->ExpandSelectColumns(*orders, position, *star, *q.Table());
  EXPECT_EQ(position, 2);
  ASSERT_EQ(q.SelectList()->GetNumArguments(), 3);
  const TZDBExprToken* first = q.SelectList()->GetArgument(0)->GetArgument(0);
  EXPECT_EQ(first->Name, u"A");
  EXPECT_EQ(first->SourceName, u"o");
  EXPECT_EQ(first->SourceToken, q.Table());
  // The position of the column in its table, where A comes after the row ID.
  EXPECT_EQ(first->Position, 1);
  EXPECT_EQ(q.SelectList()->GetArgument(1)->GetArgument(0)->Name, u"B");
  // This one belongs to the select item, so it is the place in the list, which B takes as the
  // second entry.
  EXPECT_EQ(q.SelectList()->GetArgument(1)->Position, 1);

  TZDBTokenPtr target(new TZDBExprToken());
  // Adds the columns straight to the target token. The hidden column is left out here too, which
  // gives two entries, and each entry carries its column's type.
  f.Catalog->ExpandTableColumns(*orders, *q.Table(), *target);
  ASSERT_EQ(target->GetNumArguments(), 2);
  EXPECT_EQ(target->GetArgument(1)->Name, u"B");
  EXPECT_EQ(target->GetArgument(1)->GetNumArguments(), 2);
  EXPECT_EQ(target->GetArgument(1)->GetDataType(), DataTypeInteger);
}

// ---- query classification -----------------------------------------------------------------------

TEST(CatalogClassify, DistinctIsLiveOnlyOverAMatchingPrimaryKey) {
  TCatalogFixture f;
  TZDBBaseTable* both = f.AddTable(u"Both", {u"A", u"B"});
  TCatalogFixture::AddIndex(*both, u"PK", itPrimaryKey, {u"A", u"B"});
  TZDBBaseTable* single = f.AddTable(u"Single", {u"A", u"B"});
  // Has the right columns but does not keep rows unique, so it cannot stand in for DISTINCT. The
  // primary key here covers A alone, which does not match the select list of A and B.
  TCatalogFixture::AddIndex(*single, u"Other", itPlain, {u"A", u"B"});
  TCatalogFixture::AddIndex(*single, u"PK", itPrimaryKey, {u"A"});
  struct Case {
    StringView Table;
    bool Live;
    int32_t Index;
  } cases[] = {{u"Both", true, 0}, {u"Single", false, -1}};
  for (const Case& c : cases) {
    TQueryBuilder q;
    q.From(c.Table).Distinct().Column(u"A").Column(u"B");
    // No valid outcome is 99, so the comparison also shows that the call writes the index, even
    // when it refuses.
    int32_t index = 99;
    EXPECT_EQ(f.Catalog->ReturnsLiveResult(q.Query(), index), c.Live) << ToUtf8(c.Table);
    EXPECT_EQ(index, c.Index) << ToUtf8(c.Table);
  }
}

// DISTINCT with an ORDER BY that no index serves used to keep the DISTINCT index and count as live,
// so the rows came back in key order and the ORDER BY was lost.
TEST(CatalogClassify, DistinctWithAnUnservedOrderByIsNotLive) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"T", {u"A", u"B"});
  TCatalogFixture::AddIndex(*table, u"PK", itPrimaryKey, {u"A", u"B"});
  TQueryBuilder unserved;
  // Orders by item 1, which is B. The primary key runs A, B, so no index gives that order,
  // although DISTINCT alone would be served by it.
  unserved.From(u"T").Distinct().Column(u"A").Column(u"B").OrderBy(1);
  // Set to the index that DISTINCT alone would get, so the call must overwrite it with -1.
  int32_t index = 0;
  EXPECT_FALSE(f.Catalog->ReturnsLiveResult(unserved.Query(), index));
  EXPECT_EQ(index, -1);
  TQueryBuilder served;
  // Item 0 is A, the leading column of the key, so one index serves both the DISTINCT and the
  // order.
  served.From(u"T").Distinct().Column(u"A").Column(u"B").OrderBy(0);
  EXPECT_TRUE(f.Catalog->ReturnsLiveResult(served.Query(), index));
  EXPECT_EQ(index, 0);
}

TEST(CatalogClassify, OrderedLiveResultsNeedAnIndexWithTheSameDirections) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"T", {u"A", u"B"});
  table->GetColumns().AddColumn(u"C", DataTypeCharacter, SubTypeVarying, 40);
  TCatalogFixture::AddIndex(*table, u"PK", itPrimaryKey, {u"A"});
  // The minus sign makes B descending. This is index 1, behind the primary key at 0.
  TCatalogFixture::AddIndex(*table, u"ByB", itPlain, {u"-B", u"A"});
  // A text index as a third entry; none of the cases may pick it.
  TCatalogFixture::AddIndex(*table, u"Words", itText, {u"C"});
  struct Case {
    const char* Name;
    std::vector<std::pair<int32_t, bool>> Order;  // select item, descending
    bool Live;
    int32_t Index;
  } cases[] = {
      {"no order: primary key", {}, true, 0},
      {"A ascending", {{0, false}}, true, 0},
      {"A descending", {{0, true}}, false, -1},
      {"B descending", {{1, true}}, true, 1},
      {"B ascending", {{1, false}}, false, -1},
      {"B desc, A asc", {{1, true}, {0, false}}, true, 1},
      {"A then B: beyond the key", {{0, false}, {1, false}}, false, -1},
  };
  for (const Case& c : cases) {
    TQueryBuilder q;
    q.From(u"T").Column(u"A").Column(u"B");
    // An order is served when it matches the first columns of an index with equal directions: B
    // descending fits the start of ByB. A descending is refused, because the primary key is not
    // read backwards.
    for (auto [item, descending] : c.Order) q.OrderBy(item, descending);
    int32_t index = 99;
    EXPECT_EQ(f.Catalog->ReturnsLiveResult(q.Query(), index), c.Live) << c.Name;
    EXPECT_EQ(index, c.Index) << c.Name;
  }
}

TEST(CatalogClassify, LiveResultRefusals) {
  TCatalogFixture f;
  f.AddTable(u"T", {u"A"});
  f.AddTable(u"U", {u"A"});
  // Each query below has one thing that breaks the tie between result rows and table rows:
  // grouping, a second table, a set operation, an aggregate, or no table at all.
  int32_t index = 0;
  TQueryBuilder grouped;
  grouped.From(u"T").Column(u"A").GroupBy(0);
  EXPECT_FALSE(f.Catalog->ReturnsLiveResult(grouped.Query(), index));
  TQueryBuilder joined;
  joined.From(u"T").From(u"U").Column(u"A");
  EXPECT_FALSE(f.Catalog->ReturnsLiveResult(joined.Query(), index));
  TQueryBuilder setOperation;
  setOperation.From(u"T").Column(u"A").SetOperation(toUNIONALL);
  EXPECT_FALSE(f.Catalog->ReturnsLiveResult(setOperation.Query(), index));
  TQueryBuilder aggregate;
  aggregate.From(u"T");
  aggregate.Item(NewFunction(toCOUNT, u"*", aggregate.Table()), u"N");
  EXPECT_FALSE(f.Catalog->ReturnsLiveResult(aggregate.Query(), index));
  TQueryBuilder none;
  EXPECT_FALSE(f.Catalog->ReturnsLiveResult(none.Query(), index));
  // Without a primary key the plain query reads in index 0.
  TQueryBuilder plain;
  plain.From(u"U").Column(u"A");
  // No index exists on U, yet the answer is live with index 0 and not -1, which is kept for
  // refusals.
  EXPECT_TRUE(f.Catalog->ReturnsLiveResult(plain.Query(), index));
  EXPECT_EQ(index, 0);
}

TEST(CatalogClassify, FunctionResults) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"T", {u"Indexed", u"Plain"});
  // Gives MIN and MAX a column whose extremes an index can supply; the other column has none.
  TCatalogFixture::AddIndex(*table, u"ByIndexed", itPlain, {u"Indexed"});
  struct Case {
    TZDBTokenOperator Op;
    StringView Column;
    bool Expected;
  } cases[] = {{toCOUNT, u"*", true},        {toCOUNT, u"Plain", false}, {toMAX, u"Indexed", true},
               {toMIN, u"Indexed", true},    {toMAX, u"Plain", false},   {toSUM, u"Indexed", false},
               {toCOUNT, u"\"*\"", false}};
  // COUNT qualifies for the bare star alone; the quoted star is a column name and is refused. MIN
  // and MAX need an index on their column, and SUM is refused even with one, since it has to add
  // up the rows.
  for (const Case& c : cases) {
    TQueryBuilder q;
    q.From(u"T");
    q.Item(NewFunction(c.Op, c.Column, q.Table()), u"R");
    auto* condition = new TZDBExprToken();
    // The condition is an equality token without operands: the query has a WHERE, but nothing in
    // it can be evaluated.
    condition->TokenOperator = toEQ;
    q.Where(condition);
    EXPECT_EQ(f.Catalog->ReturnsFunctionResult(q.Query()), c.Expected) << TokenOperatorName(c.Op) << ToUtf8(c.Column);
  }
}

TEST(CatalogClassify, PlainQuestions) {
  TQueryBuilder q;
  // These questions are static and look at the query tokens alone, so the test needs neither a
  // catalog nor a table T.
  EXPECT_TRUE(TZDBCatalog::ReturnsNoTableResult(q.Query()));
  q.From(u"T").Column(u"A");
  EXPECT_FALSE(TZDBCatalog::ReturnsNoTableResult(q.Query()));
  EXPECT_FALSE(TZDBCatalog::ReturnsDistinctResult(q.Query()));
  EXPECT_FALSE(TZDBCatalog::ReturnsRangedResult(q.Query()));
  // The same query is turned into one side of a set operation. UNION ALL merges its inputs but
  // keeps duplicates; only the change to UNION below makes the result distinct.
  q.SetOperation(toUNIONALL);
  EXPECT_TRUE(TZDBCatalog::ReturnsMergedInputResult(q.Query()));
  EXPECT_FALSE(TZDBCatalog::ReturnsDistinctResult(q.Query()));
  q.SetOperation(toUNION);
  EXPECT_TRUE(TZDBCatalog::ReturnsDistinctResult(q.Query()));
  auto* range = new TZDBExprToken();
  range->TokenOperator = toRANGE;
  // The range is found among the arguments of the query token, so adding it there is enough.
  q.Query()->AddArgument(range);
  EXPECT_TRUE(TZDBCatalog::ReturnsRangedResult(q.Query()));

  TQueryBuilder single;
  single.From(u"T");
  single.Item(NewFunction(toSUM, u"A", single.Table()), u"S");
  EXPECT_TRUE(TZDBCatalog::ReturnsSingleRowResult(single.Query()));
  // An aggregate alone gives one row. A plain column beside it takes that certainty away, and the
  // answer changes to false.
  single.Column(u"B");
  EXPECT_FALSE(TZDBCatalog::ReturnsSingleRowResult(single.Query()));
}

// ---- result tables --------------------------------------------------------------------------------

std::vector<String> IndexNames(TZDBVirtualTable& Table) {
  // Kept in list order, so the comparisons check the place of an index as well as its name.
  std::vector<String> names;
  for (TZDBConfigObject* index : Table.GetIndexes().GetObjects()) names.push_back(index->GetName());
  return names;
}

TEST(CatalogResultTable, IndexLayouts) {
  TCatalogFixture f;
  TZDBBaseTable* source = f.AddTable(u"T", {u"A", u"B"});
  TCatalogFixture::AddIndex(*source, u"PK", itPrimaryKey, {u"A"});
  // The result tables belong to a configuration of their own and have no catalog, unlike the
  // tables they are built from.
  TZDBConfig resultConfig;

  TQueryBuilder grouped;
  grouped.From(u"T").Column(u"A").Column(u"B").GroupBy(0).OrderBy(1, true);
  TZDBBaseTable groupedResult(&resultConfig, nullptr, nullptr);
  groupedResult.SetName(u"Result");
  // The third argument asks for a system primary key. The fourth fills in the origins, so column 1
  // reads T.A here, while the same column stays empty in the next result, which passes false.
  f.Catalog->BuildResultTable(grouped.Query(), groupedResult, false, true);
  EXPECT_EQ(IndexNames(groupedResult), (std::vector<String>{u"__GroupBy", u"__OrderBy"}));
  const TZDBIndex* orderBy = groupedResult.GetIndexes().GetIndex(1);
  ASSERT_EQ(orderBy->GetColumns().GetCount(), 1);
  // B is the second select item and follows the row ID, so its position is 2.
  EXPECT_EQ(orderBy->GetColumns().GetIndexColumn(0)->GetSourceColumn()->GetPosition(), 2);
  EXPECT_TRUE(orderBy->GetColumns().GetIndexColumn(0)->GetDescending());
  EXPECT_TRUE(orderBy->GetHidden());
  // Columns: the row ID, then one per select item with its origin.
  ASSERT_EQ(groupedResult.GetColumns().GetCount(), 3);
  EXPECT_EQ(groupedResult.GetColumns().GetColumn(1)->GetOrigin(), u"T.A");

  TQueryBuilder noKeyColumn;
  noKeyColumn.From(u"T").Column(u"B");
  TZDBBaseTable plainResult(&resultConfig, nullptr, nullptr);
  plainResult.SetName(u"Result");
  f.Catalog->BuildResultTable(noKeyColumn.Query(), plainResult, false, false);
  ASSERT_EQ(IndexNames(plainResult), (std::vector<String>{u"__OrderBy"}));
  // Without an ORDER BY the index still exists. The source's key column A is not selected, so it
  // falls back to the row ID at position 0.
  EXPECT_EQ(plainResult.GetIndexes().GetIndex(0)->GetColumns().GetIndexColumn(0)->GetSourceColumn()->GetPosition(), 0);
  EXPECT_TRUE(plainResult.GetColumns().GetColumn(1)->GetOrigin().empty());

  TQueryBuilder keyColumn;
  // Now the key column is selected, as the second item, so the default order uses it: position 2
  // instead of the row ID.
  keyColumn.From(u"T").Column(u"B").Column(u"A");
  TZDBBaseTable keyResult(&resultConfig, nullptr, nullptr);
  keyResult.SetName(u"Result");
  f.Catalog->BuildResultTable(keyColumn.Query(), keyResult, true, false);
  EXPECT_EQ(keyResult.GetIndexes().GetIndex(0)->GetColumns().GetIndexColumn(0)->GetSourceColumn()->GetPosition(), 2);
  // With IncludePrimaryKey the system primary key follows.
  EXPECT_NE(keyResult.GetPrimaryKey(), nullptr);

  TQueryBuilder unionAll, unionDistinct;
  // UNION ALL keeps duplicates and gets just the order index. UNION needs an index to find equal
  // rows, and it comes first in the list.
  unionAll.From(u"T").Column(u"A").SetOperation(toUNIONALL);
  unionDistinct.From(u"T").Column(u"A").SetOperation(toUNION);
  TZDBBaseTable unionAllResult(&resultConfig, nullptr, nullptr), unionResult(&resultConfig, nullptr, nullptr);
  unionAllResult.SetName(u"Result");
  unionResult.SetName(u"Result");
  f.Catalog->BuildResultTable(unionAll.Query(), unionAllResult, false, false);
  f.Catalog->BuildResultTable(unionDistinct.Query(), unionResult, false, false);
  EXPECT_EQ(IndexNames(unionAllResult), (std::vector<String>{u"__OrderBy"}));
  EXPECT_EQ(IndexNames(unionResult), (std::vector<String>{u"__Distinct", u"__OrderBy"}));
}

TEST(CatalogResultTable, LiveResultSkipsHiddenSourceColumnsAndNamesOrigins) {
  TCatalogFixture f;
  TZDBBaseTable* source = f.AddTable(u"T", {u"A", u"B"});
  // B is hidden in the source, so it is left out of the live result although the query selects it
  // by name.
  source->GetColumns().GetColumn(2)->SetHidden(true);
  source->GetColumns().GetColumn(1)->SetDescription(u"first");
  auto archive = f.Catalog->GetSchemas().GetNewObject(nullptr);
  archive->SetName(u"Archive");
  // A second schema, needed to see when an origin has to name its schema.
  auto* other = static_cast<TZDBSchema*>(f.Catalog->GetSchemas().AddOwned(std::move(archive)));
  f.AddTable(u"Old", {u"A"}, other);

  TQueryBuilder q;
  q.From(u"T").Column(u"A").Column(u"B");
  // A computed item gets a column named after its alias, but no origin, because it does not stand
  // for one source column.
  q.Item(NewFunction(toUPPER, u"A", q.Table()), u"Upper");
  TZDBView live(&f.Config, nullptr, f.Catalog);
  live.SetName(u"Live");
  f.Catalog->BuildLiveResultTable(q.Query(), live);
  // The row ID, A and Upper: the hidden B leaves no gap, so Upper moves up to position 2.
  ASSERT_EQ(live.GetColumns().GetCount(), 3);
  EXPECT_EQ(live.GetColumns().GetColumn(0)->GetName(), RowIDColumnName);
  EXPECT_EQ(live.GetColumns().GetColumn(1)->GetName(), u"A");
  EXPECT_EQ(live.GetColumns().GetColumn(1)->GetDescription(), u"first");
  EXPECT_EQ(live.GetColumns().GetColumn(1)->GetOrigin(), u"T.A");
  EXPECT_EQ(live.GetColumns().GetColumn(2)->GetName(), u"Upper");
  EXPECT_TRUE(live.GetColumns().GetColumn(2)->GetOrigin().empty());
  // Unlike a result table, the live one is given no indexes of its own.
  EXPECT_EQ(live.GetIndexes().GetCount(), 0);

  TQueryBuilder archived;
  archived.From(u"Old").Column(u"A");
  // On a table token the source name is the schema. It appears in the origin here, while a table
  // in the default schema gives just T.A.
  archived.Table()->SourceName = u"Archive";
  TZDBView archivedLive(&f.Config, nullptr, f.Catalog);
  archivedLive.SetName(u"Archived");
  f.Catalog->BuildLiveResultTable(archived.Query(), archivedLive);
  EXPECT_EQ(archivedLive.GetColumns().GetColumn(1)->GetOrigin(), u"Archive.Old.A");
}

TEST(CatalogResultTable, UpdatesTableLayout) {
  TZDBConfig config;
  TZDBCatalog catalog(&config);
  // The table needs no catalog of its own; the layout is written into it by the catalog called
  // below.
  TZDBBaseTable table(&config, nullptr, nullptr);
  table.SetName(u"Updates");
  catalog.BuildUpdatesTable(table);
  std::vector<String> names;
  for (TZDBConfigObject* column : table.GetColumns().GetObjects()) names.push_back(column->GetName());
  EXPECT_EQ(names, (std::vector<String>{u"__RowID", u"TableName", u"UpdateType", u"UpdateTimeStamp", u"Manifest",
                                        u"KeyData", u"RowData"}));
  EXPECT_EQ(table.GetColumns().GetColumn(1)->GetLength(), 40);
  EXPECT_EQ(table.GetColumns().GetColumn(2)->GetLength(), 15);
  EXPECT_EQ(table.GetColumns().GetColumn(3)->GetDataType(), DataTypeTimestamp);
  EXPECT_EQ(table.GetColumns().GetColumn(6)->GetSubType(), SubTypeClob);
  EXPECT_EQ(IndexNames(table), (std::vector<String>{u"__PrimaryKey", u"TableName", u"UpdateType", u"UpdateTimeStamp"}));
  // The indexes after the primary key follow the order of the columns they cover, so index 3
  // covers column 3, UpdateTimeStamp.
  EXPECT_EQ(table.GetIndexes().GetIndex(3)->GetColumns().GetIndexColumn(0)->GetSourceColumn()->GetPosition(), 3);
  // These indexes are visible, unlike the order index that a grouped result gets.
  EXPECT_FALSE(table.GetIndexes().GetIndex(1)->GetHidden());
}

}  // namespace

namespace {

using namespace zdbtest;

// A derived table whose query reads a view that in turn reads the derived table's own temporary view
// name must stop instead of compiling in circles.
TEST(CatalogResolve, ViewsThatReachThemselvesStop) {
  TCatalogFixture f;
  auto created = f.Schema().GetTemporaryViews().GetNewObject(nullptr);
  created->SetName(u"Loop");
  auto* view = static_cast<TZDBView*>(f.Schema().GetTemporaryViews().AddOwned(std::move(created)));
  TQueryBuilder q;
  q.From(u"Loop").Column(u"A");
  // The view's definition selects from the view's own name, the shortest possible circle.
  view->SetDefinitionTokens(q.Query());
  // Which error ends the circle is left open; what counts is that one is raised, since 0 would
  // mean that the call came back normally.
  EXPECT_NE(ErrorCode([&] { view->CompileDefinition(); }), 0);
  int32_t index = 0;
  // Classifying a query over the view also has to look into its definition, so the circle is
  // entered a second way and must end in an error there too.
  EXPECT_NE(ErrorCode([&] { f.Catalog->ReturnsLiveResult(q.Query(), index); }), 0);
}

}  // namespace
