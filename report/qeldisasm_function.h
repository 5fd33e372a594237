#pragma once
// Analysis of one compiled 32-bit function: following its control flow from the entry point, the
// decoder collects the code areas, the calls and jumps that leave the function, the branches whose
// targets stay unknown, and whether the first bytes may be overwritten by a jump. The run time's
// exception constructs (handler entries, finally blocks, typed-handler tables, structured-exception
// frames), compiled case jump tables and calls of the C++ exception-context routine are understood, so
// that handler code counts as part of the function.
//
// The listing form turns the analysis into the assembly text that bug reports show:
//   00401000 sub_401000:                     ; function entry point
//   00401000   cmp     eax, 5
//   00401003   ja      loc_401030
//   ...
//   00401010 ; ---------------------------------------------------------
//
// Code is read only through a TCodeReader; names, export names and line numbers come from
// TCodeSymbols. The run time's handler entries are marker addresses set once at start-up
// (SetRunTimeEntries) or passed to the full form.

#include <cstdint>
#include <string>
#include <vector>

#include "report/qeldisasm.h"

namespace qel {

struct TCodeArea {
  TCodeAddress AreaBegin = 0;
  TCodeAddress AreaEnd = 0;    // last byte; 0 while the area has not been walked
  bool CaseBlock = false;      // a case jump table
  bool OnExceptBlock = false;  // a typed-handler table
  TCodeAddress CalledFrom = 0; // the call or jump that made the area, 0 for none
  TRegisterState Registers;    // the register state at the area's start
};

struct TFarCall {
  bool Call = false;
  TCodeAddress CodeAddr1 = 0;  // the instruction
  TCodeAddress CodeAddr2 = 0;  // behind it
  TCodeAddress Target = 0;
  bool RelTarget = false;
  TCodeAddress PTarget = 0;
  TCodeAddress PPTarget = 0;
};

struct TUnknownTarget {
  bool Call = false;
  TCodeAddress CodeAddr1 = 0;
  TCodeAddress CodeAddr2 = 0;
};

struct TFunctionCopyInfo {
  bool IsValid = false;
  int32_t BufferLen = 0;  // room for a relocated copy of the function
  TCodeAddress LastErrorAddr = 0;
  uint32_t LastErrorNo = 0;
  std::string LastErrorStr;
};

struct TFunctionInfo {
  bool IsValid = false;
  TCodeAddress EntryPoint = 0;
  TCodeAddress CodeBegin = 0;  // lowest area start
  int32_t CodeLen = 0;         // highest area end - CodeBegin + 1
  TCodeAddress LastErrorAddr = 0;
  uint32_t LastErrorNo = 0;
  std::string LastErrorStr;
  std::vector<TCodeArea> CodeAreas;
  std::vector<TFarCall> FarCalls;
  std::vector<TUnknownTarget> UnknownTargets;
  bool Interceptable = false;  // the first 6 bytes may be replaced by a jump
  TFunctionCopyInfo Copy;
};

// The error number and text of undecodable code.
inline constexpr uint32_t kInvalidCodeError = 0x770001;
inline constexpr char kInvalidCodeText[] = "Invalid code!";
// The error number of a function address that is not mapped.
inline constexpr uint32_t kInvalidParameterError = 87;

// Addresses of the run time's exception-handling entries (0: not known).
struct TRunTimeEntries {
  TCodeAddress HandleAnyException = 0;  // catch-all handler entry
  TCodeAddress HandleOnException = 0;   // typed-handler dispatcher; a handler table follows the jump to it
  TCodeAddress HandleFinally = 0;       // finally handler entry
  TCodeAddress HandleAutoException = 0; // automatic-exception handler entry
  TCodeAddress Halt0 = 0;               // program termination
  TCodeAddress CxxThrowException = 0;   // the C++ run time's throw routine
  TCodeAddress CxxExceptionContext = 0; // the C++ run time's exception-context routine
};

// The defaults that every analysis takes for entries not given. Set once at start-up.
void SetRunTimeEntries(const TRunTimeEntries& Entries);
TRunTimeEntries RunTimeEntries();

// Analysis with the default run-time entries. Returns Info.IsValid. Symbols may be null.
bool ParseFunction(const TCodeReader& Reader, const TCodeSymbols* Symbols, TCodeAddress Function,
                   TFunctionInfo& Info);

// The full form: every entry given as 0 takes its default.
bool ParseFunction(const TCodeReader& Reader, const TCodeSymbols* Symbols, TCodeAddress Function,
                   TCodeAddress HandleAnyException, TFunctionInfo& Info, TCodeAddress Halt0,
                   TCodeAddress HandleFinally, TCodeAddress HandleAutoException, TCodeAddress HandleOnException);

// Analysis plus listing. The instruction at ExceptAddr is marked with ">"; with MaxLines > 0 the text
// is cut around it. The text is empty for an invalid function.
bool ParseFunction(const TCodeReader& Reader, const TCodeSymbols* Symbols, TCodeAddress Function, std::string& Text,
                   TCodeAddress ExceptAddr, TFunctionInfo& Info, bool AutoDelimiters, int32_t MaxLines);

inline constexpr char kListingOrderError[] =
    "Internal error in ParseFunction while composing the disassembling string...  :-(";

}  // namespace qel
