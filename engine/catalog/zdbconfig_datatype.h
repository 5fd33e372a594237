#pragma once
// The data types the engine offers and the collations the installed locales make possible: two
// descriptive lists of the configuration, rebuilt by the session layer whenever a configuration is
// opened and never stored. The compiler resolves COLLATE names through the collations list.

#include "engine/catalog/zdbconfig_objects.h"

namespace zdb {

class TZDBDataType : public TZDBConfigObject {
 public:
  using TZDBConfigObject::TZDBConfigObject;
  int32_t GetDataType() const { return FDataType; }
  void SetDataType(int32_t Value) { FDataType = Value; }
  int32_t GetSubType() const { return FSubType; }
  void SetSubType(int32_t Value) { FSubType = Value; }
  // 0 for the types whose size depends on a length (character, byte, large object).
  int32_t GetBinarySize() const;
  String GetTypeName() const override { return u"data type"; }
  // Entries never take an ID from the configuration's counter.
  void AssignID() override {}

 private:
  int32_t FDataType = 0;
  int32_t FSubType = 0;
};

// ID: the locale identifier (0 binary); Name: the locale's short name ("ANSI" or "UNI" for 0);
// Description: the locale's full name.
class TZDBCollation : public TZDBConfigObject {
 public:
  using TZDBConfigObject::TZDBConfigObject;
  String GetTypeName() const override { return u"collation"; }
  void AssignID() override {}
};

class TZDBDataTypes : public TZDBConfigObjects {
 public:
  explicit TZDBDataTypes(TZDBConfig* OwnerConfig) : TZDBConfigObjects(OwnerConfig) {}
  TZDBDataType* GetDataType(int32_t Index) const { return static_cast<TZDBDataType*>(GetObject(Index)); }
  String GetTypeName() const override { return u"data type"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBDataType>(FConfig); }
  static String GetTableName() { return u"DataTypes"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

class TZDBCollations : public TZDBConfigObjects {
 public:
  explicit TZDBCollations(TZDBConfig* OwnerConfig) : TZDBConfigObjects(OwnerConfig) {}
  TZDBCollation* GetCollation(int32_t Index) const { return static_cast<TZDBCollation*>(GetObject(Index)); }
  String GetTypeName() const override { return u"collation"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBCollation>(FConfig); }
  // The creator skips duplicate names itself.
  void CheckDuplicate(TZDBConfigObject*) const override {}
  static String GetTableName() { return u"Collations"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

}  // namespace zdb
