/*
 * Binds text filters and word generators to external modules by name and runs their calls through
 * them. TZDBModuleUser holds the shared path: the stored module name is resolved to a module on
 * first need, OpenModule opens a handle of the kind that GetModuleType names, and the calls that
 * process text pass that handle. The name is the lasting part, which Save writes and Load reads
 * back; the module pointer is only a cache, dropped on Load and Assign. Each kind adds its own
 * stream form, SQL script and information table columns.
 */
#include "engine/catalog/zdbcatalog_moduletext.h"

#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_selection.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

// ---- what both kinds share ------------------------------------------------------------------------

TZDBModuleUser::~TZDBModuleUser() {
  try {
    // Closing goes through the module and may raise. An exception that left a destructor would end
    // the program, so it stops here.
    CloseModule();
  } catch (...) {
    // The use is released whatever the module's close said.
  }
}

TZDBModule* TZDBModuleUser::GetModule() {
  // The lookup runs once and the pointer is kept. An unknown name raises, so null comes back only
  // for an object without a configuration.
  if (FModule == nullptr && FConfig != nullptr)
    FModule = static_cast<TZDBModule*>(FConfig->GetModules().FindByName(FModuleName, true));
  return FModule;
}

void TZDBModuleUser::SetModule(TZDBModule* Value) {
  FModule = Value;
  // The pointer is replaced in any case, but only another name changes what is stored. Null drops
  // the pointer and keeps the name, so the next GetModule looks the module up again.
  if (Value != nullptr && Value->GetName() != FModuleName) {
    FModuleName = Value->GetName();
    SetModified(true);
  }
}

void TZDBModuleUser::OpenModule() {
  // Handle 0 stands for "none open". GetModuleType is virtual, so this one method opens a handle
  // of the right kind for each derived class.
  if (FModuleHandle == 0) GetModule()->OpenHandle(GetModuleType(), FModuleHandle);
}

void TZDBModuleUser::CloseModule() {
  if (FModuleHandle != 0) GetModule()->CloseHandle(FModuleHandle);
}

void TZDBModuleUser::ClearDependencies() {
  TZDBConfigObject::ClearDependencies();
  // An open handle needs its module; the name is looked up again once it is closed.
  if (FModuleHandle == 0) FModule = nullptr;
}

void TZDBModuleUser::CheckReference(TZDBConfigObject* ReferencedObject) {
  TZDBConfigObject::CheckReference(ReferencedObject);
  // The link to a module is its name, not the pointer, so a user whose module was never looked up
  // still registers as dependent on it.
  if (auto* module = dynamic_cast<TZDBModule*>(ReferencedObject))
    if (TextEqualsIgnoreCase(module->GetName(), FModuleName)) module->GetDependencies().Add(this);
}

void TZDBModuleUser::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  TZDBConfigObject::RenameReference(ReferencedObject, NewName);
  // The comparison needs the module's old name, so this has to run before the module itself is
  // renamed. The cached pointer may stay, since it is still the same module object.
  if (auto* module = dynamic_cast<TZDBModule*>(ReferencedObject))
    if (TextEqualsIgnoreCase(module->GetName(), FModuleName)) {
      FModuleName = String(NewName);
      SetModified(true);
    }
}

void TZDBModuleUser::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBModuleUser*>(&FromObject)) {
    FModuleName = from->FModuleName;
    // The pointer is not copied along with the name: the next use looks the name up in this
    // object's own configuration. The handle is not taken from the source either.
    FModule = nullptr;
  }
}

bool TZDBModuleUser::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TZDBConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  const auto* other = dynamic_cast<const TZDBModuleUser*>(&ObjectToCompare);
  // An object of another class is no difference at this level; the names are compared only when
  // both sides have one.
  return other == nullptr || TextEqualsIgnoreCase(FModuleName, other->FModuleName);
}

int64_t TZDBModuleUser::GetMemorySize() const {
  // The strings hold UTF-16 units of two bytes each, so a name of 10 units adds 20 bytes.
  return TZDBConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FModuleName.size());
}

// ---- text filters -----------------------------------------------------------------------------------

void TZDBTextFilter::SetFilterType(StringView Value) {
  if (TextEqualsIgnoreCase(Value, FFilterType)) return;
  FFilterType = String(Value);
  SetModified(true);
}

int32_t TZDBTextFilter::GetModuleType() const { return ModuleTypeTextFilter; }

void TZDBTextFilter::FilterText(int32_t Collation, StringView FilterType, StringView TextToFilter,
                                String& FilteredText) {
  // The handle must be open before the call. The call returns no text itself: its output is
  // fetched from the module object afterwards with GetText.
  OpenModule();
  TZDBModule* module = GetModule();
  module->CallTextFilter(FModuleHandle, Collation, FilterType, TextToFilter);
  FilteredText = module->GetText();
}

void TZDBTextFilter::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBModuleUser::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBTextFilter*>(&FromObject)) FFilterType = from->FFilterType;
}

bool TZDBTextFilter::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TZDBModuleUser::Compare(ObjectToCompare, CompareID)) return false;
  const auto* other = dynamic_cast<const TZDBTextFilter*>(&ObjectToCompare);
  // The type is compared exactly, unlike the module name in the base class: "html" and "HTML"
  // count as different here.
  return other == nullptr || FFilterType == other->FFilterType;
}

void TZDBTextFilter::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBModuleUser::Save(Stream, CRCOnly);
  // Load reads the two strings back in this order; both are plain strings, so a swap would go
  // unnoticed and exchange type and module name.
  Stream.WriteString(FFilterType);
  Stream.WriteString(FModuleName);
}

void TZDBTextFilter::Load(TZDBMemoryStream& Stream) {
  TZDBModuleUser::Load(Stream);
  FFilterType = LoadString(Stream);
  FModuleName = LoadString(Stream);
  // A module found under the earlier name must not serve the loaded one.
  FModule = nullptr;
}

int64_t TZDBTextFilter::GetMemorySize() const {
  return TZDBModuleUser::GetMemorySize() + 2 * static_cast<int64_t>(FFilterType.size());
}

String TZDBTextFilter::GetCreateSQL(bool, bool, bool) {
  // The module's name is taken from the module itself, so scripting a filter whose module does not
  // exist raises instead of giving a statement. The word generator's script uses the stored name
  // and needs no module.
  String sql = u"CREATE TEXT FILTER " + QuoteIdentifier(FName) + u"\r\nTYPE " + QuoteWithChar(FFilterType, u'\'') +
               u"\r\nMODULE " + QuoteIdentifier(GetModule()->GetName());
  if (!FDescription.empty()) sql += u"\r\nDESCRIPTION " + QuoteWithChar(TrimBlanksAndBreaks(FDescription), u'\'');
  return sql;
}

String TZDBTextFilter::GetDropSQL(bool, bool) { return u"DROP TEXT FILTER " + QuoteIdentifier(FName); }

// ---- word generators --------------------------------------------------------------------------------

int32_t TZDBWordGenerator::GetModuleType() const { return ModuleTypeWordGenerator; }

void TZDBWordGenerator::GetNextTextIndexWord(int32_t Collation, StringView Text, int32_t& Position, String& Word,
                                             bool SearchWords) {
  OpenModule();
  GetModule()->CallWordGenerator(FModuleHandle, Collation, Text, Position, Word, SearchWords);
}

void TZDBWordGenerator::BuildDependencies() {
  // Word generators are referred to from within databases, so the check, the rename and the drop
  // of references are all handed to the databases container.
  if (FConfig != nullptr) FConfig->GetDatabases().CheckReference(this);
}

void TZDBWordGenerator::AlterReferences(StringView NewName) {
  if (FConfig != nullptr) FConfig->GetDatabases().RenameReference(this, NewName);
}

void TZDBWordGenerator::DropReferences() {
  if (FConfig != nullptr) FConfig->GetDatabases().DropReference(this);
}

void TZDBWordGenerator::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBModuleUser::Save(Stream, CRCOnly);
  Stream.WriteString(FModuleName);
}

void TZDBWordGenerator::Load(TZDBMemoryStream& Stream) {
  TZDBModuleUser::Load(Stream);
  FModuleName = LoadString(Stream);
  FModule = nullptr;
}

String TZDBWordGenerator::GetCreateSQL(bool, bool, bool) {
  if (FModuleName.empty()) return String();
  String sql = u"CREATE WORD GENERATOR " + QuoteIdentifier(FName) + u"\r\nMODULE " + QuoteIdentifier(FModuleName);
  if (!FDescription.empty()) sql += u"\r\nDESCRIPTION " + QuoteWithChar(TrimBlanksAndBreaks(FDescription), u'\'');
  return sql;
}

String TZDBWordGenerator::GetDropSQL(bool, bool) { return u"DROP WORD GENERATOR " + QuoteIdentifier(FName); }

// ---- containers -------------------------------------------------------------------------------------

TZDBTextFilter* TZDBTextFilters::FindByType(StringView SearchType) const {
  for (TZDBConfigObject* object : FObjects) {
    auto* filter = static_cast<TZDBTextFilter*>(object);
    if (TextEqualsIgnoreCase(filter->GetFilterType(), SearchType)) return filter;
  }
  return nullptr;
}

void TZDBTextFilters::CloseModules() {
  for (TZDBConfigObject* object : FObjects) static_cast<TZDBTextFilter*>(object)->CloseModule();
}

void TZDBWordGenerators::CloseModules() {
  for (TZDBConfigObject* object : FObjects) static_cast<TZDBWordGenerator*>(object)->CloseModule();
}

void TZDBTextFilters::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40);
  Table.AddClob(u"Description", false);
  Table.AddVarChar(u"Type", 15);
  Table.AddVarChar(u"ModuleName", 255);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.AddIndexes(1, 1);
}

void TZDBWordGenerators::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40);
  Table.AddClob(u"Description", false);
  Table.AddVarChar(u"ModuleName", 255);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.AddIndexes(1, 1);
}

}  // namespace zdb
