/*
 * Writes a bug report into a report file, reads single values out of report text, and prunes the
 * file as it grows. SaveBugReportFile settles the file name, opens and locks the file and, with
 * append on, maps it so that RemoveDuplicateReport and then TrimReportFile can shift bytes inside
 * it. Both return the size still in use; the new report is written at that offset and ftruncate
 * drops what lies behind. The key from DuplicateKey merely finds candidates, and IsDuplicate
 * decides by comparing header values. The installed dialog is the one piece of state shared
 * between calls.
 */
#include "report/qelsave.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/filesystem.h"
#include "platform/utf16.h"
#include "report/qelexception.h"
#include "report/qelprocess.h"
#include "report/qelthreads.h"

namespace qel {

namespace {

constexpr std::u16string_view kCrLf = u"\r\n";
// The leading line break keeps "exec. date/time" and "module date/time" from matching; code that
// finds this pattern adds 2 to reach the report itself.
constexpr std::string_view kReportStart = "\r\ndate/time";
constexpr std::string_view kDateTime = "date/time";

std::mutex gDialogLock;
TSaveDialog gDialog;  // guarded by gDialogLock

bool HasSeparator(const WStr& Path) { return Path.find_first_of(u"/\\") != WStr::npos; }

std::string PathBytes(const WStr& Path) { return platform::ToUtf8(Path); }

// The current count of an old report: its "count" value, 1 when it has none or it is no number.
int64_t CountOf(const WStr& Report) {
  const WStr text = ReportHeaderValue(Report, u"count");
  // Eighteen digits stay below 10^18, so neither the loop nor the later count + 1 can overflow
  // int64_t.
  if (text.empty() || text.size() > 18) return 1;
  int64_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return 1;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// The last start of Pattern (not empty) at or before Pos, as string_view::rfind finds it: that one
// compares at every position of a file of megabytes, this one only where the first byte matches.
size_t FindLast(std::string_view Text, std::string_view Pattern, size_t Pos) {
  if (Pattern.size() > Text.size()) return std::string_view::npos;
  // With 10 bytes of text, a 3-byte pattern and Pos 9, end is min(9, 7) + 1 = 8, so memrchr looks
  // at bytes 0 to 7, where the pattern still fits.
  size_t end = std::min(Pos, Text.size() - Pattern.size()) + 1;  // the candidates lie before end
  while (end > 0) {
    const void* first = memrchr(Text.data(), Pattern[0], end);
    if (first == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(first) - Text.data());
    if (Text.substr(at, Pattern.size()) == Pattern) return at;
    end = at;
  }
  return std::string_view::npos;
}

// Values missing from both reports compare equal, so two freezes without an exception class can
// match. Without a version, the two file times have to agree as well.
bool IsDuplicate(const WStr& Old, const WStr& New) {
  for (const char16_t* name : {u"executable", u"current module", u"exception class", u"version"})
    if (!SameReportHeaderValue(Old, New, name)) return false;
  if (ReportHeaderValue(Old, u"version").empty())
    for (const char16_t* name : {u"exec. date/time", u"module date/time"})
      if (!SameReportHeaderValue(Old, New, name)) return false;
  return true;
}

// Opened for reading and writing, created when missing, and held exclusively for the whole save.
int OpenReportFile(const WStr& Name) {
  const std::string path = PathBytes(Name);
  if (path.empty()) return -1;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  // Mapping and truncating need a regular file. LOCK_NB makes a second saver fail at once instead
  // of waiting, and the lock lasts until the descriptor is closed.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

WStr FallbackReportFileName(IQESettings& Settings, const WStr& Setting) {
  WStr name = u"%userappdata%/" + StripExtension(FileNameOfPath(ModuleFilePath(0))) + u"/" + Setting;
  // The exception placeholders are replaced by themselves and so stay in the name.
  ExpandReportVariables(Settings.Module(), name, u"%exceptClass%", u"%errorDetails%", u"%bugReport%", u"%exceptMsg%");
  return name;
}

WStr ReportHeaderValue(const WStr& Report, const WStr& Name) {
  const size_t at = Report.find(WStr(kCrLf) + Name);
  if (at == WStr::npos) return WStr();
  size_t end = Report.find(kCrLf, at + 2);
  if (end == WStr::npos) end = Report.size();
  // The first colon ends the name, so a value may hold colons of its own; a colon found beyond end
  // belongs to a later line.
  const size_t colon = Report.find(u':', at + 2);
  if (colon == WStr::npos || colon >= end) return WStr();
  return TrimmedStrW(std::u16string_view(Report).substr(colon + 1, end - colon - 1));
}

WStr ReportSectionText(const WStr& Report, const WStr& Name) {
  const WStr title = u"\r\n\r\n" + Name + u":";
  const size_t at = Report.find(title);
  if (at == WStr::npos) return WStr();
  const size_t from = at + title.size();
  const size_t end = Report.find(u"\r\n\r\n", from);
  return Report.substr(from, end == WStr::npos ? WStr::npos : end - from);
}

void InsertReportHeaderLine(WStr& Report, const WStr& Name, const WStr& AfterName, const WStr& Value) {
  const size_t at = Report.find(WStr(kCrLf) + AfterName);
  if (at == WStr::npos) return;
  const size_t end = Report.find(kCrLf, at + 2);
  if (end == WStr::npos) return;
  const size_t colon = Report.find(u':', at + 2);
  if (colon == WStr::npos || colon >= end) return;
  const int32_t column = static_cast<int32_t>(colon - (at + 2));
  // Goes in before the line break that ends the AfterName line. With the colon at column 19,
  // "count" is padded with 14 blanks.
  Report.insert(end, WStr(kCrLf) + PadToWidthW(Name, -column, u' ') + u": " + Value);
}

bool SameReportHeaderValue(const WStr& Report1, const WStr& Report2, const WStr& Name) {
  return ReportHeaderValue(Report1, Name) == ReportHeaderValue(Report2, Name);
}

bool ForceFolders(const WStr& Path) {
  WStr folder = Path;
  while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
  if (folder.empty()) return false;
  std::replace(folder.begin(), folder.end(), u'\\', u'/');
  const std::filesystem::path path(PathBytes(folder));
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // create_directories also returns false for a folder that already exists, so its result cannot
  // answer the question.
  return std::filesystem::is_directory(path, error);
}

AStr DuplicateKey(const WStr& Report, IQESettings& Settings, uint64_t FileSize) {
  if (FileSize == 0) return AStr();
  const WStr crc = ReportHeaderValue(Report, u"callstack crc");
  if (crc.size() != 31) return AStr();
  const bool exception = !ReportHeaderValue(Report, u"exception class").empty();
  const bool noDuplicates = exception ? Settings.GetNoDupExcepts() : Settings.GetNoDupFreezes();
  if (!noDuplicates) return AStr();
  const TQEDupDef definition = exception ? Settings.GetDupExceptDef() : Settings.GetDupFreezeDef();
  // A checksum takes 9 characters and a ", " takes 2, so two checksums need 9 + 2 + 9 = 20 and
  // three need 20 + 2 + 9 = 31.
  const size_t keep = definition == ddExceptAddrIdentical ? 9 : definition == ddCrashStackIdentical ? 20 : 31;
  return platform::ToUtf8(crc.substr(0, keep));
}

size_t RemoveDuplicateReport(char* Data, size_t Size, const AStr& Key, WStr& NewReport) {
  if (Key.empty() || Data == nullptr) return Size;
  const std::string_view file(Data, Size);
  const std::string pattern = ": " + Key;
  size_t from = file.size();
  while (from > 0) {
    const size_t hit = FindLast(file, pattern, from - 1);
    if (hit == std::string_view::npos) break;
    from = hit;  // the search goes on before this hit
    size_t start;
    const size_t boundary = FindLast(file, kReportStart, hit);
    if (boundary != std::string_view::npos) {
      // Skips the line break, which still belongs to the end of the report before.
      start = boundary + 2;
    } else if (file.substr(0, kDateTime.size()) == kDateTime) {
      start = 0;
    } else {
      continue;
    }
    const size_t next = file.find(kReportStart, hit + 1);
    // The range runs up to the start of the next report and so takes this report's own trailing
    // blank line with it.
    const size_t end = next == std::string_view::npos ? file.size() : next + 2;
    if (end <= start) continue;
    const WStr old = Utf8ToWideStr(file.substr(start, end - start));
    if (!IsDuplicate(old, NewReport)) continue;
    const int64_t count = CountOf(old);
    InsertReportHeaderLine(NewReport, u"count", u"callstack crc", Int64ToDecW(count + 1));
    // The ranges can overlap, hence memmove. The view in file now shows shifted bytes, so the
    // search ends here and at most one report is removed.
    std::memmove(Data + start, Data + end, Size - end);
    return Size - (end - start);
  }
  return Size;
}

size_t TrimReportFile(char* Data, size_t Size, uint32_t Limit) {
  if (Data == nullptr || Limit == 0) return Size;
  const std::string_view file(Data, Size);
  // For a limit of 1000 this is 750. A file of 1200 bytes with reports starting at 300 and 600 is
  // cut at 600, since 900 bytes remain from the first start and 600 from the second. Subtracting a
  // quarter avoids the 32-bit overflow that Limit * 3 could cause.
  const size_t keep = Limit - Limit / 4;
  size_t from = 0;
  for (;;) {
    const size_t boundary = file.find(kReportStart, from);
    if (boundary == std::string_view::npos) return Size;
    const size_t start = boundary + 2;
    if (Size - start < keep) {
      std::memmove(Data, Data + start, Size - start);
      return Size - start;
    }
    from = boundary + 1;
  }
}

void SetSaveDialog(TSaveDialog Dialog) {
  std::lock_guard<std::mutex> guard(gDialogLock);
  gDialog = std::move(Dialog);
}

bool SaveBugReportFile(const WStr& FileName, const WStr& Report, platform::forms::TForm* Parent, bool Automatic,
                       IQESettings& Settings) {
  if (Report.empty()) return false;
  const WStr setting = Settings.GetBugReportFile();
  WStr name = FileName;
  if (name.empty()) {
    if (Automatic) {
      name = ExpandRelativePath(setting);
    } else {
      // No dialog while start-up or shut-down runs (there is no beep to give here).
      if (ProcessLocksHeld(250)) return false;
      WStr folder, proposed;
      if (HasSeparator(setting)) {
        const WStr full = ExpandRelativePath(setting);
        folder = FolderOfPath(full);
        proposed = FileNameOfPath(full);
      } else {
        folder = ShellFolderPath(kFolderDesktop, true);
        proposed = FileNameOfPath(setting);
      }
      if (proposed.size() > 260) proposed.resize(260);
      TSaveDialog dialog;
      {
        std::lock_guard<std::mutex> guard(gDialogLock);
        // Taking a copy lets the dialog run without the lock, so waiting for the user does not
        // block SetSaveDialog.
        dialog = gDialog;
      }
      if (dialog) {
        if (!dialog(Parent, Settings.GetSaveBtnCaption(), folder, proposed, name) || name.empty()) return false;
      } else {
        name = folder + proposed;
      }
    }
  }

  ForceFolders(FolderOfPath(name));
  int fd = OpenReportFile(name);
  // Any failure to open leads here, a file locked by another save included; a setting that names a
  // folder gets no second place.
  if (fd < 0 && !HasSeparator(setting)) {
    name = FallbackReportFileName(Settings, setting);
    ForceFolders(FolderOfPath(name));
    fd = OpenReportFile(name);
  }
  if (fd < 0) return false;

  WStr report = Report;
  off_t position = 0;
  if (Settings.GetAppendBugReports()) {
    struct stat st;
    const uint64_t size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const AStr key = DuplicateKey(report, Settings, size);
    const uint32_t limitSetting = Settings.GetBugReportFileSize();
    const bool limit = limitSetting != 0 && limitSetting < size;
    uint64_t newSize = size;
    if ((limit || !key.empty()) && size > 0 && size <= SIZE_MAX) {
      void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (view != MAP_FAILED) {
        char* data = static_cast<char*>(view);
        size_t now = static_cast<size_t>(size);
        // Duplicates go first, because trimming could cut away the older report before its count
        // is read.
        if (!key.empty()) now = RemoveDuplicateReport(data, now, key, report);
        if (limit) now = TrimReportFile(data, now, limitSetting);
        munmap(view, size);
        newSize = now;
      }
    }
    position = static_cast<off_t>(newSize);
  }
  const std::string bytes = platform::ToUtf8(report + u"\r\n\r\n");
  int64_t written = 0;
  bool ok = platform::PosixFileSystem().WriteAt(fd, bytes.data(), static_cast<int64_t>(bytes.size()), position,
                                                written) == 0;
  // Cuts off the bytes left over from the moves above, or the rest of a longer old file when
  // append is off and writing began at 0.
  if (ok) ok = ftruncate(fd, position + static_cast<off_t>(bytes.size())) == 0;
  close(fd);

  if (FileName.empty() && Automatic)
    if (auto* exception = dynamic_cast<TIQEException*>(&Settings)) exception->SetMailWasSaved(true);
  return ok;
}

}  // namespace qel
