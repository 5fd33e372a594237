/*
 * Checks the instruction decoder against expectations worked out by hand, from raw table entries
 * up to finished listing lines. Hex strings become byte buffers that a code reader presents at a
 * fixed address; the decoder fills a TInstructionInfo, and the tests compare its fields or the
 * text built from it. Register tests carry one state object through a run of instructions, so
 * decoding order matters there. The two fixtures supply what a plain buffer cannot: real pages
 * with restricted access, and a small address space with modules and labels that the disassembler
 * queries for its trailing comments.
 */
#include "report/qeldisasm.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/procmemory.h"
#include "report/qeldisasm_tables.h"
#include "report/qeltools_saferead.h"

namespace {

using qel::TBufferCodeReader;
using qel::TCodeAddress;
using qel::TInstructionInfo;
using qel::TRegisterState;

// Expected strings below spell this address out as "00401000", and import slots are encoded as
// bytes such as "40 10 40 00", so changing the value means changing those literals as well.
constexpr TCodeAddress kBase = 0x00401000;

// Tokens are split at whitespace and read as hex, so spaces around the bytes do no harm. An empty
// string gives an empty vector, and a token that is not hex makes stoul throw.
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::istringstream in(hex);
  std::vector<uint8_t> bytes;
  std::string part;
  while (in >> part) bytes.push_back(static_cast<uint8_t>(std::stoul(part, nullptr, 16)));
  return bytes;
}

// Decodes the instruction at the start of the code with no symbol source, so these texts are
// expected without a trailing name or string comment. The caller's info is filled on the way,
// which lets a test check text and fields from one call.
std::string Text(const std::vector<uint8_t>& code, TInstructionInfo& info) {
  TBufferCodeReader reader(kBase, code.data(), static_cast<uint32_t>(code.size()));
  return qel::DisassembleInstruction(reader, nullptr, kBase, nullptr, info, false);
}

TEST(DisasmTables, TellingRowsAndTemplates) {
  using qel::disasm::OneByteTable;
  // Spot checks of the flag word for common opcodes. Ranges are pinned at both ends where the
  // encoding puts a register or condition in the low bits: B8 and BF share one value, as do 70 and
  // 7F.
  const std::map<unsigned, uint16_t> rows = {{0x00, 0x4211}, {0x05, 0x8C42}, {0x68, 0x0C00}, {0x70, 0x1400},
                                             {0x7F, 0x1400}, {0x89, 0x42E4}, {0x8B, 0x20E4}, {0xB8, 0x6C45},
                                             {0xBF, 0x6C45}, {0xC7, 0x4DA0}, {0xE8, 0x1C00}, {0xE9, 0x1C00},
                                             {0xEB, 0x1400}, {0xFF, 0x01A0}};
  for (const auto& [op, flags] : rows) EXPECT_EQ(OneByteTable.Flags[op], flags) << std::hex << op;
  EXPECT_EQ(qel::disasm::MnemonicTable.size(), 241u);
  // The mnemonic numbers stored in the opcode table count from 1, hence the subtraction before
  // indexing. The entry for FF is a list separated by bars, in the order of the ModRM reg field:
  // /0 is inc, /2 and /3 are call, /6 is push, and /7 has no name.
  EXPECT_EQ(qel::disasm::MnemonicTable[OneByteTable.Mnemonic[0xFF] - 1], "inc|dec|call|call|jmp|jmp|push");
}

// Each case of the data file alone at kBase: length, validity and text.
TEST(DisasmCases, DataFile) {
  // A data line has the form bytes|length|text. Empty lines and lines starting with # are skipped.
  const auto path = std::filesystem::path(QEL_TEST_SOURCE_DIR) / "qeldisasm_cases.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // With no bar at all, bar1 is npos and bar1 + 1 wraps to 0; the second search then finds
    // nothing either, so the one assertion on bar2 covers both missing separators.
    const size_t bar1 = line.find('|'), bar2 = line.find('|', bar1 + 1);
    ASSERT_NE(bar2, std::string::npos) << line;
    const std::vector<uint8_t> code = Bytes(line.substr(0, bar1));
    const uint32_t length = static_cast<uint32_t>(std::stoul(line.substr(bar1 + 1, bar2 - bar1 - 1)));
    // Skips the bar and the single space behind it. The rest is compared exactly, so a second
    // space would become part of the expected text.
    const std::string expected = line.substr(bar2 + 2);
    SCOPED_TRACE(line);
    TInstructionInfo info;
    const std::string text = Text(code, info);
    EXPECT_EQ(info.This, kBase);
    EXPECT_EQ(info.Next - info.This, length);
    // For an invalid case only the start of the first data line is compared; how far the decoder
    // got is already fixed by the length check above.
    if (expected == "invalid") {
      EXPECT_FALSE(info.IsValid);
      EXPECT_EQ(text.rfind("00401000   db $", 0), 0u) << text;
    } else {
      EXPECT_TRUE(info.IsValid);
      EXPECT_EQ(text, "00401000   " + expected);
    }
    ++cases;
  }
  // Keeps a truncated or emptied data file from passing just because the loop had nothing to
  // compare.
  EXPECT_GT(cases, 500);
}

TEST(DisasmDecode, OpcodeAndModRmFields) {
  TInstructionInfo info;
  TBufferCodeReader reader(kBase, nullptr, 0);
  const std::vector<uint8_t> sse = Bytes("f3 0f 10 c1");
  TBufferCodeReader sseReader(kBase, sse.data(), 4);
  ASSERT_TRUE(qel::DecodeInstruction(sseReader, kBase, info));
  // The 0F escape forms the high byte of Opcode and the second opcode byte the low one. The F3
  // prefix is left out of it but still counts in the length, so Next is four bytes on.
  EXPECT_EQ(info.Opcode, 0x0F10);
  EXPECT_EQ(info.ModRm, 0xC1);
  EXPECT_EQ(info.Next, kBase + 4);
  // Nothing readable: nothing decoded.
  EXPECT_FALSE(qel::DecodeInstruction(reader, kBase, info));
  // Next equal to This is how a decode that consumed no bytes shows itself; the text is then empty
  // rather than a data line.
  EXPECT_EQ(info.Next, info.This);
  EXPECT_EQ(Text({}, info), "");
}

// Invalid bytes are shown one per line, from the first byte to the point the decoder reached.
TEST(DisasmText, InvalidBytesAsDataLines) {
  TInstructionInfo info;
  // Decoding stops after 0B, so the 90 behind it is not listed. In the next case B8 wants four
  // immediate bytes and finds two, and the three bytes present are listed. Lines are joined by CR
  // LF with none at the end.
  EXPECT_EQ(Text(Bytes("0f 0b 90"), info), "00401000   db $0f\r\n00401001   db $0b");
  EXPECT_EQ(Text(Bytes("b8 00 10"), info), "00401000   db $b8\r\n00401001   db $00\r\n00401002   db $10");
}

// Expected results for one branch. pTarget is the address of the field inside the instruction that
// yields the target directly, ppTarget that of the field holding the address of a slot with the
// target in it. size is the width of that field in bytes; zeros mean that nothing was found.
struct TTargetCase {
  const char* name;
  const char* code;  // at kBase
  std::map<uint32_t, uint32_t> cells;  // 32-bit data at offsets from kBase
  bool valid, call, jmp, rel;
  TCodeAddress target, pTarget, ppTarget;
  int32_t size;
  bool enlargeable;
};

// Unused space is filled with CC, so bytes behind the code are readable. Cells are copied last and
// without a bounds check: an offset must leave four bytes before the end, and one inside the code
// would overwrite it.
std::vector<uint8_t> Image(const char* code, const std::map<uint32_t, uint32_t>& cells, size_t size = 0x100) {
  std::vector<uint8_t> image(size, 0xCC);
  const std::vector<uint8_t> bytes = Bytes(code);
  std::copy(bytes.begin(), bytes.end(), image.begin());
  for (const auto& [offset, value] : cells) std::memcpy(image.data() + offset, &value, 4);
  return image;
}

TEST(DisasmTargets, BranchesAndWhereTheirTargetsLive) {
  // Relative targets count from the end of the instruction: E8 with 7FB gives 401000 + 5 + 7FB =
  // 401800, and EB FE gives 401000 + 2 - 2, a jump to itself. A call with displacement 0 is
  // expected not to count as a call. The unreadable slot at 500000 makes the instruction invalid,
  // yet Call and PPTarget must still be set; with an FS prefix the same slot is not read and the
  // instruction stays valid.
  const TTargetCase cases[] = {
      {"call rel32", "e8 fb 07 00 00", {}, true, true, false, true, 0x401800, kBase + 1, 0, 4, true},
      {"call of the next instruction", "e8 00 00 00 00", {}, true, false, false, true, 0, 0, 0, 0, false},
      {"jmp rel8 backwards", "eb fe", {}, true, false, true, true, kBase, kBase + 1, 0, 1, true},
      {"jnz rel32", "0f 85 10 00 00 00", {}, true, false, true, true, kBase + 0x16, kBase + 2, 0, 4, true},
      {"loop is not enlargeable", "e2 10", {}, true, false, true, true, kBase + 0x12, kBase + 1, 0, 1, false},
      {"jecxz is not enlargeable", "e3 10", {}, true, false, true, true, kBase + 0x12, kBase + 1, 0, 1, false},
      {"far call has no target", "9a 78 56 34 12 cd ab", {}, true, true, false, false, 0, 0, 0, 0, false},
      {"call through an import slot", "ff 15 40 10 40 00", {{0x40, 0x77001234}}, true, true, false, false,
       0x77001234, 0, kBase + 2, 4, true},
      {"jmp through an import slot", "ff 25 40 10 40 00", {{0x40, 0x77001234}}, true, false, true, false,
       0x77001234, 0, kBase + 2, 4, true},
      {"slot that cannot be read", "ff 15 00 00 50 00", {}, false, true, false, false, 0, 0, kBase + 2, 4, true},
      {"segment prefix: slot not read", "64 ff 15 00 00 50 00", {}, true, true, false, false, 0, 0, kBase + 3, 4,
       true},
      {"call [eax+4] has no target", "ff 50 04", {}, true, true, false, false, 0, 0, 0, 0, false},
      {"jump table has no target", "ff 24 85 00 30 40 00", {}, true, false, true, false, 0, 0, 0, 0, false},
      {"call eax without register state", "ff d0", {}, true, true, false, false, 0, 0, 0, 0, false},
  };
  for (const TTargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> image = Image(c.code, c.cells);
    TBufferCodeReader reader(kBase, image.data(), static_cast<uint32_t>(image.size()));
    TInstructionInfo info;
    EXPECT_EQ(qel::DecodeInstruction(reader, kBase, info), c.valid);
    EXPECT_EQ(info.Call, c.call);
    EXPECT_EQ(info.Jmp, c.jmp);
    EXPECT_EQ(info.RelTarget, c.rel);
    EXPECT_EQ(info.Target, c.target);
    EXPECT_EQ(info.PTarget, c.pTarget);
    EXPECT_EQ(info.PPTarget, c.ppTarget);
    EXPECT_EQ(info.TargetSize, c.size);
    EXPECT_EQ(info.Enlargeable, c.enlargeable);
  }
}

// Expectations for the last instruction of a sequence. Here the target fields point back into the
// earlier mov that loaded the constant, not into the call itself.
struct TRegisterCase {
  const char* name;
  const char* code;  // instructions at kBase; the last one is the call examined
  std::map<uint32_t, uint32_t> cells;
  TCodeAddress target, pTarget, ppTarget;
};

// A constant moved into a register is followed into a later call through it, until something
// overwrites the register.
TEST(DisasmRegisterState, CallsThroughRegistersKnownToHoldConstants) {
  // For B8 the immediate sits one byte into the mov, so a call through eax reports kBase + 1; the
  // C7 form has a ModRM byte as well, so it reports kBase + 2. With call [eax] the constant is the
  // address of a slot, so the same kBase + 1 moves to ppTarget. Writes to part of a register,
  // implicit writes such as cdq to edx, and exchanges must all drop the constant.
  const TRegisterCase cases[] = {
      {"mov eax, imm; call eax", "b8 00 20 40 00 ff d0", {}, 0x402000, kBase + 1, 0},
      {"mov eax, imm; call [eax]", "b8 80 10 40 00 ff 10", {{0x80, 0x77001234}}, 0x77001234, 0, kBase + 1},
      {"mov ecx, imm; mov eax, ecx; call eax", "b9 00 20 40 00 8b c1 ff d0", {}, 0x402000, kBase + 1, 0},
      {"mov eax via C7", "c7 c0 00 20 40 00 ff d0", {}, 0x402000, kBase + 2, 0},
      {"add eax overwrites", "b8 00 20 40 00 83 c0 04 ff d0", {}, 0, 0, 0},
      {"mov ax does not set eax", "b8 00 20 40 00 66 b8 34 12 ff d0", {}, 0, 0, 0},
      {"popad forgets all", "b8 00 20 40 00 61 ff d0", {}, 0, 0, 0},
      {"cpuid forgets eax", "b8 00 20 40 00 0f a2 ff d0", {}, 0, 0, 0},
      {"rep movsb keeps eax", "b8 00 20 40 00 f3 a4 ff d0", {}, 0x402000, kBase + 1, 0},
      {"rep movsb forgets ecx", "b9 00 20 40 00 f3 a4 ff d1", {}, 0, 0, 0},
      {"lodsd forgets esi", "be 00 20 40 00 ad ff d6", {}, 0, 0, 0},
      {"cdq forgets edx", "ba 00 20 40 00 99 ff d2", {}, 0, 0, 0},
      {"mov al forgets eax", "b8 00 20 40 00 b0 01 ff d0", {}, 0, 0, 0},
      {"mov ah forgets eax", "b8 00 20 40 00 8a e1 ff d0", {}, 0, 0, 0},
      {"xchg eax, ecx forgets both", "b8 00 20 40 00 91 ff d0", {}, 0, 0, 0},
      {"inc ebx keeps eax", "b8 00 20 40 00 43 ff d0", {}, 0x402000, kBase + 1, 0},
      {"mul forgets edx", "ba 00 20 40 00 f7 e1 ff d2", {}, 0, 0, 0},
      {"rdtsc forgets edx", "ba 00 20 40 00 0f 31 ff d2", {}, 0, 0, 0},
      {"cvttss2si writes its register", "ba 00 20 40 00 f3 0f 2c d0 ff d2", {}, 0, 0, 0},
  };
  for (const TRegisterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> image = Image(c.code, c.cells);
    TBufferCodeReader reader(kBase, image.data(), static_cast<uint32_t>(image.size()));
    // Created afresh for each case, so a constant from one sequence cannot leak into the next, and
    // then kept across the whole loop below.
    TRegisterState registers;
    TInstructionInfo info;
    TCodeAddress at = kBase;
    // Taken from the code string because the image is always padded to its full size and its
    // length says nothing about where the code ends.
    const size_t codeSize = Bytes(c.code).size();
    while (true) {
      ASSERT_TRUE(qel::DecodeInstruction(reader, at, &registers, true, info));
      // Stops with info still describing the last instruction, which is the one examined. Testing
      // before advancing keeps the CC filler from being decoded.
      if (info.Next >= kBase + codeSize) break;
      at = info.Next;
    }
    EXPECT_TRUE(info.Call);
    EXPECT_EQ(info.Target, c.target);
    EXPECT_EQ(info.PTarget, c.pTarget);
    EXPECT_EQ(info.PPTarget, c.ppTarget);
  }
}

TEST(DisasmRegisterState, UsedOnlyWhenAsked) {
  const std::vector<uint8_t> image = Image("b8 00 20 40 00 ff d0", {});
  TBufferCodeReader reader(kBase, image.data(), static_cast<uint32_t>(image.size()));
  TRegisterState registers;
  TInstructionInfo info;
  qel::DecodeInstruction(reader, kBase, &registers, false, info);
  // Slot[0] belongs to eax and holds the address of the immediate, not the constant 402000 itself.
  EXPECT_EQ(registers.Slot[0], kBase + 1);  // kept up to date all the same
  // The mov is five bytes long, so this is the call eax. The state knows the constant, but with
  // false passed the target must stay empty.
  qel::DecodeInstruction(reader, kBase + 5, &registers, false, info);
  EXPECT_TRUE(info.Call);
  EXPECT_EQ(info.Target, 0u);
  EXPECT_EQ(info.PTarget, 0u);
}

// Real pages: code that runs into an unreadable page gives an invalid instruction, never a fault,
// with and without a snapshot of the address space.
class DisasmLiveMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = platform::PageSize();
    memory_ = static_cast<uint8_t*>(
        mmap(nullptr, page_ * 3, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(memory_, MAP_FAILED);
    std::memset(memory_, 0x90, page_ * 3);
    // mov eax, imm32 split over the page end; then a readable call at the start of page 0
    const uint8_t split[] = {0xB8, 0x78, 0x56};
    // Puts the opcode and two of its four immediate bytes at the very end of the first page, so
    // the decoder has to cross into the second page to finish.
    std::memcpy(memory_ + page_ - 3, split, 3);
    const uint8_t call[] = {0xFF, 0xD0};
    std::memcpy(memory_, call, 2);
    // Protection is changed only after the pages are filled, since writing to them afterwards
    // would fault.
    ASSERT_EQ(mprotect(memory_ + page_, page_, PROT_NONE), 0);
    ASSERT_EQ(mprotect(memory_ + 2 * page_, page_, PROT_EXEC), 0);
  }
  void TearDown() override { munmap(memory_, page_ * 3); }

  size_t page_ = 0;
  uint8_t* memory_ = nullptr;
};

TEST_F(DisasmLiveMemory, UnreadableBytesGiveInvalidInstructions) {
  // Taken after SetUp has changed the protections, so the snapshot describes the pages as the test
  // uses them. It has to outlive the loop, which works with a raw pointer to it.
  const auto snapshot = qel::StartSafeReadSnapshot();
  const qel::TDATryRead* snapshots[] = {nullptr, snapshot.get()};
  for (const qel::TDATryRead* s : snapshots) {
    SCOPED_TRACE(s == nullptr ? "live reads" : "snapshot");
    // Presents the mapped pages at kBase wherever mmap placed them, so expected addresses do not
    // depend on the real location.
    const qel::TMemoryCodeReader reader(kBase, memory_, static_cast<uint32_t>(page_ * 3), s);
    TInstructionInfo info;
    EXPECT_TRUE(qel::DecodeInstruction(reader, kBase, info));
    EXPECT_TRUE(info.Call);
    const TCodeAddress split = kBase + static_cast<TCodeAddress>(page_) - 3;
    EXPECT_FALSE(qel::DecodeInstruction(reader, split, info));
    // The decoder must stop exactly at the page boundary, after the three readable bytes.
    EXPECT_EQ(info.Next, split + 3);
    // Position 11 skips the eight address digits and three spaces in front of the instruction
    // text.
    EXPECT_EQ(qel::DisassembleInstruction(reader, nullptr, split, nullptr, info, false).substr(11, 6), "db $b8");
    // Protected and execute-only pages: nothing to decode.
    for (size_t p : {size_t{1}, size_t{2}}) {
      const TCodeAddress at = kBase + static_cast<TCodeAddress>(p * page_);
      EXPECT_FALSE(qel::DecodeInstruction(reader, at, info));
      EXPECT_EQ(info.Next, at);
      EXPECT_EQ(qel::DisassembleInstruction(reader, nullptr, at, nullptr, info, false), "");
    }
  }
}

// Two modules: the program (main module) and a system library with exports.
class DisasmComments : public ::testing::Test, public qel::TCodeSymbols {
 protected:
  // The fixture is itself the symbol source and hands itself to the disassembler. The two module
  // ranges are far apart, which leaves addresses that belong to neither.
  static constexpr TCodeAddress kImage = 0x00400000, kLibrary = 0x77000000;

  DisasmComments() : image_(0x10000, 0xCC) {}

  bool ModuleOfAddress(TCodeAddress address, qel::TCodeModule& module) const override {
    // One comparison tests both ends of the range: with unsigned arithmetic an address below the
    // base wraps to a huge value and fails as well.
    if (address - kImage < 0x10000) {
      module = {kImage, 0x10000, "C:\\Program Files\\App\\app.exe", true};
      return true;
    }
    if (address - kLibrary < 0x10000) {
      module = {kLibrary, 0x10000, "C:\\Windows\\system32\\kernel32.dll", false};
      return true;
    }
    return false;
  }
  // An empty string means that no name is known. Only exact start addresses match, so an address
  // inside a function has no label.
  std::string FunctionLabel(TCodeAddress address) const override {
    static const std::map<TCodeAddress, std::string> labels = {
        {0x00401800, "TMainForm.ButtonClick"}, {0x77001234, "ExitProcess"}, {0x77002000, "Sleep(ms)"}};
    const auto found = labels.find(address);
    return found == labels.end() ? std::string() : found->second;
  }

  // The address must lie in the program image with room for the bytes behind it; there is no
  // bounds check. The same holds for the two helpers below.
  void Put(TCodeAddress address, const std::string& hex) {
    const std::vector<uint8_t> bytes = Bytes(hex);
    std::copy(bytes.begin(), bytes.end(), image_.begin() + (address - kImage));
  }
  // Writes a closing zero, so a short text placed over a longer one does not show the old tail.
  void PutText(TCodeAddress address, const std::string& text) {
    std::copy(text.begin(), text.end(), image_.begin() + (address - kImage));
    image_[address - kImage + text.size()] = 0;
  }
  // Copies the value in host byte order, which matches what the 32-bit code expects on a
  // little-endian machine.
  void PutDword(TCodeAddress address, uint32_t value) { std::memcpy(image_.data() + (address - kImage), &value, 4); }

  std::string Line(TCodeAddress address) {
    TBufferCodeReader reader(kImage, image_.data(), static_cast<uint32_t>(image_.size()));
    TInstructionInfo info;
    return qel::DisassembleInstruction(reader, this, address, nullptr, info, false);
  }

  std::vector<uint8_t> image_;
};

TEST_F(DisasmComments, NamesOfBranchTargets) {
  Put(0x401000, "e8 fb 07 00 00");            // call TMainForm.ButtonClick
  Put(0x401010, "ff 15 00 31 40 00");         // call [import slot of ExitProcess]
  PutDword(0x403100, 0x77001234);
  // The target is 401020 + 5 + 8DB = 401900. That address has no label of its own, so the name
  // must come from following the jmp stored there through the import slot at 403100.
  Put(0x401020, "e8 db 08 00 00");            // call a jump stub at $401900
  Put(0x401900, "ff 25 00 31 40 00");
  Put(0x401030, "ff 15 04 31 40 00");         // a name that carries its own parentheses
  PutDword(0x403104, 0x77002000);
  // Leads to 401F00, which has no label and holds only CC filler, so there is no stub to follow
  // and the line must end without a comment.
  Put(0x401040, "e8 bb 0e 00 00");            // no name anywhere
  // Operands are padded so that the semicolon stands in the same column; a line without a comment
  // gets no padding. The module name is appended for the library's function but not for the
  // program's own, nor for a label that already has parentheses.
  EXPECT_EQ(Line(0x401000), "00401000   call    +$7fb ($00401800)      ; TMainForm.ButtonClick");
  EXPECT_EQ(Line(0x401010), "00401010   call    dword ptr [$403100]    ; ExitProcess (kernel32.dll)");
  EXPECT_EQ(Line(0x401020), "00401020   call    +$8db ($00401900)      ; ExitProcess (kernel32.dll)");
  EXPECT_EQ(Line(0x401030), "00401030   call    dword ptr [$403104]    ; Sleep(ms)");
  EXPECT_EQ(Line(0x401040), "00401040   call    +$ebb ($00401f00)");
}

TEST_F(DisasmComments, TextThatConstantsPointAt) {
  PutText(0x403000, "Hello, world");
  PutDword(0x403100, 0x403000);  // a pointer to the text
  Put(0x401000, "68 00 30 40 00");      // push offset text
  Put(0x401010, "a1 00 31 40 00");      // mov eax, [pointer]: followed
  Put(0x401020, "8b 05 00 31 40 00");   // the same through ModRM
  // The bytes read as 1000000, which neither module contains, so no text may be looked up there.
  Put(0x401030, "68 00 00 00 01");      // outside every module
  EXPECT_EQ(Line(0x401000), "00401000   push    $403000                ; 'Hello, world'");
  EXPECT_EQ(Line(0x401010), "00401010   mov     eax, [$403100]         ; 'Hello, world'");
  EXPECT_EQ(Line(0x401020), "00401020   mov     eax, [$403100]         ; 'Hello, world'");
  EXPECT_EQ(Line(0x401030), "00401030   push    $1000000");
}

TEST_F(DisasmComments, WhatCountsAsText) {
  // The accepted path shows that a few signs among letters are fine, while a.b.c.d.e.f, with five
  // dots in eleven characters, is rejected. A line break does not disqualify a text, unlike the
  // control character 01.
  const struct {
    std::string text;
    bool shown;
  } cases[] = {
      {"Hello, world", true},        {"abc", false},           // too short
      {"a.b.c.d.e.f", false},        {"abcd\x01xyz", false},  // punctuation, control character
      {"C:\\Temp\\log.txt", true},   {"ab!#$%&()", false},    // other signs
      {"\xe4\xf6\xfc\xe4 ab", false}, {"line one\nline two", true},
  };
  // The push stays the same for all cases; only the text at 403000 is replaced.
  Put(0x401000, "68 00 30 40 00");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PutText(0x403000, c.text);
    const std::string line = Line(0x401000);
    const bool shown = line.find("; '") != std::string::npos;
    EXPECT_EQ(shown, c.shown) << line;
    if (c.shown) {
      // Comparing through to the end of the line also proves that nothing follows the closing
      // quote. A text with a line break is shown up to the break, so the last case gives 'line
      // one'; without one, find returns npos and the whole text is expected.
      EXPECT_EQ(line.substr(line.find('\'') + 1), c.text.substr(0, c.text.find('\n')) + "'");
    }
  }
}

}  // namespace
