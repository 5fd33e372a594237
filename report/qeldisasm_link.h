#pragma once
// The bug report's disassembly of the crashing function: linking it into a program means calling
// LinkDisassembly once at start-up, which installs the disassembly hook of the exception object
// (qelexception.h). Without it a report has no "disassembling" section.

#include <cstdint>

#include "report/qelstrings.h"

namespace qel {

// Installs the hook; the other hooks stay as they are. Calling it again changes nothing.
void LinkDisassembly();

// What the hook returns: the listing of the 64-bit function of this process that starts at
// FunctionStart, marked at Address. The function ends where the next routine of its module's debug
// information starts (at most 64 KB on); without debug information 256 bytes behind Address. Names
// come from the debug information, then from the dynamic symbols. Empty when FunctionStart is 0,
// lies above Address, or cannot be read.
WStr DisassembleCodeAround(uintptr_t FunctionStart, uintptr_t Address, bool AutoDelimiters, int32_t MaxLines);

}  // namespace qel
