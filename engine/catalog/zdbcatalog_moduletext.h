#pragma once
// Text filters and word generators: configuration objects that plug an external module into text
// indexing. A text filter turns text of one filter type (a document format, say) into plain text; a
// word generator returns a text's words one at a time in place of the built-in word splitter. The
// system word generator "Default" has no module and stands for the built-in splitter.
//
// Stream forms, after the base form (zdbconfig_object.h), the same in the CRC form:
//   text filter     string FilterType, string ModuleName
//   word generator  string ModuleName
//
// A filter or generator resolves its module by name on first use, takes one use of the module's
// library for its kind (200, 300) and keeps one working handle open until CloseModule (the session
// closes them all with the container's CloseModules) or its destruction.

#include "engine/catalog/zdbconfig_objects.h"

namespace zdb {

class TZDBModule;

// What the two kinds share: the module by name, the open handle.
class TZDBModuleUser : public TZDBConfigObject {
 public:
  using TZDBConfigObject::TZDBConfigObject;
  ~TZDBModuleUser() override;
  const String& GetModuleName() const { return FModuleName; }
  // The module named ModuleName (the modules container's not-found error when there is none).
  TZDBModule* GetModule();
  // Stores the module; a name that differs (exactly) is taken and marks the object modified.
  void SetModule(TZDBModule* Value);
  int32_t GetModuleHandle() const { return FModuleHandle; }
  // One use of the library and one handle; nothing while a handle is open.
  void OpenModule();
  // Closes the handle and releases the use; nothing when no handle is open.
  void CloseModule();

  void ClearDependencies() override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  int64_t GetMemorySize() const override;

 protected:
  virtual int32_t GetModuleType() const = 0;
  String FModuleName;
  TZDBModule* FModule = nullptr;
  int32_t FModuleHandle = 0;
};

class TZDBTextFilter : public TZDBModuleUser {
 public:
  using TZDBModuleUser::TZDBModuleUser;
  const String& GetFilterType() const { return FFilterType; }
  // A change of letter case alone is not stored.
  void SetFilterType(StringView Value);
  // The module's plain text of TextToFilter.
  void FilterText(int32_t Collation, StringView FilterType, StringView TextToFilter, String& FilteredText);

  String GetTypeName() const override { return u"text filter"; }
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  int64_t GetMemorySize() const override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  int32_t GetModuleType() const override;

 private:
  String FFilterType;
};

class TZDBWordGenerator : public TZDBModuleUser {
 public:
  using TZDBModuleUser::TZDBModuleUser;
  // The next word from Position (the module moves Position); an empty word ends the text.
  void GetNextTextIndexWord(int32_t Collation, StringView Text, int32_t& Position, String& Word, bool SearchWords);

  String GetTypeName() const override { return u"word generator"; }
  void BuildDependencies() override;
  void AlterReferences(StringView NewName) override;
  void DropReferences() override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  // Empty for the built-in generator (no module): it is never scripted.
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  int32_t GetModuleType() const override;
};

class TZDBTextFilters : public TZDBConfigObjects {
 public:
  explicit TZDBTextFilters(TZDBConfig* OwnerConfig) : TZDBConfigObjects(OwnerConfig) {}
  TZDBTextFilter* GetTextFilter(int32_t Index) const { return static_cast<TZDBTextFilter*>(GetObject(Index)); }
  String GetTypeName() const override { return u"text filter"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBTextFilter>(FConfig); }
  // The first filter whose type equals SearchType ignoring case, or null.
  TZDBTextFilter* FindByType(StringView SearchType) const;
  void CloseModules();
  static String GetTableName() { return u"TextFilters"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

class TZDBWordGenerators : public TZDBConfigObjects {
 public:
  explicit TZDBWordGenerators(TZDBConfig* OwnerConfig) : TZDBConfigObjects(OwnerConfig) {}
  TZDBWordGenerator* GetWordGenerator(int32_t Index) const {
    return static_cast<TZDBWordGenerator*>(GetObject(Index));
  }
  String GetTypeName() const override { return u"word generator"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBWordGenerator>(FConfig); }
  void CloseModules();
  static String GetTableName() { return u"WordGenerators"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

}  // namespace zdb
