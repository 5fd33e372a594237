#include "report/qelstack_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

}  // namespace
