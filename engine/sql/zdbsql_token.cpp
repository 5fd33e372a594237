/*
 * Implements the nodes of the expression tree, the operations on whole trees and the holder that
 * keeps a tree. Nodes link their operands and arguments by plain pointers, and deleting one node
 * leaves its children alone; FreeTokenTree is what frees a tree. A clone is made in two steps:
 * CopyTree duplicates the nodes, each remembering its source, and RelinkTree then turns references
 * from the source nodes to their copies. The operator rewrites change a tree in place. TZDBExpr
 * either owns a clone or borrows the tree it is given, as GetOwnsTokens decides.
 */
#include "engine/sql/zdbsql_token.h"

#include <algorithm>
#include <utility>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbvalue_contained.h"

namespace zdb {

namespace {

// Turns each item of the two lists into its own name as text. The name functions index the arrays
// by value, so the order of the lists has to match the values.
#define ZDB_SQL_NAME_ITEM(name) #name,
constexpr const char* kTokenTypeNames[] = {ZDB_SQL_TOKEN_TYPES(ZDB_SQL_NAME_ITEM)};
constexpr const char* kOperatorNames[] = {ZDB_SQL_OPERATORS(ZDB_SQL_NAME_ITEM)};
#undef ZDB_SQL_NAME_ITEM

// Pins the counts and the borders of the operator groups. An operator inserted in the middle
// shifts the values behind it, and the build stops here instead of letting range tests go wrong.
static_assert(std::size(kTokenTypeNames) == 61);
static_assert(std::size(kOperatorNames) == 257);
static_assert(toABORTED == 17 && toUPPER == 109 && toBETWEEN == 110 && toNOTLIKE == 121);
static_assert(toALL == 122 && toUNCORRELATED == 142 && toAFTERALL == 143 && toUNIQUE == 181);
static_assert(toABORT == 182 && toWHILE == 214 && toALTER == 215 && toVERIFYTABLE == 256);

// The token has no storage size of its own; the helpers still want one.
constexpr int32_t kTokenCharacterSet = CharacterSetUnicode;

// Counts two bytes for each UTF-16 unit, without spare capacity.
int64_t TextBytes(const String& text) { return static_cast<int64_t>(text.size()) * 2; }

}  // namespace

// A value past the end gives an empty string, not null, so the result can be printed as it is.
const char* TokenTypeName(TZDBTokenType Value) {
  return Value < std::size(kTokenTypeNames) ? kTokenTypeNames[Value] : "";
}

const char* TokenOperatorName(TZDBTokenOperator Value) {
  return Value < std::size(kOperatorNames) ? kOperatorNames[Value] : "";
}

// ---- Node ---------------------------------------------------------------------------------------

TZDBExprToken::TZDBExprToken() = default;
// The value goes first, while the node is whole: a value that runs a query looks at its own node's
// arguments as it goes.
TZDBExprToken::~TZDBExprToken() { Value.reset(); }

// Frees the whole subtree, not one node. A token therefore has to be released from its pointer
// when a parent takes it, or it would be deleted twice.
void TZDBTokenTreeDeleter::operator()(TZDBExprToken* Node) const { FreeTokenTree(Node); }

// The other attributes are passed along so that they can be brought in line with the new type. An
// unchanged type returns early and leaves them as they are. The size is something the helper
// demands and the node does not keep.
void TZDBExprToken::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  int32_t size = 0;
  ApplyDataType(kTokenCharacterSet, Value, FDataType, FSubType, FLength, size, FScale, Collation);
}

void TZDBExprToken::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  int32_t size = 0;
  ApplySubType(kTokenCharacterSet, FDataType, Value, FSubType, FLength, size, Collation);
  // The scale goes through its helper again, because its rules are given the sub-type that has
  // just changed.
  ApplyScale(FDataType, FSubType, FScale, FScale);
}

void TZDBExprToken::SetLength(int32_t Value) {
  if (Value == FLength) return;
  int32_t size = 0;
  ApplyLength(kTokenCharacterSet, FDataType, FSubType, Value, FLength, size, false);
}

void TZDBExprToken::SetScale(int32_t Value) {
  if (Value == FScale) return;
  ApplyScale(FDataType, FSubType, Value, FScale);
}

// The former operand is not freed, which lets rewrites move operands about. Null is accepted and
// clears the link.
void TZDBExprToken::SetLeftToken(TZDBExprToken* Value) {
  FLeftToken = Value;
  Adopt(Value);
}

void TZDBExprToken::SetRightToken(TZDBExprToken* Value) {
  FRightToken = Value;
  Adopt(Value);
}

// Storage grows in steps of eight: 3 arguments take (3 + 7) / 8 * 8 = 8 slots, 9 take 16. It does
// not shrink, so slots behind the count are set to null and a later growth finds them empty. The
// tokens cut off are not freed.
void TZDBExprToken::SetNumArguments(int32_t Value) {
  if (Value < 0) Value = 0;
  const size_t capacity = (static_cast<size_t>(Value) + 7) / 8 * 8;
  if (capacity > FArgumentTokens.size()) FArgumentTokens.resize(capacity, nullptr);
  for (size_t i = static_cast<size_t>(Value); i < static_cast<size_t>(FNumArguments); ++i) FArgumentTokens[i] = nullptr;
  FNumArguments = Value;
}

// Null takes a slot as well; the parser relies on this to keep the later arguments at their fixed
// positions.
void TZDBExprToken::AddArgument(TZDBExprToken* Value) {
  SetNumArguments(FNumArguments + 1);
  FArgumentTokens[static_cast<size_t>(FNumArguments - 1)] = Value;
  Adopt(Value);
}

void TZDBExprToken::InsertArgument(int32_t InsertPos, TZDBExprToken* Value) {
  // The position is clamped against the old count, so a position that is too large appends.
  InsertPos = std::clamp(InsertPos, 0, FNumArguments);
  SetNumArguments(FNumArguments + 1);
  // Shifts from the end downwards so that nothing is overwritten: inserting at 1 into a, b, c
  // moves c to 3, then b to 2.
  for (int32_t i = FNumArguments - 1; i > InsertPos; --i)
    FArgumentTokens[static_cast<size_t>(i)] = FArgumentTokens[static_cast<size_t>(i - 1)];
  FArgumentTokens[static_cast<size_t>(InsertPos)] = Value;
  Adopt(Value);
}

// Takes the token out of the list without freeing it; that is left to the caller. The last slot is
// cleared, as SetNumArguments expects of slots behind the count.
void TZDBExprToken::DeleteArgument(int32_t DeletePos) {
  if (DeletePos < 0 || DeletePos >= FNumArguments) return;
  for (int32_t i = DeletePos; i < FNumArguments - 1; ++i)
    FArgumentTokens[static_cast<size_t>(i)] = FArgumentTokens[static_cast<size_t>(i + 1)];
  FArgumentTokens[static_cast<size_t>(FNumArguments - 1)] = nullptr;
  --FNumArguments;
}

// The former argument is not freed. A position outside the count is ignored and Value is not
// taken, so the slot has to exist beforehand.
void TZDBExprToken::SetArgument(int32_t SetPos, TZDBExprToken* Value) {
  if (SetPos < 0 || SetPos >= FNumArguments) return;
  FArgumentTokens[static_cast<size_t>(SetPos)] = Value;
  Adopt(Value);
}

// A NULL literal is a constant without a data type; the type test keeps a string with the text
// 'null' from passing for it.
bool TZDBExprToken::GetNullConstant() const {
  return TokenType == ttCONST && FDataType == DataTypeNone && TextEqualsIgnoreCase(TokenConstant, u"NULL");
}

// The setters run from type to scale because each later one works from the attributes set before
// it.
void TZDBExprToken::AssignType(const TZDBExprToken& ExprTokenToAssign) {
  SetDataType(ExprTokenToAssign.FDataType);
  SetSubType(ExprTokenToAssign.FSubType);
  const bool varyingParam = TokenType == ttDYNPARAM &&
                            (FDataType == DataTypeCharacter || FDataType == DataTypeByte) &&
                            FSubType == SubTypeVarying;
  // A parameter of varying type gets length 0 instead of the other token's length.
  SetLength(varyingParam ? 0 : ExprTokenToAssign.FLength);
  SetScale(ExprTokenToAssign.FScale);
  Collation = ExprTokenToAssign.Collation;
}

// Affects all character sub-types but the varying one, so a GUID changes as well as a fixed CHAR.
void TZDBExprToken::AdjustCharType() {
  if (FDataType == DataTypeCharacter && FSubType != SubTypeVarying) SetSubType(SubTypeVarying);
}

void TZDBExprToken::AssignPos(const TZDBExprToken& ExprTokenToAssign) {
  Line = ExprTokenToAssign.Line;
  Col = ExprTokenToAssign.Col;
  ExprPos = ExprTokenToAssign.ExprPos;
}

// Sums up the node and everything below it, so the root gives the whole tree. The result is an
// estimate: argument slots count 4 bytes each, spare ones included.
int64_t TZDBExprToken::GetMemorySize() const {
  int64_t size = static_cast<int64_t>(sizeof(*this));
  size += TextBytes(TokenConstant) + TextBytes(OptimizeName) + TextBytes(OptimizeHintName) + TextBytes(DatabaseName) +
          TextBytes(SourceName) + TextBytes(Name) + TextBytes(OriginName) + TextBytes(CorrelationName) +
          TextBytes(CorrelationDescription);
  size += 4 * static_cast<int64_t>(FArgumentTokens.size());
  if (FLeftToken != nullptr) size += FLeftToken->GetMemorySize();
  if (FRightToken != nullptr) size += FRightToken->GetMemorySize();
  for (int32_t i = 0; i < FNumArguments; ++i) {
    if (const TZDBExprToken* arg = FArgumentTokens[static_cast<size_t>(i)]) size += arg->GetMemorySize();
  }
  if (const auto* contained = dynamic_cast<const TZDBContainedValue*>(Value.get())) size += contained->GetMemorySize();
  return size;
}

// Copies the attributes directly instead of through the setters, which would adjust one to another
// on the way. Value is not copied. SourceToken and TargetToken still point where the source's do
// until RelinkTree runs.
void TZDBExprToken::Assign(TZDBExprToken& ExprTokenToAssign, bool CopyReferences) {
  TZDBExprToken& s = ExprTokenToAssign;
  TokenConstant = s.TokenConstant;
  TokenType = s.TokenType;
  TokenOperator = s.TokenOperator;
  TokenID = s.TokenID;
  FDataType = s.FDataType;
  FSubType = s.FSubType;
  FLength = s.FLength;
  FScale = s.FScale;
  Collation = s.Collation;
  PartialLength = s.PartialLength;
  OptimizeType = s.OptimizeType;
  LastOptimizeType = s.LastOptimizeType;
  OptimizeCount = s.OptimizeCount;
  OptimizeCost = s.OptimizeCost;
  OptimizeName = s.OptimizeName;
  OptimizeHintName = s.OptimizeHintName;
  OptimizeNumber = s.OptimizeNumber;
  Level = s.Level;
  Parentheses = s.Parentheses;
  Line = s.Line;
  Col = s.Col;
  ExprPos = s.ExprPos;
  Breakpoint = s.Breakpoint;
  DatabaseName = s.DatabaseName;
  DatabaseOpen = s.DatabaseOpen;
  SourceName = s.SourceName;
  SourceToken = s.SourceToken;
  TargetToken = s.TargetToken;
  Name = s.Name;
  OriginName = s.OriginName;
  ID = s.ID;
  CorrelationName = s.CorrelationName;
  CorrelationDescription = s.CorrelationDescription;
  Position = s.Position;
  Hidden = s.Hidden;
  UpperToken = s.UpperToken;
  FilterObject = s.FilterObject;
  if (CopyReferences) {
    // Both nodes now point to the same children, so only one of them may be freed as a tree.
    SetLeftToken(s.FLeftToken);
    SetRightToken(s.FRightToken);
    FArgumentTokens.assign(s.FArgumentTokens.size(), nullptr);
    FNumArguments = 0;
    SetNumArguments(s.FNumArguments);
    for (int32_t i = 0; i < s.FNumArguments; ++i) SetArgument(i, s.FArgumentTokens[static_cast<size_t>(i)]);
  } else {
    FLeftToken = nullptr;
    FRightToken = nullptr;
    FArgumentTokens.clear();
    FNumArguments = 0;
    // As many empty slots as the source has, ready for CopyTree to fill by position.
    SetNumArguments(s.FNumArguments);
  }
  // RelinkCopies needs this to find which source node a copy stands for.
  FAssignedToken = &s;
}

// Compares this node alone; SameTree adds the children. Positions in the text and optimizer fields
// are left out, so the same expression written in two places matches. Without IncludeConstant, two
// constants of one type match whatever their values.
bool TZDBExprToken::Compare(const TZDBExprToken& Other, bool IncludeConstant) const {
  if (TokenType != Other.TokenType || TokenOperator != Other.TokenOperator || TokenID != Other.TokenID ||
      FDataType != Other.FDataType || FSubType != Other.FSubType || FLength != Other.FLength ||
      FScale != Other.FScale || Collation != Other.Collation || PartialLength != Other.PartialLength)
    return false;
  if (!TextEqualsIgnoreCase(DatabaseName, Other.DatabaseName) || !TextEqualsIgnoreCase(SourceName, Other.SourceName) ||
      !TextEqualsIgnoreCase(CorrelationName, Other.CorrelationName) || !TextEqualsIgnoreCase(Name, Other.Name))
    return false;
  if (IncludeConstant && TokenType == ttCONST && Other.TokenType == ttCONST)
    return TextEqualsIgnoreCase(TokenConstant, Other.TokenConstant);
  return true;
}

// Goes down through AND, OR and unary nodes and turns the first other binary node on each path: a
// < b AND c >= d becomes b > a AND d <= c.
void TZDBExprToken::ReverseComparisons() {
  switch (TokenType) {
    case ttBINARY:
      if (TokenOperator == toAND || TokenOperator == toOR) {
        if (FLeftToken != nullptr) FLeftToken->ReverseComparisons();
        if (FRightToken != nullptr) FRightToken->ReverseComparisons();
      } else {
        ReverseComparison(*this);
      }
      break;
    case ttUNARY:
      if (FLeftToken != nullptr) FLeftToken->ReverseComparisons();
      break;
    default:
      break;
  }
}

// ---- Whole trees --------------------------------------------------------------------------------

void FreeTokenTree(TZDBExprToken*& Node) {
  // Iterative: a partial tree may be a long left-deep chain that was never measured.
  std::vector<TZDBExprToken*> pending;
  if (Node != nullptr) pending.push_back(Node);
  // The caller's pointer is cleared before the first delete, so it does not point to a freed node
  // meanwhile.
  Node = nullptr;
  while (!pending.empty()) {
    TZDBExprToken* node = pending.back();
    pending.pop_back();
    // Children are queued and deleted after their parent, since the parent's destructor may run a
    // value that still looks at its arguments. A node must occur once in the tree, or it would be
    // queued and deleted twice.
    if (TZDBExprToken* left = node->GetLeftToken()) pending.push_back(left);
    if (TZDBExprToken* right = node->GetRightToken()) pending.push_back(right);
    for (int32_t i = 0; i < node->GetNumArguments(); ++i) {
      if (TZDBExprToken* arg = node->GetArgument(i)) pending.push_back(arg);
    }
    delete node;
  }
}

TZDBExprToken* CopyTree(TZDBExprToken* Node) {
  if (Node == nullptr) return nullptr;
  // The smart pointer owns the partial copy, so an exception further down frees what has been
  // built.
  TZDBTokenPtr copy(new TZDBExprToken());
  copy->Assign(*Node, false);
  copy->SetLeftToken(CopyTree(Node->GetLeftToken()));
  copy->SetRightToken(CopyTree(Node->GetRightToken()));
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i) copy->SetArgument(i, CopyTree(Node->GetArgument(i)));
  return copy.release();
}

TZDBExprToken* CloneTree(TZDBExprToken* Node) {
  if (Node == nullptr) return nullptr;
  TZDBExprToken* copy = CopyTree(Node);
  // Relinking waits until the copy is complete, because a reference may lead to a node that is
  // copied later than the one holding it.
  RelinkTree(copy, nullptr, nullptr);
  return copy;
}

namespace {

// Replaces one token by another as the source or target of references throughout the subtree. The
// links between parents and children are not touched.
void RelinkReferences(TZDBExprToken* node, TZDBExprToken* oldToken, TZDBExprToken* newToken) {
  if (node == nullptr) return;
  if (node->SourceToken == oldToken) node->SourceToken = newToken;
  if (node->TargetToken == oldToken) node->TargetToken = newToken;
  RelinkReferences(node->GetLeftToken(), oldToken, newToken);
  RelinkReferences(node->GetRightToken(), oldToken, newToken);
  for (int32_t i = 0; i < node->GetNumArguments(); ++i) RelinkReferences(node->GetArgument(i), oldToken, newToken);
}

// Columns and table references are what other nodes point to. For each copied one, the references
// to its source are redirected within the enclosing query of the copy.
void RelinkCopies(TZDBExprToken* root, TZDBExprToken* node) {
  if (node == nullptr) return;
  if ((node->TokenType == ttSELECTCOLUMN || node->TokenType == ttTABLEREF) && node->GetAssignedToken() != nullptr) {
    // The enclosing query inside the copy; the root's parent still belongs to the source tree.
    TZDBExprToken* query = node;
    while (query != root && query->TokenType != ttQUERY) query = query->UpperToken;
    // The climb ends at the root at the latest. If that is not a query either, there is no scope
    // to relink in and the node is passed over.
    if (query->TokenType == ttQUERY) RelinkReferences(query, node->GetAssignedToken(), node);
  }
  RelinkCopies(root, node->GetLeftToken());
  RelinkCopies(root, node->GetRightToken());
  for (int32_t i = 0; i < node->GetNumArguments(); ++i) RelinkCopies(root, node->GetArgument(i));
}

}  // namespace

// Has two modes: with both tokens given it replaces Old by New, and with neither it repairs the
// references of a fresh copy. With just one given it does nothing.
void RelinkTree(TZDBExprToken* Node, TZDBExprToken* Old, TZDBExprToken* New) {
  if (Old != nullptr && New != nullptr) {
    RelinkReferences(Node, Old, New);
  } else if (Old == nullptr && New == nullptr) {
    RelinkCopies(Node, Node);
  }
}

// Two missing subtrees are equal, a missing and a present one are not. Operand order counts, so a
// = b and b = a are different trees.
bool SameTree(const TZDBExprToken* A, const TZDBExprToken* B) {
  if (A == nullptr || B == nullptr) return A == B;
  if (!SameTree(A->GetLeftToken(), B->GetLeftToken())) return false;
  if (!SameTree(A->GetRightToken(), B->GetRightToken())) return false;
  if (A->GetNumArguments() != B->GetNumArguments()) return false;
  for (int32_t i = 0; i < A->GetNumArguments(); ++i) {
    if (!SameTree(A->GetArgument(i), B->GetArgument(i))) return false;
  }
  return A->Compare(*B, true);
}

int32_t TreeHeight(const TZDBExprToken* Node) {
  std::vector<std::pair<const TZDBExprToken*, int32_t>> pending;
  // The root counts as 1, so an empty tree has height 0 and a + b has 2. The explicit stack keeps
  // a very deep tree from using up the call stack while it is measured.
  if (Node != nullptr) pending.emplace_back(Node, 1);
  int32_t height = 0;
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    height = std::max(height, depth);
    if (const TZDBExprToken* left = node->GetLeftToken()) pending.emplace_back(left, depth + 1);
    if (const TZDBExprToken* right = node->GetRightToken()) pending.emplace_back(right, depth + 1);
    for (int32_t i = 0; i < node->GetNumArguments(); ++i) {
      if (const TZDBExprToken* arg = node->GetArgument(i)) pending.emplace_back(arg, depth + 1);
    }
  }
  return height;
}

// ---- Operator rewrites --------------------------------------------------------------------------

TZDBTokenOperator MirrorComparison(TZDBTokenOperator Op) {
  // Gives the operator that keeps the meaning once the operands change sides: 5 > a is a < 5.
  // Equality and inequality read the same both ways and fall to the default.
  switch (Op) {
    case toGE:
      return toLE;
    case toLE:
      return toGE;
    case toGT:
      return toLT;
    case toLT:
      return toGT;
    default:
      return Op;
  }
}

TZDBTokenOperator NegateOperator(TZDBTokenOperator Op) {
  // This is the logical opposite, not the mirror image: >= becomes <, where MirrorComparison gives
  // <=. Exchanging AND and OR is correct only if both operands are negated too, as PushNot does.
  switch (Op) {
    case toAND:
      return toOR;
    case toOR:
      return toAND;
    case toEQ:
      return toNE;
    case toNE:
      return toEQ;
    case toGE:
      return toLT;
    case toLT:
      return toGE;
    case toGT:
      return toLE;
    case toLE:
      return toGT;
    default:
      return Op;
  }
}

TZDBTokenOperator NegatePredicate(TZDBTokenOperator Op) {
  // The pairs are searched in both directions, so NOT over NOT IN gives IN again.
  static constexpr std::pair<TZDBTokenOperator, TZDBTokenOperator> kPairs[] = {
      {toBETWEEN, toNOTBETWEEN}, {toCONTAINS, toNOTCONTAINS}, {toCONTAINSANY, toNOTCONTAINSANY},
      {toIN, toNOTIN},           {toLIKE, toNOTLIKE},         {toISNULL, toISNOTNULL}};
  for (const auto& [positive, negative] : kPairs) {
    if (Op == positive) return negative;
    if (Op == negative) return positive;
  }
  return Op;
}

void SwapOperands(TZDBExprToken& Node) {
  TZDBExprToken* left = Node.GetLeftToken();
  Node.SetLeftToken(Node.GetRightToken());
  Node.SetRightToken(left);
}

// Operator and operands must change together to keep the meaning: a < b becomes b > a.
void ReverseComparison(TZDBExprToken& Node) {
  Node.TokenOperator = MirrorComparison(Node.TokenOperator);
  SwapOperands(Node);
}

void ExchangeTokens(TZDBExprToken* A, TZDBExprToken* B) {
  if (A == nullptr || B == nullptr || A == B) return;
  TZDBExprToken* parentA = A->UpperToken;
  TZDBExprToken* parentB = B->UpperToken;
  // All four positions are read before the first link changes. With A and B under one parent, the
  // left link already holds B after the first step, and a later test would find B on both sides.
  const bool aLeft = parentA != nullptr && parentA->GetLeftToken() == A;
  const bool aRight = parentA != nullptr && parentA->GetRightToken() == A;
  const bool bLeft = parentB != nullptr && parentB->GetLeftToken() == B;
  const bool bRight = parentB != nullptr && parentB->GetRightToken() == B;
  if (aLeft) parentA->SetLeftToken(B);
  if (aRight) parentA->SetRightToken(B);
  if (bLeft) parentB->SetLeftToken(A);
  if (bRight) parentB->SetRightToken(A);
  // For a token that is no operand, a root or an argument, just the parent link is set here; the
  // argument list is not changed.
  if (!aLeft && !aRight) B->UpperToken = parentA;
  if (!bLeft && !bRight) A->UpperToken = parentB;
}

// Removes NOT nodes by moving the negation down to the comparisons: NOT (a = 1 AND b IN (2))
// becomes a <> 1 OR b NOT IN (2). Negate says whether a negation is pending from above. The result
// may be another node than the one passed in, so the caller has to store it.
TZDBExprToken* PushNot(TZDBExprToken* Node, bool Negate) {
  if (Node == nullptr) return nullptr;
  switch (Node->TokenType) {
    case ttBINARY:
      if (Node->TokenOperator == toAND || Node->TokenOperator == toOR) {
        Node->SetLeftToken(PushNot(Node->GetLeftToken(), Negate));
        Node->SetRightToken(PushNot(Node->GetRightToken(), Negate));
      }
      // The operands have taken the same Negate above, which makes the exchange of AND and OR
      // valid.
      if (Negate) Node->TokenOperator = NegateOperator(Node->TokenOperator);
      return Node;
    case ttEXTBINARY:
      if (Negate) Node->TokenOperator = NegatePredicate(Node->TokenOperator);
      return Node;
    case ttUNARY:
      if (Node->TokenOperator == toNOT) {
        TZDBExprToken* operand = Node->GetLeftToken();
        Node->SetLeftToken(nullptr);
        // Each NOT flips the pending negation, so two in a row cancel out.
        TZDBExprToken* result = PushNot(operand, !Negate);
        // The operand moves up into the place of the NOT node, which alone is deleted. The link
        // from the parent down is set by the caller from the result.
        if (result != nullptr) result->UpperToken = Node->UpperToken;
        delete Node;
        return result;
      }
      return Node;
    default:
      return Node;
  }
}

// ---- Holder -------------------------------------------------------------------------------------

TZDBExpr::~TZDBExpr() {
  // A subclass's Clear may not run here any more; the base frees what it owns.
  if (GetOwnsTokens()) FreeTokenTree(FTokens);
}

// The position goes into the text and into the exception itself, so a handler need not read it out
// of the message.
void TZDBExpr::RaiseCompileError(const String& Message, int32_t Line, int32_t Column) {
  const String text = SubstituteArgs(ZDB_MSG_COMPILE, {GetTypeName(), IntToText(Line), IntToText(Column), Message});
  throw EZDBException(ZDB_ERROR_COMPILE, text, Line, Column);
}

// The old tree is cleared before the new one is read, so an owning holder must not be given its
// own tree or a part of it.
void TZDBExpr::SetTokens(TZDBExprToken* Value) {
  Clear();
  FTokens = GetOwnsTokens() ? CloneTree(Value) : Value;
}

int64_t TZDBExpr::GetMemorySize() const {
  return static_cast<int64_t>(sizeof(*this)) + (FTokens != nullptr ? FTokens->GetMemorySize() : 0);
}

// FreeTokenTree sets FTokens to null itself; a borrowed tree is merely forgotten and stays with
// its owner.
void TZDBExpr::Clear() {
  if (GetOwnsTokens())
    FreeTokenTree(FTokens);
  else
    FTokens = nullptr;
}

// Without CopyReferences the holder keeps the tokens it has.
void TZDBExpr::Assign(const TZDBExpr& FromExpr, bool CopyReferences) {
  if (CopyReferences) SetTokens(FromExpr.FTokens);
}

bool TZDBExpr::Compare(const TZDBExpr& Expr) const { return SameTree(FTokens, Expr.FTokens); }

// The base has no stored form: Save writes nothing and Load reads nothing, so the two agree on the
// stream.
void TZDBExpr::Save(TZDBStream&) {}

void TZDBExpr::Load(TZDBStream&) {}

// Takes the tree over without cloning it, unlike SetTokens. It is freed by Clear or the destructor
// if GetOwnsTokens says so.
void TZDBExpr::AdoptTokens(TZDBTokenPtr Value) {
  Clear();
  FTokens = Value.release();
}

// Accepts ASCII letters, digits and underscores with no digit in front: col_1 passes, 1col and an
// empty name do not. Keywords are not looked at, so SELECT passes too.
bool IsPlainIdentifier(StringView Name) {
  if (Name.empty() || (Name[0] >= u'0' && Name[0] <= u'9')) return false;
  for (const Char c : Name) {
    const bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || (c >= u'0' && c <= u'9');
    if (!plain) return false;
  }
  return true;
}

}  // namespace zdb
