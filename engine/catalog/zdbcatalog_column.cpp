/*
 * Holds the definition of a column and the ordered column set of a table, and turns them into SQL
 * text, stream bytes, row offsets and ALTER work. The setters keep dependent settings in step and
 * mark the column modified, while Assign and Load write the fields directly. An expression object
 * lives as long as its flag is set, and expressions are compiled before their reference lists are
 * read for dependencies, renames and ID changes. The container derives row layout and selections
 * after a copy, load or validation, and reverse references after compiling.
 */
#include "engine/catalog/zdbcatalog_column.h"

#include <algorithm>

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

// Validation messages of a column.
constexpr char16_t kInvalidDataType[] = u"The data type %s is invalid";
// The %s of the limit messages is filled by the error methods below with the bound itself, so a
// changed limit must be changed both in Validate and in the method that reports it.
constexpr char16_t kMinimumSize[] = u"The size is below the minimum of %s";
constexpr char16_t kMaximumSize[] = u"The size is above the maximum of %s";
constexpr char16_t kMinimumScale[] = u"The scale is below the minimum of %s";
constexpr char16_t kMaximumScale[] = u"The scale is above the maximum of %s";
constexpr char16_t kInvalidIdentityType[] = u"The data type %s is invalid for an identity column";
constexpr char16_t kIdentityDefault[] = u"Default expressions cannot be specified for identity columns";
constexpr char16_t kRestartIdentity[] = u"Only identity columns can have their sequence restarted";
constexpr char16_t kInvalidCompression[] = u"The compression %s is invalid";
constexpr char16_t kIdentityGenerated[] = u"Identity columns cannot be also generated columns";
constexpr char16_t kGeneratedDefault[] = u"Default expressions cannot be specified for generated columns";

// Currency holds four implied decimals, so raw 10000 is 1.00, 10700 is 1.07 and 20400 is 2.04.
// Save and Load test 1.00 with "greater than" but 1.07 and 2.04 with "at least"; both sides must
// keep using the same test or the stream shifts.
constexpr Currency kVersion100 = Currency::FromRaw(10000);
constexpr Currency kVersion107 = Currency::FromRaw(10700);
constexpr Currency kVersion204 = Currency::FromRaw(20400);

// Types whose size follows from a length. After a change of type or sub-type the setters apply the
// length again for these.
bool HasLengthType(int32_t DataType) {
  return DataType == DataTypeCharacter || DataType == DataTypeByte || DataType == DataTypeLargeObject;
}

// Decides which columns get a COLLATE clause in their definition: character columns and large
// objects of the CLOB sub-type, but not binary ones.
bool IsTextColumn(int32_t DataType, int32_t SubType) {
  return DataType == DataTypeCharacter || (DataType == DataTypeLargeObject && SubType == SubTypeClob);
}

// A missing expression reads as empty text, so the SQL and stream writers need no null check of
// their own.
template <class E>
String ExprText(const std::unique_ptr<E>& Expr) {
  return Expr != nullptr ? Expr->GetExpression() : String();
}

// Two missing expressions are equal and a missing one differs from a present one; Compare runs
// only when both exist.
template <class E>
bool SameExpr(const std::unique_ptr<E>& A, const std::unique_ptr<E>& B) {
  // With at least one side null, the pointer comparison is true exactly when both are null.
  if (A == nullptr || B == nullptr) return A == B;
  return A->Compare(*B);
}

// Texts equal ignoring case and trailing blanks (the ALTER comparison of generated expressions).
bool SameExprIgnoringBlanks(const String& A, const String& B) {
  return TextEqualsIgnoreCase(TrimRightChar(A, u' '), TrimRightChar(B, u' '));
}

}  // namespace

// The cast is unchecked: whoever fills this selection must add nothing but columns.
TZDBColumn* TZDBSelectedColumns::GetColumn(int32_t Index) const { return static_cast<TZDBColumn*>(GetObject(Index)); }

// Unchecked like GetColumn above, so the list may hold only routines.
TZDBRoutine* TZDBSelectedFunctions::GetFunction(int32_t Index) const {
  return static_cast<TZDBRoutine*>(GetObject(Index));
}

// ---- TZDBColumn -----------------------------------------------------------------------------------

TZDBColumn::TZDBColumn(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
    : TZDBCatalogObject(OwnerConfig, OwnerCatalog) {}

TZDBColumn::~TZDBColumn() {
  // Expressions first: their release still reads the lists.
  FDefaultExpr.reset();
  FComputeExpr.reset();
  FGenerateExpr.reset();
}

// Makes the list on first use with this column as its parent. The reference lists therefore stay
// null until somebody asks for them, and code that must not create one tests the slot instead.
template <class T>
T& TZDBColumn::List(std::unique_ptr<T>& Slot) {
  if (Slot == nullptr) {
    Slot = std::make_unique<T>(FConfig);
    Slot->SetParent(this);
  }
  return *Slot;
}

// The header's accessors call both kinds from other units: an optimised build inlines every use here
// and would emit neither, so they are instantiated explicitly.
template TZDBSelectedColumns& TZDBColumn::List<TZDBSelectedColumns>(std::unique_ptr<TZDBSelectedColumns>&);
template TZDBSelectedFunctions& TZDBColumn::List<TZDBSelectedFunctions>(std::unique_ptr<TZDBSelectedFunctions>&);

// Inside a column container the container's character set counts; a free column falls back to its
// base class. The sizing in the setters depends on it, which is why AddColumn attaches the column
// before typing it.
int32_t TZDBColumn::GetConfigCharacterSet() const {
  if (const auto* columns = dynamic_cast<const TZDBCatalogObjects*>(FParent)) return columns->GetCatalogCharacterSet();
  return TZDBCatalogObject::GetConfigCharacterSet();
}

// The new type is applied together with sub-type, length, size, scale and collation, since a value
// that suited the old type need not suit the new one. An unchanged type returns early and leaves
// the column unmodified.
void TZDBColumn::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  const int32_t characterSet = GetConfigCharacterSet();
  ApplyDataType(characterSet, Value, FDataType, FSubType, FLength, FSize, FScale, FCollation);
  // The current length is both input and result here: the call brings FLength and FSize in line
  // with the type just applied.
  if (HasLengthType(FDataType)) ApplyLength(characterSet, FDataType, FSubType, FLength, FLength, FSize, true);
  SetModified(true);
}

// Works like SetDataType, but within the current data type. The length is applied afterwards
// because the sub-type takes part in sizing.
void TZDBColumn::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  const int32_t characterSet = GetConfigCharacterSet();
  ApplySubType(characterSet, FDataType, Value, FSubType, FLength, FSize, FCollation);
  if (HasLengthType(FDataType)) ApplyLength(characterSet, FDataType, FSubType, FLength, FLength, FSize, true);
  SetModified(true);
}

// Length and byte size are set together through ApplyLength, as the size also depends on the
// character set. Assigning FLength alone would leave FSize, and with it the row layout, behind.
void TZDBColumn::SetLength(int32_t Value) {
  // A GUID keeps the length its sub-type fixes.
  if (Value == FLength || (HasLengthType(FDataType) && FSubType == SubTypeGuid)) return;
  ApplyLength(GetConfigCharacterSet(), FDataType, FSubType, Value, FLength, FSize, true);
  SetModified(true);
}

void TZDBColumn::SetScale(int32_t Value) {
  if (Value == FScale) return;
  ApplyScale(FDataType, FSubType, Value, FScale);
  SetModified(true);
}

// The collation is fitted to the type first and the result is then copied to the key indexes, so
// they receive FCollation as it was stored and not the raw argument.
void TZDBColumn::SetCollation(int32_t Value) {
  if (Value == FCollation) return;
  ApplyCollation(FDataType, FSubType, Value, FCollation);
  SyncIndexCollations();
  SetModified(true);
}

// Switches single bits and leaves the others alone: with FCollation 5, setting bit 2 gives 7 and
// clearing bit 4 gives 1. The column is marked modified even when the bit already had the wanted
// value.
void TZDBColumn::SetCollationFlag(int32_t Bit, bool Value) {
  FCollation = Value ? (FCollation | Bit) : (FCollation & ~Bit);
  SetModified(true);
}

// The order matters. Sub-type, length, scale and collation are each applied against the data type
// already stored, and length and collation also against the sub-type. A length given for a GUID
// sub-type of a length type has no effect, because SetLength returns early there.
void TZDBColumn::SetType(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale, int32_t Collation) {
  SetDataType(DataType);
  SetSubType(SubType);
  SetLength(Length);
  SetScale(Scale);
  SetCollation(Collation);
}

// Pushes FCollation into the entries of primary, foreign and unique key indexes that name this
// column by ID. Plain and text indexes are left out here; GetAlterState resets those that depend
// on the column. Without a base table around the column nothing happens.
void TZDBColumn::SyncIndexCollations() {
  // Key indexes of a base table compare this column's values under its own collation.
  auto* table = dynamic_cast<TZDBBaseTable*>(GetTable());
  if (table == nullptr) return;
  TZDBIndexes& indexes = table->GetIndexes();
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    TZDBIndex* index = indexes.GetIndex(i);
    const int32_t type = index->GetIndexType();
    // Only the three key kinds go on to the column loop.
    if (type != itPrimaryKey && type != itForeignKey && type != itUnique) continue;
    for (int32_t k = 0; k < index->GetColumns().GetCount(); ++k) {
      TZDBIndexColumn* entry = index->GetColumns().GetIndexColumn(k);
      // No break follows, so an index that lists the column more than once has all of its matching
      // entries updated.
      if (entry->GetSourceColumnID() == FID) entry->SetCollation(FCollation);
    }
  }
}

String TZDBColumn::GetDataTypeName() const { return DataTypeName(FDataType, FSubType); }

// Bytes the column takes in a row: a fixed RowsetBlobSize for large objects, otherwise FSize plus
// one, so an FSize of 20 takes 21. The sum is formed in 64 bits, so the largest 32-bit size cannot
// overflow before SaturatedSize gets it.
int32_t TZDBColumn::GetRowsetSize() const {
  return FDataType == DataTypeLargeObject ? RowsetBlobSize : SaturatedSize(int64_t{FSize} + 1);
}

// Unlike the row size, this makes no exception for large objects: the result is FSize plus one for
// them too.
int32_t TZDBColumn::GetIndexSize() const { return SaturatedSize(int64_t{FSize} + 1); }

// Gives a token the column's declared type. The calls follow the order of SetType, with data type
// and sub-type before the length and scale that are read in their light.
void TZDBColumn::AssignTypeTo(TZDBExprToken& Token) const {
  Token.SetDataType(FDataType);
  Token.SetSubType(FSubType);
  Token.SetLength(FLength);
  Token.SetScale(FScale);
  Token.Collation = FCollation;
}

void TZDBColumn::SetRequired(bool Value) {
  if (Value == FRequired) return;
  FRequired = Value;
  SetModified(true);
}

void TZDBColumn::SetErrorCode(int32_t Value) {
  if (Value == FErrorCode) return;
  FErrorCode = Value;
  SetModified(true);
}

// The comparison is exact, so a change of letter case alone counts as a modification.
void TZDBColumn::SetErrorMessage(StringView Value) {
  if (Value == FErrorMessage) return;
  FErrorMessage = String(Value);
  SetModified(true);
}

// Makes the expression object of one kind, plus the two reference lists that generated and
// computed columns share. The getters are called for their side effect of creating the lists.
// Existing parts are kept.
void TZDBColumn::CreateValueParts(bool Generated) {
  if (Generated) {
    if (FGenerateExpr == nullptr) FGenerateExpr = std::make_unique<TZDBGeneratedColumnExpr>(this);
  } else if (FComputeExpr == nullptr) {
    FComputeExpr = std::make_unique<TZDBComputedColumnExpr>(this);
  }
  GetReferencedColumns();
  GetReferencedFunctions();
}

// Callers must make sure that neither a generated nor a computed expression is left, since both
// kinds use these lists.
void TZDBColumn::FreeValueLists() {
  FReferencedColumns.reset();
  FReferencedFunctions.reset();
}

// Generated and computed exclude each other, so switching one on first switches the other off.
// Switching on also sets ReadOnly; switching off drops the expression but does not touch ReadOnly.
void TZDBColumn::SetGenerated(bool Value) {
  if (Value == FGenerated) return;
  if (Value) {
    // This must come before FGenerated is set: SetComputed(false) then finds neither flag set and
    // frees the old lists, and CreateValueParts starts with empty ones.
    if (FComputed) SetComputed(false);
    FGenerated = true;
    CreateValueParts(true);
    SetReadOnly(true);
  } else {
    FGenerated = false;
    FGenerateExpr.reset();
    // The shared lists go only when no computed expression needs them.
    if (!FComputed) FreeValueLists();
  }
  SetModified(true);
}

// Mirror image of SetGenerated, with the same order of steps: the other kind goes first, then the
// flag, the expression and its lists, and ReadOnly last.
void TZDBColumn::SetComputed(bool Value) {
  if (Value == FComputed) return;
  if (Value) {
    if (FGenerated) SetGenerated(false);
    FComputed = true;
    CreateValueParts(false);
    SetReadOnly(true);
  } else {
    FComputed = false;
    FComputeExpr.reset();
    if (!FGenerated) FreeValueLists();
  }
  SetModified(true);
}

// A default has its own expression and its own pair of lists, apart from those of generated and
// computed columns, so all three can be dropped here without asking for the other flags.
void TZDBColumn::SetDefaulted(bool Value) {
  if (Value == FDefaulted) return;
  FDefaulted = Value;
  if (Value) {
    if (FDefaultExpr == nullptr) FDefaultExpr = std::make_unique<TZDBDefaultColumnExpr>(this);
    GetReferencedDefaultColumns();
    GetReferencedDefaultFunctions();
  } else {
    FDefaultExpr.reset();
    FReferencedDefaultColumns.reset();
    FReferencedDefaultFunctions.reset();
  }
  SetModified(true);
}

// Accepts any data type; Validate is where a non-integer identity column or one with a default
// expression is refused. Properties can thus be set in any order.
void TZDBColumn::SetIdentity(bool Value) {
  if (Value == FIdentity) return;
  FIdentity = Value;
  SetModified(true);
}

void TZDBColumn::SetDefaultIdentity(bool Value) {
  if (Value == FDefaultIdentity) return;
  FDefaultIdentity = Value;
  SetModified(true);
}

void TZDBColumn::SetSeedValue(int32_t Value) {
  if (Value == FSeedValue) return;
  FSeedValue = Value;
  SetModified(true);
}

void TZDBColumn::SetIncrementValue(int32_t Value) {
  if (Value == FIncrementValue) return;
  FIncrementValue = Value;
  SetModified(true);
}

// The range is not tested here but in Validate, where it depends on the data type.
void TZDBColumn::SetBlobCompression(int32_t Value) {
  if (Value == FBlobCompression) return;
  FBlobCompression = Value;
  SetModified(true);
}

// Origins that differ only in letter case or trailing blanks count as the same, so the old
// spelling stays and the column is not marked modified.
void TZDBColumn::SetOrigin(StringView Value) {
  if (TextEqualsIgnoreCase(TrimRightChar(Value, u' '), TrimRightChar(FOrigin, u' '))) return;
  FOrigin = String(Value);
  SetModified(true);
}

// Asking for a restart on a column without identity raises an error, so the identity flag has to
// be set first. The request is no part of the definition: it does not mark the column modified,
// and Save, Compare and Assign leave it out.
void TZDBColumn::SetAlterRestartIdentity(bool Value) {
  if (Value && !FIdentity) RestartIdentityError();
  FAlterRestartIdentity = Value;
}

// The base setter stores the flag; this override adds the early return and the modified mark, so
// that a real change is noticed.
void TZDBColumn::SetHidden(bool Value) {
  if (Value == FHidden) return;
  TZDBCatalogObject::SetHidden(Value);
  SetModified(true);
}

void TZDBColumn::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  TZDBCatalogObject::SetReadOnly(Value);
  SetModified(true);
}

// The column's parent is its container and the container's parent is the table. The result is null
// for a free column and for a container that does not belong to a table or view.
TZDBVirtualTable* TZDBColumn::GetTable() const {
  return FParent != nullptr ? dynamic_cast<TZDBVirtualTable*>(FParent->GetParent()) : nullptr;
}

// ---- origin chain -----------------------------------------------------------------------------------

TZDBColumn* TZDBColumn::OriginColumn(TZDBCatalog*& Catalog, TZDBVirtualTable*& Table) const {
  // One step along the origin chain. Catalog is input and output: when the origin names another
  // database it moves to that database's catalog, so the next step is resolved there and not where
  // the walk began. Table receives the table or view that holds the returned column. Null means
  // that there is no origin or no catalog to search.
  if (FOrigin.empty() || Catalog == nullptr) return nullptr;
  String database, schemaName, tableName, columnName;
  SplitQualifiedName(FOrigin, database, schemaName, tableName, columnName);
  if (!database.empty()) {
    TZDBConfig* config = Catalog->GetConfig();
    auto* container =
        static_cast<TZDBDatabaseContainer*>(config->GetDatabases().FindByName(database, true));
    // The container found by name is used without a null check, so the lookup above has to raise
    // its error for an unknown database and not return null.
    auto* catalog = dynamic_cast<TZDBCatalog*>(container->GetCatalog());
    if (catalog == nullptr) config->GetDatabases().ObjectNameNotFoundError(database);
    Catalog = catalog;
  }
  // An origin without a schema part is looked up in the schema "Default".
  TZDBSchema* schema = Catalog->GetSchemaByName(schemaName.empty() ? String(u"Default") : schemaName, true);
  Table = Catalog->FindVirtualTable(schema, tableName, nullptr, true, true);
  return Table->GetColumns().FindColumn(columnName, true);
}

TZDBColumn* TZDBColumn::GetBaseColumn() {
  if (FBaseColumn != nullptr) return FBaseColumn;
  TZDBCatalog* catalog = FCatalog;
  TZDBColumn* current = this;
  // A chain longer than the catalog could hold is a cycle of views: stop there.
  for (int32_t steps = 0; steps < 4096 && !current->FOrigin.empty(); ++steps) {
    TZDBVirtualTable* table = nullptr;
    TZDBColumn* next = current->OriginColumn(catalog, table);
    // Nothing more to resolve: the last column reached is the answer.
    if (next == nullptr) break;
    current = next;
    const auto* view = dynamic_cast<const TZDBView*>(table);
    // A table ends the chain, and so does a view that cannot be updated; in both cases the column
    // just reached is kept.
    if (view == nullptr || !view->GetUpdateable()) break;
  }
  return current;
}

// Records whether the values of this column come from a primary or unique key. Unlike
// GetBaseColumn, the walk passes through views whether they are updateable or not and ends at the
// first base table. Both flags are cleared first, so an early return means "no key".
void TZDBColumn::SetOriginConstraintInfo(TZDBVirtualTable* TableToUse) {
  FOriginUnique = false;
  FOriginKey = false;
  TZDBCatalog* catalog = TableToUse != nullptr ? TableToUse->GetCatalog() : FCatalog;
  // For a column without origin the loop does not run, and the indexes of TableToUse itself are
  // searched.
  TZDBVirtualTable* table = TableToUse;
  TZDBColumn* current = this;
  for (int32_t steps = 0; steps < 4096 && !current->FOrigin.empty(); ++steps) {
    TZDBVirtualTable* reached = nullptr;
    TZDBColumn* next = current->OriginColumn(catalog, reached);
    if (next == nullptr) break;
    current = next;
    table = reached;
    // A base table is where the indexes are, so the walk stops here even if that column has an
    // origin text of its own.
    if (ExactOrDynamicCast<TZDBBaseTable>(reached) != nullptr) break;
  }
  // The chain ended in a view, or there was no table at all: no index can tell anything about the
  // column.
  if (ExactOrDynamicCast<TZDBBaseTable>(table) == nullptr) return;
  // Key constraints keep their columns in the indexes they own: the first primary-key or unique
  // index over the reached column decides.
  TZDBIndexes& indexes = table->GetIndexes();
  // At most one flag gets set. If a unique index over the column stands before the primary key in
  // the list, FOriginUnique is set and FOriginKey stays false. A column that is just one part of a
  // key of several columns counts as well.
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    const TZDBIndex* index = indexes.GetIndex(i);
    if (index->GetIndexType() != itPrimaryKey && index->GetIndexType() != itUnique) continue;
    for (int32_t k = 0; k < index->GetColumns().GetCount(); ++k)
      if (index->GetColumns().GetIndexColumn(k)->GetSourceColumnID() == current->GetID()) {
        (index->GetIndexType() == itPrimaryKey ? FOriginKey : FOriginUnique) = true;
        return;
      }
  }
}

// ---- SQL texts --------------------------------------------------------------------------------------

String TZDBColumn::GetDefinitionSQL(bool IncludeDescription) const {
  // Clauses are appended in a fixed order: type, collation, compression, value source, NOT NULL,
  // description. Each piece brings its own leading blank, so pieces can be left out without
  // leaving gaps.
  String text = DataTypeDeclaration(FDataType, FSubType, FLength, FScale);
  if (IsTextColumn(FDataType, FSubType)) {
    const String collation = FConfig != nullptr ? FConfig->GetInformationCollationName(FCollation) : String();
    text += u" COLLATE " + QuoteIdentifier(collation);
  }
  if (FDataType == DataTypeLargeObject && FBlobCompression != 0)
    text += u" COMPRESSION " + IntToText(FBlobCompression);
  // At most one value source is written, and the order of the tests decides: generated, identity,
  // computed, default. An identity column with seed 10 and increment 5 ends in "(START WITH 10,
  // INCREMENT BY 5)".
  if (FGenerated) {
    text += u" GENERATED ALWAYS AS " + TrimSQLText(ExprText(FGenerateExpr));
  } else if (FIdentity) {
    text += FDefaultIdentity ? u" GENERATED BY DEFAULT AS IDENTITY (START WITH "
                             : u" GENERATED ALWAYS AS IDENTITY (START WITH ";
    text += IntToText(FSeedValue) + u", INCREMENT BY " + IntToText(FIncrementValue) + u")";
  } else if (FComputed) {
    text += u" COMPUTED ALWAYS AS " + TrimSQLText(ExprText(FComputeExpr));
  } else if (FDefaulted) {
    text += u" DEFAULT " + TrimSQLText(ExprText(FDefaultExpr));
  }
  if (FRequired) {
    text += u" NOT NULL";
    // The error code and its message belong to the NOT NULL clause; a message without a code is
    // not written.
    if (FErrorCode != 0)
      text += u" ERROR CODE " + IntToText(FErrorCode) + u" MESSAGE " + QuoteWithChar(TrimSQLText(FErrorMessage), u'\'');
  }
  if (IncludeDescription && !FDescription.empty())
    text += u" DESCRIPTION " + QuoteWithChar(TrimSQLText(FDescription), u'\'');
  return text;
}

// The three switches of the base signature have no meaning for a column, so the text includes the
// description whatever they are.
String TZDBColumn::GetCreateSQL(bool, bool, bool) { return QuoteIdentifier(GetName()) + u" " + GetDefinitionSQL(true); }

String TZDBColumn::GetDropSQL(bool, bool) { return u"DROP COLUMN " + QuoteIdentifier(GetName()); }

// Leaves its result in FAlterSQL. For AlterAlter this object is the old column and TargetObject
// the new one: the name comes from the old, the definition from the new.
void TZDBColumn::BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char) {
  switch (AlterType) {
    case AlterCreate:
      FAlterSQL = u"ADD COLUMN " + GetCreateSQL(false, false, false);
      return;
    case AlterAlter: {
      const auto* target = dynamic_cast<const TZDBColumn*>(TargetObject);
      // Equal definitions, compared without IDs, need no clause. The text is cleared, so a
      // statement from an earlier call cannot be taken for the current one.
      if (target == nullptr || Compare(*target, false)) {
        FAlterSQL.clear();
        return;
      }
      // The definition is asked for without its description because the clause is added here even
      // when it is empty; a description that was removed thus shows up in the statement.
      FAlterSQL = u"ALTER COLUMN " + QuoteIdentifier(GetName()) + u" AS " + target->GetDefinitionSQL(false) +
                  u" DESCRIPTION " + QuoteWithChar(TrimSQLText(target->GetDescription()), u'\'');
      return;
    }
    case AlterDrop:
      FAlterSQL = GetDropSQL(false, false);
      return;
    // An unknown kind of alteration leaves the text of the last call as it is.
    default:
      return;
  }
}

// ---- validation ------------------------------------------------------------------------------------

void TZDBColumn::InvalidDataTypeError() const { TZDBConfigObject::MetadataError(SubstituteArgs(kInvalidDataType, {GetDataTypeName()})); }
void TZDBColumn::MinimumSizeError() const { TZDBConfigObject::MetadataError(SubstituteArgs(kMinimumSize, {u"1"})); }
// Takes its bound from the constant that Validate tests; the other limit methods spell theirs out
// as text.
void TZDBColumn::MaximumSizeError() const {
  TZDBConfigObject::MetadataError(SubstituteArgs(kMaximumSize, {IntToText(MaxDeclaredLength)}));
}
void TZDBColumn::MinimumScaleError() const { TZDBConfigObject::MetadataError(SubstituteArgs(kMinimumScale, {u"0"})); }
void TZDBColumn::MaximumScaleError() const { TZDBConfigObject::MetadataError(SubstituteArgs(kMaximumScale, {u"4"})); }
void TZDBColumn::InvalidIdentityTypeError() const {
  TZDBConfigObject::MetadataError(SubstituteArgs(kInvalidIdentityType, {GetDataTypeName()}));
}
void TZDBColumn::IdentityDefaultError() const { TZDBConfigObject::MetadataError(kIdentityDefault); }
void TZDBColumn::RestartIdentityError() const { TZDBConfigObject::MetadataError(kRestartIdentity); }
void TZDBColumn::InvalidCompressionError() const {
  TZDBConfigObject::MetadataError(SubstituteArgs(kInvalidCompression, {IntToText(FBlobCompression)}));
}
void TZDBColumn::IdentityGeneratedError() const { TZDBConfigObject::MetadataError(kIdentityGenerated); }
void TZDBColumn::GeneratedDefaultError() const { TZDBConfigObject::MetadataError(kGeneratedDefault); }

// The setters accept combinations that do not fit together, and this is where they are refused.
// Generated together with computed needs no test here, because SetGenerated and SetComputed switch
// each other off.
void TZDBColumn::Validate() {
  TZDBCatalogObject::Validate();
  if (FDataType == DataTypeNone) InvalidDataTypeError();
  // Character and byte columns need a length from 1 to MaxDeclaredLength. Large objects are not
  // held to this range.
  if (FDataType == DataTypeCharacter || FDataType == DataTypeByte) {
    if (FLength < 1) MinimumSizeError();
    if (FLength > MaxDeclaredLength) MaximumSizeError();
  }
  // Decimals take a scale of 0 to 4, the four places a Currency value can hold; -1 and 5 are
  // refused.
  if (FDataType == DataTypeDecimal) {
    if (FScale < 0) MinimumScaleError();
    if (FScale > 4) MaximumScaleError();
  }
  // Large objects may have compression 0 to 9, and all other types must have 0. A column changed
  // from a large object to another type therefore fails until its compression is reset.
  if (FDataType == DataTypeLargeObject) {
    if (FBlobCompression < 0 || FBlobCompression > 9) InvalidCompressionError();
  } else if (FBlobCompression != 0) {
    InvalidCompressionError();
  }
  // Identity requires the integer type and rules out a default expression, as the two would
  // compete for the same missing value.
  if (FIdentity) {
    if (FDataType != DataTypeInteger) InvalidIdentityTypeError();
    if (FDefaulted) IdentityDefaultError();
  }
  if (FGenerated) {
    if (FIdentity) IdentityGeneratedError();
    if (FDefaulted) GeneratedDefaultError();
  }
}

// Besides the base check, the row ID column is protected by its name, in any letter case and
// whether or not its system flag is set.
void TZDBColumn::CheckSystemObject() const {
  TZDBCatalogObject::CheckSystemObject();
  if (TextEqualsIgnoreCase(GetName(), RowIDColumnName)) SystemObjectError();
}

// ---- compile and dependencies ----------------------------------------------------------------------

void TZDBColumn::Compile() {
  // A generated expression is compiled only when the column sits in a table or view, unlike the
  // two below. A free column skips it without an error.
  if (FGenerated && FGenerateExpr != nullptr && GetTable() != nullptr) FGenerateExpr->Compile();
  if (FComputed && FComputeExpr != nullptr) FComputeExpr->Compile();
  if (FDefaulted && FDefaultExpr != nullptr) FDefaultExpr->Compile();
}

void TZDBColumn::Decompile() {
  if (FGenerateExpr != nullptr) FGenerateExpr->Decompile();
  if (FComputeExpr != nullptr) FComputeExpr->Decompile();
  if (FDefaultExpr != nullptr) FDefaultExpr->Decompile();
}

namespace {

// Every table and view of the Default schema of the column's catalog.
template <class F>
void ForEachSchemaTable(TZDBCatalog* Catalog, F&& Call) {
  if (Catalog == nullptr || Catalog->GetDefaultSchema() == nullptr) return;
  TZDBSchema* schema = Catalog->GetDefaultSchema();
  // A braced list needs a single element type, hence the casts of both containers to their common
  // base.
  for (TZDBVirtualTableContainer* container :
       {static_cast<TZDBVirtualTableContainer*>(&schema->GetTables()),
        static_cast<TZDBVirtualTableContainer*>(&schema->GetViews())})
    for (int32_t i = 0; i < container->GetCount(); ++i) Call(*container->GetTable(i));
}

// Matches by identity or by ID, so a copy of an object is found too. ID 0 counts as "none yet":
// two different objects with ID 0 do not match, otherwise all objects without an ID would look the
// same. A missing list holds nothing.
bool ListHolds(const TZDBSelectedConfigObjects* List, const TZDBConfigObject* Object) {
  if (List == nullptr) return false;
  for (const TZDBConfigObject* element : List->GetObjects())
    if (element == Object || (element->GetID() != 0 && element->GetID() == Object->GetID())) return true;
  return false;
}

}  // namespace

// Dependencies are collected from the other side: the tables and views are asked whether they
// refer to this column, and a column that does adds itself in CheckReference.
void TZDBColumn::BuildDependencies() {
  ForEachSchemaTable(FCatalog, [&](TZDBVirtualTable& Table) { Table.CheckReference(this); });
}

// Passes a new name on to the tables and views. It has to run while this column still has its old
// name, because RenameReference reads the name to be replaced from the object.
void TZDBColumn::AlterReferences(StringView NewName) {
  ForEachSchemaTable(FCatalog, [&](TZDBVirtualTable& Table) { Table.RenameReference(this, NewName); });
}

// Adds this column to the dependencies of ReferencedObject if one of its expressions uses that
// object. A column does not count as depending on itself.
void TZDBColumn::CheckReference(TZDBConfigObject* ReferencedObject) {
  if (ReferencedObject == this) return;
  // The lists are read only after the expressions are compiled. The flags are asked as well, so
  // lists of an expression kind that is not in use have no say.
  Compile();
  const bool valueParts = FGenerated || FComputed;
  if ((valueParts && (ListHolds(FReferencedColumns.get(), ReferencedObject) ||
                      ListHolds(FReferencedFunctions.get(), ReferencedObject))) ||
      (FDefaulted && (ListHolds(FReferencedDefaultColumns.get(), ReferencedObject) ||
                      ListHolds(FReferencedDefaultFunctions.get(), ReferencedObject))))
    ReferencedObject->GetDependencies().Add(this);
}

// Only the entries in the lists need the new ID; the expression texts refer to objects by name,
// and RenameReference takes care of those.
void TZDBColumn::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  Compile();
  if (FGenerated || FComputed) {
    if (FReferencedColumns != nullptr) FReferencedColumns->UpdateReferenceID(ReferencedObject, NewID);
    if (FReferencedFunctions != nullptr) FReferencedFunctions->UpdateReferenceID(ReferencedObject, NewID);
  }
  if (FDefaulted) {
    if (FReferencedDefaultColumns != nullptr) FReferencedDefaultColumns->UpdateReferenceID(ReferencedObject, NewID);
    if (FReferencedDefaultFunctions != nullptr)
      FReferencedDefaultFunctions->UpdateReferenceID(ReferencedObject, NewID);
  }
}

// Rewrites the name in the expression texts. Objects other than columns and functions are ignored.
// The column is marked modified only when an expression was handed to RenameSymbols.
void TZDBColumn::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  Compile();
  const bool isColumn = dynamic_cast<TZDBColumn*>(ReferencedObject) != nullptr;
  const bool isFunction = dynamic_cast<TZDBFunction*>(ReferencedObject) != nullptr;
  if (!isColumn && !isFunction) return;
  const TZDBTokenType symbol = isColumn ? ttCOLUMNREF : ttFUNCREF;
  const String oldName = ReferencedObject->GetName();
  const String newName(NewName);
  bool renamed = false;
  auto referenced = [&](const TZDBSelectedConfigObjects* Columns, const TZDBSelectedConfigObjects* Functions) {
    // The column itself always passes, because its own name may stand in its expression without
    // the lists holding it.
    return ReferencedObject == this || ListHolds(isColumn ? Columns : Functions, ReferencedObject);
  };
  if ((FGenerated || FComputed) && referenced(FReferencedColumns.get(), FReferencedFunctions.get())) {
    if (FComputeExpr != nullptr) FComputeExpr->RenameSymbols(symbol, oldName, newName);
    if (FGenerateExpr != nullptr) FGenerateExpr->RenameSymbols(symbol, oldName, newName);
    renamed = true;
  }
  // The default expression is tested against its own lists, so a column used only in the default
  // leaves the generated or computed text alone.
  if (FDefaulted && FDefaultExpr != nullptr &&
      referenced(FReferencedDefaultColumns.get(), FReferencedDefaultFunctions.get())) {
    FDefaultExpr->RenameSymbols(symbol, oldName, newName);
    renamed = true;
  }
  if (renamed) SetModified(true);
}

// ---- alter states ------------------------------------------------------------------------------------

TZDBAlterStates TZDBColumn::GetAlterState(TZDBColumn& OldColumn) {
  // Asked of the new column with the old one. The two states set here hold for any altered column;
  // the tests below add the rebuild work. For example, a change of length from 20 to 30 adds
  // asRebuild and asRebuildRows, while a change of collation alone needs no new rows but does
  // reach the indexes.
  TZDBAlterStates result = AlterStates({asColumnsAltered, asColumnAltered});
  const bool generatedExprChanged =
      FGenerated && OldColumn.FGenerated &&
      !SameExprIgnoringBlanks(ExprText(FGenerateExpr), ExprText(OldColumn.FGenerateExpr));
  // A changed computed expression is kept apart from a changed generated one: computed columns
  // take no room in the row, so it leads to index work but not to rebuilt rows.
  const bool computedExprChanged =
      FComputed && OldColumn.FComputed &&
      !SameExprIgnoringBlanks(ExprText(FComputeExpr), ExprText(OldColumn.FComputeExpr));
  const bool storageChanged = FDataType != OldColumn.FDataType || FLength != OldColumn.FLength ||
                              FSize != OldColumn.FSize || FGenerated != OldColumn.FGenerated ||
                              FComputed != OldColumn.FComputed;
  if (storageChanged || generatedExprChanged) result |= AlterStates({asRebuild, asRebuildRows});
  if (FDataType == DataTypeLargeObject && FBlobCompression != OldColumn.FBlobCompression)
    result |= AlterStates({asRebuild, asRebuildRows});
  // Only a NOT NULL that is added concerns the constraints; dropping one asks for nothing here.
  if (FRequired && !OldColumn.FRequired) result |= AlterStates({asConstraintsAltered, asCheckConstraintAltered});
  if (storageChanged || FCollation != OldColumn.FCollation || generatedExprChanged || computedExprChanged) {
    // Indexes that depend on the column follow its new definition.
    ClearDependencies();
    UpdateDependencies();
    TZDBSelectedConfigObjects& dependencies = GetDependencies();
    for (TZDBConfigObject* dependent : dependencies.GetObjects()) {
      auto* index = dynamic_cast<TZDBIndex*>(dependent);
      if (index == nullptr || (index->GetIndexType() != itPlain && index->GetIndexType() != itText)) continue;
      index->SetAltered(true);
      // The index is given the column's new collation before it is rebuilt; otherwise its entries
      // would be compared under the old one.
      index->ResetCollation(*this);
      result |= AlterStates({asRebuild, asRebuildIndexes, asIndexesAltered});
    }
    // Key indexes are rebuilt with their constraints.
    if (TZDBVirtualTable* table = GetTable()) {
      TZDBIndexes& indexes = table->GetIndexes();
      for (int32_t i = 0; i < indexes.GetCount(); ++i) {
        TZDBIndex* index = indexes.GetIndex(i);
        const int32_t type = index->GetIndexType();
        if (type != itPrimaryKey && type != itForeignKey && type != itUnique) continue;
        // One matching entry is enough to mark the key, so the search in this index ends there.
        for (int32_t k = 0; k < index->GetColumns().GetCount(); ++k)
          if (index->GetColumns().GetIndexColumn(k)->GetSourceColumnID() == FID) {
            result |= AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered});
            break;
          }
      }
    }
  }
  // A changed generated expression gets -1 in place of the old position, which separates it from
  // columns that carry on from the old definition.
  FOldPosition = generatedExprChanged ? -1 : OldColumn.FOldPosition;
  return result;
}

// ---- copy, compare, persistence --------------------------------------------------------------------

int64_t TZDBColumn::GetMemorySize() const {
  // An estimate made of the object itself, its texts by their character count, and the expressions
  // that exist.
  int64_t size = TZDBCatalogObject::GetMemorySize() + static_cast<int64_t>(sizeof(TZDBColumn));
  size += static_cast<int64_t>((FErrorMessage.size() + FOrigin.size() + FAlterSQL.size()) * sizeof(Char));
  if (FGenerateExpr != nullptr) size += FGenerateExpr->GetMemorySize();
  if (FComputeExpr != nullptr) size += FComputeExpr->GetMemorySize();
  if (FDefaultExpr != nullptr) size += FDefaultExpr->GetMemorySize();
  return size;
}

// Copies field by field and not through the setters, which would refit the values to each other
// and mark the column modified. When the source is not a column, only the base part is copied.
void TZDBColumn::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObject::Assign(FromObject, CopyReferences);
  const auto* from = SameTypeOrDynamicCast(FromObject, *this);
  if (from == nullptr) return;
  FRowOffset = from->FRowOffset;
  FDataType = from->FDataType;
  FSubType = from->FSubType;
  FLength = from->FLength;
  FSize = from->FSize;
  FScale = from->FScale;
  FCollation = from->FCollation;
  FRequired = from->FRequired;
  FErrorCode = from->FErrorCode;
  FErrorMessage = from->FErrorMessage;
  // A list the source lacks is dropped here too; otherwise the list is made on demand with this
  // column as its parent, so it never belongs to the source.
  auto copyList = [&](auto& Slot, const auto& FromSlot) {
    if (FromSlot == nullptr) {
      Slot.reset();
      return;
    }
    List(Slot).Assign(*FromSlot, CopyReferences);
  };
  // Each expression exists exactly while its flag is set; nothing here marks the column modified.
  auto copyExpr = [&](bool Flag, auto& Expr, const auto& FromExpr, auto Make) {
    if (!Flag) {
      Expr.reset();
      return;
    }
    // The new expression is bound to this column before it takes over the content of the source,
    // so it works on the copy.
    if (Expr == nullptr) Expr = Make();
    if (FromExpr != nullptr) Expr->Assign(*FromExpr, CopyReferences);
  };
  FGenerated = from->FGenerated;
  copyExpr(FGenerated, FGenerateExpr, from->FGenerateExpr,
           [&] { return std::make_unique<TZDBGeneratedColumnExpr>(this); });
  FIdentity = from->FIdentity;
  FDefaultIdentity = from->FDefaultIdentity;
  FSeedValue = from->FSeedValue;
  FIncrementValue = from->FIncrementValue;
  FComputed = from->FComputed;
  copyExpr(FComputed, FComputeExpr, from->FComputeExpr, [&] { return std::make_unique<TZDBComputedColumnExpr>(this); });
  copyList(FReferencedColumns, from->FReferencedColumns);
  copyList(FReferencedFunctions, from->FReferencedFunctions);
  ReferencesFunctions = from->ReferencesFunctions;
  copyList(FReferencingColumns, from->FReferencingColumns);
  FDefaulted = from->FDefaulted;
  copyExpr(FDefaulted, FDefaultExpr, from->FDefaultExpr, [&] { return std::make_unique<TZDBDefaultColumnExpr>(this); });
  copyList(FReferencedDefaultColumns, from->FReferencedDefaultColumns);
  copyList(FReferencedDefaultFunctions, from->FReferencedDefaultFunctions);
  FBlobCompression = from->FBlobCompression;
  FOrigin = from->FOrigin;
  FOriginUnique = from->FOriginUnique;
  FOriginKey = from->FOriginKey;
  // The pointer is taken over as it is: the copy refers to the same base column object as the
  // source.
  FBaseColumn = from->FBaseColumn;
  // This comes last because it needs the final collation, and the key indexes of the surrounding
  // table may still hold the previous one.
  SyncIndexCollations();
}

// Expressions are compared only while their flag is set. Origin, origin flags, base column and row
// offset stay out, so two columns that differ only in where they come from are equal and
// BuildAlterSQL writes nothing for them.
bool TZDBColumn::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBColumn*>(&ObjectToCompare);
  if (other == nullptr || !TZDBCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  return FDataType == other->FDataType && FSubType == other->FSubType && FLength == other->FLength &&
         FSize == other->FSize && FScale == other->FScale && FCollation == other->FCollation &&
         FRequired == other->FRequired && FErrorCode == other->FErrorCode && FErrorMessage == other->FErrorMessage &&
         FGenerated == other->FGenerated && (!FGenerated || SameExpr(FGenerateExpr, other->FGenerateExpr)) &&
         FIdentity == other->FIdentity && FDefaultIdentity == other->FDefaultIdentity &&
         FSeedValue == other->FSeedValue && FIncrementValue == other->FIncrementValue &&
         FComputed == other->FComputed && (!FComputed || SameExpr(FComputeExpr, other->FComputeExpr)) &&
         FDefaulted == other->FDefaulted && (!FDefaulted || SameExpr(FDefaultExpr, other->FDefaultExpr)) &&
         FBlobCompression == other->FBlobCompression;
}

// The CRC-only form holds, after the base part, the five type integers, the identity and computed
// flags and the BLOB compression. Changes to collation, NOT NULL, defaults, seed or expression
// texts thus leave the table's structure checksum as it was. Moving a field across a CRCOnly test
// changes the checksum of existing tables.
void TZDBColumn::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBCatalogObject::Save(Stream, CRCOnly);
  const Currency version = ContainerCatalogVersion(*this);
  for (int32_t value : {FDataType, FSubType, FLength, FSize, FScale}) Stream.WriteInteger(value);
  if (!CRCOnly) {
    Stream.WriteInteger(FCollation);
    Stream.WriteBoolean(FRequired);
    if (version >= kVersion204) {
      Stream.WriteInteger(FErrorCode);
      Stream.WriteString(FErrorMessage);
    }
    if (version > kVersion100) {
      Stream.WriteBoolean(FGenerated);
      // The text follows its flag only when the flag is true; Load relies on this to know whether
      // a string comes next.
      if (FGenerated) Stream.WriteString(ExprText(FGenerateExpr));
    }
  }
  Stream.WriteBoolean(FIdentity);
  if (!CRCOnly) {
    Stream.WriteBoolean(FDefaultIdentity);
    Stream.WriteInteger(FSeedValue);
    Stream.WriteInteger(FIncrementValue);
  }
  Stream.WriteBoolean(FComputed);
  if (FComputed && !CRCOnly) Stream.WriteString(ExprText(FComputeExpr));
  if (!CRCOnly) {
    Stream.WriteBoolean(FDefaulted);
    if (FDefaulted) Stream.WriteString(ExprText(FDefaultExpr));
  }
  Stream.WriteInteger(FBlobCompression);
  if (!CRCOnly) {
    Stream.WriteString(FOrigin);
    if (version >= kVersion107) {
      Stream.WriteBoolean(FOriginUnique);
      Stream.WriteBoolean(FOriginKey);
    }
  }
}

// Reads the full form in the order Save writes it; the CRC-only form cannot be read back. Fields
// missing in an older version are set to zero, empty or false, so nothing of a former content of
// this object survives.
void TZDBColumn::Load(TZDBMemoryStream& Stream) {
  TZDBCatalogObject::Load(Stream);
  const Currency version = ContainerCatalogVersion(*this);
  FDataType = LoadInteger(Stream);
  FSubType = LoadInteger(Stream);
  FLength = LoadInteger(Stream);
  FSize = LoadInteger(Stream);
  FScale = LoadInteger(Stream);
  FCollation = LoadInteger(Stream);
  FRequired = LoadBoolean(Stream);
  FErrorCode = 0;
  FErrorMessage.clear();
  if (version >= kVersion204) {
    FErrorCode = LoadInteger(Stream);
    FErrorMessage = LoadString(Stream);
  }
  // Each expression exists exactly while its flag is set; the other kind and ReadOnly stay as read.
  auto loadExpr = [&](bool Flag, auto& Expr, auto Make) {
    if (!Flag) {
      Expr.reset();
      return;
    }
    const String text = LoadString(Stream);
    if (Expr == nullptr) Expr = Make();
    Expr->SetExpression(text);
  };
  // The version test must stand first: for a 1.00 stream it keeps LoadBoolean from consuming a
  // byte that belongs to the next field.
  FGenerated = version > kVersion100 && LoadBoolean(Stream);
  loadExpr(FGenerated, FGenerateExpr, [&] { return std::make_unique<TZDBGeneratedColumnExpr>(this); });
  FIdentity = LoadBoolean(Stream);
  FDefaultIdentity = LoadBoolean(Stream);
  FSeedValue = LoadInteger(Stream);
  FIncrementValue = LoadInteger(Stream);
  FComputed = LoadBoolean(Stream);
  loadExpr(FComputed, FComputeExpr, [&] { return std::make_unique<TZDBComputedColumnExpr>(this); });
  // The lists follow the flags just read, as they would after SetGenerated or SetComputed.
  if (FGenerated || FComputed) {
    GetReferencedColumns();
    GetReferencedFunctions();
  } else {
    FreeValueLists();
  }
  FDefaulted = LoadBoolean(Stream);
  loadExpr(FDefaulted, FDefaultExpr, [&] { return std::make_unique<TZDBDefaultColumnExpr>(this); });
  if (FDefaulted) {
    GetReferencedDefaultColumns();
    GetReferencedDefaultFunctions();
  } else {
    FReferencedDefaultColumns.reset();
    FReferencedDefaultFunctions.reset();
  }
  FBlobCompression = LoadInteger(Stream);
  FOrigin = LoadString(Stream);
  FOriginUnique = false;
  FOriginKey = false;
  if (version >= kVersion107) {
    FOriginUnique = LoadBoolean(Stream);
    FOriginKey = LoadBoolean(Stream);
  }
}

// ---- TZDBColumns ----------------------------------------------------------------------------------

TZDBColumns::TZDBColumns(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
    : TZDBCatalogObjects(OwnerConfig, OwnerCatalog) {}

TZDBColumns::TZDBColumns(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog, bool OwnsObjects)
    : TZDBCatalogObjects(OwnerConfig, OwnerCatalog, OwnsObjects) {}

TZDBColumns::~TZDBColumns() {
  // The selections refer to the columns: drop them first.
  FBlobColumns.reset();
  FRequiredColumns.reset();
  FGeneratedColumns.reset();
  FIdentityColumns.reset();
  FComputedColumns.reset();
  FDefaultColumns.reset();
}

// Makes a selection on first use. It refers to columns of this container, so it is valid only
// until the columns change and UpdateColumnSelections has to run again.
TZDBSelectedColumns& TZDBColumns::Selection(std::unique_ptr<TZDBSelectedColumns>& Slot) {
  if (Slot == nullptr) {
    Slot = std::make_unique<TZDBSelectedColumns>(FConfig);
    Slot->SetParent(this);
  }
  return *Slot;
}

// The column is fully typed before it enters the container, so AddOwned receives it with its name,
// flags and sizes in place.
TZDBColumn* TZDBColumns::AddColumn(StringView Name, int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale,
                                   int32_t Collation) {
  auto column = std::make_unique<TZDBColumn>(FConfig, FCatalog);
  // The column takes the container's flags first, so that typing a column of a temporary table
  // does not mark the catalog modified; the parent gives it the character set.
  column->SetParent(this);
  if (FSystemObject) column->SetSystemObject(true);
  if (FTemporary) column->SetTemporary(true);
  if (FTemporaryForSession) column->SetTemporaryForSession(true);
  column->SetName(Name);
  column->SetType(DataType, SubType, Length, Scale, Collation);
  // The parent was lent for the set-up only; AddOwned takes the detached column over.
  column->SetParent(nullptr);
  return AddOwned(std::move(column));
}

String TZDBColumns::GetParentName() const {
  // A temporary view is known by its internal (numbered) name.
  if (FParent != nullptr && FParent->GetTemporary() && dynamic_cast<const TZDBView*>(FParent) != nullptr)
    return FParent->GetInternalName();
  return TZDBCatalogObjects::GetParentName();
}

int64_t TZDBColumns::GetMemorySize() const {
  return TZDBCatalogObjects::GetMemorySize() + static_cast<int64_t>(sizeof(TZDBColumns) - sizeof(TZDBCatalogObjects));
}

// Rebuilds row offsets, row size and selections in one pass. With row header size H and columns of
// FSize 4 and 20, the offsets are H and H+5 and the row ends at H+26. It has to run after any
// change of the columns or their types, or readers would use stale offsets.
void TZDBColumns::UpdateColumnSelections() {
  FRowsetRowSize = RowsetRowHeaderSize;
  // A selection is made when its first column comes: most tables (every query result, every copy a
  // cursor takes) leave most of the six empty, and making them cost more than the rest of this.
  for (std::unique_ptr<TZDBSelectedColumns>* slot : {&FBlobColumns, &FRequiredColumns, &FGeneratedColumns,
                                                     &FIdentityColumns, &FComputedColumns, &FDefaultColumns})
    if (*slot != nullptr) (*slot)->Clear();
  for (int32_t i = 0; i < GetCount(); ++i) {
    TZDBColumn* column = GetColumn(i);
    // The offset is set before the size is added. A computed column takes no room, so it shares
    // its offset with the column that follows it.
    column->SetRowOffset(FRowsetRowSize);
    if (column->GetDataType() == DataTypeLargeObject) GetBlobColumns().Add(column);
    if (column->GetRequired()) GetRequiredColumns().Add(column);
    if (column->GetGenerated()) GetGeneratedColumns().Add(column);
    if (column->GetIdentity()) GetIdentityColumns().Add(column);
    if (column->GetComputed()) GetComputedColumns().Add(column);
    if (column->GetDefaulted()) GetDefaultColumns().Add(column);
    if (!column->GetComputed()) FRowsetRowSize = SaturatedSize(int64_t{FRowsetRowSize} + column->GetRowsetSize());
  }
}

// Turns the reference lists around: if Total is generated from Price and Qty, then Total ends up
// in the referencing lists of Price and Qty. The cost grows with the square of the number of
// columns.
void TZDBColumns::BuildReferencingColumns() {
  for (int32_t c = 0; c < GetCount(); ++c) {
    TZDBColumn* column = GetColumn(c);
    // Asking first avoids making a list just to clear it; columns that nobody refers to keep none.
    if (column->HasReferencingColumns()) column->GetReferencingColumns().Clear();
    for (int32_t g = 0; g < GetCount(); ++g) {
      TZDBColumn* other = GetColumn(g);
      // A column is not its own referrer, and plain columns have no value expression to look into.
      // Defaults do not count here.
      if (g == c || (!other->GetGenerated() && !other->GetComputed())) continue;
      if (ListHolds(&other->GetReferencedColumns(), column)) column->GetReferencingColumns().Add(other);
    }
    if (column->HasReferencingColumns()) {
      column->GetReferencingColumns().SortByID();
      column->GetReferencingColumns().RemoveDuplicates();
    }
  }
}

void TZDBColumns::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  // Parser, validator and builder stay those of this container's owner.
  TZDBCatalogObjects::Assign(FromObject, CopyReferences);
  UpdateColumnSelections();
}

// Row offsets and selections are not in the stream, so they are worked out from the columns just
// read.
void TZDBColumns::Load(TZDBMemoryStream& Stream) {
  TZDBCatalogObjects::Load(Stream);
  UpdateColumnSelections();
}

// The columns are validated first, so a column that fails its check ends the call before the
// layout is touched.
void TZDBColumns::Validate() {
  TZDBCatalogObjects::Validate();
  UpdateColumnSelections();
}

// The reverse references are built from the lists of the expressions, so the columns have to be
// compiled first.
void TZDBColumns::Compile() {
  TZDBCatalogObjects::Compile();
  BuildReferencingColumns();
}

// The parts add up to 53 bytes on top of the base minimum. Fields tied to a version and the texts
// of expressions are left out, as a lower bound must also hold for the oldest stream and for a
// plain column. A field that is written in all versions has to be added here too.
int32_t TZDBColumns::GetMinElementStreamSize() const {
  // Name and description counts, then what every version writes in the full form: five type
  // integers, collation, NOT NULL, identity with its settings, computed and default flags, the
  // compression and the origin's count.
  return TZDBCatalogObjects::GetMinElementStreamSize() + 8 + 20 + 4 + 1 + 1 + 9 + 1 + 1 + 4 + 4;
}

// Defines the information table that describes columns. The order of the calls gives the order of
// the columns, so whatever fills the rows by position depends on it.
void TZDBColumns::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"TableName", 40);
  Table.AddVarChar(u"Name", 40);
  Table.AddClob(u"Description", false);
  Table.AddVarChar(u"Type", 30);
  Table.AddVarChar(u"Collation", 40);
  for (const char16_t* name : {u"Length", u"Precision", u"Scale", u"BlobCompression"})
    Table.AddColumn(name, DataTypeInteger);
  Table.AddColumn(u"Nullable", DataTypeBoolean);
  Table.AddColumn(u"ErrorCode", DataTypeInteger);
  Table.AddClob(u"ErrorMessage", false);
  Table.AddColumn(u"Generated", DataTypeBoolean);
  Table.AddVarChar(u"GeneratedWhen", 15);
  Table.AddClob(u"GenerateExpr", false);
  Table.AddColumn(u"Identity", DataTypeBoolean);
  Table.AddColumn(u"IdentitySeed", DataTypeInteger);
  Table.AddColumn(u"IdentityIncrement", DataTypeInteger);
  Table.AddColumn(u"Computed", DataTypeBoolean);
  Table.AddClob(u"ComputeExpr", false);
  Table.AddClob(u"DefaultExpr", false);
  Table.AddColumn(u"OrdinalPos", DataTypeInteger);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.AddIndexes(1, 2);
}

}  // namespace zdb
