/*
 * Loads extension libraries, binds their exports by name, calls them in one-byte or UTF-16 form,
 * and keeps each module as a catalog object with a path and a lock slot. A caller opens a handle
 * with OpenHandle, passes it to the Call methods, and ends with CloseHandle. Underneath,
 * AcquireLibrary and ReleaseLibrary keep a use count that decides when the library is freed. Calls
 * on one object share FParamsStream, FText and the cached word text, so they have to come one at a
 * time. TZDBModules checks rights and paths before a module enters or changes in the catalog.
 */
#include "engine/catalog/zdbcatalog_module.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#define ZDB_ENGINE_SIDE
#include "engine/catalog/zdbmodule_api.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/foundation/zdbversion.h"
#include "platform/dynlib.h"
#include "platform/utf16.h"

namespace zdb {

// An unknown type gives an empty text, so an error message built from it has a gap where the type
// name would stand.
String TypeOfModuleName(int32_t TypeOfModule) {
  switch (TypeOfModule) {
    case ModuleTypeRoutines: return u"External Routines";
    case ModuleTypeTextFilter: return u"Text Filter";
    case ModuleTypeWordGenerator: return u"Word Generator";
    case ModuleTypeMigrator: return u"Migrator";
    default: return String();
  }
}

String CharSetName(int32_t CharacterSet) {
  switch (CharacterSet) {
    case csAnsi: return u"ANSI";
    case csUnicode: return u"Unicode";
    default: return String();
  }
}

namespace {

// The position of a name is its TZDBModuleEntry value, so the order here has to follow the enum
// exactly. The assertion below checks the count but would not notice two swapped names.
// BindEntryPoints also relies on the migrator entries forming one unbroken run from GetZDBParams
// to the end.
constexpr const char* EntryNames[] = {
    "ValidateZDBModule",          "ValidateZDBModuleCharacterSet", "SetZDBModuleCallbackFunction",
    "OpenZDBModule",              "GetZDBModuleErrorMsg",          "CloseZDBModule",
    "CallZDBRoutine",             "GetZDBOutputParams",            "CallZDBTextFilter",
    "GetZDBOutputText",           "CallZDBWordGenerator",          "GetZDBParams",
    "SetZDBParams",               "GetZDBObjectNames",             "GetZDBCreateObjectStatement",
    "GetZDBTableNames",           "GetZDBCreateTableStatement",    "GetZDBIndexNames",
    "GetZDBCreateIndexStatement", "GetZDBTriggerNames",            "GetZDBCreateTriggerStatement",
    "GetZDBViewNames",            "GetZDBCreateViewStatement",     "GetZDBFunctionNames",
    "GetZDBCreateFunctionStatement", "GetZDBProcedureNames",       "GetZDBCreateProcedureStatement",
    "GetZDBRowsToInsert",         "GetZDBInsertStatement"};
static_assert(std::size(EntryNames) == static_cast<size_t>(TZDBModuleEntry::Count));

using E = TZDBModuleEntry;

// The entry point types; C is char (ANSI form) or char16_t (Unicode form).
using TValidate = ZDBBool (*)(int32_t);
using TSetCallback = ZDBBool (*)(intptr_t, ZDBModuleCallback);
using TOpen = ZDBBool (*)(int32_t*);
using THandle = ZDBBool (*)(int32_t);
using TBytesOut = ZDBBool (*)(int32_t, void*, int32_t*);
using TBytesIn = ZDBBool (*)(int32_t, const void*, int32_t);
template <class C>
using TTextOut = ZDBBool (*)(int32_t, C*, int32_t*);
template <class C>
using TCallRoutine = ZDBBool (*)(int32_t, const C*, const void*, int32_t);
template <class C>
using TTextFilter = ZDBBool (*)(int32_t, const C*, const C*, int32_t);
template <class C>
using TWordGenerator = ZDBBool (*)(int32_t, int32_t, const C*, int32_t, C*, int32_t, int32_t*, int32_t*, ZDBBool);
template <class C>
using TOneTextOut = ZDBBool (*)(int32_t, const C*, C*, int32_t*);
template <class C>
using TTwoTextOut = ZDBBool (*)(int32_t, const C*, const C*, C*, int32_t*);
template <class C>
using TCreateObject = ZDBBool (*)(int32_t, const C*, const C*, ZDBBool, C*, int32_t*);
template <class C>
using TRowsToInsert = ZDBBool (*)(int32_t, const C*, int32_t*);

// Turns the untyped address of an export into a callable pointer; a null address stays null, so
// callers can test the result. Nothing checks the signature: the type given here has to match what
// the library exports, or the call passes its arguments wrongly.
template <class T>
T As(void* Entry) {
  return reinterpret_cast<T>(Entry);
}

// Text in the form of the entry points: UTF-16 as it is, or one-byte text of a code page.
template <class C>
std::basic_string<C> ToForm(StringView Text, int32_t CodePage) {
  // Both branches build an owned, zero-terminated string, because callers pass c_str() to the
  // library and a view need not end in a terminator. The result has to stay alive for the whole
  // call.
  if constexpr (std::is_same_v<C, char16_t>) {
    (void)CodePage;
    return String(Text);
  } else {
    return UnicodeToAnsi(Text, CodePage);
  }
}

template <class C>
String FromForm(const std::basic_string<C>& Text, int32_t CodePage) {
  if constexpr (std::is_same_v<C, char16_t>) {
    (void)CodePage;
    return Text;
  } else {
    return AnsiToUnicode(Text, CodePage);
  }
}

// Collation is taken by value, so clearing the flags affects this copy alone. CallWordGenerator
// relies on that: it still hands the full collation, flags included, to the library.
int32_t CollationCodePage(int32_t Collation) {
  ClearCollationFlags(Collation);
  return GetLocaleCodePage(Collation);
}

// The module objects that exist: the callback answers only for them. Never freed, so that a module
// destroyed during the program's exit still finds the registry.
std::mutex& LiveModulesLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::unordered_set<const TZDBModule*>& LiveModules() {
  static auto* modules = new std::unordered_set<const TZDBModule*>;
  return *modules;
}

// Looks at whole path parts, split at either kind of slash. "a/../b" gives "a" and then "..",
// which is a match, while "a..b" is one ordinary part and passes.
bool HasParentPart(StringView Path) {
  size_t start = 0;
  while (start <= Path.size()) {
    size_t end = Path.find_first_of(u"/\\", start);
    // The last part has no slash after it, so it ends at the end of the text; start then becomes
    // size + 1, which ends the loop.
    if (end == StringView::npos) end = Path.size();
    if (Path.substr(start, end - start) == u"..") return true;
    start = end + 1;
  }
  return false;
}

// Resolves links and relative parts so that two paths can be compared as text. The end of the path
// need not exist, so a missing file gets through here and fails later when it is loaded. An error
// gives an empty path, which Inside takes as "not inside".
std::filesystem::path Canonical(const String& Path) {
  std::error_code error;
  std::filesystem::path result = std::filesystem::weakly_canonical(std::filesystem::path(platform::ToUtf8(Path)), error);
  return error ? std::filesystem::path() : result;
}

bool Inside(const std::filesystem::path& File, const std::filesystem::path& Folder) {
  if (File.empty() || Folder.empty()) return false;
  std::string folder = Folder.string();
  // The closing slash makes the prefix test stop at a folder boundary. With "/mods" the prefix is
  // "/mods/", so "/mods/a.so" matches but "/mods2/a.so" does not. The size test below also keeps
  // the folder from counting as a file inside itself.
  if (folder.empty() || folder.back() != '/') folder += '/';
  const std::string file = File.string();
  return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0;
}

}  // namespace

const char* ModuleEntryName(TZDBModuleEntry Entry) { return EntryNames[static_cast<int32_t>(Entry)]; }

// ---- TZDBModule -----------------------------------------------------------------------------------

TZDBModule::TZDBModule(TZDBConfig* OwnerConfig)
    : TZDBLockableConfigObject(OwnerConfig),
      FParamsStream(std::make_unique<TZDBMemoryStream>(OwnerConfig != nullptr ? OwnerConfig->GetCharacterSet()
                                                                               : csUnicode)) {
  // The object registers itself before it can load a library, because a library may call back as
  // soon as it is given the callback.
  std::lock_guard guard(LiveModulesLock());
  LiveModules().insert(this);
}

TZDBModule::~TZDBModule() {
  {
    // The object leaves the registry before the library is freed, so a callback made while the
    // library shuts down is answered with 0 and does not reach a half-destroyed object. The inner
    // block drops the lock before ReleaseLibrary runs.
    std::lock_guard guard(LiveModulesLock());
    LiveModules().erase(this);
  }
  if (FModuleInstance != nullptr) {
    try {
      // The count is cleared and the release forced, because whatever handles are still counted
      // cannot outlive this object. Exceptions are caught since one leaving a destructor would end
      // the program.
      FModuleInstanceCount = 0;
      ReleaseLibrary(true);
    } catch (...) {
      // A failed free at destruction has nobody left to tell.
    }
  }
}

void TZDBModule::SetLockSlot(int32_t Value) {
  // An equal value returns early, so setting the same slot again does not mark the object as
  // modified.
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

void TZDBModule::SetPath(StringView Value) {
  if (Value == StringView(FPath)) return;
  FPath = String(Value);
  SetModified(true);
}

// A path that starts with a slash is used as it stands; another one is placed under the
// configuration's path. With "/srv/db" and "mods/a.so" the result is "/srv/db/mods/a.so". If there
// is no configuration path, the relative path comes back unchanged.
String TZDBModule::GetFullPath() const {
  if (!FPath.empty() && FPath[0] == u'/') return FPath;
  String base = FConfig != nullptr ? FConfig->GetPath() : String();
  if (!base.empty() && base.back() != u'/') base += u'/';
  return base + FPath;
}

// Returns the reason for refusing the path, or an empty text when it may be used. AcquireLibrary
// applies this at load time, and TZDBModules::CheckPath applies it before a module is stored.
String TZDBModule::CheckModuleFolder() const {
  if (FPath.empty()) return u"the module has no path";
  if (HasParentPart(FPath)) return u"the path may not hold a \"..\" part";
  std::vector<String> folders;
  if (FConfig != nullptr) folders = FConfig->GetModuleFolders();
  // The configuration's own path stands in when no modules folders are set. Without a
  // configuration the list stays empty, so the loop finds no match and the path is refused.
  if (folders.empty() && FConfig != nullptr && !FConfig->GetPath().empty()) folders.push_back(FConfig->GetPath());
  // The comparison uses resolved paths on both sides, so a link inside a modules folder is judged
  // by where it points.
  const std::filesystem::path file = Canonical(GetFullPath());
  for (const String& folder : folders)
    if (Inside(file, Canonical(folder))) return String();
  return u"the path lies outside the modules folders";
}

// Both texts are taken from the file at each load attempt. SetPath does not touch them, so after a
// path change they describe the earlier file until the next load.
void TZDBModule::ReadVersionInfo() {
  TZDBVersionInfo info(platform::ToUtf8(GetFullPath()));
  FModuleVersion = AnsiToUnicode(info.GetFileVersion(), 0);
  FModuleDescription = AnsiToUnicode(info.GetFileDescription(), 0);
}

// Addresses from a freed library must not survive it, so this runs both when a library is freed
// and before a new one is bound. The character set goes back to -1 together with them, since it
// says which form the bound entries have.
void TZDBModule::ClearEntries() {
  for (void*& entry : FEntries) entry = nullptr;
  FBoundCharSet = -1;
}

// Takes one use of the library, loading it if it is not in memory. A failed load does not throw:
// FModuleInstance stays null, the reason goes to FLoadErrorText, and the caller decides what that
// means. LoadModule makes it an error, GetModuleType makes it a type.
void TZDBModule::AcquireLibrary() {
  if (FModuleInstance == nullptr) {
    // The event runs before the path is read, so a path the handler sets on the module is the one
    // that gets loaded.
    if (FModuleInstanceCount == 0 && FConfig != nullptr && FConfig->OnModuleLoad) FConfig->OnModuleLoad(this);
    ReadVersionInfo();
    String refusal = CheckModuleFolder();
    if (refusal.empty()) {
      std::string error;
      FModuleInstance = platform::LoadLibrary(platform::ToUtf8(GetFullPath()), &error);
      if (FModuleInstance == nullptr) FLoadErrorText = platform::FromUtf8(error);
    } else {
      FLoadErrorText = refusal;
    }
    if (FModuleInstance != nullptr) {
      ClearEntries();
      const int32_t charSet = FConfig != nullptr ? FConfig->GetCharacterSet() : -1;
      // These five entries are needed whatever the module's type is, and GetModuleType has to
      // validate before the type is known. The entries that belong to one type wait for
      // BindEntryPoints.
      for (E entry : {E::Validate, E::ValidateCharSet, E::SetCallback, E::Open, E::Close})
        FEntries[static_cast<int32_t>(entry)] = platform::FindSymbol(FModuleInstance, ModuleEntryName(entry));
      // The error text comes back in the configuration's character form, so its entry is bound
      // only when that form is known.
      if (charSet == csAnsi || charSet == csUnicode) {
        FEntries[static_cast<int32_t>(E::ErrorMsg)] = platform::FindSymbol(FModuleInstance, ModuleEntryName(E::ErrorMsg));
        FBoundCharSet = charSet;
      }
    }
  }
  // The count goes up even when the load failed, so each acquire has to be matched by one
  // ReleaseLibrary whatever its outcome.
  ++FModuleInstanceCount;
}

// Gives back one use and frees the library when nobody needs it. From a count of 2 it drops to 1
// and the library stays; from 1 it drops to 0 and the library is freed, unless caching is on.
// FReleaseWhenUnused overrides caching, and Force overrides both the cache and the remaining
// count.
void TZDBModule::ReleaseLibrary(bool Force) {
  if (FModuleInstanceCount > 0) --FModuleInstanceCount;
  const bool cache = FConfig != nullptr && FConfig->GetCacheModuleDLLs() && !FReleaseWhenUnused;
  if (!Force && (FModuleInstanceCount > 0 || cache)) {
    if (FModuleInstanceCount == 0 && FConfig != nullptr && FConfig->OnModuleUnload) FConfig->OnModuleUnload(this);
    return;
  }
  // The setup belongs to the library being freed. Clearing it makes the next LoadModule validate,
  // register the callback and bind again.
  FModuleSetup = false;
  FReleaseWhenUnused = false;
  std::string error;
  // Nothing loaded counts as freed, so releasing after a failed load raises no unload error.
  const bool freed = FModuleInstance == nullptr || platform::FreeLibrary(FModuleInstance, &error);
  // The instance and the entries are cleared before the event and before any error is thrown, so a
  // failing handler or a failed free still leaves the object consistent and ready to load again.
  FModuleInstance = nullptr;
  ClearEntries();
  if (FConfig != nullptr && FConfig->OnModuleUnload) {
    try {
      FConfig->OnModuleUnload(this);
    } catch (const EZDBException& e) {
      ModuleUnloadError(e.GetErrorMsg());
    } catch (const std::exception& e) {
      ModuleUnloadError(platform::FromUtf8(e.what()));
    }
  }
  if (!freed) ModuleUnloadError(platform::FromUtf8(error));
}

// Acquires the library and makes it ready for one type of call. Type 0 just loads it, without
// validation or binding. On success the caller holds one use and has to give it back; on failure
// that use has already been returned.
void TZDBModule::LoadModule(int32_t TypeOfModule) {
  // This stands outside the try block: if it throws, the count has not been raised yet and there
  // is nothing to release.
  AcquireLibrary();
  try {
    if (!FModuleSetup) {
      if (FModuleInstance == nullptr) ModuleLoadError(FLoadErrorText);
      if (TypeOfModule != 0) {
        ValidateModule(TypeOfModule);
        SetModuleCallbackFunction();
        BindEntryPoints(TypeOfModule);
        // The flag is set last, so a failure in any step above leaves the module not set up and
        // the next load repeats all of them.
        FModuleSetup = true;
      }
    } else if (TypeOfModule != 0) {
      // A library that is already set up skips the callback and the binding, but the type asked
      // for is checked again because this caller may want another one.
      ValidateModule(TypeOfModule);
    }
  } catch (...) {
    try {
      ReleaseLibrary(false);
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
}

// Looks up the exports that the given type uses. A missing export is stored as null and raises no
// error here; Need reports it when a call wants it. An unknown character set or type binds
// nothing.
void TZDBModule::BindEntryPoints(int32_t TypeOfModule) {
  const int32_t charSet = FConfig != nullptr ? FConfig->GetCharacterSet() : -1;
  if (charSet != csAnsi && charSet != csUnicode) return;
  std::vector<E> entries;
  switch (TypeOfModule) {
    case ModuleTypeRoutines: entries = {E::CallRoutine, E::OutputParams}; break;
    case ModuleTypeTextFilter: entries = {E::TextFilter, E::OutputText}; break;
    case ModuleTypeWordGenerator: entries = {E::WordGenerator}; break;
    case ModuleTypeMigrator:
      // The migrator takes every entry from GetParams up to Count, so an entry of another kind
      // added within that range would be looked up here too.
      for (int32_t entry = static_cast<int32_t>(E::GetParams); entry < static_cast<int32_t>(E::Count); ++entry)
        entries.push_back(static_cast<E>(entry));
      break;
    default: return;
  }
  for (E entry : entries)
    FEntries[static_cast<int32_t>(entry)] = platform::FindSymbol(FModuleInstance, ModuleEntryName(entry));
  FBoundCharSet = charSet;
}

// Returns the bound address or throws an error that names the export, so callers can use the
// result without testing it.
void* TZDBModule::Need(TZDBModuleEntry Which) const {
  void* entry = Entry(Which);
  if (entry == nullptr) ModuleCallError(platform::FromUtf8(ModuleEntryName(Which)), u"the library does not export it");
  return entry;
}

// The two checks differ when an export is missing: without ValidateZDBModule the library is
// refused, but without ValidateZDBModuleCharacterSet it is accepted unchecked.
void TZDBModule::ValidateModule(int32_t TypeOfModule) {
  auto validate = As<TValidate>(Entry(E::Validate));
  if (validate == nullptr || validate(TypeOfModule) == 0)
    ModuleError(SubstituteArgs(u"The module is not a %s module", {TypeOfModuleName(TypeOfModule)}));
  const int32_t charSet = FConfig != nullptr ? FConfig->GetCharacterSet() : -1;
  if (auto validateCharSet = As<TValidate>(Entry(E::ValidateCharSet)))
    if (validateCharSet(charSet) == 0)
      ModuleError(SubstituteArgs(u"The module is not compiled to use the %s character set", {CharSetName(charSet)}));
}

void TZDBModule::SetModuleCallbackFunction() {
  auto set = As<TSetCallback>(Entry(E::SetCallback));
  if (set == nullptr) return;
  // The library gets this object's address as a plain number and hands it back as Instance, where
  // ModuleCallback looks it up before use. The export is optional, so its absence is no error, but
  // a call that returns 0 is.
  if (set(reinterpret_cast<intptr_t>(this), &TZDBModule::ModuleCallback) == 0)
    ModuleCallError(u"SetZDBModuleCallbackFunction", u"the call failed");
}

// Finds the type by asking the library about each candidate, without needing a full LoadModule. A
// library that cannot be loaded gives ModuleTypeNotLoadable, and one that loads but accepts no
// candidate gives ModuleTypeNone; CheckPath turns these into different messages.
int32_t TZDBModule::GetModuleType() {
  AcquireLibrary();
  int32_t type = ModuleTypeNone;
  if (FModuleInstance == nullptr) {
    type = ModuleTypeNotLoadable;
  } else if (auto validate = As<TValidate>(Entry(E::Validate))) {
    // The first accepted type wins, so a library that accepts both routines and text filters is
    // reported as routines.
    for (int32_t candidate : {ModuleTypeRoutines, ModuleTypeTextFilter, ModuleTypeWordGenerator, ModuleTypeMigrator})
      if (validate(candidate) != 0) {
        type = candidate;
        break;
      }
  }
  ReleaseLibrary(false);
  return type;
}

// Gives -1 when the library cannot be loaded, lacks the export or accepts neither character set.
// ANSI is asked first, so a library that accepts both is reported as ANSI.
int32_t TZDBModule::GetModuleCharSet() {
  AcquireLibrary();
  int32_t charSet = -1;
  if (auto validate = As<TValidate>(Entry(E::ValidateCharSet))) {
    if (validate(csAnsi) != 0)
      charSet = csAnsi;
    else if (validate(csUnicode) != 0)
      charSet = csUnicode;
  }
  ReleaseLibrary(false);
  return charSet;
}

bool TZDBModule::GetObjectMigratorModule() {
  AcquireLibrary();
  const int32_t charSet = FConfig != nullptr ? FConfig->GetCharacterSet() : -1;
  const bool result = FModuleInstance != nullptr && (charSet == csAnsi || charSet == csUnicode) &&
                      platform::FindSymbol(FModuleInstance, ModuleEntryName(E::ObjectNames)) != nullptr;
  ReleaseLibrary(false);
  return result;
}

void TZDBModule::CheckModuleType(int32_t TypeOfModule) {
  if (GetModuleType() != TypeOfModule)
    ModuleError(SubstituteArgs(u"The module is not a %s module", {TypeOfModuleName(TypeOfModule)}));
}

void TZDBModule::CheckModuleCharSet(int32_t CharSetOfModule) {
  if (GetModuleCharSet() != CharSetOfModule)
    ModuleError(
        SubstituteArgs(u"The module is not compiled to use the %s character set", {CharSetName(CharSetOfModule)}));
}

// A return of 0 from the library means failure. The handle starts at 0, the value that CloseModule
// and RaiseModuleError treat as "no handle".
int32_t TZDBModule::OpenModule() {
  auto open = As<TOpen>(Entry(E::Open));
  if (open == nullptr) ModuleCallError(u"OpenZDBModule", u"the library does not export it");
  int32_t handle = 0;
  if (open(&handle) == 0) ModuleCallError(u"OpenZDBModule", u"the call failed");
  return handle;
}

void TZDBModule::CloseModule(int32_t& ModuleHandle) {
  if (ModuleHandle == 0) return;
  const int32_t handle = ModuleHandle;
  // The caller's handle is cleared before the library is called, so a second close does nothing
  // even if this one fails. With handle 7, the library gets 7 while the caller already sees 0.
  ModuleHandle = 0;
  auto close = As<THandle>(Entry(E::Close));
  if (close == nullptr) ModuleCallError(u"CloseZDBModule", u"the library does not export it");
  bool ok = false;
  try {
    ok = close(handle) != 0;
  } catch (const std::exception& e) {
    ModuleError(platform::FromUtf8(e.what()));
  }
  if (!ok) ModuleCallError(u"CloseZDBModule", u"the call failed");
}

// Pairs the library use with an open handle. A failing LoadModule has undone its own acquire, so
// only a failure of OpenModule needs the unload below.
void TZDBModule::OpenHandle(int32_t TypeOfModule, int32_t& ModuleHandle) {
  LoadModule(TypeOfModule);
  try {
    ModuleHandle = OpenModule();
  } catch (...) {
    UnloadModule();
    throw;
  }
}

// The handle is closed while the library is still in memory, since CloseModule runs code in it.
// The unload follows even when closing throws, or the use taken by OpenHandle would stay counted.
void TZDBModule::CloseHandle(int32_t& ModuleHandle) {
  try {
    CloseModule(ModuleHandle);
  } catch (...) {
    UnloadModule();
    throw;
  }
  UnloadModule();
}

// Fetches a text in two calls: the first passes a null buffer to learn the length, the second
// fills a buffer of that size. Call has to return true on success. Need comes first, so callers
// may capture an address that could be null: Call does not run without a bound entry.
template <class C, class F>
std::basic_string<C> TZDBModule::FetchText(int32_t ModuleHandle, TZDBModuleEntry Which, F&& Call) {
  Need(Which);
  int32_t length = 0;
  if (!Call(static_cast<C*>(nullptr), &length)) {
    RaiseModuleError(ModuleHandle);
    // RaiseModuleError returns quietly for handle 0, so an empty text is still needed as the
    // result on this path.
    return {};
  }
  if (length <= 0) return {};
  // One unit beyond the reported length leaves room for a terminator. For length 5 the buffer
  // holds 6 units and the library is told 5; if it then reports 9, the clamp brings the result
  // back to 5.
  std::basic_string<C> buffer(static_cast<size_t>(length) + 1, C(0));
  int32_t filled = length;
  if (!Call(buffer.data(), &filled)) {
    RaiseModuleError(ModuleHandle);
    return {};
  }
  // A library may report more than it was given room for: the buffer is all there is.
  buffer.resize(static_cast<size_t>(std::clamp(filled, 0, length)));
  return buffer;
}

// Asks the library for the text of its last failure and throws it as an execution error. With
// handle 0 it returns without throwing, so callers need a return after it.
void TZDBModule::RaiseModuleError(int32_t ModuleHandle) {
  if (ModuleHandle == 0) return;
  void* entry = Entry(E::ErrorMsg);
  if (entry == nullptr) ModuleCallError(u"GetZDBModuleErrorMsg", u"the library does not export it");
  // The null argument carries nothing but its type, which picks the character form for the whole
  // lambda. The other Call methods use the same pattern to write both forms once.
  auto fetch = [&](auto* Null) {
    using C = std::remove_pointer_t<decltype(Null)>;
    auto call = As<TTextOut<C>>(entry);
    int32_t length = 0;
    if (call(ModuleHandle, nullptr, &length) == 0) ModuleCallError(u"GetZDBModuleErrorMsg", u"the call failed");
    std::basic_string<C> buffer;
    if (length > 0) {
      buffer.assign(static_cast<size_t>(length) + 1, C(0));
      int32_t filled = length;
      if (call(ModuleHandle, buffer.data(), &filled) == 0) ModuleCallError(u"GetZDBModuleErrorMsg", u"the call failed");
      buffer.resize(static_cast<size_t>(std::clamp(filled, 0, length)));
    }
    return FromForm<C>(buffer, 0);
  };
  const String text = FBoundCharSet == csAnsi ? fetch(static_cast<char*>(nullptr)) : fetch(static_cast<char16_t*>(nullptr));
  ModuleExecutionError(text);
}

// The counterpart of FetchText for binary data, with FParamsStream as the buffer. Emptying the
// stream first means that a reported size of 0 leaves it empty, which callers read as "nothing
// returned".
template <class F>
void TZDBModule::FetchBytes(int32_t ModuleHandle, TZDBModuleEntry Which, F&& Call) {
  Need(Which);
  FParamsStream->Truncate();
  int32_t size = 0;
  if (!Call(nullptr, &size)) {
    RaiseModuleError(ModuleHandle);
    return;
  }
  if (size <= 0) return;
  FParamsStream->SetSize(size);
  int32_t filled = size;
  if (!Call(FParamsStream->GetMemory(), &filled)) {
    // The stream already has its full size here, so it is emptied before the error is raised;
    // otherwise unfilled bytes could be taken for parameters.
    FParamsStream->Truncate();
    RaiseModuleError(ModuleHandle);
    return;
  }
  FParamsStream->SetSize(std::clamp(filled, 0, size));
  // Reading has to start at the first byte, so the position is set back once the size is final.
  FParamsStream->SetPosition(0);
}

void TZDBModule::SetParamBytes(TZDBParamValues& ParamValues) {
  FParamsStream->Truncate();
  ParamValues.Save(*FParamsStream);
}

// Sends the parameters, runs the routine and reads its output into the same ParamValues. One
// stream serves both directions: FetchBytes empties it, so the input bytes must not be needed
// after the call returns.
void TZDBModule::CallRoutine(int32_t ModuleHandle, StringView RoutineName, TZDBParamValues& ParamValues) {
  SetParamBytes(ParamValues);
  void* entry = Need(E::CallRoutine);
  const int32_t size = static_cast<int32_t>(FParamsStream->GetSize());
  // The address is taken after the values are saved, because writing to the stream may move its
  // memory. No parameters are sent as a null pointer with size 0.
  const void* data = size > 0 ? FParamsStream->GetMemory() : nullptr;
  bool ok;
  if (FBoundCharSet == csAnsi)
    ok = As<TCallRoutine<char>>(entry)(ModuleHandle, ToForm<char>(RoutineName, 0).c_str(), data, size) != 0;
  else
    ok = As<TCallRoutine<char16_t>>(entry)(ModuleHandle, String(RoutineName).c_str(), data, size) != 0;
  if (!ok) {
    RaiseModuleError(ModuleHandle);
    return;
  }
  auto output = As<TBytesOut>(Need(E::OutputParams));
  FetchBytes(ModuleHandle, E::OutputParams,
             [&](void* Buffer, int32_t* Size) { return output(ModuleHandle, Buffer, Size) != 0; });
  // When the library returns no bytes, ParamValues keeps the values it had.
  if (FParamsStream->GetSize() > 0) ParamValues.LoadOutputParams(*FParamsStream);
}

void TZDBModule::CallTextFilter(int32_t ModuleHandle, int32_t Collation, StringView FilterType,
                                StringView TextToFilter) {
  // Both addresses are fetched before the filter runs, so a library without the output export
  // fails before any text is processed.
  void* entry = Need(E::TextFilter);
  void* output = Need(E::OutputText);
  auto run = [&](auto* Null) {
    using C = std::remove_pointer_t<decltype(Null)>;
    // The text to filter is converted with the collation's code page, and the result is converted
    // back with the same one. The filter type is a plain name and uses code page 0.
    const int32_t codePage = CollationCodePage(Collation);
    const std::basic_string<C> type = ToForm<C>(FilterType, 0);
    const std::basic_string<C> text = ToForm<C>(TextToFilter, codePage);
    if (As<TTextFilter<C>>(entry)(ModuleHandle, type.c_str(), text.c_str(), static_cast<int32_t>(text.size())) == 0) {
      RaiseModuleError(ModuleHandle);
      return;
    }
    auto call = As<TTextOut<C>>(output);
    // The filtered text is left in FText and not returned, so the next filter call on this object
    // replaces it.
    FText = FromForm<C>(FetchText<C>(ModuleHandle, E::OutputText,
                                     [&](C* Buffer, int32_t* Length) { return call(ModuleHandle, Buffer, Length) != 0; }),
                        codePage);
  };
  if (FBoundCharSet == csAnsi)
    run(static_cast<char*>(nullptr));
  else
    run(static_cast<char16_t*>(nullptr));
}

// Gets one word from Text. Position goes to the library by address, and the caller passes the
// updated value back for the next word, starting from 0. If the call fails, Word keeps its old
// value.
void TZDBModule::CallWordGenerator(int32_t ModuleHandle, int32_t Collation, StringView Text, int32_t& Position,
                                   String& Word, bool SearchWords) {
  void* entry = Need(E::WordGenerator);
  auto run = [&](auto* Null) {
    using C = std::remove_pointer_t<decltype(Null)>;
    const int32_t codePage = CollationCodePage(Collation);
    std::basic_string<C>& text = [this]() -> std::basic_string<C>& {
      if constexpr (std::is_same_v<C, char16_t>)
        return FWordTextWide;
      else
        return FWordTextAnsi;
    }();
    // A walk over one text starts at position 0 and goes on with the same characters: the text is
    // converted at the start of a walk and whenever another text (or form) comes. The key holds the
    // form too: the code page, doubled, plus 1 for the Unicode form.
    const int32_t key = codePage * 2 + (std::is_same_v<C, char16_t> ? 1 : 0);
    // For code page 1252 the key is 2504 in ANSI form and 2505 in Unicode form. The source is
    // recognised by address and size, not by content, so a caller that changes the characters in
    // place has to start again at position 0.
    if (Position == 0 || FWordCodePage != key || FWordSourceData != Text.data() || FWordSourceSize != Text.size()) {
      // The key is made invalid until the conversion is done. If the conversion throws, the next
      // call finds no match and converts again, and does not go on with a half-replaced text.
      FWordCodePage = -1;
      text = ToForm<C>(Text, codePage);
      FWordSourceData = Text.data();
      FWordSourceSize = Text.size();
      FWordCodePage = key;
    }
    std::basic_string<C> word(static_cast<size_t>(ModuleWordBufferLength) + 1, C(0));
    int32_t resultLength = 0;
    if (As<TWordGenerator<C>>(entry)(ModuleHandle, Collation, text.c_str(), static_cast<int32_t>(text.size()),
                                     word.data(), ModuleWordBufferLength, &resultLength, &Position,
                                     SearchWords ? 1 : 0) == 0) {
      RaiseModuleError(ModuleHandle);
      return;
    }
    word.resize(static_cast<size_t>(std::clamp(resultLength, 0, ModuleWordBufferLength)));
    Word = FromForm<C>(word, codePage);
  };
  if (FBoundCharSet == csAnsi)
    run(static_cast<char*>(nullptr));
  else
    run(static_cast<char16_t*>(nullptr));
}

void TZDBModule::CallGetParams(int32_t ModuleHandle, TZDBParamValues& ParamValues) {
  auto get = As<TBytesOut>(Need(E::GetParams));
  FetchBytes(ModuleHandle, E::GetParams, [&](void* Buffer, int32_t* Size) { return get(ModuleHandle, Buffer, Size) != 0; });
  // An empty answer leaves ParamValues as it was.
  if (FParamsStream->GetSize() > 0) ParamValues.Load(*FParamsStream);
}

void TZDBModule::CallSetParams(int32_t ModuleHandle, TZDBParamValues& ParamValues) {
  auto set = As<TBytesIn>(Need(E::SetParams));
  SetParamBytes(ParamValues);
  const int32_t size = static_cast<int32_t>(FParamsStream->GetSize());
  if (set(ModuleHandle, size > 0 ? FParamsStream->GetMemory() : nullptr, size) == 0) RaiseModuleError(ModuleHandle);
}

template <class C>
void TZDBModule::CallNames(int32_t ModuleHandle, TZDBModuleEntry Which, StringView TableName, bool WithTable,
                           TZDBStringsList& Names) {
  // Entry may give null here, which is harmless because FetchText calls Need before it runs the
  // lambda.
  void* entry = Entry(Which);
  const std::basic_string<C> table = ToForm<C>(TableName, 0);
  const std::basic_string<C> text = FetchText<C>(ModuleHandle, Which, [&](C* Buffer, int32_t* Length) {
    // WithTable chooses the signature as well as the argument: exports that list names for one
    // table take its name before the buffer, the others do not. A wrong flag would call the export
    // with the wrong arguments.
    return (WithTable ? As<TOneTextOut<C>>(entry)(ModuleHandle, table.c_str(), Buffer, Length)
                      : As<TTextOut<C>>(entry)(ModuleHandle, Buffer, Length)) != 0;
  });
  // The library returns all names in one comma-separated text, which the list splits.
  Names.SetCommaText(FromForm<C>(text, 0));
}

void TZDBModule::Names(int32_t ModuleHandle, TZDBModuleEntry Which, StringView TableName, bool WithTable,
                       TZDBStringsList& Names) {
  if (FBoundCharSet == csAnsi)
    CallNames<char>(ModuleHandle, Which, TableName, WithTable, Names);
  else
    CallNames<char16_t>(ModuleHandle, Which, TableName, WithTable, Names);
}

void TZDBModule::CallGetObjectNames(int32_t H, TZDBStringsList& N) { Names(H, E::ObjectNames, {}, false, N); }
void TZDBModule::CallGetTableNames(int32_t H, TZDBStringsList& N) { Names(H, E::TableNames, {}, false, N); }
void TZDBModule::CallGetViewNames(int32_t H, TZDBStringsList& N) { Names(H, E::ViewNames, {}, false, N); }
void TZDBModule::CallGetFunctionNames(int32_t H, TZDBStringsList& N) { Names(H, E::FunctionNames, {}, false, N); }
void TZDBModule::CallGetProcedureNames(int32_t H, TZDBStringsList& N) { Names(H, E::ProcedureNames, {}, false, N); }
void TZDBModule::CallGetIndexNames(int32_t H, StringView T, TZDBStringsList& N) { Names(H, E::IndexNames, T, true, N); }
void TZDBModule::CallGetTriggerNames(int32_t H, StringView T, TZDBStringsList& N) {
  Names(H, E::TriggerNames, T, true, N);
}

// Fetches one SQL statement in either character form. Count tells how many names the export takes
// and so picks its signature: 1 passes First alone, and any other value passes First and Second,
// as the index and trigger statements need.
void TZDBModule::Statement(int32_t ModuleHandle, TZDBModuleEntry Which, StringView First, StringView Second,
                           int32_t Count, String& Result) {
  auto run = [&](auto* Null) {
    using C = std::remove_pointer_t<decltype(Null)>;
    void* entry = Entry(Which);
    const std::basic_string<C> first = ToForm<C>(First, 0);
    const std::basic_string<C> second = ToForm<C>(Second, 0);
    Result = FromForm<C>(FetchText<C>(ModuleHandle, Which,
                                      [&](C* Buffer, int32_t* Length) {
                                        return (Count == 1 ? As<TOneTextOut<C>>(entry)(ModuleHandle, first.c_str(),
                                                                                     Buffer, Length)
                                                           : As<TTwoTextOut<C>>(entry)(ModuleHandle, first.c_str(),
                                                                                     second.c_str(), Buffer,
                                                                                     Length)) != 0;
                                      }),
                         0);
  };
  if (FBoundCharSet == csAnsi)
    run(static_cast<char*>(nullptr));
  else
    run(static_cast<char16_t*>(nullptr));
}

// This export takes a flag besides its two names, so it has a signature of its own and cannot go
// through Statement.
void TZDBModule::CallGetCreateObjectStatement(int32_t ModuleHandle, StringView ObjectName, StringView ObjectType,
                                              bool PostCreate, String& CreateObjectStatement) {
  auto run = [&](auto* Null) {
    using C = std::remove_pointer_t<decltype(Null)>;
    void* entry = Entry(E::CreateObject);
    const std::basic_string<C> name = ToForm<C>(ObjectName, 0);
    const std::basic_string<C> type = ToForm<C>(ObjectType, 0);
    CreateObjectStatement =
        FromForm<C>(FetchText<C>(ModuleHandle, E::CreateObject,
                                 [&](C* Buffer, int32_t* Length) {
                                   return As<TCreateObject<C>>(entry)(ModuleHandle, name.c_str(), type.c_str(),
                                                                      PostCreate ? 1 : 0, Buffer, Length) != 0;
                                 }),
                    0);
  };
  if (FBoundCharSet == csAnsi)
    run(static_cast<char*>(nullptr));
  else
    run(static_cast<char16_t*>(nullptr));
}

void TZDBModule::CallGetCreateTableStatement(int32_t H, StringView N, String& S) { Statement(H, E::CreateTable, N, {}, 1, S); }
void TZDBModule::CallGetCreateViewStatement(int32_t H, StringView N, String& S) { Statement(H, E::CreateView, N, {}, 1, S); }
void TZDBModule::CallGetCreateFunctionStatement(int32_t H, StringView N, String& S) {
  Statement(H, E::CreateFunction, N, {}, 1, S);
}
void TZDBModule::CallGetCreateProcedureStatement(int32_t H, StringView N, String& S) {
  Statement(H, E::CreateProcedure, N, {}, 1, S);
}
void TZDBModule::CallGetCreateIndexStatement(int32_t H, StringView T, StringView N, String& S) {
  Statement(H, E::CreateIndex, T, N, 2, S);
}
void TZDBModule::CallGetCreateTriggerStatement(int32_t H, StringView T, StringView N, String& S) {
  Statement(H, E::CreateTrigger, T, N, 2, S);
}
void TZDBModule::CallGetInsertStatement(int32_t H, StringView T, String& S) { Statement(H, E::InsertStatement, T, {}, 1, S); }

void TZDBModule::CallGetRowsToInsert(int32_t ModuleHandle, StringView TableName, int32_t& RowsToInsert) {
  void* entry = Need(E::RowsToInsert);
  bool ok;
  if (FBoundCharSet == csAnsi)
    ok = As<TRowsToInsert<char>>(entry)(ModuleHandle, ToForm<char>(TableName, 0).c_str(), &RowsToInsert) != 0;
  else
    ok = As<TRowsToInsert<char16_t>>(entry)(ModuleHandle, String(TableName).c_str(), &RowsToInsert) != 0;
  if (!ok) RaiseModuleError(ModuleHandle);
}

// ---- errors ----

void TZDBModule::ModuleError(StringView Message) const {
  // The other error methods end here, and this one always throws. Code after a call to any of them
  // may rely on that, as OpenModule does when it calls the pointer right after the null test.
  throw EZDBException(ZDB_ERROR_MODULE, SubstituteArgs(ZDB_MSG_MODULE, {GetTypeName(), FName, Message}));
}

void TZDBModule::ModuleLoadError(StringView OSMessage) const {
  ModuleError(SubstituteArgs(u"The module could not be loaded (OS Error: %s)", {OSMessage}));
}

void TZDBModule::ModuleCallError(StringView ExportName, StringView OSMessage) const {
  ModuleError(SubstituteArgs(u"An error occurred with the module call %s (OS Error: %s)", {ExportName, OSMessage}));
}

void TZDBModule::ModuleExecutionError(StringView Message) const {
  ModuleError(SubstituteArgs(u"Module execution error: %s", {Message}));
}

void TZDBModule::ModuleUnloadError(StringView Message) const {
  ModuleError(SubstituteArgs(u"Error unloading the module: %s", {Message}));
}

// The entry through which a library calls back into the engine. It returns 1 when the call was
// handled and 0 when the module object no longer exists or the handler threw.
uint8_t TZDBModule::ModuleCallback(intptr_t Instance, int32_t CallbackID, intptr_t Data, int32_t* DataSize) {
  auto* module = reinterpret_cast<TZDBModule*>(Instance);
  {
    std::lock_guard guard(LiveModulesLock());
    // The address is compared with the registry before it is used as an object, since the module
    // may be gone. The lock ends with this block, so a handler may create or destroy modules;
    // doing that under the lock would lock the same mutex twice.
    if (LiveModules().count(module) == 0) return 0;
  }
  int32_t size = DataSize != nullptr ? *DataSize : 0;
  try {
    if (module->FConfig != nullptr && module->FConfig->OnModuleCallback)
      module->FConfig->OnModuleCallback(module, CallbackID, Data, size);
  } catch (...) {
    // An exception must not travel through the library's own frames, so it becomes a failure
    // result, and the caller's DataSize is left unchanged.
    return 0;
  }
  if (DataSize != nullptr) *DataSize = size;
  return 1;
}

// Answers the known callback numbers from the given values and handlers; other numbers are ignored
// and leave DataSize as it was. What Data means depends on the callback: a buffer, a number or a
// text address.
void AnswerModuleCallback(const TZDBModuleCallbackAnswers& Answers, int32_t CallbackID, intptr_t Data,
                          int32_t& DataSize) {
  auto text = [&](intptr_t Pointer) -> String {
    if (Pointer == 0) return String();
    if (Answers.CharacterSet == csAnsi) return AnsiToUnicode(reinterpret_cast<const char*>(Pointer), 0);
    return String(reinterpret_cast<const char16_t*>(Pointer));
  };
  switch (CallbackID) {
    case ZDB_CALLBACK_CONFIG_PATH:
    case ZDB_CALLBACK_TEMP_PATH: {
      const String& path = CallbackID == ZDB_CALLBACK_CONFIG_PATH ? Answers.ConfigPath : Answers.TempTablesPath;
      std::string bytes;
      if (Answers.CharacterSet == csAnsi) {
        bytes = UnicodeToAnsi(path, 0);
      } else {
        // UTF-16 text is laid out low byte first, whatever the machine's own order. The unit
        // 0x20AC becomes the bytes AC and 20, and the path "/db" takes 6 bytes.
        bytes.resize(path.size() * 2);
        for (size_t i = 0; i < path.size(); ++i) {
          bytes[2 * i] = static_cast<char>(path[i] & 0xFF);
          bytes[2 * i + 1] = static_cast<char>(path[i] >> 8);
        }
      }
      const int32_t length = static_cast<int32_t>(bytes.size());
      // The size is in bytes and counts no terminator. A null Data asks for the size; otherwise
      // the path is copied only if it fits whole, so a smaller buffer gets nothing and not a cut
      // path.
      if (Data == 0)
        DataSize = length;
      else if (DataSize >= length)
        std::memcpy(reinterpret_cast<void*>(Data), bytes.data(), bytes.size());
      break;
    }
    case ZDB_CALLBACK_PROGRESS:
      // Data is the progress number itself here, not an address. The answer goes back in DataSize:
      // 1 when there is no handler or the handler returns true, otherwise 0.
      DataSize = !Answers.Progress || Answers.Progress(static_cast<int32_t>(Data)) ? 1 : 0;
      break;
    case ZDB_CALLBACK_STATUS:
      if (Answers.Status) Answers.Status(text(Data));
      break;
    case ZDB_CALLBACK_LOG:
      if (Answers.Log) Answers.Log(text(Data));
      break;
    default: break;
  }
}

// ---- persistence, texts, dependencies ----

namespace {

// The containers whose objects may name a module.
std::array<TZDBConfigObject*, 4> ModuleUsers(TZDBConfig& Config) {
  return {&Config.GetDatabases(), &Config.GetTextFilters(), &Config.GetWordGenerators(), &Config.GetMigrators()};
}

}  // namespace

void TZDBModule::BuildDependencies() {
  if (FConfig == nullptr) return;
  for (TZDBConfigObject* container : ModuleUsers(*FConfig))
    container->CheckReference(this);
}

// The object itself is passed along with the new name, so the containers can still find references
// under the name it has now.
void TZDBModule::AlterReferences(StringView NewName) {
  if (FConfig == nullptr) return;
  for (TZDBConfigObject* container : ModuleUsers(*FConfig))
    container->RenameReference(this, NewName);
}

void TZDBModule::DropReferences() {
  if (FConfig == nullptr) return;
  for (TZDBConfigObject* container : ModuleUsers(*FConfig))
    container->DropReference(this);
}

int64_t TZDBModule::GetMemorySize() const {
  // Two bytes are counted for each UTF-16 unit of the path.
  return TZDBLockableConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FPath.size());
}

// The path is copied but the lock slot is not, so the copy does not share the source's lock
// position. Compare leaves the slot out as well, so a module and its copy can be equal.
void TZDBModule::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBLockableConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBModule*>(&FromObject)) FPath = from->FPath;
}

bool TZDBModule::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBModule*>(&ObjectToCompare);
  return other != nullptr && TZDBLockableConfigObject::Compare(ObjectToCompare, CompareID) && FPath == other->FPath;
}

void TZDBModule::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBLockableConfigObject::Save(Stream, CRCOnly);
  Stream.WriteString(FPath);
  // Configurations before ModulesVersion have no slot field. Load makes the same test, and the two
  // have to stay alike or the fields that follow would be read from the wrong place.
  if (GetConfigVersion() < ModulesVersion) return;
  // A module without a slot gets one at the moment it is written, if the configuration asks for
  // that. The field is set directly and not through SetLockSlot, so saving does not mark the
  // object as modified.
  if (FLockSlot == 0 && FConfig != nullptr && FConfig->GetFixModuleLockSlot())
    const_cast<TZDBModule*>(this)->FLockSlot = FConfig->GetNewModuleLockSlot();
  Stream.WriteInteger(FLockSlot);
}

void TZDBModule::Load(TZDBMemoryStream& Stream) {
  TZDBLockableConfigObject::Load(Stream);
  FPath = LoadString(Stream);
  // Read exactly when written: skipping it would misread every later field.
  if (GetConfigVersion() >= ModulesVersion) FLockSlot = LoadInteger(Stream);
}

// Restricted keeps the clause but writes an empty path, so the statement still shows its form
// without telling where the file is. GetRow asks for this when the viewer is not an administrator.
String TZDBModule::GetCreateSQL(bool, bool, bool Restricted) {
  String sql = u"CREATE MODULE " + QuoteIdentifier(FName) + u"\r\nPATH " + QuoteWithChar(Restricted ? String() : FPath, u'\'');
  if (!FDescription.empty()) sql += u"\r\nDESCRIPTION " + QuoteWithChar(TrimSQLText(FDescription), u'\'');
  return sql;
}

String TZDBModule::GetDropSQL(bool, bool) { return u"DROP MODULE " + QuoteIdentifier(FName); }

int32_t TZDBModule::GetLockOffset(int32_t LockType) const { return LockOffsetOf(TZDBLockKind::Module, LockType, FLockSlot); }
int32_t TZDBModule::GetLockRange(int32_t LockType) const { return LockRangeOf(TZDBLockKind::Module, LockType); }

// ---- TZDBModules ----------------------------------------------------------------------------------

void TZDBModules::CheckAdministrator(const TZDBUser* EffectiveUser, StringView Operation) const {
  // Without a configuration nobody can be recognised as an administrator, so the operation is
  // refused.
  if (FConfig == nullptr || !FConfig->IsAdministrator(EffectiveUser))
    throw EZDBException(ZDB_ERROR_ADMINISTRATOR_REQUIRED, SubstituteArgs(ZDB_MSG_ADMINISTRATOR_REQUIRED, {Operation}));
}

// Throws unless Probe names a loadable module in a permitted folder. The folder is checked first
// so that the user sees that reason; GetModuleType would report the same refusal as a module that
// cannot be loaded.
void TZDBModules::CheckPath(TZDBModule& Probe) const {
  const String refusal = Probe.CheckModuleFolder();
  if (!refusal.empty()) Probe.ModuleError(SubstituteArgs(u"The module %s cannot be used (%s)", {Probe.GetPath(), refusal}));
  // The first two cases need no break because ModuleError throws.
  switch (Probe.GetModuleType()) {
    case ModuleTypeNone: Probe.ModuleError(SubstituteArgs(u"The module %s is not a valid ZenvolyDB module", {Probe.GetPath()}));
    case ModuleTypeNotLoadable: Probe.ModuleError(SubstituteArgs(u"The module %s does not exist", {Probe.GetPath()}));
    default: break;
  }
}

TZDBModule* TZDBModules::CreateModule(TZDBUser* EffectiveUser, StringView Name, StringView Path,
                                      StringView Description) {
  CheckAdministrator(EffectiveUser, u"CREATE MODULE");
  auto created = GetNewObject();
  // The new object is held here until AddOwned takes it, so a refused path destroys it and leaves
  // the catalog unchanged.
  std::unique_ptr<TZDBModule> module(static_cast<TZDBModule*>(created.release()));
  module->SetName(Name);
  module->SetPath(Path);
  module->SetDescription(Description);
  CheckPath(*module);
  // The slot is requested after the path has passed, so a refused module does not take one.
  if (FConfig != nullptr) module->SetLockSlot(FConfig->GetNewModuleLockSlot());
  return AddOwned(std::move(module));
}

void TZDBModules::AlterModule(TZDBUser* EffectiveUser, TZDBModule& Module, StringView NewPath,
                              StringView NewDescription) {
  CheckAdministrator(EffectiveUser, u"ALTER MODULE");
  if (NewPath != StringView(Module.GetPath())) {
    // The new path is tried on a temporary object, so a refusal leaves Module and its loaded
    // library as they were. The probe carries the module's name so that error messages show it.
    TZDBModule probe(FConfig);
    probe.SetName(Module.GetName());
    probe.SetPath(NewPath);
    CheckPath(probe);
    // Users that hold the old library keep it; the last of them frees it, cached or not.
    if (Module.FModuleInstance != nullptr) {
      // A count of 0 with a loaded library means it is merely cached, so it can be freed at once.
      // With a count of 2, the flag waits through the first release and the second one frees it.
      if (Module.FModuleInstanceCount == 0)
        Module.ReleaseLibrary(true);
      else
        Module.FReleaseWhenUnused = true;
    }
    Module.SetPath(NewPath);
  }
  Module.SetDescription(NewDescription);
}

// The columns match the fields that GetRow fills, so a new one has to be added in both places.
void TZDBModules::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40);
  Table.AddClob(u"Description", false);
  Table.AddVarChar(u"FilePath", 255);
  Table.AddVarChar(u"FileVersion", 15);
  Table.AddClob(u"FileDescription", false);
  Table.AddVarChar(u"Type", 30);
  Table.AddVarChar(u"CharacterSet", 30);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.AddIndexes(1, 1);
}

TZDBModules::TRow TZDBModules::GetRow(TZDBModule& Module, const TZDBUser* Viewer) {
  TRow row;
  row.Name = Module.GetName();
  row.Description = Module.GetDescription();
  const bool administrator = FConfig != nullptr && FConfig->IsAdministrator(Viewer);
  // Other viewers get blank file details and a CREATE statement without the path.
  if (administrator) {
    row.FilePath = Module.GetPath();
    row.Type = Module.GetModuleTypeName();
    row.CharacterSet = Module.GetModuleCharSetName();
    // Both values come from ReadVersionInfo, which runs when a library is loaded, so these reads
    // are kept after the type and character set have been asked for.
    row.FileVersion = Module.GetModuleVersion();
    row.FileDescription = Module.GetModuleDescription();
  }
  row.CreateSQL = Module.GetCreateSQL(false, false, !administrator);
  row.DropSQL = Module.GetDropSQL(false, false);
  return row;
}

}  // namespace zdb
