// Function analysis and listing over 32-bit code that nasm assembles at a fixed address: each fixture
// is one image mapped at $00401000 through a buffer reader, with the run time's handler entries as
// marker addresses inside it.

#include "report/qeldisasm_function.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sysinfo.h"

namespace {

namespace fs = std::filesystem;
using qel::TCodeAddress;
using qel::TCodeArea;
using qel::TFunctionInfo;

// Must equal the org that Assemble writes, because label addresses are computed as this base plus
// the listing offset.
constexpr TCodeAddress kBase = 0x00401000;

// Opens in binary mode so that machine code passes through unchanged. A file that cannot be opened
// gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Assembles 32-bit code placed at kBase. Labels of the source can be looked up in the listing nasm
// writes, so tests name addresses instead of counting bytes.
struct TImage {
  std::vector<uint8_t> Bytes;
  std::map<std::string, TCodeAddress> Labels;
  // An unknown label records a test failure and yields 0 instead of throwing, so the test goes on
  // with address 0.
  TCodeAddress operator[](const std::string& label) const {
    const auto it = Labels.find(label);
    EXPECT_NE(it, Labels.end()) << label;
    return it == Labels.end() ? 0 : it->second;
  }
};

// Runs nasm in a fresh temporary folder and builds the image from the raw binary, and the label
// map from the listing. When the folder or the assembler run fails, it records a test failure and
// returns an image without bytes or labels.
TImage Assemble(const std::string& source) {
  TImage image;
  char pattern[] = "/tmp/qeldisasm_fn.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "no temporary folder";
    return image;
  }
  const fs::path folder = pattern;
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the source before nasm reads it.
  std::ofstream(folder / "f.asm") << "bits 32\norg 0x401000\n" << source << "\n";
  // Both output streams go to the log file, so the failure message below can show what nasm
  // reported.
  const std::string command = "nasm -f bin -o '" + (folder / "f.bin").string() + "' -l '" +
                              (folder / "f.lst").string() + "' '" + (folder / "f.asm").string() + "' >'" +
                              (folder / "log").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  if (status != 0) {
    ADD_FAILURE() << "nasm failed (Debian package nasm, installed by scripts/setup-debian.sh): "
                  << ReadFile(folder / "log");
  } else {
    const std::string bytes = ReadFile(folder / "f.bin");
    image.Bytes.assign(bytes.begin(), bytes.end());
    // Listing lines: "<line> <offset> <bytes> <source>"; a label line has a source ending in ':'.
    std::istringstream listing(ReadFile(folder / "f.lst"));
    std::string line;
    // A label alone on its line has no offset yet, so it waits here for the next line that carries
    // one. A label sharing its line with an instruction is resolved in the same pass. Of two
    // labels in a row without bytes between them, only the second is kept.
    std::string pending;
    while (std::getline(listing, line)) {
      std::istringstream fields(line);
      std::string number, offset;
      fields >> number >> offset;
      std::string rest;
      std::getline(fields, rest);
      const size_t colon = line.find(':');
      if (colon != std::string::npos && line.find(';') == std::string::npos) {
        // Walks back from the first colon to the preceding space to find the start of the word.
        size_t start = colon;
        while (start > 0 && line[start - 1] != ' ') --start;
        const std::string label = line.substr(start, colon - start);
        // The first character decides whether the word is a label. In "push dword [fs:eax]" the
        // word before the colon is "[fs", which is rejected here, so a segment prefix does not
        // overwrite a waiting label.
        if (!label.empty() && (std::isalpha(static_cast<unsigned char>(label[0])) || label[0] == '_' || label[0] == '.'))
          pending = label;
      }
      // Only eight uppercase hex digits count as an offset. On a line with nothing but "entry:"
      // the second field is the label itself, which fails this test.
      if (!pending.empty() && offset.size() == 8 && offset.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
        // Offsets in the listing count from the start of the image, so 0000000A becomes
        // 0x0040100A.
        image.Labels[pending] = kBase + static_cast<TCodeAddress>(std::stoul(offset, nullptr, 16));
        pending.clear();
      }
    }
  }
  fs::remove_all(folder);
  return image;
}

// Names, export names and line numbers as debug information would give them.
class TSymbols : public qel::TCodeSymbols {
 public:
  // A name in Labels wins over one in Exports, because FunctionLabel falls back to ExportName only
  // when Labels has no entry.
  std::map<TCodeAddress, std::string> Labels, Exports;
  std::map<TCodeAddress, int32_t> Lines;  // line from this address on
  // Reports no module for every address; the image header test overrides this to supply one.
  bool ModuleOfAddress(TCodeAddress, qel::TCodeModule&) const override { return false; }
  std::string FunctionLabel(TCodeAddress a) const override {
    const auto it = Labels.find(a);
    return it == Labels.end() ? ExportName(a) : it->second;
  }
  std::string ExportName(TCodeAddress a) const override {
    const auto it = Exports.find(a);
    return it == Exports.end() ? std::string() : it->second;
  }
  bool HasLineNumbers() const override { return !Lines.empty(); }
  int32_t LineNumber(TCodeAddress a) const override {
    auto it = Lines.upper_bound(a);
    return it == Lines.begin() ? 0 : std::prev(it)->second;
  }
};

struct TFixture {
  // Has to stay declared before Reader: members are initialized in declaration order, and the
  // initializer of Reader uses the bytes of Image.
  TImage Image;
  qel::TBufferCodeReader Reader;
  explicit TFixture(const std::string& source)
      : Image(Assemble(source)), Reader(kBase, Image.Bytes.data(), static_cast<uint32_t>(Image.Bytes.size())) {}
  TCodeAddress operator[](const std::string& label) const { return Image[label]; }
};

// Run-time stubs at fixed places behind the function: their addresses are the marker entries.
const char kRunTime[] = R"(
align 16
rt_any: ret
rt_on: ret
rt_finally: ret
rt_auto: ret
rt_halt: ret
)";

// Works only for a fixture whose source ends with kRunTime; otherwise each lookup records a
// failure and the entry becomes 0. Entries not set here keep their defaults.
qel::TRunTimeEntries Markers(const TFixture& f) {
  qel::TRunTimeEntries e;
  e.HandleAnyException = f["rt_any"];
  e.HandleOnException = f["rt_on"];
  e.HandleFinally = f["rt_finally"];
  e.HandleAutoException = f["rt_auto"];
  e.Halt0 = f["rt_halt"];
  return e;
}

// Sets the default entries for one test and puts the old ones back.
class TEntriesScope {
 public:
  // The initializer saves the current entries before the body replaces them. Restoring in the
  // destructor also covers a test that an ASSERT leaves early, so the entries do not leak into the
  // next test.
  explicit TEntriesScope(const qel::TRunTimeEntries& e) : FOld(qel::RunTimeEntries()) { qel::SetRunTimeEntries(e); }
  ~TEntriesScope() { qel::SetRunTimeEntries(FOld); }

 private:
  qel::TRunTimeEntries FOld;
};

// Matches the start of an area exactly; an address in the middle of one gives null. The pointer
// refers into info.CodeAreas, so look the area up again after info is filled by another parse.
const TCodeArea* AreaAt(const TFunctionInfo& info, TCodeAddress begin) {
  for (const TCodeArea& a : info.CodeAreas)
    if (a.AreaBegin == begin) return &a;
  return nullptr;
}

// Splits at CR LF and keeps empty lines. Text that ends in a line break gives a last empty
// element, and empty text gives one empty line rather than none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

// Writes no leading zeros, as in loc_401000, while Hex8 pads to the eight digits of the address
// column, 00401000.
std::string Hex(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

std::string Hex8(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

const std::string kSeparator = "; " + std::string(57, '-');

TEST(FunctionAnalysis, CaseJumpTable) {
  const TFixture f(R"(
entry:  mov eax, [esp+4]
        cmp eax, 5
        ja other
jump:   jmp [table + eax*4]
table:  dd c0, c1, c2, c3, c4, c5
c0:     mov eax, 10
        ret
c1:     mov eax, 20
        ret
c2:     mov eax, 31
        ret
c3:     mov eax, 45
        ret
c4:     mov eax, 7
        ret
c5:     mov eax, 99
        ret
other:  xor eax, eax
        ret
)");
  TFunctionInfo info;
  ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], info)) << info.LastErrorStr;
  const TCodeArea* table = AreaAt(info, f["table"]);
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->CaseBlock);
  // AreaEnd is the last byte of the area, hence the + 1. Six table entries of 4 bytes make 24.
  EXPECT_EQ(table->AreaEnd - table->AreaBegin + 1, 24u);
  for (const char* label : {"c0", "c1", "c2", "c3", "c4", "c5"}) {
    const TCodeArea* area = AreaAt(info, f[label]);
    ASSERT_NE(area, nullptr) << label;
    // The cases are credited to the indirect jump, not to the table that holds their addresses.
    EXPECT_EQ(area->CalledFrom, f["jump"]) << label;
    EXPECT_NE(area->AreaEnd, 0u) << label;
  }
  EXPECT_NE(AreaAt(info, f["other"]), nullptr);
  EXPECT_EQ(info.CodeBegin, f["entry"]);
  // The last block is a two-byte xor and a one-byte ret, so the function ends at other + 3. The
  // length includes the jump table in the middle of the code.
  EXPECT_EQ(static_cast<TCodeAddress>(info.CodeLen), f["other"] + 3 - f["entry"]);
  EXPECT_TRUE(info.FarCalls.empty());
  EXPECT_TRUE(info.UnknownTargets.empty());

  std::string text;
  ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], text, 0, info, true, 0));
  const std::vector<std::string> lines = Lines(text);
  std::vector<std::string> dd;
  // Eight address digits and a space come first, so the text of a line starts at index 9.
  // Requiring that position skips other lines that mention a label.
  for (const std::string& line : lines)
    if (line.find("  dd loc_") == 8 + 1) dd.push_back(line);
  ASSERT_EQ(dd.size(), 6u) << text;
  // The text is padded to 31 characters before its remark: "  dd loc_" takes 9 and the six address
  // digits leave 16 spaces. Only the first table entry carries the remark.
  EXPECT_EQ(dd[0], Hex8(f["table"]) + " " + "  dd loc_" + Hex(f["c0"]) + std::string(31 - 9 - Hex(f["c0"]).size(), ' ') +
                       "  ; case jump table");
  EXPECT_EQ(dd[5], Hex8(f["table"] + 20) + "   dd loc_" + Hex(f["c5"]));
  // "sub_401000:" has 11 characters, so 20 spaces bring it to the same column 31.
  EXPECT_EQ(lines.front(), Hex8(f["entry"]) + " sub_" + Hex(f["entry"]) + ":" + std::string(31 - 11, ' ') +
                               "  ; function entry point");
  // The conditional jump names its target's label; a separator follows every return.
  EXPECT_NE(std::find(lines.begin(), lines.end(), Hex8(f["entry"] + 7) + "   ja      loc_" + Hex(f["other"])),
            lines.end())
      << text;
  EXPECT_NE(std::find(lines.begin(), lines.end(), Hex8(f["c1"]) + " loc_" + Hex(f["c1"]) + ":"), lines.end()) << text;
  // The returns of the six cases account for the minimum. The size check comes first and keeps
  // substr(9) within the line.
  EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.size() == 8 + 1 + kSeparator.size() && l.substr(9) == kSeparator; }),
            6)
      << text;
  // The last line of a listing ends without a line break.
  EXPECT_EQ(text.substr(text.size() - 2) == "\r\n", false);
}

// The handler and the code at continue are reached only through pushed addresses: the first goes
// into the exception frame at fs:[0], the second is what the ret of the finally code returns to.
// The analysis has to follow both for these areas to be found.
TEST(FunctionAnalysis, TryFinallyWithMarkerEntries) {
  const TFixture f(std::string(R"(
entry:  push ebp
        mov ebp, esp
        xor eax, eax
        push ebp
        push handler
        push dword [fs:eax]
        mov [fs:eax], esp
        call work
        xor eax, eax
        pop edx
        pop ecx
        pop ecx
        mov [fs:eax], edx
        push continue
finally: call work
        ret
handler: jmp rt_finally
behind: jmp finally
continue: pop ebp
        ret
work:   ret
)") + kRunTime);
  // Has to be in place before the parse. The jump target rt_finally lies inside the mapped bytes,
  // and it is the registered entry that lets the analysis recognize it.
  const TEntriesScope scope(Markers(f));
  TFunctionInfo info;
  ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], info)) << info.LastErrorStr;
  for (const char* label : {"handler", "behind", "finally", "continue"}) {
    const TCodeArea* area = AreaAt(info, f[label]);
    ASSERT_NE(area, nullptr) << label;
    EXPECT_NE(area->AreaEnd, 0u) << label;
  }
  // Nothing jumps to this instruction; it is found because it directly follows the jump to the
  // finally entry. It leads in turn to the finally code.
  EXPECT_EQ(AreaAt(info, f["behind"])->CalledFrom, f["handler"]);
  EXPECT_EQ(AreaAt(info, f["finally"])->CalledFrom, f["behind"]);
  // The jump to the finally entry is a far call of its own.
  const auto far = std::find_if(info.FarCalls.begin(), info.FarCalls.end(),
                                [&](const qel::TFarCall& c) { return c.CodeAddr1 == f["handler"]; });
  ASSERT_NE(far, info.FarCalls.end());
  EXPECT_FALSE(far->Call);
  EXPECT_EQ(far->Target, f["rt_finally"]);
  // The called routine work is not absorbed into the function, so the length stops right before
  // it, after the ret of continue.
  EXPECT_EQ(info.CodeLen, static_cast<int32_t>(f["work"] - f["entry"]));

  // In the listing the jump to the finally entry gets an address line, but no separator.
  std::string text;
  ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], text, 0, info, true, 0));
  const std::vector<std::string> lines = Lines(text);
  const auto jump = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.rfind(Hex8(f["handler"]) + "   jmp", 0) == 0; });
  ASSERT_NE(jump, lines.end()) << text;
  // Guards the reads of jump[1] and jump[2] below.
  ASSERT_LT(jump + 2, lines.end());
  EXPECT_EQ(jump[1], Hex8(f["behind"]));
  EXPECT_NE(jump[2].substr(9), kSeparator) << text;
  // The return of the finally code is followed by a separator.
  const auto ret = std::find(lines.begin(), lines.end(), Hex8(f["finally"] + 5) + "   ret");
  ASSERT_NE(ret, lines.end()) << text;
  EXPECT_EQ(ret[2], Hex8(f["finally"] + 6) + " " + kSeparator);
}

// The dword after the handler's jump counts the entries, and each entry is a pair of class
// reference and handler address. The three pairs cover a class whose name can be read, an
// unreadable class, and 0 for the else branch.
TEST(FunctionAnalysis, TypedHandlerTableAndClassNames) {
  const TFixture f(std::string(R"(
entry:  push handler
        push dword [fs:0]
        mov [fs:0], esp
        call work
        pop dword [fs:0]
        add esp, 4
        ret
handler: jmp rt_on
table:  dd 3
        dd class_ref, on_mine
        dd 0x7fff0000, on_unreadable
        dd 0, on_else
on_mine: ret
on_unreadable: ret
on_else: ret
work:   ret
        times 76 db 0
class_ref: dd name
name:   db 8, "EMyError"
)") + kRunTime);
  // The class record's self pointer lies 76 bytes before it.
  std::vector<uint8_t> bytes = f.Image.Bytes;
  const TCodeAddress classRef = f["class_ref"];
  const uint32_t nameAddress = f["name"];
  // Copies byte by byte because the target address need not be aligned. The caller must keep all
  // four bytes inside the image.
  auto put = [&](TCodeAddress at, uint32_t v) { std::memcpy(bytes.data() + (at - kBase), &v, 4); };
  // The 76 zero bytes in front of class_ref make room for both cells: the self pointer at the very
  // start and the pointer to the name 44 bytes before the class. The name is stored as a length
  // byte, 8, followed by its characters.
  put(classRef - 76, classRef);
  put(classRef - 44, nameAddress);
  const qel::TBufferCodeReader reader(kBase, bytes.data(), static_cast<uint32_t>(bytes.size()));
  const TEntriesScope scope(Markers(f));
  TFunctionInfo info;
  ASSERT_TRUE(qel::ParseFunction(reader, nullptr, f["entry"], info)) << info.LastErrorStr;
  EXPECT_NE(AreaAt(info, f["handler"]), nullptr);  // from the fs:[0] frame
  const TCodeArea* table = AreaAt(info, f["table"]);
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->OnExceptBlock);
  // The count takes 4 bytes and the three pairs 8 each: 4 + 24 = 28.
  EXPECT_EQ(table->AreaEnd - table->AreaBegin + 1, 28u);
  for (const char* label : {"on_mine", "on_unreadable", "on_else"}) {
    ASSERT_NE(AreaAt(info, f[label]), nullptr) << label;
    EXPECT_EQ(AreaAt(info, f[label])->CalledFrom, f["handler"]) << label;
  }

  std::string text;
  ASSERT_TRUE(qel::ParseFunction(reader, nullptr, f["entry"], text, 0, info, true, 0));
  const std::vector<std::string> lines = Lines(text);
  const std::string at = Hex8(f["table"] + 4);
  EXPECT_NE(std::find(lines.begin(), lines.end(), at + "   on EMyError do loc_" + Hex(f["on_mine"])), lines.end()) << text;
  // A class reference that cannot be read does not fail the parse; the listing puts EUnknown in
  // place of the name.
  EXPECT_NE(std::find(lines.begin(), lines.end(), Hex8(f["table"] + 12) + "   on EUnknown do loc_" + Hex(f["on_unreadable"])),
            lines.end())
      << text;
  // With this padding the label starts in the same column as after "on EMyError do", 15 characters
  // into the text.
  EXPECT_NE(std::find(lines.begin(), lines.end(), Hex8(f["table"] + 20) + "   else" + std::string(10, ' ') + " loc_" + Hex(f["on_else"])),
            lines.end())
      << text;
}

TEST(FunctionAnalysis, ImportStubIsAFarCallToTheImportedRoutine) {
  const TFixture f(R"(
entry:  push 0
        call stub
        ret
stub:   jmp [slot]
slot:   dd 0x77001234
)");
  TSymbols symbols;
  // This name is what lets the analysis look through the stub; the last check parses without
  // symbols and gets the stub itself as target.
  symbols.Exports[0x77001234] = "ExitTask";
  TFunctionInfo info;
  ASSERT_TRUE(qel::ParseFunction(f.Reader, &symbols, f["entry"], info)) << info.LastErrorStr;
  ASSERT_EQ(info.FarCalls.size(), 1u);
  EXPECT_TRUE(info.FarCalls[0].Call);
  // The push takes 2 bytes and the call 5, so the call runs from entry + 2 to entry + 7. The ret
  // makes the length 8.
  EXPECT_EQ(info.FarCalls[0].CodeAddr1, f["entry"] + 2);
  EXPECT_EQ(info.FarCalls[0].CodeAddr2, f["entry"] + 7);
  EXPECT_EQ(info.FarCalls[0].Target, 0x77001234u);
  EXPECT_TRUE(info.FarCalls[0].RelTarget);
  EXPECT_EQ(info.CodeLen, 8);
  EXPECT_EQ(info.Copy.BufferLen, 8 + 4);
  EXPECT_TRUE(info.Copy.IsValid);
  // Without an export name for the imported routine the stub stays the target.
  TFunctionInfo plain;
  ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], plain));
  EXPECT_EQ(plain.FarCalls[0].Target, f["stub"]);
}

TEST(FunctionAnalysis, CallThroughAnImportSlotAddsRoomForTheCell) {
  const TFixture f(R"(
entry:  call [slot]
        ret
slot:   dd 0x77001234
)");
  TFunctionInfo info;
  ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], info)) << info.LastErrorStr;
  ASSERT_EQ(info.FarCalls.size(), 1u);
  // The address operand follows two opcode bytes, so the field that holds the slot address is at
  // entry + 2.
  EXPECT_EQ(info.FarCalls[0].PPTarget, f["entry"] + 2);
  // The indirect call and the ret take 6 + 1 bytes. The stub test expects its code length plus 4;
  // here another 4 are added for the cell.
  EXPECT_EQ(info.Copy.BufferLen, 7 + 4 + 4);
}

TEST(FunctionAnalysis, Interceptable) {
  // The rejected cases are code that is too short, a jump back to the entry, and loop or jecxz
  // within the first 6 bytes. The jz at offset 3 is that early too, yet is accepted: x86 has a
  // long form for conditional jumps but only a one-byte displacement for loop and jecxz.
  const struct {
    const char* name;
    const char* code;
    bool interceptable;
  } cases[] = {
      {"plain frame", "entry: push ebp\n mov ebp, esp\n mov eax, 1\n pop ebp\n ret", true},
      {"too short", "entry: xor eax, eax\n ret", false},
      {"jumps back to its entry", "entry: push ebx\n dec ecx\n mov eax, ecx\n add eax, 3\n jnz entry\n pop ebx\n ret", false},
      {"loop in the first 6 bytes", "entry: push ebx\n loop done\n mov eax, 1\n add eax, 2\n done: pop ebx\n ret", false},
      {"jecxz in the first 6 bytes", "entry: push ebx\n push esi\n jecxz done\n mov eax, 1\n done: pop esi\n pop ebx\n ret",
       false},
      {"short conditional jump", "entry: push ebx\n test eax, eax\n jz done\n mov eax, 1\n done: pop ebx\n ret", true},
      {"constant and call through the register", "entry: mov eax, 0x402000\n call eax\n ret", true},
  };
  for (const auto& c : cases) {
    // Adds the case name to any failure, since all cases share the same assertions.
    SCOPED_TRACE(c.name);
    const TFixture f(c.code);
    TFunctionInfo info;
    ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], info)) << info.LastErrorStr;
    EXPECT_EQ(info.Interceptable, c.interceptable);
  }
}

// A call through a register is retried with what the register holds at its area's start.
TEST(FunctionAnalysis, UnknownTargetsAndGaps) {
  {
    const TFixture f("entry: mov eax, 0x402000\n call eax\n call ecx\n ret");
    TFunctionInfo info;
    ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], info)) << info.LastErrorStr;
    ASSERT_EQ(info.FarCalls.size(), 1u);
    EXPECT_EQ(info.FarCalls[0].Target, 0x402000u);
    // The target comes from the constant in the mov, whose four bytes start after the one-byte
    // opcode.
    EXPECT_EQ(info.FarCalls[0].PTarget, f["entry"] + 1);
    ASSERT_EQ(info.UnknownTargets.size(), 1u);
    EXPECT_TRUE(info.UnknownTargets[0].Call);
    // The mov takes 5 bytes and the first call 2, so this is the call through ecx. Nothing in the
    // function sets ecx, which leaves its target unknown.
    EXPECT_EQ(info.UnknownTargets[0].CodeAddr1, f["entry"] + 7);
  }
  {
    // An unknown jump makes the code between the areas count: it is walked as a gap.
    const TFixture f("entry: test ecx, ecx\n jz last\n jmp eax\ngap: inc eax\n ret\nlast: ret");
    TFunctionInfo info;
    ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], info)) << info.LastErrorStr;
    ASSERT_NE(AreaAt(info, f["gap"]), nullptr);
    // No known jump leads to the gap, so its origin is 0.
    EXPECT_EQ(AreaAt(info, f["gap"])->CalledFrom, 0u);
    ASSERT_EQ(info.UnknownTargets.size(), 1u);
    EXPECT_FALSE(info.UnknownTargets[0].Call);
  }
  {
    // A gap that does not decode is dropped again; the function stays valid.
    const TFixture f("entry: test ecx, ecx\n jz last\n jmp eax\ngap: db 0x0f, 0x0b\nlast: ret");
    TFunctionInfo info;
    ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], info)) << info.LastErrorStr;
    EXPECT_EQ(AreaAt(info, f["gap"]), nullptr);
  }
}

TEST(FunctionAnalysis, Failures) {
  const TFixture f("entry: nop\n nop\nbad: db 0x0f, 0x0b\n ret");
  TFunctionInfo info;
  // The address lies outside the mapped image, so the parse fails with a system error before any
  // instruction is decoded.
  EXPECT_FALSE(qel::ParseFunction(f.Reader, nullptr, 0x500000, info));
  EXPECT_EQ(info.LastErrorNo, 87u);
  EXPECT_EQ(info.LastErrorAddr, 0x500000u);
  std::string expected = platform::SystemErrorText(87);
  // The expected text is stripped of trailing line breaks and spaces, because LastErrorStr carries
  // none.
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r' || expected.back() == ' '))
    expected.pop_back();
  EXPECT_EQ(info.LastErrorStr, expected);
  EXPECT_FALSE(info.LastErrorStr.empty());

  // The same info is passed again, so these checks also show that a new failure replaces the error
  // fields of the previous one.
  EXPECT_FALSE(qel::ParseFunction(f.Reader, nullptr, f["entry"], info));
  EXPECT_EQ(info.LastErrorNo, 0x770001u);
  EXPECT_EQ(info.LastErrorStr, "Invalid code!");
  EXPECT_GT(info.LastErrorAddr, f["bad"]);
  // The old content shows that a failed parse clears the text instead of leaving it as it was.
  std::string text = "old";
  EXPECT_FALSE(qel::ParseFunction(f.Reader, nullptr, f["entry"], text, 0, info, true, 0));
  EXPECT_EQ(text, "");

  // Code running off the end of the mapped code is invalid too.
  const TFixture open("entry: nop\n nop");
  EXPECT_FALSE(qel::ParseFunction(open.Reader, nullptr, open["entry"], info));
  EXPECT_EQ(info.LastErrorNo, 0x770001u);
}

// The handlers that a descriptor names for the C++ exception-context routine belong to the function.
TEST(FunctionAnalysis, ExceptionContextHandlers) {
  // The two descriptors, passed in eax, differ in the word at offset 10. With 0, the dword at
  // offset 12 is the handler itself; with 3, it points to a list, where h1 stands at offset 8 and
  // h2 at offset 28, 20 bytes apart.
  const TFixture f(R"(
entry:  mov eax, single
        call context
        mov eax, listed
        call context
        ret
h0:     ret
h1:     ret
h2:     ret
context: ret
single: times 10 db 0
        dw 0
        dd h0
listed: times 10 db 0
        dw 3
        dd entries
entries: dd 0, 0
        dd h1, 0, 0, 0, 0
        dd h2, 0, 0, 0, 0
        dd 0
)");
  qel::TRunTimeEntries e;
  e.CxxExceptionContext = f["context"];
  const TEntriesScope scope(e);
  TFunctionInfo info;
  ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], info)) << info.LastErrorStr;
  for (const char* label : {"h0", "h1", "h2"}) {
    ASSERT_NE(AreaAt(info, f[label]), nullptr) << label;
    EXPECT_NE(AreaAt(info, f[label])->AreaEnd, 0u) << label;
  }
  // The context routine is called but stays outside the function, so its two calls are the two far
  // calls counted next.
  EXPECT_EQ(AreaAt(info, f["context"]), nullptr);
  EXPECT_EQ(info.FarCalls.size(), 2u);
}

// With image headers, the module's code range is its code section joined with the data the headers
// describe: a jump beyond it leaves the function even when the bytes are mapped.
TEST(FunctionAnalysis, ImageHeadersBoundTheCode) {
  // The section covers 0x100 bytes from offset 0x1000, and the data starts at 0x1100 with two
  // sizes of 0x80, reaching 0x1200. The label outside sits at 0x1300, beyond both but still in the
  // mapped bytes.
  const TFixture f(R"(
mz:     dw 0x5A4D
        times 0x3C - ($-$$) db 0
        dd pe - $$
pe:     dd 0x4550
        dw 0x14C, 1
        dd 0, 0, 0
        dw sections - optional, 0x102
optional: dw 0x10B
        db 0, 0
        dd 0x100, 0x80, 0x80, 0x1000, 0x1000, 0x1100
sections: db ".text", 0, 0, 0
        dd 0x100, 0x1000, 0, 0, 0, 0, 0, 0x60000020
        times 0x1000 - ($-$$) db 0
entry:  test eax, eax
        jz inside
        jmp outside
inside: ret
        times 0x1300 - ($-$$) db 0
outside: ret
)");
  class TModule : public TSymbols {
   public:
    uint32_t Size = 0;
    bool ModuleOfAddress(TCodeAddress a, qel::TCodeModule& m) const override {
      // One comparison checks both ends: for an address below kBase the unsigned difference wraps
      // to a large value and fails as well.
      if (a - kBase >= Size) return false;
      m = {kBase, Size, "image.exe", true};
      return true;
    }
  } module;
  module.Size = static_cast<uint32_t>(f.Image.Bytes.size());
  TFunctionInfo info;
  ASSERT_TRUE(qel::ParseFunction(f.Reader, &module, f["entry"], info)) << info.LastErrorStr;
  EXPECT_EQ(AreaAt(info, f["outside"]), nullptr);
  ASSERT_EQ(info.FarCalls.size(), 1u);
  EXPECT_EQ(info.FarCalls[0].Target, f["outside"]);
  // The one-byte ret at inside is the last byte of the function once the jump leaves it.
  EXPECT_EQ(info.CodeLen, static_cast<int32_t>(f["inside"] + 1 - f["entry"]));
  // Without a module the mapped bytes are the range, and the jump stays inside the function.
  ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], info)) << info.LastErrorStr;
  EXPECT_NE(AreaAt(info, f["outside"]), nullptr);
  EXPECT_TRUE(info.FarCalls.empty());
}

TEST(FunctionListing, LineLimitAroundTheException) {
  std::string source = "entry:\n";
  // Each inc eax is one byte, so instruction i stands at entry + i and crash is entry + 39. This
  // lets the checks below turn line distances into address distances.
  for (int i = 0; i < 60; ++i) source += (i == 39 ? "crash: inc eax\n" : " inc eax\n");
  source += " ret\n";
  const TFixture f(source);
  TFunctionInfo info;
  std::string text;
  ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], text, f["crash"], info, true, 10));
  std::vector<std::string> lines = Lines(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[...]");
  EXPECT_EQ(lines.back(), "[...]");
  const auto marked = std::find(lines.begin(), lines.end(), Hex8(f["crash"]) + " > inc     eax");
  ASSERT_NE(marked, lines.end()) << text;
  EXPECT_EQ(marked - lines.begin(), 11);         // "[...]" and 10 lines before it
  EXPECT_EQ(lines.end() - marked - 1, 10 + 1);   // 10 lines after it, then "[...]"
  EXPECT_EQ(lines[1], Hex8(f["crash"] - 10) + "   inc     eax");

  // Close to the start nothing before the marked line is cut.
  ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], text, f["entry"] + 5, info, true, 10));
  lines = Lines(text);
  EXPECT_EQ(lines.front().substr(9), "sub_" + Hex(f["entry"]) + ":" + std::string(31 - 11, ' ') + "  ; function entry point");
  EXPECT_EQ(lines[6], Hex8(f["entry"] + 5) + " > inc     eax");
  // Six lines before the marked one, the line itself, 10 after it, and the closing "[...]".
  EXPECT_EQ(lines.size(), 6u + 1 + 10 + 1);

  // Without a limit everything is there.
  ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], text, f["crash"], info, true, 0));
  // The entry label, 60 inc instructions and the ret.
  EXPECT_EQ(Lines(text).size(), 1u + 61);
}

TEST(FunctionListing, LabelsNamesAndLineNumbers) {
  const TFixture f("entry: test eax, eax\n jz skip\n call entry\nskip: ret");
  TSymbols symbols;
  symbols.Labels[f["entry"]] = "Unit1.Compute";
  symbols.Lines = {{f["entry"], 7}, {f["entry"] + 4, 12}};
  TFunctionInfo info;
  std::string text;
  ASSERT_TRUE(qel::ParseFunction(f.Reader, &symbols, f["entry"], text, 0, info, true, 0));
  const std::vector<std::string> lines = Lines(text);
  const std::string e = Hex8(f["entry"]), skip = Hex8(f["skip"]);
  const std::vector<std::string> expected = {
      e + " public Unit1.Compute:" + std::string(31 - 21, ' ') + "  ; function entry point",
      e + " 07   test    eax, eax",
      Hex8(f["entry"] + 2) + "      jz      loc_" + Hex(f["skip"]),
      Hex8(f["entry"] + 4) + " 12",
      Hex8(f["entry"] + 4) + "      call    public Unit1.Compute",
      skip,
      skip + " loc_" + Hex(f["skip"]) + ":",
      skip + "      ret",
  };
  EXPECT_EQ(lines, expected) << text;

  // Without delimiters: no address lines, and only the entry label.
  ASSERT_TRUE(qel::ParseFunction(f.Reader, nullptr, f["entry"], text, 0, info, false, 0));
  // One entry label and four instructions; the skip label and the address lines are gone.
  EXPECT_EQ(Lines(text).size(), 1u + 4);
}

}  // namespace
