// Decoding one x86 instruction: prefixes, opcode, ModRM and SIB, displacement, immediate, validity,
// and in 32-bit mode the branch target and the register state; 64-bit mode adds REX prefixes,
// rip-relative operands and its own operand sizes, and drops a few one-byte opcodes.
//
// The code bytes are fetched once into a 15-byte window (the longest instruction the processor
// accepts); when the full window cannot be read, it is cut at the first unreadable byte. Running past
// the window ends the decode as invalid, with Next at the point reached.

#include <algorithm>
#include <cstring>

#include "report/qeldisasm_decoded.h"
#include "report/qeldisasm_tables.h"
#include "report/qeltools_saferead.h"

namespace qel {

// Reads all Count bytes or none. With a base of 1000h and 10h bytes, 15 bytes at 1008h fail
// because 8 + 15 exceeds 16; TWindow then collects the 8 that exist one by one. The sums are made
// in 64 bits, so they cannot wrap, and a read may not cross the end of the 32-bit address space.
bool TBufferCodeReader::Read(TCodeAddress Address, void* Dest, uint32_t Count) const {
  if (Address < FBase) return false;
  const uint64_t offset = uint64_t{Address} - FBase;
  if (offset + Count > FSize || uint64_t{Address} + Count > uint64_t{0x100000000}) return false;
  if (Count != 0) std::memcpy(Dest, FData + offset, Count);
  return true;
}

bool TMemoryCodeReader::Read(TCodeAddress Address, void* Dest, uint32_t Count) const {
  if (Address < FBase) return false;
  const uint64_t offset = uint64_t{Address} - FBase;
  if (offset + Count > FSize || uint64_t{Address} + Count > uint64_t{0x100000000}) return false;
  // The bytes may become unreadable at any moment, hence SafeRead instead of a plain copy. An
  // empty read succeeds without touching memory.
  return Count == 0 || SafeRead(FMemory + offset, Dest, Count, FSnapshot);
}

bool TBufferCodeReader64::Read(TCodeAddress64 Address, void* Dest, uint32_t Count) const {
  if (Address < FBase) return false;
  const uint64_t offset = Address - FBase;
  // Compared by subtraction, because offset + Count could wrap in 64 bits. The first test makes
  // sure that FSize - offset is not negative.
  if (offset > FSize || Count > FSize - offset) return false;
  if (Count != 0) std::memcpy(Dest, FData + offset, Count);
  return true;
}

bool TProcessCodeReader64::Read(TCodeAddress64 Address, void* Dest, uint32_t Count) const {
  if (Count == 0) return true;
  // Here the address is the real location in this process. Null, a range that wraps and, where
  // pointers are shorter than 64 bits, an address that the cast below would cut off are refused.
  if (Address == 0 || Address + Count < Address || Address > UINTPTR_MAX - Count) return false;
  return SafeRead(reinterpret_cast<const void*>(static_cast<uintptr_t>(Address)), Dest, Count, nullptr);
}

namespace {

bool WindowRegion(TCodeAddress base, uint32_t size, TCodeAddress address, TCodeAddress& first, TCodeAddress& last) {
  if (size == 0 || address < base || uint64_t{address} - base >= size) return false;
  first = base;
  // Last is inclusive: base 1000h and size 200h give 11FFh. A window reaching past the address
  // space is cut at FFFFFFFFh, so the value fits its type.
  last = static_cast<TCodeAddress>(std::min<uint64_t>(uint64_t{base} + size - 1, 0xFFFFFFFF));
  return true;
}

}  // namespace

bool TBufferCodeReader::Region(TCodeAddress Address, TCodeAddress& First, TCodeAddress& Last) const {
  return WindowRegion(FBase, FSize, Address, First, Last);
}

bool TMemoryCodeReader::Region(TCodeAddress Address, TCodeAddress& First, TCodeAddress& Last) const {
  return WindowRegion(FBase, FSize, Address, First, Last);
}

namespace disasm {
namespace {

constexpr uint32_t kMaxLength = 15;

// The bytes of one instruction with a read position. The decoder takes its bytes through here, so
// Pos() is at once the length so far and the offset of the next field.
class TWindow {
 public:
  TWindow(const TCodeReader& reader, TCodeAddress address) {
    if (reader.Read(address, FBytes, kMaxLength)) {
      FAvail = kMaxLength;
      return;
    }
    // The full read failed, so bytes are taken singly up to the first unreadable one. The
    // comparison with address stops at the top of the address space, where the sum would wrap to
    // 0.
    while (FAvail < kMaxLength && address + FAvail >= address && reader.Read(address + FAvail, FBytes + FAvail, 1))
      ++FAvail;
  }
  TWindow(const TCodeReader64& reader, TCodeAddress64 address) {
    if (reader.Read(address, FBytes, kMaxLength)) {
      FAvail = kMaxLength;
      return;
    }
    while (FAvail < kMaxLength && address + FAvail >= address && reader.Read(address + FAvail, FBytes + FAvail, 1))
      ++FAvail;
  }
  bool Byte(uint8_t& b) {
    if (FPos >= FAvail) return false;
    b = FBytes[FPos++];
    return true;
  }
  // Little-endian field of 1, 2 or 4 bytes, sign-extended for 1 and 2.
  bool Field(uint32_t size, uint32_t& value) {
    // A field that is cut off moves the position to the end of the window, so that Next shows how
    // far the bytes went; value stays untouched.
    if (FPos + size > FAvail) {
      FPos = FAvail;
      return false;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i) v |= uint32_t{FBytes[FPos + i]} << (8 * i);
    // Displacements and immediates of one or two bytes are signed: FEh becomes FFFFFFFEh, that is
    // -2. Callers that need the plain value mask it again, as for enter.
    if (size == 1) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
    if (size == 2) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
    FPos += size;
    value = v;
    return true;
  }
  uint32_t Pos() const { return FPos; }

 private:
  uint8_t FBytes[kMaxLength];
  uint32_t FAvail = 0;
  uint32_t FPos = 0;
};

bool ReadDword(const TCodeReader& reader, TCodeAddress address, uint32_t& value) {
  uint8_t b[4];
  if (!reader.Read(address, b, 4)) return false;
  value = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

// Reads ModRM, SIB and displacement. False when a byte is missing.
bool DecodeModRm(TWindow& w, TDecoded& d) {
  uint8_t modrm;
  if (!w.Byte(modrm)) return false;
  d.HasModRm = true;
  d.Info.ModRm = modrm;
  // The three fields of the byte: 45h gives Mod 1, Reg 0 and Rm 5, which is [ebp + disp8] with
  // 32-bit addressing.
  d.Mod = modrm >> 6;
  d.Reg = (modrm >> 3) & 7;
  d.Rm = modrm & 7;
  // REX.R and REX.B supply the fourth bit of the register numbers. Rex 4Ch with Reg 1 gives 9,
  // that is r9. In 32-bit mode Rex stays 0, and both equal the short fields.
  d.RegX = static_cast<uint8_t>(d.Reg | ((d.Rex & 4) << 1));
  d.RmX = static_cast<uint8_t>(d.Rm | ((d.Rex & 1) << 3));
  d.Memory = d.Mod != 3;
  if (!d.Memory) return true;
  // The address-size prefix selects the old 16-bit forms in 32-bit mode only. Rm 2 gives base 5
  // and index 6, [bp + si]; Rm 4 to 7 have a base and no index.
  if (d.P67 && !d.Mode64) {
    d.Addr16 = true;
    static constexpr int8_t base16[8] = {3, 3, 5, 5, 6, 7, 5, 3};  // bx bx bp bp si di bp bx
    if (d.Rm <= 3) d.Index = (d.Rm & 1) ? 7 : 6;                  // si for even, di for odd
    d.Base = base16[d.Rm];
    // The place of a plain [bp] is taken by a bare 16-bit address, so there is no base register
    // here.
    if (d.Mod == 0 && d.Rm == 6) {
      d.Base = -1;
      d.DispSize = 2;
    }
    if (d.Mod == 1) d.DispSize = 1;
    if (d.Mod == 2) d.DispSize = 2;
  } else {
    uint8_t base = d.Rm;
    // Rm 4 does not name esp but announces a SIB byte, which brings the real base, an index and a
    // scale. 88h, for example, is [eax + ecx * 4].
    if (d.Rm == 4) {
      uint8_t sib;
      if (!w.Byte(sib)) return false;
      base = sib & 7;
      const uint8_t index = static_cast<uint8_t>(((sib >> 3) & 7) | ((d.Rex & 2) << 2));
      // Index 4 means no index. The test includes the REX.X bit, so r12, number 12, remains usable
      // as an index.
      if (index != 4) {
        d.Index = static_cast<int8_t>(index);
        d.Scale = static_cast<uint8_t>(1u << (sib >> 6));
      }
    }
    d.Base = static_cast<int8_t>(base | ((d.Rex & 1) << 3));
    // The test looks at the low three bits, before REX.B, so r13 is affected like ebp: with Mod 0
    // the base is replaced by a 32-bit displacement. Only the form without SIB is relative to rip;
    // with SIB the same displacement is absolute.
    if (d.Mod == 0 && base == 5) {
      d.Base = -1;
      d.DispSize = 4;
      d.RipRelative = d.Mode64 && d.Rm == 5;
    }
    if (d.Mod == 1) d.DispSize = 1;
    if (d.Mod == 2) d.DispSize = 4;
  }
  if (d.DispSize != 0) {
    d.DispPos = static_cast<uint8_t>(w.Pos());
    d.DispAddress = d.Info.This + w.Pos();
    uint32_t disp = 0;
    if (!w.Field(d.DispSize, disp)) return false;
    d.Disp = static_cast<int32_t>(disp);
  }
  return true;
}

// How ReadImmediate has to split the bytes: one value, offset and segment, or the two operands of
// enter.
enum class TImmediate { None, Plain, FarPointer, Enter };

// Size of the immediate in bytes and how it is laid out.
uint32_t ImmediateSize(const TDecoded& d, TImmediate& layout) {
  layout = TImmediate::Plain;
  switch (ImmKind(d.Flags)) {
    case 1: return 1;
    case 2: return 2;
    case 3:
      if (d.Mode64) {
        // The only full 64-bit immediate. Other instructions with REX.W take 4 bytes, which are
        // sign-extended.
        if (!d.TwoByte && d.Op >= 0xB8 && d.Op <= 0xBF && d.W()) return 8;  // mov r64, imm64
        // The operand-size prefix shortens the immediate to 2 bytes, unless REX.W overrides it or
        // it is a branch distance, which keeps its 4 bytes here.
        return (d.P66 && !d.W() && (d.Flags & kRel) == 0) ? 2 : 4;
      }
      return d.P66 ? 2 : 4;
    default: break;
  }
  if (!d.TwoByte && (d.Op == 0x9A || d.Op == 0xEA)) {
    layout = TImmediate::FarPointer;
    // The offset follows the operand size and the segment always adds 2 bytes: 6 in all, or 4 with
    // the 66h prefix.
    return (d.P66 ? 2 : 4) + 2;
  }
  // These four mov forms hold a bare address in place of an immediate, so its size follows the
  // address size and its prefix 67h, not the operand size.
  if (!d.TwoByte && d.Op >= 0xA0 && d.Op <= 0xA3) return d.Mode64 ? (d.P67 ? 4 : 8) : (d.P67 ? 2 : 4);
  if (!d.TwoByte && d.Op == 0xC8) {
    layout = TImmediate::Enter;
    return 3;
  }
  layout = TImmediate::None;
  return 0;
}

bool ReadImmediate(TWindow& w, TDecoded& d, uint32_t size, TImmediate layout) {
  d.ImmSize = static_cast<uint8_t>(size);
  // Position and address are noted before reading, since the fields below advance the window.
  // FindTarget and the register state refer to the immediate by this address.
  d.ImmPos = static_cast<uint8_t>(w.Pos());
  d.ImmAddress = d.Info.This + w.Pos();
  uint32_t part = 0;
  switch (layout) {
    case TImmediate::Enter:  // 16-bit size, 8-bit level
      if (!w.Field(2, part)) return false;
      d.Imm = part & 0xFFFF;
      if (!w.Field(1, part)) return false;
      d.Imm2 = static_cast<uint16_t>(part & 0xFF);
      return true;
    case TImmediate::FarPointer:  // offset, then segment
      if (!w.Field(size - 2, part)) return false;
      d.Imm = size == 6 ? part : part & 0xFFFF;
      if (!w.Field(2, part)) return false;
      d.Imm2 = static_cast<uint16_t>(part);
      return true;
    default:
      if (size == 8) {
        uint32_t high = 0;
        // The window delivers at most 4 bytes at a time, so the low half is read first and the
        // high half after it.
        if (!w.Field(4, d.Imm) || !w.Field(4, high)) return false;
        d.Imm64 = uint64_t{high} << 32 | d.Imm;
        return true;
      }
      if (!w.Field(size, d.Imm)) return false;
      // A moffs32 address is zero-extended; every other immediate is sign-extended.
      const bool address = !d.TwoByte && d.Op >= 0xA0 && d.Op <= 0xA3;
      d.Imm64 = address ? uint64_t{d.Imm} : static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(d.Imm)));
      return true;
  }
}

bool InSet(uint8_t value, std::initializer_list<uint8_t> set) {
  for (uint8_t v : set)
    if (v == value) return true;
  return false;
}

// The forms that the flag words do not rule out but the processor (or this decoder) does not accept.
bool IsValidForm(const TDecoded& d) {
  const bool reg = d.HasModRm && !d.Memory;
  const bool mem = d.Memory;
  const uint8_t m = d.Info.ModRm;
  if (!d.TwoByte) {
    switch (d.Op) {
      // These need an address, so the register form has no meaning.
      case 0x62: case 0x8D: case 0xC4: case 0xC5: return !reg;
      // There are six segment registers; the numbers 6 and 7 name none.
      case 0x8C: case 0x8E: return d.Reg < 6;
      case 0xD9: return !(reg && ((m >= 0xD1 && m <= 0xD7) || InSet(m, {0xE2, 0xE3, 0xE6, 0xE7, 0xEF})));
      case 0xDA: return !(reg && (m == 0xE8 || (m >= 0xEA && m <= 0xEF)));
      case 0xDB: return !(reg && m >= 0xE5 && m <= 0xE7);
      case 0xDF: return !(reg && m >= 0xE1 && m <= 0xE7);
      case 0xFE: return d.Reg < 2;
      // /7 is not assigned, and the far call /3 and far jump /5 take their pointer from memory
      // only.
      case 0xFF: return !(d.Reg == 7 || (reg && (d.Reg == 3 || d.Reg == 5)));
      default: return true;
    }
  }
  switch (d.Op) {
    case 0x00: return d.Reg < 6;
    case 0x01: return !(d.Reg == 5 || (reg && d.Reg <= 3));
    case 0x0D: return mem && d.Reg <= 1;
    // The last byte of a 3DNow! instruction, read as the immediate, is its real opcode. That is
    // one reason why validity is judged only after all fields have been read.
    case 0x0F: return !Amd3DNowName(static_cast<uint8_t>(d.Imm)).empty();
    case 0x18: return mem && d.Reg <= 3;
    case 0x20: case 0x21: case 0x22: case 0x23: return !mem;
    case 0x6C: case 0x6D: return d.P66;
    case 0x71: case 0x72: return reg && InSet(d.Reg, {2, 4, 6});
    case 0x73: return reg && InSet(d.Reg, {2, 3, 6, 7});
    // These opcodes exist only together with a mandatory prefix.
    case 0x7C: case 0x7D: case 0xD0: return d.P66 || d.Repne;
    case 0xAE: return d.Reg == 7 || (mem && d.Reg <= 3) || (reg && d.Reg >= 5);
    case 0xB2: case 0xB4: case 0xB5: case 0xC3: case 0xC7: return !reg;
    case 0xBA: return d.Reg > 3;
    case 0xD6: case 0xE6: return d.P66 || d.Repne || d.Rep;
    case 0xF0: return d.Repne;
    default: return true;
  }
}

// Branch targets (valid instructions only).
void FindTarget(const TCodeReader& reader, const TRegisterState* registers, bool useRegisterState, TDecoded& d) {
  TInstructionInfo& info = d.Info;
  bool known = false;
  if (d.Flags != kBad && (d.Flags & kRel) != 0) {
    info.RelTarget = true;
    // The distance counts from the following instruction and wraps at 32 bits. E8 05 00 00 00 at
    // 1000h gives 1005h + 5 = 100Ah; EB FE at 1000h gives 1002h - 2, the jump itself.
    info.Target = info.Next + d.Imm;
    info.PTarget = d.ImmAddress;
    info.TargetSize = d.ImmSize;
    // The loop instructions and jecxz have only an 8-bit distance, so they cannot be rewritten
    // with a longer one.
    info.Enlargeable = d.TwoByte || d.Op < 0xE0 || d.Op > 0xE3;
    if (!d.TwoByte && d.Op == 0xE8)
      info.Call = true;
    else
      info.Jmp = true;
    known = true;
  } else if (!d.TwoByte && (d.Op == 0x9A || d.Op == 0xEA)) {
    (d.Op == 0x9A ? info.Call : info.Jmp) = true;
  } else if (!d.TwoByte && d.Op == 0xFF && d.Reg >= 2 && d.Reg <= 5) {
    (d.Reg <= 3 ? info.Call : info.Jmp) = true;
    if (d.Memory && !d.Addr16 && d.Base < 0 && d.Index < 0) {
      // through [disp32]: an import slot or a jump table cell
      info.PPTarget = d.DispAddress;
      info.TargetSize = 4;
      info.Enlargeable = true;
      // With a segment prefix the cell lies relative to that segment's base, so it is not read:
      // the instruction stays a call or jump without a target.
      if (d.Segment < 0) {
        // An unreadable cell makes the whole instruction invalid, and the registers are then not
        // updated either.
        if (!ReadDword(reader, static_cast<TCodeAddress>(d.Disp), info.Target)) info.IsValid = false;
        known = true;
      }
    } else if (useRegisterState && registers != nullptr &&
               (!d.Memory || (!d.Addr16 && d.Base >= 0 && d.Index < 0 && d.DispSize == 0))) {
      // through a register, or [register], whose constant the register state knows
      const uint32_t slot = registers->Slot[d.Memory ? d.Base : d.Rm];
      if (slot != 0 && d.Segment < 0) {
        uint32_t immediate = 0;
        if (!ReadDword(reader, slot, immediate)) {
          info.IsValid = false;
        } else if (d.Memory) {
          info.PPTarget = slot;
          // With [register] the constant is itself the address of a cell, so a second read is
          // needed to get the target.
          if (!ReadDword(reader, immediate, info.Target)) info.IsValid = false;
        } else {
          info.PTarget = slot;
          info.Target = immediate;
        }
        info.TargetSize = 4;
        known = true;
      }
    }
  }
  // A call of the next instruction only learns the current address.
  if (known && info.IsValid && info.Target == info.Next) {
    // E8 00 00 00 00 at 1000h is such a case: Target and Next are both 1005h. IsValid and
    // RelTarget keep their values.
    info.Call = info.Jmp = info.Enlargeable = false;
    info.Target = info.PTarget = info.PPTarget = 0;
    info.TargetSize = 0;
  }
}

void Forget(TRegisterState& r, int reg) { r.Slot[reg & 7] = 0; }

// The general register that a register operand of the given width names: ah..bh live in eax..ebx.
int GeneralSlot(unsigned number, bool eightBit) { return static_cast<int>(eightBit ? number & 3 : number & 7); }

// Keeps track of which registers still hold a known constant after the instruction. First the
// class in the flag word forgets the registers that are written, then single opcodes add side
// effects or set a slot. This order matters: the other way round a slot just set could be wiped
// again. Forgetting too much only loses a target, forgetting too little would give a wrong one.
void UpdateRegisters(TRegisterState& r, const TDecoded& d) {
  const bool reg = d.HasModRm && !d.Memory;
  const unsigned regKind = RegKind(d.Flags);
  const unsigned rmKind = RmKind(d.Flags);
  // In x87 instructions the register form names st(i), so no general register may be forgotten for
  // it.
  const bool x87 = !d.TwoByte && d.Op >= 0xD8 && d.Op <= 0xDF;
  auto forgetReg = [&] {
    if (d.HasModRm && (regKind == kR8 || regKind == kR16 || regKind == kR32)) Forget(r, GeneralSlot(d.Reg, regKind == kR8));
  };
  auto forgetRm = [&] {
    if (reg && !x87 && (rmKind == 2 || rmKind == 3 || rmKind == 4)) Forget(r, GeneralSlot(d.Rm, rmKind == 2));
  };
  auto forgetOpReg = [&] { Forget(r, GeneralSlot(d.Op & 7, regKind == kIOp8)); };
  switch (StateClass(d.Flags)) {
    case 1: forgetReg(); break;
    case 2: forgetRm(); break;
    case 3: forgetOpReg(); break;
    case 4: Forget(r, 0); break;
    case 5: forgetReg(); forgetRm(); break;
    case 6: Forget(r, 0); forgetRm(); break;
    case 7: Forget(r, 0); forgetOpReg(); break;
    default: break;
  }
  // The repeat prefixes count ecx, slot 1, down.
  if ((d.Repne || d.Rep) && !d.TwoByte) Forget(r, 1);
  const uint8_t op = d.Op;
  if (!d.TwoByte) {
    // Only a full 32-bit load makes the register known; with the 66h prefix the upper half would
    // keep its old content. The chain goes on with registers that an opcode writes without naming
    // them, such as esi and edi in the string instructions.
    if (op >= 0xB8 && op <= 0xBF && !d.P66) r.Slot[op & 7] = d.ImmAddress;
    else if (op == 0xC7 && reg && !d.P66) r.Slot[d.Rm] = d.ImmAddress;
    else if (op == 0x8B && reg) r.Slot[d.Reg] = r.Slot[d.Rm];
    else if (op == 0x61) r.Clear();
    else if (op >= 0xA4 && op <= 0xA7) { Forget(r, 6); Forget(r, 7); }
    else if (op == 0x99) Forget(r, 2);
    else if (InSet(op, {0x6C, 0x6D, 0xAA, 0xAB, 0xAE, 0xAF})) Forget(r, 7);
    else if (InSet(op, {0x6E, 0x6F, 0xAC, 0xAD})) Forget(r, 6);
    else if (op == 0xC8 || op == 0xC9) Forget(r, 5);
    else if (op >= 0xE0 && op <= 0xE2) Forget(r, 1);
    else if (op == 0xF7 && d.Reg >= 4) Forget(r, 2);
    else if (op >= 0x80 && op <= 0x83 && reg && d.Reg <= 6) Forget(r, d.Rm);
    else if ((op == 0xFE || op == 0xFF) && reg && d.Reg <= 1) Forget(r, d.Rm);
    else if (op == 0xDF && d.Info.ModRm == 0xE0) Forget(r, 0);
    return;
  }
  // cpuid fills eax, ebx, ecx and edx, which are the slots 0 to 3.
  if (op == 0xA2) { for (int i = 0; i < 4; ++i) Forget(r, i); }
  else if (((op == 0x00 && d.Reg <= 1) || (op == 0x01 && d.Reg == 4) || (op == 0xBA && d.Reg >= 5)) && reg) Forget(r, d.Rm);
  else if ((op == 0x2C || op == 0x2D) && (d.Repne || d.Rep)) Forget(r, d.Reg);
  else if ((op == 0x7E || op == 0x7F) && !d.Rep && reg) Forget(r, d.Rm);
  else if ((op >= 0x31 && op <= 0x33) || op == 0xC7) Forget(r, 2);
}

uint8_t MnemonicIndex(std::string_view name) {
  // Numbers count from 1, so that 0 can mean a name that is not in the table. The number is cut to
  // a byte and must not exceed 255.
  for (size_t i = 0; i < MnemonicTable.size(); ++i)
    if (MnemonicTable[i] == name) return static_cast<uint8_t>(i + 1);
  return 0;
}

// The opcodes that 64-bit mode changes: the dropped one-byte opcodes (and the VEX escapes, which are
// not decoded), movsxd in place of arpl, xchg with r8 in place of nop, ud2 and the hint space $0F $1E.
void Apply64BitOpcodes(TDecoded& d) {
  if (!d.TwoByte) {
    if (InSet(d.Op, {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x60, 0x61, 0x62, 0x82, 0x9A,
                     0xC4, 0xC5, 0xCE, 0xD4, 0xD5, 0xD6, 0xEA}))
      d.Flags = kBad;
    else if (d.Op == 0x63)
      d.Flags = kR32 | kO6 | kMD | kSize | kC1;
    else if (d.Op == 0x90 && (d.Rex & 1) != 0) {
      // 90h alone is nop, but with REX.B it exchanges r8 with the accumulator, so it needs
      // operands and a name of its own.
      d.Flags = kIEaxOp32 | kO6;
      d.Mnemonic = MnemonicIndex("xchg");
    }
    return;
  }
  if (d.Op == 0x0B) {
    d.Flags = 0;
  } else if (d.Op == 0x1E) {
    d.Flags = kMD | kO7 | kSize;
    d.Mnemonic = MnemonicIndex("nop");
  }
}

// Records a legacy prefix; false when the byte is none.
bool TakeLegacyPrefix(TDecoded& d, uint8_t b) {
  // Prefixes may come in any order and be repeated. Of several segment prefixes the last one
  // counts; F2h and F3h are recorded separately and can both be set.
  switch (b) {
    case 0x66: d.P66 = true; return true;
    case 0x67: d.P67 = true; return true;
    case 0xF0: d.Lock = true; return true;
    case 0xF2: d.Repne = true; return true;
    case 0xF3: d.Rep = true; return true;
    case 0x26: d.Segment = 0; return true;
    case 0x2E: d.Segment = 1; return true;
    case 0x36: d.Segment = 2; return true;
    case 0x3E: d.Segment = 3; return true;
    case 0x64: d.Segment = 4; return true;
    case 0x65: d.Segment = 5; return true;
    default: return false;
  }
}

// Prefixes, opcode, ModRM, SIB, displacement and immediate, then the validity. Sets Info.Next (and
// Next64); false when the bytes are no valid instruction (Fault set when a byte was missing).
bool DecodeFields(TWindow& w, TDecoded& d, TCodeAddress64 address) {
  TInstructionInfo& info = d.Info;
  auto finish = [&] {
    info.Next = static_cast<TCodeAddress>(address + w.Pos());
    d.Next64 = address + w.Pos();
  };
  // Used when the bytes run out. Fault tells this apart from bytes that were read but form no
  // known opcode, which end with finish() and false alone.
  auto fail = [&] {
    d.Fault = true;
    info.IsValid = false;
    finish();
    return false;
  };
  uint8_t b;
  // Ends at the first byte that is no prefix. A run of nothing but prefixes empties the 15-byte
  // window and fails.
  for (;;) {
    if (!w.Byte(b)) return fail();
    // In 32-bit mode 40h to 4Fh are the inc and dec opcodes and must go on to the table.
    if (d.Mode64 && (b & 0xF0) == 0x40) {
      d.Rex = b;
      continue;
    }
    if (!TakeLegacyPrefix(d, b)) break;
    d.Rex = 0;  // a REX prefix only counts directly in front of the opcode
  }
  const TOpcodeTable* table = &OneByteTable;
  if (b == 0x0F) {
    if (!w.Byte(b)) return fail();
    d.TwoByte = true;
    table = &TwoByteTable;
    // The escape byte is part of the reported opcode: 0F 84 gives 0F84h.
    info.Opcode = static_cast<uint16_t>(0x0F00 + b);
  } else {
    info.Opcode = b;
  }
  d.Op = b;
  d.Flags = table->Flags[b];
  d.Mnemonic = table->Mnemonic[b];
  // Has to stand between the table lookup and the test for kBad, because it both rejects opcodes
  // of the table and gives others new flags.
  if (d.Mode64) Apply64BitOpcodes(d);
  if (d.Flags == kBad) {
    finish();
    return false;
  }
  if (RmKind(d.Flags) != 0) {
    if (!DecodeModRm(w, d)) return fail();
    if (RmKind(d.Flags) == 1) {
      const TGroupRow* row = d.TwoByte ? nullptr : GroupRowOf(d.Op);
      // A group opcode gets its meaning from the Reg field: the row has eight entries for memory
      // operands and then eight for registers. Reg 2 in register form is entry 10. The new flags
      // replace those of the opcode.
      d.Flags = row == nullptr ? uint16_t{kBad} : row->Flags[(d.Memory ? 0 : 8) + d.Reg];
      if (d.Flags == kBad) {
        finish();
        return false;
      }
    }
  }
  TImmediate layout;
  // Read after the group is resolved, since members of one group can differ: test in F6h has an
  // immediate, not in the same group has none.
  if (const uint32_t size = ImmediateSize(d, layout); size != 0 && !ReadImmediate(w, d, size, layout)) return fail();
  // Next is set before the form is checked, so the length is known for a rejected form too.
  finish();
  info.IsValid = IsValidForm(d);
  return info.IsValid;
}

}  // namespace

bool Decode(const TCodeReader& reader, TCodeAddress address, TRegisterState* registers, bool useRegisterState,
            TDecoded& d) {
  d = TDecoded{};
  TInstructionInfo& info = d.Info;
  info.This = address;
  d.This64 = address;
  TWindow w(reader, address);
  if (!DecodeFields(w, d, address)) return false;
  // The target is looked up with the register state from before this instruction, then the state
  // is moved on. When decoding fails, the registers keep their old slots, so a caller walking on
  // past bad bytes must decide itself whether they still hold.
  FindTarget(reader, registers, useRegisterState, d);
  if (info.IsValid && registers != nullptr) UpdateRegisters(*registers, d);
  return info.IsValid;
}

bool Decode64(const TCodeReader64& reader, TCodeAddress64 address, TDecoded& d) {
  d = TDecoded{};
  d.Mode64 = true;
  // Info has room for 32 bits only; the full address is kept in This64, from which the 64-bit
  // result is filled.
  d.Info.This = static_cast<TCodeAddress>(address);
  d.This64 = address;
  TWindow w(reader, address);
  return DecodeFields(w, d, address);
}

}  // namespace disasm

bool DecodeInstruction64(const TCodeReader64& Reader, TCodeAddress64 Address, TInstructionInfo64& Info) {
  using namespace disasm;
  TDecoded d;
  Decode64(Reader, Address, d);
  Info = TInstructionInfo64{};
  Info.IsValid = d.Info.IsValid;
  Info.Opcode = d.Info.Opcode;
  Info.ModRm = d.Info.ModRm;
  Info.This = d.This64;
  Info.Next = d.Next64;
  // An invalid instruction still reports its opcode, This and Next, but none of the target fields.
  if (!Info.IsValid) return false;
  if (d.RipRelative) {
    Info.RipRelative = true;
    // Relative to the end of the whole instruction, immediate included, so it can be computed only
    // now. FF 15 10 00 00 00 at 1000h names the cell 1006h + 10h = 1016h.
    Info.RipAddress = d.Next64 + static_cast<uint64_t>(static_cast<int64_t>(d.Disp));
  }
  const uint8_t op = d.Op;
  if ((d.Flags & kRel) != 0) {
    Info.RelTarget = true;
    // Imm64 is sign-extended, so adding a negative distance wraps to the lower address.
    Info.Target = d.Next64 + d.Imm64;
    const bool call = !d.TwoByte && op == 0xE8;
    (call ? Info.Call : Info.Jmp) = true;
    // Only call E8h and the jumps E9h and EBh are taken in every case; the other relative
    // branches, loop and jrcxz among them, depend on a flag or a count.
    Info.Conditional = !call && !(!d.TwoByte && (op == 0xE9 || op == 0xEB));
  } else if (!d.TwoByte && op == 0xFF && d.Reg >= 2 && d.Reg <= 5) {
    (d.Reg <= 3 ? Info.Call : Info.Jmp) = true;
    // Through a cell that a rip-relative operand names: an import slot, read when it can be.
    uint64_t target = 0;
    if (d.Reg == 2 || d.Reg == 4) {
      // Prefixes fs and gs, 4 and 5, add a base that is not known here; the lower ones have no
      // effect on addresses in 64-bit mode. A cell that cannot be read leaves Target at 0 and the
      // instruction valid, unlike in 32-bit mode.
      if (Info.RipRelative && d.Segment < 4 && Reader.Read(Info.RipAddress, &target, 8)) Info.Target = target;
    }
  } else if (!d.TwoByte && (op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xCF)) {
    Info.Return = true;
  }
  return true;
}

bool DecodeInstruction(const TCodeReader& Reader, TCodeAddress Address, TInstructionInfo& Info) {
  // Without a register state, calls through a register get no target; the reads through a fixed
  // cell still take place.
  return DecodeInstruction(Reader, Address, nullptr, false, Info);
}

bool DecodeInstruction(const TCodeReader& Reader, TCodeAddress Address, TRegisterState* Registers,
                       bool UseRegisterState, TInstructionInfo& Info) {
  disasm::TDecoded d;
  // For a run of instructions the caller passes the same Registers each time, so that a constant
  // loaded earlier is known at a later call. Info is filled even when the result is false.
  disasm::Decode(Reader, Address, Registers, UseRegisterState, d);
  Info = d.Info;
  return Info.IsValid;
}

}  // namespace qel
