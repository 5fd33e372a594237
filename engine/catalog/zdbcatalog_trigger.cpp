/*
 * Models the triggers of a table, from their stored form and SQL text to the lists by which event
 * they fire. A trigger owns an optional condition and a routine, both kept as text and compiled on
 * demand. While they compile, callbacks record the row columns, functions and procedures they use
 * in four lists on the trigger, which dependency checks and renames then read. The routine must
 * compile before the condition, because the condition binds OldRow and NewRow to tokens in the
 * routine's tree. The container sorts its triggers into lists by action time and event, which must
 * be rebuilt after triggers change.
 */
#include "engine/catalog/zdbcatalog_trigger.h"

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

// Serves two decisions: streams of catalogs below this version carry no routine version, and
// routines with a lower version are parsed with poConvertDynamic.
constexpr Currency kVersion204 = Currency::FromRaw(20400);
constexpr char16_t kLineBreak[] = u"\r\n";
constexpr char16_t kInvalidTime[] = u"The trigger action time is invalid";
constexpr char16_t kInvalidType[] = u"The trigger action type is invalid";

// GetName of a trigger column returns a reference, so its empty result needs an object that
// outlives the call.
const String kEmpty;

// Sorts before removing duplicates, since compiling adds an object once for each mention in the
// text.
void SortAndDeduplicate(TZDBSelectedConfigObjects& List) {
  List.SortByID();
  List.RemoveDuplicates();
}

// The routine text without its header line (the word TRIGGER and the name), trailing blanks and line
// breaks removed.
String RoutineBody(StringView Text) {
  // Drops everything up to and including the first line break, so "TRIGGER x", CR LF, "BEGIN"
  // gives "BEGIN". BuildDefinitionSQL writes a header of its own in its place.
  const String trimmed = TrimSQLText(Text);
  const size_t lineEnd = trimmed.find(u"\r\n");
  if (lineEnd != String::npos) return trimmed.substr(lineEnd + 2);
  const size_t bare = trimmed.find(u'\n');
  // A text of one line is all header and gives an empty body.
  return bare != String::npos ? trimmed.substr(bare + 1) : String();
}

// Only "OldRow" and "NewRow" name a row; the row the action type has binds the token.
void BindRowColumn(const TZDBTrigger* Trigger, TZDBTriggerRoutine* Routine, TZDBExprToken* Token) {
  // Trailing blanks and letter case are ignored, so "oldrow  " counts as OldRow.
  const String source = TrimRightChar(Token->SourceName, u' ');
  const bool oldName = TextEqualsIgnoreCase(source, u"OldRow");
  const bool newName = TextEqualsIgnoreCase(source, u"NewRow");
  // Other qualifiers (a table of a query inside the trigger) stay ordinary column references.
  if (!oldName && !newName) return;
  // The type is set even when no row can be bound. The token then stays a row column reference
  // with a null SourceToken, as for OldRow in an insert trigger, and RowColumnFound passes over
  // it.
  Token->TokenType = ttROWCOLUMNREF;
  Token->SourceToken = nullptr;
  if (Trigger == nullptr || Routine == nullptr) return;
  if (oldName && Trigger->HasOldRow())
    Token->SourceToken = Routine->RowVariable(0);
  else if (newName && Trigger->HasNewRow())
    Token->SourceToken = Routine->RowVariable(1);
}

// Records a column read or written through a row variable in the list for the old or the new row,
// told apart by the identifier of the row token that BindRowColumn attached.
void RowColumnFound(TZDBTrigger* Trigger, TZDBExprToken* Token) {
  if (Trigger == nullptr || Token->TokenType != ttROWCOLUMNREF || Token->SourceToken == nullptr) return;
  TZDBVirtualTable* table = Trigger->GetTable();
  // Position is a zero-based index into the table's columns: with three columns, 2 is accepted and
  // 3 is skipped.
  if (table == nullptr || Token->Position < 0 || Token->Position >= table->GetColumns().GetCount()) return;
  TZDBColumn* column = table->GetColumns().GetColumn(Token->Position);
  if (Token->SourceToken->TokenID == 0)
    Trigger->GetReferencedOldRowColumns().Add(column);
  else if (Token->SourceToken->TokenID == 1)
    Trigger->GetReferencedNewRowColumns().Add(column);
}

// Only calls with the operator toUDF are recorded, looked up by name in the default schema; other
// function tokens leave no dependency.
void TriggerFunctionFound(TZDBTrigger* Trigger, TZDBCatalog* Catalog, TZDBExprToken* Token) {
  if (Trigger == nullptr || Catalog == nullptr || Token->TokenOperator != toUDF) return;
  TZDBConfigObject* function = Catalog->GetDefaultSchema()->GetFunctions().FindByName(Token->Name, true);
  Trigger->GetReferencedFunctions().Add(function);
}

// Runs after each of the two compilations. Both add to the same four lists, so the second run
// merges what the condition added into what the routine had left sorted.
void SortReferences(TZDBTrigger* Trigger) {
  if (Trigger == nullptr) return;
  SortAndDeduplicate(Trigger->GetReferencedOldRowColumns());
  SortAndDeduplicate(Trigger->GetReferencedNewRowColumns());
  SortAndDeduplicate(Trigger->GetReferencedFunctions());
  SortAndDeduplicate(Trigger->GetReferencedProcedures());
}

// Gives an empty name when there is no table or the table has no schema.
String SchemaNameOf(TZDBVirtualTable* Table) {
  TZDBSchema* schema = Table != nullptr ? Table->GetSchema() : nullptr;
  return schema != nullptr ? schema->GetName() : String();
}

}  // namespace

// Climbs the parent chain to the nearest table. The search starts at the parent, so a table passed
// in is not its own answer; null comes back for a null object or one outside any table.
TZDBVirtualTable* OwningVirtualTable(const TZDBConfigObject* Object) {
  for (TZDBConfigObject* parent = Object != nullptr ? Object->GetParent() : nullptr; parent != nullptr;
       parent = parent->GetParent())
    if (auto* table = dynamic_cast<TZDBVirtualTable*>(parent)) return table;
  return nullptr;
}

// The cast is unchecked, so only routines may be put in this list; ProcedureFound fills it from
// the schema's procedures.
TZDBRoutine* TZDBSelectedProcedures::GetProcedure(int32_t Index) const {
  return static_cast<TZDBRoutine*>(GetObject(Index));
}

// ---- the condition ----------------------------------------------------------------------------------

TZDBTriggerExpr::TZDBTriggerExpr(TZDBTrigger* ParentTrigger) : TZDBCatalogExpr(ParentTrigger) {
  // The trigger passes itself here from its own initializer list, when its members are not all
  // built yet, so nothing in this constructor may touch them.
  if (ParentTrigger != nullptr && ParentTrigger->GetCatalog() != nullptr) SetCatalog(ParentTrigger->GetCatalog());
}

// Relies on the parent being the trigger given to the constructor, since the cast is not checked.
TZDBTrigger* TZDBTriggerExpr::Trigger() const { return static_cast<TZDBTrigger*>(FParent); }

String TZDBTriggerExpr::GetTypeName() const {
  // The same text as a check constraint's expression, so that messages read alike for both.
  return (FParent != nullptr ? FParent->GetName() : String()) + u" check constraint expression";
}

// The parser belongs to the configuration and is not this expression's own, so it has to be
// initialized with this expression before each parse.
TZDBTokenPtr TZDBTriggerExpr::Parse() {
  RestoreCatalog();
  TZDBExprParser& parser = GetConfig()->GetParser();
  parser.Initialize(this);
  TZDBParseOptions options{poAllowSchemaQualifier, poAllowTableQualifier};
  // Exception handling constructs are accepted only in the condition of an error trigger.
  if (Trigger() != nullptr && Trigger()->GetActionTime() == atError) options = options + poAllowExceptionHandling;
  return parser.ParseExpr(options);
}

// A condition has to yield a Boolean, so that is the type the validator is asked for.
void TZDBTriggerExpr::Validate() {
  RestoreCatalog();
  RunValidator(DataTypeBoolean, 0);
}

// The token is ignored: every name without a qualifier gets the same default, the schema of the
// trigger's table.
void TZDBTriggerExpr::GetDefaultSchemaName(TZDBExprToken*, String& Name) { Name = SchemaNameOf(GetDefaultTable()); }

void TZDBTriggerExpr::GetDefaultTableName(TZDBExprToken*, String& Name) {
  TZDBVirtualTable* table = GetDefaultTable();
  Name = table != nullptr ? table->GetName() : String();
}

TZDBVirtualTable* TZDBTriggerExpr::GetDefaultTable() { return Trigger() != nullptr ? Trigger()->GetTable() : nullptr; }

// The row variables are declared in the routine, not in the condition, so the routine's tree is
// searched. If the routine has not been parsed yet, no row is found there.
void TZDBTriggerExpr::ResolveRowColumnRef(TZDBExprToken* Token) {
  TZDBTrigger* trigger = Trigger();
  BindRowColumn(trigger, trigger != nullptr ? &trigger->GetDefinition() : nullptr, Token);
}

void TZDBTriggerExpr::ColumnFound(TZDBExprToken* Token) { RowColumnFound(Trigger(), Token); }

void TZDBTriggerExpr::FunctionFound(TZDBExprToken* Token) { TriggerFunctionFound(Trigger(), FCatalog, Token); }

// The condition compiles after the routine, whose after-compile step has already sorted the lists.
void TZDBTriggerExpr::AfterCompile() { SortReferences(Trigger()); }

// ---- the routine -------------------------------------------------------------------------------------

TZDBTriggerRoutine::TZDBTriggerRoutine(TZDBTrigger* ParentTrigger) : TZDBCatalogRoutine(ParentTrigger) {
  if (ParentTrigger != nullptr && ParentTrigger->GetCatalog() != nullptr) SetCatalog(ParentTrigger->GetCatalog());
}

TZDBTrigger* TZDBTriggerRoutine::Trigger() const { return static_cast<TZDBTrigger*>(FParent); }

String TZDBTriggerRoutine::GetTypeName() const { return (FParent != nullptr ? FParent->GetName() : String()) + u" trigger"; }

// Parses the definition as a trigger routine. The options forbid parameters, and the action time
// and the stored routine version widen what is accepted.
TZDBTokenPtr TZDBTriggerRoutine::Parse() {
  RestoreCatalog();
  TZDBExprParser& parser = GetConfig()->GetParser();
  parser.Initialize(this);
  TZDBParseOptions options{poNoParameters, poAllowSchemaQualifier, poAllowTableQualifier, poCheckEndRoutine};
  const TZDBTrigger* trigger = Trigger();
  // An error trigger may handle exceptions like its condition, and its routine may also use retry.
  if (trigger != nullptr && trigger->GetActionTime() == atError)
    options = options + poAllowExceptionHandling + poAllowRetry;
  // The version tells under which configuration version the text was last changed. An older text
  // keeps being converted until an edit moves the version through SetModified.
  if (trigger != nullptr && trigger->GetRoutineVersion() < kVersion204) options = options + poConvertDynamic;
  return parser.ParseTriggerRoutine(options);
}

void TZDBTriggerRoutine::GetDefaultSchemaName(TZDBExprToken*, String& Name) { Name = SchemaNameOf(GetDefaultTable()); }

void TZDBTriggerRoutine::GetDefaultTableName(TZDBExprToken*, String& Name) {
  TZDBVirtualTable* table = GetDefaultTable();
  Name = table != nullptr ? table->GetName() : String();
}

TZDBVirtualTable* TZDBTriggerRoutine::GetDefaultTable() { return Trigger() != nullptr ? Trigger()->GetTable() : nullptr; }

// Part 1 of the routine's tree holds the row variables, the old row at index 0 and the new row at
// index 1. The type check returns null when that place holds something else, and callers must
// expect null.
TZDBExprToken* TZDBTriggerRoutine::RowVariable(int32_t Identifier) const {
  TZDBExprToken* rows = QueryPart(GetTokens(), 1);
  TZDBExprToken* row = QueryPart(rows, Identifier);
  return row != nullptr && row->TokenType == ttROWVARIABLE ? row : nullptr;
}

void TZDBTriggerRoutine::ResolveRowColumnRef(TZDBExprToken* Token) { BindRowColumn(Trigger(), this, Token); }

void TZDBTriggerRoutine::ColumnFound(TZDBExprToken* Token) { RowColumnFound(Trigger(), Token); }

void TZDBTriggerRoutine::FunctionFound(TZDBExprToken* Token) { TriggerFunctionFound(Trigger(), FCatalog, Token); }

// Procedures are looked up in the default schema and added once per call in the text; AfterCompile
// removes the repeats.
void TZDBTriggerRoutine::ProcedureFound(TZDBExprToken* Token) {
  TZDBTrigger* trigger = Trigger();
  if (trigger == nullptr || FCatalog == nullptr) return;
  trigger->GetReferencedProcedures().Add(FCatalog->GetDefaultSchema()->GetProcedures().FindByName(Token->Name, true));
}

void TZDBTriggerRoutine::AfterCompile() { SortReferences(Trigger()); }

// Empties the lists so that the next compile starts afresh. They also hold what the condition
// added, so after this the condition must be compiled again too, as TZDBTrigger::Compile does.
void TZDBTriggerRoutine::AfterDecompile() {
  TZDBTrigger* trigger = Trigger();
  if (trigger == nullptr) return;
  trigger->GetReferencedOldRowColumns().Clear();
  trigger->GetReferencedNewRowColumns().Clear();
  trigger->GetReferencedFunctions().Clear();
  trigger->GetReferencedProcedures().Clear();
}

// Calls the expression class directly and so bypasses the Build of the routine class in between.
void TZDBTriggerRoutine::Build(TZDBExprToken* Token, bool Plan, String& Text, bool IncludeParameterValues,
                               bool IncludePlanCosts) {
  // The routine is a tree of its own kind, not a statement.
  TZDBCatalogExpr::Build(Token, Plan, Text, IncludeParameterValues, IncludePlanCosts);
}

// ---- trigger columns ---------------------------------------------------------------------------------

TZDBTrigger* TZDBTriggerColumn::GetTrigger() const {
  // Two steps up: the column's parent is the container, and the container's parent is the trigger.
  // Null when the column is not in a container.
  return FParent != nullptr ? dynamic_cast<TZDBTrigger*>(FParent->GetParent()) : nullptr;
}

// Only the ID is stored; the pointer is looked up in the owning table on first use and then
// cached. An ID of 0 means no column, and outside a table the result stays null, so a later call
// tries again.
TZDBColumn* TZDBTriggerColumn::GetColumn() const {
  if (FColumn == nullptr && FColumnID != 0) {
    TZDBVirtualTable* table = OwningVirtualTable(this);
    if (table != nullptr) FColumn = static_cast<TZDBColumn*>(table->GetColumns().FindByID(FColumnID, true));
  }
  return FColumn;
}

void TZDBTriggerColumn::SetColumn(TZDBColumn* Value) {
  FColumn = Value;
  const int32_t id = Value != nullptr ? Value->GetID() : 0;
  // Another object with the same ID only replaces the cached pointer and does not count as a
  // change.
  if (id == FColumnID) return;
  FColumnID = id;
  SetModified(true);
}

// An exception from the lookup is swallowed, so a column ID that cannot be resolved reads as an
// empty name and texts can still be built.
const String& TZDBTriggerColumn::GetName() const {
  TZDBColumn* column = nullptr;
  try {
    column = GetColumn();
  } catch (const EZDBException&) {
    column = nullptr;
  }
  return column != nullptr ? column->GetName() : kEmpty;
}

// Drops only the cached pointer. The ID stays, so the column is found again when next asked for.
void TZDBTriggerColumn::ClearDependencies() {
  TZDBCatalogObject::ClearDependencies();
  FColumn = nullptr;
}

// Dependencies are reported against the table; a column outside any table answers for itself.
TZDBConfigObject* TZDBTriggerColumn::GetDependencyParentObject() {
  TZDBVirtualTable* table = OwningVirtualTable(this);
  return table != nullptr ? static_cast<TZDBConfigObject*>(table) : this;
}

// Registers the trigger, not this entry, as the dependent, so the referenced column sees one
// object that uses it.
void TZDBTriggerColumn::CheckReference(TZDBConfigObject* ReferencedObject) {
  if (FColumnID == 0 || ReferencedObject->GetID() != FColumnID || dynamic_cast<TZDBColumn*>(ReferencedObject) == nullptr)
    return;
  if (TZDBTrigger* trigger = GetTrigger()) ReferencedObject->GetDependencies().Add(trigger);
}

// Both kind and ID must match, so an object of another kind that shares the number is ignored. The
// cached pointer is dropped, because the new ID may belong to another object.
void TZDBTriggerColumn::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  if (dynamic_cast<TZDBColumn*>(ReferencedObject) == nullptr || ReferencedObject->GetID() != FColumnID) return;
  FColumnID = NewID;
  FColumn = nullptr;
  SetModified(true);
}

void TZDBTriggerColumn::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObject::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBTriggerColumn*>(&FromObject)) {
    FColumnID = from->FColumnID;
    // The cached pointer belongs to the source's table; clearing it makes the copy look up the ID
    // in its own table.
    FColumn = nullptr;
  }
}

bool TZDBTriggerColumn::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBTriggerColumn*>(&ObjectToCompare);
  if (other == nullptr || !TZDBCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  // With IDs the stored numbers decide. Without them names are compared regardless of case, since
  // two table definitions may number the same column differently.
  if (CompareID) return FColumnID == other->FColumnID;
  return TextEqualsIgnoreCase(GetName(), other->GetName());
}

void TZDBTriggerColumn::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBCatalogObject::Save(Stream, CRCOnly);
  // The name is not written, so renaming a column needs no change to the stored trigger.
  Stream.WriteInteger(FColumnID);
}

void TZDBTriggerColumn::Load(TZDBMemoryStream& Stream) {
  TZDBCatalogObject::Load(Stream);
  FColumnID = LoadInteger(Stream);
  FColumn = nullptr;
}

String TZDBTriggerColumn::GetCreateSQL(bool, bool, bool) { return QuoteIdentifier(GetName()); }

// The column is set before the entry joins the container. The container owns the entry, and the
// returned pointer is valid only as long as it stays there.
TZDBTriggerColumn* TZDBTriggerColumns::AddColumn(TZDBColumn* Column) {
  auto column = std::make_unique<TZDBTriggerColumn>(FConfig, FCatalog);
  column->SetColumn(Column);
  return AddOwned(std::move(column));
}

void TZDBTriggerColumns::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"TableName", MaxObjectNameLength);
  Table.AddVarChar(u"TriggerName", MaxObjectNameLength);
  Table.AddVarChar(u"ColumnName", MaxObjectNameLength);
  Table.AddColumn(u"OrdinalPos", DataTypeInteger);
  Table.AddIndexes(1, 3);
}

// ---- the trigger ---------------------------------------------------------------------------------------

TZDBTrigger::TZDBTrigger(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
    : TZDBCatalogObject(OwnerConfig, OwnerCatalog),
      FTriggerColumns(std::make_unique<TZDBTriggerColumns>(OwnerConfig, OwnerCatalog)),
      FConditionExpr(std::make_unique<TZDBTriggerExpr>(this)),
      FDefinition(std::make_unique<TZDBTriggerRoutine>(this)),
      FReferencedOldRowColumns(std::make_unique<TZDBSelectedColumns>(OwnerConfig)),
      FReferencedNewRowColumns(std::make_unique<TZDBSelectedColumns>(OwnerConfig)),
      FReferencedFunctions(std::make_unique<TZDBSelectedFunctions>(OwnerConfig)),
      FReferencedProcedures(std::make_unique<TZDBSelectedProcedures>(OwnerConfig)) {
  FTriggerColumns->SetParent(this);
  // The selections need the trigger as parent just as the column container does, since owners are
  // found through the parent chain.
  for (TZDBSelectedConfigObjects* selection : Selections()) selection->SetParent(this);
  FRoutineVersion = GetConfigVersion();
}

TZDBTrigger::~TZDBTrigger() {
  // The expressions report to this object while they release their trees: they go first.
  FConditionExpr.reset();
  FDefinition.reset();
}

// Setting the same value must do nothing, because SetModified also moves the routine version.
void TZDBTrigger::SetActionTime(int32_t Value) {
  if (Value == FActionTime) return;
  FActionTime = Value;
  SetModified(true);
}

void TZDBTrigger::SetActionType(int32_t Value) {
  if (Value == FActionType) return;
  FActionType = Value;
  SetModified(true);
}

// An unknown time gives an empty name instead of an error; Validate is where such a value is
// rejected. The SQL text uses these names in upper case.
String TZDBTrigger::GetActionTimeName() const {
  switch (FActionTime) {
    case atBefore: return u"Before";
    case atAfter: return u"After";
    case atError: return u"Error";
    default: return String();
  }
}

String TZDBTrigger::GetActionTypeName() const {
  switch (FActionType) {
    case acInsert: return u"Insert";
    case acUpdate: return u"Update";
    case acDelete: return u"Delete";
    case acAll: return u"All";
    case acLoadUpdate: return u"Load Update";
    default: return String();
  }
}

// Every type from acUpdate to acLoadUpdate has an old row, so an insert has none. The test depends
// on the numeric order of the constants.
bool TZDBTrigger::HasOldRow() const { return FActionType >= acUpdate && FActionType <= acLoadUpdate; }
// Takes the whole valid range except delete, which leaves no new row.
bool TZDBTrigger::HasNewRow() const { return FActionType >= acInsert && FActionType <= acLoadUpdate && FActionType != acDelete; }

const String& TZDBTrigger::GetConditionText() const { return FConditionExpr->GetExpression(); }

void TZDBTrigger::SetConditionText(StringView Value) {
  if (StringView(FConditionExpr->GetExpression()) == Value) return;
  FConditionExpr->SetExpression(String(Value));
  SetModified(true);
}

const String& TZDBTrigger::GetDefinitionText() const { return FDefinition->GetExpression(); }

void TZDBTrigger::SetDefinitionText(StringView Value) {
  if (StringView(FDefinition->GetExpression()) == Value) return;
  FDefinition->SetExpression(String(Value));
  SetModified(true);
}

void TZDBTrigger::SetModified(bool Value) {
  TZDBCatalogObject::SetModified(Value);
  // Any change restamps the routine with the current configuration version; clearing the flag
  // leaves the version alone. Assign and Load therefore restore the version after setting the
  // texts.
  if (Value) FRoutineVersion = GetConfigVersion();
}

// The trigger's columns must carry the same flag as the trigger, here and in the two temporary
// setters below.
void TZDBTrigger::SetSystemObject(bool Value) {
  TZDBCatalogObject::SetSystemObject(Value);
  FTriggerColumns->SetSystemObject(Value);
}

void TZDBTrigger::SetTemporary(bool Value) {
  TZDBCatalogObject::SetTemporary(Value);
  FTriggerColumns->SetTemporary(Value);
}

void TZDBTrigger::SetTemporaryForSession(bool Value) {
  TZDBCatalogObject::SetTemporaryForSession(Value);
  FTriggerColumns->SetTemporaryForSession(Value);
}

TZDBConfigObject* TZDBTrigger::GetDependencyParentObject() {
  TZDBVirtualTable* table = GetTable();
  return table != nullptr ? static_cast<TZDBConfigObject*>(table) : this;
}

// The lists exist only after a compile, so the trigger is compiled first; otherwise a reference
// inside its texts would go unseen. Without a catalog or table Compile does nothing, and only the
// column entries and existing lists are checked.
void TZDBTrigger::CheckReference(TZDBConfigObject* ReferencedObject) {
  if (ReferencedObject == this) return;
  Compile();
  FTriggerColumns->CheckReference(ReferencedObject);
  for (TZDBSelectedConfigObjects* selection : Selections())
    selection->CheckReference(ReferencedObject);
}

// The one place that names all four lists. Setting the parent, checking references and changing
// IDs loop over it, so a further list has to be added here.
std::array<TZDBSelectedConfigObjects*, 4> TZDBTrigger::Selections() const {
  return {FReferencedOldRowColumns.get(), FReferencedNewRowColumns.get(), FReferencedFunctions.get(),
          FReferencedProcedures.get()};
}

// Only the stored IDs change. The texts refer to objects by name and need no edit.
void TZDBTrigger::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  FTriggerColumns->UpdateReferenceID(ReferencedObject, NewID);
  for (TZDBSelectedConfigObjects* selection : Selections())
    selection->UpdateReferenceID(ReferencedObject, NewID);
}

// Rewrites the name of a column, function or procedure inside both texts. It does not compile, so
// it relies on the lists being filled already, and an object not found in them leaves the trigger
// unchanged. Trigger columns need nothing, as they store IDs.
void TZDBTrigger::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  // Matches by ID alone, so each use is paired with a type check on the object.
  auto holds = [&](const TZDBSelectedConfigObjects& List) {
    for (const TZDBConfigObject* element : List.GetObjects())
      if (element->GetID() == ReferencedObject->GetID()) return true;
    return false;
  };
  TZDBTokenType kind;
  if (dynamic_cast<TZDBColumn*>(ReferencedObject) != nullptr &&
      (holds(*FReferencedOldRowColumns) || holds(*FReferencedNewRowColumns)))
    kind = ttROWCOLUMNREF;
  else if (holds(*FReferencedFunctions) && dynamic_cast<TZDBFunction*>(ReferencedObject) != nullptr)
    kind = ttFUNCREF;
  else if (holds(*FReferencedProcedures) && dynamic_cast<TZDBProcedure*>(ReferencedObject) != nullptr)
    kind = ttPROCREF;
  else
    return;
  // The old name is read from the object itself, so this must run before the object takes its new
  // name.
  const String oldName = ReferencedObject->GetName();
  const String newName(NewName);
  if (!GetConditionText().empty()) FConditionExpr->RenameSymbols(kind, oldName, newName);
  FDefinition->RenameSymbols(kind, oldName, newName);
  SetModified(true);
}

// Builds the text that CREATE and ALTER share, for example TRIGGER "T" BEFORE UPDATE OF "A" ON
// "Tab", then the optional WHEN line and the routine body on lines of their own.
String TZDBTrigger::BuildDefinitionSQL(bool IncludeDescription) const {
  TZDBVirtualTable* table = GetTable();
  String text = u"TRIGGER " + QuoteIdentifier(FName) + u" " + UpperTextCollated(0, GetActionTimeName()) + u" " +
                UpperTextCollated(0, GetActionTypeName());
  // A column list has meaning only for update triggers; entries left from an earlier action type
  // are not written. An empty list omits OF.
  if (FActionType == acUpdate) {
    const String columns = FTriggerColumns->GetCreateSQL(false, false, false);
    if (!columns.empty()) text += u" OF " + columns;
  }
  text += u" ON " + QuoteIdentifier(table != nullptr ? table->GetName() : String());
  const String condition = TrimSQLText(GetConditionText());
  if (!condition.empty()) text += kLineBreak + (u"WHEN " + condition);
  // The header is rebuilt from the fields, so the action, name and table shown do not depend on
  // what the stored routine's first line says.
  text += kLineBreak + RoutineBody(GetDefinitionText());
  if (IncludeDescription && !FDescription.empty())
    text += kLineBreak + (u"DESCRIPTION " + QuoteWithChar(TrimSQLText(FDescription), u'\''));
  return text;
}

String TZDBTrigger::GetCreateSQL(bool, bool, bool) { return u"CREATE " + BuildDefinitionSQL(true); }

String TZDBTrigger::GetDropSQL(bool, bool) {
  TZDBVirtualTable* table = GetTable();
  return u"DROP TRIGGER " + QuoteIdentifier(FName) + u" FROM " +
         QuoteIdentifier(table != nullptr ? table->GetName() : String());
}

// Leaves the statement in FAlterSQL, which stays empty when the target is no trigger, is equal to
// this one, or the alter type is unknown.
void TZDBTrigger::BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char) {
  FAlterSQL.clear();
  switch (AlterType) {
    case AlterCreate:
      FAlterSQL = GetCreateSQL(false, false, false);
      return;
    case AlterDrop:
      FAlterSQL = GetDropSQL(false, false);
      return;
    case AlterAlter: {
      const auto* other = dynamic_cast<const TZDBTrigger*>(TargetObject);
      if (other == nullptr || Compare(*other, false)) return;
      // The text comes from the target, as the statement has to describe the state to reach.
      FAlterSQL = u"ALTER " + other->BuildDefinitionSQL(false);
      // The description is left out of the shared text and added only if it differs. An emptied
      // description still gets its clause, with empty quotes, so that the old one is overwritten.
      if (FDescription != other->FDescription)
        FAlterSQL += kLineBreak + (u"DESCRIPTION " + QuoteWithChar(TrimSQLText(other->FDescription), u'\''));
      return;
    }
    default:
      return;
  }
}

int64_t TZDBTrigger::GetMemorySize() const {
  // The base class already counts its own part of the object, so only the difference in size is
  // added here.
  return TZDBCatalogObject::GetMemorySize() + static_cast<int64_t>(sizeof(TZDBTrigger) - sizeof(TZDBCatalogObject)) +
         FTriggerColumns->GetMemorySize() + FConditionExpr->GetMemorySize() + FDefinition->GetMemorySize() +
         static_cast<int64_t>(FAlterSQL.size() * sizeof(Char));
}

int32_t TZDBTrigger::GetMemoryCount() const { return TZDBCatalogObject::GetMemoryCount() + FTriggerColumns->GetMemoryCount(); }

void TZDBTrigger::Reset() {
  TZDBCatalogObject::Reset();
  FTriggerColumns->Reset();
}

// Copies the texts, not the compiled trees. The reference lists are copied as well, so the copy
// has them before it is compiled.
void TZDBTrigger::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObject::Assign(FromObject, CopyReferences);
  const auto* from = dynamic_cast<const TZDBTrigger*>(&FromObject);
  if (from == nullptr) return;
  FActionTime = from->FActionTime;
  FActionType = from->FActionType;
  FTriggerColumns->Assign(*from->FTriggerColumns, CopyReferences);
  FConditionExpr->SetExpression(from->GetConditionText());
  FDefinition->SetExpression(from->GetDefinitionText());
  FReferencedOldRowColumns->Assign(*from->FReferencedOldRowColumns, CopyReferences);
  FReferencedNewRowColumns->Assign(*from->FReferencedNewRowColumns, CopyReferences);
  FReferencedFunctions->Assign(*from->FReferencedFunctions, CopyReferences);
  FReferencedProcedures->Assign(*from->FReferencedProcedures, CopyReferences);
  // Setting the texts marked this trigger changed: the copy keeps the source's version.
  FRoutineVersion = from->FRoutineVersion;
}

bool TZDBTrigger::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBTrigger*>(&ObjectToCompare);
  if (other == nullptr || !TZDBCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  // The routine version and the reference lists stay out of the comparison: two triggers with the
  // same action, columns and texts are equal whenever they were written.
  return FActionTime == other->FActionTime && FActionType == other->FActionType &&
         FTriggerColumns->Compare(*other->FTriggerColumns, CompareID) &&
         FConditionExpr->Compare(*other->FConditionExpr) && FDefinition->Compare(*other->FDefinition);
}

// Load must read the fields in exactly this order and under the same two conditions, the action
// type and the catalog version.
void TZDBTrigger::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FActionTime);
  Stream.WriteInteger(FActionType);
  if (FActionType == acUpdate) FTriggerColumns->Save(Stream, CRCOnly);
  Stream.WriteString(GetConditionText());
  Stream.WriteString(GetDefinitionText());
  if (ContainerCatalogVersion(*this) >= kVersion204) Stream.WriteCurrency(FRoutineVersion);
}

void TZDBTrigger::Load(TZDBMemoryStream& Stream) {
  // Kept for streams that carry no routine version: the trigger then retains the version it had
  // before loading, even if the steps below mark it as changed.
  const Currency version = FRoutineVersion;
  TZDBCatalogObject::Load(Stream);
  FActionTime = LoadInteger(Stream);
  FActionType = LoadInteger(Stream);
  // The column list is in the stream only for update triggers. For the others it is cleared, so
  // that a reused object keeps no old entries.
  if (FActionType == acUpdate)
    FTriggerColumns->Load(Stream);
  else
    FTriggerColumns->Clear();
  String condition = LoadString(Stream);
  String definition = LoadString(Stream);
  Currency routineVersion = version;
  if (ContainerCatalogVersion(*this) >= kVersion204) routineVersion = LoadCurrency(Stream);
  FConditionExpr->SetExpression(condition);
  FDefinition->SetExpression(definition);
  // Reading is not a change: the texts just set must not move the version.
  FRoutineVersion = routineVersion;
}

// Setters and Load accept any number, so the ranges are checked here.
void TZDBTrigger::Validate() {
  TZDBCatalogObject::Validate();
  if (FActionTime < atBefore || FActionTime > atError) InvalidActionTimeError();
  if (FActionType < acInsert || FActionType > acLoadUpdate) InvalidActionTypeError();
}

// The routine goes first because the condition finds its row variables in the routine's tree. A
// trigger without a catalog or table cannot resolve names and is silently left uncompiled.
void TZDBTrigger::Compile() {
  if (FCatalog == nullptr || GetTable() == nullptr) return;
  FDefinition->Compile();
  if (!GetConditionText().empty()) FConditionExpr->Compile();
}

void TZDBTrigger::Decompile() {
  FDefinition->Decompile();
  if (!GetConditionText().empty()) FConditionExpr->Decompile();
}

void TZDBTrigger::InvalidActionTimeError() const { TZDBConfigObject::MetadataError(kInvalidTime); }
void TZDBTrigger::InvalidActionTypeError() const { TZDBConfigObject::MetadataError(kInvalidType); }

// ---- the container --------------------------------------------------------------------------------------

TZDBTriggers::TZDBTriggers(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
    : TZDBCatalogObjects(OwnerConfig, OwnerCatalog) {}

TZDBTriggers::~TZDBTriggers() {
  // The lists refer to the elements: empty them before the elements go.
  for (auto& list : FEventTriggers)
    if (list != nullptr) list->Clear();
}

// Returns the list for one time and one event, creating it on first request with the container as
// parent. acAll is not an event and throws, as does any other type or time outside the known ones.
TZDBReferencedTriggers& TZDBTriggers::GetEventTriggers(int32_t ActionTime, int32_t ActionType) {
  int32_t event;
  switch (ActionType) {
    case acInsert: event = 0; break;
    case acUpdate: event = 1; break;
    case acDelete: event = 2; break;
    case acLoadUpdate: event = 3; break;
    default: throw EZDBRuntimeError(u"No trigger list for that action type");
  }
  if (ActionTime < atBefore || ActionTime > atError) throw EZDBRuntimeError(u"No trigger list for that action time");
  // Each action time takes four consecutive places. Time 2 with an update gives (2 - 1) * 4 + 1 =
  // 5.
  std::unique_ptr<TZDBReferencedTriggers>& list = FEventTriggers[static_cast<size_t>((ActionTime - 1) * 4 + event)];
  if (list == nullptr) {
    list = std::make_unique<TZDBReferencedTriggers>(FConfig, FCatalog);
    list->SetParent(this);
  }
  return *list;
}

// Rebuilds the event lists from the container, in container order. The setters of a trigger do not
// touch these lists, so this has to run again after a time or type changes. Clearing first keeps a
// repeated call from listing a trigger twice.
void TZDBTriggers::SetupTriggerInformation() {
  for (auto& list : FEventTriggers)
    if (list != nullptr) list->Clear();
  for (int32_t i = 0; i < GetCount(); ++i) {
    TZDBTrigger* trigger = GetTrigger(i);
    const int32_t time = trigger->GetActionTime();
    const int32_t type = trigger->GetActionType();
    // Triggers with an unknown time or type are skipped, where GetEventTriggers would throw.
    if (time < atBefore || time > atError) continue;
    if (type == acAll) {
      // A trigger for all actions is entered under each of the four events, so whoever reads one
      // event's list needs no separate look for acAll.
      for (int32_t event : {acInsert, acUpdate, acDelete, acLoadUpdate}) GetEventTriggers(time, event).Add(trigger);
    } else if (type >= acInsert && type <= acLoadUpdate) {
      GetEventTriggers(time, type).Add(trigger);
    }
  }
}

void TZDBTriggers::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"TableName", MaxObjectNameLength);
  Table.AddVarChar(u"Name", MaxObjectNameLength);
  Table.AddClob(u"Description", false);
  Table.AddVarChar(u"ActionTime", 15);
  Table.AddVarChar(u"ActionType", 15);
  Table.AddClob(u"Condition", false);
  Table.AddClob(u"Definition", false);
  Table.AddColumn(u"Enabled", DataTypeBoolean);
  Table.AddColumn(u"OrdinalPos", DataTypeInteger);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.AddIndexes(1, 2);
}

}  // namespace zdb
