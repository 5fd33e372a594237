// The interception points in real processes: each crash runs in a forked child that starts the
// interception with automatic saving on (the saved report goes to a file the parent reads), then
// faults, throws or lets a thread fail.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/foundation/zdbcommon_thread.h"
#include "platform/sysinfo.h"
#include "report/qelcentral.h"
#include "report/qelexception.h"
#include "report/qelintercept.h"
#include "report/qelsettings.h"
#include "report/qelstartup.h"
#include "report/qelthreads.h"

namespace {

using qel::WStr;

std::string Narrow(const WStr& Text) { return qel::WideStrToUtf8(Text); }

// A missing file gives an empty string, so a child that saved no report fails the checks on the
// content. Binary mode keeps the line breaks as written, which HeaderValue depends on.
std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- the child's side ----
struct TChildResult {
  bool Exited = false;
  // Stays -1 unless the child ended by itself; a child killed by a signal has no exit code.
  int ExitCode = -1;
  // Stays 0 unless a signal ended the child.
  int Signal = 0;
  std::string Report;
};

// Runs Body in a forked child after the program's start-up; the child ends with Body's result.
TChildResult RunChild(const std::function<int()>& Body) {
  // Each run gets a folder of its own, so a report left by another run cannot be mistaken for this
  // one.
  char folder[] = "/tmp/qelinterceptXXXXXX";
  EXPECT_NE(mkdtemp(folder), nullptr);
  const std::string save = std::string(folder) + "/bugreport.txt";
  const pid_t child = fork();
  if (child == 0) {
    // Start-up happens after the fork and so only in the child. The test process keeps running
    // without the interception, which the test of engine threads without the hook relies on.
    qel::StartInterception();
    // The library's own automatic save writes the complete report to the file.
    const std::shared_ptr<qel::TIQESettings> settings = qel::SettingsForModule(qel::InitModuleHandle());
    settings->SetPropStr("Plugins", u"");
    settings->SetAutoSave(true);
    settings->SetAutoSaveIfNotSent(false);
    settings->SetAutoSend(false);
    settings->SetBugReportFile(qel::Utf8ToWideStr(save));
    // The current hooks are read, two are taken out and the set is written back, so the remaining
    // ones stay as they are.
    qel::TExceptionHooks hooks = qel::ExceptionHooks();
    hooks.PresentException = nullptr;
    hooks.TakeScreenshot = nullptr;
    qel::SetExceptionHooks(hooks);
    qel::TCentralHooks central;
    central.ProgramKind = qel::TProgramKind::Console;
    qel::SetCentralHooks(central);
    const int result = Body();
    qel::StopInterception();
    // Reached only when Body returns. _exit skips the exit handlers and static destructors that
    // the child inherited from the test program.
    _exit(result);
  }
  TChildResult r;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  pid_t done = 0;
  // WNOHANG makes waitpid return 0 while the child still runs, so the loop can watch the deadline;
  // a plain wait would hang the whole test run together with a stuck child.
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    kill(child, SIGKILL);
    // The second wait blocks until the killed child is collected and fills status, so the result
    // then shows signal SIGKILL instead of an exit code.
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the child did not end";
  }
  r.Exited = WIFEXITED(status);
  r.ExitCode = r.Exited ? WEXITSTATUS(status) : -1;
  r.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // The file is read only after the child has ended, so it is no longer being written.
  r.Report = ReadFile(save);
  // rmdir removes only empty folders, so the report file has to go first.
  unlink(save.c_str());
  rmdir(folder);
  return r;
}

// Finds a line that starts with the name and a blank, skips blanks, one optional colon and more
// blanks, and returns the rest of the line. From "exception message : Division by zero." it
// returns "Division by zero." The search includes the preceding line break, so the very first line
// of the report is never found. A missing name gives an empty string.
std::string HeaderValue(const std::string& Report, const std::string& Name) {
  const size_t at = Report.find("\r\n" + Name + " ");
  if (at == std::string::npos) return std::string();
  size_t from = Report.find_first_not_of(' ', at + 2 + Name.size());
  if (from < Report.size() && Report[from] == ':') from = Report.find_first_not_of(' ', from + 1);
  return Report.substr(from, Report.find("\r\n", from) - from);
}

// Writes lower-case digits without leading zeros, the form the report uses for addresses: 0x1c
// becomes "$1c".
std::string HexOf(uintptr_t Value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "$%lx", static_cast<unsigned long>(Value));
  return buffer;
}

namespace crash {
// The volatile variables keep the compiler from working out the results in advance: the bad read
// needs a place to go, the divisor must not be known to be zero, and the recursion must seem able
// to end.
volatile int gSink = 0;
volatile int gZero = 0;
volatile bool gStop = false;
// Set by the parent before the fork; the child inherits the pointer and the mapping at the same
// address.
char* gNoAccessPage = nullptr;

// noinline keeps the function as a frame of its own, so that its name can appear in the report.
// The sanitizers are switched off here because they would otherwise step in before the processor's
// fault reaches the interception.
__attribute__((noinline, no_sanitize("address", "undefined"))) void ReadThroughBadPointer() {
  gSink = *reinterpret_cast<volatile int*>(gNoAccessPage + 16);
}
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughBadPointer() {
  *reinterpret_cast<volatile int*>(gNoAccessPage + 32) = 7;
}
__attribute__((noinline, no_sanitize("undefined"))) int DivideByZero(int Value) { return Value / gZero; }
// Each call uses more than 512 bytes of stack. The addition after the inner call keeps it from
// being a tail call, which the compiler could turn into a loop that never exhausts the stack.
__attribute__((noinline, no_sanitize("address"))) int Recurse(int Depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(Depth);
  if (gStop) return 0;
  return Recurse(Depth + 1) + pad[0];
}

__attribute__((noinline)) void ThrowingFunction() { throw std::runtime_error("the parser gave up"); }
// Keeps the exception object alive after CatchIt has returned, so that it can be thrown again from
// a quite different stack.
std::exception_ptr gCaught;
__attribute__((noinline)) void CatchIt() {
  try {
    ThrowingFunction();
  } catch (...) {
    gCaught = std::current_exception();
  }
}
// No handler above: the exception thrown long before ends the program here.
__attribute__((noinline)) void RethrowUnhandled() noexcept { std::rethrow_exception(gCaught); }

class TFailingThread final : public zdb::TZDBThread {
 public:
  TFailingThread() : zdb::TZDBThread(true) {}
  // Waits for the thread while the object is still complete. Once this destructor has finished,
  // the part that overrides Execute is gone.
  ~TFailingThread() override { TerminateAndWait(); }

 protected:
  void Execute() override { FailInThread(); }

 private:
  __attribute__((noinline)) static void FailInThread() { throw std::logic_error("worker lost its table"); }
};
}  // namespace crash

// Reserves a page that allows neither reading nor writing. An access to it is certain to fault at
// an address the test knows, and nothing else can be mapped there meanwhile. Returns null when the
// mapping fails.
char* NoAccessPage() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return page == MAP_FAILED ? nullptr : static_cast<char*>(page);
}

// ---- processor exceptions ----

TEST(InterceptSignals, BadPointersGiveTheAccessViolationTextWithModuleAndKindOfAccess) {
  struct TCase {
    const char* Name;
    void (*Crash)();
    const char* Access;
    uintptr_t Offset;
  };
  // The offsets repeat the 16 and 32 that the two functions add to the page address.
  const TCase cases[] = {{"read", crash::ReadThroughBadPointer, "Read", 16},
                         {"write", crash::WriteThroughBadPointer, "Write", 32}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The page must exist before RunChild forks, because the child works on its inherited copy.
    crash::gNoAccessPage = NoAccessPage();
    ASSERT_NE(crash::gNoAccessPage, nullptr);
    const TChildResult r = RunChild([&c] {
      c.Crash();
      return 0;
    });
    // Exit code 1 means that the interception handled the fault and ended the process itself. Code
    // 0 would mean that the access did not fault, and a signal that the fault was not handled.
    EXPECT_TRUE(r.Exited && r.ExitCode == 1) << "exit " << r.ExitCode << " signal " << r.Signal;
    const std::string message = HeaderValue(r.Report, "exception message");
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(message.rfind("Access violation at address $", 0), 0u) << r.Report;
    EXPECT_NE(message.find(" in module 'report_tests'. "), std::string::npos) << message;
    // The parent can calculate the address because the fork keeps the layout: for a page at
    // 0x7f0000000000 the read case expects "Read of address $7f0000000010".
    EXPECT_NE(message.find(std::string(c.Access) + " of address " +
                           HexOf(reinterpret_cast<uintptr_t>(crash::gNoAccessPage) + c.Offset)),
              std::string::npos)
        << message;
    // The crashing function heads the main thread's trace.
    const std::string function = c.Access == std::string("Read") ? "ReadThroughBadPointer" : "WriteThroughBadPointer";
    EXPECT_NE(r.Report.find(function), std::string::npos) << r.Report;
    munmap(crash::gNoAccessPage, 4096);
  }
}

TEST(InterceptSignals, DivisionByZeroAndStackOverflowAreReported) {
  const TChildResult division = RunChild([] { return crash::DivideByZero(10); });
  EXPECT_TRUE(division.Exited && division.ExitCode == 1) << division.Signal;
  // The full stop belongs to the report's message; SystemExceptionText gives the same text without
  // it.
  EXPECT_EQ(HeaderValue(division.Report, "exception message"), "Division by zero.") << division.Report;
  EXPECT_NE(division.Report.find("DivideByZero"), std::string::npos) << division.Report;

  // The overflowing thread has no stack left for a signal handler, so a report can only come about
  // when the handler runs on a separate stack.
  const TChildResult overflow = RunChild([] { return crash::Recurse(0); });
  EXPECT_TRUE(overflow.Exited && overflow.ExitCode == 1) << overflow.Signal;
  EXPECT_EQ(HeaderValue(overflow.Report, "exception message"), "Stack overflow.") << overflow.Report.substr(0, 2000);
  EXPECT_NE(overflow.Report.find("Recurse"), std::string::npos);
}

TEST(InterceptTexts, SignalsMapToTheSystemCodesAndTheirMessages) {
  struct TCase {
    int Signal, Code;
    uint32_t Expected;
    const char16_t* Text;
  };
  // Several codes may share one text, as the invalid operation and the inexact result do. Codes
  // without a text of their own appear as "External exception" with the code in hexadecimal.
  const TCase cases[] = {
      {SIGFPE, FPE_INTDIV, qel::kExceptIntDivideByZero, u"Division by zero"},
      {SIGFPE, FPE_INTOVF, qel::kExceptIntOverflow, u"Integer overflow"},
      {SIGFPE, FPE_FLTDIV, qel::kExceptFltDivideByZero, u"Floating point division by zero"},
      {SIGFPE, FPE_FLTOVF, qel::kExceptFltOverflow, u"Floating point overflow"},
      {SIGFPE, FPE_FLTUND, qel::kExceptFltUnderflow, u"Floating point underflow"},
      {SIGFPE, FPE_FLTINV, qel::kExceptFltInvalidOperation, u"Invalid floating point operation"},
      {SIGFPE, FPE_FLTRES, qel::kExceptFltInexactResult, u"Invalid floating point operation"},
      {SIGFPE, FPE_FLTSUB, qel::kExceptArrayBoundsExceeded, u"Range check error"},
      {SIGILL, ILL_PRVOPC, qel::kExceptPrivInstruction, u"Privileged instruction"},
      {SIGILL, ILL_ILLOPC, qel::kExceptIllegalInstruction, u"External exception C000001D"},
      {SIGBUS, BUS_ADRERR, qel::kExceptInPageError, u"External exception C0000006"},
      {SIGBUS, BUS_ADRALN, qel::kExceptDatatypeMisalignment, u"External exception 80000002"},
      {SIGSEGV, SEGV_MAPERR, qel::kExceptAccessViolation, u"Access Violation"},
  };
  for (const TCase& c : cases) {
    // Signal and code are packed into one number to identify the case in a failure: SIGFPE, 8,
    // with FPE_INTDIV, 1, shows as 801.
    SCOPED_TRACE(c.Signal * 100 + c.Code);
    // The fault address 0x10 lies far from the given stack pointer, so the SIGSEGV case cannot be
    // taken for a stack overflow.
    EXPECT_EQ(qel::ExceptionCodeOfSignal(c.Signal, c.Code, 0x10, 0x7ffff0000000), c.Expected);
    EXPECT_EQ(qel::SystemExceptionText(c.Expected), c.Text);
  }
  EXPECT_EQ(qel::SystemExceptionText(qel::kExceptStackOverflow), u"Stack overflow");
  EXPECT_EQ(qel::SystemExceptionText(qel::kExceptControlC), u"Control-C hit");
  // Unmapped memory just below the stack pointer is the stack running out; readable memory there is not.
  char* page = NoAccessPage();
  ASSERT_NE(page, nullptr);
  // The assumed stack pointer is 64 bytes past the end of the page. The fault at offset 4000 is
  // then 4096 + 64 - 4000 = 160 bytes below it, inside memory that cannot be read.
  const auto sp = reinterpret_cast<uintptr_t>(page) + 4096 + 64;
  EXPECT_EQ(qel::ExceptionCodeOfSignal(SIGSEGV, SEGV_ACCERR, reinterpret_cast<uintptr_t>(page) + 4000, sp),
            qel::kExceptStackOverflow);
  volatile char local = 0;
  const auto here = reinterpret_cast<uintptr_t>(&local);
  // The address is only 16 bytes below the assumed stack pointer, but it belongs to a live local
  // variable. Being near is therefore not enough for a stack overflow.
  EXPECT_EQ(qel::ExceptionCodeOfSignal(SIGSEGV, SEGV_ACCERR, here, here + 16), qel::kExceptAccessViolation);
  munmap(page, 4096);
}

TEST(InterceptTexts, AccessViolationTextNamesTheModuleOnlyForItsCode) {
  // The address of a function of this program is certain to lie in its own module, unlike the 0x10
  // and 0 used below.
  const auto code = reinterpret_cast<uintptr_t>(&crash::ReadThroughBadPointer);
  const WStr inside = qel::FormatAccessViolation(code, true, 0x1c);
  EXPECT_EQ(Narrow(inside), "Access violation at address " + HexOf(code) + " in module 'report_tests'. Write of address $1c");
  // Where the code address belongs to no module, the text falls back to the short form without any
  // address.
  EXPECT_EQ(qel::FormatAccessViolation(0x10, false, 0x10), u"Access Violation");
  EXPECT_EQ(qel::FormatAccessViolation(0, false, 0), u"Access Violation");
  EXPECT_EQ(qel::AddressText(0), u"$0");
  EXPECT_EQ(qel::AddressText(0xABCDEF012345), u"$abcdef012345");
}

// ---- C++ exceptions ----

TEST(InterceptExceptions, AnUncaughtExceptionIsReportedWithItsClassMessageAndThrowStack) {
  const TChildResult r = RunChild([] {
    // CatchIt has returned before the rethrow. The second function is noexcept, so the exception
    // cannot leave it and std::terminate is called.
    crash::CatchIt();
    crash::RethrowUnhandled();
    return 0;
  });
  // Leaves open whether the process ends by a signal or with an error code; only a normal end with
  // 0 would be wrong.
  EXPECT_FALSE(r.Exited && r.ExitCode == 0);
  EXPECT_EQ(HeaderValue(r.Report, "exception class"), "std::runtime_error") << r.Report;
  EXPECT_EQ(HeaderValue(r.Report, "exception message"), "the parser gave up.");
  // The frames of the throw are long gone when the program ends: they come from the throw hook.
  const size_t trace = r.Report.find("ThrowingFunction");
  ASSERT_NE(trace, std::string::npos) << r.Report;
  // The search starts at the throwing function, so the caller has to appear after it, as in a
  // stack listed from the innermost frame outwards.
  EXPECT_NE(r.Report.find("CatchIt", trace), std::string::npos);
}

TEST(InterceptExceptions, ThrowsAreRecordedPerThreadOnlyWhileSwitchedOn) {
  // Clears what earlier tests may have recorded on this thread.
  qel::ResetThreadExceptionInfo();
  qel::TRaiseRecord record;
  try {
    crash::ThrowingFunction();
  } catch (...) {
    EXPECT_FALSE(qel::RaiseRecordOf(std::current_exception(), record)) << "recording is off";
  }
  qel::SetRecordRaises(true);
  // Holds the exception beyond its handler, so that the record can still be compared with the very
  // same object.
  std::exception_ptr caught;
  try {
    crash::ThrowingFunction();
  } catch (...) {
    caught = std::current_exception();
  }
  ASSERT_TRUE(qel::RaiseRecordOf(caught, record));
  EXPECT_NE(record.RaiseAddr, 0u);
  ASSERT_GE(record.FrameCount, 2u);
  // The frame list starts with the place of the throw itself.
  EXPECT_EQ(record.Frames[0], record.RaiseAddr);
  EXPECT_EQ(*record.Type, typeid(std::runtime_error));
  // The prepared stack is a plain sequence of addresses: with 8-byte addresses, 5 frames take 40
  // bytes.
  EXPECT_EQ(qel::PreparedStackOf(record).size(), record.FrameCount * sizeof(uintptr_t));
  // Another thread has its own record; another exception is not this one.
  std::thread([] {
    qel::TRaiseRecord none;
    EXPECT_FALSE(qel::LastRaiseRecord(none));
  }).join();
  // This exception has the same class as the recorded one, so a match has to depend on the object
  // and not on its type.
  EXPECT_FALSE(qel::RaiseRecordOf(std::make_exception_ptr(std::runtime_error("x")), record));
  // Recording is a process-wide state that would otherwise stay on for the tests that follow.
  qel::SetRecordRaises(false);
  qel::ResetThreadExceptionInfo();
  EXPECT_FALSE(qel::LastRaiseRecord(record));
}

// ---- threads ----

TEST(InterceptThreads, AnExceptionLeavingAnEngineThreadIsReportedAndTheProcessGoesOn) {
  const TChildResult r = RunChild([] {
    crash::TFailingThread thread;
    thread.Resume();
    const int32_t result = thread.WaitFor();
    // The child's exit code carries the outcome: 0 when the failed thread reports -1, 10 for any
    // other result. Reaching this line at all shows that the exception did not end the process.
    return result == -1 ? 0 : 10;
  });
  EXPECT_TRUE(r.Exited && r.ExitCode == 0) << "exit " << r.ExitCode << " signal " << r.Signal;
  EXPECT_EQ(HeaderValue(r.Report, "exception class"), "std::logic_error") << r.Report;
  EXPECT_EQ(HeaderValue(r.Report, "exception message"), "worker lost its table.");
  EXPECT_NE(r.Report.find("FailInThread"), std::string::npos) << r.Report;
}

TEST(InterceptThreads, EngineThreadsWithoutTheHookKeepTheirResult) {
  // Holds because RunChild starts the interception only in forked children.
  ASSERT_EQ(zdb::ThreadExceptionHook(), nullptr);
  crash::TFailingThread thread;
  thread.Resume();
  // The same failing thread gives 0 here and -1 when the hook is installed.
  EXPECT_EQ(thread.WaitFor(), 0);
}

TEST(InterceptThreads, ThreadNamesAreRecordedForTheCallerAndForAnotherThread) {
  qel::SetRecordRaises(true);
  uint32_t ownTid = 0;
  std::thread own([&ownTid] {
    ownTid = platform::ThreadId();
    pthread_setname_np(pthread_self(), "qel-own-name");
    // The description is taken inside the thread, while its id is certain to belong to it.
    EXPECT_NE(Narrow(qel::DescribeThread(ownTid, true)).find("qel-own-name"), std::string::npos);
  });
  own.join();

  // 0 means that the thread has not yet stored its id; the wait below relies on no thread having
  // that id.
  std::atomic<uint32_t> otherTid{0};
  // Keeps the other thread alive until it has been named and described. Its handle and its id must
  // both still be valid for that.
  std::atomic<bool> named{false};
  std::thread other([&] {
    otherTid = platform::ThreadId();
    while (!named.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (otherTid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pthread_setname_np(other.native_handle(), "qel-given-name"), 0);
  // The exact form is the name followed by the thread id in hexadecimal, in parentheses and with a
  // dollar sign.
  EXPECT_EQ(Narrow(qel::DescribeThread(otherTid.load(), true)), "qel-given-name ($" + Narrow(qel::UIntToHexW(otherTid.load())) + ")");
  named = true;
  other.join();

  // A long UTF-8 name is kept whole in the list; the kernel's copy is cut at a character boundary.
  std::thread([] {
    // Id 0 stands for the calling thread, as the lookup by its real id on the next line shows.
    qel::NameThread(0, "Überwachung der Tabellen");
    EXPECT_EQ(Narrow(qel::DescribeThread(platform::ThreadId(), true)).rfind("Überwachung der Tabellen ($", 0), 0u);
    char kernel[32] = {};
    pthread_getname_np(pthread_self(), kernel, sizeof kernel);
    // The kernel keeps 15 bytes and a closing zero. The first letter takes two bytes in UTF-8, so
    // these 14 characters fill the 15 bytes exactly.
    EXPECT_EQ(std::string(kernel), "Überwachung de");
  }).join();
  qel::SetRecordRaises(false);
}

}  // namespace

namespace {

// ---- class filters ----

TEST(InterceptFilters, TheFirstFilterNamingTheClassOrABaseDecides) {
  auto module = qel::SettingsForModule(0);
  // Restores the module's settings however the test ends.
  struct TRestore {
    // Must stay the first member: members are initialised in the order of declaration, and the
    // ones below read their old values through it.
    std::shared_ptr<qel::TIQESettings> M;
    qel::WStr F1 = M->GetPropStr("F1Classes"), F2 = M->GetPropStr("F2Classes"), Assis = M->GetPropStr("F2Assis");
    int32_t Show1 = M->GetPropInt("F1ShowCfg"), Show2 = M->GetPropInt("F2ShowCfg"), ShowGn = M->GetPropInt("GnShowCfg");
    int32_t Depth = M->GetPropInt("ScrShotDepth");
    bool No1 = M->GetPropBool("F1NoBugRep"), No2 = M->GetPropBool("F2NoBugRep"), NoShot = M->GetPropBool("GnNoScrShot");
    // Runs on every way out of the test, also when an exception leaves it, so the changed filters
    // cannot affect other tests.
    ~TRestore() {
      M->SetPropStr("F1Classes", F1), M->SetPropStr("F2Classes", F2), M->SetPropStr("F2Assis", Assis);
      M->SetPropInt("F1ShowCfg", Show1), M->SetPropInt("F2ShowCfg", Show2), M->SetPropInt("GnShowCfg", ShowGn);
      M->SetPropInt("ScrShotDepth", Depth);
      M->SetPropBool("F1NoBugRep", No1), M->SetPropBool("F2NoBugRep", No2), M->SetPropBool("GnNoScrShot", NoShot);
    }
  } restore{module};
  module->SetPropStr("F1Classes", u"zdb::EZDBException");
  // The blanks around the names are deliberate: the list must still match after it is split at the
  // comma.
  module->SetPropStr("F2Classes", u" MyError ,  std::logic_error ");
  // Each of the three sets gets a different show setting, so the value found on the exception
  // tells which one was applied.
  module->SetPropInt("F1ShowCfg", qel::ssSimpleBox);
  module->SetPropInt("F2ShowCfg", qel::ssNothing);
  module->SetPropInt("GnShowCfg", qel::ssDetailBox);
  module->SetPropBool("F2NoBugRep", true);
  module->SetPropBool("F1NoBugRep", false);
  module->SetPropStr("F2Assis", u"SaveAssistant");
  module->SetPropInt("ScrShotDepth", 8);
  module->SetPropBool("GnNoScrShot", false);

  struct TCase {
    std::exception_ptr Object;
    int32_t Filter;
    qel::TQEShowSetting Show;
    bool BugReport;
  };
  // std::out_of_range derives from std::logic_error and so falls under filter 2, while
  // std::runtime_error does not. An exception without an object matches no filter and gets the
  // general settings.
  const TCase cases[] = {
      {std::make_exception_ptr(std::out_of_range("a base class is named")), 2, qel::ssNothing, false},
      {std::make_exception_ptr(std::logic_error("the class itself")), 2, qel::ssNothing, false},
      {std::make_exception_ptr(std::runtime_error("no filter")), 0, qel::ssDetailBox, true},
      {std::exception_ptr(), 0, qel::ssDetailBox, true},
  };
  for (const TCase& c : cases) {
    qel::TIQEException::TData data;
    data.ExceptObject = c.Object;
    auto e = qel::MakeExceptionObject(0, data);
    SCOPED_TRACE(Narrow(e->GetExceptClass()));
    // Switched off beforehand, so that a screenshot wanted afterwards can only come from
    // ApplyClassFilters.
    e->SetCreateScreenShot(false);
    // Returns the number of the filter that decided, or 0 when the general settings apply.
    EXPECT_EQ(qel::ApplyClassFilters(*e), c.Filter);
    EXPECT_EQ(e->GetShowSetting(), c.Show);
    EXPECT_EQ(e->GetCreateBugReport(), c.BugReport);
    EXPECT_EQ(e->GetShowAssistant(), c.Filter == 2 ? u"SaveAssistant" : u"");
    // The general set takes screenshots at depth 8; filter 2 keeps its own switch (off here).
    EXPECT_EQ(e->GetCreateScreenShot(), c.Filter == 0 || !module->GetFilter2NoScreenShot());
  }
}

}  // namespace
