#pragma once
// External modules: configuration objects that name a shared library written against the module
// interface (engine/catalog/zdbmodule_api.h). A module loads and frees its library with a use count,
// finds out which module type and character set the library was built for, binds its entry points by
// name and wraps every call, converting texts, parameter streams and errors.
//
// Stream form, after the lockable form (zdbconfig_lockable.h):
//   string Path, then Int32 LockSlot (from version 2.04 on; modules exist only from 2.04 on)
//
// Safety rules of this engine: only administrators create or alter a module, and a library is loaded
// only from inside one of the configuration's modules folders (the canonical path of the library,
// symbolic links resolved, must lie inside the canonical path of a folder; an entered path holding a
// ".." part is refused outright). Without configured folders the configuration path is the one folder.
//
// The library handle is never passed to a library as an integer: the callback instance is the module
// object's address, pointer-sized, and the callback answers only for module objects that exist.
//
// Threads: the use count and the set-up flag are plain fields; the managers above serialise use.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/catalog/zdbconfig_objects.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

class TZDBParamValues;
class TZDBStringsList;
class TZDBUser;

inline constexpr int32_t ModuleTypeNotLoadable = 10;
inline constexpr int32_t ModuleTypeNone = 0;
inline constexpr int32_t ModuleTypeRoutines = 100;
inline constexpr int32_t ModuleTypeTextFilter = 200;
inline constexpr int32_t ModuleTypeWordGenerator = 300;
inline constexpr int32_t ModuleTypeMigrator = 400;
inline constexpr int32_t MaxModuleCount = 1024;
// The word buffer of a word generator call, in characters.
inline constexpr int32_t ModuleWordBufferLength = 1024;

// "External Routines", "Text Filter", "Word Generator", "Migrator"; empty for any other number.
String TypeOfModuleName(int32_t TypeOfModule);
// "ANSI", "Unicode"; empty for any other number.
String CharSetName(int32_t CharacterSet);

// The entry points of a library, in binding order.
enum class TZDBModuleEntry : int32_t {
  Validate,
  ValidateCharSet,
  SetCallback,
  Open,
  ErrorMsg,
  Close,
  CallRoutine,
  OutputParams,
  TextFilter,
  OutputText,
  WordGenerator,
  GetParams,
  SetParams,
  ObjectNames,
  CreateObject,
  TableNames,
  CreateTable,
  IndexNames,
  CreateIndex,
  TriggerNames,
  CreateTrigger,
  ViewNames,
  CreateView,
  FunctionNames,
  CreateFunction,
  ProcedureNames,
  CreateProcedure,
  RowsToInsert,
  InsertStatement,
  Count
};
// The export name of an entry point ("ValidateZDBModule", ...).
const char* ModuleEntryName(TZDBModuleEntry Entry);

class TZDBModule : public TZDBLockableConfigObject {
 public:
  explicit TZDBModule(TZDBConfig* OwnerConfig);
  ~TZDBModule() override;

  int32_t GetLockSlot() const { return FLockSlot; }
  // Marks the module modified when the value differs.
  void SetLockSlot(int32_t Value);
  const String& GetPath() const { return FPath; }
  // Stores the path as entered; marks the module modified when it differs. No checks: CREATE and ALTER
  // go through TZDBModules::CreateModule and AlterModule, which check the user and the path.
  void SetPath(StringView Value);
  // Path when it is absolute (begins with '/'), else the configuration path, '/', Path.
  String GetFullPath() const;
  const String& GetModuleVersion() const { return FModuleVersion; }
  const String& GetModuleDescription() const { return FModuleDescription; }
  const String& GetText() const { return FText; }
  bool GetModuleLoaded() const { return FModuleInstance != nullptr; }
  int32_t GetModuleInstanceCount() const { return FModuleInstanceCount; }
  bool GetModuleSetup() const { return FModuleSetup; }
  // Whether the entry point is bound now.
  bool HasEntry(TZDBModuleEntry Entry) const { return FEntries[static_cast<int32_t>(Entry)] != nullptr; }

  // Probing; each takes and releases one use of the library around it.
  int32_t GetModuleType();
  String GetModuleTypeName() { return TypeOfModuleName(GetModuleType()); }
  int32_t GetModuleCharSet();
  String GetModuleCharSetName() { return CharSetName(GetModuleCharSet()); }
  bool GetObjectMigratorModule();
  // Empty when the full path lies inside a modules folder, else why not.
  String CheckModuleFolder() const;

  // ---- life cycle ----
  // One use of the library; with a type other than 0 the library is validated for it and bound. Every
  // successful LoadModule must be matched by one UnloadModule.
  void LoadModule(int32_t TypeOfModule);
  void UnloadModule() { ReleaseLibrary(false); }
  // A new working handle of the library.
  int32_t OpenModule();
  // Nothing for handle 0; the handle is 0 afterwards in every case.
  void CloseModule(int32_t& ModuleHandle);
  // LoadModule and OpenModule as one, for an object that keeps one handle: a failed open releases the
  // use again.
  void OpenHandle(int32_t TypeOfModule, int32_t& ModuleHandle);
  // CloseModule and UnloadModule as one: the use is released whatever the close said.
  void CloseHandle(int32_t& ModuleHandle);
  void SetModuleCallbackFunction();
  void ValidateModule(int32_t TypeOfModule);
  void CheckModuleType(int32_t TypeOfModule);
  void CheckModuleCharSet(int32_t CharSetOfModule);
  // The library's error text of the handle raised as a module execution error; nothing for handle 0.
  void RaiseModuleError(int32_t ModuleHandle);

  // ---- wrappers ----
  void CallRoutine(int32_t ModuleHandle, StringView RoutineName, TZDBParamValues& ParamValues);
  void CallTextFilter(int32_t ModuleHandle, int32_t Collation, StringView FilterType, StringView TextToFilter);
  void CallWordGenerator(int32_t ModuleHandle, int32_t Collation, StringView Text, int32_t& Position, String& Word,
                         bool SearchWords);
  void CallGetParams(int32_t ModuleHandle, TZDBParamValues& ParamValues);
  void CallSetParams(int32_t ModuleHandle, TZDBParamValues& ParamValues);
  void CallGetObjectNames(int32_t ModuleHandle, TZDBStringsList& Names);
  void CallGetTableNames(int32_t ModuleHandle, TZDBStringsList& Names);
  void CallGetViewNames(int32_t ModuleHandle, TZDBStringsList& Names);
  void CallGetFunctionNames(int32_t ModuleHandle, TZDBStringsList& Names);
  void CallGetProcedureNames(int32_t ModuleHandle, TZDBStringsList& Names);
  void CallGetIndexNames(int32_t ModuleHandle, StringView TableName, TZDBStringsList& Names);
  void CallGetTriggerNames(int32_t ModuleHandle, StringView TableName, TZDBStringsList& Names);
  void CallGetCreateObjectStatement(int32_t ModuleHandle, StringView ObjectName, StringView ObjectType,
                                    bool PostCreate, String& CreateObjectStatement);
  void CallGetCreateTableStatement(int32_t ModuleHandle, StringView Name, String& Statement);
  void CallGetCreateViewStatement(int32_t ModuleHandle, StringView Name, String& Statement);
  void CallGetCreateFunctionStatement(int32_t ModuleHandle, StringView Name, String& Statement);
  void CallGetCreateProcedureStatement(int32_t ModuleHandle, StringView Name, String& Statement);
  void CallGetCreateIndexStatement(int32_t ModuleHandle, StringView TableName, StringView Name, String& Statement);
  void CallGetCreateTriggerStatement(int32_t ModuleHandle, StringView TableName, StringView Name,
                                     String& Statement);
  void CallGetInsertStatement(int32_t ModuleHandle, StringView TableName, String& InsertStatement);
  void CallGetRowsToInsert(int32_t ModuleHandle, StringView TableName, int32_t& RowsToInsert);

  // ---- errors: 202 "An error occurred with the module <name> (<text>)" ----
  [[noreturn]] void ModuleError(StringView Message) const;
  [[noreturn]] void ModuleLoadError(StringView OSMessage) const;
  [[noreturn]] void ModuleCallError(StringView ExportName, StringView OSMessage = {}) const;
  [[noreturn]] void ModuleExecutionError(StringView Message) const;
  [[noreturn]] void ModuleUnloadError(StringView Message) const;

  // The engine's callback as the libraries call it; answers only for live module objects.
  static uint8_t ModuleCallback(intptr_t Instance, int32_t CallbackID, intptr_t Data, int32_t* DataSize);

  // ---- overrides ----
  String GetTypeName() const override { return u"module"; }
  void BuildDependencies() override;
  void AlterReferences(StringView NewName) override;
  void DropReferences() override;
  void AssignID() override {}
  int64_t GetMemorySize() const override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  int32_t GetLockOffset(int32_t LockType) const override;
  int32_t GetLockRange(int32_t LockType) const override;

 private:
  void AcquireLibrary();
  void ReleaseLibrary(bool Force);
  void BindEntryPoints(int32_t TypeOfModule);
  void ClearEntries();
  void ReadVersionInfo();
  void* Entry(TZDBModuleEntry Which) const { return FEntries[static_cast<int32_t>(Which)]; }
  // The bound entry point, or ModuleCallError with its name when the library lacks it.
  void* Need(TZDBModuleEntry Which) const;
  // Runs the buffer protocol of Which (its arguments bound by Call) and gives the text.
  template <class C, class F>
  std::basic_string<C> FetchText(int32_t ModuleHandle, TZDBModuleEntry Which, F&& Call);
  template <class F>
  void FetchBytes(int32_t ModuleHandle, TZDBModuleEntry Which, F&& Call);
  template <class C>
  void CallNames(int32_t ModuleHandle, TZDBModuleEntry Which, StringView TableName, bool WithTable,
                 TZDBStringsList& Names);
  void Names(int32_t ModuleHandle, TZDBModuleEntry Which, StringView TableName, bool WithTable,
             TZDBStringsList& Names);
  void Statement(int32_t ModuleHandle, TZDBModuleEntry Which, StringView First, StringView Second, int32_t Count,
                 String& Result);
  void SetParamBytes(TZDBParamValues& ParamValues);

  int32_t FLockSlot = 0;
  String FPath;
  void* FModuleInstance = nullptr;
  int32_t FModuleInstanceCount = 0;
  bool FModuleSetup = false;
  // Set when the path changed while users held the library: the last release frees it.
  bool FReleaseWhenUnused = false;
  // Why the last load failed (the system's text, or the folder rule).
  String FLoadErrorText;
  String FModuleVersion;
  String FModuleDescription;
  void* FEntries[static_cast<int32_t>(TZDBModuleEntry::Count)] = {};
  // The character set the text entry points were bound for (-1: none).
  int32_t FBoundCharSet = -1;
  std::unique_ptr<TZDBMemoryStream> FParamsStream;
  String FText;
  // The text the word generator was last given (where it lies and its length) and that text in the
  // module's form: the generator is called once per word with the whole text, which is converted once
  // per walk, not once per word. A caller that changes a text in place while it walks it gets the
  // words of the text the walk started with.
  const Char* FWordSourceData = nullptr;
  size_t FWordSourceSize = 0;
  int32_t FWordCodePage = -1;  // the code page doubled, plus 1 for the Unicode form; -1 for none
  std::string FWordTextAnsi;
  String FWordTextWide;

  friend class TZDBModules;
};

class TZDBModules : public TZDBConfigObjects {
 public:
  explicit TZDBModules(TZDBConfig* OwnerConfig) : TZDBConfigObjects(OwnerConfig) {}
  TZDBModule* GetModule(int32_t Index) const { return static_cast<TZDBModule*>(GetObject(Index)); }
  String GetTypeName() const override { return u"module"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBModule>(FConfig); }
  int32_t GetMaxCount() const override { return MaxModuleCount; }

  // CREATE MODULE: only an administrator; the path must lie inside a modules folder and name a library
  // of a module type; the new module is added and returned.
  TZDBModule* CreateModule(TZDBUser* EffectiveUser, StringView Name, StringView Path, StringView Description);
  // ALTER MODULE: the same checks for the new path; the library is released before the path changes.
  void AlterModule(TZDBUser* EffectiveUser, TZDBModule& Module, StringView NewPath, StringView NewDescription);

  static String GetTableName() { return u"Modules"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);

  // One row of the "Modules" table as the viewer may see it: libraries are probed (loaded) only for
  // administrators; everyone else gets no file path, no version, type or character set, and the
  // Restricted create text.
  struct TRow {
    String Name, Description, FilePath, FileVersion, FileDescription, Type, CharacterSet, CreateSQL, DropSQL;
  };
  TRow GetRow(TZDBModule& Module, const TZDBUser* Viewer);

 private:
  void CheckAdministrator(const TZDBUser* EffectiveUser, StringView Operation) const;
  void CheckPath(TZDBModule& Probe) const;
};

// How a session answers the callbacks of its modules (IDs 1 to 5): the paths are given in the
// configuration's character set (UTF-16LE or system code page bytes), progress may stop the operation,
// status and log texts go to the session.
struct TZDBModuleCallbackAnswers {
  String ConfigPath;
  String TempTablesPath;
  int32_t CharacterSet = 1;
  std::function<bool(int32_t PercentDone)> Progress;  // true: go on
  std::function<void(StringView Text)> Status;
  std::function<void(StringView Text)> Log;
};
// Answers one callback; unknown IDs do nothing.
void AnswerModuleCallback(const TZDBModuleCallbackAnswers& Answers, int32_t CallbackID, intptr_t Data,
                          int32_t& DataSize);

}  // namespace zdb
