#pragma once
// The call-stack block of a bug report: one line per frame, newest first, in columns
//   address [+relative address] module unit [absolute line] [line] function
// and the records and checksums that go with it; one-line formatting of any code address; the text
// that replaces a stack when tracing fails.
//
// The frames come from a frame source: on the running x86-64 program the unwinder from a signal
// context or from the caller (TraceCallStackX64); the columns, records and checksums do not depend
// on where the frames came from.
//
// Checksums: per listed line a 32-bit value: with function address, module and function name known,
// the code address - function address, continued (CRC-32 update, no inversion) with the UTF-16
// little-endian bytes of the lower-cased module name, unit name (when there is one) and function name;
// otherwise the plain code address. The first line gives the first-line checksum; every further line
// continues the whole-stack checksum with its value's 4 little-endian bytes. Load addresses do not
// enter, so a crash gives the same checksums in another process.

#include <cstdint>
#include <string>
#include <vector>

#include "report/qelstrings.h"

namespace qel {

struct TStackItem {
  uintptr_t Addr = 0;        // the code address
  uint32_t relAddr = 0;      // code address - function address, when the function lies below it
  WStr ModuleName;
  WStr UnitName;
  int32_t Line = 0;          // the absolute line (0 unless relative lines are shown)
  int32_t relLine = 0;       // the line column's value, 0 when none
  WStr FunctionName;
};
using TStackTrace = std::vector<TStackItem>;

// One frame, ready for the output: what the frame source and the debug information found.
struct TStackFrameOut {
  bool Valid = true;
  bool Final = false;     // the start item (the exception or the point where tracing began)
  bool Creator = false;   // the call that created the thread
  uintptr_t CodeAddress = 0;
  bool HasModule = false;
  WStr ModuleName;        // file name without path; "???" without module
  WStr UnitName;
  int32_t Line = 0;       // the line field (relative to the function's first line when asked)
  WStr FunctionName;
  uintptr_t FunctionAddress = 0;
  int32_t AbsLine = 0;    // with relative lines: the line of the code address
};

struct TStackOutputOptions {
  bool HideUglyItems = false;
  bool ShowRelativeAddrs = false;
  bool ShowRelativeLines = false;
  int32_t AddressDigits = 8;  // 8 for 32-bit code, 16 for 64-bit code
};

struct TStackChecksums {
  uint32_t FirstLine = 0;
  uint32_t WholeStack = 0;
  bool HasLineNumbers = false;
};

// Optional outputs of the composition; null members are not filled.
struct TStackOutputs {
  TStackTrace* Callstack = nullptr;
  uintptr_t* ExceptFunctionAddress = nullptr;
  uintptr_t* ExceptCodeAddress = nullptr;
  TStackChecksums* Checksums = nullptr;
  const bool* AbortFlag = nullptr;
};

// The stack block from frames ordered oldest first (the newest frame is the last). Lines are
// separated by CR LF; no leading or trailing line break.
WStr ComposeStackText(const std::vector<TStackFrameOut>& Frames, const TStackOutputOptions& Options, TStackOutputs& Outputs);

// Fills module, unit, line and function of a frame from the module's debug information; a frame
// with a function already named keeps it. Relative lines as the options ask.
void FillFrameFromDebugInfo(TStackFrameOut& Frame, const TStackOutputOptions& Options);

// One stack line for any code address: address, [" +offset"], module, unit, [line], [" +relative
// line"], public name; " ???" when nothing is known.
WStr FormatCodeAddress(uintptr_t Address, bool RelativeAddress, bool RelativeLine);
// ">> internal error in " + Name.
WStr InternalErrorText(const WStr& Name, bool RelativeAddress, bool RelativeLine);
// The text that replaces a stack when a tracing phase fails; with the exception's own thread the
// original location follows.
WStr TraceFailureText(const WStr& Phase, bool ExceptThread, uintptr_t ExceptAddress, const TStackOutputOptions& Options);

// True when the bytes before Value end in a call: E8 rel32, FF /2 or /3 of 2, 3, 4, 6 or 7 bytes, or
// a 7-byte far call 9A. CallLength receives the length found (0 when none).
bool LooksLikeReturnAddress(uintptr_t Value, int32_t* CallLength = nullptr);

// ---- the x86-64 frame source ----

// Return addresses of the current thread, newest first. With a signal context (a ucontext_t), the
// list starts at the interrupted instruction and goes on with its callers; without one it starts
// with the caller of this function.
std::vector<uintptr_t> CaptureStackFrames(const void* SignalContext, size_t MaxFrames = 256);

// The stack block of the current thread: the first address is the start item (the interrupted
// instruction when SignalContext is given), every later one a return address whose call site
// becomes the code address. Names, units and lines come from the debug information of each module.
WStr TraceCallStackX64(const void* SignalContext, const TStackOutputOptions& Options, TStackOutputs& Outputs);
// The same for a list of addresses (newest first; the first is the start item).
WStr TraceAddresses(const std::vector<uintptr_t>& Addresses, const TStackOutputOptions& Options, TStackOutputs& Outputs);

}  // namespace qel
