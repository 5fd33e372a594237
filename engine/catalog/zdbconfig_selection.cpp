/*
 * Keeps lists of object pointers, orders them so that an object follows what it depends on, and
 * compares two such lists to find what must be created, altered or dropped. Build on a selection
 * selects, sorts by ID, numbers by dependency and sorts by that number, then sets FBuilt so that
 * later calls return at once. Build on a difference first builds both of its inputs and relies on
 * their order for its own. Objects it has to create are copies that it holds in FNewObjects and
 * deletes itself.
 */
#include "engine/catalog/zdbconfig_selection.h"

#include <vector>

#include "engine/foundation/zdbtypes.h"

namespace zdb {

TZDBSelectedConfigObjects::TZDBSelectedConfigObjects(TZDBConfig* OwnerConfig)
    : TZDBConfigObjects(OwnerConfig, false) {}

// Entries are recorded on the object referred to: if this list holds ReferencedObject's ID, the
// list's parent is added to that object's dependencies. An object's dependency list therefore
// names those that depend on it, which is the direction SetDependencyOrder reads. Without a parent
// there is nobody to record.
void TZDBSelectedConfigObjects::CheckReference(TZDBConfigObject* ReferencedObject) {
  if (FParent == nullptr) return;
  for (TZDBConfigObject* element : FObjects)
    if (element->GetID() == ReferencedObject->GetID()) ReferencedObject->GetDependencies().Add(FParent);
}

void TZDBSelectedConfigObjects::UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) {
  for (TZDBConfigObject* element : FObjects)
    if (element->GetID() == ReferencedObject->GetID()) {
      element->SetID(NewID);
      // The new ID may belong elsewhere in the ID order. Sorting moves elements of the list being
      // walked, so the loop must end right after it.
      SortByID();
      return;
    }
}

// Elements are looked up by ID here, so a new name leaves the list as it is.
void TZDBSelectedConfigObjects::RenameReference(TZDBConfigObject*, StringView) {}
void TZDBSelectedConfigObjects::DropReference(TZDBConfigObject*) {}

void TZDBSelectedConfigObjects::Clear() {
  TZDBConfigObjects::Clear();
  FBuilt = false;
}

void TZDBSelectedConfigObjects::SelectObjects() {}

// When this returns null, the Build of a difference leaves that target out of its result.
std::unique_ptr<TZDBConfigObject> TZDBSelectedConfigObjects::CreateObjectLike(TZDBConfigObject*) { return nullptr; }

void TZDBSelectedConfigObjects::SortByID() {
  Sort([](const TZDBConfigObject* a, const TZDBConfigObject* b) {
    // Compares instead of subtracting, since the difference of two IDs could overflow.
    return a->GetID() < b->GetID() ? -1 : a->GetID() > b->GetID() ? 1 : 0;
  });
}

void TZDBSelectedConfigObjects::RemoveDuplicates() {
  // Runs backwards so that a deletion shifts only elements already visited. IDs 3, 5, 5, 5, 8 lose
  // the element at index 3, then the one at index 2, leaving 3, 5, 8.
  for (int32_t i = GetCount() - 1; i >= 1; --i)
    if (GetObject(i - 1)->GetID() == GetObject(i)->GetID()) Delete(i);
}

// Goes over the list repeatedly, numbering each object that no unnumbered object holds back. If A
// depends on B and B on C, in list order A, B, C, the first pass numbers C as 1, the second B as 2
// and the third A as 3.
void TZDBSelectedConfigObjects::SetDependencyOrder() {
  const int32_t count = GetCount();
  // B.DependencyExists(A, true) can only hold where B.DependencyExists(A, false) does, and the latter
  // does not change while the numbers are given: ask it once per pair, so that each pass looks only
  // at the few objects that A may depend on, in list order, as the full scan would.
  std::vector<std::vector<int32_t>> candidates(static_cast<size_t>(count));
  for (int32_t a = 0; a < count; ++a) {
    TZDBConfigObject* objectA = GetObject(a);
    if (objectA->GetDependencyOrder() != 0) continue;
    for (int32_t b = 0; b < count; ++b)
      if (b != a && GetObject(b)->DependencyExists(objectA, false)) candidates[static_cast<size_t>(a)].push_back(b);
  }
  int32_t next = 0;
  while (next < count) {
    bool numbered = false;
    for (int32_t a = 0; a < count; ++a) {
      TZDBConfigObject* objectA = GetObject(a);
      if (objectA->GetDependencyOrder() != 0) continue;
      TZDBConfigObject* blocker = nullptr;
      for (int32_t b : candidates[static_cast<size_t>(a)]) {
        TZDBConfigObject* objectB = GetObject(b);
        if (objectB == objectA || objectB->GetDependencyOrder() != 0) continue;
        if (objectB->DependencyExists(objectA, true)) {
          blocker = objectB;
          break;
        }
      }
      // If the blocker also depends on this object, neither can wait for the other, so this one is
      // numbered now and the pair does not stall the loop.
      const bool blocked = blocker != nullptr && !objectA->DependencyExists(blocker, true);
      if (!blocked) {
        objectA->SetDependencyOrder(++next);
        numbered = true;
      }
    }
    // Mutual pairs are settled above, so this handles longer rings, such as A on B, B on C and C
    // on A, and whatever waits on them. Numbering all the rest brings next to count and ends the
    // loop.
    if (!numbered) {
      // Everything left depends on something else that is left: a cycle, numbered in list order.
      for (TZDBConfigObject* a : FObjects)
        if (a->GetDependencyOrder() == 0) a->SetDependencyOrder(++next);
    }
  }
}

void TZDBSelectedConfigObjects::SortByDependencyOrder() {
  Sort([](const TZDBConfigObject* a, const TZDBConfigObject* b) {
    return a->GetDependencyOrder() < b->GetDependencyOrder()   ? -1
           : a->GetDependencyOrder() > b->GetDependencyOrder() ? 1
                                                               : 0;
  });
}

void TZDBSelectedConfigObjects::Build() {
  if (FBuilt) return;
  Clear();
  SelectObjects();
  // Gives the numbering a fixed list order to start from, so objects with no dependency between
  // them end up in ID order.
  SortByID();
  SetDependencyOrder();
  SortByDependencyOrder();
  // Set last: if a step above throws, the next call starts again from an empty list.
  FBuilt = true;
}

namespace {
// The four name columns that the listing tables share.
void AddNameColumns(TZDBInfoTableDef& Table, int32_t TypeLength) {
  Table.AddVarChar(u"ParentName", 40);
  Table.AddVarChar(u"ParentType", TypeLength);
  Table.AddVarChar(u"Name", 40);
  Table.AddVarChar(u"Type", TypeLength);
}
}  // namespace

void TZDBSelectedConfigObjects::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  AddNameColumns(Table, 30);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"PostCreateSQL");
  Table.AddClob(u"PreDropSQL");
  Table.AddClob(u"DropSQL");
  Table.AddIndexes(1, 4);
}

int32_t IndexOfSame(const TZDBSelectedConfigObjects& Selection, const TZDBConfigObject& Object) {
  for (int32_t i = 0; i < Selection.GetCount(); ++i)
    if (Selection.GetObject(i)->Same(Object)) return i;
  return -1;
}

// ---- differences --------------------------------------------------------------------------------

TZDBConfigObjectsDifference::TZDBConfigObjectsDifference(TZDBConfig* OwnerConfig)
    : TZDBSelectedConfigObjects(OwnerConfig), FNewObjects(std::make_unique<TZDBSelectedConfigObjects>(OwnerConfig)) {}

TZDBConfigObjectsDifference::~TZDBConfigObjectsDifference() { FreeNewObjects(); }

// Build released these copies from their unique_ptr, and the list holds plain pointers, so they
// are deleted by hand before the list is emptied.
void TZDBConfigObjectsDifference::FreeNewObjects() {
  for (int32_t i = FNewObjects->GetCount() - 1; i >= 0; --i) delete FNewObjects->GetObject(i);
  FNewObjects->Clear();
}

void TZDBConfigObjectsDifference::Clear() {
  // Empties this list first, because it may point at the copies freed next.
  TZDBSelectedConfigObjects::Clear();
  FreeNewObjects();
}

// With source T1, T2 and target T2, T3, the result is T3 to create, T2 to alter if its text is not
// empty, and T1 to drop. Hidden objects are skipped on both sides.
void TZDBConfigObjectsDifference::Build(TZDBSelectedConfigObjects& SourceObjects,
                                        TZDBSelectedConfigObjects& TargetObjects, Char StatementTerminator) {
  Clear();
  SourceObjects.Build();
  TargetObjects.Build();
  for (int32_t t = 0; t < TargetObjects.GetCount(); ++t) {
    TZDBConfigObject* target = TargetObjects.GetObject(t);
    if (target->GetHidden()) continue;
    const int32_t s = IndexOfSame(SourceObjects, *target);
    if (s < 0) {
      std::unique_ptr<TZDBConfigObject> created = TargetObjects.CreateObjectLike(target);
      if (created == nullptr) continue;
      TZDBConfigObject* object = created.release();
      // Handed to FNewObjects before its text is built, so that a copy whose text fails is still
      // freed by the next Clear or the destructor.
      FNewObjects->Add(object);
      object->Assign(*target, false);
      // The copy belongs to no container: while its text is built it stands where the target does,
      // so that what it refers to by ID (a foreign key's table and columns) is found in the target's
      // schema. Without that the statement names "" as the referenced table.
      object->SetParent(target->GetParent());
      try {
        object->BuildAlterSQL(AlterCreate, nullptr, u'!');
      } catch (...) {
        // The copy stays in FNewObjects after the failure, so it must not keep pointing at the
        // target's parent.
        object->SetParent(nullptr);
        throw;
      }
      object->SetParent(nullptr);
      Add(object);
    } else {
      TZDBConfigObject* source = SourceObjects.GetObject(s);
      source->BuildAlterSQL(AlterAlter, target, StatementTerminator);
      // No text means there is nothing to alter. The existing object is listed, not the target,
      // because it carries the text.
      if (!source->GetAlterSQL().empty()) Add(source);
    }
  }
  // The source is in dependency order, so walking it backwards drops an object before those it
  // depends on.
  for (int32_t s = SourceObjects.GetCount() - 1; s >= 0; --s) {
    TZDBConfigObject* source = SourceObjects.GetObject(s);
    if (source->GetHidden() || IndexOfSame(TargetObjects, *source) >= 0) continue;
    source->BuildAlterSQL(AlterDrop, nullptr, u'!');
    Add(source);
  }
}

void TZDBConfigObjectsDifference::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  AddNameColumns(Table, 30);
  Table.AddClob(u"AlterSQL");
  Table.AddIndexes(1, 4);
}

void TZDBDependencies::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  AddNameColumns(Table, 15);
  Table.AddVarChar(u"DependentParentName", 40);
  Table.AddVarChar(u"DependentParentType", 15);
  Table.AddVarChar(u"DependentName", 40);
  Table.AddVarChar(u"DependentType", 40);
  Table.AddIndexes(1, 8);
}

}  // namespace zdb
