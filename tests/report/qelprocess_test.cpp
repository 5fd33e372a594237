/*
 * Checks the report library's process helpers against the running test program itself: paths,
 * shell folders, loaded modules, temporary files, registry strings, dual strings, exception texts,
 * report variables and the automatic action rule. Tests that touch the user's folders derive from
 * UserFoldersTest, which points the XDG variables at a scratch folder and puts them back
 * afterwards. Several helpers keep process-wide state, such as the temporary folder, the module
 * version hook and the exception times, so the tests that change those reset them before they end.
 * Most tests walk a table of cases and use SCOPED_TRACE to name the failing one.
 */
#include "report/qelprocess.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/sysinfo.h"
#include "report/qeltools.h"
#include "report/qeltypes.h"

namespace {

using qel::WStr;

// Most expectations compare in UTF-8, the form in which the platform and std::filesystem results
// already arrive.
std::string Utf8(const WStr& s) { return qel::WideStrToUtf8(s); }
WStr Wide(const std::string& s) { return qel::Utf8ToWideStr(s); }

// parent_path drops the trailing slash, so it is added back; the expected paths below append file
// names directly to this result.
WStr ProgramFolder() {
  return Wide(std::filesystem::path(platform::ModuleFileName()).parent_path().string() + "/");
}

// A fresh folder standing in for the user's configuration and data folders during one test.
class UserFoldersTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array. If it
  // fails, ASSERT_NE leaves before FSaved is filled, and TearDown, which gtest still runs, then
  // has no variable to restore.
  void SetUp() override {
    char pattern[] = "/tmp/qelprocess_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      // The old value is copied into a string because a later setenv may invalidate the pointer
      // from getenv. nullopt records that the variable was not set at all, which is different from
      // set but empty.
      const char* old = getenv(name);
      FSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", (FDir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (FDir + "/data").c_str(), 1);
  }
  void TearDown() override {
    // A variable that did not exist before is unset rather than set to an empty text, so later
    // tests see the environment exactly as it was.
    for (const auto& [name, value] : FSaved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::filesystem::remove_all(FDir);
  }
  std::string FDir;
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST(QelProcessPaths, ExpandRelativePath) {
  const WStr here = ProgramFolder();
  // The folder ends in a slash, so the first parent_path only removes that slash and the second
  // goes up: "/a/b/" becomes "/a/b", then "/a".
  const WStr parent = Wide(std::filesystem::path(Utf8(here)).parent_path().parent_path().string());
  struct Case {
    WStr in, expected;
  };
  // Backslashes count as separators, and a leading one makes the path absolute. Dot segments are
  // resolved in the text: "a/b/../../c/./d.txt" loses a and b and gives "c/d.txt" below the
  // program's folder. A ".." at the root stays at the root, a final ".." leaves a trailing slash,
  // and an empty path gives the program's folder.
  const Case cases[] = {
      {u"report.txt", here + u"report.txt"},
      {u"logs\\report.txt", here + u"logs/report.txt"},
      {u"..\\x.txt", parent + u"/x.txt"},
      {u"../x.txt", parent + u"/x.txt"},
      {u"a/b/../../c/./d.txt", here + u"c/d.txt"},
      {u"/tmp/./a/../b.log", u"/tmp/b.log"},
      {u"\\tmp\\b.log", u"/tmp/b.log"},
      {u"/../../x", u"/x"},
      {u"/a/b/..", u"/a/"},
      {u"", here},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.in));
    EXPECT_EQ(Utf8(qel::ExpandRelativePath(c.in)), Utf8(c.expected));
  }
}

TEST(QelProcessPaths, StripExtensionAndFolders) {
  // The cut is made at the last dot, so "a.b.c" keeps "a.b". A leading dot counts as well, which
  // leaves nothing of ".hidden".
  EXPECT_EQ(qel::StripExtension(u"report.log"), u"report");
  EXPECT_EQ(qel::StripExtension(u"a.b.c"), u"a.b");
  EXPECT_EQ(qel::StripExtension(u"noext"), u"noext");
  EXPECT_EQ(qel::StripExtension(u".hidden"), u"");
  EXPECT_EQ(qel::ComputerNameStr(), Wide(platform::ComputerName()));
  // An unknown folder id stands for the program's folder.
  EXPECT_EQ(Utf8(qel::ShellFolderPath(12345, true)), Utf8(ProgramFolder()));
  // The second argument decides about the trailing slash; adding it by hand must give the same
  // folder as above.
  const WStr noSlash = qel::ShellFolderPath(12345, false);
  EXPECT_EQ(Utf8(noSlash + u"/"), Utf8(ProgramFolder()));
}

TEST_F(UserFoldersTest, ShellFolders) {
  // The per-user folder follows XDG_DATA_HOME, while the common one below stays /var/lib whatever
  // the fixture has set.
  EXPECT_EQ(Utf8(qel::ShellFolderPath(qel::kFolderAppData, false)), FDir + "/data");
  EXPECT_EQ(Utf8(qel::ShellFolderPath(qel::kFolderAppData, true)), FDir + "/data/");
  EXPECT_EQ(Utf8(qel::ShellFolderPath(qel::kFolderCommonAppData, false)), "/var/lib");
}

TEST(QelProcessModules, ListAndPaths) {
  const std::vector<qel::TModuleInfo> modules = qel::ListLoadedModules();
  // At least the program and the C library are loaded, and the program has to come first in the
  // list.
  ASSERT_GE(modules.size(), 2u);
  const WStr program = qel::FileNameOfPath(Wide(platform::ModuleFileName()));
  EXPECT_EQ(Utf8(modules.front().fileName), Utf8(program));
  // Handle 0 stands for the program, just like the program's own handle on the next line.
  EXPECT_EQ(Utf8(qel::ModuleFilePath(0)), platform::ModuleFileName());
  EXPECT_EQ(Utf8(qel::ModuleFilePath(modules.front().handle)), platform::ModuleFileName());
  bool libc = false;
  for (const qel::TModuleInfo& m : modules) {
    // The list holds bare file names; the full path is obtained from the handle through
    // ModuleFilePath.
    EXPECT_EQ(m.fileName.find(u'/'), WStr::npos);
    if (m.fileName == u"libc.so.6") {
      libc = true;
      EXPECT_EQ(Utf8(qel::FileNameOfPath(qel::ModuleFilePath(m.handle))), "libc.so.6");
      EXPECT_EQ(m.handle, qel::FindLoadedModule("libc.so.6"));
    }
  }
  EXPECT_TRUE(libc);
  // 1 is no module's handle. The answer is an empty path, not the program's path as for 0.
  EXPECT_TRUE(qel::ModuleFilePath(1).empty());
  // The library is linked into the program here.
  EXPECT_EQ(qel::InitModuleHandle(), modules.front().handle);
}

TEST(QelProcessTemp, PrivateFolderAndFiles) {
  // The first call creates the folder and later calls return the same one until it is cleared, so
  // files made at different times end up together.
  const WStr folder = qel::GetReportTempFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), u'/');
  EXPECT_EQ(folder, qel::GetReportTempFolder());
  const std::string path = Utf8(folder);
  EXPECT_NE(path.find(".qelExcept."), std::string::npos);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Report files can hold private data, so the folder is open to its owner alone, and the file
  // below gets 0600 for the same reason.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The file already exists on disk when its name is returned, which is why stat succeeds without
  // anything having been written.
  const WStr file = qel::CreateReportTempFile(u"screenShot.bmp");
  ASSERT_EQ(Utf8(file), path + "screenShot.bmp");
  ASSERT_EQ(stat(Utf8(file).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Names that are empty, are dot entries or contain either kind of separator are refused with an
  // empty result, so no file can be created outside the folder.
  for (const char16_t* bad : {u"", u".", u"..", u"../x", u"a/b", u"a\\b"}) {
    SCOPED_TRACE(Utf8(bad));
    EXPECT_TRUE(qel::CreateReportTempFile(bad).empty());
  }

  // Clearing removes the folder together with the file still in it. The next request makes a
  // folder with a new name, so a path kept from before the clearing is stale. The last call
  // removes that second folder as well.
  qel::ClearReportTempFolder();
  EXPECT_FALSE(std::filesystem::exists(path));
  const WStr next = qel::GetReportTempFolder();
  EXPECT_NE(next, folder);
  qel::ClearReportTempFolder();
}

TEST_F(UserFoldersTest, RegistryStrings) {
  using qel::TRegistryRoot;
  const WStr key = u"Software\\Test\\qelExcept";
  // A value that does not exist reads as an empty text, not as an error.
  EXPECT_TRUE(qel::ReadRegistryString(TRegistryRoot::CurrentUser, key, u"Value").empty());
  // Line breaks, a tab, a backslash and a non-ASCII letter must all come back unchanged from the
  // store.
  const WStr text = u"line 1\r\nline\t2 \\ Ω";
  ASSERT_TRUE(qel::WriteRegistryString(TRegistryRoot::CurrentUser, key, u"Value", text));
  // Key and value names match without regard to case, and a trailing backslash on the key makes no
  // difference.
  EXPECT_EQ(Utf8(qel::ReadRegistryString(TRegistryRoot::CurrentUser, u"software\\TEST\\qelexcept\\", u"VALUE")),
            Utf8(text));
  // The two roots are separate: what was written for the current user does not show up under the
  // local machine.
  EXPECT_TRUE(qel::ReadRegistryString(TRegistryRoot::LocalMachine, key, u"Value").empty());
  ASSERT_TRUE(qel::WriteRegistryString(TRegistryRoot::CurrentUser, key, u"Value", u"second"));
  EXPECT_EQ(qel::ReadRegistryString(TRegistryRoot::CurrentUser, key, u"Value"), u"second");
  // The result tells whether there was a value to delete, so the second call returns false.
  EXPECT_TRUE(qel::DeleteRegistryValue(TRegistryRoot::CurrentUser, key, u"Value"));
  EXPECT_FALSE(qel::DeleteRegistryValue(TRegistryRoot::CurrentUser, key, u"Value"));
  EXPECT_TRUE(qel::ReadRegistryString(TRegistryRoot::CurrentUser, key, u"Value").empty());
}

TEST(QelProcessTime, SecondsSince1601) {
  // 11644473600 is the number of seconds from 1601 to 1970: 369 years with 89 leap days are 134774
  // days of 86400 seconds.
  const int64_t now = static_cast<int64_t>(time(nullptr)) + 11644473600LL;
  const int64_t ours = qel::SecondsSince1601();
  // The two clocks are read one after the other, so a difference of up to two seconds is accepted.
  EXPECT_LE(std::llabs(ours - now), 2);
}

TEST(QelProcessClipboard, KeepsTheText) {
  qel::CopyTextToClipboard(u"report text");
  EXPECT_EQ(qel::ClipboardText(), u"report text");
}

TEST(QelProcessDualStrings, Forms) {
  struct Case {
    WStr text;
    bool nonAnsi;
    size_t size;
  };
  // The size is one byte a character plus a zero byte; if a character lies above 255, a UTF-16
  // copy with its own two-byte terminator follows. "Ωmega" has five characters: 5 + 1 = 6 bytes,
  // then (5 + 1) * 2 = 12 more.
  const Case cases[] = {
      {u"", false, 1},
      {u"abc", false, 4},
      {u"Grüße", false, 6},  // all in Windows-1252
      {u"€", true, 2 + 4},    // in the code page, but above 255
      {u"Ωmega", true, 6 + 12},
      {u"a\u0100", true, 3 + 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    EXPECT_EQ(qel::HasNonAnsiChars(c.text), c.nonAnsi);
    const qel::TDualString block = qel::NewDualString(c.text);
    EXPECT_EQ(block.size(), c.size);
    // The text must survive even where the single-byte part cannot hold it, so reading has to
    // prefer the wide copy when there is one.
    EXPECT_EQ(Utf8(qel::ReadDualString(block)), Utf8(c.text));
  }
  // Index 2 is the "ü", whose Windows-1252 byte is 0xFC.
  EXPECT_EQ(qel::NewDualString(u"Grüße")[2], 0xFC);
  // Five bytes and the terminator make 6, with no wide copy. Reading converts the byte E9 from the
  // code page to "é", which is C3 A9 in UTF-8.
  const qel::TDualString ansi = qel::NewAnsiOnlyString("name\xE9");
  EXPECT_EQ(ansi.size(), 6u);
  EXPECT_EQ(Utf8(qel::ReadDualString(ansi)), "name\xC3\xA9");
  // A block without even a terminator reads as an empty text.
  EXPECT_EQ(qel::ReadDualString(qel::TDualString()), u"");
}

TEST(QelProcessTexts, EndWithPeriod) {
  // Trailing periods and exclamation marks are removed as one run before a single period is added.
  // A question mark ends that run: "Why?!." shrinks to "Why?" and becomes "Why?.".
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"x!!", u"x."}, {u"...", u"."}, {u"Done", u"Done."}, {u"", u"."}, {u"a.b", u"a.b."}, {u"Why?!.", u"Why?."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Utf8(qel::EndWithPeriod(in)), Utf8(out)) << Utf8(in);
}

namespace shapes {
struct Base {
  virtual ~Base() = default;
};
struct Other {
  virtual ~Other() = default;
};
struct Single : Base {};
// Base is reached through Single, the second base, so a search for ancestors that followed the
// first base alone would miss it.
struct Multi : Other, Single {};
// Without a virtual function it has no table and no type information behind a pointer, which makes
// it the counterexample in ValidObjects.
struct Plain {
  int value = 0;
};
class MyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
}  // namespace shapes

TEST(QelProcessTexts, ExceptionClassAndMessage) {
  struct Case {
    std::exception_ptr object;
    const char* className;
    const char* message;
  };
  // Control characters inside the message are dropped and blanks at both ends trimmed, while line
  // breaks and 0x7F stay. If nothing is left, the message is "Unknown". An object that is no
  // std::exception has its class name as its message, and an empty pointer gives "Unknown" for
  // both.
  const Case cases[] = {
      {std::make_exception_ptr(std::runtime_error(" \tbad\x01 thing\r\nhere \x7f\x05 ")), "std::runtime_error",
       "bad thing\r\nhere \x7f"},
      {std::make_exception_ptr(shapes::MyError("!")), "(anonymous namespace)::shapes::MyError", "!"},
      {std::make_exception_ptr(std::runtime_error("")), "std::runtime_error", "Unknown"},
      {std::make_exception_ptr(std::runtime_error("\x01\x02 ")), "std::runtime_error", "Unknown"},
      {std::make_exception_ptr(42), "int", "int"},
      {std::make_exception_ptr(shapes::Plain()), "(anonymous namespace)::shapes::Plain",
       "(anonymous namespace)::shapes::Plain"},
      {std::exception_ptr(), "Unknown", "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    EXPECT_EQ(Utf8(qel::ExceptionClassName(c.object)), c.className);
    EXPECT_EQ(Utf8(qel::ExceptionMessageText(c.object)), c.message);
  }
  // The variable shares its name with the namespace. That works because the lookup of a name
  // before "::" ignores variables, so qel::ExceptionClassName(qel) finds both.
  std::exception_ptr qel;
  try {
    throw qel::QelException(u"Wide \u03a9 message");
  } catch (...) {
    qel = std::current_exception();
  }
  EXPECT_EQ(Utf8(qel::ExceptionClassName(qel)), "qel::QelException");
  std::exception_ptr abnormal;
  try {
    throw qel::AbnormalTermination(qel::kAbnormalTerminationText);
  } catch (...) {
    abnormal = std::current_exception();
  }
  EXPECT_EQ(Utf8(qel::ExceptionMessageText(abnormal)), "Abnormal program termination");
  // This passes because AbnormalTermination derives from QelException, so a check for the base
  // class catches both.
  EXPECT_TRUE(qel::InheritsFromClassName(abnormal, u"qel::QelException"));
  // The omega arrives as its two UTF-8 bytes, so the wide message is used without loss.
  EXPECT_EQ(Utf8(qel::ExceptionMessageText(qel)), "Wide \xCE\xA9 message");
}

TEST(QelProcessTexts, InheritsFromClassName) {
  const std::string ns = "(anonymous namespace)::shapes::";
  struct Case {
    // A reference, because std::type_info cannot be copied; the objects that typeid yields last
    // until the program ends.
    const std::type_info& type;
    std::string name;
    bool result;
  };
  // Names are compared in full, so "Base" without its namespace does not match. A type counts as
  // inheriting from itself, even a plain int.
  const Case cases[] = {
      {typeid(shapes::Multi), ns + "Multi", true},  {typeid(shapes::Multi), ns + "Base", true},
      {typeid(shapes::Multi), ns + "Other", true},  {typeid(shapes::Multi), ns + "Single", true},
      {typeid(shapes::Single), ns + "Other", false}, {typeid(shapes::Single), "Base", false},
      {typeid(shapes::MyError), "std::exception", true}, {typeid(int), "int", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qel::InheritsFromClassName(c.type, Wide(c.name)), c.result);
  }
  EXPECT_TRUE(qel::InheritsFromClassName(std::make_exception_ptr(shapes::MyError("x")), u"std::runtime_error"));
  // An empty pointer has no type and so inherits from nothing.
  EXPECT_FALSE(qel::InheritsFromClassName(std::exception_ptr(), u"std::exception"));
}

TEST(QelProcessTexts, ValidObjects) {
  shapes::Multi multi;
  shapes::Single single;
  std::runtime_error error("x");
  // IsValidObject gets an untyped address and must decide from memory alone whether a polymorphic
  // object lies there, without crashing on addresses that cannot be read.
  EXPECT_TRUE(qel::IsValidObject(&multi));
  EXPECT_TRUE(qel::IsValidObject(&single));
  EXPECT_TRUE(qel::IsValidObject(&error));
  ASSERT_NE(qel::ObjectType(&multi), nullptr);
  EXPECT_EQ(*qel::ObjectType(&multi), typeid(shapes::Multi));

  shapes::Plain plain;
  // Two words that point at each other look like table pointers into readable memory. For the
  // first, the word before words[2], where the Itanium C++ ABI keeps the type information pointer,
  // is zero, so there is no object.
  uintptr_t words[4] = {reinterpret_cast<uintptr_t>(&words[2]), 0, reinterpret_cast<uintptr_t>(&words[0]), 0};
  const long page = sysconf(_SC_PAGESIZE);
  // A page without access rights keeps its address reserved while any read of it would fault,
  // which gives a dependable unreadable address until munmap.
  void* gone = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(gone, MAP_FAILED);
  const void* notObjects[] = {nullptr, &plain, words, &words[2], gone, reinterpret_cast<void*>(16)};
  for (const void* p : notObjects) EXPECT_FALSE(qel::IsValidObject(p)) << p;
  // An object whose first word leads to an unreadable table.
  uintptr_t dangling = reinterpret_cast<uintptr_t>(gone) + 64;
  EXPECT_FALSE(qel::IsValidObject(&dangling));
  munmap(gone, static_cast<size_t>(page));
}

// A library exception as the interception code leaves it: stack information hung on at raise time.
struct RaisedWithStackInfo : qel::QelException {
  explicit RaisedWithStackInfo(void* Info) : qel::QelException(u"raised") { StackInfo = Info; }
};

TEST(QelProcessTexts, LibraryExceptions) {
  // The mark is the first eight bytes of the stack information. The second block differs in the
  // case of its last letter alone and must not count.
  char marked[16] = {'4', 't', 'p', 'x', 'E', 'l', 'e', 'q', 1, 2, 3};
  char unmarked[16] = {'4', 't', 'p', 'x', 'E', 'l', 'e', 'Q'};
  const long page = sysconf(_SC_PAGESIZE);
  void* gone = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(gone, MAP_FAILED);
  struct Case {
    void* stackInfo;
    bool result;
  };
  // Missing and unreadable stack information both mean "not a library exception"; the unreadable
  // block must not cause a fault.
  const Case cases[] = {{marked, true}, {unmarked, false}, {nullptr, false}, {gone, false}};
  for (const Case& c : cases) {
    std::exception_ptr p;
    try {
      throw RaisedWithStackInfo(c.stackInfo);
    } catch (...) {
      p = std::current_exception();
    }
    EXPECT_EQ(qel::IsLibraryException(p), c.result) << c.stackInfo;
    // Cleared before the object goes, as the interception code's release hook would.
    try {
      std::rethrow_exception(p);
    } catch (qel::QelException& e) {
      e.StackInfo = nullptr;
    }
  }
  // The mark counts in the stack information, not in the message text.
  EXPECT_FALSE(qel::IsLibraryException(std::make_exception_ptr(std::runtime_error("4tpxEleq"))));
  EXPECT_FALSE(qel::IsLibraryException(std::exception_ptr()));
  munmap(gone, static_cast<size_t>(page));
}

// "yyyy-mm-dd|hh:nn:ss, Nms|<the same date>, <the same time>" (milliseconds not zero-filled).
bool DateTimeForms(const std::string& s) {
  // In a form, 9 stands for any digit and every other character for itself. The lengths must
  // agree, so trailing text is refused.
  auto fits = [](const std::string& text, const std::string& form) {
    if (text.size() != form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i)
      if (form[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) return false;
    return true;
  };
  // If there is no bar at all, bar1 + 1 wraps to 0 and the second search fails as well, so testing
  // bar2 covers both.
  const size_t bar1 = s.find('|'), bar2 = s.find('|', bar1 + 1);
  if (bar2 == std::string::npos) return false;
  const std::string date = s.substr(0, bar1), time = s.substr(bar1 + 1, bar2 - bar1 - 1);
  const bool timeFits = fits(time, "99:99:99, 9ms") || fits(time, "99:99:99, 99ms") || fits(time, "99:99:99, 999ms");
  const bool noZeroFill = time[10] != '0' || time[11] == 'm';
  // The third part must repeat the first two down to the millisecond, so one reading of the clock
  // has to serve all three variables.
  return fits(date, "9999-99-99") && timeFits && noZeroFill && s.substr(bar2 + 1) == date + ", " + time;
}

TEST(QelProcessVariables, Expansion) {
  const WStr program = qel::FileNameOfPath(Wide(platform::ModuleFileName()));
  const qel::TModule libc = qel::FindLoadedModule("libc.so.6");
  // The hook is process-wide. Without it neither module has a version and both variables give "?";
  // the saved hook is put back further down.
  const qel::TModuleVersionSetting installed = qel::ModuleVersionSettingHook();
  qel::SetModuleVersionSettingHook(nullptr);
  struct Case {
    WStr text, exceptClass, details, report, message, expected;
  };
  // Variable names ignore case, an empty message becomes "Unknown", and %LF% gives a carriage
  // return and line feed. Unknown names and single percent signs stay as they are.
  const Case cases[] = {
      {u"%appname%: %EXCEPTCLASS% / %ExceptMsg%", u"EAccess", u"", u"", u"Boom.", program + u": EAccess / Boom."},
      {u"[%exceptMsg%]", u"", u"", u"", u"", u"[Unknown]"},
      {u"a%LF%b%lf%", u"", u"", u"", u"", u"a\r\nb\r\n"},
      {u"%modname% %modversion% %appversion%", u"", u"", u"", u"", u"libc.so.6 ? ?"},
      {u"%errorDetails%|%bugReport%", u"", u"details", u"the report", u"", u"details|the report"},
      // Replacement texts are not searched again: a message cannot pull in the report or other values.
      {u"%exceptMsg%", u"", u"", u"SECRET", u"%bugReport% %appname%", u"%bugReport% %appname%"},
      {u"100% sure, %unknown%, %", u"", u"", u"", u"", u"100% sure, %unknown%, %"},
      {u"%computerName%", u"", u"", u"", u"", Wide(platform::ComputerName())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    WStr text = c.text;
    qel::ExpandReportVariables(libc, text, c.exceptClass, c.details, c.report, c.message);
    EXPECT_EQ(Utf8(text), Utf8(c.expected));
  }

  WStr text = u"%date%|%time%|%datetime%";
  qel::ExpandReportVariables(libc, text, u"", u"", u"", u"");
  EXPECT_TRUE(DateTimeForms(Utf8(text))) << Utf8(text);

  // The hook is asked for each module: it knows libc but returns an empty text for the program, so
  // %appversion% remains "?".
  qel::SetModuleVersionSettingHook([libc](qel::TModule m) { return m == libc ? WStr(u"1.2.3.4") : WStr(); });
  text = u"%modversion%/%appversion%";
  qel::ExpandReportVariables(libc, text, u"", u"", u"", u"");
  EXPECT_EQ(Utf8(text), "1.2.3.4/?");
  qel::SetModuleVersionSettingHook(installed);

  qel::TOS os;
  qel::GetOsInfo(os);
  text = u"%os%";
  qel::ExpandReportVariables(libc, text, u"", u"", u"", u"");
  EXPECT_EQ(text, os.description);
}

TEST_F(UserFoldersTest, FolderVariables) {
  // The folders are inserted without a trailing slash, so the text has to bring its own separator.
  WStr text = u"%userappdata%/x|%commonappdata%";
  qel::ExpandReportVariables(0, text, u"", u"", u"", u"");
  EXPECT_EQ(Utf8(text), FDir + "/data/x|/var/lib");
}

TEST(QelProcessAutoAction, AutoActionDue) {
  const int64_t now = 13'000'000'000;
  qel::TExceptionTimes recent{};
  for (size_t i = 0; i < recent.size(); ++i) recent[i] = now - static_cast<int64_t>(i) * 6;  // oldest 54 s ago
  qel::TExceptionTimes nine = recent;
  // A zero entry means that fewer than ten exceptions have been recorded.
  nine[9] = 0;
  qel::TExceptionTimes oneOld = recent;
  oneOld[9] = now - 61;
  struct Case {
    uint32_t value;
    const qel::TExceptionTimes& times;
    bool due;
  };
  const qel::TExceptionTimes none{};
  // 0 switches the action off and 1 makes it due even without any history. Larger values are a
  // span in seconds that must hold all ten times, the limit included: an oldest entry of 61
  // seconds fails 60 and passes 61, and one of 54 seconds fails 53.
  const Case cases[] = {
      {0, recent, false}, {1, none, true},    {60, none, false},  {60, nine, false},
      {60, recent, true}, {60, oneOld, false}, {61, oneOld, true}, {53, recent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(qel::AutoActionDue(c.value, c.times, now), c.due);
  }
  // The recorded history against the current time.
  qel::TExceptionTimes times{};
  const int64_t current = qel::SecondsSince1601();
  for (int64_t& t : times) t = current;
  // The overload without times reads this shared history and the real clock. Ten entries of the
  // current second fit into 60 seconds, and clearing one of them is enough to make the action not
  // due.
  qel::SetExceptionTimes(times);
  EXPECT_TRUE(qel::AutoActionDue(60));
  times[9] = 0;
  qel::SetExceptionTimes(times);
  EXPECT_FALSE(qel::AutoActionDue(60));
  // An empty history is left behind so that later tests do not find ten recent exceptions.
  qel::SetExceptionTimes(qel::TExceptionTimes{});
}

}  // namespace
