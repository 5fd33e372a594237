#pragma once
// Small object kinds for the catalog tests: the base classes are abstract in use (every real kind adds
// fields, references and SQL), so the tests give them the least a kind needs. An item refers to other
// items by ID (as a view refers to tables), saves one number of its own, and writes CREATE, ALTER and
// DROP texts; a holder is a named object that owns a container of items.

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/catalog/zdbconfig_objects.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_selection.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdberror.h"

#include <gtest/gtest.h>

namespace zdbtest {

// The engine exception a call raises; a call that raises none fails the test.
template <class F>
zdb::EZDBException Raised(F&& Call) {
  try {
    Call();
  } catch (const zdb::EZDBException& e) {
    return e;
  }
  ADD_FAILURE() << "no engine exception";
  return zdb::EZDBException(0, u"");
}

using namespace zdb;

class TTestItems;

class TTestItem : public TZDBLockableConfigObject {
 public:
  explicit TTestItem(TZDBConfig* Config) : TZDBLockableConfigObject(Config), FReferences(Config) {
    FReferences.SetParent(this);
  }

  int32_t Value = 0;
  bool UseAttributes = true;

  String GetTypeName() const override { return u"item"; }
  bool GetUseAttributes() const override { return UseAttributes; }

  // This item refers to Other (it depends on it).
  void Refer(TZDBConfigObject* Other) { FReferences.Add(Other); }
  TZDBSelectedConfigObjects& References() { return FReferences; }

  void BuildDependencies() override;
  void ResetReferenceIDs(int32_t NewID) override {
    if (GetParent() != nullptr) GetParent()->UpdateReferenceID(this, NewID);
  }
  void CheckReference(TZDBConfigObject* Referenced) override { FReferences.CheckReference(Referenced); }
  void UpdateReferenceID(TZDBConfigObject* Referenced, int32_t NewID) override {
    FReferences.UpdateReferenceID(Referenced, NewID);
  }

  void Assign(const TZDBConfigObject& From, bool CopyReferences) override {
    TZDBLockableConfigObject::Assign(From, CopyReferences);
    if (const auto* item = dynamic_cast<const TTestItem*>(&From)) Value = item->Value;
  }
  bool Compare(const TZDBConfigObject& Other, bool CompareID) const override {
    const auto* item = dynamic_cast<const TTestItem*>(&Other);
    return TZDBLockableConfigObject::Compare(Other, CompareID) && item != nullptr && item->Value == Value;
  }
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override {
    TZDBLockableConfigObject::Save(Stream, CRCOnly);
    Stream.WriteInteger(Value);
  }
  void Load(TZDBMemoryStream& Stream) override {
    TZDBLockableConfigObject::Load(Stream);
    Value = LoadInteger(Stream);
  }

  void BuildAlterSQL(int32_t AlterType, TZDBConfigObject* Target, Char) override {
    FAlterSQL.clear();
    if (AlterType == AlterCreate) FAlterSQL = u"CREATE ITEM " + GetName();
    if (AlterType == AlterDrop) FAlterSQL = u"DROP ITEM " + GetName();
    if (AlterType == AlterAlter && !Compare(*Target, false)) FAlterSQL = u"ALTER ITEM " + GetName();
  }
  String GetAlterSQL() override { return FAlterSQL; }
  String GetCreateSQL(bool, bool, bool) override { return u"CREATE ITEM " + GetName(); }
  String GetDropSQL(bool, bool) override { return u"DROP ITEM " + GetName(); }

 private:
  TZDBSelectedConfigObjects FReferences;
  String FAlterSQL;
};

class TTestItems : public TZDBConfigObjects {
 public:
  explicit TTestItems(TZDBConfig* Config) : TZDBConfigObjects(Config) {}
  int32_t MaxCount = 2147483647;
  String GetTypeName() const override { return u"item"; }
  int32_t GetMaxCount() const override { return MaxCount; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TTestItem>(FConfig); }
  TTestItem* Item(int32_t Index) const { return static_cast<TTestItem*>(GetObject(Index)); }
};

inline void TTestItem::BuildDependencies() {
  if (GetParent() != nullptr) GetParent()->CheckReference(this);
}

// A named object owning items, as a schema owns its tables.
class TTestHolder : public TZDBConfigObject {
 public:
  explicit TTestHolder(TZDBConfig* Config) : TZDBConfigObject(Config), Items(Config) { Items.SetParent(this); }
  String GetTypeName() const override { return u"schema"; }
  TTestItems Items;
};

// A named object that saves the items it owns after its own fields, as a table saves its columns.
class TTestGroup : public TZDBConfigObject {
 public:
  explicit TTestGroup(TZDBConfig* Config) : TZDBConfigObject(Config), Items(Config) { Items.SetParent(this); }
  String GetTypeName() const override { return u"group"; }
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override {
    TZDBConfigObject::Save(Stream, CRCOnly);
    Items.Save(Stream, CRCOnly);
  }
  void Load(TZDBMemoryStream& Stream) override {
    TZDBConfigObject::Load(Stream);
    Items.Load(Stream);
  }
  bool Compare(const TZDBConfigObject& Other, bool CompareID) const override {
    const auto* group = dynamic_cast<const TTestGroup*>(&Other);
    return TZDBConfigObject::Compare(Other, CompareID) && group != nullptr && Items.Compare(group->Items, CompareID);
  }
  TTestItems Items;
};

class TTestGroups : public TZDBConfigObjects {
 public:
  explicit TTestGroups(TZDBConfig* Config) : TZDBConfigObjects(Config) {}
  String GetTypeName() const override { return u"group"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TTestGroup>(FConfig); }
  TTestGroup* Group(int32_t Index) const { return static_cast<TTestGroup*>(GetObject(Index)); }
};

// A snapshot of a holder's items.
class TTestSnapshot : public TZDBSelectedConfigObjects {
 public:
  TTestSnapshot(TZDBConfig* Config, TTestItems& Source) : TZDBSelectedConfigObjects(Config), FSource(Source) {}
  void SelectObjects() override { FSource.AddToSelection(*this); }
  std::unique_ptr<TZDBConfigObject> CreateObjectLike(TZDBConfigObject*) override {
    auto item = std::make_unique<TTestItem>(FConfig);
    ++Created;
    return item;
  }
  int32_t Created = 0;

 private:
  TTestItems& FSource;
};

// A named item added to a container, with an optional value.
inline TTestItem* AddItem(TTestItems& Items, const std::u16string& Name, int32_t Value = 0) {
  auto item = std::make_unique<TTestItem>(Items.GetConfig());
  item->SetName(Name);
  item->Value = Value;
  return Items.AddOwned(std::move(item));
}

inline std::vector<uint8_t> Bytes(TZDBMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
}

inline std::vector<uint8_t> SaveOf(const TZDBConfigObject& Object, bool CRCOnly = false, int32_t CharacterSet = 1) {
  TZDBMemoryStream stream(CharacterSet);
  Object.Save(stream, CRCOnly);
  return Bytes(stream);
}

inline std::string Utf8(const std::u16string& Text) { return zdb::ToUtf8(Text); }

}  // namespace zdbtest
