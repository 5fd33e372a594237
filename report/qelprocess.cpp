/*
 * Wraps operating system and platform calls for the report code, taking and returning UTF-16 text
 * while the calls below use UTF-8, with Wide and Narrow converting between them. Module queries
 * walk the dynamic linker's list anew on each call, so they follow libraries that are loaded or
 * unloaded. The temporary folder, the clipboard text and the exception times are process-wide,
 * each behind its own mutex. CreateReportTempFile gets its folder from GetReportTempFolder, which
 * makes it on first use and again after ClearReportTempFolder.
 */
#include "report/qelprocess.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/codepage.h"
#include "platform/procmemory.h"
#include "platform/sysinfo.h"
#include "platform/userfolders.h"
#include "platform/userregistry.h"

namespace qel {

namespace {

WStr Wide(const std::string& Utf8) { return Utf8ToWideStr(Utf8); }
AStr Narrow(const WStr& Text) { return WideStrToUtf8(Text); }

bool IsSeparator(WChar C) { return C == u'/' || C == u'\\'; }

// The program's folder with a trailing "/".
WStr ProgramFolder() {
  const WStr path = Wide(platform::ModuleFileName());
  size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  return cut == 0 ? WStr(u"/") : path.substr(0, cut);
}

// List and Paths run in parallel: Paths[i] is the full path of List[i]. Program is filled before
// the walk because the callback needs it for an entry without a name.
struct TModuleScan {
  std::vector<TModuleInfo> List;
  std::vector<AStr> Paths;
  AStr Program;
};

// Every module with its first byte and full path.
TModuleScan ScanModules() {
  TModuleScan scan;
  scan.Program = platform::ModuleFileName();
  // The callback returns 0 even for an entry it skips, since any other value would end the walk.
  // It has no captures, so the scan travels through the Data pointer.
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* Data) {
        auto* s = static_cast<TModuleScan*>(Data);
        uintptr_t low = UINTPTR_MAX;
        for (int i = 0; i < Info->dlpi_phnum; ++i)
          if (Info->dlpi_phdr[i].p_type == PT_LOAD)
            low = std::min<uintptr_t>(low, Info->dlpi_addr + Info->dlpi_phdr[i].p_vaddr);
        if (low == UINTPTR_MAX) return 0;
        const AStr path = Info->dlpi_name != nullptr && Info->dlpi_name[0] != '\0' ? Info->dlpi_name : s->Program;
        TModuleInfo m;
        // The lowest loadable segment need not start on a page boundary, so its address is rounded
        // down to one. With 4096-byte pages, 0x400040 becomes 0x400000.
        m.handle = low & ~(static_cast<uintptr_t>(platform::PageSize()) - 1);
        m.fileName = FileNameOfPath(Utf8ToWideStr(path));
        s->List.push_back(std::move(m));
        s->Paths.push_back(path);
        return 0;
      },
      &scan);
  return scan;
}

std::mutex gTempLock;
WStr gTempFolder;  // guarded by gTempLock

std::mutex gClipboardLock;
WStr gClipboard;  // guarded by gClipboardLock

std::mutex gTimesLock;
TExceptionTimes gTimes{};  // guarded by gTimesLock

std::string RootName(TRegistryRoot Root) {
  return Root == TRegistryRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

}  // namespace

std::vector<TModuleInfo> ListLoadedModules() { return ScanModules().List; }

// The handle must equal one that ListLoadedModules reports; an address further inside a module is
// not found.
WStr ModuleFilePath(TModule Module) {
  if (Module == 0) return Wide(platform::ModuleFileName());
  const TModuleScan scan = ScanModules();
  for (size_t i = 0; i < scan.List.size(); ++i)
    if (scan.List[i].handle == Module) return Wide(scan.Paths[i]);
  return WStr();
}

void CalibrationAnchor() {
  // An asm statement keeps the routine (and its own address) from being folded into another.
  asm volatile("");
}

TModule InitModuleHandle() {
  // Worked out once, on the first call, and then kept, including a failed lookup, which gives 0.
  static const TModule handle = [] {
    TModule module = 0;
    AStr file;
    return ModuleOfAddress(reinterpret_cast<const void*>(&CalibrationAnchor), module, file) ? module : 0;
  }();
  return handle;
}

WStr GetReportTempFolder() {
  // Held until the folder exists, so that two threads asking at once get the same folder. The
  // mutex is not recursive, so a caller must not hold it already.
  std::lock_guard<std::mutex> lock(gTempLock);
  if (!gTempFolder.empty()) {
    struct stat st {};
    // Made again when someone removed it meanwhile.
    if (lstat(Narrow(gTempFolder).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return gTempFolder;
    gTempFolder.clear();
  }
  const std::string base = platform::TempDirectory();
  if (base.empty()) return WStr();
  AStr program = Narrow(StripExtension(FileNameOfPath(Wide(platform::ModuleFileName()))));
  // A program file whose only full stop is its first character, such as ".tool", leaves nothing
  // after the extension is stripped.
  if (program.empty()) program = "program";
  std::string pattern = base + (base.back() == '/' ? "" : "/") + program + ".qelExcept.XXXXXX";
  // mkdtemp replaces the six X characters in the buffer itself, so pattern holds the real name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) return WStr();  // mkdtemp makes it with mode 0700
  gTempFolder = Wide(pattern) + u"/";
  return gTempFolder;
}

void ClearReportTempFolder() {
  std::lock_guard<std::mutex> lock(gTempLock);
  if (gTempFolder.empty()) return;
  const std::string folder = Narrow(gTempFolder);
  // Forgotten before the deletion starts, so that the next request makes a new folder even if this
  // one cannot be removed.
  gTempFolder.clear();
  if (DIR* dir = opendir(folder.c_str())) {
    // The names are collected first, because deleting entries during a readdir walk may change
    // what the walk returns.
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(dir);
    for (const std::string& n : names) unlink((folder + n).c_str());
  }
  rmdir(folder.c_str());
}

WStr CreateReportTempFile(const WStr& FileName) {
  if (FileName.empty() || FileName == u"." || FileName == u".." ||
      std::any_of(FileName.begin(), FileName.end(), [](WChar c) { return IsSeparator(c) || c == 0; }))
    return WStr();
  const WStr folder = GetReportTempFolder();
  if (folder.empty()) return WStr();
  const WStr path = folder + FileName;
  // O_NOFOLLOW makes the call fail when the name is a symbolic link, and O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  const int fd = open(Narrow(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return WStr();
  // The mode given to open counts only for a new file and is reduced by the umask; this sets it
  // for an existing file too.
  fchmod(fd, 0600);
  close(fd);
  return path;
}

WStr StripExtension(const WStr& Path) {
  // The whole text is searched, so folders have to be taken off first: "/a.b/c" would become "/a".
  const size_t dot = Path.rfind(u'.');
  return dot == WStr::npos ? Path : Path.substr(0, dot);
}

WStr ExpandRelativePath(const WStr& Path) {
  WStr path = Path;
  std::replace(path.begin(), path.end(), u'\\', u'/');
  // From here on the path starts with "/", which is why the split below can begin at index 1. An
  // empty path becomes the program's folder.
  if (path.empty() || path[0] != u'/') path = ProgramFolder() + path;
  // Split into folders and rebuild with "." dropped and ".." taking the folder before it.
  std::vector<WStr> parts;
  size_t pos = 1;
  // The bound includes path.size(), so a trailing "/" yields one last empty part, which keeps that
  // slash in the result. Other empty parts are dropped, so "//" shrinks to "/".
  while (pos <= path.size()) {
    size_t next = path.find(u'/', pos);
    if (next == WStr::npos) next = path.size();
    WStr part = path.substr(pos, next - pos);
    const bool last = next == path.size();
    if (part == u".") {
      if (last) parts.push_back(WStr());
    } else if (part == u"..") {
      // At the root there is nothing left to remove. With the program in /opt/app,
      // "..\log\.\x.txt" becomes "/opt/log/x.txt", and "/a/b/.." becomes "/a/" because a closing
      // ".." still names a folder.
      if (!parts.empty()) parts.pop_back();
      if (last) parts.push_back(WStr());
    } else if (!part.empty() || last) {
      parts.push_back(std::move(part));
    }
    pos = next + 1;
  }
  WStr result;
  for (const WStr& p : parts) result += u"/" + p;
  return result.empty() ? WStr(u"/") : result;
}

WStr ComputerNameStr() { return Wide(platform::ComputerName()); }

WStr ShellFolderPath(uint32_t FolderId, bool TrailingSeparator) {
  std::string folder;
  switch (FolderId) {
    case kFolderPersonal: folder = platform::SpecialFolderPath(platform::SpecialFolder::Documents); break;
    case kFolderDesktop: folder = platform::GetShellFolder("Desktop"); break;
    case kFolderAppData:
    case kFolderLocalAppData: folder = platform::SpecialFolderPath(platform::SpecialFolder::LocalAppData); break;
    case kFolderCommonAppData: folder = platform::SpecialFolderPath(platform::SpecialFolder::CommonAppData); break;
    default: break;
  }
  WStr result = folder.empty() ? ProgramFolder() : Wide(folder);
  while (result.size() > 1 && result.back() == u'/') result.pop_back();
  // Trailing slashes are gone by now except for the root, which stays "/" whichever form is asked
  // for.
  if (TrailingSeparator && result != u"/") result += u'/';
  if (!TrailingSeparator && result.size() > 1 && result.back() == u'/') result.pop_back();
  return result;
}

WStr ReadRegistryString(TRegistryRoot Root, const WStr& KeyPath, const WStr& ValueName) {
  std::string value;
  // A missing value and one that holds an empty text look the same to the caller.
  if (!platform::ReadRegistryValue(RootName(Root), Narrow(KeyPath), Narrow(ValueName), value)) return WStr();
  return Wide(value);
}

bool WriteRegistryString(TRegistryRoot Root, const WStr& KeyPath, const WStr& ValueName, const WStr& Text) {
  return platform::WriteRegistryValue(RootName(Root), Narrow(KeyPath), Narrow(ValueName), Narrow(Text));
}

bool DeleteRegistryValue(TRegistryRoot Root, const WStr& KeyPath, const WStr& ValueName) {
  return platform::DeleteRegistryValue(RootName(Root), Narrow(KeyPath), Narrow(ValueName));
}

int64_t SecondsSince1601() {
  const int64_t unixSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A Unix time of 1700000000 thus becomes 13344473600.
  return unixSeconds + 11644473600LL;  // 1601-01-01 to 1970-01-01
}

void CopyTextToClipboard(const WStr& Text) {
  std::lock_guard<std::mutex> lock(gClipboardLock);
  gClipboard = Text;
}

WStr ClipboardText() {
  std::lock_guard<std::mutex> lock(gClipboardLock);
  return gClipboard;
}

bool HasNonAnsiChars(const WStr& Text) {
  for (WChar c : Text)
    if (c > 255) return true;
  std::string bytes;
  std::u16string back;
  // Codes 128 to 159 mean different characters in Windows-1252 and Unicode, so only a round trip
  // shows whether the text survives. Characters above 255 have already answered true, even the
  // euro sign, which the code page does contain.
  if (!platform::EncodeCodePage(1252, Text, bytes) || !platform::DecodeCodePage(1252, bytes, back)) return true;
  return back != Text;
}

TDualString NewDualString(const WStr& Text) {
  std::string bytes;
  platform::EncodeCodePage(1252, Text, bytes);
  TDualString block(bytes.begin(), bytes.end());
  block.push_back(0);
  // The wide part goes in only when needed. "é" gives the two bytes E9 00, while U+03A9 adds A9 03
  // 00 00 behind the 8-bit text and its zero.
  if (HasNonAnsiChars(Text)) {
    for (WChar c : Text) {
      block.push_back(static_cast<uint8_t>(c & 0xFF));
      block.push_back(static_cast<uint8_t>(c >> 8));
    }
    block.push_back(0);
    block.push_back(0);
  }
  return block;
}

// The bytes are stored unconverted, and ReadDualString later decodes them as Windows-1252. A zero
// inside the text would be taken for its end.
TDualString NewAnsiOnlyString(const AStr& Text) {
  TDualString block(Text.begin(), Text.end());
  block.push_back(0);
  return block;
}

WStr ReadDualString(const TDualString& Block) {
  const auto zero = std::find(Block.begin(), Block.end(), 0);
  const size_t ansiLength = static_cast<size_t>(zero - Block.begin());
  // With n characters in both forms a dual block has 3n + 3 bytes, and an 8-bit block n + 1, which
  // exceeds 3n only for an empty text. The second condition sorts out that case, where the block
  // is a single zero.
  if (Block.size() > 3 * ansiLength && ansiLength + 1 < Block.size()) {
    WStr wide;
    for (size_t i = ansiLength + 1; i + 1 < Block.size(); i += 2) {
      const WChar c = static_cast<WChar>(Block[i] | (Block[i + 1] << 8));
      if (c == 0) break;
      wide.push_back(c);
    }
    return wide;
  }
  WStr text;
  platform::DecodeCodePage(1252, std::string_view(reinterpret_cast<const char*>(Block.data()), ansiLength), text);
  return text;
}

TExceptionTimes ExceptionTimes() {
  std::lock_guard<std::mutex> lock(gTimesLock);
  return gTimes;
}

void SetExceptionTimes(const TExceptionTimes& Times) {
  std::lock_guard<std::mutex> lock(gTimesLock);
  gTimes = Times;
}

bool AutoActionDue(uint32_t Value, const TExceptionTimes& Times, int64_t Now) {
  if (Value <= 1) return Value == 1;
  // An unset time blocks the action, so it cannot be due before ten exceptions are recorded. With
  // Value 60 and Now 1000, a time of 940 still counts and 939 does not.
  for (int64_t t : Times)
    if (t == 0 || t < Now - static_cast<int64_t>(Value)) return false;
  return true;
}

// Works on a copy of the times, so the lock is not held during the comparison.
bool AutoActionDue(uint32_t Value) { return AutoActionDue(Value, ExceptionTimes(), SecondsSince1601()); }

}  // namespace qel
