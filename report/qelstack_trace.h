#pragma once
// The heuristic stack tracer for 32-bit code: finds the call chain of one thread from the memory of
// its stack, without trusting frame pointers.
//
// Every stack word that could be a return address becomes a candidate. A candidate survives when the
// bytes before it form a call and the call's place is known (the function that holds it, found with
// the debug information and the function analysis), when the function called from an older candidate
// actually contains the newer candidate's call site, and when the link chain through it scores best
// between two definite frames (frame-pointer slots, the start item, the creator item, forced entries).
// Repeated stack areas left by recursion are collapsed. The survivors become the stack block of
// qelstack.h.
//
// The traced program is described by a TTraceImage: one reader for its whole address space (stack and
// code; unreadable memory answers "no data") and its modules with their ranges and debug information.
// A TStackTracer32 keeps the modules and the functions it analysed across traces of the same image
// (functions are analysed once; a function ruled out stays ruled out); traces on one tracer are
// serialised.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "report/qeldebug.h"
#include "report/qeldisasm.h"
#include "report/qeldisasm_function.h"
#include "report/qelstack.h"

namespace qel {

// One module of the traced program. Ranges are half-open at the bottom: code lies in
// (CodeBase, CodeTop], data in (DataBase, DataTop], as return addresses may end a range.
struct TTraceImageModule {
  TCodeAddress Base = 0;   // the allocation base (module handle)
  uint32_t Size = 0;       // Base .. Base + Size - 1 belongs to the module
  std::string FileName;    // full file name
  bool IsMainModule = false;
  TCodeAddress CodeBase = 0, CodeTop = 0;
  TCodeAddress DataBase = 0, DataTop = 0;
  TCodeAddress EntryPoint = 0;  // 0: none
  // Debug information (null or not valid: none); CodeStart is where the map's BaseOfCode lies in the
  // traced program.
  std::shared_ptr<const TMapFile> Map;
  TCodeAddress CodeStart = 0;
};

struct TTraceImage {
  const TCodeReader* Memory = nullptr;
  std::vector<TTraceImageModule> Modules;
  // The run time's try/finally exit routine (0: not known). The return address of its one call through
  // an unknown target is a leftover of every finally block and never a frame.
  TCodeAddress TryFinallyExit = 0;
};

struct TTraceParams {
  TStackOutputOptions Output;        // AddressDigits is set to 8
  TStackTrace* Callstack = nullptr;  // receives the records; cleared first
  TCodeAddress ExceptAddr = 0;       // the start address
  bool ExceptThread = false;         // the raising thread: a stack word equal to ExceptAddr is the start item
  bool ExtException = false;         // ExceptAddr is the faulting instruction itself
  TCodeAddress StackBottom = 0;      // the range [StackBottom, StackTop) is scanned
  TCodeAddress StackTop = 0;
  TCodeAddress CreatorAddr = 0;      // the return address of the code that created the thread
  uint32_t Ebp = 0;                  // the thread's frame pointer, 0 for none
  bool SkipLinkChains = false;
  bool AbnormalTermination = false;
  const std::string* PreparedStack = nullptr;  // a capture of CapturePreparedStack, replaces the scan
  const bool* AbortFlag = nullptr;
  bool SkipStartItem = false;
  TCodeAddress* TopCodeAddress = nullptr;
  uintptr_t* ExceptFunctionAddress = nullptr;
  uintptr_t* ExceptCodeAddress = nullptr;
  TStackChecksums* Checksums = nullptr;
  std::vector<WStr>* MinDebugInfoList = nullptr;  // "module|minimal information" per module that has it
  std::function<void(int32_t)> Progress;          // positions 0 .. 1000
};

class TStackTracer32 {
 public:
  explicit TStackTracer32(TTraceImage Image);
  // The stack block; empty when the stack range cannot be read or the trace was aborted; the
  // internal-error text naming the phase when a phase fails.
  WStr TraceCallStack(const TTraceParams& Params);

  struct Impl;

 private:
  std::mutex FLock;
  std::shared_ptr<Impl> FImpl;
};

}  // namespace qel
