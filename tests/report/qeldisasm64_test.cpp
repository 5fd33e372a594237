// The decoder in 64-bit mode: an instruction list that nasm assembles, whose every line says the text
// we must give; single encodings whose validity and length matter; real compiled code beside the
// system's binutils disassembler (gcc -O0/-O2/-Os/-O3 of a C corpus, and this test program's own
// functions read from its memory); the function listing and the report's disassembly hook.
//
// The tools run at test time in a temporary folder; a missing tool fails the test and says which
// package brings it.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report/qeldisasm64.h"
#include "report/qeldisasm_link.h"
#include "report/qelexception.h"
#include "tests/report/qel_tool_run.h"

namespace {

namespace fs = std::filesystem;
using qeltest::HaveTool;
using qeltest::Quote;
using qeltest::ReadFile;
using qeltest::RunTool;
using qeltest::TTempFolder;
using qel::TBufferCodeReader64;
using qel::TCodeAddress64;
using qel::TInstructionInfo64;

const fs::path kTestFolder = fs::path(QEL_TEST_SOURCE_DIR);
constexpr TCodeAddress64 kBase = 0x401000;

std::vector<uint8_t> FileBytes(const fs::path& path) {
  const std::string data = ReadFile(path);
  return std::vector<uint8_t>(data.begin(), data.end());
}

std::vector<uint8_t> Hex(const std::string& hex) {
  std::istringstream in(hex);
  std::vector<uint8_t> bytes;
  std::string part;
  while (in >> part) bytes.push_back(static_cast<uint8_t>(std::stoul(part, nullptr, 16)));
  return bytes;
}

// The text behind the address ("mov     rax, rbx"), or "" for nothing readable.
std::string TextOf(const std::vector<uint8_t>& code, TInstructionInfo64& info) {
  TBufferCodeReader64 reader(kBase, code.data(), code.size());
  const std::string line = qel::DisassembleInstruction64(reader, nullptr, kBase, info);
  return line.size() > 19 ? line.substr(19) : line;
}

fs::path Assemble(const fs::path& source, const fs::path& folder) {
  const fs::path binary = folder / (source.stem().string() + ".bin");
  const fs::path log = folder / "nasm.log";
  EXPECT_EQ(RunTool("nasm -f bin -o " + Quote(binary.string()) + " " + Quote(source.string()), log), 0)
      << "nasm failed (Debian package nasm, installed by scripts/setup-debian.sh): " << ReadFile(log);
  return binary;
}

// ---- the instruction list ----

TEST(Disasm64, AssembledListReadsAsItsSourceSays) {
  ASSERT_TRUE(HaveTool("nasm")) << "nasm is not installed (Debian package nasm)";
  TTempFolder folder{"qeldisasm64"};
  const fs::path source = kTestFolder / "qeldisasm64_list.asm";
  const std::vector<uint8_t> code = FileBytes(Assemble(source, folder.Path()));
  ASSERT_FALSE(code.empty());
  std::ifstream in(source);
  std::string line;
  TBufferCodeReader64 reader(kBase, code.data(), code.size());
  TCodeAddress64 at = kBase;
  int compared = 0;
  while (std::getline(in, line)) {
    const size_t semicolon = line.find("; ");
    if (line.empty() || line[0] == ';' || semicolon == std::string::npos) continue;
    const std::string expected = line.substr(semicolon + 2);
    SCOPED_TRACE(line);
    TInstructionInfo64 info;
    const std::string text = qel::DisassembleInstruction64(reader, nullptr, at, info);
    ASSERT_TRUE(info.IsValid) << text;
    char address[20];
    std::snprintf(address, sizeof address, "%016llx   ", static_cast<unsigned long long>(at));
    EXPECT_EQ(text, address + expected);
    at = info.Next;
    ++compared;
  }
  EXPECT_EQ(at, kBase + code.size()) << "the lengths do not add up to the assembled size";
  EXPECT_GT(compared, 100);
}

// ---- single encodings ----

TEST(Disasm64, EncodingsByValidityAndLength) {
  struct {
    const char* bytes;
    bool valid;
    uint32_t length;
    const char* text;  // behind the address; nullptr: not checked
  } cases[] = {
      // one-byte opcodes that 64-bit mode dropped, and the VEX escapes this decoder leaves alone
      {"06", false, 1, nullptr},
      {"07", false, 1, nullptr},
      {"0e", false, 1, nullptr},
      {"1f", false, 1, nullptr},
      {"27", false, 1, nullptr},
      {"37", false, 1, nullptr},
      {"60", false, 1, nullptr},
      {"61", false, 1, nullptr},
      {"62 00", false, 1, nullptr},
      {"82 c0 01", false, 1, nullptr},
      {"9a 00 00 00 00 00 00", false, 1, nullptr},
      {"c4 e2 79 18 00", false, 1, nullptr},
      {"c5 f8 77", false, 1, nullptr},
      {"ce", false, 1, nullptr},
      {"d4 0a", false, 1, nullptr},
      {"d6", false, 1, nullptr},
      {"ea 00 00 00 00 00 00", false, 1, nullptr},
      // $40..$4F are REX prefixes, not inc and dec
      {"40 c3", true, 2, "ret"},
      {"48 ff c0", true, 3, "inc     rax"},
      {"41 ff c8", true, 3, "dec     r8d"},
      // a REX prefix followed by a legacy prefix counts for nothing
      {"48 66 89 c8", true, 4, "mov     ax, cx"},
      {"66 48 89 c8", true, 4, "mov     rax, rcx"},
      // REX.W wins over $66
      {"66 48 b8 01 00 00 00 00 00 00 00", true, 11, "mov     rax, 1"},
      {"66 b8 34 12", true, 4, "mov     ax, $1234"},
      // REX.B picks r8 as the partner of xchg where $90 is otherwise nop
      {"90", true, 1, "nop"},
      {"49 90", true, 2, "xchg    rax, r8"},
      {"f3 90", true, 2, "rep nop"},
      // moffs forms take an 8-byte address, 4 bytes with $67
      {"48 a1 88 77 66 55 44 33 22 11", true, 10, "mov     rax, [$1122334455667788]"},
      {"67 a1 44 33 22 11", true, 6, "mov     eax, [$11223344]"},
      // SIB with index 4 and REX.X is r12; base 5 with mod 0 has no base, even with REX.B
      {"4a 8b 04 20", true, 4, "mov     rax, [rax+r12]"},
      {"41 8b 04 25 10 00 00 00", true, 8, "mov     eax, [$10]"},
      {"41 8b 45 00", true, 4, "mov     eax, [r13+0]"},
      {"67 8b 00", true, 3, "mov     eax, [eax]"},
      {"67 8b 05 00 00 00 00", true, 7, "mov     eax, [eip+0]"},
      // near branches keep a 32-bit displacement whatever $66 says
      {"66 e8 00 00 00 00", true, 6, "call    0 ($0000000000401006)"},
      {"0f 0b", true, 2, "ud2"},
      {"f3 0f 1e fa", true, 4, "endbr64"},
      // cut short: invalid, Next at the end of what could be read
      {"48 8b", false, 2, nullptr},
      {"48 b8 01 02 03", false, 5, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    TInstructionInfo64 info;
    const std::string text = TextOf(Hex(c.bytes), info);
    EXPECT_EQ(info.IsValid, c.valid) << text;
    EXPECT_EQ(info.Next - info.This, c.length) << text;
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text);
    }
    if (!c.valid) {
      EXPECT_EQ(text.find("db $"), 0u) << text;
    }
  }
}

TEST(Disasm64, BranchTargetsAndRipOperands) {
  // call rel32 backwards, a jump through an import slot that the reader can see, and a load whose
  // rip-relative address is known; the slot holds $401000.
  const std::vector<uint8_t> code = Hex("e8 fb ff ff ff ff 25 02 00 00 00 cc cc 00 10 40 00 00 00 00 00 48 8b 05 f1 ff ff ff");
  TBufferCodeReader64 reader(kBase, code.data(), code.size());
  TInstructionInfo64 info;
  ASSERT_TRUE(qel::DecodeInstruction64(reader, kBase, info));
  EXPECT_TRUE(info.Call && info.RelTarget);
  EXPECT_EQ(info.Target, kBase);
  ASSERT_TRUE(qel::DecodeInstruction64(reader, kBase + 5, info));
  EXPECT_TRUE(info.Jmp && !info.Conditional && !info.RelTarget && info.RipRelative);
  EXPECT_EQ(info.RipAddress, kBase + 13);
  EXPECT_EQ(info.Target, kBase);
  ASSERT_TRUE(qel::DecodeInstruction64(reader, kBase + 21, info));
  EXPECT_FALSE(info.Call || info.Jmp);
  EXPECT_EQ(info.RipAddress, kBase + 13);
  // Names in the comment column (column 48): the routine behind the stub, and the data item.
  struct TSymbols : qel::TCodeSymbols64 {
    std::string Label(TCodeAddress64 Address) const override {
      if (Address == kBase) return "entry";
      if (Address == kBase + 13) return "slot";
      return {};
    }
  } symbols;
  EXPECT_EQ(qel::DisassembleInstruction64(reader, &symbols, kBase + 5, info),
            "0000000000401005   jmp     qword ptr [rip+2]      ; entry");
  EXPECT_EQ(qel::DisassembleInstruction64(reader, &symbols, kBase + 21, info),
            "0000000000401015   mov     rax, [rip-$f]          ; slot");
  // Nothing readable: no text.
  EXPECT_EQ(qel::DisassembleInstruction64(reader, &symbols, kBase + 0x1000, info), "");
  EXPECT_EQ(info.Next, info.This);
}

// ---- real code beside binutils ----

struct TReference {
  TCodeAddress64 Address = 0;
  uint32_t Length = 0;
  bool Valid = false;
  std::string Mnemonic;
};

// objdump's Intel listing: "  401000:\t55   \tpush   rbp"; prefix words dropped from the mnemonic.
std::vector<TReference> ParseObjdump(const std::string& output) {
  static const std::set<std::string> kPrefixWords = {"lock", "rep",  "repz", "repnz", "repe", "repne", "bnd", "notrack",
                                                     "data16", "addr32", "cs", "ds", "es", "ss", "fs", "gs", "rex.W",
                                                     "rex", "rex.B", "rex.X", "rex.R"};
  std::vector<TReference> result;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    const size_t first = line.find_first_not_of(' ');
    const std::string address = line.substr(first, colon - first);
    if (address.empty() || address.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    const size_t tab = line.find('\t', colon + 2);
    TReference r;
    r.Address = std::stoull(address, nullptr, 16);
    std::istringstream bytes(line.substr(colon + 2, tab == std::string::npos ? std::string::npos : tab - colon - 2));
    std::string b;
    while (bytes >> b) ++r.Length;
    std::istringstream words(tab == std::string::npos ? std::string() : line.substr(tab + 1));
    std::string word;
    while (words >> word && kPrefixWords.count(word)) {
    }
    r.Valid = !word.empty() && word != "(bad)";
    r.Mnemonic = word;
    if (r.Length > 0) result.push_back(r);
  }
  return result;
}

// objdump's condition spellings under ours, for the mnemonics the comparison looks at.
std::string OurSpelling(const std::string& mnemonic) {
  static const std::map<std::string, std::string> kCondition = {
      {"ae", "nb"}, {"e", "z"},   {"ne", "nz"}, {"nae", "b"}, {"c", "b"},   {"nc", "nb"}, {"na", "be"},
      {"nbe", "a"}, {"pe", "p"},  {"po", "np"}, {"nge", "l"}, {"nl", "ge"}, {"ng", "le"}, {"nle", "g"}};
  for (const char* family : {"set", "cmov", "j"}) {
    const std::string prefix = family;
    if (mnemonic.rfind(prefix, 0) != 0 || mnemonic == "jmp") continue;
    const auto it = kCondition.find(mnemonic.substr(prefix.size()));
    if (it != kCondition.end()) return prefix + it->second;
  }
  return mnemonic == "movabs" ? "mov" : mnemonic;
}

bool ComparedMnemonic(const std::string& m) {
  static const std::set<std::string> kPlain = {"mov",  "lea",  "push", "pop",   "call", "ret", "add",  "sub",
                                               "cmp",  "test", "xor",  "and",   "or",   "movzx", "movsx",
                                               "movsxd", "imul", "shl", "shr",  "sar",  "jmp", "leave", "neg",
                                               "not",  "inc",  "dec",  "movss", "movsd", "movaps", "pxor", "cdqe"};
  return kPlain.count(m) || m.rfind("cmov", 0) == 0 || m.rfind("set", 0) == 0 || (m[0] == 'j' && m != "jmp");
}

struct TComparison {
  size_t Compared = 0;
  std::vector<std::string> Differences;
};

// At every instruction start of the reference our decode must agree in validity and length, and for
// the common mnemonics in the mnemonic too.
void Compare(const qel::TCodeReader64& reader, const std::vector<TReference>& reference, TComparison& result) {
  for (const TReference& r : reference) {
    TInstructionInfo64 info;
    const std::string text = qel::DisassembleInstruction64(reader, nullptr, r.Address, info);
    ++result.Compared;
    std::string difference;
    if (info.IsValid != r.Valid)
      difference = "validity";
    else if (r.Valid && info.Next - info.This != r.Length)
      difference = "length " + std::to_string(info.Next - info.This) + " vs " + std::to_string(r.Length);
    else if (r.Valid && ComparedMnemonic(OurSpelling(r.Mnemonic))) {
      std::istringstream words(text.size() > 19 ? text.substr(19) : std::string());
      std::string ours;
      while (words >> ours && (ours == "lock" || ours == "rep" || ours == "repne")) {
      }
      if (ours != OurSpelling(r.Mnemonic)) difference = "mnemonic " + r.Mnemonic;
    }
    if (!difference.empty() && result.Differences.size() < 20) result.Differences.push_back(difference + ": " + text);
  }
}

class Disasm64Reference : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"objdump", "objcopy", "gcc"})
      if (!HaveTool(tool)) FAIL() << tool << " is not installed: the comparison needs it (Debian packages binutils, gcc)";
    ASSERT_FALSE(Folder.Path().empty());
  }
  TTempFolder Folder{"qeldisasm64"};
};

TEST_F(Disasm64Reference, CompiledCAgreesWithBinutils) {
  TComparison result;
  for (const char* options : {"-O0", "-O2", "-Os", "-O3 -funroll-loops", "-O2 -fpic -fcf-protection"}) {
    SCOPED_TRACE(options);
    const fs::path object = Folder.Path() / "corpus.o", binary = Folder.Path() / "corpus.bin",
                   log = Folder.Path() / "tool.log", listing = Folder.Path() / "corpus.txt";
    ASSERT_EQ(RunTool("gcc -c " + std::string(options) + " -o " + Quote(object.string()) + " " +
                          Quote((kTestFolder / "qeldisasm_corpus.c").string()),
                      log),
              0)
        << ReadFile(log);
    ASSERT_EQ(RunTool("objcopy -O binary -j .text " + Quote(object.string()) + " " + Quote(binary.string()), log), 0)
        << ReadFile(log);
    ASSERT_EQ(RunTool("objdump -D -b binary -m i386:x86-64 -M intel --insn-width=16 --adjust-vma=0x401000 " +
                          Quote(binary.string()),
                      listing),
              0);
    const std::vector<uint8_t> code = FileBytes(binary);
    ASSERT_GT(code.size(), 256u);
    TBufferCodeReader64 reader(kBase, code.data(), code.size());
    Compare(reader, ParseObjdump(ReadFile(listing)), result);
  }
  EXPECT_GT(result.Compared, 2000u);
  EXPECT_TRUE(result.Differences.empty()) << ::testing::PrintToString(result.Differences);
}

// This program's own code, read from its memory: 64 KB from the start of a few of its functions.
TEST_F(Disasm64Reference, OwnCodeAgreesWithBinutils) {
  Dl_info self{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&qel::DisassembleFunction64), &self), 0);
  const uintptr_t base = reinterpret_cast<uintptr_t>(self.dli_fbase);
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
  const uintptr_t fileBias = header->e_type == ET_DYN ? base : 0;  // file address = run-time address - bias
  TComparison result;
  const qel::TProcessCodeReader64 reader;
  for (const void* function : {reinterpret_cast<const void*>(&qel::DisassembleFunction64),
                               reinterpret_cast<const void*>(&qel::LinkDisassembly),
                               reinterpret_cast<const void*>(&qel::TIQEException::Make)}) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(function) - fileBias;
    const fs::path listing = Folder.Path() / "self.txt";
    char range[80];
    std::snprintf(range, sizeof range, " --start-address=0x%lx --stop-address=0x%lx ", static_cast<unsigned long>(start),
                  static_cast<unsigned long>(start + 0x10000));
    ASSERT_EQ(RunTool("objdump -d -M intel --insn-width=16 -j .text" + std::string(range) + Quote(self.dli_fname), listing), 0);
    std::vector<TReference> reference = ParseObjdump(ReadFile(listing));
    // The window's end cuts its last instruction.
    while (!reference.empty() && reference.back().Address + 16 > start + 0x10000) reference.pop_back();
    for (TReference& r : reference) r.Address += fileBias;
    Compare(reader, reference, result);
  }
  EXPECT_GT(result.Compared, 10000u);
  EXPECT_TRUE(result.Differences.empty()) << ::testing::PrintToString(result.Differences);
}

// ---- the listing ----

// A function assembled at kBase: a loop, a call out of the function, a jump table jump, returns.
constexpr char kFunctionSource[] = R"(bits 64
org 0x401000
entry:
  push rbx
  mov ebx, edi
  test edi, edi
  jle done
again:
  call 0x500000
  dec ebx
  jnz again
  jmp [rel table]
done:
  xor eax, eax
  pop rbx
  ret
table:
  dq done
)";

struct TFunction {
  std::vector<uint8_t> Code;
  std::string Listing(TCodeAddress64 except, bool delimiters, int32_t maxLines, const std::string& name = "entry") const {
    TBufferCodeReader64 reader(kBase, Code.data(), Code.size());
    return qel::DisassembleFunction64(reader, nullptr, name, kBase, kBase + Code.size() - 8, except, delimiters, maxLines);
  }
};

TFunction AssembleFunction(const fs::path& folder) {
  const fs::path source = folder / "function.asm";
  std::ofstream(source) << kFunctionSource;
  return TFunction{FileBytes(Assemble(source, folder))};
}

// The label is padded to 31 characters behind the address and its blank.
std::string Padded(std::string text, size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  return lines;
}

TEST(Disasm64Listing, LabelsMarkerAndDelimiters) {
  ASSERT_TRUE(HaveTool("nasm"));
  TTempFolder folder{"qeldisasm64"};
  const TFunction f = AssembleFunction(folder.Path());
  // The exception at "dec ebx" ($40100e).
  const std::vector<std::string> lines = Lines(f.Listing(0x40100e, true, 0));
  ASSERT_GE(lines.size(), 17u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], Padded("0000000000401000 public entry:", 48) + "  ; function entry point");
  EXPECT_EQ(lines[1], "0000000000401000   push    rbx");
  EXPECT_EQ(lines[4], "0000000000401005   jle     loc_401016");
  EXPECT_EQ(lines[5], "0000000000401007");
  EXPECT_EQ(lines[6], "0000000000401007 loc_401007:");
  EXPECT_EQ(lines[7], "0000000000401007   call    +$feff4 ($0000000000500000)");
  EXPECT_EQ(lines[8], "000000000040100c");
  EXPECT_EQ(lines[9], "000000000040100c   dec     ebx");
  EXPECT_EQ(lines[10], "000000000040100e > jnz     loc_401007");
  EXPECT_EQ(lines[11], "0000000000401010");
  EXPECT_EQ(lines[12], "0000000000401010   jmp     qword ptr [rip+4]");
  EXPECT_EQ(lines[13], "0000000000401016");
  EXPECT_EQ(lines[14], "0000000000401016 ; ---------------------------------------------------------");
  EXPECT_EQ(lines[15], "0000000000401016");
  EXPECT_EQ(lines[16], "0000000000401016 loc_401016:");
  EXPECT_EQ(lines[17], "0000000000401016   xor     eax, eax");
  EXPECT_EQ(lines.back(), "0000000000401019   ret");
  EXPECT_EQ(lines.size(), 20u);
}

TEST(Disasm64Listing, WithoutDelimitersAndCutAroundTheMarker) {
  ASSERT_TRUE(HaveTool("nasm"));
  TTempFolder folder{"qeldisasm64"};
  const TFunction f = AssembleFunction(folder.Path());
  const std::vector<std::string> plain = Lines(f.Listing(0, false, 0, ""));
  ASSERT_EQ(plain.size(), 12u) << ::testing::PrintToString(plain);
  EXPECT_EQ(plain[0], Padded("0000000000401000 sub_401000:", 48) + "  ; function entry point");
  for (size_t i = 1; i < plain.size(); ++i) EXPECT_EQ(plain[i].substr(16, 3), "   ") << plain[i];
  EXPECT_EQ(plain[4], "0000000000401005   jle     loc_401016");
  // At most 2 lines after the marked one, and before it only as many as the limit keeps.
  const std::vector<std::string> cut = Lines(f.Listing(0x40100e, false, 2));
  EXPECT_EQ(cut.front(), "[...]");
  EXPECT_EQ(cut.back(), "[...]");
  ASSERT_EQ(cut.size(), 7u) << ::testing::PrintToString(cut);
  EXPECT_EQ(cut[3], "000000000040100e > jnz     loc_401007");
  // Nothing readable at the function: no listing.
  TBufferCodeReader64 reader(kBase, f.Code.data(), f.Code.size());
  EXPECT_EQ(qel::DisassembleFunction64(reader, nullptr, "x", 0x900000, 0x900100, 0, true, 0), "");
}

// ---- the report's hook ----

extern "C" __attribute__((noinline)) int DisasmHookProbe(int value) {
  volatile int copy = value;
  return copy * 3 + 1;
}

TEST(Disasm64Hook, ListsAFunctionOfThisProgramByName) {
  qel::LinkDisassembly();
  ASSERT_TRUE(static_cast<bool>(qel::ExceptionHooks().Disassemble));
  const uintptr_t start = reinterpret_cast<uintptr_t>(&DisasmHookProbe);
  TInstructionInfo64 first;
  const qel::TProcessCodeReader64 reader;
  ASSERT_TRUE(qel::DecodeInstruction64(reader, start, first));
  const std::string text = qel::WideStrToUtf8(qel::ExceptionHooks().Disassemble(start, first.Next, true, 0));
  EXPECT_NE(text.find(" public DisasmHookProbe:"), std::string::npos) << text;
  EXPECT_NE(text.find("; function entry point"), std::string::npos) << text;
  // The second instruction carries the marker; the listing ends with the function's return.
  char marked[40];
  std::snprintf(marked, sizeof marked, "\r\n%016lx ", static_cast<unsigned long>(first.Next));
  const size_t at = text.find(marked);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string line = text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
  EXPECT_NE(line.find(" > "), std::string::npos) << line;
  EXPECT_NE(text.find("ret"), std::string::npos) << text;
  EXPECT_EQ(qel::DisassembleCodeAround(0, start, true, 0), u"");
  EXPECT_EQ(qel::DisassembleCodeAround(start + 1, start, true, 0), u"");
}

}  // namespace
