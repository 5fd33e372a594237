/*
 * Holds the schemas of one database catalog and answers what a query needs from them. Name lookups
 * lead to tables and routines, ResolveReference writes what they find into the query's tokens, and
 * the Returns methods read the parts of a query to tell what sort of result it gives.
 * PlanResultTableInto then lists the columns and indexes of a stored result and BuildResultTable
 * makes the table from that plan, while BuildLiveResultTable works straight from the source table.
 * References have to be resolved before classification and planning, which read token types,
 * positions and SourceToken links. Save and Load carry the version, the ID counter and the schemas
 * as one stream.
 */
#include "engine/catalog/zdbcatalog_root.h"

#include "engine/catalog/zdbcatalog_result_plan.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_walk.h"

namespace zdb {

namespace {

// Argument positions within a query token. From kFirstOption on come options, which have no fixed
// place and are searched by their operator, as ReturnsRangedResult does.
constexpr int32_t kSetOperation = 1;
constexpr int32_t kSelectList = 2;
constexpr int32_t kInto = 5;
constexpr int32_t kFrom = 6;
constexpr int32_t kWhere = 7;
constexpr int32_t kGroupBy = 8;
constexpr int32_t kMerged = 10;
constexpr int32_t kOrderBy = 11;
constexpr int32_t kFirstOption = 12;

// A list that is missing counts as empty, so loops over ItemCount need no null check of the list.
int32_t ItemCount(const TZDBExprToken* List) { return List != nullptr ? List->GetNumArguments() : 0; }

// A list that exists and holds at least one item.
bool HasItems(const TZDBExprToken* Query, int32_t Part) { return ItemCount(QueryPart(Query, Part)) > 0; }

TZDBTokenOperator SetOperator(const TZDBExprToken* Query) {
  const TZDBExprToken* setOperation = QueryPart(Query, kSetOperation);
  return setOperation != nullptr ? setOperation->TokenOperator : toNONE;
}

bool IsSetOperator(TZDBTokenOperator Op) {
  return Op == toEXCEPT || Op == toEXCEPTALL || Op == toINTERSECT || Op == toINTERSECTALL || Op == toUNION ||
         Op == toUNIONALL;
}

// The operators without ALL. NeedsDistinctIndex also takes EXCEPT ALL and INTERSECT ALL, so a
// query with one of those can get a __Distinct index although ReturnsDistinctResult answers false
// for its set operation.
bool IsDistinctSetOperator(TZDBTokenOperator Op) { return Op == toEXCEPT || Op == toINTERSECT || Op == toUNION; }

// The set operations that make a result distinct for the result-table layout (UNION ALL excepted).
bool NeedsDistinctIndex(TZDBTokenOperator Op) {
  return Op == toEXCEPT || Op == toEXCEPTALL || Op == toINTERSECT || Op == toINTERSECTALL || Op == toUNION;
}

bool MergedSetOperatorNeedsDistinct(const TZDBExprToken* Query) {
  // Looks at the query's own set operation and at that of the query merged into it, one level
  // deep; SetOperator gives toNONE when there is no merged query.
  return NeedsDistinctIndex(SetOperator(Query)) || NeedsDistinctIndex(SetOperator(QueryPart(Query, kMerged)));
}

// The column reference an item of a select, GROUP BY or ORDER BY list stands for, or nil.
const TZDBExprToken* ItemColumnRef(const TZDBExprToken* Item) {
  // A select item holds its expression itself. An item of the other lists points to a select item,
  // so the way is one step longer: in SELECT City AS C ... ORDER BY C, the ORDER BY item leads
  // through SourceToken to the select item and from there to the reference to City. A computed
  // expression at the end gives null.
  const TZDBExprToken* expr = QueryPart(Item, 0);
  if (expr == nullptr) return nullptr;
  if (Item->TokenType == ttSELECTCOLUMN) return expr->TokenType == ttCOLUMNREF ? expr : nullptr;
  if (expr->TokenType == ttSELECTCOLUMNREF && expr->SourceToken != nullptr) {
    const TZDBExprToken* selected = QueryPart(expr->SourceToken, 0);
    return selected != nullptr && selected->TokenType == ttCOLUMNREF ? selected : nullptr;
  }
  return nullptr;
}

void CopyType(const TZDBExprToken& From, TZDBColumn& To) {
  To.SetType(From.GetDataType(), From.GetSubType(), From.GetLength(), From.GetScale(), From.Collation);
}

void CopyType(const TZDBColumn& From, TZDBColumn& To) {
  To.SetType(From.GetDataType(), From.GetSubType(), From.GetLength(), From.GetScale(), From.GetCollation());
}

void AddResultIndex(TZDBVirtualTable& Table, std::unique_ptr<TZDBIndex> Index) {
  if (auto* base = dynamic_cast<TZDBBaseTable*>(&Table))
    base->AddIndex(std::move(Index));
  else
    Table.GetIndexes().AddOwned(std::move(Index));
}

}  // namespace

TZDBExprToken* QueryPart(const TZDBExprToken* Token, int32_t Index) {
  // Null tokens and positions outside the arguments give null, so calls can be nested, as in
  // QueryPart(QueryPart(Query, kWhere), 0), without checks between them. A slot that exists may
  // hold null as well.
  if (Token == nullptr || Index < 0 || Index >= Token->GetNumArguments()) return nullptr;
  return Token->GetArgument(Index);
}

TZDBCatalog* CatalogOf(TZDBDatabaseContainer& Database) {
  // A cast of null gives null, so a database without a catalog and one with a catalog of another
  // class end in the same error. Callers use the result unchecked and rely on that error being
  // raised.
  auto* catalog = dynamic_cast<TZDBCatalog*>(Database.GetCatalog());
  if (catalog == nullptr) Database.CatalogNotReadError();
  return catalog;
}

// ---- life cycle and persistence -----------------------------------------------------------------

TZDBCatalog::TZDBCatalog(TZDBConfig* OwnerConfig) : TZDBLockableConfigObject(OwnerConfig) {
  // The catalog has a fixed ID; its counter serves the objects inside it.
  FID = 1;
  FSchemas = std::make_unique<TZDBSchemas>(OwnerConfig, this);
  FSchemas->SetParent(this);
  // Both schemas that exist from the start get fixed IDs instead of drawn ones, so they have the
  // same IDs in each catalog and leave the counter alone.
  auto information = std::make_unique<TZDBSchema>(OwnerConfig, nullptr, this);
  information->SetSystemObject(true);
  information->SetName(u"Information");
  information->SetDescription(u"Information Schema");
  information->SetID(InformationSchemaID);
  // FSchemas owns the schema; FInformationSchema and FDefaultSchema only borrow their pointers
  // from it.
  FInformationSchema = FSchemas->AddOwned(std::move(information));
  auto defaultSchema = std::make_unique<TZDBSchema>(OwnerConfig, nullptr, this);
  defaultSchema->SetName(u"Default");
  defaultSchema->SetDescription(u"Default Schema");
  defaultSchema->SetID(DefaultSchemaID);
  FDefaultSchema = FSchemas->AddOwned(std::move(defaultSchema));
  // Adding and filling the schemas may have set the flag. A catalog just made holds nothing that
  // needs saving.
  FModified = false;
}

TZDBCatalog::~TZDBCatalog() {
  // Runs before the members are destroyed, while the schemas and everything they hold still exist
  // for compiled objects to let go of.
  if (FSchemas != nullptr) FSchemas->Decompile();
}

void TZDBCatalog::SetVersion(Currency Value) {
  // Setting the version it already has must not make the catalog count as changed.
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

int32_t TZDBCatalog::GetNextID() {
  const int32_t id = IncrementWrapping(FLastID);
  // The counter belongs to the saved form, so drawing an ID is a change by itself. If it were not
  // saved, a number already handed out could be drawn again after the next load.
  FModified = true;
  return id;
}

// Null while the catalog has no parent, or has one that is not a database container.
TZDBDatabaseContainer* TZDBCatalog::GetDatabase() const { return dynamic_cast<TZDBDatabaseContainer*>(FParent); }

void TZDBCatalog::SetTemporary(bool Value) {
  TZDBLockableConfigObject::SetTemporary(Value);
  // The default schema takes the flag too, because ReportsChange asks the object that changed:
  // without it a change to the schema of a temporary catalog would count as one to be saved.
  FDefaultSchema->SetTemporary(Value);
}

void TZDBCatalog::SetTemporaryForSession(bool Value) {
  TZDBLockableConfigObject::SetTemporaryForSession(Value);
  FDefaultSchema->SetTemporaryForSession(Value);
}

int64_t TZDBCatalog::GetMemorySize() const {
  return TZDBLockableConfigObject::GetMemorySize() + FSchemas->GetMemorySize();
}

int32_t TZDBCatalog::GetMemoryCount() const {
  return TZDBLockableConfigObject::GetMemoryCount() + FSchemas->GetMemoryCount();
}

void TZDBCatalog::Reset() {
  TZDBLockableConfigObject::Reset();
  FDefaultSchema->Reset();
}

void TZDBCatalog::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBLockableConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBCatalog*>(&FromObject)) {
    // SetVersion marks the catalog as modified when the versions differ.
    SetVersion(from->FVersion);
    // The counter comes along, so IDs drawn later go on from the source's last one instead of
    // repeating numbers that the copied objects may hold.
    FLastID = from->FLastID;
    FSchemas->Assign(*from->FSchemas, CopyReferences);
  }
}

bool TZDBCatalog::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TZDBLockableConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  const auto* other = dynamic_cast<const TZDBCatalog*>(&ObjectToCompare);
  if (other == nullptr) return true;
  // The ID counter is left out: two catalogs with equal content are equal even if one of them has
  // drawn more IDs.
  return FVersion == other->FVersion && FSchemas->Compare(*other->FSchemas, CompareID);
}

void TZDBCatalog::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  // Load depends on this order. The version comes first because the schemas behind it are read
  // according to it.
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FLastID);
  FSchemas->Save(Stream, CRCOnly);
  FModified = false;
}

void TZDBCatalog::Load(TZDBMemoryStream& Stream) {
  const Currency version = LoadCurrency(Stream);
  // Version and counter go into locals first, so an error up to this point leaves the catalog as
  // it was.
  CheckVersion(version);
  const int32_t lastID = LoadInteger(Stream);
  // The schemas read with the version they were written with; the catalog keeps its state when the
  // stream proves damaged.
  // Objects made while the schemas load may draw IDs: a refused stream hands them back too.
  const Currency oldVersion = FVersion;
  const int32_t oldLastID = FLastID;
  // Has to be set before the schemas load: their elements ask the catalog for its version to
  // decide which fields the stream holds.
  FVersion = version;
  try {
    FSchemas->Load(Stream);
  } catch (...) {
    FVersion = oldVersion;
    FLastID = oldLastID;
    throw;
  }
  // Set only after the load, over whatever objects drew meanwhile. With a stored counter of 40 and
  // two IDs drawn during the load, it is 40 again here. Those draws also set the modified flag,
  // which is why it is cleared last.
  FLastID = lastID;
  FModified = false;
}

void TZDBCatalog::Validate() {
  TZDBLockableConfigObject::Validate();
  FSchemas->Validate();
}

int32_t TZDBCatalog::GetLockOffset(int32_t LockType) const { return LockOffsetOf(TZDBLockKind::Catalog, LockType, 0); }

int32_t TZDBCatalog::GetLockRange(int32_t LockType) const { return LockRangeOf(TZDBLockKind::Catalog, LockType); }

int32_t TZDBCatalog::GetNewRoutineLockSlot() const {
  // Only the routines of the default schema are searched for taken slots, and a slot freed by a
  // dropped routine can be given out again.
  return SmallestFreeLockSlot(FDefaultSchema->GetRoutines(),
                              [](const TZDBConfigObject* o) { return static_cast<const TZDBRoutine*>(o)->GetLockSlot(); });
}

int32_t TZDBCatalog::GetNewVirtualTableLockSlot() const {
  return SmallestFreeLockSlot(FDefaultSchema->GetVirtualTables(), [](const TZDBConfigObject* o) {
    return static_cast<const TZDBVirtualTable*>(o)->GetLockSlot();
  });
}

// ---- lookups ------------------------------------------------------------------------------------

TZDBSchema* TZDBCatalog::GetSchema(const TZDBExprToken& Token, bool RaiseException) {
  return GetSchemaByName(Token.SourceName, RaiseException);
}

TZDBSchema* TZDBCatalog::GetSchemaByName(StringView Name, bool RaiseException) {
  // An empty name means the default schema, so this case gives no null and raises nothing. An
  // unknown name raises or gives null, as RaiseException says.
  if (Name.empty()) return FDefaultSchema;
  return static_cast<TZDBSchema*>(FSchemas->FindByName(Name, RaiseException));
}

TZDBVirtualTable* TZDBCatalog::FindVirtualTable(TZDBSchema* Schema, StringView TableName, TZDBUser* EffectiveUser,
                                                bool RaiseException, bool IncludeTemporary) {
  // Passing a null schema on is allowed: a failed GetSchema with RaiseException false simply
  // becomes "no table".
  if (Schema == nullptr) return nullptr;
  // Temporary tables come first, then temporary views, then the lasting tables and views, so a
  // temporary one hides a lasting one of the same name. The temporary lookups pass no user and do
  // not raise, because a miss there only moves the search on; the last lookup uses EffectiveUser
  // and reports the failure.
  if (IncludeTemporary) {
    if (auto* found = Schema->GetTemporaryTables().FindByName(TableName, nullptr, false))
      return static_cast<TZDBVirtualTable*>(found);
    if (auto* found = Schema->GetTemporaryViews().FindByName(TableName, nullptr, false))
      return static_cast<TZDBVirtualTable*>(found);
  }
  return static_cast<TZDBVirtualTable*>(Schema->GetVirtualTables().FindByName(TableName, EffectiveUser, RaiseException));
}

TZDBBaseTable* TZDBCatalog::FindTable(TZDBSchema* Schema, StringView TableName, TZDBUser* EffectiveUser,
                                      bool RaiseException, bool IncludeTemporary) {
  if (Schema == nullptr) return nullptr;
  // Temporary views are left out here: the result is cast to a base table without a check, which
  // would be wrong for a view.
  if (IncludeTemporary)
    if (auto* found = Schema->GetTemporaryTables().FindByName(TableName, nullptr, false))
      return static_cast<TZDBBaseTable*>(found);
  return static_cast<TZDBBaseTable*>(Schema->GetTables().FindByName(TableName, EffectiveUser, RaiseException));
}

namespace {

TZDBTokenPtr ParamToken(TZDBRoutine* Routine, int32_t ParamIndex) {
  // A missing routine and an index outside 0 to count - 1 both give null, so callers can pass on
  // the result of a lookup that does not raise.
  if (Routine == nullptr || ParamIndex < 0 || ParamIndex >= Routine->GetParams().GetCount()) return nullptr;
  const TZDBRoutineParam* param = Routine->GetParams().GetParam(ParamIndex);
  TZDBTokenPtr token(new TZDBExprToken());
  // The token carries the parameter's position and type and no name. The caller owns it.
  token->Position = param->GetPosition();
  token->SetDataType(param->GetDataType());
  token->SetSubType(param->GetSubType());
  token->SetLength(param->GetLength());
  token->SetScale(param->GetScale());
  token->Collation = param->GetCollation();
  return token;
}

}  // namespace

TZDBTokenPtr TZDBCatalog::GetFunctionParam(StringView FunctionName, int32_t ParamIndex) {
  // Looks only in the default schema, without a user; an unknown function gives null and not an
  // error.
  return ParamToken(static_cast<TZDBRoutine*>(FDefaultSchema->GetFunctions().FindByName(FunctionName, false)),
                    ParamIndex);
}

TZDBTokenPtr TZDBCatalog::GetProcedureParam(StringView ProcedureName, int32_t ParamIndex) {
  return ParamToken(static_cast<TZDBRoutine*>(FDefaultSchema->GetProcedures().FindByName(ProcedureName, false)),
                    ParamIndex);
}

bool TZDBCatalog::TableHasColumn(const TZDBExprToken& TableToken, const TZDBExprToken& ColumnToken,
                                 TZDBUser* EffectiveUser) {
  if (ColumnToken.TokenType != ttCOLUMNREF) return false;
  // No step raises: an unknown schema gives null, FindVirtualTable turns that into null, and the
  // answer is false. The caller can try one table after another.
  TZDBSchema* schema = GetSchema(TableToken, false);
  TZDBVirtualTable* table = FindVirtualTable(schema, TableToken.Name, EffectiveUser, false, true);
  return table != nullptr && table->GetColumns().FindColumn(ColumnToken.Name, false) != nullptr;
}

bool TZDBCatalog::ColumnHasTextIndex(const TZDBExprToken& Token, TZDBUser* EffectiveUser,
                                     TZDBVirtualTable* DefaultTable, StringView DefaultSchemaName,
                                     StringView DefaultTableName) {
  // Unlike TableHasColumn this raises for an unknown table, as FindColumnTable does; only the
  // column may be missing without an error.
  TZDBVirtualTable* table = FindColumnTable(Token, EffectiveUser, DefaultTable, DefaultSchemaName, DefaultTableName, true);
  TZDBColumn* column = nullptr;
  if (auto* view = dynamic_cast<TZDBView*>(table)) {
    // Indexes belong to base tables, so a view's column is followed to its base column. A view
    // that cannot be updated leaves column null, and the answer is false.
    if (view->GetUpdateable())
      if (TZDBColumn* viewColumn = view->GetColumns().FindColumn(Token.Name, false)) column = viewColumn->GetBaseColumn();
  } else if (dynamic_cast<TZDBBaseTable*>(table) != nullptr) {
    column = table->GetColumns().FindColumn(Token.Name, false);
  }
  if (column == nullptr || column->GetTable() == nullptr) return false;
  // The index is searched by the base column's own name, which may differ from the name in the
  // view, but with the collation the query asked for.
  TZDBExprToken probe;
  probe.Name = column->GetName();
  probe.Collation = Token.Collation;
  return column->GetTable()->GetIndexes().GetTextIndexNumberForToken(probe) != -1;
}

// ---- resolution ---------------------------------------------------------------------------------

TZDBVirtualTable* TZDBCatalog::FindColumnTable(const TZDBExprToken& Token, TZDBUser* EffectiveUser,
                                               TZDBVirtualTable* DefaultTable, StringView DefaultSchemaName,
                                               StringView DefaultTableName, bool IncludeTemporary) {
  // A reference already bound to a table token wins over all defaults. Next, an unqualified name
  // belongs to DefaultTable if there is one. What remains is looked up by name in the schema
  // DefaultSchemaName, and a miss raises.
  if (Token.TokenType == ttCOLUMNREF && Token.SourceToken != nullptr) {
    TZDBSchema* schema = GetSchema(*Token.SourceToken, true);
    return FindVirtualTable(schema, Token.SourceToken->Name, EffectiveUser, true, IncludeTemporary);
  }
  if (Token.SourceName.empty() && DefaultTable != nullptr) return DefaultTable;
  TZDBSchema* schema = GetSchemaByName(DefaultSchemaName, true);
  StringView name = Token.SourceName;
  // OldRow and NewRow stand for a row of the default table and are no table names. With "Orders"
  // as the default table name, NewRow.Price is looked up in Orders.
  if (name.empty() || TextEqualsIgnoreCase(name, u"OldRow") || TextEqualsIgnoreCase(name, u"NewRow"))
    name = DefaultTableName;
  return FindVirtualTable(schema, name, EffectiveUser, true, IncludeTemporary);
}

void TZDBCatalog::ResolveReference(TZDBExprToken& Token, TZDBTokenType Kind, TZDBUser* EffectiveUser,
                                   TZDBVirtualTable* DefaultTable, StringView DefaultSchemaName,
                                   StringView DefaultTableName) {
  switch (Kind) {
    case ttCOLLATIONREF: {
      String baseName;
      bool ignoreCase = false, ignoreAccent = false, ignoreKana = false, ignoreWidth = false;
      // The written name holds the base collation and the ignore options together. Only the base
      // name is looked up among the collations; the four options are then set on the token on top
      // of the ID found.
      SplitCollationName(Token.Name, baseName, ignoreCase, ignoreAccent, ignoreKana, ignoreWidth);
      if (FConfig == nullptr) throw EZDBRuntimeError(u"The catalog has no configuration");
      Token.Collation = FConfig->GetCollations().FindByName(baseName, true)->GetID();
      Token.SetIgnoreCase(ignoreCase);
      Token.SetIgnoreAccent(ignoreAccent);
      Token.SetIgnoreKana(ignoreKana);
      Token.SetIgnoreWidth(ignoreWidth);
      return;
    }
    case ttCOLUMNREF: {
      // Temporary tables are included, so a session's temporary table answers for a column before
      // a lasting table of the same name.
      TZDBVirtualTable* table =
          FindColumnTable(Token, EffectiveUser, DefaultTable, DefaultSchemaName, DefaultTableName, true);
      TZDBColumn* column = nullptr;
      auto* view = dynamic_cast<TZDBView*>(table);
      if (view != nullptr && view->GetUpdateable()) {
        // Compiled before its columns are asked for their base columns, which come from the
        // definition.
        view->CompileDefinition();
        // The token keeps the name the query used, and OriginName takes the base column's name.
        // For a view that selects Price AS Cost, Name stays "Cost" and OriginName becomes "Price".
        TZDBColumn* viewColumn = view->GetColumns().FindColumn(Token.Name, true);
        column = viewColumn->GetBaseColumn();
        if (column == nullptr) view->GetColumns().ObjectNameNotFoundError(Token.Name);
        // A computed item of the view has no base column: the live cursor computes it after the
        // table's columns, at the view column's origin position.
        if (column != viewColumn) Token.OriginName = column->GetName();
      } else {
        column = table->GetColumns().FindColumn(Token.Name, true);
      }
      // An origin position that is set wins over the place in the table. SetViewOriginPositions
      // gives such positions to computed view items: over a table of 5 columns the first one gets
      // 5, even if it is column 2 of the view. 0 means "not set".
      Token.Position = column->GetOriginPosition() != 0 ? column->GetOriginPosition() : column->GetPosition();
      Token.CorrelationDescription = column->GetDescription();
      column->AssignTypeTo(Token);
      return;
    }
    case ttFUNCREF: {
      TZDBSchema* schema = GetSchema(Token, true);
      auto* function = static_cast<TZDBRoutine*>(schema->GetFunctions().FindByName(Token.Name, EffectiveUser, true));
      const TZDBRoutineParam& result = function->GetResultParam();
      // The token takes a type only from a result parameter that really describes a return value;
      // otherwise its type fields stay as they are.
      if (result.GetParamType() == RoutineParamReturns) {
        Token.SetDataType(result.GetDataType());
        Token.SetSubType(result.GetSubType());
        Token.SetLength(result.GetLength());
        Token.SetScale(result.GetScale());
        Token.Collation = result.GetCollation();
      }
      Token.Position = function->GetPosition();
      return;
    }
    case ttPROCREF: {
      TZDBSchema* schema = GetSchema(Token, true);
      // Called for its error alone: the lookup raises when the procedure is not found, and nothing
      // is written to the token.
      schema->GetProcedures().FindByName(Token.Name, EffectiveUser, true);
      return;
    }
    case ttROWCOLUMNREF: {
      // With a lasting default table, temporary tables are left out, or a row reference to it
      // could end at a session's temporary table of the same name. They are searched when the
      // default table is itself a session table or when none is given.
      const bool includeTemporary = DefaultTable != nullptr ? DefaultTable->GetTemporaryForSession() : true;
      TZDBVirtualTable* table =
          FindColumnTable(Token, EffectiveUser, DefaultTable, DefaultSchemaName, DefaultTableName, includeTemporary);
      TZDBColumn* column = table->GetColumns().FindColumn(Token.Name, true);
      // The column's own place in the row, without the base column and origin position that
      // ttCOLUMNREF uses.
      Token.Position = column->GetPosition();
      column->AssignTypeTo(Token);
      return;
    }
    case ttTABLEREF: {
      TZDBSchema* schema = GetSchema(Token, true);
      if (Token.TokenOperator != toDERIVED) {
        // The table found is not kept; the call makes an unknown name raise here and not later.
        FindVirtualTable(schema, Token.Name, EffectiveUser, true, true);
        return;
      }
      // A derived table gets its ID when its view is made. Resolving the token a second time must
      // not make a second view.
      if (Token.ID != 0) return;
      TZDBTemporaryViews& views = schema->GetTemporaryViews();
      std::unique_ptr<TZDBPrivilegedConfigObject> created = views.GetNewObject(EffectiveUser);
      // The container hands out a pointer to a base class; ownership moves straight into the new
      // unique_ptr, with nothing between release and construction that could raise.
      std::unique_ptr<TZDBView> view(static_cast<TZDBView*>(created.release()));
      view->SetTemporary(true);
      // Several queries can use the same alias for a derived table at one time, so the view gets a
      // unique name and keeps the written alias as its internal name.
      view->SetName(views.GetUniqueName(Token.Name));
      view->SetInternalName(Token.Name);
      // The view hangs below the container before it is compiled, but is not owned by it until
      // AddOwned. If the definition fails to compile, the unique_ptr frees the view and the token
      // keeps its ID 0 and its old name.
      view->SetParent(&views);
      view->GrantOwnerPrivileges();
      view->SetDefinitionTokens(QueryPart(&Token, 0));
      view->CompileDefinition();
      TZDBView* added = views.AddOwned(std::move(view));
      Token.ID = added->GetID();
      // From here on the token names the view and not the alias. Later lookups, including the one
      // in ReleaseDerivedTable, find the view by this unique name.
      Token.Name = added->GetName();
      AddTemporaryView(added);
      return;
    }
    default:
      return;
  }
}

void TZDBCatalog::ReleaseDerivedTable(TZDBExprToken& Token, TZDBUser* EffectiveUser) {
  // The counterpart of the toDERIVED branch in ResolveReference. Tokens for which that branch made
  // no view, among them derived tables never resolved, are passed over.
  if (Token.TokenType != ttTABLEREF || Token.TokenOperator != toDERIVED || Token.ID == 0) return;
  TZDBSchema* schema = GetSchema(Token, false);
  // A schema or view that is already gone ends the release without an error, so it can run while
  // cleaning up after a failure.
  if (schema == nullptr) return;
  auto* view = static_cast<TZDBView*>(schema->GetTemporaryViews().FindByName(Token.Name, EffectiveUser, false));
  if (view != nullptr) RemoveTemporaryView(view);
}

void TZDBCatalog::AddTemporaryView(TZDBView* View) {
  // Adding and removing only tell whoever set the hook. Without a hook nothing happens here, and
  // the view stays in the schema's list of temporary views.
  if (OnAddTemporaryView) OnAddTemporaryView(View);
}

void TZDBCatalog::RemoveTemporaryView(TZDBView*& View) {
  if (OnRemoveTemporaryView) OnRemoveTemporaryView(View);
}

void TZDBCatalog::ExpandSelectColumns(TZDBVirtualTable& Table, int32_t& Position, TZDBExprToken& StarItem,
                                      TZDBExprToken& TableToken) {
  // The new items go into the list that holds the star item, so the star has to be linked to that
  // list already.
  TZDBExprToken* selectList = StarItem.UpperToken;
  if (selectList == nullptr) throw EZDBRuntimeError(u"The select item is not part of a select list");
  const TZDBExprToken* starExpression = QueryPart(&StarItem, 0);
  const TZDBColumns& columns = Table.GetColumns();
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    const TZDBColumn* column = columns.GetColumn(i);
    if (column->GetHidden()) continue;
    TZDBTokenPtr item(new TZDBExprToken());
    item->Assign(StarItem, false);
    // Position is both the place of insertion and the position stored in the item, and it moves on
    // by one for each visible column. With Position 1 and the columns A, a hidden H and B, A goes
    // to 1 and B to 2, and the caller gets 3 back. The star item itself is not removed here.
    item->Position = Position;
    TZDBTokenPtr expression(new TZDBExprToken());
    if (starExpression != nullptr) expression->Assign(const_cast<TZDBExprToken&>(*starExpression), false);
    expression->TokenType = ttCOLUMNREF;
    expression->Name = column->GetName();
    // A correlation name hides the table's own name in the query, so the expanded reference uses
    // it when there is one.
    expression->SourceName = TableToken.CorrelationName.empty() ? TableToken.Name : TableToken.CorrelationName;
    expression->SourceToken = &TableToken;
    expression->SetNumArguments(0);
    // Because SourceToken is set, FindColumnTable looks the table up by TableToken's name and does
    // not use the Table passed here. A derived table must therefore have been resolved first, so
    // that its token names the view.
    ResolveReference(*expression, ttCOLUMNREF, nullptr, &Table, u"", u"");
    item->SetNumArguments(0);
    // The item takes over the expression and the list takes over the item; release hands each
    // pointer on.
    item->AddArgument(expression.release());
    selectList->InsertArgument(Position, item.release());
    ++Position;
  }
}

// The plain form of the expansion: bare column references are appended to the target, with no
// select items around them and no position to keep. Hidden columns are left out here too.
void TZDBCatalog::ExpandTableColumns(TZDBVirtualTable& Table, TZDBExprToken& TableToken, TZDBExprToken& TargetToken) {
  const TZDBColumns& columns = Table.GetColumns();
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    const TZDBColumn* column = columns.GetColumn(i);
    if (column->GetHidden()) continue;
    TZDBTokenPtr reference(new TZDBExprToken());
    reference->TokenType = ttCOLUMNREF;
    reference->Name = column->GetName();
    reference->SourceToken = &TableToken;
    reference->AddArgument(nullptr);
    reference->AddArgument(nullptr);
    ResolveReference(*reference, ttCOLUMNREF, nullptr, &Table, u"", u"");
    TargetToken.AddArgument(reference.release());
  }
}

// ---- query classification -----------------------------------------------------------------------

bool TZDBCatalog::ReturnsNoTableResult(const TZDBExprToken* Query) { return !HasItems(Query, kFrom); }
bool TZDBCatalog::ReturnsParamsResult(const TZDBExprToken* Query) { return HasItems(Query, kInto); }
bool TZDBCatalog::ReturnsGroupedResult(const TZDBExprToken* Query) { return HasItems(Query, kGroupBy); }
bool TZDBCatalog::ReturnsOrderedResult(const TZDBExprToken* Query) { return HasItems(Query, kOrderBy); }
// Only the presence of a merged query counts, where the neighbouring tests ask for a list with at
// least one item.
bool TZDBCatalog::ReturnsMergedResult(const TZDBExprToken* Query) { return QueryPart(Query, kMerged) != nullptr; }
bool TZDBCatalog::ReturnsMergedInputResult(const TZDBExprToken* Query) { return IsSetOperator(SetOperator(Query)); }

bool TZDBCatalog::ReturnsDistinctResult(const TZDBExprToken* Query) {
  // A result is distinct by its own DISTINCT or by a set operation without ALL, in this query or
  // in the one merged into it.
  const TZDBExprToken* selectList = QueryPart(Query, kSelectList);
  if (selectList != nullptr && selectList->TokenOperator == toDISTINCT) return true;
  return IsDistinctSetOperator(SetOperator(Query)) || IsDistinctSetOperator(SetOperator(QueryPart(Query, kMerged)));
}

bool TZDBCatalog::ReturnsSingleRowResult(const TZDBExprToken* Query) {
  const TZDBExprToken* selectList = QueryPart(Query, kSelectList);
  bool anyAggregate = false;
  // One column outside an aggregate is enough for many rows: COUNT(*), 1 gives one row, COUNT(*),
  // Name does not. An item that holds an aggregate is not searched for further columns, and a list
  // of constants alone is false, since nothing in it is aggregated. GROUP BY is not looked at
  // here.
  for (int32_t i = 0; i < ItemCount(selectList); ++i) {
    const TZDBExprToken* expression = QueryPart(selectList->GetArgument(i), 0);
    if (ContainsAggregate(expression))
      anyAggregate = true;
    else if (ContainsColumnRef(expression))
      return false;
  }
  return anyAggregate;
}

bool TZDBCatalog::ReturnsRangedResult(const TZDBExprToken* Query) {
  // A null query has no options, and single option slots may be null.
  for (int32_t i = kFirstOption; i < (Query != nullptr ? Query->GetNumArguments() : 0); ++i) {
    const TZDBExprToken* option = Query->GetArgument(i);
    if (option != nullptr && option->TokenOperator == toRANGE) return true;
  }
  return false;
}

bool TZDBCatalog::ReturnsFunctionResult(TZDBExprToken* Query, TZDBVirtualTable* Source, int32_t* IndexNumber) {
  if (IndexNumber != nullptr) *IndexNumber = -1;
  const TZDBExprToken* selectList = QueryPart(Query, kSelectList);
  // Finds queries that one function call can answer without reading rows into a result: one select
  // item, one table, and COUNT, MIN or MAX applied directly to a column reference.
  if (ItemCount(selectList) != 1 || ItemCount(QueryPart(Query, kFrom)) != 1) return false;
  const TZDBExprToken* function = QueryPart(selectList->GetArgument(0), 0);
  if (function == nullptr || function->TokenType != ttFUNCREF) return false;
  const TZDBExprToken* argument = QueryPart(function, 0);
  if (argument == nullptr || argument->TokenType != ttCOLUMNREF) return false;
  if (function->TokenOperator == toCOUNT) {
    // COUNT qualifies only over the wildcard, and IndexNumber stays -1, since no index is chosen
    // for it.
    if (!IsWildcard(argument)) return false;
  } else if (function->TokenOperator == toMAX || function->TokenOperator == toMIN) {
    // MIN and MAX qualify only when an index serves the column. SELECT MAX(Price) FROM Items is
    // true with an index found for Price, whose number goes to IndexNumber, and false without one.
    TZDBVirtualTable* source = Source != nullptr ? Source : GetQuerySourceTable(Query, true);
    const int32_t index = source != nullptr ? source->GetIndexes().GetIndexNumberForToken(*argument) : -1;
    if (index == -1) return false;
    const TZDBExprToken* where = QueryPart(Query, kWhere);
    // A condition with a correlated subquery rules this out, as it does for COUNT below.
    if (ContainsCorrelatedQuery(QueryPart(where, 0))) return false;
    if (IndexNumber != nullptr) *IndexNumber = index;
    return true;
  } else {
    return false;
  }
  const TZDBExprToken* where = QueryPart(Query, kWhere);
  return !ContainsCorrelatedQuery(QueryPart(where, 0));
}

bool TZDBCatalog::IndexMatchesColumns(const TZDBColumns& SourceColumns, const TZDBExprToken* ListToken,
                                      const TZDBIndex& Index) {
  const TZDBIndexColumns& indexColumns = Index.GetColumns();
  // Item i is held against index column i, so the list has to match the leading columns of the
  // index, which may have more. With an index on City, Name DESC, the list City matches, City,
  // Name DESC matches, and City, Name fails on the direction. An empty list matches any index, so
  // callers test for items first.
  for (int32_t i = 0; i < ItemCount(ListToken); ++i) {
    const TZDBExprToken* item = ListToken->GetArgument(i);
    const TZDBExprToken* reference = item != nullptr ? ItemColumnRef(item) : nullptr;
    if (reference == nullptr || i >= indexColumns.GetCount()) return false;
    const TZDBIndexColumn* indexColumn = indexColumns.GetIndexColumn(i);
    const TZDBColumn* indexSource = indexColumn->GetSourceColumn();
    if (indexSource == nullptr || !TextEqualsIgnoreCase(indexSource->GetName(), reference->Name)) return false;
    // Only items outside a select list have places for a collation and a direction. Select items
    // therefore count as ascending with the column's own collation.
    const bool orderItem = item->TokenType != ttSELECTCOLUMN;
    const TZDBExprToken* collate = orderItem ? QueryPart(item, 1) : nullptr;
    const TZDBExprToken* direction = orderItem ? QueryPart(item, 2) : nullptr;
    if (collate != nullptr) {
      // The collation is read from the COLLATE token's first argument, else from the token itself,
      // and has to be the index column's: an index sorted by another collation would give another
      // order.
      const TZDBExprToken* collation = QueryPart(collate, 0);
      if ((collation != nullptr ? collation->Collation : collate->Collation) != indexColumn->GetCollation()) return false;
    }
    const bool descending = direction != nullptr && direction->TokenOperator == toDESC;
    if (descending != indexColumn->GetDescending()) return false;
    // Without COLLATE the order is that of the column's own collation, so the index must use the
    // same one.
    if (collate == nullptr) {
      const TZDBColumn* source = SourceColumns.FindColumn(reference->Name, false);
      if (source == nullptr || source->GetCollation() != indexColumn->GetCollation()) return false;
    }
  }
  return true;
}

bool TZDBCatalog::ReturnsLiveResult(TZDBExprToken* Query, int32_t& LiveIndex, TZDBVirtualTable* Source) {
  // LiveIndex has a meaning only when the answer is true. The DISTINCT step sets it early, so a
  // refusal further down can leave an index number in it.
  LiveIndex = -1;
  TZDBVirtualTable* source = Source != nullptr ? Source : GetQuerySourceTable(Query, true);
  if (source == nullptr) return false;
  // A live result is a cursor on the table itself, so anything that combines or groups rows rules
  // it out: a set operation, more than one table, GROUP BY or a merged query.
  if (SetOperator(Query) != toNONE || ItemCount(QueryPart(Query, kFrom)) != 1 || HasItems(Query, kGroupBy) ||
      QueryPart(Query, kMerged) != nullptr)
    return false;
  const TZDBExprToken* selectList = QueryPart(Query, kSelectList);
  // A subquery to the right of IN or NOT IN is compared by its first select item, which has to be
  // a plain column for a live result to serve.
  if ((Query->TokenOperator == toCORRELATED || Query->TokenOperator == toUNCORRELATED) && Query->UpperToken != nullptr &&
      (Query->UpperToken->TokenOperator == toIN || Query->UpperToken->TokenOperator == toNOTIN)) {
    const TZDBExprToken* first = ItemCount(selectList) > 0 ? QueryPart(selectList->GetArgument(0), 0) : nullptr;
    if (first == nullptr || first->TokenType != ttCOLUMNREF) return false;
  }
  const TZDBIndexes& indexes = source->GetIndexes();
  if (selectList != nullptr && selectList->TokenOperator == toDISTINCT) {
    // DISTINCT is live only if the select items are exactly the primary key's columns in their
    // order, for then no two rows can be equal. With the key ID, SELECT DISTINCT ID qualifies and
    // SELECT DISTINCT ID, Name does not, having 2 items against 1 key column.
    for (int32_t i = 0; i < indexes.GetCount() && LiveIndex == -1; ++i) {
      const TZDBIndex* index = indexes.GetIndex(i);
      if (index->GetIndexType() == itPrimaryKey && index->GetColumns().GetCount() == ItemCount(selectList) &&
          IndexMatchesColumns(source->GetColumns(), selectList, *index))
        LiveIndex = i;
    }
    if (LiveIndex == -1) return false;
  }
  for (int32_t i = 0; i < ItemCount(selectList); ++i) {
    // Aggregates need all rows before they have a value, and a column of another table cannot be
    // read from this one.
    const TZDBExprToken* expression = QueryPart(selectList->GetArgument(i), 0);
    if (ContainsAggregate(expression) || ReferencesJoinedTable(expression)) return false;
  }
  if (ContainsCorrelatedQuery(QueryPart(QueryPart(Query, kWhere), 0))) return false;
  const TZDBExprToken* orderBy = QueryPart(Query, kOrderBy);
  if (ItemCount(orderBy) > 0) {
    int32_t orderIndex = -1;
    // The first index that matches the ORDER BY list is taken. Text indexes are passed over.
    for (int32_t i = 0; i < indexes.GetCount() && orderIndex == -1; ++i) {
      const TZDBIndex* index = indexes.GetIndex(i);
      if (index->GetIndexType() != itText && IndexMatchesColumns(source->GetColumns(), orderBy, *index))
        orderIndex = i;
    }
    // An ORDER BY no index serves needs a sorted result, DISTINCT or not: reading the table through
    // the DISTINCT index would hand the rows out in that index's order instead.
    if (orderIndex == -1) {
      LiveIndex = -1;
      return false;
    }
    // This may replace the key chosen for DISTINCT. The rows stay distinct, because the select
    // items are still the whole primary key; only the reading order changes.
    LiveIndex = orderIndex;
  } else if (LiveIndex == -1) {
    // With no ORDER BY and no DISTINCT, the primary key is preferred and index 0 is the fallback,
    // even for a table that has no index at all.
    LiveIndex = 0;
    for (int32_t i = 0; i < indexes.GetCount(); ++i)
      if (indexes.GetIndex(i)->GetIndexType() == itPrimaryKey) {
        LiveIndex = i;
        break;
      }
  }
  return true;
}

// ---- source tables ------------------------------------------------------------------------------

TZDBCatalog* TZDBCatalog::CatalogOfDatabase(StringView DatabaseName) {
  // An empty name means this catalog, so it needs neither a configuration nor a lookup. Another
  // database has to have its catalog read already, or CatalogOf reports the error.
  if (DatabaseName.empty()) return this;
  if (FConfig == nullptr) throw EZDBRuntimeError(u"The catalog has no configuration");
  auto* database = static_cast<TZDBDatabaseContainer*>(FConfig->GetDatabases().FindByName(DatabaseName, true));
  return CatalogOf(*database);
}

TZDBVirtualTable* TZDBCatalog::GetQuerySourceTable(TZDBExprToken* Query, bool FollowViews) {
  const TZDBExprToken* from = QueryPart(Query, kFrom);
  // Null means that there is no first table to read. A table that is named but not found raises.
  if (ItemCount(from) == 0) return nullptr;
  const TZDBExprToken* first = from->GetArgument(0);
  if (first == nullptr) return nullptr;
  TZDBCatalog* catalog = CatalogOfDatabase(first->DatabaseName);
  TZDBSchema* schema = catalog->GetSchema(*first, true);
  // Only the first table of the FROM list counts. The lookup runs in the catalog of the table's
  // database, and so does the step through a view below, so that names in a view's definition are
  // searched where the view lives.
  TZDBVirtualTable* table = catalog->FindVirtualTable(schema, first->Name, nullptr, true, true);
  auto* view = dynamic_cast<TZDBView*>(table);
  if (FollowViews && view != nullptr) {
    view->CompileDefinition();
    // An updateable view is followed to what it reads: for V2 over V1 over table T the answer is
    // T. A view whose definition is Query itself is not followed, which would lead back here
    // without end.
    if (view->GetUpdateable() && view->GetDefinitionTokens() != nullptr && view->GetDefinitionTokens() != Query)
      return catalog->GetQuerySourceTable(view->GetDefinitionTokens(), FollowViews);
  }
  return table;
}

// Gives the computed items of an updateable view numbers after the table's columns, and Count
// carries the next free number. Over a table with 5 columns, a view of ID, Price * 2, Name, Qty +
// 1 gives its second item 5 and its fourth item 6 and leaves Count at 7.
void TZDBCatalog::SetViewOriginPositions(TZDBView* View, int32_t& Count) {
  if (View == nullptr || !View->GetUpdateable()) return;
  TZDBExprToken* query = View->GetDefinitionTokens();
  const TZDBExprToken* from = QueryPart(query, kFrom);
  if (ItemCount(from) == 0 || from->GetArgument(0) == nullptr) return;
  const TZDBExprToken* first = from->GetArgument(0);
  TZDBCatalog* catalog = CatalogOfDatabase(first->DatabaseName);
  TZDBVirtualTable* table = catalog->FindVirtualTable(catalog->GetSchema(*first, true), first->Name, nullptr, true, true);
  auto* inner = dynamic_cast<TZDBView*>(table);
  // An inner updateable view is numbered first and sets Count, so the outer view's computed items
  // follow the inner one's. If the inner view above ended with 7, the next computed item gets 7.
  // The test against View stops a view that finds itself as its source.
  if (inner != nullptr && inner != View) {
    inner->CompileDefinition();
    if (inner->GetUpdateable()) {
      SetViewOriginPositions(inner, Count);
    } else {
      Count = table->GetColumns().GetCount();
    }
  } else {
    Count = table->GetColumns().GetCount();
  }
  const TZDBExprToken* selectList = QueryPart(query, kSelectList);
  TZDBColumns& columns = View->GetColumns();
  for (int32_t i = 0; i < ItemCount(selectList); ++i) {
    const TZDBExprToken* item = selectList->GetArgument(i);
    const TZDBExprToken* expression = QueryPart(item, 0);
    // Items that are plain columns have a base column whose position serves, so they take no
    // number.
    if (item == nullptr || item->Hidden || (expression != nullptr && expression->TokenType == ttCOLUMNREF)) continue;
    // Column 0 is the system column, so select item i is column i + 1.
    if (i + 1 < columns.GetCount()) columns.GetColumn(i + 1)->SetOriginPosition(Count);
    ++Count;
  }
}

// ---- result tables ------------------------------------------------------------------------------

namespace {

// The keys an index of a result gets from a list of select, GROUP BY or ORDER BY items (at most
// MaxColumns of them): each names the result column of its select item.
void PlanResultIndexKeys(std::vector<TZDBResultTablePlan::TKey>& Keys, const TZDBExprToken* TokensToUse,
                         int32_t MaxColumns) {
  // The limit applies to the items looked at, hidden ones included, and not to the keys that
  // result.
  const int32_t count = std::min(ItemCount(TokensToUse), MaxColumns);
  for (int32_t i = 0; i < count; ++i) {
    const TZDBExprToken* item = TokensToUse->GetArgument(i);
    if (item == nullptr || item->Hidden) continue;
    int32_t position = -1;
    if (item->TokenType == ttSELECTCOLUMN) {
      // Result columns start with the system column at 0, so the select item at index i is column
      // i + 1. In the branches below, the position of a select item counts from 0 too: an ORDER BY
      // on the second select item reads 1 and becomes column 2.
      position = i + 1;
    } else if (item->TokenType == ttSELECTCOLUMNREF && item->SourceToken != nullptr) {
      // An ORDER BY item as the validator leaves it: the item refers to its select column itself.
      position = item->SourceToken->Position + 1;
    } else {
      const TZDBExprToken* expression = QueryPart(item, 0);
      if (expression != nullptr && expression->TokenType == ttSELECTCOLUMNREF && expression->SourceToken != nullptr)
        position = expression->SourceToken->Position + 1;
    }
    // An item that leads to no select column gives no key. Keys can therefore end up empty, which
    // BuildResultTable handles by the flags of the planned index.
    if (position < 0) continue;
    const bool orderItem = item->TokenType != ttSELECTCOLUMN;
    const TZDBExprToken* collate = orderItem ? QueryPart(item, 1) : nullptr;
    const TZDBExprToken* direction = orderItem ? QueryPart(item, 2) : nullptr;
    // Without COLLATE the key is marked to take the result column's collation, which
    // BuildResultTable puts in once the column exists.
    int32_t collation = TZDBResultTablePlan::ColumnCollation;
    if (collate != nullptr) {
      const TZDBExprToken* collationToken = QueryPart(collate, 0);
      collation = collationToken != nullptr ? collationToken->Collation : collate->Collation;
      // A collation below zero leaves the index column's own, as none given does.
      if (collation < 0) collation = TZDBResultTablePlan::NoCollation;
    }
    Keys.push_back({position, direction != nullptr && direction->TokenOperator == toDESC, collation});
  }
}

}  // namespace

TZDBResultTablePlan TZDBCatalog::PlanResultTable(TZDBExprToken* Query, bool IncludeColumnOrigins,
                                                 TZDBVirtualTable* Source) {
  // Starts from an empty plan, so nothing is reused here; a caller that keeps its plan calls
  // PlanResultTableInto directly.
  TZDBResultTablePlan plan;
  PlanResultTableInto(*this, Query, IncludeColumnOrigins, Source, plan);
  return plan;
}

void PlanResultTableInto(TZDBCatalog& Catalog, TZDBExprToken* Query, bool IncludeColumnOrigins,
                         TZDBVirtualTable* Source, TZDBResultTablePlan& Into) {
  TZDBResultTablePlan& plan = Into;
  // The entries already there are taken again in order, each field written anew; those left over go
  // at the end.
  size_t columnCount = 0;
  size_t indexCount = 0;
  // Cuts off the entries of an earlier, larger query. It has to run on each way out, or columns
  // and indexes of that query would stay in the plan.
  auto finish = [&] {
    plan.Columns.resize(columnCount);
    plan.Indexes.resize(indexCount);
  };
  const TZDBExprToken* selectList = QueryPart(Query, kSelectList);
  plan.Columns.reserve(static_cast<size_t>(ItemCount(selectList)));
  for (int32_t i = 0; i < ItemCount(selectList); ++i) {
    const TZDBExprToken* item = selectList->GetArgument(i);
    if (item == nullptr) continue;
    const TZDBExprToken* expression = QueryPart(item, 0);
    // The list grows only when the earlier entries are used up: after a query with 3 columns, one
    // with 5 writes over 3 entries and adds 2.
    if (columnCount == plan.Columns.size()) plan.Columns.emplace_back();
    TZDBResultTablePlan::TColumn& column = plan.Columns[columnCount++];
    column.Name = item->CorrelationName;
    if (expression != nullptr && expression->TokenType == ttCOLUMNREF)
      column.Description = expression->CorrelationDescription;
    else
      column.Description.clear();
    // Entries are reused, so a field that this item does not fill must be emptied, or the origin
    // of an earlier query's column would show.
    column.Origin.clear();
    column.DataType = item->GetDataType();
    column.SubType = item->GetSubType();
    column.Length = item->GetLength();
    column.Scale = item->GetScale();
    column.Collation = item->Collation;
    column.Hidden = item->Hidden;
    // An origin exists only for a plain column that is bound to its table token; computed items
    // keep the empty one.
    if (IncludeColumnOrigins && expression != nullptr && expression->TokenType == ttCOLUMNREF &&
        expression->SourceToken != nullptr) {
      const TZDBExprToken* source = expression->SourceToken;
      column.Origin = BuildQualifiedName(source->DatabaseName, source->SourceName, source->Name, expression->Name,
                                         u"Default");
    }
  }
  auto nextIndex = [&](StringView Name) -> TZDBResultTablePlan::TIndex& {
    // The reference given back is good only until the next call, since adding an entry can move
    // the list.
    if (indexCount == plan.Indexes.size()) plan.Indexes.emplace_back();
    TZDBResultTablePlan::TIndex& index = plan.Indexes[indexCount++];
    index.Name = Name;
    // Clearing keeps the room of the key list, so the keys of the next query of this shape need no
    // new one.
    index.Keys.clear();
    index.OnlyWhenNotEmpty = false;
    index.FirstColumnWhenEmpty = false;
    return index;
  };
  auto addIndex = [&](StringView Name, const TZDBExprToken* Items, int32_t MaxColumns, bool OnlyWhenNotEmpty) {
    TZDBResultTablePlan::TIndex& index = nextIndex(Name);
    index.OnlyWhenNotEmpty = OnlyWhenNotEmpty;
    PlanResultIndexKeys(index.Keys, Items, MaxColumns);
  };
  const TZDBExprToken* orderBy = QueryPart(Query, kOrderBy);
  if (HasItems(Query, kGroupBy)) {
    addIndex(u"__GroupBy", QueryPart(Query, kGroupBy), 256, false);
    if (ItemCount(orderBy) > 0) addIndex(u"__OrderBy", orderBy, 256, false);
    // The __Distinct index is marked to be left out when no key remains for it, for example when
    // all its items are hidden.
    if (MergedSetOperatorNeedsDistinct(Query)) addIndex(u"__Distinct", selectList, 128, true);
    return finish();
  }
  // DISTINCT and ORDER BY need an index each, as in SELECT DISTINCT City ... ORDER BY Name: one
  // tells equal rows apart, the other gives the order. A query with GROUP BY does not come this
  // far.
  if ((selectList != nullptr && selectList->TokenOperator == toDISTINCT) || MergedSetOperatorNeedsDistinct(Query))
    addIndex(u"__Distinct", selectList, 128, true);
  if (ItemCount(orderBy) > 0) {
    addIndex(u"__OrderBy", orderBy, 256, false);
    return finish();
  }
  // Without an ORDER BY the result is ordered as the key of its first table (its primary key, else
  // its first index) orders the select items that show that table's key columns; else by row.
  TZDBResultTablePlan::TIndex& index = nextIndex(u"__OrderBy");
  // If no key is found below, BuildResultTable uses column 0, the system column. That also covers
  // the early return for a query without a source table.
  index.FirstColumnWhenEmpty = true;
  // The entry stays where it is while the rest is read: nothing is added after it.
  finish();
  TZDBVirtualTable* source = Source != nullptr ? Source : Catalog.GetQuerySourceTable(Query, true);
  if (source == nullptr) return;
  const TZDBExprToken* from = QueryPart(Query, kFrom);
  const TZDBExprToken* firstTable = ItemCount(from) > 0 ? from->GetArgument(0) : nullptr;
  const TZDBIndexes& indexes = source->GetIndexes();
  const TZDBIndex* key = source->GetPrimaryKey();
  // Any primary key wins over the first index; with neither, key stays null and the loop does not
  // run.
  if (key == nullptr && indexes.GetCount() > 0) key = indexes.GetIndex(0);
  for (int32_t i = 0; key != nullptr && i < ItemCount(selectList); ++i) {
    const TZDBExprToken* item = selectList->GetArgument(i);
    const TZDBExprToken* expression = QueryPart(item, 0);
    // Comparing the table tokens, not the names, keeps out columns of joined tables, even of the
    // same table joined a second time.
    if (item == nullptr || item->Hidden || expression == nullptr || expression->TokenType != ttCOLUMNREF ||
        expression->SourceToken != firstTable)
      continue;
    for (int32_t k = 0; k < key->GetColumns().GetCount(); ++k) {
      const TZDBIndexColumn* keyColumn = key->GetColumns().GetIndexColumn(k);
      const TZDBColumn* keySource = keyColumn->GetSourceColumn();
      if (keySource != nullptr && TextEqualsIgnoreCase(keySource->GetName(), expression->Name)) {
        // The keys follow the select list and not the key's own order: with a key on A, B and
        // SELECT B, C, A, the planned keys are column 1 for B and column 3 for A, and C adds none.
        index.Keys.push_back({i + 1, keyColumn->GetDescending(), TZDBResultTablePlan::NoCollation});
        break;
      }
    }
  }
}

void TZDBCatalog::BuildResultTable(TZDBExprToken* Query, TZDBVirtualTable& TableToUse, bool IncludePrimaryKey,
                                   bool IncludeColumnOrigins, bool ValidateTable) {
  BuildResultTable(PlanResultTable(Query, IncludeColumnOrigins), TableToUse, IncludePrimaryKey, ValidateTable);
}

void TZDBCatalog::BuildResultTable(const TZDBResultTablePlan& Plan, TZDBVirtualTable& TableToUse,
                                   bool IncludePrimaryKey, bool ValidateTable) {
  // Has to come first: the positions in the plan count the system column as 0, so the first
  // planned column must become column 1.
  TableToUse.CreateSystemColumns();
  TZDBColumns& columns = TableToUse.GetColumns();
  for (const TZDBResultTablePlan::TColumn& planned : Plan.Columns) {
    auto column = std::make_unique<TZDBColumn>(FConfig, TableToUse.GetCatalog());
    column->SetName(planned.Name);
    column->SetDescription(planned.Description);
    column->SetType(planned.DataType, planned.SubType, planned.Length, planned.Scale, planned.Collation);
    column->SetHidden(planned.Hidden);
    if (!planned.Origin.empty()) column->SetOrigin(planned.Origin);
    TZDBColumn* added = columns.AddOwned(std::move(column));
    // Asked only of columns with an origin, and only after the column is in the table's list.
    if (!added->GetOrigin().empty()) added->SetOriginConstraintInfo(&TableToUse);
  }
  for (const TZDBResultTablePlan::TIndex& planned : Plan.Indexes) {
    // An index is filled while it hangs below the table's index list (so that its columns find their
    // source columns), then added.
    auto index = std::make_unique<TZDBIndex>(FConfig, TableToUse.GetCatalog());
    index->SetName(planned.Name);
    index->SetHidden(true);
    index->SetIndexType(itPlain);
    index->SetParent(&TableToUse.GetIndexes());
    for (const TZDBResultTablePlan::TKey& key : planned.Keys) {
      // A key that points past the last column is dropped instead of reading outside the list.
      if (key.Position >= columns.GetCount()) continue;
      TZDBColumn* column = columns.GetColumn(key.Position);
      // ColumnCollation is replaced by the collation of the column just built; any other value,
      // NoCollation included, is passed on to AddColumn.
      index->AddColumn(column, key.Descending,
                       key.Collation == TZDBResultTablePlan::ColumnCollation ? column->GetCollation() : key.Collation);
    }
    // An index left without keys is either dropped here, freed by its unique_ptr, or put on column
    // 0, which orders the rows by the system column.
    if (index->GetColumns().GetCount() == 0) {
      if (planned.OnlyWhenNotEmpty) continue;
      if (planned.FirstColumnWhenEmpty && columns.GetCount() > 0) index->AddColumn(columns.GetColumn(0));
    }
    // The parent was only lent for filling the index; the table's list takes the index as a new
    // member.
    index->SetParent(nullptr);
    AddResultIndex(TableToUse, std::move(index));
  }
  // Only base tables have constraints to check; for other tables the request is passed over.
  if (IncludePrimaryKey)
    if (auto* base = dynamic_cast<TZDBBaseTable*>(&TableToUse)) base->CheckForPrimaryKeyConstraint();
  if (ValidateTable) TableToUse.Validate();
}

void TZDBCatalog::BuildLiveResultTable(TZDBExprToken* Query, TZDBVirtualTable& TableToUse) {
  TableToUse.CreateSystemColumns();
  TZDBColumns& columns = TableToUse.GetColumns();
  // Views are not followed here, unlike in ReturnsLiveResult: the select items name columns of the
  // view itself, and the origin shown to the user is the view's.
  TZDBVirtualTable* source = GetQuerySourceTable(Query, false);
  const TZDBExprToken* selectList = QueryPart(Query, kSelectList);
  for (int32_t i = 0; i < ItemCount(selectList); ++i) {
    const TZDBExprToken* item = selectList->GetArgument(i);
    if (item == nullptr) continue;
    const TZDBExprToken* expression = QueryPart(item, 0);
    auto column = std::make_unique<TZDBColumn>(FConfig, TableToUse.GetCatalog());
    column->SetName(item->CorrelationName);
    if (expression != nullptr && expression->TokenType == ttCOLUMNREF && source != nullptr) {
      TZDBColumn* sourceColumn = source->GetColumns().FindColumn(expression->Name, true);
      // A hidden source column is left out of the result, so the result can have fewer columns
      // than the select list has items.
      if (sourceColumn->GetHidden()) continue;
      column->SetDescription(sourceColumn->GetDescription());
      CopyType(*sourceColumn, *column);
      // The base column is what ties the live column to the table underneath, also when the source
      // is a view.
      column->SetBaseColumn(sourceColumn->GetBaseColumn());
      const TZDBSchema* sourceSchema = source->GetSchema();
      const TZDBCatalog* resultCatalog = TableToUse.GetCatalog() != nullptr ? TableToUse.GetCatalog() : this;
      // The schema is named only when it is not the default one: Orders.ID for a table of the
      // default schema, Sales.Orders.ID for one in a schema Sales.
      if (sourceSchema == nullptr || sourceSchema == resultCatalog->GetDefaultSchema())
        column->SetOrigin(source->GetName() + u"." + sourceColumn->GetName());
      else
        column->SetOrigin(sourceSchema->GetName() + u"." + source->GetName() + u"." + sourceColumn->GetName());
      TZDBColumn* added = columns.AddOwned(std::move(column));
      added->SetOriginConstraintInfo(&TableToUse);
      continue;
    }
    // A computed item has just its name and type: no base column, origin or description.
    CopyType(*item, *column);
    columns.AddOwned(std::move(column));
  }
  TableToUse.Validate();
}

void TZDBCatalog::BuildUpdatesTable(TZDBVirtualTable& TableToUse) {
  TableToUse.CreateSystemColumns();
  if (auto* base = dynamic_cast<TZDBBaseTable*>(&TableToUse)) base->CheckForPrimaryKeyConstraint();
  TZDBColumns& columns = TableToUse.GetColumns();
  constexpr int32_t ignoreCase = 1 << 20;
  columns.AddColumn(u"TableName", DataTypeCharacter, SubTypeVarying, 40, 0, ignoreCase);
  columns.AddColumn(u"UpdateType", DataTypeCharacter, SubTypeVarying, 15, 0, ignoreCase);
  columns.AddColumn(u"UpdateTimeStamp", DataTypeTimestamp);
  for (StringView name : {u"Manifest", u"KeyData", u"RowData"})
    columns.AddColumn(name, DataTypeLargeObject, SubTypeClob, 0, 0, ignoreCase);
  // Column 0 is the system column, so the three indexed columns stand at 1, 2 and 3, in the order
  // they were added above. The list of names here has to keep that order, since the column is
  // taken by position and the name only labels the index.
  int32_t position = 1;
  for (StringView name : {u"TableName", u"UpdateType", u"UpdateTimeStamp"}) {
    auto index = std::make_unique<TZDBIndex>(FConfig, TableToUse.GetCatalog());
    index->SetName(name);
    index->SetIndexType(itPlain);
    // As in BuildResultTable, the index hangs below the table's list while its column is added and
    // is freed from it before the list takes it over.
    index->SetParent(&TableToUse.GetIndexes());
    index->AddColumn(columns.GetColumn(position));
    index->SetParent(nullptr);
    AddResultIndex(TableToUse, std::move(index));
    ++position;
  }
  TableToUse.Validate();
}

}  // namespace zdb
