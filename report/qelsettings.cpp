/*
 * Reads and writes named properties of a module's shared list, and picks which module's settings
 * apply to a module, an address or a caller. A read goes from a typed getter through ReadProp to
 * FindProp, and from there, for a key the module lacks, to the main settings and their built-in
 * table. A write first makes sure the property exists and then changes it under the list's
 * exclusive lock. Text lists, plugin names, assistants and the form cache are built on these reads
 * and writes. The main settings and the assistant builder are process-wide and share one lock.
 */
#include "report/qelsettings.h"

#include <execinfo.h>

#include <mutex>

#include "platform/codepage.h"
#include "report/qelsettings_keys.h"
#include "report/qeltools_saferead.h"

namespace qel {

namespace {

// Held just long enough to copy or replace one of the two values below. Nothing is called into
// while it is held, so a builder or a settings object may use these functions itself.
std::mutex gGlobalsLock;
std::shared_ptr<TIQESettings> gMain;  // guarded by gGlobalsLock
TAssistantBuilder gBuilder;           // guarded by gGlobalsLock

// Reads the 8-bit text a module's version variable points to; empty on any failure.
AStr ReadVersionVariable(TModule Module, uint32_t Offset) {
  // Module + Offset holds a pointer, not the text itself, so there are two steps: read the
  // pointer, then the characters behind it. Each read is guarded because the offset comes from a
  // setting and may lead anywhere. Text without a terminator in its first 4096 bytes counts as a
  // failure, and nothing of it is returned.
  uintptr_t text = 0;
  if (Offset == 0 || !SafeReadValue(Module + Offset, text) || text == 0) return AStr();
  AStr out;
  for (size_t i = 0; i < 4096; ++i) {
    char c = 0;
    if (!SafeReadValue(text + i, c)) return AStr();
    if (c == '\0') return out;
    out += c;
  }
  return AStr();
}

// Takes the first entry of the module list as the program; 0 when the list is empty.
TModule ProgramHandle() {
  const std::vector<TModuleInfo> modules = ListLoadedModules();
  return modules.empty() ? 0 : modules.front().handle;
}

// The version variable of a module's settings, for the report variables.
const bool gVersionHookInstalled = [] {
  // Runs during static initialization. The hook makes a short-lived settings object for each
  // request, which holds a reference to the module's list only until the text has been decoded.
  SetModuleVersionSettingHook([](TModule Module) -> WStr {
    if (!HasSettingsResource(Module)) return WStr();
    const std::shared_ptr<TIQESettings> s = std::make_shared<TIQESettings>(Module, true);
    WStr text;
    const AStr bytes = s->VersionVar();
    platform::DecodeCodePage(1252, bytes, text);
    return text;
  });
  return true;
}();

}  // namespace

void SetAssistantBuilder(TAssistantBuilder Builder) {
  std::lock_guard<std::mutex> lock(gGlobalsLock);
  gBuilder = std::move(Builder);
}

void SetMainSettings(std::shared_ptr<TIQESettings> Settings) {
  std::lock_guard<std::mutex> lock(gGlobalsLock);
  gMain = std::move(Settings);
}

std::shared_ptr<TIQESettings> MainSettings() {
  std::lock_guard<std::mutex> lock(gGlobalsLock);
  return gMain;
}

// FModule must be set before GetPropDw runs, because IsMain compares it to decide whether the
// built-in table may answer. Without a list the object stays invalid, with FModule 0 and an empty
// version text.
TIQESettings::TIQESettings(TModule Module, bool ReferenceSettings) {
  (void)gVersionHookInstalled;
  if (ReferenceSettings) FSettings = ReferenceModuleSettings(Module);
  FValid = FSettings != nullptr;
  if (FValid) {
    FModule = Module;
    FVersionVar = ReadVersionVariable(Module, GetPropDw("VersionVar"));
  }
}

// The field and attachment lists are handed out as shared pointers and can outlive this object.
// Their back pointers are cleared first, so a list kept by a caller does not write to a destroyed
// settings object.
TIQESettings::~TIQESettings() {
  {
    std::lock_guard<std::mutex> lock(FListsLock);
    if (FAddAttachs) FAddAttachs->ClearParent();
    if (FAddFields) FAddFields->ClearMesParent();
  }
  ReleaseModuleSettings(FSettings);
}

// Another object for the main settings' module counts as main too. So does any object while no
// main settings are set, which lets early reads reach the built-in table.
bool TIQESettings::IsMain() {
  const std::shared_ptr<TIQESettings> main = MainSettings();
  return !main || main.get() == this || main->FModule == FModule;
}

// Found receives a copy, so the caller can use it after the lock is gone and changes to it do not
// reach the list. Type is used just for a property created here; an existing one is returned
// whatever its type.
bool TIQESettings::FindProp(std::string_view Name, bool AllowDefault, TPropertyType Type, bool Create,
                            TQEProperty& Found) {
  if (FSettings != nullptr) {
    {
      std::shared_lock<std::shared_mutex> lock(FSettings->propLock);
      for (const TQEProperty& p : FSettings->props)
        if (p.name == Name) {
          Found = p;
          return true;
        }
    }
    if (Create) {
      std::unique_lock<std::shared_mutex> lock(FSettings->propLock);
      for (const TQEProperty& p : FSettings->props)  // another thread may have added it meanwhile
        if (p.name == Name) {
          Found = p;
          return true;
        }
      TQEProperty p;
      p.name = std::string(Name);
      p.typ = Type;
      std::vector<TQEProperty>& props = FSettings->props;
      // Grows the list by a fixed step instead of leaving the growth to the vector.
      if (props.size() == props.capacity()) props.reserve(props.capacity() + kPropertyCapacityStep);
      props.push_back(p);
      Found = p;
      return true;
    }
  }
  if (AllowDefault) {
    if (const TQEProperty* p = BuiltInProperty(Name)) {
      Found = *p;
      return true;
    }
  }
  return false;
}

// Goes at most one level deep: the main settings answer true to IsMain, so the nested call ends
// with the list or the built-in table.
bool TIQESettings::ReadProp(std::string_view Name, TPropertyType Type, TQEProperty& Found) {
  const bool main = IsMain();
  if (FindProp(Name, main, Type, false, Found)) return true;
  if (main) return false;
  const std::shared_ptr<TIQESettings> other = MainSettings();
  return other && other->ReadProp(Name, Type, Found);
}

bool TIQESettings::WriteProp(std::string_view Name, TPropertyType Type, const TQEProperty& Value) {
  if (!FValid || FSettings == nullptr) return false;
  TQEProperty ignored;
  // Called for its side effect of adding a missing property. FindProp releases its lock on return,
  // so the property is searched again below under an exclusive lock; if it has vanished in
  // between, the write returns false.
  FindProp(Name, false, Type, true, ignored);
  std::unique_lock<std::shared_mutex> lock(FSettings->propLock);
  for (TQEProperty& p : FSettings->props)
    if (p.name == Name) {
      if (p.typ != Type) return false;
      p.vBool = Value.vBool;
      p.vInt = Value.vInt;
      p.vStr = Value.vStr;
      return true;
    }
  return false;
}

bool TIQESettings::GetPropBool(std::string_view Name) {
  TQEProperty p;
  return ReadProp(Name, ptBoolean, p) && p.vBool != 0;
}

int32_t TIQESettings::GetPropInt(std::string_view Name) {
  TQEProperty p;
  return ReadProp(Name, ptInteger, p) ? p.vInt : 0;
}

uint32_t TIQESettings::GetPropDw(std::string_view Name) { return static_cast<uint32_t>(GetPropInt(Name)); }

// A missing key gives empty text, the same as a key stored empty.
WStr TIQESettings::GetPropStr(std::string_view Name) {
  TQEProperty p;
  WStr text = ReadProp(Name, ptString, p) ? ReadDualString(p.vStr) : WStr();
  if (Name != "FrozenMsg") ExpandVariables(text);
  return text;
}

void TIQESettings::ExpandVariables(WStr& Text) {
  // The four names are passed as their own values, so each is replaced by itself and survives for
  // a later pass, while the other variables are filled in now.
  ExpandReportVariables(FModule, Text, u"%exceptClass%", u"%errorDetails%", u"%bugReport%", u"%exceptMsg%");
}

bool TIQESettings::SetPropBool(std::string_view Name, bool Value) {
  TQEProperty v;
  v.vBool = Value ? 1 : 0;
  return WriteProp(Name, ptBoolean, v);
}

bool TIQESettings::SetPropInt(std::string_view Name, int32_t Value) {
  TQEProperty v;
  v.vInt = Value;
  return WriteProp(Name, ptInteger, v);
}

bool TIQESettings::SetPropDw(std::string_view Name, uint32_t Value) {
  return SetPropInt(Name, static_cast<int32_t>(Value));
}

// Empty text is stored as the default string value, without making a dual string.
bool TIQESettings::SetPropStr(std::string_view Name, const WStr& Value) {
  TQEProperty v;
  if (!Value.empty()) v.vStr = NewDualString(Value);
  return WriteProp(Name, ptString, v);
}

void TIQESettings::WriteSettingText(std::string_view Key, const WStr& Text) { SetPropStr(Key, Text); }

TModule TIQESettings::Module() { return FModule; }
bool TIQESettings::IsValid() { return FValid; }
bool TIQESettings::Enabled() { return GetPropBool("Enabled"); }
bool TIQESettings::LinkInSettings() { return !GetPropBool("NoSettings"); }
bool TIQESettings::LinkInMapFile() { return GetPropStr("MinDebugInfo").empty(); }
bool TIQESettings::CheckForFreeze() { return GetPropBool("CheckFreeze"); }
uint32_t TIQESettings::FreezeTimeout() { return GetPropDw("FreezeTimeout"); }
bool TIQESettings::ReportLeaks() { return GetPropBool("ReportLeaks"); }
// "CrashOnBuffer" switches the check on and "CrashOnUnderrun" chooses the side, so at most one of
// the two answers is true. With both set, this one is false and CrashOnUnderrun is true.
bool TIQESettings::CrashOnOverrun() { return GetPropBool("CrashOnBuffer") && !GetPropBool("CrashOnUnderrun"); }
bool TIQESettings::CrashOnUnderrun() { return GetPropBool("CrashOnBuffer") && GetPropBool("CrashOnUnderrun"); }
AStr TIQESettings::VersionVar() { return FVersionVar; }
TIQESettings* TIQESettings::GetSelf() { return this; }

void TIQESettings::Reload() {
  if (FValid && FSettings != nullptr) ReloadModuleProperties(FModule, *FSettings);
}

// Text of a setting as stored, for the lists that mirror it.
static WStr RawText(TIQESettings& S, std::string_view Key) {
  // Goes to FindProp directly, past ReadProp and ExpandVariables. The lists thus see variables as
  // written, and a key the module lacks comes from the built-in table rather than from the main
  // settings.
  TQEProperty p;
  return S.FindProp(Key, true, ptString, false, p) ? ReadDualString(p.vStr) : WStr();
}

std::shared_ptr<IQEFields> TIQESettings::GetAdditionalFields() {
  std::lock_guard<std::mutex> lock(FListsLock);
  if (!FAddFields) FAddFields = FieldsFromSettingText(RawText(*this, "AddFields"), this);
  return FAddFields;
}

std::shared_ptr<IQEAttachments> TIQESettings::GetAdditionalAttachments() {
  std::lock_guard<std::mutex> lock(FListsLock);
  if (!FAddAttachs) FAddAttachs = AttachmentsFromSettingText(RawText(*this, "AddAttachs"), this);
  return FAddAttachs;
}

bool TIQESettings::PluginListHas(const WStr& List, const WStr& Name) { return ContainsSubTextW(List, Name, u'|'); }

WStr TIQESettings::PluginListSwitched(const WStr& List, const WStr& Name, bool On) {
  // An unchanged state returns the list as it is, so switching on twice adds no duplicate.
  if (PluginListHas(List, Name) == On) return List;
  if (On) return List.empty() ? Name : List + u"|" + Name;
  // The added bars let the first and last names match like those in the middle. Switching
  // "processes" off in "modules|processes|hardware" gives "|modules|hardware|", then
  // "modules|hardware". Removing a sole name leaves "|", which is short enough to become empty
  // text.
  WStr text = u"|" + List + u"|";
  ReplaceTextW(text, u"|" + Name + u"|", u"|");
  return text.size() <= 2 ? WStr() : text.substr(1, text.size() - 2);
}

bool TIQESettings::GetPluginEnabled(const WStr& Name) { return PluginListHas(GetPropStr("Plugins"), Name); }

void TIQESettings::SetPluginEnabled(const WStr& Name, bool On) {
  const WStr list = GetPropStr("Plugins");
  // Without a change nothing is written, so a list inherited from the main settings is not copied
  // into this module needlessly.
  if (PluginListHas(list, Name) == On) return;
  SetPropStr("Plugins", PluginListSwitched(list, Name, On));
}

bool TIQESettings::CreatesScreenShot() { return true; }

bool TIQESettings::FindAssistant(const WStr& Name, WStr& Title, std::vector<WStr>& Forms) {
  // Entries are numbered from "Assistant1" without gaps: the first empty one ends the search, so
  // an "Assistant4" is not reached when "Assistant3" is missing.
  for (int32_t i = 1; i < 10000; ++i) {
    const WStr text = GetPropStr("Assistant" + std::to_string(i));
    if (text.empty()) return false;
    if (!TextEqualsW(NthSubStrW(text, 1, u'|'), Name)) continue;
    const bool screenShots = CreatesScreenShot() && GetPropInt("ScrShotDepth") != 0;
    Title = NthSubStrW(text, 2, u'|');
    Forms.clear();
    const int32_t count = CountSubStrsW(text, u'|');
    // Parts count from 1: name, title, then pages. "Ask|Your details|FormA|ScrShotForm" has four
    // parts, and its pages are parts 3 and 4; part 4 is dropped when screenshots are off.
    for (int32_t n = 3; n <= count; ++n) {
      WStr form = NthSubStrW(text, n, u'|');
      if (!screenShots && TextEqualsW(form, u"ScrShotForm")) continue;
      Forms.push_back(std::move(form));
    }
    return true;
  }
  return false;
}

std::shared_ptr<INVAssistant> TIQESettings::GetAssistant(const WStr& Name) {
  WStr title;
  std::vector<WStr> forms;
  if (!FindAssistant(Name, title, forms)) return nullptr;
  TAssistantBuilder builder;
  {
    std::lock_guard<std::mutex> lock(gGlobalsLock);
    // The builder is copied and then called without the lock, since gGlobalsLock is not recursive
    // and the builder may well ask for settings.
    builder = gBuilder;
  }
  if (!builder) return nullptr;
  std::shared_ptr<INVAssistant> assistant = builder(FModule, title, forms, nullptr);
  if (assistant) ReadFormCache(*assistant);
  return assistant;
}

void TIQESettings::FillFormCache(INVAssistant& Assistant) {
  std::shared_ptr<TIQEFields> cache;
  {
    std::lock_guard<std::mutex> lock(FListsLock);
    if (!FFormCache) {
      FFormCache = std::make_shared<TIQEFields>(nullptr, nullptr);
      FFormCache->AcceptData(true);
    }
    // Only the pointer is taken under FListsLock. The assistant's methods run afterwards without
    // it, so they may call back into these settings.
    cache = FFormCache;
  }
  for (int32_t f = 0; f < Assistant.FormCount(); ++f) {
    if (!Assistant.FormAccepted(f)) continue;
    for (int32_t i = 0; i < Assistant.FormItemCount(f); ++i) {
      const TFormItemKind kind = Assistant.FormItemKind(f, i);
      if (kind == TFormItemKind::Edit) cache->SetContent(Assistant.FormItemName(f, i), Assistant.EditText(f, i));
      else if (kind == TFormItemKind::CheckBox)
        cache->SetContent(Assistant.FormItemName(f, i), Assistant.Checked(f, i) ? u"+" : u"-");
    }
  }
}

void TIQESettings::ReadFormCache(INVAssistant& Assistant) {
  std::shared_ptr<TIQEFields> cache;
  {
    std::lock_guard<std::mutex> lock(FListsLock);
    cache = FFormCache;
  }
  if (!cache) return;
  for (int32_t f = 0; f < Assistant.FormCount(); ++f) {
    int32_t restored = 0;
    bool missing = false;
    for (int32_t i = 0; i < Assistant.FormItemCount(f); ++i) {
      const TFormItemKind kind = Assistant.FormItemKind(f, i);
      if (kind == TFormItemKind::Other) continue;
      const WStr name = Assistant.FormItemName(f, i);
      if (cache->FindItem(name) < 0) {
        missing = true;
        continue;
      }
      const WStr content = cache->GetContent(name);
      if (kind == TFormItemKind::Edit) Assistant.SetEditText(f, i, content);
      else Assistant.SetChecked(f, i, content == u"+");
      ++restored;
    }
    // The focus moves to the continue button only if the form had at least one item restored and
    // none missing from the cache, that is, when nothing is left to fill in.
    if (restored > 0 && !missing && Assistant.ContinueEnabled(f)) Assistant.FocusContinue(f);
  }
}

std::shared_ptr<TIQESettings> FindLinkedSettings() {
  std::shared_ptr<TIQESettings> found;
  const TModule own = InitModuleHandle();
  if (HasSettingsResource(own)) found = std::make_shared<TIQESettings>(own, true);
  if (found && found->LinkInSettings()) return found;
  for (const TModuleInfo& m : ListLoadedModules()) {
    if (!HasSettingsResource(m.handle)) continue;
    auto s = std::make_shared<TIQESettings>(m.handle, true);
    // The first settings found are kept as a fallback until a module with linked-in settings
    // replaces them and ends the scan.
    if (!found || s->LinkInSettings()) found = s;
    if (found->LinkInSettings()) break;
  }
  return found;
}

std::shared_ptr<TIQESettings> SettingsForModule(TModule Module) {
  if (Module == 0) Module = ProgramHandle();
  auto s = std::make_shared<TIQESettings>(Module, true);
  // Invalid settings are returned as they are and answer from the main settings. Valid ones marked
  // "NoSettings" give way to linked-in settings elsewhere, if there are any.
  if (!s->IsValid() || s->LinkInSettings()) return s;
  std::shared_ptr<TIQESettings> linked = FindLinkedSettings();
  return linked && linked->IsValid() && linked->LinkInSettings() ? linked : s;
}

std::shared_ptr<TIQESettings> SettingsForAddress(const void* Address) {
  std::shared_ptr<TIQESettings> s;
  TModule module = 0;
  AStr file;
  if (ModuleOfAddress(Address, module, file) && module != InitModuleHandle() && !file.empty() &&
      HasSettingsResource(module))
    s = std::make_shared<TIQESettings>(module, true);
  if (!s || (s->IsValid() && !s->LinkInSettings())) {
    std::shared_ptr<TIQESettings> linked = FindLinkedSettings();
    // With no settings for the address, whatever was found is taken, even null. Existing ones are
    // replaced only by valid, linked-in settings. The line after this block turns a remaining null
    // into an object for the library's own module, so callers get a non-null result.
    if (!s || (linked && linked->IsValid() && linked->LinkInSettings())) s = linked;
  }
  if (!s) s = std::make_shared<TIQESettings>(InitModuleHandle(), true);
  return s;
}

__attribute__((noinline)) std::shared_ptr<TIQESettings> SettingsForCallerLevel(int Level) {
  if (Level < 0) Level = 0;
  // Level + 2 frames are requested, so 62 just fills the 64 entries of the array. Level 0 uses
  // frames[1] and Level 62 uses frames[63]. Inlining would shift these positions, hence the
  // noinline attribute.
  if (Level > 62) Level = 62;
  void* frames[64];
  const int count = backtrace(frames, Level + 2);
  // frames[0] lies in this routine, frames[1] in its caller.
  return SettingsForAddress(count > Level + 1 ? frames[Level + 1] : nullptr);
}

__attribute__((noinline)) std::shared_ptr<TIQESettings> SettingsForCaller() {
  // The return address lies in the calling routine only as long as this function has a frame of
  // its own, so it must not be inlined.
  return SettingsForAddress(__builtin_return_address(0));
}

}  // namespace qel
