// The one-line text of a decoded instruction: mnemonic from its template, operands, and a comment
// naming a branch target or quoting the text that a constant points at. The mnemonic and operand
// rules serve both modes; 64-bit mode names its wider and extra registers (see qeldisasm64.cpp for
// its line and comment).
//
//   00401000   push    $403010             ; 'Hello, world'
//   00401005   call    +$1f6 ($00401200)   ; ExitProcess (kernel32.dll)
//   0040100a   db $0f
// The mnemonic starts in column 11, the operands in column 19, a comment in column 40.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "report/qeldisasm_decoded.h"
#include "report/qeldisasm_tables.h"

namespace qel {
namespace disasm {
namespace {

// Lowercase digits with no padding and no "$"; the callers add the sign where they want one. Eight
// digits and the terminator fit the 12-byte buffer.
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

std::string Hex16(uint64_t value) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

// "$" + hexadecimal above 9, decimal otherwise.
std::string Number(uint32_t value) { return value > 9 ? "$" + Hex(value) : std::to_string(value); }

// The 64-bit counterpart of Number with the same threshold: 9 gives "9", 10 gives "$a".
std::string Number64(uint64_t value) {
  if (value <= 9) return std::to_string(value);
  char buf[20];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
  return std::string("$") + buf;
}

// The magnitude as Number writes it, after "-" for negative values and Plus for the others.
std::string SignedNumber(int32_t value, const char* plus) {
  // Negating in unsigned arithmetic keeps the lowest int32_t well defined: $80000000 maps to
  // itself and prints as "-$80000000", where -value would overflow. -16 gives "-$10".
  const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  return (value < 0 ? "-" : plus) + Number(magnitude);
}

}  // namespace

// Judges by the mix of characters whether bytes hold readable text, and leaves the accepted part
// in text. On false, text may still hold what was collected so far, so callers must look at the
// result first. No terminator is needed, since count bounds the loop.
bool LooksLikeText(const uint8_t* bytes, uint32_t count, std::string& text) {
  int letters = 0, punctuation = 0, others = 0, high8 = 0;
  text.clear();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    // These three values end the text without spoiling it, so a first line is judged by itself.
    // The other values below $20 reject the whole string.
    if (c == 0 || c == 10 || c == 12) break;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ')
      ++letters;
    else if (c == ',' || c == '.' || c == ':' || c == '\\')
      ++punctuation;
    else if (c >= 0x21 && c <= 0x5D)
      ++others;
    else if (c >= 0x5E)
      ++high8;
    else
      return false;  // a control character: not text
    text += static_cast<char>(c);
  }
  // Letters, digits and spaces carry the weight. "Hello, world" has 11 of them and one comma:
  // weight 11, 5 < 22, and the other two counts are 0, so it passes. "C:\a.b" has 3 against 3
  // punctuation marks, and 15 < 6 fails. Fewer than 4 characters fail whatever they are.
  const int weight = letters + punctuation / 2;
  return text.size() >= 4 && punctuation * 5 < letters * 2 && others * 8 < weight && high8 * 10 < weight + others / 4;
}

namespace {

// Adjacent separators yield empty parts, which keeps positions meaningful: "movd///movq" gives
// "movd", "", "", "movq". The parts are views into the caller's buffer and die with it or when it
// changes.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// cannot loop. The searched text must not be empty, because it would match at each position
// without end.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// The TwoByte test matters because $0F $D8..$0F $DF are MMX instructions, not x87 ones.
bool IsX87(const TDecoded& d) { return !d.TwoByte && d.Op >= 0xD8 && d.Op <= 0xDF; }

// The names that 64-bit mode gives to instructions of the shared tables.
void Rename64(const TDecoded& d, std::string& text) {
  // Runs on the finished 32-bit name, so it can replace a name outright or patch it. For the
  // string instructions swapping the last letter is enough: "movsd" becomes "movsq", and "movsw"
  // does too, since REX.W outranks $66.
  if (!d.TwoByte) {
    switch (d.Op) {
      case 0x63: text = "movsxd"; break;
      case 0x98: if (d.W()) text = "cdqe"; break;
      case 0x99: if (d.W()) text = "cqo"; break;
      case 0x9C: if (!d.P66) text = "pushfq"; break;
      case 0x9D: if (!d.P66) text = "popfq"; break;
      case 0xCF: if (d.W()) text = "iretq"; break;
      case 0xA5: case 0xA7: case 0xAB: case 0xAD: case 0xAF:
        if (d.W() && !text.empty()) text.back() = 'q';
        break;
      case 0xE3: text = d.P67 ? "jecxz" : "jrcxz"; break;
      default: break;
    }
    return;
  }
  switch (d.Op) {
    case 0x0B: text = "ud2"; break;
    case 0x1E:
      if (d.Rep && d.Info.ModRm == 0xFA) text = "endbr64";
      if (d.Rep && d.Info.ModRm == 0xFB) text = "endbr32";
      break;
    // The comparison with "movd" leaves alone a form whose prefix has already selected "movq".
    case 0x6E: case 0x7E: if (d.W() && text == "movd") text = "movq"; break;
    case 0xC7: if (d.W() && d.Reg == 1) text = "cmpxchg16b"; break;
    default: break;
  }
}

// Narrows a template step by step, and the order matters: placeholders first, then the prefix form
// ("/"), the ModRM.reg form ("|"), the ModRM.rm form ("-"), the register or memory form (":"), and
// last the capitals S and P. Each step works on what the one before left over;
// "movhlPS:movlPS/movlPS/..." must lose its "/" parts before ":" can be read.
std::string SelectMnemonic(const TDecoded& d) {
  std::string text;
  if (d.Mnemonic != 0)
    text = MnemonicTable[d.Mnemonic - 1];
  else if (d.TwoByte && d.Op == 0x0F)
    text = Amd3DNowName(static_cast<uint8_t>(d.Imm));
  // The low four opcode bits index the conditions: $74 gives 4, so "j%cc" becomes "jz". For the
  // next line, $1E >> 3 is 3, so "push    %seg" names ds.
  ReplaceAll(text, "%cc", ConditionNames[d.Op & 15]);
  ReplaceAll(text, "%seg", SegmentNames[(d.Op >> 3) & 7]);
  // The form by mandatory prefix; an empty or missing form falls back to the next weaker prefix.
  if (text.find('/') != std::string::npos) {
    const auto forms = Split(text, '/');
    auto usable = [&](size_t i) { return i < forms.size() && !forms[i].empty(); };
    size_t pick = 0;
    if (d.Rep && usable(3)) pick = 3;
    else if (d.Repne && usable(2)) pick = 2;
    else if (d.P66 && usable(1)) pick = 1;
    // Copied into a string of its own before the assignment, because forms points into the buffer
    // of text that is being replaced. The "|" and "-" steps below do the same.
    text = std::string(forms[pick]);
  }
  if (text.find('|') != std::string::npos) {
    const auto forms = Split(text, '|');
    // x87 register forms have their own half; the $D8 register forms are the first half's order
    // (fsub st, st(i) is $D8 $E0+i) while $DC's swap sub and subr.
    const bool registerHalf = forms.size() >= 9 && !d.Memory && !(!d.TwoByte && d.Op == 0xD8);
    // $D8 $E0 has reg 4 and stays in the first half, giving "sub"; $DC $E0 picks part 12, "subr".
    // $D9 $E1 picks part 12 of its template, "chs-abs---tst-xam", and rm 1 then selects "abs",
    // which becomes "fabs" further down.
    const size_t pick = d.Reg + (registerHalf ? 8u : 0u);
    text = pick < forms.size() ? std::string(forms[pick]) : std::string();
    if (registerHalf && text.find('-') != std::string::npos) {
      const auto byRm = Split(text, '-');
      text = d.Rm < byRm.size() ? std::string(byRm[d.Rm]) : std::string();
    }
  }
  if (const size_t colon = text.find(':'); colon != std::string::npos)
    text = d.Memory ? text.substr(colon + 1) : text.substr(0, colon);
  // "addPS" becomes addps without a prefix, addpd with $66, addsd with $F2 and addss with $F3.
  // This works because capitals occur in the templates just as these two markers; a new template
  // must keep its other letters lowercase.
  for (char& c : text) {
    if (c == 'S') c = (d.P66 || d.Repne) ? 'd' : 's';
    if (c == 'P') c = (d.Repne || d.Rep) ? 's' : 'p';
  }
  if (IsX87(d)) text = "f" + text;
  if (d.Mode64) Rename64(d, text);
  return text;
}

std::string Gen(unsigned number, unsigned bits) {
  number &= 7;
  return std::string(bits == 8 ? Reg8Names[number] : bits == 16 ? Reg16Names[number] : Reg32Names[number]);
}

// A general register by number (0..15 in 64-bit mode) and width. With any REX prefix the byte
// registers 4..7 are spl bpl sil dil instead of ah ch dh bh.
std::string RegName(const TDecoded& d, unsigned number, unsigned bits) {
  if (!d.Mode64) return Gen(number, bits);
  // Numbers 8 to 15 build their name from the number plus a width suffix: 12 gives r12, r12d, r12w
  // or r12b. For the byte registers, number 5 is "bpl" when a REX prefix is present and "ch" when
  // not.
  number &= 15;
  static constexpr const char* low64[8] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
  static constexpr const char* rexByte[4] = {"spl", "bpl", "sil", "dil"};
  if (number >= 8) {
    const std::string name = "r" + std::to_string(number);
    return bits == 64 ? name : name + (bits == 8 ? "b" : bits == 16 ? "w" : "d");
  }
  if (bits == 64) return low64[number];
  if (bits == 8 && d.Rex != 0 && number >= 4) return rexByte[number - 4];
  return Gen(number, bits);
}

// 64-bit mode: push, pop, and the near calls and jumps through r/m take 64-bit operands without REX.W.
bool Default64(const TDecoded& d) {
  if (!d.Mode64 || d.TwoByte) return false;
  return (d.Op >= 0x50 && d.Op <= 0x5F) || d.Op == 0x8F || (d.Op == 0xFF && (d.Reg == 2 || d.Reg == 4 || d.Reg == 6));
}

// The width of an operand that follows the operand size ("wide": $66 applies to it).
unsigned OperandBits(const TDecoded& d, bool wide) {
  // REX.W is tested first because it overrides $66.
  if (d.Mode64 && d.W()) return 64;
  // With $66, push and pop shrink to 16 bits, but the near call and jump through r/m ($FF with reg
  // 2 or 4) keep 64 bits here; of the $FF forms only push, reg 6, shrinks.
  if (Default64(d)) return (d.P66 && !(d.Op == 0xFF && d.Reg != 6)) ? 16 : 64;
  return wide ? 16 : 32;
}

unsigned RegNumber(const TDecoded& d) { return d.Mode64 ? d.RegX : d.Reg; }
unsigned RmNumber(const TDecoded& d) { return d.Mode64 ? d.RmX : d.Rm; }

std::string Xmm(unsigned n) { return "xmm" + std::to_string(n); }
std::string Mm(unsigned n) { return "mm" + std::to_string(n); }

// Operands are gathered in a fixed order, register, r/m, immediate, and the exchange is put off
// until the end. That lets AdjustSseOperands address them by index and still clear swap for forms
// whose direction differs from their flag word.
struct TOperands {
  std::vector<std::string> list;
  bool swap = false;
};

// Tells whether $66 means "use xmm" rather than "use 16 bits" for this instruction. Kinds 5 to 7
// on either operand qualify, and x87 instructions fall in that range too.
bool MmxClass(const TDecoded& d) { return d.HasModRm && (RegKind(d.Flags) > 4 || RmKind(d.Flags) >= 5); }

void AddRegisterOperands(const TDecoded& d, TOperands& ops) {
  const unsigned kind = RegKind(d.Flags);
  const bool wide = d.P66 && (d.Flags & kO6) != 0;
  if (kind == 0) return;
  if (d.HasModRm) {
    const unsigned n = RegNumber(d);
    // Must come before the switch: with $66 an operand of kind kRMm would otherwise be named mm
    // instead of xmm.
    if (wide && MmxClass(d)) {
      ops.list.push_back(Xmm(n));
      return;
    }
    switch (kind) {
      case kR8: ops.list.push_back(RegName(d, n, 8)); break;
      case kR16: ops.list.push_back(RegName(d, n, 16)); break;
      case kRSeg:
        ops.list.push_back(d.TwoByte ? std::string((d.Op & 1) ? "dr" : "cr") + std::to_string(n)
                                     : std::string(SegmentNames[n & 7]));
        break;
      case kR32: ops.list.push_back(RegName(d, n, OperandBits(d, wide))); break;
      // There are just eight mm registers, so the REX extension of the number is masked off; the
      // segment names are masked for the same reason, as their table has eight entries.
      case kRMm: ops.list.push_back(Mm(n & 7)); break;
      case kRSt: ops.list.push_back("st"); break;
      default: ops.list.push_back(Xmm(n)); break;
    }
    return;
  }
  // Without ModRM the register sits in the opcode, and REX bit 0 supplies its fourth bit: $41 $57
  // gives 7 | 8 = 15, so push r15.
  const unsigned opReg = (d.Op & 7u) | (d.Mode64 && (d.Rex & 1) ? 8u : 0u);
  const std::string acc = RegName(d, 0, OperandBits(d, wide));
  switch (kind) {
    case kIAl: ops.list.push_back("al"); break;
    case kIEax: ops.list.push_back(acc); break;
    case kIOp8: ops.list.push_back(RegName(d, opReg, 8)); break;
    case kIOp32: ops.list.push_back(RegName(d, opReg, OperandBits(d, wide))); break;
    case kIEaxOp32:
      ops.list.push_back(acc);
      ops.list.push_back(RegName(d, opReg, OperandBits(d, wide)));
      break;
    case kIAccDx:
      // Port input and output stop at 32 bits, so OperandBits is not asked here and REX.W has no
      // effect.
      ops.list.push_back((d.Op & 1) ? (wide ? "ax" : "eax") : "al");
      ops.list.push_back("dx");
      break;
    default: break;
  }
}

std::string MemorySizeName(const TDecoded& d) {
  if (d.Mode64 && d.TwoByte && d.Op == 0xC7 && d.W()) return "oword";  // cmpxchg16b
  // A dword kind in the flag word is only the 32-bit default. When the operand size applies, the
  // real width is worked out here, so that REX.W shows "qword" and push through memory does so
  // without it.
  if (d.Mode64 && !MmxClass(d) && RmKind(d.Flags) == 4) {
    if ((d.Flags & kO7) != 0 || Default64(d)) {
      const unsigned bits = OperandBits(d, d.P66);
      return bits == 64 ? "qword" : bits == 16 ? "word" : "dword";
    }
  }
  if (d.P66 && (d.Flags & kO7) != 0) return MmxClass(d) ? "oword" : "word";
  static constexpr const char* names[8] = {"", "", "byte", "word", "dword", "qword", "tbyte", "oword"};
  return names[RmKind(d.Flags)];
}

// Builds "size ptr seg:[base+index*scale+disp]" with the absent parts left out. Base eax, index
// ecx, scale 4 and displacement -8 give "[eax+ecx*4-8]".
std::string MemoryOperand(const TDecoded& d) {
  std::string text;
  if ((d.Flags & kSize) != 0) text = MemorySizeName(d) + " ptr ";
  if (d.Segment >= 0) text += std::string(SegmentNames[d.Segment]) + ":";
  std::string inner;
  const unsigned bits = d.Addr16 ? 16 : (d.Mode64 && !d.P67) ? 64 : 32;
  if (d.RipRelative) inner = d.P67 ? "eip" : "rip";
  if (d.Base >= 0) inner = RegName(d, static_cast<unsigned>(d.Base), bits);
  if (d.Index >= 0) {
    inner += "+" + RegName(d, static_cast<unsigned>(d.Index), bits);
    if (d.Scale > 1) inner += "*" + std::to_string(d.Scale);
  }
  // Tests the encoded size, not the value, so an encoded zero stays visible as "[ebp+0]". With no
  // register the displacement is an absolute address and prints unsigned, since a high address
  // would otherwise look negative; a 16-bit one is cut to its low word.
  if (d.DispSize != 0) {
    if (d.Base < 0 && d.Index < 0 && !d.RipRelative)
      inner += Number(d.DispSize == 2 ? static_cast<uint32_t>(d.Disp) & 0xFFFF : static_cast<uint32_t>(d.Disp));
    else
      inner += SignedNumber(d.Disp, "+");
  }
  // An index without a base leaves a leading "+", as in "+ecx*4", which is dropped here.
  if (!inner.empty() && inner[0] == '+') inner.erase(0, 1);
  return text + "[" + inner + "]";
}

void AddRmOperand(const TDecoded& d, TOperands& ops) {
  const unsigned kind = RmKind(d.Flags);
  if (kind == 0) return;
  if (d.Memory) {
    ops.list.push_back(MemoryOperand(d));
    return;
  }
  // Tested before the register number and width rules because x87 register forms name a stack
  // slot: rm 0 is "st", rm 3 is "st(3)".
  if (IsX87(d)) {
    ops.list.push_back(d.Rm == 0 ? std::string("st") : "st(" + std::to_string(d.Rm) + ")");
    return;
  }
  const unsigned n = RmNumber(d);
  const bool wide = d.P66 && (d.Flags & kO7) != 0;
  if (wide && MmxClass(d)) {
    ops.list.push_back(Xmm(n));
    return;
  }
  // Without the operand-size flag the r/m register is 32 bits wide, but REX.W widens movd and 64-bit
  // mode moves control and debug registers in full (movsxd reads 32 bits whatever REX says).
  unsigned bits = (d.Flags & kO7) != 0 ? OperandBits(d, wide) : 32;
  if (d.Mode64 && (d.Flags & kO7) == 0 && (d.TwoByte ? (d.W() || (d.Op >= 0x20 && d.Op <= 0x23)) : false)) bits = 64;
  switch (kind) {
    case 2: ops.list.push_back(RegName(d, n, 8)); break;
    case 3: ops.list.push_back(RegName(d, n, 16)); break;
    case 4: ops.list.push_back(RegName(d, n, bits)); break;
    case 5: ops.list.push_back(Mm(n & 7)); break;
    default: ops.list.push_back(Xmm(n)); break;
  }
}

// These arithmetic forms show small negative constants as such: an Imm of $fffffff8 reads "-8", as
// in "add esp, -8", instead of a large hexadecimal number.
bool HasSignedImmediate(const TDecoded& d) {
  return !d.TwoByte && (d.Op == 0x69 || d.Op == 0x6B || (d.Op >= 0x80 && d.Op <= 0x83));
}

// The branches run from special encodings to the general case, and the first match wins. Far
// pointers, for instance, must be caught before the general branch, which would print Imm and drop
// Imm2.
void AddImmediate(const TDecoded& d, TOperands& ops) {
  if (d.ImmSize == 0) return;
  if (d.TwoByte && d.Op == 0x0F) return;  // the 3DNow! selector is part of the mnemonic
  // aam and aad carry their number base as an immediate; the customary 10 is left out and another
  // base is shown.
  if (!d.TwoByte && (d.Op == 0xD4 || d.Op == 0xD5) && (d.Imm & 0xFF) == 10) return;
  if ((d.Flags & kRel) != 0) {
    const int32_t displacement = static_cast<int32_t>(d.Imm);
    // The displacement counts from the end of the instruction. A five-byte call at $00401005 ends
    // at $0040100a, and adding $1f6 gives $00401200. Unsigned addition makes backward branches
    // wrap to the right address.
    const std::string target = d.Mode64 ? Hex16(d.Next64 + d.Imm64) : Hex8(d.Info.Next + d.Imm);
    ops.list.push_back(SignedNumber(displacement, displacement > 0 ? "+" : "") + " ($" + target + ")");
  } else if (!d.TwoByte && d.Op == 0xC8) {
    ops.list.push_back("$" + Hex(d.Imm) + ", $" + Hex(d.Imm2));
  } else if (!d.TwoByte && (d.Op == 0x9A || d.Op == 0xEA)) {
    ops.list.push_back("$" + Hex(d.Imm2) + ":$" + Hex(d.Imm));
  } else if (!d.HasModRm && (d.Flags & kSize) != 0) {
    const std::string segment = d.Segment >= 0 ? std::string(SegmentNames[d.Segment]) + ":" : std::string();
    const std::string address = d.Mode64 ? Number64(d.Imm64) : Number(d.ImmSize == 2 ? d.Imm & 0xFFFF : d.Imm);
    ops.list.push_back(segment + "[" + address + "]");
  } else if (HasSignedImmediate(d)) {
    ops.list.push_back(SignedNumber(static_cast<int32_t>(d.Imm), ""));
  } else if (d.Mode64 && (d.ImmSize == 8 || (d.ImmSize == 4 && d.W()) || (!d.TwoByte && (d.Op == 0x68 || d.Op == 0x6A)))) {
    // 64-bit operands take the immediate sign-extended (mov r64, imm64 in full)
    ops.list.push_back(Number64(d.Imm64));
  } else {
    // The mask removes sign-extension bits beyond the encoded size, so a byte reads $ff and not
    // $ffffffff. Push with a byte immediate is exempt because it pushes the extended value.
    const uint32_t mask = d.ImmSize == 1 ? 0xFFu : d.ImmSize == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    const bool signExtended = !d.TwoByte && d.Op == 0x6A;
    ops.list.push_back(Number(signExtended ? d.Imm : d.Imm & mask));
  }
}

// The SSE forms whose operands leave the pattern of their flag word.
void AdjustSseOperands(const TDecoded& d, TOperands& ops) {
  // Expects index 0 to be the register operand and index 1 the r/m operand. It therefore has to
  // run after both have been added and before the swap; a missing position is ignored.
  if (!d.TwoByte) return;
  const bool scalar = d.Rep || d.Repne;
  auto set = [&](size_t i, std::string text) {
    if (i < ops.list.size()) ops.list[i] = std::move(text);
  };
  switch (d.Op) {
    case 0x2A:  // cvtsi2ss/sd xmm, r/m32 (r/m64 with REX.W)
      if (scalar && !d.Memory) set(1, RegName(d, RmNumber(d), d.Mode64 && d.W() ? 64 : 32));
      break;
    case 0x2C: case 0x2D:  // cvt(t)ss/sd2si r32 (r64 with REX.W), xmm/m
      if (scalar) set(0, RegName(d, RegNumber(d), d.Mode64 && d.W() ? 64 : 32));
      break;
    case 0x6F: case 0x70: case 0x7E: case 0x7F:
      if (scalar) {
        set(0, Xmm(RegNumber(d)));
        if (!d.Memory) set(1, Xmm(RmNumber(d)));
        if (d.Op == 0x7E) ops.swap = false;  // movq xmm, xmm/m64
      }
      break;
    case 0xC4:  // pinsrw takes a 32-bit register
      if (!d.Memory) set(1, RegName(d, RmNumber(d), 32));
      break;
    case 0xD6:
      // Both register forms cross between the mm and xmm files, which a single flag word cannot
      // express. The memory form keeps its usual operands.
      if (d.Repne && !d.Memory) {  // movdq2q mm, xmm
        set(0, Mm(d.Reg));
        set(1, Xmm(RmNumber(d)));
        ops.swap = false;
      } else if (d.Rep && !d.Memory) {  // movq2dq xmm, mm
        set(0, Xmm(RegNumber(d)));
        set(1, Mm(d.Rm));
        ops.swap = false;
      }
      break;
    default: break;
  }
}

std::string OperandText(const TDecoded& d) {
  if (d.TwoByte && d.Op == 0xAE && !d.Memory) return {};  // lfence, mfence, sfence
  if (d.Mode64 && d.TwoByte && d.Op == 0x1E && d.Rep && (d.Info.ModRm == 0xFA || d.Info.ModRm == 0xFB)) return {};
  TOperands ops;
  ops.swap = (d.Flags & kSwap) != 0;
  AddRegisterOperands(d, ops);
  AddRmOperand(d, ops);
  AdjustSseOperands(d, ops);
  AddImmediate(d, ops);
  // Exchanges the first two entries only, so a third operand such as an immediate stays last. With
  // a register and an immediate alone, the swap puts the immediate first. The implied shift counts
  // are appended afterwards so that they cannot be moved: $D1 $E0 gives "shl eax, 1".
  if (ops.swap && ops.list.size() >= 2) std::swap(ops.list[0], ops.list[1]);
  if (!d.TwoByte && (d.Op == 0xD0 || d.Op == 0xD1)) ops.list.push_back("1");
  if ((!d.TwoByte && (d.Op == 0xD2 || d.Op == 0xD3)) || (d.TwoByte && (d.Op == 0xA5 || d.Op == 0xAD)))
    ops.list.push_back("cl");
  std::string text;
  for (const std::string& op : ops.list) {
    if (!text.empty()) text += ", ";
    text += op;
  }
  return text;
}

// Assembles the bytes in little-endian order whatever the host uses. On a failed read value stays
// untouched.
bool ReadDword(const TCodeReader& reader, TCodeAddress address, uint32_t& value) {
  uint8_t b[4];
  if (!reader.Read(address, b, 4)) return false;
  value = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

std::string WithoutFolder(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// Keeps references, so the reader and the symbols must outlive it; DisassembleInstruction creates
// one per call and drops it at the end.
class TCommenter {
 public:
  TCommenter(const TCodeReader& reader, const TCodeSymbols& symbols) : FReader(reader), FSymbols(symbols) {}

  // "  ; name" for a routine at Target, following one import or jump stub inside its module.
  std::string FunctionNameComment(TCodeAddress target) const {
    TCodeModule module;
    bool haveModule = FSymbols.ModuleOfAddress(target, module);
    std::string name = FSymbols.FunctionLabel(target);
    // The unsigned subtraction checks both bounds at once, since a target below Base wraps to a
    // huge number. Only an unnamed target is decoded as a stub, so a routine with a label of its
    // own keeps it.
    if (name.empty() && haveModule && target - module.Base < module.Size) {
      TInstructionInfo stub;
      if (DecodeInstruction(FReader, target, stub) && stub.Target != 0) {
        name = FSymbols.FunctionLabel(stub.Target);
        // The module is looked up again for the stub's destination, so the file name in
        // parentheses belongs to the module that holds the routine and not to the one holding the
        // stub.
        haveModule = FSymbols.ModuleOfAddress(stub.Target, module);
      }
    }
    if (name.empty()) return {};
    if (haveModule && !module.IsMainModule && name.find('(') == std::string::npos)
      name += " (" + WithoutFolder(module.FileName) + ")";
    return "  ; " + name;
  }

  // A routine name or a quoted text at Address, when Address lies in the instruction's module.
  std::string StringDataComment(TCodeAddress instruction, TCodeAddress address, bool followPointer) const {
    TCodeModule module;
    // The size test keeps the subtraction below from going under Base. Holding back 100 bytes lets
    // a full read from an accepted address end inside the module: Base $400000 and Size $10000
    // accept addresses up to $40ff9c. The 64-bit sums cannot wrap near the top of the address
    // space.
    if (!FSymbols.ModuleOfAddress(instruction, module) || module.Size < 100) return {};
    const uint64_t low = module.Base, high = uint64_t{module.Base} + module.Size - 100;
    auto inside = [&](uint64_t a) { return a >= low && a <= high; };
    if (!inside(address)) return {};
    // Follows one level only, and just when the dword found there also lies in the module;
    // otherwise the original address is examined.
    if (uint32_t pointer; followPointer && ReadDword(FReader, address, pointer) && inside(pointer)) address = pointer;
    if (std::string name = FunctionNameComment(address); !name.empty()) return name;
    uint8_t bytes[100];
    uint32_t count = 0;
    // One block read is the normal case. If it fails, single bytes are taken up to the first
    // unreadable one, so text in front of an unreadable area is still found.
    if (FReader.Read(address, bytes, 100))
      count = 100;
    else
      while (count < 100 && FReader.Read(address + count, bytes + count, 1)) ++count;
    std::string text;
    return LooksLikeText(bytes, count, text) ? "  ; '" + text + "'" : std::string();
  }

 private:
  const TCodeReader& FReader;
  const TCodeSymbols& FSymbols;
};

// One "db" line per byte from This up to Next, joined by CR LF with none at the end. Next must be
// reachable by counting up from This, or the loop runs until a read fails.
std::string InvalidLines(const TCodeReader& reader, const TInstructionInfo& info) {
  std::string text;
  for (TCodeAddress a = info.This; a != info.Next; ++a) {
    uint8_t byte = 0;
    if (!reader.Read(a, &byte, 1)) break;
    if (!text.empty()) text += "\r\n";
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += Hex8(a) + "   db $" + hex;
  }
  return text;
}

}  // namespace

std::string InstructionText(const TDecoded& d) {
  std::string text;
  if (d.Lock) text += "lock ";
  // On two-byte opcodes $F2 and $F3 take part in choosing the mnemonic form, so they are not
  // spelled out as prefixes there.
  if (!d.TwoByte) {
    if (d.Repne) text += "repne ";
    if (d.Rep) text += "rep ";
  }
  text += SelectMnemonic(d);
  if (std::string operands = OperandText(d); !operands.empty()) {
    // Pads the mnemonic, prefixes included, to 8 characters; one that already has 8 or more gets a
    // single space, so "cmpxchg8b" puts its operands at position 10. After the 11 characters of
    // address and gap, the short case lands in column 19.
    text.resize(text.size() < 8 ? 8 : text.size() + 1, ' ');
    text += operands;
  }
  return text;
}

}  // namespace disasm

std::string DisassembleInstruction(const TCodeReader& Reader, const TCodeSymbols* Symbols, TCodeAddress Address,
                                   TRegisterState* Registers, TInstructionInfo& Info, bool UseRegisterState) {
  using namespace disasm;
  TDecoded d;
  Decode(Reader, Address, Registers, UseRegisterState, d);
  Info = d.Info;
  // Info is filled in before the early returns, so callers can read it in each case. An empty
  // result means that no byte was consumed, and a caller stepping by Next would not advance.
  if (Info.Next == Info.This) return {};
  if (!Info.IsValid) return InvalidLines(Reader, Info);
  std::string line = Hex8(Info.This) + "   " + InstructionText(d);
  if (Symbols != nullptr) {
    const TCommenter commenter(Reader, *Symbols);
    std::string comment;
    if ((Info.Call || Info.Jmp) && Info.Target != 0) {
      comment = commenter.FunctionNameComment(Info.Target);
    } else {
      // A four-byte displacement may be the address of a variable, so the pointer stored there is
      // followed as well. It has precedence; the immediate is tried only if this gave no comment.
      if (d.Memory && d.DispSize == 4)
        comment = commenter.StringDataComment(Info.This, static_cast<TCodeAddress>(d.Disp), true);
      // Relative displacements are excluded because they are distances, not addresses. Without
      // kSize the immediate itself is taken as the address of a routine or text, as in "push
      // $403010"; with it, a pointer stored at that address may be followed.
      if (comment.empty() && d.ImmSize == 4 && (d.Flags & kRel) == 0)
        comment = commenter.StringDataComment(Info.This, d.Imm, (d.Flags & kSize) != 0);
    }
    if (!comment.empty()) {
      // A line of 40 characters or more is not cut; the two spaces that begin each comment keep it
      // apart from the operands.
      if (line.size() < 40) line.resize(40, ' ');
      line += comment;
    }
  }
  return line;
}

}  // namespace qel
