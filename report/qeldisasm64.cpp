// The instruction line and the function listing of 64-bit code.
//
// The listing walks the function from its start to its end instruction by instruction: compiled
// 64-bit code keeps its jump tables in read-only data, so a straight walk meets every instruction of
// the function; what lies past an undecodable byte is shown byte by byte until decoding agrees again.

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "report/qeldisasm64.h"
#include "report/qeldisasm_decoded.h"

namespace qel {
namespace {

using disasm::TDecoded;

// Sixteen digits with leading zeros, so each address fills the address column exactly; 20 bytes
// hold them and the terminating zero.
std::string Hex16(uint64_t value) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

// No leading zeros: $401000 gives "401000". Both a label's own line and the branches to it are
// spelled through this, so they match.
std::string HexPlain(uint64_t value) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
  return buf;
}

constexpr size_t kAddressWidth = 16;
// Zero-based columns: mnemonic at 19, operands at 27, comment at 48. The comment text brings two
// blanks of its own, so its semicolon stands at 50.
constexpr size_t kMnemonicColumn = kAddressWidth + 3;
constexpr size_t kOperandColumn = kMnemonicColumn + 8;
constexpr size_t kCommentColumn = kOperandColumn + 21;

// The name of a routine at Target, following one jump stub (an import slot's jump, possibly behind an
// endbr64) when Target itself has none.
std::string TargetName(const TCodeReader64& reader, const TCodeSymbols64& symbols, TCodeAddress64 target) {
  std::string name = symbols.Label(target);
  if (!name.empty()) return name;
  TCodeAddress64 at = target;
  // Two steps are enough for an endbr64 and the jump behind it. The first unconditional jump
  // decides the answer, so chains of stubs are not followed.
  for (int step = 0; step < 2; ++step) {
    TInstructionInfo64 stub;
    if (!DecodeInstruction64(reader, at, stub)) return {};
    if (stub.Jmp && !stub.Conditional) return stub.Target != 0 ? symbols.Label(stub.Target) : std::string();
    if (stub.Opcode != 0x0F1E) return {};  // only an endbr64 may come first
    at = stub.Next;
  }
  return {};
}

// A branch with a known target gets its name or no comment at all. Other instructions with a
// rip-relative operand, including branches whose target is unknown, describe the addressed cell:
// first by label, then as quoted text, last as a plain address.
std::string Comment(const TCodeReader64& reader, const TCodeSymbols64& symbols, const TInstructionInfo64& info) {
  if ((info.Call || info.Jmp) && info.Target != 0) {
    const std::string name = TargetName(reader, symbols, info.Target);
    return name.empty() ? std::string() : "  ; " + name;
  }
  if (!info.RipRelative) return {};
  if (std::string name = symbols.Label(info.RipAddress); !name.empty()) return "  ; " + name;
  uint8_t bytes[100];
  uint32_t count = 0;
  // One read of 100 bytes fails as a whole if any byte is unreadable. The bytewise retry then
  // collects what lies before the gap, so a short string at the end of a readable region is still
  // shown.
  if (reader.Read(info.RipAddress, bytes, sizeof bytes))
    count = sizeof bytes;
  else
    while (count < sizeof bytes && reader.Read(info.RipAddress + count, bytes + count, 1)) ++count;
  if (std::string text; disasm::LooksLikeText(bytes, count, text)) return "  ; '" + text + "'";
  return "  ; $" + Hex16(info.RipAddress);
}

// Gives one line per byte in from .. to - 1, with CR LF only between lines. It stops at the first
// unreadable byte, so the result may be shorter than the range or empty.
std::string InvalidLines(const TCodeReader64& reader, TCodeAddress64 from, TCodeAddress64 to) {
  std::string text;
  for (TCodeAddress64 a = from; a != to; ++a) {
    uint8_t byte = 0;
    if (!reader.Read(a, &byte, 1)) break;
    if (!text.empty()) text += "\r\n";
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += Hex16(a) + "   db $" + hex;
  }
  return text;
}

}  // namespace

std::string DisassembleInstruction64(const TCodeReader64& Reader, const TCodeSymbols64* Symbols, TCodeAddress64 Address,
                                     TInstructionInfo64& Info) {
  TDecoded d;
  // Decoded twice: d carries what the text builder needs, Info is the caller's result and supplies
  // the addresses and the comment.
  disasm::Decode64(Reader, Address, d);
  DecodeInstruction64(Reader, Address, Info);
  if (Info.Next == Info.This) return {};
  if (!Info.IsValid) return InvalidLines(Reader, Info.This, Info.Next);
  std::string line = Hex16(Info.This) + "   " + disasm::InstructionText(d);
  if (Symbols != nullptr) {
    if (const std::string comment = Comment(Reader, *Symbols, Info); !comment.empty()) {
      // Only pads, never cuts: a line already past column 48 gets the comment directly behind it.
      if (line.size() < kCommentColumn) line.resize(kCommentColumn, ' ');
      line += comment;
    }
  }
  return line;
}

namespace {

// One line of the listing: its address (for the line limit and the line-number column), its text
// behind the address, and what kind of line it is.
struct TListLine {
  // The kind decides how AddLineNumbers treats the line: labels are skipped, bare address lines
  // get the number at their end, the others get a column behind the address.
  enum TKind { Instruction, Label, Address, Other } Kind = Instruction;
  TCodeAddress64 At = 0;
  std::string Text;  // the whole line, address included
};

class TListing {
 public:
  TListing(const TCodeReader64& reader, const TCodeSymbols64* symbols, const std::string& name, TCodeAddress64 function,
           TCodeAddress64 end, TCodeAddress64 exceptAddr, bool autoDelimiters)
      : FReader(reader), FSymbols(symbols), FFunction(function), FEnd(end), FExcept(exceptAddr), FAuto(autoDelimiters) {
    FEntryLabel = name.empty() ? "sub_" + HexPlain(function) : "public " + name;
  }

  // Works in two passes because a forward branch names a label further down: FTargets must be
  // complete before the first instruction line is written. Returns false when not even the first
  // byte could be decoded or shown.
  bool Build() {
    // First pass: instruction starts and the branch targets inside the function.
    std::vector<TInstructionInfo64> code;
    for (TCodeAddress64 at = FFunction; at < FEnd;) {
      TInstructionInfo64 info;
      DecodeInstruction64(FReader, at, info);
      if (info.Next == info.This) break;  // unreadable
      // Step a single byte past an undecodable spot, so that decoding can fall back into step at
      // the next address.
      if (!info.IsValid) info.Next = info.This + 1;
      if (info.Next <= at) break;  // the top of the address space
      code.push_back(info);
      // The function start is left out because the entry line already labels it. Only targets
      // encoded relative to the instruction count, not those read from a cell.
      if (info.IsValid && (info.Call || info.Jmp) && info.RelTarget && info.Target > FFunction && info.Target < FEnd)
        FTargets.insert(info.Target);
      at = info.Next;
    }
    if (code.empty()) return false;
    std::set<TCodeAddress64> starts;
    for (const TInstructionInfo64& info : code) starts.insert(info.This);
    // Drops targets that fall inside an instruction: no line starts there to carry the label, so
    // such a branch keeps its ordinary operand.
    for (auto it = FTargets.begin(); it != FTargets.end();) it = starts.count(*it) ? std::next(it) : FTargets.erase(it);

    AddLine(TListLine::Label, FFunction, Pad(Hex16(FFunction) + " " + FEntryLabel + ":", kAddressWidth + 32) +
                                             "  ; function entry point");
    // True while the last line already separates blocks, so a label after a call or jump does not
    // get a second bare address line. The entry line counts as a separator.
    bool delimited = true;
    for (size_t i = 0; i < code.size(); ++i) {
      const TInstructionInfo64& info = code[i];
      if (FAuto && FTargets.count(info.This)) {
        if (!delimited) AddLine(TListLine::Address, info.This, Hex16(info.This));
        AddLine(TListLine::Label, info.This, Hex16(info.This) + " loc_" + HexPlain(info.This) + ":");
      }
      AddLine(TListLine::Instruction, info.This, InstructionLine(info));
      delimited = false;
      if (!FAuto || !info.IsValid || i + 1 == code.size()) continue;
      const TCodeAddress64 next = info.Next;
      // Control does not run on past a return or unconditional jump, so a dashed rule follows;
      // calls and conditional jumps get just a bare address line.
      if (info.Return || (info.Jmp && !info.Conditional)) {
        AddLine(TListLine::Address, next, Hex16(next));
        AddLine(TListLine::Other, next, Hex16(next) + " ; " + std::string(57, '-'));
        AddLine(TListLine::Address, next, Hex16(next));
        delimited = true;
      } else if (info.Call || info.Conditional) {
        AddLine(TListLine::Address, next, Hex16(next));
        delimited = true;
      }
    }
    return true;
  }

  // Needs a successful Build first, and is meant to run once, since AddLineNumbers changes the
  // stored lines in place.
  std::string Text(int32_t maxLines) {
    AddLineNumbers();
    size_t first = 0, last = FLines.size();
    bool cutBefore = false, cutAfter = false;
    if (maxLines > 0) {
      const size_t n = static_cast<size_t>(maxLines);
      size_t marked = FLines.size();
      // The limit is centred on the first line at or past FExcept, which may be a label or
      // separator. When no line lies that far, nothing is cut.
      for (size_t i = 0; i < FLines.size(); ++i)
        if (FLines[i].At >= FExcept) {
          marked = i;
          break;
        }
      if (marked < FLines.size()) {
        if (marked > n * 12 / 10) {
          first = marked - n;
          cutBefore = true;
        }
        if (FLines.size() - marked - 1 > n) {
          last = marked + 1 + n;
          cutAfter = true;
        }
      }
    }
    std::string text;
    if (cutBefore) text += "[...]\r\n";
    for (size_t i = first; i < last; ++i) text += FLines[i].Text + "\r\n";
    if (cutAfter) text += "[...]\r\n";
    // Removes the final CR LF; Build always leaves the entry line, so there is one to remove.
    text.resize(text.size() - 2);
    return text;
  }

 private:
  static std::string Pad(std::string text, size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
  }

  void AddLine(TListLine::TKind kind, TCodeAddress64 at, std::string text) {
    FLines.push_back(TListLine{kind, at, std::move(text)});
  }

  std::string LabelOf(TCodeAddress64 target) const {
    if (target == FFunction) return FEntryLabel;
    if (FTargets.count(target)) return "loc_" + HexPlain(target);
    return {};
  }

  std::string InstructionLine(const TInstructionInfo64& info) const {
    std::string line;
    if (!info.IsValid) {
      line = InvalidLines(FReader, info.This, info.Next);
    } else {
      TInstructionInfo64 again;
      line = DisassembleInstruction64(FReader, FSymbols, info.This, again);
      // A branch to a label of the listing names the label instead of its operands and comment.
      if ((info.Call || info.Jmp) && info.RelTarget) {
        if (const std::string label = LabelOf(info.Target); !label.empty()) {
          // Cuts at the first blank behind the mnemonic, which drops operands and comment
          // together. "call" ends at column 23 and is padded to 27; a mnemonic reaching the
          // operand column gets one blank.
          const size_t blank = line.find(' ', kMnemonicColumn + 1);
          if (blank != std::string::npos) line.resize(blank);
          line.resize(line.size() < kOperandColumn ? kOperandColumn : line.size() + 1, ' ');
          line += label;
        }
      }
    }
    // Overwrites the middle one of the three blanks behind the address. A line number inserted
    // later at the same column pushes the marker to the right, next to the mnemonic.
    if (info.This == FExcept && line.size() > kAddressWidth + 1) line[kAddressWidth + 1] = '>';
    return line;
  }

  // With source lines known: a column of the line number behind the address, written where the
  // number changes and left blank where it repeats.
  void AddLineNumbers() {
    if (FSymbols == nullptr || !FSymbols->HasLineNumbers()) return;
    int32_t widest = 0;
    for (const TListLine& line : FLines) widest = std::max(widest, FSymbols->LineNumber(line.At));
    if (widest <= 0) return;
    const size_t width = std::to_string(widest).size();
    int32_t previous = -1;
    for (TListLine& line : FLines) {
      // Skipped before previous is updated, so the number appears on the line that follows the
      // label.
      if (line.Kind == TListLine::Label) continue;
      const int32_t number = FSymbols->LineNumber(line.At);
      std::string column = number > 0 ? std::to_string(number) : std::string();
      if (!column.empty()) column.insert(0, width - column.size(), '0');
      if (line.Kind == TListLine::Address) {
        if (number != previous && number > 0) line.Text += " " + column;
      } else if (line.Text.size() > kAddressWidth + 1) {
        const std::string cell = (number != previous && number > 0) ? column : std::string(width, ' ');
        line.Text.insert(kAddressWidth + 1, cell + " ");
      }
      // Unknown lines store 0 here, so a number that returns after such a gap is written again.
      previous = number;
    }
  }

  const TCodeReader64& FReader;
  const TCodeSymbols64* FSymbols;
  TCodeAddress64 FFunction, FEnd, FExcept;
  bool FAuto;
  std::string FEntryLabel;
  // Filled and pruned by Build's first pass, then read both for placing label lines and for naming
  // branch operands.
  std::set<TCodeAddress64> FTargets;
  std::vector<TListLine> FLines;
};

}  // namespace

std::string DisassembleFunction64(const TCodeReader64& Reader, const TCodeSymbols64* Symbols, const std::string& Name,
                                  TCodeAddress64 Function, TCodeAddress64 End, TCodeAddress64 ExceptAddr,
                                  bool AutoDelimiters, int32_t MaxLines) {
  // End is exclusive, so an empty or reversed range gives an empty text.
  if (End <= Function) return {};
  TListing listing(Reader, Symbols, Name, Function, End, ExceptAddr, AutoDelimiters);
  if (!listing.Build()) return {};
  return listing.Text(MaxLines);
}

}  // namespace qel
