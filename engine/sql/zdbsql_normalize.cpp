// Condition normalisation and optimisation marking: what a row filter or a WHERE condition goes
// through before it runs against a table with indexes. The table knowledge (row size and count, which
// index serves a condition) comes from the expression's hooks; the marks end up in the plan text.

#include "engine/sql/zdbsql_normalize.h"

#include "engine/foundation/zdbstring_compare.h"
#include "engine/sql/zdbsql_compiled.h"
#include "engine/sql/zdbsql_walk.h"

namespace zdb {

namespace {

bool IsContainsNode(const TZDBExprToken* node) {
  return node != nullptr && node->TokenType == ttEXTBINARY && IsContainsOperator(node->TokenOperator);
}

bool IsAndOr(const TZDBExprToken* node) {
  return node != nullptr && node->TokenType == ttBINARY && (node->TokenOperator == toAND || node->TokenOperator == toOR);
}

bool IsAnd(const TZDBExprToken* node) {
  return node != nullptr && node->TokenType == ttBINARY && node->TokenOperator == toAND;
}

void SetIgnoreCaseOption(TZDBExprToken* node, bool caseInsensitiveMatch) {
  // The option may add case-insensitivity, never take it away.
  if (node != nullptr && !node->GetIgnoreCase()) node->SetIgnoreCase(caseInsensitiveMatch);
}

void NormalizeComparison(TZDBExprToken* node, bool caseInsensitiveMatch, bool noPartialMatch) {
  if (!ContainsColumnRef(node->GetLeftToken())) ReverseComparison(*node);
  TZDBExprToken* left = node->GetLeftToken();
  TZDBExprToken* right = node->GetRightToken();
  if (right == nullptr || right->TokenType != ttCONST || right->GetDataType() != DataTypeCharacter) return;
  if (node->TokenOperator == toEQ || node->TokenOperator == toNE) SetIgnoreCaseOption(left, caseInsensitiveMatch);
  if (node->PartialLength != 0 || noPartialMatch) return;
  if (!IsPrefixPattern(right->TokenConstant, u'*', 0)) return;
  String prefix = right->TokenConstant;
  const int32_t length = StripTrailingWildcards(prefix, u'*', 0);
  if (length > 0) {
    node->PartialLength = length;
    right->TokenConstant = prefix;
    return;
  }
  // The bare "*": equal means "has any value", not equal "has none" (the negation of the former, as
  // NOT (name = '*') also reads).
  if (node->TokenOperator != toEQ && node->TokenOperator != toNE) return;
  node->SetLeftToken(nullptr);
  node->SetRightToken(nullptr);
  node->TokenType = ttEXTBINARY;
  node->TokenOperator = node->TokenOperator == toEQ ? toISNOTNULL : toISNULL;
  right->SetDataType(DataTypeNone);
  right->TokenConstant = u"NULL";
  node->AddArgument(left);
  node->AddArgument(right);
}

}  // namespace

void NormalizeCondition(TZDBExprToken* Node, bool CaseInsensitiveMatch, bool NoPartialMatch) {
  if (Node == nullptr) return;
  switch (Node->TokenType) {
    case ttBINARY: {
      if (IsComparisonOperator(Node->TokenOperator) &&
          ContainsColumnRef(Node->GetLeftToken()) != ContainsColumnRef(Node->GetRightToken())) {
        NormalizeComparison(Node, CaseInsensitiveMatch, NoPartialMatch);
        return;
      }
      NormalizeCondition(Node->GetLeftToken(), CaseInsensitiveMatch, NoPartialMatch);
      NormalizeCondition(Node->GetRightToken(), CaseInsensitiveMatch, NoPartialMatch);
      return;
    }
    case ttEXTBINARY:
      if (Node->GetNumArguments() > 0) SetIgnoreCaseOption(Node->GetArgument(0), CaseInsensitiveMatch);
      [[fallthrough]];
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t i = 0; i < Node->GetNumArguments(); ++i)
        NormalizeCondition(Node->GetArgument(i), CaseInsensitiveMatch, NoPartialMatch);
      return;
    case ttUNARY:
      NormalizeCondition(Node->GetLeftToken(), CaseInsensitiveMatch, NoPartialMatch);
      return;
    default:
      return;
  }
}

int32_t CombineOptimizeTypes(int32_t Left, int32_t Right) { return Left == Right ? Left : 1; }

int32_t CombineOrOptimizeTypes(int32_t Left, bool LeftIsContains, int32_t Right, bool RightIsContains) {
  if (Left == Right) return Left;
  if (Left == 2) return LeftIsContains ? 1 : 0;
  if (Right == 2) return RightIsContains ? 1 : 0;
  return 0;
}

void CombineOptimizeNames(TZDBExprToken& Node) {
  const TZDBExprToken* left = Node.GetLeftToken();
  const TZDBExprToken* right = Node.GetRightToken();
  if (left == nullptr || right == nullptr) return;
  if (left->OptimizeType != right->OptimizeType || !TextEqualsIgnoreCase(left->OptimizeName, right->OptimizeName)) {
    Node.OptimizeName.clear();
    return;
  }
  if (left->LastOptimizeType != 0)
    Node.LastOptimizeType = left->LastOptimizeType;
  else if (right->LastOptimizeType != 0)
    Node.LastOptimizeType = right->LastOptimizeType;
  Node.OptimizeName = left->OptimizeName;
  if (TextEqualsIgnoreCase(left->OptimizeHintName, right->OptimizeHintName) || right->OptimizeHintName.empty())
    Node.OptimizeHintName = left->OptimizeHintName;
  else if (left->OptimizeHintName.empty())
    Node.OptimizeHintName = right->OptimizeHintName;
  else
    Node.OptimizeHintName = left->OptimizeHintName + u"," + right->OptimizeHintName;
}

namespace {

TZDBExprToken* BetterCondition(TZDBExprToken* a, TZDBExprToken* b, bool cost) {
  if (cost && a->OptimizeCost != b->OptimizeCost) return a->OptimizeCost < b->OptimizeCost ? a : b;
  return a->OptimizeType > b->OptimizeType ? a : b;
}

TZDBExprToken* BestAndTerm(TZDBExprToken* node, bool cost) {
  if (!IsAnd(node) || node->GetLeftToken() == nullptr || node->GetRightToken() == nullptr) return node;
  node->GetLeftToken()->Level = node->Level + 1;
  node->GetRightToken()->Level = node->Level + 1;
  return BetterCondition(BestAndTerm(node->GetLeftToken(), cost), BestAndTerm(node->GetRightToken(), cost), cost);
}

}  // namespace

bool ReorderAndTerms(TZDBExprToken* Node, bool CostOptimization) {
  if (Node == nullptr) return false;
  Node->Level = 1;
  if (!IsAnd(Node) || Node->GetLeftToken() == nullptr || Node->GetRightToken() == nullptr) return false;
  Node->GetLeftToken()->Level = 2;
  Node->GetRightToken()->Level = 2;
  TZDBExprToken* bestLeft = BestAndTerm(Node->GetLeftToken(), CostOptimization);
  TZDBExprToken* bestRight = BestAndTerm(Node->GetRightToken(), CostOptimization);
  TZDBExprToken* winner = BetterCondition(bestLeft, bestRight, CostOptimization);
  bool changed = false;
  if (winner == bestLeft) {
    if (bestRight->Level < bestLeft->Level) {
      ExchangeTokens(bestLeft, bestRight);
      SwapOperands(*Node);
      changed = true;
    }
  } else {
    if (bestLeft->Level < bestRight->Level)
      ExchangeTokens(bestLeft, bestRight);
    else
      SwapOperands(*Node);
    changed = true;
  }
  const bool left = ReorderAndTerms(Node->GetLeftToken(), CostOptimization);
  const bool right = ReorderAndTerms(Node->GetRightToken(), CostOptimization);
  return changed || left || right;
}

bool LinkColumnRefs(const TZDBExprToken* Target, TZDBExprToken* Node) {
  if (Node == nullptr) return false;
  switch (Node->TokenType) {
    case ttCOLUMNREF:
      if (Node->SourceToken == nullptr || Target == nullptr || Node->SourceToken == Target) return false;
      Node->TokenType = ttLINKEDCOLUMNREF;
      return true;
    case ttLINKEDCOLUMNREF:
      if (Target != nullptr && Node->SourceToken != nullptr && Node->SourceToken != Target) return false;
      Node->TokenType = ttCOLUMNREF;
      return true;
    case ttBINARY: {
      const bool left = LinkColumnRefs(Target, Node->GetLeftToken());
      const bool right = LinkColumnRefs(Target, Node->GetRightToken());
      return left || right;
    }
    case ttUNARY:
      return LinkColumnRefs(Target, Node->GetLeftToken());
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE: {
      bool changed = false;
      for (int32_t i = 0; i < Node->GetNumArguments(); ++i) changed = LinkColumnRefs(Target, Node->GetArgument(i)) || changed;
      return changed;
    }
    default:
      return false;
  }
}

// ---- The services of the compiled expression -------------------------------------------------------------

void TZDBCompiledExpr::Normalize(bool CaseInsensitiveMatch, bool NoPartialMatch) {
  if (!GetCompiled()) return;
  NormalizeCondition(FTokens, CaseInsensitiveMatch, NoPartialMatch);
  if (FTokens != nullptr) {
    TZDBExprToken* parent = FTokens->UpperToken;
    FTokens = PushNot(FTokens, false);
    if (FTokens != nullptr) FTokens->UpperToken = parent;
  }
}

void TZDBCompiledExpr::Optimize() {
  if (!GetCompiled() || FTokens == nullptr) return;
  CostCondition(FTokens);
  if (ReorderAndTerms(FTokens, CostOptimization)) CostCondition(FTokens);
  FinalizeOptimization(FTokens);
}

bool TZDBCompiledExpr::SetupLinkedColumns(TZDBExprToken* TargetTableToken) {
  if (!GetCompiled()) return false;
  return LinkColumnRefs(TargetTableToken, FTokens);
}

void TZDBCompiledExpr::CostCondition(TZDBExprToken* Node) {
  if (Node == nullptr) return;
  Node->OptimizeType = 0;
  // A level withdrawn by an earlier run with other figures no longer holds.
  Node->LastOptimizeType = 0;
  GetTableName(Node->OptimizeName);
  Node->OptimizeNumber = -1;
  if (CostOptimization) {
    Node->OptimizeCount = GetRowCount();
    Node->OptimizeCost = static_cast<int64_t>(GetRowSize()) * Node->OptimizeCount;
  }
  if (!ContainsColumnRef(Node)) {
    OptimizeCondition(Node, CostOptimization);
    return;
  }
  auto hasColumns = [Node](int32_t index) {
    return index < Node->GetNumArguments() && ContainsColumnRef(Node->GetArgument(index));
  };
  auto columnLike = [Node](int32_t index) {
    return index < Node->GetNumArguments() && IsColumnRefOrRow(Node->GetArgument(index));
  };
  switch (Node->TokenType) {
    case ttBINARY: {
      TZDBExprToken* left = Node->GetLeftToken();
      TZDBExprToken* right = Node->GetRightToken();
      if (IsAndOr(Node)) {
        CostCondition(left);
        CostCondition(right);
        if (left == nullptr || right == nullptr) return;
        CombineOptimizeNames(*Node);
        Node->OptimizeType = Node->TokenOperator == toAND
                                 ? CombineOptimizeTypes(left->OptimizeType, right->OptimizeType)
                                 : CombineOrOptimizeTypes(left->OptimizeType, IsContainsNode(left),
                                                          right->OptimizeType, IsContainsNode(right));
        if (CostOptimization && Node->OptimizeType == 2) {
          Node->OptimizeCount = left->OptimizeCount + right->OptimizeCount;
          Node->OptimizeCost = left->OptimizeCost + right->OptimizeCost;
        }
      } else if (IsComparisonOperator(Node->TokenOperator)) {
        if (IsColumnRefOrRow(left) && !ContainsColumnRef(right)) OptimizeCondition(Node, CostOptimization);
      }
      return;
    }
    case ttEXTBINARY: {
      bool served = false;
      switch (Node->TokenOperator) {
        case toBETWEEN:
        case toNOTBETWEEN:
          served = columnLike(0) && !hasColumns(1) && !hasColumns(2);
          break;
        case toIN:
        case toNOTIN:
          served = columnLike(0);
          for (int32_t i = 1; served && i < Node->GetNumArguments(); ++i) served = !hasColumns(i);
          break;
        case toISNULL:
        case toISNOTNULL:
          served = columnLike(0);
          break;
        default:  // LIKE and the CONTAINS family
          served = columnLike(0) && !hasColumns(1);
          break;
      }
      if (served) OptimizeCondition(Node, CostOptimization);
      return;
    }
    case ttFUNCREF:
    case ttROWVALUE:
    case ttUNARY:
      OptimizeCondition(Node, CostOptimization);
      return;
    default:
      return;
  }
}

void TZDBCompiledExpr::FinalizeOptimization(TZDBExprToken* Node) {
  if (!IsAndOr(Node) || !ContainsColumnRef(Node)) return;
  TZDBExprToken* left = Node->GetLeftToken();
  TZDBExprToken* right = Node->GetRightToken();
  if (left == nullptr || right == nullptr) return;
  FinalizeOptimization(left);
  FinalizeOptimization(right);
  if (!CostOptimization) return;
  if (Node->TokenOperator == toOR) {
    Node->OptimizeCost = left->OptimizeCost + right->OptimizeCost;
    Node->OptimizeType = CombineOrOptimizeTypes(left->OptimizeType, IsContainsNode(left), right->OptimizeType,
                                                IsContainsNode(right));
    CombineOptimizeNames(*Node);
    return;
  }
  auto combine = [&]() {
    Node->OptimizeCost = left->OptimizeCost + right->OptimizeCost;
    Node->OptimizeType = CombineOptimizeTypes(left->OptimizeType, right->OptimizeType);
    CombineOptimizeNames(*Node);
  };
  if (IsContainsNode(left) || IsContainsNode(right)) {
    combine();
    return;
  }
  // The cheaper term runs first; when reading the rows it leaves costs less than the other term's
  // index, that index is withdrawn.
  const bool leftCheaper = left->OptimizeCost < right->OptimizeCost;
  if (left->OptimizeCost == right->OptimizeCost) {
    combine();
    return;
  }
  TZDBExprToken* cheap = leftCheaper ? left : right;
  TZDBExprToken* dear = leftCheaper ? right : left;
  const int64_t scan = static_cast<int64_t>(cheap->OptimizeCount) * GetRowSize();
  if (scan >= dear->OptimizeCost) return;
  dear->LastOptimizeType = dear->OptimizeType;
  dear->OptimizeType = 0;
  GetTableName(dear->OptimizeName);
  dear->OptimizeHintName.clear();
  dear->OptimizeCount = cheap->OptimizeCount;
  dear->OptimizeCost = scan;
  Node->OptimizeCount = cheap->OptimizeCount;
  combine();
  if (!leftCheaper) SwapOperands(*Node);
}

}  // namespace zdb
