/*
 * Checks how a call stack becomes text, checksums and records, and how a raw 32-bit stack is
 * reduced to likely return addresses. The text tests feed hand-made frames, oldest first, to the
 * composer, which lists them newest first. The capture tests read a small artificial stack and
 * code area, keep the words that follow a call, and then collapse repeated sequences. The live
 * tests trace this very program, once from a normal call and once from a signal handler in a
 * forked child that sends its text back through a pipe. They compare line numbers with constants
 * taken from __LINE__, so the layout of the fixture functions matters.
 */
#include "report/qelstack.h"
#include "report/qelstack_prepared.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

// A chain of calls that ends in a write through a null pointer, for the live traces.
namespace qelstack_fixture {
// The int behind the pointer is volatile, so the compiler may not drop the write in Inner as
// unused.
volatile int* gNowhere = nullptr;
// The sanitizers would report the write themselves; the crash has to reach the program's handler.
constexpr int kFaultLine = __LINE__ + 2;
__attribute__((noinline, no_sanitize("undefined", "address"))) void Inner() {
  *gNowhere = 1;
  // An empty statement the compiler may not move memory accesses across; it keeps the write in its
  // place before the return.
  asm volatile("" ::: "memory");
}
// Stands for the line of the call inside Middle, two lines further down. Like the constants for
// Inner and Outer it is a fixed distance, so no line may be added between the constant and the
// statement it points to, not even a comment.
constexpr int kMiddleLine = __LINE__ + 2;
__attribute__((noinline)) void Middle() {
  Inner();
  // With something left to do after the call, the compiler cannot turn the call into a jump.
  // Otherwise Middle would leave no return address and would be missing from the trace.
  asm volatile("" ::: "memory");
}
constexpr int kOuterLine = __LINE__ + 2;
__attribute__((noinline)) void Outer() {
  Middle();
  // Keeps Outer on the stack in the same way.
  asm volatile("" ::: "memory");
}
// Passing no context traces the calling thread from here. It must not be inlined, because the live
// test expects the first record to be the return address into the test itself.
__attribute__((noinline)) std::u16string TraceHere(qel::TStackTrace& Records) {
  qel::TStackOutputOptions options;
  // Addresses of a 64-bit process need 16 hex digits; the hand-made frames are printed with eight.
  options.AddressDigits = 16;
  qel::TStackOutputs outputs;
  outputs.Callstack = &Records;
  std::u16string text = qel::TraceCallStackX64(nullptr, options, outputs);
  asm volatile("" ::: "memory");
  return text;
}
}  // namespace qelstack_fixture

namespace {

using qel::TStackFrameOut;
using qel::WStr;

TStackFrameOut Frame(uintptr_t Code, const char16_t* Module, const char16_t* Unit, int32_t Line, const char16_t* Name,
                     uintptr_t Function) {
  TStackFrameOut f;
  f.CodeAddress = Code;
  f.HasModule = std::u16string(Module) != u"???";
  f.ModuleName = Module;
  f.UnitName = Unit;
  f.Line = Line;
  f.FunctionName = Name;
  f.FunctionAddress = Function;
  return f;
}

// Oldest first: A, then B and C at the same code address, then the start item D without module.
std::vector<TStackFrameOut> SampleFrames(uintptr_t Shift = 0) {
  std::vector<TStackFrameOut> frames = {
      Frame(0x00401234 + Shift, u"app.exe", u"Main", 42, u"TForm1.Click", 0x00401200 + Shift),
      Frame(0x77001000, u"???", u"", 0, u"", 0),  // no module, not the start item: not listed
      Frame(0x00402010 + Shift, u"app.exe", u"Util", 7, u"Helper", 0x00402000 + Shift),
      Frame(0x00402010 + Shift, u"app.exe", u"Util", 7, u"Helper", 0x00402000 + Shift),
      Frame(0x0badf00d, u"???", u"", 0, u"", 0),
  };
  // Only this mark lets the last frame be listed without a module; the other one at 77001000 is
  // dropped.
  frames.back().Final = true;
  return frames;
}

std::string Narrow(const WStr& S) { return qel::WideStrToUtf8(S); }

TEST(StackOutput, Columns) {
  struct Case {
    const char* What;
    bool RelAddr;
    bool Hide;
    // Five frames give three lines: the one without a module is dropped and the two equal Helper
    // frames become one. Each column is as wide as its longest entry, so the line of the start
    // item is filled with blanks up to the function name.
    std::string Expected;
  } cases[] = {
      {"plain", false, false,
       "0badf00d ???             \r\n"
       "00402010 app.exe Util  7 Helper\r\n"
       "00401234 app.exe Main 42 TForm1.Click"},
      {"relative addresses", true, false,
       "0badf00d +00 ???             \r\n"
       "00402010 +10 app.exe Util  7 Helper\r\n"
       "00401234 +34 app.exe Main 42 TForm1.Click"},
  };
  for (const Case& c : cases) {
    qel::TStackOutputOptions options;
    options.ShowRelativeAddrs = c.RelAddr;
    options.HideUglyItems = c.Hide;
    qel::TStackTrace records;
    uintptr_t exceptFunction = 0, exceptCode = 0;
    qel::TStackOutputs outputs;
    outputs.Callstack = &records;
    outputs.ExceptFunctionAddress = &exceptFunction;
    outputs.ExceptCodeAddress = &exceptCode;
    EXPECT_EQ(Narrow(qel::ComposeStackText(SampleFrames(), options, outputs)), c.Expected) << c.What;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].ModuleName, u"???");
    // The offset 402010 - 402000 is recorded even when the text does not show it.
    EXPECT_EQ(records[1].relAddr, 0x10u);
    // Without relative lines the frame's Line lands in relLine.
    EXPECT_EQ(records[1].relLine, 7);
    EXPECT_EQ(records[1].Line, 0);  // no absolute line without relative lines
    EXPECT_EQ(records[2].FunctionName, u"TForm1.Click");
    // No line had an absolute line: the first listed frame with a function gives the outputs.
    EXPECT_EQ(exceptFunction, 0x00402000u);
    EXPECT_EQ(exceptCode, 0x00402010u);
  }
}

TEST(StackOutput, RelativeLinesAndHiddenFrames) {
  std::vector<TStackFrameOut> frames = SampleFrames();
  frames[0].AbsLine = 42;
  frames[0].Line = 2;  // line 40 is the function's first line
  frames[2].Line = 0;  // a named frame without a line
  frames[3].Line = 0;
  qel::TStackOutputOptions options;
  // Adds a column for the line within the function, next to the absolute one: 42 and +2.
  options.ShowRelativeLines = true;
  // Hides the Helper frames, which have a name but no line. The start item stays although it has
  // neither.
  options.HideUglyItems = true;
  qel::TStackOutputs outputs;
  uintptr_t exceptFunction = 0;
  outputs.ExceptFunctionAddress = &exceptFunction;
  EXPECT_EQ(Narrow(qel::ComposeStackText(frames, options, outputs)),
            "0badf00d ???                \r\n"
            "00401234 app.exe Main 42 +2 TForm1.Click");
  EXPECT_EQ(exceptFunction, 0x00401200u);  // the first frame with an absolute line
  // The same frames without hiding: Helper comes back once, with both line columns blank.
  options.HideUglyItems = false;
  EXPECT_EQ(Narrow(qel::ComposeStackText(frames, options, outputs)),
            "0badf00d ???                \r\n"
            "00402010 app.exe Util       Helper\r\n"
            "00401234 app.exe Main 42 +2 TForm1.Click");
}

TEST(StackOutput, ChecksumsIgnoreTheLoadAddress) {
  // Computes the checksums of the sample stack with a named crash frame in app.exe as its start
  // item. Only the load address and that function's name vary, so any difference in the result
  // comes from one of them.
  auto sums = [](uintptr_t Shift, const char16_t* Name) {
    std::vector<TStackFrameOut> frames = SampleFrames(Shift);
    frames.back() = Frame(0x00403008 + Shift, u"app.exe", u"Main", 0, Name, 0x00403000 + Shift);
    frames.back().Final = true;
    qel::TStackChecksums c;
    qel::TStackOutputs outputs;
    outputs.Checksums = &c;
    qel::ComposeStackText(frames, qel::TStackOutputOptions{}, outputs);
    return c;
  };
  // The second stack is the first one loaded 10000000 (hex) higher; the third differs only in the
  // name of the crashing function.
  const qel::TStackChecksums here = sums(0, u"Crash"), there = sums(0x10000000, u"Crash"), other = sums(0, u"Crash2");
  EXPECT_EQ(here.FirstLine, there.FirstLine);
  EXPECT_EQ(here.WholeStack, there.WholeStack);
  EXPECT_NE(here.FirstLine, other.FirstLine);
  EXPECT_NE(here.WholeStack, other.WholeStack);
  // The two sums must not coincide: one stands for the crash location, the other for the stack as
  // a whole.
  EXPECT_NE(here.FirstLine, here.WholeStack);
  EXPECT_TRUE(here.HasLineNumbers);  // later lines have lines, the first has none
  // Case of the names does not matter.
  EXPECT_EQ(sums(0, u"CRASH").FirstLine, here.FirstLine);
  // A crash on the first line of a function with relative lines has no line number.
  std::vector<TStackFrameOut> first = {Frame(0x401000, u"app.exe", u"Main", 0, u"F", 0x401000)};
  first[0].Final = true;
  // The absolute line is 10, but the line within the function is 0, and with relative lines on it
  // is the latter that counts.
  first[0].AbsLine = 10;
  qel::TStackChecksums c;
  qel::TStackOutputs outputs;
  outputs.Checksums = &c;
  qel::TStackOutputOptions options;
  options.ShowRelativeLines = true;
  qel::ComposeStackText(first, options, outputs);
  EXPECT_FALSE(c.HasLineNumbers);
}

TEST(StackOutput, AbortGivesNoText) {
  // The flag is already set on entry, so composing has to give up and return an empty text, not a
  // partial one.
  bool abort = true;
  qel::TStackOutputs outputs;
  outputs.AbortFlag = &abort;
  EXPECT_EQ(qel::ComposeStackText(SampleFrames(), qel::TStackOutputOptions{}, outputs), u"");
}

TEST(StackOutput, InternalErrorText) {
  EXPECT_EQ(qel::InternalErrorText(u"ComposeResult", false, false), u">> internal error in ComposeResult");
  // With the second argument true, the text goes on with the place of the original exception. With
  // false, as in the last check, the address is ignored.
  const WStr failure = qel::TraceFailureText(u"FillFinalOutput", true, 0x10, qel::TStackOutputOptions{});
  EXPECT_EQ(Narrow(failure), ">> internal error in FillFinalOutput\r\n>> original exception location: \r\n0000000000000010 ???");
  EXPECT_EQ(qel::TraceFailureText(u"X", false, 0x10, qel::TStackOutputOptions{}), u">> internal error in X");
}

TEST(StackOutput, FormatCodeAddress) {
  EXPECT_EQ(Narrow(qel::FormatCodeAddress(0x10, false, false)), "0000000000000010 ???");
  // Without a known function the offset is printed as +0.
  EXPECT_EQ(Narrow(qel::FormatCodeAddress(0x10, true, false)), "0000000000000010 +0 ???");
  const uintptr_t inner = reinterpret_cast<uintptr_t>(&qelstack_fixture::Inner);
  // One byte into Inner must be shown as offset 1 from its start. Module, unit and function come
  // from this test program itself, and the function is written with a dot after its namespace.
  const std::string text = Narrow(qel::FormatCodeAddress(inner + 1, true, false));
  EXPECT_NE(text.find(" +1 report_tests qelstack_test.cpp "), std::string::npos) << text;
  EXPECT_NE(text.find("qelstack_fixture.Inner"), std::string::npos) << text;
}

TEST(StackOutput, ReturnAddressTest) {
  // Every row has eight bytes, filled up in front with 0x90, so the candidate is always at offset
  // 8. Length is that of the call instruction ending there, or 0 if there is none; E8 with its
  // four-byte operand gives 5.
  struct Case {
    std::vector<uint8_t> Before;  // the bytes that end at the candidate
    int32_t Length;
  } cases[] = {
      {{0x90, 0x90, 0x90, 0xE8, 0x10, 0x20, 0x30, 0x40}, 5},
      {{0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xD0}, 2},  // call eax
      {{0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0x55, 0x08}, 3},  // call [ebp+8]
      {{0x90, 0x90, 0x90, 0x90, 0xFF, 0x14, 0x24, 0x00}, 4},
      {{0x90, 0x90, 0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}, 6},  // call [$00401000]
      {{0x90, 0xFF, 0x94, 0x24, 0x00, 0x01, 0x00, 0x00}, 7},
      {{0x90, 0x9A, 0x00, 0x10, 0x40, 0x00, 0x08, 0x00}, 7},  // far call
      {{0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xE0}, 0},  // jmp eax
      {{0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> memory(c.Before);
    // One more byte makes the candidate address itself point into the buffer and not just past its
    // end.
    memory.push_back(0xC3);
    // Starting from -1 shows that the length is also written, as 0, when the answer is no.
    int32_t length = -1;
    const uintptr_t value = reinterpret_cast<uintptr_t>(memory.data()) + 8;
    EXPECT_EQ(qel::LooksLikeReturnAddress(value, &length), c.Length != 0);
    EXPECT_EQ(length, c.Length);
  }
  // Fewer than eight bytes lie below address 7, so reading back from it would pass zero.
  EXPECT_FALSE(qel::LooksLikeReturnAddress(7));
  EXPECT_FALSE(qel::LooksLikeReturnAddress(0x1008));  // unreadable
}

// A 32-bit stack at $0012F000..$0012F100 over code at $00401000 with a direct call returning to
// $00401025 and an indirect one returning to $00401032; a frame chain from ebp $0012F0E0.
struct Stack32 {
  std::vector<uint8_t> Code = std::vector<uint8_t>(0x100, 0x90);
  // Unset words read 11111111, which lies outside the code area and so cannot pass for a return
  // address.
  std::vector<uint8_t> Stack = std::vector<uint8_t>(0x100, 0x11);
  // Stores a word at an address of the imitated stack. At must lie between $0012F000 and
  // $0012F0FC, as nothing checks it.
  void Put(uint32_t At, uint32_t Value) { std::memcpy(&Stack[At - 0x0012F000], &Value, 4); }
  Stack32() {
    const uint8_t call[] = {0xE8, 0x00, 0x01, 0x00, 0x00};
    // The five-byte call starts at offset $20, so its return address is $00401025.
    std::memcpy(&Code[0x20], call, 5);
    // A two-byte call through eax at $30, returning to $00401032.
    Code[0x30] = 0xFF, Code[0x31] = 0xD0;
    Put(0x0012F0FC, 0x00401025);
    Put(0x0012F0F4, 0x00401025);  // frame-pointer slot
    Put(0x0012F0F0, 0x0012F200);  // saved frame pointer beyond the stack top
    Put(0x0012F0E4, 0x00401032);  // frame-pointer slot
    Put(0x0012F0E0, 0x0012F0F0);  // saved frame pointer
    Put(0x0012F0A0, 0x00401032);
    Put(0x0012F090, 0x00401026);  // not after a call
  }
};

TEST(PreparedStack, CapturesReturnAddressesAndFrameSlots) {
  Stack32 s;
  const qel::TBufferCodeReader code(0x00401000, s.Code.data(), 0x100), stack(0x0012F000, s.Stack.data(), 0x100);
  // The result holds the addresses of the return slots, four above each saved frame pointer. From
  // $0012F0E0 the chain leads to $0012F0F0, whose link $0012F200 lies beyond the top and ends it.
  EXPECT_EQ(qel::CollectEbpFrames(stack, 0x0012F0E0, 0x0012F000, 0x0012F100),
            (std::vector<qel::TCodeAddress>{0x0012F0E4, 0x0012F0F4}));
  const std::string prepared = qel::CapturePreparedStack(stack, code, 0x0012F0E0, 0x0012F100, 0x0012F000, false, 0);
  // Four bytes of header and five for each entry, so four entries take 24 bytes.
  EXPECT_EQ(prepared.size(), 4u + 5u * 4u);
  std::vector<qel::TPreparedEntry> entries;
  ASSERT_TRUE(qel::ReadPreparedStack(prepared, entries));
  // Entries run from the top of the stack downwards: slots F0FC, F0F4, F0E4 and F0A0. The two in
  // the middle belong to the frame chain and are anchors; the word at F090 is missing because no
  // call ends before it.
  const std::vector<std::pair<bool, uint32_t>> expected = {
      {false, 0x00401025}, {true, 0x00401025}, {true, 0x00401032}, {false, 0x00401032}};
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].Anchor, expected[i].first) << i;
    EXPECT_EQ(entries[i].Value, expected[i].second) << i;
  }
  // A stop value ends the capture at its slot; without a frame pointer nothing is an anchor.
  const std::string stopped = qel::CapturePreparedStack(stack, code, 0x0012F0E0, 0x0012F100, 0x0012F000, true, 0x00401032);
  // The value first turns up at slot F0E4, which is itself left out, so only the two entries above
  // it remain: 14 bytes.
  EXPECT_EQ(stopped.size(), 4u + 5u * 2u);
  ASSERT_TRUE(qel::ReadPreparedStack(qel::CapturePreparedStack(stack, code, 0, 0x0012F100, 0x0012F000, false, 0), entries));
  // The same vector is passed again and holds four entries, not eight, so reading replaces the old
  // content.
  EXPECT_EQ(entries.size(), 4u);
  EXPECT_FALSE(entries[1].Anchor);
  // An unreadable range gives nothing.
  EXPECT_EQ(qel::CapturePreparedStack(stack, code, 0, 0x0012F200, 0x0012F000, false, 0), "");
  // One byte short of a whole entry is enough for the text to be refused.
  EXPECT_FALSE(qel::ReadPreparedStack(prepared.substr(0, prepared.size() - 1), entries));
}

TEST(PreparedStack, RecursionCollapses) {
  // Kept lists the values still valid afterwards, and MustStay holds indexes into Values. When a
  // repeated sequence contains a marked item, the copy with the mark has to survive; if both
  // copies hold one, nothing is removed.
  struct Case {
    const char* What;
    std::vector<uint32_t> Values;  // oldest first
    std::vector<uint32_t> Kept;
    std::vector<size_t> MustStay;  // items marked to keep (start and creator items)
  } cases[] = {
      {"A B A B", {9, 1, 2, 1, 2}, {9, 1, 2}, {}},
      {"A B A B A B", {9, 1, 2, 1, 2, 1, 2, 7}, {9, 1, 2, 7}, {}},
      {"run of one address", {9, 1, 1, 1, 7}, {9, 1, 7}, {}},
      {"A B C A B C", {1, 2, 3, 1, 2, 3}, {1, 2, 3}, {}},
      {"no repetition", {1, 2, 3, 2, 4}, {1, 2, 3, 2, 4}, {}},
      // The start item (last) equals a stale word below it: the stale word goes.
      {"start item equal to the word below", {9, 5, 5}, {9, 5}, {2}},
      {"run ending at the start item", {9, 1, 1, 1}, {9, 1}, {3}},
      {"repetition ending at the start item", {9, 1, 2, 1, 2}, {9, 1, 2}, {4}},
      {"creator only in the older copy", {5, 1, 5, 1}, {5, 1}, {0}},
      {"creator equal to the start item", {5, 5}, {5, 5}, {0, 1}},
      {"creator and start in both copies", {5, 1, 5, 1}, {5, 1, 5, 1}, {0, 3}},
  };
  for (const Case& c : cases) {
    std::vector<qel::TRecursionItem> items;
    // Every item starts as valid and as an anchor, so the loop below can see whether a removed
    // item also lost its anchor mark.
    for (uint32_t v : c.Values) items.push_back(qel::TRecursionItem{v, true, true});
    for (size_t k : c.MustStay) items[k].Keep = true;
    // Items are switched off in place and not erased, so the indexes in MustStay still fit
    // afterwards.
    qel::RemoveRecursion(items);
    std::vector<uint32_t> kept;
    for (const qel::TRecursionItem& i : items)
      if (i.Valid) kept.push_back(i.Value);
      else EXPECT_FALSE(i.Anchor) << c.What;
    EXPECT_EQ(kept, c.Kept) << c.What;
    for (size_t k : c.MustStay) EXPECT_TRUE(items[k].Valid) << c.What << ": item " << k;
  }
}

// The lines of a trace that name the fixture's functions, in order.
std::vector<std::string> FixtureLines(const std::string& Text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < Text.size()) {
    size_t end = Text.find("\r\n", at);
    // The last line of a trace has no line end. Its end is then the text's size, and moving on by
    // two ends the loop.
    if (end == std::string::npos) end = Text.size();
    const std::string line = Text.substr(at, end - at);
    if (line.find("qelstack_fixture.") != std::string::npos) out.push_back(line);
    at = end + 2;
  }
  return out;
}

TEST(StackTraceLive, FromTheCaller) {
  qel::TStackTrace records;
  const std::string text = Narrow(qelstack_fixture::TraceHere(records));
  ASSERT_FALSE(records.empty()) << text;
  // The start item is the return address into this test.
  EXPECT_EQ(records[0].UnitName, u"qelstack_test.cpp") << text;
  EXPECT_EQ(records[0].ModuleName, u"report_tests");
}

void CrashHandler(int, siginfo_t*, void* Context);
// A signal handler receives no data of the test's own, so the descriptor has to be global. The
// child sets it before it installs the handler.
int gPipe = -1;

void CrashHandler(int, siginfo_t*, void* Context) {
  qel::TStackOutputOptions options;
  options.AddressDigits = 16;
  options.ShowRelativeAddrs = true;
  qel::TStackOutputs outputs;
  // The context holds the registers at the moment of the fault, so the trace starts in Inner and
  // not in this handler.
  const std::string text = Narrow(qel::TraceCallStackX64(Context, options, outputs));
  ssize_t ignored = write(gPipe, text.data(), text.size());
  (void)ignored;
  // Returning would run the faulting write again. Leaving with _exit also keeps the child from
  // running the parent's exit handlers, and status 0 tells the parent that the trace was written.
  _exit(0);
}

TEST(StackTraceLive, ACrashInAChildNamesItsFunctionsInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    gPipe = fds[1];
    struct sigaction action {};
    action.sa_sigaction = CrashHandler;
    // Without this flag the handler would not be given the context argument.
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    qelstack_fixture::Outer();
    // Reached only if the write did not fault; the status then makes the parent's check fail.
    _exit(3);
  }
  // As long as the parent holds a write end of its own, read would never see the end of the data.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  // Read up to the end before waiting for the child: a trace larger than the pipe's buffer would
  // block the child's write, and both processes would wait for each other.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  const std::vector<std::string> lines = FixtureLines(text);
  // Guards the three indexed lines below.
  ASSERT_GE(lines.size(), 3u) << text;
  struct Expect {
    const char* Name;
    int Line;
  } expected[] = {{"qelstack_fixture.Inner", qelstack_fixture::kFaultLine},
                  {"qelstack_fixture.Middle", qelstack_fixture::kMiddleLine},
                  {"qelstack_fixture.Outer", qelstack_fixture::kOuterLine}};
  // Newest first, so the crashing function leads. For Middle and Outer the stack holds the address
  // after the call, yet the line expected is that of the call itself.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(lines[i].find(expected[i].Name), std::string::npos) << text;
    EXPECT_NE(lines[i].find("report_tests qelstack_test.cpp"), std::string::npos) << text;
    // The blanks on both sides keep a line number from matching inside a longer number or an
    // address.
    EXPECT_NE(lines[i].find(" " + std::to_string(expected[i].Line) + " "), std::string::npos) << lines[i] << "\n" << text;
  }
  EXPECT_NE(lines[0].find(" +"), std::string::npos);
}

}  // namespace
