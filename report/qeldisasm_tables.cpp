// The opcode tables of the decoder, built at compile time from readable rows: each row names its
// mnemonic template, whose index is looked up in MnemonicTable (an unknown name fails the build).

#include "report/qeldisasm_tables.h"

namespace qel::disasm {
namespace {

// Builds the tables that tell the x86 decoder an opcode's operand forms and mnemonic. BuildOneByte
// and BuildTwoByte fill a TBuilder row by row, and Mn turns each template into its position in
// MnemonicTable plus one, which keeps 0 free for "no template". Where the operands also depend on
// the ModRM byte, the one-byte row holds just kMGroup, and GroupRowOf leads to the flags in
// GroupTable. 3DNow! operations are named by Amd3DNowName from their suffix byte. The index is a
// single byte, so at most 255 templates can be addressed.
constexpr uint8_t Mn(std::string_view name) {
  for (size_t i = 0; i < MnemonicTable.size(); ++i)
    if (MnemonicTable[i] == name) return static_cast<uint8_t>(i + 1);
  throw "mnemonic template missing from MnemonicTable";
}

// Collects one table during constant evaluation. Every opcode starts as kBad, so a row left out
// reads as undecodable and not as an instruction without operands, whose flags are 0.
struct TBuilder {
  TOpcodeTable t{};
  constexpr TBuilder() {
    for (uint16_t& f : t.Flags) f = kBad;
  }
  // A later row for the same opcode replaces both values of the earlier one. An op outside the
  // table cannot be evaluated at compile time and stops the build.
  constexpr void Set(unsigned op, uint16_t flags, std::string_view mnemonic) {
    t.Flags[op] = flags;
    t.Mnemonic[op] = Mn(mnemonic);
  }
  constexpr void Range(unsigned first, unsigned last, uint16_t flags, std::string_view mnemonic) {
    for (unsigned op = first; op <= last; ++op) Set(op, flags, mnemonic);
  }
};

constexpr TOpcodeTable BuildOneByte() {
  TBuilder b;
  // The eight arithmetic rows share one layout; cmp writes nothing back.
  constexpr std::string_view alu[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
  for (unsigned row = 0; row < 8; ++row) {
    // Each arithmetic row spans eight opcodes and fills the first six: sub is row 5, so op is $28
    // and its forms are $28 to $2D. The remaining two are segment pushes and pops, decimal
    // adjustments, prefixes or the two-byte escape.
    const unsigned op = row * 8;
    const bool writes = row != 7;
    // The kC flag follows the destination: kC2 where the r/m operand comes first, kC1 where the
    // register does, kC4 in the accumulator forms.
    b.Set(op + 0, kR8 | kMB | kSwap | (writes ? kC2 : 0), alu[row]);
    b.Set(op + 1, kR32 | kMD | kO6 | kO7 | kSwap | (writes ? kC2 : 0), alu[row]);
    b.Set(op + 2, kR8 | kMB | (writes ? kC1 : 0), alu[row]);
    b.Set(op + 3, kR32 | kMD | kO6 | kO7 | (writes ? kC1 : 0), alu[row]);
    b.Set(op + 4, kIAl | kImm8 | (writes ? kC4 : 0), alu[row]);
    b.Set(op + 5, kIEax | kO6 | kImmV | (writes ? kC4 : 0), alu[row]);
  }
  for (unsigned op : {0x06u, 0x0Eu, 0x16u, 0x1Eu}) b.Set(op, 0, "push    %seg");
  for (unsigned op : {0x07u, 0x17u, 0x1Fu}) b.Set(op, 0, "pop     %seg");
  b.Set(0x27, kC4, "daa");
  b.Set(0x2F, kC4, "das");
  b.Set(0x37, kC4, "aaa");
  b.Set(0x3F, kC4, "aas");
  b.Range(0x40, 0x47, kIOp32 | kO6 | kC3, "inc");
  b.Range(0x48, 0x4F, kIOp32 | kO6 | kC3, "dec");
  b.Range(0x50, 0x57, kIOp32 | kO6, "push");
  b.Range(0x58, 0x5F, kIOp32 | kO6 | kC3, "pop");
  // The name before the slash belongs to the 32-bit operand size, the one behind it to the 16-bit
  // size: $60 is pushad, $66 $60 is pusha.
  b.Set(0x60, 0, "pushad/pusha");
  b.Set(0x61, 0, "popad/popa");
  b.Set(0x62, kR32 | kO6 | kMD, "bound");
  b.Set(0x63, kR16 | kMW | kSwap | kC2, "arpl");
  b.Set(0x68, kImmV, "push");
  b.Set(0x69, kR32 | kMD | kO6 | kO7 | kImmV | kC1, "imul");
  b.Set(0x6A, kImm8, "push");
  b.Set(0x6B, kR32 | kMD | kO6 | kO7 | kImm8 | kC1, "imul");
  b.Set(0x6C, 0, "insb");
  b.Set(0x6D, 0, "insd/insw");
  b.Set(0x6E, 0, "outsb");
  b.Set(0x6F, 0, "outsd/outsw");
  // The condition is the low four bits of the opcode. $74 and the two-byte $44, $84 and $94 all
  // test for "equal", so one template serves a whole range of 16.
  b.Range(0x70, 0x7F, kImm8 | kRel, "j%cc");
  // The reg field of the ModRM byte picks one of the names between the bars: $83 with ModRM $F8
  // has reg 7 and r/m 0, which is cmp on eax. These four rows carry no kC flag; a single flag word
  // covers the seven operations that write and cmp, which does not.
  b.Set(0x80, kMB | kSize | kImm8, "add|or|adc|sbb|and|sub|xor|cmp");
  b.Set(0x81, kMD | kO7 | kSize | kImmV, "add|or|adc|sbb|and|sub|xor|cmp");
  b.Set(0x82, kMB | kSize | kImm8, "add|or|adc|sbb|and|sub|xor|cmp");
  b.Set(0x83, kMD | kO7 | kSize | kImm8, "add|or|adc|sbb|and|sub|xor|cmp");
  b.Set(0x84, kR8 | kMB | kSwap, "test");
  b.Set(0x85, kR32 | kMD | kO6 | kO7 | kSwap, "test");
  b.Set(0x86, kR8 | kMB | kSwap | kC5, "xchg");
  b.Set(0x87, kR32 | kMD | kO6 | kO7 | kSwap | kC5, "xchg");
  b.Set(0x88, kR8 | kMB | kSwap | kC2, "mov");
  b.Set(0x89, kR32 | kMD | kO6 | kO7 | kSwap | kC2, "mov");
  b.Set(0x8A, kR8 | kMB | kC1, "mov");
  b.Set(0x8B, kR32 | kMD | kO6 | kO7 | kC1, "mov");
  b.Set(0x8C, kRSeg | kMW | kSwap | kC2, "mov");
  b.Set(0x8D, kR32 | kMD | kO6 | kC1, "lea");
  b.Set(0x8E, kRSeg | kMW, "mov");
  b.Set(0x8F, kMD | kO7 | kSize | kC2, "pop");
  b.Set(0x90, 0, "nop");
  // $90 would be xchg eax, eax by its bits but is the no-operation, so the range starts one opcode
  // later.
  b.Range(0x91, 0x97, kIEaxOp32 | kO6 | kC7, "xchg");
  b.Set(0x98, kC4, "cwde/cbw");
  b.Set(0x99, 0, "cdq/cwd");
  b.Set(0x9A, 0, "call");
  b.Set(0x9B, 0, "wait");
  b.Set(0x9C, 0, "pushfd/pushf");
  b.Set(0x9D, 0, "popfd/popf");
  b.Set(0x9E, 0, "sahf");
  b.Set(0x9F, kC4, "lahf");
  // These four have no ModRM byte; the address follows the opcode directly. kSwap makes the
  // accumulator the source, which is why only the first two carry kC4.
  b.Set(0xA0, kIAl | kSize | kC4, "mov");
  b.Set(0xA1, kIEax | kO6 | kSize | kC4, "mov");
  b.Set(0xA2, kIAl | kSize | kSwap, "mov");
  b.Set(0xA3, kIEax | kO6 | kSize | kSwap, "mov");
  b.Set(0xA4, 0, "movsb");
  b.Set(0xA5, 0, "movsd/movsw");
  b.Set(0xA6, 0, "cmpsb");
  b.Set(0xA7, 0, "cmpsd/cmpsw");
  b.Set(0xA8, kIAl | kImm8, "test");
  b.Set(0xA9, kIEax | kO6 | kImmV, "test");
  b.Set(0xAA, 0, "stosb");
  b.Set(0xAB, 0, "stosd/stosw");
  b.Set(0xAC, kC4, "lodsb");
  b.Set(0xAD, kC4, "lodsd/lodsw");
  b.Set(0xAE, 0, "scasb");
  b.Set(0xAF, 0, "scasd/scasw");
  b.Range(0xB0, 0xB7, kIOp8 | kImm8 | kC3, "mov");
  b.Range(0xB8, 0xBF, kIOp32 | kO6 | kImmV | kC3, "mov");
  // Here the shift count is an immediate. $D0 and $D1 shift by 1 and $D2 and $D3 by cl, so those
  // rows have no kImm8.
  b.Set(0xC0, kMB | kSize | kImm8 | kC2, "rol|ror|rcl|rcr|shl|shr|sal|sar");
  b.Set(0xC1, kMD | kO7 | kSize | kImm8 | kC2, "rol|ror|rcl|rcr|shl|shr|sal|sar");
  b.Set(0xC2, kImm16, "ret");
  b.Set(0xC3, 0, "ret");
  b.Set(0xC4, kR32 | kO6 | kMD | kC1, "les");
  b.Set(0xC5, kR32 | kO6 | kMD | kC1, "lds");
  b.Set(0xC6, kMB | kSize | kImm8 | kC2, "mov");
  b.Set(0xC7, kMD | kO7 | kSize | kImmV | kC2, "mov");
  b.Set(0xC8, 0, "enter");
  b.Set(0xC9, 0, "leave");
  b.Set(0xCA, kImm16, "ret");
  b.Set(0xCB, 0, "ret");
  b.Set(0xCC, 0, "int     3");
  b.Set(0xCD, kImm8, "int");
  b.Set(0xCE, 0, "into");
  b.Set(0xCF, 0, "iret");
  b.Set(0xD0, kMB | kSize | kC2, "rol|ror|rcl|rcr|shl|shr|sal|sar");
  b.Set(0xD1, kMD | kO7 | kSize | kC2, "rol|ror|rcl|rcr|shl|shr|sal|sar");
  b.Set(0xD2, kMB | kSize | kC2, "rol|ror|rcl|rcr|shl|shr|sal|sar");
  b.Set(0xD3, kMD | kO7 | kSize | kC2, "rol|ror|rcl|rcr|shl|shr|sal|sar");
  b.Set(0xD4, kImm8 | kC4, "aam");
  b.Set(0xD5, kImm8 | kC4, "aad");
  b.Set(0xD6, kC4, "salc");
  b.Set(0xD7, kC4, "xlat");
  // An x87 template has up to sixteen choices: the first eight name the memory forms by reg field,
  // the next eight the register forms. The x87 names here lack their leading "f".
  constexpr std::string_view arith = "add|mul|com|comp|sub|subr|div|divr|add|mul|com|comp|subr|sub|divr|div";
  b.Set(0xD8, kMGroup, arith);
  // Dashes divide a choice further, by the r/m field. ModRM $E4 is a register form with reg 4 and
  // r/m 4, so it takes entry 8 + 4, "chs-abs---tst-xam", and from that "tst". Doubled bars and
  // dashes keep the places of undefined codes; dropping one would shift the names behind it.
  b.Set(0xD9, kMGroup,
        "ld||st|stp|ldenv|ldcw|nstenv|nstcw|ld|xch|nop|stp1|chs-abs---tst-xam|ld1-ldl2t-ldl2e-ldpi-ldlg2-ldln2-ldz|"
        "2xm1-yl2x-ptan-patan-xtract-prem1-decstp-incstp|prem-yl2xp1-sqrt-sincos-rndint-scale-sin-cos");
  b.Set(0xDA, kMGroup, "iadd|imul|icom|icomp|isub|isubr|idiv|idivr|cmovb|cmove|cmovbe|cmovu||ucompp");
  b.Set(0xDB, kMGroup,
        "ild|isttp|ist|istp||ld||stp|cmovnb|cmovne|cmovnbe|cmovnu|neni-ndisi-nclex-ninit-nsetpm|ucomi|comi");
  b.Set(0xDC, kMGroup, arith);
  b.Set(0xDD, kMGroup, "ld|isttp|st|stp|rstor||nsave|nstsw|free|xch4|st|stp|ucom|ucomp");
  b.Set(0xDE, kMGroup, "iadd|imul|icom|icomp|isub|isubr|idiv|idivr|addp|mulp|comp5|compp|subrp|subp|divrp|divp");
  b.Set(0xDF, kMGroup, "ild|isttp|ist|istp|bld|ild|bstp|istp|freep|xch7|stp8|stp9|nstsw  ax|ucomip|comip");
  b.Set(0xE0, kImm8 | kRel, "loopne");
  b.Set(0xE1, kImm8 | kRel, "loope");
  b.Set(0xE2, kImm8 | kRel, "loop");
  b.Set(0xE3, kImm8 | kRel, "jecxz");
  b.Set(0xE4, kIAl | kImm8 | kC4, "in");
  b.Set(0xE5, kIEax | kO6 | kImm8 | kC4, "in");
  b.Set(0xE6, kIAl | kImm8 | kSwap, "out");
  b.Set(0xE7, kIEax | kO6 | kImm8 | kSwap, "out");
  b.Set(0xE8, kImmV | kRel, "call");
  b.Set(0xE9, kImmV | kRel, "jmp");
  b.Set(0xEA, 0, "jmp");
  b.Set(0xEB, kImm8 | kRel, "jmp");
  b.Set(0xEC, kIAccDx | kC4, "in");
  b.Set(0xED, kIAccDx | kO6 | kC4, "in");
  b.Set(0xEE, kIAccDx | kSwap, "out");
  b.Set(0xEF, kIAccDx | kO6 | kSwap, "out");
  b.Set(0xF1, 0, "int01");
  b.Set(0xF4, 0, "hlt");
  b.Set(0xF5, 0, "cmc");
  // Only test takes an immediate, so the flags depend on the reg field too and come from
  // GroupTable: $F6 with reg 0 has kImm8, with reg 3 (neg) it has not.
  b.Set(0xF6, kMGroup, "test||not|neg|mul|imul|div|idiv");
  b.Set(0xF7, kMGroup, "test||not|neg|mul|imul|div|idiv");
  b.Set(0xF8, 0, "clc");
  b.Set(0xF9, 0, "stc");
  b.Set(0xFA, 0, "cli");
  b.Set(0xFB, 0, "sti");
  b.Set(0xFC, 0, "cld");
  b.Set(0xFD, 0, "std");
  b.Set(0xFE, kMB | kSize, "inc|dec|call|call|jmp|jmp|push");
  b.Set(0xFF, kMD | kO7 | kSize, "inc|dec|call|call|jmp|jmp|push");
  // Prefixes and the two-byte escape are handled before the table is consulted.
  for (unsigned op : {0x0Fu, 0x26u, 0x2Eu, 0x36u, 0x3Eu, 0x64u, 0x65u, 0x66u, 0x67u, 0xF0u, 0xF2u, 0xF3u})
    b.t.Flags[op] = kBad;
  return b.t;
}

constexpr TOpcodeTable BuildTwoByte() {
  TBuilder b;
  constexpr uint16_t mmx = kRMm | kMQ | kO6 | kO7;  // mm, mm/m64; xmm, xmm/m128 with $66
  constexpr uint16_t sse = kRXmm | kMO;             // xmm, xmm/m128
  b.Set(0x00, kMW | kSize, "sldt|str|lldt|ltr|verr|verw");
  b.Set(0x01, kMD | kO7, "sgdt|sidt|lgdt|lidt|smsw||lmsw|invlpg");
  b.Set(0x02, kR32 | kO6 | kMW | kC1, "lar");
  b.Set(0x03, kR32 | kO6 | kMW | kC1, "lsl");
  b.Set(0x05, 0, "syscall");
  b.Set(0x06, 0, "clts");
  b.Set(0x07, 0, "sysret");
  b.Set(0x08, 0, "invd");
  b.Set(0x09, 0, "wbinvd");
  b.Set(0x0D, kMB | kSize, "prefetch|prefetchw");
  b.Set(0x0E, 0, "femms");
  b.t.Flags[0x0F] = kRMm | kMQ | kImm8;  // the immediate byte selects the 3DNow! operation
  // Written directly because Set needs a template; 0 is a value that Mn never returns.
  b.t.Mnemonic[0x0F] = 0;
  // In this table the slashes separate the names for no prefix, $66, $F2 and $F3, in that order.
  // With "movq/movdqa//movdqu" further down, $F3 $0F $6F is movdqu.
  b.Set(0x10, sse, "movuPS//movPS/movPS");
  b.Set(0x11, sse | kSwap, "movuPS//movPS/movPS");
  // A colon separates the register form from the memory form: $12 is movhlps between two registers
  // and movlps with memory. In the same way $AE with reg 7 is sfence or clflush.
  b.Set(0x12, sse, "movhlPS:movlPS/movlPS/movddup/movsldup");
  b.Set(0x13, sse | kSwap, "movlPS");
  b.Set(0x14, sse, "unpcklPS");
  b.Set(0x15, sse, "unpckhPS");
  b.Set(0x16, sse, "movlhPS:movhPS/movhPS/movlhPS:movhPS/movshdup");
  b.Set(0x17, sse | kSwap, "movhPS");
  b.Set(0x18, kMB | kSize, "prefetchnta|prefetcht0|prefetcht1|prefetcht2|prefetcht3");
  // The long no-operation that compilers use as padding.
  b.Set(0x1F, kMD | kO7 | kSize, "nop");
  b.Set(0x20, kRSeg | kMD | kSwap | kC2, "mov");
  b.Set(0x21, kRSeg | kMD | kSwap | kC2, "mov");
  b.Set(0x22, kRSeg | kMD, "mov");
  b.Set(0x23, kRSeg | kMD, "mov");
  b.Set(0x28, sse, "movaPS");
  b.Set(0x29, sse | kSwap, "movaPS");
  b.Set(0x2A, kRXmm | kMQ, "cvtPi2PS");
  b.Set(0x2B, sse | kSwap, "movntPS");
  b.Set(0x2C, kRMm | kMO, "cvttPS2Pi");
  b.Set(0x2D, kRMm | kMO, "cvtPS2Pi");
  b.Set(0x2E, sse, "ucomisS");
  b.Set(0x2F, sse, "comisS");
  b.Set(0x30, 0, "wrmsr");
  b.Set(0x31, kC4, "rdtsc");
  b.Set(0x32, kC4, "rdmsr");
  b.Set(0x33, kC4, "rdpmc");
  b.Set(0x34, 0, "sysenter");
  b.Set(0x35, 0, "sysexit");
  b.Range(0x40, 0x4F, kR32 | kMD | kO6 | kO7 | kC1, "cmov%cc");
  b.Set(0x50, kR32 | kMO | kC1, "movmskPS");
  constexpr std::string_view sse5x[16] = {"",      "sqrtPS", "rsqrtPS", "rcpPS",
                                          "andPS", "andnPS", "orPS",    "xorPS",
                                          "addPS", "mulPS",  "cvtPs2Pd/cvtPd2Ps/cvtPd2Ps",
                                          "cvtdq2ps/cvtps2dq//cvttps2dq",
                                          "subPS", "minPS",  "divPS",   "maxPS"};
  // The array index is the low digit of the opcode, i = 8 giving $58 for addPS, so names must keep
  // their places. $50 has its own row because its result goes to a general register.
  for (unsigned i = 1; i < 16; ++i) b.Set(0x50 + i, sse, sse5x[i]);
  constexpr std::string_view mmx6x[14] = {"punpcklbw", "punpcklwd", "punpckldq", "packsswb", "pcmpgtb",
                                          "pcmpgtw",   "pcmpgtd",   "packuswb",  "punpckhbw", "punpckhwd",
                                          "punpckhdq", "packssdw",  "punpcklqdq", "punpckhqdq"};
  for (unsigned i = 0; i < 14; ++i) b.Set(0x60 + i, mmx, mmx6x[i]);
  b.Set(0x6E, kRMm | kO6 | kMD, "movd");
  b.Set(0x6F, mmx, "movq/movdqa//movdqu");
  b.Set(0x70, mmx | kImm8, "pshufw/pshufd/pshuflw/pshufhw");
  // The reg field selects the operation, so the only register operand is in r/m: ModRM $E1 has reg
  // 4 and r/m 1, which is psraw on mm1, with the shift count in the byte behind it.
  b.Set(0x71, kMQ | kO7 | kImm8, "||psrlw||psraw||psllw");
  b.Set(0x72, kMQ | kO7 | kImm8, "||psrld||psrad||pslld");
  b.Set(0x73, kMQ | kO7 | kImm8, "||psrlq|psrldq|||psllq|pslldq");
  b.Set(0x74, mmx, "pcmpeqb");
  b.Set(0x75, mmx, "pcmpeqw");
  b.Set(0x76, mmx, "pcmpeqd");
  b.Set(0x77, 0, "emms");
  b.Set(0x7C, sse, "haddpd//haddps");
  b.Set(0x7D, sse, "hsubpd//hsubps");
  b.Set(0x7E, kRMm | kO6 | kMD | kSwap, "movd///movq");
  b.Set(0x7F, mmx | kSwap, "movq/movdqa//movdqu");
  b.Range(0x80, 0x8F, kImmV | kRel, "j%cc");
  b.Range(0x90, 0x9F, kMB | kSize | kC2, "set%cc");
  b.Set(0xA0, 0, "push    %seg");
  b.Set(0xA1, 0, "pop     %seg");
  b.Set(0xA2, 0, "cpuid");
  b.Set(0xA3, kR32 | kMD | kO6 | kO7 | kSwap, "bt");
  b.Set(0xA4, kR32 | kMD | kO6 | kO7 | kSwap | kImm8 | kC2, "shld");
  b.Set(0xA5, kR32 | kMD | kO6 | kO7 | kSwap | kC2, "shld");
  b.Set(0xA8, 0, "push    %seg");
  b.Set(0xA9, 0, "pop     %seg");
  b.Set(0xAA, 0, "rsm");
  b.Set(0xAB, kR32 | kMD | kO6 | kO7 | kSwap | kC2, "bts");
  b.Set(0xAC, kR32 | kMD | kO6 | kO7 | kSwap | kImm8 | kC2, "shrd");
  b.Set(0xAD, kR32 | kMD | kO6 | kO7 | kSwap | kC2, "shrd");
  b.Set(0xAE, kMD, "fxsave|fxrstor|ldmxcsr|stmxcsr||lfence|mfence|sfence:clflush");
  b.Set(0xAF, kR32 | kMD | kO6 | kO7 | kC1, "imul");
  // kC6 sets this apart from a plain kC2: cmpxchg writes the r/m operand when the comparison
  // succeeds and the accumulator when it fails.
  b.Set(0xB0, kR8 | kMB | kSwap | kC6, "cmpxchg");
  b.Set(0xB1, kR32 | kMD | kO6 | kO7 | kSwap | kC6, "cmpxchg");
  b.Set(0xB2, kR32 | kO6 | kMD | kC1, "lss");
  b.Set(0xB3, kR32 | kMD | kO6 | kO7 | kSwap | kC2, "btr");
  b.Set(0xB4, kR32 | kO6 | kMD | kC1, "lfs");
  b.Set(0xB5, kR32 | kO6 | kMD | kC1, "lgs");
  // The source size has to be shown, since the register does not imply it: movzx eax, [ecx] could
  // read a byte or a word.
  b.Set(0xB6, kR32 | kO6 | kMB | kSize | kC1, "movzx");
  b.Set(0xB7, kR32 | kO6 | kMW | kSize | kC1, "movzx");
  b.Set(0xBA, kMD | kO7 | kSize | kImm8, "||||bt|bts|btr|btc");
  b.Set(0xBB, kR32 | kMD | kO6 | kO7 | kSwap | kC2, "btc");
  b.Set(0xBC, kR32 | kMD | kO6 | kO7 | kC1, "bsf");
  b.Set(0xBD, kR32 | kMD | kO6 | kO7 | kC1, "bsr");
  b.Set(0xBE, kR32 | kO6 | kMB | kSize | kC1, "movsx");
  b.Set(0xBF, kR32 | kO6 | kMW | kSize | kC1, "movsx");
  b.Set(0xC0, kR8 | kMB | kSwap | kC5, "xadd");
  b.Set(0xC1, kR32 | kMD | kO6 | kO7 | kSwap | kC5, "xadd");
  b.Set(0xC2, sse | kImm8, "cmpPS");
  b.Set(0xC3, kR32 | kMD | kSwap, "movnti");
  b.Set(0xC4, kRMm | kO6 | kMW | kImm8, "pinsrw");
  b.Set(0xC5, kR32 | kMQ | kO7 | kImm8 | kC1, "pextrw");
  b.Set(0xC6, sse | kImm8, "shufPS");
  b.Set(0xC7, kMQ | kSize | kC4, "cmpxchg8b");
  b.Range(0xC8, 0xCF, kIOp32 | kC3, "bswap");
  b.Set(0xD0, sse, "addsubpd//addsubps");
  constexpr std::string_view mmxDx[16] = {"",        "psrlw",   "psrld",  "psrlq",  "paddq",   "pmullw",
                                          "",        "",        "psubusb", "psubusw", "pminub", "pand",
                                          "paddusb", "paddusw", "pmaxub", "pandn"};
  // Empty names hold the places of $D6 and $D7, which get rows of their own because the mmx flags
  // do not fit them. The $E0 loop leaves out $E6 and $E7 in the same way.
  for (unsigned i = 1; i < 16; ++i)
    if (!mmxDx[i].empty()) b.Set(0xD0 + i, mmx, mmxDx[i]);
  b.Set(0xD6, sse | kSwap, "movq//movdq2q/movq2dq");
  b.Set(0xD7, kR32 | kMQ | kO7 | kC1, "pmovmskb");
  constexpr std::string_view mmxEx[16] = {"pavgb",  "psraw",  "psrad",  "pavgw", "pmulhuw", "pmulhw",
                                          "",       "",       "psubsb", "psubsw", "pminsw", "por",
                                          "paddsb", "paddsw", "pmaxsw", "pxor"};
  for (unsigned i = 0; i < 16; ++i)
    if (!mmxEx[i].empty()) b.Set(0xE0 + i, mmx, mmxEx[i]);
  b.Set(0xE6, sse, "cvttpd2dq//cvtpd2dq/cvtdq2pd");
  b.Set(0xE7, mmx | kSwap, "movntq/movntdq");
  b.Set(0xF0, sse, "lddqu");
  constexpr std::string_view mmxFx[15] = {"",      "psllw", "pslld", "psllq", "pmuludq",
                                          "pmaddwd", "psadbw", "maskmovq/maskmovdqu", "psubb", "psubw",
                                          "psubd", "psubq", "paddb", "paddw", "paddd"};
  for (unsigned i = 1; i < 15; ++i) b.Set(0xF0 + i, mmx, mmxFx[i]);
  return b.t;
}

// x87 memory forms by operand size, and the register forms' operand order.
constexpr uint16_t kFpuStSti = kRSt | kMT;          // st, st(i)
// The direction is part of the opcode: $D8 $C1 is fadd st, st(1), while $DC $C1 is fadd st(1), st.
constexpr uint16_t kFpuStiSt = kRSt | kMT | kSwap;  // st(i), st
constexpr uint16_t kFpuSti = kMT;                   // st(i)
constexpr uint16_t kM32 = kMD | kSize, kM64 = kMQ | kSize, kM16 = kMW | kSize, kM80 = kMT | kSize;
constexpr uint16_t kMAny = kMD;  // environment and state images: no size shown

}  // namespace

// constinit demands constant initialization: the tables are complete before any dynamic
// initializer runs, and a failed lookup in Mn is a build error, not an exception at start-up.
constinit const TOpcodeTable OneByteTable = BuildOneByte();
constinit const TOpcodeTable TwoByteTable = BuildTwoByte();

// Each row holds 16 flag words, indexed by the reg field for memory operands and by 8 + reg for
// register forms, parallel to the names in the opcode's template. $D9 with ModRM $2D is a memory
// form with reg 5 and gives kM16 (fldcw); ModRM $E8 gives entry 13, which is 0 because fld1 has no
// operand. $F6 and $F7 repeat their first half, since their operands are alike in both forms.
const std::array<TGroupRow, 10> GroupTable = {{
    {0xF6, {kMB | kSize | kImm8, kBad, kMB | kSize | kC2, kMB | kSize | kC2, kMB | kSize | kC4, kMB | kSize | kC4,
            kMB | kSize | kC4, kMB | kSize | kC4,  //
            kMB | kSize | kImm8, kBad, kMB | kSize | kC2, kMB | kSize | kC2, kMB | kSize | kC4, kMB | kSize | kC4,
            kMB | kSize | kC4, kMB | kSize | kC4}},
    {0xF7, {kMD | kO7 | kSize | kImmV, kBad, kMD | kO7 | kSize | kC2, kMD | kO7 | kSize | kC2,
            kMD | kO7 | kSize | kC4, kMD | kO7 | kSize | kC4, kMD | kO7 | kSize | kC4, kMD | kO7 | kSize | kC4,  //
            kMD | kO7 | kSize | kImmV, kBad, kMD | kO7 | kSize | kC2, kMD | kO7 | kSize | kC2,
            kMD | kO7 | kSize | kC4, kMD | kO7 | kSize | kC4, kMD | kO7 | kSize | kC4, kMD | kO7 | kSize | kC4}},
    {0xD8, {kM32, kM32, kM32, kM32, kM32, kM32, kM32, kM32,  //
            kFpuStSti, kFpuStSti, kFpuSti, kFpuSti, kFpuStSti, kFpuStSti, kFpuStSti, kFpuStSti}},
    {0xD9, {kM32, kBad, kM32, kM32, kMAny, kM16, kMAny, kM16,  //
            kFpuSti, kFpuSti, 0, kFpuSti, 0, 0, 0, 0}},
    {0xDA, {kM32, kM32, kM32, kM32, kM32, kM32, kM32, kM32,  //
            kFpuStSti, kFpuStSti, kFpuStSti, kFpuStSti, kBad, 0, kBad, kBad}},
    {0xDB, {kM32, kM32, kM32, kM32, kBad, kM80, kBad, kM80,  //
            kFpuStSti, kFpuStSti, kFpuStSti, kFpuStSti, 0, kFpuStSti, kFpuStSti, kBad}},
    {0xDC, {kM64, kM64, kM64, kM64, kM64, kM64, kM64, kM64,  //
            kFpuStiSt, kFpuStiSt, kFpuSti, kFpuSti, kFpuStiSt, kFpuStiSt, kFpuStiSt, kFpuStiSt}},
    {0xDD, {kM64, kM64, kM64, kM64, kMAny, kBad, kMAny, kM16,  //
            kFpuSti, kFpuSti, kFpuSti, kFpuSti, kFpuSti, kFpuSti, kBad, kBad}},
    {0xDE, {kM16, kM16, kM16, kM16, kM16, kM16, kM16, kM16,  //
            kFpuStiSt, kFpuStiSt, kFpuSti, 0, kFpuStiSt, kFpuStiSt, kFpuStiSt, kFpuStiSt}},
    {0xDF, {kM16, kM16, kM16, kM16, kM80, kM64, kM80, kM64,  //
            kFpuSti, kFpuSti, kFpuSti, kFpuSti, 0, kFpuStSti, kFpuStSti, kBad}},
}};

// Finds the row by position, without comparing the opcode stored in it, so GroupTable must keep
// its order: $DB gives 2 + 3 = 5. Opcodes that are not marked kMGroup give null.
const TGroupRow* GroupRowOf(uint8_t opcode) {
  if (opcode == 0xF6) return &GroupTable[0];
  if (opcode == 0xF7) return &GroupTable[1];
  if (opcode >= 0xD8 && opcode <= 0xDF) return &GroupTable[2 + (opcode - 0xD8)];
  return nullptr;
}

// The suffix is the last byte of the instruction, behind ModRM and any displacement, so the
// operand's length must be known before the name can be looked up. A value not listed gives an
// empty view.
std::string_view Amd3DNowName(uint8_t suffix) {
  switch (suffix) {
    case 0x0C: return "pi2fw";
    case 0x0D: return "pi2fd";
    case 0x1C: return "pf2iw";
    case 0x1D: return "pf2id";
    case 0x8A: return "pfnacc";
    case 0x8E: return "pfpnacc";
    case 0x90: return "pfcmpge";
    case 0x94: return "pfmin";
    case 0x96: return "pfrcp";
    case 0x97: return "pfrsqrt";
    case 0x9A: return "pfsub";
    case 0x9E: return "pfadd";
    case 0xA0: return "pfcmpgt";
    case 0xA4: return "pfmax";
    case 0xA6: return "pfrcpit1";
    case 0xA7: return "pfrsqit1";
    case 0xAA: return "pfsubr";
    case 0xAE: return "pfacc";
    case 0xB0: return "pfcmpeq";
    case 0xB4: return "pfmul";
    case 0xB6: return "pfrcpit2";
    case 0xB7: return "pmulhrw";
    case 0xBB: return "pswapd";
    case 0xBF: return "pavgusb";
    default: return {};
  }
}

}  // namespace qel::disasm
