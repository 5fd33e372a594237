#pragma once
// The report library's decoder of 32-bit x86 code and its one-line instruction text (64-bit code:
// qeldisasm64.h).
//
// The decoder serves three callers: the stack tracer asks whether the bytes before a return address
// form a call and where it goes, the hooking code asks where a branch keeps its target and whether it
// may be redirected, and the bug report shows the crashing function as text lines.
//
// Code is never touched directly: every byte of code and every data cell that a decode looks at is
// fetched through a TCodeReader, so unreadable or missing bytes give an invalid instruction, never a
// fault. Addresses are those of the 32-bit program being analysed (TCodeAddress); the reader maps
// them onto whatever holds the bytes (a buffer, a guarded view of live memory, a snapshot).
//
// A decode allocates nothing; text is only built by DisassembleInstruction.
//
// Example (bytes at $00401000):
//   B8 00 20 40 00    mov eax, $402000    -> with a register state, eax's slot = $00401001
//   FF D0             call eax            -> PTarget = $00401001, Target = $00402000
// and the text of the second line reads
//   "00401005   call    eax                 ; name"    (the comment only when a name is known)

#include <cstdint>
#include <string>

namespace qel {

using TCodeAddress = uint32_t;

// Where the decoder's bytes come from.
class TCodeReader {
 public:
  virtual ~TCodeReader() = default;
  // Copies Count bytes starting at Address into Dest and returns true; returns false and leaves Dest
  // untouched when any of them cannot be read (a range that runs past $FFFFFFFF cannot).
  virtual bool Read(TCodeAddress Address, void* Dest, uint32_t Count) const = 0;
  // The first and last address of the memory region that holds Address, as far as the reader knows
  // one; false when it does not.
  virtual bool Region(TCodeAddress Address, TCodeAddress& First, TCodeAddress& Last) const {
    (void)Address, (void)First, (void)Last;
    return false;
  }
};

// A reader over a byte buffer that the analysed program sees at Base; everything else is unreadable.
// The buffer is borrowed and must outlive the reader.
class TBufferCodeReader : public TCodeReader {
 public:
  TBufferCodeReader(TCodeAddress Base, const void* Data, uint32_t Size)
      : FBase(Base), FData(static_cast<const uint8_t*>(Data)), FSize(Size) {}
  bool Read(TCodeAddress Address, void* Dest, uint32_t Count) const override;
  bool Region(TCodeAddress Address, TCodeAddress& First, TCodeAddress& Last) const override;
  TCodeAddress Base() const { return FBase; }
  uint32_t Size() const { return FSize; }

 private:
  TCodeAddress FBase;
  const uint8_t* FData;
  uint32_t FSize;
};

struct TDATryRead;

// A reader over memory of this process that the analysed program sees at Base: the 32-bit addresses
// Base .. Base + Size - 1 are the bytes at Memory. Reads fail instead of faulting (unmapped, guarded
// and execute-only pages); with a snapshot, ranges it does not show as readable fail at once. The
// memory and the snapshot are borrowed.
class TMemoryCodeReader : public TCodeReader {
 public:
  TMemoryCodeReader(TCodeAddress Base, const void* Memory, uint32_t Size, const TDATryRead* Snapshot = nullptr)
      : FBase(Base), FMemory(static_cast<const uint8_t*>(Memory)), FSize(Size), FSnapshot(Snapshot) {}
  bool Read(TCodeAddress Address, void* Dest, uint32_t Count) const override;
  bool Region(TCodeAddress Address, TCodeAddress& First, TCodeAddress& Last) const override;

 private:
  TCodeAddress FBase;
  const uint8_t* FMemory;
  uint32_t FSize;
  const TDATryRead* FSnapshot;
};

// A module of the analysed program, as the instruction comments need it.
struct TCodeModule {
  TCodeAddress Base = 0;
  uint32_t Size = 0;      // the image size: the module covers Base .. Base + Size - 1
  std::string FileName;   // full file name; comments show it without its folder
  bool IsMainModule = false;
};

// What the comments of an instruction line know about names. Both answers may be "nothing".
class TCodeSymbols {
 public:
  virtual ~TCodeSymbols() = default;
  // The module that holds Address; false when there is none.
  virtual bool ModuleOfAddress(TCodeAddress Address, TCodeModule& Module) const = 0;
  // The routine's name at Address (an export name or a debug-information name), or empty.
  virtual std::string FunctionLabel(TCodeAddress Address) const = 0;
  // The export name of the routine at Address in its module, or empty. Without export tables of
  // their own, symbols take the label for it.
  virtual std::string ExportName(TCodeAddress Address) const { return FunctionLabel(Address); }
  // Source line numbers for listings: HasLineNumbers tells whether any are known at all; LineNumber
  // gives the line of the code at Address (0 when unknown).
  virtual bool HasLineNumbers() const { return false; }
  virtual int32_t LineNumber(TCodeAddress Address) const {
    (void)Address;
    return 0;
  }
};

// The result of one decode; zero-filled first.
struct TInstructionInfo {
  bool IsValid = false;       // the bytes form a supported instruction
  uint16_t Opcode = 0;        // one-byte opcode, or $0F00 + second byte
  uint8_t ModRm = 0;          // the ModRM byte, 0 when there is none
  bool Call = false;          // near relative, far direct, or FF /2, /3
  bool Jmp = false;           // relative (also conditional), far direct, or FF /4, /5
  bool RelTarget = false;     // the target is encoded relative to Next
  TCodeAddress Target = 0;    // the branch target when known
  TCodeAddress PTarget = 0;   // where the target itself is stored
  TCodeAddress PPTarget = 0;  // where the address of the cell holding the target is stored
  int32_t TargetSize = 0;     // size of the field PTarget or PPTarget points to (1, 2 or 4)
  bool Enlargeable = false;   // the target can be redirected to any address
  TCodeAddress This = 0;      // first byte, prefixes included
  TCodeAddress Next = 0;      // first byte behind the instruction
};

// The eight general registers (eax ecx edx ebx esp ebp esi edi) of the code being analysed: each slot
// holds the address of the 32-bit immediate most recently moved into the register, or 0 when the
// register's content is unknown. Holding the immediate's address rather than its value lets a later
// call through the register say where its target is stored. Owned by the caller.
struct TRegisterState {
  uint32_t Slot[8] = {};
  void Clear() {
    for (uint32_t& s : Slot) s = 0;
  }
};

// Plain decode without register state. Returns Info.IsValid.
bool DecodeInstruction(const TCodeReader& Reader, TCodeAddress Address, TInstructionInfo& Info);

// The full form: with Registers given the decode updates them; with UseRegisterState set, calls and
// jumps through a register are resolved from them.
bool DecodeInstruction(const TCodeReader& Reader, TCodeAddress Address, TRegisterState* Registers,
                       bool UseRegisterState, TInstructionInfo& Info);

// Decodes one instruction and returns its text line: the address in 8 digits, three blanks, the
// mnemonic padded to column 19, the operands, and a comment (from Symbols, when given) padded to
// column 40. Invalid bytes give one "db $xx" line per byte looked at, joined by CR LF; nothing
// decodable (Info.This = Info.Next) gives an empty text.
std::string DisassembleInstruction(const TCodeReader& Reader, const TCodeSymbols* Symbols, TCodeAddress Address,
                                   TRegisterState* Registers, TInstructionInfo& Info, bool UseRegisterState);

}  // namespace qel
