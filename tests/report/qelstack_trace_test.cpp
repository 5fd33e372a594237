#include "report/qelstack_trace.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "report/qelstack_prepared.h"

namespace {

using qel::TCodeAddress;
using qel::WStr;

// Several byte buffers seen by the traced program at their own addresses; everything else is
// unreadable.
class ImageMemory : public qel::TCodeReader {
 public:
  std::vector<uint8_t>& Add(TCodeAddress Base, uint32_t Size) {
    regions_[Base].assign(Size, 0);
    return regions_[Base];
  }
  bool Read(TCodeAddress Address, void* Dest, uint32_t Count) const override {
    const auto* r = Find(Address);
    if (r == nullptr || static_cast<uint64_t>(Address) + Count > r->first + r->second.size()) return false;
    std::memcpy(Dest, r->second.data() + (Address - r->first), Count);
    return true;
  }
  bool Region(TCodeAddress Address, TCodeAddress& First, TCodeAddress& Last) const override {
    const auto* r = Find(Address);
    if (r == nullptr) return false;
    First = r->first;
    Last = static_cast<TCodeAddress>(r->first + r->second.size() - 1);
    return true;
  }

 private:
  const std::pair<const TCodeAddress, std::vector<uint8_t>>* Find(TCodeAddress Address) const {
    auto it = regions_.upper_bound(Address);
    if (it == regions_.begin()) return nullptr;
    --it;
    if (Address >= it->first + it->second.size()) return nullptr;
    return &*it;
  }
  std::map<TCodeAddress, std::vector<uint8_t>> regions_;
};

// The fake program: one module "app.exe" at $00400000 with its code at $00401000.
//   Main   +000  push ebp; mov ebp,esp; call A (ret +008); call Helper (ret +00D); call R1 (ret +012); pop ebp; ret
//   A      +100  push ebp; mov ebp,esp; call B (ret +108); pop ebp; ret
//   B      +200  push ebp; mov ebp,esp; xor eax,eax; mov [eax],eax (+205, faults); pop ebp; ret
//   Helper +300  push ebp; mov ebp,esp; call eax (ret +305); pop ebp; ret
//   R1     +500  push ebp; mov ebp,esp; call R2 (ret +508); pop ebp; ret
//   R2     +600  push ebp; mov ebp,esp; test eax,eax; je +60E; call R1 (ret +60C); pop ebp; ret;
//                +60E call B (ret +613); pop ebp; ret
//   the run time's try/finally exit at +700: call eax (ret +702); ret
constexpr TCodeAddress kCode = 0x00401000;
constexpr TCodeAddress kMainA = kCode + 0x008, kMainHelper = kCode + 0x00D, kMainR1 = kCode + 0x012;
constexpr TCodeAddress kAB = kCode + 0x108, kCrash = kCode + 0x205, kHelperCall = kCode + 0x305;
constexpr TCodeAddress kR1R2 = kCode + 0x508, kR2R1 = kCode + 0x60C, kR2B = kCode + 0x613;
constexpr TCodeAddress kTryFinallyExit = kCode + 0x700, kTryFinallyReturn = kCode + 0x702;
constexpr TCodeAddress kStackLow = 0x00120000, kStackTop = 0x00121000;

const char* const kMapLines[] = {
    " Start         Length     Name                   Class",
    " 0001:00401000 00001000H .text                   CODE",
    "",
    "Detailed map of segments",
    "",
    " 0001:00000000 00000700 C=CODE     S=.text    G=(none)   M=Main             ALIGN=4",
    " 0001:00000700 00000100 C=CODE     S=.text    G=(none)   M=System           ALIGN=4",
    "",
    "  Address         Publics by Value",
    "",
    " 0001:00000000       Main.Run",
    " 0001:00000100       Main.A",
    " 0001:00000200       Main.B",
    " 0001:00000300       Main.Helper",
    " 0001:00000500       Main.R1",
    " 0001:00000600       Main.R2",
    " 0001:00000700       System.@TryFinallyExit",
    "",
    "Line numbers for Main(Main.pas) segment .text",
    "",
    "    10 0001:00000000    11 0001:00000003    12 0001:00000008    13 0001:0000000D",
    "    20 0001:00000100    21 0001:00000103    30 0001:00000200    31 0001:00000203",
    "    32 0001:00000205    40 0001:00000300    41 0001:00000303    50 0001:00000500",
    "    51 0001:00000503    60 0001:00000600    61 0001:00000607    62 0001:0000060E",
    "",
    "Program entry point at 0001:00000000",
};

// The module's debug information in its packed form, made once from the map text.
std::shared_ptr<const qel::TMapFile> PackedDebugInfo() {
  static const std::shared_ptr<const qel::TMapFile> map = [] {
    char pattern[] = "/tmp/qeltrace-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    {
      std::ofstream out(folder + "/app.map", std::ios::binary);
      for (const char* l : kMapLines) out << l << "\r\n";
    }
    qel::TMapFile text(true, std::string_view(), qel::Utf8ToWideStr(folder + "/app.exe"), 0, true, false);
    std::filesystem::remove_all(folder);
    const qel::AStr packed = text.Export(true, false, false);
    return std::make_shared<const qel::TMapFile>(true, packed, WStr(), 0, true, false);
  }();
  return map;
}

struct Program {
  ImageMemory Memory;
  std::vector<uint8_t>* Code = nullptr;
  std::vector<uint8_t>* Stack = nullptr;
  TCodeAddress Sp = kStackTop;  // the next push goes below
  uint32_t Ebp = 0;

  Program() {
    Code = &Memory.Add(kCode, 0x1000);
    Stack = &Memory.Add(kStackLow, kStackTop - kStackLow);
    auto put = [&](uint32_t Offset, std::initializer_list<uint8_t> Bytes) {
      for (uint8_t b : Bytes) (*Code)[Offset++] = b;
    };
    auto call = [&](uint32_t Offset, uint32_t TargetOffset) {
      const uint32_t rel = TargetOffset - (Offset + 5);
      put(Offset, {0xE8, uint8_t(rel), uint8_t(rel >> 8), uint8_t(rel >> 16), uint8_t(rel >> 24)});
    };
    const std::initializer_list<uint8_t> prologue = {0x55, 0x8B, 0xEC};
    put(0x000, prologue), call(0x003, 0x100), call(0x008, 0x300), call(0x00D, 0x500), put(0x012, {0x5D, 0xC3});
    put(0x100, prologue), call(0x103, 0x200), put(0x108, {0x5D, 0xC3});
    put(0x200, prologue), put(0x203, {0x31, 0xC0, 0x89, 0x00, 0x5D, 0xC3});
    put(0x300, prologue), put(0x303, {0xFF, 0xD0, 0x5D, 0xC3});
    put(0x500, prologue), call(0x503, 0x600), put(0x508, {0x5D, 0xC3});
    put(0x600, prologue), put(0x603, {0x85, 0xC0, 0x74, 0x07}), call(0x607, 0x500), put(0x60C, {0x5D, 0xC3});
    call(0x60E, 0x200), put(0x613, {0x5D, 0xC3});
    put(0x700, {0xFF, 0xD0, 0xC3});
  }

  void Push(uint32_t Value) {
    Sp -= 4;
    for (int i = 0; i < 4; ++i) (*Stack)[Sp - kStackLow + i] = uint8_t(Value >> (8 * i));
  }
  // A call: the return address, then the callee's saved frame pointer and one local word.
  void Frame(TCodeAddress Return, uint32_t Local = 0x12345678) {
    Push(Return);
    Push(Ebp);
    Ebp = Sp;
    Push(Local);
  }

  qel::TTraceImage Image(bool WithTryFinally = true) const {
    qel::TTraceImage image;
    image.Memory = &Memory;
    qel::TTraceImageModule m;
    m.Base = 0x00400000;
    m.Size = 0x10000;
    m.FileName = "C:\\app\\app.exe";
    m.IsMainModule = true;
    m.CodeBase = kCode;
    m.CodeTop = kCode + 0x1000;
    m.EntryPoint = kCode;
    m.Map = PackedDebugInfo();
    m.CodeStart = kCode;
    image.Modules.push_back(m);
    image.TryFinallyExit = WithTryFinally ? kTryFinallyExit : 0;
    return image;
  }
};

struct Result {
  WStr Text;
  qel::TStackTrace Records;
  std::vector<TCodeAddress> Addresses() const {
    std::vector<TCodeAddress> out;
    for (const qel::TStackItem& r : Records) out.push_back(static_cast<TCodeAddress>(r.Addr));
    return out;
  }
};

qel::TTraceParams CrashParams(const Program& P) {
  qel::TTraceParams params;
  params.ExceptAddr = kCrash;
  params.ExceptThread = true;
  params.ExtException = true;
  params.StackBottom = kStackLow;
  params.StackTop = kStackTop;
  params.Ebp = P.Ebp;
  return params;
}

Result Trace(const Program& P, qel::TTraceParams Params, bool WithTryFinally = true) {
  Result r;
  Params.Callstack = &r.Records;
  qel::TStackTracer32 tracer(P.Image(WithTryFinally));
  r.Text = tracer.TraceCallStack(Params);
  return r;
}

std::string Narrow(const WStr& S) { return qel::WideStrToUtf8(S); }

// Main -> A -> B, B faults; a stale return address into Main (of an earlier call of Helper) is left in
// B's locals.
Program ChainWithStaleWord() {
  Program p;
  p.Push(0);
  p.Frame(kMainA, 5);
  p.Frame(kAB, kStackLow + 0x0FF0);
  p.Push(kMainHelper);
  p.Push(0x0BADC0DE);
  return p;
}

TEST(StackTracer32, FollowsTheCallChainAndDropsStaleReturnAddresses) {
  for (const bool withFramePointer : {false, true}) {
    SCOPED_TRACE(withFramePointer ? "with frame pointer" : "scan only");
    const Program p = ChainWithStaleWord();
    qel::TTraceParams params = CrashParams(p);
    if (!withFramePointer) params.Ebp = 0;
    const Result r = Trace(p, params);
    EXPECT_EQ(r.Addresses(), (std::vector<TCodeAddress>{kCrash, kCode + 0x103, kCode + 0x003})) << Narrow(r.Text);
    ASSERT_EQ(r.Records.size(), 3u);
    EXPECT_EQ(r.Records[0].FunctionName, u"B");
    EXPECT_EQ(r.Records[0].relLine, 32) << Narrow(r.Text);  // the line column
    EXPECT_EQ(r.Records[1].FunctionName, u"A");
    EXPECT_EQ(r.Records[2].FunctionName, u"Run");
    EXPECT_EQ(r.Records[2].ModuleName, u"app.exe");
    EXPECT_EQ(r.Records[2].UnitName, u"Main");
  }
  // Without choosing chains the stale word stays: the choice is what removes it.
  const Program p = ChainWithStaleWord();
  qel::TTraceParams params = CrashParams(p);
  params.Ebp = 0;
  params.SkipLinkChains = true;
  EXPECT_EQ(Trace(p, params).Addresses(), (std::vector<TCodeAddress>{kCrash, kCode + 0x008, kCode + 0x103, kCode + 0x003}));
}

TEST(StackTracer32, TryFinallyExitReturnIsNeverACandidate) {
  Program p;
  p.Push(0);
  p.Frame(kMainA);
  p.Frame(kAB);
  p.Push(kTryFinallyReturn);  // left behind by a finally block that ran in B
  qel::TTraceParams params = CrashParams(p);
  params.SkipLinkChains = true;  // keeps every candidate the checks accept
  const Result with = Trace(p, params);
  EXPECT_EQ(with.Addresses(), (std::vector<TCodeAddress>{kCrash, kCode + 0x103, kCode + 0x003})) << Narrow(with.Text);
  EXPECT_EQ(Narrow(with.Text).find("TryFinallyExit"), std::string::npos);
  // The same word passes every other test: without knowing the routine it would be listed.
  const Result without = Trace(p, params, false);
  EXPECT_NE(Narrow(without.Text).find("@TryFinallyExit"), std::string::npos) << Narrow(without.Text);
}

TEST(StackTracer32, StartItemAtTheTryFinallyExitReturnIsKept) {
  // A finally block run from the exit routine raised: the start address is the routine's return
  // address. Only stack words are leftovers; the start item is listed all the same.
  for (const bool wordOnStack : {false, true}) {
    SCOPED_TRACE(wordOnStack ? "address also on the stack" : "address only given");
    Program p;
    p.Push(0);
    p.Frame(kMainA);
    p.Frame(kAB);
    if (wordOnStack) p.Push(kTryFinallyReturn);
    qel::TTraceParams params = CrashParams(p);
    params.ExceptAddr = kTryFinallyReturn;
    params.ExtException = false;
    const Result r = Trace(p, params);
    ASSERT_FALSE(r.Records.empty()) << Narrow(r.Text);
    EXPECT_EQ(r.Records.front().Addr, kTryFinallyReturn) << Narrow(r.Text);
    EXPECT_EQ(r.Records.front().FunctionName, u"@TryFinallyExit") << Narrow(r.Text);
  }
  // The creator item is given too.
  Program p;
  p.Push(0);
  p.Frame(kAB);
  qel::TTraceParams params = CrashParams(p);
  params.CreatorAddr = kTryFinallyReturn;
  const Result r = Trace(p, params);
  ASSERT_FALSE(r.Records.empty()) << Narrow(r.Text);
  EXPECT_EQ(r.Records.back().FunctionName, u"@TryFinallyExit") << Narrow(r.Text);
  EXPECT_EQ(r.Records.front().Addr, kCrash);
}

TEST(StackTracer32, CreatorItemComesFirst) {
  // A thread created from Main's call of Helper runs A -> B; its stack holds nothing of Main.
  Program p;
  p.Push(0);
  p.Frame(kAB);
  qel::TTraceParams params = CrashParams(p);
  params.CreatorAddr = kMainHelper;
  for (const bool skipChains : {false, true}) {
    params.SkipLinkChains = skipChains;
    const Result r = Trace(p, params);
    ASSERT_FALSE(r.Records.empty()) << Narrow(r.Text);
    EXPECT_EQ(r.Records.back().Addr, kCode + 0x008) << Narrow(r.Text);  // the creator's call site
    EXPECT_EQ(r.Records.back().FunctionName, u"Run");
    EXPECT_EQ(r.Records.front().Addr, kCrash);
  }
}

TEST(StackTracer32, RecursionCollapses) {
  // Main -> R1 -> R2 -> (R1 -> R2) x Depth -> B.
  auto trace = [](int Depth) {
    Program p;
    p.Push(0);
    p.Frame(kMainR1);
    p.Frame(kR1R2);
    for (int i = 0; i < Depth; ++i) p.Frame(kR2R1), p.Frame(kR1R2);
    p.Frame(kR2B);
    return Trace(p, CrashParams(p));
  };
  const Result once = trace(1);
  const std::vector<TCodeAddress> expected = {kCrash, kCode + 0x60E, kCode + 0x503, kCode + 0x607, kCode + 0x503, kCode + 0x00D};
  EXPECT_EQ(once.Addresses(), expected) << Narrow(once.Text);
  for (int depth : {2, 3, 6}) EXPECT_EQ(trace(depth).Text, once.Text) << depth;
}

TEST(StackTracer32, CallThroughABadPointerStillGivesTheStartLine) {
  Program p;
  p.Push(0);
  p.Frame(kMainHelper);
  p.Push(kHelperCall);  // Helper's call eax went to an unmapped address
  qel::TTraceParams params = CrashParams(p);
  params.ExceptAddr = 0x0BADF00D;
  const Result r = Trace(p, params);
  ASSERT_EQ(r.Addresses(), (std::vector<TCodeAddress>{0x0BADF00D, kCode + 0x303, kCode + 0x008})) << Narrow(r.Text);
  EXPECT_EQ(Narrow(r.Text).rfind("0badf00d ???", 0), 0u) << Narrow(r.Text);
  EXPECT_EQ(r.Records[1].FunctionName, u"Helper");
}

TEST(StackTracer32, AbortFlagGivesNoText) {
  const Program p = ChainWithStaleWord();
  for (const int abortAt : {0, 25, 650}) {
    SCOPED_TRACE(abortAt);
    bool abort = abortAt == 0;
    std::vector<int32_t> positions;
    qel::TTraceParams params = CrashParams(p);
    params.AbortFlag = &abort;
    params.Progress = [&](int32_t Position) {
      positions.push_back(Position);
      if (Position >= abortAt) abort = true;
    };
    const Result r = Trace(p, params);
    EXPECT_TRUE(r.Text.empty()) << Narrow(r.Text);
    EXPECT_TRUE(r.Records.empty());
    if (abortAt > 0) {
      EXPECT_FALSE(positions.empty());
    }
  }
  // Progress runs from 0 to 1000 without going back.
  std::vector<int32_t> positions;
  qel::TTraceParams params = CrashParams(p);
  params.Progress = [&](int32_t Position) { positions.push_back(Position); };
  EXPECT_FALSE(Trace(p, params).Text.empty());
  ASSERT_FALSE(positions.empty());
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), 1000);
}

TEST(StackTracer32, PreparedStackGivesTheSameTrace) {
  const Program p = ChainWithStaleWord();
  const std::string prepared = qel::CapturePreparedStack(p.Memory, p.Memory, p.Ebp, kStackTop, kStackLow, false, 0);
  ASSERT_FALSE(prepared.empty());
  qel::TTraceParams params = CrashParams(p);
  const Result direct = Trace(p, params);
  params.PreparedStack = &prepared;
  EXPECT_EQ(Trace(p, params).Text, direct.Text);
}

TEST(StackTracer32, UnreadableStackGivesNothing) {
  const Program p = ChainWithStaleWord();
  qel::TTraceParams params = CrashParams(p);
  params.StackBottom = 0x00200000;
  params.StackTop = 0x00201000;
  EXPECT_TRUE(Trace(p, params).Text.empty());
  params.StackTop = params.StackBottom;
  EXPECT_TRUE(Trace(p, params).Text.empty());
}

// ---- The 32-bit child: real compiler output traced ----
//
// tests/report/stack32/qelchild32.c is built with gcc -m32 (statically, frame pointers, no
// optimisation) and crashes three calls deep; its SIGSEGV handler dumps the registers, its code and
// its stack. Where this kernel refuses 32-bit programs, the same code is traced over a stack laid out
// from the child's own instructions as its frames would be at the crash.

#ifdef QEL_CHILD32
std::string ReadFileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the child's handler writes; a synthetic one is made the same way.
struct ChildDump {
  uint32_t Eip = 0, Esp = 0, Ebp = 0;
  TCodeAddress CodeBase = 0, StackBase = 0;
  std::string Code, Stack;
};

bool ParseChildDump(const std::string& Bytes, ChildDump& Out) {
  uint32_t h[7];
  if (Bytes.size() < 8 + sizeof h || Bytes.compare(0, 8, "QEL32DMP") != 0) return false;
  std::memcpy(h, Bytes.data() + 8, sizeof h);
  const size_t at = 8 + sizeof h;
  if (Bytes.size() != at + uint64_t(h[4]) + h[6]) return false;
  Out.Eip = h[0], Out.Esp = h[1], Out.Ebp = h[2], Out.CodeBase = h[3], Out.StackBase = h[5];
  Out.Code = Bytes.substr(at, h[4]);
  Out.Stack = Bytes.substr(at + h[4]);
  return true;
}

// The built child: its load segments, its packed debug information and the lines its source marks
// with "line:Name".
struct Child32 {
  std::string Elf;
  struct Segment {
    TCodeAddress Address;
    uint32_t MemSize;
    std::string Bytes;
    bool Executable;
  };
  std::vector<Segment> Segments;
  TCodeAddress Entry = 0, Low = 0xFFFFFFFF, High = 0, CodeLow = 0, CodeHigh = 0;
  std::shared_ptr<const qel::TMapFile> Map;
  std::map<std::string, int> Lines;

  static const Child32& Get() {
    static const Child32 child;
    return child;
  }

  Child32() {
    Elf = ReadFileBytes(QEL_CHILD32);
    Elf32_Ehdr eh{};
    if (Elf.size() < sizeof eh) return;
    std::memcpy(&eh, Elf.data(), sizeof eh);
    if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_machine != EM_386) return;
    Entry = eh.e_entry;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
      Elf32_Phdr ph{};
      const size_t at = eh.e_phoff + size_t(i) * eh.e_phentsize;
      if (at + sizeof ph > Elf.size()) return;
      std::memcpy(&ph, Elf.data() + at, sizeof ph);
      if (ph.p_type != PT_LOAD || ph.p_offset + uint64_t(ph.p_filesz) > Elf.size()) continue;
      Segments.push_back({ph.p_vaddr, ph.p_memsz, Elf.substr(ph.p_offset, ph.p_filesz), (ph.p_flags & PF_X) != 0});
      Low = std::min(Low, ph.p_vaddr);
      High = std::max(High, ph.p_vaddr + ph.p_memsz);
      if (Segments.back().Executable && CodeHigh == 0) CodeLow = ph.p_vaddr, CodeHigh = ph.p_vaddr + ph.p_memsz;
    }
    const std::string packed = ReadFileBytes(std::string(QEL_CHILD32) + ".qel");
    Map = std::make_shared<const qel::TMapFile>(true, packed, WStr(), 0, true, false);
    std::istringstream source(ReadFileBytes(QEL_CHILD32_SOURCE));
    std::string line;
    for (int number = 1; std::getline(source, line); ++number) {
      const size_t at = line.find("/* line:");
      if (at != std::string::npos) Lines[line.substr(at + 8, line.find(' ', at + 8) - at - 8)] = number;
    }
  }

  bool Usable() const { return CodeHigh != 0 && Map->IsValid() && Lines.size() == 4; }

  // Map addresses count from the map's base of code, which lies at CodeLow in the child.
  uintptr_t ToMap(TCodeAddress A) const { return Map->BaseOfCode() + (A - CodeLow); }
  TCodeAddress Function(const char16_t* Name) const {
    return static_cast<TCodeAddress>(CodeLow + (Map->FindPublic(true, u"qelchild32", Name, true) - Map->BaseOfCode()));
  }
  TCodeAddress FunctionEnd(TCodeAddress Start) const {
    for (TCodeAddress a = Start + 1; a < CodeHigh; ++a) {
      if (Map->FindPublic(ToMap(a)).Address == ToMap(a)) return a;
    }
    return CodeHigh;
  }
  int Line(TCodeAddress A) const { return Map->FindLine(ToMap(A)); }

  void AddCode(ImageMemory& Memory) const {
    for (const Segment& s : Segments) {
      std::vector<uint8_t>& bytes = Memory.Add(s.Address, s.MemSize);
      std::memcpy(bytes.data(), s.Bytes.data(), s.Bytes.size());
    }
  }

  qel::TTraceImageModule Module() const {
    qel::TTraceImageModule m;
    m.Base = Low;
    m.Size = High - Low;
    m.FileName = QEL_CHILD32;
    m.IsMainModule = true;
    m.CodeBase = CodeLow;
    m.CodeTop = CodeHigh;
    m.EntryPoint = Entry;
    m.Map = Map;
    m.CodeStart = CodeLow;
    return m;
  }
};

struct ChildTraceMode {
  const char* Name;
  bool FramePointer;
  bool Prepared;  // the stack captured first as a prepared stack
  bool SkipLinkChains;
};
constexpr ChildTraceMode kChildModes[] = {
    {"frame pointer", true, false, false},
    {"scan only", false, false, false},
    {"prepared stack", true, true, false},
};

// The child's crash traced from its dump: the dumped code and stack.
Result TraceChild(const ChildDump& Dump, const ChildTraceMode& Mode) {
  ImageMemory memory;
  std::vector<uint8_t>& code = memory.Add(Dump.CodeBase, uint32_t(Dump.Code.size()));
  std::memcpy(code.data(), Dump.Code.data(), Dump.Code.size());
  std::vector<uint8_t>& stack = memory.Add(Dump.StackBase, uint32_t(Dump.Stack.size()));
  std::memcpy(stack.data(), Dump.Stack.data(), Dump.Stack.size());
  qel::TTraceImage image;
  image.Memory = &memory;
  image.Modules.push_back(Child32::Get().Module());
  qel::TTraceParams params;
  params.ExceptAddr = Dump.Eip;
  params.ExceptThread = true;
  params.ExtException = true;
  params.StackBottom = Dump.Esp;
  params.StackTop = static_cast<TCodeAddress>(Dump.StackBase + Dump.Stack.size());
  params.Ebp = Mode.FramePointer ? Dump.Ebp : 0;
  params.SkipLinkChains = Mode.SkipLinkChains;
  std::string prepared;
  if (Mode.Prepared) {
    prepared = qel::CapturePreparedStack(memory, memory, params.Ebp, params.StackTop, params.StackBottom, false, 0);
    params.PreparedStack = &prepared;
  }
  Result r;
  params.Callstack = &r.Records;
  qel::TStackTracer32 tracer(image);
  r.Text = tracer.TraceCallStack(params);
  return r;
}

// Inner, Middle, Outer and main, newest first, each at its marked line of the child's source; none of
// the stale return addresses of the earlier call chain (Warm, Deep) in between.
void ExpectChildFrames(const Result& R) {
  const Child32& child = Child32::Get();
  const std::string text = Narrow(R.Text);
  ASSERT_GE(R.Records.size(), 4u) << text;
  const char16_t* names[] = {u"Inner", u"Middle", u"Outer", u"main"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(qel::WideStrToUtf8(names[i]));
    const qel::TStackItem& item = R.Records[i];
    EXPECT_EQ(item.FunctionName, names[i]) << text;
    EXPECT_EQ(item.ModuleName, u"qelchild32") << text;
    EXPECT_EQ(item.UnitName, u"qelchild32.c") << text;
    EXPECT_EQ(item.relLine, child.Lines.at(qel::WideStrToUtf8(names[i]))) << text;
  }
  for (const qel::TStackItem& item : R.Records) {
    EXPECT_NE(item.FunctionName, u"Warm") << text;
    EXPECT_NE(item.FunctionName, u"Deep") << text;
  }
}

// The return address of Caller's call of Callee, found by decoding Caller's instructions.
TCodeAddress ReturnAddressOfCall(const qel::TCodeReader& Code, TCodeAddress Caller, TCodeAddress Callee) {
  const TCodeAddress end = Child32::Get().FunctionEnd(Caller);
  qel::TInstructionInfo info;
  for (TCodeAddress a = Caller; a < end && qel::DecodeInstruction(Code, a, info) && info.Next > a; a = info.Next) {
    if (info.Call && info.Target == Callee) return info.Next;
  }
  return 0;
}

// The bytes a function reserves below its saved frame pointer: registers pushed after
// "push ebp; mov ebp,esp" and the "sub esp,n" that follows.
uint32_t LocalsOf(const qel::TCodeReader& Code, TCodeAddress Function) {
  uint8_t b[16] = {};
  if (!Code.Read(Function, b, sizeof b)) return 0;
  size_t i = 0;
  while (i < 6 && b[i] != 0x55) ++i;  // main aligns the stack first
  if (b[i] != 0x55 || b[i + 1] != 0x89 || b[i + 2] != 0xE5) return 0;
  uint32_t size = 0;
  for (i += 3; b[i] >= 0x50 && b[i] <= 0x57; ++i) size += 4;
  if (b[i] == 0x83 && b[i + 1] == 0xEC) size += b[i + 2];
  if (b[i] == 0x81 && b[i + 1] == 0xEC) size += uint32_t(b[i + 2]) | uint32_t(b[i + 3]) << 8 | uint32_t(b[i + 4]) << 16;
  return size;
}

// The child's stack at the crash as its code lays it out: main's frame; the frames of Warm and of
// Deep(6) .. Deep(0), which returned and left their words behind; then Outer, Middle and Inner over
// them. Inner's buffer is not written, so the older return addresses stay inside its frame. The
// faulting instruction is the last one of Inner's marked line.
std::string SyntheticChildDump() {
  const Child32& child = Child32::Get();
  ImageMemory code;
  child.AddCode(code);
  const TCodeAddress main = child.Function(u"main"), warm = child.Function(u"Warm"), deep = child.Function(u"Deep"),
                     outer = child.Function(u"Outer"), middle = child.Function(u"Middle"),
                     inner = child.Function(u"Inner");
  ChildDump dump;
  dump.StackBase = 0xBFFF0000;
  dump.Stack.assign(0x1000, '\0');
  const TCodeAddress top = dump.StackBase + 0x1000;
  TCodeAddress sp = top, ebp = 0;
  auto put = [&](TCodeAddress At, uint32_t Value) { std::memcpy(&dump.Stack[At - dump.StackBase], &Value, 4); };
  auto frame = [&](TCodeAddress Return, TCodeAddress Function, uint8_t Fill) {
    put(sp -= 4, Return);
    put(sp -= 4, ebp);
    ebp = sp;
    const uint32_t locals = LocalsOf(code, Function);
    sp -= locals;
    std::memset(&dump.Stack[sp - dump.StackBase], Fill, locals);
  };
  frame(0, main, 0);
  const TCodeAddress mainSp = sp, mainEbp = ebp;
  frame(ReturnAddressOfCall(code, main, warm), warm, 0);
  frame(ReturnAddressOfCall(code, warm, deep), deep, 6);
  for (uint8_t depth = 5; depth != 0xFF; --depth) frame(ReturnAddressOfCall(code, deep, deep), deep, depth);
  sp = mainSp, ebp = mainEbp;
  const TCodeAddress outerReturn = ReturnAddressOfCall(code, main, outer);
  put(sp -= 4, outerReturn);
  put(sp -= 4, ebp);
  ebp = sp;
  put(sp -= 4, ReturnAddressOfCall(code, outer, middle));
  put(sp -= 4, ebp);
  ebp = sp;
  put(sp -= 4, ReturnAddressOfCall(code, middle, inner));
  put(sp -= 4, ebp);
  ebp = sp;
  sp -= LocalsOf(code, inner);
  put(ebp - 4, 0);  // the null pointer
  dump.Esp = sp;
  dump.Ebp = ebp;
  // The faulting store: the last instruction on Inner's marked line.
  const int line = child.Lines.at("Inner");
  qel::TInstructionInfo info;
  for (TCodeAddress a = inner; a < child.FunctionEnd(inner) && qel::DecodeInstruction(code, a, info) && info.Next > a;
       a = info.Next) {
    if (child.Line(a) == line) dump.Eip = a;
  }
  // Written as the child's handler writes it: the executable segment, the stack from the stack
  // pointer up.
  const Child32::Segment* text = nullptr;
  for (const Child32::Segment& segment : child.Segments) {
    if (segment.Executable) text = &segment;
  }
  const std::string stack = dump.Stack.substr(dump.Esp - dump.StackBase);
  const uint32_t header[7] = {dump.Eip,          dump.Esp, dump.Ebp, text->Address, uint32_t(text->Bytes.size()),
                              dump.Esp, uint32_t(stack.size())};
  return "QEL32DMP" + std::string(reinterpret_cast<const char*>(header), sizeof header) + text->Bytes + stack;
}
#endif

TEST(StackTracer32Child, TracesTheCompiledCodeOnItsStackLayout) {
#ifndef QEL_CHILD32
  GTEST_SKIP() << "no 32-bit C compiler (gcc -m32) was found when the build was configured";
#else
  ASSERT_TRUE(Child32::Get().Usable()) << "the child, its debug information or its line markers are missing";
  ChildDump dump;
  ASSERT_TRUE(ParseChildDump(SyntheticChildDump(), dump));
  ASSERT_NE(dump.Eip, 0u);
  for (const ChildTraceMode& mode : kChildModes) {
    SCOPED_TRACE(mode.Name);
    const Result r = TraceChild(dump, mode);
    ExpectChildFrames(r);
    if (!r.Records.empty()) {
      EXPECT_EQ(r.Records[0].Addr, dump.Eip);
    }
  }
  // Inner's frame does hold a stale return address of the earlier chain: without the chain choice it
  // is listed.
  const Result all = TraceChild(dump, {"no chain choice", true, false, true});
  EXPECT_TRUE(std::any_of(all.Records.begin(), all.Records.end(),
                          [](const qel::TStackItem& Item) { return Item.FunctionName == u"Deep"; }))
      << Narrow(all.Text);
#endif
}

TEST(StackTracer32Child, TracesTheLiveChildsCrash) {
#ifndef QEL_CHILD32
  GTEST_SKIP() << "no 32-bit C compiler (gcc -m32) was found when the build was configured";
#else
  ASSERT_TRUE(Child32::Get().Usable()) << "the child, its debug information or its line markers are missing";
  char pattern[] = "/tmp/qelchild32-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern, dumpPath = folder + "/crash.dump";
  std::string program = QEL_CHILD32;
  char* argv[] = {program.data(), const_cast<char*>(dumpPath.c_str()), nullptr};
  pid_t pid = 0;
  const int spawnError = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (spawnError == ENOEXEC) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "this kernel does not run 32-bit programs (exec: " << std::strerror(spawnError)
                 << "); the child's code is traced on its stack layout instead";
  }
  ASSERT_EQ(spawnError, 0) << std::strerror(spawnError);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string bytes = ReadFileBytes(dumpPath);
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  ASSERT_EQ(WEXITSTATUS(status), 3) << "the child's handler did not write its dump";
  ChildDump dump;
  ASSERT_TRUE(ParseChildDump(bytes, dump)) << bytes.size() << " bytes";
  for (const ChildTraceMode& mode : kChildModes) {
    SCOPED_TRACE(mode.Name);
    const Result r = TraceChild(dump, mode);
    ExpectChildFrames(r);
    if (!r.Records.empty()) {
      EXPECT_EQ(r.Records[0].Addr, dump.Eip);
    }
  }
#endif
}

}  // namespace
