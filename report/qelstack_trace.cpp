/*
 * Rebuilds the call stack of a 32-bit thread from stack words that may or may not be return
 * addresses. Trace copies the stack range and gathers candidates from the oldest to the newest.
 * Parsed functions and decoded calls then join callers to callees through paired links, and
 * between two anchors the best-scoring chain decides which candidates stay. After collection,
 * candidates are marked invalid but not erased, because links hold their indexes. The survivors
 * are named from debug information and handed to ComposeStackText. The phases build on each other
 * and must run in the order Trace gives.
 */
#include "report/qelstack_trace.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "report/qeldebug_symbols.h"
#include "report/qelstack_prepared.h"
#include "report/qelstrings.h"

namespace qel {

namespace {

// Marks in a link's score: bit 62 says that the chain reaches the far anchor, bit 61 that it does
// so through known functions throughout, and bit 60 is the base that keeps a computed score from
// being 0.
constexpr int64_t kBit60 = 0x1000000000000000LL;
constexpr int64_t kBit61 = 0x2000000000000000LL;
constexpr int64_t kBit62 = 0x4000000000000000LL;

// An edge to another candidate, or with Link -1 a call site without a partner. CodeAddr is the
// call that returns to the candidate owning the list (for the start item, its instruction). In a
// Down list Func is the function holding that call; in an Up list it is the function called.
// Quality 0 means not scored yet.
struct TStackLink {
  int32_t Link = -1;
  TCodeAddress CodeAddr = 0;
  bool HasTarget = false;
  TCodeAddress Target = 0;
  int32_t Func = -1;
  int64_t Quality = 0;
};

// Chosen is an index into Items set by ScoreLinks. Erasing from Items shifts the indexes, so
// Chosen must then go back to -1.
struct TLinkList {
  std::vector<TStackLink> Items;
  int32_t Chosen = -1;
};

// Down leads to callers at lower indexes, Up to callees at higher ones. An anchor is taken as a
// real frame: links do not reach past it, and chain selection works between neighbouring anchors.
// Final marks the start item.
struct TStackCandidate {
  TCodeAddress Value = 0;
  bool Anchor = false;
  bool Final = false;
  bool Invalid = false;
  int32_t Module = -1;
  TLinkList Up, Down;
};

// Approved means well supported, for example by a debug name or by a call in another approved
// function. Invalid means that a supported link ruled the function out; the record stays in place
// because links refer to it by index.
struct TTraceFunction {
  int32_t Module = -1;
  WStr Name;
  TFunctionInfo Info;
  bool Approved = false;
  bool Invalid = false;
};

// Thrown by a phase that sees the abort flag: the trace returns what it has.
struct TAborted {};

// The range is shifted by one because Value is an address after an instruction. With an area from
// 0x1000 to 0x10FF it accepts 0x1001 to 0x1100, so a call that ends the area still counts. The
// 64-bit sum keeps AreaEnd + 1 from wrapping.
bool InCodeAreas(const TFunctionInfo& F, TCodeAddress Value) {
  for (const TCodeArea& a : F.CodeAreas)
    if (a.AreaBegin < Value && static_cast<uint64_t>(Value) <= static_cast<uint64_t>(a.AreaEnd) + 1) return true;
  return false;
}

WStr LowerAscii(WStr S) {
  for (char16_t& c : S)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return S;
}

}  // namespace

struct TStackTracer32::Impl {
  TTraceImage Image;
  TDebugInfoSymbols Symbols;
  // Kept from one trace to the next, so a function is parsed once. Links store indexes into it, so
  // entries must not be removed or reordered.
  std::vector<TTraceFunction> Functions;

  // ---- one trace ----
  const TTraceParams* P = nullptr;
  // Ordered oldest first, which makes a higher index a newer frame. With a creator address, index
  // 0 is the creator item.
  std::vector<TStackCandidate> Cands;
  // The return address of the single unknown-target call inside the TryFinallyExit routine, or 0.
  // Stack words equal to it are skipped.
  TCodeAddress TryFinallyReturn = 0;
  std::vector<TCodeAddress> EbpSlots;
  // Walks down EbpSlots as the stack scan goes to lower addresses; -1 when no slot is left.
  std::ptrdiff_t EbpIndex = -1;
  // The scan takes its words from this one copy, made when the trace starts; StackBase is the
  // address of its first byte.
  std::vector<uint8_t> StackCopy;
  TCodeAddress StackBase = 0;

  explicit Impl(TTraceImage I) : Image(std::move(I)) {
    for (const TTraceImageModule& m : Image.Modules) {
      if (!HasDebug(m)) continue;
      TCodeModule cm;
      cm.Base = m.Base;
      cm.Size = m.Size;
      cm.FileName = m.FileName;
      cm.IsMainModule = m.IsMainModule;
      Symbols.AddModule(cm, m.CodeStart, m.Map);
    }
  }

  // ---- memory and modules ----
  const TCodeReader& Mem() const { return *Image.Memory; }
  static bool HasDebug(const TTraceImageModule& M) { return M.Map != nullptr && M.Map->IsValid(); }
  // More than 8 bytes cannot be asked for: a larger Count yields false without a read.
  bool Readable(TCodeAddress A, uint32_t Count = 1) const {
    uint8_t b[8];
    return Count <= sizeof b && Mem().Read(A, b, Count);
  }
  int32_t ModuleOf(TCodeAddress A) const {
    for (size_t i = 0; i < Image.Modules.size(); ++i) {
      const TTraceImageModule& m = Image.Modules[i];
      if (A >= m.Base && static_cast<uint64_t>(A) < static_cast<uint64_t>(m.Base) + m.Size) return static_cast<int32_t>(i);
    }
    return -1;
  }
  static bool InRange(TCodeAddress V, TCodeAddress Base, TCodeAddress Top) { return Base < V && V <= Top; }
  // Moves a process address into the map's own address space: with CodeStart 0x401000, address
  // 0x401234 becomes BaseOfCode + 0x234. The address must not lie below CodeStart, or the
  // subtraction wraps; the callers test that first.
  static uintptr_t ToMap(const TTraceImageModule& M, TCodeAddress A) {
    return M.Map->BaseOfCode() + static_cast<uintptr_t>(A - M.CodeStart);
  }
  static TCodeAddress FromMap(const TTraceImageModule& M, uintptr_t A) {
    return static_cast<TCodeAddress>(M.CodeStart + (A - M.Map->BaseOfCode()));
  }
  // Finds the code symbol for an address and gives its start as a process address. Data symbols
  // count as not found, and on false Name and Address are left as they were.
  bool PublicAt(int32_t Module, TCodeAddress A, WStr& Name, TCodeAddress& Address) const {
    if (Module < 0) return false;
    const TTraceImageModule& m = Image.Modules[static_cast<size_t>(Module)];
    if (!HasDebug(m) || A < m.CodeStart) return false;
    const TMfPublic pub = m.Map->FindPublic(ToMap(m, A));
    if (!pub.IsValid || !pub.Code) return false;
    Name = pub.Name;
    Address = FromMap(m, pub.Address);
    return true;
  }
  int32_t LineAt(int32_t Module, TCodeAddress A) const {
    if (Module < 0) return 0;
    const TTraceImageModule& m = Image.Modules[static_cast<size_t>(Module)];
    if (!HasDebug(m) || A < m.CodeStart) return 0;
    return m.Map->FindLine(ToMap(m, A));
  }
  bool StackWord(TCodeAddress At, uint32_t& Value) const {
    if (At < StackBase || static_cast<uint64_t>(At) + 4 > StackBase + StackCopy.size()) return false;
    const uint8_t* b = &StackCopy[At - StackBase];
    Value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
            (static_cast<uint32_t>(b[3]) << 24);
    return true;
  }

  // Leaves the running phase by throwing TAborted, which Trace catches.
  void CheckAbort() const {
    if (P->AbortFlag != nullptr && *P->AbortFlag) throw TAborted();
  }
  void Progress(int32_t Position) const {
    if (P->Progress) P->Progress(Position);
  }

  // ---- functions ----
  int32_t FindFunction(TCodeAddress Entry) const {
    for (size_t i = 0; i < Functions.size(); ++i)
      if (Functions[i].Info.EntryPoint == Entry) return static_cast<int32_t>(i);
    return -1;
  }

  // Approval spreads along jumps but not calls, since a function jumped to carries on the approved
  // one. The flag is set before the recursion, so jump cycles end at the first test.
  void Approve(int32_t F) {
    if (F < 0 || Functions[static_cast<size_t>(F)].Approved) return;
    Functions[static_cast<size_t>(F)].Approved = true;
    const std::vector<TFarCall> calls = Functions[static_cast<size_t>(F)].Info.FarCalls;
    for (const TFarCall& c : calls)
      if (!c.Call && c.Target != 0) Approve(FindFunction(c.Target));
  }

  // Returns the index of the function at Address, parsing and adding it when it is new, or -1 when
  // it cannot be parsed. Functions reached by jumps are added too, with the same approval.
  // Functions may grow here, so references into it do not survive a call.
  int32_t RegisterFunction(TCodeAddress Address, const WStr& Name, int32_t Module, bool AcceptUnparsable, bool DoApprove) {
    const int32_t known = FindFunction(Address);
    if (known >= 0) {
      if (DoApprove) Approve(known);
      return known;
    }
    if (Address == 0 && !AcceptUnparsable) return -1;
    if (Module < 0) Module = ModuleOf(Address);
    TTraceFunction f;
    f.Module = Module;
    TCodeAddress handleAny = 0, halt0 = 0, handleFinally = 0, handleAuto = 0, handleOn = 0;
    if (Module >= 0) {
      const TTraceImageModule& m = Image.Modules[static_cast<size_t>(Module)];
      // Such a module supplies the handler addresses from its own symbols; otherwise the zeros set
      // above go to the parser.
      if (!m.IsMainModule && HasDebug(m)) {
        auto entry = [&](const char16_t* Routine) -> TCodeAddress {
          const uintptr_t a = m.Map->FindPublic(true, u"System", Routine, true);
          return a == 0 ? 0 : FromMap(m, a);
        };
        handleOn = entry(u"@HandleOnException");
        handleAuto = entry(u"@HandleAutoException");
        handleFinally = entry(u"@HandleFinally");
        halt0 = entry(u"@Halt0");
        handleAny = entry(u"@HandleAnyException");
      }
    }
    ParseFunction(Mem(), &Symbols, Address, handleAny, f.Info, halt0, handleFinally, handleAuto, handleOn);
    // With AcceptUnparsable an address without usable code still gets a record. Its CodeLen of 0
    // is what FindCallSite later recognizes it by.
    if (!f.Info.IsValid) {
      if (!AcceptUnparsable) return -1;
      f.Info = TFunctionInfo();
      f.Info.IsValid = true;
      f.Info.EntryPoint = f.Info.CodeBegin = Address;
      f.Info.CodeLen = 0;
    }
    f.Approved = DoApprove;
    f.Name = Name;
    // The name given by the caller comes first, then the public found at the address, then the
    // export name.
    if (f.Name.empty()) {
      TCodeAddress at = 0;
      PublicAt(Module, Address, f.Name, at);
    }
    if (f.Name.empty()) f.Name = Utf8ToWideStr(Symbols.ExportName(Address));
    Functions.push_back(std::move(f));
    const int32_t index = static_cast<int32_t>(Functions.size()) - 1;
    // Copied, because the recursive calls append to Functions and may move its storage. The new
    // record is already stored, so a jump back to it finds it and ends the recursion.
    const std::vector<TFarCall> calls = Functions.back().Info.FarCalls;
    for (const TFarCall& c : calls)
      if (!c.Call && c.Target != 0) RegisterFunction(c.Target, WStr(), -1, false, DoApprove);
    return index;
  }

  // Rules a function out and drops the links that rest on it from the candidates. The record
  // itself stays, as other links hold indexes into Functions.
  void InvalidateFunction(int32_t F) {
    Functions[static_cast<size_t>(F)].Invalid = true;
    for (TStackCandidate& c : Cands) {
      for (TLinkList* list : {&c.Up, &c.Down}) {
        const size_t before = list->Items.size();
        list->Items.erase(std::remove_if(list->Items.begin(), list->Items.end(),
                                         [&](const TStackLink& l) { return l.Func == F; }),
                          list->Items.end());
        if (list->Items.size() != before) list->Chosen = -1;
      }
    }
  }

  struct TCallSite {
    bool Found = false;
    TCodeAddress CodeAddr = 0;
    TCodeAddress Target = 0;
    bool HasTarget = false;
  };

  // Looks for the instruction in function F that ends at Value. An ordinary candidate must match
  // the end of a recorded call exactly; with Start any instruction will do, as the start item need
  // not follow a call. Value can change in one case, the raise routine, which needs a nonzero
  // Before; callers passing 0 get it back unchanged.
  TCallSite FindCallSite(int32_t F, TCodeAddress Before, TCodeAddress& Value, bool Start) const {
    TCallSite r;
    if (F < 0) return r;
    const TTraceFunction& fn = Functions[static_cast<size_t>(F)];
    if (fn.Invalid) return r;
    const TFunctionInfo& info = fn.Info;
    if (!Start) {
      for (const TUnknownTarget& u : info.UnknownTargets)
        if (u.Call && u.CodeAddr2 == Value) {
          r.Found = true;
          r.CodeAddr = u.CodeAddr1;
          return r;
        }
      for (const TFarCall& c : info.FarCalls)
        if (c.Call && c.CodeAddr2 == Value) {
          r.Found = true;
          r.CodeAddr = c.CodeAddr1;
          r.Target = c.Target;
          r.HasTarget = c.Target != 0;
          return r;
        }
      return r;
    }
    // A record without parsed code can match its own entry point and nothing else.
    if (info.CodeLen == 0) {
      if (info.EntryPoint == Value) {
        r.Found = true;
        r.CodeAddr = Value;
      }
      return r;
    }
    // When the start address directly follows a call to a raise or error routine, the call itself
    // becomes the code address, so that the line shown is the one that raised. The routine is
    // recognized by its lower-cased name.
    if (Before != 0) {
      for (const TFarCall& c : info.FarCalls) {
        if (!c.Call || c.CodeAddr2 != Before) continue;
        const int32_t called = FindFunction(c.Target);
        WStr name = called >= 0 ? Functions[static_cast<size_t>(called)].Name : WStr();
        if (name.empty() && c.Target != 0) name = Utf8ToWideStr(Symbols.FunctionLabel(c.Target));
        const WStr lower = LowerAscii(name);
        if (lower.find(u"@raiseexcept") != WStr::npos || lower.find(u"error") != WStr::npos) {
          r.Found = true;
          r.CodeAddr = c.CodeAddr1;
          r.Target = c.Target;
          r.HasTarget = c.Target != 0;
          Value = c.CodeAddr2;
          return r;
        }
      }
    }
    for (const TCodeArea& a : info.CodeAreas) {
      if (!(a.AreaBegin < Value && static_cast<uint64_t>(Value) <= static_cast<uint64_t>(a.AreaEnd) + 1)) continue;
      TCodeAddress at = a.AreaBegin;
      // Instructions have no fixed length, so the walk decodes from the area's beginning. With
      // instructions of 2 and 5 bytes at 0x1000, Value 0x1007 gives CodeAddr 0x1002. If a step
      // jumps past Value or decoding fails, the area gives no result.
      while (at < Value) {
        TInstructionInfo ins;
        if (!DecodeInstruction(Mem(), at, ins) || ins.Next <= at) break;
        if (ins.Next == Value) {
          r.Found = true;
          r.CodeAddr = at;
          if (ins.Call && ins.Target != 0) {
            r.Target = ins.Target;
            r.HasTarget = true;
          }
          return r;
        }
        at = ins.Next;
      }
    }
    return r;
  }

  // ---- collection ----
  // Returns true when an anchor that is not final was appended.
  bool ProcessCandidate(bool HasSlot, TCodeAddress Slot, TCodeAddress V, bool Start, bool Force, bool Creator) {
    // The start item's V is moved below; original keeps the address itself for the output and for
    // the test for a raise call.
    const TCodeAddress original = V;
    const bool startItem = Start || (P->ExceptThread && V == P->ExceptAddr);
    // Only a stack word can be a leftover of a finally block; the start and creator items are given.
    if (TryFinallyReturn != 0 && V == TryFinallyReturn && !startItem && !Creator) return false;
    // A return address may already belong to the next function when the call was the last
    // instruction, so lookups use the byte before it.
    TCodeAddress probe = V - 1;
    if (startItem) {
      probe = V;
      TInstructionInfo ins;
      // Stepping over the instruction gives the start item the form of a return address: a 3-byte
      // instruction at 0x401000 makes V 0x401003, and FindCallSite leads back to 0x401000. If 8
      // bytes cannot be read, V stays.
      if (Readable(V, 8) && DecodeInstruction(Mem(), V, ins) && ins.Next > V) V = ins.Next;
    }
    const int32_t module = ModuleOf(probe);
    // An ordinary word must follow something that looks like a call. Inside a module it must also
    // lie in the code or data range; outside of modules it can pass, but no function is looked up
    // for it.
    bool accepted = Readable(probe) && V > 7 && (startItem || LooksLikeReturnAddress32(Mem(), V));
    if (accepted && module >= 0) {
      const TTraceImageModule& m = Image.Modules[static_cast<size_t>(module)];
      accepted = InRange(V, m.DataBase, m.DataTop) || InRange(V, m.CodeBase, m.CodeTop);
    }
    TCallSite site;
    int32_t func = -1;
    if (startItem || accepted) {
      if (HasSlot)
        while (EbpIndex >= 0 && EbpSlots[static_cast<size_t>(EbpIndex)] > Slot) --EbpIndex;
      if (module >= 0 && InRange(V, Image.Modules[static_cast<size_t>(module)].CodeBase,
                                 Image.Modules[static_cast<size_t>(module)].CodeTop + (startItem ? 1 : 0))) {
        const TTraceImageModule& m = Image.Modules[static_cast<size_t>(module)];
        // Zero turns off the search for a raise call, because with an external exception the
        // address is the faulting instruction itself.
        const TCodeAddress before = P->ExtException ? 0 : (startItem ? original : probe);
        WStr pubName;
        TCodeAddress pubAddr = 0;
        if (HasDebug(m)) {
          if (PublicAt(module, probe, pubName, pubAddr)) {
            func = RegisterFunction(pubAddr, pubName, module, false, true);
            site = FindCallSite(func, before, V, startItem);
            if (!site.Found && func >= 0) {
              // The function has no matching call, so blocks it refers to within the same public
              // are tried as functions of their own, named after it with .@ and the hexadecimal
              // address. Both values are copied because registering may move Functions.
              const std::vector<TFarCall> calls = Functions[static_cast<size_t>(func)].Info.FarCalls;
              const TFunctionInfo info = Functions[static_cast<size_t>(func)].Info;
              for (const TFarCall& c : calls) {
                if (c.Target <= info.EntryPoint) continue;
                WStr targetPub;
                TCodeAddress targetPubAddr = 0;
                const bool inside = (c.Target >= info.CodeBegin && c.Target < info.CodeBegin + static_cast<uint32_t>(info.CodeLen)) ||
                                    (PublicAt(module, c.Target, targetPub, targetPubAddr) && targetPubAddr == pubAddr);
                if (!inside) continue;
                const int32_t part = RegisterFunction(c.Target, pubName + u".@" + UIntToHexW(c.Target), module, false, true);
                site = FindCallSite(part, before, V, startItem);
                if (site.Found) {
                  func = part;
                  break;
                }
              }
            }
          }
        } else if (!m.IsMainModule && m.EntryPoint != 0 && m.EntryPoint < V) {
          // Without debug information the module's entry point is the one known start of code, so
          // the candidate is tied to it just when it lies in that function's code.
          const int32_t f = RegisterFunction(m.EntryPoint, WStr(), module, false, true);
          if (f >= 0 && InCodeAreas(Functions[static_cast<size_t>(f)].Info, V)) {
            func = f;
            site = FindCallSite(func, before, V, startItem);
          }
        }
      }
      // The faulting instruction is known: a walk through the function that fell out of step with
      // the instructions must not move the start line elsewhere.
      if (startItem && site.Found && P->ExtException && !Creator) site.CodeAddr = original;
      // The start item must be listed even without a call site, so its own address is used. When
      // that address cannot be read, as after a jump through a bad pointer, a record without code
      // stands in as its function.
      if (startItem && !site.Found) {
        site = TCallSite();
        site.CodeAddr = original;
        func = -1;
        if (P->ExceptThread && P->ExtException && !Readable(original)) {
          func = RegisterFunction(V, WStr(), -1, true, true);
          site.Found = true;
        }
      }
    }
    if (!site.Found) func = -1;
    const bool frameSlot = HasSlot && EbpIndex >= 0 && EbpSlots[static_cast<size_t>(EbpIndex)] == Slot;
    const bool append = startItem || site.Found || Force || frameSlot;
    if (!append) return false;
    TStackCandidate c;
    c.Value = V;
    c.Module = module;
    c.Anchor = startItem || Force || frameSlot;
    c.Final = startItem && !Creator;
    // Link stays -1 here: the call site is known, the caller's candidate is not. InDeepCheck later
    // starts from this entry.
    if (site.CodeAddr != 0) {
      TStackLink l;
      l.CodeAddr = site.CodeAddr;
      l.HasTarget = site.HasTarget;
      l.Target = site.Target;
      l.Func = func;
      c.Down.Items.push_back(l);
    }
    Cands.push_back(std::move(c));
    // Tells the stack scan that the word below holds the saved frame pointer and can be skipped.
    return Cands.back().Anchor && !Cands.back().Final;
  }

  void CollectPossibleStackItems() {
    Cands.clear();
    Cands.reserve(64);
    TryFinallyReturn = 0;
    if (Image.TryFinallyExit != 0) {
      TFunctionInfo info;
      if (ParseFunction(Mem(), &Symbols, Image.TryFinallyExit, info) && info.UnknownTargets.size() == 1)
        TryFinallyReturn = info.UnknownTargets[0].CodeAddr2;
    }
    // The exception address ends the collection once it turns up as a candidate; words further
    // down are newer than the exception.
    auto finalAdded = [&] { return !Cands.empty() && Cands.back().Final; };
    // Forced in first, so that the creator item is at index 0, where later phases expect it.
    if (P->CreatorAddr != 0) ProcessCandidate(false, 0, P->CreatorAddr, false, true, true);
    std::vector<TPreparedEntry> prepared;
    // A prepared stack that parses replaces the scan of the stack words; otherwise the
    // frame-pointer chain and the copied stack are used.
    if (P->PreparedStack != nullptr && ReadPreparedStack(*P->PreparedStack, prepared)) {
      for (size_t i = 0; i < prepared.size() && !finalAdded(); ++i) {
        CheckAbort();
        ProcessCandidate(false, 0, prepared[i].Value, false, prepared[i].Anchor, false);
        Progress(static_cast<int32_t>(25 * i / prepared.size()));
      }
    } else {
      EbpSlots.clear();
      if (P->Ebp != 0) EbpSlots = CollectEbpFrames(Mem(), P->Ebp, P->StackBottom, P->StackTop);
      EbpIndex = static_cast<std::ptrdiff_t>(EbpSlots.size()) - 1;
      const uint64_t range = P->StackTop - P->StackBottom;
      for (int64_t p = static_cast<int64_t>(P->StackTop) - 4; p >= static_cast<int64_t>(P->StackBottom) && !finalAdded(); p -= 4) {
        // Tests the abort flag at multiples of 0x400 bytes from the top, which is 256 words apart.
        if (((P->StackTop - p) & 0x3FF) == 0) CheckAbort();
        uint32_t value = 0;
        if (!StackWord(static_cast<TCodeAddress>(p), value)) continue;
        if (ProcessCandidate(true, static_cast<TCodeAddress>(p), value, false, false, false)) p -= 4;
        Progress(static_cast<int32_t>((P->StackTop - p) * 25 / range));
      }
    }
    // If the start item did not turn up among the words, it is appended last, as the newest
    // candidate.
    if (!P->SkipStartItem && !finalAdded()) ProcessCandidate(false, 0, P->ExceptAddr, true, false, false);
    Cands.shrink_to_fit();
  }

  // ---- recursion ----
  void RemoveLinksOf(size_t I) {
    TStackCandidate& c = Cands[I];
    auto strip = [&](TLinkList& List, bool UpSide) {
      for (const TStackLink& l : List.Items) {
        if (l.Link < 0) continue;
        TLinkList& other = UpSide ? Cands[static_cast<size_t>(l.Link)].Down : Cands[static_cast<size_t>(l.Link)].Up;
        const size_t before = other.Items.size();
        other.Items.erase(std::remove_if(other.Items.begin(), other.Items.end(),
                                         [&](const TStackLink& o) { return o.Link == static_cast<int32_t>(I); }),
                          other.Items.end());
        if (other.Items.size() != before) other.Chosen = -1;
      }
      List.Items.clear();
      List.Chosen = -1;
    };
    strip(c.Up, true);
    strip(c.Down, false);
  }

  // Marks repeated areas invalid; the start and creator items are protected. With Full, their
  // links go too, so no chain can bring them back. The last pass leaves links alone, because
  // stripping would reset the partners' Chosen, which FillAndCompose still reads.
  void RemoveRecursiveAreas(bool Full) {
    std::vector<TRecursionItem> items(Cands.size());
    for (size_t i = 0; i < Cands.size(); ++i)
      items[i] = {Cands[i].Value, !Cands[i].Invalid, Cands[i].Anchor, Cands[i].Final || (i == 0 && P->CreatorAddr != 0)};
    RemoveRecursion(items);
    for (size_t i = 0; i < Cands.size(); ++i) {
      if (Cands[i].Invalid || items[i].Valid) continue;
      Cands[i].Invalid = true;
      Cands[i].Anchor = false;
      if (Full) RemoveLinksOf(i);
    }
  }

  // Invalidating with links leaves anchors alone.
  void InvalidateWithLinks(size_t I) {
    if (Cands[I].Anchor) return;
    Cands[I].Invalid = true;
    RemoveLinksOf(I);
  }

  // ---- in-depth checks ----
  bool IsApproved(int32_t F) const {
    return F >= 0 && Functions[static_cast<size_t>(F)].Approved && !Functions[static_cast<size_t>(F)].Invalid;
  }
  int32_t ApprovedDownLink(const TStackCandidate& C) const {
    for (size_t k = 0; k < C.Down.Items.size(); ++k)
      if (IsApproved(C.Down.Items[k].Func)) return static_cast<int32_t>(k);
    return -1;
  }
  // The start and creator addresses are matched against the end of any instruction, not just a
  // call.
  bool IsStartLike(size_t I) const { return Cands[I].Final || (I == 0 && P->CreatorAddr != 0); }

  // Links candidate Q, whose call is at CallAddr, to the newer candidates that could lie in the
  // called function. With a parsed target, a candidate must have a call site in that function;
  // without one, any valid candidate may be the callee. The walk ends with the first anchor, since
  // a real frame cannot be passed over.
  void LinkCalledFunction(size_t Q, bool HasTarget, TCodeAddress CallAddr, TCodeAddress Target, bool DoApprove) {
    int32_t fi = -1;
    if (HasTarget) {
      fi = RegisterFunction(Target, WStr(), -1, false, DoApprove);
      if (fi >= 0) {
        bool unknownJump = false;
        for (const TUnknownTarget& u : Functions[static_cast<size_t>(fi)].Info.UnknownTargets) unknownJump |= !u.Call;
        // A callee that jumps to an unknown place may have handed over to another function, so
        // links without a function are added as well.
        if (unknownJump) LinkCalledFunction(Q, false, CallAddr, 0, DoApprove);
      }
    } else {
      // Such a link shows that the pass for unknown targets was already made for Q.
      for (const TStackLink& l : Cands[Q].Up.Items)
        if (l.Func < 0) return;
    }
    for (size_t L = Q + 1; L < Cands.size(); ++L) {
      TStackCandidate& later = Cands[L];
      const bool stop = later.Anchor;
      if (!later.Invalid) {
        TCallSite site;
        TCodeAddress value = later.Value;
        bool ok = true;
        if (fi >= 0) {
          site = FindCallSite(fi, 0, value, IsStartLike(L));
          ok = site.Found;
        } else if (!later.Down.Items.empty()) {
          site.CodeAddr = later.Down.Items[0].CodeAddr;
          site.Target = later.Down.Items[0].Target;
          site.HasTarget = later.Down.Items[0].HasTarget;
        }
        // An unapproved guess must not contradict a candidate whose function is already approved:
        // it needs a known function and the same call address.
        if (ok && !DoApprove) {
          for (const TStackLink& d : later.Down.Items)
            if (IsApproved(d.Func) && (fi < 0 || d.CodeAddr != site.CodeAddr)) ok = false;
        }
        bool exists = false;
        for (const TStackLink& d : later.Down.Items) exists |= d.Link == static_cast<int32_t>(Q) && d.Func == fi;
        if (ok && !exists) {
          // Both halves are added together, because RemoveLinksOf and the scoring rely on the
          // pairing.
          TStackLink down;
          down.Link = static_cast<int32_t>(Q);
          down.CodeAddr = site.CodeAddr;
          down.HasTarget = site.HasTarget;
          down.Target = site.Target;
          down.Func = fi;
          later.Down.Items.push_back(down);
          TStackLink up;
          up.Link = static_cast<int32_t>(L);
          up.CodeAddr = CallAddr;
          up.HasTarget = HasTarget;
          up.Target = Target;
          up.Func = fi;
          Cands[Q].Up.Items.push_back(up);
        }
      }
      if (stop) break;
    }
  }

  // Settles which function a candidate belongs to and links it to its callees. Candidates are
  // handled oldest first, so functions approved by a caller's call are already known when its
  // callees are examined.
  void InDeepCheck(size_t I) {
    int32_t approved = ApprovedDownLink(Cands[I]);
    if (approved < 0) {
      for (size_t f = 0; f < Functions.size(); ++f) {
        if (!IsApproved(static_cast<int32_t>(f)) || !InCodeAreas(Functions[f].Info, Cands[I].Value)) continue;
        TCodeAddress value = Cands[I].Value;
        const TCallSite site = FindCallSite(static_cast<int32_t>(f), 0, value, IsStartLike(I));
        // The value lies inside an approved function but not behind one of its calls, so it is no
        // return address. An anchor stays valid even then.
        if (!site.Found) {
          InvalidateWithLinks(I);
          return;
        }
        TStackLink l;
        l.CodeAddr = site.CodeAddr;
        l.HasTarget = site.HasTarget;
        l.Target = site.Target;
        l.Func = static_cast<int32_t>(f);
        Cands[I].Down.Items.push_back(l);
        approved = static_cast<int32_t>(Cands[I].Down.Items.size()) - 1;
        break;
      }
    }
    if (approved >= 0) {
      // Copied, and the functions to rule out are collected first, because InvalidateFunction
      // erases from the list being read.
      const TStackLink chosen = Cands[I].Down.Items[static_cast<size_t>(approved)];
      std::vector<int32_t> ruledOut;
      for (const TStackLink& l : Cands[I].Down.Items)
        if (l.CodeAddr != chosen.CodeAddr && l.Func >= 0 && l.Func != chosen.Func) ruledOut.push_back(l.Func);
      for (int32_t f : ruledOut) InvalidateFunction(f);
      LinkCalledFunction(I, chosen.HasTarget, chosen.CodeAddr, chosen.Target, true);
      return;
    }
    // No function knows the candidate: look for a call that ends at it.
    const TCodeAddress v = Cands[I].Value;
    if (v <= 7 || !Readable(v - 1)) return;
    // A call takes 2 to 7 bytes, so it can start from v - 7 to v - 2. The start is raised to the
    // beginning of the readable region when that lies higher.
    TCodeAddress first = v - 7, last = 0;
    TCodeAddress regionFirst = 0;
    if (Mem().Region(v - 1, regionFirst, last)) first = std::max(first, regionFirst);
    for (TCodeAddress a = first; a <= v - 2; ++a) {
      TInstructionInfo ins;
      // More than one start can decode to a call ending at v. The first gives the Down entry if
      // there is none, but links are tried for each, without approval.
      if (!DecodeInstruction(Mem(), a, ins) || !ins.Call || ins.Next != v) continue;
      if (Cands[I].Down.Items.empty()) {
        TStackLink l;
        l.CodeAddr = a;
        l.HasTarget = ins.Target != 0;
        l.Target = ins.Target;
        Cands[I].Down.Items.push_back(l);
      }
      LinkCalledFunction(I, ins.Target != 0, a, ins.Target, false);
    }
  }

  // ---- chains ----
  int64_t ScoreLinks(bool Direct, size_t First, int64_t Last) {
    // Returns the best score of a chain from First towards Last, following Up or Down links by
    // their order, and stores the best link in Chosen. Scores are kept in Quality, so a shared
    // tail is computed once. A dead end returns the bare base.
    int64_t best = kBit60;
    if (P->AbortFlag != nullptr && *P->AbortFlag) return best;
    const bool upward = static_cast<int64_t>(First) < Last;
    TLinkList& list = upward ? Cands[First].Up : Cands[First].Down;
    for (size_t k = 0; k < list.Items.size(); ++k) {
      if (list.Items[k].Link == -1) continue;
      if (list.Items[k].Quality == 0) {
        const TStackLink l = list.Items[k];
        const bool known = l.Func >= 0;
        int64_t q;
        if (l.Link == Last)
          q = known ? 0x7000000000000000LL : 0x5000000000000000LL;
        else
          q = ScoreLinks(Direct && known, static_cast<size_t>(l.Link), Last);
        // The exponent b ranks the evidence. An approved, known link on a direct chain with lines
        // on both ends gets 14 + 14 + 14 + 9 = 51 and adds 2^51; a link without a function adds 1.
        // The terms add up along the chain.
        int32_t b = 0;
        if (!known) {
          q &= ~kBit61;
        } else {
          b = 14;
          if (Direct || (q & kBit61) != 0) b += 14;
          if (IsApproved(l.Func)) b += 14;
          const TStackCandidate& a = Cands[First];
          const TStackCandidate& z = Cands[static_cast<size_t>(l.Link)];
          if (a.Module >= 0 && z.Module >= 0 && HasDebug(Image.Modules[static_cast<size_t>(a.Module)])) {
            b += 3;
            if (LineAt(a.Module, a.Value - 1) > 0) {
              b += 3;
              if (HasDebug(Image.Modules[static_cast<size_t>(z.Module)]) && LineAt(z.Module, z.Value - 1) > 0) b += 3;
            }
          }
        }
        // The list may have moved while the partner was scored; address it again.
        TLinkList& again = upward ? Cands[First].Up : Cands[First].Down;
        again.Items[k].Quality = q + (int64_t{1} << b);
      }
      TLinkList& now = upward ? Cands[First].Up : Cands[First].Down;
      if (now.Items[k].Quality > best) {
        best = now.Items[k].Quality;
        now.Chosen = static_cast<int32_t>(k);
      }
    }
    return best;
  }

  void ResolveAnchorGap(int64_t Lo, int64_t Hi) {
    if (Hi - Lo < 2) return;
    // Scoring from the older end comes first; the other direction is tried just when no chain got
    // through. A Lo of -1 stands for the open end below the oldest anchor, where only the downward
    // direction exists.
    const int64_t up = Lo < 0 ? 0 : ScoreLinks(true, static_cast<size_t>(Lo), Hi);
    const int64_t down = (up & kBit62) != 0 ? 0 : ScoreLinks(true, static_cast<size_t>(Hi), Lo);
    // Everything in the gap is dropped, then the winning chain is marked valid again. Without
    // links both scores are equal and the gap stays empty.
    for (int64_t i = Lo + 1; i < Hi; ++i) Cands[static_cast<size_t>(i)].Invalid = true;
    if (up > down) {
      for (int64_t cur = Lo; cur != Hi;) {
        const TLinkList& list = Cands[static_cast<size_t>(cur)].Up;
        if (list.Chosen < 0) break;
        const int64_t next = list.Items[static_cast<size_t>(list.Chosen)].Link;
        // A step must move towards the far end and stay within the gap; this also guarantees that
        // the loop ends.
        if (next <= cur || next > Hi) break;
        cur = next;
        Cands[static_cast<size_t>(cur)].Invalid = false;
      }
    } else {
      for (int64_t cur = Hi; cur != Lo;) {
        const TLinkList& list = Cands[static_cast<size_t>(cur)].Down;
        if (list.Chosen < 0) break;
        const int64_t next = list.Items[static_cast<size_t>(list.Chosen)].Link;
        if (next >= cur || next < Lo || next < 0) break;
        cur = next;
        Cands[static_cast<size_t>(cur)].Invalid = false;
      }
    }
  }

  void RealizeOptimalLinkChains() {
    if (Cands.empty()) return;
    const int64_t high = static_cast<int64_t>(Cands.size()) - 1;
    int64_t h = high;
    // Splits the list at its anchors, newest gap first. The newest candidate serves as the upper
    // end even if it is not an anchor.
    for (int64_t i = high - 1; i >= 0; --i) {
      CheckAbort();
      if (!Cands[static_cast<size_t>(i)].Anchor) continue;
      ResolveAnchorGap(i, h);
      h = i;
      // With 10 candidates and an anchor at 4 this reports 650 + 5 * 350 / 10 = 825.
      Progress(static_cast<int32_t>(650 + (high - i) * 350 / (high + 1)));
    }
    ResolveAnchorGap(-1, h);
  }

  // ---- output ----
  WStr FillAndCompose() {
    // Frames use the same indexes as the candidates, which gives ComposeStackText its oldest-first
    // order, although the loop runs from the newest down.
    std::vector<TStackFrameOut> frames(Cands.size());
    TStackOutputOptions options = P->Output;
    options.AddressDigits = 8;
    bool abnormal = P->AbnormalTermination;
    bool preparedPending = P->PreparedStack != nullptr && !P->PreparedStack->empty();
    bool afterHandler = false;
    bool first = true;
    for (int64_t i = static_cast<int64_t>(Cands.size()) - 1; i >= 0; --i) {
      CheckAbort();
      const size_t idx = static_cast<size_t>(i);
      TStackCandidate& c = Cands[idx];
      TStackFrameOut& f = frames[idx];
      f.Valid = !c.Invalid;
      f.Final = c.Final;
      f.Creator = idx == 0 && P->CreatorAddr != 0;
      if (c.Invalid) continue;
      // An approved link supplies address, name and function start together. Without one, the code
      // address comes from the first known call site, then from the chosen Up link, and failing
      // both it is the candidate's value.
      const int32_t approved = ApprovedDownLink(c);
      if (approved >= 0) {
        const TStackLink& l = c.Down.Items[static_cast<size_t>(approved)];
        const TTraceFunction& fn = Functions[static_cast<size_t>(l.Func)];
        f.CodeAddress = l.CodeAddr;
        f.FunctionName = fn.Name;
        f.FunctionAddress = fn.Info.EntryPoint;
      } else {
        f.CodeAddress = c.Value;
        bool done = false;
        for (const TStackLink& l : c.Down.Items)
          if (l.CodeAddr != 0) {
            f.CodeAddress = l.CodeAddr;
            done = true;
            break;
          }
        if (!done && c.Up.Chosen >= 0) f.CodeAddress = c.Up.Items[static_cast<size_t>(c.Up.Chosen)].CodeAddr;
      }
      // The faulting instruction is known: no link may move the start line elsewhere.
      if (c.Final && P->ExtException) f.CodeAddress = P->ExceptAddr;
      const int32_t module = ModuleOf(static_cast<TCodeAddress>(f.CodeAddress));
      f.HasModule = module >= 0;
      if (!f.HasModule) {
        f.ModuleName = u"???";
      } else {
        const TTraceImageModule& m = Image.Modules[static_cast<size_t>(module)];
        f.ModuleName = FileNameOfPath(Utf8ToWideStr(m.FileName));
        if (HasDebug(m) && f.CodeAddress >= m.CodeStart) {
          const TCodeAddress code = static_cast<TCodeAddress>(f.CodeAddress);
          if (f.FunctionName.empty()) {
            WStr name;
            TCodeAddress at = 0;
            if (PublicAt(module, code, name, at)) {
              f.FunctionName = name;
              f.FunctionAddress = at;
            }
          }
          f.UnitName = m.Map->FindSegment(true, ToMap(m, code)).Unit_;
          f.Line = std::max(0, m.Map->FindLine(ToMap(m, code)));
          if (f.Line > 0 && options.ShowRelativeLines && f.FunctionAddress != 0) {
            const int32_t firstLine = LineAt(module, static_cast<TCodeAddress>(f.FunctionAddress));
            if (firstLine > 0) {
              f.AbsLine = f.Line;
              f.Line -= firstLine;
            }
          }
          // Collects one module|info entry per module, compared without regard to ASCII case.
          if (P->MinDebugInfoList != nullptr && !m.Map->MinDebugInfo().empty()) {
            const WStr entry = f.ModuleName + u"|" + Utf8ToWideStr(m.Map->MinDebugInfo());
            bool listed = false;
            for (const WStr& e : *P->MinDebugInfoList) listed |= LowerAscii(e) == LowerAscii(entry);
            if (!listed) P->MinDebugInfoList->push_back(entry);
          }
        }
      }
      // Taken before the filters below, so it is the newest valid frame's address even when that
      // frame is then dropped.
      if (first && P->TopCodeAddress != nullptr) *P->TopCodeAddress = static_cast<TCodeAddress>(f.CodeAddress);
      first = false;
      // Frames of the run time's throw routine and of the system's exception dispatch are noise.
      if (abnormal && (f.FunctionName == u"_ThrowExceptionLDTC" || f.FunctionName == u"_ReThrowException")) {
        abnormal = false;
        // Drops this frame and everything newer. Those frames were filled earlier in the loop, so
        // their Valid flags must be cleared too.
        for (size_t k = idx; k < Cands.size(); ++k) Cands[k].Invalid = true, frames[k].Valid = false;
        continue;
      }
      if (afterHandler && f.FunctionName == u"KiUserExceptionDispatcher") {
        c.Invalid = true;
        f.Valid = false;
      }
      // The first named frame after the handler closes the window in which the system's dispatcher
      // is dropped; unnamed frames leave it open.
      if (!f.FunctionName.empty()) afterHandler = false;
      if (preparedPending && f.FunctionName == u"__ExceptionHandler") {
        preparedPending = false;
        // Removes the frames from the handler up to the start item, which is kept as the last
        // candidate.
        for (size_t k = idx; k + 1 < Cands.size(); ++k) Cands[k].Invalid = true, frames[k].Valid = false;
        afterHandler = true;
      }
    }
    TStackOutputs outputs;
    outputs.Callstack = P->Callstack;
    outputs.ExceptFunctionAddress = P->ExceptFunctionAddress;
    outputs.ExceptCodeAddress = P->ExceptCodeAddress;
    outputs.Checksums = P->Checksums;
    outputs.AbortFlag = P->AbortFlag;
    return ComposeStackText(frames, options, outputs);
  }

  WStr Trace(const TTraceParams& Params) {
    // Points at the caller's parameters, which the phases read for the rest of this call.
    P = &Params;
    Cands.clear();
    if (Params.Callstack != nullptr) Params.Callstack->clear();
    if (Params.TopCodeAddress != nullptr) *Params.TopCodeAddress = 0;
    if (Params.MinDebugInfoList != nullptr) Params.MinDebugInfoList->clear();
    if (Image.Memory == nullptr || Params.StackTop <= Params.StackBottom) return WStr();
    StackBase = Params.StackBottom;
    StackCopy.assign(Params.StackTop - Params.StackBottom, 0);
    // The range must be readable as a whole; otherwise the result is empty text.
    if (!Mem().Read(Params.StackBottom, StackCopy.data(), static_cast<uint32_t>(StackCopy.size()))) return WStr();
    // Updated before each phase, so that a failure can name the step it happened in.
    const char16_t* phase = u"CollectPossibleStackItems";
    try {
      CheckAbort();
      CollectPossibleStackItems();
      Progress(25);
      phase = u"RemoveRecursiveStackAreas";
      CheckAbort();
      RemoveRecursiveAreas(true);
      phase = u"InDeepChecks";
      CheckAbort();
      const size_t count = Cands.size();
      // The creator item is not examined. Candidates are no longer added at this point, so count
      // holds to the end.
      for (size_t i = P->CreatorAddr != 0 ? 1 : 0; i < count; ++i) {
        CheckAbort();
        if (!Cands[i].Invalid) InDeepCheck(i);
        Progress(static_cast<int32_t>(25 + i * 625 / count));
      }
      Progress(650);
      if (!P->SkipLinkChains) {
        phase = u"RealizeOptimalLinkChains";
        CheckAbort();
        RealizeOptimalLinkChains();
      }
      Progress(1000);
      phase = u"RemoveRecursiveAreas";
      CheckAbort();
      RemoveRecursiveAreas(false);
      phase = u"FillFinalOutput";
      CheckAbort();
      return FillAndCompose();
    } catch (const TAborted&) {
      // An abort gives empty text and an empty Callstack, also when composing had already begun.
      if (Params.Callstack != nullptr) Params.Callstack->clear();
      return WStr();
    } catch (...) {
      return InternalErrorText(phase, Params.Output.ShowRelativeAddrs, Params.Output.ShowRelativeLines);
    }
  }
};

TStackTracer32::TStackTracer32(TTraceImage Image) : FImpl(std::make_shared<Impl>(std::move(Image))) {}

WStr TStackTracer32::TraceCallStack(const TTraceParams& Params) {
  // The candidates, the stack copy and the function list belong to the shared Impl, so traces of
  // one tracer must run one after another.
  std::lock_guard<std::mutex> guard(FLock);
  return FImpl->Trace(Params);
}

}  // namespace qel
