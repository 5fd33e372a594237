#include "engine/catalog/zdbcatalog_expr.h"

#include <algorithm>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_scan.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/sql/zdbsql_validate.h"

namespace zdb {

namespace {

// The version from which routine bodies are stored in the current dynamic-statement form.
constexpr Currency DynamicRoutineVersion = Currency::FromRaw(20400);

}  // namespace

// ---- TZDBCatalogExpr ------------------------------------------------------------------------------

TZDBCatalogExpr::TZDBCatalogExpr(TZDBConfigObject* ParentObject) : FParent(ParentObject) { LineTerm = u';'; }

TZDBCatalogExpr::~TZDBCatalogExpr() {
  // Derived tables release their temporary views through this class's hook, which the base
  // destructor can no longer reach.
  Clear();
}

// The first non-null catalog is kept as the original one, and later calls move just the current
// catalog. GetConfig relies on the original staying put while FCatalog is switched between
// databases.
void TZDBCatalogExpr::SetCatalog(TZDBCatalog* Value) {
  FCatalog = Value;
  if (FOriginalCatalog == nullptr) FOriginalCatalog = Value;
}

// The parent's configuration wins. The fallback asks the original catalog, not FCatalog, so a
// switch to another database does not change which configuration, parser or validator is used.
// With neither source the result is null, while Parse dereferences it directly, so parsing needs a
// parent or a catalog.
TZDBConfig* TZDBCatalogExpr::GetConfig() const {
  if (FParent != nullptr && FParent->GetConfig() != nullptr) return FParent->GetConfig();
  if (FOriginalCatalog != nullptr) return FOriginalCatalog->GetConfig();
  return nullptr;
}

// Runs Call and reports an engine exception as a compile error at the token's line and column, or
// at 0, 0 without a token. Exceptions of other types pass through unchanged.
template <class F>
void TZDBCatalogExpr::AtToken(const TZDBExprToken* Token, F&& Call) {
  try {
    Call();
  } catch (const EZDBException& e) {
    RaiseCompileError(e.GetErrorMsg(), Token != nullptr ? Token->Line : 0, Token != nullptr ? Token->Col : 0);
  }
}

// Callers dereference the result straight away, so an unknown name has to surface as an exception
// from the lookup and not as null.
TZDBDatabaseContainer* TZDBCatalogExpr::FindDatabase(StringView Name) {
  TZDBConfig* config = GetConfig();
  if (config == nullptr) throw EZDBRuntimeError(u"The expression has no configuration");
  return static_cast<TZDBDatabaseContainer*>(config->GetDatabases().FindByName(Name, true));
}

// Picks the catalog a token's names belong to: its own database name first, then that of its
// source token, then the default. A source token with an empty database name still ends the
// search, so the default is not asked and the current catalog is used.
TZDBCatalog* TZDBCatalogExpr::GetTokenCatalog(TZDBExprToken* Token) {
  String databaseName;
  if (!Token->DatabaseName.empty())
    databaseName = Token->DatabaseName;
  else if (Token->SourceToken != nullptr)
    databaseName = Token->SourceToken->DatabaseName;
  else
    GetDefaultDatabaseName(Token, databaseName);
  // No name means the current catalog, which OpenDatabase may have switched, so the answer depends
  // on which databases have been opened so far.
  if (databaseName.empty()) {
    if (FCatalog == nullptr) throw EZDBRuntimeError(u"The expression has no catalog");
    return FCatalog;
  }
  return CatalogOf(*FindDatabase(databaseName));
}

TZDBTokenPtr TZDBCatalogExpr::Parse() {
  // An earlier run may have left FCatalog on another database through OpenDatabase, so parsing
  // starts from a restored catalog.
  RestoreCatalog();
  TZDBExprParser& parser = GetConfig()->GetParser();
  parser.Initialize(this);
  return parser.ParseExpr(TZDBParseOptions{poAllowSchemaQualifier, poAllowTableQualifier});
}

// Passes zero for both required type and subtype, the same pair TZDBColumnExpr uses when it has no
// column to take a type from.
void TZDBCatalogExpr::Validate() {
  RestoreCatalog();
  RunValidator(0, 0);
}

void TZDBCatalogExpr::OpenDatabase(TZDBExprToken* Token) {
  if (Token == nullptr) {
    RestoreCatalog();
    return;
  }
  AtToken(Token, [&] {
    TZDBDatabaseContainer* database = FindDatabase(Token->Name);
    // The flag records that this token began a read, so that exactly one end-read answers it in
    // whatever order the USE tokens are released.
    bool began = false;
    // No read is begun when the named database is already the current one. The null test stands
    // apart because FCatalog can be null too, and two nulls would compare equal and skip a read
    // that is needed.
    if (database->GetCatalog() == nullptr || database->GetCatalog() != FCatalog) {
      GetConfig()->DoBeginReadCatalog(database);
      began = true;
    }
    try {
      // CatalogOf can fail after the read has begun. The token's flag is not set yet at that
      // point, so CloseDatabase would not end the read, and the handler has to do it here.
      FCatalog = CatalogOf(*database);
    } catch (...) {
      if (began) GetConfig()->DoEndReadCatalog(database);
      throw;
    }
    Token->DatabaseOpen = began;
  });
}

void TZDBCatalogExpr::CloseDatabase(TZDBExprToken* Token) {
  if (Token == nullptr) {
    RestoreCatalog();
    return;
  }
  AtToken(Token, [&] {
    TZDBDatabaseContainer* database = FindDatabase(Token->Name);
    // Ends a read just when OpenDatabase recorded one on this token. Example: switching to the
    // database that is already current stores false, so closing it ends nothing. Clearing the flag
    // below keeps a second close from ending the same read twice.
    if (Token->DatabaseOpen) GetConfig()->DoEndReadCatalog(database);
    FCatalog = dynamic_cast<TZDBCatalog*>(database->GetCatalog());
    Token->DatabaseOpen = false;
  });
}

// Handles a table or other reference that names its database directly. Unlike OpenDatabase it
// leaves FCatalog alone, and it begins a read even when that database is the current one. The flag
// is set after the read has begun, so a failure leaves nothing to close.
void TZDBCatalogExpr::OpenReferencedDatabase(TZDBExprToken* Token) {
  if (Token->DatabaseName.empty()) return;
  // An unknown database is an error in the text, at the reference.
  AtToken(Token, [&] {
    TZDBDatabaseContainer* database = FindDatabase(Token->DatabaseName);
    GetConfig()->DoBeginReadCatalog(database);
    Token->DatabaseOpen = true;
  });
}

void TZDBCatalogExpr::CloseReferencedDatabase(TZDBExprToken* Token) {
  // Only a read this token began is ended: a reference whose database was never found (the compile
  // failed there) has nothing to close, and looking it up again would replace the compile error.
  if (Token->DatabaseName.empty() || !Token->DatabaseOpen) return;
  TZDBDatabaseContainer* database = FindDatabase(Token->DatabaseName);
  GetConfig()->DoEndReadCatalog(database);
  Token->DatabaseOpen = false;
}

// Returns the table and, through Catalog, the catalog that owns it. Callers must expand columns on
// that catalog, since the table may live in a database other than the current one.
TZDBVirtualTable* TZDBCatalogExpr::FindFromTable(TZDBExprToken* Table, TZDBCatalog*& Catalog) {
  Catalog = GetTokenCatalog(Table);
  TZDBSchema* schema = Catalog->GetSchema(*Table, true);
  return Catalog->FindVirtualTable(schema, Table->Name, nullptr, true, true);
}

// Replaces a star in the select list by the columns it stands for: those of Table when one is
// given, otherwise those of the table references in the FROM list.
void TZDBCatalogExpr::ExpandSelectColumns(TZDBExprToken* Query, TZDBExprToken* Table, int32_t& Position,
                                          TZDBExprToken* SelectColumn) {
  TZDBExprToken* selectList = QueryPart(Query, 2);
  // Returning here happens before ownership is taken, so SelectColumn still belongs to the caller.
  // Past this point it is freed by this method.
  if (selectList == nullptr || SelectColumn == nullptr) return;
  // The item is removed from the list just when it still sits at Position; otherwise it is taken
  // as already detached. DeleteArgument must detach without freeing, because star takes ownership
  // of the same pointer next.
  if (Position >= 0 && Position < selectList->GetNumArguments() && selectList->GetArgument(Position) == SelectColumn)
    selectList->DeleteArgument(Position);
  // The star item is ours from here on and is freed however the expansion ends.
  TZDBTokenPtr star(SelectColumn);
  // The detached item keeps a link to the select list, so code that walks upwards from it can
  // still reach the query.
  star->UpperToken = selectList;
  TZDBCatalog* catalog = nullptr;
  if (Table != nullptr) {
    TZDBVirtualTable* table = FindFromTable(Table, catalog);
    catalog->ExpandSelectColumns(*table, Position, *star, *Table);
    return;
  }
  TZDBExprToken* from = QueryPart(Query, 6);
  for (int32_t i = 0; from != nullptr && i < from->GetNumArguments(); ++i) {
    TZDBExprToken* fromTable = from->GetArgument(i);
    // Entries that are not table references contribute no columns here. Derived tables do take
    // part, since they are ttTABLEREF tokens with the operator toDERIVED.
    if (fromTable == nullptr || fromTable->TokenType != ttTABLEREF) continue;
    TZDBVirtualTable* table = FindFromTable(fromTable, catalog);
    catalog->ExpandSelectColumns(*table, Position, *star, *fromTable);
  }
}

void TZDBCatalogExpr::ExpandTableColumns(TZDBExprToken* Table, TZDBExprToken* ColumnList) {
  TZDBCatalog* catalog = nullptr;
  TZDBVirtualTable* table = FindFromTable(Table, catalog);
  catalog->ExpandTableColumns(*table, *Table, *ColumnList);
}

// Looks in the current catalog, whatever database the name might be meant for, and gives null when
// there is none. GetProcedureParam works the same way.
TZDBTokenPtr TZDBCatalogExpr::GetFunctionParam(const String& FunctionName, int32_t Index) {
  return FCatalog != nullptr ? FCatalog->GetFunctionParam(FunctionName, Index) : nullptr;
}

TZDBTokenPtr TZDBCatalogExpr::GetProcedureParam(const String& ProcedureName, int32_t Index) {
  return FCatalog != nullptr ? FCatalog->GetProcedureParam(ProcedureName, Index) : nullptr;
}

bool TZDBCatalogExpr::TableHasColumn(TZDBExprToken* Table, TZDBExprToken* Column) {
  return GetTokenCatalog(Table)->TableHasColumn(*Table, *Column, FEffectiveUser);
}

// The default schema, name and table come from overridable methods, so a trigger statement, a
// column or a check constraint resolves unqualified names against its own table without repeating
// this code. A failed lookup is reported at the token.
void TZDBCatalogExpr::ResolveReference(TZDBExprToken* Token, int32_t Kind) {
  AtToken(Token, [&] {
    String schemaName, tableName;
    GetDefaultSchemaName(Token, schemaName);
    GetDefaultTableName(Token, tableName);
    GetTokenCatalog(Token)->ResolveReference(*Token, static_cast<TZDBTokenType>(Kind), FEffectiveUser,
                                             GetDefaultTable(), schemaName, tableName);
  });
}

// Acts just on derived table references and ignores other tokens, so a caller need not test the
// token first. Without a current catalog it does nothing.
void TZDBCatalogExpr::ReleaseDerivedTable(TZDBExprToken* Token) {
  if (Token == nullptr || Token->TokenType != ttTABLEREF || Token->TokenOperator != toDERIVED || FCatalog == nullptr)
    return;
  AtToken(Token, [&] { GetTokenCatalog(Token)->ReleaseDerivedTable(*Token, FEffectiveUser); });
}

bool TZDBCatalogExpr::ColumnHasTextIndex(TZDBExprToken* Token) {
  bool result = false;
  // AtToken returns nothing, so the answer leaves the lambda through result.
  AtToken(Token, [&] {
    String schemaName, tableName;
    GetDefaultSchemaName(Token, schemaName);
    GetDefaultTableName(Token, tableName);
    result = GetTokenCatalog(Token)->ColumnHasTextIndex(*Token, FEffectiveUser, GetDefaultTable(), schemaName,
                                                        tableName);
  });
  return result;
}

// A changed expression also marks its owning object as modified. An expression without a parent
// has nothing to mark.
void TZDBCatalogExpr::ExpressionChanged() {
  TZDBCompiledExpr::ExpressionChanged();
  if (FParent != nullptr) FParent->SetModified(true);
}

// Shared by the Build overrides, which differ in the builder they pass and in whether the tree is
// a statement. The builder is reused between expressions, so each option is set again on every
// call. A null Token stands for the whole tree.
void TZDBCatalogExpr::BuildWith(TZDBExprBuilder& Builder, TZDBExprToken* Token, bool Plan, String& Text,
                                bool IncludeParameterValues, bool IncludePlanCosts, bool Statement) {
  Builder.ClearExpr();
  Builder.IndentationLevel = -1;
  Builder.IncludeLineBreaks = false;
  Builder.IncludePlan = Plan;
  Builder.IncludePlanCosts = IncludePlanCosts;
  Builder.IncludeParameterValues = IncludeParameterValues;
  TZDBExprToken* tree = Token != nullptr ? Token : FTokens;
  if (Statement)
    Builder.BuildStatement(tree);
  else
    Builder.BuildExpr(tree);
  // The text has to be taken before ClearExpr, which leaves the shared builder empty for its next
  // user.
  Text = Builder.GetExpressionLiteral();
  Builder.ClearExpr();
}

void TZDBCatalogExpr::Build(TZDBExprToken* Token, bool Plan, String& Text, bool IncludeParameterValues,
                            bool IncludePlanCosts) {
  BuildWith(GetConfig()->GetBuilder(), Token, Plan, Text, IncludeParameterValues, IncludePlanCosts, false);
}

void TZDBCatalogExpr::Unlock() {
  // ReleaseValidator returns early without a validator or tokens and then restores nothing, so the
  // catalog is restored here first.
  RestoreCatalog();
  ReleaseValidator();
}

void TZDBCatalogExpr::Clear() {
  // Only a tree this expression compiled and owns was validated here; a failed compile has already
  // released its own.
  if (GetCompiled() && GetOwnsTokens()) ReleaseValidator();
  // The validator needs the token tree to release what it opened, so it must run before the base
  // class clears the expression.
  TZDBCompiledExpr::Clear();
}

// ---- TZDBCatalogStatement -------------------------------------------------------------------------

TZDBTokenPtr TZDBCatalogStatement::Parse() {
  TZDBExprParser& parser = GetConfig()->GetParser();
  parser.Initialize(this);
  return parser.ParseStatement(TZDBParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
}

// Returns the root token when the statement is CREATE or ALTER TRIGGER, and null for other
// statements, for other operations on a trigger and before anything is parsed. Callers use the
// result both as a test and as the tree to search.
TZDBExprToken* TZDBCatalogStatement::TriggerStatement() const {
  TZDBExprToken* root = FTokens;
  if (root == nullptr || root->TokenType != ttDYNSTATEMENT || root->TokenID != okTrigger ||
      (root->TokenOperator != toCREATE && root->TokenOperator != toALTER))
    return nullptr;
  return root;
}

// Inside a trigger definition, unqualified columns belong to the table the trigger is on, held as
// part 2 of the statement. If that part is absent the name is emptied and the base default is not
// consulted.
void TZDBCatalogStatement::GetDefaultTableName(TZDBExprToken* Token, String& Name) {
  if (TZDBExprToken* trigger = TriggerStatement()) {
    TZDBExprToken* table = QueryPart(trigger, 2);
    Name = table != nullptr ? table->Name : String();
    return;
  }
  TZDBCatalogExpr::GetDefaultTableName(Token, Name);
}

// Turns a column reference inside a trigger into a row reference and links it to the old or new
// row. The type changes even when no row matches. Example: OldRow in a BEFORE INSERT trigger
// becomes ttROWCOLUMNREF, but SourceToken stays as it was, because an insert has no old row.
void TZDBCatalogStatement::ResolveRowColumnRef(TZDBExprToken* Token) {
  TZDBExprToken* statement = TriggerStatement();
  if (statement == nullptr) return;
  Token->TokenType = ttROWCOLUMNREF;
  TZDBExprToken* trigger = QueryPart(statement, 0);
  TZDBExprToken* rows = QueryPart(trigger, 1);
  if (trigger == nullptr || rows == nullptr) return;
  bool oldRow = false, newRow = false;
  switch (trigger->TokenOperator) {
    case toBEFOREINSERT:
    case toAFTERINSERT:
    case toERRORINSERT:
      newRow = true;
      break;
    case toBEFOREDELETE:
    case toAFTERDELETE:
    case toERRORDELETE:
      oldRow = true;
      break;
    case toBEFOREUPDATE:
    case toAFTERUPDATE:
    case toERRORUPDATE:
    // Load triggers and the triggers for all operations offer both rows, just like update
    // triggers.
    case toBEFORELOAD:
    case toAFTERLOAD:
    case toERRORLOAD:
    case toBEFOREALL:
    case toAFTERALL:
    case toERRORALL:
      oldRow = newRow = true;
      break;
    default:
      return;
  }
  // Trailing spaces and letter case do not count, so "oldrow " still matches OldRow.
  const String source = TrimRightChar(Token->SourceName, u' ');
  if (oldRow && TextEqualsIgnoreCase(source, u"OldRow"))
    Token->SourceToken = QueryPart(rows, 0);
  else if (newRow && TextEqualsIgnoreCase(source, u"NewRow"))
    Token->SourceToken = QueryPart(rows, 1);
}

void TZDBCatalogStatement::Build(TZDBExprToken* Token, bool Plan, String& Text, bool IncludeParameterValues,
                                 bool IncludePlanCosts) {
  BuildWith(GetConfig()->GetBuilder(), Token, Plan, Text, IncludeParameterValues, IncludePlanCosts, true);
}

// ---- routines -------------------------------------------------------------------------------------

TZDBTokenPtr TZDBCatalogRoutine::Parse() {
  TZDBExprParser& parser = GetConfig()->GetParser();
  parser.Initialize(this);
  const auto* routine = dynamic_cast<const TZDBRoutine*>(FParent);
  // Routines stored before the dynamic-statement form are converted while parsing: raw version
  // 20399 converts, 20400 does not. A parent that is not a routine has no version, and its text is
  // parsed as it stands.
  const bool convert = routine != nullptr && routine->GetRoutineVersion() < DynamicRoutineVersion;
  if (dynamic_cast<const TZDBFunction*>(FParent) != nullptr) {
    TZDBParseOptions options{poCheckEndRoutine};
    return parser.ParseFunctionRoutine(convert ? options + poConvertDynamic : options);
  }
  // A parent that is not a function, including none at all, is parsed as a procedure. Cursor
  // returns are allowed just here.
  TZDBParseOptions options{poAllowCursorReturn, poCheckEndRoutine};
  return parser.ParseProcedureRoutine(convert ? options + poConvertDynamic : options);
}

// Swaps the name in the routine's text and keeps the remainder. Example: FUNCTION Foo (X INTEGER)
// renamed to My Func becomes FUNCTION "My Func" (X INTEGER), quoted because of the space. A name
// that was quoted before stays quoted even if the new one is a plain identifier.
void TZDBCatalogRoutine::Rename(const String& NewName) {
  const String& text = GetExpression();
  int32_t position = 1;
  const String keyword = NextSQLToken(text, position);
  const String oldName = NextSQLToken(text, position);
  // The scanner position counts from 1 and string indexes from 0, hence the subtraction; the lower
  // bound of 0 keeps the cast to an unsigned type from wrapping. Spaces are skipped because one is
  // put back when the text is joined.
  size_t restStart = static_cast<size_t>(std::max(position - 1, 0));
  while (restStart < text.size() && text[restStart] == u' ') ++restStart;
  const String rest = restStart < text.size() ? text.substr(restStart) : String();
  const bool wasQuoted = oldName.size() >= 2 && oldName.front() == u'"' && oldName.back() == u'"';
  // A name that is not a plain identifier must be quoted, or the text would no longer parse; quotes
  // inside the name are doubled as the scanner expects.
  const bool needsQuotes = wasQuoted || !IsPlainIdentifier(NewName);
  const String name = needsQuotes ? QuoteIdentifier(NewName) : NewName;
  SetExpression(keyword + u" " + name + u" " + rest);
}

// Records a call to another user-defined function as a dependency of this routine. A routine that
// calls itself is left out, so recursion does not make it depend on itself. Repeated calls may be
// added more than once until AfterCompile tidies the list.
void TZDBUserRoutine::FunctionFound(TZDBExprToken* Token) {
  if (Token->TokenOperator != toUDF || FCatalog == nullptr) return;
  TZDBConfigObject* function = FCatalog->GetDefaultSchema()->GetFunctions().FindByName(Token->Name, true);
  TZDBRoutine* routine = Routine();
  if (routine != nullptr && function != routine) routine->GetReferencedFunctions().Add(function);
}

void TZDBUserRoutine::ProcedureFound(TZDBExprToken* Token) {
  if (FCatalog == nullptr) return;
  TZDBConfigObject* procedure = FCatalog->GetDefaultSchema()->GetProcedures().FindByName(Token->Name, true);
  TZDBRoutine* routine = Routine();
  if (routine != nullptr && procedure != routine) routine->GetReferencedProcedures().Add(procedure);
}

namespace {

void SortAndDeduplicate(TZDBSelectedConfigObjects& List) {
  List.SortByID();
  List.RemoveDuplicates();
}

}  // namespace

void TZDBUserRoutine::AfterCompile() {
  if (TZDBRoutine* routine = Routine()) {
    SortAndDeduplicate(routine->GetReferencedFunctions());
    SortAndDeduplicate(routine->GetReferencedProcedures());
  }
}

// Empties both lists so that the next compile collects dependencies from scratch and keeps none
// that the new text has dropped.
void TZDBUserRoutine::AfterDecompile() {
  if (TZDBRoutine* routine = Routine()) {
    routine->GetReferencedFunctions().Clear();
    routine->GetReferencedProcedures().Clear();
  }
}

String TZDBProcedureRoutine::GetTypeName() const {
  return (FParent != nullptr ? FParent->GetName() : String()) + u" procedure";
}

String TZDBFunctionRoutine::GetTypeName() const {
  return (FParent != nullptr ? FParent->GetName() : String()) + u" function";
}

// Job text takes no parameters but may switch databases. It is the one Parse method here that
// passes poAllowDatabaseUse, which is where OpenDatabase and CloseDatabase come into play.
TZDBTokenPtr TZDBConfigRoutine::Parse() {
  TZDBExprParser& parser = GetConfig()->GetParser();
  parser.Initialize(this);
  return parser.ParseJobRoutine(TZDBParseOptions{poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier,
                                                 poAllowTableQualifier, poCheckEndRoutine});
}

String TZDBJobRoutine::GetTypeName() const { return (FParent != nullptr ? FParent->GetName() : String()) + u" job"; }

// ---- column expressions ---------------------------------------------------------------------------

TZDBColumnExpr::TZDBColumnExpr(TZDBColumn* ParentColumn) : TZDBCatalogExpr(ParentColumn) {
  // A column without a catalog leaves FCatalog null. The methods below test for that and then work
  // with the parser, builder and validator of the column's container.
  if (ParentColumn != nullptr && ParentColumn->GetCatalog() != nullptr) SetCatalog(ParentColumn->GetCatalog());
}

TZDBColumnExpr::~TZDBColumnExpr() {
  // Borrowed tokens must be forgotten before the base destructor calls Clear, or a tree that
  // belongs to someone else would be released with this expression.
  if (!OwnsExprTokens) FTokens = nullptr;
}

TZDBColumns* TZDBColumnExpr::Container() const {
  return FParent != nullptr ? dynamic_cast<TZDBColumns*>(FParent->GetParent()) : nullptr;
}

String TZDBColumnExpr::GetTypeName() const {
  return (FParent != nullptr ? FParent->GetName() : String()) + u" " + KindName();
}

// Uses the configuration's parser when there is a catalog and the container's otherwise. The
// result is null when the column has neither, which Parse reports as an error, while Build with no
// builder leaves Text untouched.
TZDBExprParser* TZDBColumnExpr::ChooseParser() {
  if (FCatalog != nullptr) return &GetConfig()->GetParser();
  return Container() != nullptr ? Container()->Parser : nullptr;
}

TZDBExprBuilder* TZDBColumnExpr::ChooseBuilder() {
  if (FCatalog != nullptr) return &GetConfig()->GetBuilder();
  return Container() != nullptr ? Container()->Builder : nullptr;
}

TZDBTokenPtr TZDBColumnExpr::Parse() {
  TZDBExprParser* parser = ChooseParser();
  if (parser == nullptr) throw EZDBRuntimeError(u"The column has no parser");
  parser->Initialize(this);
  // User-defined functions are refused here. The generated, computed and default variants that
  // allow them must override Parse.
  return parser->ParseExpr(TZDBParseOptions{poNoUDFs});
}

// The column's own type and subtype become the required type, so the expression is validated
// against what the column can hold.
void TZDBColumnExpr::Validate() {
  TZDBColumn* column = Column();
  RunValidator(column != nullptr ? column->GetDataType() : 0, column != nullptr ? column->GetSubType() : 0);
}

void TZDBColumnExpr::GetDefaultSchemaName(TZDBExprToken*, String& Name) {
  if (FCatalog == nullptr) {
    // Without a catalog there is no schema object to ask, so a fixed name is given.
    Name = u"Default";
    return;
  }
  TZDBVirtualTable* table = GetDefaultTable();
  TZDBSchema* schema = table != nullptr ? table->GetSchema() : nullptr;
  Name = schema != nullptr ? schema->GetName() : String();
}

void TZDBColumnExpr::GetDefaultTableName(TZDBExprToken*, String& Name) {
  TZDBVirtualTable* table = FCatalog != nullptr ? GetDefaultTable() : nullptr;
  Name = table != nullptr ? table->GetName() : String();
}

TZDBVirtualTable* TZDBColumnExpr::GetDefaultTable() { return Column() != nullptr ? Column()->GetTable() : nullptr; }

void TZDBColumnExpr::ResolveReference(TZDBExprToken* Token, int32_t Kind) {
  if (FCatalog != nullptr) {
    TZDBCatalogExpr::ResolveReference(Token, Kind);
    return;
  }
  // Without a catalog just column references can be resolved, against the sibling columns in the
  // container. Other kinds are left as they are and raise no error.
  if (Kind != ttCOLUMNREF) return;
  AtToken(Token, [&] {
    TZDBColumns* columns = Container();
    if (columns == nullptr) throw EZDBRuntimeError(u"The column belongs to no table");
    TZDBColumn* column = columns->FindColumn(Token->Name, true);
    // A nonzero origin position takes precedence: origin 3 with position 5 stores 3, while origin
    // 0 with position 5 stores 5. ReferencedColumn later uses the stored number as an index into
    // the container.
    Token->Position = column->GetOriginPosition() != 0 ? column->GetOriginPosition() : column->GetPosition();
    column->AssignTypeTo(*Token);
  });
}

void TZDBColumnExpr::Build(TZDBExprToken* Token, bool Plan, String& Text, bool IncludeParameterValues,
                           bool IncludePlanCosts) {
  TZDBExprBuilder* builder = ChooseBuilder();
  if (builder == nullptr) return;
  BuildWith(*builder, Token, Plan, Text, IncludeParameterValues, IncludePlanCosts, false);
}

// Maps a resolved token back to a sibling column. A token with a source token refers to something
// outside this container, so its position would index the wrong list. The expression's own column
// gives null, which keeps a column from depending on itself.
TZDBColumn* TZDBColumnExpr::ReferencedColumn(const TZDBExprToken* Token) const {
  if (Token->SourceToken != nullptr) return nullptr;
  TZDBColumns* columns = Container();
  if (columns == nullptr || Token->Position < 0 || Token->Position >= columns->GetCount()) return nullptr;
  TZDBColumn* column = columns->GetColumn(Token->Position);
  return column != FParent ? column : nullptr;
}

// For a user-defined function the token's position is an index into the functions of the default
// schema. Other operators and positions outside that list give null.
TZDBRoutine* TZDBColumnExpr::ReferencedFunction(const TZDBExprToken* Token) const {
  if (Token->TokenOperator != toUDF || Column() == nullptr || Column()->GetCatalog() == nullptr) return nullptr;
  TZDBFunctions& functions = Column()->GetCatalog()->GetDefaultSchema()->GetFunctions();
  if (Token->Position < 0 || Token->Position >= functions.GetCount()) return nullptr;
  return functions.GetRoutine(Token->Position);
}

namespace {

// Generated and computed expressions: what they refer to, and undoing it.
void ValueColumnFound(TZDBColumn* Owner, TZDBColumn* Referenced) {
  if (Owner != nullptr && Referenced != nullptr) Owner->GetReferencedColumns().Add(Referenced);
}

void ValueFunctionFound(TZDBColumn* Owner, TZDBRoutine* Function) {
  if (Owner == nullptr) return;
  // The flag is set even when Function is null, as it is for functions that are not user-defined.
  // It therefore says that some function is called, not that the list below has entries.
  Owner->ReferencesFunctions = true;
  if (Function != nullptr) Owner->GetReferencedFunctions().Add(Function);
}

void ValueAfterCompile(TZDBColumn* Owner) {
  if (Owner == nullptr) return;
  SortAndDeduplicate(Owner->GetReferencedColumns());
  SortAndDeduplicate(Owner->GetReferencedFunctions());
}

// Undoes the dependencies in both directions: the owner is first removed from the referencing
// lists of the columns it refers to, then its own lists are cleared. The order matters, because
// the owner's list is what leads to those columns.
void ValueAfterDecompile(TZDBColumn* Owner) {
  if (Owner == nullptr) return;
  TZDBSelectedConfigObjects& referenced = Owner->GetReferencedColumns();
  for (TZDBConfigObject* object : referenced.GetObjects()) {
    TZDBSelectedConfigObjects& referencing = static_cast<TZDBColumn*>(object)->GetReferencingColumns();
    // Runs backwards so that a deletion does not shift entries still to be visited. With IDs 7, 4,
    // 4 and owner 4, indexes 2 and 1 are deleted and 7 remains.
    for (int32_t i = referencing.GetCount() - 1; i >= 0; --i)
      if (referencing.GetObject(i)->GetID() == Owner->GetID()) referencing.Delete(i);
  }
  referenced.Clear();
  Owner->ReferencesFunctions = false;
  Owner->GetReferencedFunctions().Clear();
}

}  // namespace

// Empty options replace the base class's ban on user-defined functions. The parser comes straight
// from the configuration, so the container's parser is not used even when the column has no
// catalog.
TZDBTokenPtr TZDBGeneratedColumnExpr::Parse() {
  TZDBExprParser& parser = GetConfig()->GetParser();
  parser.Initialize(this);
  return parser.ParseExpr(TZDBParseOptions{});
}

// Generated and computed columns share the Value helpers, so a change there affects both kinds.
void TZDBGeneratedColumnExpr::ColumnFound(TZDBExprToken* Token) { ValueColumnFound(Column(), ReferencedColumn(Token)); }
void TZDBGeneratedColumnExpr::FunctionFound(TZDBExprToken* Token) {
  ValueFunctionFound(Column(), ReferencedFunction(Token));
}
void TZDBGeneratedColumnExpr::AfterCompile() { ValueAfterCompile(Column()); }
void TZDBGeneratedColumnExpr::AfterDecompile() { ValueAfterDecompile(Column()); }

void TZDBComputedColumnExpr::ColumnFound(TZDBExprToken* Token) { ValueColumnFound(Column(), ReferencedColumn(Token)); }
void TZDBComputedColumnExpr::FunctionFound(TZDBExprToken* Token) {
  ValueFunctionFound(Column(), ReferencedFunction(Token));
}
void TZDBComputedColumnExpr::AfterCompile() { ValueAfterCompile(Column()); }
void TZDBComputedColumnExpr::AfterDecompile() { ValueAfterDecompile(Column()); }

TZDBTokenPtr TZDBDefaultColumnExpr::Parse() {
  // Without a catalog the default is not parsed and no tree results.
  if (FCatalog == nullptr) return nullptr;
  TZDBExprParser& parser = GetConfig()->GetParser();
  parser.Initialize(this);
  return parser.ParseExpr(TZDBParseOptions{});
}

// Default expressions have their own lists on the column, apart from those of generated and
// computed expressions, so undoing one kind leaves the other's dependencies intact.
void TZDBDefaultColumnExpr::ColumnFound(TZDBExprToken* Token) {
  if (TZDBColumn* referenced = ReferencedColumn(Token)) Column()->GetReferencedDefaultColumns().Add(referenced);
}

void TZDBDefaultColumnExpr::FunctionFound(TZDBExprToken* Token) {
  // ReferencedFunction gives null when there is no column, so Column() can be dereferenced once it
  // has returned a function.
  if (TZDBRoutine* function = ReferencedFunction(Token)) Column()->GetReferencedDefaultFunctions().Add(function);
}

void TZDBDefaultColumnExpr::AfterCompile() {
  if (Column() == nullptr) return;
  SortAndDeduplicate(Column()->GetReferencedDefaultColumns());
  SortAndDeduplicate(Column()->GetReferencedDefaultFunctions());
}

void TZDBDefaultColumnExpr::AfterDecompile() {
  if (Column() == nullptr) return;
  Column()->GetReferencedDefaultColumns().Clear();
  Column()->GetReferencedDefaultFunctions().Clear();
}

// ---- check constraint expressions --------------------------------------------------------------------

TZDBCheckExpr::TZDBCheckExpr(TZDBConstraint* ParentConstraint) : TZDBCatalogExpr(ParentConstraint) {
  if (ParentConstraint != nullptr && ParentConstraint->GetCatalog() != nullptr)
    SetCatalog(ParentConstraint->GetCatalog());
}

// The constructor accepts nothing but a constraint as parent, so the cast holds, and a null parent
// stays null.
TZDBConstraint* TZDBCheckExpr::Constraint() const { return static_cast<TZDBConstraint*>(FParent); }

String TZDBCheckExpr::GetTypeName() const {
  return (FParent != nullptr ? FParent->GetName() : String()) + u" check constraint expression";
}

void TZDBCheckExpr::GetDefaultSchemaName(TZDBExprToken*, String& Name) {
  TZDBVirtualTable* table = GetDefaultTable();
  TZDBSchema* schema = table != nullptr ? table->GetSchema() : nullptr;
  Name = schema != nullptr ? schema->GetName() : String();
}

void TZDBCheckExpr::GetDefaultTableName(TZDBExprToken*, String& Name) {
  TZDBVirtualTable* table = GetDefaultTable();
  Name = table != nullptr ? table->GetName() : String();
}

TZDBVirtualTable* TZDBCheckExpr::GetDefaultTable() { return Constraint() != nullptr ? Constraint()->GetTable() : nullptr; }

// Records the columns of the constraint's table that the check reads. Tokens with a source token
// belong to another source and are skipped, because their position does not index this table's
// columns.
void TZDBCheckExpr::ColumnFound(TZDBExprToken* Token) {
  TZDBConstraint* constraint = Constraint();
  TZDBVirtualTable* table = GetDefaultTable();
  if (constraint == nullptr || table == nullptr || Token->SourceToken != nullptr) return;
  if (Token->Position < 0 || Token->Position >= table->GetColumns().GetCount()) return;
  constraint->GetReferencedCheckColumns()->Add(table->GetColumns().GetColumn(Token->Position));
}

void TZDBCheckExpr::FunctionFound(TZDBExprToken* Token) {
  TZDBConstraint* constraint = Constraint();
  if (constraint == nullptr || Token->TokenOperator != toUDF || constraint->GetCatalog() == nullptr) return;
  TZDBFunctions& functions = constraint->GetCatalog()->GetDefaultSchema()->GetFunctions();
  if (Token->Position < 0 || Token->Position >= functions.GetCount()) return;
  constraint->GetReferencedCheckFunctions()->Add(functions.GetRoutine(Token->Position));
}

void TZDBCheckExpr::AfterCompile() {
  // The column and function lists are taken as a pair: a present column list stands for both.
  if (Constraint() == nullptr || Constraint()->GetReferencedCheckColumns() == nullptr) return;
  SortAndDeduplicate(*Constraint()->GetReferencedCheckColumns());
  SortAndDeduplicate(*Constraint()->GetReferencedCheckFunctions());
}

void TZDBCheckExpr::AfterDecompile() {
  if (Constraint() == nullptr || Constraint()->GetReferencedCheckColumns() == nullptr) return;
  Constraint()->GetReferencedCheckColumns()->Clear();
  Constraint()->GetReferencedCheckFunctions()->Clear();
}

// ---- the validator ----------------------------------------------------------------------------------

TZDBExprValidater* TZDBCatalogExpr::ChooseValidater() {
  TZDBConfig* config = GetConfig();
  return config != nullptr ? &config->GetValidater() : nullptr;
}

// A column without a catalog uses the validator of its container. Null is a valid answer here and
// makes RunValidator skip validation.
TZDBExprValidater* TZDBColumnExpr::ChooseValidater() {
  if (FCatalog != nullptr) return TZDBCatalogExpr::ChooseValidater();
  return Container() != nullptr ? Container()->Validater : nullptr;
}

// On success the databases opened during the walk stay open, because the compiled tree still
// refers to them. Unlock or Clear releases them later through ReleaseValidator.
void TZDBCatalogExpr::RunValidator(int32_t RequiredDataType, int32_t RequiredSubType) {
  // A catalog-less column container may carry no validator: its expressions are then only parsed.
  TZDBExprValidater* validater = ChooseValidater();
  if (validater == nullptr) return;
  validater->Initialize(this);
  // The validator keeps the required type between expressions: every compile sets its own.
  validater->RequiredDataType = RequiredDataType;
  validater->RequiredSubType = RequiredSubType;
  try {
    validater->Validate();
  } catch (...) {
    // A failed walk may have opened databases of other catalogs (read notifications) before it
    // stopped: close them here, since the tree is dropped with the error.
    ReleaseValidator();
    throw;
  }
}

// Lets the validator release what it opened for this tree, and does nothing without a validator or
// tokens. The validator may have served another expression since, so it is initialized with this
// one again.
void TZDBCatalogExpr::ReleaseValidator() {
  TZDBExprValidater* validater = ChooseValidater();
  if (validater == nullptr || GetTokens() == nullptr) return;
  // Names without a database resolve through FCatalog, so the release must start from the same
  // catalog as the validation did. Closing databases moves FCatalog again, which is why it is
  // restored a second time at the end.
  RestoreCatalog();
  validater->Initialize(this);
  validater->Unlock();
  RestoreCatalog();
}

}  // namespace zdb
