/*
 * Implements an ordered list of configuration objects that either owns its elements or merely
 * points at objects held elsewhere; FOwnsObjects picks the branch in nearly every method. Most
 * overrides pass the call on to the elements in index order, skipping null slots, which only a
 * non-owning list can have. New elements enter an owning list through PlaceNew, SetCount or
 * LoadElements, and those paths keep each element's stored position equal to its index. Load reads
 * the stream twice, first into throwaway elements and then into the real ones. ObjectsChanged is
 * the hook that runs after edits, once the list is consistent again.
 */
#include "engine/catalog/zdbconfig_objects.h"

#include <algorithm>
#include <climits>

#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_selection.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {
// Shared by all containers in the process, so it is only touched through the interlocked increment
// below.
int32_t gInternalNameCounter = 0;
}  // namespace

// The increment wraps at the top of the int32 range, so numbers can repeat in the end;
// GetUniqueInternalName therefore still checks each candidate against its list.
int32_t NextInternalNameNumber() { return InterlockedIncrementWrapping(gInternalNameCounter); }

// Thread-local, so a load running on one thread does not change what Load decides on another.
thread_local int32_t TZDBStreamCheckScope::FDepth = 0;

TZDBConfigObjects::TZDBConfigObjects(TZDBConfig* OwnerConfig, bool OwnsObjects)
    : TZDBConfigObject(OwnerConfig), FOwnsObjects(OwnsObjects) {}

// FreeAll is used here rather than Clear, because Clear also sets the modified flag and calls the
// virtual ObjectsChanged.
TZDBConfigObjects::~TZDBConfigObjects() { FreeAll(); }

void TZDBConfigObjects::FreeAll() {
  if (FOwnsObjects) {
    // Each pointer leaves the list before its object is deleted, so a destructor that looks at the
    // container never finds the dying element. Elements go from last to first.
    while (!FObjects.empty()) {
      TZDBConfigObject* last = FObjects.back();
      FObjects.pop_back();
      delete last;
    }
  }
  // For a non-owning list this only drops the pointers. FCapacity keeps its value, as the vector
  // keeps its storage.
  FObjects.clear();
}

void TZDBConfigObjects::GrowCapacity(int32_t Needed) {
  if (Needed <= FCapacity) return;
  // Rounds up to a multiple of 8: 8 stays 8, while 9 gives (9 + 7) / 8 * 8 = 16. Capacity only
  // grows, and GetMemorySize reports it.
  FCapacity = (Needed + 7) / 8 * 8;
  FObjects.reserve(static_cast<size_t>(FCapacity));
}

void TZDBConfigObjects::SetCount(int32_t Value) {
  if (Value < 0) Value = 0;
  // An unchanged count returns before the modified flag is set.
  if (Value == GetCount()) return;
  if (Value < GetCount()) {
    while (GetCount() > Value) {
      TZDBConfigObject* last = FObjects.back();
      FObjects.pop_back();
      if (FOwnsObjects) delete last;
    }
  } else {
    GrowCapacity(Value);
    while (GetCount() < Value) {
      if (!FOwnsObjects) {
        FObjects.push_back(nullptr);
        continue;
      }
      std::unique_ptr<TZDBConfigObject> element = GetNewObject();
      if (element == nullptr) throw EZDBRuntimeError(u"The container cannot create its elements");
      // Taken before the push, so the count is exactly the index the element is about to get.
      element->FPosition = GetCount();
      FObjects.push_back(element.release());
    }
  }
  if (FOwnsObjects) SetModified(true);
}

// ---- flags and placement ------------------------------------------------------------------------

void TZDBConfigObjects::SetSystemObject(bool Value) {
  // The base call sets the container's own flag, which GetNewObject and PlaceNew later hand on to
  // new elements; the loop brings the existing ones into line.
  TZDBConfigObject::SetSystemObject(Value);
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr) element->SetSystemObject(Value);
}

void TZDBConfigObjects::SetTemporary(bool Value) {
  TZDBConfigObject::SetTemporary(Value);
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr) element->SetTemporary(Value);
}

void TZDBConfigObjects::SetTemporaryForSession(bool Value) {
  TZDBConfigObject::SetTemporaryForSession(Value);
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr) element->SetTemporaryForSession(Value);
}

bool TZDBConfigObjects::GetNameRequired() const { return false; }

String TZDBConfigObjects::GetParentName() const { return FParent != nullptr ? FParent->GetName() : String(); }

// ---- dependency protocol ------------------------------------------------------------------------

void TZDBConfigObjects::CheckReference(TZDBConfigObject* ReferencedObject) {
  // The referenced object is not asked about itself, since it may sit in this very list.
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr && element != ReferencedObject) element->CheckReference(ReferencedObject);
}

void TZDBConfigObjects::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr) element->UpdateReferenceID(ReferencedObject, NewID);
}

void TZDBConfigObjects::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr) element->RenameReference(ReferencedObject, NewName);
}

void TZDBConfigObjects::DropReference(TZDBConfigObject* ReferencedObject) {
  // An element's DropReference may take elements out of this list: walk a copy.
  const std::vector<TZDBConfigObject*> elements = FObjects;
  // IndexOf compares addresses only, so an element that an earlier call took out, and perhaps
  // freed, is skipped without being dereferenced.
  for (TZDBConfigObject* element : elements)
    if (element != nullptr && IndexOf(element) >= 0) element->DropReference(ReferencedObject);
}

void TZDBConfigObjects::AddToSelection(TZDBSelectedConfigObjects& Selection) {
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr) element->AddToSelection(Selection);
}

// The container takes no ID of its own; PlaceNew calls AssignID on the elements instead.
void TZDBConfigObjects::AssignID() {}

bool TZDBConfigObjects::DependencyExists(TZDBConfigObject* SourceObject, bool OrderedOnly) {
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr && element->DependencyExists(SourceObject, OrderedOnly)) return true;
  return false;
}

// ---- memory -------------------------------------------------------------------------------------

int64_t TZDBConfigObjects::GetMemorySize() const {
  // Counts a fixed 4 bytes per reserved slot, not per used one and whatever the platform's pointer
  // size: 9 elements reserve 16 slots and add 64 bytes.
  int64_t size = TZDBConfigObject::GetMemorySize() + 4 * static_cast<int64_t>(FCapacity);
  if (FOwnsObjects)
    for (const TZDBConfigObject* element : FObjects) size += element->GetMemorySize();
  return size;
}

int32_t TZDBConfigObjects::GetMemoryCount() const {
  // One for the container, one for each element, plus what each element reports: three elements
  // reporting 1 each give 1 + 3 + 3 = 7. A non-owning list reports 1.
  int32_t count = 1;
  if (FOwnsObjects) {
    count += GetCount();
    for (const TZDBConfigObject* element : FObjects) count += element->GetMemoryCount();
  }
  return count;
}

// ---- whole-list operations ----------------------------------------------------------------------

void TZDBConfigObjects::Reset() {
  TZDBConfigObject::Reset();
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr) element->Reset();
}

void TZDBConfigObjects::ResetID() {
  // The elements of a non-owning list belong to another container, so their IDs are left alone.
  if (!FOwnsObjects) return;
  for (TZDBConfigObject* element : FObjects) element->ResetID();
}

void TZDBConfigObjects::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  const auto* from = SameTypeOrDynamicCast(FromObject, *this);
  if (from == nullptr) return;
  // Sizes are matched first so that every index below exists on both sides. Owned elements already
  // present are kept and overwritten by index, not matched by ID or name.
  SetCount(from->GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (FOwnsObjects)
      FObjects[static_cast<size_t>(i)]->Assign(*from->FObjects[static_cast<size_t>(i)], CopyReferences);
    else
      FObjects[static_cast<size_t>(i)] = from->FObjects[static_cast<size_t>(i)];
  }
  ObjectsChanged();
}

bool TZDBConfigObjects::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBConfigObjects*>(&ObjectToCompare);
  if (other == nullptr || other->GetCount() != GetCount()) return false;
  // Order matters: the same elements in a different sequence compare as different. A non-owning
  // list compares addresses, not contents.
  for (size_t i = 0; i < FObjects.size(); ++i) {
    if (FOwnsObjects) {
      if (!FObjects[i]->Compare(*other->FObjects[i], CompareID)) return false;
    } else if (FObjects[i] != other->FObjects[i]) {
      return false;
    }
  }
  return true;
}

void TZDBConfigObjects::Validate() {
  TZDBConfigObject::Validate();
  if (!FOwnsObjects) return;
  // Holding exactly the maximum is a legal state; only more than that is not.
  if (GetCount() > GetMaxCount()) MaxObjectsError();
  for (TZDBConfigObject* element : FObjects) element->Validate();
}

void TZDBConfigObjects::Compile() {
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr) element->Compile();
}

void TZDBConfigObjects::Decompile() {
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr) element->Decompile();
}

// ---- stream form --------------------------------------------------------------------------------

void TZDBConfigObjects::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  if (!FOwnsObjects) return;
  // The count is written ahead of the elements, so both loops must use the same system-object
  // test; otherwise Load would read too few or too many elements.
  int32_t count = 0;
  for (const TZDBConfigObject* element : FObjects)
    if (!element->GetSystemObject()) ++count;
  Stream.WriteInteger(count);
  for (const TZDBConfigObject* element : FObjects)
    if (!element->GetSystemObject()) element->Save(Stream, CRCOnly);
}

void TZDBConfigObjects::Load(TZDBMemoryStream& Stream) {
  if (!FOwnsObjects) return;
  // Only the outermost container makes the trial pass. Without this test every nesting level would
  // read its part twice, so a list two levels down would be read four times in each outer pass.
  if (!TZDBStreamCheckScope::Active()) {
    // Read the whole form once into scratch elements, so that a damaged stream is refused before the
    // real elements change.
    TZDBStreamCheckScope scope;
    // Marks the place of the count, not of the first element, because the second pass reads the
    // count again.
    const int32_t start = static_cast<int32_t>(Stream.GetPosition());
    const int32_t n = LoadCount(Stream, GetMinElementStreamSize());
    if (n > GetMaxCount()) MaxObjectsError();
    for (int32_t j = 0; j < n; ++j) {
      std::unique_ptr<TZDBConfigObject> scratch = GetNewObject();
      if (scratch == nullptr) throw EZDBRuntimeError(u"The container cannot create its elements");
      scratch->Load(Stream);
    }
    Stream.SetPositionDirect(start);
    LoadElements(Stream, LoadCount(Stream, GetMinElementStreamSize()));
    return;
  }
  const int32_t n = LoadCount(Stream, GetMinElementStreamSize());
  if (n > GetMaxCount()) MaxObjectsError();
  LoadElements(Stream, n);
}

void TZDBConfigObjects::LoadElements(TZDBMemoryStream& Stream, int32_t N) {
  // An empty container has nothing to match, so the elements are created in one go and filled in
  // stream order. A count of zero takes the general path, which then removes every non-system
  // element.
  if (N > 0 && GetCount() == 0) {
    SetCount(N);
    for (int32_t i = 0; i < N; ++i) {
      TZDBConfigObject* element = FObjects[static_cast<size_t>(i)];
      element->Load(Stream);
      element->FPosition = i;
    }
    ObjectsChanged();
    return;
  }
  // Clears the mark on every element; those still unmarked after the stream is read were not in it
  // and are removed at the end.
  for (TZDBConfigObject* element : FObjects) element->FLoaded = false;
  // Becomes the index just past the last system element. Stream elements are placed from there on,
  // which keeps system elements in front.
  int32_t start = 0;
  for (int32_t i = GetCount() - 1; i >= 0; --i)
    if (FObjects[static_cast<size_t>(i)]->GetSystemObject()) {
      start = i + 1;
      break;
    }
  // Example: memory holds system S, then IDs 5 and 7, and the stream holds 7 and 9. Start is 1; 7
  // moves to index 1, 9 is created at index 2, and 5, pushed to index 3, is never loaded and gets
  // removed. The result is S, 7, 9.
  for (int32_t j = 0; j < N; ++j) {
    const int32_t target = start + j;
    // The ID is needed before the matching element is known; that element's own Load then reads
    // its form from the beginning.
    const int32_t id = PeekID(Stream);
    TZDBConfigObject* element = nullptr;
    // The search starts at the target because earlier slots are system elements or already loaded.
    // An ID that occurs twice in the stream thus cannot overwrite an element filled a moment ago.
    for (int32_t i = target; i < GetCount(); ++i)
      if (FObjects[static_cast<size_t>(i)]->GetID() == id) {
        element = FObjects[static_cast<size_t>(i)];
        if (i != target) {
          FObjects.erase(FObjects.begin() + i);
          FObjects.insert(FObjects.begin() + target, element);
        }
        break;
      }
    if (element == nullptr) {
      std::unique_ptr<TZDBConfigObject> created = GetNewObject();
      if (created == nullptr) throw EZDBRuntimeError(u"The container cannot create its elements");
      // Room is reserved while the unique_ptr still owns the element, so the insert after release
      // need not allocate and cannot lose it.
      GrowCapacity(GetCount() + 1);
      element = created.release();
      FObjects.insert(FObjects.begin() + target, element);
    }
    element->FPosition = target;
    element->Load(Stream);
  }
  // Runs backwards so that an erase does not shift the slots still to be visited.
  for (int32_t i = GetCount() - 1; i >= 0; --i) {
    TZDBConfigObject* element = FObjects[static_cast<size_t>(i)];
    if (element->GetLoaded() || element->GetSystemObject()) continue;
    // The configuration is told while the element is still alive and still in the list.
    if (FConfig != nullptr) FConfig->DoObjectRemoved(element);
    FObjects.erase(FObjects.begin() + i);
    delete element;
  }
  // Removals close gaps, so positions set during the loop may no longer match the indexes.
  for (int32_t i = 0; i < GetCount(); ++i) FObjects[static_cast<size_t>(i)]->FPosition = i;
  ObjectsChanged();
}

// ---- SQL ----------------------------------------------------------------------------------------

String TZDBConfigObjects::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  TZDBStringBuilder builder;
  const String separator = GetCreateSQLSeparator();
  for (TZDBConfigObject* element : FObjects) {
    if (element == nullptr || element->GetHidden()) continue;
    const String text = element->GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
    // Elements without text add nothing, so no separator is left standing between empty entries.
    if (!text.empty()) AppendWithSeparator(text, builder, separator);
  }
  return builder.ToString();
}

String TZDBConfigObjects::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  TZDBStringBuilder builder;
  const String separator = GetCreateSQLSeparator();
  for (TZDBConfigObject* element : FObjects) {
    if (element == nullptr || element->GetHidden()) continue;
    const String text = element->GetDropSQL(IncludeDependentObjects, DependentObjectsOnly);
    if (!text.empty()) AppendWithSeparator(text, builder, separator);
  }
  return builder.ToString();
}

String TZDBConfigObjects::GetCreateSQLSeparator() const { return u",\r\n"; }

// ---- new operations -----------------------------------------------------------------------------

std::unique_ptr<TZDBConfigObject> TZDBConfigObjects::CreateObject() { return nullptr; }

void TZDBConfigObjects::CheckDuplicate(TZDBConfigObject* NewObject) const {
  // Stops at the first match, as ObjectExistsError does not return.
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr && IsDuplicate(NewObject, element)) ObjectExistsError(element);
}

bool TZDBConfigObjects::IsDuplicate(TZDBConfigObject* NewObject, TZDBConfigObject* Existing) const {
  // Names that differ only in letter case count as duplicates. Kinds with another notion of
  // identity override this, and CheckDuplicate follows.
  return TextEqualsIgnoreCase(NewObject->GetName(), Existing->GetName());
}

void TZDBConfigObjects::ObjectExistsError(TZDBConfigObject* Existing) const {
  RaiseWithParent(ZDB_ERROR_ALREADY_EXISTS, ZDB_MSG_ALREADY_EXISTS, ZDB_MSG_ALREADY_EXISTS_IN,
                  {Existing->GetTypeName(), Existing->GetName()}, {});
}

void TZDBConfigObjects::ObjectIDNotFoundError(int32_t ID) const {
  RaiseWithParent(ZDB_ERROR_DOES_NOT_EXIST, ZDB_MSG_DOES_NOT_EXIST, ZDB_MSG_DOES_NOT_EXIST_IN,
                  {GetTypeName(), IntToText(ID)}, {});
}

void TZDBConfigObjects::ObjectNameNotFoundError(StringView Name) const {
  RaiseWithParent(ZDB_ERROR_DOES_NOT_EXIST, ZDB_MSG_DOES_NOT_EXIST, ZDB_MSG_DOES_NOT_EXIST_IN, {GetTypeName(), Name},
                  {});
}

void TZDBConfigObjects::MaxObjectsError() const {
  RaiseWithParent(ZDB_ERROR_MAXIMUM_REACHED, ZDB_MSG_MAXIMUM_REACHED, ZDB_MSG_MAXIMUM_REACHED_IN, {GetTypeName()},
                  {IntToText(GetMaxCount())});
}

// In effect no limit; a kind that overrides this is held to its limit by PlaceNew, Validate and
// Load.
int32_t TZDBConfigObjects::GetMaxCount() const { return INT32_MAX; }

// A hook for derived lists, called after add, insert, delete, clear, assign and load. SetCount and
// Sort do not call it themselves.
void TZDBConfigObjects::ObjectsChanged() {}

TZDBConfigObject* TZDBConfigObjects::FindByID(int32_t SearchID, bool RaiseException) const {
  // The first match in index order wins. When nothing matches, the caller chooses between an error
  // and null.
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr && element->GetID() == SearchID) return element;
  if (RaiseException) ObjectIDNotFoundError(SearchID);
  return nullptr;
}

TZDBConfigObject* TZDBConfigObjects::FindByName(StringView SearchName, bool RaiseException) const {
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr && TextEqualsIgnoreCase(element->GetName(), SearchName)) return element;
  if (RaiseException) ObjectNameNotFoundError(SearchName);
  return nullptr;
}

TZDBConfigObject* TZDBConfigObjects::FindByInternalName(StringView SearchName, bool RaiseException) const {
  for (TZDBConfigObject* element : FObjects)
    if (element != nullptr && TextEqualsIgnoreCase(element->GetInternalName(), SearchName)) return element;
  if (RaiseException) ObjectNameNotFoundError(SearchName);
  return nullptr;
}

void TZDBConfigObjects::Clear() {
  if (FOwnsObjects) {
    FreeAll();
    // Set even when the list was already empty.
    SetModified(true);
  } else {
    FObjects.clear();
  }
  ObjectsChanged();
}

std::unique_ptr<TZDBConfigObject> TZDBConfigObjects::GetNewObject() {
  std::unique_ptr<TZDBConfigObject> element = CreateObject();
  if (element != nullptr) {
    // The flags are copied here so that an element is already in line with its container before it
    // is loaded or placed.
    element->SetParent(this);
    element->SetSystemObject(FSystemObject);
    element->SetTemporary(FTemporary);
    element->SetTemporaryForSession(FTemporaryForSession);
  }
  return element;
}

void TZDBConfigObjects::PlaceNew(int32_t InsertPos, TZDBConfigObject* NewObject) {
  // Tests for "at least" because one more is about to come: with a maximum of 10, a list of 10
  // passes Validate but refuses an eleventh. This and the duplicate check run before the object is
  // touched, so they need no undo.
  if (GetCount() >= GetMaxCount()) MaxObjectsError();
  CheckDuplicate(NewObject);
  // Everything the try block may change is remembered here, including the container's local ID
  // counter, so that a refused object does not use up a number.
  TZDBConfigObject* oldParent = NewObject->GetParent();
  const bool oldSystem = NewObject->GetSystemObject();
  const bool oldTemporary = NewObject->GetTemporary();
  const int32_t oldID = NewObject->FID;
  const int32_t oldLocalID = FLastLocalID;
  try {
    NewObject->SetParent(this);
    // Flags are only ever switched on here: a system or temporary object keeps its flag in an
    // ordinary container.
    if (FSystemObject && !NewObject->GetSystemObject()) NewObject->SetSystemObject(true);
    if (FTemporary && !NewObject->GetTemporary()) NewObject->SetTemporary(true);
    // Temporary objects are numbered from the container's own counter, and only when they have no
    // ID yet; all others get theirs from AssignID.
    if (!NewObject->GetTemporary()) {
      NewObject->AssignID();
    } else if (NewObject->GetID() == 0) {
      NewObject->SetID(IncrementWrapping(FLastLocalID));
    }
    // Runs last, so that it sees the final parent, flags and ID.
    NewObject->Validate();
  } catch (...) {
    // The object goes back to its caller as it came.
    NewObject->SetParent(oldParent);
    if (NewObject->GetSystemObject() != oldSystem) NewObject->SetSystemObject(oldSystem);
    if (NewObject->GetTemporary() != oldTemporary) NewObject->SetTemporary(oldTemporary);
    // Written to the field directly, putting back the old value exactly as it was.
    NewObject->FID = oldID;
    FLastLocalID = oldLocalID;
    throw;
  }
  GrowCapacity(GetCount() + 1);
  NewObject->FPosition = InsertPos;
  FObjects.insert(FObjects.begin() + InsertPos, NewObject);
  // Everything behind the new element moved up by one: inserting at 1 into A, B, C gives B
  // position 2 and C position 3.
  for (int32_t i = InsertPos + 1; i < GetCount(); ++i) FObjects[static_cast<size_t>(i)]->FPosition = i;
  // System and temporary objects do not mark the container as modified.
  if (!NewObject->GetSystemObject() && !NewObject->GetTemporary()) SetModified(true);
  ObjectsChanged();
}

void TZDBConfigObjects::Add(TZDBConfigObject* NewObject) {
  // A non-owning list takes the pointer as it is: no duplicate or maximum check, and the object's
  // parent and position stay those of its owner.
  if (!FOwnsObjects) {
    GrowCapacity(GetCount() + 1);
    FObjects.push_back(NewObject);
    ObjectsChanged();
    return;
  }
  PlaceNew(GetCount(), NewObject);
}

void TZDBConfigObjects::Insert(int32_t InsertPos, TZDBConfigObject* NewObject) {
  // Out-of-range positions are moved to the nearest end: in a list of 4, -3 becomes 0 and 9
  // becomes 4, which appends.
  InsertPos = std::clamp(InsertPos, 0, GetCount());
  if (!FOwnsObjects) {
    GrowCapacity(GetCount() + 1);
    FObjects.insert(FObjects.begin() + InsertPos, NewObject);
    ObjectsChanged();
    return;
  }
  PlaceNew(InsertPos, NewObject);
}

void TZDBConfigObjects::CheckRename(TZDBConfigObject* ObjectToRename, StringView NewName) {
  ValidateName(NewName);
  if (!FOwnsObjects) return;
  // The object itself is skipped, so changing only the letter case of its own name is allowed.
  for (TZDBConfigObject* element : FObjects)
    if (element != ObjectToRename && TextEqualsIgnoreCase(element->GetName(), NewName)) ObjectExistsError(element);
}

void TZDBConfigObjects::Delete(int32_t DeletePos) {
  // A position outside the list is ignored without an error, and nothing is marked as modified.
  if (DeletePos < 0 || DeletePos >= GetCount()) return;
  FObjects.erase(FObjects.begin() + DeletePos);
  if (FOwnsObjects) {
    // Only the elements behind the gap have moved, so renumbering starts at the deleted position.
    for (int32_t i = DeletePos; i < GetCount(); ++i) FObjects[static_cast<size_t>(i)]->FPosition = i;
    SetModified(true);
  }
  ObjectsChanged();
}

// Load uses this to refuse impossible counts early: three elements need at least 18 more bytes in
// the stream.
int32_t TZDBConfigObjects::GetMinElementStreamSize() const { return 6; }

void TZDBConfigObjects::Remove(TZDBConfigObject* ObjectToRemove) {
  if (FOwnsObjects) {
    const int32_t index = IndexOf(ObjectToRemove);
    if (index < 0) return;
    Delete(index);
    // The object is out of the list but still alive here; the flag is set only if it was really an
    // element.
    ObjectToRemove->FRemoved = true;
    return;
  }
  for (int32_t i = GetCount() - 1; i >= 0; --i)
    if (FObjects[static_cast<size_t>(i)] == ObjectToRemove) {
      Delete(i);
      return;
    }
}

void TZDBConfigObjects::DeleteAndFree(TZDBConfigObject* ObjectToFree) {
  // Finds the first slot holding the object, whereas Remove on a non-owning list takes the last.
  // An object not in the list is neither removed nor freed.
  const int32_t index = IndexOf(ObjectToFree);
  if (index < 0) return;
  Delete(index);
  if (FOwnsObjects) delete ObjectToFree;
}

void TZDBConfigObjects::Sort(const TZDBCompareFunction& CompareFunction) {
  // The three-way result is reduced to "less than". CompareFunction must order consistently, and
  // std::sort may change the order of elements that compare equal.
  std::sort(FObjects.begin(), FObjects.end(),
            [&](const TZDBConfigObject* a, const TZDBConfigObject* b) { return CompareFunction(a, b) < 0; });
}

String TZDBConfigObjects::GetUniqueName(StringView Prefix) const {
  // Returns the lowest free number: with Item1 and ITEM2 present, prefix "Item" gives Item3.
  // Nothing is reserved, so a second call before the object is added returns the same name.
  for (int32_t number = 1; number < INT32_MAX; ++number) {
    String candidate = String(Prefix) + IntToText(number);
    if (FindByName(candidate, false) == nullptr) return candidate;
  }
  return String();
}

String TZDBConfigObjects::GetUniqueInternalName(StringView Prefix) const {
  for (;;) {
    // The number comes from the process-wide counter, so successive calls normally differ even if
    // the first name was never used. The name is made valid before the lookup, so the text checked
    // is the text returned.
    String candidate = MakeValidName(String(Prefix) + IntToText(NextInternalNameNumber()));
    if (FindByInternalName(candidate, false) == nullptr) return candidate;
  }
}

int32_t TZDBConfigObjects::IndexOf(const TZDBConfigObject* Object) const {
  // Compares addresses without following them, so a pointer to an object already freed can be
  // looked up. Returns the first slot, or -1.
  for (int32_t i = 0; i < GetCount(); ++i)
    if (FObjects[static_cast<size_t>(i)] == Object) return i;
  return -1;
}

}  // namespace zdb
