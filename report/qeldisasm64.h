#pragma once
// The report library's decoder in 64-bit mode: x86-64 code of the running program, its one-line
// instruction text and the function listing that the bug report shows under "disassembling".
//
// The same tables and text rules as the 32-bit decoder (qeldisasm.h), with what 64-bit mode changes:
// REX prefixes (64-bit operands, the registers r8..r15 and their 8-, 16- and 32-bit names, spl bpl sil
// dil), push, pop, call and jmp near taking 64-bit operands without REX.W, rip-relative operands, movsxd,
// mov r64 with a 64-bit immediate, and the one-byte opcodes that 64-bit mode has dropped (invalid here).
// Instructions that need VEX or EVEX prefixes are not decoded (invalid).
//
// Example (bytes at $0000000000401000):
//   48 8B 05 F9 0F 00 00   mov     rax, qword ptr [rip+$ff9]    ; $0000000000402000
//   E8 00 01 00 00         call    +$100 ($000000000040110c)   ; name
// The address takes 16 digits, so the mnemonic starts in column 19, the operands in column 27 and a
// comment in column 48: the 32-bit layout shifted by the 8 extra digits.

#include <cstdint>
#include <string>

namespace qel {

using TCodeAddress64 = uint64_t;

// Where the 64-bit decoder's bytes come from.
class TCodeReader64 {
 public:
  virtual ~TCodeReader64() = default;
  // Copies Count bytes starting at Address into Dest and returns true; returns false and leaves Dest
  // untouched when any of them cannot be read.
  virtual bool Read(TCodeAddress64 Address, void* Dest, uint32_t Count) const = 0;
};

// A byte buffer that the analysed code sees at Base; borrowed.
class TBufferCodeReader64 : public TCodeReader64 {
 public:
  TBufferCodeReader64(TCodeAddress64 Base, const void* Data, uint64_t Size)
      : FBase(Base), FData(static_cast<const uint8_t*>(Data)), FSize(Size) {}
  bool Read(TCodeAddress64 Address, void* Dest, uint32_t Count) const override;

 private:
  TCodeAddress64 FBase;
  const uint8_t* FData;
  uint64_t FSize;
};

// The memory of this process at its own addresses; unmapped or unreadable bytes fail instead of
// faulting.
class TProcessCodeReader64 : public TCodeReader64 {
 public:
  bool Read(TCodeAddress64 Address, void* Dest, uint32_t Count) const override;
};

// The result of one decode; zero-filled first.
struct TInstructionInfo64 {
  bool IsValid = false;
  uint16_t Opcode = 0;         // one-byte opcode, or $0F00 + second byte
  uint8_t ModRm = 0;
  bool Call = false;           // call rel32, or FF /2, /3
  bool Jmp = false;            // jmp or jcc rel, loop and jrcxz, or FF /4, /5
  bool Conditional = false;    // a jump that may fall through (jcc, loop, jrcxz)
  bool Return = false;         // ret, retf, iret
  bool RelTarget = false;      // the target is encoded relative to Next
  TCodeAddress64 Target = 0;   // the branch target when known (relative, or read through [rip+disp])
  bool RipRelative = false;    // the memory operand is [rip+disp]
  TCodeAddress64 RipAddress = 0;  // the address that operand names
  TCodeAddress64 This = 0;     // first byte, prefixes included
  TCodeAddress64 Next = 0;     // first byte behind the instruction
};

// Decodes one instruction of 64-bit code. Returns Info.IsValid. Unreadable bytes give an invalid
// instruction with Next at the first byte that could not be read.
bool DecodeInstruction64(const TCodeReader64& Reader, TCodeAddress64 Address, TInstructionInfo64& Info);

// What the comments of 64-bit instruction lines know about names.
class TCodeSymbols64 {
 public:
  virtual ~TCodeSymbols64() = default;
  // The name of the routine or data item that starts at Address (an exact start), or empty; a name
  // in another module than the code being listed may carry " (module)".
  virtual std::string Label(TCodeAddress64 Address) const = 0;
  // Source line of the code at Address, 0 when unknown; HasLineNumbers tells whether any are known.
  virtual bool HasLineNumbers() const { return false; }
  virtual int32_t LineNumber(TCodeAddress64 Address) const {
    (void)Address;
    return 0;
  }
};

// The text line of one instruction: the address in 16 digits, three blanks, the mnemonic padded to
// column 27, the operands, and a comment padded to column 48: the name of a branch target (following
// one jump stub), or for a rip-relative operand the name or quoted text there, else its address.
// Invalid bytes give one "db $xx" line per byte looked at, joined by CR LF; nothing readable gives an
// empty text.
std::string DisassembleInstruction64(const TCodeReader64& Reader, const TCodeSymbols64* Symbols, TCodeAddress64 Address,
                                     TInstructionInfo64& Info);

// The listing of the 64-bit function that starts at Function and ends before End, in the layout of
// the 32-bit function listing (qeldisasm_function.h) with 16-digit addresses:
//   0000000000401000 public main:                  ; function entry point
//   0000000000401000   push    rbp
//   ...
// Name is the function's name ("sub_" and the address without one). Branch targets inside the
// function become "loc_" labels; the instruction at ExceptAddr is marked with ">" behind its address.
// AutoDelimiters adds the label lines of branch targets, empty address lines after calls and
// conditional jumps, and separators after returns and unconditional jumps. With MaxLines > 0 the
// text is cut around the marked line ("[...]"). Line numbers come from Symbols when it has them.
// Empty when no instruction at Function can be read.
std::string DisassembleFunction64(const TCodeReader64& Reader, const TCodeSymbols64* Symbols, const std::string& Name,
                                  TCodeAddress64 Function, TCodeAddress64 End, TCodeAddress64 ExceptAddr,
                                  bool AutoDelimiters, int32_t MaxLines);

}  // namespace qel
