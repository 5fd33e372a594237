// The bug report of an exception object: the header (facts about the machine, the program and the
// exception), the sections (one per thread, the registers, the stack dump, the disassembly, the
// plug-ins), their completion by a background thread, the three duplicate keys and the plain text.

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/machine.h"
#include "platform/procmemory.h"
#include "platform/sysinfo.h"
#include "report/qeldebug.h"
#include "report/qelexception.h"
#include "report/qelprocess.h"
#include "report/qelreportplugins.h"
#include "report/qelsysinfo.h"
#include "report/qelthreads.h"
#include "report/qeltools.h"
#include "report/qelzip.h"

namespace qel {
namespace {

// Counts composed headers for the whole process. ComposeHeaderItems increments before it reads, so
// the first report gets number 1 and no two headers share a number, even when two threads compose
// at once.
std::atomic<int64_t> gExceptionCounter{0};
std::atomic<bool> gShowCommandLine{true};

constexpr char16_t kCalculatedSoon[] = u"will be calculated soon";
constexpr char16_t kPlaceholder[] = u">> will be calculated soon";
constexpr char16_t kLibraryVersion[] = u"4.0.11";

WStr Pad2(int32_t Value) { return IntToStrPadW(Value, 2, u'0'); }

// Fills a string of zeros from the right, so the width is fixed: Hex(0x1f, 4) gives "001f". Digits
// beyond the width are cut off at the front, so Hex(0x12345, 4) gives "2345"; the caller must ask
// for enough digits.
WStr Hex(uint64_t Value, int32_t Digits) {
  WStr text(static_cast<size_t>(Digits), u'0');
  for (int32_t i = Digits - 1; i >= 0 && Value != 0; --i, Value >>= 4) text[static_cast<size_t>(i)] = u"0123456789abcdef"[Value & 15];
  return text;
}

// Shortest form, without leading zeros: 0x1f gives "1f". The loop runs once before it tests, so 0
// gives "0" and not an empty text.
WStr HexMin(uint64_t Value) {
  WStr text;
  do {
    text.insert(text.begin(), u"0123456789abcdef"[Value & 15]);
    Value >>= 4;
  } while (Value != 0);
  return text;
}

uint32_t OwnThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
// On Linux the first thread of a process has the process id as its thread id, so the result can be
// compared with the ids from gettid.
uint32_t MainThreadId() { return static_cast<uint32_t>(getpid()); }

// Every CR LF, CR and LF a blank, then runs of blanks one blank.
WStr OneLine(const WStr& Text) {
  WStr text;
  text.reserve(Text.size());
  for (char16_t c : Text) {
    if (c == u'\r' || c == u'\n') c = u' ';
    // A leading run of blanks also shrinks to one, because the first blank is added to the still
    // empty text: "\r\n a\r\nb" gives " a b".
    if (c == u' ' && !text.empty() && text.back() == u' ') continue;
    text += c;
  }
  return text;
}

// The mount point holding a path: its parents are walked up while they lie on the same device.
std::string MountPointOf(const std::string& Path, dev_t& Device) {
  struct stat st {};
  // An unreadable path gives an empty result and leaves Device as the caller set it, so callers
  // test the string before they use the device.
  if (stat(Path.c_str(), &st) != 0) return {};
  Device = st.st_dev;
  std::string current = Path;
  while (current != "/") {
    const size_t slash = current.find_last_of('/');
    const std::string parent = slash == 0 || slash == std::string::npos ? "/" : current.substr(0, slash);
    struct stat pst {};
    // A parent on another device means that current is the mount point. With /opt mounted
    // separately, /opt/app/prog climbs to /opt/app and /opt, then stops because / has a different
    // device.
    if (stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev) break;
    current = parent;
  }
  return current;
}

WStr DiskText(const std::string& MountPoint) {
  struct statvfs vfs {};
  if (MountPoint.empty() || statvfs(MountPoint.c_str(), &vfs) != 0) return {};
  // f_bavail is the space open to ordinary users, counted in units of f_frsize and not f_bsize. It
  // is widened to 64 bits before the multiplication; 1000 blocks of 4096 bytes give 4096000.
  const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return u"(" + Utf8ToWideStr(MountPoint) + u") " + ByteSizeToText(static_cast<int64_t>(free));
}

WStr FreeDiskSpaceText() {
  dev_t systemDevice = 0, programDevice = 0;
  const std::string system = MountPointOf("/", systemDevice);
  WStr text = DiskText(system);
  const std::string program = MountPointOf(platform::ModuleFileName(), programDevice);
  // The devices are compared, not the paths, so a program on the root file system doesn't list the
  // same disk twice.
  if (!program.empty() && programDevice != systemDevice) text += u" " + DiskText(program);
  return text;
}

// The process's arguments (without the program), from /proc/self/cmdline.
std::vector<std::string> ProgramArguments() {
  const std::string all = platform::ReadSmallFile("/proc/self/cmdline");
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    // The kernel ends each argument with a NUL; a last piece without one is still taken up to the
    // end of the data. An empty argument is kept as an empty string.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // The first entry is the program itself: "prog\0-v\0" leaves just "-v". The check keeps erase
  // from running on an empty list when the file could not be read.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// Local time of the file's last modification, to the minute. If the file can't be examined the
// result is empty.
WStr ModuleDateTimeText(const std::string& Path) {
  struct stat st {};
  if (stat(Path.c_str(), &st) != 0) return {};
  std::tm local{};
  const std::time_t t = st.st_mtime;
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return IntToStrPadW(local.tm_year + 1900, 4, u'0') + u"-" + Pad2(local.tm_mon + 1) + u"-" + Pad2(local.tm_mday) + u" " +
         Pad2(local.tm_hour) + u":" + Pad2(local.tm_min);
}

TStackOutputOptions OptionsOf(TIQESettings& Settings) {
  TStackOutputOptions options;
  options.HideUglyItems = Settings.GetHideUglyItems();
  options.ShowRelativeAddrs = Settings.GetShowRelativeAddrs();
  options.ShowRelativeLines = Settings.GetShowRelativeLines();
  options.AddressDigits = 16;
  return options;
}

}  // namespace

int64_t ExceptionCounter() { return gExceptionCounter.load(); }

void SetReportCommandLine(bool On) { gShowCommandLine = On; }

// Arguments must come without the program name, which is put in front here. For the arguments
// "--port=80 file -v" the text after the program reads "--port=*** *** -v". A lone "-" is masked
// too, since it is too short to be an option.
WStr RedactedCommandLine(const std::vector<std::string>& Arguments) {
  WStr text = Utf8ToWideStr(platform::ModuleFileName());
  for (const std::string& arg : Arguments) {
    text += u' ';
    // Option names stay; every value (after "=" or standing alone) may be a secret.
    if (arg.size() > 1 && arg[0] == '-') {
      const size_t equals = arg.find('=');
      text += Utf8ToWideStr(equals == std::string::npos ? arg : arg.substr(0, equals + 1) + "***");
    } else {
      text += u"***";
    }
  }
  return text;
}

// ---- text layout ----

WStr HeaderBlockText(IQEFields& Header) {
  Header.Lock();
  WStr text;
  // Lock and Unlock are paired by hand, so an exception must not leave the function in between. It
  // is swallowed, the list is unlocked and the text built so far is returned.
  try {
    const int32_t count = Header.GetItemCount();
    size_t width = 0;
    for (int32_t i = 0; i < count; ++i) width = std::max(width, Header.GetItem(i).size());
    // One column more than the longest name: with "exception number" (16 characters) as the
    // longest, the width is 17.
    ++width;
    for (int32_t i = 0; i < count; ++i) {
      if (i > 0) text += u"\r\n";
      const WStr name = Header.GetItem(i);
      text += PadToWidthW(name, -static_cast<int32_t>(width), u' ') + u": " + OneLine(Header.GetContent(name));
    }
  } catch (...) {
  }
  Header.Unlock();
  return text;
}

WStr SectionBlocksText(IQEFields& Sections) {
  Sections.Lock();
  WStr text;
  try {
    const int32_t count = Sections.GetItemCount();
    for (int32_t i = 0; i < count; ++i) {
      const WStr title = Sections.GetItem(i);
      // Each section brings its own leading empty line, so GetBugReport can append this text
      // straight to the header block.
      text += u"\r\n\r\n" + title;
      // Thread titles already contain a colon, while titles such as "stack dump" get theirs here.
      // The lookup below still uses the unchanged title.
      if (title.find(u':') == WStr::npos) text += u':';
      const WStr content = Sections.GetContent(title);
      // Lines split at CR LF, CR or LF; an empty content and a trailing break each give an empty line.
      size_t start = 0;
      while (true) {
        size_t end = content.find_first_of(u"\r\n", start);
        WStr line = content.substr(start, end == WStr::npos ? WStr::npos : end - start);
        while (!line.empty() && line.back() <= u' ') line.pop_back();
        // A line that is empty after trimming is written as a dot, so that an empty line in the
        // report occurs only in front of a section title.
        text += u"\r\n" + (line.empty() ? WStr(u".") : line);
        if (end == WStr::npos) break;
        // CR LF counts as one break. For "a\r\n\r\nb" the start moves from 0 to 3 to 5 and the
        // lines are "a", "." and "b".
        start = end + (content[end] == u'\r' && end + 1 < content.size() && content[end + 1] == u'\n' ? 2 : 1);
      }
    }
  } catch (...) {
  }
  Sections.Unlock();
  return text;
}

WStr CpuRegistersText(const TCpuContext& C) {
  // The names "r8 " and "r9 " carry a blank so that the equal signs stand in one column.
  const std::pair<const char16_t*, uint64_t> regs[] = {
      {u"rax", C.Rax}, {u"rbx", C.Rbx}, {u"rcx", C.Rcx}, {u"rdx", C.Rdx}, {u"rsi", C.Rsi}, {u"rdi", C.Rdi},
      {u"r8 ", C.R8},  {u"r9 ", C.R9},  {u"r10", C.R10}, {u"r11", C.R11}, {u"r12", C.R12}, {u"r13", C.R13},
      {u"r14", C.R14}, {u"r15", C.R15}, {u"rip", C.Rip}, {u"rsp", C.Rsp}, {u"rbp", C.Rbp},
  };
  WStr text;
  for (const auto& r : regs) {
    if (!text.empty()) text += u"\r\n";
    text += WStr(r.first) + u" = " + Hex(r.second, 16);
  }
  return text;
}

// Up to 20 rows of 16 bytes, from the stack pointer upwards. RegionEnd is the first address past
// the stack region; 0 means that the end is unknown and sets no limit.
WStr StackDumpText(uintptr_t StackPointer, uintptr_t RegionEnd) {
  WStr text;
  for (int row = 0; row < 20; ++row) {
    const uintptr_t address = StackPointer + static_cast<uintptr_t>(row) * 16;
    // Stops only at whole rows. With a stack pointer of 0x1000 and an end of 0x1018, row 0x1010 is
    // still written with 8 bytes and row 0x1020 is not.
    if (RegionEnd != 0 && address >= RegionEnd) break;
    WStr line = Hex(address, 16) + u"  ";
    WStr chars;
    for (int column = 0; column < 16; ++column) {
      const uintptr_t at = address + static_cast<uintptr_t>(column);
      uint8_t byte = 0;
      // Memory is read one byte at a time through ReadOwnMemory and not by dereferencing, so an
      // unreadable byte becomes a gap of three blanks instead of a fault inside the report code.
      const bool readable = (RegionEnd == 0 || at < RegionEnd) && platform::ReadOwnMemory(reinterpret_cast<const void*>(at), &byte, 1);
      // The dash splits the row into two halves of 8. Where byte 8 is missing, two blanks take its
      // place so that the text column stays aligned.
      if (column == 8) line += readable ? u"- " : u"  ";
      if (readable) {
        line += Hex(byte, 2) + u" ";
        chars += byte >= 32 && byte <= 126 ? static_cast<char16_t>(byte) : u'.';
      } else {
        line += u"   ";
      }
    }
    line += u" " + chars;
    if (!text.empty()) text += u"\r\n";
    text += line;
  }
  return text;
}

// ---- header ----

std::vector<std::pair<WStr, WStr>> TIQEException::ComposeHeaderItems(int32_t& ItemsBeforeCrc) {
  // The order of the calls is the order of the lines in the report. ItemsBeforeCrc receives the
  // number of collected items in front of "callstack crc".
  std::vector<std::pair<WStr, WStr>> items;
  // Content runs inside the try block, so a source that throws costs one line and the remaining
  // steps still run.
  auto step = [&items](const char16_t* Name, auto&& Content) {
    try {
      items.emplace_back(Name, Content());
    } catch (...) {
      // A failed step only drops its own item.
    }
  };
  step(u"date/time", [this] {
    // Milliseconds are not padded: 5 ms past 07:08:09 reads "07:08:09, 5ms".
    return IntToStrPadW(FTime.Year, 4, u'0') + u"-" + Pad2(FTime.Month) + u"-" + Pad2(FTime.Day) + u", " + Pad2(FTime.Hour) +
           u":" + Pad2(FTime.Minute) + u":" + Pad2(FTime.Second) + u", " + IntToDecW(FTime.Millisecond) + u"ms";
  });
  step(u"computer name", [] { return ComputerNameStr(); });
  step(u"wts client name", [] { return RemoteClientNameText(); });
  step(u"user name", [] {
    // The name is cut to 260 characters before the marker is added, so a very long name can't push
    // the marker out.
    WStr name = Utf8ToWideStr(platform::UserName()).substr(0, 260);
    if (UserIsAdministrator()) name += u"  <admin>";
    return name;
  });
  step(u"registered owner", [] { return WStr(); });  // no such record here
  step(u"operating system", [] { return OsVersionText(); });
  step(u"system language", [] { return OsLanguageText(); });
  step(u"system up time", [] { return SystemUpTimeText(); });
  step(u"program up time", [] { return ProgramUpTimeText(); });
  try {
    const WStr processor = ProcessorNameText();
    if (!processor.empty()) {
      const int32_t count = ProcessorCount();
      // The name of the item depends on the count: a single processor gives "processor", eight
      // give "processors" with "8x " before the name. Code that looks the item up has to try both.
      if (count == 1)
        items.emplace_back(u"processor", processor);
      else
        items.emplace_back(u"processors", IntToDecW(count) + u"x " + processor);
    }
  } catch (...) {
  }
  step(u"physical memory", [] { return PhysicalMemoryText(); });
  step(u"free disk space", [] { return FreeDiskSpaceText(); });
  step(u"display mode", [] { return DisplayModeText(); });
  step(u"process id", [] { return u"$" + HexMin(static_cast<uint64_t>(getpid())); });
  step(u"allocated memory", [] { return AllocatedMemoryText(); });
  step(u"largest free block", [] { return LargestFreeBlockText(); });
  try {
    const std::vector<std::string> args = ProgramArguments();
    // The item is left out when the program was started without arguments or when
    // SetReportCommandLine has switched it off.
    if (!args.empty() && gShowCommandLine.load()) items.emplace_back(u"command line", RedactedCommandLine(args));
  } catch (...) {
  }
  // Kept in a local because three steps below capture it by reference; step calls them at once, so
  // the reference can't outlive it.
  const std::string program = platform::ModuleFileName();
  step(u"executable", [&program] {
    const size_t slash = program.find_last_of('/');
    return Utf8ToWideStr(slash == std::string::npos ? program : program.substr(slash + 1));
  });
  // The library is linked into the program: its module is the executable, so "current module" is
  // never listed.
  step(u"exec. date/time", [&program] { return ModuleDateTimeText(program); });
  step(u"version", [this, &program] {
    WStr version;
    // The hook has precedence. The version of the executable file is read only if no hook is set
    // or the hook returns an empty text.
    if (const TModuleVersionSetting hook = ModuleVersionSettingHook()) version = hook(FModule);
    if (version.empty()) version = FileVersionText(Utf8ToWideStr(program));
    return version;
  });
  step(u"compiled with", [] { return Utf8ToWideStr(std::string("g++ ") + __VERSION__); });
  step(u"qelExcept version", [] { return WStr(kLibraryVersion); });
  try {
    for (const TPluginContribution& plugin : PluginsOfSetting(GetPropStr("Plugins"))) {
      // Plug-ins with a section of their own are handled by ComposeSections and CompleteBugReport;
      // here only those that add a header line are called.
      if (plugin.OwnSection) continue;
      if (auto text = CallReportPlugin(plugin.Callback)) items.emplace_back(plugin.Name, *text);
    }
  } catch (...) {
  }
  ItemsBeforeCrc = static_cast<int32_t>(items.size());
  // CompleteBugReport replaces this placeholder by looking up the same name, and
  // GetBugReportHeader uses it as the insertion point. The three spellings must stay equal.
  items.emplace_back(u"callstack crc", kCalculatedSoon);
  items.emplace_back(u"exception number", Int64ToDecW(++gExceptionCounter));
  try {
    // A frozen main thread has no exception object to describe, so it gets a message and no class
    // line.
    if (FExceptType == etFrozen) {
      items.emplace_back(u"exception message", GetFrozenMsg());
    } else {
      const WStr cls = GetExceptClass();
      items.emplace_back(u"exception class", cls);
      const WStr message = GetExceptMessage();
      // A message that merely repeats the class name is left out. The comparison uses the raw
      // message, before line breaks are folded.
      if (message != cls) items.emplace_back(u"exception message", OneLine(message));
    }
  } catch (...) {
  }
  return items;
}

std::shared_ptr<TIQEFields> TIQEException::GetBugReportHeader() {
  // Held while the header is composed, so that no other thread sees it half made (the change events
  // of the composition may come back here on the same thread).
  std::lock_guard<std::recursive_mutex> composing(FHeaderCompose);
  std::shared_ptr<TIQEFields> header;
  bool fill = false;
  {
    // FListsLock covers only the creation of the list. It is not recursive, so holding it during
    // composition would deadlock as soon as a change event asked for the header again.
    std::lock_guard<std::mutex> guard(FListsLock);
    if (!FBugReportHeader) {
      FBugReportHeader = std::make_shared<TIQEFields>(this, nullptr);
      FBugReportHeader->AcceptData(true);
      fill = FCreateBugReport;
    }
    header = FBugReportHeader;
  }
  // Only the call that created the list has fill set. A nested call on the same thread finds the
  // list present and gets it as far as it is filled.
  if (fill && header->GetItemCount() == 0) {
    int32_t beforeCrc = 0;
    const auto items = ComposeHeaderItems(beforeCrc);
    header->Lock();
    for (const auto& item : items) header->SetContent(item.first, item.second);
    // Items added later go directly in front of "callstack crc". Counting the collected items
    // (dropped ones included) would put them behind the exception lines whenever more than one
    // item was dropped, as several always are here.
    (void)beforeCrc;
    const int32_t crc = header->FindItem(u"callstack crc");
    if (crc >= 1) header->SetAddIndex(crc);
    header->Unlock();
  }
  return header;
}

// ---- sections ----

void TIQEException::AddThreadSection(std::vector<std::pair<WStr, WStr>>& Items, uint32_t ThreadId, int32_t InnerLevel,
                                     bool ExceptThread, const TInnerException* Inner) {
  // Adds one section with a placeholder and, if the thread can be captured, a matching record in
  // FThreadStacks. The slow trace is left to ThreadReport, which works from that record later.
  const TStackOutputOptions options = OptionsOf(*this);
  WStr title;
  try {
    uintptr_t creator = 0;
    uint32_t creatorTid = 0;
    DescribeThread(ThreadId, true, creator, title, creatorTid);
    if (InnerLevel > 0) title += u", inner exception level " + IntToDecW(InnerLevel);
    title += u":";
    // Just the thread that raised the exception has an exception address. An inner exception's own
    // address takes the place of the outer one.
    const uintptr_t exceptAddr = ExceptThread ? (Inner != nullptr ? Inner->ExceptAddr : FExceptAddr) : 0;
    platform::TThreadSnapshot snapshot;
    if (!platform::CaptureThread(ThreadId, snapshot)) {
      // This text is final: no record is stored for the thread, so CompleteBugReport has nothing
      // to replace here.
      WStr content;
      if (InnerLevel > 0 && Inner != nullptr) content += u">> " + Inner->ExceptClass + u", " + Inner->ExceptMessage + u"\r\n";
      content += u">> stack not accessible";
      if (ExceptThread) content += u", exception location: \r\n" + FormatCodeAddress(exceptAddr, options.ShowRelativeAddrs, options.ShowRelativeLines);
      Items.emplace_back(title, content);
      return;
    }
    // The colon is taken off so that the markers can go before it, then put back: "x:" may become
    // "x <suspended> <priority:5>:".
    WStr shownTitle = title.substr(0, title.size() - 1);
    if (snapshot.Suspended) shownTitle += u" <suspended>";
    if (snapshot.Priority != 0) shownTitle += u" <priority:" + IntToDecW(snapshot.Priority) + u">";
    shownTitle += u":";
    TThreadStack record;
    record.tid = ThreadId;
    // The record keeps the exact title because CompleteBugReport finds the section by it. A title
    // changed after this point would leave the placeholder standing and add a second section.
    record.threadName = shownTitle;
    record.exceptAddr = exceptAddr;
    record.exceptThread = ExceptThread;
    record.extException = ExceptThread && FHasContext;
    record.abnormalTermination = ExceptThread && InheritsFromClassName(FExceptObject, u"qel::AbnormalTermination");
    record.stackBottom = snapshot.StackBottom;
    record.stackTop = snapshot.StackTop;
    record.creatorAddr = creator;
    record.creatorTid = creatorTid;
    record.ebp = static_cast<uintptr_t>(snapshot.Registers.Rbp);
    if (ExceptThread) {
      record.preparedStack = FPreparedStack;
      // Each inner exception has its own registers, which lead to a different trace of the same
      // thread; the outer context serves only the outer exception.
      if (Inner != nullptr) {
        record.hasContext = Inner->HasContext;
        record.context = Inner->Context;
      } else {
        record.hasContext = FHasContext;
        record.context = FContext;
      }
    }
    if (Inner != nullptr) {
      record.innerExceptNo = InnerLevel;
      record.innerExceptClass = Inner->ExceptClass;
      record.innerExceptMessage = Inner->ExceptMessage;
    }
    if (FProgressAlert) {
      // The bounds are unsigned, so they are compared before they are subtracted. A missing or
      // reversed range counts as size 1 instead of wrapping to a huge number.
      const int64_t size = record.stackTop > record.stackBottom ? static_cast<int64_t>(record.stackTop - record.stackBottom) : 1;
      FProgressAlert->AddArea(GetPropStr("PlWaitText"), size * 100);
    }
    {
      std::lock_guard<std::recursive_mutex> guard(FCompleteLock);
      // The record is moved away here, so everything that needs its bounds, such as the progress
      // area above, has to come first.
      FThreadStacks.push_back(std::move(record));
    }
    Items.emplace_back(shownTitle, FormatCodeAddress(exceptAddr, options.ShowRelativeAddrs, options.ShowRelativeLines) +
                                       u"\r\n>> stack " + kCalculatedSoon);
  } catch (...) {
    // A failure still yields a section, so the reader sees that the thread existed. If the title
    // was not yet known, the thread id stands in, for instance "thread $1f:".
    Items.emplace_back(title.empty() ? u"thread $" + HexMin(ThreadId) + u":" : title,
                       InternalErrorText(u"GetThreadStack", options.ShowRelativeAddrs, options.ShowRelativeLines));
  }
}

// Order matters beyond the layout: the first stored record is the one CompleteBugReport traces
// first and takes the first two duplicate keys from. The thread of the exception therefore goes in
// before the others.
void TIQEException::ComposeSections() {
  std::vector<std::pair<WStr, WStr>> items;
  const uint32_t mainThread = MainThreadId();
  if (FExceptType == etFrozen) {
    AddThreadSection(items, mainThread, 0, true, nullptr);
  } else {
    AddThreadSection(items, FCrashedThreadId, 0, true, nullptr);
    std::vector<TInnerException> inner;
    {
      std::lock_guard<std::recursive_mutex> guard(FCompleteLock);
      // Works on a copy, so the list can't change under the loop and the lock is not held while
      // threads are captured.
      inner = FInner;
    }
    // Levels start at 1, since 0 marks a section that is not about an inner exception: inner[0]
    // becomes level 1.
    for (size_t i = 0; i < inner.size(); ++i) AddThreadSection(items, FCrashedThreadId, static_cast<int32_t>(i + 1), true, &inner[i]);
    // Without the thread list only the exception's own records are completed: a main-thread section
    // would keep its placeholder for ever.
    if (FCrashedThreadId != mainThread && GetListThreads()) AddThreadSection(items, mainThread, 0, false, nullptr);
  }
  if (GetListThreads()) {
    const TExceptionHooks hooks = ExceptionHooks();
    const std::vector<uint32_t> library = hooks.LibraryThreadIds ? hooks.LibraryThreadIds() : std::vector<uint32_t>();
    for (uint32_t tid : ListOwnThreadIds()) {
      // These threads were dealt with above. For a frozen program only the main thread was, so the
      // crashed id is not excluded then.
      if (tid == mainThread || (FExceptType != etFrozen && tid == FCrashedThreadId)) continue;
      if (std::find(library.begin(), library.end(), tid) != library.end()) continue;
      if (tid == FCompleteTid.load()) continue;
      AddThreadSection(items, tid, 0, false, nullptr);
    }
  }
  for (const TPluginContribution& plugin : PluginsOfSetting(GetPropStr("Plugins")))
    if (plugin.OwnSection) items.emplace_back(plugin.Name, kPlaceholder);
  // The titles of these placeholders must match those that CompleteBugReport passes to
  // UpdateSection.
  if (GetShowCpuRegisters() && FHasContext) items.emplace_back(u"cpu registers", kPlaceholder);
  if (GetShowStackDump() && FHasContext) items.emplace_back(u"stack dump", kPlaceholder);
  if (GetShowDisAsm() && ExceptionHooks().Disassemble) items.emplace_back(u"disassembling", kPlaceholder);
  // The list is filled under one lock after the slow collecting is done, so readers that take the
  // lock see either none or all of the sections.
  FBugReportSections->Lock();
  for (const auto& item : items) FBugReportSections->SetContent(item.first, item.second);
  FBugReportSections->Unlock();
}

void TIQEException::StartCompletion() {
  // The placeholders stay until someone calls GetBugReport with MustBeComplete, which then does
  // the work itself.
  if (FDontCompleteYet) return;
  const TExceptionHooks hooks = ExceptionHooks();
  const bool worker = hooks.IsWorkerThread && hooks.IsWorkerThread();
  // The background way needs the setting or a worker thread as caller, and also that
  // ProcessLocksHeld reports no held locks. Otherwise the report is completed right here, behind
  // the wait box.
  if ((FMultiThreadedComplete.load() || worker) && !ProcessLocksHeld(250)) {
    // Set before the thread exists. If the thread set it itself, GetBugReport could look too
    // early, see false and return the placeholders.
    FCompletionRunning = true;
    // The thread works on this object, so the object must outlive it. Assigning to a std::thread
    // that is still joinable ends the program, so a second start needs a join first.
    FCompleteTh = std::thread([this] {
      FCompleteTid = OwnThreadId();
      CompleteBugReport();
      FCompletionRunning = false;
    });
    return;
  }
  ShowPleaseWait();
  CompleteBugReport();
}

// The call that creates the list composes it and starts the completion. It returns with
// placeholders in place if a background thread took over, and with the finished texts if the
// completion ran here to its end.
std::shared_ptr<TIQEFields> TIQEException::GetBugReportSections() {
  std::lock_guard<std::recursive_mutex> composing(FSectionsCompose);
  std::shared_ptr<TIQEFields> sections;
  bool compose = false;
  {
    std::lock_guard<std::mutex> guard(FListsLock);
    if (!FBugReportSections) {
      FBugReportSections = std::make_shared<TIQEFields>(this, nullptr);
      FBugReportSections->AcceptData(true);
      compose = FCreateBugReport;
    }
    sections = FBugReportSections;
  }
  if (compose && sections->GetItemCount() == 0) {
    ComposeSections();
    StartCompletion();
  }
  return sections;
}

// ---- completion ----

void TIQEException::ShowPleaseWait() {
  if (FProgressAlert && GetShowPleaseWaitBox()) FProgressAlert->Show(nullptr, false);
}

void TIQEException::ClosePleaseWait() {
  if (FProgressAlert) FProgressAlert->Close();
}

void TIQEException::UpdateSection(const WStr& Title, const WStr& Text) {
  // Once the abort flag is set, late results are dropped and the section keeps what it had.
  if (FAbortCompleteThread) return;
  BeginUpdate();
  FBugReportSections->SetContent(Title, Text);
  EndUpdate();
}

// Picks the addresses to trace from one of three sources, in this order: the saved registers of
// the exception, the prepared stack, the fresh capture. Without any of them the section says that
// the stack is not accessible.
WStr TIQEException::ThreadReport(TThreadStack& Record, TStackChecksums& Sums, uintptr_t& FunctionStart, uintptr_t& Address) {
  const TStackOutputOptions options = OptionsOf(*this);
  try {
    std::vector<uintptr_t> frames;
    platform::TThreadSnapshot snapshot;
    // The thread is captured again because it may have run on since AddThreadSection; the bounds
    // in the record are brought up to date with it.
    const bool captured = platform::CaptureThread(Record.tid, snapshot);
    if (captured) {
      Record.stackBottom = snapshot.StackBottom;
      Record.stackTop = snapshot.StackTop;
      Record.ebp = static_cast<uintptr_t>(snapshot.Registers.Rbp);
      frames.assign(snapshot.Frames, snapshot.Frames + snapshot.FrameCount);
    }
    if (Record.exceptThread && Record.hasContext) {
      // The frames below the exception's instruction belong to the handling code: the trace starts
      // at the instruction.
      Record.stackBottom = static_cast<uintptr_t>(Record.context.Rsp);
      Record.stackTop = platform::RegionEndOf(Record.stackBottom);
      const auto at = std::find(frames.begin(), frames.end(), static_cast<uintptr_t>(Record.context.Rip));
      // Frames {A, B, rip, C} become {rip, C}. If the instruction is not among the frames, or the
      // capture failed, the trace consists of that one address.
      if (at != frames.end())
        frames.erase(frames.begin(), at);
      else
        frames.assign(1, static_cast<uintptr_t>(Record.context.Rip));
    } else if (Record.exceptThread && Record.preparedStack.size() >= sizeof(uintptr_t)) {
      frames.clear();
      // The prepared stack is a plain run of addresses. An incomplete one at the end is ignored:
      // with 8-byte pointers, 20 bytes give two frames.
      for (size_t at = 0; at + sizeof(uintptr_t) <= Record.preparedStack.size(); at += sizeof(uintptr_t)) {
        uintptr_t value = 0;
        // Copied instead of cast, because a byte buffer need not be aligned for an address.
        std::memcpy(&value, Record.preparedStack.data() + at, sizeof value);
        frames.push_back(value);
      }
    } else if (!captured) {
      return u">> stack not accessible";
    }
    TStackOutputs outputs;
    outputs.Callstack = &Record.callstack;
    outputs.Checksums = &Sums;
    outputs.ExceptFunctionAddress = &FunctionStart;
    outputs.ExceptCodeAddress = &Address;
    outputs.AbortFlag = &FAbortCompleteThread;
    WStr text = TraceAddresses(frames, options, outputs);
    if (FProgressAlert) FProgressAlert->AreaDone();
    // The leading ">>" of this line also keeps the creator line below from being added to the
    // trace of an inner exception.
    if (Record.innerExceptNo > 0) text = u">> " + Record.innerExceptClass + u", " + Record.innerExceptMessage + u"\r\n" + text;
    if (Record.creatorAddr != 0 && !FAbortCompleteThread && !text.empty() && text[0] != u'>') {
      // The line goes in front of the last one, which then reads as the place of creation:
      // "a\r\nb" becomes "a\r\n>> created by X at:\r\nb". A text of a single line has no CR and
      // stays as it is.
      const size_t lastCr = text.rfind(u'\r');
      const WStr line = u"\r\n>> created by " + DescribeThread(Record.creatorTid, true) + u" at:";
      if (lastCr != WStr::npos) text.insert(lastCr, line);
    }
    return text;
  } catch (...) {
    return InternalErrorText(u"GetThreadReport", options.ShowRelativeAddrs, options.ShowRelativeLines);
  }
}

bool TIQEException::HasOwnInnerContext(TCpuContext& Context) {
  // Searches from the back, so the last inner exception with saved registers wins. Context is left
  // untouched if none has any.
  for (auto it = FInner.rbegin(); it != FInner.rend(); ++it)
    if (it->HasContext) {
      Context = it->Context;
      return true;
    }
  return false;
}

void TIQEException::CompleteBugReport() {
  std::lock_guard<std::recursive_mutex> guard(FCompleteLock);
  // A second caller waits at the lock and then leaves here. FComplete is set only near the end, so
  // a run that was aborted can be repeated.
  if (FComplete.load()) return;
  const TStackOutputOptions options = OptionsOf(*this);
  const TExceptionHooks hooks = ExceptionHooks();
  auto finish = [this] { ClosePleaseWait(); };
  // The records of the exception's thread stand together at the front. Thread ids 7, 7, 7, 3 keep
  // the first three, and the rest is dropped.
  if (!GetListThreads() && !FThreadStacks.empty()) {
    const uint32_t first = FThreadStacks[0].tid;
    size_t keep = 1;
    while (keep < FThreadStacks.size() && FThreadStacks[keep].tid == first) ++keep;
    FThreadStacks.resize(keep);
  }
  uintptr_t disFunction = 0, disAddress = 0;
  if (!FThreadStacks.empty()) {
    if (FAbortCompleteThread) return finish();
    TStackChecksums sums;
    const WStr text = ThreadReport(FThreadStacks[0], sums, disFunction, disAddress);
    FCallstackCrc[0] = sums.FirstLine;
    FCallstackCrc[1] = sums.WholeStack;
    // The third key starts as the whole-stack sum and takes in the other records below; the first
    // two depend on this trace alone.
    FCallstackCrc[2] = sums.WholeStack;
    UpdateSection(FThreadStacks[0].threadName, text);
  }
  auto disassembly = [&](uintptr_t Function, uintptr_t Address) {
    if (!GetShowDisAsm() || !hooks.Disassemble || FAbortCompleteThread) return;
    WStr text;
    try {
      text = hooks.Disassemble(Function, Address, GetFormatDisassembly(), GetLimitDisassembly());
    } catch (...) {
      text = InternalErrorText(u"GetCleartextDisAsm", options.ShowRelativeAddrs, options.ShowRelativeLines);
    }
    UpdateSection(u"disassembling", text);
  };
  TCpuContext context = FContext;
  // With inner exceptions the registers and the stack dump describe the innermost one that has a
  // context, not the outer exception.
  const bool hasContext = FInner.empty() ? FHasContext : HasOwnInnerContext(context);
  if (hasContext && GetShowCpuRegisters()) {
    WStr text;
    try {
      text = CpuRegistersText(context);
    } catch (...) {
      text = InternalErrorText(u"GetCpuRegisters", options.ShowRelativeAddrs, options.ShowRelativeLines);
    }
    UpdateSection(u"cpu registers", text);
  }
  if (hasContext && GetShowStackDump()) {
    WStr text;
    try {
      text = StackDumpText(static_cast<uintptr_t>(context.Rsp), platform::RegionEndOf(static_cast<uintptr_t>(context.Rsp)));
    } catch (...) {
      text = InternalErrorText(u"GetStackDump", options.ShowRelativeAddrs, options.ShowRelativeLines);
    }
    UpdateSection(u"stack dump", text);
  }
  // Without inner exceptions the disassembly shows the outer one. Otherwise it waits for the
  // record of the last inner exception in the loop below.
  if (FInner.empty()) disassembly(disFunction, disAddress);
  if (FAbortCompleteThread) return finish();
  for (const TPluginContribution& plugin : PluginsOfSetting(GetPropStr("Plugins"))) {
    if (!plugin.OwnSection) continue;
    if (FAbortCompleteThread) return finish();
    auto text = CallReportPlugin(plugin.Callback);
    UpdateSection(plugin.Name, text ? *text : InternalErrorText(u"plugin", options.ShowRelativeAddrs, options.ShowRelativeLines));
  }
  for (size_t i = 1; i < FThreadStacks.size(); ++i) {
    if (FAbortCompleteThread) return finish();
    TStackChecksums sums;
    uintptr_t function = 0, address = 0;
    const WStr text = ThreadReport(FThreadStacks[i], sums, function, address);
    if (sums.HasLineNumbers) {
      // The sum is split by shifts, low byte first, so the key doesn't depend on the byte order of
      // the machine: 0x11223344 is fed as 44, 33, 22, 11.
      const uint8_t bytes[4] = {static_cast<uint8_t>(sums.WholeStack), static_cast<uint8_t>(sums.WholeStack >> 8),
                                static_cast<uint8_t>(sums.WholeStack >> 16), static_cast<uint8_t>(sums.WholeStack >> 24)};
      // Each sum is chained onto the previous result, so the order of the records matters. Traces
      // without line numbers leave the key unchanged.
      FCallstackCrc[2] = Crc32Update(FCallstackCrc[2], bytes, 4);
    }
    UpdateSection(FThreadStacks[i].threadName, text);
    // The highest inner level equals the size of FInner, so the disassembly is written for that
    // record alone.
    if (FThreadStacks[i].innerExceptNo > 0 && static_cast<size_t>(FThreadStacks[i].innerExceptNo) == FInner.size())
      disassembly(function, address);
  }
  if (FAbortCompleteThread) return finish();
  // Fetched only now, after the sections; if nobody has asked for the header yet, this call
  // composes it.
  std::shared_ptr<TIQEFields> header = GetBugReportHeader();
  BeginUpdate();
  header->SetContent(u"callstack crc", u"$" + Hex(FCallstackCrc[0], 8) + u", $" + Hex(FCallstackCrc[1], 8) +
                                                     u", $" + Hex(FCallstackCrc[2], 8));
  // Modules whose frames were named from minimal debug information: their identity text lets the
  // full information be matched to the report later.
  std::vector<WStr> minimalModules;
  for (const TThreadStack& record : FThreadStacks)
    for (const TStackItem& item : record.callstack) {
      // A module is remembered once its text has been added, so many frames in one module give one
      // header item.
      if (item.ModuleName.empty() || std::find(minimalModules.begin(), minimalModules.end(), item.ModuleName) != minimalModules.end())
        continue;
      const std::shared_ptr<const TMapFile> map = GetModuleMapFile(item.Addr);
      if (!map || !map->IsValid() || map->MinDebugInfo().empty()) continue;
      minimalModules.push_back(item.ModuleName);
      header->SetContent(item.ModuleName + u".qel", Utf8ToWideStr(map->MinDebugInfo()));
    }
  // Set before the update is closed, so code that runs from SetModified or EndUpdate already finds
  // the report complete.
  FComplete = true;
  SetModified();
  EndUpdate();
  finish();
  // If the handlers have already had their turn with the unfinished report, they are called again,
  // on the completing thread and with FCompleteLock still held. The phase is moved on first so
  // that they can tell the two calls apart.
  if (FPhase.load() == epPostProcessing) {
    FPhase = epCompleteReport;
    bool handled = false;
    if (hooks.NotifyExceptionHandlers) hooks.NotifyExceptionHandlers(*this, handled);
  }
}

// ---- the plain text ----

WStr TIQEException::GetBugReport(bool MustBeComplete) {
  // The number is read together with the cached text and compared again at the end. It shows
  // whether the report was changed while this call was building its text.
  WStr cached;
  int64_t number = 0;
  {
    std::lock_guard<std::mutex> guard(FSection);
    cached = FBugReport;
    number = FCorrectBugReportNo;
  }
  // When reports are not to be generated, the stored text is the answer, even if it is empty.
  if (!FCreateBugReport) return cached;
  if (!cached.empty() && (!MustBeComplete || FComplete.load())) return cached;
  std::shared_ptr<TIQEFields> header = GetBugReportHeader();
  std::shared_ptr<TIQEFields> sections = GetBugReportSections();
  // FComplete is read after the sections were fetched, because that call may itself have completed
  // the report.
  if (!FComplete.load() && MustBeComplete) {
    if (FDontCompleteYet) {
      ShowPleaseWait();
      CompleteBugReport();
    } else if (FCompletionRunning.load() && !ProcessLocksHeld(250)) {
      const bool box = FProgressAlert && GetShowPleaseWaitBox() && FProgressAlert->Show(nullptr, false);
      // Waits for the end of the run, not for FComplete, so an aborted completion ends the wait as
      // well. The wait is skipped while ProcessLocksHeld reports held locks, and the text then
      // contains whatever is done so far.
      while (FCompletionRunning.load()) {
        if (box) FProgressAlert->ProcessMessages();
        // With a box the loop also has to handle its messages and 50 ms is often enough; without
        // one, 5 ms keeps the delay for the caller short.
        std::this_thread::sleep_for(std::chrono::milliseconds(box ? 50 : 5));
      }
      if (box) {
        FProgressAlert->Close();
        FProgressAlert->ProcessMessages();
      }
    }
  }
  const WStr text = HeaderBlockText(*header) + SectionBlocksText(*sections);
  std::lock_guard<std::mutex> guard(FSection);
  // If the number has moved on, the text goes to this caller but is not cached, so an outdated
  // text can't overwrite a newer state.
  if (FCorrectBugReportNo == number) FBugReport = text;
  return text;
}

void TIQEException::SetBugReport(const WStr& Text) {
  {
    // The lock ends with this block, before the change event fires. FSection is not recursive, so
    // a handler that calls GetBugReport would otherwise block on its own thread.
    std::lock_guard<std::mutex> guard(FSection);
    FBugReport = Text;
  }
  FireChangeEvent();
}

}  // namespace qel
