#pragma once
// Version information of a module file, read from its version resource, and the process-wide one of
// the engine's own module. A file without a version resource (every ELF file) gives an object whose
// fields are all empty except the file name.

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/foundation/zdbbase.h"
#include "platform/module_version.h"

namespace zdb {

class TZDBVersionInfo {
 public:
  // Reads the version resource of the module file.
  explicit TZDBVersionInfo(const AnsiString& ModuleFileName);
  // Takes the values from an already read resource (nothing when there is none).
  TZDBVersionInfo(const AnsiString& ModuleFileName, const std::optional<platform::VersionResource>& Resource);
  virtual ~TZDBVersionInfo() = default;

  const AnsiString& GetFileName() const { return FFileName; }
  const AnsiString& GetFileDescription() const { return FFileDescription; }
  const AnsiString& GetFileVersion() const { return FFileVersion; }
  const AnsiString& GetOriginalFilename() const { return FOriginalFilename; }
  const AnsiString& GetCompanyName() const { return FCompanyName; }
  const AnsiString& GetProductName() const { return FProductName; }
  const AnsiString& GetProductVersion() const { return FProductVersion; }
  const AnsiString& GetInternalName() const { return FInternalName; }
  const AnsiString& GetLegalCopyright() const { return FLegalCopyright; }

 protected:
  AnsiString FFileName;
  AnsiString FFileDescription;
  AnsiString FFileVersion;
  AnsiString FOriginalFilename;
  AnsiString FCompanyName;
  AnsiString FProductName;
  AnsiString FProductVersion;
  AnsiString FInternalName;
  AnsiString FLegalCopyright;

 private:
  void ReadResource(const platform::VersionResource& resource);
};

// The string-table path of a translation entry (language in the low 16 bits, code page in the high
// 16 bits): 0x04B00409 gives "\StringFileInfo\040904B0".
AnsiString VersionStringTablePath(uint32_t Translation);

// The full file name of the module that holds the engine (the program or the library it is linked into).
AnsiString GetEngineModuleFileName();

// The engine module's version information; exists between InitializeVersionUnit() and
// FinalizeVersionUnit() (run by StartupFoundation()/ShutdownFoundation()).
extern std::unique_ptr<const TZDBVersionInfo> EngineVersionInfo;

void InitializeVersionUnit();
void FinalizeVersionUnit();

}  // namespace zdb
