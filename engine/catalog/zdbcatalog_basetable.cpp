/*
 * Keeps the definition of a stored table in a database catalog: its storage sizes, checksum,
 * publishing state, keys and foreign keys, and their persistence. Setters round or clamp what they
 * are given and mark the table modified, while Load and Assign write the fields directly, so
 * Validate is where the limits are enforced. Save and Load must walk the same version-dependent
 * layout step for step. Foreign keys link tables in both directions, and the methods that follow
 * those links share one flag, FProcessingConstraintTables, against re-entry. While a table is
 * being maintained, reference checks and renames are turned to a copy with the same ID held among
 * the schema's temporary tables. The containers at the end sort related tables by lock slot, ID,
 * or time stamp and foreign-key level.
 */
#include "engine/catalog/zdbcatalog_basetable.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_tablesql.h"
#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

// Thresholds at which the stream layout changes. Save and Load both branch on them, so a branch
// added to one needs its mirror at the same place in the other.
constexpr Currency kVersion103 = Currency::FromRaw(10300);
constexpr Currency kVersion105 = Currency::FromRaw(10500);
constexpr Currency kVersion200 = Currency::FromRaw(20000);
constexpr Currency kVersion204 = Currency::FromRaw(20400);

// Floors for the buffer sizes. The setters raise a smaller value to the floor without complaint,
// whereas Validate raises an error for one that reached the field by another way, such as Load.
constexpr int32_t kMinRowBufferSize = 4096;
constexpr int32_t kMinIndexBufferSize = 8192;
constexpr int32_t kMinBlobBufferSize = 4096;
constexpr int32_t kMinPublishBufferSize = 4096;

// Message templates: each %s is filled by SubstituteArgs from the list passed along with it, so
// kNoCandidateKeys needs the table name first and the column list second.
constexpr char16_t kIndexPageBelow[] = u"The index page size is below the minimum of %s";
constexpr char16_t kIndexPageMultiple[] = u"The index page size must be a multiple of %s";
constexpr char16_t kBlobBlockBelow[] = u"The BLOB block size is below the minimum of %s";
constexpr char16_t kBlobBlockMultiple[] = u"The BLOB block size must be a multiple of %s";
constexpr char16_t kPublishBlockBelow[] = u"The published updates log block size is below the minimum of %s";
constexpr char16_t kPublishBlockMultiple[] = u"The published updates log block size must be a multiple of %s";
constexpr char16_t kRowBufferBelow[] = u"The row buffer size is below the minimum of %s";
constexpr char16_t kIndexBufferBelow[] = u"The index buffer size is below the minimum of %s";
constexpr char16_t kBlobBufferBelow[] = u"The BLOB buffer size is below the minimum of %s";
constexpr char16_t kPublishBufferBelow[] = u"The published updates log buffer size is below the minimum of %s";
constexpr char16_t kInvalidCompression[] = u"The compression %s is invalid";
constexpr char16_t kNoCandidateKeys[] = u"No candidate keys exist in the %s table for the foreign key columns [%s]";

// The character set sizes are chosen by: anything but ANSI sizes as Unicode.
int32_t SizingCharacterSet(int32_t CharacterSet) { return CharacterSet == csAnsi ? csAnsi : csUnicode; }

// Sets Field to Value and marks the table modified when they differ.
template <class T>
void Store(TZDBBaseTable& Table, T& Field, T Value) {
  if (Field == Value) return;
  Field = Value;
  Table.SetModified(true);
}

// Key indexes enter the maintenance copy's checksum only when a constraint owns them.
bool CopyIndexInCheckSum(const TZDBIndex& Index) {
  // Plain and text indexes count whether or not a constraint owns them; an index of another type
  // with an owner ID of 0 is left out of the hash.
  const int32_t type = Index.GetIndexType();
  if (type == itPlain || type == itText) return true;
  return Index.GetOwnerConstraintID() != 0;
}

}  // namespace

// Computes in 64 bits so that adding 7 cannot overflow near the top of the range. 13 gives 20 / 8
// * 8 = 16, and 16 stays 16. Results are capped at 2147483640, the largest multiple of 8 that
// fits. Negative values use truncating division, which also moves them up: -13 gives -8.
int32_t RoundUpToMultipleOf8(int32_t Value) {
  const int64_t rounded = (static_cast<int64_t>(Value) + 7) / 8 * 8;
  if (Value < 0) return Value / 8 * 8;
  return static_cast<int32_t>(std::min<int64_t>(rounded, std::numeric_limits<int32_t>::max() / 8 * 8));
}

// ---- construction ---------------------------------------------------------------------------------

TZDBBaseTable::TZDBBaseTable(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog)
    : TZDBVirtualTable(OwnerConfig, OwnerUser, OwnerCatalog),
      FConstraints(std::make_unique<TZDBConstraints>(OwnerConfig, OwnerCatalog)),
      FUpdatePublishIDs(std::make_unique<TZDBStringsList>()) {
  // The constraints get their parent before anything can be added to them. ResetSizes reads
  // FColumns, which the base class constructor must have created by now.
  FConstraints->SetParent(this);
  ResetSizes();
}

TZDBBaseTable::~TZDBBaseTable() {
  // The selections refer to the parts: they go before them; constraints cache indexes and columns of
  // this table: they go next.
  FTableDifference.reset();
  FTableObjects.reset();
  FConstraints.reset();
}

Currency TZDBBaseTable::StreamVersion() const {
  // A table outside any catalog (a definition sent on its own) reads and writes in the version its
  // column list was given, the current one unless told otherwise.
  return FCatalog != nullptr ? GetConfigVersion() : FColumns->GetCatalogVersion();
}

// Gives the sizes and publish settings their defaults without marking the table modified. Besides
// the constructor, Load calls it first, so that fields missing from an older stream end up with
// these values.
void TZDBBaseTable::ResetSizes() {
  const int32_t characterSet = SizingCharacterSet(GetConfigCharacterSet());
  FRowsetRowSize = RoundUpToMultipleOf8(FColumns->GetRowsetRowSize());
  FIndexPageSize = DefaultIndexPageSize(characterSet);
  FBlobBlockSize = DefaultBlobBlockSize(characterSet);
  FPublishBlockSize = DefaultPublishBlockSize(characterSet);
  FMaxRowBufferSize = 32768;
  FMaxIndexBufferSize = 65536;
  FMaxBlobBufferSize = 32768;
  FMaxPublishBufferSize = 32768;
  FPublishCompression = 0;
  FPublishType = 0;
}

// ---- sizes ------------------------------------------------------------------------------------------

void TZDBBaseTable::SetEncrypted(bool Value) { Store(*this, FEncrypted, Value); }

// The four block and row size setters compare twice: first the raw value, then, inside Store, the
// rounded one. With 16 in the field, a request for 13 rounds to 16 and so leaves the table
// unmodified.
void TZDBBaseTable::SetRowsetRowSize(int32_t Value) {
  if (Value != FRowsetRowSize) Store(*this, FRowsetRowSize, RoundUpToMultipleOf8(Value));
}

void TZDBBaseTable::SetIndexPageSize(int32_t Value) {
  if (Value != FIndexPageSize) Store(*this, FIndexPageSize, RoundUpToMultipleOf8(Value));
}

void TZDBBaseTable::SetBlobBlockSize(int32_t Value) {
  if (Value != FBlobBlockSize) Store(*this, FBlobBlockSize, RoundUpToMultipleOf8(Value));
}

void TZDBBaseTable::SetPublishBlockSize(int32_t Value) {
  if (Value != FPublishBlockSize) Store(*this, FPublishBlockSize, RoundUpToMultipleOf8(Value));
}

// The buffer setters clamp to the floor instead of rounding. A request for 1000 stores 4096, and
// if the field already holds 4096 the table is not marked modified.
void TZDBBaseTable::SetMaxRowBufferSize(int32_t Value) {
  if (Value != FMaxRowBufferSize) Store(*this, FMaxRowBufferSize, std::max(Value, kMinRowBufferSize));
}

void TZDBBaseTable::SetMaxIndexBufferSize(int32_t Value) {
  if (Value != FMaxIndexBufferSize) Store(*this, FMaxIndexBufferSize, std::max(Value, kMinIndexBufferSize));
}

void TZDBBaseTable::SetMaxBlobBufferSize(int32_t Value) {
  if (Value != FMaxBlobBufferSize) Store(*this, FMaxBlobBufferSize, std::max(Value, kMinBlobBufferSize));
}

void TZDBBaseTable::SetMaxPublishBufferSize(int32_t Value) {
  if (Value != FMaxPublishBufferSize) Store(*this, FMaxPublishBufferSize, std::max(Value, kMinPublishBufferSize));
}

// Grows the page size until the index's columns fit, in whole units of the default page size. With
// a unit of 4096 and 5000 bytes required, (5000 + 4095) / 4096 is 2, giving 8192. The arithmetic
// is 64-bit and capped before narrowing. The size is only ever raised here, since other indexes of
// the table may need the larger page.
void TZDBBaseTable::AdjustIndexPageSize(TZDBBaseTable& Table, const TZDBIndex& Index) {
  const int32_t unit = DefaultIndexPageSize(SizingCharacterSet(Table.GetConfigCharacterSet()));
  const int64_t required = Index.GetColumns().GetRequiredPageSize();
  const int64_t rounded = (required + unit - 1) / unit * unit;
  const int32_t size = static_cast<int32_t>(std::min<int64_t>(rounded, std::numeric_limits<int32_t>::max() / 8 * 8));
  if (size > Table.FIndexPageSize) Table.SetIndexPageSize(size);
}

// The page size is settled while the index is still at hand, because the move on the next line
// gives up ownership and leaves the local pointer null.
void TZDBBaseTable::AddIndex(std::unique_ptr<TZDBIndex> Index) {
  AdjustIndexPageSize(*this, *Index);
  FIndexes->AddOwned(std::move(Index));
}

// ---- checksum and publishing ------------------------------------------------------------------------

void TZDBBaseTable::SetCheckSum() {
  FCheckSum = GetCRC32();
  SetModified(true);
}

// Takes a checksum computed elsewhere, where SetCheckSum computes it from this table's present
// state.
void TZDBBaseTable::AssignCheckSum(uint32_t NewCheckSum) {
  FCheckSum = NewCheckSum;
  SetModified(true);
}

// The checksum form leaves out FCheckSum itself, along with the triggers, constraints, lock slot
// and buffer sizes, so changing those through this class's own fields does not alter these bytes.
void TZDBBaseTable::SaveCheckSumForm(TZDBMemoryStream& Stream) const { Save(Stream, true); }

void TZDBBaseTable::SetPublishCompression(int32_t Value) { Store(*this, FPublishCompression, Value); }
void TZDBBaseTable::SetPublishType(int32_t Value) { Store(*this, FPublishType, Value); }

void TZDBBaseTable::SetIsPublished(bool Value) {
  // Publishing a table that is already published must keep its ID and time, so an unchanged value
  // returns before either is touched.
  if (Value == FPublished) return;
  FPublished = Value;
  if (Value) {
    FPublishedOn = CurrentTimestamp(false);
    FPublishID = NewGuidText();
  } else {
    FPublishedOn = 0;
    FPublishID.clear();
  }
  SetModified(true);
}

// Gives a published table a new identity but keeps FPublishedOn. An unpublished table has an empty
// ID and must keep it, hence the early return.
void TZDBBaseTable::ResetPublishID() {
  if (!FPublished) return;
  FPublishID = NewGuidText();
  SetModified(true);
}

// ---- system column and primary key --------------------------------------------------------------------

TZDBConstraint* TZDBBaseTable::CreateSystemConstraint(bool Altering) {
  // The system columns must exist first: both the constraint and its index take the column at
  // position 0 as their key.
  CreateSystemColumns();
  auto constraint = std::make_unique<TZDBConstraint>(FConfig, FCatalog);
  constraint->SetName(SystemPrimaryKeyName);
  constraint->SetHidden(true);
  constraint->SetConstraintType(ctPrimaryKey);
  constraint->GetConstraintColumns()->AddColumn(FColumns->GetColumn(0));
  // FConstraints owns the constraint from here on. The pointer returned is borrowed, and it is
  // what the error path below uses to take the constraint out again.
  TZDBConstraint* added = FConstraints->AddOwned(std::move(constraint));
  if (Altering) return added;
  // ALTER TABLE builds the index files itself; otherwise the key gets its hidden index now.
  auto index = std::make_unique<TZDBIndex>(FConfig, FCatalog);
  index->SetName(SystemPrimaryKeyName);
  index->SetHidden(true);
  index->SetIndexType(itPrimaryKey);
  TZDBIndex* addedIndex = nullptr;
  // Adding the key is all or nothing. If a step throws, the index goes first, provided it was
  // already added, then the constraint that may refer to it, and the exception travels on to the
  // caller.
  try {
    addedIndex = FIndexes->AddOwned(std::move(index));
    addedIndex->AddColumn(FColumns->GetColumn(0));
    addedIndex->SetOwnerConstraintID(added->GetID());
    // The link is made both ways: the index records the ID of its owner, and the constraint
    // records the index that enforces it. RemoveSystemConstraint finds the index through this
    // second link.
    added->SetEnforcingIndex(addedIndex);
  } catch (...) {
    if (addedIndex != nullptr) FIndexes->DeleteAndFree(addedIndex);
    FConstraints->DeleteAndFree(added);
    throw;
  }
  return added;
}

// Undoes CreateSystemConstraint and tells whether there was anything to undo. With Altering set,
// only the constraint goes and the index is left alone, matching the creation, which makes no
// index in that case either.
bool TZDBBaseTable::RemoveSystemConstraint(bool Altering) {
  for (int32_t i = 0; i < FConstraints->GetCount(); ++i) {
    TZDBConstraint* constraint = FConstraints->GetConstraint(i);
    // Both tests are needed: a visible constraint that happens to carry the system name belongs to
    // the user and must stay.
    if (!constraint->GetHidden() || !TextEqualsIgnoreCase(constraint->GetName(), SystemPrimaryKeyName)) continue;
    if (!Altering && constraint->GetEnforcingIndexSet()) {
      // The index has to be looked up and deleted before the constraint, because its ID is read
      // from the constraint. An index that is no longer there is tolerated.
      TZDBIndex* index = static_cast<TZDBIndex*>(FIndexes->FindByID(constraint->GetEnforcingIndexID(), false));
      if (index != nullptr) FIndexes->DeleteAndFree(index);
    }
    FConstraints->DeleteAndFree(constraint);
    // Returning at once also keeps the loop from going on over a list that has just changed.
    return true;
  }
  return false;
}

// A primary key of either kind is enough, the user's own or the hidden system one. Only a table
// with neither gets the system key, together with its index.
void TZDBBaseTable::CheckForPrimaryKeyConstraint() {
  for (int32_t i = 0; i < FConstraints->GetCount(); ++i)
    if (FConstraints->GetConstraint(i)->GetConstraintType() == ctPrimaryKey) return;
  CreateSystemConstraint(false);
}

// Finds the key a foreign key can refer to. Columns are matched by position, so a key on (a, b)
// does not serve a reference to (b, a), and a key on (a, b, c) does not serve one to (a, b). The
// first match in constraint order wins, and finding none raises an error instead of returning
// null.
TZDBConstraint* TZDBBaseTable::GetConstraintForColumns(const TZDBTargetTableColumns& TargetColumns) const {
  for (int32_t i = 0; i < FConstraints->GetCount(); ++i) {
    TZDBConstraint* constraint = FConstraints->GetConstraint(i);
    if (!constraint->IsKey()) continue;
    const TZDBConstraintColumns& columns = *constraint->GetConstraintColumns();
    if (columns.GetCount() != TargetColumns.GetCount()) continue;
    bool same = true;
    for (int32_t k = 0; k < columns.GetCount() && same; ++k) {
      const TZDBConstraintColumn* own = columns.GetConstraintColumn(k);
      const TZDBTargetTableColumn* target = TargetColumns.GetTargetTableColumn(k);
      if (own->GetColumnID() != target->GetTargetColumnID()) {
        same = false;
        break;
      }
      const auto* ownColumn = static_cast<const TZDBColumn*>(FColumns->FindByID(own->GetColumnID(), false));
      const TZDBColumn* targetColumn = nullptr;
      // A target column that cannot be resolved counts as a mismatch, so the search goes on to the
      // next key and ends, if need be, in the error about missing candidate keys.
      try {
        targetColumn = target->GetTargetColumn();
      } catch (const EZDBException&) {
        targetColumn = nullptr;
      }
      // Equal IDs are not enough: the two definitions must also agree on the data type. Length and
      // scale are not compared here.
      same = ownColumn != nullptr && targetColumn != nullptr &&
             ownColumn->GetDataType() == targetColumn->GetDataType();
    }
    if (same) return constraint;
  }
  NoCandidateKeysError(TargetColumns);
  return nullptr;  // not reached: the error raises
}

// Joins the column names with commas and no spaces, so columns a and b appear as [a,b] in the
// message.
void TZDBBaseTable::NoCandidateKeysError(const TZDBTargetTableColumns& TargetColumns) const {
  String names;
  for (int32_t i = 0; i < TargetColumns.GetCount(); ++i) {
    if (i > 0) names += u',';
    names += TargetColumns.GetTargetTableColumn(i)->GetName();
  }
  TZDBConfigObject::MetadataError(SubstituteArgs(kNoCandidateKeys, {StringView(FName), StringView(names)}));
}

void TZDBBaseTable::InvalidCompressionError() const {
  TZDBConfigObject::MetadataError(SubstituteArgs(kInvalidCompression, {IntToText(FPublishCompression)}));
}

// ---- tables related by constraints ------------------------------------------------------------------

TZDBReferencedTables& TZDBBaseTable::GetConstraintTables() {
  // Created on first use, so the memory counts below have to allow for it being null.
  if (FConstraintTables == nullptr) {
    FConstraintTables = std::make_unique<TZDBReferencedTables>(FConfig, FCatalog);
    FConstraintTables->SetParent(this);
  }
  return *FConstraintTables;
}

void TZDBBaseTable::SetupConstraintTables() {
  // Resolving a constraint's tables can lead back here, so a nested call returns while the outer
  // one is still filling the list.
  if (FConstraintTablesSet || FProcessingConstraintTables) return;
  FProcessingConstraintTables = true;
  // The guard clears the flag on each way out, exceptions included. A flag left set would make
  // later calls here, in ResetConstraintTables and in DependsUponTable return without doing their
  // work.
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FProcessingConstraintTables};
  FIsTargetOfForeignKey = false;
  TZDBReferencedTables& tables = GetConstraintTables();
  tables.Clear();
  for (int32_t i = 0; i < FConstraints->GetCount(); ++i) {
    TZDBConstraint* constraint = FConstraints->GetConstraint(i);
    // Dependencies are dropped before the related tables are asked for, so that the list is built
    // from a fresh lookup.
    constraint->ClearDependencies();
    if (constraint->IsKey()) {
      TZDBSourceConstraints& sources = *constraint->GetSourceConstraints();
      // The presence of a source constraint is what counts, even if its table then cannot be found
      // and nothing is added to the list.
      if (sources.GetCount() > 0) FIsTargetOfForeignKey = true;
      for (int32_t k = 0; k < sources.GetCount(); ++k) {
        TZDBSourceConstraint* source = sources.GetSourceConstraint(k);
        source->ClearDependencies();
        if (TZDBConstraint* foreignKey = source->GetSourceTableConstraint()) foreignKey->ClearDependencies();
        if (TZDBBaseTable* sourceTable = source->GetSourceTable()) tables.Add(sourceTable);
      }
    } else if (constraint->GetConstraintType() == ctForeignKey) {
      if (TZDBBaseTable* target = constraint->GetTargetTable()) tables.Add(target);
    }
  }
  // RemoveDuplicates compares neighbours only, so the sort has to come first. Duplicates are
  // normal: two foreign keys to one table add that table twice.
  tables.SortByLockSlot();
  tables.RemoveDuplicates();
}

void TZDBBaseTable::ResetConstraintTables() {
  // While a walk through the constraints is running, clearing the list or the dependencies would
  // pull them from under it, so the call does nothing.
  if (FProcessingConstraintTables) return;
  FIsTargetOfForeignKey = false;
  if (FConstraintTables != nullptr) FConstraintTables->Clear();
  for (int32_t i = 0; i < FConstraints->GetCount(); ++i) {
    TZDBConstraint* constraint = FConstraints->GetConstraint(i);
    constraint->ClearDependencies();
    if (!constraint->IsKey()) continue;
    TZDBSourceConstraints& sources = *constraint->GetSourceConstraints();
    for (int32_t k = 0; k < sources.GetCount(); ++k) sources.GetSourceConstraint(k)->ClearDependencies();
  }
  FConstraintTablesSet = false;
}

// Removes the back links that this table's foreign keys left on the keys they refer to. Each
// target found is flagged as having a constraint altered, even when the particular key is not
// found; ClearDependencies takes that flag off again.
void TZDBBaseTable::RemoveSourceConstraints() {
  for (int32_t i = 0; i < FConstraints->GetCount(); ++i) {
    TZDBConstraint* constraint = FConstraints->GetConstraint(i);
    if (constraint->GetConstraintType() != ctForeignKey) continue;
    TZDBBaseTable* target = constraint->GetTargetTable();
    if (target == nullptr) continue;
    target->SetAlteringConstraint(true);
    if (TZDBConstraint* key = constraint->GetTargetTableConstraint()) key->RemoveSourceConstraint(constraint);
  }
}

// Searches depth first along the foreign keys. If A refers to B and B to C, A depends upon C. The
// flag is the one SetupConstraintTables uses, so a question asked while that method runs on this
// table answers false.
bool TZDBBaseTable::DependsUponTable(TZDBBaseTable* TableToCheck) {
  // A walk already running through this table ends here, so that cycles of foreign keys end.
  if (FProcessingConstraintTables) return false;
  FProcessingConstraintTables = true;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FProcessingConstraintTables};
  for (int32_t i = 0; i < FConstraints->GetCount(); ++i) {
    TZDBConstraint* constraint = FConstraints->GetConstraint(i);
    if (constraint->GetConstraintType() != ctForeignKey) continue;
    TZDBBaseTable* target = constraint->GetTargetTable();
    if (target == nullptr) continue;
    // A table that refers to itself answers true whatever table is asked about, and so does a
    // table that reaches it. TForeignKeyLevels has to give the same result, which is why it has
    // the level Everything.
    if (target == TableToCheck || target == this) return true;
    if (target->DependsUponTable(TableToCheck)) return true;
  }
  return false;
}

void TZDBBaseTable::DecompileDependentViews() {
  // The list of dependents is refreshed first, since a view missing from it would stay compiled
  // against the old table. Dependents that are not views are passed over.
  UpdateDependencies();
  TZDBSelectedConfigObjects& dependencies = GetDependencies();
  for (int32_t i = 0; i < dependencies.GetCount(); ++i)
    if (auto* view = dynamic_cast<TZDBView*>(dependencies.GetObject(i))) view->Decompile();
}

// Works in two passes. A target ID of 0 stands for a reference to this table itself and is
// replaced by its ID; then the targets are looked up. The IDs must be filled first, because the
// second pass recognises a self-reference by them.
void TZDBBaseTable::FillForeignKeyTableIDs() {
  for (int32_t i = 0; i < FConstraints->GetCount(); ++i) {
    TZDBConstraint* constraint = FConstraints->GetConstraint(i);
    if (constraint->GetConstraintType() != ctForeignKey || constraint->GetTargetTableID() != 0) continue;
    constraint->AssignTargetTableID(FID);
  }
  for (int32_t i = 0; i < FConstraints->GetCount(); ++i) {
    TZDBConstraint* constraint = FConstraints->GetConstraint(i);
    if (constraint->GetConstraintType() != ctForeignKey || constraint->GetTargetTableID() == 0) continue;
    // While the table is being added it is not in its container yet: a reference to itself is
    // recognised by the ID.
    TZDBBaseTable* target = constraint->GetTargetTableID() == FID ? this : nullptr;
    if (target == nullptr) {
      // A target that cannot be resolved is passed over, so validating this table does not fail
      // merely because the other one is unavailable.
      try {
        target = constraint->GetTargetTable();
      } catch (const EZDBException&) {
        target = nullptr;
      }
    }
    if (target != nullptr) FillSourceTableIDs(*target);
  }
}

void TZDBBaseTable::FillSourceTableIDs(TZDBBaseTable& TargetTable) {
  TZDBConstraints& constraints = TargetTable.GetConstraints();
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    TZDBConstraint* key = constraints.GetConstraint(i);
    if (!key->IsKey()) continue;
    TZDBSourceConstraints& sources = *key->GetSourceConstraints();
    for (int32_t k = 0; k < sources.GetCount(); ++k) sources.GetSourceConstraint(k)->AssignSourceTableID(FID);
  }
}

// Finds the copy being built for this table, told from its source by the maintenance flag and not
// by its ID. TZDBTemporaryTables::IsDuplicate is what lets the two stand side by side. The pointer
// is borrowed, and null means there is no schema or no copy.
TZDBBaseTable* TZDBBaseTable::MaintenanceCopy() const {
  TZDBSchema* schema = GetSchema();
  if (schema == nullptr) return nullptr;
  // A session-temporary source shares the container, and its ID, with its copy.
  const TZDBTemporaryTables& tables = schema->GetTemporaryTables();
  for (int32_t i = 0; i < tables.GetCount(); ++i) {
    auto* copy = static_cast<TZDBBaseTable*>(tables.GetObject(i));
    if (copy != this && copy->GetID() == FID && copy->GetMaintenance()) return copy;
  }
  return nullptr;
}

// ---- flags and visitors ---------------------------------------------------------------------------------

void TZDBBaseTable::SetSystemObject(bool Value) {
  TZDBVirtualTable::SetSystemObject(Value);
  // The base class knows nothing of the constraints, which this class adds, so each of these flags
  // has to be handed on to them separately.
  FConstraints->SetSystemObject(Value);
}

void TZDBBaseTable::SetTemporary(bool Value) {
  TZDBVirtualTable::SetTemporary(Value);
  FConstraints->SetTemporary(Value);
}

void TZDBBaseTable::SetTemporaryForSession(bool Value) {
  TZDBVirtualTable::SetTemporaryForSession(Value);
  FConstraints->SetTemporaryForSession(Value);
}

String TZDBBaseTable::GetTypeName() const {
  // A maintenance copy is kept among the temporary tables but stands for the table it will
  // replace, so messages call it simply a table.
  if ((FTemporary || FTemporaryForSession) && !FMaintenance) return u"temporary table";
  return u"table";
}

// Also ends the transient states of an alteration: after this call, CheckReference and its
// companions work on the table itself again and no longer on a copy.
void TZDBBaseTable::ClearDependencies() {
  TZDBVirtualTable::ClearDependencies();
  FMaintaining = false;
  FDelayedConstraintCheck = false;
  FAlteringConstraint = false;
  FAlterState = 0;
  if (FTableObjects != nullptr) FTableObjects->Clear();
}

void TZDBBaseTable::CheckReference(TZDBConfigObject* ReferencedObject) {
  // During maintenance the copy holds the definition that is to be, so its parts are the ones
  // checked. A reference that the alteration has already dropped must not block the change merely
  // because the old definition still has it. Without a copy the normal check runs.
  TZDBBaseTable* copy = FMaintaining ? MaintenanceCopy() : nullptr;
  if (copy == nullptr) {
    TZDBVirtualTable::CheckReference(ReferencedObject);
    FConstraints->CheckReference(ReferencedObject);
    return;
  }
  copy->FColumns->CheckReference(ReferencedObject);
  copy->FIndexes->CheckReference(ReferencedObject);
  copy->FTriggers->CheckReference(ReferencedObject);
  copy->FConstraints->CheckReference(ReferencedObject);
}

void TZDBBaseTable::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  // With a copy present, only the parts of the copy are updated and this table's own stay as they
  // were. The base class call is made only when the table itself is the target.
  TZDBBaseTable* copy = FMaintaining ? MaintenanceCopy() : nullptr;
  TZDBBaseTable& target = copy != nullptr ? *copy : *this;
  if (copy == nullptr) TZDBPrivilegedSchemaObject::UpdateReferenceID(ReferencedObject, NewID);
  target.FColumns->UpdateReferenceID(ReferencedObject, NewID);
  target.FIndexes->UpdateReferenceID(ReferencedObject, NewID);
  target.FConstraints->UpdateReferenceID(ReferencedObject, NewID);
  target.FTriggers->UpdateReferenceID(ReferencedObject, NewID);
}

void TZDBBaseTable::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  // Chooses its target in the same way as UpdateReferenceID; the two should stay alike, or IDs and
  // names would be changed in different definitions.
  TZDBBaseTable* copy = FMaintaining ? MaintenanceCopy() : nullptr;
  TZDBBaseTable& target = copy != nullptr ? *copy : *this;
  if (copy == nullptr) TZDBPrivilegedSchemaObject::RenameReference(ReferencedObject, NewName);
  target.FColumns->RenameReference(ReferencedObject, NewName);
  target.FIndexes->RenameReference(ReferencedObject, NewName);
  target.FConstraints->RenameReference(ReferencedObject, NewName);
  target.FTriggers->RenameReference(ReferencedObject, NewName);
}

bool TZDBBaseTable::DependencyExists(TZDBConfigObject* SourceObject, bool OrderedOnly) {
  return TZDBVirtualTable::DependencyExists(SourceObject, OrderedOnly) ||
         FConstraints->DependencyExists(SourceObject, OrderedOnly);
}

int64_t TZDBBaseTable::GetMemorySize() const {
  // The base class has counted its own fields, so only the difference between the two sizes is
  // added for the fields of this class.
  int64_t size = TZDBVirtualTable::GetMemorySize() + FColumns->GetMemorySize() + FIndexes->GetMemorySize() +
                 FTriggers->GetMemorySize() + FConstraints->GetMemorySize() +
                 static_cast<int64_t>(sizeof(TZDBBaseTable) - sizeof(TZDBVirtualTable)) +
                 static_cast<int64_t>(FPublishID.size() * sizeof(Char));
  if (FConstraintTables != nullptr) size += FConstraintTables->GetMemorySize();
  return size;
}

int32_t TZDBBaseTable::GetMemoryCount() const {
  int32_t count = TZDBVirtualTable::GetMemoryCount() + FColumns->GetMemoryCount() + FIndexes->GetMemoryCount() +
                  FTriggers->GetMemoryCount() + FConstraints->GetMemoryCount();
  if (FConstraintTables != nullptr) count += FConstraintTables->GetMemoryCount();
  return count;
}

void TZDBBaseTable::Reset() {
  TZDBVirtualTable::Reset();
  FConstraints->Reset();
}

void TZDBBaseTable::Compile() {
  TZDBVirtualTable::Compile();
  FColumns->Compile();
  FConstraints->Compile();
  FTriggers->Compile();
}

void TZDBBaseTable::Decompile() {
  FTriggers->Decompile();
  FConstraints->Decompile();
  FColumns->Decompile();
  TZDBVirtualTable::Decompile();
}

// Builds a table whose definition comes from code and not from a stream: system columns and key,
// privileges, then whatever the load function describes. Without a load function the table has
// only its system part.
void TZDBBaseTable::DynamicCreate() {
  CreateSystemColumns();
  CreateSystemConstraint(false);
  GrantDefaultPrivileges();
  if (FConfig != nullptr && FConfig->GetPublicRole() != nullptr)
    GrantPrivilege(FConfig->GetSystemUser(), FConfig->GetPublicRole(), PrivilegeSelect);
  if (FTableLoadClass != nullptr) {
    TZDBInfoTableDef definition;
    FTableLoadClass(SizingCharacterSet(GetConfigCharacterSet()), definition);
    // A block size of 0 means no preference and keeps the default. The buffer sizes have no such
    // test, so a 0 there becomes the minimum through the setter.
    if (definition.BlobBlockSize != 0) SetBlobBlockSize(definition.BlobBlockSize);
    SetMaxRowBufferSize(definition.MaxRowBufferSize);
    SetMaxIndexBufferSize(definition.MaxIndexBufferSize);
    SetMaxBlobBufferSize(definition.MaxBlobBufferSize);
    for (const TZDBInfoColumnDef& column : definition.Columns) {
      TZDBColumn* added = FColumns->AddColumn(column.Name, column.DataType, column.SubType, column.Length,
                                              column.Scale);
      if (column.IgnoreCase) added->SetIgnoreCase(true);
    }
    for (const TZDBInfoIndexDef& index : definition.Indexes) {
      auto created = std::make_unique<TZDBIndex>(FConfig, FCatalog);
      created->SetName(index.Name);
      TZDBIndex* added = FIndexes->AddOwned(std::move(created));
      // The position counts over the whole column list, in which the system columns were created
      // first, so a definition has to allow for them in its numbers.
      added->AddColumn(FColumns->GetColumn(index.ColumnPosition));
    }
  }
  // Validation waits until the columns are complete, because it derives the row size from them.
  Validate();
  TZDBVirtualTable::DynamicCreate();
}

void TZDBBaseTable::GrantAllPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) {
  // Relies on the privilege numbers from PrivilegeSelect to PrivilegeDrop being consecutive; a
  // number inserted between them is granted here as well.
  for (int32_t number = PrivilegeSelect; number <= PrivilegeDrop; ++number)
    GrantPrivilege(EffectiveUser, GrantTo, number);
}

void TZDBBaseTable::GrantRestrictedPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeSelect);
  // A system table can be read but not changed by holders of the restricted set, so for it the
  // grant ends with select.
  if (FSystemObject) return;
  for (int32_t number : {PrivilegeInsert, PrivilegeUpdate, PrivilegeDelete})
    GrantPrivilege(EffectiveUser, GrantTo, number);
}

// ---- copy, compare, persistence, validation -------------------------------------------------------------

void TZDBBaseTable::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  // The base part is copied even if the source is not a base table; the fields below are then left
  // as they are. Values go straight into the fields, with no rounding and no clamping. The copy
  // also takes over the publish ID, so a table that needs an identity of its own must call
  // ResetPublishID.
  TZDBVirtualTable::Assign(FromObject, CopyReferences);
  const auto* from = dynamic_cast<const TZDBBaseTable*>(&FromObject);
  if (from == nullptr) return;
  FEncrypted = from->FEncrypted;
  FRowsetRowSize = from->FRowsetRowSize;
  FIndexPageSize = from->FIndexPageSize;
  FBlobBlockSize = from->FBlobBlockSize;
  FPublishBlockSize = from->FPublishBlockSize;
  FConstraints->Assign(*from->FConstraints, CopyReferences);
  FMaxRowBufferSize = from->FMaxRowBufferSize;
  FMaxIndexBufferSize = from->FMaxIndexBufferSize;
  FMaxBlobBufferSize = from->FMaxBlobBufferSize;
  FMaxPublishBufferSize = from->FMaxPublishBufferSize;
  FPublishCompression = from->FPublishCompression;
  FPublished = from->FPublished;
  FPublishedOn = from->FPublishedOn;
  FPublishID = from->FPublishID;
  FPublishType = from->FPublishType;
}

bool TZDBBaseTable::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBBaseTable*>(&ObjectToCompare);
  // The type test comes first because the long comparison below reads fields that only a base
  // table has. CompareID is passed on to the base class and the constraints, so the caller's
  // choice holds for the parts too.
  if (other == nullptr || !TZDBVirtualTable::Compare(ObjectToCompare, CompareID)) return false;
  return FCheckSum == other->FCheckSum && FEncrypted == other->FEncrypted &&
         FRowsetRowSize == other->FRowsetRowSize && FIndexPageSize == other->FIndexPageSize &&
         FBlobBlockSize == other->FBlobBlockSize && FPublishBlockSize == other->FPublishBlockSize &&
         FConstraints->Compare(*other->FConstraints, CompareID) && FMaxRowBufferSize == other->FMaxRowBufferSize &&
         FMaxIndexBufferSize == other->FMaxIndexBufferSize && FMaxBlobBufferSize == other->FMaxBlobBufferSize;
}

// Writes one of two forms. The checksum form is independent of the catalog version in this
// method's own fields, and stops after the published flag. The full form is what Load reads back,
// and its order depends on the version.
void TZDBBaseTable::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBPrivilegedCatalogObject::Save(Stream, CRCOnly);
  // The user version has two possible places: here for kVersion204 and later, or after the
  // checksum for older catalogs. In the full form the two conditions exclude each other, so it is
  // written once.
  if (CRCOnly || StreamVersion() >= kVersion204) Stream.WriteCurrency(FUserVersion);
  FColumns->Save(Stream, CRCOnly);
  if (CRCOnly && FMaintenance) {
    // A maintenance copy hashes like its source, whose system indexes the count would leave out.
    for (int32_t i = 0; i < FIndexes->GetCount(); ++i)
      if (CopyIndexInCheckSum(*FIndexes->GetIndex(i))) FIndexes->GetIndex(i)->Save(Stream, true);
  } else {
    FIndexes->Save(Stream, CRCOnly);
  }
  if (CRCOnly) {
    Stream.WriteBoolean(FEncrypted);
    for (int32_t value : {FRowsetRowSize, FIndexPageSize, FBlobBlockSize, FPublishBlockSize, FPublishCompression})
      Stream.WriteInteger(value);
    Stream.WriteBoolean(FPublished);
    return;
  }
  // The rest follows the layout of the catalog's version, so that a catalog written in an older
  // version reads back the same.
  const Currency version = StreamVersion();
  // Triggers stand before the lock slot from kVersion103 on, and after the constraints in older
  // layouts. A stream at kVersion105 therefore has triggers, lock slot, checksum, user version,
  // sizes, constraints and buffer sizes in that order.
  if (version >= kVersion103) FTriggers->Save(Stream, false);
  Stream.WriteInteger(FLockSlot);
  // The cast keeps the bits and Load casts them back: a checksum of 0xFFFFFFFF is stored as -1 and
  // returns unchanged.
  Stream.WriteInteger(static_cast<int32_t>(FCheckSum));
  if (version < kVersion204) Stream.WriteCurrency(FUserVersion);
  Stream.WriteBoolean(FEncrypted);
  for (int32_t value : {FRowsetRowSize, FIndexPageSize, FBlobBlockSize}) Stream.WriteInteger(value);
  if (version >= kVersion200) Stream.WriteInteger(FPublishBlockSize);
  FConstraints->Save(Stream, false);
  if (version < kVersion103) FTriggers->Save(Stream, false);
  if (version >= kVersion105)
    for (int32_t value : {FMaxRowBufferSize, FMaxIndexBufferSize, FMaxBlobBufferSize}) Stream.WriteInteger(value);
  if (version >= kVersion200) {
    Stream.WriteInteger(FMaxPublishBufferSize);
    Stream.WriteInteger(FPublishCompression);
    Stream.WriteBoolean(FPublished);
    Stream.WriteLargeInt(FPublishedOn);
    Stream.WriteString(FPublishID);
  }
  if (version >= kVersion204) Stream.WriteInteger(FPublishType);
}

void TZDBBaseTable::Load(TZDBMemoryStream& Stream) {
  TZDBPrivilegedCatalogObject::Load(Stream);
  const Currency version = StreamVersion();
  // Defaults go in before reading, because an older stream does not contain all the fields and
  // this object may hold values from earlier use. A stream below kVersion200, for instance, leaves
  // the table unpublished with the default publish block size and compression 0.
  ResetSizes();
  FPublished = false;
  FPublishedOn = 0;
  FPublishID.clear();
  FUserVersion = Currency::FromInt(1);
  if (version >= kVersion204) FUserVersion = LoadCurrency(Stream);
  FColumns->Load(Stream);
  FIndexes->Load(Stream);
  if (version >= kVersion103) FTriggers->Load(Stream);
  FLockSlot = LoadInteger(Stream);
  FCheckSum = static_cast<uint32_t>(LoadInteger(Stream));
  if (version < kVersion204) FUserVersion = LoadCurrency(Stream);
  FEncrypted = LoadBoolean(Stream);
  // Sizes are taken as stored, with no rounding or clamping, so that loading does not mark the
  // table modified through the setters. Validate judges them later.
  FRowsetRowSize = LoadInteger(Stream);
  FIndexPageSize = LoadInteger(Stream);
  FBlobBlockSize = LoadInteger(Stream);
  if (version >= kVersion200) FPublishBlockSize = LoadInteger(Stream);
  FConstraints->Load(Stream);
  if (version < kVersion103) FTriggers->Load(Stream);
  if (version >= kVersion105) {
    FMaxRowBufferSize = LoadInteger(Stream);
    FMaxIndexBufferSize = LoadInteger(Stream);
    FMaxBlobBufferSize = LoadInteger(Stream);
  }
  if (version >= kVersion200) {
    FMaxPublishBufferSize = LoadInteger(Stream);
    FPublishCompression = LoadInteger(Stream);
    FPublished = LoadBoolean(Stream);
    FPublishedOn = LoadLargeInt(Stream);
    FPublishID = LoadString(Stream);
  }
  if (version >= kVersion204) FPublishType = LoadInteger(Stream);
}

void TZDBBaseTable::Validate() {
  TZDBVirtualTable::Validate();
  FColumns->Validate();
  FIndexes->Validate();
  FTriggers->Validate();
  FConstraints->Validate();
  // During maintenance neither the source nor its copy fills in table IDs: this step would also
  // write to the constraints of the target tables.
  if (!FMaintaining && !FMaintenance) FillForeignKeyTableIDs();
  // The row size follows from the columns, so it is worked out anew here and replaces whatever was
  // set or loaded. This goes past the setter and leaves the modified mark alone.
  FRowsetRowSize = RoundUpToMultipleOf8(FColumns->GetRowsetRowSize());
  const int32_t characterSet = SizingCharacterSet(GetConfigCharacterSet());
  // Raises the message with the limit in it, so a caller learns the value to reach. The checks run
  // in order and the first that fails decides the error.
  auto check = [this](bool Failed, const char16_t* Template, int32_t Number) {
    if (Failed) TZDBConfigObject::MetadataError(SubstituteArgs(Template, {IntToText(Number)}));
  };
  const int32_t minPage = MinIndexPageSize(characterSet);
  const int32_t minBlob = MinBlobBlockSize(characterSet);
  const int32_t minPublish = MinPublishBlockSize(characterSet);
  check(FIndexPageSize < minPage, kIndexPageBelow, minPage);
  check(FIndexPageSize % 8 != 0, kIndexPageMultiple, 8);
  check(FBlobBlockSize < minBlob, kBlobBlockBelow, minBlob);
  check(FBlobBlockSize % 8 != 0, kBlobBlockMultiple, 8);
  check(FPublishBlockSize < minPublish, kPublishBlockBelow, minPublish);
  check(FPublishBlockSize % 8 != 0, kPublishBlockMultiple, 8);
  check(FMaxRowBufferSize < kMinRowBufferSize, kRowBufferBelow, kMinRowBufferSize);
  check(FMaxIndexBufferSize < kMinIndexBufferSize, kIndexBufferBelow, kMinIndexBufferSize);
  check(FMaxBlobBufferSize < kMinBlobBufferSize, kBlobBufferBelow, kMinBlobBufferSize);
  check(FMaxPublishBufferSize < kMinPublishBufferSize, kPublishBufferBelow, kMinPublishBufferSize);
  // Levels 0 to 9 are accepted. This message shows the offending value, where the size checks
  // above show the limit.
  if (FPublishCompression < 0 || FPublishCompression > 9) InvalidCompressionError();
}

// ---- containers ---------------------------------------------------------------------------------------

TZDBBaseTable* TZDBBaseTables::GetBaseTable(int32_t Index) const { return static_cast<TZDBBaseTable*>(GetObject(Index)); }

bool TZDBTemporaryTables::IsDuplicate(TZDBConfigObject* NewObject, TZDBConfigObject* Existing) const {
  const auto* added = dynamic_cast<const TZDBVirtualTable*>(NewObject);
  const auto* present = dynamic_cast<const TZDBVirtualTable*>(Existing);
  // Two entries with one ID are allowed when exactly one of them is a maintenance copy. Two
  // copies, or two ordinary tables, with the same ID fall through to the normal test.
  if (added != nullptr && present != nullptr && added->GetID() == present->GetID() &&
      added->GetMaintenance() != present->GetMaintenance())
    return false;
  return TZDBBaseTables::IsDuplicate(NewObject, Existing);
}

void TZDBBaseTables::ResetPublishIDs() {
  for (int32_t i = 0; i < GetCount(); ++i) GetBaseTable(i)->ResetPublishID();
}

TZDBBaseTable* TZDBReferencedTables::GetBaseTable(int32_t Index) const {
  return static_cast<TZDBBaseTable*>(GetObject(Index));
}

namespace {

// Compares instead of subtracting, since a difference of two 64-bit values can overflow and turn
// the order around.
int32_t Order(int64_t A, int64_t B) { return A < B ? -1 : (A > B ? 1 : 0); }

}  // namespace

void TZDBReferencedTables::SortByLockSlot() {
  Sort([](const TZDBConfigObject* A, const TZDBConfigObject* B) {
    return Order(static_cast<const TZDBVirtualTable*>(A)->GetLockSlot(),
                 static_cast<const TZDBVirtualTable*>(B)->GetLockSlot());
  });
}

void TZDBReferencedTables::SortByID() {
  Sort([](const TZDBConfigObject* A, const TZDBConfigObject* B) { return Order(A->GetID(), B->GetID()); });
}

namespace {

// Levels of tables in the foreign-key order, so that a sort on them is a strict weak order: a table's
// level is above that of every table it depends upon through its foreign keys (DependsUponTable),
// except that the tables of one cycle depend upon each other and share a level, and that a table with
// a foreign key to itself depends upon every table: it, and every table that reaches it, take the
// highest level. The strongly connected parts of the foreign-key graph are found once per sort
// (Tarjan's walk), each part after every part it reaches, so its level follows from theirs.
class TForeignKeyLevels {
 public:
  // The largest value a level can take. Nothing may be added to it, which is why the level
  // calculation tests for it before adding 1.
  static constexpr int64_t Everything = std::numeric_limits<int64_t>::max();

  // Computes levels on demand. One visit settles every table reachable from this one, so later
  // questions about those are plain lookups. The second find is needed because the first iterator
  // was the end of the map.
  int64_t Of(TZDBBaseTable* Table) {
    auto found = FNodes.find(Table);
    if (found == FNodes.end()) {
      Visit(Table);
      found = FNodes.find(Table);
    }
    return found->second.Level;
  }

 private:
  // Index is the order of first visit, and Low the smallest index known to be reachable within the
  // open part of the walk. Level has a meaning only once Done is set.
  struct TNode {
    int32_t Index = 0;
    int32_t Low = 0;
    bool OnStack = false;
    bool Done = false;
    int64_t Level = 0;
  };

  // Lists the tables this one refers to. A table appears once for each foreign key to it, and
  // appears in its own list if it refers to itself; repeats do not change the levels.
  static std::vector<TZDBBaseTable*> Targets(TZDBBaseTable* Table) {
    std::vector<TZDBBaseTable*> targets;
    TZDBConstraints& constraints = Table->GetConstraints();
    for (int32_t i = 0; i < constraints.GetCount(); ++i) {
      TZDBConstraint* constraint = constraints.GetConstraint(i);
      if (constraint->GetConstraintType() != ctForeignKey) continue;
      if (TZDBBaseTable* target = constraint->GetTargetTable()) targets.push_back(target);
    }
    return targets;
  }

  // Node references stay valid while the map grows (only the iterators move).
  void Visit(TZDBBaseTable* Table) {
    // The node is entered and numbered before its targets are followed, so a cycle leading back
    // here finds it and does not visit it again. The recursion goes as deep as the longest chain
    // of foreign keys it follows.
    TNode& node = FNodes[Table];
    node.Index = node.Low = FNext++;
    node.OnStack = true;
    FStack.push_back(Table);
    for (TZDBBaseTable* target : Targets(Table)) {
      auto found = FNodes.find(target);
      if (found == FNodes.end()) {
        Visit(target);
        // If the target's part is already complete, its Low is its own index, which is higher than
        // this node's, and the minimum changes nothing. It is lower only when the target leads
        // back to a table still on the stack.
        node.Low = std::min(node.Low, FNodes[target].Low);
      } else if (found->second.OnStack) {
        node.Low = std::min(node.Low, found->second.Index);
      }
    }
    // Only the first visited table of a part closes it. With A and B referring to each other, A
    // gets index 0 and B index 1; B sees A on the stack, lowers Low to 0 and returns here, still
    // stacked. Back in A, Low equals Index, and B and A are popped together.
    if (node.Low != node.Index) return;
    std::vector<TZDBBaseTable*> part;
    for (;;) {
      TZDBBaseTable* member = FStack.back();
      FStack.pop_back();
      FNodes[member].OnStack = false;
      part.push_back(member);
      if (member == Table) break;
    }
    // A part with no foreign keys leading out of it stays at level 0. If orders refers to
    // customers and customers to regions, regions gets 0, customers 1 and orders 2. If A and B
    // refer to each other and B also to regions, both get 1.
    int64_t level = 0;
    for (TZDBBaseTable* member : part) {
      for (TZDBBaseTable* target : Targets(member)) {
        // This must come before the Done test: a table that refers to itself is not done yet, so
        // the line after would skip it. Once set, the maximum keeps this level through the
        // remaining targets.
        if (target == member) level = Everything;
        const TNode& reached = FNodes[target];
        if (!reached.Done) continue;  // a member of this part
        level = reached.Level == Everything ? Everything : std::max(level, reached.Level + 1);
        if (level == Everything) break;
      }
      if (level == Everything) break;
    }
    // Levels are handed out only after the whole part has been examined, since the loop above
    // tells members from outside tables by Done being unset.
    for (TZDBBaseTable* member : part) {
      TNode& done = FNodes[member];
      done.Level = level;
      done.Done = true;
    }
  }

  std::unordered_map<TZDBBaseTable*, TNode> FNodes;
  // Holds the visited tables whose part is not yet complete, in order of visit, so that a part
  // always lies together at the top when it is closed.
  std::vector<TZDBBaseTable*> FStack;
  int32_t FNext = 0;
};

}  // namespace

// Orders by batch time stamp, earliest first, and within one stamp by level, so a table comes
// after those its foreign keys refer to. Tables of one cycle compare as equal.
void TZDBReferencedTables::SortByTimeStamp() {
  // The levels are taken once: a comparison that walked the foreign keys pair by pair would not be an
  // order (equal to a table that another equal one must follow), which no sort may be given.
  TForeignKeyLevels levels;
  // Keyed by the base class pointer because that is what the comparison receives. It is filled for
  // each table in the list beforehand, so the at calls find their entry.
  std::unordered_map<const TZDBConfigObject*, int64_t> level;
  for (int32_t i = 0; i < GetCount(); ++i) level[GetObject(i)] = levels.Of(GetBaseTable(i));
  Sort([&level](const TZDBConfigObject* A, const TZDBConfigObject* B) {
    const int32_t byStamp = Order(static_cast<const TZDBBaseTable*>(A)->GetBatchTimeStamp(),
                                  static_cast<const TZDBBaseTable*>(B)->GetBatchTimeStamp());
    if (byStamp != 0) return byStamp;
    return Order(level.at(A), level.at(B));
  });
}

void TZDBReferencedTables::RemoveDuplicates() {
  // Runs backwards so that a deletion does not shift entries still to be looked at, and keeps the
  // first of each run. IDs 4, 4, 7 become 4, 7, while 4, 7, 4 stays as it is because only
  // neighbours are compared. Lists of no or one entry skip the loop.
  for (int32_t i = GetCount() - 1; i >= 1; --i)
    if (GetObject(i)->GetID() == GetObject(i - 1)->GetID()) Delete(i);
}

}  // namespace zdb
