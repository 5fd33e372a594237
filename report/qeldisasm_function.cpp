// Function analysis and the function listing.
//
// The analysis walks areas: runs of instructions that start at a branch target (or behind a change of
// the register state) and end at a return, an unconditional jump or the start of the next area. Each
// area keeps the register state it starts with, so that a call through a register that stayed unknown
// during the walk can be retried with what the area knows. Areas, far calls and unknown targets grow
// until nothing new is found; an undecodable instruction makes the whole function invalid.

#include "report/qeldisasm_function.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/sysinfo.h"
#include "report/qeldisasm_decoded.h"

namespace qel {
namespace {

// Guards gEntries, which is copied whole under the lock both when it is set and when it is read.
// An analysis then works on its own copy and holds no lock while it walks code.
std::mutex gEntriesLock;
TRunTimeEntries gEntries;

// The "no index" result of the searches below; it is the largest size_t, so it cannot be the index
// of a real element.
constexpr size_t kNone = static_cast<size_t>(-1);
// A compiled handler table of more entries than this is taken for something else.
constexpr uint32_t kMaxHandlerCount = 256;
// Bounds on tables that the code itself describes, so that a damaged one cannot keep us busy.
constexpr uint32_t kMaxContextHandlers = 4096;

bool ReadU8(const TCodeReader& reader, TCodeAddress address, uint8_t& value) {
  return reader.Read(address, &value, 1);
}

// Puts the value together from single bytes, low byte first, so neither alignment nor the byte
// order of the host matters: the bytes 4D 5A give $5A4D. On failure the value keeps what the
// caller had in it, and callers rely on their own initial zeros.
bool ReadU16(const TCodeReader& reader, TCodeAddress address, uint16_t& value) {
  uint8_t b[2];
  if (!reader.Read(address, b, 2)) return false;
  value = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool ReadU32(const TCodeReader& reader, TCodeAddress address, uint32_t& value) {
  uint8_t b[4];
  if (!reader.Read(address, b, 4)) return false;
  // Each byte is widened to uint32_t before the shift; a plain int would have its sign bit hit by
  // a top byte of $80 or more.
  value = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

std::string Hex(uint32_t value) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%x", value);
  return buf;
}

std::string Hex8(uint32_t value) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08x", value);
  return buf;
}

// Only pads: a text that is already as wide as asked comes back uncut, so columns behind it move
// to the right instead of losing characters.
std::string PadRight(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// The system's text of an error number on one line.
std::string ErrorText(uint32_t code) {
  std::string out;
  for (char c : platform::SystemErrorText(static_cast<int32_t>(code))) {
    // A CR turns into a blank and an LF is dropped, so a CR LF pair inside the message leaves one
    // blank, and the pair at its end goes away with the trailing blanks.
    if (c == '\r')
      out += ' ';
    else if (c != '\n')
      out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// ret and retf with and without a byte count, and iret. Two-byte opcodes are stored as $0F00 plus
// the second byte, so they cannot match these values by accident.
bool IsReturn(uint16_t opcode) {
  return opcode == 0xC2 || opcode == 0xC3 || opcode == 0xCA || opcode == 0xCB || opcode == 0xCF;
}

bool IsUnconditionalJump(const TInstructionInfo& info) {
  // Bits 3 to 5 of ModRM choose the form of opcode $FF: /4 is the near and /5 the far indirect
  // jump. ModRM $24, for example, is 00 100 100 and gives 4.
  const unsigned reg = (info.ModRm >> 3) & 7;
  return info.Opcode == 0xE9 || info.Opcode == 0xEA || info.Opcode == 0xEB ||
         (info.Opcode == 0xFF && (reg == 4 || reg == 5));
}

// The range of code (and data) of the module holding an address.
struct TCodeRange {
  // Last is inclusive so that a range may reach the top of the 32-bit space. End is therefore
  // computed in 64 bits: with Last = $FFFFFFFF it yields $100000000 rather than wrapping to 0.
  TCodeAddress First = 0;
  TCodeAddress Last = 0xFFFFFFFF;
  bool Contains(TCodeAddress a) const { return a >= First && a <= Last; }
  uint64_t End() const { return uint64_t{Last} + 1; }
};

TCodeAddress Clamp(uint64_t a) { return static_cast<TCodeAddress>(std::min<uint64_t>(a, 0xFFFFFFFF)); }

// From the image's headers: the first code section (joined by a second one that holds code too), or
// the code size of the optional header, widened by the data the header describes.
bool ImageCodeRange(const TCodeReader& reader, TCodeAddress base, TCodeRange& range) {
  // Leaves the range untouched and returns false unless each header field needed can be read and
  // the image is a 32-bit one; ModuleCodeRange then falls back to the reader's region.
  uint16_t mz = 0, sections = 0, optionalSize = 0, magic = 0;
  uint32_t peOffset = 0, signature = 0;
  if (!ReadU16(reader, base, mz) || mz != 0x5A4D || !ReadU32(reader, base + 0x3C, peOffset)) return false;
  const uint64_t pe = uint64_t{base} + peOffset;
  // 24 bytes are the signature (4) and the file header (20). The sum is checked in 64 bits before
  // it is narrowed, because a damaged header offset could otherwise wrap round to a low address.
  if (pe + 24 > 0xFFFFFFFF || !ReadU32(reader, static_cast<TCodeAddress>(pe), signature) || signature != 0x4550)
    return false;
  const TCodeAddress header = static_cast<TCodeAddress>(pe);
  if (!ReadU16(reader, header + 6, sections) || !ReadU16(reader, header + 20, optionalSize)) return false;
  const TCodeAddress optional = header + 24;
  uint32_t sizeOfCode = 0, sizeOfData = 0, sizeOfBss = 0, baseOfCode = 0, baseOfData = 0;
  // $10B marks the 32-bit optional header. The 64-bit form has another magic and no base of data
  // at offset 24, so the offsets read here hold for this form only.
  if (!ReadU16(reader, optional, magic) || magic != 0x10B || !ReadU32(reader, optional + 4, sizeOfCode) ||
      !ReadU32(reader, optional + 8, sizeOfData) || !ReadU32(reader, optional + 12, sizeOfBss) ||
      !ReadU32(reader, optional + 20, baseOfCode) || !ReadU32(reader, optional + 24, baseOfData))
    return false;
  uint64_t first = 0, last = 0;
  bool fromSections = false;
  const uint64_t table = uint64_t{optional} + optionalSize;
  // Reads one 40-byte entry of the section table: virtual size at 8, virtual address at 12,
  // characteristics at 36. It fails for an index beyond the section count or an entry that would
  // pass the 32-bit space.
  auto section = [&](unsigned index, uint32_t& address, uint32_t& size, uint32_t& flags) {
    const uint64_t at = table + 40ull * index;
    return index < sections && at + 40 <= 0xFFFFFFFF && ReadU32(reader, static_cast<TCodeAddress>(at + 8), size) &&
           ReadU32(reader, static_cast<TCodeAddress>(at + 12), address) &&
           ReadU32(reader, static_cast<TCodeAddress>(at + 36), flags);
  };
  uint32_t address = 0, size = 0, flags = 0;
  // Flag $20 says that the section contains code. If the first section lacks it, the sizes in the
  // optional header are used instead.
  if (section(0, address, size, flags) && (flags & 0x20) != 0) {
    fromSections = true;
    first = uint64_t{base} + address;
    // A size of 0 counts as 1, so that last does not fall below first. With base $400000, address
    // $1000 and size $5000 the range is $401000..$405FFF.
    last = first + std::max<uint32_t>(size, 1) - 1;
    if (section(1, address, size, flags) && (flags & 0x20) != 0)
      last = std::max(last, uint64_t{base} + address + std::max<uint32_t>(size, 1) - 1);
  }
  if (!fromSections) {
    first = uint64_t{base} + baseOfCode;
    last = first + std::max<uint32_t>(sizeOfCode, 1) - 1;
  }
  // Added in 64 bits, since two 32-bit sizes may overflow. Widening also takes in whatever lies
  // between code and data: data at $6000 with sizes $1000 and $200 moves last to $4071FF for a
  // base of $400000.
  const uint64_t dataSize = uint64_t{sizeOfData} + sizeOfBss;
  if (dataSize > 0) {
    const uint64_t dataFirst = uint64_t{base} + baseOfData;
    first = std::min(first, dataFirst);
    last = std::max(last, dataFirst + dataSize - 1);
  }
  range.First = Clamp(first);
  range.Last = Clamp(last);
  return true;
}

// Tries three sources from the most to the least exact: the headers of the module, the region the
// reader reports, and finally everything from the address upwards. The result decides which branch
// targets count as part of the function.
TCodeRange ModuleCodeRange(const TCodeReader& reader, const TCodeSymbols* symbols, TCodeAddress address) {
  TCodeRange range;
  TCodeModule module;
  if (symbols != nullptr && symbols->ModuleOfAddress(address, module) && ImageCodeRange(reader, module.Base, range))
    return range;
  if (reader.Region(address, range.First, range.Last)) return range;
  return TCodeRange{address, 0xFFFFFFFF};
}

// Builds one TFunctionInfo. Run picks areas, Walk decodes them, Classify sorts each branch target
// into a new area, a far call or an unknown target, and RecordArea keeps the area list free of
// double starts. FCurrent, FLive and FBefore tell these methods where the walk stands, so they
// must be set before Classify or RecordArea is called.
class TAnalyzer {
 public:
  TAnalyzer(const TCodeReader& reader, const TCodeSymbols* symbols, const TRunTimeEntries& entries,
            TFunctionInfo& info)
      : FReader(reader), FSymbols(symbols), FEntries(entries), FInfo(info) {}

  bool Run(TCodeAddress function) {
    // Whatever the caller had in Info is discarded, even when the function turns out to be
    // unreadable.
    FInfo = TFunctionInfo();
    uint8_t probe = 0;
    if (!ReadU8(FReader, function, probe)) {
      FInfo.LastErrorAddr = function;
      FInfo.LastErrorNo = kInvalidParameterError;
      FInfo.LastErrorStr = ErrorText(kInvalidParameterError);
      return false;
    }
    FRange = ModuleCodeRange(FReader, FSymbols, function);
    FInfo.EntryPoint = function;
    FInfo.Interceptable = false;
    FInfo.Copy.IsValid = true;
    FInfo.CodeAreas.reserve(8);
    FLive.Clear();
    // The entry area gets index 0 and keeps it, because areas are only appended and a split leaves
    // the front part in place. Valid depends on this when it starts from areas[0].
    AppendArea(function, 0);
    // The order goes from certain to speculative: first walk all recorded areas, then retry
    // unknown targets, which may record more areas, and only then look at gaps. Each success
    // starts the round again.
    for (;;) {
      if (const size_t next = FirstUnwalked(); next != kNone) {
        if (!Walk(next)) return Invalid();
        continue;
      }
      if (RetryUnknownTargets()) continue;
      // Only jumps count here. Behind a call the walk simply goes on, but a jump whose target is
      // unknown may lead to code that nothing else reaches.
      const bool unknownJump = std::any_of(FInfo.UnknownTargets.begin(), FInfo.UnknownTargets.end(),
                                           [](const TUnknownTarget& u) { return !u.Call; });
      if (!unknownJump || !FillGap()) break;
    }
    return Valid();
  }

 private:
  // ---- areas ----
  static bool IsTable(const TCodeArea& a) { return a.CaseBlock || a.OnExceptBlock; }
  // AreaEnd = 0 means "recorded but not walked yet"; tables have an end from the start and must be
  // told apart by their flags.
  static bool IsWalked(const TCodeArea& a) { return a.AreaEnd != 0 && !IsTable(a); }

  // Appending may move the vector's storage, so references to areas do not survive this call; the
  // returned index does. The new area starts with the live register state of the moment.
  size_t AppendArea(TCodeAddress address, TCodeAddress caller) {
    TCodeArea area;
    area.AreaBegin = address;
    area.CalledFrom = caller;
    area.Registers = FLive;
    FInfo.CodeAreas.push_back(area);
    return FInfo.CodeAreas.size() - 1;
  }

  size_t FirstUnwalked() const {
    for (size_t i = 0; i < FInfo.CodeAreas.size(); ++i) {
      const TCodeArea& a = FInfo.CodeAreas[i];
      if (a.AreaEnd == 0 && !IsTable(a)) return i;
    }
    return kNone;
  }

  // Keeps what both paths into an area agree on. A slot of 0 means unknown, so a register that
  // differs between the two is forgotten rather than taken from one of them.
  static TRegisterState Common(const TRegisterState& a, const TRegisterState& b) {
    TRegisterState out;
    for (int k = 0; k < 8; ++k) out.Slot[k] = a.Slot[k] == b.Slot[k] ? a.Slot[k] : 0;
    return out;
  }

  // Records that code starts at Address, reached from Caller (0: by falling through).
  void RecordArea(TCodeAddress address, TCodeAddress caller) {
    // Four outcomes, tested in this order: the address lies in a table and is ignored, an area
    // already starts there and is merged, it lies inside a walked area which is split, or it
    // becomes a new area to walk.
    std::vector<TCodeArea>& areas = FInfo.CodeAreas;
    for (TCodeArea& a : areas) {
      if (IsTable(a) && address >= a.AreaBegin && address <= a.AreaEnd) return;  // data, not code
    }
    for (TCodeArea& a : areas) {
      if (a.AreaBegin != address) continue;
      // CalledFrom keeps the caller nearest to the address on the side it is already on. For
      // address $1050 and an old caller $1010, $1030 replaces it, while $1080 does not because it
      // lies on the other side.
      const bool closer = (a.CalledFrom < caller && caller < address) || (address < caller && caller < a.CalledFrom);
      if (caller != 0 && (a.CalledFrom == 0 || closer)) a.CalledFrom = caller;
      // The state can only lose knowledge here. An area that has been walked is not walked again
      // for that; the narrower state matters when an unknown target in it is retried.
      a.Registers = Common(a.Registers, FLive);
      return;
    }
    for (size_t i = 0; i < areas.size(); ++i) {
      // The area being walked qualifies too, because Walk moves its end forward with each
      // instruction. A loop's backward jump thus splits the area it stands in.
      if (!IsWalked(areas[i]) || address <= areas[i].AreaBegin || address > areas[i].AreaEnd) continue;
      TCodeArea split;
      split.AreaBegin = address;
      split.AreaEnd = areas[i].AreaEnd;
      split.CalledFrom = caller;
      split.Registers = Common(FLive, areas[i].Registers);
      // The back part has taken over the old end before the front part is shortened: $1000..$103F
      // split at $1020 gives $1000..$101F and $1020..$103F.
      areas[i].AreaEnd = address - 1;
      areas.push_back(split);
      // The walk stands at the end of the old area, which now belongs to the back part. Without
      // this step the next instruction would stretch the front part over the back one.
      if (i == FCurrent) FCurrent = areas.size() - 1;
      return;
    }
    AppendArea(address, caller);
  }

  // Both bounds are inclusive. Callers record the table before its targets, so that RecordArea
  // drops a target that points into the table itself.
  void RecordTable(TCodeAddress first, TCodeAddress last, bool caseTable) {
    TCodeArea table;
    table.AreaBegin = first;
    table.AreaEnd = last;
    table.CaseBlock = caseTable;
    table.OnExceptBlock = !caseTable;
    FInfo.CodeAreas.push_back(table);
  }

  // The first address behind the area being walked that belongs to another area (or the module).
  uint64_t Limit() const {
    // Areas not walked yet and tables bound the walk as well. Walk asks again for each
    // instruction, since the previous one may have recorded an area just ahead.
    const TCodeAddress begin = FInfo.CodeAreas[FCurrent].AreaBegin;
    uint64_t limit = FRange.End();
    for (const TCodeArea& a : FInfo.CodeAreas)
      if (a.AreaBegin > begin && a.AreaBegin < limit) limit = a.AreaBegin;
    return limit;
  }

  // ---- the walk ----
  bool Walk(size_t index) {
    // Decodes from the area's start until something ends it, and returns false on an undecodable
    // instruction or one that runs into the limit. FCurrent may change during the walk when a
    // branch splits the area, so the index parameter is used only here.
    FCurrent = index;
    FLive = FInfo.CodeAreas[index].Registers;
    TCodeAddress address = FInfo.CodeAreas[index].AreaBegin;
    bool framePending = false;  // a push of a handler address followed by an fs: access
    TCodeAddress framePush = 0;
    uint32_t frameHandler = 0;
    // A stage lasts for exactly one instruction: compare, conditional jump and table jump must
    // follow each other directly, or the sequence is forgotten.
    int caseStage = 0;  // 1: compared, 2: compared and bounded
    int caseRegister = 0;
    uint32_t caseLimit = 0, caseEntries = 0;
    for (;;) {
      const uint64_t limit = Limit();
      // Decoding updates FLive, so the state before the instruction is saved for the frame test,
      // for ContextHandlers and for noticing a change at the end of the loop.
      const TRegisterState before = FLive;
      FBefore = before;
      disasm::TDecoded d;
      // The walk decodes without using the register state for targets; RetryUnknownTargets later
      // repeats such instructions with it.
      disasm::Decode(FReader, address, &FLive, false, d);
      const TInstructionInfo& info = d.Info;
      // Next <= This catches an instruction that wraps round the top of the address space. Ending
      // exactly at the limit is fine, but a byte beyond it would overlap another area or leave the
      // module.
      if (!info.IsValid || info.Next <= info.This || info.Next > limit) {
        FFailAddress = info.Next;
        return false;
      }
      // Must come before the branch is classified: RecordArea splits by AreaEnd, and a jump back
      // into this area would otherwise not find the code just walked.
      FInfo.CodeAreas[FCurrent].AreaEnd = info.Next - 1;
      const uint32_t length = info.Next - info.This;
      bool ends = IsReturn(info.Opcode);

      // A structured-exception frame: push handler; push fs:[reg] (reg unknown, in practice zeroed)
      // or push fs:[0].
      if (framePending) {
        uint8_t bytes[7] = {};
        // The buffer holds 7 bytes, the longest form looked for. A longer instruction asks for 0
        // bytes and is then ruled out by the length tests.
        const bool readable = FReader.Read(info.This, bytes, length <= 7 ? length : 0);
        const unsigned rm = bytes[2] & 7;
        // The bytes 64 FF with ModRM $30 plus a register number, so 64 FF 30 is push fs:[eax].
        // Numbers 4 and 5 are left out because there they announce a SIB byte and a plain
        // displacement.
        const bool byRegister = readable && length == 3 && bytes[0] == 0x64 && bytes[1] == 0xFF &&
                                (bytes[2] & 0xF8) == 0x30 && rm != 4 && rm != 5 && before.Slot[rm] == 0;
        const bool byZero = readable && length == 7 && bytes[0] == 0x64 && bytes[1] == 0xFF && bytes[2] == 0x35 &&
                            bytes[3] == 0 && bytes[4] == 0 && bytes[5] == 0 && bytes[6] == 0;
        if (byRegister || byZero) RecordArea(frameHandler, framePush);
        framePending = false;
      }
      uint8_t following = 0;
      // Length 5 means push imm32 without prefixes. Peeking at the next byte for the fs prefix
      // ($64) avoids treating each pushed constant as a handler; the full check follows with the
      // next instruction.
      if (info.Opcode == 0x68 && length == 5 && ReadU8(FReader, info.Next, following) && following == 0x64) {
        framePending = true;
        framePush = info.This;
        frameHandler = d.Imm;
      }

      // A case jump table: cmp reg, n; ja/jae; jmp [reg*4 + table] with the table right behind.
      bool caseJump = false;
      if (caseStage == 2) {
        caseStage = 0;
        // ModRM $24 is an indirect jump through a SIB byte. It must have scale 4, no base, the
        // compared register as index, and a displacement equal to the address right behind the
        // jump.
        if (info.Opcode == 0xFF && info.ModRm == 0x24 && d.Scale == 4 && d.Base == -1 && d.Index == caseRegister &&
            d.DispSize == 4 && static_cast<TCodeAddress>(d.Disp) == info.Next) {
          caseJump = true;
          ends = true;
          // The table ends early where it cannot be read.
          std::vector<uint32_t> targets;
          uint32_t target = 0;
          while (targets.size() < caseEntries && ReadU32(FReader, info.Next + 4 * static_cast<uint32_t>(targets.size()), target))
            targets.push_back(target);
          // Three entries behind a jump that ends at $1010 occupy $1010..$101B. From here on these
          // bytes count as data and are not decoded.
          if (!targets.empty()) RecordTable(info.Next, info.Next + static_cast<uint32_t>(targets.size()) * 4 - 1, true);
          for (uint32_t t : targets) RecordArea(t, info.This);
        }
      } else if (caseStage == 1) {
        caseStage = 0;
        const uint16_t op = info.Opcode;
        if (op == 0x77 || op == 0x7F || op == 0x0F87 || op == 0x0F8F) {
          // ja and jg leave for values above the limit, so the limit itself still has an entry:
          // cmp eax, 3 with ja gives the values 0..3 and 4 entries.
          caseEntries = caseLimit + 1;
          caseStage = 2;
        } else if (op == 0x73 || op == 0x7D || op == 0x0F83 || op == 0x0F8D) {
          // jae and jge already leave at the limit, so cmp eax, 4 with jae gives 4 entries as
          // well.
          caseEntries = caseLimit;
          caseStage = 2;
        }
      }
      // ModRM $F8..$FF with opcode $83 is cmp of a register with a signed byte: 83 F8 05 is cmp
      // eax, 5, with register 0 and limit 5. The test stands behind the stage handling, which
      // would otherwise clear the stage it sets.
      if (info.Opcode == 0x83 && info.ModRm >= 0xF8 && static_cast<int32_t>(d.Imm) >= 0) {
        caseStage = 1;
        caseRegister = info.ModRm & 7;
        caseLimit = d.Imm;
      }

      // A recognised table jump has recorded its targets already; classified here as well, it
      // could be added to the unknown targets.
      if (!caseJump && (info.Call || info.Jmp)) Classify(info);
      // These routines do not return, so the bytes behind the call need not be code. Target 0 is
      // excluded because an entry that was not set is also 0 and would match an unknown target.
      if (info.Call && info.Target != 0 &&
          (info.Target == FEntries.Halt0 || info.Target == FEntries.CxxThrowException))
        ends = true;
      if (IsUnconditionalJump(info)) ends = true;
      if (ends) return true;
      bool changed = false;
      // An area ends at each change of the register state, so one state holds for all its
      // instructions. RetryUnknownTargets relies on this when it decodes from the middle of an
      // area with the state of its start.
      for (int k = 0; k < 8; ++k) changed |= before.Slot[k] != FLive.Slot[k];
      if (changed || info.Next >= Limit()) {
        RecordArea(info.Next, 0);
        return true;
      }
      address = info.Next;
    }
  }

  // ---- targets ----
  void AddUnknown(const TInstructionInfo& info) {
    // One entry per instruction, since the same code may be classified more than once.
    for (const TUnknownTarget& u : FInfo.UnknownTargets)
      if (u.CodeAddr1 == info.This) return;
    FInfo.UnknownTargets.push_back(TUnknownTarget{info.Call, info.This, info.Next});
  }

  void RemoveUnknown(TCodeAddress instruction) {
    auto& list = FInfo.UnknownTargets;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const TUnknownTarget& u) { return u.CodeAddr1 == instruction; }),
               list.end());
  }

  std::string ExportName(TCodeAddress address) const {
    return FSymbols != nullptr ? FSymbols->ExportName(address) : std::string();
  }

  void AddFarCall(const TInstructionInfo& info) {
    TFarCall call{info.Call, info.This, info.Next, info.Target, info.RelTarget, info.PTarget, info.PPTarget};
    uint8_t first = 0;
    // Looks through one jump stub, but only when the name is gained by it: the stub itself has no
    // export name and the place it leads to has one.
    if (info.Target != 0 && ReadU8(FReader, info.Target, first) &&
        (first == 0x00 || first == 0x02 || first == 0x03 || first == 0xE9 || first == 0xEB || first == 0xFF)) {
      TInstructionInfo stub;
      DecodeInstruction(FReader, info.Target, stub);
      if (stub.IsValid && stub.Target != 0 && ExportName(info.Target).empty() && !ExportName(stub.Target).empty())
        call.Target = stub.Target;
    }
    // The address behind the instruction identifies a far call, so classifying it again adds
    // neither an entry nor the 4 bytes of buffer counted below.
    for (const TFarCall& f : FInfo.FarCalls)
      if (f.CodeAddr2 == call.CodeAddr2) return;
    FInfo.FarCalls.push_back(call);
    if (info.PPTarget != 0) FInfo.Copy.BufferLen += 4;
  }

  // The handlers that a call of the C++ exception-context routine names through the descriptor
  // loaded into eax before it.
  void ContextHandlers(const TInstructionInfo& call) {
    // Decodes the current area again from its start up to the call and keeps the last constant
    // moved into eax (opcode $B8). A break on invalid code keeps what was found so far.
    uint32_t descriptor = 0;
    for (TCodeAddress a = FInfo.CodeAreas[FCurrent].AreaBegin; a < call.This;) {
      disasm::TDecoded d;
      disasm::Decode(FReader, a, nullptr, false, d);
      if (!d.Info.IsValid || d.Info.Next <= a) break;
      if (d.Info.Opcode == 0xB8) descriptor = d.Imm;
      a = d.Info.Next;
    }
    // The move into eax changes the register state, so the call usually starts an area of its own:
    // then eax's slot at the call tells where the descriptor's address was moved from.
    if (descriptor == 0 && FBefore.Slot[0] != 0) ReadU32(FReader, FBefore.Slot[0], descriptor);
    // The field at offset 10 selects the layout: kind 0 has the handler at 12, kinds 1 and 2 have
    // it at 16, and kind 3 has a table address at 12. Other kinds record nothing.
    uint16_t kind = 0;
    if (descriptor == 0 || !ReadU16(FReader, descriptor + 10, kind)) return;
    uint32_t handler = 0;
    if (kind == 0 && ReadU32(FReader, descriptor + 12, handler)) RecordArea(handler, call.This);
    if ((kind == 1 || kind == 2) && ReadU32(FReader, descriptor + 16, handler)) RecordArea(handler, call.This);
    uint32_t table = 0;
    if (kind == 3 && ReadU32(FReader, descriptor + 12, table)) {
      // Entries are 20 bytes apart with the handler at offset 8, so the third one is read at table
      // + 48. A zero handler or an unreadable entry ends the table.
      for (uint32_t k = 0; k < kMaxContextHandlers; ++k) {
        if (!ReadU32(FReader, table + 8 + 20 * k, handler) || handler == 0) break;
        RecordArea(handler, call.This);
      }
    }
  }

  void Classify(const TInstructionInfo& info) {
    // With neither pointer set the decoder could not tell where the target comes from; the
    // instruction is kept for a later retry.
    if (info.PTarget == 0 && info.PPTarget == 0) {
      AddUnknown(info);
      return;
    }
    const TCodeAddress target = info.Target;
    bool runTime = false;
    if (target != 0) {
      if (target == FEntries.HandleAnyException) {
        runTime = true;
        // The run time enters the code behind this instruction. The walk may end here, so the code
        // is recorded explicitly with this instruction as its caller.
        RecordArea(info.Next, info.This);
      } else if (target == FEntries.HandleFinally) {
        runTime = true;
        RecordArea(info.Next, info.This);
        // Behind it: a jump back to the finally code, which a push of the continuation precedes.
        TInstructionInfo back;
        DecodeInstruction(FReader, info.Next, back);
        uint8_t push = 0;
        uint32_t continuation = 0;
        // The target must lie between the entry point and this instruction, and the five bytes
        // before it must be push imm32. With a target of $1040 the push is at $103B and the
        // continuation's address at $103C.
        if (back.IsValid && back.Jmp && back.Target > FInfo.EntryPoint && back.Target < info.This &&
            back.Target >= 5 && ReadU8(FReader, back.Target - 5, push) && push == 0x68 &&
            ReadU32(FReader, back.Target - 4, continuation) && continuation > FInfo.EntryPoint)
          RecordArea(continuation, info.This);
      } else if (target == FEntries.HandleOnException) {
        runTime = true;
        uint32_t count = 0;
        // The table begins with its count. A count of 256 or more is not believed, and then
        // neither a table nor handlers are recorded.
        if (ReadU32(FReader, info.Next, count) && count < kMaxHandlerCount) {
          // Entries of class and handler; the table ends early where it cannot be read.
          std::vector<uint32_t> handlers;
          uint32_t classField = 0, handler = 0;
          while (handlers.size() < count && ReadU32(FReader, info.Next + 4 + 8 * static_cast<uint32_t>(handlers.size()), classField) &&
                 ReadU32(FReader, info.Next + 8 + 8 * static_cast<uint32_t>(handlers.size()), handler))
            handlers.push_back(handler);
          // The 4 bytes of the count plus 8 per entry: two entries at $1100 end at $1100 + 16 + 3
          // = $1113.
          RecordTable(info.Next, info.Next + static_cast<uint32_t>(handlers.size()) * 8 + 3, false);
          for (uint32_t h : handlers) RecordArea(h, info.This);
        }
      } else if (target == FEntries.HandleAutoException) {
        runTime = true;
      } else if (target == FEntries.CxxExceptionContext) {
        runTime = true;
        ContextHandlers(info);
      }
    }
    // Calls with a target field of 4 bytes or more are taken as calls of other functions even
    // inside this module. Other targets within the range, jumps above all, become areas of this
    // function.
    if (runTime || (info.TargetSize >= 4 && info.Call) || !FRange.Contains(target))
      AddFarCall(info);
    else
      RecordArea(target, info.This);
    // Does nothing during a first walk unless the instruction was listed before; after a
    // successful retry it takes the solved entry off the list.
    RemoveUnknown(info.This);
  }

  // Decodes the unknown targets again with the state their area starts with. True when that made a
  // new area to walk.
  bool RetryUnknownTargets() {
    // Goes backwards with a check of the index, because Classify may remove entries while the loop
    // runs. For the same reason the entry is copied and not referenced.
    for (size_t i = FInfo.UnknownTargets.size(); i-- > 0;) {
      if (i >= FInfo.UnknownTargets.size()) continue;
      const TUnknownTarget unknown = FInfo.UnknownTargets[i];
      size_t area = kNone;
      for (size_t k = 0; k < FInfo.CodeAreas.size(); ++k) {
        const TCodeArea& a = FInfo.CodeAreas[k];
        if (IsWalked(a) && unknown.CodeAddr1 >= a.AreaBegin && unknown.CodeAddr1 <= a.AreaEnd) area = k;
      }
      if (area == kNone) continue;
      // A copy, since decoding updates the state it is given and the area must keep the one it
      // starts with.
      TRegisterState registers = FInfo.CodeAreas[area].Registers;
      TInstructionInfo info;
      DecodeInstruction(FReader, unknown.CodeAddr1, &registers, true, info);
      if (!info.IsValid || (info.PTarget == 0 && info.PPTarget == 0)) continue;
      // Puts the walk's position and states back to this area, so that Classify and the methods
      // behind it work as if the walk had just reached the instruction.
      FCurrent = area;
      FLive = FBefore = FInfo.CodeAreas[area].Registers;
      Classify(info);
      // Solved targets that became far calls add nothing to walk, so the loop goes on with the
      // remaining ones.
      if (FirstUnwalked() != kNone) return true;
    }
    return false;
  }

  // Walks the first gap behind the chain of areas that starts at the lowest one. False when there is
  // none worth walking (or its code is not valid).
  bool FillGap() {
    const auto& areas = FInfo.CodeAreas;
    TCodeAddress start = areas[0].AreaBegin;
    uint64_t highest = 0;
    for (const TCodeArea& a : areas) {
      start = std::min(start, a.AreaBegin);
      highest = std::max<uint64_t>(highest, a.AreaEnd);
    }
    uint64_t at = start;
    // Moves on from area to adjoining area until none starts at the address reached. Each step
    // raises that address, so the loop ends whatever order the list is in.
    for (bool advanced = true; advanced;) {
      advanced = false;
      for (const TCodeArea& a : areas) {
        if (a.AreaBegin == at && a.AreaEnd >= a.AreaBegin) {
          at = uint64_t{a.AreaEnd} + 1;
          advanced = true;
          break;
        }
      }
    }
    // Nothing to fill when the chain reaches the highest end, and nothing is tried when the end
    // lies 1024 bytes or more ahead: with highest = $17FF a gap at $1400 is walked, one at $13FF
    // is not.
    if (at >= highest + 1 || at + 1024 <= highest) return false;
    // Walking a gap is a guess. If its bytes are not code, the whole result goes back to this copy
    // and the function stays valid without them.
    const TFunctionInfo saved = FInfo;
    FLive.Clear();
    if (!Walk(AppendArea(static_cast<TCodeAddress>(at), 0))) {
      FInfo = saved;
      return false;
    }
    return true;
  }

  // ---- results ----
  bool Invalid() {
    // The areas and calls found up to the failure stay in Info; only the verdict and the error
    // fields change.
    FInfo.IsValid = false;
    FInfo.LastErrorAddr = FFailAddress;
    FInfo.LastErrorNo = kInvalidCodeError;
    FInfo.LastErrorStr = kInvalidCodeText;
    return false;
  }

  bool Valid() {
    std::vector<TCodeArea>& areas = FInfo.CodeAreas;
    areas.shrink_to_fit();
    TCodeAddress begin = areas[0].AreaBegin, end = areas[0].AreaEnd;
    for (const TCodeArea& a : areas) {
      begin = std::min(begin, a.AreaBegin);
      end = std::max(end, a.AreaEnd);
    }
    FInfo.IsValid = true;
    FInfo.CodeBegin = begin;
    // The length spans from the lowest to the highest byte, including gaps and tables:
    // $1000..$104F gives 80.
    FInfo.CodeLen = static_cast<int32_t>(end - begin + 1);
    FInfo.Copy.BufferLen += FInfo.CodeLen + 4;

    // Interceptable: enough plain code at the entry that nothing jumps into, and no short branch in
    // the bytes a patch would overwrite.
    uint64_t plain = 0;
    const TCodeArea* area = &areas[0];
    // Follows adjoining areas from the entry as long as they are reached only by falling through.
    // An area with a caller ends the run, since a patch would overwrite bytes that something jumps
    // to.
    while (area != nullptr && !IsTable(*area) && area->CalledFrom == 0 && area->AreaEnd >= area->AreaBegin) {
      plain += uint64_t{area->AreaEnd} - area->AreaBegin + 1;
      const TCodeAddress next = area->AreaEnd + 1;
      area = nullptr;
      if (next == 0) break;
      for (const TCodeArea& a : areas)
        if (a.AreaBegin == next && a.AreaEnd != 0) area = &a;
    }
    // At least 6 bytes of such code are needed. The loop then looks at the instructions that start
    // within the first 6 bytes, and a branch with a known target, a field shorter than 4 bytes and
    // no way to enlarge it rules the function out.
    if (plain > 5) {
      FInfo.Interceptable = true;
      for (TCodeAddress a = FInfo.EntryPoint; a - FInfo.EntryPoint < 6;) {
        TInstructionInfo info;
        DecodeInstruction(FReader, a, info);
        if (!info.IsValid || info.Next <= a) break;
        if ((info.Call || info.Jmp) && (info.PTarget != 0 || info.PPTarget != 0) && !info.Enlargeable &&
            info.TargetSize < 4)
          FInfo.Interceptable = false;
        a = info.Next;
      }
    }
    return true;
  }

  const TCodeReader& FReader;
  const TCodeSymbols* FSymbols;
  // A copy, so that SetRunTimeEntries in another thread cannot change the answers in the middle of
  // an analysis.
  const TRunTimeEntries FEntries;
  TFunctionInfo& FInfo;
  TCodeRange FRange;
  TRegisterState FLive;
  TRegisterState FBefore;  // the state before the instruction being classified
  // An index and not a reference, because recording areas may move the vector.
  size_t FCurrent = 0;
  TCodeAddress FFailAddress = 0;
};

// A zero field means "not given" and takes the registered value. The defaults are fetched once, so
// they all come from the same call of SetRunTimeEntries.
TRunTimeEntries WithDefaults(TRunTimeEntries given) {
  const TRunTimeEntries defaults = RunTimeEntries();
  auto pick = [](TCodeAddress& value, TCodeAddress fallback) {
    if (value == 0) value = fallback;
  };
  pick(given.HandleAnyException, defaults.HandleAnyException);
  pick(given.HandleOnException, defaults.HandleOnException);
  pick(given.HandleFinally, defaults.HandleFinally);
  pick(given.HandleAutoException, defaults.HandleAutoException);
  pick(given.Halt0, defaults.Halt0);
  pick(given.CxxThrowException, defaults.CxxThrowException);
  pick(given.CxxExceptionContext, defaults.CxxExceptionContext);
  return given;
}

// ---- the listing ----

// The name of an exception class from its class record: a self pointer 76 or 88 bytes before the
// record (the run time's two layouts) with the name pointer 44 or 56 bytes before it; a handler table
// may also hold the address of a cell that holds the record.
bool ClassName(const TCodeReader& reader, uint32_t classField, std::string& name) {
  // The first round takes the value as the record itself, the second as the address of a cell that
  // holds it.
  for (int hop = 0; hop < 2; ++hop) {
    // For a record at $405100 the first layout reads the self pointer at $4050B4 and the name
    // pointer at $4050D4. The self pointer must equal the record's address, which keeps arbitrary
    // data from passing as a class.
    for (const auto& [self, nameAt] : {std::pair{76u, 44u}, std::pair{88u, 56u}}) {
      uint32_t selfPointer = 0, namePointer = 0;
      uint8_t length = 0;
      if (classField < self || !ReadU32(reader, classField - self, selfPointer) || selfPointer != classField ||
          !ReadU32(reader, classField - nameAt, namePointer) || !ReadU8(reader, namePointer, length) || length == 0)
        continue;
      std::string text(length, '\0');
      if (!reader.Read(namePointer + 1, text.data(), length)) continue;
      // The name is a length byte followed by characters. Anything but letters, digits, underscore
      // and dot shows that the pointers led elsewhere, and the next layout is tried.
      if (std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
          })) {
        name = text;
        return true;
      }
    }
    if (!ReadU32(reader, classField, classField) || classField == 0) return false;
  }
  return false;
}

// Turns an analysed function into lines. Order must have succeeded before Lines is called, as
// Lines goes through FOrder. It keeps references to the reader and the function info, which must
// outlive it.
class TLister {
 public:
  TLister(const TCodeReader& reader, const TCodeSymbols* symbols, const TRunTimeEntries& entries,
          const TFunctionInfo& info, TCodeAddress exceptAddr, bool autoDelimiters)
      : FReader(reader), FSymbols(symbols), FEntries(entries), FInfo(info), FExcept(exceptAddr),
        FAuto(autoDelimiters) {
    const std::string name = symbols != nullptr ? symbols->FunctionLabel(info.EntryPoint) : std::string();
    FFunctionLabel = name.empty() ? "sub_" + Hex(info.EntryPoint) : "public " + name;
    if (symbols != nullptr && symbols->HasLineNumbers()) {
      int64_t line = std::max(0, symbols->LineNumber(info.CodeBegin + static_cast<uint32_t>(info.CodeLen) - 1));
      // Without a number at the end, the marked line times ten leaves room for one digit more: 57
      // becomes 570 and gives 3 digits. If this is 0 too, the width stays 0 and no numbers are
      // written.
      if (line == 0) line = 10 * int64_t{std::max(0, symbols->LineNumber(exceptAddr))};
      if (line > 0) FWidth = std::to_string(line).size();
    }
  }

  // The areas in address order; false when they overlap.
  bool Order() {
    const auto& areas = FInfo.CodeAreas;
    std::vector<bool> used(areas.size(), false);
    uint64_t from = 0;
    for (;;) {
      size_t best = kNone;
      for (size_t i = 0; i < areas.size(); ++i)
        if (!used[i] && areas[i].AreaBegin >= from && (best == kNone || areas[i].AreaBegin < areas[best].AreaBegin))
          best = i;
      if (best == kNone) break;
      used[best] = true;
      FOrder.push_back(best);
      // Later areas must start behind this one. One that begins inside it is then not picked, the
      // counts differ and Order fails: $1000..$101F followed by $1010..$102F leaves the second
      // out.
      from = uint64_t{areas[best].AreaEnd} + 1;
    }
    return FOrder.size() == areas.size();
  }

  std::vector<std::pair<TCodeAddress, std::string>> Lines() {
    for (size_t k = 0; k < FOrder.size(); ++k) {
      const TCodeArea& area = FInfo.CodeAreas[FOrder[k]];
      const bool last = k + 1 == FOrder.size();
      if (area.CaseBlock || area.OnExceptBlock) {
        // Sets a table off from the code before it, unless the text already ends with a separator;
        // an address line already written is not repeated.
        if (FAuto && FEnding != kSeparator) {
          if (FEnding != kAddressLine) AddressLine(area.AreaBegin);
          Add(area.AreaBegin, "; " + std::string(57, '-'), kOther);
          AddressLine(area.AreaBegin);
          FEnding = kSeparator;
        }
        if (area.CaseBlock)
          CaseTable(area);
        else
          HandlerTable(area);
        FEnding = kNothing;
        if (FAuto) Separator(area.AreaEnd + 1);
        continue;
      }
      const bool entry = area.AreaBegin == FInfo.EntryPoint;
      // The entry gets its label in any case. Other areas get one only when a branch leads to
      // them, not when they were split off by a change of the register state.
      if (entry || (FAuto && area.CalledFrom != 0)) {
        if (FAuto && FEnding == kCode) AddressLine(area.AreaBegin);
        Add(area.AreaBegin, entry ? PadRight(FFunctionLabel + ":", 31) + "  ; function entry point" : Label(area.AreaBegin) + ":",
            kLabel);
        FEnding = kNothing;
      }
      Instructions(area, last);
    }
    return FLines;
  }

 private:
  // The kind decides what Add puts in front: labels and other lines receive the address,
  // instruction and address lines bring their own, and labels get no line number.
  enum TKind { kInstruction, kAddress, kLabel, kOther };
  // What the text written so far ends with, for the delimiters.
  enum TEnding { kNothing, kCode, kAddressLine, kSeparator };

  std::string Label(TCodeAddress address) const {
    return address == FInfo.EntryPoint ? FFunctionLabel : "loc_" + Hex(address);
  }

  // Tables do not count, because no loc_ line is written for them that a branch could refer to.
  bool IsAreaStart(TCodeAddress address) const {
    for (const TCodeArea& a : FInfo.CodeAreas)
      if (a.AreaBegin == address && !a.CaseBlock && !a.OnExceptBlock) return true;
    return false;
  }

  // Instruction lines come with their address; the others get it here.
  void Add(TCodeAddress address, std::string text, TKind kind) {
    if (kind == kLabel || kind == kOther) text = Hex8(address) + " " + text;
    // A width above 0 implies that symbols were given, so FSymbols is not null below.
    if (FWidth > 0 && kind != kLabel) {
      const int32_t line = std::max(0, FSymbols->LineNumber(address));
      // The number is written only where it changes; other lines get blanks of the same width, so
      // the text behind stays in its column.
      const bool changed = line != FLastLine;
      FLastLine = line;
      std::string number = std::to_string(line);
      if (number.size() < FWidth) number.insert(0, FWidth - number.size(), '0');
      // Eight digits and a blank make 9 characters, so the number goes between the address and the
      // text. A bare address line is shorter and gets the number appended.
      if (text.size() > 9)
        text.insert(9, changed ? number + " " : std::string(FWidth + 1, ' '));
      else if (changed)
        text += " " + number;
    }
    FLines.emplace_back(address, std::move(text));
  }

  void AddressLine(TCodeAddress address) {
    Add(address, Hex8(address), kAddress);
    FEnding = kAddressLine;
  }

  void Separator(TCodeAddress address) {
    AddressLine(address);
    Add(address, "; " + std::string(57, '-'), kOther);
    AddressLine(address);
    FEnding = kSeparator;
  }

  void CaseTable(const TCodeArea& table) {
    // Counts in 64 bits so that a table at the top of the address space cannot wrap the address,
    // and stops when fewer than 4 bytes are left.
    for (uint64_t a = table.AreaBegin; a + 3 <= table.AreaEnd; a += 4) {
      uint32_t target = 0;
      ReadU32(FReader, static_cast<TCodeAddress>(a), target);
      std::string text = "  dd loc_" + Hex(target);
      if (a == table.AreaBegin) text = PadRight(text, 31) + "  ; case jump table";
      Add(static_cast<TCodeAddress>(a), text, kOther);
    }
  }

  void HandlerTable(const TCodeArea& table) {
    struct TEntry {
      TCodeAddress at;
      bool hasClass;
      std::string name;
      uint32_t handler;
    };
    std::vector<TEntry> entries;
    size_t width = 0;
    // Skips the count in the first 4 bytes and takes entries only while all 8 bytes of one lie
    // inside the table.
    for (uint64_t a = uint64_t{table.AreaBegin} + 4; a + 7 <= table.AreaEnd; a += 8) {
      TEntry e{static_cast<TCodeAddress>(a), false, "", 0};
      uint32_t classField = 0;
      ReadU32(FReader, e.at, classField);
      ReadU32(FReader, e.at + 4, e.handler);
      // A class field of 0 is the branch for any other exception, listed as "else". The lines are
      // built only after all names are known, since the longest name sets the column.
      if (classField != 0) {
        e.hasClass = true;
        if (!ClassName(FReader, classField, e.name)) e.name = "EUnknown";
        width = std::max(width, e.name.size());
      }
      entries.push_back(e);
    }
    for (const TEntry& e : entries) {
      // Both forms are width + 8 characters long, so the labels line up below each other.
      std::string text = e.hasClass ? "  on " + PadRight(e.name, width) + " do" : "  else" + std::string(width + 2, ' ');
      Add(e.at, text + " loc_" + Hex(e.handler), kOther);
    }
  }

  void Instructions(const TCodeArea& area, bool lastArea) {
    // A copy that each decode carries forward, so the operands are resolved with the state known
    // at that point.
    TRegisterState registers = area.Registers;
    for (TCodeAddress address = area.AreaBegin; address <= area.AreaEnd;) {
      TInstructionInfo info;
      std::string line = DisassembleInstruction(FReader, FSymbols, address, &registers, info, true);
      // Invalid bytes may not move the address on; stepping at least one byte keeps the loop going
      // forward.
      const TCodeAddress next = info.Next > address ? info.Next : address + 1;
      if (line.empty()) line = Hex8(address) + "   db ?";
      if (info.IsValid && (info.Call || info.Jmp) && info.Target != 0 && IsAreaStart(info.Target)) {
        // Address and blanks fill columns 0 to 10 and the mnemonic starts at 11. The text is cut
        // at the first blank behind it, and the label replaces the operands from column 19 on, or
        // one blank behind a longer mnemonic.
        const size_t blank = line.find(' ', 11);
        if (blank != std::string::npos) line.resize(blank);
        line = line.size() < 19 ? PadRight(line, 19) : line + " ";
        line += Label(info.Target);
      }
      if (address == FExcept && line.size() > 9) line[9] = '>';
      Add(address, line, kInstruction);
      FEnding = kCode;
      // Delimiters go between lines only, so nothing is added behind the last instruction of the
      // last area.
      const bool more = (next <= area.AreaEnd && next > address) || !lastArea;
      if (FAuto && info.IsValid && more) {
        if (IsReturn(info.Opcode) || IsUnconditionalJump(info)) {
          // The code behind a jump to one of these routines belongs to the same handler construct,
          // so an address line is enough where other jumps get a full separator.
          const bool toHandler = info.Target != 0 && (info.Target == FEntries.HandleAnyException ||
                                                      info.Target == FEntries.HandleOnException ||
                                                      info.Target == FEntries.HandleFinally);
          if (toHandler)
            AddressLine(next);
          else
            Separator(next);
        } else if (info.Call || info.Jmp) {
          AddressLine(next);
        }
      }
      // Beyond $FFFFFFFF the address wraps to a lower one, and the loop condition alone would not
      // stop it.
      if (next <= address) break;
      address = next;
    }
  }

  const TCodeReader& FReader;
  const TCodeSymbols* FSymbols;
  const TRunTimeEntries FEntries;
  const TFunctionInfo& FInfo;
  const TCodeAddress FExcept;
  const bool FAuto;
  std::string FFunctionLabel;
  size_t FWidth = 0;
  int32_t FLastLine = -1;
  TEnding FEnding = kNothing;
  std::vector<size_t> FOrder;
  std::vector<std::pair<TCodeAddress, std::string>> FLines;
};

}  // namespace

// Takes effect for analyses started afterwards; those already running keep the copy they began
// with.
void SetRunTimeEntries(const TRunTimeEntries& Entries) {
  std::lock_guard<std::mutex> lock(gEntriesLock);
  gEntries = Entries;
}

TRunTimeEntries RunTimeEntries() {
  std::lock_guard<std::mutex> lock(gEntriesLock);
  return gEntries;
}

bool ParseFunction(const TCodeReader& Reader, const TCodeSymbols* Symbols, TCodeAddress Function,
                   TFunctionInfo& Info) {
  return TAnalyzer(Reader, Symbols, WithDefaults({}), Info).Run(Function);
}

bool ParseFunction(const TCodeReader& Reader, const TCodeSymbols* Symbols, TCodeAddress Function,
                   TCodeAddress HandleAnyException, TFunctionInfo& Info, TCodeAddress Halt0,
                   TCodeAddress HandleFinally, TCodeAddress HandleAutoException, TCodeAddress HandleOnException) {
  // The two C++ entries have no parameter here and stay 0, so WithDefaults fills them from the
  // registered set, like any argument passed as 0.
  TRunTimeEntries given;
  given.HandleAnyException = HandleAnyException;
  given.Halt0 = Halt0;
  given.HandleFinally = HandleFinally;
  given.HandleAutoException = HandleAutoException;
  given.HandleOnException = HandleOnException;
  return TAnalyzer(Reader, Symbols, WithDefaults(given), Info).Run(Function);
}

bool ParseFunction(const TCodeReader& Reader, const TCodeSymbols* Symbols, TCodeAddress Function, std::string& Text,
                   TCodeAddress ExceptAddr, TFunctionInfo& Info, bool AutoDelimiters, int32_t MaxLines) {
  Text.clear();
  const TRunTimeEntries entries = WithDefaults({});
  // On failure the text stays empty, and the reason is in Info's error fields.
  if (!TAnalyzer(Reader, Symbols, entries, Info).Run(Function)) return false;
  TLister lister(Reader, Symbols, entries, Info, ExceptAddr, AutoDelimiters);
  if (!lister.Order()) {
    // The analysis itself has succeeded and Info is valid, so the result is still true; only the
    // listing is replaced by the error text.
    Text = kListingOrderError;
    return true;
  }
  const std::vector<std::pair<TCodeAddress, std::string>> lines = lister.Lines();
  size_t first = 0, last = lines.size();  // the lines written: [first, last)
  bool cutBefore = false, cutAfter = false;
  if (MaxLines > 0) {
    const size_t n = static_cast<size_t>(MaxLines);
    // Stays at the number of lines when none reaches ExceptAddr; cutting then keeps the last lines
    // of the listing. Otherwise the first line at or behind the address counts, which may be a
    // label.
    size_t marked = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].first >= ExceptAddr) {
        marked = i;
        break;
      }
    }
    // Lets up to a fifth more lines stand than asked for, to avoid cutting just a few. With
    // MaxLines = 10, 12 lines before the marked one all stay, while 13 are cut to 10.
    if (marked > n * 12 / 10) {
      first = marked > n ? marked - n : 0;
      cutBefore = first > 0;
    }
    if (marked < lines.size() && lines.size() - marked - 1 > n) {
      // Keeps the marked line and n lines behind it: marked = 20 and n = 10 give last = 31, which
      // is exclusive.
      last = marked + n + 1;
      cutAfter = true;
    }
  }
  std::string text;
  text.reserve(200);
  if (cutBefore) text += "[...]\r\n";
  for (size_t i = first; i < last; ++i) text += lines[i].second + "\r\n";
  if (cutAfter) text += "[...]\r\n";
  // Removes the final CR LF, so the line ends stand only between lines.
  if (text.size() >= 2) text.resize(text.size() - 2);
  Text = std::move(text);
  return true;
}

}  // namespace qel
