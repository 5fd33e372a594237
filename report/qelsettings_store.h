#pragma once
// The settings store: the settings resource of each module, parsed once per process into a shared,
// reference-counted property list per module, and the rules that pick the settings of a module, a
// code address or a caller.
//
// Settings resource (bytes, little-endian):
//   offset  size  content
//   0       4     "TPF0"
//   4       1     10, then "TQelExcept" (class name)
//   15      1     9, then "qelExcept" (object name)
//   25      ...   properties: name length n (1..255), n bytes of name, value type (1 byte), value
//   ...     1     0 (a name length of 0 ends the list)
// Value types (fixed, stored): 2 int8, 3 int16, 4 int32 (integer); 6 length byte + 8-bit text,
// 7 length byte + UTF-8, 12 32-bit length + 8-bit text, 18 32-bit length in characters + UTF-16,
// 20 32-bit length + UTF-8 (text); 8 false, 9 true (Boolean). Example: the property AutoSave = true is
// 08 "AutoSave" 09; SmtpPort = 25 is 08 "SmtpPort" 02 19.
// Any other type stops the parsing with "Internal error: Invalid settings resource ($b)." and keeps
// the properties read before it. A header that differs in any byte gives no properties.
//
// Modules register their resource (a shared library that carries settings, or a test); the program's
// own resource is built into the library (qelsettings_resource.cpp) and belongs to the module that
// holds the library's code.
//
// The shared block is a process singleton: its mutex guards the list of module entries and each
// entry's reference count; each entry's own shared mutex guards its properties (readers share it,
// setters that add a property and reloads take it alone), so a reload never frees what a reader holds.

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "report/qelprocess.h"
#include "report/qelstrings.h"

namespace qel {

enum TPropertyType : uint8_t { ptString, ptInteger, ptBoolean, ptBinary };

struct TQEProperty {
  AStr name;
  TPropertyType typ = ptString;
  uint8_t vBool = 0;
  int32_t vInt = 0;
  TDualString vStr;  // empty block: no text
};

// A module's shared property list.
struct TQESettingsModule {
  int32_t refCount = 0;             // guarded by the shared block's mutex
  TModule module = 0;
  std::shared_mutex propLock;       // guards props
  std::vector<TQEProperty> props;   // capacity 147 when parsed, then grows by 20
};

inline constexpr size_t kInitialPropertyCapacity = 147;
inline constexpr size_t kPropertyCapacityStep = 20;

// Resources of modules.
void RegisterSettingsResource(TModule Module, std::vector<uint8_t> Resource);
void UnregisterSettingsResource(TModule Module);
// The module's resource bytes (a copy), or false when it has none.
bool FindSettingsResource(TModule Module, std::vector<uint8_t>& Resource);
bool HasSettingsResource(TModule Module);
// The program's settings resource, built into the library.
const std::vector<uint8_t>& ProgramSettingsResource();

// Where the parser's message boxes go; by default to the standard error stream.
using TSettingsMessage = std::function<void(const WStr& Caption, const WStr& Text)>;
void SetSettingsMessageHandler(TSettingsMessage Handler);

// Parses resource bytes into properties (appended to Props); false when parsing stopped at an unknown
// value type or damaged bytes (the properties before it are kept).
bool ParseSettingsBytes(const uint8_t* Data, size_t Size, std::vector<TQEProperty>& Props);
// Resource bytes holding the properties (Booleans as types 8/9, integers as the smallest of 2/3/4,
// texts as type 6 when 8-bit text holds them exactly, else 18); names longer than 255 bytes or empty
// are left out.
std::vector<uint8_t> EncodeSettingsResource(const std::vector<TQEProperty>& Props);
// The module's resource parsed, with the initial capacity; empty when it has none.
std::vector<TQEProperty> ParseSettingsResource(TModule Module);

// Turns a stored enciphered password back into the text (installed by the delivery code).
using TPasswordDecipher = std::function<WStr(const WStr& Stored, const WStr& Account, const WStr& Server)>;
void SetPasswordDecipher(TPasswordDecipher Decipher);

// The shared block (always exists here); counted per attach.
bool AttachSharedBlock();
void DetachSharedBlock();
int32_t SharedBlockReferences();

// The module's entry, referenced (created and loaded on first use); nullptr without a resource.
TQESettingsModule* ReferenceModuleSettings(TModule Module);
void ReleaseModuleSettings(TQESettingsModule* Entry);
// The number of listed module entries.
size_t ListedModuleSettings();
// Loads the entry's properties (parse, then passwords); Free drops them; Reload does both under lock.
void LoadModuleProperties(TModule Module, TQESettingsModule& Entry);
void FreeModuleProperties(TQESettingsModule& Entry);
void ReloadModuleProperties(TModule Module, TQESettingsModule& Entry);

// Where run-time credentials come from: the variable of the environment, else this value of the
// owner-only registry stand-in (key kCredentialsKey of the current user).
inline constexpr char16_t kCredentialsKey[] = u"Software\\qelExcept\\Credentials";
struct TCredentialSource {
  const char* Property;     // "SmtpPassword"
  const char* Environment;  // "QELEXCEPT_SMTP_PASSWORD"
};
extern const TCredentialSource kCredentialSources[3];

}  // namespace qel
