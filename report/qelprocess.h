#pragma once
// The process services that the capture and report code share: the loaded modules, the report's
// private temporary folder, paths, the per-user registry stand-in, the machine's name and folders,
// times, the dual strings that shared lists store, the report variables of user-visible texts, and
// the rules for an exception's class and message.
//
// None of these raises: a failed system call gives an empty text, 0 or false.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "report/qelstrings.h"
#include "report/qeltools_pe.h"
#include "report/qeltypes.h"

namespace qel {

// ---- modules ----
// A loaded module: its first byte and its file name without path.
struct TModuleInfo {
  TModule handle = 0;
  WStr fileName;
};
// Every module of the process (the program first, then its libraries, in the dynamic linker's order).
std::vector<TModuleInfo> ListLoadedModules();
// The full file name of a loaded module; 0 stands for the program. Empty for an unknown handle.
WStr ModuleFilePath(TModule Module);
// The module that holds the library's own code.
TModule InitModuleHandle();
// An empty routine whose code address start-up uses as a known code location.
void CalibrationAnchor();

// ---- the report's temporary folder ----
// A folder of this process only (created with mode 0700 under the system's temporary folder, with a
// name nobody can guess: "<program>.qelExcept.XXXXXX"), with a trailing "/". The same folder until
// ClearReportTempFolder; empty when none can be made.
WStr GetReportTempFolder();
// Deletes every file in the folder and the folder; the next GetReportTempFolder makes a new one.
void ClearReportTempFolder();
// Creates (or empties) a file of that name in the report's temporary folder, readable and writable by
// the owner only, and returns its full name; empty when it cannot be made. The name must be a plain
// file name: one with a separator or "..", or an empty one, is refused.
WStr CreateReportTempFile(const WStr& FileName);

// ---- paths ----
// The text from the last full stop on removed (nothing when there is none).
WStr StripExtension(const WStr& Path);
// Both "/" and "\" separate. A path that does not start with a separator is put behind the program's
// folder; then every "/./" becomes "/" and every "/../" removes the folder before it (never above the
// root). The result uses "/".
WStr ExpandRelativePath(const WStr& Path);
WStr ComputerNameStr();
// Shell folder ids that have a meaning here.
enum : uint32_t {
  kFolderPersonal = 5,           // the user's documents
  kFolderDesktop = 16,           // the desktop folder
  kFolderAppData = 26,           // the user's application data
  kFolderLocalAppData = 28,      // the same folder here
  kFolderCommonAppData = 35,     // application data of all users
};
// The folder of that id (the program's folder when it is unknown or empty), with or without a
// trailing "/".
WStr ShellFolderPath(uint32_t FolderId, bool TrailingSeparator);

// ---- registry stand-in ----
// Roots of the registry's key paths.
enum class TRegistryRoot { CurrentUser, LocalMachine };
// The value's text, empty on any failure.
WStr ReadRegistryString(TRegistryRoot Root, const WStr& KeyPath, const WStr& ValueName);
bool WriteRegistryString(TRegistryRoot Root, const WStr& KeyPath, const WStr& ValueName, const WStr& Text);
bool DeleteRegistryValue(TRegistryRoot Root, const WStr& KeyPath, const WStr& ValueName);

// ---- time ----
// Whole seconds of the current time since 1601-01-01 UTC.
int64_t SecondsSince1601();

// ---- clipboard ----
// This system has no clipboard service here: the text is kept in the process, where the forms layer
// or a test can take it.
void CopyTextToClipboard(const WStr& Text);
WStr ClipboardText();

// ---- dual strings ----
// True when the text has a character that the 8-bit code page (Windows-1252) cannot hold.
bool HasNonAnsiChars(const WStr& Text);
// The 8-bit text with its terminating zero, then, when the text needs it, the UTF-16 text with its
// terminating zero (little-endian).
using TDualString = std::vector<uint8_t>;
TDualString NewDualString(const WStr& Text);
TDualString NewAnsiOnlyString(const AStr& Text);
// The UTF-16 part when the block holds one (it is longer than three times the 8-bit length), else the
// 8-bit part.
WStr ReadDualString(const TDualString& Block);

// ---- report variables ----
// Supplies the version setting of a module's settings (empty when it has none); the settings store
// installs it.
using TModuleVersionSetting = std::function<WStr(TModule Module)>;
void SetModuleVersionSettingHook(TModuleVersionSetting Hook);
TModuleVersionSetting ModuleVersionSettingHook();
// Replaces the report variables (any letter case) in Text: %appname%, %modname%, %appversion%,
// %modversion%, %exceptClass%, %exceptMsg% ("Unknown" when empty), %bugReport%, %LF% (CR LF), %date%
// ("yyyy-mm-dd"), %time% ("hh:nn:ss, Nms"), %datetime%, %computerName%, %os%, %errorDetails%,
// %desktop%, %userappdata%, %commonappdata%. Replacement texts are not searched again, so a variable
// inside an exception message stays as it is.
void ExpandReportVariables(TModule Module, WStr& Text, const WStr& ExceptClass, const WStr& ErrorDetails,
                           const WStr& BugReport, const WStr& ExceptMessage);

// ---- exceptions ----
// Raised for the C++ run time's report of an abnormal program termination.
class AbnormalTermination : public QelException {
 public:
  explicit AbnormalTermination(std::u16string Msg) : QelException(std::move(Msg)) {}
};
inline constexpr char16_t kAbnormalTerminationText[] = u"Abnormal program termination";

// The demangled name of the exception's type; "Unknown" for no exception.
WStr ExceptionClassName(const std::exception_ptr& Object);
// The message of a QelException or a std::exception (what()), otherwise the class name; control
// characters other than CR and LF removed, characters 0..32 trimmed at both ends; "Unknown" when empty.
WStr ExceptionMessageText(const std::exception_ptr& Object);
// Trailing "!" and "." removed and one "." appended.
WStr EndWithPeriod(const WStr& Message);

// The demangled name of a class type and whether a class is, or derives from, the class of that
// exact name (every base class is visited).
WStr TypeClassName(const std::type_info& Type);
bool InheritsFromClassName(const std::type_info& Type, const WStr& ClassName);
bool InheritsFromClassName(const std::exception_ptr& Object, const WStr& ClassName);
// True when Object points to readable memory holding a polymorphic object of a class that has type
// information (the object's first word leads to a class type record). Never faults.
bool IsValidObject(const void* Object);
// The type of a valid object, or nullptr.
const std::type_info* ObjectType(const void* Object);
// The marker at the start of the stack information of the library's own exceptions.
inline constexpr char kLibraryExceptionMarker[8] = {'4', 't', 'p', 'x', 'E', 'l', 'e', 'q'};
// A QelException whose stack information block is readable and starts with the marker.
bool IsLibraryException(const std::exception_ptr& Object);

// ---- automatic actions ----
// The times of the last ten exceptions (seconds since 1601, newest first, 0 = not set).
using TExceptionTimes = std::array<int64_t, 10>;
TExceptionTimes ExceptionTimes();
void SetExceptionTimes(const TExceptionTimes& Times);
// 0 false, 1 true, N above 1: true when all ten times are set and none lies more than N seconds
// before Now.
bool AutoActionDue(uint32_t Value, const TExceptionTimes& Times, int64_t Now);
bool AutoActionDue(uint32_t Value);

}  // namespace qel
