// Catalog expressions: the hooks the SQL front end calls, answered from a real catalog; catalog
// switching by USE with balanced read notifications; trigger row variables; routine renaming; what
// routine bodies and column expressions record about the objects they use.

#include <string>

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_parser.h"
#include "tests/engine/catalog/catalog_fixture.h"

namespace {

using namespace zdbtest;
using namespace zdb;

// Turns an expected compile failure into a value the tests can inspect. If nothing is thrown, it
// records a non-fatal failure and returns code 0, so a caller's comparison with 700 fails too.
EZDBException CompileError(TZDBCompiledExpr& Expr) {
  try {
    Expr.Compile();
  } catch (const EZDBException& e) {
    return e;
  }
  ADD_FAILURE() << "compiled without error";
  return EZDBException(0, u"");
}

// Builds an unbound reference by hand, so the resolve hooks can be called without a parse. Source
// is the qualifier in front of the column name; Line and Col matter where an error has to report
// its place.
TZDBTokenPtr ColumnRef(StringView Name, StringView Source = u"", int32_t Line = 0, int32_t Col = 0) {
  TZDBTokenPtr token(new TZDBExprToken());
  token->TokenType = ttCOLUMNREF;
  token->Name = String(Name);
  token->SourceName = String(Source);
  token->Line = Line;
  token->Col = Col;
  return token;
}

// ---- names and parsing --------------------------------------------------------------------------

TEST(CatalogExpr, TypeNamesNameTheOwner) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"Amount"});
  TZDBColumn* amount = table->GetColumns().FindColumn(u"Amount", true);
  TZDBRoutine* procedure = f.AddRoutine(false, u"Post");
  TZDBRoutine* function = f.AddRoutine(true, u"Tax");
  struct Case {
    std::unique_ptr<TZDBCompiledExpr> Expr;
    const char16_t* Expected;
  };
  // The owner's name goes in front where it tells expressions apart: table Orders gives "Orders
  // job", yet the plain expression, statement and script over the same table leave it out. Compile
  // errors quote these names, as the next test shows.
  Case cases[] = {
      {std::make_unique<TZDBCatalogExpr>(table), u"expression"},
      {std::make_unique<TZDBCatalogStatement>(table), u"statement"},
      {std::make_unique<TZDBProcedureRoutine>(procedure), u"Post procedure"},
      {std::make_unique<TZDBFunctionRoutine>(function), u"Tax function"},
      {std::make_unique<TZDBJobRoutine>(table), u"Orders job"},
      {std::make_unique<TZDBScriptRoutine>(table), u"script"},
      {std::make_unique<TZDBDefaultColumnExpr>(amount), u"Amount column default expression"},
      {std::make_unique<TZDBComputedColumnExpr>(amount), u"Amount computed column expression"},
      {std::make_unique<TZDBGeneratedColumnExpr>(amount), u"Amount generated column expression"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Expr->GetTypeName(), c.Expected);
}

TEST(CatalogExpr, ErrorInADefaultExpressionNamesTheColumn) {
  TCatalogFixture f;
  TZDBColumn* amount = f.AddTable(u"Orders", {u"Amount"})->GetColumns().FindColumn(u"Amount", true);
  TZDBDefaultColumnExpr expr(amount);
  expr.SetExpression(u"1 +");
  EZDBException e = CompileError(expr);
  EXPECT_EQ(e.GetErrorCode(), 700);
  EXPECT_NE(e.GetErrorMsg().find(u"Amount column default expression"), String::npos) << ToUtf8(e.GetErrorMsg());
  EXPECT_FALSE(expr.GetCompiled());
}

TEST(CatalogExpr, ColumnExpressionParseRules) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"Amount", u"Tax"});
  TZDBColumn* tax = table->GetColumns().FindColumn(u"Tax", true);
  // A computed column may not call a user-defined function; a generated one may.
  TZDBComputedColumnExpr computed(tax);
  computed.SetExpression(u"Rate(Amount)");
  EXPECT_EQ(CompileError(computed).GetErrorCode(), 700);
  f.AddRoutine(true, u"Rate");
  TZDBGeneratedColumnExpr generated(tax);
  generated.SetExpression(u"Rate()");
  generated.Compile();
  ASSERT_NE(generated.GetTokens(), nullptr);
  EXPECT_EQ(generated.GetTokens()->TokenOperator, toUDF);
  TZDBDefaultColumnExpr withCatalog(tax);
  withCatalog.SetExpression(u"Amount * 2");
  withCatalog.Compile();
  EXPECT_NE(withCatalog.GetTokens(), nullptr);

  // A DEFAULT expression of a column that belongs to no catalog has no tree.
  TZDBConfig config;
  // These columns have a configuration but no catalog, so they depend on the Parser pointer set
  // below. It refers to a local, which must still be alive whenever one of their expressions
  // compiles.
  TZDBColumns loose(&config, nullptr);
  TZDBExprParser parser;
  loose.Parser = &parser;
  TZDBColumn* column = loose.AddColumn(u"A", DataTypeInteger);
  TZDBDefaultColumnExpr catalogless(column);
  catalogless.SetExpression(u"1 + 2");
  catalogless.Compile();
  // GetCompiled alone does not promise a tree. Here it is true while GetTokens is null, so code
  // that walks the tokens must test the pointer first.
  EXPECT_TRUE(catalogless.GetCompiled());
  EXPECT_EQ(catalogless.GetTokens(), nullptr);
  // Its computed sibling parses with the container's parser.
  TZDBComputedColumnExpr looseComputed(column);
  looseComputed.SetExpression(u"A + 1");
  looseComputed.Compile();
  EXPECT_NE(looseComputed.GetTokens(), nullptr);
  EXPECT_TRUE(looseComputed.AllowTableQualifier());
  EXPECT_FALSE(computed.AllowTableQualifier());
}

TEST(CatalogExpr, TextChangesMarkTheOwnerButLoadingDoesNot) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"A"});
  // The columns named in AddTable start at position 1, so this is A. Position 0 is taken by a
  // column the call did not name.
  TZDBColumn* column = table->GetColumns().GetColumn(1);
  TZDBDefaultColumnExpr expr(column);
  f.Catalog->SetModified(false);
  expr.SetExpression(u"1");
  EXPECT_TRUE(f.Catalog->GetModified());
  f.Catalog->SetModified(false);
  TZDBMemoryStream stream(csUnicode);
  stream.WriteString(u"2");
  stream.SetPosition(0);
  expr.Load(stream);
  EXPECT_EQ(expr.GetExpression(), u"2");
  EXPECT_FALSE(f.Catalog->GetModified());
}

// ---- binding through the hooks --------------------------------------------------------------------

TEST(CatalogExpr, ColumnReferencesBindAgainstTheOwningTable) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"Amount", u"Total"});
  table->GetColumns().FindColumn(u"Amount", true)->SetScale(0);
  TZDBColumn* total = table->GetColumns().FindColumn(u"Total", true);
  TZDBComputedColumnExpr expr(total);
  // The column is called Amount, so the lookup has to ignore case. Binding fills in two things on
  // the token: the position, 1 for the first named column, and the data type.
  TZDBTokenPtr reference = ColumnRef(u"amount");
  expr.ResolveReference(reference.get(), ttCOLUMNREF);
  EXPECT_EQ(reference->Position, 1);
  EXPECT_EQ(reference->GetDataType(), DataTypeInteger);
  String schema, name;
  expr.GetDefaultSchemaName(reference.get(), schema);
  expr.GetDefaultTableName(reference.get(), name);
  EXPECT_EQ(schema, u"Default");
  EXPECT_EQ(name, u"Orders");

  // A failed lookup is a compile error at the token, naming the expression.
  TZDBTokenPtr missing = ColumnRef(u"Nothing", u"", 3, 7);
  try {
    expr.ResolveReference(missing.get(), ttCOLUMNREF);
    ADD_FAILURE();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 700);
    EXPECT_EQ(e.GetErrorLine(), 3);
    EXPECT_EQ(e.GetErrorColumn(), 7);
    const std::string message = ToUtf8(e.GetErrorMsg());
    EXPECT_NE(message.find("Total computed column expression"), std::string::npos) << message;
    EXPECT_NE(message.find("Nothing"), std::string::npos) << message;
  }

  // Without a catalog the column's own container answers.
  TZDBConfig config;
  TZDBColumns loose(&config, nullptr);
  // A is FLOAT and B, which owns the expression, is INTEGER, so the type on the token proves that
  // A was looked up. Columns in a bare container count from 0, hence position 0 here against 1 for
  // Amount above.
  loose.AddColumn(u"A", DataTypeFloat);
  TZDBColumn* b = loose.AddColumn(u"B", DataTypeInteger);
  TZDBComputedColumnExpr catalogless(b);
  TZDBTokenPtr a = ColumnRef(u"A");
  catalogless.ResolveReference(a.get(), ttCOLUMNREF);
  EXPECT_EQ(a->Position, 0);
  EXPECT_EQ(a->GetDataType(), DataTypeFloat);
  String looseSchema;
  catalogless.GetDefaultSchemaName(a.get(), looseSchema);
  EXPECT_EQ(looseSchema, u"Default");
}

TEST(CatalogExpr, TokensResolveInTheDatabaseTheyName) {
  TCatalogFixture f(u"Sales");
  // AddOwned and SetCatalog take over the objects, so the raw pointers kept beside them are what
  // the test uses after the moves.
  auto other = std::make_unique<TZDBDatabaseContainer>(&f.Config);
  other->SetName(u"Archive");
  TZDBDatabaseContainer* archive = f.Config.GetDatabases().AddOwned(std::move(other));
  auto archiveCatalog = std::make_unique<TZDBCatalog>(&f.Config);
  archiveCatalog->SetParent(archive);
  TZDBCatalog* archived = archiveCatalog.get();
  archive->SetCatalog(std::move(archiveCatalog));
  auto noCatalog = std::make_unique<TZDBDatabaseContainer>(&f.Config);
  // This database is listed but has no catalog, which must stay distinct from a name that is not
  // listed: the last checks expect 100 for Closed and 401 for Nowhere.
  noCatalog->SetName(u"Closed");
  f.Config.GetDatabases().AddOwned(std::move(noCatalog));

  TZDBCatalogStatement expr(f.Database);
  expr.SetCatalog(f.Catalog);
  // Without a database name the token belongs to the expression's current catalog, that of Sales.
  // A name on the token overrides this and ignores case: archive finds Archive.
  TZDBTokenPtr plain = ColumnRef(u"A");
  EXPECT_EQ(expr.GetTokenCatalog(plain.get()), f.Catalog);
  plain->DatabaseName = u"archive";
  EXPECT_EQ(expr.GetTokenCatalog(plain.get()), archived);
  TZDBTokenPtr table(new TZDBExprToken());
  table->DatabaseName = u"Archive";
  // This reference has no database name of its own and takes the one of the table token it is
  // bound to. A column thus follows its source into Archive while the current catalog is still
  // that of Sales.
  TZDBTokenPtr bound = ColumnRef(u"A");
  bound->SourceToken = table.get();
  EXPECT_EQ(expr.GetTokenCatalog(bound.get()), archived);
  plain->DatabaseName = u"Nowhere";
  EXPECT_EQ(ErrorCode([&] { expr.GetTokenCatalog(plain.get()); }), 401);
  plain->DatabaseName = u"Closed";
  EXPECT_EQ(ErrorCode([&] { expr.GetTokenCatalog(plain.get()); }), 100);
}

TEST(CatalogExpr, UseSwitchesCatalogsWithBalancedReadNotifications) {
  TCatalogFixture f(u"Sales");
  auto other = std::make_unique<TZDBDatabaseContainer>(&f.Config);
  other->SetName(u"Archive");
  TZDBDatabaseContainer* archive = f.Config.GetDatabases().AddOwned(std::move(other));
  auto archiveCatalog = std::make_unique<TZDBCatalog>(&f.Config);
  TZDBCatalog* archived = archiveCatalog.get();
  archive->SetCatalog(std::move(archiveCatalog));
  std::vector<std::string> events;
  f.Config.OnBeginReadCatalog = [&](TZDBDatabaseContainer* d) { events.push_back("begin " + ToUtf8(d->GetName())); };
  f.Config.OnEndReadCatalog = [&](TZDBDatabaseContainer* d) { events.push_back("end " + ToUtf8(d->GetName())); };

  TZDBConfigRoutine expr(f.Database);
  expr.SetCatalog(f.Catalog);
  TZDBExprToken useSales, useArchive;
  useSales.Name = u"Sales";
  useArchive.Name = u"Archive";
  expr.OpenDatabase(&useSales);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(useSales.DatabaseOpen);  // no read began for the current database
  // Moving to another database begins a read there and makes its catalog current. The token
  // remembers that in DatabaseOpen, so the later close knows whether it has a read to end.
  expr.OpenDatabase(&useArchive);
  EXPECT_EQ(expr.GetCatalog(), archived);
  EXPECT_EQ(events, std::vector<std::string>{"begin Archive"});
  // The end-read fires only for the USE that began a read, in whatever order they are released
  // (released in reverse, the USE of the owner's database used to end a read it never began).
  expr.CloseDatabase(&useArchive);
  expr.CloseDatabase(&useSales);
  EXPECT_EQ(events, (std::vector<std::string>{"begin Archive", "end Archive"}));
  EXPECT_FALSE(useArchive.DatabaseOpen);
  events.clear();
  // This returns to the owner's catalog, so the first USE below names the current database and
  // begins nothing.
  expr.RestoreCatalog();
  expr.OpenDatabase(&useSales);
  expr.OpenDatabase(&useArchive);
  // The same token is opened twice with different results. At first Sales is current and no read
  // begins; after the switch to Archive, Sales is the other database and a read does begin. The
  // token then stands for one read, and closing it ends that one.
  expr.OpenDatabase(&useSales);
  EXPECT_EQ(events, (std::vector<std::string>{"begin Archive", "begin Sales"}));
  TZDBExprToken* inOrder[] = {&useSales, &useArchive};
  for (TZDBExprToken* token : inOrder) expr.CloseDatabase(token);
  EXPECT_EQ(events, (std::vector<std::string>{"begin Archive", "begin Sales", "end Sales", "end Archive"}));

  // A USE left the catalog switched; the next parse starts in the owner's catalog again.
  expr.OpenDatabase(&useArchive);
  EXPECT_EQ(expr.GetCatalog(), archived);
  TZDBCatalogExpr plain(f.Database);
  plain.SetCatalog(f.Catalog);
  plain.OpenDatabase(&useArchive);
  plain.SetExpression(u"1 + 1");
  plain.Compile();
  EXPECT_EQ(plain.GetCatalog(), f.Catalog);
  EXPECT_EQ(plain.GetOriginalCatalog(), f.Catalog);
  // Unlock is a second way back: after another switch it returns to the original catalog without a
  // compile.
  plain.OpenDatabase(&useArchive);
  plain.Unlock();
  EXPECT_EQ(plain.GetCatalog(), f.Catalog);

  // A missing database is a compile error at the USE.
  TZDBExprToken useNowhere;
  // The failed lookup surfaces as compile error 700 with the line of the token, whereas
  // GetTokenCatalog in the test before lets 401 through.
  useNowhere.Name = u"Nowhere";
  useNowhere.Line = 2;
  try {
    expr.OpenDatabase(&useNowhere);
    ADD_FAILURE();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 700);
    EXPECT_EQ(e.GetErrorLine(), 2);
  }

  // References to another database's table read its catalog for the time of the compile.
  events.clear();
  TZDBExprToken reference;
  reference.DatabaseName = u"Archive";
  expr.OpenReferencedDatabase(&reference);
  expr.CloseReferencedDatabase(&reference);
  expr.CloseReferencedDatabase(&reference);
  EXPECT_EQ(events, (std::vector<std::string>{"begin Archive", "end Archive"}));
}

TEST(CatalogExpr, DerivedTablesAreReleasedWhenTheTreeIsCleared) {
  TCatalogFixture f;
  f.AddTable(u"Orders", {u"A"});
  int32_t removed = 0;
  // The handler gets the pointer by reference and does two things: it frees the view and sets the
  // pointer to null, so the caller is not left holding a freed view.
  f.Catalog->OnRemoveTemporaryView = [&](TZDBView*& view) {
    ++removed;
    f.Schema().GetTemporaryViews().DeleteAndFree(view);
    view = nullptr;
  };
  {
    TZDBCatalogStatement expr(f.Database);
    expr.SetCatalog(f.Catalog);
    TQueryBuilder inner;
    inner.From(u"Orders").Column(u"A");
    TZDBTokenPtr derived(new TZDBExprToken());
    derived->TokenType = ttTABLEREF;
    derived->TokenOperator = toDERIVED;
    derived->Name = u"D";
    derived->AddArgument(inner.Release().release());
    TZDBTokenPtr holder(new TZDBExprToken());
    holder->AddArgument(derived.release());
    expr.SetTokens(holder->GetArgument(0));
    // Resolving the derived table creates a temporary view in the schema for the inner query.
    // Clearing the tree has to take that view along, or each compile would leave another one
    // behind.
    expr.ResolveReference(expr.GetTokens(), ttTABLEREF);
    EXPECT_EQ(f.Schema().GetTemporaryViews().GetCount(), 1);
    expr.Decompile();
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(f.Schema().GetTemporaryViews().GetCount(), 0);
  }
}

TEST(CatalogExpr, StarExpansionThroughTheHook) {
  TCatalogFixture f;
  f.AddTable(u"Orders", {u"A", u"B"});
  f.AddTable(u"Items", {u"C"});
  TZDBCatalogStatement expr(f.Database);
  expr.SetCatalog(f.Catalog);
  TQueryBuilder q;
  q.From(u"Orders").From(u"Items");
  auto* star = new TZDBExprToken();
  star->TokenType = ttSELECTCOLUMN;
  star->AddArgument(ColumnRef(u"*").release());
  q.SelectList()->AddArgument(star);
  int32_t position = 0;
  // The null source stands for a bare star, which draws on both FROM tables in their order. Orders
  // gives A and B, Items gives C, and position goes from 0 to 3. The column each table holds at
  // position 0 does not appear.
  expr.ExpandSelectColumns(q.Query(), nullptr, position, star);
  std::vector<String> names;
  for (const TZDBExprToken* item : q.SelectList()->GetArgumentTokens())
    if (item != nullptr) names.push_back(item->GetArgument(0)->Name);
  EXPECT_EQ(names, (std::vector<String>{u"A", u"B", u"C"}));
  EXPECT_EQ(position, 3);
  // A qualified star naming a missing table lets the lookup error pass and frees the star.
  auto* second = new TZDBExprToken();
  second->TokenType = ttSELECTCOLUMN;
  q.SelectList()->AddArgument(second);
  TZDBExprToken missing;
  missing.Name = u"Missing";
  int32_t at = 3;
  // The list holds A, B and C, with this star as the fourth entry. It is removed before the error
  // leaves, so three entries remain and second must not be used after this call.
  EXPECT_EQ(ErrorCode([&] { expr.ExpandSelectColumns(q.Query(), &missing, at, second); }), 401);
  EXPECT_EQ(q.SelectList()->GetNumArguments(), 3);
}

// ---- trigger statements ---------------------------------------------------------------------------

TEST(CatalogStatement, TriggerRowColumnsBindByTriggerKind) {
  TCatalogFixture f;
  f.AddTable(u"Orders", {u"A"});
  // The row operation decides, not the words in front of it: INSERT has a new row, DELETE an old
  // one, UPDATE and ALL have both. ERROR and BEFORE LOAD make no difference to that.
  struct Case {
    const char16_t* Event;
    bool OldBound;
    bool NewBound;
  } cases[] = {{u"AFTER INSERT", false, true},
               {u"BEFORE DELETE", true, false},
               {u"AFTER UPDATE", true, true},
               {u"ERROR INSERT", false, true},
               {u"BEFORE LOAD UPDATE", true, true},
               {u"AFTER ALL", true, true}};
  for (const Case& c : cases) {
    TZDBCatalogStatement statement(f.Database);
    statement.SetCatalog(f.Catalog);
    statement.SetExpression(String(u"CREATE TRIGGER T ") + c.Event + u" ON Orders BEGIN END");
    statement.Compile();
    ASSERT_NE(statement.GetTokens(), nullptr) << ToUtf8(c.Event);
    // The trigger's tree keeps its two row tokens side by side under this node, the old row at 0
    // and the new row at 1. A bound reference points to one of these very tokens.
    TZDBExprToken* rows = statement.GetTokens()->GetArgument(0)->GetArgument(1);
    // Case and trailing blanks in the qualifier do not matter, so "oldrow  " still counts as the
    // old row.
    TZDBTokenPtr oldRow = ColumnRef(u"A", u"oldrow  "), newRow = ColumnRef(u"A", u"NewRow");
    statement.ResolveRowColumnRef(oldRow.get());
    statement.ResolveRowColumnRef(newRow.get());
    // The type changes even when the event has no such row. For AFTER INSERT the old reference
    // becomes a row reference with a null source, so code that follows SourceToken has to test it.
    EXPECT_EQ(oldRow->TokenType, ttROWCOLUMNREF);
    EXPECT_EQ(oldRow->SourceToken, c.OldBound ? rows->GetArgument(0) : nullptr) << ToUtf8(c.Event);
    EXPECT_EQ(newRow->SourceToken, c.NewBound ? rows->GetArgument(1) : nullptr) << ToUtf8(c.Event);
    String tableName;
    statement.GetDefaultTableName(newRow.get(), tableName);
    EXPECT_EQ(tableName, u"Orders");
  }
  // Any other statement leaves the token as it is.
  TZDBCatalogStatement other(f.Database);
  other.SetCatalog(f.Catalog);
  other.SetExpression(u"DELETE FROM Orders");
  other.Compile();
  TZDBTokenPtr token = ColumnRef(u"A", u"OldRow");
  other.ResolveRowColumnRef(token.get());
  EXPECT_EQ(token->TokenType, ttCOLUMNREF);
  EXPECT_EQ(token->SourceToken, nullptr);
}

// ---- routines -----------------------------------------------------------------------------------

TEST(CatalogRoutine, RenameKeepsTheTextParseable) {
  TCatalogFixture f;
  TZDBRoutine* procedure = f.AddRoutine(false, u"P");
  TZDBRoutine* function = f.AddRoutine(true, u"F");
  struct Case {
    bool Function;
    const char16_t* Text;
    const char16_t* NewName;
    const char16_t* Expected;
  } cases[] = {
      {false, u"PROCEDURE \"Old One\" () BEGIN END", u"New One", u"PROCEDURE \"New One\" () BEGIN END"},
      {true, u"FUNCTION Old(a INTEGER) RETURNS INTEGER BEGIN RETURN a; END", u"Fresh",
       u"FUNCTION Fresh (a INTEGER) RETURNS INTEGER BEGIN RETURN a; END"},
      // Names that are no plain identifiers used to go in unquoted, and the text no longer parsed.
      {false, u"PROCEDURE Old() BEGIN END", u"Month-End (Final)", u"PROCEDURE \"Month-End (Final)\" () BEGIN END"},
      {false, u"PROCEDURE \"Old\"() BEGIN END", u"Say \"Hi\"", u"PROCEDURE \"Say \"\"Hi\"\"\" () BEGIN END"},
      {false, u"/* kept */ PROCEDURE Old() BEGIN END", u"Next", u"PROCEDURE Next () BEGIN END"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TZDBUserRoutine> routine;
    if (c.Function)
      routine = std::make_unique<TZDBFunctionRoutine>(function);
    else
      routine = std::make_unique<TZDBProcedureRoutine>(procedure);
    routine->SetCatalog(f.Catalog);
    routine->SetExpression(c.Text);
    routine->Compile();
    routine->Rename(c.NewName);
    // The old tree no longer fits the new text, so Rename leaves the routine uncompiled and the
    // caller has to compile again.
    EXPECT_FALSE(routine->GetCompiled());
    // A new name that is no plain identifier gets quotes, with inner quotes doubled, and the old
    // name's quoting does not decide this. One blank separates the name from the parameter list
    // even where the old text had none, as in Old(a INTEGER). Text before the keyword stays.
    EXPECT_EQ(routine->GetExpression(), c.Expected) << ToUtf8(c.NewName);
    routine->Compile();
    ASSERT_NE(routine->GetTokens(), nullptr);
    EXPECT_EQ(routine->GetTokens()->Name, c.NewName);
  }
}

TEST(CatalogRoutine, BodiesRecordWhatTheyCallOnceAndNeverThemselves) {
  TCatalogFixture f;
  TZDBRoutine* self = f.AddRoutine(true, u"Self");
  TZDBRoutine* helper = f.AddRoutine(true, u"Helper");
  TZDBRoutine* other = f.AddRoutine(true, u"Other");
  TZDBRoutine* step = f.AddRoutine(false, u"Step");
  TZDBFunctionRoutine body(self);
  body.SetCatalog(f.Catalog);
  // The token returned is a temporary in the calls below and is gone when AfterCompile runs, so a
  // hook has to record the routine and cannot keep the token.
  auto call = [](StringView Name, TZDBTokenOperator Op = toUDF) {
    TZDBTokenPtr token(new TZDBExprToken());
    token->Name = String(Name);
    token->TokenOperator = Op;
    return token;
  };
  // Four calls leave two entries: Self is the routine being compiled and is skipped, and "other"
  // is Other once more in a different case.
  for (StringView name : {u"Other", u"Self", u"Helper", u"other"}) body.FunctionFound(call(name).get());
  body.FunctionFound(call(u"Helper", toABS).get());
  body.ProcedureFound(call(u"Step").get());
  body.ProcedureFound(call(u"Step").get());
  body.AfterCompile();
  TZDBSelectedConfigObjects& functions = self->GetReferencedFunctions();
  ASSERT_EQ(functions.GetCount(), 2);
  // The list is ordered by ID, not by call. Other was found first, yet whichever of the two has
  // the lower ID stands at 0.
  EXPECT_EQ(functions.GetObject(0), helper->GetID() < other->GetID() ? helper : other);
  EXPECT_EQ(self->GetReferencedProcedures().GetCount(), 1);
  EXPECT_EQ(self->GetReferencedProcedures().GetObject(0), step);
  EXPECT_EQ(ErrorCode([&] { body.FunctionFound(call(u"Missing").get()); }), 401);
  body.AfterDecompile();
  EXPECT_EQ(functions.GetCount(), 0);
  EXPECT_EQ(self->GetReferencedProcedures().GetCount(), 0);
}

TEST(CatalogColumnExpr, GeneratedExpressionsRecordAndForgetTheirReferences) {
  TCatalogFixture f;
  TZDBBaseTable* table = f.AddTable(u"Orders", {u"A", u"B", u"Total"});
  TZDBColumn* a = table->GetColumns().FindColumn(u"A", true);
  TZDBColumn* b = table->GetColumns().FindColumn(u"B", true);
  TZDBColumn* total = table->GetColumns().FindColumn(u"Total", true);
  f.AddRoutine(true, u"Zero");
  TZDBRoutine* rate = f.AddRoutine(true, u"Rate");
  TZDBGeneratedColumnExpr expr(total);
  // No column is called x: the expression finds the column by Position alone. A source token,
  // where given, stands for a reference into another table.
  auto reference = [](int32_t Position, TZDBExprToken* Source = nullptr) {
    TZDBTokenPtr token = ColumnRef(u"x");
    token->Position = Position;
    token->SourceToken = Source;
    return token;
  };
  TZDBExprToken otherTable;
  // Position 3 is Total itself and is left out, and 2 comes twice but counts once. The rest is
  // ordered by position, so A at 1 precedes B at 2 although 2 was found first.
  for (int32_t position : {2, 1, 2, 3}) expr.ColumnFound(reference(position).get());
  expr.ColumnFound(reference(1, &otherTable).get());
  TZDBTokenPtr udf(new TZDBExprToken());
  udf->TokenOperator = toUDF;
  // The token has no name. A generated expression finds the function by position, Zero at 0 and
  // Rate at 1, while the routine bodies in the test above go by name.
  udf->Position = 1;
  expr.FunctionFound(udf.get());
  expr.AfterCompile();
  ASSERT_EQ(total->GetReferencedColumns().GetCount(), 2);
  EXPECT_EQ(total->GetReferencedColumns().GetObject(0), a);
  EXPECT_EQ(total->GetReferencedColumns().GetObject(1), b);
  EXPECT_TRUE(total->ReferencesFunctions);
  ASSERT_EQ(total->GetReferencedFunctions().GetCount(), 1);
  EXPECT_EQ(total->GetReferencedFunctions().GetObject(0), rate);

  // What the columns know about their referrers goes with the decompile.
  a->GetReferencingColumns().Add(total);
  b->GetReferencingColumns().Add(total);
  b->GetReferencingColumns().Add(a);
  // The links back to Total go and others stay: A's list becomes empty, while B keeps its link to
  // A, which does not come from this expression.
  expr.AfterDecompile();
  EXPECT_EQ(a->GetReferencingColumns().GetCount(), 0);
  ASSERT_EQ(b->GetReferencingColumns().GetCount(), 1);
  EXPECT_EQ(b->GetReferencingColumns().GetObject(0), a);
  EXPECT_EQ(total->GetReferencedColumns().GetCount(), 0);
  EXPECT_FALSE(total->ReferencesFunctions);
  EXPECT_EQ(total->GetReferencedFunctions().GetCount(), 0);

  // A default expression keeps its own lists and never flags functions.
  TZDBDefaultColumnExpr defaultExpr(total);
  defaultExpr.ColumnFound(reference(1).get());
  defaultExpr.FunctionFound(udf.get());
  defaultExpr.AfterCompile();
  EXPECT_EQ(total->GetReferencedDefaultColumns().GetCount(), 1);
  EXPECT_EQ(total->GetReferencedDefaultFunctions().GetCount(), 1);
  EXPECT_FALSE(total->ReferencesFunctions);
  defaultExpr.AfterDecompile();
  EXPECT_EQ(total->GetReferencedDefaultColumns().GetCount(), 0);
}

TEST(CatalogExpr, BuildWritesOneLineWithTheConfigurationsBuilder) {
  TCatalogFixture f;
  TZDBColumn* column = f.AddTable(u"Orders", {u"A"})->GetColumns().GetColumn(1);
  TZDBComputedColumnExpr expr(column);
  // Build writes from the tree and not from this text, so the double blank and the line break
  // vanish and the name comes out quoted.
  expr.SetExpression(u"A  +\r\n 1");
  expr.Compile();
  String text = u"old";
  expr.Build(nullptr, false, text, false, false);
  EXPECT_EQ(text, u"\"A\" + 1");
  // The configuration's builder is shared, so it has to be left empty; leftover text could run
  // into the next expression built with it.
  EXPECT_TRUE(f.Config.GetBuilder().GetExpressionLiteral().empty());
  // Without a catalog and without a builder the text stays as it was.
  TZDBConfig config;
  TZDBColumns loose(&config, nullptr);
  TZDBExprParser parser;
  loose.Parser = &parser;
  TZDBComputedColumnExpr catalogless(loose.AddColumn(u"A", DataTypeInteger));
  catalogless.SetExpression(u"A + 1");
  catalogless.Compile();
  String kept = u"kept";
  catalogless.Build(nullptr, false, kept, false, false);
  EXPECT_EQ(kept, u"kept");
  TZDBExprBuilder builder;
  loose.Builder = &builder;
  catalogless.Build(nullptr, false, kept, false, false);
  EXPECT_EQ(kept, u"\"A\" + 1");
}

}  // namespace
