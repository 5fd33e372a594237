#include "engine/sql/zdbsql_compiled.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_walk.h"

namespace zdb {

namespace {

// The first FROM table of the query that encloses Token, for the default-name hooks.
const TZDBExprToken* FirstFromTable(const TZDBExprToken* Token) {
  const TZDBExprToken* query = EnclosingQuery(Token);
  if (query == nullptr || query->GetNumArguments() <= 6) return nullptr;
  const TZDBExprToken* from = query->GetArgument(6);
  if (from == nullptr || from->GetNumArguments() == 0) return nullptr;
  return from->GetArgument(0);
}

void ReleaseTokenTree(TZDBCompiledExpr& expr, TZDBExprToken* node) {
  if (node == nullptr) return;
  ReleaseTokenTree(expr, node->GetLeftToken());
  ReleaseTokenTree(expr, node->GetRightToken());
  for (int32_t i = 0; i < node->GetNumArguments(); ++i) ReleaseTokenTree(expr, node->GetArgument(i));
  expr.ReleaseDerivedTable(node);
}

// Text without trailing blanks, then without trailing CR LF pairs, then without trailing blanks.
StringView TrimmedForCompare(StringView text) {
  auto trimBlanks = [](StringView t) {
    while (!t.empty() && t.back() == u' ') t.remove_suffix(1);
    return t;
  };
  text = trimBlanks(text);
  while (text.size() >= 2 && text[text.size() - 2] == u'\r' && text.back() == u'\n') text.remove_suffix(2);
  return trimBlanks(text);
}

// ---- Name spans for RenameSymbols ----------------------------------------------------------------

bool IsNameStart(Char c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c > 127; }
bool IsNameChar(Char c) { return IsNameStart(c) || (c >= u'0' && c <= u'9'); }

// Skips blanks (codes 0 to 32) and comments from Pos (0-based); returns the new position.
size_t SkipFiller(StringView text, size_t pos) {
  for (;;) {
    while (pos < text.size() && text[pos] <= 32) ++pos;
    if (pos + 1 < text.size() && text[pos] == u'-' && text[pos + 1] == u'-') {
      while (pos < text.size() && text[pos] != u'\r' && text[pos] != u'\n') ++pos;
    } else if (pos + 1 < text.size() && text[pos] == u'/' && text[pos + 1] == u'*') {
      const size_t end = text.find(u"*/", pos + 2);
      pos = end == StringView::npos ? text.size() : end + 2;
    } else {
      return pos;
    }
  }
}

struct TNamePart {
  size_t Start = 0;
  size_t Length = 0;
  String Value;
  bool Quoted = false;
};

// One name at Pos: an identifier or a quoted identifier (doubled quotes inside). False when none.
bool ScanNamePart(StringView text, size_t pos, TNamePart& part) {
  if (pos >= text.size()) return false;
  part = TNamePart{pos, 0, String(), false};
  if (text[pos] == u'"') {
    size_t i = pos + 1;
    for (;;) {
      if (i >= text.size()) return false;
      // Doubled quotes and doubled apostrophes read as one, as the scanner reads them.
      if ((text[i] == u'"' || text[i] == u'\'') && i + 1 < text.size() && text[i + 1] == text[i]) {
        part.Value += text[i];
        i += 2;
        continue;
      }
      if (text[i] == u'"') break;
      part.Value += text[i++];
    }
    part.Length = i + 1 - pos;
    part.Quoted = true;
    return true;
  }
  if (!IsNameStart(text[pos])) return false;
  size_t i = pos;
  while (i < text.size() && IsNameChar(text[i])) ++i;
  part.Value = String(text.substr(pos, i - pos));
  part.Length = i - pos;
  return true;
}

// The span of the last name of a dotted name that starts at Pos (0-based).
bool LastNamePart(StringView text, size_t pos, TNamePart& last) {
  if (!ScanNamePart(text, pos, last)) return false;
  for (;;) {
    const size_t dot = SkipFiller(text, last.Start + last.Length);
    if (dot >= text.size() || text[dot] != u'.') return true;
    TNamePart next;
    if (!ScanNamePart(text, SkipFiller(text, dot + 1), next)) return true;
    last = std::move(next);
  }
}

void CollectSymbols(TZDBExprToken* node, TZDBTokenType type, const String& name, std::vector<TZDBExprToken*>& found) {
  if (node == nullptr) return;
  CollectSymbols(node->GetLeftToken(), type, name, found);
  CollectSymbols(node->GetRightToken(), type, name, found);
  for (int32_t i = 0; i < node->GetNumArguments(); ++i) CollectSymbols(node->GetArgument(i), type, name, found);
  if (node->TokenType == type && TextEqualsIgnoreCase(node->Name, name)) found.push_back(node);
}

struct TPatch {
  size_t Start;
  size_t Length;
  String Text;
};

// A node that starts after a patched span moves by the change of that span's length, so that the
// tree keeps pointing at its names in the patched text (a second rename of the same compiled tree
// finds them there).
void ShiftPositions(TZDBExprToken* node, const std::vector<TPatch>& patches) {
  if (node == nullptr) return;
  ShiftPositions(node->GetLeftToken(), patches);
  ShiftPositions(node->GetRightToken(), patches);
  for (int32_t i = 0; i < node->GetNumArguments(); ++i) ShiftPositions(node->GetArgument(i), patches);
  if (node->ExprPos < 1) return;
  const size_t start = static_cast<size_t>(node->ExprPos - 1);
  int64_t delta = 0;
  for (const TPatch& patch : patches)
    if (patch.Start < start) delta += static_cast<int64_t>(patch.Text.size()) - static_cast<int64_t>(patch.Length);
  node->ExprPos = static_cast<int32_t>(node->ExprPos + delta);
}

}  // namespace

// ---- Text -----------------------------------------------------------------------------------------

void TZDBCompiledExpr::SetExpression(const String& Value) {
  if (Value == FExpression) return;
  FExpression = Value;
  FExpressionLength = static_cast<int32_t>(FExpression.size());
  ExpressionChanged();
}

// ---- Compile cycle ----------------------------------------------------------------------------------

void TZDBCompiledExpr::SetCompiled(bool Value) {
  if (FCompiling) return;
  FCompiling = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FCompiling};
  if (Value == FCompiled) return;
  Clear();
  if (Value) {
    TZDBTokenPtr tree = Parse();
    if (tree != nullptr) {
      AdoptTokens(std::move(tree));
      try {
        Validate();
        AfterCompile();
      } catch (...) {
        Clear();
        throw;
      }
    }
  } else {
    AfterDecompile();
  }
  FCompiled = Value;
}

// ---- TZDBExpr operations ------------------------------------------------------------------------------

void TZDBCompiledExpr::RaiseCompileError(const String& Message, int32_t Line, int32_t Column) {
  TZDBExpr::RaiseCompileError(Message, StartLine != 0 ? StartLine : Line, StartColumn != 0 ? StartColumn : Column);
}

void TZDBCompiledExpr::SetTokens(TZDBExprToken* Value) {
  TZDBExpr::SetTokens(Value);
  if (Value != nullptr) {
    FExpression = Value->UpperToken != nullptr ? Value->UpperToken->TokenConstant : String();
    FExpressionLength = static_cast<int32_t>(FExpression.size());
    FCompiled = true;
  } else {
    FExpression.clear();
    FExpressionLength = 0;
    FCompiled = false;
  }
}

int64_t TZDBCompiledExpr::GetMemorySize() const {
  return TZDBExpr::GetMemorySize() + static_cast<int64_t>(sizeof(*this) - sizeof(TZDBExpr)) +
         static_cast<int64_t>(FExpression.size()) * 2;
}

void TZDBCompiledExpr::Clear() {
  if (GetOwnsTokens() && FTokens != nullptr) ReleaseTokenTree(*this, FTokens);
  TZDBExpr::Clear();
}

void TZDBCompiledExpr::Assign(const TZDBExpr& FromExpr, bool CopyReferences) {
  TZDBExpr::Assign(FromExpr, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBCompiledExpr*>(&FromExpr)) {
    FCompiled = CopyReferences ? from->FCompiled : false;
    FExpression = from->FExpression;
    FExpressionLength = from->FExpressionLength;
    // Without references no tree came over, so nothing may claim to be compiled.
    if (!CopyReferences) Clear();
  }
}

bool SameSQLText(StringView A, StringView B) {
  const StringView a = TrimmedForCompare(A);
  const StringView b = TrimmedForCompare(B);
  if (a.size() != b.size()) return false;
  // The scan state follows A; where B differs in anything but letter case outside literals, the
  // texts differ, so both stay in step up to the first difference.
  enum { Code, Literal, LineComment, BlockComment } state = Code;
  for (size_t i = 0; i < a.size(); ++i) {
    const Char ca = a[i];
    const Char cb = b[i];
    if (state == Literal) {
      if (ca != cb) return false;
      if (ca == u'\'') state = Code;  // a doubled quote leaves and enters again
      continue;
    }
    if (ca != cb && !TextEqualsIgnoreCase(StringView(&ca, 1), StringView(&cb, 1))) return false;
    switch (state) {
      case Code:
        if (ca == u'\'')
          state = Literal;
        else if (ca == u'-' && i + 1 < a.size() && a[i + 1] == u'-')
          state = LineComment;
        else if (ca == u'/' && i + 1 < a.size() && a[i + 1] == u'*')
          state = BlockComment;
        break;
      case LineComment:
        if (ca == u'\n' || ca == u'\r') state = Code;
        break;
      case BlockComment:
        if (ca == u'/' && i > 0 && a[i - 1] == u'*') state = Code;
        break;
      default: break;
    }
  }
  return true;
}

bool TZDBCompiledExpr::Compare(const TZDBExpr& Expr) const {
  const auto* other = dynamic_cast<const TZDBCompiledExpr*>(&Expr);
  if (other == nullptr) return false;
  return SameSQLText(FExpression, other->FExpression);
}

void TZDBCompiledExpr::Save(TZDBStream& Stream) {
  auto* memory = dynamic_cast<TZDBMemoryStream*>(&Stream);
  if (memory == nullptr) throw EZDBRuntimeError(u"A compiled expression is saved to a memory stream only");
  memory->WriteString(FExpression);
}

void TZDBCompiledExpr::Load(TZDBStream& Stream) {
  auto* memory = dynamic_cast<TZDBMemoryStream*>(&Stream);
  if (memory == nullptr) throw EZDBRuntimeError(u"A compiled expression is loaded from a memory stream only");
  String text;
  memory->ReadString(text);
  if (text == FExpression) return;
  FExpression = std::move(text);
  FExpressionLength = static_cast<int32_t>(FExpression.size());
  Decompile();
}

// ---- Hooks -------------------------------------------------------------------------------------------

void TZDBCompiledExpr::GetDefaultDatabaseName(TZDBExprToken* Token, String& Name) {
  Name.clear();
  if (Token == nullptr || Token->TokenType != ttCOLUMNREF) return;
  if (const TZDBExprToken* table = FirstFromTable(Token)) Name = table->DatabaseName;
}

void TZDBCompiledExpr::GetDefaultSchemaName(TZDBExprToken* Token, String& Name) {
  Name.clear();
  if (const TZDBExprToken* table = FirstFromTable(Token)) Name = table->SourceName;
}

void TZDBCompiledExpr::GetDefaultTableName(TZDBExprToken* Token, String& Name) {
  Name.clear();
  if (const TZDBExprToken* table = FirstFromTable(Token)) Name = table->Name;
}

void TZDBCompiledExpr::OptimizeCondition(TZDBExprToken* Token, bool) {
  Token->OptimizeType = 0;
  Token->OptimizeCount = 0;
  Token->OptimizeCost = 0;
  Token->OptimizeName.clear();
  Token->OptimizeHintName.clear();
}

void TZDBCompiledExpr::Build(TZDBExprToken*, bool, String& Text, bool, bool) { Text.clear(); }

// ---- Services ----------------------------------------------------------------------------------------

String TZDBCompiledExpr::GetPlan() {
  String text;
  Build(FTokens, true, text, true, CostOptimization);
  return text;
}

void TZDBCompiledExpr::RenameSymbols(TZDBTokenType SymbolType, const String& OldName, const String& NewName) {
  Compile();
  std::vector<TZDBExprToken*> nodes;
  CollectSymbols(FTokens, SymbolType, OldName, nodes);
  std::vector<TPatch> patches;
  const StringView text(FExpression);
  for (TZDBExprToken* node : nodes) {
    const size_t start = node->ExprPos >= 1 ? static_cast<size_t>(node->ExprPos - 1) : text.size();
    TNamePart part;
    // Only a span that reads as the old name is patched; nodes the parser made without a text of
    // their own (the copies of a CASE operand share the original's position) are handled once.
    if (!LastNamePart(text, start, part) || !TextEqualsIgnoreCase(part.Value, OldName)) continue;
    node->Name = NewName;
    const bool seen = std::any_of(patches.begin(), patches.end(), [&](const TPatch& p) { return p.Start == part.Start; });
    if (seen) continue;
    String replacement = !part.Quoted && IsPlainIdentifier(NewName)
                             ? NewName
                             : QuoteIdentifier(ReplaceText(NewName, u"'", u"''", false));
    patches.push_back(TPatch{part.Start, part.Length, std::move(replacement)});
  }
  // From the end backwards, so that every span still stands where the scan found it.
  std::sort(patches.begin(), patches.end(), [](const TPatch& a, const TPatch& b) { return a.Start > b.Start; });
  for (const TPatch& patch : patches) FExpression.replace(patch.Start, patch.Length, patch.Text);
  FExpressionLength = static_cast<int32_t>(FExpression.size());
  ShiftPositions(FTokens, patches);
}

}  // namespace zdb
