/*
 * Keeps the primary key, unique, foreign key and check constraints of a table: builds their parts,
 * resolves what they refer to, writes their SQL and stream form and works out what an ALTER TABLE
 * must do. References are stored as IDs, with 0 for none; a getter looks the object up on first
 * use and caches a pointer it does not own. A foreign key holds the IDs of its target table, key
 * and columns, and the key keeps a back reference to it. The type comes first, because it decides
 * which containers or expression exist, and copying, comparing and saving count on the parts
 * matching it.
 */
#include "engine/catalog/zdbcatalog_constraint.h"

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

// Raw units are ten-thousandths, so 20400 is version 2.04. Save and Load both test against it to
// decide whether the error code and message are in the stream.
constexpr Currency kVersion204 = Currency::FromRaw(20400);
constexpr char16_t kLineBreak[] = u"\r\n";

constexpr char16_t kInvalidType[] = u"The constraint type is invalid";
constexpr char16_t kInvalidAction[] = u"The constraint update or delete action is invalid or not supported";
constexpr char16_t kBlobColumn[] = u"The BLOB column %s cannot be used in a constraint";
constexpr char16_t kTemporaryMix[] =
    u"Foreign keys cannot be established between temporary tables and non-temporary tables";
constexpr char16_t kTypeAlter[] = u"You cannot alter the constraint type";

// The GetName methods return a reference, so the empty answer for an unresolved column must be an
// object that outlives the call, not a temporary.
const String kEmpty;

String QuoteText(StringView Text) { return QuoteWithChar(TrimSQLText(Text), u'\''); }

// Turns a stored ID into a cached pointer. An ID of 0 or a missing container gives null, while an
// ID the container does not know raises an error. A filled cache is returned without comparing it
// to the ID, so code that changes the ID must also replace or clear the cache. The container must
// hold objects of type T, since the cast is unchecked.
template <class T>
T* Resolve(T*& Cache, const TZDBConfigObjects* Container, int32_t ID) {
  if (Cache == nullptr && ID != 0 && Container != nullptr) Cache = static_cast<T*>(Container->FindByID(ID, true));
  return Cache;
}

// The table a lookup by ID lands on: the maintenance copy while the found table is maintained.
TZDBBaseTable* TableByID(TZDBSchema* Schema, int32_t ID) {
  // No schema or no ID means no reference, which is a normal answer and not an error.
  if (Schema == nullptr || ID == 0) return nullptr;
  auto* table = static_cast<TZDBBaseTable*>(Schema->GetTables().FindByID(ID, false));
  // While a table is maintained, its copy sits among the temporary tables under the same ID. If no
  // copy is there yet, the table found first is returned.
  if (table != nullptr && table->GetMaintaining()) {
    if (auto* copy = static_cast<TZDBBaseTable*>(Schema->GetTemporaryTables().FindByID(ID, false))) return copy;
  }
  // A session's temporary tables are searched after the ordinary ones, so an ordinary table wins
  // when both have the ID.
  if (table == nullptr) table = static_cast<TZDBBaseTable*>(Schema->GetTemporaryTables().FindByID(ID, false));
  // Neither list has the ID: the lookup is repeated with the raising flag just to throw the usual
  // not-found error.
  if (table == nullptr) Schema->GetTables().FindByID(ID, true);
  return table;
}

// Position counts: columns 1, 2 and columns 2, 1 are different keys. Two absent lists are equal,
// one absent list is not equal to a present one.
bool SameColumnsByID(const TZDBConstraintColumns* A, const TZDBConstraintColumns* B) {
  if (A == nullptr || B == nullptr) return A == B;
  if (A->GetCount() != B->GetCount()) return false;
  for (int32_t i = 0; i < A->GetCount(); ++i)
    if (A->GetConstraintColumn(i)->GetColumnID() != B->GetConstraintColumn(i)->GetColumnID()) return false;
  return true;
}

// Same rule as SameColumnsByID, for the referenced columns of a foreign key.
bool SameTargetColumnsByID(const TZDBTargetTableColumns* A, const TZDBTargetTableColumns* B) {
  if (A == nullptr || B == nullptr) return A == B;
  if (A->GetCount() != B->GetCount()) return false;
  for (int32_t i = 0; i < A->GetCount(); ++i)
    if (A->GetTargetTableColumn(i)->GetTargetColumnID() != B->GetTargetTableColumn(i)->GetTargetColumnID())
      return false;
  return true;
}

// Names of objects that may not resolve (a damaged or detached definition) compare as empty.
template <class F>
String SafeName(F&& Get) {
  try {
    // Only engine exceptions count as an unresolved name; others pass through to the caller.
    return Get();
  } catch (const EZDBException&) {
    return String();
  }
}

}  // namespace

// Finds the nearest enclosing base table. The walk starts at the parent, so a table passed in is
// not its own answer. For a constraint column it climbs through the column container, the
// constraint and the constraint container. A null or detached object gives null.
TZDBBaseTable* OwningBaseTable(const TZDBConfigObject* Object) {
  for (TZDBConfigObject* parent = Object != nullptr ? Object->GetParent() : nullptr; parent != nullptr;
       parent = parent->GetParent())
    if (auto* table = ExactOrDynamicCast<TZDBBaseTable>(parent)) return table;
  return nullptr;
}

// ---- parts ----------------------------------------------------------------------------------------------

TZDBConstraint* TZDBConstraintPart::GetConstraint() const {
  // The direct parent is the container, and CreateParts made the constraint the parent of that
  // container. The result is null while the part is not in a container.
  return FParent != nullptr ? ExactOrDynamicCast<TZDBConstraint>(FParent->GetParent()) : nullptr;
}

// Dependencies are reported against the owning table; a detached part has none and stands for
// itself.
TZDBConfigObject* TZDBConstraintPart::GetDependencyParentObject() {
  TZDBBaseTable* table = OwningBaseTable(this);
  return table != nullptr ? static_cast<TZDBConfigObject*>(table) : this;
}

// The column is looked up by ID in the table that owns the constraint. It is null when the ID is 0
// or the part is detached, and an ID the table lacks raises an error.
TZDBColumn* TZDBConstraintColumn::GetColumn() const {
  // Resolved once: the walk up to the owning table is only needed to find it.
  if (FColumn != nullptr) return FColumn;
  TZDBBaseTable* table = OwningBaseTable(this);
  return Resolve(FColumn, table != nullptr ? &table->GetColumns() : nullptr, FColumnID);
}

// The pointer is replaced even when the ID stays the same, since another object, such as the
// column of a table copy, can carry that ID. Only a changed ID counts as a modification, because
// the ID is what gets saved.
void TZDBConstraintColumn::SetColumn(TZDBColumn* Value) {
  FColumn = Value;
  const int32_t id = Value != nullptr ? Value->GetID() : 0;
  if (id == FColumnID) return;
  FColumnID = id;
  SetModified(true);
}

// The name is not stored here but taken from the column, so a renamed column needs no update. A
// failed lookup gives an empty name, which lets SQL text and comparisons go on for an incomplete
// definition.
const String& TZDBConstraintColumn::GetName() const {
  TZDBColumn* column = nullptr;
  try {
    column = GetColumn();
  } catch (const EZDBException&) {
    column = nullptr;
  }
  return column != nullptr ? column->GetName() : kEmpty;
}

// Drops the cached pointer and keeps the ID, so the next GetColumn searches the table again.
void TZDBConstraintColumn::ClearDependencies() {
  TZDBConstraintPart::ClearDependencies();
  FColumn = nullptr;
}

void TZDBConstraintColumn::CheckReference(TZDBConfigObject* ReferencedObject) {
  if (FColumnID == 0 || ReferencedObject->GetID() != FColumnID || dynamic_cast<TZDBColumn*>(ReferencedObject) == nullptr)
    return;
  // An equal ID in a different table is another column. A column without an owning table cannot be
  // told apart that way and is accepted on its ID alone.
  if (OwningBaseTable(this) != OwningBaseTable(ReferencedObject) &&
      OwningBaseTable(ReferencedObject) != nullptr)
    return;
  // The constraint is recorded as the dependent object, not this entry, because it is the
  // constraint that a user can name and drop.
  if (TZDBConstraint* constraint = GetConstraint()) ReferencedObject->GetDependencies().Add(constraint);
}

// The match uses the object's current ID, so this must run before the object itself takes NewID.
// The cache is cleared so that the next lookup goes by the new number.
void TZDBConstraintColumn::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  if (dynamic_cast<TZDBColumn*>(ReferencedObject) == nullptr || ReferencedObject->GetID() != FColumnID) return;
  FColumnID = NewID;
  FColumn = nullptr;
  SetModified(true);
}

void TZDBConstraintColumn::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBConstraintPart::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBConstraintColumn*>(&FromObject)) {
    FColumnID = from->FColumnID;
    // The copy may belong to another table, where the same ID stands for a different column
    // object, so the source's pointer must not come along.
    FColumn = nullptr;
  }
}

bool TZDBConstraintColumn::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBConstraintColumn*>(&ObjectToCompare);
  if (other == nullptr || !TZDBConstraintPart::Compare(ObjectToCompare, CompareID)) return false;
  // IDs are used to compare definitions within one catalog. By name, two definitions from
  // different catalogs can match although their numbering differs; unresolved columns compare as
  // empty names.
  if (CompareID) return FColumnID == other->FColumnID;
  return TextEqualsIgnoreCase(GetName(), other->GetName());
}

// The ID follows the base fields in the full and in the CRC form. Load reads in exactly this
// order.
void TZDBConstraintColumn::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBConstraintPart::Save(Stream, CRCOnly);
  Stream.WriteInteger(FColumnID);
}

void TZDBConstraintColumn::Load(TZDBMemoryStream& Stream) {
  TZDBConstraintPart::Load(Stream);
  FColumnID = LoadInteger(Stream);
  FColumn = nullptr;
}

// Resolving the column is part of the check: an ID the table does not have raises an error here.
// An entry with ID 0 has no column to test and passes.
void TZDBConstraintColumn::Validate() {
  TZDBConstraintPart::Validate();
  TZDBColumn* column = GetColumn();
  if (column != nullptr && column->GetDataType() == DataTypeLargeObject) BlobColumnError();
}

void TZDBConstraintColumn::BlobColumnError() const {
  TZDBConfigObject::MetadataError(SubstituteArgs(kBlobColumn, {StringView(GetName())}));
}

String TZDBConstraintColumn::GetCreateSQL(bool, bool, bool) { return QuoteIdentifier(GetName()); }

// The ID belongs to the table the foreign key references, not to the table that owns the
// constraint. The lookup therefore goes through the constraint's target table, which has to be set
// or loaded first; without one the result is null.
TZDBColumn* TZDBTargetTableColumn::GetTargetColumn() const {
  TZDBConstraint* constraint = GetConstraint();
  TZDBBaseTable* target = constraint != nullptr ? constraint->GetTargetTable() : nullptr;
  return Resolve(FTargetColumn, target != nullptr ? &target->GetColumns() : nullptr, FTargetColumnID);
}

// Works like SetColumn: the pointer is refreshed in every case, the modified mark needs a changed
// ID.
void TZDBTargetTableColumn::SetTargetColumn(TZDBColumn* Value) {
  FTargetColumn = Value;
  const int32_t id = Value != nullptr ? Value->GetID() : 0;
  if (id == FTargetColumnID) return;
  FTargetColumnID = id;
  SetModified(true);
}

const String& TZDBTargetTableColumn::GetName() const {
  TZDBColumn* column = nullptr;
  try {
    column = GetTargetColumn();
  } catch (const EZDBException&) {
    column = nullptr;
  }
  return column != nullptr ? column->GetName() : kEmpty;
}

void TZDBTargetTableColumn::ClearDependencies() {
  TZDBConstraintPart::ClearDependencies();
  FTargetColumn = nullptr;
}

void TZDBTargetTableColumn::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  if (dynamic_cast<TZDBColumn*>(ReferencedObject) == nullptr || ReferencedObject->GetID() != FTargetColumnID) return;
  TZDBConstraint* constraint = GetConstraint();
  // A column ID has meaning only together with its table, so the owner must be the target table.
  // Table IDs are compared instead of pointers, because the maintenance copy of a table is a
  // different object with the same ID.
  if (constraint == nullptr || OwningBaseTable(ReferencedObject) == nullptr ||
      OwningBaseTable(ReferencedObject)->GetID() != constraint->GetTargetTableID())
    return;
  FTargetColumnID = NewID;
  FTargetColumn = nullptr;
  SetModified(true);
}

void TZDBTargetTableColumn::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBConstraintPart::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBTargetTableColumn*>(&FromObject)) {
    FTargetColumnID = from->FTargetColumnID;
    FTargetColumn = nullptr;
  }
}

bool TZDBTargetTableColumn::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBTargetTableColumn*>(&ObjectToCompare);
  if (other == nullptr || !TZDBConstraintPart::Compare(ObjectToCompare, CompareID)) return false;
  if (CompareID) return FTargetColumnID == other->FTargetColumnID;
  // The name comes from the target table, so this comparison works across catalogs as long as both
  // target tables can be found.
  return TextEqualsIgnoreCase(GetName(), other->GetName());
}

void TZDBTargetTableColumn::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBConstraintPart::Save(Stream, CRCOnly);
  Stream.WriteInteger(FTargetColumnID);
}

void TZDBTargetTableColumn::Load(TZDBMemoryStream& Stream) {
  TZDBConstraintPart::Load(Stream);
  FTargetColumnID = LoadInteger(Stream);
  FTargetColumn = nullptr;
}

String TZDBTargetTableColumn::GetCreateSQL(bool, bool, bool) { return QuoteIdentifier(GetName()); }

// Source tables are searched in the schema of the table that owns the key, so a detached back
// reference has no schema and resolves to null.
TZDBSchema* TZDBSourceConstraint::GetSourceSchema() const {
  TZDBBaseTable* table = OwningBaseTable(this);
  return table != nullptr ? table->GetSchema() : nullptr;
}

TZDBBaseTable* TZDBSourceConstraint::GetSourceTable() const {
  if (FSourceTable == nullptr) FSourceTable = TableByID(GetSourceSchema(), FSourceTableID);
  return FSourceTable;
}

void TZDBSourceConstraint::SetSourceTable(TZDBBaseTable* Value) {
  FSourceTable = Value;
  const int32_t id = Value != nullptr ? Value->GetID() : 0;
  if (id == FSourceTableID) return;
  FSourceTableID = id;
  SetModified(true);
}

// Takes two steps, first the source table and then the constraint within it, because the
// constraint ID is looked up in that table's own list.
TZDBConstraint* TZDBSourceConstraint::GetSourceTableConstraint() const {
  TZDBBaseTable* table = GetSourceTable();
  return Resolve(FSourceTableConstraint, table != nullptr ? &table->GetConstraints() : nullptr,
                 FSourceTableConstraintID);
}

void TZDBSourceConstraint::SetSourceTableConstraint(TZDBConstraint* Value) {
  FSourceTableConstraint = Value;
  const int32_t id = Value != nullptr ? Value->GetID() : 0;
  if (id == FSourceTableConstraintID) return;
  FSourceTableConstraintID = id;
  SetModified(true);
}

// Completes a back reference that was made before its source table had an ID. An ID already
// present is left alone, so repeated calls do no harm. The cached pointer is dropped and will be
// found again through the new ID.
void TZDBSourceConstraint::AssignSourceTableID(int32_t ID) {
  if (FSourceTableID != 0) return;
  FSourceTableID = ID;
  FSourceTable = nullptr;
  SetModified(true);
}

void TZDBSourceConstraint::ClearDependencies() {
  TZDBConstraintPart::ClearDependencies();
  FSourceTable = nullptr;
  FSourceTableConstraint = nullptr;
}

void TZDBSourceConstraint::CheckReference(TZDBConfigObject* ReferencedObject) {
  // The key depends on the tables whose foreign keys reference it.
  if (dynamic_cast<TZDBBaseTable*>(ReferencedObject) == nullptr || ReferencedObject->GetID() != FSourceTableID) return;
  if (TZDBConstraint* key = GetConstraint()) ReferencedObject->GetDependencies().Add(key);
}

// Handles a renumbered source table and a renumbered foreign key. For the foreign key the owning
// table must match as well as the constraint ID, since the number alone does not identify it. As
// in the column parts, the object must still have its old ID.
void TZDBSourceConstraint::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  if (dynamic_cast<TZDBBaseTable*>(ReferencedObject) != nullptr && ReferencedObject->GetID() == FSourceTableID) {
    FSourceTableID = NewID;
    FSourceTable = nullptr;
    SetModified(true);
  } else if (dynamic_cast<TZDBConstraint*>(ReferencedObject) != nullptr &&
             ReferencedObject->GetID() == FSourceTableConstraintID &&
             OwningBaseTable(ReferencedObject) != nullptr &&
             OwningBaseTable(ReferencedObject)->GetID() == FSourceTableID) {
    FSourceTableConstraintID = NewID;
    FSourceTableConstraint = nullptr;
    SetModified(true);
  }
}

void TZDBSourceConstraint::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBConstraintPart::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBSourceConstraint*>(&FromObject)) {
    FSourceTableID = from->FSourceTableID;
    FSourceTableConstraintID = from->FSourceTableConstraintID;
    FSourceTable = nullptr;
    FSourceTableConstraint = nullptr;
  }
}

// IDs are compared whatever CompareID says; the flag affects the base fields alone.
bool TZDBSourceConstraint::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBSourceConstraint*>(&ObjectToCompare);
  return other != nullptr && TZDBConstraintPart::Compare(ObjectToCompare, CompareID) &&
         FSourceTableID == other->FSourceTableID && FSourceTableConstraintID == other->FSourceTableConstraintID;
}

void TZDBSourceConstraint::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBConstraintPart::Save(Stream, CRCOnly);
  Stream.WriteInteger(FSourceTableID);
  Stream.WriteInteger(FSourceTableConstraintID);
}

void TZDBSourceConstraint::Load(TZDBMemoryStream& Stream) {
  TZDBConstraintPart::Load(Stream);
  FSourceTableID = LoadInteger(Stream);
  FSourceTableConstraintID = LoadInteger(Stream);
  FSourceTable = nullptr;
  FSourceTableConstraint = nullptr;
}

// The column is set before the entry is attached. A detached entry has no owning table to search,
// so the cached pointer is what gives it a name at that moment. The container owns the entry; the
// returned pointer is for the caller's use while it stays there.
TZDBConstraintColumn* TZDBConstraintColumns::AddColumn(TZDBColumn* Column) {
  auto entry = std::make_unique<TZDBConstraintColumn>(FConfig, FCatalog);
  entry->SetColumn(Column);
  return AddOwned(std::move(entry));
}

// The target column is set first for the same reason: a detached entry cannot reach the constraint
// and its target table.
TZDBTargetTableColumn* TZDBTargetTableColumns::AddColumn(TZDBColumn* Column) {
  auto entry = std::make_unique<TZDBTargetTableColumn>(FConfig, FCatalog);
  entry->SetTargetColumn(Column);
  return AddOwned(std::move(entry));
}

void TZDBConstraintColumns::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"TableName", MaxObjectNameLength);
  Table.AddVarChar(u"ConstraintName", MaxObjectNameLength);
  Table.AddVarChar(u"ColumnName", MaxObjectNameLength);
  Table.AddColumn(u"OrdinalPos", DataTypeInteger);
  Table.AddIndexes(1, 3);
}

// ---- the constraint ------------------------------------------------------------------------------------

TZDBConstraint::TZDBConstraint(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
    : TZDBCatalogObject(OwnerConfig, OwnerCatalog) {}

TZDBConstraint::~TZDBConstraint() { FreeParts(); }

void TZDBConstraint::FreeParts() {
  // The expression records into the selections while it is released: it goes first.
  FCheckExpr.reset();
  FReferencedCheckColumns.reset();
  FReferencedCheckFunctions.reset();
  FConstraintColumns.reset();
  FTargetTableColumns.reset();
  FSourceConstraints.reset();
  // These three point at objects owned by tables, so they are cleared and not freed. The matching
  // IDs stay; Assign and Load reset them afterwards.
  FEnforcingIndex = nullptr;
  FTargetTable = nullptr;
  FTargetTableConstraint = nullptr;
}

// Creates the parts the current type needs and keeps those that exist, so it can be called again
// without losing columns. Assign and Load call FreeParts before it to start from new parts.
void TZDBConstraint::CreateParts() {
  auto makeContainer = [this](auto& Slot) {
    using T = typename std::remove_reference_t<decltype(Slot)>::element_type;
    if (Slot != nullptr) return;
    Slot = std::make_unique<T>(FConfig, FCatalog);
    // The parent link is what lets an entry find its constraint and table. The flags are copied
    // here because the flag setters reach just the containers that exist when they run.
    Slot->SetParent(this);
    if (FSystemObject) Slot->SetSystemObject(true);
    if (FTemporary) Slot->SetTemporary(true);
    if (FTemporaryForSession) Slot->SetTemporaryForSession(true);
  };
  // Keys have columns and back references to the foreign keys that use them. A foreign key has its
  // own columns and the referenced ones. A check has an expression and two selections of the
  // columns and functions it names, and no column container.
  switch (FConstraintType) {
    case ctPrimaryKey:
    case ctUnique:
      makeContainer(FConstraintColumns);
      makeContainer(FSourceConstraints);
      break;
    case ctForeignKey:
      makeContainer(FConstraintColumns);
      makeContainer(FTargetTableColumns);
      break;
    case ctCheck:
      if (FCheckExpr == nullptr) FCheckExpr = std::make_unique<TZDBCheckExpr>(this);
      if (FReferencedCheckColumns == nullptr) {
        FReferencedCheckColumns = std::make_unique<TZDBSelectedColumns>(FConfig);
        FReferencedCheckColumns->SetParent(this);
      }
      if (FReferencedCheckFunctions == nullptr) {
        FReferencedCheckFunctions = std::make_unique<TZDBSelectedFunctions>(FConfig);
        FReferencedCheckFunctions->SetParent(this);
      }
      break;
    default:
      break;
  }
}

// Call this before adding columns, back references or check text: without the parts it creates,
// SetCheckText ignores the text and AddSourceConstraint throws.
void TZDBConstraint::SetConstraintType(int32_t Value) {
  if (Value == FConstraintType) return;
  FConstraintType = Value;
  CreateParts();
  SetModified(true);
}

String TZDBConstraint::GetConstraintTypeName() const {
  switch (FConstraintType) {
    case ctPrimaryKey:
      return u"primary key constraint";
    case ctForeignKey:
      return u"foreign key constraint";
    case ctUnique:
      return u"unique constraint";
    case ctCheck:
      return u"check constraint";
    default:
      return u"constraint";
  }
}

String TZDBConstraint::GetCheckText() const { return FCheckExpr != nullptr ? FCheckExpr->GetExpression() : String(); }

// Does nothing unless the constraint is a check, as there is no expression to hold the text. The
// comparison is exact, so a change in letter case alone still counts as a modification.
void TZDBConstraint::SetCheckText(StringView Value) {
  if (FCheckExpr == nullptr || StringView(FCheckExpr->GetExpression()) == Value) return;
  FCheckExpr->SetExpression(String(Value));
  SetModified(true);
}

// The enforcing index is one of the owning table's indexes. It is null for a detached constraint
// or an ID of 0.
TZDBIndex* TZDBConstraint::GetEnforcingIndex() const {
  TZDBBaseTable* table = GetTable();
  return Resolve(FEnforcingIndex, table != nullptr ? &table->GetIndexes() : nullptr, FEnforcingIndexID);
}

void TZDBConstraint::SetEnforcingIndex(TZDBIndex* Value) {
  FEnforcingIndex = Value;
  const int32_t id = Value != nullptr ? Value->GetID() : 0;
  if (id == FEnforcingIndexID) return;
  FEnforcingIndexID = id;
  SetModified(true);
}

// A foreign key can reach tables of its own schema, as there is no stored schema name or ID.
TZDBSchema* TZDBConstraint::GetTargetSchema() const {
  TZDBBaseTable* table = GetTable();
  return table != nullptr ? table->GetSchema() : nullptr;
}

// Goes through TableByID, so during maintenance of the target the copy is returned and cached.
// ClearDependencies is needed before a later call can return a different table.
TZDBBaseTable* TZDBConstraint::GetTargetTable() const {
  if (FTargetTable == nullptr) FTargetTable = TableByID(GetTargetSchema(), FTargetTableID);
  return FTargetTable;
}

void TZDBConstraint::SetTargetTable(TZDBBaseTable* Value) {
  TZDBBaseTable* owner = GetTable();
  // A maintenance copy lives for the session but stands in for its permanent table, so it does not
  // count as a session table. Session table to permanent table is refused; maintenance copy to
  // permanent table passes, since neither side counts; two session tables pass because they are
  // equal. The test comes before the assignments, so a refusal leaves the reference unchanged, and
  // it is skipped while the constraint has no table.
  if (Value != nullptr && owner != nullptr) {
    const bool ownerSession = owner->GetTemporaryForSession() && !owner->GetMaintenance();
    const bool targetSession = Value->GetTemporaryForSession() && !Value->GetMaintenance();
    if (owner->GetTemporaryForSession() != Value->GetTemporaryForSession() && (ownerSession || targetSession))
      TZDBConfigObject::MetadataError(kTemporaryMix);
  }
  FTargetTable = Value;
  // The target columns resolve in the target table: a new table drops what they cached.
  if (FTargetTableColumns != nullptr)
    for (int32_t i = 0; i < FTargetTableColumns->GetCount(); ++i)
      FTargetTableColumns->GetTargetTableColumn(i)->ClearDependencies();
  const int32_t id = Value != nullptr ? Value->GetID() : 0;
  if (id == FTargetTableID) return;
  FTargetTableID = id;
  SetModified(true);
}

// The referenced key is searched in the target table's constraints, so its ID is of use only
// together with the target table ID.
TZDBConstraint* TZDBConstraint::GetTargetTableConstraint() const {
  TZDBBaseTable* target = GetTargetTable();
  return Resolve(FTargetTableConstraint, target != nullptr ? &target->GetConstraints() : nullptr,
                 FTargetTableConstraintID);
}

void TZDBConstraint::SetTargetTableConstraint(TZDBConstraint* Value) {
  FTargetTableConstraint = Value;
  const int32_t id = Value != nullptr ? Value->GetID() : 0;
  if (id == FTargetTableConstraintID) return;
  FTargetTableConstraintID = id;
  SetModified(true);
}

// Counterpart of AssignSourceTableID for the foreign key's side of a link: fills in the target ID
// once the table has one and does not overwrite an existing ID.
void TZDBConstraint::AssignTargetTableID(int32_t ID) {
  if (FTargetTableID != 0) return;
  FTargetTableID = ID;
  FTargetTable = nullptr;
  SetModified(true);
}

void TZDBConstraint::SetUpdateAction(int32_t Value) {
  if (Value == FUpdateAction) return;
  FUpdateAction = Value;
  SetModified(true);
}

void TZDBConstraint::SetDeleteAction(int32_t Value) {
  if (Value == FDeleteAction) return;
  FDeleteAction = Value;
  SetModified(true);
}

void TZDBConstraint::SetErrorCode(int32_t Value) {
  if (Value == FErrorCode) return;
  FErrorCode = Value;
  SetModified(true);
}

void TZDBConstraint::SetErrorMessage(StringView Value) {
  if (Value == StringView(FErrorMessage)) return;
  FErrorMessage = String(Value);
  SetModified(true);
}

TZDBSourceConstraint* TZDBConstraint::AddSourceConstraint(TZDBBaseTable* SourceTable, TZDBConstraint* SourceConstraint) {
  if (FSourceConstraints == nullptr) throw EZDBRuntimeError(u"Only primary and unique keys have back references");
  auto entry = std::make_unique<TZDBSourceConstraint>(FConfig, FCatalog);
  // Both setters cache the objects passed in, so the new back reference can name its source even
  // while the source table still has ID 0.
  entry->SetSourceTable(SourceTable);
  entry->SetSourceTableConstraint(SourceConstraint);
  return FSourceConstraints->AddOwned(std::move(entry));
}

void TZDBConstraint::RemoveSourceConstraint(const TZDBConstraint* Value) {
  const int32_t id = Value != nullptr ? Value->GetID() : 0;
  if (FSourceConstraints != nullptr)
    for (int32_t i = 0; i < FSourceConstraints->GetCount(); ++i) {
      TZDBSourceConstraint* source = FSourceConstraints->GetSourceConstraint(i);
      if (source->GetSourceTableConstraintID() != id) continue;
      FSourceConstraints->DeleteAndFree(source);
      return;
    }
  if (FSourceConstraints != nullptr) FSourceConstraints->ObjectIDNotFoundError(id);
  // A missing entry is an error also when the constraint has no back references at all. This
  // short-lived container serves to raise the same not-found error in that case.
  TZDBSourceConstraints scratch(FConfig, FCatalog);
  scratch.ObjectIDNotFoundError(id);
}

void TZDBConstraint::CheckConstraintTypeAlter(int32_t NewConstraintType) const {
  if (NewConstraintType != FConstraintType) TZDBConfigObject::MetadataError(kTypeAlter);
}

// Names for SQL text, which BuildDefinitionSQL turns to upper case. An unknown action gives an
// empty name and no error; rejecting it is left to Validate.
String TZDBConstraint::GetCreateActionName(int32_t Action) {
  switch (Action) {
    case caNoAction:
      return u"No Action";
    case caCascade:
      return u"Cascade";
    case caSetNull:
      return u"Set Null";
    case caSetDefault:
      return u"Set Default";
    case caRestrict:
      return u"Restrict";
    default:
      return String();
  }
}

// The keywords of the SQL clause, unlike GetConstraintTypeName, which gives a phrase for messages.
String TZDBConstraint::GetCreateConstraintTypeName() const {
  switch (FConstraintType) {
    case ctPrimaryKey:
      return u"Primary Key";
    case ctForeignKey:
      return u"Foreign Key";
    case ctUnique:
      return u"Unique";
    case ctCheck:
      return u"Check";
    default:
      return String();
  }
}

// Builds the text after the constraint name. A foreign key without error code comes out as FOREIGN
// KEY, its columns in parentheses, REFERENCES with the target table and columns, then on a new
// line ON UPDATE NO ACTION ON DELETE NO ACTION. Callers put CONSTRAINT, ADD CONSTRAINT or ALTER
// CONSTRAINT and the name in front.
String TZDBConstraint::BuildDefinitionSQL(bool IncludeDescription) const {
  String text = UpperTextCollated(0, GetCreateConstraintTypeName());
  // The range test relies on the column-based types being numbered next to each other, from
  // primary key to unique.
  if (FConstraintType >= ctPrimaryKey && FConstraintType <= ctUnique && FConstraintColumns != nullptr)
    text += u" (" + FConstraintColumns->GetCreateSQL(false, false, false) + u")";
  if (FConstraintType == ctForeignKey) {
    // A target table that cannot be found leaves an empty quoted name, so the SQL of the rest of
    // the table can still be produced.
    const String target = SafeName([&] {
      TZDBBaseTable* table = GetTargetTable();
      return table != nullptr ? table->GetName() : String();
    });
    text += u" REFERENCES " + QuoteIdentifier(target) + u" (" +
            (FTargetTableColumns != nullptr ? FTargetTableColumns->GetCreateSQL(false, false, false) : String()) +
            u")";
    text += kLineBreak;
    text += u"   ON UPDATE " + UpperTextCollated(0, GetCreateActionName(FUpdateAction)) + u" ON DELETE " +
            UpperTextCollated(0, GetCreateActionName(FDeleteAction));
  }
  if (FConstraintType == ctCheck) text += u" " + GetCheckText();
  // Code 0 means no custom error, so a message stored with code 0 does not appear in the SQL,
  // although Save still writes it.
  if (FErrorCode != 0)
    text += kLineBreak + (u"ERROR CODE " + IntToText(FErrorCode) + u" MESSAGE " + QuoteText(TrimBlanksAndBreaks(FErrorMessage)));
  if (IncludeDescription && !FDescription.empty()) text += kLineBreak + (u"DESCRIPTION " + QuoteText(FDescription));
  return text;
}

// Foreign keys can be split off, so that tables are created before the constraints that link them.
// With both flags false, a foreign key gives nothing and other types give their CONSTRAINT clause;
// with DependentObjectsOnly, the foreign key gives ADD CONSTRAINT and the others nothing. Those
// two passes together write the constraint once. IncludeDependentObjects alone puts foreign keys
// inline too.
String TZDBConstraint::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool) {
  const bool foreignKey = FConstraintType == ctForeignKey;
  if (DependentObjectsOnly)
    return foreignKey ? u"ADD CONSTRAINT " + QuoteIdentifier(FName) + u" " + BuildDefinitionSQL(true) : String();
  if (foreignKey && !IncludeDependentObjects) return String();
  return u"CONSTRAINT " + QuoteIdentifier(FName) + u" " + BuildDefinitionSQL(true);
}

// Mirrors GetCreateSQL, so foreign keys can be dropped in a pass of their own before the objects
// they depend on.
String TZDBConstraint::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  const bool foreignKey = FConstraintType == ctForeignKey;
  if (DependentObjectsOnly) return foreignKey ? u"DROP CONSTRAINT " + QuoteIdentifier(FName) : String();
  if (foreignKey && !IncludeDependentObjects) return String();
  return u"DROP CONSTRAINT " + QuoteIdentifier(FName);
}

// Leaves its result in FAlterSQL, which GetAlterSQL returns. This object is the existing
// definition and TargetObject the wanted one; for create and drop the target is not looked at.
void TZDBConstraint::BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char) {
  // Clearing first means that empty text afterwards says there is nothing to alter.
  FAlterSQL.clear();
  if (AlterType == AlterCreate) {
    // Dependent objects are included here because GetCreateSQL would otherwise return nothing for
    // a foreign key and leave a bare ADD.
    FAlterSQL = u"ADD " + GetCreateSQL(true, false, false);
    return;
  }
  if (AlterType == AlterDrop) {
    FAlterSQL = GetDropSQL(true, false);
    return;
  }
  const auto* other = dynamic_cast<const TZDBConstraint*>(TargetObject);
  // Compares by name, as the two definitions may come from catalogs with different IDs.
  if (other == nullptr || Compare(*other, false)) return;
  String description;
  // The description is written just when it changed, and a removed one is written as empty text so
  // that the old one is cleared. For that reason BuildDefinitionSQL is told to leave it out.
  if (FDescription != other->FDescription) description = kLineBreak + (u"DESCRIPTION " + QuoteText(other->FDescription));
  const String alter =
      u"ALTER CONSTRAINT " + QuoteIdentifier(other->FName) + u" AS " + other->BuildDefinitionSQL(false) + description;
  // Same pairs primary keys whatever their names, so a primary key may arrive here with a new
  // name, while other types are paired by name. Going from PK1 to PK2 gives RENAME CONSTRAINT PK1
  // TO PK2, then ALTER CONSTRAINT PK2 AS the new definition. The rename comes first because the
  // second clause uses the new name.
  if (FConstraintType == ctPrimaryKey && !TextEqualsIgnoreCase(FName, other->FName))
    FAlterSQL = u"RENAME CONSTRAINT " + QuoteIdentifier(FName) + u" TO " + QuoteIdentifier(other->FName) + u"," +
                kLineBreak + alter;
  else
    FAlterSQL = u"ALTER CONSTRAINT " + QuoteIdentifier(FName) + u" AS " + other->BuildDefinitionSQL(false) + description;
}

// This object is the new definition. Besides returning the work to do, the call marks the
// constraint as altered, even when the definitions turn out to be equal.
TZDBAlterStates TZDBConstraint::GetAlterState(const TZDBConstraint& OldConstraint) {
  FAltered = true;
  // A key is enforced through an index on its columns, so other columns or another order of them
  // call for a rebuild of the table and its indexes.
  const TZDBAlterStates rebuild =
      AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered});
  switch (FConstraintType) {
    case ctPrimaryKey:
    case ctUnique:
      return SameColumnsByID(FConstraintColumns.get(), OldConstraint.FConstraintColumns.get())
                 ? AlterStates({asConstraintsAltered})
                 : rebuild;
    case ctForeignKey:
      if (!SameColumnsByID(FConstraintColumns.get(), OldConstraint.FConstraintColumns.get())) return rebuild;
      // The foreign key's own columns are unchanged at this point, so its index can stay. A new
      // target or action is reported as a key change without a rebuild.
      if (FTargetTableID != OldConstraint.FTargetTableID ||
          !SameTargetColumnsByID(FTargetTableColumns.get(), OldConstraint.FTargetTableColumns.get()) ||
          FTargetTableConstraintID != OldConstraint.FTargetTableConstraintID ||
          FUpdateAction != OldConstraint.FUpdateAction || FDeleteAction != OldConstraint.FDeleteAction)
        return AlterStates({asConstraintsAltered, asKeyConstraintAltered});
      return AlterStates({asConstraintsAltered});
    case ctCheck: {
      // A missing expression on either side counts as a change, which errs towards handling the
      // check again.
      const bool same = FCheckExpr != nullptr && OldConstraint.FCheckExpr != nullptr &&
                        FCheckExpr->Compare(*OldConstraint.FCheckExpr);
      return same ? AlterStates({asConstraintsAltered}) : AlterStates({asConstraintsAltered, asCheckConstraintAltered});
    }
    default:
      return AlterStates({asConstraintsAltered});
  }
}

// ---- flags and visitors ------------------------------------------------------------------------------

void TZDBConstraint::SetHidden(bool Value) {
  // Leaves before SetModified, so setting the same value again does not mark the catalog for
  // saving.
  if (Value == FHidden) return;
  TZDBCatalogObject::SetHidden(Value);
  SetModified(true);
}

// Passes the flag on to the existing containers so that the parts agree with their constraint;
// CreateParts gives it to those made later. SetTemporary and SetTemporaryForSession follow the
// same pattern.
void TZDBConstraint::SetSystemObject(bool Value) {
  TZDBCatalogObject::SetSystemObject(Value);
  // The containers have different types, and the casts to the common base let one loop handle
  // them. A null entry means the type has no such part.
  for (TZDBConfigObjects* part : {static_cast<TZDBConfigObjects*>(FConstraintColumns.get()),
                                  static_cast<TZDBConfigObjects*>(FTargetTableColumns.get()),
                                  static_cast<TZDBConfigObjects*>(FSourceConstraints.get())})
    if (part != nullptr) part->SetSystemObject(Value);
}

void TZDBConstraint::SetTemporary(bool Value) {
  TZDBCatalogObject::SetTemporary(Value);
  for (TZDBConfigObjects* part : {static_cast<TZDBConfigObjects*>(FConstraintColumns.get()),
                                  static_cast<TZDBConfigObjects*>(FTargetTableColumns.get()),
                                  static_cast<TZDBConfigObjects*>(FSourceConstraints.get())})
    if (part != nullptr) part->SetTemporary(Value);
}

void TZDBConstraint::SetTemporaryForSession(bool Value) {
  TZDBCatalogObject::SetTemporaryForSession(Value);
  for (TZDBConfigObjects* part : {static_cast<TZDBConfigObjects*>(FConstraintColumns.get()),
                                  static_cast<TZDBConfigObjects*>(FTargetTableColumns.get()),
                                  static_cast<TZDBConfigObjects*>(FSourceConstraints.get())})
    if (part != nullptr) part->SetTemporaryForSession(Value);
}

// Forgets resolved objects but keeps the IDs. This is needed when tables or columns are replaced,
// since the cached pointers would otherwise lead to the old objects.
void TZDBConstraint::ClearDependencies() {
  TZDBCatalogObject::ClearDependencies();
  FEnforcingIndex = nullptr;
  FTargetTable = nullptr;
  FTargetTableConstraint = nullptr;
  if (FConstraintColumns != nullptr)
    for (int32_t i = 0; i < FConstraintColumns->GetCount(); ++i)
      FConstraintColumns->GetConstraintColumn(i)->ClearDependencies();
  if (FTargetTableColumns != nullptr)
    for (int32_t i = 0; i < FTargetTableColumns->GetCount(); ++i)
      FTargetTableColumns->GetTargetTableColumn(i)->ClearDependencies();
}

// Asks the tables of the default schema whether they refer to this constraint; whoever does adds
// itself to the dependency list. Without a catalog or default schema there is nothing to ask.
void TZDBConstraint::BuildDependencies() {
  TZDBCatalog* catalog = FCatalog;
  if (catalog == nullptr || catalog->GetDefaultSchema() == nullptr) return;
  TZDBVirtualTables& tables = catalog->GetDefaultSchema()->GetVirtualTables();
  for (int32_t i = 0; i < tables.GetCount(); ++i) tables.GetTable(i)->CheckReference(this);
}

TZDBConfigObject* TZDBConstraint::GetDependencyParentObject() {
  TZDBBaseTable* table = GetTable();
  return table != nullptr ? static_cast<TZDBConfigObject*>(table) : this;
}

void TZDBConstraint::CheckReference(TZDBConfigObject* ReferencedObject) {
  if (ReferencedObject == this) return;
  // The selections of a check's columns and functions are filled while its expression compiles, so
  // this must precede the search through them. For other types the call has no effect.
  Compile();
  switch (FConstraintType) {
    case ctPrimaryKey:
    case ctUnique:
    case ctForeignKey: {
      // An index ID is looked up within one table, so the owner has to be the same table too.
      const bool isIndex = dynamic_cast<TZDBIndex*>(ReferencedObject) != nullptr && FEnforcingIndexID != 0 &&
                           ReferencedObject->GetID() == FEnforcingIndexID &&
                           OwningBaseTable(ReferencedObject) == GetTable();
      if (isIndex) ReferencedObject->GetDependencies().Add(this);
      if (FConstraintType == ctForeignKey) {
        const bool isTarget = dynamic_cast<TZDBBaseTable*>(ReferencedObject) != nullptr && FTargetTableID != 0 &&
                              ReferencedObject->GetID() == FTargetTableID;
        // The key is recognised by its own ID and its table's ID together. Comparing the table's
        // ID keeps the match working when the target is a maintenance copy.
        const bool isTargetKey = dynamic_cast<TZDBConstraint*>(ReferencedObject) != nullptr &&
                                 FTargetTableConstraintID != 0 &&
                                 ReferencedObject->GetID() == FTargetTableConstraintID &&
                                 OwningBaseTable(ReferencedObject) != nullptr &&
                                 OwningBaseTable(ReferencedObject)->GetID() == FTargetTableID;
        if (isTarget || isTargetKey) ReferencedObject->GetDependencies().Add(this);
      }
      // The containers pass the question to their entries, which add this constraint when they
      // match. A key thus also depends on the tables listed in its back references.
      if (FConstraintColumns != nullptr) FConstraintColumns->CheckReference(ReferencedObject);
      if (FSourceConstraints != nullptr) FSourceConstraints->CheckReference(ReferencedObject);
      break;
    }
    case ctCheck:
      for (TZDBSelectedConfigObjects* selection :
           {static_cast<TZDBSelectedConfigObjects*>(FReferencedCheckColumns.get()),
            static_cast<TZDBSelectedConfigObjects*>(FReferencedCheckFunctions.get())})
        if (selection != nullptr && selection->IndexOf(ReferencedObject) >= 0)
          ReferencedObject->GetDependencies().Add(this);
      break;
    default:
      break;
  }
}

void TZDBConstraint::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  // The object still carries its old ID during this call, and the comparisons below depend on
  // that.
  const int32_t oldID = ReferencedObject->GetID();
  if (dynamic_cast<TZDBIndex*>(ReferencedObject) != nullptr && oldID == FEnforcingIndexID &&
      OwningBaseTable(ReferencedObject) == GetTable()) {
    FEnforcingIndexID = NewID;
    FEnforcingIndex = nullptr;
    SetModified(true);
  }
  if (FConstraintType == ctForeignKey) {
    if (dynamic_cast<TZDBBaseTable*>(ReferencedObject) != nullptr && oldID == FTargetTableID) {
      FTargetTableID = NewID;
      FTargetTable = nullptr;
      SetModified(true);
    } else if (dynamic_cast<TZDBConstraint*>(ReferencedObject) != nullptr && oldID == FTargetTableConstraintID &&
               OwningBaseTable(ReferencedObject) != nullptr &&
               OwningBaseTable(ReferencedObject)->GetID() == FTargetTableID) {
      FTargetTableConstraintID = NewID;
      FTargetTableConstraint = nullptr;
      SetModified(true);
    }
  }
  // Columns and back references hold IDs of their own, so they are told whatever the constraint
  // itself matched.
  if (FConstraintColumns != nullptr) FConstraintColumns->UpdateReferenceID(ReferencedObject, NewID);
  if (FTargetTableColumns != nullptr) FTargetTableColumns->UpdateReferenceID(ReferencedObject, NewID);
  if (FSourceConstraints != nullptr) FSourceConstraints->UpdateReferenceID(ReferencedObject, NewID);
}

void TZDBConstraint::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  // Keys and foreign keys refer by ID and follow a rename without help. A check stores names in
  // its text, which has to be rewritten.
  if (FConstraintType != ctCheck || FCheckExpr == nullptr) return;
  TZDBTokenType kind;
  // The selection that holds the object decides which kind of token is renamed, so a function and
  // a column of the same name are not mixed up. The selections must have been filled by a compile;
  // an object in neither leaves the text alone.
  if (FReferencedCheckColumns != nullptr && FReferencedCheckColumns->IndexOf(ReferencedObject) >= 0)
    kind = ttCOLUMNREF;
  else if (FReferencedCheckFunctions != nullptr && FReferencedCheckFunctions->IndexOf(ReferencedObject) >= 0)
    kind = ttFUNCREF;
  else
    return;
  // The object must still have its old name here, because that is the name searched for in the
  // expression.
  FCheckExpr->RenameSymbols(kind, ReferencedObject->GetName(), String(NewName));
  SetModified(true);
}

int64_t TZDBConstraint::GetMemorySize() const {
  // The base size already covers the inherited fields, so only the difference of the two sizes is
  // added. Text counts in bytes: with two-byte characters, a message of 10 and a check text of 6
  // characters add 32.
  int64_t size = TZDBCatalogObject::GetMemorySize() +
                 static_cast<int64_t>(sizeof(TZDBConstraint) - sizeof(TZDBCatalogObject)) +
                 static_cast<int64_t>((FErrorMessage.size() + GetCheckText().size()) * sizeof(Char));
  for (const TZDBConfigObjects* part : {static_cast<const TZDBConfigObjects*>(FConstraintColumns.get()),
                                        static_cast<const TZDBConfigObjects*>(FTargetTableColumns.get()),
                                        static_cast<const TZDBConfigObjects*>(FSourceConstraints.get())})
    if (part != nullptr) size += part->GetMemorySize();
  return size;
}

int32_t TZDBConstraint::GetMemoryCount() const {
  int32_t count = TZDBCatalogObject::GetMemoryCount();
  for (const TZDBConfigObjects* part : {static_cast<const TZDBConfigObjects*>(FConstraintColumns.get()),
                                        static_cast<const TZDBConfigObjects*>(FTargetTableColumns.get()),
                                        static_cast<const TZDBConfigObjects*>(FSourceConstraints.get())})
    if (part != nullptr) count += part->GetMemoryCount();
  return count;
}

void TZDBConstraint::Reset() {
  TZDBCatalogObject::Reset();
  for (TZDBConfigObjects* part : {static_cast<TZDBConfigObjects*>(FConstraintColumns.get()),
                                  static_cast<TZDBConfigObjects*>(FTargetTableColumns.get()),
                                  static_cast<TZDBConfigObjects*>(FSourceConstraints.get())})
    if (part != nullptr) part->Reset();
}

void TZDBConstraint::Compile() {
  // Names in the expression need a catalog and an owning table to resolve against. For a detached
  // constraint the step is skipped without an error.
  if (FConstraintType == ctCheck && FCheckExpr != nullptr && FCatalog != nullptr && GetTable() != nullptr)
    FCheckExpr->Compile();
}

void TZDBConstraint::Decompile() {
  if (FCheckExpr != nullptr) FCheckExpr->Decompile();
}

// ---- copy, compare, persistence, validation ---------------------------------------------------------

void TZDBConstraint::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObject::Assign(FromObject, CopyReferences);
  const auto* from = dynamic_cast<const TZDBConstraint*>(&FromObject);
  if (from == nullptr) return;
  // The parts are rebuilt for the source's type before anything is copied, since the old ones may
  // belong to a different type.
  FreeParts();
  FConstraintType = from->FConstraintType;
  CreateParts();
  // Cleared first because the branches below copy what belongs to the type; a check made from a
  // former foreign key would otherwise keep its target.
  FEnforcingIndexID = 0;
  FTargetTableID = 0;
  FTargetTableConstraintID = 0;
  FUpdateAction = caNoAction;
  FDeleteAction = caNoAction;
  if (FConstraintColumns != nullptr) {
    // The source has this container too, because its parts follow from the same type.
    FConstraintColumns->Assign(*from->FConstraintColumns, CopyReferences);
    FEnforcingIndexID = from->FEnforcingIndexID;
  }
  if (FSourceConstraints != nullptr) FSourceConstraints->Assign(*from->FSourceConstraints, CopyReferences);
  if (FTargetTableColumns != nullptr) {
    FTargetTableID = from->FTargetTableID;
    FTargetTableColumns->Assign(*from->FTargetTableColumns, CopyReferences);
    FTargetTableConstraintID = from->FTargetTableConstraintID;
    FUpdateAction = from->FUpdateAction;
    FDeleteAction = from->FDeleteAction;
  }
  // Copied as text: the compiled form is tied to the source's table, so this constraint compiles
  // its own when needed.
  if (FCheckExpr != nullptr) FCheckExpr->SetExpression(from->GetCheckText());
  FErrorCode = from->FErrorCode;
  FErrorMessage = from->FErrorMessage;
}

// Decides whether two constraints are versions of one another. A table has one primary key, so two
// primary keys belong together even under different names; the other types are paired by name
// within their type.
bool TZDBConstraint::Same(const TZDBConfigObject& ObjectToCompare) const {
  const auto* other = dynamic_cast<const TZDBConstraint*>(&ObjectToCompare);
  if (other == nullptr || other->FConstraintType != FConstraintType) return false;
  return FConstraintType == ctPrimaryKey || TextEqualsIgnoreCase(FName, other->FName);
}

bool TZDBConstraint::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBConstraint*>(&ObjectToCompare);
  if (other == nullptr || !TZDBCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  // Equal types are also a precondition for the switch below, which reads the same parts on both
  // sides without null tests. Messages that differ in letter case alone are equal.
  if (FConstraintType != other->FConstraintType || FErrorCode != other->FErrorCode ||
      !TextEqualsIgnoreCase(TrimSQLText(FErrorMessage), TrimSQLText(other->FErrorMessage)))
    return false;
  switch (FConstraintType) {
    case ctPrimaryKey:
    case ctUnique:
      // Index IDs are local numbering, so they are left out when comparing by name.
      return FConstraintColumns->Compare(*other->FConstraintColumns, CompareID) &&
             (!CompareID || FEnforcingIndexID == other->FEnforcingIndexID);
    case ctForeignKey: {
      if (!FConstraintColumns->Compare(*other->FConstraintColumns, CompareID)) return false;
      if (CompareID) {
        if (FEnforcingIndexID != other->FEnforcingIndexID || FTargetTableID != other->FTargetTableID ||
            FTargetTableConstraintID != other->FTargetTableConstraintID)
          return false;
      } else {
        // Across catalogs the target table is compared by its name. A target that cannot be
        // resolved gives an empty name and no exception, so a damaged definition can still be
        // compared.
        auto targetName = [](const TZDBConstraint& C) {
          return SafeName([&] {
            TZDBBaseTable* table = C.GetTargetTable();
            return table != nullptr ? table->GetName() : String();
          });
        };
        if (!TextEqualsIgnoreCase(targetName(*this), targetName(*other))) return false;
      }
      return FTargetTableColumns->Compare(*other->FTargetTableColumns, CompareID) &&
             FUpdateAction == other->FUpdateAction && FDeleteAction == other->FDeleteAction;
    }
    case ctCheck:
      return FCheckExpr->Compare(*other->FCheckExpr);
    default:
      return true;
  }
}

void TZDBConstraint::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBCatalogObject::Save(Stream, CRCOnly);
  // The type goes ahead of the parts because Load must know it to create the containers it reads
  // into.
  Stream.WriteInteger(FConstraintType);
  switch (FConstraintType) {
    case ctPrimaryKey:
    case ctUnique:
      FConstraintColumns->Save(Stream, CRCOnly);
      Stream.WriteInteger(FEnforcingIndexID);
      FSourceConstraints->Save(Stream, CRCOnly);
      break;
    case ctForeignKey:
      FConstraintColumns->Save(Stream, CRCOnly);
      Stream.WriteInteger(FEnforcingIndexID);
      Stream.WriteInteger(FTargetTableID);
      FTargetTableColumns->Save(Stream, CRCOnly);
      // Load reads these three in the same order: target key, update action, delete action.
      for (int32_t value : {FTargetTableConstraintID, FUpdateAction, FDeleteAction}) Stream.WriteInteger(value);
      break;
    case ctCheck:
      Stream.WriteString(GetCheckText());
      break;
    default:
      break;
  }
  // Error fields exist in the stream from version 2.04 on: at 2.03 nothing is written, at 2.04 an
  // integer and a string. Load must make the same test, or the data after this constraint would be
  // read from the wrong place.
  if (ContainerCatalogVersion(*this) >= kVersion204) {
    Stream.WriteInteger(FErrorCode);
    Stream.WriteString(FErrorMessage);
  }
}

void TZDBConstraint::Load(TZDBMemoryStream& Stream) {
  TZDBCatalogObject::Load(Stream);
  const int32_t type = LoadInteger(Stream);
  // Checked before the parts are freed, so a bad type leaves the existing parts in place. It also
  // ensures that the default branch below meets a check constraint, whose expression exists.
  if (type < ctPrimaryKey || type > ctCheck) MetadataError(ZDB_DETAIL_STREAM_DAMAGED);
  FreeParts();
  FConstraintType = type;
  CreateParts();
  // The object may have held another definition; fields the stream does not carry for the new type
  // must not keep old values.
  FEnforcingIndexID = 0;
  FTargetTableID = 0;
  FTargetTableConstraintID = 0;
  FUpdateAction = caNoAction;
  FDeleteAction = caNoAction;
  switch (FConstraintType) {
    case ctPrimaryKey:
    case ctUnique:
      FConstraintColumns->Load(Stream);
      FEnforcingIndexID = LoadInteger(Stream);
      FSourceConstraints->Load(Stream);
      break;
    case ctForeignKey:
      FConstraintColumns->Load(Stream);
      FEnforcingIndexID = LoadInteger(Stream);
      FTargetTableID = LoadInteger(Stream);
      FTargetTableColumns->Load(Stream);
      FTargetTableConstraintID = LoadInteger(Stream);
      FUpdateAction = LoadInteger(Stream);
      FDeleteAction = LoadInteger(Stream);
      break;
    default:
      FCheckExpr->SetExpression(LoadString(Stream));
      break;
  }
  // A stream older than 2.04 has no error fields, so they are reset instead of keeping what the
  // object held before.
  FErrorCode = 0;
  FErrorMessage.clear();
  if (ContainerCatalogVersion(*this) >= kVersion204) {
    FErrorCode = LoadInteger(Stream);
    FErrorMessage = LoadString(Stream);
  }
}

void TZDBConstraint::ValidateSourceConstraints() {
  if (FSourceConstraints == nullptr || FSourceConstraints->GetLoaded()) return;
  // Dropping stale back references is housekeeping: it must neither mark the catalog for saving nor
  // clear a mark some other pending change made.
  const bool wasModified = GetModified();
  // Runs from the end because deleting an entry moves the later ones down; going forward would
  // skip the entry after each deletion.
  for (int32_t i = FSourceConstraints->GetCount() - 1; i >= 0; --i) {
    TZDBSourceConstraint* source = FSourceConstraints->GetSourceConstraint(i);
    // A table that references itself gets its ID only when it is added: its back references wait
    // for the table's validation to complete them.
    if (source->GetSourceTableID() == 0) continue;
    TZDBConstraint* foreignKey = nullptr;
    try {
      // Looks the table up afresh and bypasses the cached pointer, which could belong to a dropped
      // table. A missing table raises an error, and the handler below treats it like a missing
      // foreign key.
      TZDBBaseTable* table = TableByID(source->GetSourceSchema(), source->GetSourceTableID());
      if (table != nullptr)
        foreignKey = static_cast<TZDBConstraint*>(
            table->GetConstraints().FindByID(source->GetSourceTableConstraintID(), false));
    } catch (const EZDBException&) {
      foreignKey = nullptr;
    }
    // A back reference is stale when its foreign key is gone or now points elsewhere: for the key
    // with ID 5, an entry whose foreign key targets 7 is removed.
    if (foreignKey == nullptr || foreignKey->GetTargetTableConstraintID() != FID)
      FSourceConstraints->DeleteAndFree(source);
  }
  SetModified(wasModified);
}

void TZDBConstraint::Validate() {
  TZDBCatalogObject::Validate();
  // The type is checked first, because the checks after it depend on what the type means.
  if (FConstraintType < ctPrimaryKey || FConstraintType > ctCheck) InvalidConstraintTypeError();
  if (FConstraintColumns != nullptr) FConstraintColumns->Validate();
  if (IsKey()) ValidateSourceConstraints();
  if (FConstraintType == ctForeignKey) {
    // Cascade, Set Null and Set Default have names for SQL text but are refused here. The setters
    // and Load accept them, so an unsupported action is reported when the constraint is validated.
    const auto allowed = [](int32_t Action) { return Action == caNoAction || Action == caRestrict; };
    if (!allowed(FUpdateAction) || !allowed(FDeleteAction)) InvalidActionError();
  }
}

void TZDBConstraint::InvalidConstraintTypeError() const { TZDBConfigObject::MetadataError(kInvalidType); }
void TZDBConstraint::InvalidActionError() const { TZDBConfigObject::MetadataError(kInvalidAction); }

// ---- the container -------------------------------------------------------------------------------------

bool TZDBConstraints::IsDuplicate(TZDBConfigObject* NewObject, TZDBConfigObject* Existing) const {
  // A new constraint clashes on an equal name, ignoring case, or when both are primary keys:
  // adding primary key PK2 to a table that has PK1 is a duplicate even though the names differ.
  if (TextEqualsIgnoreCase(NewObject->GetName(), Existing->GetName())) return true;
  const auto* added = dynamic_cast<const TZDBConstraint*>(NewObject);
  const auto* present = dynamic_cast<const TZDBConstraint*>(Existing);
  return added != nullptr && present != nullptr && added->GetConstraintType() == ctPrimaryKey &&
         present->GetConstraintType() == ctPrimaryKey;
}

void TZDBConstraints::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"TableName", MaxObjectNameLength);
  Table.AddVarChar(u"Name", MaxObjectNameLength);
  Table.AddClob(u"Description", false);
  Table.AddVarChar(u"Type", 15);
  Table.AddVarChar(u"EnforcingIndex", MaxObjectNameLength);
  Table.AddVarChar(u"TargetTable", MaxObjectNameLength);
  Table.AddVarChar(u"TargetTableConstraint", MaxObjectNameLength);
  Table.AddVarChar(u"UpdateAction", 15);
  Table.AddVarChar(u"DeleteAction", 15);
  Table.AddClob(u"CheckExpr", false);
  Table.AddColumn(u"ErrorCode", DataTypeInteger);
  Table.AddClob(u"ErrorMessage", false);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  // The numbers are column positions counted from 1 in the order added above: TableName is 1, Name
  // 2, Type 4 and TargetTable 6. Inserting a column before one of them means changing its number
  // here.
  Table.Indexes.push_back({u"TableName", 1});
  Table.Indexes.push_back({u"Name", 2});
  Table.Indexes.push_back({u"Type", 4});
  Table.Indexes.push_back({u"TargetTable", 6});
}

}  // namespace zdb
