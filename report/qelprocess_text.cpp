// Report variables, exception class and message texts, and object checks.

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "report/qelprocess.h"
#include "report/qeltools.h"
#include "report/qeltools_saferead.h"
#include "report/qeltypes.h"

namespace qel {

namespace {

std::mutex gVersionHookLock;

// Held in a function so that a hook installed while other files' statics are made is never reset.
TModuleVersionSetting& VersionHook() {
  static TModuleVersionSetting hook;  // guarded by gVersionHookLock
  return hook;
}

WStr VersionText(TModule Module) {
  // The hook is copied under the lock and called after its release, so a hook may itself read or
  // replace the installed one without a deadlock. Its text comes first, then the file's version,
  // then "?".
  TModuleVersionSetting hook;
  {
    std::lock_guard<std::mutex> lock(gVersionHookLock);
    hook = VersionHook();
  }
  WStr text = hook ? hook(Module) : WStr();
  if (text.empty()) text = FileVersionText(ModuleFilePath(Module));
  return text.empty() ? WStr(u"?") : text;
}

// Gives the program's real handle instead of 0, so the version hook receives the same kind of
// value as for a library.
TModule ProgramModule() {
  const std::vector<TModuleInfo> modules = ListLoadedModules();
  return modules.empty() ? 0 : modules.front().handle;
}

struct TLocalNow {
  std::tm Tm{};
  int Milliseconds = 0;
};

TLocalNow LocalNow() {
  const auto now = std::chrono::system_clock::now();
  // Seconds and milliseconds both come from the one clock reading above, so they belong to the
  // same moment.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  TLocalNow n;
  localtime_r(&seconds, &n.Tm);
  n.Milliseconds =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return n;
}

WStr DateText(const TLocalNow& N) {
  // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 give "2024-01-05".
  return IntToStrPadW(N.Tm.tm_year + 1900, 4, u'0') + u"-" + IntToStrPadW(N.Tm.tm_mon + 1, 2, u'0') + u"-" +
         IntToStrPadW(N.Tm.tm_mday, 2, u'0');
}

WStr TimeText(const TLocalNow& N) {
  // The milliseconds are not padded, as in "09:05:03, 7ms".
  return IntToStrPadW(N.Tm.tm_hour, 2, u'0') + u":" + IntToStrPadW(N.Tm.tm_min, 2, u'0') + u":" +
         IntToStrPadW(N.Tm.tm_sec, 2, u'0') + u", " + IntToDecW(N.Milliseconds) + u"ms";
}

// The type of the exception held by Object, or nullptr.
const std::type_info* ExceptionType(const std::exception_ptr& Object) {
  if (!Object) return nullptr;
  try {
    std::rethrow_exception(Object);
  } catch (...) {
    // The run time knows the current exception only inside a handler, hence the rethrow. The type
    // record is static data of the program, so the pointer stays good after the handler ends.
    return abi::__cxa_current_exception_type();
  }
}

// The three kinds of class type records of the C++ run time, known by their first word.
struct TNoBase {
  virtual ~TNoBase() = default;
};
struct TOneBase : TNoBase {};
struct TOtherBase {
  virtual ~TOtherBase() = default;
};
struct TTwoBases : TNoBase, TOtherBase {};

// A type_info object is itself polymorphic, so its first word points to the virtual table of its
// own record class. Records of the same kind share that value, which lets IsClassTypeRecord
// recognise them.
uintptr_t FirstWord(const std::type_info& T) { return *reinterpret_cast<const uintptr_t*>(&T); }

bool IsClassTypeRecord(uintptr_t Record) {
  static const uintptr_t kinds[3] = {FirstWord(typeid(TNoBase)), FirstWord(typeid(TOneBase)),
                                     FirstWord(typeid(TTwoBases))};
  uintptr_t word = 0;
  // Record may be any number found in memory, so it is read through the guarded reader and not
  // dereferenced.
  if (!SafeReadValue(Record, word)) return false;
  return word == kinds[0] || word == kinds[1] || word == kinds[2];
}

// A mangled class name: identifier characters only (after an optional '*'), ended by a zero within 4096 bytes.
bool IsMangledName(uintptr_t Name) {
  // Reading one byte at a time lets a name end right before unreadable memory.
  // "N3qel12QelExceptionE" passes, while an empty name or one without a zero in range fails.
  for (size_t i = 0; i < 4096; ++i) {
    char c = 0;
    if (!SafeReadValue(Name + i, c)) return false;
    if (c == '\0') return i > 0;
    if (c == '*' && i == 0) continue;  // the mark of a class of internal linkage
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return false;
}

// Searches depth first, starting with the type itself. Names are compared in full demangled form
// with exact case, so a class in a namespace needs its qualified name. The depth limit bounds the
// recursion.
bool Inherits(const std::type_info& Type, const WStr& ClassName, int Depth) {
  if (Depth > 64) return false;
  if (TypeClassName(Type) == ClassName) return true;
  // The run time has one record class for a single plain base and another for several or virtual
  // bases. A type with neither record has no bases to visit, so the search ends with false.
  if (const auto* si = dynamic_cast<const abi::__si_class_type_info*>(&Type))
    return Inherits(*si->__base_type, ClassName, Depth + 1);
  if (const auto* vmi = dynamic_cast<const abi::__vmi_class_type_info*>(&Type)) {
    for (unsigned i = 0; i < vmi->__base_count; ++i)
      if (Inherits(*vmi->__base_info[i].__base_type, ClassName, Depth + 1)) return true;
  }
  return false;
}

}  // namespace

void SetModuleVersionSettingHook(TModuleVersionSetting Hook) {
  std::lock_guard<std::mutex> lock(gVersionHookLock);
  VersionHook() = std::move(Hook);
}

TModuleVersionSetting ModuleVersionSettingHook() {
  std::lock_guard<std::mutex> lock(gVersionHookLock);
  return VersionHook();
}

void ExpandReportVariables(TModule Module, WStr& Text, const WStr& ExceptClass, const WStr& ErrorDetails,
                           const WStr& BugReport, const WStr& ExceptMessage) {
  if (Text.find(u'%') == WStr::npos) return;
  // The position in this list is the case number in the switch below, so both must change
  // together. The closing "%" keeps any name from being the start of another, so the order does
  // not affect which one matches.
  static const char16_t* const kNames[] = {
      u"%appname%", u"%modname%", u"%appversion%", u"%modversion%", u"%exceptClass%", u"%exceptMsg%",
      u"%bugReport%", u"%LF%", u"%date%", u"%time%", u"%datetime%", u"%computerName%", u"%os%",
      u"%errorDetails%", u"%desktop%", u"%userappdata%", u"%commonappdata%"};
  std::unique_ptr<TLocalNow> now;  // one moment for every date and time in the text
  // Reads the clock at the first date or time variable, and not at all for a text without one.
  auto moment = [&]() -> const TLocalNow& {
    if (!now) now = std::make_unique<TLocalNow>(LocalNow());
    return *now;
  };
  WStr out;
  out.reserve(Text.size());
  size_t pos = 0;
  while (pos < Text.size()) {
    const size_t percent = Text.find(u'%', pos);
    if (percent == WStr::npos) break;
    out.append(Text, pos, percent - pos);
    int found = -1;
    size_t length = 0;
    for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i) {
      const std::u16string_view name(kNames[i]);
      // The length check comes first so that a name cut off by the end of the text is not
      // compared.
      if (Text.size() - percent >= name.size() &&
          TextEqualsW(std::u16string_view(Text).substr(percent, name.size()), name)) {
        found = i;
        length = name.size();
        break;
      }
    }
    if (found < 0) {
      // A lone "%" is copied and the search resumes one character later, so it can stand directly
      // before a variable: "100%%LF%" becomes "100%" and a line break.
      out += u'%';
      pos = percent + 1;
      continue;
    }
    switch (found) {
      case 0: out += FileNameOfPath(ModuleFilePath(0)); break;
      case 1: out += FileNameOfPath(ModuleFilePath(Module)); break;
      case 2: out += VersionText(ProgramModule()); break;
      case 3: out += VersionText(Module); break;
      case 4: out += ExceptClass; break;
      case 5: out += ExceptMessage.empty() ? WStr(u"Unknown") : ExceptMessage; break;
      case 6: out += BugReport; break;
      case 7: out += u"\r\n"; break;
      case 8: out += DateText(moment()); break;
      case 9: out += TimeText(moment()); break;
      case 10: out += DateText(moment()) + u", " + TimeText(moment()); break;
      case 11: out += ComputerNameStr(); break;
      case 12: {
        TOS os;
        GetOsInfo(os);
        out += os.description;
        break;
      }
      case 13: out += ErrorDetails; break;
      case 14: out += ShellFolderPath(kFolderDesktop, false); break;
      case 15: out += ShellFolderPath(kFolderAppData, false); break;
      case 16: out += ShellFolderPath(kFolderCommonAppData, false); break;
      default: break;
    }
    // Skips the whole variable, including its closing "%", which would otherwise be tried as the
    // start of another one.
    pos = percent + length;
  }
  if (pos < Text.size()) out.append(Text, pos, WStr::npos);
  // Text is replaced only now, because the positions and views used in the loop refer to its old
  // content.
  Text = std::move(out);
}

WStr TypeClassName(const std::type_info& Type) {
  int status = 0;
  // The demangler allocates its result with malloc, so free has to release it. A name it cannot
  // demangle is returned in its mangled form.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status),
                                              std::free);
  return Utf8ToWideStr(status == 0 && name ? name.get() : Type.name());
}

WStr ExceptionClassName(const std::exception_ptr& Object) {
  const std::type_info* type = ExceptionType(Object);
  WStr name = type != nullptr ? TypeClassName(*type) : WStr();
  return name.empty() ? WStr(u"Unknown") : name;
}

WStr ExceptionMessageText(const std::exception_ptr& Object) {
  WStr text;
  if (Object) {
    // Rethrowing is how the held object is reached. The first matching handler wins, so a
    // QelException supplies its own Message before the general what() text is considered.
    try {
      std::rethrow_exception(Object);
    } catch (const QelException& e) {
      text = e.Message;
    } catch (const std::exception& e) {
      text = Utf8ToWideStr(e.what());
    } catch (...) {
      text = ExceptionClassName(Object);
    }
  }
  WStr kept;
  // Tabs are dropped here, not turned into blanks: "  bad\tvalue\r\n" becomes "badvalue" once both
  // ends are trimmed. Line breaks inside the message stay.
  for (WChar c : text)
    if (c >= 32 || c == u'\r' || c == u'\n') kept += c;
  size_t begin = 0, end = kept.size();
  while (begin < end && kept[begin] <= 32) ++begin;
  while (end > begin && kept[end - 1] <= 32) --end;
  kept = kept.substr(begin, end - begin);
  return kept.empty() ? WStr(u"Unknown") : kept;
}

WStr EndWithPeriod(const WStr& Message) {
  // Removes the whole run of marks, so "Failed!.." becomes "Failed.". A question mark stays,
  // giving "Why?.", and an empty message becomes ".".
  size_t end = Message.size();
  while (end > 0 && (Message[end - 1] == u'!' || Message[end - 1] == u'.')) --end;
  return Message.substr(0, end) + u".";
}

bool InheritsFromClassName(const std::type_info& Type, const WStr& ClassName) {
  return Inherits(Type, ClassName, 0);
}

bool InheritsFromClassName(const std::exception_ptr& Object, const WStr& ClassName) {
  const std::type_info* type = ExceptionType(Object);
  return type != nullptr && Inherits(*type, ClassName, 0);
}

const std::type_info* ObjectType(const void* Object) {
  // Each guarded read below supplies the address for the next, so the order of the conditions
  // matters. The lower bound on table also keeps the subtraction from wrapping below zero.
  uintptr_t table = 0, record = 0, name = 0;
  // The object's first word leads to its virtual table; the word before the table's first entry is
  // the class type record, whose second word is the mangled name.
  if (Object == nullptr || !SafeReadValue(reinterpret_cast<uintptr_t>(Object), table) || table < 16 ||
      !SafeReadValue(table - sizeof(uintptr_t), record) || record == 0 || !IsClassTypeRecord(record) ||
      !SafeReadValue(record + sizeof(uintptr_t), name) || name == 0 || !IsMangledName(name))
    return nullptr;
  return reinterpret_cast<const std::type_info*>(record);
}

bool IsValidObject(const void* Object) { return ObjectType(Object) != nullptr; }

bool IsLibraryException(const std::exception_ptr& Object) {
  if (!Object) return false;
  try {
    std::rethrow_exception(Object);
  } catch (const QelException& e) {
    char marker[sizeof kLibraryExceptionMarker];
    // The marker has no terminating zero, so it is compared over its fixed length. SafeRead copies
    // it first, which makes an unreadable block answer false.
    return e.StackInfo != nullptr && SafeRead(e.StackInfo, marker, sizeof marker) &&
           std::equal(marker, marker + sizeof marker, kLibraryExceptionMarker);
  } catch (...) {
  }
  return false;
}

}  // namespace qel
