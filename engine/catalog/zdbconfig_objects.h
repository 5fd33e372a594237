#pragma once
// The one list class behind every collection of configuration and catalog objects. A container either
// owns its elements (creates, numbers, validates, saves, loads and frees them) or only refers to
// objects owned elsewhere (selections, the authorizations list).
//
// Stream form of an owning container (a non-owning one writes and reads nothing):
//
//   Int32  N        number of elements that are not system objects
//   ...             when N > 0: each non-system element's own form, in index order
//
// The CRC form is the same with each element's CRC form. A container that holds only system objects
// saves as the four bytes 00 00 00 00. Loading matches elements by ID, so an object present in memory
// and in the stream keeps its identity; system elements always stay in front.
//
// Loading is all or nothing: before the elements are touched, the whole container form is read once
// into scratch elements; only when that succeeds is it read again into the real elements. A stream
// cut short, a negative count or a count that cannot fit in the bytes that follow is refused with
// error 100 and leaves the container as it was.
//
// Invariants of an owning container: every element's Parent is the container and its Position equals
// its index; names are unique under IsDuplicate; system elements come before all others.

#include <functional>
#include <memory>
#include <vector>

#include "engine/catalog/zdbconfig_object.h"

namespace zdb {

class TZDBConfigObjects : public TZDBConfigObject {
 public:
  // A comparison for Sort: negative, zero or positive.
  using TZDBCompareFunction = std::function<int32_t(const TZDBConfigObject*, const TZDBConfigObject*)>;

  explicit TZDBConfigObjects(TZDBConfig* OwnerConfig, bool OwnsObjects = true);
  ~TZDBConfigObjects() override;

  bool GetOwnsObjects() const { return FOwnsObjects; }
  int32_t GetCount() const { return static_cast<int32_t>(FObjects.size()); }
  // Shrinking frees the elements beyond Value (owning container); growing creates new elements with
  // GetNewObject (owning container) or empty slots (non-owning); an owning container is marked modified.
  void SetCount(int32_t Value);
  int32_t GetCapacity() const { return FCapacity; }
  TZDBConfigObject* GetObject(int32_t Index) const { return FObjects[static_cast<size_t>(Index)]; }
  const std::vector<TZDBConfigObject*>& GetObjects() const { return FObjects; }

  // ---- overrides of the base ----
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  bool GetNameRequired() const override;
  String GetParentName() const override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void DropReference(TZDBConfigObject* ReferencedObject) override;
  void AddToSelection(TZDBSelectedConfigObjects& Selection) override;
  void AssignID() override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void ResetID() override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  bool DependencyExists(TZDBConfigObject* SourceObject, bool OrderedOnly) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  // ---- new operations ----
  // A new element of the container's kind for its configuration; null in the base.
  virtual std::unique_ptr<TZDBConfigObject> CreateObject();
  virtual void CheckDuplicate(TZDBConfigObject* NewObject) const;
  virtual bool IsDuplicate(TZDBConfigObject* NewObject, TZDBConfigObject* Existing) const;
  [[noreturn]] virtual void ObjectExistsError(TZDBConfigObject* Existing) const;
  [[noreturn]] virtual void ObjectIDNotFoundError(int32_t ID) const;
  [[noreturn]] virtual void ObjectNameNotFoundError(StringView Name) const;
  [[noreturn]] virtual void MaxObjectsError() const;
  virtual int32_t GetMaxCount() const;
  virtual void ObjectsChanged();
  virtual TZDBConfigObject* FindByID(int32_t SearchID, bool RaiseException) const;
  virtual TZDBConfigObject* FindByName(StringView SearchName, bool RaiseException) const;
  virtual TZDBConfigObject* FindByInternalName(StringView SearchName, bool RaiseException) const;
  virtual void Clear();
  // CreateObject, with the container as parent and its system and temporary flags.
  virtual std::unique_ptr<TZDBConfigObject> GetNewObject();
  // Owning container: takes the object over only when the call succeeds; on failure the list is
  // unchanged and the object stays with the caller. Non-owning: appends the reference.
  virtual void Add(TZDBConfigObject* NewObject);
  virtual void Insert(int32_t InsertPos, TZDBConfigObject* NewObject);
  virtual void CheckRename(TZDBConfigObject* ObjectToRename, StringView NewName);
  // Takes the slot out without freeing the object.
  virtual void Delete(int32_t DeletePos);
  virtual String GetCreateSQLSeparator() const;
  // The fewest bytes one saved element takes (ID, Hidden, ReadOnly); kinds with more fixed fields may
  // say more, which tightens the check of counts read from a stream.
  virtual int32_t GetMinElementStreamSize() const;

  // Owning shorthands: add or insert and keep a typed pointer; the object is freed when the call fails.
  template <class T>
  T* AddOwned(std::unique_ptr<T> NewObject) {
    Add(NewObject.get());
    return NewObject.release();
  }
  template <class T>
  T* InsertOwned(int32_t InsertPos, std::unique_ptr<T> NewObject) {
    Insert(InsertPos, NewObject.get());
    return NewObject.release();
  }

  // Owning: deletes the object's slot and sets its Removed flag (the caller frees it). Non-owning: the
  // last slot holding the reference is deleted.
  void Remove(TZDBConfigObject* ObjectToRemove);
  // Removes and frees an element of an owning container.
  void DeleteAndFree(TZDBConfigObject* ObjectToFree);
  void Sort(const TZDBCompareFunction& CompareFunction);
  String GetUniqueName(StringView Prefix) const;
  String GetUniqueInternalName(StringView Prefix) const;
  int32_t IndexOf(const TZDBConfigObject* Object) const;

  // The information table of the kind: no table in the base.
  static String GetTableName() { return String(); }
  static void BuildTable(int32_t /*CharacterSet*/, TZDBInfoTableDef& /*Table*/) {}

 protected:
  // Loads N elements (the count already read) into the container, matching by ID.
  void LoadElements(TZDBMemoryStream& Stream, int32_t N);
  void PlaceNew(int32_t InsertPos, TZDBConfigObject* NewObject);
  void GrowCapacity(int32_t Needed);
  void FreeAll();

  std::vector<TZDBConfigObject*> FObjects;
  int32_t FCapacity = 0;
  bool FOwnsObjects;
  int32_t FLastLocalID = 0;
};

// The smallest lock slot from 1 up that no object of the container holds; Slot reads an object's slot.
template <class GetSlot>
int32_t SmallestFreeLockSlot(const TZDBConfigObjects& Objects, GetSlot Slot) {
  int32_t candidate = 1;
  for (bool taken = true; taken;) {
    taken = false;
    for (const TZDBConfigObject* element : Objects.GetObjects())
      if (Slot(element) == candidate) {
        ++candidate;
        taken = true;
        break;
      }
  }
  return candidate;
}

// The engine-wide counter behind GetUniqueInternalName.
int32_t NextInternalNameNumber();

}  // namespace zdb
