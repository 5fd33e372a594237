#pragma once
// Selections: lists of references to objects owned elsewhere. They serve as the dependency list of
// every object, as the lists of objects an expression refers to, and as ordered snapshots of a group of
// objects from which CREATE scripts are written so that every object comes after those it depends on.
// A difference compares two snapshots, a source (what exists) and a target (what is wanted), and lists
// the objects to create, alter and drop, each with its ALTER text.
//
// A snapshot is built once and reused until it is cleared. A difference owns the objects it made for
// targets that have no source and frees them when cleared; the source objects it lists stay with their
// containers.

#include "engine/catalog/zdbconfig_objects.h"

namespace zdb {

class TZDBSelectedConfigObjects : public TZDBConfigObjects {
 public:
  explicit TZDBSelectedConfigObjects(TZDBConfig* OwnerConfig);

  TZDBConfigObject* GetConfigObject(int32_t Index) const { return GetObject(Index); }
  bool GetBuilt() const { return FBuilt; }

  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void DropReference(TZDBConfigObject* ReferencedObject) override;
  void Clear() override;
  // Fills the snapshot; nothing in the base.
  virtual void SelectObjects();
  // A new, empty object of Template's kind made in the container that owns that kind, or null.
  virtual std::unique_ptr<TZDBConfigObject> CreateObjectLike(TZDBConfigObject* Template);

  void SortByID();
  // On a list sorted by ID: only the first of each run of equal IDs stays.
  void RemoveDuplicates();
  // Numbers the elements 1, 2, 3 ... so that each comes after what it depends on; objects that depend
  // on each other are numbered in list order. Expects every DependencyOrder to be 0.
  void SetDependencyOrder();
  void SortByDependencyOrder();
  void Build();

  static String GetTableName() { return u"ConfigObjects"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);

 protected:
  bool FBuilt = false;
};

// Index of the first element of Selection that is the Same as Object, -1 when none.
int32_t IndexOfSame(const TZDBSelectedConfigObjects& Selection, const TZDBConfigObject& Object);

class TZDBConfigObjectsDifference : public TZDBSelectedConfigObjects {
 public:
  explicit TZDBConfigObjectsDifference(TZDBConfig* OwnerConfig);
  ~TZDBConfigObjectsDifference() override;

  void Clear() override;
  // The objects to create and alter in the target's order, then the objects to drop in reverse order
  // of the source. Creations and drops get '!' as terminator, alterations StatementTerminator.
  void Build(TZDBSelectedConfigObjects& SourceObjects, TZDBSelectedConfigObjects& TargetObjects,
             Char StatementTerminator);
  const TZDBSelectedConfigObjects& GetNewObjects() const { return *FNewObjects; }

  static String GetTableName() { return u"ConfigDifference"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);

 private:
  void FreeNewObjects();
  std::unique_ptr<TZDBSelectedConfigObjects> FNewObjects;
};

// Only defines the system table that lists dependencies.
class TZDBDependencies : public TZDBConfigObjects {
 public:
  using TZDBConfigObjects::TZDBConfigObjects;
  static String GetTableName() { return u"Dependencies"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

}  // namespace zdb
