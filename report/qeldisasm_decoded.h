#pragma once
// Everything one decode learnt about an instruction beyond TInstructionInfo: the prefixes, the flag
// word, the operand fields and where each field lies. Shared by the decoder and the text; internal.
//
// In 64-bit mode Info holds the low 32 bits of the addresses; This64 and Next64 hold the full ones,
// and register numbers run to 15 (RegX, RmX, Base, Index carry the REX extensions; Reg and Rm stay the
// three ModRM bits that also select the forms of group opcodes).

#include <cstdint>
#include <string>

#include "report/qeldisasm.h"
#include "report/qeldisasm64.h"

namespace qel::disasm {

struct TDecoded {
  TInstructionInfo Info;
  uint16_t Flags = 0;   // the flag word in force (the group table's entry for group opcodes)
  uint8_t Op = 0;       // the opcode byte (the second byte of two-byte opcodes)
  uint8_t Mnemonic = 0; // 1-based template index
  bool TwoByte = false;
  bool P66 = false, P67 = false, Lock = false, Repne = false, Rep = false;
  int8_t Segment = -1;  // segment prefix (es cs ss ds fs gs), -1 for none
  bool HasModRm = false, Memory = false;
  uint8_t Mod = 0, Reg = 0, Rm = 0;
  // Memory operand: registers by number (-1 none; 16-bit names with Addr16), scale 1, 2, 4 or 8.
  bool Addr16 = false;
  int8_t Base = -1, Index = -1;
  uint8_t Scale = 1;
  uint8_t DispSize = 0;
  int32_t Disp = 0;  // sign-extended
  TCodeAddress DispAddress = 0;
  // Immediate: sign-extended for 1 and 2 bytes; far pointers and enter keep their second part apart.
  uint8_t ImmSize = 0;
  uint32_t Imm = 0;
  uint16_t Imm2 = 0;
  TCodeAddress ImmAddress = 0;
  bool Fault = false;  // a byte could not be read
  // 64-bit mode.
  bool Mode64 = false;
  uint8_t Rex = 0;            // the REX prefix in force ($40..$4F), 0 for none
  uint8_t RegX = 0, RmX = 0;  // Reg and Rm with REX.R and REX.B
  bool RipRelative = false;   // [rip + Disp]
  uint64_t Imm64 = 0;         // the immediate sign-extended to 64 bits (the full value of mov r64, imm64)
  uint8_t DispPos = 0, ImmPos = 0;  // where the fields start inside the instruction
  TCodeAddress64 This64 = 0, Next64 = 0;
  bool W() const { return (Rex & 8) != 0; }
};

// Decodes one instruction into D (see DecodeInstruction for the register state).
bool Decode(const TCodeReader& reader, TCodeAddress address, TRegisterState* registers, bool useRegisterState,
            TDecoded& d);

// Decodes one instruction of 64-bit code into D (This64 .. Next64; no branch target, no register state).
bool Decode64(const TCodeReader64& reader, TCodeAddress64 address, TDecoded& d);

// Mnemonic and operands of a valid instruction, as the instruction line shows them behind the address
// (prefix words, the mnemonic padded to 8 characters, the operands); no comment.
std::string InstructionText(const TDecoded& d);

// Whether the bytes (up to a 0, LF or FF byte) read as text worth quoting; Text receives them.
bool LooksLikeText(const uint8_t* bytes, uint32_t count, std::string& text);

}  // namespace qel::disasm
