/*
 * Keeps a view's stored query, the columns and indexes derived from it, and the lists of tables
 * and functions it uses. Compiling the definition parses the text, the names found are reported to
 * the view, and DefinitionCompiled then compares the result with the existing columns and rebuilds
 * them when they differ. Reference checks, ID updates and renames compile first, because
 * compilation is what fills the lists. A temporary view instead works on a token tree supplied to
 * it, which it does not own, and records no references. The remaining code writes and reads the
 * view, produces its SQL, checks names against the neighbouring containers of the schema and lays
 * out the information tables.
 */
#include "engine/catalog/zdbcatalog_view.h"

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

constexpr char16_t kLineBreak[] = u"\r\n";

// Blanks and line breaks at both ends are cut before quoting, so a description that differs only
// there gives the same SQL text.
String QuoteText(StringView Text) { return QuoteWithChar(TrimBlanksAndBreaks(Text), u'\''); }

// The break goes before the line, not after it, so a text built this way does not end with an
// empty line and a statement terminator can follow directly.
void AddLine(String& Text, StringView Line) {
  Text += kLineBreak;
  Text += Line;
}

// Whether the view's columns already describe the query's result: one column per select item after
// the row identifier, hidden alike, and every visible item with the column's name (ignoring case) and
// type. Every item is compared, hidden ones in the middle of the list included.
bool ColumnsMatchQuery(TZDBView& View, TZDBExprToken* Query) {
  // A query without a select list counts as zero items and so matches only a view that has exactly
  // one column.
  const TZDBExprToken* selectList = QueryPart(Query, 2);
  const int32_t items = selectList != nullptr ? selectList->GetNumArguments() : 0;
  TZDBColumns& columns = View.GetColumns();
  // Column 0 is the row identifier, so item i belongs to column i + 1. A query with 2 items needs
  // 3 columns, and its item 0 is compared with column 1.
  if (columns.GetCount() != items + 1) return false;
  for (int32_t i = 0; i < items; ++i) {
    const TZDBExprToken* item = selectList->GetArgument(i);
    const TZDBColumn* column = columns.GetColumn(i + 1);
    if (item == nullptr || column->GetHidden() != item->Hidden) return false;
    // For a hidden item the position and the hidden flag are enough; its name and type do not
    // force a rebuild.
    if (item->Hidden) continue;
    if (!TextEqualsIgnoreCase(column->GetName(), item->CorrelationName) ||
        column->GetDataType() != item->GetDataType() || column->GetSubType() != item->GetSubType() ||
        column->GetLength() != item->GetLength() || column->GetScale() != item->GetScale() ||
        column->GetCollation() != item->Collation)
      return false;
  }
  return true;
}

}  // namespace

// ---- the query ----------------------------------------------------------------------------------------

TZDBTokenPtr TZDBCatalogQuery::Parse() {
  RestoreCatalog();
  TZDBExprParser& parser = GetConfig()->GetParser();
  parser.Initialize(this);
  TZDBTokenPtr query = parser.ParseQuery(TZDBParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
  // ParseQuery may stop before the text ends. Anything left over is refused here, so a definition
  // is exactly one query.
  if (parser.GetToken() != tkEnd) parser.RaiseExpected(u"end of expression");
  return query;
}

TZDBViewDefinition::TZDBViewDefinition(TZDBView* ParentView, TZDBCatalog* OwnerCatalog) : TZDBCatalogQuery(ParentView) {
  if (OwnerCatalog != nullptr) SetCatalog(OwnerCatalog);
}

String TZDBViewDefinition::GetTypeName() const { return (FParent != nullptr ? FParent->GetName() : String()) + u" view"; }

bool TZDBViewDefinition::GetOwnsTokens() const { return View() == nullptr || !View()->GetTemporary(); }

void TZDBViewDefinition::TableFound(TZDBExprToken* Token) {
  if (View() != nullptr) View()->TableFound(Token);
}

void TZDBViewDefinition::FunctionFound(TZDBExprToken* Token) {
  if (View() != nullptr) View()->FunctionFound(Token);
}

// Hands the finished tree to the view, which is where the columns are checked against it and the
// reference lists are put in order.
void TZDBViewDefinition::AfterCompile() {
  if (View() != nullptr) View()->DefinitionCompiled(GetTokens());
}

// TableFound and FunctionFound only append to these lists. They are emptied with the tree so that
// the next compilation does not keep objects the query no longer mentions.
void TZDBViewDefinition::AfterDecompile() {
  if (View() == nullptr) return;
  View()->GetReferencedTables().Clear();
  View()->GetReferencedFunctions().Clear();
}

// ---- the view -----------------------------------------------------------------------------------------

TZDBView::TZDBView(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog)
    : TZDBVirtualTable(OwnerConfig, OwnerUser, OwnerCatalog),
      FDefinition(std::make_unique<TZDBViewDefinition>(this, OwnerCatalog)),
      FReferencedTables(std::make_unique<TZDBReferencedVirtualTables>(OwnerConfig)),
      FReferencedFunctions(std::make_unique<TZDBSelectedFunctions>(OwnerConfig)) {
  FReferencedTables->SetParent(this);
  FReferencedFunctions->SetParent(this);
}

TZDBView::~TZDBView() {
  // The definition reports to this view while it releases its tree: it goes first.
  FDefinition.reset();
}

// Setting the value the view already has returns early, so it does not mark the view as changed.
// DefinitionCompiled writes the field directly instead, because a recompilation must not count as
// a change.
void TZDBView::SetUpdateable(bool Value) {
  if (Value == FUpdateable) return;
  FUpdateable = Value;
  SetModified(true);
}

void TZDBView::SetWithCheck(bool Value) {
  if (Value == FWithCheck) return;
  FWithCheck = Value;
  SetModified(true);
}

const String& TZDBView::GetDefinitionText() const { return FDefinition->GetExpression(); }

// The comparison is on the exact text, so even a changed blank marks the view as modified. Nothing
// is compiled here; that waits for the next Compile.
void TZDBView::SetDefinitionText(StringView Value) {
  if (Value == FDefinition->GetExpression()) return;
  FDefinition->SetExpression(String(Value));
  SetModified(true);
}

// A tree supplied from outside takes precedence over the one compiled from the text. The result
// can be null when there is neither.
TZDBExprToken* TZDBView::GetDefinitionTokens() const {
  return FDefinitionTokens != nullptr ? FDefinitionTokens : FDefinition->GetTokens();
}

// Without a supplied tree this goes through Compile, and from there back to DefinitionCompiled by
// way of the definition's hook. With one, DefinitionCompiled is called directly, once. Compile
// comes here only when a supplied tree exists, and this calls Compile only when none does, so the
// two cannot call each other in a circle.
void TZDBView::CompileDefinition() {
  if (FDefinitionTokens == nullptr) {
    if (!FDefinition->GetExpression().empty() && !FCompilingDefinition) Compile();
    return;
  }
  if (FCatalog == nullptr || FDefinitionCompiled || FCompilingDefinition) return;
  DefinitionCompiled(FDefinitionTokens);
  // Set only after the call has returned. If it throws, the flag stays false and the next call
  // tries again.
  FDefinitionCompiled = true;
}

// Brings the view in line with its compiled query. The stored columns are kept when they still
// fit, since rebuilding them also discards the view's indexes. FCompilingDefinition stops a nested
// call that arrives while the columns are being built.
void TZDBView::DefinitionCompiled(TZDBExprToken* Query) {
  if (Query == nullptr || FCatalog == nullptr || FCompilingDefinition) return;
  FCompilingDefinition = true;
  // The destructor clears the flag on every way out. If an exception left it set, later
  // compilations of this view would return without doing anything.
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FCompilingDefinition};
  // A table or function used several times in the query is reported at each use. After this step
  // it stands in its list once, in ID order.
  FReferencedTables->SortByID();
  FReferencedTables->RemoveDuplicates();
  FReferencedFunctions->SortByID();
  FReferencedFunctions->RemoveDuplicates();
  int32_t liveIndex = -1;
  const bool live = FCatalog->ReturnsLiveResult(Query, liveIndex);
  // A change of the live state alone is enough for a rebuild, even with matching columns, because
  // the two kinds of result are built by different calls below. A freshly loaded view has its
  // stored FUpdateable to compare with, so an unchanged one keeps its columns and indexes.
  if (live != FUpdateable || !ColumnsMatchQuery(*this, Query)) {
    // Recompiling a stored view is not a change of the catalog, whatever the rebuild touches.
    const bool catalogModified = FCatalog->GetModified();
    // Done in a destructor so that the catalog gets its earlier modified state back even when
    // building the columns throws.
    struct TRestore {
      TZDBCatalog* Catalog;
      bool Modified;
      ~TRestore() { Catalog->SetModified(Modified); }
    } restore{FCatalog, catalogModified};
    // The indexes refer to the old columns: they go with them.
    FIndexes->Clear();
    FColumns->Clear();
    FUpdateable = live;
    if (live)
      FCatalog->BuildLiveResultTable(Query, *this);
    else
      FCatalog->BuildResultTable(Query, *this, false, true);
  }
  // Runs whether the columns were kept or rebuilt.
  int32_t count = 0;
  FCatalog->SetViewOriginPositions(this, count);
}

// Records a table or view named by the query. A derived table is skipped, as it is part of the
// query itself and not an object of the catalog. Temporary views return at once, so their list
// stays empty. Duplicates do not matter here, because DefinitionCompiled removes them.
void TZDBView::TableFound(TZDBExprToken* Token) {
  if (FTemporary || Token == nullptr || Token->TokenOperator == toDERIVED || FCatalog == nullptr) return;
  // The catalog comes from the token and need not be the view's own, so a name qualified with
  // another catalog is looked up there.
  TZDBCatalog* catalog = FDefinition->GetTokenCatalog(Token);
  TZDBSchema* schema = catalog->GetSchema(*Token, true);
  FReferencedTables->Add(catalog->FindVirtualTable(schema, Token->Name, nullptr, true, false));
}

// Records a user-defined function named by the query; other function tokens are ignored. The
// search is confined to the default schema of the view's catalog.
void TZDBView::FunctionFound(TZDBExprToken* Token) {
  if (FTemporary || Token == nullptr || Token->TokenOperator != toUDF || FCatalog == nullptr) return;
  TZDBFunctions& functions = FCatalog->GetDefaultSchema()->GetFunctions();
  // A position inside the container is used directly, otherwise the name decides. With 3
  // functions, position 2 takes the last one, while 3 or -1 leads to the search by name.
  if (Token->Position >= 0 && Token->Position < functions.GetCount())
    FReferencedFunctions->Add(functions.GetObject(Token->Position));
  else
    FReferencedFunctions->Add(functions.FindByName(Token->Name, true));
}

// Without options this is just the name and the query, the form BuildAlterSQL needs. With them,
// the check option, description and attributes appear only when set, but the version is written in
// either case.
String TZDBView::BuildViewText(bool IncludeOptions) const {
  String text = u"VIEW " + QuoteIdentifier(FName) + u" AS" + kLineBreak + TrimBlanksAndBreaks(GetDefinitionText());
  if (!IncludeOptions) return text;
  if (FWithCheck) AddLine(text, u"WITH CHECK OPTION");
  if (!FDescription.empty()) AddLine(text, u"DESCRIPTION " + QuoteText(FDescription));
  AddLine(text, u"VERSION " + CurrToSQLText(2, FUserVersion));
  if (!FAttributes.empty()) AddLine(text, u"ATTRIBUTES " + QuoteText(FAttributes));
  return text;
}

// Lists the options in which the target differs, with the target's values. Unlike BuildViewText,
// it also writes a clause for a description or attribute text that became empty, since leaving it
// out would keep the old one.
String TZDBView::BuildOptionsDifference(const TZDBView& Target) const {
  String text;
  if (FWithCheck != Target.FWithCheck) AddLine(text, Target.FWithCheck ? u"WITH CHECK OPTION" : u"WITHOUT CHECK OPTION");
  if (FDescription != Target.FDescription) AddLine(text, u"DESCRIPTION " + QuoteText(Target.FDescription));
  if (FUserVersion != Target.FUserVersion) AddLine(text, u"VERSION " + CurrToSQLText(2, Target.FUserVersion));
  if (FAttributes != Target.FAttributes) AddLine(text, u"ATTRIBUTES " + QuoteText(Target.FAttributes));
  return text;
}

String TZDBView::GetCreateSQL(bool, bool, bool) { return u"CREATE " + BuildViewText(true); }

String TZDBView::GetDropSQL(bool, bool) { return u"DROP VIEW " + QuoteIdentifier(FName); }

// Leaves in FAlterSQL the statements that turn this view into TargetObject. The text stays empty
// when the target is no view, when both are equal apart from their IDs, or for an unknown
// AlterType.
void TZDBView::BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char StatementTerminator) {
  FAlterSQL.clear();
  switch (AlterType) {
    case AlterCreate:
      FAlterSQL = GetCreateSQL(false, false, false);
      return;
    case AlterDrop:
      FAlterSQL = GetDropSQL(false, false);
      return;
    case AlterAlter: {
      auto* target = dynamic_cast<TZDBView*>(TargetObject);
      if (target == nullptr || Compare(*target, false)) return;
      FAlterSQL = u"ALTER " + target->BuildViewText(false) + BuildOptionsDifference(*target);
      // With the same query the columns survive, and so do the indexes. The ALTER statement alone
      // is then enough.
      if (SameSQLText(GetDefinitionText(), target->GetDefinitionText())) return;
      // A new query rebuilds the view's columns, which drops its indexes: they are made again.
      TZDBIndexes& indexes = target->GetIndexes();
      for (int32_t i = 0; i < indexes.GetCount(); ++i) {
        TZDBIndex* index = indexes.GetIndex(i);
        if (index->GetHidden()) continue;
        // The terminator goes between statements, not after the last. Two visible indexes give
        // three statements, the ALTER and two for the indexes, with two separators.
        if (!FAlterSQL.empty()) FAlterSQL += String(1, StatementTerminator) + kLineBreak + kLineBreak;
        FAlterSQL += index->GetCreateSQL(true, false, false);
      }
      return;
    }
    default:
      return;
  }
}

// Lets the reference lists judge whether the object is in use. Compile has to come first: a view
// that was loaded but not yet compiled has empty lists and would miss the reference. The view
// itself is passed over, as are objects that are neither tables, views nor functions.
void TZDBView::CheckReference(TZDBConfigObject* ReferencedObject) {
  TZDBVirtualTable::CheckReference(ReferencedObject);
  const bool table = dynamic_cast<TZDBVirtualTable*>(ReferencedObject) != nullptr;
  const bool function = dynamic_cast<TZDBFunction*>(ReferencedObject) != nullptr;
  if ((!table && !function) || ReferencedObject == this) return;
  Compile();
  if (table) FReferencedTables->CheckReference(ReferencedObject);
  if (function) FReferencedFunctions->CheckReference(ReferencedObject);
}

// The lists must be filled before the ID changes, hence the same Compile first as in
// CheckReference.
void TZDBView::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  TZDBVirtualTable::UpdateReferenceID(ReferencedObject, NewID);
  const bool table = dynamic_cast<TZDBVirtualTable*>(ReferencedObject) != nullptr;
  const bool function = dynamic_cast<TZDBFunction*>(ReferencedObject) != nullptr;
  if ((!table && !function) || ReferencedObject == this) return;
  Compile();
  if (table) FReferencedTables->UpdateReferenceID(ReferencedObject, NewID);
  if (function) FReferencedFunctions->UpdateReferenceID(ReferencedObject, NewID);
}

// Rewrites the name inside the view's query. It must run while the object still has its old name,
// because GetName supplies the name to search for. Temporary views are left out, since they keep
// no reference lists.
void TZDBView::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  TZDBVirtualTable::RenameReference(ReferencedObject, NewName);
  const bool table = dynamic_cast<TZDBVirtualTable*>(ReferencedObject) != nullptr;
  const bool function = dynamic_cast<TZDBFunction*>(ReferencedObject) != nullptr;
  if ((!table && !function) || ReferencedObject == this || FTemporary) return;
  Compile();
  TZDBSelectedConfigObjects& list = table ? static_cast<TZDBSelectedConfigObjects&>(*FReferencedTables)
                                          : static_cast<TZDBSelectedConfigObjects&>(*FReferencedFunctions);
  if (list.IndexOf(ReferencedObject) < 0) return;
  // The symbol kind restricts the replacement, so renaming a table does not touch a function of
  // the same name, and the reverse.
  FDefinition->RenameSymbols(table ? ttTABLEREF : ttFUNCREF, ReferencedObject->GetName(), String(NewName));
  SetModified(true);
}

int64_t TZDBView::GetMemorySize() const {
  return TZDBVirtualTable::GetMemorySize() + FDefinition->GetMemorySize() + FReferencedTables->GetMemorySize() +
         FReferencedFunctions->GetMemorySize();
}

// The base part is copied even when the source is not a view. The reference lists are not copied
// here, as compilation is what fills them.
void TZDBView::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBVirtualTable::Assign(FromObject, CopyReferences);
  const auto* from = dynamic_cast<const TZDBView*>(&FromObject);
  if (from == nullptr) return;
  FDefinition->Assign(*from->FDefinition, CopyReferences);
  FWithCheck = from->FWithCheck;
  FUpdateable = from->FUpdateable;
}

bool TZDBView::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBView*>(&ObjectToCompare);
  return other != nullptr && TZDBVirtualTable::Compare(ObjectToCompare, CompareID) &&
         FWithCheck == other->FWithCheck && FUpdateable == other->FUpdateable &&
         FDefinition->Compare(*other->FDefinition);
}

// The query text and both flags stay out of a checksum run, so changing them does not alter what
// this method adds to the checksum. Load must read the three values in the order written here.
void TZDBView::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBVirtualTable::Save(Stream, CRCOnly);
  if (CRCOnly) return;
  Stream.WriteString(GetDefinitionText());
  Stream.WriteBoolean(FWithCheck);
  Stream.WriteBoolean(FUpdateable);
}

// Sets the flags directly and not through the setters, so reading a view does not mark it as
// modified.
void TZDBView::Load(TZDBMemoryStream& Stream) {
  TZDBVirtualTable::Load(Stream);
  String definition = LoadString(Stream);
  FWithCheck = LoadBoolean(Stream);
  FUpdateable = LoadBoolean(Stream);
  // A different text leaves the definition not compiled.
  FDefinition->SetExpression(definition);
}

// Does nothing when the definition is already compiled, or when there is no catalog or no text, so
// callers may call it freely before they use the reference lists. Unlock follows only a
// compilation made by this call.
void TZDBView::Compile() {
  if (FTemporary) {
    if (FDefinitionTokens != nullptr) CompileDefinition();
    return;
  }
  if (FCatalog == nullptr || FDefinition->GetExpression().empty()) return;
  if (FDefinition->GetCompiled()) return;
  FDefinition->Compile();
  FDefinition->Unlock();
}

// The tree of a temporary view is not its own to release.
void TZDBView::Decompile() {
  if (!FTemporary) FDefinition->Decompile();
}

// Relies on the privilege numbers from Select to Drop being consecutive; a new number placed
// between them would be granted as well. The restricted form below stops at Delete.
void TZDBView::GrantAllPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) {
  for (int32_t number = PrivilegeSelect; number <= PrivilegeDrop; ++number) GrantPrivilege(EffectiveUser, GrantTo, number);
}

void TZDBView::GrantRestrictedPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) {
  for (int32_t number = PrivilegeSelect; number <= PrivilegeDelete; ++number)
    GrantPrivilege(EffectiveUser, GrantTo, number);
}

// An updateable view cannot have indexes of its own, so this throws for one and returns quietly
// for any other.
void TZDBView::CheckIndexable() {
  if (FUpdateable) UpdateableIndexError();
}

void TZDBView::UpdateableIndexError() {
  throw EZDBException(ZDB_ERROR_VIEW, SubstituteArgs(ZDB_MSG_VIEW, {StringView(FName), StringView(ZDB_DETAIL_VIEW_INDEX)}));
}

// Recreates the view's visible indexes on a result table. The view's column objects cannot be
// reused there, so each one is looked up by name among the columns of the result table.
void TZDBView::CreateResultTableIndexes(TZDBVirtualTable& ResultTable) {
  for (int32_t i = 0; i < FIndexes->GetCount(); ++i) {
    const TZDBIndex* source = FIndexes->GetIndex(i);
    if (source->GetHidden()) continue;
    auto index = std::make_unique<TZDBIndex>(ResultTable.GetConfig(), ResultTable.GetCatalog());
    index->SetName(source->GetName());
    index->SetIndexType(source->GetIndexType());
    index->SetParent(&ResultTable.GetIndexes());
    const TZDBIndexColumns& entries = source->GetColumns();
    for (int32_t k = 0; k < entries.GetCount(); ++k) {
      const TZDBIndexColumn* entry = entries.GetIndexColumn(k);
      const TZDBColumn* sourceColumn = entry->GetSourceColumn();
      TZDBColumn* column = ResultTable.GetColumns().FindColumn(sourceColumn != nullptr ? sourceColumn->GetName() : String(), true);
      // An entry with the default collation passes -1 instead of its current collation, which
      // keeps it a default and not an explicit choice.
      index->AddColumn(column, entry->GetDescending(), entry->GetDefaultCollation() ? -1 : entry->GetCollation());
    }
    ResultTable.GetIndexes().AddOwned(std::move(index));
  }
}

// ---- containers ---------------------------------------------------------------------------------------

std::unique_ptr<TZDBConfigObject> TZDBViews::CreateObject() { return CreateOwnedObject(nullptr); }

// CreateObject comes here with a null owner, so the view must be constructible without a user.
std::unique_ptr<TZDBPrivilegedConfigObject> TZDBViews::CreateOwnedObject(TZDBUser* OwnerUser) {
  return std::make_unique<TZDBView>(FConfig, OwnerUser, FCatalog);
}

namespace {

// Runs the check of another container of the schema with the guard set on this one.
template <class F>
void GuardedCheck(bool& Guard, F&& Check) {
  // The guard is cleared in a destructor, so a duplicate error thrown by the check does not leave
  // the container ignoring all later checks.
  Guard = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{Guard};
  Check();
}

}  // namespace

// Tables and views of a schema share one set of names, so the tables are asked too. Should their
// check lead back here, the guard makes the inner call return at once and ends the recursion.
// Without a schema as parent only this container is checked.
void TZDBViews::CheckDuplicate(TZDBConfigObject* NewObject) const {
  if (FCheckingDuplicates) return;
  GuardedCheck(FCheckingDuplicates, [&] {
    TZDBVirtualTableContainer::CheckDuplicate(NewObject);
    if (auto* schema = dynamic_cast<TZDBSchema*>(FParent)) schema->GetTables().CheckDuplicate(NewObject);
  });
}

// Covers three more containers: a temporary view may not take the name of a table, a temporary
// table or a view of the same schema.
void TZDBTemporaryViews::CheckDuplicate(TZDBConfigObject* NewObject) const {
  if (FCheckingDuplicates) return;
  GuardedCheck(FCheckingDuplicates, [&] {
    TZDBVirtualTableContainer::CheckDuplicate(NewObject);
    if (auto* schema = dynamic_cast<TZDBSchema*>(FParent)) {
      schema->GetTables().CheckDuplicate(NewObject);
      schema->GetTemporaryTables().CheckDuplicate(NewObject);
      schema->GetViews().CheckDuplicate(NewObject);
    }
  });
}

// The message speaks of a derived table and gives the internal name, so the conflict is described
// in terms of the query and not as a stored view.
void TZDBTemporaryViews::ObjectExistsError(TZDBConfigObject* Existing) const {
  throw EZDBException(ZDB_ERROR_ALREADY_EXISTS,
                      SubstituteArgs(ZDB_MSG_ALREADY_EXISTS, {StringView(u"derived table"), StringView(Existing->GetInternalName())}));
}

// ---- information tables -------------------------------------------------------------------------------

void TZDBViews::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", MaxObjectNameLength);
  Table.AddClob(u"Description", false);
  Table.AddClob(u"Attributes", false);
  Table.AddDecimal(u"Version", 2);
  Table.AddClob(u"Definition", false);
  Table.AddColumn(u"Updateable", DataTypeBoolean);
  Table.AddColumn(u"WithCheck", DataTypeBoolean);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.Indexes.push_back({u"Name", 1});
}

// Has no columns for SQL statements, version or attributes, unlike the table for stored views.
void TZDBTemporaryViews::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", MaxObjectNameLength);
  Table.AddClob(u"Description", false);
  Table.AddClob(u"Definition", false);
  Table.AddColumn(u"Updateable", DataTypeBoolean);
  Table.Indexes.push_back({u"Name", 1});
}

// Different views can have columns of the same name, so each row carries the view's name as well.
void TZDBViewColumns::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"ViewName", MaxObjectNameLength);
  Table.AddVarChar(u"Name", MaxObjectNameLength);
  Table.AddVarChar(u"Origin", 120);
  Table.AddVarChar(u"Type", 30);
  Table.AddVarChar(u"Collation", MaxObjectNameLength);
  for (const char16_t* name : {u"Length", u"Precision", u"Scale", u"OrdinalPos"}) Table.AddColumn(name, DataTypeInteger);
  Table.AddIndexes(1, 2);
}

void TZDBViewIndexes::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"ViewName", MaxObjectNameLength);
  Table.AddVarChar(u"Name", MaxObjectNameLength);
  Table.AddClob(u"Description", false);
  Table.AddVarChar(u"Type", 15);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.AddIndexes(1, 2);
}

// A row needs three names to be placed: the view, the index and the column within it. OrdinalPos
// holds the place of the column.
void TZDBViewIndexColumns::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"ViewName", MaxObjectNameLength);
  Table.AddVarChar(u"IndexName", MaxObjectNameLength);
  Table.AddVarChar(u"ColumnName", MaxObjectNameLength);
  Table.AddColumn(u"Descending", DataTypeBoolean);
  Table.AddVarChar(u"Collation", MaxObjectNameLength);
  Table.AddColumn(u"OrdinalPos", DataTypeInteger);
  Table.AddIndexes(1, 3);
}

// GrantedTo and Privilege hold a single value each, so a view with several grants takes several
// rows and Name alone does not identify one.
void TZDBViewPrivileges::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", MaxObjectNameLength);
  Table.AddVarChar(u"Privilege", 15);
  Table.AddVarChar(u"GrantedTo", MaxObjectNameLength);
  Table.AddVarChar(u"GrantedBy", MaxObjectNameLength);
  Table.Indexes.push_back({u"Name", 1});
  Table.Indexes.push_back({u"GrantedTo", 3});
}

}  // namespace zdb
