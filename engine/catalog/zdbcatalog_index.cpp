/*
 * Keeps the index definitions of a table: which columns each index holds, how they sort and
 * collate, how large the keys get, and which index can serve an expression. The list of indexes
 * hangs below the table, each index owns a list of column entries, and an entry climbs this parent
 * chain to find its table column. References are stored as IDs or names with a cached pointer
 * beside them, resolved on first use and dropped by ClearDependencies. Key sizes are derived
 * values, refreshed after loading, validating or changing the word length. The CREATE, ALTER and
 * DROP texts are built from the same definition that is saved and compared.
 */
#include "engine/catalog/zdbcatalog_index.h"

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/catalog/zdbconfig_pending.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_words.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

constexpr char16_t kBlobIndexColumn[] = u"BLOB columns cannot be included in a non-text index";
constexpr char16_t kTextIndexColumn[] =
    u"Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index";
// The %s in this text and the next two is filled by SubstituteArgs at the place that raises the
// error.
constexpr char16_t kIndexPageSize[] = u"The index page size is below the required of %s";
constexpr char16_t kMinimumWordSize[] = u"The word size is below the minimum of %s";
constexpr char16_t kMaximumWordSize[] = u"The word size is above the maximum of %s";
constexpr char16_t kFilterTypeColumn[] = u"The text filter type column must be a CHAR column";

// From this catalog version on, an index refers to its word generator by name; below it, by ID.
// Lookup, assignment, Save, Load and Validate all branch on it and have to agree.
constexpr Currency kVersion203 = Currency::FromRaw(20300);
constexpr char16_t kLineBreak[] = u"\r\n";

// Decides both whether a column may be part of a text index and whether a collation means anything
// for its index entry. Of the large objects, CLOB columns pass and others do not.
bool IsTextColumn(const TZDBColumn& Column) {
  return Column.GetDataType() == DataTypeCharacter ||
         (Column.GetDataType() == DataTypeLargeObject && Column.GetSubType() == SubTypeClob);
}

String QuoteText(StringView Text) { return QuoteWithChar(TrimSQLText(Text), u'\''); }

// The name a token gives to index lookups: the base column's name when it reached one.
const String& TokenColumnName(const TZDBExprToken& Token) {
  return Token.OriginName.empty() ? Token.Name : Token.OriginName;
}

// The source column without raising (null when it cannot be found).
TZDBColumn* FindSource(const TZDBIndexColumn& Entry) {
  // Names, SQL texts, sizes and index searches come through here, so one column ID that no longer
  // resolves does not stop them. Validation calls GetSourceColumn directly and lets the error out.
  try {
    return Entry.GetSourceColumn();
  } catch (const EZDBException&) {
    return nullptr;
  }
}

}  // namespace

// Computes four keys of KeySize + 10 bytes plus 11, rounded up to a multiple of 8. A key size of 8
// gives 4 * 18 + 11 = 83, hence 88. The sum runs in 64 bits so that a large key size cannot
// overflow before SaturatedSize narrows it.
int32_t RequiredIndexPageSize(int32_t KeySize) {
  const int64_t bytes = 4 * (static_cast<int64_t>(KeySize) + 10) + 11;
  return SaturatedSize((bytes + 7) / 8 * 8);
}

// ---- TZDBIndexColumn ------------------------------------------------------------------------------

TZDBIndex* TZDBIndexColumn::GetIndex() const {
  // An entry's parent is the column list, and the list's parent is the index. An entry that is not
  // attached gets null here.
  return FParent != nullptr ? ExactOrDynamicCast<TZDBIndex>(FParent->GetParent()) : nullptr;
}

// An entry outside an index counts as non-text, so whatever depends on the kind, such as the
// default collation, must run while the entry is attached.
bool TZDBIndexColumn::IsTextIndex() const {
  const TZDBIndex* index = GetIndex();
  return index != nullptr && index->GetIndexType() == itText;
}

TZDBColumn* TZDBIndexColumn::GetSourceColumn() const {
  // The pointer is a cache over FSourceColumnID, filled even though the method is const. The ID is
  // what gets saved, so it stays the authority once the cache is dropped.
  if (FSourceColumn != nullptr) return FSourceColumn;
  const TZDBIndex* index = GetIndex();
  const auto* indexes = index != nullptr ? ExactOrDynamicCast<const TZDBIndexes>(index->GetParent()) : nullptr;
  TZDBColumns* columns = indexes != nullptr ? indexes->GetColumns() : nullptr;
  // Without an index, an index list or a table above the entry there is nothing to search; that is
  // a null result, not an error, and it is not cached.
  if (columns == nullptr) return nullptr;
  FSourceColumn = static_cast<TZDBColumn*>(columns->FindByID(FSourceColumnID, true));
  return FSourceColumn;
}

void TZDBIndexColumn::SetSourceColumn(TZDBColumn* Value) {
  if (Value == nullptr) {
    // Null drops the cached pointer but keeps the ID, so the next GetSourceColumn looks the column
    // up again.
    FSourceColumn = nullptr;
    return;
  }
  // An entry that knows its column by ID alone takes the matching pointer as the same column. Its
  // collation, possibly set by hand, survives and the entry is not marked modified.
  const bool same =
      FSourceColumn == Value || (FSourceColumn == nullptr && FSourceColumnID != 0 && Value->GetID() == FSourceColumnID);
  FSourceColumn = Value;
  if (same) return;
  FSourceColumnID = Value->GetID();
  // A new column brings its own collation; a text index adds the ignore-case flag to it, and a
  // column without text gets 0. In each case the value counts as a default that later follows the
  // column.
  if (IsTextColumn(*Value))
    FCollation = IsTextIndex() ? (Value->GetCollation() | CollationIgnoreCase) : Value->GetCollation();
  else
    FCollation = 0;
  FDefaultCollation = true;
  SetModified(true);
}

// Has no effect when the column cannot be found or holds no text. Otherwise the collation becomes
// an explicit choice, and ResetCollation no longer replaces it as long as the column stays a text
// column.
void TZDBIndexColumn::SetCollation(int32_t Value) {
  const TZDBColumn* source = FindSource(*this);
  if (source == nullptr || !IsTextColumn(*source)) return;
  FCollation = Value;
  FDefaultCollation = false;
  SetModified(true);
}

void TZDBIndexColumn::SetDescending(bool Value) {
  if (Value == FDescending) return;
  FDescending = Value;
  SetModified(true);
}

// Brings the entry in line after its table column changed. Entries are matched by ID or by cached
// pointer, so both resolved and unresolved ones are reached.
void TZDBIndexColumn::ResetCollation(const TZDBColumn& ColumnToReset) {
  if (FSourceColumnID != ColumnToReset.GetID() && FSourceColumn != &ColumnToReset) return;
  // A column that no longer holds text loses even an explicit collation, and the entry goes back
  // to following the column's default.
  if (!IsTextColumn(ColumnToReset)) {
    FCollation = 0;
    FDefaultCollation = true;
    SetModified(true);
  } else if (FDefaultCollation) {
    // The same rule as in SetSourceColumn; the two must stay alike, or an entry's default would
    // depend on which of them ran last.
    const int32_t collation =
        IsTextIndex() ? (ColumnToReset.GetCollation() | CollationIgnoreCase) : ColumnToReset.GetCollation();
    if (collation == FCollation) return;
    FCollation = collation;
    SetModified(true);
  }
}

const String& TZDBIndexColumn::GetName() const {
  // The result is a reference, so the empty name for a missing column needs storage that outlives
  // the call.
  static const String none;
  const TZDBColumn* source = FindSource(*this);
  return source != nullptr ? source->GetName() : none;
}

void TZDBIndexColumn::ClearDependencies() {
  TZDBCatalogObject::ClearDependencies();
  FSourceColumn = nullptr;
}

TZDBConfigObject* TZDBIndexColumn::GetDependencyParentObject() {
  TZDBIndex* index = GetIndex();
  return index != nullptr ? index->GetDependencyParentObject() : this;
}

void TZDBIndexColumn::CheckReference(TZDBConfigObject* ReferencedObject) {
  if (dynamic_cast<TZDBColumn*>(ReferencedObject) == nullptr || ReferencedObject->GetID() != FSourceColumnID) return;
  // The index is recorded as the dependent, not this entry, so the dependency names an object that
  // has a name and a DROP statement of its own.
  if (TZDBIndex* index = GetIndex()) ReferencedObject->GetDependencies().Add(index);
}

// Matches on the ID the column still carries, so it has to be called before the column itself
// takes NewID.
void TZDBIndexColumn::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  if (dynamic_cast<TZDBColumn*>(ReferencedObject) == nullptr || ReferencedObject->GetID() != FSourceColumnID) return;
  FSourceColumnID = NewID;
  SetModified(true);
}

void TZDBIndexColumn::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObject::Assign(FromObject, CopyReferences);
  // The usual source is a plain index column, also for a cursor's bookmark column made from its
  // active index.
  if (const auto* from = ExactOrDynamicCast<const TZDBIndexColumn>(&FromObject)) {
    // The ID is copied but the pointer is cleared: the copy may hang below another table and must
    // find the column with that ID there.
    FSourceColumnID = from->FSourceColumnID;
    FCollation = from->FCollation;
    FDefaultCollation = from->FDefaultCollation;
    FDescending = from->FDescending;
    FSourceColumn = nullptr;
  }
}

bool TZDBIndexColumn::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBIndexColumn*>(&ObjectToCompare);
  if (other == nullptr) return false;
  // Comparing by ID suits two states of the same table. Without IDs the column names decide, so
  // that tables whose columns were numbered differently can still match.
  if (CompareID) {
    if (FSourceColumnID != other->FSourceColumnID) return false;
  } else if (!TextEqualsIgnoreCase(GetName(), other->GetName())) {
    return false;
  }
  return FCollation == other->FCollation && FDefaultCollation == other->FDefaultCollation &&
         FDescending == other->FDescending;
}

void TZDBIndexColumn::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBCatalogObject::Save(Stream, CRCOnly);
  // The checksum form writes the column's name in place of its ID, so this part does not change
  // when columns are merely renumbered. Load reads the full form below.
  if (CRCOnly) {
    Stream.WriteString(GetName());
    Stream.WriteInteger(FCollation);
    return;
  }
  Stream.WriteInteger(FSourceColumnID);
  Stream.WriteInteger(FCollation);
  Stream.WriteBoolean(FDefaultCollation);
  Stream.WriteBoolean(FDescending);
}

void TZDBIndexColumn::Load(TZDBMemoryStream& Stream) {
  // Reads the fields in the order of Save's full form; a field added to one must be added at the
  // same place in the other.
  TZDBCatalogObject::Load(Stream);
  FSourceColumnID = LoadInteger(Stream);
  FCollation = LoadInteger(Stream);
  FDefaultCollation = LoadBoolean(Stream);
  FDescending = LoadBoolean(Stream);
}

void TZDBIndexColumn::BlobIndexColumnError() const {
  RaiseWithParent(ZDB_ERROR_METADATA, ZDB_MSG_METADATA, ZDB_MSG_METADATA_IN, {GetTypeName(), GetName()},
                  {kBlobIndexColumn});
}

void TZDBIndexColumn::TextIndexColumnError() const {
  RaiseWithParent(ZDB_ERROR_METADATA, ZDB_MSG_METADATA, ZDB_MSG_METADATA_IN, {GetTypeName(), GetName()},
                  {kTextIndexColumn});
}

// A text index takes character and CLOB columns and nothing else, while the other index kinds
// refuse every large object, CLOBs included. The kind comes from the parent index, so the entry
// must be attached.
void TZDBIndexColumn::Validate() {
  TZDBCatalogObject::Validate();
  const TZDBColumn* source = GetSourceColumn();
  if (source == nullptr) return;
  if (IsTextIndex()) {
    if (!IsTextColumn(*source)) TextIndexColumnError();
  } else if (source->GetDataType() == DataTypeLargeObject) {
    BlobIndexColumnError();
  }
}

String TZDBIndexColumn::GetCreateSQL(bool, bool, bool) {
  String text = QuoteIdentifier(GetName());
  const TZDBColumn* source = FindSource(*this);
  // A text column names its collation even when it is the default, so the statement gives the same
  // index if the column's collation differs where it is run.
  if (source != nullptr && IsTextColumn(*source))
    text += u" COLLATE " +
            QuoteIdentifier(FConfig != nullptr ? FConfig->GetInformationCollationName(FCollation) : String());
  if (FDescending) text += u" DESC";
  return text;
}

// ---- TZDBIndexColumns -----------------------------------------------------------------------------

void TZDBIndexColumns::SetKeySize(int32_t Value) {
  // The page size follows from the key size, so outside of copying both are set here together.
  FKeySize = Value;
  FRequiredPageSize = RequiredIndexPageSize(Value);
}

// Recomputes the key size, from the word length for a text index and from the columns for the
// others.
void TZDBIndexColumns::UpdateSizes() {
  const auto* index = ExactOrDynamicCast<const TZDBIndex>(FParent);
  if (index != nullptr && index->GetIndexType() == itText) {
    // A text index stores words, so its columns do not count. With Unicode and a word length of 30
    // the key takes 2 * 30 + 3 = 63 bytes, which RequiredIndexPageSize turns into 4 * 73 + 11 =
    // 303, rounded up to 304.
    const int64_t bytesPerCharacter = index->GetConfigCharacterSet() == csUnicode ? 2 : 1;
    SetKeySize(SaturatedSize(bytesPerCharacter * index->GetTextWordLength() + 3));
    return;
  }
  // The index sizes of the columns add up in 64 bits and are narrowed at the end. A column that
  // cannot be found adds nothing.
  int64_t keySize = 0;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (const TZDBColumn* source = FindSource(*GetIndexColumn(i))) keySize += source->GetIndexSize();
  SetKeySize(SaturatedSize(keySize));
}

void TZDBIndexColumns::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObjects::Assign(FromObject, CopyReferences);
  // As for one column: a cursor's bookmark columns are made from a plain list of index columns.
  if (const auto* from = ExactOrDynamicCast<const TZDBIndexColumns>(&FromObject)) {
    // The sizes are copied, not recomputed, because a copied list may have no index and table
    // above it through which its columns could be found.
    FKeySize = from->FKeySize;
    FRequiredPageSize = from->FRequiredPageSize;
  }
}

void TZDBIndexColumns::Load(TZDBMemoryStream& Stream) {
  TZDBCatalogObjects::Load(Stream);
  UpdateSizes();
}

void TZDBIndexColumns::Validate() {
  TZDBCatalogObjects::Validate();
  // Runs after the entries were validated, since a column may have changed its type or length
  // since the sizes were last computed.
  UpdateSizes();
}

void TZDBIndexColumns::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"TableName", 40);
  Table.AddVarChar(u"IndexName", 40);
  Table.AddVarChar(u"ColumnName", 40);
  Table.AddColumn(u"Descending", DataTypeBoolean);
  Table.AddVarChar(u"Collation", 40);
  Table.AddColumn(u"OrdinalPos", DataTypeInteger);
  Table.AddIndexes(1, 3);
}

// ---- TZDBIndex ------------------------------------------------------------------------------------

TZDBIndex::TZDBIndex(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
    : TZDBCatalogObject(OwnerConfig, OwnerCatalog),
      FIndexColumns(std::make_unique<TZDBIndexColumns>(OwnerConfig, OwnerCatalog)) {
  // This link lets each entry climb to the index and on to the table; without it no entry could
  // find its column or tell a text index.
  FIndexColumns->SetParent(this);
}

TZDBIndex::~TZDBIndex() = default;

void TZDBIndex::SetIndexType(int32_t Value) {
  if (Value == FIndexType) return;
  FIndexType = Value;
  SetModified(true);
}

// Builds an entry and hands it to the column list, which owns it. The returned pointer is for use,
// not for deletion.
TZDBIndexColumn* TZDBIndex::AddColumn(TZDBColumn* Column, bool Descending, int32_t Collation) {
  auto entry = std::make_unique<TZDBIndexColumn>(FConfig, FCatalog);
  // The entry hangs below the index while it takes the column over, so that it knows the index kind.
  entry->SetParent(FIndexColumns.get());
  entry->SetSourceColumn(Column);
  entry->SetDescending(Descending);
  // A negative Collation keeps the column's default. A value equal to the default is skipped too,
  // because SetCollation would mark it as explicit and stop it from following the column.
  if (Collation >= 0 && Collation != entry->GetCollation()) entry->SetCollation(Collation);
  // The parent was set just for the calls above; the entry goes to the list unattached.
  entry->SetParent(nullptr);
  return FIndexColumns->AddOwned(std::move(entry));
}

void TZDBIndex::SetOwnerConstraintID(int32_t Value) {
  if (Value == FOwnerConstraintID) return;
  FOwnerConstraintID = Value;
  SetModified(true);
}

void TZDBIndex::SetTextWordLength(int32_t Value) {
  if (Value == FTextWordLength) return;
  FTextWordLength = Value;
  // The word length determines the key size of a text index, so the sizes must follow at once and
  // not wait for the next validation.
  FIndexColumns->UpdateSizes();
  SetModified(true);
}

TZDBColumn* TZDBIndex::GetTextFilterTypeColumn() const {
  // ID 0 means the index has no filter type column. Any other ID is resolved through the table's
  // columns on first use and then cached.
  if (FTextFilterTypeColumn != nullptr || FTextFilterTypeColumnID == 0) return FTextFilterTypeColumn;
  const auto* indexes = dynamic_cast<const TZDBIndexes*>(FParent);
  TZDBColumns* columns = indexes != nullptr ? indexes->GetColumns() : nullptr;
  if (columns == nullptr) return nullptr;
  FTextFilterTypeColumn = static_cast<TZDBColumn*>(columns->FindByID(FTextFilterTypeColumnID, true));
  return FTextFilterTypeColumn;
}

void TZDBIndex::SetTextFilterTypeColumn(TZDBColumn* Value) {
  FTextFilterTypeColumn = Value;
  // The ID is taken over with the pointer, because the ID is what Save writes and what remains
  // after ClearDependencies.
  const int32_t id = Value != nullptr ? Value->GetID() : 0;
  if (Value == nullptr || id != FTextFilterTypeColumnID) SetModified(true);
  FTextFilterTypeColumnID = id;
}

// Finds the generator by name or by ID, depending on the catalog version, and falls back to the
// configuration's default. The fallback is cached as a pointer but not recorded, so Save and
// Compare still see an index without a generator of its own.
TZDBWordGenerator* TZDBIndex::GetWordGenerator() const {
  if (FWordGenerator != nullptr || FConfig == nullptr) return FWordGenerator;
  TZDBWordGenerators& generators = FConfig->GetWordGenerators();
  TZDBConfigObject* found = nullptr;
  if (ContainerCatalogVersion(*this) >= kVersion203) {
    if (!FWordGeneratorName.empty()) found = generators.FindByName(FWordGeneratorName, false);
  } else if (FWordGeneratorID != 0) {
    found = generators.FindByID(FWordGeneratorID, false);
  }
  FWordGenerator = dynamic_cast<TZDBWordGenerator*>(found);
  if (FWordGenerator == nullptr) FWordGenerator = FConfig->GetDefaultWordGenerator();
  return FWordGenerator;
}

void TZDBIndex::SetWordGenerator(TZDBWordGenerator* Value) {
  // The pointer is replaced before the checks below, so a new object of the same name or ID is
  // taken over without marking the index modified.
  FWordGenerator = Value;
  if (Value == nullptr) {
    if (!FWordGeneratorName.empty()) SetModified(true);
    FWordGeneratorName.clear();
    return;
  }
  // Records the reference in the form that Save writes for this catalog version.
  if (ContainerCatalogVersion(*this) >= kVersion203) {
    if (TextEqualsIgnoreCase(FWordGeneratorName, Value->GetName())) return;
    FWordGeneratorName = Value->GetName();
  } else {
    if (FWordGeneratorID == Value->GetID()) return;
    FWordGeneratorID = Value->GetID();
  }
  SetModified(true);
}

bool TZDBIndex::GetResultSetIndex() const {
  // The name alone does not decide: a visible index that happens to be called __OrderBy is an
  // ordinary one.
  return FHidden && (TextEqualsIgnoreCase(FName, u"__OrderBy") || TextEqualsIgnoreCase(FName, u"__Distinct") ||
                     TextEqualsIgnoreCase(FName, u"__GroupBy"));
}

TZDBVirtualTable* TZDBIndex::GetTable() const {
  // An index's table is nearly always a base table.
  return FParent != nullptr ? LikelyOrDynamicCast<TZDBVirtualTable, TZDBBaseTable>(FParent->GetParent()) : nullptr;
}

void TZDBIndex::FilterText(StringView, StringView TextToFilter, String& FilteredText) const {
  // The configuration holds no text filters of its own yet: without a filter for the type the text
  // passes unchanged.
  FilteredText = String(TextToFilter);
}

std::unique_ptr<TZDBWordList> TZDBIndex::BuildWordList(StringView Value, bool SearchWords) const {
  // The first column's collation governs both the splitting and the list, for all columns of the
  // index. An index without columns uses 0.
  const int32_t collation = FIndexColumns->GetCount() > 0 ? FIndexColumns->GetIndexColumn(0)->GetCollation() : 0;
  auto list = std::make_unique<TZDBWordList>(collation);
  // Only the built-in generator (a system object) exists: its words come from the engine's splitter.
  int32_t position = 1;
  String word;
  for (;;) {
    // The position carries over from call to call, so each call continues behind the previous
    // word; an empty word marks the end of the text.
    ExtractNextWord(collation, Value, position, word, SearchWords);
    if (word.empty()) break;
    // With a word length of 30, a word of 34 characters is kept as its first 30. Search words are
    // cut the same way, so a long search word still meets its indexed form.
    if (static_cast<int32_t>(word.size()) > FTextWordLength) word.resize(static_cast<size_t>(FTextWordLength));
    list->Add(word);
  }
  return list;
}

void TZDBIndex::ResetCollation(const TZDBColumn& ColumnToReset) {
  // Every entry is asked and decides for itself whether the column is its own.
  for (int32_t i = 0; i < FIndexColumns->GetCount(); ++i) FIndexColumns->GetIndexColumn(i)->ResetCollation(ColumnToReset);
}

// Tells what altering OldIndex into this index requires. The altered state is part of every
// result; a rebuild is added when the stored keys would differ, so a new description alone does
// not cause one.
TZDBAlterStates TZDBIndex::GetAlterState(const TZDBIndex& OldIndex) {
  FAltered = true;
  TZDBAlterStates result = AlterStates({asIndexAltered});
  // Columns are compared by ID, so renaming a table column leaves the index as it is, while
  // another column, order, direction or collation rebuilds it.
  if (!FIndexColumns->Compare(*OldIndex.FIndexColumns, true)) result |= AlterStates({asRebuildIndex});
  // These settings shape the words a text index stores. For other kinds they have no effect on the
  // keys, so a difference there is ignored.
  if (FIndexType == itText &&
      (FTextWordLength != OldIndex.FTextWordLength || FTextFilterTypeColumnID != OldIndex.FTextFilterTypeColumnID ||
       FWordGeneratorID != OldIndex.FWordGeneratorID ||
       !TextEqualsIgnoreCase(FWordGeneratorName, OldIndex.FWordGeneratorName)))
    result |= AlterStates({asRebuildIndex});
  return result;
}

// ---- SQL texts ------------------------------------------------------------------------------------

String TZDBIndex::FilterTypeColumnName() const {
  if (FTextFilterTypeColumnID == 0) return String();
  // An ID that no longer resolves gives an empty name, so that SQL texts and comparisons can still
  // be made.
  try {
    const TZDBColumn* column = GetTextFilterTypeColumn();
    return column != nullptr ? column->GetName() : String();
  } catch (const EZDBException&) {
    return String();
  }
}

// Goes through GetWordGenerator, so an index with no recorded generator shows the name of the
// default one.
String TZDBIndex::WordGeneratorNameText() const {
  const TZDBWordGenerator* generator = GetWordGenerator();
  return generator != nullptr ? generator->GetName() : String();
}

// Gives the part of the statement behind CREATE or ALTER. ALTER asks for it without options,
// because BuildOptionsDifference then adds just the clauses that changed.
String TZDBIndex::BuildIndexText(bool WithOptions) const {
  String text = FIndexType == itText ? u"TEXT INDEX" : u"INDEX";
  const TZDBVirtualTable* table = GetTable();
  text += u" " + QuoteIdentifier(FName) + u" ON " + QuoteIdentifier(table != nullptr ? table->GetName() : String()) +
          u" (" + FIndexColumns->GetCreateSQL(false, false, false) + u")";
  if (!WithOptions) return text;
  // The parentheses matter here and below: the right side must become a String first, since two
  // character arrays cannot be added.
  if (!FDescription.empty()) text += kLineBreak + (u"DESCRIPTION " + QuoteText(FDescription));
  if (FIndexType == itText) {
    text += kLineBreak + (u"INDEXED WORD LENGTH " + IntToText(FTextWordLength));
    if (FTextFilterTypeColumnID != 0)
      text += kLineBreak + (u"FILTER TYPE COLUMN " + QuoteIdentifier(FilterTypeColumnName()));
    text += kLineBreak + (u"WORD GENERATOR " + QuoteIdentifier(WordGeneratorNameText()));
  }
  return text;
}

// Writes the clauses that lead from this index to Target, with Target's values. A description that
// was removed is written as an empty text, which clears the old one.
String TZDBIndex::BuildOptionsDifference(const TZDBIndex& Target) const {
  String text;
  if (FDescription != Target.FDescription) text += kLineBreak + (u"DESCRIPTION " + QuoteText(Target.FDescription));
  if (Target.FIndexType != itText) return text;
  if (FTextWordLength != Target.FTextWordLength)
    text += kLineBreak + (u"INDEXED WORD LENGTH " + IntToText(Target.FTextWordLength));
  // Both name and ID are compared, so a filter column that was replaced is noticed even if the new
  // one bears the same name.
  if (FilterTypeColumnName() != Target.FilterTypeColumnName() ||
      FTextFilterTypeColumnID != Target.FTextFilterTypeColumnID)
    text += kLineBreak + (u"FILTER TYPE COLUMN " + QuoteIdentifier(Target.FilterTypeColumnName()));
  // A target without a recorded generator names none: its text is the two quotes.
  const String targetGenerator =
      Target.FWordGeneratorName.empty() && Target.FWordGeneratorID == 0 ? String() : Target.WordGeneratorNameText();
  // Both sides use the recorded reference and not the fallback. If neither index records a
  // generator, both names are empty and no clause appears.
  const String ownGenerator = FWordGeneratorName.empty() && FWordGeneratorID == 0 ? String() : WordGeneratorNameText();
  if (!TextEqualsIgnoreCase(ownGenerator, targetGenerator))
    text += kLineBreak + (u"WORD GENERATOR " + QuoteIdentifier(targetGenerator));
  return text;
}

String TZDBIndex::GetCreateSQL(bool, bool, bool) {
  // Indexes of key constraints get no statement of their own; their constraint creates them.
  if (FIndexType != itPlain && FIndexType != itText) return String();
  return u"CREATE " + BuildIndexText(true);
}

String TZDBIndex::GetDropSQL(bool, bool) {
  const TZDBVirtualTable* table = GetTable();
  return u"DROP INDEX " + QuoteIdentifier(FName) + u" FROM " +
         QuoteIdentifier(table != nullptr ? table->GetName() : String());
}

void TZDBIndex::BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char) {
  switch (AlterType) {
    case AlterCreate:
      FAlterSQL = GetCreateSQL(false, false, false);
      return;
    case AlterAlter: {
      const auto* target = dynamic_cast<const TZDBIndex*>(TargetObject);
      // The comparison goes by names, not IDs. When the two match, the text is emptied, so that no
      // statement from an earlier call is left behind.
      if (target == nullptr || Compare(*target, false)) {
        FAlterSQL.clear();
        return;
      }
      // The name, table and column list come from the target, the wanted state; this index serves
      // as the base for finding changed options.
      FAlterSQL = u"ALTER " + target->BuildIndexText(false) + BuildOptionsDifference(*target);
      return;
    }
    case AlterDrop:
      FAlterSQL = GetDropSQL(false, false);
      return;
    default:
      return;
  }
}

// ---- flags, dependencies --------------------------------------------------------------------------

int32_t TZDBIndex::GetConfigCharacterSet() const {
  // An index in a list uses the character set of the catalog the list belongs to. UpdateSizes
  // depends on it: Unicode doubles the bytes per character of a text key.
  if (const auto* indexes = dynamic_cast<const TZDBCatalogObjects*>(FParent)) return indexes->GetCatalogCharacterSet();
  return TZDBCatalogObject::GetConfigCharacterSet();
}

void TZDBIndex::SetHidden(bool Value) {
  if (Value == FHidden) return;
  TZDBCatalogObject::SetHidden(Value);
  SetModified(true);
}

void TZDBIndex::SetSystemObject(bool Value) {
  TZDBCatalogObject::SetSystemObject(Value);
  // The column list is a separate object with its own flag, so this setter and the two temporary
  // ones pass the value on to keep both alike.
  FIndexColumns->SetSystemObject(Value);
}

void TZDBIndex::SetTemporary(bool Value) {
  TZDBCatalogObject::SetTemporary(Value);
  FIndexColumns->SetTemporary(Value);
}

void TZDBIndex::SetTemporaryForSession(bool Value) {
  TZDBCatalogObject::SetTemporaryForSession(Value);
  FIndexColumns->SetTemporaryForSession(Value);
}

void TZDBIndex::ClearDependencies() {
  TZDBCatalogObject::ClearDependencies();
  // Just the cached pointers go. The IDs and the generator name stay, and the getters resolve them
  // again when next asked.
  FTextFilterTypeColumn = nullptr;
  FWordGenerator = nullptr;
}

void TZDBIndex::BuildDependencies() {
  TZDBCatalog* catalog = FCatalog;
  // Without a default schema there are no tables or views to search, and the dependencies stay as
  // they are.
  if (catalog == nullptr || catalog->GetDefaultSchema() == nullptr) return;
  TZDBSchema* schema = catalog->GetDefaultSchema();
  // Dependents are found by search: each table and view of the schema is asked whether it refers
  // to this index and adds itself if so.
  for (TZDBVirtualTableContainer* container :
       {static_cast<TZDBVirtualTableContainer*>(&schema->GetTables()),
        static_cast<TZDBVirtualTableContainer*>(&schema->GetViews())})
    for (int32_t i = 0; i < container->GetCount(); ++i) container->GetTable(i)->CheckReference(this);
}

TZDBConfigObject* TZDBIndex::GetDependencyParentObject() {
  TZDBVirtualTable* table = GetTable();
  return table != nullptr ? static_cast<TZDBConfigObject*>(table) : this;
}

void TZDBIndex::CheckReference(TZDBConfigObject* ReferencedObject) {
  // Key and hidden indexes do not count as dependents in their own right, and an index is no
  // dependent of itself.
  if ((FIndexType != itPlain && FIndexType != itText) || FHidden || ReferencedObject == this) return;
  FIndexColumns->CheckReference(ReferencedObject);
  if (FIndexType != itText) return;
  // The filter type column need not be among the indexed columns, so it is checked apart from the
  // column list.
  if (dynamic_cast<TZDBColumn*>(ReferencedObject) != nullptr && FTextFilterTypeColumnID != 0 &&
      ReferencedObject->GetID() == FTextFilterTypeColumnID)
    ReferencedObject->GetDependencies().Add(this);
  if (dynamic_cast<TZDBWordGenerator*>(ReferencedObject) != nullptr && !FWordGeneratorName.empty() &&
      TextEqualsIgnoreCase(ReferencedObject->GetName(), FWordGeneratorName))
    ReferencedObject->GetDependencies().Add(this);
}

void TZDBIndex::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  // As with a single entry, the comparison uses the column's present ID, so the call must come
  // before the column is renumbered.
  FIndexColumns->UpdateReferenceID(ReferencedObject, NewID);
  if (FIndexType == itText && dynamic_cast<TZDBColumn*>(ReferencedObject) != nullptr &&
      FTextFilterTypeColumnID != 0 && ReferencedObject->GetID() == FTextFilterTypeColumnID) {
    FTextFilterTypeColumnID = NewID;
    SetModified(true);
  }
}

void TZDBIndex::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  if (FIndexType != itText || dynamic_cast<TZDBWordGenerator*>(ReferencedObject) == nullptr) return;
  // The generator must still bear its old name at this point, or the reference is not recognized.
  // The cached pointer can stay, as it is the same object that is renamed.
  if (!TextEqualsIgnoreCase(ReferencedObject->GetName(), FWordGeneratorName)) return;
  FWordGeneratorName = String(NewName);
  SetModified(true);
}

void TZDBIndex::DropReference(TZDBConfigObject* ReferencedObject) {
  if (FIndexType != itText || dynamic_cast<TZDBWordGenerator*>(ReferencedObject) == nullptr) return;
  if (!TextEqualsIgnoreCase(ReferencedObject->GetName(), FWordGeneratorName)) return;
  // Name and pointer go together: a pointer left behind would refer to the dropped generator. In
  // catalogs that refer by name, the next GetWordGenerator then falls back to the default.
  FWordGeneratorName.clear();
  FWordGenerator = nullptr;
  SetModified(true);
}

void TZDBIndex::AddToSelection(TZDBSelectedConfigObjects& Selection) {
  // Key indexes come and go with their constraints.
  if (FIndexType == itPlain || FIndexType == itText) TZDBCatalogObject::AddToSelection(Selection);
}

int64_t TZDBIndex::GetMemorySize() const {
  // The base has already counted its own part of the object, so just the size this class adds is
  // counted here; the column list is a separate allocation.
  return TZDBCatalogObject::GetMemorySize() + static_cast<int64_t>(sizeof(TZDBIndex) - sizeof(TZDBCatalogObject)) +
         FIndexColumns->GetMemorySize();
}

int32_t TZDBIndex::GetMemoryCount() const { return TZDBCatalogObject::GetMemoryCount() + FIndexColumns->GetMemoryCount(); }

void TZDBIndex::Reset() {
  TZDBCatalogObject::Reset();
  FIndexColumns->Reset();
}

// ---- copy, compare, persistence, validation -------------------------------------------------------

void TZDBIndex::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObject::Assign(FromObject, CopyReferences);
  const auto* from = SameTypeOrDynamicCast(FromObject, *this);
  // An object of another type supplies the common catalog fields and nothing more.
  if (from == nullptr) return;
  FIndexType = from->FIndexType;
  FIndexColumns->Assign(*from->FIndexColumns, CopyReferences);
  FOwnerConstraintID = from->FOwnerConstraintID;
  FTextWordLength = from->FTextWordLength;
  FTextFilterTypeColumnID = from->FTextFilterTypeColumnID;
  FWordGeneratorID = from->FWordGeneratorID;
  FWordGeneratorName = from->FWordGeneratorName;
  // The copy may belong to another table or configuration, so it resolves the IDs and names there
  // and does not keep the source's pointers.
  FTextFilterTypeColumn = nullptr;
  FWordGenerator = nullptr;
}

bool TZDBIndex::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBIndex*>(&ObjectToCompare);
  if (other == nullptr || !TZDBCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  if (FIndexType != other->FIndexType || !FIndexColumns->Compare(*other->FIndexColumns, CompareID)) return false;
  // The owning constraint is known by ID alone, so it is left out when the caller compares without
  // IDs.
  if (CompareID && FOwnerConstraintID != other->FOwnerConstraintID) return false;
  if (FTextWordLength != other->FTextWordLength || FTextFilterTypeColumnID != other->FTextFilterTypeColumnID)
    return false;
  // Equal IDs in two different tables may stand for different columns; without CompareID the names
  // must agree as well.
  if (!CompareID && FTextFilterTypeColumnID != 0 && other->FTextFilterTypeColumnID != 0 &&
      !TextEqualsIgnoreCase(FilterTypeColumnName(), other->FilterTypeColumnName()))
    return false;
  if (CompareID && FWordGeneratorID != other->FWordGeneratorID) return false;
  return TextEqualsIgnoreCase(FWordGeneratorName, other->FWordGeneratorName);
}

// What is written depends on the index kind and the catalog version, and Load makes the same
// decisions in the same order. The checksum form leaves out the IDs and the generator.
void TZDBIndex::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FIndexType);
  FIndexColumns->Save(Stream, CRCOnly);
  // The range test relies on the key kinds lying next to each other between itPrimaryKey and
  // itUnique; Load and CheckSystemObject test the same range.
  if (!CRCOnly && FIndexType >= itPrimaryKey && FIndexType <= itUnique) Stream.WriteInteger(FOwnerConstraintID);
  if (FIndexType != itText) return;
  Stream.WriteInteger(FTextWordLength);
  if (CRCOnly) return;
  Stream.WriteInteger(FTextFilterTypeColumnID);
  if (ContainerCatalogVersion(*this) >= kVersion203)
    Stream.WriteString(FWordGeneratorName);
  else
    Stream.WriteInteger(FWordGeneratorID);
}

void TZDBIndex::Load(TZDBMemoryStream& Stream) {
  TZDBCatalogObject::Load(Stream);
  FIndexType = LoadInteger(Stream);
  // The kind decides which fields follow in the stream, so a value outside the known range is
  // refused before anything is read on the strength of it.
  if (FIndexType < itPlain || FIndexType > itText) MetadataError(ZDB_DETAIL_STREAM_DAMAGED);
  FIndexColumns->Load(Stream);
  FOwnerConstraintID = 0;
  if (FIndexType >= itPrimaryKey && FIndexType <= itUnique) FOwnerConstraintID = LoadInteger(Stream);
  // An index that is not a text index has none of these in its stream. Resetting them keeps values
  // from an earlier state of the object from surviving the load.
  FTextWordLength = DefaultTextWordLength;
  FTextFilterTypeColumnID = 0;
  FWordGeneratorID = 0;
  FWordGeneratorName.clear();
  if (FIndexType == itText) {
    FTextWordLength = LoadInteger(Stream);
    FTextFilterTypeColumnID = LoadInteger(Stream);
    if (ContainerCatalogVersion(*this) >= kVersion203)
      FWordGeneratorName = LoadString(Stream);
    else
      FWordGeneratorID = LoadInteger(Stream);
  }
  // The column list computed its sizes while loading, before the word length was read. A text
  // index needs them computed again from the real length.
  FIndexColumns->UpdateSizes();
}

void TZDBIndex::MinimumWordSizeError() const { TZDBConfigObject::MetadataError(SubstituteArgs(kMinimumWordSize, {u"1"})); }
void TZDBIndex::MaximumWordSizeError() const {
  TZDBConfigObject::MetadataError(SubstituteArgs(kMaximumWordSize, {IntToText(MaxTextWordLength)}));
}
void TZDBIndex::FilterTypeColumnError() const { TZDBConfigObject::MetadataError(kFilterTypeColumn); }

void TZDBIndex::Validate() {
  TZDBCatalogObject::Validate();
  // Comes before the page check because it refreshes the required page size that the check
  // compares with.
  FIndexColumns->Validate();
  if (const auto* table = ExactOrDynamicCast<const TZDBBaseTable>(GetTable())) {
    const int32_t pageSize = table->GetIndexPageSize();
    // A page size of 0 or less is not checked. A Unicode text index with a word length of 30 needs
    // 304 bytes, so a smaller index page raises the error.
    if (pageSize > 0 && pageSize < FIndexColumns->GetRequiredPageSize())
      MetadataError(SubstituteArgs(kIndexPageSize, {IntToText(FIndexColumns->GetRequiredPageSize())}));
  }
  FUniqueKeys = FIndexType == itPrimaryKey;
  if (FIndexType != itText) return;
  if (FTextWordLength < 1) MinimumWordSizeError();
  if (FTextWordLength > MaxTextWordLength) MaximumWordSizeError();
  // Text indexes alone get this far. The filter type column is optional, but when there is one it
  // must hold characters.
  if (const TZDBColumn* filterType = GetTextFilterTypeColumn())
    if (filterType->GetDataType() != DataTypeCharacter) FilterTypeColumnError();
  const bool recorded =
      ContainerCatalogVersion(*this) >= kVersion203 ? !FWordGeneratorName.empty() : FWordGeneratorID != 0;
  // Writes the default generator into the definition, so that a text index is saved with a
  // definite generator. This can mark the index as modified.
  if (!recorded && FConfig != nullptr) SetWordGenerator(FConfig->GetDefaultWordGenerator());
}

void TZDBIndex::CheckSystemObject() const {
  TZDBCatalogObject::CheckSystemObject();
  // An index owned by a key constraint is refused in the same way as a system object; it is to be
  // changed through its constraint.
  if (FIndexType >= itPrimaryKey && FIndexType <= itUnique) SystemObjectError();
}

// ---- TZDBIndexes ----------------------------------------------------------------------------------

TZDBColumns* TZDBIndexes::GetColumns() const {
  // A list that does not hang below a table has no columns to offer, and the lookups that come
  // through here then return null.
  auto* table = FParent != nullptr ? dynamic_cast<TZDBVirtualTable*>(FParent) : nullptr;
  return table != nullptr ? &table->GetColumns() : nullptr;
}

// Finds the index with the smallest key that can serve a column or a row of columns; text indexes
// are passed over. The result is the position in this list, or -1.
int32_t TZDBIndexes::GetIndexNumberForToken(const TZDBExprToken& Token) const {
  auto entryServes = [](const TZDBIndexColumn& Entry, const TZDBExprToken& Value) {
    const TZDBColumn* source = FindSource(Entry);
    if (source == nullptr || !TextEqualsIgnoreCase(source->GetName(), TokenColumnName(Value))) return false;
    // The collation matters for character columns alone: keys sorted under another collation would
    // not be in the order the expression compares by.
    return source->GetDataType() != DataTypeCharacter || Entry.GetCollation() == Value.Collation;
  };
  int32_t best = -1;
  int32_t bestKeySize = 0;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TZDBIndex* index = GetIndex(i);
    const TZDBIndexColumns& entries = index->GetColumns();
    if (index->GetIndexType() == itText || entries.GetCount() == 0) continue;
    bool qualifies = true;
    if (Token.TokenType == ttROWVALUE) {
      const int32_t values = Token.GetNumArguments();
      // A row value must match the leading columns in the same order. For (A, B) an index on (A,
      // B, C) qualifies, while one on (B, A) or on A alone does not.
      qualifies = values > 0 && entries.GetCount() >= values;
      const bool firstDescending = entries.GetIndexColumn(0)->GetDescending();
      for (int32_t j = 0; qualifies && j < values; ++j) {
        const TZDBExprToken* value = Token.GetArgument(j);
        const TZDBIndexColumn* entry = entries.GetIndexColumn(j);
        // All columns used must run in one direction, so that the rows compare in index order. An
        // index on A and B DESC therefore does not serve the row (A, B).
        qualifies = value != nullptr && entryServes(*entry, *value) && entry->GetDescending() == firstDescending;
      }
    } else {
      qualifies = entryServes(*entries.GetIndexColumn(0), Token);
    }
    // With qualifying key sizes of 20, 12 and 12 the second index wins: smaller keys are
    // preferred, and on a tie the earlier index stays.
    if (qualifies && (best == -1 || entries.GetKeySize() < bestKeySize)) {
      best = i;
      bestKeySize = entries.GetKeySize();
    }
  }
  return best;
}

// Finds the text index for a column or a row of columns. Unlike the search above it takes the
// first match, since the key size of a text index does not depend on its columns.
int32_t TZDBIndexes::GetTextIndexNumberForToken(const TZDBExprToken& Token) const {
  auto entryMatches = [](const TZDBIndexColumn& Entry, const TZDBExprToken& Value) {
    int32_t offered = Entry.GetCollation();
    // A text index made case-insensitive still serves its column's own collation.
    if (offered != Value.Collation && Entry.GetDefaultCollation()) offered &= ~CollationIgnoreCase;
    // An entry whose collation was set by hand must match exactly, as just the default collation
    // has its ignore-case flag removed above.
    if (offered != Value.Collation) return false;
    const TZDBColumn* source = FindSource(Entry);
    return source != nullptr && TextEqualsIgnoreCase(source->GetName(), Value.Name);
  };
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TZDBIndex* index = GetIndex(i);
    const TZDBIndexColumns& entries = index->GetColumns();
    if (index->GetIndexType() != itText || entries.GetCount() == 0) continue;
    if (Token.TokenType == ttROWVALUE) {
      const int32_t values = Token.GetNumArguments();
      // An empty row would match any index, so it is excluded here.
      if (values == 0 || entries.GetCount() < values) continue;
      bool matches = true;
      for (int32_t j = 0; matches && j < values; ++j)
        matches = Token.GetArgument(j) != nullptr && entryMatches(*entries.GetIndexColumn(j), *Token.GetArgument(j));
      if (matches) return i;
    } else if (entryMatches(*entries.GetIndexColumn(0), Token)) {
      return i;
    }
  }
  return -1;
}

// Gives the first index of the kind, or -1. For kinds that can occur more than once, the later
// ones are not reported.
int32_t TZDBIndexes::GetIndexNumberForType(int32_t IndexType) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetIndex(i)->GetIndexType() == IndexType) return i;
  return -1;
}

void TZDBIndexes::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"TableName", 40);
  Table.AddVarChar(u"Name", 40);
  Table.AddClob(u"Description", false);
  Table.AddVarChar(u"Type", 15);
  Table.AddVarChar(u"OwnerConstraint", 40);
  Table.AddColumn(u"IndexedWordLength", DataTypeInteger);
  Table.AddVarChar(u"FilterTypeColumn", 40);
  Table.AddVarChar(u"WordGenerator", 40);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  // These entries refer by name to columns added above, so a column renamed there must be renamed
  // here too.
  Table.Indexes.push_back({u"TableName", 1});
  Table.Indexes.push_back({u"Name", 2});
  Table.Indexes.push_back({u"Type", 4});
}

}  // namespace zdb
