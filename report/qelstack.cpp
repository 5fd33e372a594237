// Stack output: the columns of the stack block, its records and checksums, and the x86-64 frame source.

#include "report/qelstack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <ucontext.h>
#include <unwind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "report/qeldebug.h"
#include "report/qelstack_prepared.h"
#include "report/qeltools_pe.h"
#include "report/qeltools_saferead.h"
#include "report/qelzip.h"

namespace qel {

namespace {

// Digits is a minimum, filled with zeros: 0x1f gives "001f" with 4 and "1f" with 1.
WStr Hex(uint64_t Value, int Digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llx", Digits, static_cast<unsigned long long>(Value));
  return Utf8ToWideStr(text);
}
WStr Dec(int32_t Value) { return Utf8ToWideStr(std::to_string(Value)); }
WStr PadRight(const WStr& S, size_t Width) { return S.size() >= Width ? S : S + WStr(Width - S.size(), u' '); }
WStr PadLeft(const WStr& S, size_t Width) { return S.size() >= Width ? S : WStr(Width - S.size(), u' ') + S; }

// Lower case for the checksums: A to Z and the three upper-case umlauts only, so that the value
// never depends on the locale.
uint32_t CrcOfLowered(uint32_t Crc, const WStr& Text) {
  for (char16_t c : Text) {
    // In all these ranges the lower-case letter lies 0x20 higher, for example 0xC4 and 0xE4.
    if ((c >= u'A' && c <= u'Z') || c == 0xC4 || c == 0xD6 || c == 0xDC) c = static_cast<char16_t>(c + 0x20);
    // Low byte first by explicit shifts, so the checksum does not depend on the machine's byte
    // order.
    const uint8_t bytes[2] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
    Crc = Crc32Update(Crc, bytes, 2);
  }
  return Crc;
}

bool Aborted(const TStackOutputs& O) { return O.AbortFlag != nullptr && *O.AbortFlag; }

// Guards the subtractions of the offset: an unknown start (0) or one not below the code address
// counts as having no offset.
bool FunctionBelow(const TStackFrameOut& F) { return F.FunctionAddress != 0 && F.FunctionAddress < F.CodeAddress; }

}  // namespace

// Walks the frames twice, from the newest at the end of Frames to the oldest: first to measure the
// columns, then to write the lines and fill the outputs. The first pass keeps repeated addresses
// that the second drops, so a column can come out too wide but not too narrow. An abort returns
// empty text, while outputs already written keep their values.
WStr ComposeStackText(const std::vector<TStackFrameOut>& Frames, const TStackOutputOptions& Options, TStackOutputs& Outputs) {
  // Final and creator frames are listed whatever they lack. Others need a function name, and a
  // line number too when ugly items are hidden. The second pass also drops a frame at the same
  // address as the line listed just before it.
  auto listed = [&](const TStackFrameOut& F, bool SecondPass, bool AnyListed, uintptr_t PreviousCode) {
    if (F.Final || F.Creator) return true;
    if (F.FunctionName.empty() || (F.Line <= 0 && Options.HideUglyItems)) return false;
    return !SecondPass || !AnyListed || F.CodeAddress != PreviousCode;
  };
  if (Outputs.Callstack != nullptr) Outputs.Callstack->clear();

  size_t relW = 0, modW = 0, unitW = 0, absW = 0, lineW = 0;
  bool exceptSet = false;
  // Testing before the decrement lets the unsigned index run down to 0 and skips the loop for an
  // empty list.
  for (size_t i = Frames.size(); i-- > 0;) {
    if (Aborted(Outputs)) return {};
    const TStackFrameOut& f = Frames[i];
    if (!f.Valid || !listed(f, false, false, 0)) continue;
    // Each width includes the blank behind the column, and here the plus sign as well: offset
    // 0x1a4 needs 3 + 2 = 5. A width of 0 means that the column is left out.
    if (Options.ShowRelativeAddrs && FunctionBelow(f)) relW = std::max(relW, Hex(f.CodeAddress - f.FunctionAddress, 1).size() + 2);
    modW = std::max(modW, f.ModuleName.size() + 1);
    unitW = std::max(unitW, f.UnitName.size() + 1);
    if (f.AbsLine > 0) absW = std::max(absW, Dec(f.AbsLine).size() + 1);
    if (f.AbsLine > 0 || f.Line > 0)
      lineW = std::max(lineW, Dec(f.Line).size() + (Options.ShowRelativeLines && f.AbsLine > 0 ? 2 : 1));
    // Prefers the newest listed frame that has an absolute line. If there is none, the second pass
    // takes the newest one with a known function.
    if (!exceptSet && f.FunctionAddress != 0 && f.AbsLine > 0) {
      exceptSet = true;
      if (Outputs.ExceptFunctionAddress != nullptr) *Outputs.ExceptFunctionAddress = f.FunctionAddress;
      if (Outputs.ExceptCodeAddress != nullptr) *Outputs.ExceptCodeAddress = f.CodeAddress;
    }
  }

  WStr text;
  bool any = false;
  uintptr_t previous = 0;
  for (size_t i = Frames.size(); i-- > 0;) {
    if (Aborted(Outputs)) return {};
    const TStackFrameOut& f = Frames[i];
    if (!f.Valid || !listed(f, true, any, previous)) continue;
    WStr line = Hex(f.CodeAddress, Options.AddressDigits) + u" ";
    // Frames without an offset show zeros in the same width, such as "+000 ", to keep the columns
    // aligned.
    if (relW > 0) line += u"+" + (FunctionBelow(f) ? Hex(f.CodeAddress - f.FunctionAddress, static_cast<int>(relW - 2)) : WStr(relW - 2, u'0')) + u" ";
    line += PadRight(f.ModuleName, modW) + PadRight(f.UnitName, unitW);
    if (absW > 0) line += f.AbsLine > 0 ? PadLeft(Dec(f.AbsLine), absW - 1) + u" " : WStr(absW, u' ');
    if (lineW > 0) {
      if (f.AbsLine > 0 || f.Line > 0) {
        const WStr value = (Options.ShowRelativeLines && f.AbsLine > 0 ? u"+" : u"") + Dec(f.Line);
        line += PadLeft(value, lineW - 1) + u" ";
      } else {
        line += WStr(lineW, u' ');
      }
    }
    line += f.FunctionName;
    // The line break goes in front, and the return statement cuts off the first one.
    text += u"\r\n" + line;
    if (!exceptSet && f.FunctionAddress != 0) {
      exceptSet = true;
      if (Outputs.ExceptFunctionAddress != nullptr) *Outputs.ExceptFunctionAddress = f.FunctionAddress;
      if (Outputs.ExceptCodeAddress != nullptr) *Outputs.ExceptCodeAddress = f.CodeAddress;
    }
    if (Outputs.Callstack != nullptr) {
      TStackItem item;
      item.Addr = f.CodeAddress;
      item.relAddr = FunctionBelow(f) ? static_cast<uint32_t>(f.CodeAddress - f.FunctionAddress) : 0;
      item.ModuleName = f.ModuleName;
      item.UnitName = f.UnitName;
      item.Line = f.AbsLine;
      item.relLine = (f.AbsLine > 0 || f.Line > 0) ? f.Line : 0;
      item.FunctionName = f.FunctionName;
      Outputs.Callstack->push_back(std::move(item));
    }
    if (Outputs.Checksums != nullptr) {
      uint32_t value;
      if (f.FunctionAddress != 0 && f.HasModule && !f.ModuleName.empty() && !f.FunctionName.empty()) {
        // Starts from the offset in the function instead of the address, so the value stays the
        // same when the module is loaded elsewhere. Without a known function just the low 32 bits
        // of the address are left.
        value = static_cast<uint32_t>(f.CodeAddress - f.FunctionAddress);
        value = CrcOfLowered(value, f.ModuleName);
        if (!f.UnitName.empty()) value = CrcOfLowered(value, f.UnitName);
        value = CrcOfLowered(value, f.FunctionName);
      } else {
        value = static_cast<uint32_t>(f.CodeAddress);
      }
      TStackChecksums& c = *Outputs.Checksums;
      // Relies on any still being false for the first listed frame, so it must be set after this
      // block.
      if (!any) {
        c.FirstLine = c.WholeStack = value;
        c.HasLineNumbers = f.Line > 0;
      } else {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        // Each value is chained onto the previous result, so the order of the frames counts too.
        c.WholeStack = Crc32Update(c.WholeStack, bytes, 4);
        if (f.Line > 0) c.HasLineNumbers = true;
      }
    }
    any = true;
    previous = f.CodeAddress;
  }
  return text.empty() ? text : text.substr(2);
}

namespace {

// The name and start of the nearest dynamic symbol below an address, for modules without debug
// information (the library's export names).
bool NearestSymbol(uintptr_t Address, WStr& Name, uintptr_t& Start) {
  Dl_info info{};
  // dladdr can find the library and yet no symbol in it, so the name and the address are tested
  // separately.
  if (dladdr(reinterpret_cast<void*>(Address), &info) == 0 || info.dli_sname == nullptr || info.dli_saddr == nullptr)
    return false;
  int status = 0;
  // The demangler returns memory from malloc, hence std::free. It fails for plain C names, which
  // are then used as they are.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
  Name = Utf8ToWideStr(status == 0 && demangled ? demangled.get() : info.dli_sname);
  Start = reinterpret_cast<uintptr_t>(info.dli_saddr);
  return true;
}

}  // namespace

// CodeAddress must be set beforehand. A function name that is already there is kept together with
// its address; module, unit and line are looked up.
void FillFrameFromDebugInfo(TStackFrameOut& Frame, const TStackOutputOptions& Options) {
  TModule module = 0;
  AStr fileName;
  Frame.HasModule = ModuleOfAddress(reinterpret_cast<const void*>(Frame.CodeAddress), module, fileName) && !fileName.empty();
  if (!Frame.HasModule) {
    // No function name is looked up in this case, so ComposeStackText drops the frame unless it
    // already has one or is a final or creator frame.
    Frame.ModuleName = u"???";
    return;
  }
  Frame.ModuleName = FileNameOfPath(Utf8ToWideStr(fileName));
  const std::shared_ptr<const TMapFile> map = GetModuleMapFile(Frame.CodeAddress);
  if (!map->IsValid()) {
    // Without a usable map the exported symbols still give a name and a start, but no unit or
    // line.
    if (Frame.FunctionName.empty()) NearestSymbol(Frame.CodeAddress, Frame.FunctionName, Frame.FunctionAddress);
    return;
  }
  if (Frame.FunctionName.empty()) {
    const TMfPublic pub = map->FindPublic(Frame.CodeAddress);
    if (pub.IsValid) {
      Frame.FunctionName = pub.Name;
      Frame.FunctionAddress = pub.Address;
    }
  }
  Frame.UnitName = map->FindSegment(true, Frame.CodeAddress).Unit_;
  // A negative result means that no line is known; it becomes 0, which the output treats as none.
  Frame.Line = std::max(0, map->FindLine(Frame.CodeAddress));
  if (Frame.Line > 0 && Options.ShowRelativeLines && Frame.FunctionAddress != 0) {
    const int32_t first = map->FindLine(Frame.FunctionAddress);
    if (first > 0) {
      Frame.AbsLine = Frame.Line;
      Frame.Line -= first;
    }
  }
}

WStr FormatCodeAddress(uintptr_t Address, bool RelativeAddress, bool RelativeLine) {
  WStr text = Hex(Address, static_cast<int>(sizeof(uintptr_t) * 2));
  WStr module, unit, name;
  int32_t line = 0;
  uintptr_t start = 0;
  bool known = false;
  // An exception in the lookup just makes the address unknown, because this text also serves to
  // report failures of the trace itself.
  try {
    known = GetAddressDebugInfoEx(Address, module, unit, 0, line, start, name);
  } catch (...) {
    known = false;
  }
  if (!known) return text + (RelativeAddress ? u" +0" : u"") + u" ???";
  // The comparison keeps the unsigned difference from wrapping when the reported start lies above
  // the address.
  if (RelativeAddress) text += u" +" + Hex(Address >= start ? Address - start : 0, 1);
  text += u" " + FileNameOfPath(module) + u" " + unit + u" ";
  if (line > 0) text += Dec(line) + u" ";
  if (RelativeLine) {
    int32_t first = 0;
    uintptr_t lowest = 0, end = 0;
    LineNumberAtAddress(start, first, lowest, end);
    const std::shared_ptr<const TMapFile> map = GetModuleMapFile(start);
    // If the start of the function has no line, there is nothing to subtract and "+0" stands in.
    if (map->FindLine(start) < 0)
      text += u"+0 ";
    else
      text += u"+" + Dec(line - first) + u" ";
  }
  return text + name;
}

WStr InternalErrorText(const WStr& Name, bool, bool) { return u">> internal error in " + Name; }

WStr TraceFailureText(const WStr& Phase, bool ExceptThread, uintptr_t ExceptAddress, const TStackOutputOptions& Options) {
  WStr text = InternalErrorText(Phase, Options.ShowRelativeAddrs, Options.ShowRelativeLines);
  // Adds the exception address, so that the most important location survives even when the trace
  // could not be produced.
  if (ExceptThread)
    text += u"\r\n>> original exception location: \r\n" +
            FormatCodeAddress(ExceptAddress, Options.ShowRelativeAddrs, Options.ShowRelativeLines);
  return text;
}

bool LooksLikeReturnAddress(uintptr_t Value, int32_t* CallLength) {
  // Cleared first, so that each early return reports length 0.
  if (CallLength != nullptr) *CallLength = 0;
  uint8_t b[8];
  // A return address directly follows its call instruction, so the 8 bytes before it are examined.
  // Small values are refused, as the subtraction would wrap, and SafeRead reports unreadable
  // memory instead of faulting.
  if (Value <= 7 || !SafeRead(reinterpret_cast<const void*>(Value - 8), b, 8)) return false;
  const int32_t length = CallLengthOfBytes(b);
  if (CallLength != nullptr) *CallLength = length;
  return length != 0;
}

// ---------------------------------------------------------------- the x86-64 frame source

namespace {

// Handed through the unwinder's untyped pointer to CollectFrame; the vector belongs to
// CaptureStackFrames.
struct TUnwindWalk {
  std::vector<uintptr_t>* Out;
  size_t Max;
};

// Called once per frame, innermost first. Any result other than _URC_NO_REASON ends the walk,
// which happens at the limit or at a zero address.
_Unwind_Reason_Code CollectFrame(_Unwind_Context* Context, void* Data) {
  auto* walk = static_cast<TUnwindWalk*>(Data);
  if (walk->Out->size() >= walk->Max) return _URC_END_OF_STACK;
  const uintptr_t ip = _Unwind_GetIP(Context);
  if (ip == 0) return _URC_END_OF_STACK;
  walk->Out->push_back(ip);
  return _URC_NO_REASON;
}

}  // namespace

// Must not be inlined: the first collected entry is dropped as this function's own, and without a
// frame of its own that would be the caller's.
__attribute__((noinline)) std::vector<uintptr_t> CaptureStackFrames(const void* SignalContext, size_t MaxFrames) {
  std::vector<uintptr_t> all;
  all.reserve(64);
  // The 64 extra entries leave room for the frames of the signal handling, which are cut off
  // below, so that up to MaxFrames useful ones remain.
  TUnwindWalk walk{&all, MaxFrames + 64};
  _Unwind_Backtrace(CollectFrame, &walk);
  std::vector<uintptr_t> frames;
  if (SignalContext == nullptr) {
    // all[0] lies in this function; the caller's return address follows.
    if (all.size() > 1) frames.assign(all.begin() + 1, all.end());
  } else {
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(SignalContext);
    const uintptr_t pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#else
    // CollectFrame stores no zero address, so nothing matches and the result is empty.
    const uintptr_t pc = 0;
#endif
    // Everything before the interrupted instruction belongs to the signal handling and is skipped.
    const auto at = std::find(all.begin(), all.end(), pc);
    if (at != all.end())
      frames.assign(at, all.end());
    else if (pc != 0)
      frames.push_back(pc);  // the unwinder did not pass the signal frame: the location alone
  }
  if (frames.size() > MaxFrames) frames.resize(MaxFrames);
  return frames;
}

WStr TraceAddresses(const std::vector<uintptr_t>& Addresses, const TStackOutputOptions& Options, TStackOutputs& Outputs) {
  std::vector<TStackFrameOut> frames;
  // Two separate try blocks, so that the failure text names the phase that failed.
  try {
    frames.resize(Addresses.size());
    for (size_t i = 0; i < Addresses.size(); ++i) {
      if (Aborted(Outputs)) return {};
      // Addresses come newest first, while ComposeStackText expects the newest at the end.
      TStackFrameOut& f = frames[Addresses.size() - 1 - i];  // oldest first
      // The newest address is taken as it is; with a signal context it is the interrupted
      // instruction, not a return address.
      if (i == 0) {
        f.Final = true;
        f.CodeAddress = Addresses[i];
      } else {
        int32_t length = 0;
        LooksLikeReturnAddress(Addresses[i], &length);
        // Steps back into the call, so that the lookup finds the calling line and not the
        // statement after it. With a 5-byte call, return address 0x401025 becomes 0x401020; if no
        // call is recognized, 0x401024 still lies before the return point.
        f.CodeAddress = Addresses[i] - static_cast<uintptr_t>(length > 0 ? length : 1);
      }
      FillFrameFromDebugInfo(f, Options);
    }
  } catch (...) {
    return TraceFailureText(u"FillFinalOutput", !Addresses.empty(), Addresses.empty() ? 0 : Addresses[0], Options);
  }
  try {
    return ComposeStackText(frames, Options, Outputs);
  } catch (...) {
    return TraceFailureText(u"ComposeResult", !Addresses.empty(), Addresses.empty() ? 0 : Addresses[0], Options);
  }
}

// Kept out of line because one captured entry is removed as its own.
__attribute__((noinline)) WStr TraceCallStackX64(const void* SignalContext, const TStackOutputOptions& Options,
                                                 TStackOutputs& Outputs) {
  std::vector<uintptr_t> addresses = CaptureStackFrames(SignalContext);
  // Without a signal context the list starts inside this function: the trace starts at its caller.
  if (SignalContext == nullptr && !addresses.empty()) addresses.erase(addresses.begin());
  return TraceAddresses(addresses, Options, Outputs);
}

}  // namespace qel
