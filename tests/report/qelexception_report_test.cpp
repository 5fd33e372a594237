// The bug report of an exception object: layout, header items, sections, completion, duplicate keys,
// and a full report of a child process that crashes with 20 threads running.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "report/qeldisasm_link.h"
#include "report/qelexception.h"

namespace {

using qel::TIQEException;
using qel::WStr;

std::string Narrow(const WStr& Text) { return qel::WideStrToUtf8(Text); }

// Whether Text matches Pattern, where '#' stands for a decimal digit, 'h' for a lower-case hexadecimal
// digit and '+' for one or more decimal digits; every other character stands for itself.
bool MatchesAt(const std::string& Text, size_t At, const std::string& Pattern) {
  size_t t = At;
  for (size_t p = 0; p < Pattern.size(); ++p) {
    const char c = Pattern[p];
    // '+' takes the whole run of digits: "+ms" on "48ms" uses up "48" and goes on at 'm'. A '#'
    // directly behind '+' could never match.
    if (c == '+') {
      if (t >= Text.size() || !isdigit(static_cast<unsigned char>(Text[t]))) return false;
      while (t < Text.size() && isdigit(static_cast<unsigned char>(Text[t]))) ++t;
      continue;
    }
    if (t >= Text.size()) return false;
    const char x = Text[t++];
    // True on a mismatch. isxdigit() also accepts 'A' to 'F', which isupper() then turns down. The
    // casts matter because a negative char is undefined input for the ctype functions.
    if (c == '#' ? !isdigit(static_cast<unsigned char>(x)) : c == 'h' ? !isxdigit(static_cast<unsigned char>(x)) || isupper(static_cast<unsigned char>(x)) : c != x)
      return false;
  }
  return true;  // the text may go on behind the pattern
}

// The "callstack crc" line holds the three keys.
bool HasCrcLine(const std::string& Text) {
  const size_t at = Text.find("callstack crc");
  if (at == std::string::npos) return false;
  // Names are padded to a common width, so the separator is searched for behind the name. The line
  // break in the pattern makes further text behind the third key fail.
  const size_t colon = Text.find(": ", at);
  return colon != std::string::npos && MatchesAt(Text, colon, ": $hhhhhhhh, $hhhhhhhh, $hhhhhhhh\r\n");
}

// Completion is held back so that a test can look at the placeholders first and then choose the
// moment of completion with GetBugReport(true).
std::shared_ptr<TIQEException> MakeException(std::exception_ptr Object) {
  TIQEException::TData data;
  data.ExceptObject = std::move(Object);
  auto e = TIQEException::Make(0, data);
  e->SetDontCompleteYet(true);
  e->SetListThreads(false);
  return e;
}

TEST(BugReportLayout, HeaderNamesArePaddedAndContentsKeptOnOneLine) {
  // The list works without parents, but AcceptData(true) must come before the first SetContent,
  // because a new list refuses contents.
  qel::TIQEFields header(nullptr, nullptr);
  header.AcceptData(true);
  header.SetContent(u"date/time", u"2016-12-20, 09:05:07, 48ms");
  header.SetContent(u"exception message", u"a\r\nb  c\rd\ne");
  header.SetContent(u"empty", u"");  // dropped
  // The longest name sets the width: "exception message" has 17 characters, so "date/time" with 9
  // gets 8 more blanks before " : ". No line break ends the block, since a section brings its own
  // in front.
  EXPECT_EQ(qel::HeaderBlockText(header),
            u"date/time         : 2016-12-20, 09:05:07, 48ms\r\n"
            u"exception message : a b c d e");
}

TEST(BugReportLayout, SectionLinesAreTrimmedAndEmptyLinesWrittenAsDots) {
  qel::TIQEFields sections(nullptr, nullptr);
  sections.AcceptData(true);
  // (The list trims a content's ends: a trailing line break never reaches the layout.)
  sections.SetContent(u"main thread ($1):", u"first  \r\n\r\nthird\r\n");
  sections.SetContent(u"cpu registers", u"rax = 1");
  sections.SetContent(u"lf", u"x\ny\rz");
  // An empty line opens a section, while an empty line inside a content becomes a dot; that lets a
  // search for a double line break find section borders. The colon is added unless the name
  // already ends in one, as the first name does.
  EXPECT_EQ(qel::SectionBlocksText(sections),
            u"\r\n\r\nmain thread ($1):\r\nfirst\r\n.\r\nthird"
            u"\r\n\r\ncpu registers:\r\nrax = 1"
            u"\r\n\r\nlf:\r\nx\r\ny\r\nz");
}

TEST(BugReportLayout, RegistersAndStackDump) {
  qel::TCpuContext context;
  context.Rax = 0x1234;
  context.Rip = 0xdeadbeefcafe;
  const WStr registers = qel::CpuRegistersText(context);
  EXPECT_EQ(registers.substr(0, 24), u"rax = 0000000000001234\r\n");
  EXPECT_NE(registers.find(u"rip = 0000deadbeefcafe"), WStr::npos);
  EXPECT_EQ(std::count(registers.begin(), registers.end(), u'\n'), 16);

  alignas(16) uint8_t bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<uint8_t>(i == 0 ? 'A' : i);
  const auto base = reinterpret_cast<uintptr_t>(bytes);
  const std::string dump = Narrow(qel::StackDumpText(base, base + 40));
  std::vector<std::string> rows;
  // The piece behind the last line break counts as a row too, so a dump ending in a line break
  // would give a fourth, empty row. 40 bytes make two rows of 16 and one of 8.
  for (size_t start = 0;;) {
    const size_t end = dump.find("\r\n", start);
    rows.push_back(dump.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  ASSERT_EQ(rows.size(), 3u);  // ends at the region's end
  char address[20];
  std::snprintf(address, sizeof address, "%016llx", static_cast<unsigned long long>(base));
  EXPECT_EQ(rows[0], std::string(address) + "  41 01 02 03 04 05 06 07 - 08 09 0a 0b 0c 0d 0e 0f  A...............");
  // The last row: 8 readable bytes, then blanks where the region ends.
  EXPECT_EQ(rows[2].substr(18), "20 21 22 23 24 25 26 27   " + std::string(24, ' ') + "  !\"#$%&'");
}

TEST(BugReportHeader, ItemsOrderAndExceptionNumbers) {
  auto first = MakeException(std::make_exception_ptr(std::runtime_error("Disk full")));
  auto header = first->GetBugReportHeader();
  std::vector<WStr> names;
  for (int32_t i = 0; i < header->GetItemCount(); ++i) names.push_back(header->GetItem(i));
  // An absent name gives names.size(), so "less than the size" means present and "equal to the
  // size" means left out. The capture by reference lets position follow names when it is refilled.
  auto position = [&names](const WStr& Name) {
    return std::find(names.begin(), names.end(), Name) - names.begin();
  };
  for (const char16_t* name : {u"date/time", u"computer name", u"user name", u"operating system", u"process id",
                           u"executable", u"qelExcept version", u"callstack crc", u"exception number",
                           u"exception class", u"exception message"})
    EXPECT_LT(position(name), static_cast<ptrdiff_t>(names.size())) << Narrow(name);
  EXPECT_LT(position(u"date/time"), position(u"computer name"));
  EXPECT_LT(position(u"qelExcept version"), position(u"callstack crc"));
  EXPECT_EQ(position(u"wts client name"), static_cast<ptrdiff_t>(names.size()));  // empty: left out
  EXPECT_EQ(header->GetContent(u"qelExcept version"), u"4.0.11");
  EXPECT_EQ(header->GetContent(u"callstack crc"), u"will be calculated soon");
  EXPECT_EQ(header->GetContent(u"exception class"), u"std::runtime_error");
  EXPECT_EQ(header->GetContent(u"exception message"), u"Disk full.");
  const std::string date = Narrow(header->GetContent(u"date/time"));
  EXPECT_TRUE(MatchesAt(date, 0, "####-##-##, ##:##:##, +ms") && date.back() == 's') << date;
  const int64_t number = std::stoll(Narrow(header->GetContent(u"exception number")));

  // Items added later land directly in front of "callstack crc" (several items were dropped).
  header->SetContent(u"user field", u"x");
  header->SetContent(u"second field", u"y");
  names.clear();
  for (int32_t i = 0; i < header->GetItemCount(); ++i) names.push_back(header->GetItem(i));
  // The insert position moves along: "user field" goes in first, then "second field" between it
  // and the crc line.
  EXPECT_EQ(position(u"second field"), position(u"callstack crc") - 1);
  EXPECT_EQ(position(u"user field"), position(u"callstack crc") - 2);

  // The next exception gets the next number; a message equal to the class name is not repeated.
  struct Same : std::exception {
    const char* what() const noexcept override { return "(anonymous namespace)::Same"; }
  };
  auto second = MakeException(std::make_exception_ptr(Same{}));
  // Taking the class name from the object makes both texts equal, whatever form the class name is
  // reported in.
  second->SetExceptMessage(second->GetExceptClass());
  auto header2 = second->GetBugReportHeader();
  EXPECT_EQ(std::stoll(Narrow(header2->GetContent(u"exception number"))), number + 1);
  EXPECT_EQ(header2->FindItem(u"exception message"), -1);
}

TEST(BugReportHeader, CommandLineValuesAreRedacted) {
  // A value can follow "=" or stand as its own argument: "-v" stays and the "s3cret2" behind it
  // becomes "***". "--verbose" has no value and stays whole.
  const WStr text = qel::RedactedCommandLine({"--user=admin", "--password=s3cret", "-v", "s3cret2", "--verbose"});
  EXPECT_EQ(text.find(u"s3cret"), WStr::npos);
  EXPECT_EQ(text.find(u"admin"), WStr::npos);
  EXPECT_NE(text.find(u" --user=*** --password=*** -v *** --verbose"), WStr::npos);
}

TEST(BugReportCompletion, TheCrcLineIsFilledWhenTheReportIsComplete) {
  auto e = MakeException(std::make_exception_ptr(std::logic_error("bad")));
  e->SetShowCpuRegisters(true);  // no context: no registers section
  e->SetPropStr("Plugins", u"MODULES|nosuch");
  auto sections = e->GetBugReportSections();
  EXPECT_EQ(sections->FindItem(u"cpu registers"), -1);
  EXPECT_EQ(sections->GetContent(u"modules"), u">> will be calculated soon");
  ASSERT_GE(sections->GetItemCount(), 1);
  EXPECT_NE(sections->GetContent(sections->GetItem(0)).find(u">> stack will be calculated soon"), WStr::npos);
  // Composing header and sections leaves the placeholders standing; GetBugReport(true) below
  // completes the report in spite of SetDontCompleteYet(true).
  EXPECT_FALSE(e->IsComplete());

  const std::string text = Narrow(e->GetBugReport(true));
  EXPECT_TRUE(e->IsComplete());
  EXPECT_TRUE(HasCrcLine(text)) << text;
  EXPECT_EQ(text.find("will be calculated soon"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\r\nmodules:\r\n"), std::string::npos);
  EXPECT_NE(text.find("report_tests"), std::string::npos);
  // The text is cached until the next change.
  EXPECT_EQ(Narrow(e->GetBugReport(true)), text);
  e->GetBugReportHeader()->SetContent(u"extra", u"value");
  EXPECT_NE(Narrow(e->GetBugReport(true)).find("extra"), std::string::npos);
}

TEST(BugReportCompletion, TheCompletionThreadFinishesTheReport) {
  auto e = MakeException(std::make_exception_ptr(std::runtime_error("threaded")));
  e->SetDontCompleteYet(false);
  e->SetMultiThreadedComplete(true);
  e->SetPropStr("Plugins", u"");
  e->GetBugReportSections();
  // The call must not return before the completion is done, or placeholders would still be in the
  // text.
  const std::string text = Narrow(e->GetBugReport(true));
  EXPECT_TRUE(e->IsComplete());
  EXPECT_EQ(text.find("will be calculated soon"), std::string::npos) << text;
  EXPECT_NE(e->GetCompleteThreadId(), 0u);
}

// ---- a crash with 20 threads ----

namespace crash_fixture {
volatile int* gNowhere = nullptr;
int gPipe = -1;
// Counts the workers that have reached ParkedWorker. The main thread waits for all 20, so none is
// still starting when the crash comes.
std::atomic<int> gWaiting{0};

// Not inlined, so that its name shows up in the stacks. pause() returns after a handled signal,
// hence the loop.
__attribute__((noinline)) void ParkedWorker() {
  ++gWaiting;
  while (true) pause();
}

// Sanitizer checks are off because they could catch the null write themselves or add code to the
// function whose disassembly is checked.
__attribute__((noinline, no_sanitize("undefined", "address"))) void CrashingFunction() {
  *gNowhere = 1;
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void CallerOfTheCrash() {
  CrashingFunction();
  // Something must be left to do after the call, or the compiler could turn it into a jump and
  // this function would be missing from the stack trace.
  asm volatile("" ::: "memory");
}

// Runs on the crashed thread and reports the registers the signal interrupted, not its own. data
// points to registers and record, so both stay in scope until the process ends.
void Handler(int Signal, siginfo_t* Info, void* Context) {
  qel::TCpuContext registers;
  platform::RegistersFromSignalContext(Context, registers);
  qel::TExceptionRecord record;
  record.Signal = Signal;
  // The fault address is the memory accessed, here 0; the exception address is the accessing
  // instruction, taken from Rip, inside CrashingFunction.
  record.FaultAddress = reinterpret_cast<uintptr_t>(Info->si_addr);
  record.ExceptionAddress = static_cast<uintptr_t>(registers.Rip);
  TIQEException::TData data;
  data.ExceptObject = std::make_exception_ptr(std::runtime_error("Access violation"));
  data.ExceptAddr = static_cast<uintptr_t>(registers.Rip);
  data.Context = &registers;
  data.ExceptionRecord = &record;
  data.CanContinue = false;
  auto e = TIQEException::Make(0, data);
  e->SetListThreads(true);
  e->SetShowCpuRegisters(true);
  e->SetShowStackDump(true);
  e->SetShowDisAsm(true);
  e->SetFormatDisassembly(true);
  e->SetPropStr("Plugins", u"modules");
  e->SetMultiThreadedComplete(true);
  const std::string text = Narrow(e->GetBugReport(true));
  for (size_t at = 0; at < text.size();) {
    // write() may take less than asked for, so at advances by what was taken. An error ends the
    // loop and leaves the parent a shortened text.
    const ssize_t n = write(gPipe, text.data() + at, text.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  // Returning would run the faulting instruction again. _exit also skips the exit handlers
  // inherited from the test program, and status 0 tells the parent that the handler got to its
  // end.
  _exit(0);
}
}  // namespace crash_fixture

TEST(BugReportCrash, AChildCrashingWithTwentyThreadsGivesAFullReport) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    crash_fixture::gPipe = fds[1];
    // fork() copies the calling thread alone, so the workers are started in the child. They never
    // end, and destroying a joinable std::thread would terminate the process.
    for (int i = 0; i < 20; ++i) std::thread(crash_fixture::ParkedWorker).detach();
    while (crash_fixture::gWaiting.load() < 20) usleep(1000);
    struct sigaction action {};
    action.sa_sigaction = crash_fixture::Handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    qel::LinkDisassembly();
    crash_fixture::CallerOfTheCrash();
    // Reached if the write did not fault. The status fails the parent's assertion, and _exit keeps
    // the child from running on into the remaining tests.
    _exit(3);
  }
  // While the parent kept its own copy of the write end open, read() would never report the end of
  // the data.
  close(fds[1]);
  std::string text;
  char buffer[65536];
  // Reading comes before waitpid(): a report larger than the pipe's buffer would block the child
  // in write() while the parent waited for its exit.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;

  // The crashed (main) thread and the 20 others each have a traced section.
  size_t sections = 0;
  for (size_t at = 0; (at = text.find("\r\n\r\nthread $", at)) != std::string::npos; ++at) ++sections;
  for (size_t at = 0; (at = text.find("\r\n\r\nmain", at)) != std::string::npos; ++at) ++sections;
  // 20 workers and the main thread make 21. More are accepted, since further threads may be
  // listed.
  EXPECT_GE(sections, 21u) << text;
  EXPECT_EQ(text.find("will be calculated soon"), std::string::npos) << text;
  EXPECT_EQ(text.find("stack not accessible"), std::string::npos) << text;
  // The first section names our functions through the debug information.
  const size_t firstSection = text.find("\r\n\r\n");
  ASSERT_NE(firstSection, std::string::npos);
  // The second search starts 4 characters on, behind the \r\n\r\n that opens this section. If no
  // section follows, substr runs to the end of the text.
  const std::string first = text.substr(firstSection, text.find("\r\n\r\n", firstSection + 4) - firstSection);
  EXPECT_NE(first.find("crash_fixture.CrashingFunction"), std::string::npos) << first;
  EXPECT_NE(first.find("crash_fixture.CallerOfTheCrash"), std::string::npos) << first;
  EXPECT_NE(first.find("qelexception_report_test.cpp"), std::string::npos) << first;
  EXPECT_NE(text.find("crash_fixture.ParkedWorker"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\ncpu registers:\r\nrax = "), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nstack dump:\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nmodules:\r\n"), std::string::npos);
  EXPECT_TRUE(HasCrcLine(text));
  // The crashing function disassembled, named through the debug information, the faulting write
  // marked.
  const size_t listing = text.find("\r\n\r\ndisassembling:\r\n");
  ASSERT_NE(listing, std::string::npos) << text;
  const std::string disassembly = text.substr(listing, text.find("\r\n\r\n", listing + 4) - listing);
  EXPECT_NE(disassembly.find("crash_fixture.CrashingFunction:  ; function entry point"), std::string::npos) << disassembly;
  const size_t marker = disassembly.find(" > mov ");
  ASSERT_NE(marker, std::string::npos) << disassembly;
  // Searching from the marker on ties the constant 1 of "*gNowhere = 1" to the marked instruction
  // or what follows it.
  EXPECT_NE(disassembly.find("], 1", marker), std::string::npos) << disassembly;
  EXPECT_NE(disassembly.find("ret"), std::string::npos) << disassembly;
}

}  // namespace
