#pragma once
// The decoder's tables: a 16-bit flag word per opcode, the group table, the mnemonic templates and
// the register names. Internal to the decoder and its text; the tests read them to check rows.
//
// Flag word:
//   bits 0..2   register operand. With ModRM (its reg field): 0 none, 1 r8, 2 r16, 3 segment register
//               (two-byte opcodes: control register for even, debug register for odd opcodes), 4 r32,
//               5 mm, 6 st, 7 xmm. Without ModRM (implicit): 1 al, 2 eax, 4 r8 of opcode bits 0..2,
//               5 r32 of opcode bits 0..2, 6 eax and r32 of opcode bits 0..2, 7 al/eax (odd opcode)
//               and dx
//   bits 3..5   r/m operand: 0 no ModRM, 1 group (flags from the group table), 2 byte, 3 word,
//               4 dword, 5 qword or mm, 6 tbyte, 7 oword or xmm
//   bit 6       prefix $66 changes the register operand (to xmm for MMX-class instructions, else to
//               16 bits); bit 7 the same for the r/m operand
//   bit 8       memory operand shown with its size; without ModRM the immediate is a memory address
//   bit 9       the r/m operand comes first
//   bits 10..11 immediate: 1 byte, 2 bytes, 3 operand size; 0 none (but see the far pointers of $9A
//               and $EA, the moffs forms $A0..$A3 and enter $C8)
//   bit 12      the immediate is a relative branch displacement
//   bits 13..15 register-state class: 1 reg register unknown, 2 r/m register unknown (register form),
//               3 register of opcode bits 0..2 unknown, 4 eax unknown, 5 = 1 + 2, 6 = 4 + 2, 7 = 4 + 3
// $FFFF marks an invalid opcode.
//
// Mnemonic templates: "%cc" is the condition of opcode bits 0..3, "%seg" the segment register of
// opcode bits 3..5; "/" separates the forms without prefix, with $66, $F2 and $F3; "|" the forms by
// ModRM.reg (x87 register forms by reg + 8, and "-" inside one of them by ModRM.rm); ":" the register
// form from the memory form; "S" is s/d by precision and "P" p/s by packed or scalar.

#include <array>
#include <cstdint>
#include <string_view>

namespace qel::disasm {

enum : uint16_t {
  // register operand with ModRM
  kR8 = 1, kR16 = 2, kRSeg = 3, kR32 = 4, kRMm = 5, kRSt = 6, kRXmm = 7,
  // implicit register operand without ModRM
  kIAl = 1, kIEax = 2, kIOp8 = 4, kIOp32 = 5, kIEaxOp32 = 6, kIAccDx = 7,
  // r/m operand
  kMGroup = 1 << 3, kMB = 2 << 3, kMW = 3 << 3, kMD = 4 << 3, kMQ = 5 << 3, kMT = 6 << 3, kMO = 7 << 3,
  kO6 = 1 << 6, kO7 = 1 << 7, kSize = 1 << 8, kSwap = 1 << 9,
  kImm8 = 1 << 10, kImm16 = 2 << 10, kImmV = 3 << 10, kRel = 1 << 12,
  kC1 = 1 << 13, kC2 = 2 << 13, kC3 = 3 << 13, kC4 = 4 << 13, kC5 = 5 << 13, kC6 = 6 << 13, kC7 = 7 << 13,
  kBad = 0xFFFF
};

inline constexpr unsigned RegKind(uint16_t flags) { return flags & 7u; }
inline constexpr unsigned RmKind(uint16_t flags) { return (flags >> 3) & 7u; }
inline constexpr unsigned ImmKind(uint16_t flags) { return (flags >> 10) & 3u; }
inline constexpr unsigned StateClass(uint16_t flags) { return flags >> 13; }

inline constexpr std::array<std::string_view, 241> MnemonicTable = {
    "aaa", "aad", "aam", "aas", "adc", "add", "addPS", "and", "andnPS", "arpl", "bound", "bsf", "bsr",
    "bswap", "bt", "btc", "btr", "bts", "call", "clc", "cld", "cli", "clts", "cmc", "cmov%cc", "cmp",
    "cmpPS", "cmpsb", "cmpxchg", "cmpxchg8b", "comisS", "cpuid", "cvtPi2PS", "cvtPS2Pi", "cvttPS2Pi", "daa",
    "das", "dec", "divPS", "emms", "enter", "femms", "hlt", "imul", "in", "inc", "insb", "int", "int     3",
    "int01", "into", "invd", "iret", "j%cc", "jecxz", "jmp", "lahf", "lar", "lds", "lea", "leave", "les",
    "lfs", "lgs", "sysret", "lodsb", "loop", "loope", "loopne", "lsl", "lss", "maxPS", "minPS", "mov",
    "movaPS", "movd", "movhPS", "movlPS", "movmskPS", "movnti", "movntPS", "movsb", "movsx", "movzx",
    "mulPS", "nop", "or", "orPS", "out", "outsb", "packssdw", "packsswb", "packuswb", "paddb", "paddd",
    "paddq", "paddsb", "paddsw", "paddusb", "paddusw", "paddw", "pand", "pandn", "pavgb", "pavgw",
    "pcmpeqb", "pcmpeqd", "pcmpeqw", "pcmpgtb", "pcmpgtd", "pcmpgtw", "pextrw", "pinsrw", "pmaddwd",
    "pmaxsw", "pmaxub", "pminsw", "pminub", "pmovmskb", "pmulhuw", "pmulhw", "pmullw", "pmuludq", "pop",
    "por", "psadbw", "pslld", "psllq", "psllw", "psrad", "psraw", "psrld", "psrlq", "psrlw", "psubb",
    "psubd", "psubq", "psubsb", "psubsw", "psubusb", "psubusw", "psubw", "punpckhbw", "punpckhdq",
    "punpckhqdq", "punpckhwd", "punpcklbw", "punpckldq", "punpcklwd", "punpcklqdq", "push", "pxor",
    "rcpPS", "rdmsr", "rdpmc", "rdtsc", "ret", "rsm", "rsqrtPS", "sahf", "salc", "sbb", "scasb", "set%cc",
    "shld", "shrd", "shufPS", "sqrtPS", "stc", "std", "sti", "stosb", "sub", "subPS", "syscall",
    "sysenter", "sysexit", "test", "ucomisS", "unpckhPS", "unpcklPS", "wait", "wbinvd", "wrmsr", "xadd",
    "xchg", "xlat", "xor", "xorPS", "cwde/cbw", "cdq/cwd", "pop     %seg", "popad/popa", "popfd/popf",
    "push    %seg", "pushad/pusha", "pushfd/pushf", "outsd/outsw", "insd/insw", "movsd/movsw",
    "cmpsd/cmpsw", "lodsd/lodsw", "stosd/stosw", "scasd/scasw", "maskmovq/maskmovdqu", "movd///movq",
    "movntq/movntdq", "movq//movdq2q/movq2dq", "movq/movdqa//movdqu", "movuPS//movPS/movPS",
    "prefetch|prefetchw", "pshufw/pshufd/pshuflw/pshufhw", "sgdt|sidt|lgdt|lidt|smsw||lmsw|invlpg",
    "sldt|str|lldt|ltr|verr|verw", "||||bt|bts|btr|btc", "||psrld||psrad||pslld",
    "||psrlq|psrldq|||psllq|pslldq", "||psrlw||psraw||psllw", "cvtdq2ps/cvtps2dq//cvttps2dq",
    "cvtPs2Pd/cvtPd2Ps/cvtPd2Ps", "cvttpd2dq//cvtpd2dq/cvtdq2pd", "add|or|adc|sbb|and|sub|xor|cmp",
    "inc|dec|call|call|jmp|jmp|push", "rol|ror|rcl|rcr|shl|shr|sal|sar", "test||not|neg|mul|imul|div|idiv",
    "add|mul|com|comp|sub|subr|div|divr|add|mul|com|comp|subr|sub|divr|div",
    "movhlPS:movlPS/movlPS/movddup/movsldup", "movlhPS:movhPS/movhPS/movlhPS:movhPS/movshdup",
    "prefetchnta|prefetcht0|prefetcht1|prefetcht2|prefetcht3",
    "fxsave|fxrstor|ldmxcsr|stmxcsr||lfence|mfence|sfence:clflush",
    "ld||st|stp|ldenv|ldcw|nstenv|nstcw|ld|xch|nop|stp1|chs-abs---tst-xam|ld1-ldl2t-ldl2e-ldpi-ldlg2-ldln2-ldz|"
    "2xm1-yl2x-ptan-patan-xtract-prem1-decstp-incstp|prem-yl2xp1-sqrt-sincos-rndint-scale-sin-cos",
    "iadd|imul|icom|icomp|isub|isubr|idiv|idivr|cmovb|cmove|cmovbe|cmovu||ucompp",
    "ild|isttp|ist|istp||ld||stp|cmovnb|cmovne|cmovnbe|cmovnu|neni-ndisi-nclex-ninit-nsetpm|ucomi|comi",
    "ld|isttp|st|stp|rstor||nsave|nstsw|free|xch4|st|stp|ucom|ucomp",
    "iadd|imul|icom|icomp|isub|isubr|idiv|idivr|addp|mulp|comp5|compp|subrp|subp|divrp|divp",
    "ild|isttp|ist|istp|bld|ild|bstp|istp|freep|xch7|stp8|stp9|nstsw  ax|ucomip|comip",
    "andPS",
    // The scalar single forms ($F2) of these three have their own names.
    "addsubpd//addsubps", "haddpd//haddps", "hsubpd//hsubps", "lddqu"};

inline constexpr std::array<std::string_view, 8> Reg8Names = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
inline constexpr std::array<std::string_view, 8> Reg16Names = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
inline constexpr std::array<std::string_view, 8> Reg32Names = {"eax", "ecx", "edx", "ebx",
                                                                "esp", "ebp", "esi", "edi"};
inline constexpr std::array<std::string_view, 8> SegmentNames = {"es", "cs", "ss", "ds", "fs", "gs", "?", "?"};
inline constexpr std::array<std::string_view, 16> ConditionNames = {"o", "no", "b",  "nb", "z", "nz", "be", "a",
                                                                    "s", "ns", "p",  "np", "l", "ge", "le", "g"};

struct TOpcodeTable {
  uint16_t Flags[256];
  uint8_t Mnemonic[256];  // 1-based index into MnemonicTable, 0 = none
};

// Ten rows for $F6, $F7 and $D8..$DF: 8 memory forms, then 8 register forms, by ModRM.reg.
struct TGroupRow {
  uint8_t Opcode;
  uint16_t Flags[16];
};

extern const TOpcodeTable OneByteTable;
extern const TOpcodeTable TwoByteTable;
extern const std::array<TGroupRow, 10> GroupTable;

// The group row of an opcode whose flag word says "group", or nullptr.
const TGroupRow* GroupRowOf(uint8_t opcode);

// The 3DNow! mnemonic of a suffix byte, empty when the suffix is not one of them.
std::string_view Amd3DNowName(uint8_t suffix);

}  // namespace qel::disasm
