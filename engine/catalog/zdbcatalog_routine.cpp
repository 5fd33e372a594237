/*
 * Implements the stored procedures and functions of a catalog schema: their parameters, result
 * type, SQL text or external module, and the containers that hold them. The Build methods fill a
 * routine from a parsed token tree, and the SQL generators write CREATE, ALTER and DROP statements
 * back from the same fields. Compiling a SQL routine brings its lists of referenced functions and
 * procedures up to date, and dependency checks and renames read those lists only after a compile.
 * An external routine holds a module name instead, resolved to a module on first use, and its
 * module has to be opened before it is called. Save and Load must agree field by field, including
 * the one field whose presence depends on the catalog version.
 */
#include "engine/catalog/zdbcatalog_routine.h"

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_scan.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

// The cast is made on a pointer, so an object of another kind gives null instead of an exception;
// the Assign and Compare methods rely on that to skip or reject it.
template <class T>
const T* SameKind(const TZDBConfigObject& Object) {
  return dynamic_cast<const T*>(&Object);
}

// The data types whose length is applied again after a change of type or subtype.
bool HasLengthType(int32_t DataType) {
  return DataType == DataTypeCharacter || DataType == DataTypeByte || DataType == DataTypeLargeObject;
}

// Tells whether the field really changed, so that setters mark the object modified only for a new
// value.
template <class T>
bool Change(T& Field, T Value) {
  if (Field == Value) return false;
  Field = Value;
  return true;
}

}  // namespace

// ---- parameters ---------------------------------------------------------------------------------

void TZDBRoutineParam::SetParamType(int32_t Value) {
  if (Change(FParamType, Value)) SetModified(true);
}

void TZDBRoutineParam::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  const int32_t characterSet = GetConfigCharacterSet();
  // The subtype, length, size, scale and collation are handed over along with the type, because a
  // new type can make the values held so far unsuitable. Callers that want particular values
  // therefore set them after the type.
  ApplyDataType(characterSet, Value, FDataType, FSubType, FLength, FSize, FScale, FCollation);
  // FLength is both the requested length and the field that receives the result, so the length now
  // held is fitted to the new type and FSize follows it.
  if (HasLengthType(FDataType)) ApplyLength(characterSet, FDataType, FSubType, FLength, FLength, FSize, false);
  SetModified(true);
}

void TZDBRoutineParam::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  const int32_t characterSet = GetConfigCharacterSet();
  // The scale is not involved here, but length, size and collation are, so a subtype has to be set
  // before those.
  ApplySubType(characterSet, FDataType, Value, FSubType, FLength, FSize, FCollation);
  if (HasLengthType(FDataType)) ApplyLength(characterSet, FDataType, FSubType, FLength, FLength, FSize, false);
  SetModified(true);
}

void TZDBRoutineParam::SetLength(int32_t Value) {
  // The length of a GUID column type follows from its subtype, so a requested length is ignored
  // without an error and the object is not marked modified.
  if (Value == FLength || (HasLengthType(FDataType) && FSubType == SubTypeGuid)) return;
  ApplyLength(GetConfigCharacterSet(), FDataType, FSubType, Value, FLength, FSize, false);
  SetModified(true);
}

void TZDBRoutineParam::SetScale(int32_t Value) {
  if (Value == FScale) return;
  ApplyScale(FDataType, FSubType, Value, FScale);
  SetModified(true);
}

void TZDBRoutineParam::SetCollation(int32_t Value) {
  if (Value == FCollation) return;
  ApplyCollation(FDataType, FSubType, Value, FCollation);
  SetModified(true);
}

String TZDBRoutineParam::GetDataTypeName() const { return DataTypeName(FDataType, FSubType); }

// Gives the SQL keyword that opens a parameter's declaration; a parameter without a mode gives an
// empty string.
String TZDBRoutineParam::GetModeName() const {
  switch (FParamType) {
    case RoutineParamIn: return u"IN";
    case RoutineParamOut: return u"OUT";
    case RoutineParamInOut: return u"INOUT";
    case RoutineParamReturns: return u"RETURNS";
    default: return String();
  }
}

void TZDBRoutineParam::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObject::Assign(FromObject, CopyReferences);
  // An object of another kind contributes only what the base class copies.
  if (const auto* from = SameKind<TZDBRoutineParam>(FromObject)) {
    // The fields are copied directly, not through the setters, so length, size and scale arrive
    // exactly as the source holds them instead of being derived again one after the other.
    FParamType = from->FParamType;
    FDataType = from->FDataType;
    FSubType = from->FSubType;
    FLength = from->FLength;
    FSize = from->FSize;
    FScale = from->FScale;
    FCollation = from->FCollation;
  }
}

bool TZDBRoutineParam::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = SameKind<TZDBRoutineParam>(ObjectToCompare);
  return other != nullptr && TZDBCatalogObject::Compare(ObjectToCompare, CompareID) &&
         FParamType == other->FParamType && FDataType == other->FDataType && FSubType == other->FSubType &&
         FLength == other->FLength && FSize == other->FSize && FScale == other->FScale &&
         FCollation == other->FCollation;
}

void TZDBRoutineParam::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBCatalogObject::Save(Stream, CRCOnly);
  // Load reads these seven integers in the same order; a change here needs the same change there.
  for (int32_t value : {FParamType, FDataType, FSubType, FLength, FSize, FScale, FCollation})
    Stream.WriteInteger(value);
}

void TZDBRoutineParam::Load(TZDBMemoryStream& Stream) {
  TZDBCatalogObject::Load(Stream);
  const int32_t mode = LoadInteger(Stream);
  // The mode is checked before it is stored, so a damaged stream raises an error and leaves the
  // old mode in place. The fields after it are taken as they come.
  if (mode < RoutineParamNone || mode > RoutineParamReturns) MetadataError(ZDB_DETAIL_STREAM_DAMAGED);
  FParamType = mode;
  // Writing straight into the fields keeps the saved combination intact; the setters would
  // recompute the length and size as each value arrived.
  for (int32_t* field : {&FDataType, &FSubType, &FLength, &FSize, &FScale, &FCollation}) *field = LoadInteger(Stream);
}

String TZDBRoutineParam::GetCreateSQL(bool, bool, bool) {
  String sql = GetModeName();
  const String type = DataTypeDeclaration(FDataType, FSubType, FLength, FScale);
  // A result is declared by its type alone, as in RETURNS followed by the type, while other modes
  // put the quoted parameter name between keyword and type.
  if (FParamType == RoutineParamReturns)
    sql += u" " + type;
  else
    sql += u" " + QuoteIdentifier(FName) + u" " + type;
  // Only character and CLOB values are compared as text, so other types, BLOBs among them, get no
  // COLLATE clause.
  if (FDataType == DataTypeCharacter || (FDataType == DataTypeLargeObject && FSubType == SubTypeClob)) {
    const String collation = FConfig != nullptr ? FConfig->GetInformationCollationName(FCollation) : String();
    sql += u" COLLATE " + QuoteIdentifier(collation);
  }
  if (!FDescription.empty()) sql += u" DESCRIPTION " + QuoteWithChar(FDescription, u'\'');
  return sql;
}

TZDBRoutineParam* TZDBRoutineParams::AddParam(StringView Name, int32_t ParamType, int32_t DataType, int32_t SubType,
                                              int32_t Length, int32_t Scale) {
  auto param = std::make_unique<TZDBRoutineParam>(FConfig, FCatalog);
  param->SetName(Name);
  param->SetParamType(ParamType);
  // Type, subtype, length and scale are set in this order because setting a type or subtype can
  // rewrite the values that come after it.
  param->SetDataType(DataType);
  param->SetSubType(SubType);
  param->SetLength(Length);
  param->SetScale(Scale);
  // The list takes ownership; the returned pointer stays owned by it and must not be deleted by
  // the caller.
  return AddOwned(std::move(param));
}

namespace {

// Lays out the information table for parameters. Procedures and functions share the layout and
// differ only in the name of the first column, which identifies the routine a parameter belongs
// to.
void BuildParamTable(StringView RoutineColumn, int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(RoutineColumn, 40);
  Table.AddVarChar(u"Name", 40);
  Table.AddClob(u"Description", false);
  Table.AddVarChar(u"Mode", 15);
  Table.AddVarChar(u"Type", 30);
  Table.AddVarChar(u"Collation", 40);
  for (StringView name : {u"Length", u"Precision", u"Scale", u"OrdinalPos"}) Table.AddColumn(name, DataTypeInteger);
  Table.Indexes.push_back({String(RoutineColumn), 1});
  Table.Indexes.push_back({u"Name", 2});
}

// Lays out the information table for routines. Functions adds the columns that describe a return
// type, which a procedure does not have.
void BuildRoutineTable(bool Functions, int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40);
  Table.AddClob(u"Description", false);
  Table.AddClob(u"Attributes", false);
  Table.AddColumn(u"Version", DataTypeDecimal);
  // back() is the Version column just added, so these two lines must stay directly behind its
  // AddColumn call. Two decimals match the way the VERSION clause is written.
  Table.Columns.back().Length = 19;
  Table.Columns.back().Scale = 2;
  Table.AddVarChar(u"Implementation", 15);
  Table.AddClob(u"Definition", false);
  Table.AddVarChar(u"ModuleName", 60);
  Table.AddColumn(u"NumParams", DataTypeInteger);
  if (Functions) {
    Table.AddVarChar(u"Type", 30);
    Table.AddVarChar(u"Collation", 40);
    for (StringView name : {u"Length", u"Precision", u"Scale"}) Table.AddColumn(name, DataTypeInteger);
  }
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.AddIndexes(1, 1);
}

}  // namespace

void TZDBProcedureParams::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  BuildParamTable(u"ProcedureName", CharacterSet, Table);
}
void TZDBFunctionParams::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  BuildParamTable(u"FunctionName", CharacterSet, Table);
}
void TZDBProcedures::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  BuildRoutineTable(false, CharacterSet, Table);
}
void TZDBFunctions::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  BuildRoutineTable(true, CharacterSet, Table);
}

// ---- routines -----------------------------------------------------------------------------------

TZDBRoutine::TZDBRoutine(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog)
    : TZDBPrivilegedSchemaObject(OwnerConfig, OwnerUser, OwnerCatalog),
      FParams(std::make_unique<TZDBRoutineParams>(OwnerConfig, OwnerCatalog)),
      FResultParam(std::make_unique<TZDBRoutineParam>(OwnerConfig, OwnerCatalog)),
      FRoutineVersion(GetConfigVersion()),
      FReferencedFunctions(std::make_unique<TZDBSelectedConfigObjects>(OwnerConfig)),
      FReferencedProcedures(std::make_unique<TZDBSelectedConfigObjects>(OwnerConfig)) {
  FParams->SetParent(this);
  FResultParam->SetParent(this);
  FReferencedFunctions->SetParent(this);
  FReferencedProcedures->SetParent(this);
}

TZDBRoutine::~TZDBRoutine() {
  // An exception leaving a destructor would end the program, so it is caught here.
  try {
    CloseModule();
  } catch (...) {
    // The module's own close failed: the use is released all the same.
  }
}

// Creates the definition through the virtual CreateDefinition. The procedure and function
// constructors call it from their own bodies, because during the base constructor the call would
// not reach their overrides. Until then FDefinition is null, and the methods that read the
// definition text must not be called.
void TZDBRoutine::InitializeDefinition() {
  FDefinition = CreateDefinition();
  FDefinition->SetCatalog(FCatalog);
}

void TZDBRoutine::SetImplementationType(int32_t Value) {
  if (Change(FImplementationType, Value)) SetModified(true);
}

void TZDBRoutine::SetSecurityType(int32_t Value) {
  if (Change(FSecurityType, Value)) SetModified(true);
}

const String& TZDBRoutine::GetDefinitionText() const { return FDefinition->GetExpression(); }

void TZDBRoutine::SetDefinitionText(StringView Value) {
  // An unchanged text returns early, which keeps the routine unmodified and leaves the definition
  // as it is.
  if (Value == StringView(FDefinition->GetExpression())) return;
  FDefinition->SetExpression(String(Value));
  SetModified(true);
}

void TZDBRoutine::SetLockSlot(int32_t Value) {
  if (Change(FLockSlot, Value)) SetModified(true);
}

TZDBModule* TZDBRoutine::GetModule() {
  // The module is looked up by name on first use and then remembered. Code that replaces
  // FModuleName with the name of a different module must also reset FModule, as Assign and Load
  // do, or the old module would still be returned.
  if (FModule == nullptr && FConfig != nullptr)
    FModule = static_cast<TZDBModule*>(FConfig->GetModules().FindByName(FModuleName, true));
  return FModule;
}

void TZDBRoutine::SetModule(TZDBModule* Value) {
  // Null only drops the remembered module: the name stays, and the next GetModule looks it up
  // again.
  FModule = Value;
  if (Value != nullptr && Value->GetName() != FModuleName) {
    FModuleName = Value->GetName();
    SetModified(true);
  }
}

// INOUT parameters count as input here and as output in GetNumOutputParams. A routine with one IN,
// one OUT and one INOUT parameter has two inputs and two outputs, so the two counts can add up to
// more than the number of parameters.
int32_t TZDBRoutine::GetNumInputParams() const {
  int32_t count = 0;
  for (int32_t i = 0; i < FParams->GetCount(); ++i) {
    const int32_t mode = FParams->GetParam(i)->GetParamType();
    if (mode == RoutineParamIn || mode == RoutineParamInOut) ++count;
  }
  return count;
}

int32_t TZDBRoutine::GetNumOutputParams() const {
  int32_t count = 0;
  for (int32_t i = 0; i < FParams->GetCount(); ++i) {
    const int32_t mode = FParams->GetParam(i)->GetParamType();
    if (mode == RoutineParamOut || mode == RoutineParamInOut) ++count;
  }
  return count;
}

namespace {

// The type of a parameter token: its data-type argument when it has one, else the token itself.
const TZDBExprToken& TypeOf(const TZDBExprToken& Token) {
  if (Token.GetNumArguments() > 0 && Token.GetArgument(0) != nullptr && Token.GetArgument(0)->TokenType == ttDATATYPE)
    return *Token.GetArgument(0);
  return Token;
}

void TakeType(TZDBRoutineParam& Param, const TZDBExprToken& Type) {
  // The type comes first and the subtype second, since setting either can rewrite length, scale
  // and collation; in another order the token's own values could be lost.
  Param.SetDataType(Type.GetDataType());
  Param.SetSubType(Type.GetSubType());
  Param.SetLength(Type.GetLength());
  Param.SetScale(Type.GetScale());
  Param.SetCollation(Type.Collation);
}

// Reading beyond the argument count gives null, so an optional clause missing from the end of a
// token is handled like an empty slot.
const TZDBExprToken* Argument(const TZDBExprToken& Token, int32_t Index) {
  return Index < Token.GetNumArguments() ? Token.GetArgument(Index) : nullptr;
}

}  // namespace

// Rebuilds the parameter list from argument 0 of the routine's token. Each parameter token carries
// its mode as the operator, its data type as argument 0 or in itself, and an optional description
// as argument 1.
void TZDBRoutine::BuildParams(const TZDBExprToken& Tokens) {
  FParams->Clear();
  const TZDBExprToken* list = Argument(Tokens, 0);
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->GetNumArguments(); ++i) {
    const TZDBExprToken* token = list->GetArgument(i);
    // An empty slot is skipped, so positions in FParams can differ from positions in the token
    // list.
    if (token == nullptr) continue;
    auto param = std::make_unique<TZDBRoutineParam>(FConfig, FCatalog);
    switch (token->TokenOperator) {
      case toINPUT: param->SetParamType(RoutineParamIn); break;
      case toINPUTOUTPUT: param->SetParamType(RoutineParamInOut); break;
      case toOUTPUT: param->SetParamType(RoutineParamOut); break;
      // Any other operator leaves the mode the new parameter started with.
      default: break;
    }
    param->SetName(token->Name);
    TakeType(*param, TypeOf(*token));
    if (const TZDBExprToken* description = Argument(*token, 1)) param->SetDescription(description->TokenConstant);
    FParams->AddOwned(std::move(param));
  }
  SetModified(true);
}

// Reads the return type from the first argument of the clause in argument 2. A routine without
// that clause gets the mode RoutineParamNone, which is what BuildRoutineText tests before it
// writes a RETURNS part.
void TZDBRoutine::BuildResultParam(const TZDBExprToken& Tokens) {
  const TZDBExprToken* clause = Argument(Tokens, 2);
  const TZDBExprToken* result = clause != nullptr ? Argument(*clause, 0) : nullptr;
  if (result != nullptr) {
    FResultParam->SetParamType(RoutineParamReturns);
    FResultParam->SetName(u"Result");
    TakeType(*FResultParam, TypeOf(*result));
  } else {
    FResultParam->SetParamType(RoutineParamNone);
    FResultParam->SetName(u"");
    // The remaining fields are cleared too, so that a result type held earlier does not linger in
    // comparisons or in the saved stream.
    FResultParam->SetDataType(0);
    FResultParam->SetSubType(0);
    FResultParam->SetLength(0);
    FResultParam->SetScale(0);
    FResultParam->SetCollation(0);
  }
}

// Argument 4 names the external module; without it the routine is a SQL routine. The module name
// held so far is not cleared in that case, so code has to look at the implementation type before
// it relies on the name.
void TZDBRoutine::BuildModule(const TZDBExprToken& Tokens) {
  const TZDBExprToken* external = Argument(Tokens, 4);
  if (external == nullptr) {
    SetImplementationType(ImplementationSQL);
    return;
  }
  TZDBModule* module = FConfig != nullptr
                           ? static_cast<TZDBModule*>(FConfig->GetModules().FindByName(external->Name, true))
                           : nullptr;
  if (module == nullptr) return;
  // The type check runs before the routine is changed, so if it raises an error the implementation
  // type and module stay as they were.
  module->CheckModuleType(ModuleTypeRoutines);
  SetImplementationType(ImplementationExternal);
  SetModule(module);
}

void TZDBRoutine::OpenModule() {
  // A handle other than 0 means the module is already open for this routine, so repeated calls
  // open it once. For SQL routines the call does nothing.
  if (FImplementationType == ImplementationExternal && FModuleHandle == 0)
    GetModule()->OpenHandle(ModuleTypeRoutines, FModuleHandle);
}

void TZDBRoutine::CloseModule() {
  // The module is reached through GetModule, which is why ClearDependencies keeps FModule as long
  // as the handle is open.
  if (FImplementationType == ImplementationExternal && FModuleHandle != 0) GetModule()->CloseHandle(FModuleHandle);
}

void TZDBRoutine::CallExternalRoutine(TZDBParamValues& ParamValues) {
  // The handle is passed as it stands and nothing is opened here, so OpenModule has to come first.
  // The routine's catalog name is also the name called in the module.
  GetModule()->CallRoutine(FModuleHandle, FName, ParamValues);
}

// Returns the definition from its first BEGIN token on, dropping what precedes it, or the whole
// trimmed text when there is no such token. Scanning by token rather than searching for the
// letters keeps a longer word that contains BEGIN from matching.
String TZDBRoutine::GetRoutineBody() const {
  const String text = TrimSQLText(GetDefinitionText());
  int32_t position = 1;
  for (;;) {
    const String token = NextSQLToken(text, position);
    if (token.empty()) return text;
    if (TextEqualsIgnoreCase(token, u"BEGIN")) {
      // The position counts from 1 and stands just behind the token, while substr counts from 0.
      // In "X BEGIN END" the position after BEGIN is 8, so the start is 8 - 1 - 5 = 2, the index
      // of the B.
      const size_t start = static_cast<size_t>(position - 1) - token.size();
      return text.substr(start);
    }
  }
}

// Writes the statement text that follows CREATE or ALTER. The heading is built from the current
// name, parameters and result, and only the body comes from the stored definition, so a changed
// name or parameter shows up even if the stored text still has the old one.
String TZDBRoutine::BuildRoutineText(bool WithOptions) const {
  String text = UpperText(GetTypeName()) + u" " + QuoteIdentifier(FName) + u" (";
  for (int32_t i = 0; i < FParams->GetCount(); ++i) {
    if (i > 0) text += FParams->GetCreateSQLSeparator();
    text += FParams->GetParam(i)->GetCreateSQL(false, false, false);
  }
  text += u")\r\n";
  if (FResultParam->GetParamType() != RoutineParamNone) text += FResultParam->GetCreateSQL(false, false, false) + u"\r\n";
  if (FImplementationType == ImplementationExternal)
    text += u"EXTERNAL NAME " + QuoteIdentifier(FModuleName);
  else
    text += GetRoutineBody();
  if (WithOptions) {
    // Description and attributes appear only when they are set, whereas the version is always
    // written.
    if (!FDescription.empty()) text += u"\r\nDESCRIPTION " + QuoteWithChar(TrimSQLText(FDescription), u'\'');
    text += u"\r\nVERSION " + CurrToSQLText(2, FUserVersion);
    if (!FAttributes.empty()) text += u"\r\nATTRIBUTES " + QuoteWithChar(TrimSQLText(FAttributes), u'\'');
  }
  return text;
}

String TZDBRoutine::GetCreateSQL(bool, bool, bool) { return u"CREATE " + BuildRoutineText(true); }

String TZDBProcedure::GetDropSQL(bool, bool) { return u"DROP PROCEDURE " + QuoteIdentifier(FName); }
String TZDBFunction::GetDropSQL(bool, bool) { return u"DROP FUNCTION " + QuoteIdentifier(FName); }

// For an alteration this object is the old state and TargetObject the new one. The statement
// restates the target's heading and body in full, then adds only the options that differ.
void TZDBRoutine::BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char) {
  switch (AlterType) {
    case AlterCreate: FAlterSQL = GetCreateSQL(false, false, false); break;
    case AlterAlter: {
      auto* target = dynamic_cast<TZDBRoutine*>(TargetObject);
      // IDs are left out of the comparison, so a target that differs in nothing but its ID gives
      // an empty statement, as does a target that is not a routine.
      if (target == nullptr || Compare(*target, false)) {
        FAlterSQL.clear();
        break;
      }
      FAlterSQL = u"ALTER " + target->BuildRoutineText(false);
      // The test is for a difference, not for a filled value: a description that was removed is
      // written as an empty literal, which clears it. The CREATE form would simply omit it, and
      // that would leave the old one standing.
      if (FDescription != target->FDescription)
        FAlterSQL += u"\r\nDESCRIPTION " + QuoteWithChar(TrimSQLText(target->FDescription), u'\'');
      if (FUserVersion != target->FUserVersion) FAlterSQL += u"\r\nVERSION " + CurrToSQLText(2, target->FUserVersion);
      if (FAttributes != target->FAttributes)
        FAlterSQL += u"\r\nATTRIBUTES " + QuoteWithChar(TrimSQLText(target->FAttributes), u'\'');
      break;
    }
    case AlterDrop: FAlterSQL = GetDropSQL(false, false); break;
    default: break;
  }
}

void TZDBRoutine::SetModified(bool Value) {
  TZDBPrivilegedSchemaObject::SetModified(Value);
  // A routine changed after an upgrade is read with the rules of the current version from then on.
  if (Value) FRoutineVersion = GetConfigVersion();
}

void TZDBRoutine::SetSystemObject(bool Value) {
  TZDBPrivilegedSchemaObject::SetSystemObject(Value);
  FParams->SetSystemObject(Value);
  // The result parameter is held outside FParams, so passing a flag to the list does not reach it;
  // the two temporary flags below need the same separate call.
  FResultParam->SetSystemObject(Value);
}

void TZDBRoutine::SetTemporary(bool Value) {
  TZDBPrivilegedSchemaObject::SetTemporary(Value);
  FParams->SetTemporary(Value);
  FResultParam->SetTemporary(Value);
}

void TZDBRoutine::SetTemporaryForSession(bool Value) {
  TZDBPrivilegedSchemaObject::SetTemporaryForSession(Value);
  FParams->SetTemporaryForSession(Value);
  FResultParam->SetTemporaryForSession(Value);
}

void TZDBRoutine::ClearDependencies() {
  TZDBPrivilegedSchemaObject::ClearDependencies();
  // With an open handle the module must stay known, because closing the handle goes through it.
  // Otherwise the pointer is dropped and the next use finds the module by name.
  if (FModuleHandle == 0) FModule = nullptr;
}

namespace {

// Every table and view and every routine of the Default schema of the routine's catalog.
template <class F>
void ForEachSchemaObject(TZDBCatalog* Catalog, F&& Visit) {
  // Without a catalog or a Default schema nothing is visited, so a free-standing routine simply
  // has no dependents.
  if (Catalog == nullptr || Catalog->GetDefaultSchema() == nullptr) return;
  TZDBSchema& schema = *Catalog->GetDefaultSchema();
  Visit(static_cast<TZDBConfigObject&>(schema.GetTables()));
  Visit(static_cast<TZDBConfigObject&>(schema.GetViews()));
  Visit(static_cast<TZDBConfigObject&>(schema.GetFunctions()));
  Visit(static_cast<TZDBConfigObject&>(schema.GetProcedures()));
}

}  // namespace

void TZDBRoutine::BuildDependencies() {
  // The search runs backwards: each container is asked whether it refers to this routine, and the
  // objects that do add themselves to its dependency list.
  ForEachSchemaObject(FCatalog, [&](TZDBConfigObject& Container) { Container.CheckReference(this); });
}

void TZDBRoutine::AlterReferences(StringView NewName) {
  // Call this while the routine still has its old name, since RenameReference replaces the name
  // that GetName returns at that moment. The routine's own container is visited as well, so its
  // own definition is updated too.
  ForEachSchemaObject(FCatalog, [&](TZDBConfigObject& Container) { Container.RenameReference(this, NewName); });
}

// Adds this routine to the dependencies of a module it is implemented in or of a routine it calls.
void TZDBRoutine::CheckReference(TZDBConfigObject* ReferencedObject) {
  TZDBPrivilegedSchemaObject::CheckReference(ReferencedObject);
  if (auto* module = dynamic_cast<TZDBModule*>(ReferencedObject)) {
    if (FImplementationType == ImplementationExternal && TextEqualsIgnoreCase(module->GetName(), FModuleName))
      module->GetDependencies().Add(this);
    return;
  }
  // A routine that calls itself is not listed as its own dependent.
  if (dynamic_cast<TZDBRoutine*>(ReferencedObject) == nullptr || ReferencedObject == this) return;
  if (FImplementationType != ImplementationSQL) return;
  // The lists of referenced routines belong to the compiled definition, so they are read only
  // after the compile.
  Compile();
  for (TZDBSelectedConfigObjects* list : {FReferencedFunctions.get(), FReferencedProcedures.get()})
    if (list->IndexOf(ReferencedObject) >= 0) ReferencedObject->GetDependencies().Add(this);
}

void TZDBRoutine::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  TZDBPrivilegedSchemaObject::RenameReference(ReferencedObject, NewName);
  if (auto* module = dynamic_cast<TZDBModule*>(ReferencedObject)) {
    if (TextEqualsIgnoreCase(module->GetName(), FModuleName)) {
      // Only the name changes: a remembered FModule is still the same module under its new name
      // and need not be looked up again.
      FModuleName = String(NewName);
      SetModified(true);
    }
    return;
  }
  if (FImplementationType != ImplementationSQL) return;
  const bool function = dynamic_cast<TZDBFunction*>(ReferencedObject) != nullptr;
  const bool procedure = dynamic_cast<TZDBProcedure*>(ReferencedObject) != nullptr;
  if (!function && !procedure) return;
  Compile();
  TZDBSelectedConfigObjects& list = function ? *FReferencedFunctions : *FReferencedProcedures;
  // The routine being renamed passes this test without being in its own list, so its own
  // definition is updated as well; others go on only if they refer to it.
  if (ReferencedObject != this && list.IndexOf(ReferencedObject) < 0) return;
  // The symbol kind keeps the rename to function or procedure references, so a column or variable
  // with the same name is left alone.
  FDefinition->RenameSymbols(function ? ttFUNCREF : ttPROCREF, ReferencedObject->GetName(), String(NewName));
  SetModified(true);
}

void TZDBRoutine::Compile() {
  if (FImplementationType == ImplementationSQL) FDefinition->Compile();
}

void TZDBRoutine::Decompile() { FDefinition->Decompile(); }

int64_t TZDBRoutine::GetMemorySize() const {
  // Characters take two bytes each: a definition of 100 characters and a module name of 10 add 220
  // bytes.
  return TZDBPrivilegedSchemaObject::GetMemorySize() + FParams->GetMemorySize() + FResultParam->GetMemorySize() +
         2 * static_cast<int64_t>(GetDefinitionText().size() + FModuleName.size());
}

int32_t TZDBRoutine::GetMemoryCount() const {
  // The 1 stands for the result parameter, which the parameter list does not count.
  return TZDBPrivilegedSchemaObject::GetMemoryCount() + FParams->GetMemoryCount() + 1;
}

void TZDBRoutine::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBPrivilegedSchemaObject::Assign(FromObject, CopyReferences);
  const auto* from = SameKind<TZDBRoutine>(FromObject);
  if (from == nullptr) return;
  FUserVersion = from->FUserVersion;
  FImplementationType = from->FImplementationType;
  FSecurityType = from->FSecurityType;
  FDefinition->SetExpression(from->GetDefinitionText());
  // Only the text was copied above, so a compiled state is produced again for this object, and
  // only when references are copied as well.
  if (CopyReferences && from->FDefinition->GetCompiled()) FDefinition->Compile();
  FModuleName = from->FModuleName;
  // The remembered module belongs to the name held before, so it is dropped and looked up again
  // under the copied name.
  FModule = nullptr;
  FParams->Assign(*from->FParams, CopyReferences);
  FResultParam->Assign(*from->FResultParam, CopyReferences);
  // This comes after the other copies because SetModified writes the current version into the same
  // field; copied earlier, the source's version could be overwritten.
  FRoutineVersion = from->FRoutineVersion;
  FLockSlot = from->FLockSlot;
}

bool TZDBRoutine::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = SameKind<TZDBRoutine>(ObjectToCompare);
  if (other == nullptr || !TZDBPrivilegedSchemaObject::Compare(ObjectToCompare, CompareID)) return false;
  if (FUserVersion != other->FUserVersion || FImplementationType != other->FImplementationType ||
      FSecurityType != other->FSecurityType)
    return false;
  if (!FParams->Compare(*other->FParams, CompareID) || !FResultParam->Compare(*other->FResultParam, CompareID))
    return false;
  // External routines are compared by module and SQL routines by body. The routine version and
  // lock slot take no part, so copies that differ only in those count as equal.
  if (FImplementationType == ImplementationExternal) return TextEqualsIgnoreCase(FModuleName, other->FModuleName);
  // Only the bodies are compared, since name, parameters and result have been compared as fields
  // already.
  return SameSQLText(GetRoutineBody(), other->GetRoutineBody());
}

// Currency holds four decimals, so raw 20400 is 2.04, the first catalog version whose stream
// contains the routine version.
inline constexpr Currency RoutineVersionStreamVersion = Currency::FromRaw(20400);

void TZDBRoutine::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBPrivilegedSchemaObject::Save(Stream, CRCOnly);
  Stream.WriteCurrency(FUserVersion);
  Stream.WriteInteger(FImplementationType);
  Stream.WriteInteger(FSecurityType);
  Stream.WriteString(GetDefinitionText());
  Stream.WriteString(FModuleName);
  FParams->Save(Stream, CRCOnly);
  FResultParam->Save(Stream, CRCOnly);
  // Read back only from 2.04 on: an older catalog must not be given a field it cannot read.
  if (GetConfigVersion() >= RoutineVersionStreamVersion) Stream.WriteCurrency(FRoutineVersion);
  // The lock slot follows the optional field, so Load has to apply the same version test;
  // otherwise it would take the slot's bytes for part of a version.
  Stream.WriteInteger(FLockSlot);
}

void TZDBRoutine::Load(TZDBMemoryStream& Stream) {
  // Reading marks nothing as changed by a user: an older stream keeps the version held before.
  const Currency heldVersion = FRoutineVersion;
  TZDBPrivilegedSchemaObject::Load(Stream);
  FUserVersion = LoadCurrency(Stream);
  FImplementationType = LoadInteger(Stream);
  FSecurityType = LoadInteger(Stream);
  FDefinition->SetExpression(LoadString(Stream));
  FModuleName = LoadString(Stream);
  // The name may now be a different one, so the module is looked up afresh on the next use.
  FModule = nullptr;
  FParams->Load(Stream);
  FResultParam->Load(Stream);
  // At catalog version 2.03, raw 20300, the test fails, nothing is read here and the next bytes in
  // the stream are the lock slot.
  FRoutineVersion = GetConfigVersion() >= RoutineVersionStreamVersion ? LoadCurrency(Stream) : heldVersion;
  FLockSlot = LoadInteger(Stream);
}

int32_t TZDBRoutine::GetLockOffset(int32_t LockType) const {
  // The slot tells routines apart within the routine lock area, so two routines sharing a slot
  // would lock each other out; the range depends on the lock type alone.
  return LockOffsetOf(TZDBLockKind::Routine, LockType, FLockSlot);
}
int32_t TZDBRoutine::GetLockRange(int32_t LockType) const { return LockRangeOf(TZDBLockKind::Routine, LockType); }

void TZDBRoutine::GrantAllPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeExecute);
}

void TZDBRoutine::GrantRestrictedPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) {
  // Execute is the one privilege granted on a routine here, so the restricted grant equals the
  // full one.
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeExecute);
}

TZDBProcedure::TZDBProcedure(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog)
    : TZDBRoutine(OwnerConfig, OwnerUser, OwnerCatalog) {
  InitializeDefinition();
}

std::unique_ptr<TZDBUserRoutine> TZDBProcedure::CreateDefinition() { return std::make_unique<TZDBProcedureRoutine>(this); }

TZDBFunction::TZDBFunction(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog)
    : TZDBRoutine(OwnerConfig, OwnerUser, OwnerCatalog) {
  InitializeDefinition();
}

std::unique_ptr<TZDBUserRoutine> TZDBFunction::CreateDefinition() { return std::make_unique<TZDBFunctionRoutine>(this); }

// ---- containers ---------------------------------------------------------------------------------

void TZDBRoutineContainer::ObjectsChanged() {
  // The schema is told to refresh its routines after a change in either container; a container
  // whose parent is not a schema has nobody to tell.
  if (auto* schema = dynamic_cast<TZDBSchema*>(FParent)) schema->RefreshRoutines();
}

// Functions and procedures of a schema share one set of names, so a new object is checked against
// this container and then against its counterpart.
void TZDBRoutineContainer::CheckDuplicate(TZDBConfigObject* NewObject) const {
  TZDBPrivilegedCatalogObjects::CheckDuplicate(NewObject);
  // Set by the counterpart when it is the one asking. Returning here after the own check ends the
  // exchange; without it the two containers would call each other endlessly.
  if (FCheckingDuplicates) return;
  TZDBRoutineContainer* other = Other();
  if (other == nullptr) return;
  other->FCheckingDuplicates = true;
  try {
    other->CheckDuplicate(NewObject);
  } catch (...) {
    // A duplicate found on the other side arrives as an exception, so the flag has to be cleared
    // on this path too. Left set, the other container would no longer check its own new objects
    // against this one.
    other->FCheckingDuplicates = false;
    throw;
  }
  other->FCheckingDuplicates = false;
}

// An object created through the general factory starts without an owner.
std::unique_ptr<TZDBConfigObject> TZDBProcedures::CreateObject() { return CreateOwnedObject(nullptr); }

std::unique_ptr<TZDBPrivilegedConfigObject> TZDBProcedures::CreateOwnedObject(TZDBUser* OwnerUser) {
  return std::make_unique<TZDBProcedure>(FConfig, OwnerUser, FCatalog);
}

// The counterpart is found through the schema; without a schema as parent there is none and the
// second half of the duplicate check is skipped.
TZDBRoutineContainer* TZDBProcedures::Other() const {
  auto* schema = dynamic_cast<TZDBSchema*>(FParent);
  return schema != nullptr ? &schema->GetFunctions() : nullptr;
}

std::unique_ptr<TZDBConfigObject> TZDBFunctions::CreateObject() { return CreateOwnedObject(nullptr); }

std::unique_ptr<TZDBPrivilegedConfigObject> TZDBFunctions::CreateOwnedObject(TZDBUser* OwnerUser) {
  return std::make_unique<TZDBFunction>(FConfig, OwnerUser, FCatalog);
}

TZDBRoutineContainer* TZDBFunctions::Other() const {
  auto* schema = dynamic_cast<TZDBSchema*>(FParent);
  return schema != nullptr ? &schema->GetProcedures() : nullptr;
}

}  // namespace zdb
