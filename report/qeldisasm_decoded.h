#pragma once
// Everything one decode learnt about an instruction beyond TInstructionInfo: the prefixes, the flag
// word, the operand fields and where each field lies. Shared by the decoder and the text; internal.

#include <cstdint>

#include "report/qeldisasm.h"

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
};

// Decodes one instruction into D (see DecodeInstruction for the register state).
bool Decode(const TCodeReader& reader, TCodeAddress address, TRegisterState* registers, bool useRegisterState,
            TDecoded& d);

}  // namespace qel::disasm
