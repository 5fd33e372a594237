/*
 * Turns a module's version resource into plain text fields and keeps one such object for the
 * engine's own module. Construction reads the resource once, picks a string table by translation
 * and copies the values found there. The initialize and finalize functions create and destroy the
 * shared object under one lock, which readers of the pointer do not take.
 */
#include "engine/foundation/zdbversion.h"

#include <cstdio>
#include <mutex>

namespace zdb {

namespace {

std::mutex gUnitLock;
// Only ever 0 or 1: repeated initialization does not nest, so a single finalize ends it.
int gUnitCount = 0;

}  // namespace

std::unique_ptr<const TZDBVersionInfo> EngineVersionInfo;

TZDBVersionInfo::TZDBVersionInfo(const AnsiString& ModuleFileName)
    : TZDBVersionInfo(ModuleFileName, platform::ReadVersionResource(ModuleFileName)) {}

TZDBVersionInfo::TZDBVersionInfo(const AnsiString& ModuleFileName,
                                 const std::optional<platform::VersionResource>& Resource)
    : FFileName(ModuleFileName) {
  if (Resource) ReadResource(*Resource);
}

void TZDBVersionInfo::ReadResource(const platform::VersionResource& resource) {
  if (resource.Translations.empty()) return;
  // Only the first translation is used; a value missing from its table leaves that field empty.
  const AnsiString table = VersionStringTablePath(resource.Translations.front());
  const struct {
    const char* name;
    AnsiString* field;
  } values[] = {
      {"\\FileDescription", &FFileDescription}, {"\\FileVersion", &FFileVersion},
      {"\\OriginalFileName", &FOriginalFilename}, {"\\CompanyName", &FCompanyName},
      {"\\ProductName", &FProductName},         {"\\ProductVersion", &FProductVersion},
      {"\\InternalName", &FInternalName},       {"\\LegalCopyright", &FLegalCopyright},
  };
  for (const auto& value : values) {
    const auto found = resource.Strings.find(table + value.name);
    if (found != resource.Strings.end()) *value.field = found->second;
  }
}

AnsiString VersionStringTablePath(uint32_t Translation) {
  char digits[9];
  // Zero padding keeps both halves four digits wide: 0x409 becomes "00000409", giving "04090000"
  // after the swap.
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(Translation));
  const AnsiString hex(digits, 8);
  // Language (digits 5 to 8), then code page (digits 1 to 4).
  return "\\StringFileInfo\\" + hex.substr(4, 4) + hex.substr(0, 4);
}

AnsiString GetEngineModuleFileName() {
  return platform::ModuleFileNameOf(reinterpret_cast<const void*>(&GetEngineModuleFileName));
}

void InitializeVersionUnit() {
  std::lock_guard<std::mutex> lock(gUnitLock);
  if (gUnitCount > 0) return;
  // Built before the count is set, so an exception here leaves the unit uninitialized and a later
  // call can retry.
  EngineVersionInfo = std::make_unique<TZDBVersionInfo>(GetEngineModuleFileName());
  gUnitCount = 1;
}

void FinalizeVersionUnit() {
  std::lock_guard<std::mutex> lock(gUnitLock);
  if (gUnitCount == 0) return;
  EngineVersionInfo.reset();
  gUnitCount = 0;
}

}  // namespace zdb
